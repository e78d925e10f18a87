// The engine's own list of operator files and the start-up registration over it. The list names every
// operator family's records, so it belongs to the layer above the families.

#include "kxn/op_file_list.h"

#include <mutex>

#include "kxn/op_registration.h"
#include "kxn/registry_seeds.h"

// The build writes op_file_list.inc from the operator sources: one KXN_OP_FILE_ENTRY("path") per file.
#define KXN_OP_FILE_ENTRY(path) template <> const kxn::op_file_record *kxn::op_file<path>();
#include "op_file_list.inc"
#undef KXN_OP_FILE_ENTRY

namespace kxn {

namespace {

const OpFileRecordGetter kGetters[] = {
#define KXN_OP_FILE_ENTRY(path) &op_file<path>,
#include "op_file_list.inc"
#undef KXN_OP_FILE_ENTRY
    &empty_op_file_record,
};

unsigned g_walks = 0;

} // namespace

std::span<const OpFileRecordGetter> op_file_record_getters() {
    return kGetters;
}

void register_all_op_files() {
    register_op_files(kGetters);
}

void register_all_ops() {
    static std::once_flag once;
    std::call_once(once, [] {
        install_builtin_registry_seeds();
        register_all_op_files();
        ++g_walks;
    });
}

unsigned op_registration_walk_count() {
    return g_walks;
}

namespace {
// Runs during the library's static initialisation, before any graph can exist.
const struct RegisterAtLoad {
    RegisterAtLoad() { register_all_ops(); }
} g_register_at_load;
} // namespace

} // namespace kxn
