// SPDX-License-Identifier: MIT
// The category ids the kernel engine supports, fixed at build time, and the four sets
// built from them at start-up.
#ifndef ZELK_CATALOGUE_H
#define ZELK_CATALOGUE_H

#include <stdint.h>

#include "catalogue/cat_bitmap.h"

constexpr unsigned cat_list_size = 128;

// Each list holds its ids first; the first 0 ends it.
extern const uint8_t cat_list_a[cat_list_size];
extern const uint8_t cat_list_b[cat_list_size];
extern const uint8_t cat_list_c[cat_list_size];

// Written by init_support_cat only; read everywhere else.
inline cat_bitmap support_cat;  // lists a, b and c
inline cat_bitmap cat_set_a;    // list a
inline cat_bitmap cat_set_b;    // list b
inline cat_bitmap cat_set_ab;   // lists a and b

// Fills the four sets from the lists. Returns 0, or the first negative result of
// set_cat_bit.
int init_support_cat();

// What set_cat_bit prints for an id of 128 or more, and the parser for any id out of range.
inline constexpr char msg_cat_out_of_range[] = "Category id(%d) out of range!\n";
// What set_cat_bit prints for an id the catalogue does not hold, and the parser too.
inline constexpr char msg_cat_unsupported[] = "Is not support category %d!\n";

// Adds id to set. Refuses (-1, with a message) an id of 128 or more, and, unless force is
// nonzero, an id that support_cat does not hold.
int set_cat_bit(uint8_t id, cat_bitmap& set, uint8_t force);

#endif
