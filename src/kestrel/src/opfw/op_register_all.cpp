// The start-up walk over the operator source files' registration tables: the walk itself. The engine's own
// list of files names every operator family, so it lives above them (the graph layer's op_file_list.cpp).

#include <cstring>
#include <exception>

#include "kxn/log.h"
#include "kxn/op_registration.h"

namespace kxn {

namespace {

constexpr op_file_record kEmptyRecord = {nullptr, 0, "", 0, "", 0, "", 0};

} // namespace

const op_file_record *empty_op_file_record() {
    return &kEmptyRecord;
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

} // namespace kxn
