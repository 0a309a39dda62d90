// SPDX-License-Identifier: MIT
#include "engine/rule_set.h"

#include <string.h>

#include "catalogue/catalogue.h"

namespace {

// A sort key holds a mac above the rule's index, which takes the low byte.
constexpr unsigned key_index_bits = 8;
constexpr uint64_t key_index_mask = (uint64_t{1} << key_index_bits) - 1;
// One slot for each index a rule count of one byte gives.
constexpr unsigned max_rules = UINT8_MAX + 1;

// The index of the rule a sort key stands for.
unsigned key_index(uint64_t key) { return static_cast<unsigned>(key & key_index_mask); }

// A mac as a 48-bit number whose order is that of the six bytes compared unsigned.
uint64_t mac_key(const mac_rule& rule) {
  uint64_t key = 0;
  for (unsigned k = 0; k < mac_len; ++k) key = key << 8 | rule.mac[k];
  return key;
}

}  // namespace

int sort_mac_rules(mac_rule* rules, uint8_t n, unsigned* repeated) {
  if (n < 2) return 0;
  // Merge sort, bottom up, of 8-byte keys: the mac above the rule's index, so that no two
  // keys are equal and the cost does not grow with the record size. Rules with the same mac
  // end up side by side, where one scan finds them; the rules themselves are moved once, at
  // the end, and only when no mac is repeated. The keys are static (the tool is one
  // thread): 4 KiB is much for a tool that must run within a small stack limit.
  static uint64_t keys[2][max_rules];
  uint64_t* key = keys[0];
  uint64_t* other = keys[1];
  for (unsigned i = 0; i < n; ++i) key[i] = mac_key(rules[i]) << key_index_bits | i;
  for (unsigned width = 1; width < n; width *= 2) {
    for (unsigned lo = 0; lo < n; lo += 2 * width) {
      const unsigned mid = lo + width < n ? lo + width : n;
      const unsigned hi = mid + width < n ? mid + width : n;
      unsigned i = lo, j = mid, k = lo;
      while (i < mid && j < hi) other[k++] = key[i] < key[j] ? key[i++] : key[j++];
      while (i < mid) other[k++] = key[i++];
      while (j < hi) other[k++] = key[j++];
    }
    uint64_t* const sorted = other;
    other = key;
    key = sorted;
  }
  // Keys of one mac stand in the order of their rules, so each one after the first of its
  // mac belongs to a rule that repeats an earlier one.
  unsigned first_repeat = n;
  for (unsigned i = 1; i < n; ++i) {
    if ((key[i - 1] ^ key[i]) >> key_index_bits == 0 && key_index(key[i]) < first_repeat)
      first_repeat = key_index(key[i]);
  }
  if (first_repeat != n) {
    if (repeated != nullptr) *repeated = first_repeat;
    return -1;
  }
  // Position k takes the rule that stood at index key_index(key[k]): follow each cycle of
  // that permutation with one record held aside.
  bool placed[max_rules] = {};
  for (unsigned start = 0; start < n; ++start) {
    if (placed[start]) continue;
    const mac_rule held = rules[start];
    unsigned k = start;
    for (;;) {
      placed[k] = true;
      const unsigned from = key_index(key[k]);
      if (from == start) {
        rules[k] = held;
        break;
      }
      rules[k] = rules[from];
      k = from;
    }
  }
  return 0;
}

rule_hdr empty_rule_hdr() {
  rule_hdr hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.support_cat = support_cat;
  hdr.cat_set_a = cat_set_a;
  hdr.cat_set_b = cat_set_b;
  hdr.cat_set_ab = cat_set_ab;
  return hdr;
}
