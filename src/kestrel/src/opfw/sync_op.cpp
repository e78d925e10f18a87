// The run-list compiler's sync marker.

#include "kxn/arena_place.h"
#include "kxn/spill_fill.h"
#include "kxn/status.h"

int SyncOp::execute(kxn::OpGraph *, kxn::OsS) const {
    return kxn::kStatusFailed;
}

// Not the no-op function: an entry with that one would be dropped, and the marker must stay in the list.
int SyncOp::sync_function(void const *, kxn::OpGraph *, kxn::OsS) {
    return 0;
}

kxn::Executable::ExecType SyncOp::compile(kxn::OpGraph &) const {
    return {&sync_function, nullptr};
}

namespace {

const struct RegisterAtLoad {
    RegisterAtLoad() {
        kxn::register_op_info(typeid(SyncOp), kxn::constant_256_cost(), 0, kxn::OpFactoryFn(nullptr), false, "@SyncOp");
        kxn::deserialize_op_register(
            &typeid(SyncOp), "@SyncOp",
            {&kxn::destroy_record<SyncOp>, &kxn::construct_from_reader<SyncOp>, kxn::size_align_code_of<SyncOp>()},
            false, "");
    }
} g_register_at_load;

} // namespace
