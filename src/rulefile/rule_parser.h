// SPDX-License-Identifier: MIT
// The rule file parser: the lines of one rule text into a rule set, each fault to a sink.
#ifndef ZELK_RULE_PARSER_H
#define ZELK_RULE_PARSER_H

#include <stdint.h>

#include "catalogue/cat_bitmap.h"
#include "engine/rule_set.h"
#include "rulefile/fault.h"
#include "rulefile/rule_keys.h"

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

// One rule file's parse: the rule text, the rule set it fills, where category lines go, and
// the sink its faults go to. Faulty lines leave the parse in the state their writer most
// likely meant, so that a sink that goes on sees each mistake once.
struct rule_parse {
  uint32_t user_limit;
  rule_hdr* hdr;
  mac_rule* rules;
  unsigned* mac_line;  // the line of each device rule's mac line
  // lint: the offset in the rule text of each device rule's address, or 0 when its mac line
  // was faulty (a value never stands at the text's first byte)
  uint32_t* mac_offset;
  cat_bitmap* target;  // where category lines go: the current rule's set, or null
  fault_sink* sink;
  // Lint's: warnings are looked for too, and repeated addresses once the text is read. When
  // not, only the first error counts: the sort finds a repeated address when the rule set is
  // laid out.
  bool look_for_warnings;
  // The line being handled: its number, its first handled byte and its copy, cut in tokens.
  unsigned line_no;
  const char* piece;
  const char* copy;
  // For a sink that goes on after an error (lint's).
  bool over_limit;       // a mac line over the user limit was told
  unsigned url_line;     // the latest redirect_url line, or 0
  unsigned switch_line;  // the latest global rule line, or 0
  cat_bitmap dropped;    // takes the catid lines of a faulty rule or one over the limit
  // The device rule that has had no catid line yet: its number and mac line, or 0.
  unsigned bare_rule;
  unsigned bare_rule_line;
  const char* bare_rule_at;
};

// Tells the device rule at index repeated of rules, whose address a rule before it has, at its
// line in mac_line: with the address as written at at (its token, before end), or, where the
// text is gone (at null), in hex. A load refuses it without a message; a check names its line.
void tell_repeated_mac(fault_sink& sink, const mac_rule* rules, const unsigned* mac_line,
                       unsigned repeated, const char* at = nullptr, const char* end = nullptr);

// Reads every line of the rule text into the rule set of arg, a rule_parse, telling each
// fault to its sink, until the sink stops the parse; returns ok when there was no error, else
// dataerr. Owns nothing, so a bus fault may leave it at any point.
outcome parse_lines(void* arg, const char* data, unsigned size);

#endif
