// Arcsine: a reference over real values for any tensor type, and the 16-bit form (a polynomial below 0.8
// and a table towards 1, with the sign of the input restored).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "each_coord.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/interface.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "unary16_walk.h"
#include "unary_16/unary_16.h"

namespace {
// Two separate routes to the arcsine are registered here under different operator names. The
// generic one checks shapes, then reads, transforms and writes one element at a time through the
// tensors' interfaces. The 16-bit one derives its parameters once from both quantizations and
// hands the per-code work to a shared walk.
constexpr const char *kFile = "asin";
}

template <typename T> int asin_ref_impl(T &out, const T &in) {
    unsigned d[4];
    if (!kxn::ops::rank4_dims(in, d)) {
        NN_LOG_ERROR("%s:31::ERROR:rank not 4\n", kFile);
        return kxn::ops::kUnsupported;
    }
    if (GetLogPriorityLevel() > 10) {
        // The %zd conversions expect a signed size-width argument, so the unsigned dims are
        // widened first.
        const auto z = [](unsigned v) { return static_cast<std::ptrdiff_t>(v); };
        NN_LOG(11, "%s:34:ElementWiseAsin reference execute... dims=%zdx%zdx%zdx%zd\n", kFile, z(d[0]), z(d[1]),
               z(d[2]), z(d[3]));
        NN_LOG(11, "%s:35:ins=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
    }
    // The output is written at the input's coordinates: it must hold them.
    if (out.rank() != 4) return kxn::ops::kUnsupported;
    // A larger output passes, and the loop then writes just the input's extent: 1x2x2x8 into
    // 1x2x2x16 leaves the last 8 positions of each row unwritten.
    for (unsigned i = 0; i < 4; ++i)
        if (out.dim(i) < d[i]) return kxn::ops::kUnsupported;
    // Both interfaces are fetched once before the loop, so element_addr is given a null interface
    // pointer.
    const kxn::InterfaceRef ii = in.interface(), oi = out.interface();
    kxn::codeop::each_coord(d, [&](const long *c) {
        const float x = ii.entry->read_float(ii.obj, in.element_addr(4, c, nullptr));
        // std::asin returns NaN outside -1..1, so the code stored for such an input is decided by
        // the output's write_float.
        oi.entry->write_float(oi.obj, out.element_addr(4, c, nullptr), std::asin(x));
    });
    return 0;
}

template <typename T> int asin_opt(T &out, const T &in) {
    unsigned dims[4];
    for (unsigned i = 0; i < 4; ++i)
        dims[i] = in.dim(i);
    const kxn::unary16::TrigParams p = kxn::unary16::trig_params(in.interface_scale(), in.interface_offset(),
                                                                 out.interface_scale_recip(), out.interface_offset());
    kxn::ops::unary16_walk(out, in, dims, true, 0, &kxn::unary16::asin_u16, p);
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using AsinOp = kxn::ops::ImplOp<&asin_opt<CT<T>>, CT<T>, CT<T>>;

// Adding or removing a row also means changing the count asserted below.
constexpr kxn::OpImplDef kAsinOps[] = {
    kxn::op_entry<kxn::ops::ImplOp<&asin_ref_impl<Tensor>, Tensor, Tensor>>("v::Asin", "Asin@t*2"),
    kxn::op_entry<AsinOp<QuantUint16>>("v::Asin_16", "Asin_16@fH*2"),
    kxn::op_entry<AsinOp<QuantUint16_TCM>>("v::Asin_16", "Asin_16@FH*2"),
    kxn::op_entry<AsinOp<QUint16Crouton>>("v::Asin_16", "Asin_16@cH*2"),
    kxn::op_entry<AsinOp<QUint16Crouton_TCM>>("v::Asin_16", "Asin_16@CH*2"),
};
static_assert(std::size(kAsinOps) == 5);

} // namespace

KXN_OP_FILE("unary/asin", kAsinOps)
