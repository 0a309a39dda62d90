// Prints recorded engine buffers as rule files in canonical form.
#include <stdio.h>
#include <stdlib.h>

#include "rule_set_text.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s ruleset.bin...\n", argv[0]);
    return 2;
  }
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
    if (write_rule_set_text(stdout, buf, len) < 0) status = 1;
  }
  return status;
}
