// SPDX-License-Identifier: MIT
#include "rulefile/rule_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"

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

// What a parse of a rule text gives: its outcome, the rule set's bytes and each fault told.
struct parse_result {
  int cls;
  std::string rules;
  std::vector<std::string> faults;
  bool operator==(const parse_result& o) const {
    return cls == o.cls && rules == o.rules && faults == o.faults;
  }
};

parse_result parse_text(const std::string& text, bool lint) {
  fault_sink sink = lint ? make_lint_sink("f") : make_load_sink("f", false, false);
  parse_result r;
  sink.told = [](void* to, const told_fault& t) {
    static_cast<std::vector<std::string>*>(to)->push_back(
        std::to_string(t.line) + ":" + std::to_string(t.column) + " " + t.code + " " + t.message);
  };
  sink.told_to = &r.faults;
  rule_hdr hdr = {};
  mac_rule rules[4] = {};
  unsigned mac_line[4];
  uint32_t mac_offset[4];
  rule_parse p = {};
  p.user_limit = 4;
  p.hdr = &hdr;
  p.rules = rules;
  p.mac_line = mac_line;
  p.mac_offset = mac_offset;
  p.sink = &sink;
  p.look_for_warnings = lint;
  r.cls = static_cast<int>(parse_lines(&p, text.data(), static_cast<unsigned>(text.size())).cls);
  if (lint) finish_faults(sink);
  r.rules.assign(reinterpret_cast<const char*>(&hdr), sizeof hdr);
  r.rules.append(reinterpret_cast<const char*>(rules), sizeof rules);
  return r;
}

// A line read in place gives what the general path gives for it: the same line as the text's
// last, with no line feed behind it, is never read in place. Lines of every form, well made or
// not, below a mac line and below none, for a load and for lint.
TEST(InPlace, ReadsAsTheGeneralPath) {
  ASSERT_EQ(init_support_cat(), 0);
  const char* const leads[] = {"", " ", "  ", "     ", "\t", " \t", "\v", "="};
  const char* const keys[] = {"catid", "mac", "catidx"};
  const char* const runs[] = {"=", " = ", "\t", " =", "= ", "  =  ", "==", "\r", "", " "};
  const char* const values[] = {"5",  "91",           "007",         "100",           "999", "x",
                                "+5", "0011AABBCCDE", "0011AABBCCD", "0011AABBCCDEF", "\v5"};
  const char* const tails[] = {"", " ", "\r", " \r", "\r\r", "\rx", "x", " #", "\t="};
  // The sinks print what they tell, which is left out: the faults are compared as told.
  std::vector<std::string> differ;
  testing::internal::CaptureStdout();
  for (const char* prefix : {"mac=0011AABBCCDD\ncatid=5\n", ""}) {
    for (const char* lead : leads) {
      for (const char* key : keys) {
        for (const char* run : runs) {
          for (const char* value : values) {
            for (const char* tail : tails) {
              const std::string line = std::string(lead) + key + run + value + tail;
              const std::string general = prefix + line;
              const std::string in_place = general + "\n#\n#\n";
              for (const bool lint : {false, true}) {
                if (!(parse_text(in_place, lint) == parse_text(general, lint)))
                  differ.push_back((lint ? "lint: " : "load: ") + general);
              }
            }
          }
        }
      }
    }
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(differ.size(), 0U) << "first: " << (differ.empty() ? "" : differ[0]);
}

}  // namespace
