// The start-up walk over the operator source files' registration tables.

#include <cstring>
#include <exception>
#include <mutex>

#include "kxn/log.h"
#include "kxn/op_registration.h"

// The build writes op_file_list.inc from the operator sources: one KXN_OP_FILE_ENTRY("path") per file.
#define KXN_OP_FILE_ENTRY(path) template <> const kxn::op_file_record *kxn::op_file<path>();
#include "op_file_list.inc"
#undef KXN_OP_FILE_ENTRY

namespace kxn {

namespace {

constexpr op_file_record kEmptyRecord = {nullptr, 0, "", 0, "", 0, "", 0};

const OpFileRecordGetter kGetters[] = {
#define KXN_OP_FILE_ENTRY(path) &op_file<path>,
#include "op_file_list.inc"
#undef KXN_OP_FILE_ENTRY
    &empty_op_file_record,
};

unsigned g_walks = 0;

} // namespace

const op_file_record *empty_op_file_record() {
    return &kEmptyRecord;
}

std::span<const OpFileRecordGetter> op_file_record_getters() {
    return kGetters;
}

void register_op_files(std::span<const OpFileRecordGetter> getters) {
    for (const OpFileRecordGetter get : getters) {
        const op_file_record *file = get();
        for (std::uint32_t j = 0; j < file->count; ++j) {
            const op_reg_parms entry = file->entries[j];
            const char *name = file->names + (entry.name_sig_offsets & 0xFFFFu);
            const char *signature = file->signatures + (entry.name_sig_offsets >> 16);
            try {
                make_op_custom(std::string_view(name, std::strlen(name)),
                               std::string_view(signature, std::strlen(signature)), entry, "");
            } catch (const std::exception &e) {
                // The registry has logged why; the rest of the tables still register.
                NN_LOG_ERROR("%s:61::ERROR:registration of %s (%s) failed: %s\n", "op_register_all", signature,
                             file->short_path, e.what());
            }
        }
    }
}

void register_all_op_files() {
    register_op_files(kGetters);
}

void register_all_ops() {
    static std::once_flag once;
    std::call_once(once, [] {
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
