// SPDX-License-Identifier: MIT
#include "option_scan.h"

#include <stdio.h>
#include <string.h>

namespace {

// Whether two long options that both match a prefix would act differently, which makes the
// prefix ambiguous.
bool act_differently(const long_option* a, const long_option* b) {
  return a->has_arg != b->has_arg || a->flag != b->flag || a->val != b->val;
}

// Reads the long option in argv[scan->index], a word that begins with "--" and is not "--".
int read_long_option(option_scan* scan, int argc, char* const* argv, const long_option* longs) {
  const char* const word = argv[scan->index++];
  const char* const name = word + 2;
  const char* end = name;
  while (*end != '\0' && *end != '=') ++end;
  const size_t len = static_cast<size_t>(end - name);
  // An exact name wins; otherwise the first option the prefix matches, unless a later one it
  // matches would act differently.
  const long_option* found = nullptr;
  bool ambiguous = false;
  for (const long_option* o = longs; o->name != nullptr; ++o) {
    if (strncmp(o->name, name, len) != 0) continue;
    if (o->name[len] == '\0') {
      found = o;
      ambiguous = false;
      break;
    }
    if (found == nullptr) {
      found = o;
    } else if (act_differently(found, o)) {
      ambiguous = true;
    }
  }
  if (ambiguous) {
    fprintf(stderr, "%s: option '%s' is ambiguous; possibilities:", argv[0], word);
    for (const long_option* o = longs; o->name != nullptr; ++o) {
      if (strncmp(o->name, name, len) == 0 && (o == found || act_differently(found, o)))
        fprintf(stderr, " '--%s'", o->name);
    }
    fprintf(stderr, "\n");
    return '?';
  }
  if (found == nullptr) {
    fprintf(stderr, "%s: unrecognized option '%s'\n", argv[0], word);
    return '?';
  }
  if (*end == '=') {
    if (found->has_arg == no_argument) {
      fprintf(stderr, "%s: option '--%s' doesn't allow an argument\n", argv[0], found->name);
      return '?';
    }
    scan->value = end + 1;
  } else if (found->has_arg == required_argument) {
    if (scan->index >= argc) {
      fprintf(stderr, "%s: option '--%s' requires an argument\n", argv[0], found->name);
      return '?';
    }
    scan->value = argv[scan->index++];
  }
  if (found->flag == nullptr) return found->val;
  *found->flag = found->val;
  return 0;
}

}  // namespace

int next_option(option_scan* scan, int argc, char* const* argv, const char* shorts,
                const long_option* longs) {
  scan->value = nullptr;
  if (scan->rest == nullptr || *scan->rest == '\0') {
    scan->rest = nullptr;
    if (scan->index < 1) scan->index = 1;
    if (scan->index >= argc) return -1;
    const char* const word = argv[scan->index];
    if (word[0] != '-' || word[1] == '\0') {
      scan->value = word;
      ++scan->index;
      return 1;
    }
    if (word[1] == '-') {
      if (word[2] != '\0') return read_long_option(scan, argc, argv, longs);
      scan->index = argc;  // "--": the words after it are not read
      return -1;
    }
    scan->rest = word + 1;
  }
  const char letter = *scan->rest++;
  if (*scan->rest == '\0') ++scan->index;
  if (*shorts == '-') ++shorts;
  const char* const spec = letter == ':' ? nullptr : strchr(shorts, letter);
  if (spec == nullptr) {
    fprintf(stderr, "%s: invalid option -- '%c'\n", argv[0], letter);
    return '?';
  }
  if (spec[1] != ':') return letter;
  if (*scan->rest != '\0') {
    scan->value = scan->rest;  // "-fFILE"
    ++scan->index;
  } else if (scan->index < argc) {
    scan->value = argv[scan->index++];
  } else {
    fprintf(stderr, "%s: option requires an argument -- '%c'\n", argv[0], letter);
  }
  scan->rest = nullptr;
  return scan->value != nullptr ? letter : '?';
}
