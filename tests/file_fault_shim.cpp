// Preloaded into the tool, changes the rule file right after the tool has mapped it, as a
// program writing the file or a file system losing it would. It acts once, on the first
// mapping of the file at ZELK_FAULT_PATH, as ZELK_FAULT says:
//   truncate=N  cut the file to N bytes
//   grow        append a line to it
//   touch       give it another modification time, its bytes unchanged
//   chmod       change its mode: only its status-change time moves
//   rename      rename a new file over its path; the mapped file keeps its bytes
//   unlink      remove its name
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool done = false;

bool is_fault_file(int fd, const char* path) {
  struct stat a;
  struct stat b;
  return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void change(const char* path, const char* fault) {
  if (strncmp(fault, "truncate=", 9) == 0) {
    if (truncate(path, atol(fault + 9)) != 0) perror("truncate");
  } else if (strcmp(fault, "grow") == 0) {
    const int fd = open(path, O_WRONLY | O_APPEND);
    if (fd < 0 || write(fd, "catid=1\n", 8) != 8) perror("grow");
    if (fd >= 0) close(fd);
  } else if (strcmp(fault, "touch") == 0) {
    const struct timespec times[2] = {{1, 0}, {1, 0}};
    if (utimensat(AT_FDCWD, path, times, 0) != 0) perror("touch");
  } else if (strcmp(fault, "chmod") == 0) {
    if (chmod(path, 0600) != 0) perror("chmod");
  } else if (strcmp(fault, "rename") == 0) {
    static char other[4096];
    snprintf(other, sizeof other, "%s.new", path);
    const int fd = open(other, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, "mac=0000000000FF\n", 17) != 17) perror("rename");
    if (fd >= 0) close(fd);
    if (rename(other, path) != 0) perror("rename");
  } else if (strcmp(fault, "unlink") == 0) {
    if (unlink(path) != 0) perror("unlink");
  }
}

using mmap_fn = void* (*)(void*, size_t, int, int, int, off_t);

void* after_mapping(void* p, int fd) {
  const char* path = getenv("ZELK_FAULT_PATH");
  const char* fault = getenv("ZELK_FAULT");
  if (p != MAP_FAILED && !done && fd >= 0 && path != nullptr && fault != nullptr &&
      is_fault_file(fd, path)) {
    done = true;
    change(path, fault);
  }
  return p;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* mmap(void* addr, size_t len, int prot, int flags,
                                                  int fd, off_t off) {
  static auto real = reinterpret_cast<mmap_fn>(dlsym(RTLD_NEXT, "mmap"));
  return after_mapping(real(addr, len, prot, flags, fd, off), fd);
}

#ifdef __GLIBC__
__attribute__((visibility("default"))) void* mmap64(void* addr, size_t len, int prot, int flags,
                                                    int fd, off64_t off) {
  using mmap64_fn = void* (*)(void*, size_t, int, int, int, off64_t);
  static auto real = reinterpret_cast<mmap64_fn>(dlsym(RTLD_NEXT, "mmap64"));
  return after_mapping(real(addr, len, prot, flags, fd, off), fd);
}
#endif

}  // extern "C"
