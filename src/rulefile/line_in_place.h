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

// The bytes of two classes, as bits c - 1 of a word for the bytes c from 1 to 32, where every
// one but "=" lies: those next_piece trims from a line's start, and those split_line cuts at
// (the line feed, which ends a line, is neither). A test is a compare and a shift, with no
// table to reach.
constexpr uint32_t low_bits(bool (*in_class)(unsigned char)) {
  uint32_t bits = 0;
  for (unsigned c = 1; c <= 32; ++c) {
    if (in_class(static_cast<unsigned char>(c))) bits |= uint32_t{1} << (c - 1);
  }
  return bits;
}

constexpr bool blank_class(unsigned char c) { return is_blank(static_cast<char>(c)); }
constexpr bool separator_class(unsigned char c) {
  return c != '\n' && separators.cls[c] == sep_table::separator;
}

constexpr uint32_t blank_bits = low_bits(blank_class);
constexpr uint32_t separator_bits = low_bits(separator_class);

constexpr bool is_blank_in_place(char c) {
  const unsigned k = static_cast<unsigned char>(c) - 1U;
  return k < 32 && (blank_bits >> k & 1U) != 0;
}

// Whether c is a separator other than "=": a blank, a tab or a carriage return.
constexpr bool is_other_separator(char c) {
  const unsigned k = static_cast<unsigned char>(c) - 1U;
  return k < 32 && (separator_bits >> k & 1U) != 0;
}

// Most lines have one "=" where a separator may stand: it is looked at first.
constexpr bool is_separator_in_place(char c) { return c == '=' || is_other_separator(c); }

// Whether the two tests give each byte's class, as the tables say.
constexpr bool low_bits_whole() {
  for (unsigned c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    if (is_blank_in_place(ch) != blank_class(static_cast<unsigned char>(c)) ||
        is_separator_in_place(ch) != separator_class(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}
static_assert(low_bits_whole(), "every blank and separator but = is a byte from 1 to 32");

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
  while (is_blank_in_place(*s)) ++s;
  return s;
}

// The word of the 4 bytes at s.
inline uint32_t word_at(const char* s) {
  uint32_t w;
  memcpy(&w, s, 4);
  return w;
}

// The bits of a word read from memory that hold its first len bytes, 1 to 4.
constexpr uint32_t first_bytes(unsigned len) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return len >= 4 ? ~uint32_t{0} : ~uint32_t{0} << (8 * (4 - len));
#else
  return len >= 4 ? ~uint32_t{0} : (uint32_t{1} << (8 * len)) - 1;
#endif
}

// How many bytes from the first of the word w are zero, 0 to 4.
inline unsigned leading_zero_bytes(uint32_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return w == 0 ? 4 : static_cast<unsigned>(__builtin_clz(w)) / 8;
#else
  // Where a long holds 64 bits, one count does: bits above w's make a fifth byte not zero.
  constexpr unsigned long above_w = ~0UL ^ 0xFFFFFFFFUL;
  if constexpr (above_w != 0) return static_cast<unsigned>(__builtin_ctzl(w | above_w)) / 8;
  return w == 0 ? 4 : static_cast<unsigned>(__builtin_ctz(w)) / 8;
#endif
}

// How many of the 4 bytes at s are spaces, from the first.
inline unsigned leading_spaces(const char* s) {
  return leading_zero_bytes(word_at(s) ^ 0x20202020U);
}

// Whether the bytes at s, 4 of which may be read, begin with key, a string literal of 3 or
// more bytes: the first 4 compared as one word, as memcmp stays a library call on ARM.
template <size_t n>
bool starts_with_key(const char* s, const char (&key)[n]) {
  constexpr size_t len = n - 1;
  static_assert(len >= 3, "a key of 3 bytes or more, its first 4 read as a word");
  // The terminator of a key of 3 bytes is masked off.
  if (((word_at(s) ^ word_at(key)) & first_bytes(len)) != 0) return false;
  for (size_t i = 4; i < len; ++i) {
    if (s[i] != key[i]) return false;
  }
  return true;
}

// Past the separators at s.
inline const char* skip_separators_in_place(const char* s) {
  while (is_separator_in_place(*s)) ++s;
  return s;
}

// Where a value begins behind a key that ends at s: past the separators that follow the key,
// one at least; null when none does (the key is then the start of a longer token).
inline const char* value_after(const char* s) {
  if (!is_separator_in_place(*s)) return nullptr;
  do {
    ++s;
  } while (is_separator_in_place(*s));
  return s;
}

// The line feed that ends a line whose value ends at s, when only separators stand between
// the two; else null (the line holds more).
inline const char* line_feed_after(const char* s) {
  s = skip_separators_in_place(s);
  return *s == '\n' ? s : nullptr;
}

// The same where the line feed is not at s: a carriage return before it, the line end of
// files written on some systems, is looked for first.
inline const char* line_end_after(const char* s) {
  return s[0] == '\r' && s[1] == '\n' ? s + 1 : line_feed_after(s);
}

#endif
