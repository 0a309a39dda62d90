// SPDX-License-Identifier: MIT
// Reading a whole line in place, in one pass and without a copy, as the lines most rule
// files are made of are read: blanks or tabs before the key, separators around the value,
// a carriage return before the line feed, in any mix. Bytes are classed here as next_piece
// trims a line and split_line cuts it, so that a line read in place gives what the two give;
// the parser hands whatever is not of its forms to them.
//
// Every scan here stops at a line feed, which no class below holds: lines are read in place
// only in a window that in_place_end gives, where a line feed is known to follow.
#ifndef ZELK_LINE_IN_PLACE_H
#define ZELK_LINE_IN_PLACE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "rulefile/line_reader.h"

// What separates a line's tokens: runs of "=", blanks, tabs, CR and LF.
constexpr sep_table separators = make_sep_table("= \t\r\n");

// The classes of a byte read in place, as bits: one that next_piece trims from a line's start,
// one that split_line cuts at (the line feed, which ends a line, is neither).
enum : uint8_t { BYTE_BLANK = 1, BYTE_SEPARATOR = 2 };

struct byte_classes {
  uint8_t of[256];
};

constexpr byte_classes make_byte_classes() {
  byte_classes t{};
  for (unsigned c = 0; c < 256; ++c) {
    if (is_blank(static_cast<char>(c))) t.of[c] |= BYTE_BLANK;
    if (c != '\n' && separators.cls[c] == sep_table::separator) t.of[c] |= BYTE_SEPARATOR;
  }
  return t;
}

constexpr byte_classes in_place_class = make_byte_classes();

inline bool is_in_place(char c, uint8_t cls) {
  return (in_place_class.of[static_cast<unsigned char>(c)] & cls) != 0;
}

// The end of the window in which lines are read in place from pos, the start of a line, in
// a text that ends at end: behind the last line feed among the line_cap bytes from pos, and 4
// bytes or more before end, so that a key is read as a word wherever it may stand; pos when
// there is none. A line that starts in the window ends in it, so that it holds line_cap bytes
// at most and is never one the general path cuts; and no byte is read further ahead than that
// path reads, so that a file cut while it is read faults where it did.
inline const char* in_place_end(const char* pos, const char* end) {
  if (end - pos < 4) return pos;
  const char* to = end - pos - 3 > static_cast<ptrdiff_t>(line_cap) ? pos + line_cap : end - 3;
  while (to != pos && to[-1] != '\n') --to;
  return to;
}

// Past the blanks at s.
inline const char* skip_blanks_in_place(const char* s) {
  while (is_in_place(*s, BYTE_BLANK)) ++s;
  return s;
}

// Whether the bytes at s, 4 of which may be read, begin with key, a string literal of 3 or
// more bytes: the first 4 compared as one word, as memcmp stays a library call on ARM.
template <size_t n>
bool starts_with_key(const char* s, const char (&key)[n]) {
  constexpr size_t len = n - 1;
  static_assert(len >= 3, "a key of 3 bytes or more, its first 4 read as a word");
  uint32_t head, want;
  memcpy(&head, s, 4);
  memcpy(&want, key, 4);  // the terminator of a key of 3 bytes is masked off
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  constexpr uint32_t mask = len >= 4 ? ~uint32_t{0} : ~uint32_t{0} << (8 * (4 - len));
#else
  constexpr uint32_t mask = len >= 4 ? ~uint32_t{0} : (uint32_t{1} << (8 * len)) - 1;
#endif
  if (((head ^ want) & mask) != 0) return false;
  for (size_t i = 4; i < len; ++i) {
    if (s[i] != key[i]) return false;
  }
  return true;
}

// Where a value begins behind a key that ends at s: past the separators that follow the key,
// one at least; null when none does (the key is then the start of a longer token).
inline const char* value_after(const char* s) {
  if (!is_in_place(*s, BYTE_SEPARATOR)) return nullptr;
  do {
    ++s;
  } while (is_in_place(*s, BYTE_SEPARATOR));
  return s;
}

// The line feed that ends a line whose value ends at s, when only separators stand between
// the two (most lines have none); else null (the line holds more).
inline const char* line_feed_after(const char* s) {
  if (*s == '\n') return s;
  while (is_in_place(*s, BYTE_SEPARATOR)) ++s;
  return *s == '\n' ? s : nullptr;
}

#endif
