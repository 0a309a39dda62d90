// SPDX-License-Identifier: MIT
#include "catalogue/catalogue.h"

#include <stdio.h>
#include <string.h>

const uint8_t cat_list_a[cat_list_size] = {91};
const uint8_t cat_list_b[cat_list_size] = {39, 73, 74, 75, 76, 77, 78, 79,
                                           80, 81, 82, 83, 84, 85, 86, 92};
const uint8_t cat_list_c[cat_list_size] = {1,  2,  3,  4,  5,  6,  8,  9,  10, 11, 14,
                                           15, 16, 23, 24, 25, 26, 40, 41, 42, 43, 50,
                                           51, 52, 53, 56, 57, 69, 70, 71, 72, 88, 89};

int set_cat_bit(uint8_t id, cat_bitmap& set, uint8_t force) {
  if (id >= cat_id_limit) {
    printf(msg_cat_out_of_range, id);
    return -1;
  }
  if (force == 0 && !cat_bit_is_set(support_cat, id)) {
    printf(msg_cat_unsupported, id);
    return -1;
  }
  cat_bit_add(set, id);
  return 0;
}

namespace {

// Adds every id of list to support_cat (forced) and, when given, to group and to
// cat_set_ab.
int add_list(const uint8_t* list, cat_bitmap* group) {
  for (unsigned i = 0; i < cat_list_size && list[i] != 0; ++i) {
    int rc = set_cat_bit(list[i], support_cat, 1);
    if (rc >= 0 && group != nullptr) {
      rc = set_cat_bit(list[i], *group, 0);
      if (rc >= 0) rc = set_cat_bit(list[i], cat_set_ab, 0);
    }
    if (rc < 0) return rc;
  }
  return 0;
}

}  // namespace

int init_support_cat() {
  memset(&support_cat, 0, sizeof support_cat);
  memset(&cat_set_a, 0, sizeof cat_set_a);
  memset(&cat_set_b, 0, sizeof cat_set_b);
  memset(&cat_set_ab, 0, sizeof cat_set_ab);
  int rc = add_list(cat_list_a, &cat_set_a);
  if (rc >= 0) rc = add_list(cat_list_b, &cat_set_b);
  if (rc >= 0) rc = add_list(cat_list_c, nullptr);
  return rc < 0 ? rc : 0;
}
