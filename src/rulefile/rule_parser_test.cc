// SPDX-License-Identifier: MIT
#include "rulefile/rule_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ClassifyLine, ByKeyOnly) {
  struct {
    const char* line;
    line_kind kind;
  } cases[] = {
      {"enable_zelk=1", LINE_FEATURE},
      {"my_enable_zel_x 3", LINE_FEATURE},
      {"enable_global_rule=1", LINE_GLOBAL},
      {"enable_default_rule = 0", LINE_GLOBAL},
      {"enable_global_rules=1", LINE_INVALID},
      {"mac=001122334455", LINE_MAC},
      {"mac", LINE_MAC},
      {"=mac=1", LINE_MAC},
      {"mac_addr=001122334455", LINE_INVALID},
      {"macro=1", LINE_INVALID},
      {"catid=5", LINE_CATID},
      {"catid\t5", LINE_CATID},
      {"catiX=5", LINE_INVALID},  // catid's first four bytes
      {"redirect_url=http://mac.example/", LINE_REDIRECT},
      {"redirect_url=http://x/catid/enable_zel", LINE_REDIRECT},
      {"x=mac", LINE_INVALID},
      {"Mac=1", LINE_INVALID},
      {"", LINE_INVALID},
      {"==", LINE_INVALID},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    EXPECT_EQ(classify_line(split_line(line.data())), c.kind) << c.line;
  }
}

TEST(MacTextToBin, TwelveHexDigits) {
  struct {
    const char* text;
    int rc;
    const char* bytes;
  } cases[] = {
      {"0011AABBCCDD", 0, "\x00\x11\xAA\xBB\xCC\xDD"},
      {"0011aabbccdd", 0, "\x00\x11\xAA\xBB\xCC\xDD"},
      {"0011AABBCCDDEEFF", 0, "\x00\x11\xAA\xBB\xCC\xDD"},
      {"zzzzzzzzzzzz", -1, nullptr},
      {"00:11:22:33:44:55", -1, nullptr},
      {"0011AABBCCD", -1, nullptr},
      {"", -1, nullptr},
      {" 011AABBCCDD", -1, nullptr},
      {"+011AABBCCDD", -1, nullptr},
  };
  for (const auto& c : cases) {
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(mac_text_to_bin(out, c.text), c.rc) << c.text;
    const std::string got(reinterpret_cast<char*>(out), 6);
    EXPECT_EQ(got, c.bytes != nullptr ? std::string(c.bytes, 6) : std::string(6, '\x09')) << c.text;
  }
}

}  // namespace
