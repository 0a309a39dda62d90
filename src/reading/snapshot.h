// SPDX-License-Identifier: MIT
// A parse of a mapped rule file's bytes as they stood at one instant, whatever a writer does
// meanwhile: under the file's read lease, or else on a private copy that is compared with
// the file again once the parse is over.
#ifndef ZELK_SNAPSHOT_H
#define ZELK_SNAPSHOT_H

#include "exit_class.h"
#include "reading/mmap_node.h"
#include "rulefile/fault.h"

// A parse of size bytes at data; returns its outcome (ok, or dataerr for a text with an error),
// and must own nothing that needs releasing, as a bus fault leaves it at any point.
using parse_fn = outcome (*)(void* arg, const char* data, unsigned size);

// Runs parse over the bytes of node's mapped file and gives up its lease. The parse's outcome
// counts only when those bytes were the file's at one instant: under a lease that held
// unbroken, or a copy equal to the file, size and bytes, after the parse. A writer caught
// half-way through its write is such an instant too; only writing a new file and renaming
// it over the path avoids that. Otherwise the fault is told to sink and its outcome returned:
// the file changed while it was read (tempfail), or no room for the copy (software).
outcome parse_snapshot(mmap_node* node, parse_fn parse, void* arg, fault_sink& sink);

// Maps the rule file at path into file (its node's base and data_len). A file that cannot be
// mapped is told to sink, open for writing elsewhere (tempfail) or one that cannot be opened,
// with its reason and errno, and its outcome returned; no memory for the node or for the
// path's copy is the run's (software).
outcome map_rule_file(mmap_node_owner& file, const char* path, fault_sink& sink);

#endif
