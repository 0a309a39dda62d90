// SPDX-License-Identifier: MIT
// The one route for the faults of a rule file: the parser reports each fault it finds (its
// kind, line, place and the values it names) to a sink, which decides what is printed and
// whether the parse goes on. A load's sink prints the load's message for the first fault
// and stops the parse; lint's prints every fault in the GNU form and goes on.
#ifndef ZELK_RULEFILE_FAULT_H
#define ZELK_RULEFILE_FAULT_H

#include <stdint.h>

// The kinds, errors first, then what a load accepts (warnings). Each has one text for the
// load's sink and one for lint's, in fault.cpp. A load tells the faults of a line with
// "Invalid config syntax at line N." up to FAULT_EXTRA, which "Token array overflow" comes
// before, and those of a category with "Unsupported category id at line N.".
enum fault_kind : uint8_t {
  FAULT_NO_KEY,        // a line of separators only
  FAULT_UNKNOWN_KEY,   // text: the key
  FAULT_NO_VALUE,      // text: the key (a catid line's tells of its category)
  FAULT_SWITCH_VALUE,  // text: the value
  FAULT_MAC_TEXT,      // text: the value
  FAULT_OUTSIDE_RULE,
  FAULT_URL_SCHEME,   // text: the value
  FAULT_URL_LONG,     // a: its length
  FAULT_URL_CONTROL,  // a: the byte
  FAULT_USER_LIMIT,   // a: the rule's number; b: the limit
  FAULT_NUL,
  FAULT_EXTRA,             // text: the key; at: the first extra token (as FAULT_NO_VALUE)
  FAULT_CATEGORY_RANGE,    // a: the id
  FAULT_CATEGORY_UNKNOWN,  // a: the id
  FAULT_CATEGORY_TEXT,     // text: the value; a: 0, the id a load reads
  FAULT_REPEATED_MAC,      // text: the value; a: the line that gave it first
  // Of the whole file: text is the reason.
  FAULT_CANNOT_OPEN,
  FAULT_WRITTEN,  // the file stays open for writing elsewhere
  FAULT_CHANGED,
  FAULT_NO_COPY,    // a: the size of the copy that could not be had
  FAULT_TOO_LARGE,  // a: the bound
  FAULT_WARNINGS,
  WARN_NUMBER_TAIL = FAULT_WARNINGS,  // text: the value; a: the number read
  WARN_MAC_TAIL,                      // text: the value
  WARN_AGAIN,                         // text: the key; a: the line of the one replaced
  WARN_LONG_LINE,                     // a line over line_cap bytes, told at its column 1
};

struct fault {
  fault_kind kind;
  unsigned line;
  const char* at;    // the offending byte in the rule text, or null for the line's first
  const char* text;  // a value the fault names, or null
  int a, b;          // numbers it names
};

struct fault_sink {
  void (*report)(fault_sink& sink, const fault& f);
  // Whether the sink takes every fault: when not, only the first error counts, so the
  // parser need not look for warnings, nor for repeated addresses, which the sort finds.
  bool every;
  bool stop;  // set by the sink: the parse ends after the current line
  unsigned errors, warnings;
  const char* name;     // the file as the messages name it
  const char* text;     // the rule text, for columns (lint)
  unsigned cut_line;    // lint: a cut line whose warning waits for the line's end, or 0
  unsigned error_line;  // lint: the latest line that had an error
};

// The sink of a load and a check, or with lint lint's; name as the messages give it.
fault_sink make_sink(const char* name, bool lint);

void report(fault_sink& sink, fault_kind kind, unsigned line, const char* at = nullptr,
            const char* text = nullptr, int a = 0, int b = 0);

// Lint's end of a file: the warning still waiting is told.
void finish_lint(fault_sink& sink);

#endif
