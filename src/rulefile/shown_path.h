// SPDX-License-Identifier: MIT
// A file name as messages show it: bytes below 0x20 and 0x7F escaped, so that a name cannot
// forge a line of output nor send a terminal a control sequence; every other byte as it is.
#ifndef ZELK_SHOWN_PATH_H
#define ZELK_SHOWN_PATH_H

#include <stddef.h>

// The most bytes one byte of a name is shown as ("\033").
constexpr size_t shown_byte_max = 4;

// Whether c is a control byte: below 0x20, or 0x7F. A terminal acts on these.
inline bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Owns the shown form of a name for one scope: the name itself when nothing in it needs
// escaping, else an escaped copy; text is null when that copy could not be had.
struct shown_path {
  const char* text;
  char* copy;
  explicit shown_path(const char* name);
  shown_path(const shown_path&) = delete;
  shown_path& operator=(const shown_path&) = delete;
  ~shown_path();
};

#endif
