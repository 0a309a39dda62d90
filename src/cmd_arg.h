// SPDX-License-Identifier: MIT
// Process-wide state set by the command line and read by the subsystems.
#ifndef ZELK_CMD_ARG_H
#define ZELK_CMD_ARG_H

#include "actions/file_action.h"

struct cmd_arg_t {
  char* path_conf = nullptr;  // heap copy of the latest -f path, or null
  // The run's plan, as the options read so far have set it, which each -f acts on: mode,
  // -p, -D, the user limit (-u), the lock's wait (-w), the report (-r).
  run_plan plan;
  bool exit_codes = false;  // set by --exit-codes: a failure exits with its class's status
};

extern cmd_arg_t cmd_arg;

#endif
