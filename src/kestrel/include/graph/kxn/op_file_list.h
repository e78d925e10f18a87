#ifndef KXN_OP_FILE_LIST_H
#define KXN_OP_FILE_LIST_H

// The engine's own list of operator files and the start-up registration over it. The list names every operator
// family's records, so it is defined above the families, with the graph runtime.

#include <span>

#include "kxn/op_registration.h"

namespace kxn {

// The walk over the engine's own list.
void register_all_op_files();
// The start-up registration: the walk, once per process whoever calls it first (the library's static
// constructor does).
void register_all_ops();
// Walks completed so far (0 or 1).
unsigned op_registration_walk_count();
// The engine's list, in build order; ends with the shared empty record.
std::span<const OpFileRecordGetter> op_file_record_getters();

} // namespace kxn

#endif
