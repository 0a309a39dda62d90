// An engine buffer written as a rule file in canonical form on standard output: the URL,
// the global rule and its categories, then each device rule as the buffer orders them, its
// categories in ascending order. Loading that text gives the identical buffer.
#ifndef ZELK_RULE_SET_TEXT_H
#define ZELK_RULE_SET_TEXT_H

#include <cstddef>
#include <cstdint>

// Prints the rule file for the len bytes at buf, which must be an engine buffer:
// len == rule_set_size(buf[1]). Catalogue sets that differ from the built-in ones (filled by
// init_support_cat) and stray header bytes are noted in comment lines.
void print_rule_set_text(const uint8_t* buf, size_t len);

#endif
