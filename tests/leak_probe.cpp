// SPDX-License-Identifier: MIT
// Stands in for the tool to show that the stand-in's report at exit sees what a process
// leaves behind. Usage: leak_probe FILE [device] [fd] [map]: opens the device, FILE, or
// maps FILE, and keeps what it was told to keep.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "device") == 0) {
      if (open("/dev/qintu", O_RDWR) < 0) return 1;
    } else if (strcmp(argv[i], "fd") == 0) {
      if (open(argv[1], O_RDONLY) < 0) return 1;
    } else if (strcmp(argv[i], "map") == 0) {
      const int fd = open(argv[1], O_RDONLY);
      if (fd < 0 || mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) return 1;
      close(fd);
    }
  }
  return 0;
}
