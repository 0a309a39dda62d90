// SPDX-License-Identifier: MIT
// A run of the tool named by its arguments, and what it must give: its standard output, its
// status and the rule sets the engine received, in order. For tables of such runs.
#ifndef ZELK_DELIVERY_CASE_H
#define ZELK_DELIVERY_CASE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report_json.h"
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

  // Once more with a report and --exit-codes in front: the same output and rule sets, a record
  // "loaded" for each rule set delivered, each file record's status that of its cause, and
  // the run's status that of the last failure's class.
  const std::string report = fixture_dir() + "/report";
  std::vector<std::string> args = {"--exit-codes", "-r", report};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const tool_run reported = run_tool(args);
  EXPECT_EQ(reported.out, c.out) << what << "-r";
  EXPECT_EQ(reported.rule_sets.size(), c.delivered.size()) << what << "-r";
  EXPECT_EQ(reported.status == 0, c.status == 0) << what << "-r";
  const auto records = report_records(file_content(report));
  size_t loaded = 0;
  int failed_status = 0;
  for (const auto& r : records) {
    ASSERT_TRUE(r.is_object()) << what << file_content(report);
    if (r.value("type", "") != "file") continue;
    if (r.value("outcome", "") == "loaded") ++loaded;
    if (r.value("status", 0) != 0) failed_status = r.value("status", 0);
  }
  EXPECT_EQ(loaded, c.delivered.size()) << what << file_content(report);
  // A file's failure ends the run with its class, unless a bad option came after it.
  if (failed_status != 0 && reported.status != 64) {
    EXPECT_EQ(reported.status, failed_status) << what << file_content(report);
  }
}

#endif
