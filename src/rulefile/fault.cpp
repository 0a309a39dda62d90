// SPDX-License-Identifier: MIT
#include "rulefile/fault.h"

#include <stdio.h>
#include <string.h>

#include "catalogue/catalogue.h"
#include "cmd_arg.h"
#include "rulefile/messages.h"

namespace {

// Lint's reasons, one for each kind in order, each ended by its terminator. Each is printed
// with the fault's text, a and b in this order: one that does not name the text skips it
// with "%.0s".
constexpr char lint_reasons[] =
    "no key; write KEY=VALUE\0"
    "unknown key '%s'; keys: mac catid enable_global_rule redirect_url\0"
    "'%s' needs a value\0"
    "'%s' is not 0 or 1\0"
    "'%s' is not 12 hex digits\0"
    "catid needs a mac or enable_global_rule line above; redirect_url and enable_zel... end "
    "a rule\0"
    "'%s' lacks http:// or https://\0"
    "%.0sURL of %d bytes; 128 at most\0"
    "%.0sURL holds control byte 0x%02X\0"
    "%.0sdevice rule %d is over the limit of %d (-u)\0"
    "NUL byte; the rest is not read\0"
    "'%s' takes one value; comments need their own line\0"
    "%.0scategory %d is out of range (0-127)\0"
    "%.0scategory %d is not in the catalogue\0"
    "category '%s' is not a number\0"
    "MAC %s given twice, first at line %d\0"
    "cannot read: %s\0"
    "file open for writing elsewhere\0"
    "file changed while read\0"
    "%.0sno memory to copy %d bytes\0"
    "%.0sinput over %d bytes\0"
    "'%s' is read as %d; the rest is ignored\0"
    "'%s' is read as its first 12 digits\0"
    "'%s' given again; this one replaces line %d\0"
    "line over 511 bytes, read in pieces";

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
  const fault_kind k = f.kind;
  if (k == WARN_LONG_LINE) fputs(msg_line_overflow, stdout);
  // A repeated address is refused after the parse, by the sort; warnings are not printed.
  // The faults of the whole file come even after the line's that stopped the parse.
  if (k == FAULT_REPEATED_MAC || k >= FAULT_WARNINGS) return;
  if (k < FAULT_REPEATED_MAC) {
    if (sink.stop) return;
    if (k == FAULT_EXTRA) fputs(msg_token_overflow, stdout);
    const bool category = k > FAULT_EXTRA;
    if (category)
      printf(k == FAULT_CATEGORY_RANGE ? msg_cat_out_of_range : msg_cat_unsupported, f.a);
    // Of the keys, only catid begins with "c".
    const bool catid_key = (k == FAULT_NO_VALUE || k == FAULT_EXTRA) && f.text[0] == 'c';
    printf(category || catid_key ? msg_unsupported_cat : msg_invalid_syntax, f.line);
  } else if (k == FAULT_CANNOT_OPEN) {  // the faults of the whole file
    if (debug_flag) printf(msg_open_reason, sink.name, f.text);
    printf(msg_cannot_open, sink.name);
  } else if (k == FAULT_NO_COPY) {
    printf(msg_no_copy, f.a, sink.name);
  } else if (k == FAULT_TOO_LARGE) {
    printf(msg_too_large, sink.name, f.a);
  } else {
    printf(k == FAULT_CHANGED ? msg_file_changed : msg_file_written, sink.name);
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
  printf(reason_of(f.kind), f.text != nullptr ? f.text : "", f.a, f.b);
  putchar('\n');
  if (error) {
    ++sink.errors;
    sink.error_line = f.line;
  } else {
    ++sink.warnings;
  }
}

// The warning of a cut line, once, when the line is over: an error of one of its pieces
// has been told by then.
void flush_cut(fault_sink& sink) {
  if (sink.cut_line != 0)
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

void finish_lint(fault_sink& sink) { flush_cut(sink); }
