// SPDX-License-Identifier: MIT
#include "output/shown_path.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

size_t utf8_len(const unsigned char* s, size_t n) {
  const unsigned char c = s[0];
  size_t len;
  unsigned char lo = 0x80;  // the bounds of the second byte
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong form
    if (c == 0xED) hi = 0x9F;  // no surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (n < len || s[1] < lo || s[1] > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (!is_continuation(s[k])) return 0;
  }
  return len;
}

namespace {

// The length of the control that s, of n bytes, begins with, where a character begins: 1 or
// 2 (the UTF-8 form of a C1 control), or 0 when it begins with none; code: the control's number.
unsigned control_len(const unsigned char* s, size_t n, unsigned* code) {
  const unsigned char c = s[0];
  if (c == 0xC2 && n > 1 && s[1] >= 0x80 && s[1] <= 0x9F) {
    *code = s[1];
    return 2;
  }
  if (!(c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))) return 0;
  *code = c;
  return 1;
}

// The length of the character s, of n bytes, begins with: a UTF-8 one, else one byte.
size_t char_len(const unsigned char* s, size_t n) {
  const size_t len = s[0] >= 0x80 ? utf8_len(s, n) : 0;
  return len != 0 ? len : 1;
}

void put_octal(char*& o, unsigned char c) {
  *o++ = '\\';
  *o++ = static_cast<char>('0' + (c >> 6));
  *o++ = static_cast<char>('0' + (c >> 3 & 7));
  *o++ = static_cast<char>('0' + (c & 7));
}

}  // namespace

const char* first_control(const char* text, unsigned* code) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (; *s != '\0'; s += char_len(s, SIZE_MAX)) {
    if (control_len(s, SIZE_MAX, code) != 0) return reinterpret_cast<const char*>(s);
  }
  return nullptr;
}

size_t escape_shown(char* out, const char* text, size_t len) {
  char* o = out;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const auto* const end = s + len;
  while (s != end) {
    // Printable ASCII, nearly all of any text, is copied without a look at its character.
    while (s != end && *s >= 0x20 && *s < 0x7F && *s != '\\') *o++ = static_cast<char>(*s++);
    if (s == end) break;
    unsigned code;
    if (const unsigned control = control_len(s, static_cast<size_t>(end - s), &code)) {
      if (control == 1 && (code == '\n' || code == '\t' || code == '\r')) {
        *o++ = '\\';
        *o++ = code == '\n' ? 'n' : code == '\t' ? 't' : 'r';
      } else {
        for (unsigned k = 0; k < control; ++k) put_octal(o, s[k]);
      }
      s += control;
    } else if (*s == '\\') {
      *o++ = '\\';
      *o++ = '\\';
      ++s;
    } else {
      const size_t n = char_len(s, static_cast<size_t>(end - s));
      memcpy(o, s, n);
      o += n;
      s += n;
    }
  }
  *o = '\0';
  return static_cast<size_t>(o - out);
}

shown_path::shown_path(const char* name) : text(name), copy(nullptr) {
  unsigned code;
  if (first_control(name, &code) == nullptr && strchr(name, '\\') == nullptr) return;
  copy = static_cast<char*>(malloc(strlen(name) * shown_byte_max + 1));
  text = copy;
  if (copy != nullptr) escape_shown(copy, name, strlen(name));
}

shown_path::~shown_path() { free(copy); }
