// SPDX-License-Identifier: MIT
#include "rulefile/number.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(ReadInt, ReadsAsAtoiWithoutOverflow) {
  struct {
    const char* text;
    int value;
    bool digits;
  } cases[] = {
      {"5", 5, true},
      {"42", 42, true},
      {"123", 123, true},
      {"  \t-17", -17, true},
      {"+3x", 3, true},
      {"12abc", 12, true},
      {"abc", 0, false},
      {"", 0, false},
      {"-", 0, false},
      {"- 1", 0, false},
      {"2147483647", INT_MAX, true},
      {"2147483648", INT_MAX, true},
      {"99999999999", INT_MAX, true},
      {"-2147483648", INT_MIN, true},
      {"-2147483649", INT_MIN, true},
      {"-99999999999999999999", INT_MIN, true},
      {"00000000000000000257", 257, true},
  };
  for (const auto& c : cases) {
    int v = -42;
    EXPECT_EQ(read_int(c.text, &v), c.digits) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

}  // namespace
