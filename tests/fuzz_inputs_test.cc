// SPDX-License-Identifier: MIT
// The fuzzer's seeds and every input that once made it fail, through the built tool: each
// is accepted or refused, never crashes it, and leaves nothing open or mapped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_files.h"
#include "tool_runner.h"

namespace {

std::vector<std::string> paths_in(const std::string& dir) {
  std::vector<std::string> paths;
  for (const std::string& name : files_in(dir)) paths.push_back(dir + "/" + name);
  return paths;
}

TEST(FuzzInputs, AcceptedOrRefusedCleanly) {
  const std::string root = ZELK_FUZZ_DIR;
  std::vector<std::string> inputs = paths_in(root + "/seeds");
  ASSERT_FALSE(inputs.empty());
  for (const std::string& f : paths_in(root + "/crashes")) inputs.push_back(f);
  for (const std::string& path : inputs) {
    for (const char* limit : {"253", "2"}) {
      tool_options options;
      options.watch = path;
      const tool_run run = run_tool({"-u", limit, "-D", "-f", path}, options);
      EXPECT_TRUE(run.status == 0 || run.status == 254) << path << ": " << run.status;
      EXPECT_EQ(run.err, "") << path;
      EXPECT_LE(run.rule_sets.size(), run.status == 0 ? 1U : 0U) << path;
      EXPECT_TRUE(left_clean(run)) << path << "\n" << run.log;
    }
  }
}

}  // namespace
