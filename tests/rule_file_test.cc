// SPDX-License-Identifier: MIT
// Rule files through the built tool: messages, exit status and the bytes the engine gets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/rule_set_text.h"
#include "expected_rule_set.h"
#include "report_json.h"
#include "rule_file_forms.h"
#include "test_files.h"
#include "tool_runner.h"

namespace {

struct rule_file_case {
  const char* name;
  std::string text;
  std::string out;
  std::optional<expected_rule_set> sent;  // none: refused, nothing reaches the engine
  std::vector<std::string> args = {};     // options before -f
  std::string check_out = "";             // what a check prints where it differs from a load
};

const std::string x599(599, 'x');
const std::string url128 = "http://" + std::string(121, 'u');

// Device k's MAC: A0000000 and k in four hex digits, one for each k of 16 bits.
std::string device_mac(uint16_t k) {
  char mac[13];  // twelve digits and the NUL
  snprintf(mac, sizeof mac, "A0000000%04X", static_cast<unsigned>(k));
  return mac;
}

// Lines for devices 1 to n, ascending or descending.
std::string macs(uint16_t n, bool descending) {
  std::string text;
  for (unsigned i = 0; i < n; ++i)
    text += "mac=" + device_mac(static_cast<uint16_t>(descending ? n - i : i + 1)) + "\n";
  return text;
}

// Devices 1 to n, without categories, as the engine gets them.
std::vector<expected_device> ascending(uint16_t n) {
  std::vector<expected_device> devices;
  for (unsigned k = 1; k <= n; ++k) devices.push_back({device_mac(static_cast<uint16_t>(k)), {}});
  return devices;
}

// Four devices whose addresses differ in their first byte, not in the same order as in their
// last ones, with a URL and the global rule's categories between them.
const std::string every_byte_text =
    "mac=FF0000000001\ncatid=39\n"
    "enable_global_rule=1\ncatid=91\ncatid=5\n"
    "mac=02000000000a\n"
    "mac=0011AABBCCDD\ncatid=92\ncatid=1\n"
    "redirect_url=https://portal.example/blocked\n"
    "mac=0100000000FF\ncatid=57\n";
const expected_rule_set every_byte_sent = {true,
                                           {5, 91},
                                           "https://portal.example/blocked",
                                           {{"0011AABBCCDD", {1, 92}},
                                            {"0100000000FF", {57}},
                                            {"02000000000A", {}},
                                            {"FF0000000001", {39}}}};

std::vector<rule_file_case> cases() {
  const std::string syntax1 = "Invalid config syntax at line 1.\n";
  const std::string syntax2 = "Invalid config syntax at line 2.\n";
  const std::string syntax3 = "Invalid config syntax at line 3.\n";
  const std::string unsupported2 = "Unsupported category id at line 2.\n";
  return {
      {"comments only", "# a\n\n   # b\n\t\n\r\n", "", expected_rule_set{}},
      {"global and device", "enable_global_rule=1\ncatid=1\ncatid=91\nmac=0011AABBCCDD\ncatid=39\n",
       "", expected_rule_set{true, {1, 91}, "", {{"0011AABBCCDD", {39}}}}},
      {"separators", "enable_global_rule 1\ncatid = 5\ncatid==6\n  catid\t8\r\n=catid=9\n", "",
       expected_rule_set{true, {5, 6, 8, 9}, "", {}}},
      {"crlf", "mac=001122334455\r\ncatid=1\r\n", "",
       expected_rule_set{false, {}, "", {{"001122334455", {1}}}}},
      // a carriage return left on the URL would be a control byte in it
      {"crlf with url", "redirect_url=https://portal.example/\r\nmac=001122334455\r\ncatid=1\r\n",
       "", expected_rule_set{false, {}, "https://portal.example/", {{"001122334455", {1}}}}},
      {"catid first", "catid=5\n", syntax1, {}},
      {"unsupported id",
       "mac=001122334455\ncatid=7\n",
       "Is not support category 7!\n" + unsupported2,
       {}},
      {"id just out of range",
       "mac=001122334455\ncatid=128\n",
       "Category id(128) out of range!\n" + unsupported2,
       {}},
      {"id out of range",
       "mac=001122334455\ncatid=200\n",
       "Category id(200) out of range!\n" + unsupported2,
       {}},
      {"id over 255",
       "mac=001122334455\ncatid=257\n",
       "Category id(257) out of range!\n" + unsupported2,
       {}},
      {"negative id",
       "mac=001122334455\ncatid=-1\n",
       "Category id(-1) out of range!\n" + unsupported2,
       {}},
      {"huge id",
       "mac=001122334455\ncatid=99999999999\n",
       "Category id(2147483647) out of range!\n" + unsupported2,
       {}},
      {"id not a number",
       "mac=001122334455\ncatid=abc\n",
       "Is not support category 0!\n" + unsupported2,
       {}},
      {"id with text after", "mac=001122334455\ncatid=5x\n", "",
       expected_rule_set{false, {}, "", {{"001122334455", {5}}}}},
      {"id missing", "mac=001122334455\ncatid=\n", unsupported2, {}},
      {"id with a comment",
       "mac=001122334455\ncatid=5 # x\n",
       "Token array overflow\n" + unsupported2,
       {}},
      {"three tokens, no context", "catid=5 6\n", syntax1, {}},
      // The usual line, an id of one or two digits, read whole, as every other form is.
      {"short ids, last line without line feed",
       "mac=001122334455\ncatid=05\ncatid=39\ncatid=1\ncatid=005\ncatid=91", "",
       expected_rule_set{false, {}, "", {{"001122334455", {1, 5, 39, 91}}}}},
      {"unsupported short id, lines behind",
       "mac=001122334455\ncatid=7\ncatid=1\n",
       "Is not support category 7!\n" + unsupported2,
       {}},
      {"short id without a rule, lines behind", "catid=5\nmac=001122334455\n", syntax1, {}},
      {"global 2", "enable_global_rule=2\n", syntax1, {}},
      {"global on", "enable_global_rule=on\n", syntax1, {}},
      {"global off", "enable_global_rule=off\n", syntax1, {}},
      {"global 257", "enable_global_rule=257\n", syntax1, {}},
      {"global -255", "enable_global_rule=-255\n", syntax1, {}},
      {"global without value", "enable_global_rule\n", syntax1, {}},
      {"global 1 with text after", "enable_global_rule=1st\n", "",
       expected_rule_set{true, {}, "", {}}},
      {"default rule", "enable_default_rule=0\ncatid=5\n", "",
       expected_rule_set{false, {5}, "", {}}},
      {"global switched twice", "enable_global_rule=1\ncatid=1\nenable_default_rule=0\ncatid=2\n",
       "", expected_rule_set{false, {1, 2}, "", {}}},
      {"user limit", macs(3, false), syntax3, {}, {"-u", "2"}},
      {"user limit met exactly",
       macs(2, false),
       "",
       expected_rule_set{false, {}, "", ascending(2)},
       {"-u", "2"}},
      {"mac line at the limit", "mac=000000000001\nmac=1 2 3\n", syntax2, {}, {"-u", "1"}},
      {"largest file", macs(253, true), "", expected_rule_set{false, {}, "", ascending(253)}},
      {"one over the default limit", macs(254, false), "Invalid config syntax at line 254.\n", {}},
      {"url ftp", "redirect_url=ftp://example.com/\n", syntax1, {}},
      {"url scheme inside", "redirect_url=javascript:alert(1)//http://x\n", syntax1, {}},
      {"url https", "redirect_url=https://portal.example/", "",
       expected_rule_set{false, {}, "https://portal.example/", {}}},
      {"url 128 bytes", "redirect_url=" + url128 + "\n", "",
       expected_rule_set{false, {}, url128, {}}},
      {"url 129 bytes", "redirect_url=" + url128 + "u\n", syntax1, {}},
      {"url with =", "redirect_url=http://x/?a=b\n", "Token array overflow\n" + syntax1, {}},
      // Control bytes would be printed raw by -p; UTF-8 host names stay.
      {"url with ESC",
       "redirect_url=http://evil.example/\x1b[1Ghttp://good.example/\n",
       syntax1,
       {}},
      {"url with backspace", "redirect_url=http://a.example/\b\n", syntax1, {}},
      {"url with DEL", "redirect_url=http://a.example/\x7f\n", syntax1, {}},
      {"url with VT", "redirect_url=http://a.example/\vx\n", syntax1, {}},
      {"url with FF", "redirect_url=http://a.example/\fx\n", syntax1, {}},
      {"url with 0x01", "redirect_url=http://a.example/\x01\n", syntax1, {}},
      {"url with 0x1F", "redirect_url=http://a.example/\x1f\n", syntax1, {}},
      {"url in UTF-8",
       "redirect_url=http://b\xc3\xbc"
       "cher.example/\xff\n",
       "",
       expected_rule_set{false,
                         {},
                         "http://b\xc3\xbc"
                         "cher.example/\xff",
                         {}}},
      {"url replaced", "redirect_url=" + url128 + "\nredirect_url=http://b/\n", "",
       expected_rule_set{false, {}, "http://b/", {}}},
      {"url holding mac", "redirect_url=http://mac.example/\n", "",
       expected_rule_set{false, {}, "http://mac.example/", {}}},
      {"url holding mac at the limit",
       "mac=000000000001\nredirect_url=http://mac.example/\n",
       "",
       expected_rule_set{false, {}, "http://mac.example/", {{"000000000001", {}}}},
       {"-u", "1"}},
      {"url holding catid", "mac=000000000001\nredirect_url=http://x/catid\n", "",
       expected_rule_set{false, {}, "http://x/catid", {{"000000000001", {}}}}},
      {"url ends the context",
       "enable_global_rule=1\nredirect_url=http://a/\ncatid=1\n",
       syntax3,
       {}},
      {"feature ends the context", "mac=000000000001\nenable_zelk=1\ncatid=1\n", syntax3, {}},
      {"feature line", "enable_zelk_filter=whatever you like\n", "", expected_rule_set{}},
      {"key mac_addr", "mac_addr=001122334455\n", syntax1, {}},
      {"key macro", "macro=1\n", syntax1, {}},
      {"unknown key", "hello=1\n", syntax1, {}},
      {"mac letters", "mac=zzzzzzzzzzzz\n", syntax1, {}},
      {"mac with colons", "mac=00:11:22:33:44:55\n", syntax1, {}},
      {"mac short", "mac=0011\n", syntax1, {}},
      {"mac long", "mac=0011AABBCCDDEEFF\n", "",
       expected_rule_set{false, {}, "", {{"0011AABBCCDD", {}}}}},
      {"mac lower case", "mac=0011aabbccdd\n", "",
       expected_rule_set{false, {}, "", {{"0011AABBCCDD", {}}}}},
      {"mac sorted", "mac=000000000002\ncatid=1\nmac=000000000001\ncatid=2\n", "",
       expected_rule_set{false, {}, "", {{"000000000001", {2}}, {"000000000002", {1}}}}},
      {"mac sorted by every byte", every_byte_text, "", every_byte_sent},
      {"mac duplicate",
       "mac=0011AABBCCDD\nmac=0011aabbccdd\n",
       "",
       {},
       {},
       "Duplicate mac address at line 2.\n"},
      {"blank last line", "mac=000000000001\n   ", "",
       expected_rule_set{false, {}, "", {{"000000000001", {}}}}},
      // A NUL byte anywhere is a zero-filled block, not text: the file is refused.
      {"zero byte", std::string(1, '\0'), syntax1, {}},
      {"zero-filled", std::string(5000, '\0'), "zelk.conf overflow\n" + syntax1, {}},
      {"NUL first", std::string("mac=000000000001\n\0catid=1\n", 26), syntax2, {}},
      {"NUL inside a value", std::string("mac=000000000001\ncatid=1\0 x y\n", 30), syntax2, {}},
      {"NUL in a comment", std::string("# a\0b\nmac=000000000001\n", 24), syntax1, {}},
      {"NUL after the last line feed", std::string("mac=000000000001\n\0\0", 19), syntax2, {}},
      {"zeroed tail after a long comment",
       "#" + x599 + std::string(700, '\0'),
       "zelk.conf overflow\nzelk.conf overflow\n" + syntax1,
       {}},
      {"blank lines of every kind", "\v\f \t\nmac=000000000001\n \t", "",
       expected_rule_set{false, {}, "", {{"000000000001", {}}}}},
      // Only a line's first piece makes it a comment; a later piece that begins with # is
      // skipped alone.
      {"# piece inside a long line",
       "mac=001122334455" + std::string(495, ' ') + "#" + std::string(510, ' ') + "catid=5\n",
       "zelk.conf overflow\nzelk.conf overflow\n",
       expected_rule_set{false, {}, "", {{"001122334455", {5}}}}},
      {"long comment", "#" + x599 + "\n", "zelk.conf overflow\n", expected_rule_set{}},
      {"long comment then error", "#" + x599 + "\nbogus\n", "zelk.conf overflow\n" + syntax2, {}},
      {"long comment cut twice",
       "# " + x599 + x599 + "\ncatid=1\n",
       "zelk.conf overflow\nzelk.conf overflow\n" + syntax2,
       {}},
      {"long line, error in its rest",
       "mac=001122334455\ncatid=5" + std::string(510, ' ') + "x\n",
       "zelk.conf overflow\n" + syntax2,
       {}},
      {"long line accepted", "mac=001122334455\ncatid=5" + std::string(600, ' ') + "\ncatid=6\n",
       "zelk.conf overflow\n", expected_rule_set{false, {}, "", {{"001122334455", {5, 6}}}}},
      {"line of 511 bytes", "mac=001122334455\n" + std::string(510, '#') + "\nbad\n", syntax3, {}},
      {"line of 512 bytes",
       "mac=001122334455\n" + std::string(511, '#') + "\nbad\n",
       "zelk.conf overflow\n" + syntax3,
       {}},
  };
}

// The canonical text of a rule set, written from the expected rule set apart from the tool's
// printer: the URL, the global rule and its categories, then each device with its
// categories, ids ascending.
std::string printed(const expected_rule_set& e) {
  std::string text = "# rule set of " + std::to_string(212 + 22 * e.devices.size()) +
                     " bytes: global rule " + (e.global_on ? "on" : "off") + ", " +
                     std::to_string(e.devices.size()) + " device rules\n";
  if (!e.url.empty()) text += "redirect_url=" + e.url + "\n";
  text += std::string("enable_global_rule=") + (e.global_on ? "1" : "0") + "\n";
  const auto add_cats = [&text](std::vector<int> ids) {
    std::sort(ids.begin(), ids.end());
    for (int id : ids) text += "catid=" + std::to_string(id) + "\n";
  };
  add_cats(e.global_cats);
  for (const expected_device& d : e.devices) {
    text += "mac=" + d.mac + "\n";
    add_cats(d.cats);
  }
  return text;
}

// The canonical text of an engine buffer, as the tool's -p and the decoder print it.
std::string canonical_text(const std::string& buf) {
  if (init_support_cat() < 0) return "";
  testing::internal::CaptureStdout();
  print_rule_set_text(reinterpret_cast<const uint8_t*>(buf.data()), buf.size());
  return testing::internal::GetCapturedStdout();
}

// Each case of the table is a test of its own, named after it.
class RuleFileCase : public testing::TestWithParam<rule_file_case> {};

void PrintTo(const rule_file_case& c, std::ostream* os) { *os << c.name; }

// A case's name as a test name: its words, each capitalised, joined.
std::string test_name(const testing::TestParamInfo<rule_file_case>& info) {
  std::string name;
  bool word_start = true;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    if (!isalnum(static_cast<unsigned char>(*p))) {
      word_start = true;
      continue;
    }
    name += word_start ? static_cast<char>(toupper(static_cast<unsigned char>(*p))) : *p;
    word_start = false;
  }
  return name;
}

// Runs the tool on the case's file, watched, with the case's options, then mode's, before -f.
tool_run run_case(const rule_file_case& c, std::initializer_list<std::string> mode) {
  const std::string path = fixture(c.text);
  tool_options options;
  options.watch = path;
  std::vector<std::string> args = c.args;
  args.insert(args.end(), mode);
  args.insert(args.end(), {"-f", path});
  return run_tool(args, options);
}

TEST_P(RuleFileCase, Loaded) {
  const rule_file_case& c = GetParam();
  const tool_run run = run_case(c, {});
  EXPECT_EQ(run.out, c.out) << c.name;
  EXPECT_EQ(run.err, "") << c.name;
  EXPECT_EQ(run.status, c.sent ? 0 : 254) << c.name;
  EXPECT_TRUE(left_clean(run)) << c.name << "\n" << run.log;
  if (!c.sent) {
    EXPECT_TRUE(run.rule_sets.empty()) << c.name;
    EXPECT_EQ(run.log.find("open /dev/qintu"), std::string::npos) << c.name;
    return;
  }
  ASSERT_EQ(run.rule_sets.size(), 1U) << c.name << "\n" << run.log;
  EXPECT_EQ(hex(run.rule_sets[0]), hex(bytes_of(*c.sent))) << c.name;

  // The canonical text of what arrived gives the identical buffer when loaded again.
  const std::string text = canonical_text(run.rule_sets[0]);
  ASSERT_FALSE(text.empty()) << c.name;
  EXPECT_EQ(text.find("differs"), std::string::npos) << c.name;
  const tool_run again = run_tool({"-f", fixture(text)});
  EXPECT_EQ(again.status, 0) << c.name << "\n" << text << again.out;
  ASSERT_EQ(again.rule_sets.size(), 1U) << c.name;
  EXPECT_EQ(hex(again.rule_sets[0]), hex(run.rule_sets[0])) << c.name << "\n" << text;
}

// A check reads every file as a load does and prints the same, but opens no device; with -p
// an accepted file is followed by its canonical text.
TEST_P(RuleFileCase, CheckedAsLoaded) {
  const rule_file_case& c = GetParam();
  const tool_run run = run_case(c, {"-c", "-p"});
  std::string out = c.check_out.empty() ? c.out : c.check_out;
  if (c.sent) out += printed(*c.sent);
  EXPECT_EQ(run.out, out) << c.name;
  EXPECT_EQ(run.err, "") << c.name;
  EXPECT_EQ(run.status, c.sent ? 0 : 254) << c.name;
  EXPECT_TRUE(run.rule_sets.empty()) << c.name;
  EXPECT_EQ(run.log.find("open /dev/qintu"), std::string::npos) << c.name;
  EXPECT_TRUE(left_clean(run)) << c.name << "\n" << run.log;
}

// The canonical text written out whole, for a check and for a load: the URL first, the
// global rule with its categories, the devices in ascending order of all six bytes.
TEST(RuleFile, PrintedAsCanonicalText) {
  const std::string text =
      "# rule set of 300 bytes: global rule on, 4 device rules\n"
      "redirect_url=https://portal.example/blocked\n"
      "enable_global_rule=1\n"
      "catid=5\n"
      "catid=91\n"
      "mac=0011AABBCCDD\n"
      "catid=1\n"
      "catid=92\n"
      "mac=0100000000FF\n"
      "catid=57\n"
      "mac=02000000000A\n"
      "mac=FF0000000001\n"
      "catid=39\n";
  const std::string path = fixture(every_byte_text);
  for (const char* mode : {"-c", "-D"}) {
    const tool_run run = run_tool({mode, "-p", "-f", path});
    const std::string progress = run.out.substr(0, run.out.find("# rule set"));
    EXPECT_EQ(run.out.substr(progress.size()), text) << mode;
    EXPECT_EQ(run.status, 0) << mode;
  }
  EXPECT_EQ(printed(every_byte_sent), text);
}

// The line a load's or a check's message names ("... at line N."), or 0.
unsigned named_line(const std::string& out) {
  const size_t at = out.rfind(" at line ");
  return at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(out.substr(at + 9)));
}

// Lint gives a check's verdict: an error exactly when the check refuses the file, the first
// at the line the check's message names; it never opens the device.
TEST_P(RuleFileCase, LintedAsChecked) {
  const rule_file_case& c = GetParam();
  const tool_run run = run_case(c, {"-l"});
  EXPECT_EQ(run.status, c.sent ? 0 : 254) << c.name << "\n" << run.out;
  EXPECT_EQ(run.err, "") << c.name;
  EXPECT_TRUE(run.rule_sets.empty()) << c.name;
  EXPECT_EQ(run.log.find("open /dev/qintu"), std::string::npos) << c.name;
  const size_t error = run.out.find(": error: ");
  EXPECT_EQ(error != std::string::npos, !c.sent) << c.name << "\n" << run.out;
  if (error == std::string::npos) return;
  // The first error's place, FILE:LINE:COLUMN.
  const std::string place = run.out.substr(0, error);
  const size_t col_colon = place.rfind(':');
  const size_t line_colon = place.rfind(':', col_colon - 1);
  const std::string check_out = c.check_out.empty() ? c.out : c.check_out;
  EXPECT_EQ(std::stoul(place.substr(line_colon + 1, col_colon - line_colon - 1)),
            named_line(check_out))
      << c.name << "\n"
      << run.out;
}

// The report of a check and of lint says what they print: a check's one fault at the line its
// message names, lint's faults those it prints, each at its place, and the file's record.
TEST_P(RuleFileCase, Reported) {
  const rule_file_case& c = GetParam();
  const std::string dir = fixture_dir();
  for (const char* mode : {"-c", "-l"}) {
    const std::string report = dir + "/report";
    const tool_run run = run_case(c, {"--exit-codes", "-r", report, mode});
    EXPECT_EQ(run.status, c.sent ? 0 : 65) << c.name << mode;
    const auto records = report_records(file_content(report));
    ASSERT_FALSE(records.empty()) << c.name << mode;
    const nlohmann::json& file = records.back();
    EXPECT_EQ(file.value("type", ""), "file") << c.name << mode;
    const bool lint = mode[1] == 'l';
    EXPECT_EQ(file.value("outcome", ""),
              c.sent ? (lint ? "linted" : "checked") : (lint ? "linted" : "refused"))
        << c.name << mode;
    EXPECT_EQ(file.value("cause", ""), c.sent ? "ok" : "dataerr") << c.name << mode;
    EXPECT_EQ(file.value("status", -1), c.sent ? 0 : 65) << c.name << mode;
    if (c.sent) {
      EXPECT_EQ(file.value("devices", -1), static_cast<int>(c.sent->devices.size())) << c.name;
    }
    if (!lint) {
      ASSERT_EQ(records.size(), c.sent ? 1U : 2U) << c.name << "\n" << run.out;
      if (c.sent) continue;
      const std::string check_out = c.check_out.empty() ? c.out : c.check_out;
      EXPECT_EQ(records[0].value("line", 0u), named_line(check_out)) << c.name;
      EXPECT_EQ(records[0].value("severity", ""), "error") << c.name;
      continue;
    }
    expect_lint_records(run.out, records, c.name);
  }
}

// The same file in each of the other forms a rule file may be written in is loaded alike: the
// same messages, status and bytes to the engine. Where a line is so long that a form would
// move where it is cut, the forms are not the same file.
TEST_P(RuleFileCase, LoadedAlikeInEveryForm) {
  const rule_file_case& c = GetParam();
  size_t longest = 0;
  for (size_t start = 0; start < c.text.size();) {
    const size_t nl = c.text.find('\n', start);
    const size_t end = nl == std::string::npos ? c.text.size() : nl + 1;
    longest = std::max(longest, end - start);
    start = end;
  }
  if (longest > 400) GTEST_SKIP() << "a line of " << longest << " bytes";
  for (const rule_file_form& form : other_forms) {
    const tool_run run = run_case({c.name, in_form(c.text, form), c.out, c.sent, c.args}, {});
    EXPECT_EQ(run.out, c.out) << c.name << ", " << form.name;
    EXPECT_EQ(run.status, c.sent ? 0 : 254) << c.name << ", " << form.name;
    ASSERT_EQ(run.rule_sets.size(), c.sent ? 1U : 0U) << c.name << ", " << form.name;
    if (c.sent) {
      EXPECT_EQ(hex(run.rule_sets[0]), hex(bytes_of(*c.sent))) << c.name << ", " << form.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RuleFile, RuleFileCase, testing::ValuesIn(cases()), test_name);

// Files that cannot be mapped fail with one message; with -D a progress line before it tells
// why, in a load and in a check alike.
TEST(RuleFile, CannotOpen) {
  const std::string empty = fixture("");
  struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {empty, "empty file"},
      {empty + ".none", "No such file or directory"},
      {"/", "Is a directory"},
      {empty + "/x", "Not a directory"},
  };
  for (const auto& c : cases) {
    const std::string failure = "Cannot open file " + c.path + "\n";
    const std::string why = "...Cannot open " + c.path + ": " + c.reason + "\n";
    for (const auto& [args, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-f", c.path}, failure},
             {{"-c", "-f", c.path}, failure},
             {{"-D", "-f", c.path}, why + failure},
             {{"-c", "-D", "-f", c.path}, why + failure},
         }) {
      const tool_run run = run_tool(args);
      EXPECT_EQ(run.out, out) << args[0];
      EXPECT_EQ(run.status, 254);
      EXPECT_TRUE(left_clean(run)) << run.log;
    }
  }
}

// Root may read any file: as root the tool runs as user 65534 for this one. The file lies
// in a directory that user may enter, so that it is the file's own mode that refuses it.
TEST(RuleFile, CannotOpenUnreadable) {
  tool_options options;
  if (geteuid() == 0) {
    if (!unprivileged_unavailable().empty()) GTEST_SKIP() << unprivileged_unavailable();
    options.unprivileged = true;
  }
  const std::string dir = make_temp_dir("zelk_unreadable");
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const std::string path = dir + "/zelk.conf";
  std::ofstream(path) << "mac=001122334455\n";
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  const tool_run run = run_tool({"-c", "-D", "-f", path}, options);
  EXPECT_EQ(run.out,
            "...Cannot open " + path + ": Permission denied\nCannot open file " + path + "\n");
  EXPECT_EQ(run.status, 254);
  remove_tree(dir);
}

}  // namespace
