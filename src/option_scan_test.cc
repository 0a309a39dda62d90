// SPDX-License-Identifier: MIT
// The tool's option scanner, with the tool's option table: each case's options and
// complaints, and on glibc the same from glibc's getopt_long, which the scanner must match.
#include "option_scan.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_options.h"

#if defined(__GLIBC__)
#include <getopt.h>
#endif

namespace {

// An option with a flag, and a name that begins another.
int flag = 0;
const long_option flag_options[] = {
    {"color", no_argument, nullptr, 'c'},
    {"col-flag", no_argument, &flag, 'F'},
    {"name", required_argument, nullptr, 'n'},
    {"named", no_argument, nullptr, 'N'},
    {nullptr, 0, nullptr, 0},
};

const char* const program = "/usr/bin/zelk_set_conf";

// What a scan gave: the options in order ("f=FILE" for one with a value, "1=word" for a
// word, "F*" for flag set), and standard error.
struct scanned {
  std::string options;
  std::string err;
};

// Runs scan_one (which returns the next option and sets *value) to the end, as the tool
// would if it went on after a complaint, with standard error caught.
template <typename Next>
scanned scan_all(const std::vector<std::string>& args, Next scan_one) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  FILE* caught = tmpfile();
  fflush(stderr);
  const int saved = dup(2);
  dup2(fileno(caught), 2);
  scanned s;
  flag = 0;
  const char* value = nullptr;
  for (int opt; (opt = scan_one(static_cast<int>(words.size()), argv.data(), &value)) != -1;) {
    if (!s.options.empty()) s.options += ' ';
    s.options += opt == 0 && flag != 0 ? std::string(1, static_cast<char>(flag)) + "*"
                 : opt == option_exit_codes
                     ? std::string("exit-codes")
                     : std::string(1, static_cast<char>(opt == 1 ? '1' : opt));
    if (value != nullptr) s.options += std::string("=") + value;
    flag = 0;
  }
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  rewind(caught);
  for (int c; (c = fgetc(caught)) != EOF;) s.err += static_cast<char>(c);
  fclose(caught);
  return s;
}

scanned own_scan(const std::vector<std::string>& args, const long_option* table,
                 bool quiet = false) {
  option_scan scan = {};
  scan.quiet = quiet;
  return scan_all(args, [&](int argc, char** argv, const char** value) {
    const int opt = next_option(&scan, argc, argv, tool_short_options, table);
    *value = scan.value;
    return opt;
  });
}

#if defined(__GLIBC__)
scanned glibc_scan(const std::vector<std::string>& args, const long_option* table) {
  std::vector<option> glibc_table;
  for (const long_option* o = table;; ++o) {
    glibc_table.push_back({o->name, o->has_arg, o->flag, o->val});
    if (o->name == nullptr) break;
  }
  optind = 0;  // a fresh scan
  return scan_all(args, [&](int argc, char** argv, const char** value) {
    const int opt = getopt_long(argc, argv, tool_short_options, glibc_table.data(), nullptr);
    *value = optarg;
    return opt;
  });
}
#endif

struct scan_case {
  std::vector<std::string> args;
  std::string options;
  std::string err;
};

// Checks each case, quiet too (the same options, no complaint), and on glibc that getopt_long
// gives the same, with and without POSIXLY_CORRECT.
void expect_scans(const std::vector<scan_case>& cases, const long_option* table) {
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "] ";
    const scanned own = own_scan(c.args, table);
    EXPECT_EQ(own.options, c.options) << what;
    EXPECT_EQ(own.err, c.err) << what;
    const scanned quiet = own_scan(c.args, table, true);
    EXPECT_EQ(quiet.options, c.options) << what << "quiet";
    EXPECT_EQ(quiet.err, "") << what << "quiet";
#if defined(__GLIBC__)
    for (const bool posixly_correct : {false, true}) {
      if (posixly_correct) setenv("POSIXLY_CORRECT", "1", 1);
      const scanned glibc = glibc_scan(c.args, table);
      unsetenv("POSIXLY_CORRECT");
      EXPECT_EQ(own.options, glibc.options) << what << "POSIXLY_CORRECT " << posixly_correct;
      EXPECT_EQ(own.err, glibc.err) << what << "POSIXLY_CORRECT " << posixly_correct;
    }
#endif
  }
}

std::string said(const std::string& text) { return std::string(program) + ": " + text + "\n"; }

TEST(OptionScan, ToolOptionsReadAsGetoptLong) {
  expect_scans(
      {
          {{}, "", ""},
          // values: in the word, the next word whatever it is, after "="
          {{"-f", "a"}, "f=a", ""},
          {{"-fa", "-ub"}, "f=a u=b", ""},
          {{"-f", "-D"}, "f=-D", ""},
          {{"-f", "--"}, "f=--", ""},
          {{"-f", ""}, "f=", ""},
          {{"--path-conf", "a"}, "f=a", ""},
          {{"--path-conf=a=b"}, "f=a=b", ""},
          {{"--path-conf="}, "f=", ""},
          {{"--user-limit", "-f"}, "u=-f", ""},
          // short options run together; one that takes a value takes the rest
          {{"-Dcp"}, "D c p", ""},
          {{"-Dfa", "b"}, "D f=a 1=b", ""},
          {{"-Df", "a"}, "D f=a", ""},
          {{"-cfD"}, "c f=D", ""},
          {{"-q", "-h", "-v"}, "q h v", ""},
          // words that are not options come back in order, options after them still count
          {{"word", "-f", "a", "more"}, "1=word f=a 1=more", ""},
          {{"-", "-f", "a"}, "1=- f=a", ""},
          {{"-", "-"}, "1=- 1=-", ""},
          {{"", "-D"}, "1= D", ""},
          {{"-u", "5", "x", "-u6"}, "u=5 1=x u=6", ""},
          // "--" ends the scan
          {{"--"}, "", ""},
          {{"--", "-f", "a"}, "", ""},
          {{"-D", "w", "--", "-c", "--"}, "D 1=w", ""},
          // long options shortened to a prefix that names one
          {{"--pa", "a"}, "f=a", ""},
          {{"--pa=a"}, "f=a", ""},
          {{"--te"}, "p", ""},
          {{"--c", "--he"}, "c h", ""},
          // every prefix that named an option in 1.0.1 names it still
          {{"--p", "a"}, "f=a", ""},
          {{"--p=x", "-D"}, "f=x D", ""},
          {{"--u=5"}, "u=5", ""},
          {{"--d", "--v", "--h"}, "D v h", ""},
          // --lint and --loaded, both new since 1.0.1, share "--l"
          {{"--li", "--lo", "--loaded"}, "l L L", ""},
          {{"--l"}, "?", said("option '--l' is ambiguous; possibilities: '--lint' '--loaded'")},
          {{"-lL"}, "l L", ""},
          // and so do the other options new since 1.0.1, beside the report and --exit-codes
          {{"--c", "--t"}, "c p", ""},
          {{"--r", "a", "--rep=b", "-rc"}, "r=a r=b r=c", ""},
          {{"--e", "--exit-codes"}, "exit-codes exit-codes", ""},
          {{"--w", "0", "--wait=5", "-w3", "-w", "-D"}, "w=0 w=5 w=3 w=-D", ""},
          {{"--wait"}, "?", said("option '--wait' requires an argument")},
          {{"-w"}, "?", said("option requires an argument -- 'w'")},
          {{"--exit-codes=1"}, "?", said("option '--exit-codes' doesn't allow an argument")},
          {{"-e"}, "?", said("invalid option -- 'e'")},
          {{"--=x"},
           "?",
           said("option '--=x' is ambiguous; possibilities: '--path-conf' '--user-limit' "
                "'--debug' '--check' '--text' '--lint' '--loaded' '--version' '--help' "
                "'--report' '--wait' '--exit-codes'")},
          // complaints
          {{"-x"}, "?", said("invalid option -- 'x'")},
          {{"-xD"}, "? D", said("invalid option -- 'x'")},
          {{"-D-"}, "D ?", said("invalid option -- '-'")},
          {{"-:"}, "?", said("invalid option -- ':'")},
          {{"-W", "path-conf=a"}, "? 1=path-conf=a", said("invalid option -- 'W'")},
          {{"-\xe9"}, "?", said("invalid option -- '\xe9'")},
          {{"-f"}, "?", said("option requires an argument -- 'f'")},
          {{"-Df"}, "D ?", said("option requires an argument -- 'f'")},
          {{"-fa", "-u"}, "f=a ?", said("option requires an argument -- 'u'")},
          {{"--path-conf"}, "?", said("option '--path-conf' requires an argument")},
          {{"--pa"}, "?", said("option '--path-conf' requires an argument")},
          {{"--bogus", "-D"}, "? D", said("unrecognized option '--bogus'")},
          {{"--bogus=1"}, "?", said("unrecognized option '--bogus=1'")},
          {{"---"}, "?", said("unrecognized option '---'")},
          {{"--path-confx"}, "?", said("unrecognized option '--path-confx'")},
          {{"--PATH-CONF", "a"}, "? 1=a", said("unrecognized option '--PATH-CONF'")},
          {{"--debug=1"}, "?", said("option '--debug' doesn't allow an argument")},
          {{"--de=", "-c"}, "? c", said("option '--debug' doesn't allow an argument")},
      },
      tool_long_options);
}

// A name given whole wins over the longer names it begins; an option with a flag sets it.
TEST(OptionScan, ExactNamesAndFlags) {
  expect_scans(
      {
          {{"--name", "x", "--named"}, "n=x N", ""},
          {{"--nam"}, "?", said("option '--nam' is ambiguous; possibilities: '--name' '--named'")},
          {{"--col-", "--colo"}, "F* c", ""},
          {{"--col"},
           "?",
           said("option '--col' is ambiguous; possibilities: '--color' '--col-flag'")},
      },
      flag_options);
}

}  // namespace
