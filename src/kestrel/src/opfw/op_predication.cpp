// The predicated wrapper of the run lists.

#include "kxn/arena_place.h"
#include "kxn/log.h"
#include "kxn/op.h"
#include "kxn/status.h"

namespace kxn {

PredicatedOp *PredicatedOp::emplace_in_graph(Deserz &reader) {
    return place_restored<PredicatedOp>(reader, true, Zeroed{});
}

int PredicatedOp::execute(OpGraph *, OsS) const {
    // Only the compiled entry runs; the wrapper itself is never an entry of an execution list.
    NN_LOG_ERROR("%s:39::ERROR:should never be called\n", "op_predication");
    return kxn::kStatusFailed;
}

Executable::ExecType PredicatedOp::compile(OpGraph &g) const {
    run.wrapped_entry = wrapped != nullptr ? wrapped->compile(g) : ExecType{&Executable::no_op_function, nullptr};
    return {run_when_set ? &run_if_set : &run_if_clear, &run};
}

int PredicatedOp::run_if_set(void const *data, OpGraph *graph, OsS context) {
    const RunRecord *r = static_cast<const RunRecord *>(data);
    if (*r->predicate == 0) return 0;
    return r->wrapped_entry.func(r->wrapped_entry.data, graph, context);
}

int PredicatedOp::run_if_clear(void const *data, OpGraph *graph, OsS context) {
    const RunRecord *r = static_cast<const RunRecord *>(data);
    if (*r->predicate != 0) return 0;
    return r->wrapped_entry.func(r->wrapped_entry.data, graph, context);
}

} // namespace kxn
