// SPDX-License-Identifier: MIT
#include "rulefile/line_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct read_result {
  unsigned len;
  bool cut;
};

read_result read(const std::string& data, unsigned cap = 511) {
  const unsigned n = read_line(data.data(), static_cast<unsigned>(data.size()), cap);
  return {n & ~line_cut, (n & line_cut) != 0};
}

TEST(ReadLine, CutsLines) {
  const std::string x510(510, 'x');
  const std::string x511(511, 'x');
  const std::string x512(512, 'x');
  struct {
    std::string data;
    unsigned len;  // 0: the piece holds a NUL byte
    bool cut;      // the line is longer than the cap
  } cases[] = {
      {"a=b\nc", 4, false},
      {"c", 1, false},
      {"ab\n", 3, false},
      {"\n\n", 1, false},
      // line feeds at the start, inside and at the end of a word, with more data behind
      {"\n123456789abcdef", 1, false},
      {"012\n456789abcdef", 4, false},
      {"0123456\n89abcdef", 8, false},
      {"01234567\n9abcdef", 9, false},
      // the last word overlaps the one before it
      {"0123456\n", 8, false},
      {"0123456789\n", 11, false},
      {"0123456789", 10, false},
      // the other bytes that share the line feed's low bits are part of the line
      {"a\x02"
       "b\x08"
       "c\x02\x08\n",
       8, false},
      {"\x08\x08\x08\x08\x08\x08\x08\x08\x08\x02", 10, false},
      {std::string("a\0b\nc", 5), 0, false},
      {std::string("0\x02"
                   "23456789a\0\ndef",
                   15),
       0, false},
      {std::string(300, 'x') + '\0' + std::string(300, 'x'), 0, true},
      {x510 + '\0' + "\n", 0, true},  // the line feed lies past the cap
      {x511 + '\0', 511, true},       // the NUL byte belongs to the next piece
      {x510 + "\n", 511, false},
      {x511 + "\n", 511, true},  // the line feed is left for the next call
      {x511, 511, false},        // last line, exactly the cap
      {x512, 511, true},
      {x512 + "\n", 511, true},
  };
  for (const auto& c : cases) {
    const read_result r = read(c.data);
    EXPECT_EQ(r.len, c.len) << c.data.size() << " bytes: " << c.data.substr(0, 16);
    EXPECT_EQ(r.cut, c.cut) << c.data.size();
  }
}

TEST(ReadLine, ReadsNothingPastItsSpan) {
  // A line feed right behind the cap or the data is not seen: the bytes lie past a
  // guarded end.
  const std::string data = std::string(20, 'x') + "\n";
  EXPECT_EQ(read_line(data.data(), 20, 511), 20U);
  EXPECT_EQ(read_line(data.data(), 21, 9), 9U | line_cut);
}

TEST(TrimHead, SkipsLeadingBlanks) {
  struct {
    std::string line;
    std::string trimmed;
  } cases[] = {
      {"\t  catid=5\n", "catid=5\n"},
      {" \r\n", "\r\n"},
      {"\v\f mac=1", "mac=1"},
      {"\n  x", "\n  x"},
      {"none", "none"},
      {"   ", ""},
      {"\xa0x", "\xa0x"},  // bytes from 128 up are not white space
      {"", ""},
  };
  for (const auto& c : cases) {
    const char* end = c.line.data() + c.line.size();
    EXPECT_EQ(std::string(trim_head(c.line.data(), end), end), c.trimmed) << c.line;
  }
}

TEST(CutTokens, Splits) {
  constexpr sep_table separators = make_sep_table("= \t\r\n");
  struct {
    std::string line;
    int count;
    const char* first;
    const char* second;
    bool full;  // the array is full: the line holds three tokens or more
  } cases[] = {
      {"catid = 5\n", 2, "catid", "5", false},
      {"catid==5", 2, "catid", "5", false},
      {"catid\t5\r\n", 2, "catid", "5", false},
      {"=mac=1=", 2, "mac", "1", false},
      {"redirect_url=http://x/?a=b", 3, "redirect_url", "http://x/?a", true},
      {"a b c", 3, "a", "b", true},  // full at three, even without a fourth token
      {"a b c d", 3, "a", "b", true},
      {"key", 1, "key", nullptr, false},
      {" =\t\r\n", 0, nullptr, nullptr, false},
      {"", 0, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    char* tokens[4] = {nullptr, nullptr, nullptr, reinterpret_cast<char*>(1)};
    testing::internal::CaptureStdout();
    const int n = cut_tokens(tokens, 3, line.data(), separators);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "prints nothing";
    EXPECT_EQ(n == 3, c.full) << c.line;
    EXPECT_EQ(n, c.count) << c.line;
    if (n < 3) {
      EXPECT_EQ(tokens[n], nullptr) << c.line;
    }
    EXPECT_EQ(tokens[3], reinterpret_cast<char*>(1)) << "no slot past max is written";
    if (c.first != nullptr) {
      EXPECT_STREQ(tokens[0], c.first);
    }
    if (c.second != nullptr) {
      EXPECT_STREQ(tokens[1], c.second);
    }
  }
}

}  // namespace
