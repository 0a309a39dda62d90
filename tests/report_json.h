// SPDX-License-Identifier: MIT
// The report a run wrote, read with a JSON parser: one object per line.
#ifndef ZELK_REPORT_JSON_H
#define ZELK_REPORT_JSON_H

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The records of report text; a line that is not one JSON object makes the list end with a
// null record, which no expectation of a record matches.
inline std::vector<nlohmann::json> report_records(const std::string& text) {
  std::vector<nlohmann::json> records;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      records.emplace_back();  // a line without its newline
      break;
    }
    nlohmann::json record = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
      records.emplace_back();
      break;
    }
    records.push_back(std::move(record));
    start = end + 1;
  }
  return records;
}

// Lint's diagnostics, out, are the fault records, one for each line FILE:LINE:COLUMN: SEVERITY:
// MESSAGE in the same order, with a code; the records end with the file's (lint's messages
// other than diagnostics, progress and -p text, are not in out).
inline void expect_lint_records(const std::string& out, const std::vector<nlohmann::json>& records,
                                const std::string& what) {
  ASSERT_FALSE(records.empty()) << what;
  EXPECT_EQ(records.back().value("type", ""), "file") << what;
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(out.substr(at, end - at));
  ASSERT_EQ(records.size() - 1, lines.size()) << what << "\n" << out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const nlohmann::json& f = records[i];
    EXPECT_EQ(f.value("type", ""), "fault") << what;
    const std::string place = ":" + std::to_string(f.value("line", 0u)) + ":" +
                              std::to_string(f.value("column", 0u)) + ": " +
                              f.value("severity", "") + ": " + f.value("message", "");
    EXPECT_NE(lines[i].find(place), std::string::npos) << what << "\n" << lines[i];
    EXPECT_FALSE(f.value("code", "").empty()) << what;
  }
}

#endif
