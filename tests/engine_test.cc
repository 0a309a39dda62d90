// SPDX-License-Identifier: MIT
// Delivery to the engine: the request block, the buffer, and every way the device call ends.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "expected_rule_set.h"
#include "test_files.h"
#include "tool_runner.h"

namespace {

TEST(Engine, RequestBlock) {
  const std::string path = fixture("mac=000000000002\ncatid=1\nmac=000000000001\ncatid=2\n");
  const tool_run run = run_tool({"-f", path});
  ASSERT_EQ(run.status, 0) << run.out << run.log;
  ASSERT_EQ(run.requests.size(), 1U);
  const std::string& req = run.requests[0];
  ASSERT_EQ(req.size(), 44U);
  EXPECT_EQ(hex(req.substr(0, 8)), "BF 00 00 00 0E 0B 00 00");
  EXPECT_NE(le32(req, 8), 0U);
  EXPECT_EQ(le32(req, 12), 212U + 2 * 22U);
  EXPECT_EQ(req.substr(16), std::string(28, '\0'));
  // Sorted by address, each rule keeping its own categories.
  EXPECT_EQ(hex(run.rule_sets[0]),
            hex(bytes_of({false, {}, "", {{"000000000001", {2}}, {"000000000002", {1}}}})));
  EXPECT_NE(run.log.find("open /dev/qintu flags=0x"), std::string::npos);
  EXPECT_TRUE(left_clean(run)) << run.log;
}

TEST(Engine, NoDeviceRules) {
  const tool_run run = run_tool({"-f", fixture("# nothing but a comment\n\n")});
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.rule_sets.size(), 1U);
  EXPECT_EQ(run.rule_sets[0].size(), 212U);
  EXPECT_EQ(le32(run.requests[0], 12), 212U);
  EXPECT_EQ(run.rule_sets[0], bytes_of({}));
}

TEST(Engine, Duplicates) {
  // The second case meets its duplicate only in the sort's third pass.
  for (const char* text :
       {"mac=000000000001\nmac=000000000001\n",
        "mac=000000000002\nmac=000000000001\nmac=000000000003\nmac=000000000001\n"}) {
    const tool_run run = run_tool({"-D", "-f", fixture(text)});
    EXPECT_EQ(run.status, 254);
    EXPECT_EQ(run.out.find("...Read conf"), 0U);
    // nothing after the debug lines
    EXPECT_TRUE(
        std::regex_match(run.out, std::regex("\\.\\.\\.Read conf at [^\n]+\n" + read_way_line)))
        << run.out;
    EXPECT_TRUE(run.rule_sets.empty());
    EXPECT_EQ(run.log.find("open /dev/qintu"), std::string::npos) << run.log;
  }
}

TEST(Engine, DeviceCallOutcomes) {
  const std::string path = fixture("enable_global_rule=1\ncatid=91\n");
  struct {
    std::vector<std::string> env;
    std::string out;  // a regular expression
    int status;
  } cases[] = {
      {{"QINTU_DEVICE=missing"},
       "Cannot open file '/dev/qintu' " + libc_text("No such file or directory") + "\n",
       254},
      {{"QINTU_IOCTL_ERRNO=1"},
       "Cannot run ioctl at req 0xC02CBF0E with arg 0x[0-9a-f]+ " +
           libc_text("Operation not permitted") + "\n",
       254},
      {{"QINTU_IOCTL_ERRNO=16"},
       "Cannot run ioctl at req 0xC02CBF0E with arg 0x[0-9a-f]+ " +
           libc_text("Device or resource busy") + "\n",
       254},
      {{"QINTU_IOCTL_RESULT=1"}, "", 0},
      {{"QINTU_IOCTL_RESULT=7"}, "", 0},
  };
  for (const auto& c : cases) {
    tool_options options;
    options.env = c.env;
    options.watch = path;
    const tool_run run = run_tool({"-f", path}, options);
    EXPECT_TRUE(std::regex_match(run.out, std::regex(c.out))) << c.env[0] << ": " << run.out;
    EXPECT_EQ(run.status, c.status) << c.env[0];
    EXPECT_EQ(run.rule_sets.size(), c.status == 0 ? 1U : 0U) << c.env[0];
    EXPECT_TRUE(left_clean(run)) << c.env[0] << run.log;
  }
}

// Only the real device has permissions: it is root's alone.
TEST(Engine, UnprivilegedUser) {
  if (!on_driver()) GTEST_SKIP() << "the stand-in engine has no permissions";
  tool_options options;
  options.unprivileged = true;
  // A rule file the unprivileged user can read.
  const tool_run run = run_tool({"-f", ZELK_EXAMPLES_DIR "/global-only.conf"}, options);
  EXPECT_EQ(run.out, "Cannot open file '/dev/qintu' Permission denied\n");
  EXPECT_EQ(run.status, 254);
  EXPECT_TRUE(run.rule_sets.empty());
}

}  // namespace
