// SPDX-License-Identifier: MIT
// The keys of a rule file: the kind of line each gives, and the list of them that lint's
// reason for an unknown key names.
#ifndef ZELK_RULE_KEYS_H
#define ZELK_RULE_KEYS_H

#include <stdint.h>

// The kind of a rule file line, by its key.
enum line_kind : int {
  LINE_FEATURE,
  LINE_GLOBAL,
  LINE_MAC,
  LINE_CATID,
  LINE_REDIRECT,
  LINE_INVALID
};

struct key_row {
  const char* key;
  line_kind kind;
  uint8_t listed;  // its place in lint's list of the keys, from 1; 0: left out (an alias)
};

// The keys and the kinds of line they give, the most frequent first.
constexpr key_row key_table[] = {
    {"catid", LINE_CATID, 2},
    {"mac", LINE_MAC, 1},
    {"enable_global_rule", LINE_GLOBAL, 3},
    {"enable_default_rule", LINE_GLOBAL, 0},
    {"redirect_url", LINE_REDIRECT, 4},
};

// The part of a name that makes any other key a feature key; none of the keys holds it.
constexpr char feature_mark[] = "enable_zel";

// The key of kind's first row.
constexpr const char* key_of(line_kind kind) {
  for (const key_row& row : key_table) {
    if (row.kind == kind) return row.key;
  }
  return nullptr;
}

// Whether the strings a and b are equal, for static_asserts.
constexpr bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

// Lint's reason for an unknown key, a format that takes the key: the listed keys in order.
struct key_reason {
  char text[96];
};
constexpr key_reason make_unknown_key_reason() {
  key_reason r{};
  unsigned n = 0;
  for (const char* s = "unknown key '%s'; keys:"; *s != '\0'; ++s) r.text[n++] = *s;
  for (uint8_t place = 1;; ++place) {
    const char* key = nullptr;
    for (const key_row& row : key_table) {
      if (row.listed == place) key = row.key;
    }
    if (key == nullptr) break;
    r.text[n++] = ' ';
    while (*key != '\0') r.text[n++] = *key++;
  }
  return r;
}
constexpr key_reason unknown_key_reason = make_unknown_key_reason();

#endif
