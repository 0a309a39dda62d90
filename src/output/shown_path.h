// SPDX-License-Identifier: MIT
// Text the tool did not write itself (a file name, a rule file's key, value or URL) as
// messages show it, so that it cannot forge a line of output nor send a terminal a control
// sequence, and so that the shown form reads back to the bytes: a backslash as "\\", a line
// feed, a tab and a carriage return as "\n", "\t" and "\r", any other control byte as a
// backslash and three octal digits. Controls are the bytes below 0x20, 0x7F, a byte
// 0x80-0x9F that is no part of a UTF-8 character, and the UTF-8 form of those (0xC2
// 0x80-0x9F), both of whose bytes are escaped. Every other byte is shown as it is.
#ifndef ZELK_SHOWN_PATH_H
#define ZELK_SHOWN_PATH_H

#include <stddef.h>

// The most bytes one byte of a text is shown as ("\033").
constexpr size_t shown_byte_max = 4;

// The length of the well-formed UTF-8 character of two bytes or more that s, of n bytes,
// begins with, or 0: no overlong form, no surrogate, nothing above U+10FFFF, nothing cut
// short. A text ended by its terminator may give SIZE_MAX for n.
size_t utf8_len(const unsigned char* s, size_t n);

// The first control in text, or null when it holds none; code: the control's number
// (0x01-0x1F, 0x7F, 0x80-0x9F).
const char* first_control(const char* text, unsigned* code);

// Writes the len bytes of text (a NUL byte among them shown as "\000") into out as messages
// show them, with a terminator; returns the length written. out has room for
// len * shown_byte_max + 1 bytes.
size_t escape_shown(char* out, const char* text, size_t len);

// Owns the shown form of a text for one scope: the text itself when nothing in it needs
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
