// SPDX-License-Identifier: MIT
#include "rulefile/fault.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Programs match on the codes: each kind has its own, in lowercase words joined by "-".
TEST(FaultCode, OnePerKindInKebabCase) {
  std::set<std::string> seen;
  for (unsigned k = 0; k < FAULT_KIND_COUNT; ++k) {
    const std::string code = fault_code(static_cast<fault_kind>(k));
    ASSERT_FALSE(code.empty()) << "kind " << k;
    EXPECT_TRUE(seen.insert(code).second) << code << " given to two kinds";
    EXPECT_EQ(code.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos)
        << code;
    EXPECT_TRUE(code.front() != '-' && code.back() != '-' && code.find("--") == std::string::npos)
        << code;
  }
}

}  // namespace
