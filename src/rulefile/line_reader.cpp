// SPDX-License-Identifier: MIT
#include "rulefile/line_reader.h"

#include <string.h>

unsigned read_line_rest(const char* data, unsigned avail, unsigned cap, unsigned stop) {
  const unsigned span = avail < cap ? avail : cap;
  // The candidates 0x02 and 0x08 are passed over; text hardly ever holds them.
  while (stop < span && !line_scan::is_stop(data[stop])) {
    const char* next = line_scan::first_candidate(data + stop + 1, span - stop - 1);
    stop = next != nullptr ? static_cast<unsigned>(next - data) : span;
  }
  if (stop < span && data[stop] == '\n') return stop + 1;
  // A piece with a NUL byte still ends at the first line feed behind it, if any.
  const bool nul = stop < span;
  if (nul && memchr(data + stop, '\n', span - stop) != nullptr) return 0;
  return (nul ? 0 : span) | (avail > cap ? line_cut : 0);
}
