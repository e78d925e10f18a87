// A round trip for comparisons: each element quantized through the first output's interface and the
// code's real value written through the second output's.

#include "each_coord.h"
#include "kxn/op_registration.h"
#include "kxn/typical_op.h"
#include "quant_ops.h"

namespace {

using namespace kxn::quantops;

// Both outputs take the input's dims before the coverage check, which then refuses an output that
// still cannot hold each input coordinate. Nothing is written until both have passed.
template <typename QT, typename DQT, typename InT> int quant_for_test_impl(QT &q, DQT &dq, const InT &in) {
    q.set_dims(in);
    dq.set_dims(in);
    const Dims4 d = dims4(in);
    if (!covers(dims4(q), d) || !covers(dims4(dq), d)) return kUnsupported;
    kxn::codeop::each_coord(d, [&](const long *c) {
        write_real(q, c, read_real(in, c));
        // This reads the code back from q, not from in, so dq shows what survived storage in q,
        // including any rounding or clamping done there. The write to q above has to come first.
        write_real(dq, c, read_real(q, c));
    });
    return 0;
}

class QuantizeForTest final : public kxn::TypicalOpIoBase<2, 1> {
public:
    explicit QuantizeForTest(kxn::Deserz &d) : TypicalOpIoBase(d) {}
    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }

private:
    int run() const {
        // Both outputs and the input are dereferenced next, so a missing one ends the run with
        // kUnsupported.
        if (!outputs[0] || !outputs[1] || inputs[0] == nullptr) return kUnsupported;
        return quant_for_test_impl<Tensor, Tensor, Tensor>(*outputs[0], *outputs[1], *inputs[0]);
    }
};

int quantize_for_test_hook() {
    return 0;
}

constexpr kxn::OpImplDef kQuantizeForTestOps[] = {
    kxn::op_entry<QuantizeForTest>("v::QuantizeForTest", "QuantizeForTest@t*3", &quantize_for_test_hook),
};

} // namespace

KXN_OP_FILE("quant/quantize_for_test", kQuantizeForTestOps)
