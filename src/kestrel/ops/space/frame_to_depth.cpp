// Frames into depth: input batch elements taken as n groups of the output's batch count, group k filling
// output channels k id .. k id + id - 1. An element walk with the element operation of its type
// (requantizing codes, copying fp16).

#include <cstdint>
#include <iterator>

#include "impl_op.h"
#include "kxn/op_registration.h"
#include "space_moves.h"

namespace {

using namespace kxn::space_ops;
using kxn::ops::ImplOp;
namespace T = Tdefs;

constexpr const char *kFile = "frame_to_depth";
constexpr int kGraphFailure = 255;

template <Elem K, typename O, typename I> int frame_to_depth_impl(O &out, const I &in, const Tensor &frames) {
    int n = 0;
    if (!read_count_fi(frames, n)) {
        NN_LOG_ERROR("%s:27::ERROR:The frame count tensor holds no element\n", kFile);
        return kGraphFailure;
    }
    const Dims4 id = dims4(in), od = dims4(out);
    if (od[1] != id[1]) {
        NN_LOG_ERROR("%s:30::ERROR:Expected matching in and out height\n", kFile);
        return kGraphFailure;
    }
    if (od[2] != id[2]) {
        NN_LOG_ERROR("%s:33::ERROR:Expected matching in and out width\n", kFile);
        return kGraphFailure;
    }
    if (std::int64_t{od[0]} * n != id[0]) {
        // A frame count of 0 has no group size: the message says 0 rather than dividing by it.
        NN_LOG_ERROR("%s:36::ERROR:Expected out batch to be %d got %d\n", kFile, n == 0 ? 0 : int(id[0]) / n,
                     int(od[0]));
        return kGraphFailure;
    }
    if (std::int64_t{id[3]} * n != od[3]) {
        NN_LOG_ERROR("%s:39::ERROR:Expected out depth to be %lld got %d\n", kFile,
                     static_cast<long long>(std::int64_t{id[3]} * n), int(od[3]));
        return kGraphFailure;
    }
    const Mover<K, O, I> move(out, in);
    long o[4], i[4];
    for (i[0] = 0; i[0] < long(id[0]); ++i[0]) {
        const long k = i[0] / long(od[0]);
        o[0] = i[0] % long(od[0]);
        for (i[1] = o[1] = 0; i[1] < long(id[1]); ++i[1], ++o[1])
            for (i[2] = o[2] = 0; i[2] < long(id[2]); ++i[2], ++o[2])
                for (i[3] = 0; i[3] < long(id[3]); ++i[3]) {
                    o[3] = k * long(id[3]) + i[3];
                    move(o, i);
                }
    }
    return 0;
}

template <Elem K, typename X> using F2d = ImplOp<&frame_to_depth_impl<K, LT<X>, LT<X>>, LT<X>, LT<X>, Tensor>;

constexpr const char *kName = "v::FrameToDepth";

constexpr kxn::OpImplDef kFrameToDepthOps[] = {
    kxn::op_entry<F2d<Elem::u8, T::QuantUint8>>(kName, "FrameToDepth@fB*2.fi"),
    kxn::op_entry<F2d<Elem::u8, T::QuantUint8>>(kName, "FrameToDepth@FB*2.fi"),
    kxn::op_entry<F2d<Elem::u8, T::QUint8Crouton>>(kName, "FrameToDepth@cB*2.fi"),
    kxn::op_entry<F2d<Elem::u8, T::QUint8Crouton>>(kName, "FrameToDepth@CB*2.fi"),
    kxn::op_entry<F2d<Elem::u16, T::QuantUint16>>(kName, "FrameToDepth@fH*2.fi"),
    kxn::op_entry<F2d<Elem::u16, T::QuantUint16>>(kName, "FrameToDepth@FH*2.fi"),
    kxn::op_entry<F2d<Elem::u16, T::QUint16Crouton>>(kName, "FrameToDepth@cH*2.fi"),
    kxn::op_entry<F2d<Elem::u16, T::QUint16Crouton>>(kName, "FrameToDepth@CH*2.fi"),
    kxn::op_entry<F2d<Elem::f16, T::PlainFloat16>>(kName, "FrameToDepth@fe*2.fi"),
    kxn::op_entry<F2d<Elem::f16, T::PlainFloat16>>(kName, "FrameToDepth@Fe*2.fi"),
    kxn::op_entry<F2d<Elem::f16, T::F16Crouton>>(kName, "FrameToDepth@ce*2.fi"),
    kxn::op_entry<F2d<Elem::f16, T::F16Crouton>>(kName, "FrameToDepth@Ce*2.fi"),
};
static_assert(std::size(kFrameToDepthOps) == 12, "the frame-to-depth file registers 12 implementations");

} // namespace

KXN_OP_FILE("space/frame_to_depth", kFrameToDepthOps)
