// SPDX-License-Identifier: MIT
#include "option_scan.h"

#include <stdio.h>
#include <string.h>

namespace {

// Prints a complaint on standard error, format filled in with the program name and text, unless
// the scan is quiet, and returns '?'.
int complain(const option_scan* scan, const char* program, const char* format, const char* text) {
  if (!scan->quiet) fprintf(stderr, format, program, text);
  return '?';
}

// Reads the long option word, a word that begins with "--" and is not "--", which is
// argv[scan->index].
int read_long_option(option_scan* scan, int argc, char* const* argv, const char* word,
                     const long_option* longs) {
  const char* const name = word + 2;
  const char* end = name;
  while (*end != '\0' && *end != '=') ++end;
  const size_t len = static_cast<size_t>(end - name);
  // An exact name wins; otherwise the prefix must begin the name of one option alone.
  const long_option* found = nullptr;
  const long_option* last = nullptr;  // the last option whose name the prefix begins
  int matches = 0;
  for (const long_option* o = longs; o->name != nullptr; ++o) {
    if (strncmp(o->name, name, len) != 0) continue;
    if (o->name[len] == '\0') {
      found = o;
      matches = 1;
      break;
    }
    if (matches++ == 0) found = o;
    last = o;
  }
  if (matches > 1) {
    complain(scan, argv[0], "%s: option '%s' is ambiguous; possibilities:", word);
    if (scan->quiet) return '?';
    for (const long_option* o = found; o <= last; ++o) {
      if (strncmp(o->name, name, len) == 0)
        fprintf(stderr, " '--%s'%s", o->name, o == last ? "\n" : "");
    }
    return '?';
  }
  if (found == nullptr) return complain(scan, argv[0], "%s: unrecognized option '%s'\n", word);
  if (*end == '=') {
    if (found->has_arg == no_argument)
      return complain(scan, argv[0], "%s: option '--%s' doesn't allow an argument\n", found->name);
    scan->value = end + 1;
  } else if (found->has_arg == required_argument) {
    if (scan->index + 1 >= argc)
      return complain(scan, argv[0], "%s: option '--%s' requires an argument\n", found->name);
    scan->value = argv[++scan->index];
  }
  if (found->flag == nullptr) return found->val;
  *found->flag = found->val;
  return 0;
}

}  // namespace

int next_option(option_scan* scan, int argc, char* const* argv, const char* shorts,
                const long_option* longs) {
  scan->value = nullptr;
  const char* rest = scan->rest;
  if (rest == nullptr || *rest == '\0') {
    if (scan->index + 1 >= argc) return -1;
    const char* const word = argv[++scan->index];
    if (word[0] != '-' || word[1] == '\0') {
      scan->value = word;
      return 1;
    }
    rest = word + 1;
    if (*rest == '-') {
      scan->rest = nullptr;
      if (rest[1] != '\0') return read_long_option(scan, argc, argv, word, longs);
      scan->index = argc - 1;  // "--": the words after it are not read
      return -1;
    }
  }
  // A short option, of the word argv[scan->index].
  const char letter[2] = {*rest++, '\0'};
  scan->rest = rest;
  const char* found = shorts;
  // The leading "-" of shorts, and ":", are no option letters.
  while (*found != '\0' && (*found != *letter || *letter == ':' || *letter == '-')) ++found;
  if (*found == '\0') return complain(scan, argv[0], "%s: invalid option -- '%s'\n", letter);
  if (found[1] == ':') {
    scan->rest = nullptr;
    if (*rest != '\0') {
      scan->value = rest;  // "-fFILE"
    } else if (scan->index + 1 < argc) {
      scan->value = argv[++scan->index];
    } else {
      return complain(scan, argv[0], "%s: option requires an argument -- '%s'\n", letter);
    }
  }
  return *letter;
}
