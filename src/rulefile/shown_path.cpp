// SPDX-License-Identifier: MIT
#include "rulefile/shown_path.h"

#include <stdlib.h>
#include <string.h>

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

size_t escape_path(char* out, const char* name) {
  char* o = out;
  for (const char* p = name; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!is_control(c)) {
      *o++ = static_cast<char>(c);
      continue;
    }
    *o++ = '\\';
    if (c == '\n' || c == '\t' || c == '\r') {
      *o++ = c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
      continue;
    }
    *o++ = static_cast<char>('0' + (c >> 6));
    *o++ = static_cast<char>('0' + (c >> 3 & 7));
    *o++ = static_cast<char>('0' + (c & 7));
  }
  *o = '\0';
  return static_cast<size_t>(o - out);
}

shown_path::shown_path(const char* name) : text(name), copy(nullptr) {
  bool plain = true;
  for (const char* p = name; *p != '\0' && plain; ++p)
    plain = !is_control(static_cast<unsigned char>(*p));
  if (plain) return;
  copy = static_cast<char*>(malloc(strlen(name) * shown_byte_max + 1));
  text = copy;
  if (copy != nullptr) escape_path(copy, name);
}

shown_path::~shown_path() { free(copy); }
