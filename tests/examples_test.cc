// Every rule file in examples/ is accepted by the built tool, and the engine gets what the
// file says: as many device rules as it has mac lines, and a URL when it names one.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

std::vector<std::string> example_files() {
  std::vector<std::string> files;
  if (DIR* d = opendir(ZELK_EXAMPLES_DIR)) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0) files.push_back(name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Lines whose key, after leading blanks, is key.
int lines_with_key(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line.compare(start, key.size(), key) == 0 &&
        line.find_first_of("= \t", start) == start + key.size()) {
      ++n;
    }
  }
  return n;
}

TEST(Examples, EveryOneIsAccepted) {
  const std::vector<std::string> files = example_files();
  ASSERT_NE(std::find(files.begin(), files.end(), "zelk.conf"), files.end())
      << "the README's example";
  for (const std::string& name : files) {
    const std::string path = std::string(ZELK_EXAMPLES_DIR) + "/" + name;
    const tool_run run = run_tool({"-f", path});
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.out, "") << name;
    ASSERT_EQ(run.rule_sets.size(), 1U) << name;
    const std::string& buf = run.rule_sets[0];
    ASSERT_GE(buf.size(), 212U) << name;
    EXPECT_EQ(static_cast<unsigned char>(buf[1]), lines_with_key(path, "mac")) << name;
    EXPECT_EQ(buf[2] != 0, lines_with_key(path, "redirect_url") > 0) << name;
  }
}

}  // namespace
