// Half-precision hard swish (x / 6) clamp(x + 3, 0, 6) on crouton tensors: the block kernel over every
// block of the storage, or tiles when the two storages are not laid out alike.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "act_f16/act_f16.h"
#include "fp16_act_ops.h"
#include "fp16_act_walk.h"
#include "kxn/op_registration.h"
#include "twin_op.h"

namespace kxn::f16act_ops {

namespace {
// Hard swish picks between two kernels by comparing block layouts. When same_blocks holds, the
// block tables go straight to the block kernel; otherwise each_tile feeds an array kernel piece by
// piece. Only the tile route can report kBadShape, since the block route returns 0
// unconditionally.
constexpr const char *kHardswishFile = "fp16_hardswish";
}

template <typename X> int hardswish_fp16(X &out, const X &in) {
    if (GetLogPriorityLevel() > 10) {
        nyradsp_log(11, "%s:25:hardswish execute... dims=(%zdx%zdx%zdx%zd)\n", kHardswishFile,
                    std::ptrdiff_t(in.dim(0)), std::ptrdiff_t(in.dim(1)), std::ptrdiff_t(in.dim(2)),
                    std::ptrdiff_t(in.dim(3)));
        nyradsp_log(11, "%s:26:in=%p out=%p\n", kHardswishFile, static_cast<const void *>(&in),
                    static_cast<const void *>(&out));
    }
    // The block kernel gets a single length, taken from the input, for both tables. This test must
    // therefore come first, as a shorter output table would be overrun.
    if (same_blocks(out, in)) {
        f16act::hard_swish_fp16_block(out.blocktab_ptr(), in.blocktab_ptr(), in.blocktab_len());
        return 0;
    }
    // Array form of the same function. By the formula, x = 1 gives 4/6, about 0.667; x at or below
    // -3 gives 0, and from 3 upwards the clamp yields 6 and x comes back unchanged.
    const auto kernel = [](std::uint16_t *o, const std::uint16_t *i, std::size_t n) {
        f16act::hard_swish_fp16(o, i, n);
    };
    // each_tile answers with a bool, which is turned here into the int status that the block route
    // also uses.
    return each_tile(out, in, 8, kHardswishFile, kernel) ? 0 : kBadShape;
}

template int hardswish_fp16(F16CroutonTensor &, const F16CroutonTensor &);

} // namespace kxn::f16act_ops

namespace {
using namespace Tdefs;
using kxn::f16act_ops::CT;
template <typename X> struct Hardswish {
    static int run(X &o, const X &i) { return kxn::f16act_ops::hardswish_fp16(o, i); }
};
using Op = kxn::ops::TwinImplOp<Hardswish, CT<F16Crouton>, CT<F16Crouton_TCM>>;

// Both keys name crouton operands, so flat tensors have no entry in this table.
constexpr kxn::OpImplDef kFp16HardswishOps[] = {
    kxn::op_entry<Op>("v::Hardswish.fp16", "Hardswish.fp16@ce*2"),
    kxn::op_entry<Op>("v::Hardswish.fp16.tcm", "Hardswish.fp16.tcm@Ce*2"),
};
static_assert(std::size(kFp16HardswishOps) == 2);

} // namespace

KXN_OP_FILE("activation/fp16_hardswish", kFp16HardswishOps)
