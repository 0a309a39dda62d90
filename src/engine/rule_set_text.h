// SPDX-License-Identifier: MIT
// An engine buffer written as a rule file in canonical form: the URL,
// the global rule and its categories, then each device rule as the buffer orders them, its
// categories in ascending order. Loading that text gives the identical buffer.
#ifndef ZELK_RULE_SET_TEXT_H
#define ZELK_RULE_SET_TEXT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Writes the rule file for the len bytes at buf, which must be an engine buffer:
// len == rule_set_size(buf[1]), to out, whose error indicator tells whether it was written.
// Catalogue sets that differ from the built-in ones (filled by init_support_cat) and stray
// header bytes are noted in comment lines.
void write_rule_set_text(FILE* out, const uint8_t* buf, size_t len);

// The same on standard output (-p, the decoder).
inline void print_rule_set_text(const uint8_t* buf, size_t len) {
  write_rule_set_text(stdout, buf, len);
}

#endif
