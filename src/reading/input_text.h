// SPDX-License-Identifier: MIT
// Rule text read whole from a stream, such as a pipe on standard input ("-f -").
#ifndef ZELK_INPUT_TEXT_H
#define ZELK_INPUT_TEXT_H

#include "owners.h"
#include "rulefile/fault.h"

// The most bytes of rule text a stream may give.
constexpr unsigned max_input_bytes = 1U << 20;

// What read_input returns when the stream holds more than max_input_bytes.
constexpr int input_too_large = -2;

// Owns the bytes read.
struct input_text {
  heap_block<char> bytes;
  unsigned size = 0;
};

// Reads fd to its end into text. Returns 0; -1 with errno set when no room could be had or
// a read failed; input_too_large when the stream holds more.
int read_input(int fd, input_text& text);

// Reads standard input whole into text, unless taken (it was read already, and gives nothing
// more). An input that cannot be read, is empty or is over the bound is told to sink, and its
// outcome returned.
outcome read_rule_input(input_text& text, bool taken, fault_sink& sink);

#endif
