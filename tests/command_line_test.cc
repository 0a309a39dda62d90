// SPDX-License-Identifier: MIT
// The command line of the built tool: options, their order, texts and exit statuses.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "delivery_case.h"
#include "expected_rule_set.h"
#include "tool_runner.h"

namespace {

std::string usage(const std::string& name = "zelk_set_conf") {
  std::string row = "#";
  for (int i = 1; i < 37; ++i) row += " #";
  return "\n" + row + "\n# " + name + " is used as a middle ware for Halvex kernel engine.\t#\n" +
         row + "\n\nUsage: \n\t" + name + " <-h|--help>\n\nUsage: \n\t" + name +
         " -f <ZELK Rule Filename> -u <user-max> [-D|--debug]\n\t";
}

const char* const one_device = "mac=0011AABBCCDD\ncatid=39\n";

std::string one_device_set() { return bytes_of({false, {}, "", {{"0011AABBCCDD", {39}}}}); }

// A complaint of the option scanner, as the tool prints it on every C library: glibc's words,
// after the tool's argv[0] as it was given.
std::string said(const std::string& text) { return tool_argv0() + ": " + text + "\n"; }

// What a -w value that is not whole seconds from 0 to 3600 gets, shown as messages show text.
std::string wait_refused(const std::string& shown) {
  return "Invalid wait '" + shown + "': whole seconds from 0 to 3600\n";
}

TEST(CommandLine, TextsAndStatuses) {
  struct {
    std::vector<std::string> args;
    std::string out;
    int status;
    std::string err;
  } cases[] = {
      {{}, "Invalid options: \n" + usage(), 254, ""},
      {{"-h"}, usage(), 254, ""},
      {{"--help"}, usage(), 254, ""},
      {{"--he"}, usage(), 254, ""},
      {{"-q"}, usage(), 254, ""},
      {{"-x"}, usage(), 254, said("invalid option -- 'x'")},
      {{"-Dx"}, usage(), 254, said("invalid option -- 'x'")},
      {{"--bogus"}, usage(), 254, said("unrecognized option '--bogus'")},
      {{"--bogus=1"}, usage(), 254, said("unrecognized option '--bogus=1'")},
      {{"-f"}, usage(), 254, said("option requires an argument -- 'f'")},
      {{"--path-conf"}, usage(), 254, said("option '--path-conf' requires an argument")},
      {{"--pa"}, usage(), 254, said("option '--path-conf' requires an argument")},
      {{"-u"}, usage(), 254, said("option requires an argument -- 'u'")},
      {{"--p"}, usage(), 254, said("option '--path-conf' requires an argument")},
      {{"--debug=1"}, usage(), 254, said("option '--debug' doesn't allow an argument")},
      {{"--l"},
       usage(),
       254,
       said("option '--l' is ambiguous; possibilities: '--lint' '--loaded'")},
      {{"-u", "0"}, "Invalid user limit 0\n", 254, ""},
      {{"-u", "254"}, "Invalid user limit 254\n", 254, ""},
      {{"-u", "abc"}, "Invalid user limit 0\n", 254, ""},
      {{"-u", "-1"}, "Invalid user limit 4294967295\n", 254, ""},
      {{"-u", "99999999999"}, "Invalid user limit 2147483647\n", 254, ""},
      {{"--user-limit", "300"}, "Invalid user limit 300\n", 254, ""},
      {{"-u0"}, "Invalid user limit 0\n", 254, ""},
      {{"--us=300"}, "Invalid user limit 300\n", 254, ""},
      {{"-w", "-1"}, wait_refused("-1"), 254, ""},
      {{"-w", "abc"}, wait_refused("abc"), 254, ""},
      {{"-w", "5x"}, wait_refused("5x"), 254, ""},
      {{"-w", ""}, wait_refused(""), 254, ""},
      {{"--wait=3601"}, wait_refused("3601"), 254, ""},
      {{"--w", "99999999999"}, wait_refused("99999999999"), 254, ""},
      {{"-w\x1b[1m"}, wait_refused("\\033[1m"), 254, ""},
      {{"-w", "0"}, "", 0, ""},
      {{"--wait=3600"}, "", 0, ""},
      {{"--wa", "20"}, "", 0, ""},
      {{"-u", "1"}, "", 0, ""},
      {{"-u", "253"}, "", 0, ""},
      {{"--user-limit=12"}, "", 0, ""},
      {{"-D"}, "", 0, ""},
      {{"--debug"}, "", 0, ""},
      {{"-Dcp"}, "", 0, ""},
      {{"--te", "--c", "--d"}, "", 0, ""},
      {{"plain", "words"}, "", 0, ""},
      {{"plain", "-h"}, usage(), 254, ""},
      {{"-"}, "", 0, ""},
      {{"--"}, "", 0, ""},
      {{"--", "-h"}, "", 0, ""},
      {{"-", "-h"}, usage(), 254, ""},
  };
  for (const auto& c : cases) {
    const tool_run run = run_tool(c.args);
    const std::string what = joined(c.args);
    EXPECT_EQ(run.out, c.out) << what;
    EXPECT_EQ(run.status, c.status) << what;
    EXPECT_EQ(run.err, c.err) << what;
    EXPECT_TRUE(run.rule_sets.empty()) << what;
    EXPECT_EQ(run.log.find("open /dev/qintu"), std::string::npos) << what;
  }
}

TEST(CommandLine, Version) {
  const std::regex version(
      "\nzelk_set_conf version: " + std::regex_replace(ZELK_VERSION, std::regex("\\."), "\\.") +
      "\nbuild date: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n\n");
  for (const char* opt : {"-v", "--version"}) {
    const tool_run run = run_tool({opt, "-h"});
    EXPECT_TRUE(std::regex_match(run.out, version)) << run.out;
    EXPECT_EQ(run.status, 254);
  }
}

// Linux passes an empty argument vector on as a single empty word; either way there is no
// program name to show.
TEST(CommandLine, EmptyArgumentVector) {
  tool_options options;
  options.no_argv0 = true;
  const tool_run run = run_tool({}, options);
  EXPECT_EQ(run.out, "Invalid options: \n" + usage());
  EXPECT_EQ(run.status, 254);
}

TEST(CommandLine, OptionsActInOrder) {
  const std::string good = fixture(one_device);
  const std::string two = fixture("mac=000000000002\nmac=000000000001\n");
  const std::string one = one_device_set();
  const std::string both = bytes_of({false, {}, "", {{"000000000001", {}}, {"000000000002", {}}}});
  const delivery_case cases[] = {
      // delivered first, then the bad limit fails the run
      {{"-f", good, "-u", "0"}, "Invalid user limit 0\n", 254, {one}},
      // a later -u changes nothing for an earlier -f
      {{"-f", two, "-u", "1"}, "", 0, {both}},
      {{"-u", "1", "-f", two}, "Invalid config syntax at line 2.\n", 254, {}},
      {{"--user-limit", "1", "--path-conf", two}, "Invalid config syntax at line 2.\n", 254, {}},
      {{"-u", "2", "-f", two, "-u", "1", "-f", two},
       "Invalid config syntax at line 2.\n",
       254,
       {both}},
      {{"--path-conf=" + good}, "", 0, {one}},
      {{"-f", good, "-f", two}, "", 0, {one, both}},
      {{"-f", good, "-f", good + ".missing", "-f", good},
       "Cannot open file " + good + ".missing\n",
       254,
       {one}},
      {{"-f", good, "-h"}, usage(), 254, {one}},
      // words that are not options are passed over, a lone "-" among them
      {{"word", "-f", good, "word"}, "", 0, {one}},
      {{"-", "-f", good}, "", 0, {one}},
      {{"-f", good, "-", "-f", two}, "", 0, {one, both}},
      // "--" ends the options
      {{"--", "-f", good}, "", 0, {}},
      {{"-f", good, "--", "-f", two}, "", 0, {one}},
      // a value in the word, after "=", or in the next word whatever it is; shortened names
      {{"-f" + good}, "", 0, {one}},
      {{"--pa", good}, "", 0, {one}},
      {{"--p", good}, "", 0, {one}},
      {{"--path=" + good}, "", 0, {one}},
      {{"-pf", good},
       "# rule set of 234 bytes: global rule off, 1 device rules\nenable_global_rule=0\n"
       "mac=0011AABBCCDD\ncatid=39\n",
       0,
       {one}},
      {{"-f", "--", "-f", good}, "Cannot open file --\n", 254, {}},
      // a complaint ends the run where it stands
      {{"-f", good, "--bogus", "-f", two}, usage(), 254, {one}},
      {{"--l=1", "-f", good}, usage(), 254, {}},
  };
  for (const auto& c : cases) expect_delivery(c);
}

TEST(CommandLine, DebugLines) {
  const std::string good = fixture(one_device);
  const tool_run quiet = run_tool({"-f", good});
  EXPECT_EQ(quiet.out, "");
  const tool_run run = run_tool({"-u", "32", "-D", "-f", good});
  const std::regex lines("\\.\\.\\.Read conf at 0x[0-9a-f]+ with 26 bytes\n" + read_way_line +
                         "\\.\\.\\.Run ioctl on /dev/qintu with req 0xC02CBF0E -> " +
                         libc_text("Success") + "\n");
  EXPECT_TRUE(std::regex_match(run.out, lines)) << run.out;
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.rule_sets.size(), 1U);
  EXPECT_EQ(run.rule_sets[0], one_device_set());
}

// Words that are not options are ignored wherever they stand, whatever the environment.
TEST(CommandLine, EnvironmentDoesNotChangeOptionScanning) {
  const std::string path = fixture(one_device);
  for (const char* env : {"POSIXLY_CORRECT=1", "LC_ALL=C"}) {
    tool_options options;
    options.env = {env};
    const tool_run run = run_tool({"word", "-f", path, "other", "-f", path}, options);
    EXPECT_EQ(run.out, "") << env;
    EXPECT_EQ(run.status, 0) << env;
    EXPECT_EQ(run.rule_sets.size(), 2U) << env;
    // the scanner's complaints keep their words
    const tool_run bad = run_tool({"-f", path, "-x"}, options);
    EXPECT_EQ(bad.err, tool_argv0() + ": invalid option -- 'x'\n") << env;
    EXPECT_EQ(bad.status, 254) << env;
    EXPECT_EQ(bad.rule_sets.size(), 1U) << env;
  }
}

}  // namespace
