// An operator that takes one tensor and does nothing with it: it keeps a value alive in a graph that has
// no other reader for it.

#include "kxn/deserz.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"

GraphStatus sink_impl(const Tensor & /*input*/) {
    return 0;
}

namespace {

class SinkOp final : public kxn::TypicalOpIoBase<0, 1> {
public:
    explicit SinkOp(kxn::Deserz &d) : TypicalOpIoBase(d) {}

    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return sink_impl(*inputs[0]); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }
};

constexpr kxn::OpImplDef kSinkOps[] = {
    kxn::op_entry<SinkOp>("v::Sink", "Sink@t"),
};

} // namespace

KXN_OP_FILE("graph_misc/sink", kSinkOps)
