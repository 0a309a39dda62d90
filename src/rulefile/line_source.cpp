#include "rulefile/line_source.h"

piece_kind next_piece_rest(line_source& src, line_piece& piece) {
  while (src.pos != src.end) {
    const char* const text = src.pos;
    const unsigned n = read_line(text, static_cast<unsigned>(src.end - text), line_cap);
    const unsigned line_no = src.line_no;
    if (n == 0) {
      piece.line_no = line_no;
      return PIECE_NUL;
    }
    const char* const end = text + n;
    const bool first_piece = src.line_start;
    src.pos = end;
    src.line_start = end[-1] == '\n';
    src.line_no = line_no + src.line_start;
    if (first_piece) {
      const char* const start = trim_head(text, end);
      src.comment = start != end && *start == '#';
    } else if (src.comment) {
      continue;
    }
    const char* const start = piece_text(text, end);
    if (start != nullptr) {
      piece = {start, static_cast<unsigned>(end - start), line_no};
      return PIECE_LINE;
    }
  }
  return PIECE_END;
}
