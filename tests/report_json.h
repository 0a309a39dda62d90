// SPDX-License-Identifier: MIT
// The report a run wrote, read with a JSON parser: one object per line.
#ifndef ZELK_REPORT_JSON_H
#define ZELK_REPORT_JSON_H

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

#endif
