// The rule file parser: reads one rule file into a rule set and delivers it.
#ifndef ZELK_LOAD_CONF_H
#define ZELK_LOAD_CONF_H

#include <cstdint>

#include "engine/rule_set.h"

enum line_kind : int {
  LINE_FEATURE = 0,
  LINE_GLOBAL = 1,
  LINE_MAC = 2,
  LINE_CATID = 3,
  LINE_REDIRECT = 4,
  LINE_INVALID = -1,
};

// The kind of a trimmed, non-comment line, decided by its key (first token).
line_kind classify_line(const char* line);

// Line handlers, each given the trimmed line buffer, which they split in place. Each
// returns 0 or -1.
int parse_enable_rule(uint8_t& flag, char* line);
int parse_mac(mac_rule& rule, char* line);
int parse_catid(cat_bitmap& set, char* line);
int parse_redirect_url(rule_hdr& hdr, char* line);

// Converts the first 12 characters of text, which must be hex digits, to out. Returns 0,
// or -1 when one of them is not a hex digit.
int mac_text_to_bin(uint8_t out[mac_len], const char* text);

// Reads the rule file at path and delivers its rule set with the current user limit.
// Returns 0 when the file and the rule set were accepted, else -1.
int load_conf(const char* path);

#endif
