// SPDX-License-Identifier: MIT
// Rule text read whole from a stream, such as a pipe on standard input ("-f -").
#ifndef ZELK_INPUT_TEXT_H
#define ZELK_INPUT_TEXT_H

#include "owners.h"
#include "rulefile/fault.h"

// Owns the bytes read.
struct input_text {
  heap_block<char> bytes;
  unsigned size = 0;
};

// Reads standard input whole into text, the first time only: a second "-f -" reads nothing.
// An input that cannot be read, is empty or is over the bound (1 MiB) is told to sink, and
// its outcome returned.
outcome read_rule_input(input_text& text, fault_sink& sink);

#endif
