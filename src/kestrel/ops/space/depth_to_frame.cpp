// Depth into frames: the depth of each input batch element cut into n chunks, chunk r of element q becoming
// output batch element q n + r. An element walk with the element operation of its type (requantizing
// codes, copying fp16).

#include <cstdint>
#include <iterator>

#include "impl_op.h"
#include "kxn/op_registration.h"
#include "space_moves.h"

namespace {

using namespace kxn::space_ops;
using kxn::ops::ImplOp;
namespace T = Tdefs;

constexpr const char *kFile = "depth_to_frame";
constexpr int kGraphFailure = 255;

// Every check runs before the first element is moved, so a refused call leaves the output elements
// unwritten.
template <Elem K, typename O, typename I> int depth_to_frame_impl(O &out, const I &in, const Tensor &frames) {
    int n = 0;
    if (!read_count_fi(frames, n)) {
        NN_LOG_ERROR("%s:31::ERROR:The frame count tensor holds no element\n", kFile);
        return kGraphFailure;
    }
    const Dims4 id = dims4(in), od = dims4(out);
    if (od[1] != id[1]) {
        NN_LOG_ERROR("%s:34::ERROR:Expected matching in and out height\n", kFile);
        return kGraphFailure;
    }
    if (od[2] != id[2]) {
        NN_LOG_ERROR("%s:37::ERROR:Expected matching in and out width\n", kFile);
        return kGraphFailure;
    }
    // The product is formed in 64 bits so that a large frame count cannot wrap into a false match.
    // With 2 input batches and n = 3 the output must hold 6.
    if (std::int64_t{id[0]} * n != od[0]) {
        NN_LOG_ERROR("%s:40::ERROR:Expected out batch to be %lld got %d\n", kFile,
                     static_cast<long long>(std::int64_t{id[0]} * n), int(od[0]));
        return kGraphFailure;
    }
    // Multiplying instead of dividing also refuses a depth that n does not divide: 13 channels in
    // 3 frames match no output depth, since 4 gives 12 and 5 gives 15.
    if (std::int64_t{od[3]} * n != id[3]) {
        // A frame count of 0 has no chunk depth: the message says 0 rather than dividing by it.
        NN_LOG_ERROR("%s:43::ERROR:Expected out depth to be %d got %d\n", kFile, n == 0 ? 0 : int(id[3]) / n,
                     int(od[3]));
        return kGraphFailure;
    }
    const Mover<K, O, I> move(out, in);
    long o[4], i[4];
    for (o[0] = 0; o[0] < long(od[0]); ++o[0]) {
        // n cannot be 0 here: the batch check then required an output batch of 0, and the loop
        // body does not run.
        i[0] = o[0] / n;
        const long r = o[0] % n;
        // Rows and columns advance in step on both sides, which the height and width checks above
        // make valid.
        for (i[1] = o[1] = 0; o[1] < long(od[1]); ++i[1], ++o[1])
            for (i[2] = o[2] = 0; o[2] < long(od[2]); ++i[2], ++o[2])
                for (o[3] = 0; o[3] < long(od[3]); ++o[3]) {
                    // With n = 3 and an output depth of 4, output batch 5 gives i[0] = 1 and r =
                    // 2, so it takes channels 8 to 11 of input batch 1.
                    i[3] = r * long(od[3]) + o[3];
                    move(o, i);
                }
    }
    return 0;
}

// Flat and crouton layouts share this one walk, because it addresses elements by coordinates and
// leaves the access to Mover.
template <Elem K, typename X> using D2f = ImplOp<&depth_to_frame_impl<K, LT<X>, LT<X>>, LT<X>, LT<X>, Tensor>;

constexpr const char *kName = "v::DepthToFrame";

constexpr kxn::OpImplDef kDepthToFrameOps[] = {
    kxn::op_entry<D2f<Elem::u8, T::QuantUint8>>(kName, "DepthToFrame@fB*2.fi"),
    kxn::op_entry<D2f<Elem::u8, T::QuantUint8>>(kName, "DepthToFrame@FB*2.fi"),
    kxn::op_entry<D2f<Elem::u8, T::QUint8Crouton>>(kName, "DepthToFrame@cB*2.fi"),
    kxn::op_entry<D2f<Elem::u8, T::QUint8Crouton>>(kName, "DepthToFrame@CB*2.fi"),
    kxn::op_entry<D2f<Elem::u16, T::QuantUint16>>(kName, "DepthToFrame@fH*2.fi"),
    kxn::op_entry<D2f<Elem::u16, T::QuantUint16>>(kName, "DepthToFrame@FH*2.fi"),
    kxn::op_entry<D2f<Elem::u16, T::QUint16Crouton>>(kName, "DepthToFrame@cH*2.fi"),
    kxn::op_entry<D2f<Elem::u16, T::QUint16Crouton>>(kName, "DepthToFrame@CH*2.fi"),
    kxn::op_entry<D2f<Elem::f16, T::PlainFloat16>>(kName, "DepthToFrame@fe*2.fi"),
    kxn::op_entry<D2f<Elem::f16, T::PlainFloat16>>(kName, "DepthToFrame@Fe*2.fi"),
    kxn::op_entry<D2f<Elem::f16, T::F16Crouton>>(kName, "DepthToFrame@ce*2.fi"),
    kxn::op_entry<D2f<Elem::f16, T::F16Crouton>>(kName, "DepthToFrame@Ce*2.fi"),
};
static_assert(std::size(kDepthToFrameOps) == 12, "the depth-to-frame file registers 12 implementations");

} // namespace

KXN_OP_FILE("space/depth_to_frame", kDepthToFrameOps)
