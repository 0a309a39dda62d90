// SPDX-License-Identifier: MIT
#include "engine/send_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

mac_rule rule(uint64_t mac, uint8_t tag) {
  mac_rule r = {};
  for (int k = 5; k >= 0; --k, mac >>= 8) r.mac[k] = static_cast<uint8_t>(mac);
  r.cat.bits[0] = tag;  // follows the record through the sort
  return r;
}

// One rule for each mac, tagged with its index.
std::vector<mac_rule> tagged_rules(const std::vector<uint64_t>& macs) {
  std::vector<mac_rule> rules;
  for (size_t i = 0; i < macs.size(); ++i) rules.push_back(rule(macs[i], static_cast<uint8_t>(i)));
  return rules;
}

std::vector<std::string> macs_and_tags(const std::vector<mac_rule>& rules) {
  std::vector<std::string> out;
  char b[32];
  for (const auto& r : rules) {
    snprintf(b, sizeof b, "%02X%02X%02X%02X%02X%02X/%u", r.mac[0], r.mac[1], r.mac[2], r.mac[3],
             r.mac[4], r.mac[5], r.cat.bits[0]);
    out.push_back(b);
  }
  return out;
}

TEST(SortMacRules, Orders) {
  struct {
    std::vector<uint64_t> macs;
    std::vector<std::string> sorted;
  } cases[] = {
      {{}, {}},
      {{0x5}, {"000000000005/0"}},
      {{0x02, 0x01}, {"000000000001/1", "000000000002/0"}},
      {{0xFF0000000000, 0x00FFFFFFFFFF}, {"00FFFFFFFFFF/1", "FF0000000000/0"}},
      {{0x03, 0x01, 0x02, 0x04},
       {"000000000001/1", "000000000002/2", "000000000003/0", "000000000004/3"}},
  };
  for (const auto& c : cases) {
    std::vector<mac_rule> rules = tagged_rules(c.macs);
    EXPECT_EQ(sort_mac_rules(rules.data(), static_cast<uint8_t>(rules.size())), 0);
    EXPECT_EQ(macs_and_tags(rules), c.sorted);
  }
}

TEST(SortMacRules, LargestDescendingInput) {
  std::vector<mac_rule> rules;
  for (unsigned i = 0; i < 253; ++i)
    rules.push_back(rule(0xA00000000000ULL + 253 - i, static_cast<uint8_t>(i)));
  ASSERT_EQ(sort_mac_rules(rules.data(), 253), 0);
  for (unsigned i = 0; i < 253; ++i) {
    EXPECT_EQ(rules[i].mac[5], i + 1);
    EXPECT_EQ(rules[i].cat.bits[0], 252 - i);
  }
}

// The most rules a sort is given, in an order that mixes short and long runs.
TEST(SortMacRules, MostRulesInMixedOrder) {
  std::vector<mac_rule> rules;
  for (unsigned i = 0; i < 255; ++i) rules.push_back(rule(i * 97 % 255, static_cast<uint8_t>(i)));
  ASSERT_EQ(sort_mac_rules(rules.data(), 255), 0);
  for (unsigned i = 0; i < 255; ++i) {
    ASSERT_EQ(rules[i].mac[5], i);
    EXPECT_EQ(rules[i].cat.bits[0] * 97 % 255, i);
  }
}

// On a repeated mac the rules stay as they were, and the first rule in the given order
// whose mac an earlier one has is named, whichever pair the sort met first.
TEST(SortMacRules, DuplicatesFailAndLeaveTheRules) {
  struct {
    std::vector<uint64_t> macs;
    unsigned repeated;
  } cases[] = {
      {{0x01, 0x01}, 1},
      {{0x02, 0x01, 0x03, 0x01}, 3},
      {{0x09, 0x05, 0x07, 0x03, 0x05}, 4},
      {{0x0A, 0x0B, 0x0B, 0x0A}, 2},
      {{0x07, 0x07, 0x07}, 1},
  };
  for (const auto& c : cases) {
    std::vector<mac_rule> rules = tagged_rules(c.macs);
    const auto before = macs_and_tags(rules);
    unsigned repeated = 99;
    EXPECT_EQ(sort_mac_rules(rules.data(), static_cast<uint8_t>(rules.size()), &repeated), -1);
    EXPECT_EQ(macs_and_tags(rules), before);
    EXPECT_EQ(repeated, c.repeated) << before[c.repeated];
  }
}

// The buffer and request a load would send, laid out without the device.
TEST(PrepareRuleSet, LaysOutBufferAndRequest) {
  rule_hdr hdr = {};
  hdr.mac_rule_cnt = 2;
  hdr.global_rule_on = 1;
  mac_rule rules[] = {rule(0x02, 7), rule(0x01, 8)};
  engine_load load;
  unsigned repeated = 99;
  ASSERT_FALSE(failed(prepare_rule_set(load, hdr, rules, 2, &repeated)));
  ASSERT_NE(load.buf.data, nullptr);
  EXPECT_EQ(load.buf.len, 212U + 2 * 22U);
  EXPECT_EQ(load.buf.data[0], 1);
  EXPECT_EQ(load.buf.data[1], 2);
  EXPECT_EQ(load.buf.data[212 + 5], 0x01);  // sorted: the second rule first
  EXPECT_EQ(load.buf.data[212 + 6], 8);
  EXPECT_EQ(load.req.magic, engine_magic);
  EXPECT_EQ(load.req.cmd, engine_cmd);
  EXPECT_EQ(load.req.subcmd, engine_subcmd);
  EXPECT_EQ(load.req.rule_set, reinterpret_cast<uintptr_t>(load.buf.data));
  EXPECT_EQ(load.req.rule_set_len, load.buf.len);

  mac_rule twice[] = {rule(0x05, 0), rule(0x05, 1)};
  engine_load refused;
  EXPECT_EQ(prepare_rule_set(refused, hdr, twice, 2, &repeated).cls, exit_class::dataerr);
  EXPECT_EQ(repeated, 1U);
  EXPECT_EQ(refused.buf.data, nullptr);
}

}  // namespace
