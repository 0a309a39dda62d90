// SPDX-License-Identifier: MIT
// The tool's own reading of its command line. It follows glibc's getopt_long called with an
// option string that begins with "-", so that the command line reads the same on every C
// library, whatever the environment holds: words that are not options come back in order,
// "--" ends the options, long options may be shortened to any prefix that names one option,
// and the complaints on standard error are glibc's, word for word.
#ifndef ZELK_OPTION_SCAN_H
#define ZELK_OPTION_SCAN_H

// has_arg of a long option, spelled and valued as in getopt_long's tables (<getopt.h> defines
// the same two names as macros).
#ifndef no_argument
constexpr int no_argument = 0;
constexpr int required_argument = 1;
#endif

// A long option, laid out as getopt_long's tables are; a table ends with a null name. A
// prefix that begins several names is ambiguous even when their options act alike, which
// glibc's getopt_long lets pass: give no two options the same has_arg, flag and val.
struct long_option {
  const char* name;
  int has_arg;  // no_argument or required_argument
  int* flag;    // null: the scan returns val; else the scan sets *flag to val and returns 0
  int val;
};

// Where a scan stands; a zeroed one starts at argv[1]. value is the value of the option just
// returned (or the word returned as 1), else null.
struct option_scan {
  int index;         // the word of argv read last (0, argv[0], before the first)
  const char* rest;  // the short options still to read in the current word, or null
  const char* value;
  bool quiet;  // no complaint printed: a second look at a command line another scan reads
};

// Reads the next option from argv, as getopt_long does. Returns
// - 1 for a word that is not an option (one that does not begin with "-", or a lone "-"),
//   which is then the value;
// - a short option's letter, or a long option's val (0 when it has a flag); an option that
//   takes a value has it in value: the rest of the word ("-fFILE"), what follows "=" of a
//   long one ("--path-conf=FILE") or else the next word, whatever it is;
// - '?' after printing a complaint on standard error, with argv[0] as the program name
//   (an unknown option, a missing value or a value given to a long option that takes none,
//   a prefix that names several long options);
// - -1 at the end of argv, and after a word "--" without reading further.
// shorts is getopt's option string: the short option letters, each followed by ":" when it
// takes a value, after an optional leading "-" (the only order there is). longs is the table
// of long options. Short options may be run together ("-Dc"); each option is read only when
// the call reaches it.
int next_option(option_scan* scan, int argc, char* const* argv, const char* shorts,
                const long_option* longs);

#endif
