// SPDX-License-Identifier: MIT
#include "rulefile/line_in_place.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The window from offset pos of a text, as an offset: behind the last line feed among the 511
// bytes from pos, and 4 bytes or more before the text's end.
TEST(InPlaceEnd, BehindALineFeedAndWithinTheCap) {
  const std::string x509(509, 'x');
  struct {
    std::string text;
    size_t pos;
    size_t to;
  } cases[] = {
      {"catid=5\nmac=1\n", 0, 8},  // the last line's feed lies in the last 3 bytes
      {"catid=5\nmac=123\nab", 0, 8},
      {"catid=5\nmac=123\nabc", 0, 16},
      {"catid=5\n", 0, 0},  // no line feed 4 bytes before the end
      {"abc", 0, 0},        // under 4 bytes
      {"ab\ncd\nef\ngh", 3, 6},
      {x509 + "\nab\ncdef", 0, 510},
      {"a\n" + x509 + "x\nabcd", 0, 2},    // the second line ends 513 bytes from pos
      {"a\n" + x509 + "x\nabcd", 2, 513},  // the same line of 511 bytes, from its start
      {x509 + "xy\nabcd", 0, 0},           // a line of 512 bytes
  };
  for (const auto& c : cases) {
    const char* const to = in_place_end(c.text.data() + c.pos, c.text.data() + c.text.size());
    EXPECT_EQ(static_cast<size_t>(to - c.text.data()), c.to) << c.text.substr(0, 24);
  }
}

TEST(StartsWithKey, FirstWordAndRest) {
  struct {
    const char* s;
    bool catid, mac;
  } cases[] = {
      {"catid=5", true, false}, {"catid\t", true, false},  {"catix=", false, false},
      {"catId=", false, false}, {"mac=00", false, true},   {"mac\n..", false, true},
      {"MAC=00", false, false}, {"ma\nc..", false, false}, {"xcatid", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(starts_with_key(c.s, "catid"), c.catid) << c.s;
    EXPECT_EQ(starts_with_key(c.s, "mac"), c.mac) << c.s;
  }
}

TEST(LeadingSpaces, CountedInAWord) {
  struct {
    const char* s;
    unsigned n;
  } cases[] = {
      {"catid", 0}, {" cat", 1},  {"  ca", 2},  {"   c", 3},
      {"    ", 4},  {"\t   ", 0}, {" \t  ", 1}, {"\n   ", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(leading_spaces(c.s), c.n) << c.s;
}

// Blanks are what next_piece trims from a line's start; separators what split_line cuts at,
// but the line feed, which ends a line read in place.
TEST(RunsInPlace, AsTheLineCutterClassesThem) {
  EXPECT_EQ(std::string(skip_blanks_in_place(" \t\v\f=x")), "=x");
  EXPECT_EQ(std::string(skip_separators_in_place("= \t\r=\v")), "\v");
  EXPECT_EQ(std::string(skip_separators_in_place("\n")), "\n");
  EXPECT_EQ(value_after("5"), nullptr);
  EXPECT_EQ(std::string(value_after(" = 5\n")), "5\n");
  struct {
    const char* s;
    int lf;  // the line feed's offset, or -1: the line holds more
  } cases[] = {
      {"\n", 0},        {"\r\n", 1}, {" \r\n", 2}, {"=\n", 1}, {"\r\r\n", 2},
      {"\t = \r\n", 5}, {"x\n", -1}, {" x\n", -1}, {"\r", -1}, {"\r#\n", -1},
  };
  for (const auto& c : cases) {
    const char* const lf = line_end_after(c.s);
    EXPECT_EQ(lf == nullptr ? -1 : static_cast<int>(lf - c.s), c.lf) << c.s;
  }
}

}  // namespace
