// SPDX-License-Identifier: MIT
#include "rulefile/fault.h"

#include <stdio.h>

#include "catalogue/catalogue.h"
#include "cmd_arg.h"
#include "rulefile/messages.h"

namespace {

// What a load prints for an error: the message of its routine first, when it has one, then
// the line's message.
enum : uint8_t {
  first_none = 0,
  first_tokens = 1,       // "Token array overflow"
  first_range = 2,        // the id out of range
  first_unsupported = 3,  // the id not in the catalogue
  first_mask = 3,
  line_category = 4,  // "Unsupported category id at line N." instead of the syntax message
};

constexpr uint8_t load_form[FAULT_REPEATED_MAC] = {
    first_none,                         // FAULT_NO_KEY
    first_none,                         // FAULT_UNKNOWN_KEY
    first_none,                         // FAULT_NO_VALUE
    line_category,                      // FAULT_NO_CATEGORY_VALUE
    first_tokens,                       // FAULT_EXTRA
    first_tokens | line_category,       // FAULT_EXTRA_CATEGORY
    first_none,                         // FAULT_SWITCH_VALUE
    first_none,                         // FAULT_MAC_TEXT
    first_none,                         // FAULT_OUTSIDE_RULE
    first_range | line_category,        // FAULT_CATEGORY_RANGE
    first_unsupported | line_category,  // FAULT_CATEGORY_UNKNOWN
    first_unsupported | line_category,  // FAULT_CATEGORY_TEXT
    first_none,                         // FAULT_URL_SCHEME
    first_none,                         // FAULT_URL_LONG
    first_none,                         // FAULT_URL_CONTROL
    first_none,                         // FAULT_USER_LIMIT
    first_none,                         // FAULT_NUL
};

// Lint's reasons, printed with the fault's text, a and b in this order: a reason that does
// not name the text skips it with "%.0s".
constexpr const char* lint_reason[] = {
    "the line holds no key; write KEY=VALUE, or # first for a comment",
    "unknown key '%s'; the keys are mac, catid, enable_global_rule, enable_default_rule and "
    "redirect_url",
    "'%s' needs a value",
    "'%s' needs a value",
    "'%s' takes one value, but more follows; '=', blanks and tabs end a value, and a comment "
    "needs a line of its own",
    "'%s' takes one value, but more follows; '=', blanks and tabs end a value, and a comment "
    "needs a line of its own",
    "the value must be 0 (off) or 1 (on), not '%s'",
    "MAC address '%s' is not 12 hexadecimal digits; write it without separators, as "
    "0011AABBCCDD",
    "catid outside a rule; put it under a mac or enable_global_rule line (a redirect_url or "
    "feature line ends the rule above it)",
    "%.0scategory id %d is out of range; the catalogue's ids are below 128",
    "%.0scategory %d is not in the built-in catalogue",
    "category id '%s' is not a number",
    "redirect URL '%s' must begin with http:// or https://",
    "%.0sredirect URL of %d bytes; it may have 128 at most",
    "%.0sredirect URL holds the control byte 0x%02X; percent-encode it as %%%02X",
    "%.0sdevice rule %d is over the user limit of %d; remove rules or raise -u (253 at most)",
    "NUL byte: a rule file is text (was it cut short?); nothing after it is read",
    "MAC address %s is given twice; line %d has it already",
    "cannot read the file: %s",
    "the file changed while it was read; lint it again",
    "%.0sthe input is over %d bytes, more than a rule file may hold",
    "'%s' is read as %d; what follows the number is ignored",
    "'%s' is read as its first 12 digits; what follows them is ignored",
    "%.0scategory %d is already in this rule",
    "%.0sa second redirect_url; it replaces the one at line %d",
    "%.0sthe global rule is switched again (line %d before); this line's value counts",
    "'%s' has no effect and is ignored; it ends the rule above it",
    "device rule without a category: no catid line follows its mac line",
    "the line is over 511 bytes; it is read as several lines, cut every 511 bytes",
};
static_assert(sizeof lint_reason / sizeof lint_reason[0] == WARN_LONG_LINE + 1,
              "a reason for every kind");

void report_to_load(fault_sink& sink, const fault& f) {
  if (f.kind == WARN_LONG_LINE) fputs(msg_line_overflow, stdout);
  // A repeated address is refused after the parse, by the sort; warnings are not printed.
  // The faults of the whole file come even after the line's that stopped the parse.
  if (f.kind == FAULT_REPEATED_MAC || f.kind >= FAULT_WARNINGS) return;
  if (f.kind < FAULT_REPEATED_MAC) {
    if (sink.stop) return;
    const uint8_t form = load_form[f.kind];
    const uint8_t first = form & first_mask;
    if (first == first_tokens) fputs(msg_token_overflow, stdout);
    if (first == first_range) printf(msg_cat_out_of_range, f.a);
    if (first == first_unsupported) printf(msg_cat_unsupported, f.a);
    printf((form & line_category) != 0 ? msg_unsupported_cat : msg_invalid_syntax, f.line);
  } else if (f.kind == FAULT_CANNOT_OPEN) {  // the faults of the whole file
    if (debug_flag) printf(msg_open_reason, sink.name, f.text);
    printf(msg_cannot_open, sink.name);
  } else {
    printf(f.kind == FAULT_CHANGED ? msg_file_changed : msg_too_large, sink.name, f.a);
  }
  sink.stop = true;
  sink.errors = 1;
}

// The 1-based byte column of at in its line of the rule text.
unsigned column_of(const fault_sink& sink, const char* at) {
  if (at == nullptr) return 1;
  const char* start = at;
  while (start != sink.text && start[-1] != '\n') --start;
  return static_cast<unsigned>(at - start) + 1;
}

void print_lint(fault_sink& sink, const fault& f) {
  const bool error = f.kind < FAULT_WARNINGS;
  printf("%s:%u:%u: %s: ", sink.name, f.line, column_of(sink, f.at), error ? "error" : "warning");
  printf(lint_reason[f.kind], f.text != nullptr ? f.text : "", f.a, f.b);
  // The pieces of a cut line are one fault: its error tells why the line was read so.
  if (error && f.line == sink.cut_line)
    fputs(" (the line is over 511 bytes, read in pieces)", stdout);
  putchar('\n');
  if (error) {
    ++sink.errors;
    sink.error_line = f.line;
  } else {
    ++sink.warnings;
  }
}

// The warning of a cut line, once the line is over, unless the line had an error.
void flush_cut(fault_sink& sink) {
  if (sink.cut_line != 0 && sink.cut_line != sink.error_line)
    print_lint(sink, fault{WARN_LONG_LINE, sink.cut_line, sink.cut_at, nullptr, 0, 0});
  sink.cut_line = 0;
}

void report_to_lint(fault_sink& sink, const fault& f) {
  if (f.line > sink.cut_line) flush_cut(sink);
  if (f.kind == WARN_LONG_LINE) {
    if (sink.cut_line == 0) {
      sink.cut_line = f.line;
      sink.cut_at = f.at;
    }
    return;
  }
  // One mistake, one diagnostic: a line that had an error gets no other.
  if (f.line != sink.error_line) print_lint(sink, f);
}

}  // namespace

fault_sink load_sink(const char* name) {
  fault_sink s = {};
  s.report = report_to_load;
  s.name = name;
  return s;
}

fault_sink lint_sink(const char* name) {
  fault_sink s = {};
  s.report = report_to_lint;
  s.every = true;
  s.name = name;
  return s;
}

void finish_lint(fault_sink& sink) {
  if (sink.finished) return;
  sink.finished = true;
  flush_cut(sink);
  if (debug_flag) printf(msg_linted, sink.name, sink.errors, sink.warnings);
}
