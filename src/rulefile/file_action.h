// SPDX-License-Identifier: MIT
// The -f action: reads one rule file into a rule set and delivers it.
#ifndef ZELK_FILE_ACTION_H
#define ZELK_FILE_ACTION_H

#include <stdint.h>

#include "engine/load_lock.h"
#include "engine/send_rule.h"
#include "exit_class.h"

struct report_file;

// What a run does with each rule file, as its options have set it.
struct run_plan {
  run_mode mode;
  bool print;           // -p: the canonical text of each accepted rule set
  bool debug;           // -D: progress lines
  uint32_t user_limit;  // the most device rules a file may hold
  run_instant started;  // when the run started, which orders its load among other runs'
  report_file* report;  // -r: the report each fault told and the file's record go to, or null
  const char* record = nullptr;  // where an accepted load is recorded; null: nowhere
};

// What became of one rule file, for the exit status and the report's file record.
struct file_result {
  exit_class cause = exit_class::ok;
  int err = 0;              // the errno of the failed call, 0 when none failed
  bool superseded = false;  // a run started later had loaded: this one loaded nothing
  bool built = false;       // a rule set was built: devices and bytes are its
  unsigned devices = 0;
  unsigned bytes = 0;
};

// Reads the rule file at path ("-": standard input, read whole) and delivers its rule set
// within plan's user limit: loads it, or in a check builds and checks it without opening the
// device, then with print prints its canonical text. Returns 0 when the file and the rule set
// were accepted, else -1. Lint prints every fault of the file instead, then with print the
// canonical text of a file without errors, and returns lint_found_errors for a file with
// errors, -1 when the text could not be written, else 0.
// result, when given, gets what became of the file; with a report, the file's record is
// written, and a report that cannot be written makes the file fail (class ioerr).
int load_rule_file(const char* path, const run_plan& plan, file_result* result = nullptr);
constexpr int lint_found_errors = 1;

// load_rule_file with the plan the command line has set so far (cmd_arg, debug_flag), for a
// run that started at started: a run that started later and has loaded leaves this one
// nothing to load.
int load_conf(const char* path, run_instant started, file_result* result);

#endif
