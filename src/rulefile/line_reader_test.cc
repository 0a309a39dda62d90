// SPDX-License-Identifier: MIT
#include "rulefile/line_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct read_result {
  unsigned taken;
  std::string line;  // out up to its terminator at index taken, NUL bytes included
  std::string printed;
};

read_result read(const std::string& data, unsigned cap = 511) {
  std::string out(cap + 1, '\x7f');
  testing::internal::CaptureStdout();
  const unsigned n = read_line(out.data(), cap, data.data(), static_cast<unsigned>(data.size()));
  fflush(stdout);
  read_result r{n, out.substr(0, n), testing::internal::GetCapturedStdout()};
  EXPECT_EQ(out[n], '\0');
  return r;
}

TEST(ReadLine, CutsLines) {
  const std::string x510(510, 'x');
  const std::string x511(511, 'x');
  const std::string x512(512, 'x');
  struct {
    std::string data;
    unsigned taken;
    bool overflow;
  } cases[] = {
      {"a=b\nc", 4, false},
      {"c", 1, false},
      {"\n\n", 1, false},
      {std::string("a\0b\nc", 5), 4, false},  // a NUL byte does not end the line
      // line feeds at the start, inside and at the end of a word, with more data behind
      {"\n123456789abcdef", 1, false},
      {"012\n456789abcdef", 4, false},
      {"0123456\n89abcdef", 8, false},
      {"01234567\n9abcdef", 9, false},
      {std::string("0\0"
                   "23456789ab\ndef",
                   16),
       13, false},
      {x510 + "\n", 511, false},
      {x511 + "\n", 511, true},  // the line feed is left for the next call
      {x511, 511, false},        // last line, exactly the cap
      {x512, 511, true},
      {x512 + "\n", 511, true},
  };
  for (const auto& c : cases) {
    const read_result r = read(c.data);
    EXPECT_EQ(r.taken, c.taken) << c.data.size();
    EXPECT_EQ(r.line, c.data.substr(0, c.taken));
    EXPECT_EQ(r.printed, c.overflow ? "zelk.conf overflow\n" : "") << c.data.size();
  }
}

TEST(ReadLine, RestOfACutLineComesNext) {
  const std::string data = std::string(600, 'y') + "\nz";
  const read_result first = read(data);
  EXPECT_EQ(first.taken, 511U);
  const read_result second = read(data.substr(first.taken));
  EXPECT_EQ(second.taken, 90U);
  EXPECT_EQ(second.printed, "");
  EXPECT_EQ(read(data.substr(601)).line, "z");
}

TEST(TrimHead, RemovesLeadingBlanks) {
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
    char buf[512];
    memset(buf, 'q', sizeof buf);
    memcpy(buf, c.line.c_str(), c.line.size() + 1);
    EXPECT_EQ(trim_head(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), c.trimmed) << c.line;
  }
}

TEST(TrimHead, StopsAtTheBufferEnd) {
  char buf[8];
  memset(buf, ' ', sizeof buf);
  trim_head(buf, sizeof buf);
  EXPECT_EQ(buf[0], '\0');
}

TEST(SplitTokens, Splits) {
  struct {
    std::string line;
    int count;
    const char* first;
    const char* second;
    bool overflow;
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
    const int n = split_tokens(tokens, 3, line.data(), "= \t\r\n");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.overflow ? "Token array overflow\n" : "");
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
