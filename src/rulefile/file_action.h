// SPDX-License-Identifier: MIT
// The -f action: reads one rule file into a rule set and delivers it.
#ifndef ZELK_FILE_ACTION_H
#define ZELK_FILE_ACTION_H

// Reads the rule file at path ("-": standard input, read whole) and delivers its rule set
// with the current user limit: loads it, or with cmd_arg.check builds and checks it without
// opening the device, then with cmd_arg.print prints its canonical text. Returns 0 when the
// file and the rule set were accepted, else -1. With cmd_arg.lint, prints every fault of the
// file instead, then with cmd_arg.print the canonical text of a file without errors, and
// returns lint_found_errors for a file with errors, -1 when the text could not be written,
// else 0.
int load_conf(const char* path);
constexpr int lint_found_errors = 1;

#endif
