// SPDX-License-Identifier: MIT
// The stand-in's report at exit, on which every left_clean check rests, sees a device, a
// descriptor or a mapping left behind, also when the program runs under an emulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

TEST(StandInReport, SeesWhatIsLeftBehind) {
  if (on_driver()) GTEST_SKIP() << "a report of the stand-in engine, which is not there";
  const std::string path = fixture("mac=000000000001\n");
  struct {
    std::vector<std::string> keep;
    const char* report;
  } cases[] = {
      {{}, "opens=0 closes=0 device_open=0 extra_fds=0 watched_open=0 watched_mapped=0"},
      {{"device"}, "opens=1 closes=0 device_open=1 extra_fds=1 watched_open=0 watched_mapped=0"},
      {{"fd"}, "opens=0 closes=0 device_open=0 extra_fds=1 watched_open=1 watched_mapped=0"},
      {{"map"}, "opens=0 closes=0 device_open=0 extra_fds=0 watched_open=0 watched_mapped=1"},
  };
  for (const auto& c : cases) {
    tool_options options;
    options.program = LEAK_PROBE_PATH;
    options.watch = path;
    std::vector<std::string> args = {path};
    args.insert(args.end(), c.keep.begin(), c.keep.end());
    const tool_run run = run_tool(args, options);
    ASSERT_EQ(run.status, 0) << c.report;
    EXPECT_NE(run.log.find(std::string("exit ") + c.report + "\n"), std::string::npos) << run.log;
    EXPECT_EQ(left_clean(run), c.keep.empty()) << run.log;
  }
}

}  // namespace
