// SPDX-License-Identifier: MIT
// The rule file parser: reads one rule file into a rule set and delivers it.
#ifndef ZELK_LOAD_CONF_H
#define ZELK_LOAD_CONF_H

#include <stdint.h>

#include "engine/load_lock.h"
#include "engine/rule_set.h"

// The kind of a rule file line, by its key.
enum line_kind : int {
  LINE_FEATURE,
  LINE_GLOBAL,
  LINE_MAC,
  LINE_CATID,
  LINE_REDIRECT,
  LINE_INVALID
};

// A trimmed line cut in place at runs of "=", blanks, tabs, CR and LF, once for the
// classifier and the handler alike.
struct line_tokens {
  static constexpr int slots = 3;
  char* slot[slots];
  int count;  // slots when the array is full: the line holds three tokens or more
};
line_tokens split_line(char* line);

// The kind of a non-comment line, decided by its key (first token).
line_kind classify_line(const line_tokens& t);

// Converts the first 12 characters of text, which must be hex digits, to out. Returns 0,
// or -1 when one of them is not a hex digit.
int mac_text_to_bin(uint8_t out[mac_len], const char* text);

// Reads the rule file at path ("-": standard input, read whole) and delivers its rule set
// with the current user limit: loads it, or with cmd_arg.check builds and checks it without
// opening the device, then with cmd_arg.print prints its canonical text. Returns 0 when the
// file and the rule set were accepted, else -1. With cmd_arg.lint, prints every fault of the
// file instead, then with cmd_arg.print the canonical text of a file without errors, and
// returns lint_found_errors for a file with errors, -1 when the text could not be written,
// else 0. started: when the run started, which orders its load among other runs' (a run that
// started later and has loaded leaves this one nothing to load).
int load_conf(const char* path, run_instant started = run_instant_now());
constexpr int lint_found_errors = 1;

#endif
