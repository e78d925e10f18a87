// Nearest-neighbour resize slices of fp16 tensors, flat or crouton, in main memory or TCM: the 2-byte tiled
// body copies the bit patterns unchanged (NaN payloads and signed zeros included), and so does the 2-byte
// block kernel that upsamples TCM crouton tensors by 2.

#include <iterator>

#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "resize_axis.h"
#include "resize_near.h"
#include "twin_op.h"

namespace {

namespace rn = kxn::resize_near;
using kxn::ops::ResizeAxis;
// Shorthand for the tensor classes below. Data tensors vary between flat and crouton, main memory
// and TCM, while the axis descriptors stay Int32 tensors even in the TCM forms.
template <typename T> using CT = ConcreteTensor<T>;
using Descriptor = CT<Tdefs::Int32>;

// The form without a batch descriptor: the null pointer tells axes_of so, yet tiled still receives
// a batch axis. The descriptors are decoded before anything is handed the output, so a rejected
// set returns kUnsupported with no element written. The 2 is the size of an fp16 element in bytes.
template <typename T> struct Plain {
    static int run(T &out, const T &in, const Descriptor &hd, const Descriptor &wd) {
        ResizeAxis ab, ah, aw;
        if (!rn::axes_of(nullptr, hd, wd, ab, ah, aw)) return kxn::ops::kUnsupported;
        return rn::tiled(2, out, in, ab, ah, aw, {});
    }
};
// Differs from Plain only in taking a batch descriptor, which comes ahead of height and width in
// the operand order.
template <typename T> struct Batched {
    static int run(T &out, const T &in, const Descriptor &bd, const Descriptor &hd, const Descriptor &wd) {
        ResizeAxis ab, ah, aw;
        if (!rn::axes_of(&bd, hd, wd, ab, ah, aw)) return kxn::ops::kUnsupported;
        return rn::tiled(2, out, in, ab, ah, aw, {});
    }
};

// The fixed-ratio upsampling of TCM crouton tensors by the 2-byte block kernel.
template <typename T> int resize_near_slice_special(T &out, const T &in, const Descriptor &hd, const Descriptor &wd) {
    // The descriptors go on undecoded and the status comes back as it is, so this path does not
    // pass through axes_of here. The element size is a template argument, not a run-time one as
    // for tiled.
    return rn::special<2>("fp16_resize_nearest", out, in, hd, wd, {});
}

using namespace Tdefs;
using SpecialOp = kxn::ops::ImplOp<&resize_near_slice_special<CT<F16Crouton_TCM>>, CT<F16Crouton_TCM>,
                                   CT<F16Crouton_TCM>, Descriptor, Descriptor>;
using FlatOp = kxn::ops::TwinImplOp<Plain, CT<PlainFloat16>, CT<PlainFloat16_TCM>, Descriptor, Descriptor>;
using CroutonOp = kxn::ops::TwinImplOp<Plain, CT<F16Crouton>, CT<F16Crouton_TCM>, Descriptor, Descriptor>;
using Flat5dOp =
    kxn::ops::TwinImplOp<Batched, CT<PlainFloat16>, CT<PlainFloat16_TCM>, Descriptor, Descriptor, Descriptor>;
using Crouton5dOp =
    kxn::ops::TwinImplOp<Batched, CT<F16Crouton>, CT<F16Crouton_TCM>, Descriptor, Descriptor, Descriptor>;

// Several rows share an op name, but each second string is distinct: the crouton TCM row and the
// special row both end in Ce*2.fi*2 and differ only by "_special". The fi count matches the number
// of descriptors, 2 or 3.
constexpr kxn::OpImplDef kFp16ResizeNearestOps[] = {
    kxn::op_entry<FlatOp>("v::ResizeNear_slice", "ResizeNear_slice@fe*2.fi*2"),
    kxn::op_entry<FlatOp>("v::ResizeNear_slice.tcm", "ResizeNear_slice.tcm@Fe*2.fi*2"),
    kxn::op_entry<CroutonOp>("v::ResizeNear_slice", "ResizeNear_slice@ce*2.fi*2"),
    kxn::op_entry<CroutonOp>("v::ResizeNear_slice.tcm", "ResizeNear_slice.tcm@Ce*2.fi*2"),
    kxn::op_entry<Flat5dOp>("v::ResizeNear_slice.5D", "ResizeNear_slice.5D@fe*2.fi*3"),
    kxn::op_entry<Flat5dOp>("v::ResizeNear_slice.tcm.5D", "ResizeNear_slice.tcm.5D@Fe*2.fi*3"),
    kxn::op_entry<Crouton5dOp>("v::ResizeNear_slice.5D", "ResizeNear_slice.5D@ce*2.fi*3"),
    kxn::op_entry<Crouton5dOp>("v::ResizeNear_slice.tcm.5D", "ResizeNear_slice.tcm.5D@Ce*2.fi*3"),
    kxn::op_entry<SpecialOp>("v::ResizeNear_slice.tcm", "ResizeNear_slice.tcm_special@Ce*2.fi*2"),
};
// Four twin ops at two rows each plus the special one give 9; adding or dropping a row means
// changing this number too.
static_assert(std::size(kFp16ResizeNearestOps) == 9);

} // namespace

KXN_OP_FILE("resize/fp16_resize_nearest", kFp16ResizeNearestOps)
