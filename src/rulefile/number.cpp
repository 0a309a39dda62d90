// SPDX-License-Identifier: MIT
#include "rulefile/number.h"

#include <limits.h>
#include <stdint.h>

bool read_int(const char* text, int* value, const char** end) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // The magnitude, unsigned; it reaches the limit of its sign at most, then stays there.
  // INT_MAX and -INT_MIN differ in their last digit only.
  constexpr uint32_t limit_tens = INT_MAX / 10;
  const auto* digits = p;
  uint32_t mag = 0;
  for (unsigned d; (d = *p - unsigned{'0'}) <= 9; ++p) {
    if (mag >= limit_tens && (mag > limit_tens || d > INT_MAX % 10 + unsigned{negative})) {
      mag = INT_MAX + uint32_t{negative};
      while (*p >= '0' && *p <= '9') ++p;
      break;
    }
    mag = mag * 10 + d;
  }
  *value = static_cast<int>(negative ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag));
  if (end != nullptr) *end = reinterpret_cast<const char*>(p);
  return p != digits;
}
