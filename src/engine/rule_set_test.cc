// SPDX-License-Identifier: MIT
#include "engine/rule_set.h"

#include <gtest/gtest.h>

#include <cstring>

#include "catalogue/catalogue.h"
#include "engine/engine_req.h"

namespace {

TEST(RuleSet, BitPositions) {
  struct {
    uint8_t id;
    unsigned byte;
    unsigned bit;
  } cases[] = {{0, 0, 0}, {127, 15, 7}, {91, 11, 3}, {39, 4, 7}, {8, 1, 0}};
  for (const auto& c : cases) {
    cat_bitmap set = {};
    ASSERT_EQ(set_cat_bit(c.id, set, 1), 0);
    for (unsigned b = 0; b < sizeof set.bits; ++b) {
      EXPECT_EQ(set.bits[b], b == c.byte ? 1U << c.bit : 0U) << int{c.id} << " byte " << b;
    }
    // The same bit read as the little-endian word of the set.
    uint32_t word = 0;
    for (unsigned k = 0; k < 4; ++k) word |= uint32_t{set.bits[c.id / 32 * 4 + k]} << (8 * k);
    EXPECT_EQ(word, 1U << (c.id % 32)) << int{c.id};
  }
}

TEST(RuleSet, SizesAndOddRecords) {
  EXPECT_EQ(rule_set_size(0), 212U);
  EXPECT_EQ(rule_set_size(253), 212U + 22U * 253U);
  // The set of an odd record starts at an address that is not a multiple of 4.
  alignas(4) mac_rule rules[2] = {};
  ASSERT_EQ(set_cat_bit(91, rules[1].cat, 1), 0);
  const auto* raw = reinterpret_cast<const uint8_t*>(rules);
  EXPECT_EQ(raw[22 + 6 + 11], 1U << 3);
}

TEST(RuleSet, RequestCode) {
  EXPECT_EQ(engine_request, 0xC02CBF0EU);
  EXPECT_EQ(sizeof(engine_req), 44U);
}

}  // namespace
