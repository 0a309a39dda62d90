// SPDX-License-Identifier: MIT
#include "rulefile/fault.h"

#include <stdio.h>
#include <string.h>

#include "catalogue/catalogue.h"
#include "output/shown_path.h"
#include "rulefile/line_reader.h"
#include "rulefile/messages.h"
#include "rulefile/rule_keys.h"

namespace {

enum fault_class : uint8_t {
  ERROR_OF_LINE,  // a load refuses the file at this line
  ERROR_OF_FILE,  // a load refuses the file; told even after a line's error
  ERROR_OF_RUN,   // the file is not read: every sink prints the load's message as it is
  WARNING,        // a load accepts it
};

// The arguments a format of the table takes, in their order: the file's name as the
// messages give it, the text and the numbers of the fault.
enum format_args : uint8_t {
  ARGS_NONE,
  ARGS_TEXT,
  ARGS_NUMBER,
  ARGS_TEXT_NUMBER,
  ARGS_NUMBER_LIMIT,
  ARGS_NAME,
  ARGS_NAME_TEXT,
  ARGS_NAME_NUMBER,
  ARGS_NUMBER_NAME,
};

// Its texts first, then its bytes, so that rows hold no padding between them.
struct fault_row {
  const char* code;  // fault_code's
  // A load's lines: first, with the fault's number, then the message, which for the error
  // of a line takes its line. Null where there is none.
  const char* load_first;
  const char* load_message;
  const char* reason;         // lint's reason
  const char* check_message;  // a check's message, with the line, where a load has none
  const char* debug_line;     // with -D, a load's line before its message
  fault_kind kind;            // the row's own kind, which the table's order must match
  fault_class what;
  exit_class cause;  // the class of a run this fault ends
  format_args load_first_args;
  format_args load_message_args;  // of a line's error: ARGS_NONE, the line being implied
  format_args reason_args;
  format_args debug_line_args;
  bool held;  // lint tells it once its line is over, after an error of that line
};

constexpr fault_row make_row(fault_kind kind, fault_class what, const char* code) {
  fault_row row = {};
  row.code = code;
  row.kind = kind;
  row.what = what;
  row.cause = what == ERROR_OF_LINE   ? exit_class::dataerr
              : what == ERROR_OF_FILE ? exit_class::noinput
              : what == ERROR_OF_RUN  ? exit_class::software
                                      : exit_class::ok;
  return row;
}

// A row with a load's message and lint's reason, either of them null.
constexpr fault_row texts_row(fault_kind kind, fault_class what, const char* code,
                              const char* load_message, format_args load_message_args,
                              const char* reason, format_args reason_args) {
  fault_row row = make_row(kind, what, code);
  row.load_message = load_message;
  row.load_message_args = load_message_args;
  row.reason = reason;
  row.reason_args = reason_args;
  return row;
}

constexpr fault_row line_error(fault_kind kind, const char* code, const char* load_first,
                               format_args first_args, const char* load_message, const char* reason,
                               format_args reason_args) {
  fault_row row =
      texts_row(kind, ERROR_OF_LINE, code, load_message, ARGS_NONE, reason, reason_args);
  row.load_first = load_first;
  row.load_first_args = first_args;
  return row;
}

// A line's error that a load tells with "Invalid config syntax at line N." alone.
constexpr fault_row syntax_error(fault_kind kind, const char* code, const char* reason,
                                 format_args reason_args) {
  return line_error(kind, code, nullptr, ARGS_NONE, msg_invalid_syntax, reason, reason_args);
}

constexpr fault_row file_error(fault_kind kind, const char* code, const char* load_message,
                               format_args load_message_args, const char* reason,
                               format_args reason_args) {
  return texts_row(kind, ERROR_OF_FILE, code, load_message, load_message_args, reason, reason_args);
}

constexpr fault_row run_error(fault_kind kind, const char* code, const char* message,
                              format_args message_args) {
  return texts_row(kind, ERROR_OF_RUN, code, message, message_args, nullptr, ARGS_NONE);
}

constexpr fault_row warning(fault_kind kind, const char* code, const char* reason,
                            format_args reason_args) {
  return texts_row(kind, WARNING, code, nullptr, ARGS_NONE, reason, reason_args);
}

constexpr fault_row with_check_message(fault_row row, const char* message) {
  row.check_message = message;
  return row;
}

constexpr fault_row with_debug_line(fault_row row, const char* line, format_args args) {
  row.debug_line = line;
  row.debug_line_args = args;
  return row;
}

constexpr fault_row with_cause(fault_row row, exit_class cause) {
  row.cause = cause;
  return row;
}

// A warning a load prints as it comes (load_first) and lint holds to its line's end.
constexpr fault_row held_to_line_end(fault_row row, const char* load_first) {
  row.load_first = load_first;
  row.held = true;
  return row;
}

constexpr char extra_reason[] = "'%s' takes one value; comments need their own line";

constexpr fault_row fault_table[] = {
    syntax_error(FAULT_NO_KEY, "no-key", "no key; write KEY=VALUE", ARGS_NONE),
    syntax_error(FAULT_UNKNOWN_KEY, "unknown-key", unknown_key_reason.text, ARGS_TEXT),
    syntax_error(FAULT_NO_VALUE, "no-value", "'%s' needs a value", ARGS_TEXT),
    line_error(FAULT_CATID_NO_VALUE, "catid-no-value", nullptr, ARGS_NONE, msg_unsupported_cat,
               "'%s' needs a value", ARGS_TEXT),
    syntax_error(FAULT_SWITCH_VALUE, "switch-value", "'%s' is not 0 or 1", ARGS_TEXT),
    syntax_error(FAULT_MAC_TEXT, "mac-text", "'%s' is not 12 hex digits", ARGS_TEXT),
    syntax_error(FAULT_OUTSIDE_RULE, "outside-rule",
                 "catid needs a mac or enable_global_rule line above; redirect_url and "
                 "enable_zel... end a rule",
                 ARGS_NONE),
    syntax_error(FAULT_URL_SCHEME, "url-scheme", "'%s' lacks http:// or https://", ARGS_TEXT),
    syntax_error(FAULT_URL_LONG, "url-too-long", "URL of %d bytes; 128 at most", ARGS_NUMBER),
    syntax_error(FAULT_URL_CONTROL, "url-control-byte", "URL holds control byte 0x%02X",
                 ARGS_NUMBER),
    syntax_error(FAULT_USER_LIMIT, "over-user-limit", "device rule %d is over the limit of %d (-u)",
                 ARGS_NUMBER_LIMIT),
    syntax_error(FAULT_NUL, "nul-byte", "NUL byte; the rest is not read", ARGS_NONE),
    line_error(FAULT_EXTRA, "extra-token", msg_token_overflow, ARGS_NONE, msg_invalid_syntax,
               extra_reason, ARGS_TEXT),
    line_error(FAULT_CATID_EXTRA, "catid-extra-token", msg_token_overflow, ARGS_NONE,
               msg_unsupported_cat, extra_reason, ARGS_TEXT),
    line_error(FAULT_URL_CUT, "url-cut", msg_token_overflow, ARGS_NONE, msg_invalid_syntax,
               "a URL cannot hold '=' or a blank: the separators cut it; the value was read "
               "as '%s'",
               ARGS_TEXT),
    line_error(FAULT_CATEGORY_RANGE, "category-out-of-range", msg_cat_out_of_range, ARGS_NUMBER,
               msg_unsupported_cat, "category %d is out of range (0-127)", ARGS_NUMBER),
    line_error(FAULT_CATEGORY_UNKNOWN, "unsupported-category", msg_cat_unsupported, ARGS_NUMBER,
               msg_unsupported_cat, "category %d is not in the catalogue", ARGS_NUMBER),
    line_error(FAULT_CATEGORY_TEXT, "category-text", msg_cat_unsupported, ARGS_NUMBER,
               msg_unsupported_cat, "category '%s' is not a number", ARGS_TEXT),
    // A load refuses it without a message; a check tells it.
    with_check_message(line_error(FAULT_REPEATED_MAC, "repeated-mac", nullptr, ARGS_NONE, nullptr,
                                  "MAC %s given twice, first at line %d", ARGS_TEXT_NUMBER),
                       msg_duplicate_mac),
    with_debug_line(file_error(FAULT_CANNOT_OPEN, "cannot-open", msg_cannot_open, ARGS_NAME,
                               "cannot read: %s", ARGS_TEXT),
                    msg_open_reason, ARGS_NAME_TEXT),
    // Worth a retry: the writer finishes, the file settles.
    with_cause(file_error(FAULT_WRITTEN, "open-for-writing", msg_file_written, ARGS_NAME,
                          "file open for writing elsewhere", ARGS_NONE),
               exit_class::tempfail),
    with_cause(file_error(FAULT_CHANGED, "changed", msg_file_changed, ARGS_NAME,
                          "file changed while read", ARGS_NONE),
               exit_class::tempfail),
    with_cause(file_error(FAULT_NO_COPY, "no-memory-copy", msg_no_copy, ARGS_NUMBER_NAME,
                          "no memory to copy %d bytes", ARGS_NUMBER),
               exit_class::software),
    file_error(FAULT_TOO_LARGE, "too-large", msg_too_large, ARGS_NAME_NUMBER, "input over %d bytes",
               ARGS_NUMBER),
    run_error(FAULT_NO_NODE, "no-memory-node", msg_no_node, ARGS_NONE),
    run_error(FAULT_NO_RULES, "no-memory-rules", msg_no_rules, ARGS_NUMBER),
    with_cause(run_error(FAULT_LOCK_BUSY, "lock-busy", msg_lock_busy, ARGS_TEXT_NUMBER),
               exit_class::tempfail),
    warning(WARN_NUMBER_TAIL, "number-tail", "'%s' is read as %d; the rest is ignored",
            ARGS_TEXT_NUMBER),
    warning(WARN_MAC_TAIL, "mac-tail", "'%s' is read as its first 12 digits", ARGS_TEXT),
    warning(WARN_AGAIN, "given-again", "'%s' given again; this one replaces line %d",
            ARGS_TEXT_NUMBER),
    // A load prints "zelk.conf overflow" for each cut and goes on.
    held_to_line_end(
        warning(WARN_LONG_LINE, "long-line", "line over 511 bytes, read in pieces", ARGS_NONE),
        msg_line_overflow),
    warning(WARN_NO_CATEGORIES, "no-categories",
            "device rule %d has no catid line; add its categories or remove it", ARGS_NUMBER),
    warning(WARN_CATEGORY_AGAIN, "category-again",
            "category %d is already in this rule; this line adds nothing", ARGS_NUMBER),
    warning(WARN_FEATURE, "feature-key",
            "'%s' has no effect but to end the current rule; remove it", ARGS_TEXT),
};

constexpr bool table_in_kind_order() {
  unsigned k = 0;
  for (const fault_row& row : fault_table) {
    if (row.kind != k++) return false;
  }
  return k == FAULT_KIND_COUNT;
}
static_assert(table_in_kind_order(), "one row for each kind, in the kinds' order");

// Calls put(format, ...) with the arguments args names, taken from name and f: the one
// switch of the table's formats, whether they are printed or written into a buffer.
template <class Put>
void apply_format(Put put, const char* format, format_args args, const char* name, const fault& f) {
  switch (args) {
    case ARGS_NONE:
      put("%s", format);
      return;
    case ARGS_TEXT:
      put(format, f.text);
      return;
    case ARGS_NUMBER:
      put(format, f.number);
      return;
    case ARGS_TEXT_NUMBER:
      put(format, f.text, f.number);
      return;
    case ARGS_NUMBER_LIMIT:
      put(format, f.number, f.limit);
      return;
    case ARGS_NAME:
      put(format, name);
      return;
    case ARGS_NAME_TEXT:
      put(format, name, f.text);
      return;
    case ARGS_NAME_NUMBER:
      put(format, name, f.number);
      return;
    case ARGS_NUMBER_NAME:
      put(format, f.number, name);
      return;
  }
}

// Prints format with the arguments args names, taken from name and f.
void print_format(const char* format, format_args args, const char* name, const fault& f) {
  apply_format([](const char* fmt, auto... values) { printf(fmt, values...); }, format, args, name,
               f);
}

// print_format's text into out, of size bytes.
void format_into(char* out, size_t size, const char* format, format_args args, const char* name,
                 const fault& f) {
  apply_format(
      [out, size](const char* fmt, auto... values) { snprintf(out, size, fmt, values...); }, format,
      args, name, f);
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

// Room for the message of a told fault: a reason's text is a token of one piece of a line,
// or a text of the C library, shown.
constexpr size_t message_room = line_cap * shown_byte_max + 256;

// f as its listeners take it, its message written into message (message_room bytes).
told_fault told_form(fault_sink& sink, const fault& f, char* message) {
  const fault_row& row = fault_table[f.kind];
  const bool of_run = row.what == ERROR_OF_RUN || row.reason == nullptr;
  fault shown_f = f;
  char shown[line_cap * shown_byte_max + 1];
  // A text over line_cap bytes, which no token of one piece is, shows as nothing.
  const size_t text_len = f.text != nullptr ? strlen(f.text) : 0;
  const bool fits = f.text != nullptr && text_len <= line_cap;
  if (fits) escape_shown(shown, f.text, text_len);
  if (!of_run) shown_f.text = fits ? shown : "";
  format_into(message, message_room, of_run ? row.load_message : row.reason,
              of_run ? row.load_message_args : row.reason_args, sink.name, shown_f);
  const size_t len = strlen(message);
  if (of_run && len != 0 && message[len - 1] == '\n') message[len - 1] = '\0';
  return {f.line, row.what == ERROR_OF_RUN ? 1 : column_of(sink, f.line, f.at), row.what == WARNING,
          row.code, message};
}

void tell_load(fault_sink& sink, const fault& f) {
  const fault_row& row = fault_table[f.kind];
  // Only the first error of a line is told; the parse stops at its line's end.
  if (row.what == ERROR_OF_LINE && sink.stop) return;
  if (row.load_first != nullptr) print_format(row.load_first, row.load_first_args, sink.name, f);
  if (row.what == WARNING) return;
  if (row.debug_line != nullptr && sink.debug)
    print_format(row.debug_line, row.debug_line_args, sink.name, f);
  if (row.what != ERROR_OF_LINE) {
    print_format(row.load_message, row.load_message_args, sink.name, f);
  } else if (row.load_message != nullptr) {
    printf(row.load_message, f.line);
  } else if (row.check_message != nullptr && sink.check) {
    printf(row.check_message, f.line);
  }
  sink.stop = true;
  sink.errors = 1;
  if (sink.told != nullptr) {
    char message[message_room];
    sink.told(sink.told_to, told_form(sink, f, message));
  }
}

void print_lint(fault_sink& sink, const fault& f) {
  char message[message_room];
  const told_fault t = told_form(sink, f, message);
  if (fault_table[f.kind].what == ERROR_OF_RUN)
    printf("%s\n", t.message);
  else
    printf("%s:%u:%u: %s: %s\n", sink.name, t.line, t.column, t.warning ? "warning" : "error",
           t.message);
  if (!t.warning) {
    ++sink.errors;
    sink.error_line = f.line;
  } else {
    ++sink.warnings;
  }
  if (sink.told != nullptr) sink.told(sink.told_to, t);
}

// The fault held for its line's end, once: an error of that line has been told by then.
void tell_held(fault_sink& sink) {
  if (sink.held.line != 0) print_lint(sink, sink.held);
  sink.held.line = 0;
}

void tell_lint(fault_sink& sink, const fault& f) {
  if (sink.held.line != 0 && f.line > sink.held.line) tell_held(sink);
  const fault_row& row = fault_table[f.kind];
  if (row.held) {
    if (sink.held.line == 0) sink.held = f;
    return;
  }
  // One mistake, one diagnostic: a line that had an error gets no other. The faults of the
  // whole file and of the run are told all the same.
  if (f.line != sink.error_line || row.what == ERROR_OF_FILE || row.what == ERROR_OF_RUN)
    print_lint(sink, f);
}

}  // namespace

void tell_fault(fault_sink& sink, fault_kind kind, unsigned line, const char* at, const char* text,
                int number, int limit) {
  sink.tell(sink, fault{kind, line, at, text, number, limit});
}

outcome tell_failure(fault_sink& sink, fault_kind kind, const char* text, int number, int err) {
  tell_fault(sink, kind, 1, nullptr, text, number);
  return {fault_table[kind].cause, err};
}

fault_sink make_load_sink(const char* name, bool check, bool debug) {
  fault_sink s = {};
  s.tell = tell_load;
  s.name = name;
  s.check = check;
  s.debug = debug;
  return s;
}

fault_sink make_lint_sink(const char* name) {
  fault_sink s = {};
  s.tell = tell_lint;
  s.finish = tell_held;
  s.name = name;
  return s;
}

void finish_faults(fault_sink& sink) {
  if (sink.finish != nullptr) sink.finish(sink);
}

const char* fault_code(fault_kind kind) {
  return kind < FAULT_KIND_COUNT ? fault_table[kind].code : "";
}
