// A recorded engine buffer written back as a rule file in canonical form: loading that text
// gives the identical buffer.
#ifndef ZELK_RULE_SET_TEXT_H
#define ZELK_RULE_SET_TEXT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Writes the rule file for the len bytes at buf to out. Returns 0, or -1 (with a message on
// stderr) when buf is not an engine buffer.
int write_rule_set_text(FILE* out, const uint8_t* buf, size_t len);

#endif
