// SPDX-License-Identifier: MIT
// The one route for the faults of a rule file and of the run that reads it: the parser and
// the -f action tell each fault (its kind, line, place and the values it names) to a sink,
// which decides what is printed and whether the parse goes on. A load's sink prints the
// load's message for the first fault and stops the parse; lint's prints every fault in the
// GNU form and goes on. A sink is any record with a tell function: what each kind is, its
// code and what each sink prints for it is one row of the table in fault.cpp.
#ifndef ZELK_RULEFILE_FAULT_H
#define ZELK_RULEFILE_FAULT_H

#include <stdint.h>

#include "exit_class.h"
#include "output/report.h"

// The kinds, with the values each names beside it.
enum fault_kind : uint8_t {
  // Errors of a line.
  FAULT_NO_KEY,            // a line of separators only
  FAULT_UNKNOWN_KEY,       // text: the key
  FAULT_NO_VALUE,          // text: the key
  FAULT_CATID_NO_VALUE,    // text: the key, catid
  FAULT_SWITCH_VALUE,      // text: the value
  FAULT_MAC_TEXT,          // text: the value
  FAULT_OUTSIDE_RULE,      // a catid line with no rule to go to
  FAULT_URL_SCHEME,        // text: the value
  FAULT_URL_LONG,          // number: its length
  FAULT_URL_CONTROL,       // number: the byte
  FAULT_USER_LIMIT,        // number: the rule's number; limit: the user limit
  FAULT_NUL,               // at: the NUL byte
  FAULT_EXTRA,             // text: the key; at: the first token after the value
  FAULT_CATID_EXTRA,       // the same, of a catid line
  FAULT_URL_CUT,           // text: the URL as read; at: the separator that ended it
  FAULT_CATEGORY_RANGE,    // number: the id
  FAULT_CATEGORY_UNKNOWN,  // number: the id
  FAULT_CATEGORY_TEXT,     // text: the value; number: 0, the id a load reads
  FAULT_REPEATED_MAC,      // text: the value; number: the line that gave it first
  // Errors of the whole file, told at line 1; text: the reason, where there is one.
  FAULT_CANNOT_OPEN,
  FAULT_WRITTEN,  // the file stays open for writing elsewhere
  FAULT_CHANGED,
  FAULT_NO_COPY,    // number: the size of the copy that could not be had
  FAULT_TOO_LARGE,  // number: the bound
  // Errors of the run, told as they are in every mode.
  FAULT_NO_NODE,    // no memory for the file's mapping record
  FAULT_NO_RULES,   // number: the user limit, the rules no memory was had for
  FAULT_LOCK_BUSY,  // text: the lock's path; number: the seconds waited
  // Warnings: what a load accepts but was most likely not meant.
  WARN_NUMBER_TAIL,     // text: the value; number: the number read
  WARN_MAC_TAIL,        // text: the value
  WARN_AGAIN,           // text: the key; number: the line of the one replaced
  WARN_LONG_LINE,       // a line over line_cap bytes; at: null, its column 1
  WARN_NO_CATEGORIES,   // number: the device rule's number; at: its mac line's key
  WARN_CATEGORY_AGAIN,  // number: the id
  WARN_FEATURE,         // text: the key
  FAULT_KIND_COUNT
};

struct fault {
  fault_kind kind;
  unsigned line;
  const char* at;    // the offending byte in the rule text, or null for the line's first
  const char* text;  // a value the fault names, or null
  int number;        // a number it names: an id, a length, a byte, a line
  int limit;         // the limit it is over (FAULT_USER_LIMIT)
};

struct fault_sink {
  void (*tell)(fault_sink& sink, const fault& f);
  void (*finish)(fault_sink& sink);  // the end of a file: a fault still held is told
  // Called with told_to for each fault as the sink tells it (a load's error, even one it tells
  // without a message; each diagnostic of lint); null: no one listens (the report's way in).
  void (*told)(void* told_to, const told_fault& t);
  void* told_to;
  bool stop;  // set by the sink: the parse ends after the current line
  unsigned errors, warnings;
  const char* name;  // the file as the messages name it
  const char* text;  // the rule text, for columns (lint)
  // A load's: -c, which tells a repeated address, and -D, which adds the reason of a file that
  // cannot be opened.
  bool check, debug;
  fault held;           // lint: the fault whose telling waits for its line's end; held.line 0: none
  unsigned error_line;  // lint: the latest line that had an error
  // lint: the start of the line of the latest fault with a column, found once for a line,
  // so that the faults of one long line do not each walk back to its start
  const char* column_text;
  unsigned column_line;
  const char* column_start;
};

// The sink of a load and, with check, of a check; lint's. name as the messages give it.
fault_sink make_load_sink(const char* name, bool check, bool debug);
fault_sink make_lint_sink(const char* name);

void tell_fault(fault_sink& sink, fault_kind kind, unsigned line, const char* at = nullptr,
                const char* text = nullptr, int number = 0, int limit = 0);

// Tells a fault of the whole file or of the run, at line 1, and returns its outcome, with err.
outcome tell_failure(fault_sink& sink, fault_kind kind, const char* text = nullptr, int number = 0,
                     int err = 0);

// The end of a file for its sink.
void finish_faults(fault_sink& sink);

// The stable name of a kind, for programs: lowercase words joined by "-".
const char* fault_code(fault_kind kind);

#endif
