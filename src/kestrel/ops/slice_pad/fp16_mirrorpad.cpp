// The fp16 crouton mirror pad: the 16-bit crouton form of mirror padding over fp16 codes, which it moves
// unchanged.

#include <iterator>

#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "mirror_pad_16.h"

namespace {

namespace T = Tdefs;
template <typename X> using LT = LayoutTensor<typename X::layout>;
using Fi = LT<T::Int32>;
using L = LT<T::F16Crouton>;

int mirror_pad_fp16(L &out, const L &in, const Fi &paddings, const Tensor &mode) {
    return kxn::ops::mirror::mirror_pad_vexa_16b(out, in, paddings, mode);
}

using MirrorPadFp16Op = kxn::ops::ImplOp<&mirror_pad_fp16, L, L, Fi, Tensor>;

constexpr kxn::OpImplDef kFp16MirrorPadOps[] = {
    kxn::op_entry<MirrorPadFp16Op>("v::MirrorPad.fp16", "MirrorPad.fp16@ce*2.fi.t"),
    kxn::op_entry<MirrorPadFp16Op>("v::MirrorPad.fp16.tcm", "MirrorPad.fp16.tcm@Ce*2.fi.t"),
};
static_assert(std::size(kFp16MirrorPadOps) == 2, "the fp16 mirror pad registers two signatures");

} // namespace

KXN_OP_FILE("slice_pad/fp16_mirrorpad", kFp16MirrorPadOps)
