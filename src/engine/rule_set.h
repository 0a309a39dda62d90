// SPDX-License-Identifier: MIT
// The binary rule set handed to the kernel engine: a 212-byte header followed by 22-byte
// device rules, packed with no gaps. Every field is a byte or a byte array, so the layout
// is the same on every compiler and target, and no access is ever unaligned.
#ifndef ZELK_RULE_SET_H
#define ZELK_RULE_SET_H

#include <stddef.h>
#include <stdint.h>

#include "catalogue/cat_bitmap.h"
#include "engine/qintu_layout.h"

constexpr unsigned mac_len = QINTU_MAC_LEN;
constexpr unsigned max_url_len = QINTU_URL_MAX;
static_assert(sizeof(cat_bitmap) == QINTU_CAT_SET_SIZE, "a category set");

// The most device rules a rule set may hold (the user limit, -u), and the default limit.
constexpr uint32_t max_user_limit = 253;

struct mac_rule {
  uint8_t mac[mac_len];  // byte 0 is the first hex pair of the rule file
  cat_bitmap cat;
};
static_assert(offsetof(mac_rule, mac) == QINTU_RULE_MAC, "mac_rule.mac");
static_assert(offsetof(mac_rule, cat) == QINTU_RULE_CAT, "mac_rule.cat");
static_assert(sizeof(mac_rule) == QINTU_RULE_SIZE, "mac_rule is 22 bytes");
static_assert(alignof(mac_rule) == 1, "mac_rule records follow one another every 22 bytes");

struct rule_hdr {
  uint8_t global_rule_on;
  uint8_t mac_rule_cnt;
  uint8_t url_len;
  uint8_t reserved;
  cat_bitmap support_cat;
  cat_bitmap cat_set_a;
  cat_bitmap cat_set_b;
  cat_bitmap cat_set_ab;
  cat_bitmap global_cat;
  char redirect_url[max_url_len];  // zero-filled behind url_len; no terminator at 128
};
static_assert(offsetof(rule_hdr, global_rule_on) == QINTU_HDR_GLOBAL_RULE_ON,
              "rule_hdr.global_rule_on");
static_assert(offsetof(rule_hdr, mac_rule_cnt) == QINTU_HDR_MAC_RULE_CNT, "rule_hdr.mac_rule_cnt");
static_assert(offsetof(rule_hdr, url_len) == QINTU_HDR_URL_LEN, "rule_hdr.url_len");
static_assert(offsetof(rule_hdr, reserved) == QINTU_HDR_RESERVED, "rule_hdr.reserved");
static_assert(offsetof(rule_hdr, support_cat) == QINTU_HDR_SUPPORT_CAT, "rule_hdr.support_cat");
static_assert(offsetof(rule_hdr, cat_set_a) == QINTU_HDR_CAT_SET_A, "rule_hdr.cat_set_a");
static_assert(offsetof(rule_hdr, cat_set_b) == QINTU_HDR_CAT_SET_B, "rule_hdr.cat_set_b");
static_assert(offsetof(rule_hdr, cat_set_ab) == QINTU_HDR_CAT_SET_AB, "rule_hdr.cat_set_ab");
static_assert(offsetof(rule_hdr, global_cat) == QINTU_HDR_GLOBAL_CAT, "rule_hdr.global_cat");
static_assert(offsetof(rule_hdr, redirect_url) == QINTU_HDR_REDIRECT_URL, "rule_hdr.redirect_url");
static_assert(sizeof(rule_hdr) == QINTU_HDR_SIZE, "rule_hdr is 212 bytes");
static_assert(alignof(rule_hdr) == 1, "rule_hdr has no alignment of its own");

// Size of the engine buffer for n device rules.
constexpr uint32_t rule_set_size(unsigned n) {
  return static_cast<uint32_t>(sizeof(rule_hdr) + sizeof(mac_rule) * n);
}

// A header with no rules yet: zero but for the catalogue's category sets.
rule_hdr empty_rule_hdr();

// Puts rules[0..n) in ascending order of mac (unsigned bytes). Returns -1, leaving the
// rules as they were, when two of them share a mac; repeated (when given) then gets the
// smallest index of a rule whose mac a rule before it already has.
int sort_mac_rules(mac_rule* rules, uint8_t n, unsigned* repeated = nullptr);

#endif
