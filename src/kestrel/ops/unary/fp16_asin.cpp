// Half-precision arcsine by linear interpolation in two 32-entry tables, tile by tile.

#include <iterator>

#include "fp16_unary_ops.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "unary_f16/unary_f16.h"

namespace {
using namespace Tdefs;
using namespace kxn::fp16unary_ops;
// Drives the table-based arcsine kernel over crouton tensors through unary_by_tiles, with input
// and output of one type, and registers it per memory kind.
constexpr const char *kFile = "fp16_asin";

template <typename T> int asin_fp16_opt(CT<T> &out, const CT<T> &in) {
    // A refused shape comes back as kRefused, with the output untouched; otherwise the answer is
    // 0.
    return unary_by_tiles<&kxn::f16unary::asin_fp16, false>(out, in, kFile);
}
template <typename T> using Op = kxn::ops::ImplOp<&asin_fp16_opt<T>, CT<T>, CT<T>>;

constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<Op<F16Crouton>>("v::Asin.fp16", "Asin.fp16@ce*2"),
    kxn::op_entry<Op<F16Crouton_TCM>>("v::Asin.fp16.tcm", "Asin.fp16.tcm@Ce*2"),
};
static_assert(std::size(kOps) == 2);

} // namespace

KXN_OP_FILE("unary/fp16_asin", kOps)
