// SPDX-License-Identifier: MIT
// The lines of a mapped rule file as the parser handles them: cut into pieces of at most
// line_cap bytes, comments and empty lines left out, each with its file line number.
// Reads the mapping in place: nothing is copied, and nothing is owned, so a reader may be
// abandoned at any byte.
#ifndef ZELK_LINE_SOURCE_H
#define ZELK_LINE_SOURCE_H

#include "rulefile/fault.h"
#include "rulefile/line_reader.h"

// A piece to handle: its bytes from the first that is not a blank, never empty, never
// holding a NUL byte, and not terminated.
struct line_piece {
  const char* text;
  unsigned len;
  unsigned line_no;  // the file's own line number, 1 for the first
};

enum piece_kind {
  PIECE_LINE,  // piece holds the next piece to handle
  PIECE_NUL,   // the next piece holds a NUL byte; piece.line_no is its line
  PIECE_END,   // every byte was read
};

struct line_source {
  const char* pos;  // the first byte not yet read
  const char* end;
  unsigned line_no;  // the file line that pos lies on
  bool line_start;   // pos is the first byte of that line
  bool comment;      // that line is a comment: its later pieces are left out
  fault_sink* sink;  // told of each cut of a line, when given
};

inline line_source open_line_source(const char* data, unsigned size, fault_sink* sink = nullptr) {
  return {data, data + size, 1, true, false, sink};
}

// Whether a piece whose first byte behind its blanks is c is one to handle: not empty (a
// carriage return or a line feed there leaves nothing) and not beginning with "#".
inline bool starts_handled_piece(char c) { return c != '#' && c != '\r' && c != '\n'; }

// next_piece for the pieces that are not a whole line of at most line_cap bytes at the
// start of a file line, and for the end of the bytes.
inline piece_kind next_piece_rest(line_source& src, line_piece& piece) {
  while (src.pos != src.end) {
    const char* const text = src.pos;
    const unsigned got = read_line(text, static_cast<unsigned>(src.end - text), line_cap);
    const unsigned n = got & ~line_cut;
    const unsigned line_no = src.line_no;
    if ((got & line_cut) != 0 && src.sink != nullptr)
      tell_fault(*src.sink, WARN_LONG_LINE, line_no);
    if (n == 0) {
      piece.line_no = line_no;
      return PIECE_NUL;
    }
    const char* const end = text + n;
    const bool first_piece = src.line_start;
    src.pos = end;
    src.line_start = end[-1] == '\n';
    src.line_no = line_no + src.line_start;
    const char* const start = trim_head(text, end);
    if (first_piece) {
      src.comment = start != end && *start == '#';
    } else if (src.comment) {
      continue;
    }
    if (start != end && starts_handled_piece(*start)) {
      piece = {start, static_cast<unsigned>(end - start), line_no};
      return PIECE_LINE;
    }
  }
  return PIECE_END;
}

// Takes the pieces of src up to the next one to handle. A file line is a comment when its
// first piece begins with "#" after blanks; the later pieces of any other line are
// handled as lines of their own, left out when they are empty or begin with "#". Every
// piece, a left-out one too, is looked at for a NUL byte, which ends the file: a rule file
// is text, and a NUL byte is a zero-filled block rather than a line end.
inline piece_kind next_piece(line_source& src, line_piece& piece) {
  // Most lines are whole, short and at the start of a file line: they are cut here.
  while (src.line_start) {
    const char* const text = src.pos;
    const unsigned avail = static_cast<unsigned>(src.end - text);
    const char* const stop = first_candidate(text, avail < line_cap ? avail : line_cap);
    if (stop == nullptr || *stop != '\n') break;
    const char* const end = stop + 1;
    const unsigned line_no = src.line_no++;
    src.pos = end;
    // As trim_head, stopping at the line feed at the latest.
    const char* start = text;
    while (is_blank(*start)) ++start;
    if (starts_handled_piece(*start)) {
      piece = {start, static_cast<unsigned>(end - start), line_no};
      return PIECE_LINE;
    }
  }
  return next_piece_rest(src, piece);
}

// Takes the rest of the file line that src.pos begins, up to its line feed at lf, as a parser
// that has read that line in place: it holds no NUL byte, and no more than line_cap bytes.
inline void take_line(line_source& src, const char* lf) {
  src.pos = lf + 1;
  ++src.line_no;
}

#endif
