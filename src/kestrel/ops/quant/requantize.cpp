// Requantize operators, and the casts between 8-bit and 16-bit codes that are requantizations: every
// element's code re-expressed through the output's quantization by the reference rule.

#include <sys/types.h>

#include <cstdint>

#include "each_coord.h"
#include "graph_unary_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "quant_ops.h"

namespace {

using namespace kxn::quantops;
using kxn::OpGraph;
constexpr const char *kFile = "requantize";

// The caller passes the number to print, and the second message prints the one after it: 30 gives
// 30 and 31. The casts make the dims match %zd, which expects a signed size.
void log_execute(int line, const Dims4 &d, const void *in, const void *out) {
    NN_LOG(11, "%s:%d:requantize execute... dims=(%zdx%zdx%zdx%zd)\n", kFile, line, static_cast<ssize_t>(d[0]),
           static_cast<ssize_t>(d[1]), static_cast<ssize_t>(d[2]), static_cast<ssize_t>(d[3]));
    NN_LOG(11, "%s:%d:in=%p out=%p\n", kFile, line + 1, in, out);
}

// Typed operands: code to code at the same coordinates of both tensors. The output must cover the input.
template <typename OutT, typename InT> int requantize_impl(OutT &out, const InT &in, OpGraph & /*graph*/) {
    // The output's dims are not set here, unlike in requantize_any, so they must already cover the
    // input when this runs.
    const Dims4 d = dims4(in);
    log_execute(30, d, &in, &out);
    // An input with no batches succeeds before the coverage check, so the output's size does not
    // matter then.
    if (d[0] == 0) return 0;
    if (!covers(dims4(out), d)) {
        NN_LOG_ERROR("%s:36::ERROR:requantize: output smaller than the input\n", kFile);
        return kUnsupported;
    }
    using OC = typename OutT::element_type;
    using IC = typename InT::element_type;
    // Each tensor has one set of parameters for all its elements, so both sets are fetched once,
    // outside the walk. The code goes to a real value with the input's set and back to a code with
    // the output's.
    const kxn::QParms iq = in.interface_typed()->parms, oq = out.interface_typed()->parms;
    kxn::codeop::each_coord(d, [&](const long *c) {
        *out.element_ptr(4, c) = kxn::quantize<OC>(kxn::dequantize<IC>(*in.element_ptr(4, c), iq), oq);
    });
    return 0;
}

// Any operands: the real value through both interfaces.
int requantize_any(Tensor &out, const Tensor &in, OpGraph & /*graph*/) {
    // The dims are taken straight from the input because the message comes before the output is
    // resized.
    log_execute(50, Dims4{{in.dim(0), in.dim(1), in.dim(2), in.dim(3)}}, &in, &out);
    // The output takes the input's dims first; the check below then catches one that could not
    // grow to them.
    out.set_dims(in);
    const Dims4 d = dims4(in);
    if (d[0] == 0) return 0;
    if (!covers(dims4(out), d)) {
        NN_LOG_ERROR("%s:56::ERROR:requantize: output smaller than the input\n", kFile);
        return kUnsupported;
    }
    // No element type is known at compile time here, so each access goes through the tensor's own
    // interface. That lets one function serve both the generic Requantize and the generic Cast.
    kxn::codeop::each_coord(d, [&](const long *c) { write_real(out, c, read_real(in, c)); });
    return 0;
}

using namespace Tdefs;
using kxn::dataprep::UnaryGraphOp;

#define KXN_RQ(O, I) UnaryGraphOp<&requantize_impl<CT<O>, CT<I>>, 4>

constexpr kxn::OpImplDef kRequantizeOps[] = {
    kxn::op_entry<KXN_RQ(QUint16Crouton_TCM, QUint16Crouton_TCM)>("v::Requantize", "Requantize@CH*2"),
    kxn::op_entry<KXN_RQ(QUint16Crouton, QUint16Crouton)>("v::Requantize", "Requantize@cH*2"),
    kxn::op_entry<KXN_RQ(QuantUint16_TCM, QuantUint16_TCM)>("v::Requantize", "Requantize@FH*2"),
    kxn::op_entry<KXN_RQ(QuantUint16, QuantUint16)>("v::Requantize", "Requantize@fH*2"),
    kxn::op_entry<UnaryGraphOp<&requantize_any, 4>>("v::Requantize", "Requantize@t*2"),
    kxn::op_entry<UnaryGraphOp<&requantize_any, 4>>("v::Cast", "Cast@t*2"),
    kxn::op_entry<KXN_RQ(QuantUint16, QuantUint8)>("v::Cast", "Cast@fH.fB"),
    kxn::op_entry<KXN_RQ(QUint16Crouton, QUint8Crouton)>("v::Cast", "Cast@cH.cB"),
    kxn::op_entry<KXN_RQ(QUint8Crouton, QUint16Crouton)>("v::Cast", "Cast@cB.cH"),
};

#undef KXN_RQ

} // namespace

KXN_OP_FILE("quant/requantize", kRequantizeOps)
