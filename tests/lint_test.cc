// SPDX-License-Identifier: MIT
// Lint (-l) through the built tool: every fault of a rule file, each in the GNU form with its
// place and reason, in file order; and rule text from standard input (-f -) in every mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "delivery_case.h"
#include "expected_rule_set.h"
#include "report_json.h"
#include "test_files.h"
#include "tool_runner.h"

namespace {

const std::string device = "mac=001122334455\n";
// Exactly the longest URL accepted: 7 bytes of scheme and 121 of filler make 128. The "url too
// long" case adds one more u to get the 129 bytes its message names, so a changed limit needs both
// places changed.
const std::string url128 = "http://" + std::string(121, 'u');

// A rule file and its lint output, where F stands for the file's path.
struct lint_case {
  // Shown with each failed check, as all cases run in one loop.
  const char* name;
  // The bytes of the rule file. A text with NUL bytes must be built with its length, as a plain
  // literal would end at the first NUL.
  std::string text;
  // The expected exit status is worked out from this text too: an error line in it means failure,
  // while warnings alone or no output mean success.
  std::string out;
  // Empty unless a case sets it; the two user limit cases pass -u 1 to make the second device rule
  // one too many.
  std::vector<std::string> args = {};  // options before -l
};

// Places are line:column, both counted from 1, and a column counts bytes. In "  hello=1" the key
// starts after two blanks, hence 1:3; in "catid=128" the value starts after six bytes, hence
// column 7.
std::vector<lint_case> lint_cases() {
  // The tail of each unknown-key message; the order of the keys is part of the text compared.
  const std::string keys = "; keys: mac catid enable_global_rule redirect_url";
  const std::string outside =
      "catid needs a mac or enable_global_rule line above; redirect_url and enable_zel... end "
      "a rule";
  // One warning for a line, however many pieces it takes: the comment line of 1101 bytes is longer
  // than two times 511 and is still told once. It stands at column 1 and follows the errors found
  // within the line, as it waits for the line's end; so 2:518 comes before 2:1 in the case with
  // pieces.
  const std::string long_line = "warning: line over 511 bytes, read in pieces\n";
  // Rules are numbered from 1 by their mac lines. The warning belongs to the mac line's place,
  // though only the end of the rule can show that no catid line came. A rule refused by the -u
  // limit gets the limit error and not this one as well.
  const auto bare = [](int rule) {
    return "warning: device rule " + std::to_string(rule) +
           " has no catid line; add its categories or remove it\n";
  };
  const std::string url_cut =
      "error: a URL cannot hold '=' or a blank: the separators cut it; the value was read as ";
  // The texts are exact, so a changed message or place fails here. In the NUL case the length 14
  // counts both NUL bytes and the last line end, and the second NUL gives no diagnostic, as
  // nothing is read after the first. In the case with pieces, 7 bytes of "catid=5" and 510 blanks
  // put the x at column 518, past the first 511 bytes.
  return {
      {"clean file", device + "catid=5\n", ""},
      // every error
      {"no key", "= =\n", "F:1:1: error: no key; write KEY=VALUE\n"},
      {"unknown key", "  hello=1\n", "F:1:3: error: unknown key 'hello'" + keys + "\n"},
      {"no value", "mac\n", "F:1:1: error: 'mac' needs a value\n"},
      {"catid without value", device + "catid=\n", "F:2:1: error: 'catid' needs a value\n"},
      {"more than one value", device + "catid=5 # five\n",
       "F:2:9: error: 'catid' takes one value; comments need their own line\n"},
      {"switch value", "enable_global_rule=on\n", "F:1:20: error: 'on' is not 0 or 1\n"},
      {"mac text", "mac=00:11:22:33:44:55\n",
       "F:1:5: error: '00:11:22:33:44:55' is not 12 hex digits\n"},
      {"catid outside a rule", "catid=5\n", "F:1:1: error: " + outside + "\n"},
      {"id just out of range", device + "catid=128\n",
       "F:2:7: error: category 128 is out of range (0-127)\n"},
      {"id out of range", device + "catid=200\n",
       "F:2:7: error: category 200 is out of range (0-127)\n"},
      {"negative id", device + "catid = -1\n",
       "F:2:9: error: category -1 is out of range (0-127)\n"},
      {"id not in the catalogue", device + "catid=7\n",
       "F:2:7: error: category 7 is not in the catalogue\n"},
      {"id not a number", device + "catid=abc\n", "F:2:7: error: category 'abc' is not a number\n"},
      {"url scheme", "redirect_url=ftp://x/\n",
       "F:1:14: error: 'ftp://x/' lacks http:// or https://\n"},
      {"url too long", "redirect_url=" + url128 + "u\n",
       "F:1:14: error: URL of 129 bytes; 128 at most\n"},
      {"url control byte", "redirect_url=http://a/\x1b[31m\n",
       "F:1:23: error: URL holds control byte 0x1B\n"},
      {"user limit",
       device + "mac=001122334456\ncatid=5\nmac=001122334457\ncatid=7\n",
       "F:1:1: " + bare(1) +
           "F:2:1: error: device rule 2 is over the limit of 1 (-u)\n"
           "F:5:7: error: category 7 is not in the catalogue\n",
       {"-u", "1"}},
      {"NUL byte", device + std::string("catid=1\0 x\n#\0\n", 14),
       "F:2:8: error: NUL byte; the rest is not read\n"},
      {"repeated address", device + "mac=00112233445A\nmac=0011223344a5\nmac=001122334455\n",
       "F:1:1: " + bare(1) + "F:2:1: " + bare(2) + "F:3:1: " + bare(3) + "F:4:1: " + bare(4) +
           "F:4:5: error: MAC 001122334455 given twice, first at line 1\n"},
      // repeated addresses are told once the file is read, each in file order, at the line
      // that repeats one; faulty mac lines give no address to repeat
      {"repeated addresses after the other faults",
       "mac=0011AABBCCDD\ncatid=1\nmac=00112233445A\ncatid=2\nmac=0011aabbccdd\ncatid=3\n"
       "mac=0011\ncatid=4\nmac=0011\ncatid=5\nmac=00112233445a\ncatid=6\ncatid=7\n",
       "F:7:5: error: '0011' is not 12 hex digits\n"
       "F:9:5: error: '0011' is not 12 hex digits\n"
       "F:13:7: error: category 7 is not in the catalogue\n"
       "F:5:5: error: MAC 0011aabbccdd given twice, first at line 1\n"
       "F:11:5: error: MAC 00112233445a given twice, first at line 3\n"},
      // a URL cut by the separators, unless what follows it is a comment
      {"url holding '='", "redirect_url=http://a/?x=1\n", "F:1:25: " + url_cut + "'http://a/?x'\n"},
      {"url holding a blank", "redirect_url = http://a/b c\n",
       "F:1:26: " + url_cut + "'http://a/b'\n"},
      {"url and a comment", "redirect_url=http://a/ # home\n",
       "F:1:24: error: 'redirect_url' takes one value; comments need their own line\n"},
      // every warning
      {"number tail", "enable_global_rule=1x\ncatid=5th\n",
       "F:1:21: warning: '1x' is read as 1; the rest is ignored\n"
       "F:2:8: warning: '5th' is read as 5; the rest is ignored\n"},
      {"mac tail", "mac=0011AABBCCDDEEFF\ncatid=5\n",
       "F:1:17: warning: '0011AABBCCDDEEFF' is read as its first 12 digits\n"},
      {"url again", "redirect_url=http://a/\nredirect_url=http://b/\n",
       "F:2:1: warning: 'redirect_url' given again; this one replaces line 1\n"},
      {"switch again", "enable_global_rule=1\ncatid=1\nenable_default_rule=0\n",
       "F:3:1: warning: 'enable_default_rule' given again; this one replaces line 1\n"},
      {"long line",
       device + "catid=5" + std::string(600, ' ') + "\n#" + std::string(1100, 'x') + "\n",
       "F:2:1: " + long_line + "F:3:1: " + long_line},
      {"feature line", device + "catid=5\n enable_zelk_x=1\n",
       "F:3:2: warning: 'enable_zelk_x' has no effect but to end the current rule; remove it\n"},
      {"device rules without categories",
       device + "# none\nmac=001122334456\ncatid=5\nmac=001122334457\nredirect_url=http://a/\n"
                "mac=001122334458\n",
       "F:1:1: " + bare(1) + "F:5:1: " + bare(3) + "F:7:1: " + bare(4)},
      {"an id twice in one rule",
       "enable_global_rule=1\ncatid=5\ncatid=6\nmac=001122334456\ncatid=5\n"
       "enable_default_rule=1\ncatid = 5\n",
       "F:6:1: warning: 'enable_default_rule' given again; this one replaces line 1\n"
       "F:7:9: warning: category 5 is already in this rule; this line adds nothing\n"},
      {"an id twice on plain catid lines", device + "catid=5\ncatid=56\ncatid=5\ncatid=56\n",
       "F:4:7: warning: category 5 is already in this rule; this line adds nothing\n"
       "F:5:7: warning: category 56 is already in this rule; this line adds nothing\n"},
      // accepted as it is meant: no warning
      {"a faulty catid line is the rule's", device + "catid=7\n",
       "F:2:7: error: category 7 is not in the catalogue\n"},
      // one mistake, one diagnostic
      {"faulty mac line still opens a rule", "mac=0011\ncatid=5\ncatid=7\n",
       "F:1:5: error: '0011' is not 12 hex digits\n"
       "F:3:7: error: category 7 is not in the catalogue\n"},
      {"global line without a value still opens a rule", "enable_global_rule\ncatid=5\n",
       "F:1:1: error: 'enable_global_rule' needs a value\n"},
      {"lines under an unknown key", "mca=001122334455\ncatid=5\ncatid=6\n",
       "F:1:1: error: unknown key 'mca'" + keys + "\n"},
      {"a run outside a rule is one fault",
       "redirect_url=http://a/\ncatid=5\ncatid=6\n# c\ncatid=8\n",
       "F:2:1: error: " + outside + "\n"},
      {"user limit once",
       device + "mac=001122334456\nmac=001122334457\ncatid=5\n",
       "F:1:1: " + bare(1) + "F:2:1: error: device rule 2 is over the limit of 1 (-u)\n",
       {"-u", "1"}},
      {"pieces of a long line are one fault",
       device + "catid=5" + std::string(510, ' ') + "x y z\n",
       "F:2:518: error: unknown key 'x'" + keys + "\nF:2:1: " + long_line},
      {"one diagnostic per line", device + "catid=7x\n",
       "F:2:7: error: category 7 is not in the catalogue\n"},
      // several faults, in file order
      {"several faults",
       "redirect_url=http:/x\nenable_global_rule=1\ncatid=1\ncatid=7\nbogus\nmac=0011AABBCCDD\n"
       "catid=39\nmac=0011aabbccdd\ncatid=5\n",
       "F:1:14: error: 'http:/x' lacks http:// or https://\n"
       "F:4:7: error: category 7 is not in the catalogue\n"
       "F:5:1: error: unknown key 'bogus'" +
           keys +
           "\n"
           "F:8:5: error: MAC 0011aabbccdd given twice, first at line 6\n"},
  };
}

// Puts the real path in place of each F that begins a line. The text is taken by value, as it is
// changed in place.
std::string with_path(std::string out, const std::string& path) {
  // The step passes the inserted path and its colon, so an "F:" within the path itself is never
  // replaced.
  for (size_t at = 0; (at = out.find("F:", at)) != std::string::npos; at += path.size() + 1) {
    // Only an F at the start of a line stands for the path; one inside a message is left as it is.
    if (at == 0 || out[at - 1] == '\n') {
      out.replace(at, 1, path);
    } else {
      // Makes up for the loop's step, so that the search moves on by two, just past this "F:".
      // With at 5 and a path of 20 bytes, 5 - 19 + 21 is 7; the value between wraps below zero,
      // which is well defined for size_t.
      at -= path.size() - 1;
    }
  }
  return out;
}

TEST(Lint, EveryFaultWithItsPlaceAndReason) {
  for (const auto& c : lint_cases()) {
    const std::string path = fixture(c.text);
    std::vector<std::string> args = c.args;
    // The case's own options come first, so that -u is already set when -l and the file are
    // reached.
    args.insert(args.end(), {"-l", "-f", path});
    const tool_run run = run_tool(args);
    EXPECT_EQ(run.out, with_path(c.out, path)) << c.name;
    // The colons and blanks around the word match the severity field of a diagnostic, so a message
    // that merely mentions an error does not count.
    const bool error = c.out.find(": error: ") != std::string::npos;
    EXPECT_EQ(run.status, error ? 254 : 0) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_TRUE(run.rule_sets.empty()) << c.name;
    // Lint needs no engine: the device is not even opened, which the empty list of rule sets alone
    // would not show.
    EXPECT_EQ(run.log.find("open /dev/qintu"), std::string::npos) << c.name;
    EXPECT_TRUE(left_clean(run)) << c.name << run.log;
    // The report holds the same faults, and the file's class.
    const std::string report = fixture_dir() + "/report";
    // Put in front of the whole list, so the second run lints the same file with the same options
    // and differs only in its status codes and the report.
    args.insert(args.begin(), {"--exit-codes", "-r", report});
    const tool_run reported = run_tool(args);
    // With --exit-codes a faulty file gives 65, the data error of sysexits.h, in place of 254.
    EXPECT_EQ(reported.status, error ? 65 : 0) << c.name;
    const auto records = report_records(file_content(report));
    expect_lint_records(reported.out, records, c.name);
    // back() on an empty vector is undefined, so the last record is read only when there is one.
    if (!records.empty()) {
      EXPECT_EQ(records.back().value("cause", ""), error ? "dataerr" : "ok") << c.name;
    }
  }
}

// Every file is linted, the status tells whether any had an error; -p adds the canonical text
// of a file without errors after its diagnostics, and -D a summary that ends each file.
TEST(Lint, FilesSummariesAndText) {
  // Gives a warning and no error, so it still has canonical text to print; there the value stands
  // as 5, without the x.
  const std::string good = fixture(device + "catid=5x\n");
  const std::string bad = fixture("bogus\n");
  const std::string empty = fixture("");
  // 234 bytes are the fixed 212 and 22 for the one device, as in bytes_of.
  const std::string text =
      "# rule set of 234 bytes: global rule off, 1 device rules\n"
      "enable_global_rule=0\n"
      "mac=001122334455\n"
      "catid=5\n";
  // Column 8 is the x, the first byte ignored, while the value itself starts at column 7.
  const std::string warn = good + ":2:8: warning: '5x' is read as 5; the rest is ignored\n";
  const std::string unknown = bad +
                              ":1:1: error: unknown key 'bogus'; keys: mac catid "
                              "enable_global_rule redirect_url\n";
  // The order of the files differs between cases to show that a faulty or empty one does not stop
  // the next from being linted, and that a later good file does not clear the 254.
  const delivery_case cases[] = {
      {{"-l", "-f", bad, "-f", good}, unknown + warn, 254, {}},
      {{"--lint", "-D", "-p", "-f", good, "-f", bad},
       warn + text + "...Linted " + good + ": 0 errors, 1 warnings\n" + unknown + "...Linted " +
           bad + ": 1 errors, 0 warnings\n",
       254,
       {}},
      {{"-l", "-p", "-f", empty, "-f", good},
       empty + ":1:1: error: cannot read: empty file\n" + warn + text,
       254,
       {}},
      // a load before -l is a load
      {{"-f", good, "-l", "-f", good},
       warn,
       0,
       {bytes_of({false, {}, "", {{"001122334455", {5}}}})}},
  };
  for (const auto& c : cases) expect_delivery(c);

  // No file is made under this name, so opening it fails.
  const std::string missing = bad + ".none";
  const tool_run run = run_tool({"-l", "-f", missing, "-f", good});
  // The paths and the warning enter the pattern unescaped, so they must hold nothing a regular
  // expression reads as an operator; a dot still matches itself.
  EXPECT_TRUE(
      std::regex_match(run.out, std::regex(missing + ":1:1: error: cannot read: " +
                                           libc_text("No such file or directory") + "\n" + warn)))
      << run.out;
  EXPECT_EQ(run.status, 254);
}

// A file that changes while lint reads it is one error of the whole file.
TEST(Lint, ChangedWhileRead) {
  if (!tool_takes_preload()) GTEST_SKIP() << "the file is changed by a preloaded library";
  const std::string path = fixture("bogus\n");
  tool_options options;
  options.preload = FILE_FAULT_SHIM_PATH;
  // The path must name the linted file itself, as the library compares device and inode before it
  // acts. grow appends a line once the tool has mapped the file.
  options.env = {"ZELK_FAULT_PATH=" + path, "ZELK_FAULT=grow"};
  const tool_run run = run_tool({"-l", "-f", path}, options);
  // What was found in the bytes already mapped is still told; the change comes after it, at 1:1
  // because it has no line of its own.
  EXPECT_EQ(run.out, path +
                         ":1:1: error: unknown key 'bogus'; keys: mac catid enable_global_rule "
                         "redirect_url\n" +
                         path + ":1:1: error: file changed while read\n");
  EXPECT_EQ(run.status, 254);
}

// Where no lease can be had (a file of another owner), lint reads a private copy: its
// warnings that wait for a line's end are told after the copy is gone.
TEST(Lint, ReadAsACopy) {
  if (on_driver()) GTEST_SKIP() << "run on the host only";
  if (tool_wrapped()) GTEST_SKIP() << "the other user may not write the wrapper's log";
  if (!unprivileged_unavailable().empty()) GTEST_SKIP() << unprivileged_unavailable();
  // A file that the other user may read, in a directory it may enter.
  const std::string dir = make_temp_dir("zelk_lint");
  const std::string path = dir + "/zelk.conf";
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  {
    // The block closes the stream, which writes out its buffer before the tool reads the file.
    std::ofstream out(path);
    // The last line has 601 bytes, over the 511, so its warning is still waiting when the end of
    // the text is reached.
    out << device << "catid=7\n#" << std::string(600, 'x') << "\n";
  }
  // Set outright, as the mode of a new file depends on the umask: under 077 the other user could
  // not read it.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  tool_options options;
  // Linux grants a lease only to the file's owner or a process with CAP_LEASE, so another user
  // without privileges is refused one.
  options.unprivileged = true;
  const tool_run run = run_tool({"-l", "-f", path}, options);
  EXPECT_EQ(run.out, path + ":2:7: error: category 7 is not in the catalogue\n" + path +
                         ":3:1: warning: line over 511 bytes, read in pieces\n");
  EXPECT_EQ(run.status, 254);
  // Shows that this user's read really goes through a copy; lint's output alone would look the
  // same if a lease had been granted.
  const tool_run check = run_tool({"-D", "-c", "-f", path}, options);
  EXPECT_NE(check.out.find("as a copy"), std::string::npos) << check.out;
  remove_tree(dir);
}

// Rule text from standard input: read whole, then parsed as a file's bytes, in every mode.
TEST(StandardInput, EveryMode) {
  const std::string text = device + "catid=39\n";
  // What the engine must get in every case that loads, as those all share the same input text.
  const std::string one = bytes_of({false, {}, "", {{"001122334455", {39}}}});
  const std::string canonical =
      "# rule set of 234 bytes: global rule off, 1 device rules\n"
      "enable_global_rule=0\n"
      "mac=001122334455\n"
      "catid=39\n";
  // The bound of 1 MiB, in short comment lines.
  std::string bound;
  // 524288 lines of two bytes are 1048576 bytes, the bound itself. Comments alone make a valid
  // rule set, so the check accepts it.
  for (int i = 0; i < 524288; ++i) bound += "#\n";
  // One byte over the bound.
  const std::string big = bound + "#";
  struct {
    const char* name;
    std::string input;
    std::vector<std::string> args;
    // Messages of a load or check name the input "-", while lint's diagnostics name it "<stdin>".
    std::string out;
    int status;
    // How many rule sets reach the engine: none for a check, lint or refused text, and one for
    // "twice", whose first -f - loads before the second fails.
    size_t loaded;
  } cases[] = {
      {"load", text, {"-f", "-"}, "", 0, 1},
      {"check", text, {"-c", "-f", "-"}, "", 0, 0},
      {"print", text, {"-p", "-f", "-"}, canonical, 0, 1},
      {"lint",
       text + "catid=7\n",
       {"-l", "-f", "-"},
       "<stdin>:3:7: error: category 7 is not in the catalogue\n",
       254,
       0},
      {"faulty text", "catid=5\n", {"-f", "-"}, "Invalid config syntax at line 1.\n", 254, 0},
      {"empty input",
       "",
       {"-D", "-f", "-"},
       "...Cannot open -: empty input\nCannot open file -\n",
       254,
       0},
      {"empty input, lint",
       "",
       {"-l", "-f", "-"},
       "<stdin>:1:1: error: cannot read: empty input\n",
       254,
       0},
      {"the bound and no more", bound, {"-c", "-f", "-"}, "", 0, 0},
      {"over the bound", big, {"-f", "-"}, "Rule text - is over 1048576 bytes\n", 254, 0},
      {"over the bound, lint",
       big,
       {"-l", "-f", "-"},
       "<stdin>:1:1: error: input over 1048576 bytes\n",
       254,
       0},
      // the stream is read once: the second -f - sees an empty input
      {"twice", text, {"-f", "-", "-f", "-"}, "Cannot open file -\n", 254, 1},
      {"twice, lint",
       text,
       {"-l", "-f", "-", "-f", "-"},
       "<stdin>:1:1: error: cannot read: empty input\n",
       254,
       0},
  };
  for (const auto& c : cases) {
    tool_options options;
    // Set apart from the input, as some cases pipe in nothing at all and expect that to be told as
    // empty input.
    options.piped_input = true;
    options.input = c.input;
    const tool_run run = run_tool(c.args, options);
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
    // Must stop the test on a mismatch, as the first rule set is read just below.
    ASSERT_EQ(run.rule_sets.size(), c.loaded) << c.name;
    if (c.loaded != 0) {
      // Compared as hex so that a failure prints readable bytes.
      EXPECT_EQ(hex(run.rule_sets[0]), hex(one)) << c.name;
    }
    EXPECT_TRUE(left_clean(run)) << c.name << run.log;
  }
}

}  // namespace
