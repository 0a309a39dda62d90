// SPDX-License-Identifier: MIT
#include "rulefile/line_reader.h"

#include <stdio.h>
#include <string.h>

namespace {

// Word-at-a-time search for the line feed, where byte order lets the lowest marked byte be
// the first line feed; elsewhere the byte loop below does all the work.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
using word = unsigned long;
constexpr word ones = ~word{0} / 0xFF;  // 0x0101...
constexpr word highs = ones * 0x80;     // 0x8080...
constexpr word line_feeds = ones * '\n';
constexpr bool by_words = true;

// The index of the first line feed in w, or sizeof w when there is none.
unsigned first_line_feed(word w) {
  const word x = w ^ line_feeds;
  const word hit = (x - ones) & ~x & highs;
  return hit == 0 ? sizeof w : static_cast<unsigned>(__builtin_ctzl(hit)) / 8;
}
#else
using word = unsigned long;
constexpr bool by_words = false;
unsigned first_line_feed(word) { return sizeof(word); }
#endif

}  // namespace

unsigned read_line(char* out, unsigned cap, const char* data, unsigned avail) {
  const unsigned span = avail < cap ? avail : cap;
  unsigned n = 0;
  // Whole words while one fits both the data and the buffer; the bytes copied behind the
  // line feed are overwritten by the terminator or lie past it.
  if (by_words) {
    for (const unsigned words = span / sizeof(word); n < words * sizeof(word); n += sizeof(word)) {
      word w;
      memcpy(&w, data + n, sizeof w);
      memcpy(out + n, &w, sizeof w);
      const unsigned lf = first_line_feed(w);
      if (lf < sizeof w) {
        n += lf + 1;
        out[n] = '\0';
        return n;
      }
    }
  }
  while (n < span) {
    const char c = data[n];
    out[n++] = c;
    if (c == '\n') {
      out[n] = '\0';
      return n;
    }
  }
  if (avail > cap) printf("zelk.conf overflow\n");
  out[n] = '\0';
  return n;
}

int trim_head(char* line, unsigned size) {
  unsigned k = 0;
  while (k < size && is_blank(line[k])) ++k;
  if (k == 0) return 0;
  // Only the string matters to what follows, so move it with its terminator, not the whole
  // buffer.
  const size_t len = strnlen(line + k, size - k);
  memmove(line, line + k, len);
  line[len] = '\0';
  return 0;
}

int split_tokens(char* tokens[], int max, char* line, const char* seps) {
  if (max <= 0) {
    printf("Token array overflow\n");
    return max;
  }
  const sep_table table = make_sep_table(seps);
  const int n = cut_tokens(tokens, max, line, table);
  if (n == max) printf("Token array overflow\n");
  return n;
}
