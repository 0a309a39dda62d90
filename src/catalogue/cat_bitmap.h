// SPDX-License-Identifier: MIT
// A set of category ids 0 to 127: 16 bytes, id k being bit k % 8 of byte k / 8, which is
// bit k % 32 of little-endian word k / 32. Kept as bytes so that a set at any offset of a
// packed record is read and written without unaligned word accesses.
#ifndef ZELK_CAT_BITMAP_H
#define ZELK_CAT_BITMAP_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

struct cat_bitmap {
  uint8_t bits[16];
};
static_assert(sizeof(cat_bitmap) == 16, "cat_bitmap is 16 bytes");
static_assert(alignof(cat_bitmap) == 1, "cat_bitmap has no alignment of its own");

constexpr unsigned cat_id_limit = 128;  // ids 0 to 127 fit a set

// Whether set holds id; an id of cat_id_limit or more is in no set.
inline bool cat_bit_is_set(const cat_bitmap& set, uint8_t id) {
  return id < cat_id_limit && (set.bits[id >> 3] >> (id & 7)) & 1U;
}

// Adds id, which must be below cat_id_limit, to set.
inline void cat_bit_add(cat_bitmap& set, uint8_t id) {
  set.bits[id >> 3] = static_cast<uint8_t>(set.bits[id >> 3] | 1U << (id & 7));
}

// Adds id, which must be below cat_id_limit, to set when allowed holds it and set does not
// yet; returns whether it did. set holds no id that allowed does not (a rule's set takes ids of
// the catalogue alone), so allowed ^ set is what allowed holds and set does not: one step less
// on every category line (the guide's "Performance figures").
inline bool cat_bit_add_new(cat_bitmap& set, const cat_bitmap& allowed, unsigned id) {
  uint8_t& byte = set.bits[id >> 3];
  const unsigned held = byte;
  assert((held & ~allowed.bits[id >> 3]) == 0);
  if (((allowed.bits[id >> 3] ^ held) >> (id & 7) & 1U) == 0) return false;
  byte = static_cast<uint8_t>(held | 1U << (id & 7));
  return true;
}

#endif
