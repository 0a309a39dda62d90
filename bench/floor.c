/* SPDX-License-Identifier: MIT */
/* The least a C program does to load a rule file the tool accepts, for bench/measure to set
 * the tool beside: the file mapped, one pass over its lines, each line's key recognised and
 * its value checked as the tool checks it (12 hex digits; a category id below 128 that the
 * catalogue holds; the switch 0 or 1; a URL of at most 128 bytes holding "http://" or
 * "https://"), the rule set built, the device rules sorted with a repeated address refused,
 * and one ioctl on /dev/qintu. Blanks, tabs and equals signs separate a key from its value,
 * blanks and tabs may open a line and a carriage return may end one. No messages: a file it
 * refuses exits 1. The catalogue's lists come from the tool's own (floor_catalogue.h, made
 * from it by the build). Usage: zelk_floor FILE */
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/qintu_layout.h"
#include "floor_catalogue.h"

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "bench/floor.c reads words as little-endian"
#endif

static const uint8_t list_a[] = {FLOOR_CAT_LIST_A};
static const uint8_t list_b[] = {FLOOR_CAT_LIST_B};
static const uint8_t list_c[] = {FLOOR_CAT_LIST_C};

#define RULES_MAX 253U

static uint8_t rules[RULES_MAX][QINTU_RULE_SIZE];
static uint64_t keys[2][RULES_MAX];

static void add_list(uint8_t* hdr, const uint8_t* list, unsigned n, unsigned group) {
  for (unsigned i = 0; i < n; ++i) {
    const uint8_t id = list[i];
    const uint8_t bit = (uint8_t)(1U << (id & 7));
    hdr[QINTU_HDR_SUPPORT_CAT + id / 8] |= bit;
    if (group != 0) {
      hdr[group + id / 8] |= bit;
      hdr[QINTU_HDR_CAT_SET_AB + id / 8] |= bit;
    }
  }
}

static int is_blank(uint8_t c) { return c == ' ' || c == '\t'; }
static int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
/* Whether p starts with the n bytes of word; stops at the first that differs, so it reads
 * no further than a line feed that ends the line. */
static int starts_with(const uint8_t* p, const char* word, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (p[i] != (uint8_t)word[i]) return 0;
  return 1;
}

/* "catid=" as the low six bytes of a little-endian word. */
#define CATID_EQ 0x3d6469746163ULL

static uint8_t* buf; /* the rule set: header, then the sorted device rules */
static unsigned n;   /* device rules so far */
static uint8_t* set; /* the category set of the current context */

/* Takes the lines of [p, end), whose last byte is a line feed, so that every scan of a line
 * stops at its line feed without a bound of its own. Returns 0, or -1 for a line refused. */
static int take_lines(const uint8_t* p, const uint8_t* const end) {
  const uint8_t* const support = buf + QINTU_HDR_SUPPORT_CAT;
  while (p < end) {
    /* A plain "catid=N" or "catid=NN" line, read a word at a time where 16 bytes are left. */
    if (end - p >= 16) {
      uint64_t w;
      memcpy(&w, p, 8);
      if ((w & 0xffffffffffffULL) == CATID_EQ && set != NULL) {
        const unsigned d0 = (unsigned)(uint8_t)(w >> 48) - '0';
        const unsigned d1 = (unsigned)(uint8_t)(w >> 56) - '0';
        unsigned id = 128, len = 0;
        if (d0 <= 9 && (uint8_t)(w >> 56) == '\n') {
          id = d0;
          len = 8;
        } else if (d0 <= 9 && d1 <= 9 && p[8] == '\n') {
          id = d0 * 10 + d1;
          len = 9;
        }
        if (len != 0) {
          if (id >= 128 || (support[id / 8] >> (id & 7) & 1) == 0) return -1;
          set[id / 8] |= (uint8_t)(1U << (id & 7));
          p += len;
          continue;
        }
      }
    }
    while (is_blank(*p)) ++p;
    if (*p == '#' || *p == '\r' || *p == '\n') {
      while (*p++ != '\n') {
      }
      continue;
    }
    /* The key, recognised by its first letter and compared whole. */
    enum { CATID, MAC, SWITCH, URL } kind;
    if (starts_with(p, "catid", 5)) {
      kind = CATID;
      p += 5;
    } else if (starts_with(p, "mac", 3)) {
      kind = MAC;
      p += 3;
    } else if (starts_with(p, "enable_global_rule", 18)) {
      kind = SWITCH;
      p += 18;
    } else if (starts_with(p, "enable_default_rule", 19)) {
      kind = SWITCH;
      p += 19;
    } else if (starts_with(p, "redirect_url", 12)) {
      kind = URL;
      p += 12;
    } else {
      return -1;
    }
    if (*p != '=' && !is_blank(*p)) return -1;
    while (*p == '=' || is_blank(*p)) ++p;
    const uint8_t* const value = p;
    if (kind == CATID) {
      unsigned d = (unsigned)(*p - '0');
      if (d > 9 || set == NULL) return -1;
      unsigned id = d;
      while ((d = (unsigned)(*++p - '0')) <= 9) id = (id * 10 + d) & 0xff;
      if (id >= 128 || (support[id / 8] >> (id & 7) & 1) == 0) return -1;
      set[id / 8] |= (uint8_t)(1U << (id & 7));
    } else if (kind == MAC) {
      if (n == RULES_MAX) return -1;
      uint64_t mac = 0;
      for (unsigned k = 0; k < 12; ++k) {
        const int d = hex_digit(*p);
        if (d < 0) return -1;
        ++p;
        mac = mac << 4 | (unsigned)d;
      }
      for (unsigned k = 0; k < QINTU_MAC_LEN; ++k)
        rules[n][k] = (uint8_t)(mac >> (8 * (QINTU_MAC_LEN - 1 - k)));
      keys[0][n] = mac << 8 | n;
      set = rules[n] + QINTU_RULE_CAT;
      ++n;
    } else if (kind == SWITCH) {
      if (*p != '0' && *p != '1') return -1;
      buf[QINTU_HDR_GLOBAL_RULE_ON] = (uint8_t)(*p++ - '0');
      set = buf + QINTU_HDR_GLOBAL_CAT;
    } else {
      while (*p != '\n' && *p != '\r' && *p != '=' && !is_blank(*p)) ++p;
      const size_t len = (size_t)(p - value);
      if (len > QINTU_URL_MAX) return -1;
      int scheme = 0;
      for (size_t i = 0; i + 7 <= len && !scheme; ++i)
        scheme = memcmp(value + i, "http://", 7) == 0 ||
                 (i + 8 <= len && memcmp(value + i, "https://", 8) == 0);
      if (!scheme) return -1;
      memset(buf + QINTU_HDR_REDIRECT_URL, 0, QINTU_URL_MAX);
      memcpy(buf + QINTU_HDR_REDIRECT_URL, value, len);
      buf[QINTU_HDR_URL_LEN] = (uint8_t)len;
      set = NULL;
    }
    /* Nothing but blanks, equals signs and a carriage return to the line's end. */
    while (*p == '\r' || *p == '=' || is_blank(*p)) ++p;
    if (*p++ != '\n') return -1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) return 1;
  const size_t size = (size_t)st.st_size;
  const uint8_t* p = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return 1;
  const uint8_t* const end = p + size;

  /* The engine takes the rule set's address in 32 bits. */
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  void* hint = NULL;
#ifdef MAP_32BIT
  flags |= MAP_32BIT;
#else
  hint = (void*)(uintptr_t)0x40000000U;
#endif
  buf = mmap(hint, QINTU_HDR_SIZE + QINTU_RULE_SIZE * RULES_MAX, PROT_READ | PROT_WRITE, flags, -1,
             0);
  if (buf == MAP_FAILED || (uint64_t)(uintptr_t)buf >> 32 != 0) return 1;
  add_list(buf, list_a, sizeof list_a, QINTU_HDR_CAT_SET_A);
  add_list(buf, list_b, sizeof list_b, QINTU_HDR_CAT_SET_B);
  add_list(buf, list_c, sizeof list_c, 0);
  /* A last line without a line feed is taken from a copy that has one. */
  const uint8_t* whole = end;
  while (whole > p && whole[-1] != '\n') --whole;
  uint8_t last[512];
  const size_t tail = (size_t)(end - whole);
  if (tail >= sizeof last) return 1;
  memcpy(last, whole, tail);
  last[tail] = '\n';
  if (take_lines(p, whole) != 0 || (tail != 0 && take_lines(last, last + tail + 1) != 0)) return 1;

  /* Bottom-up merge sort of the keys (address above index), then one scan for repeats. */
  uint64_t* key = keys[0];
  uint64_t* other = keys[1];
  for (unsigned width = 1; width < n; width *= 2) {
    for (unsigned lo = 0; lo < n; lo += 2 * width) {
      const unsigned mid = lo + width < n ? lo + width : n;
      const unsigned hi = mid + width < n ? mid + width : n;
      unsigned i = lo, j = mid, k = lo;
      while (i < mid && j < hi) other[k++] = key[i] < key[j] ? key[i++] : key[j++];
      while (i < mid) other[k++] = key[i++];
      while (j < hi) other[k++] = key[j++];
    }
    uint64_t* const t = key;
    key = other;
    other = t;
  }
  for (unsigned i = 1; i < n; ++i)
    if ((key[i - 1] ^ key[i]) >> 8 == 0) return 1;
  buf[QINTU_HDR_MAC_RULE_CNT] = (uint8_t)n;
  for (unsigned i = 0; i < n; ++i)
    memcpy(buf + QINTU_HDR_SIZE + QINTU_RULE_SIZE * i, rules[key[i] & 0xff], QINTU_RULE_SIZE);

  uint8_t req[QINTU_REQ_SIZE] = {0};
  const uint32_t addr = (uint32_t)(uintptr_t)buf;
  const uint32_t len = QINTU_HDR_SIZE + QINTU_RULE_SIZE * n;
  req[QINTU_REQ_MAGIC] = QINTU_MAGIC;
  req[QINTU_REQ_CMD] = QINTU_CMD;
  req[QINTU_REQ_SUBCMD] = QINTU_SUBCMD;
  memcpy(req + QINTU_REQ_RULE_SET, &addr, 4);
  memcpy(req + QINTU_REQ_RULE_SET_LEN, &len, 4);
  const int dev = open("/dev/qintu", O_RDWR);
  if (dev < 0 || ioctl(dev, QINTU_REQUEST, req) < 0) return 1;
  return 0;
}
