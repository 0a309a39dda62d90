// SPDX-License-Identifier: MIT
// The tool's output and standard descriptors: descriptors closed at start, a reader that
// went away, and rule text that cannot be written whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

const std::string good_text = file_content(ZELK_EXAMPLES_DIR "/zelk.conf");

// Descriptors 0, 1 and 2 closed at start are taken by /dev/null, so that neither the rule
// file nor the device gets their numbers and the device receives only the ioctl.
TEST(Output, ClosedStandardDescriptorsNeverReachTheDevice) {
  const std::string path = fixture(good_text);
  std::vector<std::string> args;
  for (int i = 0; i < 100; ++i) args.insert(args.end(), {"-D", "-f", path});
  for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{0, 1, 2}}) {
    tool_options options;
    options.closed_fds = closed;
    const tool_run run = run_tool(args, options);
    EXPECT_EQ(run.status, 0) << closed.size();
    EXPECT_EQ(run.rule_sets.size(), 100U) << closed.size();
    EXPECT_EQ(run.device_writes, "") << closed.size();
    EXPECT_EQ(run.log.find("-> 0\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("-> 1\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("-> 2\n"), std::string::npos) << run.log;
  }
}

// A reader that went away loses the messages, not the loads.
TEST(Output, ReaderGoneLoadsEveryFile) {
  const std::string path = fixture(good_text);
  tool_options options;
  options.reader_gone = true;
  const tool_run run = run_tool({"-D", "-f", path, "-f", path, "-f", path}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.rule_sets.size(), 3U);
}

// For -p the text is the product: when a full device, a full non-blocking pipe or the file
// size limit stops it, the run fails with the reason on standard error, in every mode, and
// the files after it are not read; a rule set sent before its text stays loaded.
TEST(Output, UnwrittenRuleTextFailsTheRun) {
  const std::string path = fixture(good_text);
  const std::string other = fixture(good_text);
  tool_options full;
  full.out_file = "/dev/full";
  tool_options full_pipe;
  full_pipe.full_pipe = true;
  tool_options over_limit;
  // Over the stand-in's log, under the text's 236 bytes. A load is left out: the engine's
  // records are larger than the text.
  over_limit.max_file_bytes = 128;
  const struct {
    const char* name;
    const tool_options& options;
    const char* reason;
    std::vector<const char*> modes;  // "-f" alone is a plain load
  } outputs[] = {
      {"on a full device", full, "No space left on device", {"-c", "-l", "-D", "-f"}},
      {"on a full pipe", full_pipe, "Resource temporarily unavailable", {"-c", "-l", "-D", "-f"}},
      {"over the file size limit", over_limit, "File too large", {"-c", "-l"}},
  };
  for (const auto& o : outputs) {
    if (&o.options == &over_limit && tool_wrapped()) {
      // The limit would stop the wrapper's own log first.
      printf("skipped under a wrapper: %s\n", o.name);
      continue;
    }
    for (const char* mode : o.modes) {
      std::vector<std::string> args = {"-p", "-f", path, "-f", other};
      if (std::string(mode) != "-f") args.insert(args.begin(), mode);
      const tool_run run = run_tool(args, o.options);
      const std::string what = std::string(mode) + ", " + o.name;
      EXPECT_EQ(run.status, 254) << what;
      EXPECT_TRUE(std::regex_match(
          run.err, std::regex("Cannot write the rule text: " + libc_text(o.reason) + "\n")))
          << what << "\n"
          << run.err;
      // A load's rule set was sent before its text: the first file's, and no other.
      const bool load = mode[1] == 'D' || mode[1] == 'f';
      EXPECT_EQ(run.rule_sets.size(), load ? 1U : 0U) << what;
    }
  }
}

}  // namespace
