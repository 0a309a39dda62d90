// SPDX-License-Identifier: MIT
// The tool's options, for its option scanner: the entry point reads its command line with
// them, and the scanner's tests try them against glibc's getopt_long.
#ifndef ZELK_TOOL_OPTIONS_H
#define ZELK_TOOL_OPTIONS_H

#include "option_scan.h"

// A leading "-": words that are not options come back in order, as option 1.
constexpr char tool_short_options[] = "-f:u:qDvhcplLr:w:";

// The value of an option that has no short form.
constexpr int option_exit_codes = 0x100;

constexpr long_option tool_long_options[] = {
    {"path-conf", required_argument, nullptr, 'f'},
    {"user-limit", required_argument, nullptr, 'u'},
    {"debug", no_argument, nullptr, 'D'},
    {"check", no_argument, nullptr, 'c'},
    // Named so that no prefix of an older option ("--p" for --path-conf) becomes ambiguous.
    {"text", no_argument, nullptr, 'p'},
    {"lint", no_argument, nullptr, 'l'},
    // "--l" names no option since --loaded came beside --lint, which no released version had.
    {"loaded", no_argument, nullptr, 'L'},
    {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"report", required_argument, nullptr, 'r'},
    {"wait", required_argument, nullptr, 'w'},
    {"exit-codes", no_argument, nullptr, option_exit_codes},
    {nullptr, 0, nullptr, 0},
};

#endif
