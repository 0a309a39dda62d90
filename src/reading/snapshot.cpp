// SPDX-License-Identifier: MIT
#include "reading/snapshot.h"

#include <stdlib.h>
#include <string.h>

#include "owners.h"
#include "reading/mapped_read.h"

namespace {

// Lets a parse's outcome stand only when the bytes it read count as one state of the file, and
// maps that file beforehand. guard_mapped_read takes a function and a single pointer, so small
// structs carry the arguments in and the parse's outcome back. map_rule_file comes first, as
// parse_snapshot relies on the base, data_len and lease it leaves in the node.
struct parse_call {
  parse_fn parse;
  void* arg;
  const char* data;
  unsigned size;
  outcome result;
};

int run_parse(void* call) {
  auto& c = *static_cast<parse_call*>(call);
  c.result = c.parse(c.arg, c.data, c.size);
  return 0;
}

struct copy_call {
  char* copy;
  const char* file;
  unsigned size;
};

int copy_bytes(void* call) {
  const auto& c = *static_cast<copy_call*>(call);
  memcpy(c.copy, c.file, c.size);
  return 0;
}

// 0 when the file still holds the copy's bytes.
int compare_bytes(void* call) {
  const auto& c = *static_cast<copy_call*>(call);
  return memcmp(c.copy, c.file, c.size) == 0 ? 0 : 1;
}

}  // namespace

outcome parse_snapshot(mmap_node* node, parse_fn parse, void* arg, fault_sink& sink) {
  const auto size = static_cast<unsigned>(node->data_len);
  const auto changed = [&sink] { return tell_failure(sink, FAULT_CHANGED); };
  if (node->lease == LEASE_HELD) {
    parse_call call = {parse, arg, node->base, size, {}};
    const int rc = guard_mapped_read(run_parse, &call);
    // Given up before anything is sent, so that a writer waits no longer than the parse.
    const bool whole = release_mmap_lease(node);
    return rc == mapped_read_fault || !whole ? changed() : call.result;
  }
  const heap_block<char> copy(size);  // the private copy of the file's bytes
  if (copy.data == nullptr)
    return tell_failure(sink, FAULT_NO_COPY, nullptr, static_cast<int>(size));
  copy_call bytes = {copy.data, node->base, size};
  if (guard_mapped_read(copy_bytes, &bytes) == mapped_read_fault) return changed();
  // Needs no guard: the copy is heap memory, which a truncated file cannot take away.
  const outcome parsed = parse(arg, copy.data, size);
  // The size is compared too, because a file grown from 17 to 20 bytes still matches in its first
  // 17. A size of -1 also counts as changed, as does a fault during the comparison.
  if (mmap_node_file_size(node) != size || guard_mapped_read(compare_bytes, &bytes) != 0)
    return changed();
  return parsed;
}

outcome map_rule_file(mmap_node_owner& file, const char* path, fault_sink& sink) {
  // file must hold no node yet: the pointer is overwritten without being freed.
  file.node = new_mmap_node();
  if (file.node == nullptr) return tell_failure(sink, FAULT_NO_NODE);
  const bool named = set_mmap_path(file.node, path) != nullptr;
  if (named && map_mmap_node(file.node) != nullptr) return {};
  const bool written = file.node->lease == LEASE_WRITER;
  const int error = file.node->error;
  // A map_error_* value is negative, so it is told as text alone: an empty file gives "empty file"
  // with errno 0.
  const outcome cannot =
      tell_failure(sink, written ? FAULT_WRITTEN : FAULT_CANNOT_OPEN,
                   written ? nullptr : map_error_text(error), 0, error > 0 ? error : 0);
  // The path's copy could not be had: memory, not the file.
  return named ? cannot : outcome{exit_class::software, cannot.err};
}
