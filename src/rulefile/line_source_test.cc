// SPDX-License-Identifier: MIT
#include "rulefile/line_source.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every piece the source hands out as "line_no:text|", a NUL byte as "NUL line_no", with
// what was printed on the way.
struct transcript {
  std::string pieces;
  std::string printed;
};

// The cuts of lines are told to a load's sink, which prints "zelk.conf overflow" for each.
transcript pieces_of(const std::string& data) {
  fault_sink sink = make_load_sink("x", false, false);
  line_source src = open_line_source(data.data(), static_cast<unsigned>(data.size()), &sink);
  transcript t;
  testing::internal::CaptureStdout();
  for (;;) {
    line_piece piece;
    const piece_kind kind = next_piece(src, piece);
    if (kind == PIECE_END) break;
    if (kind == PIECE_NUL) {
      t.pieces += "NUL " + std::to_string(piece.line_no);
      break;
    }
    t.pieces += std::to_string(piece.line_no) + ":" + std::string(piece.text, piece.len) + "|";
  }
  fflush(stdout);
  t.printed = testing::internal::GetCapturedStdout();
  return t;
}

TEST(LineSource, PiecesCommentsAndLineNumbers) {
  const std::string x(600, 'x');
  const std::string over = "zelk.conf overflow\n";
  struct {
    const char* name;
    std::string data;
    std::string pieces;
    std::string printed;
  } cases[] = {
      {"lines", "a=1\nb 2\nc", "1:a=1\n|2:b 2\n|3:c|", ""},
      {"comments and empty lines count", "# x\n\n  \t\n \r\nk v\n", "5:k v\n|", ""},
      {"blanks in front are left out", " \v\f\tk v\n", "1:k v\n|", ""},
      {"carriage return first: empty", "\rk v\nz\n", "2:z\n|", ""},
      {"a last line of blanks is empty", "k\n   ", "1:k\n|", ""},
      {"0x02 and 0x08 are text", "a\x02\x08z\n#\x08\n", "1:a\x02\x08z\n|", ""},
      {"exactly the cap", std::string(510, 'k') + "\nz\n",
       "1:" + std::string(510, 'k') + "\n|2:z\n|", ""},
      {"long line: its pieces are lines", "k" + x + "\nz\n",
       "1:k" + x.substr(0, 510) + "|1:" + x.substr(510) + "\n|2:z\n|", over},
      {"one byte over: the line feed alone is left", std::string(511, 'k') + "\nz\n",
       "1:" + std::string(511, 'k') + "|2:z\n|", over},
      {"long comment: its pieces are left out", "#" + x + x + "\nz\n", "2:z\n|", over + over},
      {"blanks before a long comment", "  #" + x + "\nz\n", "2:z\n|", over},
      {"later piece beginning with # is left out alone",
       std::string(511, 'k') + "#" + "\n" + std::string(511, 'k') + "  #\n",
       "1:" + std::string(511, 'k') + "|2:" + std::string(511, 'k') + "|", over + over},
      {"later piece of blanks", std::string(511, 'k') + "   \n", "1:" + std::string(511, 'k') + "|",
       over},
      {"NUL in a line", std::string("a\nb\0c\n", 6), "1:a\n|NUL 2", ""},
      {"NUL in a comment", std::string("# a\0\nz\n", 7), "NUL 1", ""},
      {"NUL in a later piece of a comment", "#" + x + std::string(1, '\0') + "\n", "NUL 1", over},
      {"NUL behind the last line feed", std::string("a\n\0", 3), "1:a\n|NUL 2", ""},
      {"NUL in the piece after a cut", std::string(511, 'k') + std::string("\0\n", 2),
       "1:" + std::string(511, 'k') + "|NUL 1", over},
  };
  for (const auto& c : cases) {
    const transcript t = pieces_of(c.data);
    EXPECT_EQ(t.pieces, c.pieces) << c.name;
    EXPECT_EQ(t.printed, c.printed) << c.name;
  }
}

TEST(LineSource, WholeLinesTakenInPlace) {
  const std::string data = "catid=5\n" + std::string(511, 'k') + "catid=5\nz\ncatid=";
  line_source src = open_line_source(data.data(), static_cast<unsigned>(data.size()));
  ASSERT_TRUE(src.line_start);
  take_line(src, data.data() + 7);
  EXPECT_EQ(src.pos, data.data() + 8);
  EXPECT_EQ(src.line_no, 2U);
  // Not at the start of a file line: the rest of a cut line is no line of its own.
  line_piece piece;
  ASSERT_EQ(next_piece(src, piece), PIECE_LINE);
  EXPECT_FALSE(src.line_start);
  ASSERT_EQ(next_piece(src, piece), PIECE_LINE);
  EXPECT_EQ(std::string(piece.text, piece.len), "catid=5\n");
  EXPECT_EQ(piece.line_no, 2U);
  ASSERT_TRUE(src.line_start);
  take_line(src, src.pos + 1);
  EXPECT_EQ(src.line_no, 4U);
  ASSERT_EQ(next_piece(src, piece), PIECE_LINE);
  EXPECT_EQ(std::string(piece.text, piece.len), "catid=");
  EXPECT_EQ(piece.line_no, 4U);
  EXPECT_FALSE(src.line_start);
  EXPECT_EQ(next_piece(src, piece), PIECE_END);
}

}  // namespace
