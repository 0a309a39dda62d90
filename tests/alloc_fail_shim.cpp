// SPDX-License-Identifier: MIT
// Preloaded with the tool: fails one of the tool's own heap allocations on request and
// reports what the tool still holds at exit. Only calls made from the tool's executable
// count; the C library's own (stdout's buffer, getopt) pass untouched. Settings, from the
// environment:
//   ALLOC_FAIL_NTH  a number N: the Nth counted call fails (NULL, or MAP_FAILED), errno ENOMEM
//   ALLOC_FAIL_LOG  file to which "call N KIND" lines (with " failed" for the failed one)
//                   and, at exit, "exit calls=N live=N" are appended
// Counted: malloc, calloc, strdup, and mmap of anonymous memory; free and munmap of what
// they gave end its life.
// It defines mmap and mmap64 both, so it must see the C library's plain declarations.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void __libc_free(void*);
}

namespace {

// The executable's code, where a counted call comes from.
constexpr int max_ranges = 8;
uintptr_t range_lo[max_ranges];
uintptr_t range_hi[max_ranges];
int ranges = 0;

int calls = 0;
long fail_nth = 0;

constexpr int max_live = 64;
void* live[max_live];
int live_count = 0;

void append_log(const char* text) {
  const char* path = getenv("ALLOC_FAIL_LOG");
  if (path == nullptr) return;
  using open_fn = int (*)(const char*, int, ...);
  static open_fn real_open = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, "open"));
  const int fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, text, strlen(text)) < 0) {
  }
  close(fd);
}

int note_executable(dl_phdr_info* info, size_t, void*) {
  for (int i = 0; i < info->dlpi_phnum && ranges < max_ranges; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    range_lo[ranges] = info->dlpi_addr + ph.p_vaddr;
    range_hi[ranges] = range_lo[ranges] + ph.p_memsz;
    ++ranges;
  }
  return 1;  // the first object is the executable
}

__attribute__((constructor)) void start() {
  dl_iterate_phdr(note_executable, nullptr);
  const char* n = getenv("ALLOC_FAIL_NTH");
  fail_nth = n != nullptr ? strtol(n, nullptr, 10) : 0;
}

__attribute__((destructor)) void finish() {
  char line[64];
  snprintf(line, sizeof line, "exit calls=%d live=%d\n", calls, live_count);
  append_log(line);
}

bool from_tool(const void* ret) {
  const auto a = reinterpret_cast<uintptr_t>(ret);
  for (int i = 0; i < ranges; ++i) {
    if (a >= range_lo[i] && a < range_hi[i]) return true;
  }
  return false;
}

// Counts a call of the tool's; true when it is the one to fail.
bool counted_call_fails(const char* kind) {
  const bool fail = ++calls == fail_nth;
  char line[64];
  snprintf(line, sizeof line, "call %d %s%s\n", calls, kind, fail ? " failed" : "");
  append_log(line);
  if (fail) errno = ENOMEM;
  return fail;
}

void* hold(void* p) {
  if (p != nullptr && p != MAP_FAILED && live_count < max_live) live[live_count++] = p;
  return p;
}

void release(void* p) {
  for (int i = 0; i < live_count; ++i) {
    if (live[i] == p) {
      live[i] = live[--live_count];
      return;
    }
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* malloc(size_t size) {
  if (!from_tool(__builtin_return_address(0))) return __libc_malloc(size);
  return counted_call_fails("malloc") ? nullptr : hold(__libc_malloc(size));
}

__attribute__((visibility("default"))) void* calloc(size_t n, size_t size) {
  if (!from_tool(__builtin_return_address(0))) return __libc_calloc(n, size);
  return counted_call_fails("calloc") ? nullptr : hold(__libc_calloc(n, size));
}

__attribute__((visibility("default"))) char* strdup(const char* s) {
  const bool tool = from_tool(__builtin_return_address(0));
  if (tool && counted_call_fails("strdup")) return nullptr;
  const size_t len = strlen(s) + 1;
  auto* p = static_cast<char*>(__libc_malloc(len));
  if (p != nullptr) memcpy(p, s, len);
  return tool ? static_cast<char*>(hold(p)) : p;
}

__attribute__((visibility("default"))) void free(void* p) {
  if (p != nullptr) release(p);
  __libc_free(p);
}

}  // extern "C"

namespace {

template <typename Off>
void* counted_mmap(const char* name, const void* caller, void* addr, size_t len, int prot,
                   int flags, int fd, Off off) {
  using mmap_fn = void* (*)(void*, size_t, int, int, int, Off);
  const auto real = reinterpret_cast<mmap_fn>(dlsym(RTLD_NEXT, name));
  const bool counted = (flags & MAP_ANONYMOUS) != 0 && from_tool(caller);
  if (counted && counted_call_fails("mmap")) return MAP_FAILED;
  void* p = real(addr, len, prot, flags, fd, off);
  return counted ? hold(p) : p;
}

}  // namespace

extern "C" {

// A build with 64-bit file offsets calls mmap64 under that name.
__attribute__((visibility("default"))) void* mmap(void* addr, size_t len, int prot, int flags,
                                                  int fd, off_t off) {
  return counted_mmap("mmap", __builtin_return_address(0), addr, len, prot, flags, fd, off);
}

__attribute__((visibility("default"))) void* mmap64(void* addr, size_t len, int prot, int flags,
                                                    int fd, off64_t off) {
  return counted_mmap("mmap64", __builtin_return_address(0), addr, len, prot, flags, fd, off);
}

__attribute__((visibility("default"))) int munmap(void* addr, size_t len) {
  using munmap_fn = int (*)(void*, size_t);
  static munmap_fn real = reinterpret_cast<munmap_fn>(dlsym(RTLD_NEXT, "munmap"));
  release(addr);
  return real(addr, len);
}

}  // extern "C"
