// SPDX-License-Identifier: MIT
// Cutting the mapped rule file into lines and lines into tokens.
#ifndef ZELK_LINE_READER_H
#define ZELK_LINE_READER_H

#include <stdint.h>

// Copies the next line of data (avail bytes) into out, which has room for cap + 1 bytes,
// and terminates it. A line ends after its line feed, or after cap bytes, which prints
// "zelk.conf overflow" when data holds more. Returns the number of bytes taken.
unsigned read_line(char* out, unsigned cap, const char* data, unsigned avail);

// Removes leading blanks, tabs, vertical tabs and form feeds from the string in line
// (a buffer of size bytes); a carriage return or line feed stays in front. Returns 0.
int trim_head(char* line, unsigned size);

// Whether trim_head would remove c from the front of a line.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The class of every byte for cutting lines into tokens: a separator, the terminator or
// part of a token. Built once for a set of separators, so that each byte of a line costs
// one look-up.
struct sep_table {
  enum : uint8_t { token = 0, separator = 1, end = 2 };
  uint8_t cls[256];
};

// The table for the separators in seps (a string; the terminator is never a separator).
constexpr sep_table make_sep_table(const char* seps) {
  sep_table t{};
  for (const char* s = seps; *s != '\0'; ++s)
    t.cls[static_cast<uint8_t>(*s)] = sep_table::separator;
  t.cls[0] = sep_table::end;
  return t;
}

// Splits line in place at runs of separators, as strtok_r does: each token stored is ended
// by a terminator written over the separator behind it. Stores up to max tokens, and a null
// behind them when there is room; returns the number stored, which is max when the line
// holds max tokens or more. Prints nothing. Inline, so that a parser's per-line call costs
// no more than its loop.
inline int cut_tokens(char* tokens[], int max, char* line, const sep_table& seps) {
  const auto cls = [&seps](const char* p) { return seps.cls[static_cast<unsigned char>(*p)]; };
  char* p = line;
  int n = 0;
  while (n < max) {
    while (cls(p) == sep_table::separator) ++p;
    if (cls(p) == sep_table::end) break;
    tokens[n++] = p;
    while (cls(p) == sep_table::token) ++p;
    if (cls(p) == sep_table::end) break;
    *p++ = '\0';
  }
  if (n < max) tokens[n] = nullptr;
  return n;
}

// Splits line in place at runs of bytes of seps, storing up to max tokens. Returns the
// number stored, or max after printing "Token array overflow" when the array is full.
int split_tokens(char* tokens[], int max, char* line, const char* seps);

#endif
