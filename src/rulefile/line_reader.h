// SPDX-License-Identifier: MIT
// Cutting the mapped rule file into lines and lines into tokens.
#ifndef ZELK_LINE_READER_H
#define ZELK_LINE_READER_H

#include <stdint.h>
#include <string.h>

// Where a line ends: a line feed, or a NUL byte, which no line of text holds.
inline bool is_stop(char c) { return c == '\n' || c == '\0'; }

// Whole words are looked at while one fits the span: the bytes of a word behind a line
// feed are read, never those behind the span.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
using word = unsigned long;
constexpr word ones = ~word{0} / 0xFF;  // 0x0101...
constexpr word highs = ones * 0x80;     // 0x8080...
// Line feed (0x0A) and NUL differ in these bits only; a byte without them is 0x00, 0x02,
// 0x08 or 0x0A, a candidate stop.
constexpr word candidate_bits = ~(ones * 0x0A);

// Marks the candidate stops of w in their high bits. Byte order makes the lowest mark
// the first candidate; marks above it may be false.
inline word candidates(word w) {
  const word z = w & candidate_bits;
  return (z - ones) & ~z & highs;
}

// The first candidate among the span bytes at data, or null.
inline const char* first_candidate(const char* data, unsigned span) {
  if (span < sizeof(word)) {
    for (const char* p = data; p != data + span; ++p) {
      if ((*p & candidate_bits & 0xFF) == 0) return p;
    }
    return nullptr;
  }
  const char* const last = data + span - sizeof(word);
  const char* p = data;
  word w;
  do {
    memcpy(&w, p, sizeof w);
    const word hit = candidates(w);
    if (hit != 0) return p + static_cast<unsigned>(__builtin_ctzl(hit)) / 8;
    p += sizeof(word);
  } while (p < last);
  // The last word ends at the span's end, overlapping the one before; its bytes seen
  // already hold no candidate, so its lowest mark is still the first candidate.
  memcpy(&w, last, sizeof w);
  const word hit = candidates(w);
  return hit != 0 ? last + static_cast<unsigned>(__builtin_ctzl(hit)) / 8 : nullptr;
}
#else
// The first line feed or NUL byte among the span bytes at data, or null.
inline const char* first_candidate(const char* data, unsigned span) {
  for (const char* p = data; p != data + span; ++p) {
    if (is_stop(*p)) return p;
  }
  return nullptr;
}
#endif

// The most bytes of a file line, its line feed included, that one piece holds. A longer
// line comes in pieces of line_cap bytes and a last one with the rest.
constexpr unsigned line_cap = 511;

// Set in read_line's result when the piece is the first cap bytes of a longer line.
constexpr unsigned line_cut = 0x80000000U;

// The length of the next piece of data, which holds avail bytes (one at least): its line
// up to and including the line feed, or, of a longer line, the first cap bytes, with
// line_cut set when data holds more. The length is 0 when the piece holds a NUL byte; such
// a piece still ends at the first line feed behind it. Reads nothing past the first cap
// bytes of data.
unsigned read_line(const char* data, unsigned avail, unsigned cap);

// Whether trim_head would remove c from the front of a line.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The first byte of [text, end) that is not a blank, tab, vertical tab or form feed, or
// end; a carriage return or line feed stays in front.
inline const char* trim_head(const char* text, const char* end) {
  while (text != end && is_blank(*text)) ++text;
  return text;
}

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

#endif
