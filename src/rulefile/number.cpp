#include "rulefile/number.h"

#include <climits>

bool read_int(const char* text, int* value) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // Accumulate the magnitude as a negative number, which has room for INT_MIN.
  int acc = 0;
  bool saturated = false;
  const char* digits = p;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const int d = *p - '0';
    if (acc < (INT_MIN + d) / 10) saturated = true;
    if (!saturated) acc = acc * 10 - d;
  }
  if (saturated) {
    *value = negative ? INT_MIN : INT_MAX;
  } else if (negative) {
    *value = acc;
  } else {
    *value = acc == INT_MIN ? INT_MAX : -acc;
  }
  return p != digits;
}
