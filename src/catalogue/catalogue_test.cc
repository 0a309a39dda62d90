// SPDX-License-Identifier: MIT
#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> ids_of(const cat_bitmap& set) {
  std::vector<int> ids;
  for (int id = 0; id < 128; ++id) {
    if (set.bits[id / 8] >> (id % 8) & 1) ids.push_back(id);
  }
  return ids;
}

std::string captured(int (*call)(uint8_t, cat_bitmap&, uint8_t), uint8_t id, cat_bitmap& set,
                     uint8_t force, int* rc) {
  testing::internal::CaptureStdout();
  *rc = call(id, set, force);
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(Catalogue, SetsAfterStartUp) {
  ASSERT_EQ(init_support_cat(), 0);
  EXPECT_EQ(ids_of(cat_set_a), std::vector<int>{91});
  EXPECT_EQ(ids_of(cat_set_b),
            (std::vector<int>{39, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 92}));
  EXPECT_EQ(ids_of(cat_set_ab),
            (std::vector<int>{39, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 91, 92}));
  const std::vector<int> all = ids_of(support_cat);
  EXPECT_EQ(all.size(), 50U);
  EXPECT_EQ(all.front(), 1);
  EXPECT_EQ(all.back(), 92);
  // Running it again gives the same sets, not more.
  ASSERT_EQ(init_support_cat(), 0);
  EXPECT_EQ(ids_of(support_cat), all);
}

TEST(Catalogue, SetCatBit) {
  ASSERT_EQ(init_support_cat(), 0);
  struct {
    uint8_t id;
    uint8_t force;
    int rc;
    const char* message;
    std::vector<int> after;
  } cases[] = {
      {7, 0, -1, "Is not support category 7!\n", {}},
      {0, 0, -1, "Is not support category 0!\n", {}},
      {200, 1, -1, "Category id(200) out of range!\n", {}},
      {128, 1, -1, "Category id(128) out of range!\n", {}},
      {255, 0, -1, "Category id(255) out of range!\n", {}},
      {91, 0, 0, "", {91}},
      {7, 1, 0, "", {7}},
      {127, 1, 0, "", {127}},
  };
  for (const auto& c : cases) {
    cat_bitmap set = {};
    int rc;
    EXPECT_EQ(captured(set_cat_bit, c.id, set, c.force, &rc), c.message) << int{c.id};
    EXPECT_EQ(rc, c.rc) << int{c.id};
    EXPECT_EQ(ids_of(set), c.after) << int{c.id};
  }
  cat_bitmap set = {};
  int rc;
  captured(set_cat_bit, 5, set, 0, &rc);
  captured(set_cat_bit, 5, set, 0, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ids_of(set), std::vector<int>{5});
}

// Adds an id only when the allowed set holds it and the set does not, in every byte and bit
// position, leaving the other ids as they were.
TEST(Catalogue, AddNewBit) {
  cat_bitmap allowed = {};
  for (const uint8_t id : {0, 5, 9, 63, 127}) cat_bit_add(allowed, id);
  struct {
    unsigned id;
    std::vector<int> before;
    bool added;
    std::vector<int> after;
  } cases[] = {
      {5, {}, true, {5}},
      {127, {0, 63}, true, {0, 63, 127}},
      {9, {5}, true, {5, 9}},
      {5, {5, 9}, false, {5, 9}},      // held already
      {6, {5}, false, {5}},            // not allowed
      {8, {0, 127}, false, {0, 127}},  // not allowed, beside allowed bits
  };
  for (const auto& c : cases) {
    cat_bitmap set = {};
    for (const int id : c.before) cat_bit_add(set, static_cast<uint8_t>(id));
    EXPECT_EQ(cat_bit_add_new(set, allowed, c.id), c.added) << c.id;
    EXPECT_EQ(ids_of(set), c.after) << c.id;
  }
}

}  // namespace
