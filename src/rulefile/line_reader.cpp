#include "rulefile/line_reader.h"

#include <cstdio>
#include <cstring>

unsigned read_line(char* out, unsigned cap, const char* data, unsigned avail) {
  const unsigned span = avail < cap ? avail : cap;
  const auto* lf = static_cast<const char*>(memchr(data, '\n', span));
  unsigned n = span;
  if (lf != nullptr) {
    n = static_cast<unsigned>(lf - data) + 1;
  } else if (avail > cap) {
    printf("zelk.conf overflow\n");
  }
  memcpy(out, data, n);
  out[n] = '\0';
  return n;
}

int trim_head(char* line, unsigned size) {
  unsigned k = 0;
  while (k < size && (line[k] == ' ' || line[k] == '\t' || line[k] == '\v' || line[k] == '\f')) {
    ++k;
  }
  if (k == 0) return 0;
  // Only the string matters to what follows, so move it with its terminator, not the whole
  // buffer.
  const size_t len = strnlen(line + k, size - k);
  memmove(line, line + k, len);
  line[len] = '\0';
  return 0;
}

int split_tokens(char* tokens[], int max, char* line, const char* seps) {
  char* save = nullptr;
  for (int i = 0;; ++i) {
    if (i >= max) {
      printf("Token array overflow\n");
      return max;
    }
    tokens[i] = strtok_r(i == 0 ? line : nullptr, seps, &save);
    if (tokens[i] == nullptr) return i;
  }
}
