// SPDX-License-Identifier: MIT
// The other forms a rule file may be written in, each made from a file's plain text line by
// line: CRLF line ends, blanks around "=", a tab for "=", lines indented by two blanks.
#ifndef ZELK_RULE_FILE_FORMS_H
#define ZELK_RULE_FILE_FORMS_H

#include <string>

struct rule_file_form {
  const char* name;
  std::string (*line)(const std::string& line);  // a line, its line end included, in the form
};

extern const rule_file_form other_forms[4];

// text written in form, each line changed, line ends included.
std::string in_form(const std::string& text, const rule_file_form& form);

#endif
