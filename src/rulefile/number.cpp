#include "rulefile/number.h"

#include <climits>
#include <cstdint>

bool read_int(const char* text, int* value) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // The magnitude, unsigned; it reaches the limit of its sign at most, then stays there.
  const uint32_t limit = negative ? uint32_t{1} << 31 : INT_MAX;
  const auto* digits = p;
  uint32_t mag = 0;
  for (unsigned d; (d = *p - unsigned{'0'}) <= 9; ++p) {
    if (mag >= limit / 10 && (mag > limit / 10 || d > limit % 10)) {
      mag = limit;
      while (*p >= '0' && *p <= '9') ++p;
      break;
    }
    mag = mag * 10 + d;
  }
  *value = static_cast<int>(negative ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag));
  return p != digits;
}
