// SPDX-License-Identifier: MIT
#include "rulefile/line_reader.h"

#include <string.h>

unsigned read_line(const char* data, unsigned avail, unsigned cap) {
  const unsigned span = avail < cap ? avail : cap;
  const char* const end = data + span;
  const char* stop = first_candidate(data, span);
  // The candidates 0x02 and 0x08 are passed over; text hardly ever holds them.
  while (stop != nullptr && !is_stop(*stop))
    stop = first_candidate(stop + 1, static_cast<unsigned>(end - stop - 1));
  if (stop != nullptr && *stop == '\n') return static_cast<unsigned>(stop - data) + 1;
  if (stop != nullptr && memchr(stop, '\n', static_cast<size_t>(end - stop)) != nullptr) return 0;
  return (stop != nullptr ? 0 : span) | (avail > cap ? line_cut : 0);
}
