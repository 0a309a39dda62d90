// SPDX-License-Identifier: MIT
#include "rule_file_forms.h"

namespace {

// The line with its first "=" replaced by with.
std::string first_equals(const std::string& line, const char* with) {
  const size_t eq = line.find('=');
  // Only the first "=" gives way, so "catid==6" becomes "catid = =6"; a line without one, such as
  // a comment, passes unchanged.
  return eq == std::string::npos ? line : line.substr(0, eq) + with + line.substr(eq + 1);
}

}  // namespace

const rule_file_form other_forms[4] = {
    {"CRLF line ends",
     [](const std::string& line) {
       // A last line without a line feed gains no line end; one already ending in "\r\n" gets a
       // second carriage return.
       return line.empty() || line.back() != '\n' ? line : line.substr(0, line.size() - 1) + "\r\n";
     }},
    {"key = value", [](const std::string& line) { return first_equals(line, " = "); }},
    {"a tab for =", [](const std::string& line) { return first_equals(line, "\t"); }},
    {"indented by two blanks", [](const std::string& line) { return "  " + line; }},
};

std::string in_form(const std::string& text, const rule_file_form& form) {
  std::string out;
  for (size_t start = 0; start < text.size();) {
    const size_t nl = text.find('\n', start);
    // One past the line feed, so end always exceeds start and the loop finishes: "a\nb" is cut
    // into "a\n" and "b".
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    out += form.line(text.substr(start, end - start));
    start = end;
  }
  return out;
}
