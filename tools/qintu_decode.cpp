// SPDX-License-Identifier: MIT
// Prints recorded engine buffers as rule files in canonical form.
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "catalogue/catalogue.h"
#include "engine/qintu_layout.h"
#include "engine/rule_set_text.h"

namespace {

// Room for the largest rule set and one byte more, so that a longer file is told, not cut.
uint8_t buf[QINTU_RULE_SET_MAX + 1];

// Whether the len bytes at buf are a rule set the engine takes; says why not on stderr.
bool is_engine_buffer(const char* path, size_t len) {
  if (len > QINTU_RULE_SET_MAX) {
    fprintf(stderr, "%s: longer than the largest rule set (%u bytes)\n", path, QINTU_RULE_SET_MAX);
    return false;
  }
  if (len < QINTU_HDR_SIZE) {
    fprintf(stderr, "%s: rule set of %zu bytes is shorter than its header\n", path, len);
    return false;
  }
  const char* why = qintu_check_rule_set(buf, static_cast<uint32_t>(len));
  if (why != nullptr) {
    fprintf(stderr, "%s: rule set of %zu bytes refused: %s\n", path, len, why);
    return false;
  }
  return true;
}

// Reads the file at path into buf; its length, or -1 after saying why not.
long read_rule_set(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    perror(path);
    return -1;
  }
  const size_t len = fread(buf, 1, sizeof buf, f);
  const bool failed = ferror(f) != 0;
  const int err = errno;
  fclose(f);
  if (failed) {
    fprintf(stderr, "%s: %s\n", path, strerror(err));
    return -1;
  }
  return static_cast<long>(len);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s ruleset.bin...\n", argv[0]);
    return 2;
  }
  if (init_support_cat() < 0) return 1;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const long len = read_rule_set(argv[i]);
    if (len >= 0 && is_engine_buffer(argv[i], static_cast<size_t>(len))) {
      print_rule_set_text(buf, static_cast<size_t>(len));
    } else {
      status = 1;
    }
  }
  return status;
}
