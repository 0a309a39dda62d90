// SPDX-License-Identifier: MIT
// Process-wide state set by the command line and read by the subsystems.
#ifndef ZELK_CMD_ARG_H
#define ZELK_CMD_ARG_H

#include <stdint.h>

struct report_file;

struct cmd_arg_t {
  char* path_conf;      // heap copy of the latest -f path, or null
  uint32_t user_limit;  // largest number of device rules a rule file may hold
  uint8_t debug;        // set by -D
  uint8_t check;        // set by -c: rule files are checked, not loaded
  uint8_t print;        // set by -p: accepted rule sets are printed as rule text
  uint8_t lint;         // set by -l: every fault of rule files is printed; nothing is loaded
  uint8_t lint_failed;  // a linted rule file had an error
  uint8_t exit_codes;   // set by --exit-codes: a failure exits with its class's status
  report_file* report;  // set by -r: the open report, or null
};

// The largest user limit, and the default one.
constexpr uint32_t max_user_limit = 253;

extern cmd_arg_t cmd_arg;
// Nonzero while "..." progress lines are printed.
extern int debug_flag;

#endif
