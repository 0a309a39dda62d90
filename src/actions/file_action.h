// SPDX-License-Identifier: MIT
// The -f action: reads one rule file into a rule set and delivers it.
#ifndef ZELK_FILE_ACTION_H
#define ZELK_FILE_ACTION_H

#include <stdint.h>

#include "engine/load_lock.h"
#include "engine/send_rule.h"
#include "exit_class.h"

struct report_file;

// What a run does with the rule sets of its files.
enum run_mode : uint8_t {
  MODE_LOAD,   // sends each to the engine
  MODE_CHECK,  // lays each out and stops short of the device
  MODE_LINT,   // tells every fault of each file; lays a rule set out only for -p
};

// What a run does with each rule file, as the options read so far have set it.
struct run_plan {
  run_mode mode = MODE_LOAD;             // -c, -l
  bool print = false;                    // -p: the canonical text of each accepted rule set
  bool debug = false;                    // -D: progress lines
  uint32_t user_limit = max_user_limit;  // -u: the most device rules a file may hold
  int wait_s = load_lock_wait_s;         // -w: how long a load waits for another run's lock
  run_instant started = 0;               // when the run started: orders its load among runs'
  report_file* report = nullptr;  // -r: the report each fault told and the file's record go to
  const char* record = nullptr;   // where an accepted load is recorded; null: nowhere
};

// What became of a rule file, as its record in the report names it.
enum class file_end : uint8_t { loaded, checked, linted, refused, superseded, failed };

// The load lock of a file's load: none taken (a check, lint, or a run that failed before it),
// held, or gone on without because there was none to be had.
enum class lock_use : uint8_t { not_taken, held, none };

// The outcome of one rule file, built once by its -f action: its record in the report, its
// part of the run's status and whether the run goes on all come from it.
struct file_outcome {
  outcome own;     // the file's own fault, the lock's, the engine's answer or the run's
  outcome output;  // an output of the file that could not be written: the -p text, the report
  file_end end = file_end::failed;
  lock_use lock = lock_use::not_taken;
  unsigned devices = 0;  // the rule set built, sent or that would be sent; 0 when none was
  unsigned bytes = 0;
};

// The outcome a file gives the run's status: its own before an output's.
constexpr outcome file_status(const file_outcome& f) { return fold_outcome(f.own, f.output); }

// Whether the run reads its next option after the file: its outputs were written, and it went
// well or was linted (lint reads every file, whatever it found in one).
constexpr bool run_goes_on(const file_outcome& f, const run_plan& plan) {
  return !failed(f.output) && (!failed(f.own) || plan.mode == MODE_LINT);
}

// The -f action: reads the rule file at path ("-": standard input, read whole) and delivers its
// rule set as plan says. A load takes the load lock; a run that a later-started one has
// superseded loads nothing but still reads and checks the text as a check does, and its file
// ends superseded only when the text would have loaded. A check builds and checks the rule set
// without opening the device; lint prints every fault of the file instead. With print, the
// canonical text of an accepted rule set follows. With a report, the file's faults and record
// are written to it.
file_outcome load_conf(const char* path, const run_plan& plan);

#endif
