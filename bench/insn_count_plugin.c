// SPDX-License-Identifier: MIT
/* Counts the guest instructions a program executes under qemu user-mode emulation: an
 * inline add per instruction, exact and the same from run to run. At exit it writes the
 * total, and with blocks=N the N translation blocks that executed the most instructions,
 * by start address and symbol (when qemu knows the symbol: the main program's own).
 *
 * Build: cc -shared -fPIC -O2 -o insn_count_plugin.so bench/insn_count_plugin.c
 * Use:   qemu-arm -plugin ./insn_count_plugin.so,out=FILE[,blocks=N] PROGRAM...
 * Without out=, the figures go to qemu's log (standard error).
 *
 * qemu ships no header for the plugin interface on every distribution, so the few
 * declarations used are written here, from version 1 of the documented interface. */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;

typedef struct {
  const char* target_name;
  struct {
    int min;
    int cur;
  } version;
  bool system_emulation;
  union {
    struct {
      int smp_vcpus;
      int max_vcpus;
    } system;
  };
} qemu_info_t;

enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };

typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
void qemu_plugin_register_vcpu_insn_exec_inline(struct qemu_plugin_insn* insn,
                                                enum qemu_plugin_op op, void* ptr, uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
const char* qemu_plugin_insn_symbol(const struct qemu_plugin_insn* insn);
void qemu_plugin_outs(const char* string);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

/* One translated block: every instruction of it adds 1 to count. A block translated again
 * gets a record of its own; the report adds up the records of one address. */
struct block {
  uint64_t vaddr;
  uint64_t count;
  const char* symbol;
};

static struct block** blocks;
static size_t n_blocks, cap_blocks;
static unsigned top_blocks;
static const char* out_path;

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  if (n_blocks == cap_blocks) {
    cap_blocks = cap_blocks != 0 ? 2 * cap_blocks : 4096;
    blocks = realloc(blocks, cap_blocks * sizeof *blocks);
    if (blocks == NULL) abort();
  }
  struct block* b = calloc(1, sizeof *b);
  if (b == NULL) abort();
  b->vaddr = qemu_plugin_tb_vaddr(tb);
  blocks[n_blocks++] = b;
  const size_t n = qemu_plugin_tb_n_insns(tb);
  for (size_t i = 0; i < n; ++i) {
    struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
    if (i == 0) b->symbol = qemu_plugin_insn_symbol(insn);
    qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &b->count, 1);
  }
}

static int by_vaddr(const void* a, const void* b) {
  const struct block* x = *(struct block* const*)a;
  const struct block* y = *(struct block* const*)b;
  return x->vaddr < y->vaddr ? -1 : x->vaddr > y->vaddr;
}

static int by_count_desc(const void* a, const void* b) {
  const struct block* x = *(struct block* const*)a;
  const struct block* y = *(struct block* const*)b;
  return x->count > y->count ? -1 : x->count < y->count;
}

static void on_exit_report(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  uint64_t total = 0;
  for (size_t i = 0; i < n_blocks; ++i) total += blocks[i]->count;
  char* text = NULL;
  size_t len = 0;
  FILE* f = open_memstream(&text, &len);
  if (f == NULL) return;
  fprintf(f, "insns %llu\n", (unsigned long long)total);
  if (top_blocks != 0 && n_blocks != 0) {
    /* Records of one address merged into the first of them. */
    qsort(blocks, n_blocks, sizeof *blocks, by_vaddr);
    size_t m = 0;
    for (size_t i = 0; i < n_blocks; ++i) {
      if (m != 0 && blocks[m - 1]->vaddr == blocks[i]->vaddr) {
        blocks[m - 1]->count += blocks[i]->count;
      } else {
        blocks[m++] = blocks[i];
      }
    }
    qsort(blocks, m, sizeof *blocks, by_count_desc);
    for (size_t i = 0; i < m && i < top_blocks; ++i) {
      fprintf(f, "block 0x%08llx %10llu %5.1f%% %s\n", (unsigned long long)blocks[i]->vaddr,
              (unsigned long long)blocks[i]->count, 100.0 * (double)blocks[i]->count / (double)total,
              blocks[i]->symbol != NULL ? blocks[i]->symbol : "?");
    }
  }
  fclose(f);
  FILE* out = out_path != NULL ? fopen(out_path, "w") : NULL;
  if (out != NULL) {
    fputs(text, out);
    fclose(out);
  } else {
    qemu_plugin_outs(text);
  }
  free(text);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const qemu_info_t* info, int argc,
                                                               char** argv) {
  (void)info;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "out=", 4) == 0) {
      out_path = strdup(argv[i] + 4);
    } else if (strncmp(argv[i], "blocks=", 7) == 0) {
      top_blocks = (unsigned)strtoul(argv[i] + 7, NULL, 10);
    } else {
      fprintf(stderr, "insn_count_plugin: unknown argument %s\n", argv[i]);
      return -1;
    }
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_exit_report, NULL);
  return 0;
}
