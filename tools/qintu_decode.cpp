// Prints recorded engine buffers as rule files in canonical form.
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "catalogue/catalogue.h"
#include "engine/rule_set.h"
#include "engine/rule_set_text.h"

namespace {

// Whether the len bytes at buf have the size of an engine buffer; says why not on stderr.
bool is_engine_buffer(const uint8_t* buf, size_t len) {
  if (len < sizeof(rule_hdr)) {
    fprintf(stderr, "rule set of %zu bytes is shorter than its header\n", len);
    return false;
  }
  const unsigned n = buf[offsetof(rule_hdr, mac_rule_cnt)];
  if (len != rule_set_size(n)) {
    fprintf(stderr, "rule set of %zu bytes does not hold %u device rules\n", len, n);
    return false;
  }
  return true;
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
    FILE* f = fopen(argv[i], "rb");
    if (f == nullptr) {
      perror(argv[i]);
      status = 1;
      continue;
    }
    static uint8_t buf[65536];
    const size_t len = fread(buf, 1, sizeof buf, f);
    fclose(f);
    if (is_engine_buffer(buf, len)) {
      print_rule_set_text(buf, len);
    } else {
      status = 1;
    }
  }
  return status;
}
