// SPDX-License-Identifier: MIT
// Checking rule files without loading them (-c), and printing the rule set as rule text
// (-p), through the built tool.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "delivery_case.h"
#include "expected_rule_set.h"
#include "tool_runner.h"

namespace {

const char* const one_device = "mac=0011AABBCCDD\ncatid=39\n";

std::string one_device_text() {
  return "# rule set of 234 bytes: global rule off, 1 device rules\n"
         "enable_global_rule=0\n"
         "mac=0011AABBCCDD\n"
         "catid=39\n";
}

// A check reports the first rule, in file order, whose address an earlier one already gave,
// by the line of its mac line; a load refuses the same files without a word.
TEST(Check, RepeatedAddresses) {
  const std::string x600(600, 'x');
  struct {
    const char* name;
    std::string text;
    std::string out;
    std::string load_out;
  } cases[] = {
      {"two alike", "mac=000000000001\nmac=000000000001\n", "Duplicate mac address at line 2.\n",
       ""},
      {"comments, blanks and categories between",
       "# devices\n\nmac=000000000001\ncatid=1\n\n  mac=000000000001\ncatid=2\n",
       "Duplicate mac address at line 6.\n", ""},
      // the sort meets A's pair first; B's repeat comes first in the file
      {"two addresses repeated",
       "mac=00000000000A\nmac=00000000000B\nmac=00000000000B\nmac=00000000000A\n",
       "Duplicate mac address at line 3.\n", ""},
      {"three alike", "mac=000000000007\nmac=000000000003\nmac=000000000007\nmac=000000000007\n",
       "Duplicate mac address at line 3.\n", ""},
      {"a cut line counts once", "mac=000000000001\n#" + x600 + "\nmac=000000000001\n",
       "zelk.conf overflow\nDuplicate mac address at line 3.\n", "zelk.conf overflow\n"},
      {"a syntax error is found first", "mac=000000000001\nmac=000000000001\nbogus\n",
       "Invalid config syntax at line 3.\n", "Invalid config syntax at line 3.\n"},
  };
  for (const auto& c : cases) {
    const std::string path = fixture(c.text);
    const tool_run check = run_tool({"-c", "-f", path});
    EXPECT_EQ(check.out, c.out) << c.name;
    EXPECT_EQ(check.status, 254) << c.name;
    EXPECT_EQ(check.log.find("open /dev/qintu"), std::string::npos) << c.name;
    const tool_run load = run_tool({"-f", path});
    EXPECT_EQ(load.out, c.load_out) << c.name;
    EXPECT_EQ(load.status, 254) << c.name;
    EXPECT_TRUE(load.rule_sets.empty()) << c.name;
  }
}

// A passing check needs no device at all; -D tells what was built, in place of the ioctl.
TEST(Check, PassingFile) {
  const std::string path = fixture(one_device);
  tool_options no_device;
  no_device.env = {"QINTU_DEVICE=missing"};
  const tool_run quiet = run_tool({"-c", "-f", path}, no_device);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.status, 0);

  const tool_run run = run_tool({"-D", "-c", "-f", path}, no_device);
  const std::regex lines("\\.\\.\\.Read conf at 0x[0-9a-f]+ with 26 bytes\n" + read_way_line +
                         "\\.\\.\\.Checked " + path +
                         ": rule set of 234 bytes with 1 device rules, not loaded\n");
  EXPECT_TRUE(std::regex_match(run.out, lines)) << run.out;
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.rule_sets.empty());
  EXPECT_EQ(run.log.find("open /dev/qintu"), std::string::npos) << run.log;
  EXPECT_TRUE(left_clean(run)) << run.log;
}

// -c and -p act on the -f options that follow them, like -u and -D.
TEST(Check, OptionsActInOrder) {
  const std::string good = fixture(one_device);
  const std::string dup = fixture("mac=000000000001\nmac=000000000001\n");
  const std::string one = bytes_of({false, {}, "", {{"0011AABBCCDD", {39}}}});
  const delivery_case cases[] = {
      {{"-f", good, "-c", "-f", good}, "", 0, {one}},
      {{"--check", "-f", good, "-f", dup, "-f", good},
       "Duplicate mac address at line 2.\n",
       254,
       {}},
      {{"-f", good, "-c", "-f", dup}, "Duplicate mac address at line 2.\n", 254, {one}},
      {{"-f", good, "-p", "-f", good}, one_device_text(), 0, {one, one}},
      {{"-c", "--text", "-f", good, "-f", good}, one_device_text() + one_device_text(), 0, {}},
      {{"-p", "-f", dup}, "", 254, {}},
  };
  for (const auto& c : cases) expect_delivery(c);
}

// With -D the rule text follows the file's progress lines, in both modes.
TEST(Check, PrintAfterProgressLines) {
  const std::string path = fixture(one_device);
  const std::string read = "\\.\\.\\.Read conf at 0x[0-9a-f]+ with 26 bytes\n" + read_way_line;
  struct {
    std::vector<std::string> args;
    std::string progress;  // a regular expression
  } cases[] = {
      {{"-D", "-p", "-f", path},
       read + "\\.\\.\\.Run ioctl on /dev/qintu with req 0xC02CBF0E -> [^\n]+\n"},
      {{"-D", "-p", "-c", "-f", path}, read + "\\.\\.\\.Checked [^\n]+, not loaded\n"},
  };
  for (const auto& c : cases) {
    const tool_run run = run_tool(c.args);
    const std::string what = joined(c.args);
    EXPECT_EQ(run.status, 0) << what;
    ASSERT_GE(run.out.size(), one_device_text().size()) << what << run.out;
    const size_t text_at = run.out.size() - one_device_text().size();
    EXPECT_EQ(run.out.substr(text_at), one_device_text()) << what << run.out;
    EXPECT_TRUE(std::regex_match(run.out.substr(0, text_at), std::regex(c.progress)))
        << what << run.out;
  }
}

}  // namespace
