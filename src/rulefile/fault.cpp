// SPDX-License-Identifier: MIT
#include "rulefile/fault.h"

#include <stdio.h>
#include <string.h>

#include "catalogue/catalogue.h"
#include "cmd_arg.h"
#include "rulefile/line_source.h"
#include "rulefile/messages.h"
#include "rulefile/shown_path.h"

namespace {

enum fault_class : uint8_t {
  ERROR_OF_LINE,  // a load refuses the file at this line
  ERROR_OF_FILE,  // a load refuses the file; told even after a line's error
  WARNING,        // a load accepts it
};

// The arguments a format of the table takes, in their order: the text (or, in a load's
// messages of the whole file, the file's name) and the numbers of the fault.
enum format_args : uint8_t {
  ARGS_NONE,
  ARGS_TEXT,
  ARGS_NUMBER,
  ARGS_TEXT_NUMBER,
  ARGS_NUMBER_TEXT,
  ARGS_NUMBER_LIMIT
};

struct fault_row {
  fault_kind kind;  // the row's own kind, which the table's order must match
  fault_class what;
  // A load's lines: first, with the fault's number, then the message, which for the error
  // of a line takes its line. Null where there is none.
  const char* load_first;
  format_args load_first_args;
  const char* load_message;
  format_args load_message_args;  // of the whole file: ARGS_TEXT and its number
  const char* reason;             // lint's reason
  format_args reason_args;
};

constexpr fault_row line_error(fault_kind kind, const char* load_first, format_args first_args,
                               const char* load_message, const char* reason,
                               format_args reason_args) {
  return {kind,         ERROR_OF_LINE, load_first, first_args,
          load_message, ARGS_NONE,     reason,     reason_args};
}

// A line's error that a load tells with "Invalid config syntax at line N." alone.
constexpr fault_row syntax_error(fault_kind kind, const char* reason, format_args reason_args) {
  return line_error(kind, nullptr, ARGS_NONE, msg_invalid_syntax, reason, reason_args);
}

constexpr fault_row file_error(fault_kind kind, const char* load_message,
                               format_args load_message_args, const char* reason,
                               format_args reason_args) {
  return {kind,         ERROR_OF_FILE,     nullptr, ARGS_NONE,
          load_message, load_message_args, reason,  reason_args};
}

constexpr fault_row warning(fault_kind kind, const char* reason, format_args reason_args) {
  return {kind, WARNING, nullptr, ARGS_NONE, nullptr, ARGS_NONE, reason, reason_args};
}

constexpr char extra_reason[] = "'%s' takes one value; comments need their own line";

constexpr fault_row fault_table[] = {
    syntax_error(FAULT_NO_KEY, "no key; write KEY=VALUE", ARGS_NONE),
    syntax_error(FAULT_UNKNOWN_KEY,
                 "unknown key '%s'; keys: mac catid enable_global_rule redirect_url", ARGS_TEXT),
    syntax_error(FAULT_NO_VALUE, "'%s' needs a value", ARGS_TEXT),
    line_error(FAULT_CATID_NO_VALUE, nullptr, ARGS_NONE, msg_unsupported_cat, "'%s' needs a value",
               ARGS_TEXT),
    syntax_error(FAULT_SWITCH_VALUE, "'%s' is not 0 or 1", ARGS_TEXT),
    syntax_error(FAULT_MAC_TEXT, "'%s' is not 12 hex digits", ARGS_TEXT),
    syntax_error(FAULT_OUTSIDE_RULE,
                 "catid needs a mac or enable_global_rule line above; redirect_url and "
                 "enable_zel... end a rule",
                 ARGS_NONE),
    syntax_error(FAULT_URL_SCHEME, "'%s' lacks http:// or https://", ARGS_TEXT),
    syntax_error(FAULT_URL_LONG, "URL of %d bytes; 128 at most", ARGS_NUMBER),
    syntax_error(FAULT_URL_CONTROL, "URL holds control byte 0x%02X", ARGS_NUMBER),
    syntax_error(FAULT_USER_LIMIT, "device rule %d is over the limit of %d (-u)",
                 ARGS_NUMBER_LIMIT),
    syntax_error(FAULT_NUL, "NUL byte; the rest is not read", ARGS_NONE),
    line_error(FAULT_EXTRA, msg_token_overflow, ARGS_NONE, msg_invalid_syntax, extra_reason,
               ARGS_TEXT),
    line_error(FAULT_CATID_EXTRA, msg_token_overflow, ARGS_NONE, msg_unsupported_cat, extra_reason,
               ARGS_TEXT),
    line_error(FAULT_URL_CUT, msg_token_overflow, ARGS_NONE, msg_invalid_syntax,
               "a URL cannot hold '=' or a blank: the separators cut it; the value was read "
               "as '%s'",
               ARGS_TEXT),
    line_error(FAULT_CATEGORY_RANGE, msg_cat_out_of_range, ARGS_NUMBER, msg_unsupported_cat,
               "category %d is out of range (0-127)", ARGS_NUMBER),
    line_error(FAULT_CATEGORY_UNKNOWN, msg_cat_unsupported, ARGS_NUMBER, msg_unsupported_cat,
               "category %d is not in the catalogue", ARGS_NUMBER),
    line_error(FAULT_CATEGORY_TEXT, msg_cat_unsupported, ARGS_NUMBER, msg_unsupported_cat,
               "category '%s' is not a number", ARGS_TEXT),
    // A load refuses it without a message.
    line_error(FAULT_REPEATED_MAC, nullptr, ARGS_NONE, nullptr,
               "MAC %s given twice, first at line %d", ARGS_TEXT_NUMBER),
    file_error(FAULT_CANNOT_OPEN, msg_cannot_open, ARGS_TEXT, "cannot read: %s", ARGS_TEXT),
    file_error(FAULT_WRITTEN, msg_file_written, ARGS_TEXT, "file open for writing elsewhere",
               ARGS_NONE),
    file_error(FAULT_CHANGED, msg_file_changed, ARGS_TEXT, "file changed while read", ARGS_NONE),
    file_error(FAULT_NO_COPY, msg_no_copy, ARGS_NUMBER_TEXT, "no memory to copy %d bytes",
               ARGS_NUMBER),
    file_error(FAULT_TOO_LARGE, msg_too_large, ARGS_TEXT_NUMBER, "input over %d bytes",
               ARGS_NUMBER),
    warning(WARN_NUMBER_TAIL, "'%s' is read as %d; the rest is ignored", ARGS_TEXT_NUMBER),
    warning(WARN_MAC_TAIL, "'%s' is read as its first 12 digits", ARGS_TEXT),
    warning(WARN_AGAIN, "'%s' given again; this one replaces line %d", ARGS_TEXT_NUMBER),
    // A load prints "zelk.conf overflow" for each cut and goes on.
    {WARN_LONG_LINE, WARNING, msg_line_overflow, ARGS_NONE, nullptr, ARGS_NONE,
     "line over 511 bytes, read in pieces", ARGS_NONE},
    warning(WARN_NO_CATEGORIES, "device rule %d has no catid line; add its categories or remove it",
            ARGS_NUMBER),
    warning(WARN_CATEGORY_AGAIN, "category %d is already in this rule; this line adds nothing",
            ARGS_NUMBER),
    warning(WARN_FEATURE, "'%s' has no effect but to end the current rule; remove it", ARGS_TEXT),
};

constexpr bool table_in_kind_order() {
  unsigned k = 0;
  for (const fault_row& row : fault_table) {
    if (row.kind != k++) return false;
  }
  return k == FAULT_KIND_COUNT;
}
static_assert(table_in_kind_order(), "one row for each kind, in the kinds' order");

// Prints format with the arguments args names, taken from text, number and limit.
void print_format(const char* format, format_args args, const char* text, int number, int limit) {
  switch (args) {
    case ARGS_NONE:
      fputs(format, stdout);
      return;
    case ARGS_TEXT:
      printf(format, text);
      return;
    case ARGS_NUMBER:
      printf(format, number);
      return;
    case ARGS_TEXT_NUMBER:
      printf(format, text, number);
      return;
    case ARGS_NUMBER_TEXT:
      printf(format, number, text);
      return;
    case ARGS_NUMBER_LIMIT:
      printf(format, number, limit);
      return;
  }
}

void report_to_load(fault_sink& sink, const fault& f) {
  const fault_row& row = fault_table[f.kind];
  // Only the first error of a line is told; the parse stops at its line's end.
  if (row.what == ERROR_OF_LINE && sink.stop) return;
  if (row.load_first != nullptr)
    print_format(row.load_first, row.load_first_args, f.text, f.number, f.limit);
  if (row.what == WARNING) return;
  if (row.what == ERROR_OF_FILE) {
    if (f.kind == FAULT_CANNOT_OPEN && debug_flag) printf(msg_open_reason, sink.name, f.text);
    print_format(row.load_message, row.load_message_args, sink.name, f.number, f.limit);
  } else if (row.load_message != nullptr) {
    printf(row.load_message, f.line);
  }
  sink.stop = true;
  sink.errors = 1;
}

// The 1-based byte column of at in its line, line, of the rule text.
unsigned column_of(fault_sink& sink, unsigned line, const char* at) {
  if (at == nullptr) return 1;
  if (sink.column_text != sink.text || sink.column_line != line || at < sink.column_start) {
    const char* start = at;
    while (start != sink.text && start[-1] != '\n') --start;
    sink.column_text = sink.text;
    sink.column_line = line;
    sink.column_start = start;
  }
  return static_cast<unsigned>(at - sink.column_start) + 1;
}

void print_lint(fault_sink& sink, const fault& f) {
  const fault_row& row = fault_table[f.kind];
  const bool error = row.what != WARNING;
  printf("%s:%u:%u: %s: ", sink.name, f.line, column_of(sink, f.line, f.at),
         error ? "error" : "warning");
  // A reason's text is a token of one piece of a line, or a text of the C library.
  char shown[line_cap * shown_byte_max + 1];
  const bool fits = f.text != nullptr && strlen(f.text) <= line_cap;
  if (fits) escape_shown(shown, f.text);
  print_format(row.reason, row.reason_args, fits ? shown : "", f.number, f.limit);
  putchar('\n');
  if (error) {
    ++sink.errors;
    sink.error_line = f.line;
  } else {
    ++sink.warnings;
  }
}

// The warning of a line over line_cap bytes, once, when the line is over: an error of one
// of its pieces has been told by then.
void tell_long_line(fault_sink& sink) {
  if (sink.long_line != 0)
    print_lint(sink, fault{WARN_LONG_LINE, sink.long_line, nullptr, nullptr, 0, 0});
  sink.long_line = 0;
}

void report_to_lint(fault_sink& sink, const fault& f) {
  if (f.line > sink.long_line) tell_long_line(sink);
  if (f.kind == WARN_LONG_LINE) {
    if (sink.long_line == 0) sink.long_line = f.line;
    return;
  }
  // One mistake, one diagnostic: a line that had an error gets no other. The faults of the
  // whole file are told all the same.
  if (f.line != sink.error_line || fault_table[f.kind].what == ERROR_OF_FILE) print_lint(sink, f);
}

}  // namespace

void report(fault_sink& sink, fault_kind kind, unsigned line, const char* at, const char* text,
            int number, int limit) {
  sink.report(sink, fault{kind, line, at, text, number, limit});
}

fault_sink make_sink(const char* name, bool lint) {
  fault_sink s = {};
  s.report = lint ? report_to_lint : report_to_load;
  s.all_faults = lint;
  s.name = name;
  return s;
}

void finish_lint(fault_sink& sink) { tell_long_line(sink); }
