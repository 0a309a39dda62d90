// SPDX-License-Identifier: MIT
// A run of the tool named by its arguments, and what it must give: its standard output, its
// status and the rule sets the engine received, in order. For tables of such runs.
#ifndef ZELK_DELIVERY_CASE_H
#define ZELK_DELIVERY_CASE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"

// The arguments as one line, to name a failing case.
inline std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += a + " ";
  return line;
}

struct delivery_case {
  std::vector<std::string> args;
  std::string out;
  int status;
  std::vector<std::string> delivered;
};

// Runs the case and checks all it must give, and that the tool left nothing behind.
inline void expect_delivery(const delivery_case& c) {
  const tool_run run = run_tool(c.args);
  const std::string what = joined(c.args);
  EXPECT_EQ(run.out, c.out) << what;
  EXPECT_EQ(run.status, c.status) << what;
  ASSERT_EQ(run.rule_sets.size(), c.delivered.size()) << what;
  for (size_t i = 0; i < c.delivered.size(); ++i)
    EXPECT_EQ(hex(run.rule_sets[i]), hex(c.delivered[i])) << what;
  EXPECT_TRUE(left_clean(run)) << what << run.log;
}

#endif
