// SPDX-License-Identifier: MIT
#include "rulefile/shown_path.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Writes name into out as messages show it, with its terminator. out has room for
// strlen(name) * shown_byte_max + 1 bytes.
void escape_path(char* out, const char* name) {
  char* o = out;
  for (const char* p = name; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!is_control_byte(c)) {
      *o++ = static_cast<char>(c);
      continue;
    }
    *o++ = '\\';
    // A tab, line feed or carriage return takes two bytes; other control bytes take a backslash
    // and three octal digits, so 0x1B gives 0, 3, 3 and shows as "\033".
    if (c == '\n' || c == '\t' || c == '\r') {
      *o++ = c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
      continue;
    }
    *o++ = static_cast<char>('0' + (c >> 6));
    *o++ = static_cast<char>('0' + (c >> 3 & 7));
    *o++ = static_cast<char>('0' + (c & 7));
  }
  *o = '\0';
}

}  // namespace

shown_path::shown_path(const char* name) : text(name), copy(nullptr) {
  bool plain = true;
  for (const char* p = name; *p != '\0' && plain; ++p)
    plain = !is_control_byte(static_cast<unsigned char>(*p));
  // Here text still points at the caller's own string, which must outlive this object.
  if (plain) return;
  copy = static_cast<char*>(malloc(strlen(name) * shown_byte_max + 1));
  // Assigned before the null check, so a failed malloc leaves text null rather than pointing at
  // the unescaped name.
  text = copy;
  if (copy != nullptr) escape_path(copy, name);
}

// For a plain name copy is still null, which free ignores.
shown_path::~shown_path() { free(copy); }
