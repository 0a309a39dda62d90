// SPDX-License-Identifier: MIT
// Text the tool did not write (paths, and a rule file's keys, values and URLs) as its
// messages show it: controls and the backslash escaped, so that nothing reaches a terminal
// raw and the shown form reads back to the bytes; printable text keeps its bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "test_files.h"
#include "tool_runner.h"

namespace {

// Each byte string as a rule file's key, which lint's reason quotes, and as a file's name.
TEST(ShownText, EscapedForm) {
  const struct {
    const char* raw;
    const char* shown;
  } cases[] = {
      {"a\nb", "a\\nb"},
      {"a\\nb", "a\\\\nb"},  // told apart from the line feed
      {"t\tr\r", "t\\tr\\r"},
      {"\033[2Kx\a", "\\033[2Kx\\007"},
      {"del\177", "del\\177"},
      {"csi\x9b"
       "2J",
       "csi\\2332J"},  // a C1 control byte alone
      {"csi\xc2\x9b"
       "2J",
       "csi\\302\\2332J"},                         // its UTF-8 form, both bytes
      {"top\xc2\x9f", "top\\302\\237"},            // the last C1 control, U+009F
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},            // U+00A0, the first character after them
      {"over\xe0\x80\x80", "over\xe0\\200\\200"},  // an overlong form: no character
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 text as it is
      {"raw\xa0\xff", "raw\xa0\xff"},                            // bytes of no control as they are
  };
  const std::string dir = fixture_dir();
  for (const auto& c : cases) {
    // A separator would cut the key.
    if (strpbrk(c.raw, "\n\t\r =") == nullptr) {
      const std::string key = std::string("k") + c.raw;
      const tool_run lint = run_tool({"-l", "-f", fixture(key + "=1\n")});
      EXPECT_NE(lint.out.find(std::string(":1:1: error: unknown key 'k") + c.shown + "'"),
                std::string::npos)
          << c.shown << "\n"
          << lint.out;
    }
    const std::string raw = dir + "/" + c.raw;
    ASSERT_TRUE(write_whole(raw, "mac=00112233445\n")) << raw;
    const tool_run named = run_tool({"-l", "-f", raw});
    EXPECT_EQ(named.out, dir + "/" + c.shown + ":1:5: error: '00112233445' is not 12 hex digits\n")
        << c.shown;
  }
}

// A path is shown escaped in every message and progress line.
TEST(ShownText, PathInEveryMessage) {
  const std::string dir = fixture_dir();
  const std::string raw = dir + "/a\nb\033[2Jc\t\177\r.conf";
  const std::string shown = dir + "/a\\nb\\033[2Jc\\t\\177\\r.conf";
  const std::string missing = dir + "/gone\n.conf";
  EXPECT_EQ(run_tool({"-f", missing}).out, "Cannot open file " + dir + "/gone\\n.conf\n");
  ASSERT_TRUE(write_whole(raw, file_content(ZELK_EXAMPLES_DIR "/zelk.conf"))) << raw;
  const tool_run check = run_tool({"-D", "-c", "-f", raw});
  EXPECT_NE(check.out.find("...Checked " + shown + ": rule set of"), std::string::npos)
      << check.out;
}

// Values and URLs quoted in lint's reasons are escaped; a URL holding a control, C1 ones
// in either form too, is refused, so -p never prints one.
TEST(ShownText, RuleFileBytes) {
  const tool_run value = run_tool({"-l", "-f", fixture("mac=\033]0;x\a\n")});
  EXPECT_EQ(value.out.find("error: '\\033]0;x\\007' is not 12 hex digits\n"), value.out.size() - 43)
      << value.out;
  EXPECT_EQ(value.out.find('\033'), std::string::npos);
  const struct {
    const char* url;
    const char* code;
  } urls[] = {{"http://a\x01/", "0x01"}, {"http://a\x9b/", "0x9B"}, {"http://a\xc2\x85/", "0x85"}};
  for (const auto& u : urls) {
    const std::string file = fixture(std::string("redirect_url=") + u.url + "\n");
    const tool_run lint = run_tool({"-l", "-f", file});
    EXPECT_NE(lint.out.find(std::string(":1:22: error: URL holds control byte ") + u.code),
              std::string::npos)
        << u.code << "\n"
        << lint.out;
    const tool_run load = run_tool({"-p", "-f", file});
    EXPECT_EQ(load.out, "Invalid config syntax at line 1.\n") << u.code;
    EXPECT_EQ(load.status, 254) << u.code;
  }
  // UTF-8 characters, one whose continuation byte is 0x81 (U+0101) too, are no controls.
  for (const std::string url : {"http://caf\xc3\xa9/", "http://\xc4\x81/"}) {
    const tool_run utf8 = run_tool({"-c", "-p", "-f", fixture("redirect_url=" + url + "\n")});
    EXPECT_NE(utf8.out.find("redirect_url=" + url + "\n"), std::string::npos) << utf8.out;
  }
}

}  // namespace
