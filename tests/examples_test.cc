// SPDX-License-Identifier: MIT
// Every rule file in examples/ is accepted by the built tool, and the engine gets what the
// file says: as many device rules as it has mac lines, and a URL when it names one. What -p
// prints for them loads again as the same rule set, and every form a file may be written in
// (CRLF, blanks or a tab around "=", indented lines) loads as its plain form does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "expected_rule_set.h"
#include "rule_file_forms.h"
#include "test_files.h"
#include "tool_runner.h"

namespace {

std::vector<std::string> example_files() { return files_in(ZELK_EXAMPLES_DIR, ".conf"); }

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

// The largest rule file the tool takes: the global rule, a URL and 253 devices in descending
// order, each with every supported category.
std::string largest_rule_file() {
  std::string cats;
  for (int id : catalogue_all()) cats += "catid=" + std::to_string(id) + "\n";
  std::string text = "redirect_url=http://portal.example/blocked\nenable_global_rule=1\n" + cats;
  char mac[32];
  for (int d = 253; d >= 1; --d) {
    snprintf(mac, sizeof mac, "mac=0211AABBCC%02X\n", d);
    text += mac + cats;
  }
  return text;
}

// What -p prints for an example or the largest file, loaded again, gives the identical rule
// set; a check prints the same text.
TEST(Examples, PrintedTextLoadsTheSameRuleSet) {
  std::vector<std::string> paths;
  for (const std::string& name : example_files())
    paths.push_back(std::string(ZELK_EXAMPLES_DIR) + "/" + name);
  paths.push_back(fixture(largest_rule_file()));
  for (const std::string& path : paths) {
    const tool_run run = run_tool({"-p", "-f", path});
    ASSERT_EQ(run.status, 0) << path;
    ASSERT_EQ(run.rule_sets.size(), 1U) << path;
    const tool_run again = run_tool({"-f", fixture(run.out)});
    EXPECT_EQ(again.status, 0) << path << "\n" << run.out << again.out;
    ASSERT_EQ(again.rule_sets.size(), 1U) << path;
    EXPECT_EQ(hex(again.rule_sets[0]), hex(run.rule_sets[0])) << path << "\n" << run.out;
    EXPECT_EQ(run_tool({"-c", "-p", "-f", path}).out, run.out) << path;
  }
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Line ends in CRLF, blanks around "=", a tab for "=" and lines indented by two blanks give
// the rule set the plain form gives, for the largest file and for the README's example.
TEST(Examples, EveryFormLoadsTheSameRuleSet) {
  // The examples lie where the tests run, on the emulated device too.
  const std::string small = read_whole(std::string(ZELK_EXAMPLES_DIR) + "/zelk.conf");
  ASSERT_NE(small, "");
  for (const std::string& plain : {largest_rule_file(), small}) {
    const tool_run base = run_tool({"-f", fixture(plain)});
    ASSERT_EQ(base.status, 0) << base.out;
    ASSERT_EQ(base.rule_sets.size(), 1U);
    for (const rule_file_form& c : other_forms) {
      const std::string text = in_form(plain, c);
      ASSERT_NE(text, plain) << c.name;
      const tool_run run = run_tool({"-f", fixture(text)});
      EXPECT_EQ(run.status, 0) << c.name << "\n" << run.out;
      ASSERT_EQ(run.rule_sets.size(), 1U) << c.name;
      EXPECT_EQ(hex(run.rule_sets[0]), hex(base.rule_sets[0])) << c.name;
    }
  }
}

}  // namespace
