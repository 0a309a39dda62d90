// SPDX-License-Identifier: MIT
#include "rulefile/fault.h"

#include <stdio.h>
#include <string.h>

#include "catalogue/catalogue.h"
#include "cmd_arg.h"
#include "rulefile/line_source.h"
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
    first_tokens,                       // FAULT_EXTRA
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

// Lint's reasons, one for each kind in order, each ended by its terminator. Each is printed
// with the fault's text, a and b in this order: one that does not name the text skips it
// with "%.0s".
constexpr char lint_reasons[] =
    "no key; write KEY=VALUE\0"
    "unknown key '%s' (keys: mac catid enable_global_rule enable_default_rule redirect_url)\0"
    "'%s' needs a value\0"
    "'%s' takes one value; a comment needs a line of its own\0"
    "'%s' is not 0 (off) or 1 (on)\0"
    "'%s' is not 12 hex digits, as 0011AABBCCDD\0"
    "catid outside a rule; put it under a mac or enable_global_rule line\0"
    "%.0scategory %d is out of range (0-127)\0"
    "%.0scategory %d is not in the catalogue\0"
    "category '%s' is not a number\0"
    "'%s' does not begin with http:// or https://\0"
    "%.0sredirect URL of %d bytes; 128 at most\0"
    "%.0scontrol byte 0x%02X in the URL; percent-encode it\0"
    "%.0sdevice rule %d is over the user limit (-u) of %d\0"
    "NUL byte; nothing after it is read\0"
    "MAC address %s given twice, first at line %d\0"
    "cannot read: %s\0"
    "the file is open for writing elsewhere\0"
    "file changed while read; lint it again\0"
    "%.0sno memory to copy %d bytes\0"
    "%.0sinput over %d bytes\0"
    "'%s' is read as %d; the rest is ignored\0"
    "'%s' is read as its first 12 digits\0"
    "%.0scategory %d is already in this rule\0"
    "%.0sreplaces the redirect_url of line %d\0"
    "%.0sglobal rule set again (line %d); this value wins\0"
    "'%s' has no effect but ends the rule above it\0"
    "device rule without a catid line\0"
    "line over 511 bytes, read as pieces of 511";

constexpr unsigned reason_count() {
  unsigned n = 0;
  for (const char c : lint_reasons) n += c == '\0';
  return n;
}
static_assert(reason_count() == WARN_LONG_LINE + 1, "a reason for every kind");

// The reason of kind.
const char* reason_of(fault_kind kind) {
  const char* r = lint_reasons;
  for (unsigned k = kind; k != 0; --k) r += strlen(r) + 1;
  return r;
}

void report_to_load(fault_sink& sink, const fault& f) {
  if (f.kind == WARN_LONG_LINE) fputs(msg_line_overflow, stdout);
  // A repeated address is refused after the parse, by the sort; warnings are not printed.
  // The faults of the whole file come even after the line's that stopped the parse.
  if (f.kind == FAULT_REPEATED_MAC || f.kind >= FAULT_WARNINGS) return;
  if (f.kind < FAULT_REPEATED_MAC) {
    if (sink.stop) return;
    const uint8_t form = load_form[f.kind];
    const uint8_t first = form & first_mask;
    if (first == first_tokens)
      fputs(msg_token_overflow, stdout);
    else if (first != first_none)
      printf(first == first_range ? msg_cat_out_of_range : msg_cat_unsupported, f.a);
    const bool category = (form & line_category) != 0 || (f.kind <= FAULT_EXTRA && f.b != 0);
    printf(category ? msg_unsupported_cat : msg_invalid_syntax, f.line);
  } else if (f.kind == FAULT_CANNOT_OPEN) {  // the faults of the whole file
    if (debug_flag) printf(msg_open_reason, sink.name, f.text);
    printf(msg_cannot_open, sink.name);
  } else if (f.kind == FAULT_NO_COPY) {
    printf(msg_no_copy, f.a, sink.name);
  } else if (f.kind == FAULT_TOO_LARGE) {
    printf(msg_too_large, sink.name, f.a);
  } else {
    printf(f.kind == FAULT_CHANGED ? msg_file_changed : msg_file_written, sink.name);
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
  // A line is first cut behind its first line_cap bytes; the text may be gone by the time
  // that is told.
  const unsigned column = f.kind == WARN_LONG_LINE ? line_cap + 1 : column_of(sink, f.at);
  printf("%s:%u:%u: %s: ", sink.name, f.line, column, error ? "error" : "warning");
  printf(reason_of(f.kind), f.text != nullptr ? f.text : "", f.a, f.b);
  // The pieces of a cut line are one fault: its error tells why the line was read so.
  if (error && f.line == sink.cut_line) fputs(" (line over 511 bytes)", stdout);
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
    print_lint(sink, fault{WARN_LONG_LINE, sink.cut_line, nullptr, nullptr, 0, 0});
  sink.cut_line = 0;
}

void report_to_lint(fault_sink& sink, const fault& f) {
  if (f.line > sink.cut_line) flush_cut(sink);
  if (f.kind == WARN_LONG_LINE) {
    if (sink.cut_line == 0) sink.cut_line = f.line;
    return;
  }
  // One mistake, one diagnostic: a line that had an error gets no other. The faults of the
  // whole file are told all the same.
  if (f.line != sink.error_line || (f.kind > FAULT_REPEATED_MAC && f.kind < FAULT_WARNINGS))
    print_lint(sink, f);
}

}  // namespace

void report(fault_sink& sink, fault_kind kind, unsigned line, const char* at, const char* text,
            int a, int b) {
  sink.report(sink, fault{kind, line, at, text, a, b});
}

fault_sink make_sink(const char* name, bool lint) {
  fault_sink s = {};
  s.report = lint ? report_to_lint : report_to_load;
  s.every = lint;
  s.name = name;
  return s;
}

void finish_lint(fault_sink& sink) {
  if (sink.finished) return;
  sink.finished = true;
  flush_cut(sink);
  if (debug_flag) printf(msg_linted, sink.name, sink.errors, sink.warnings);
}
