// Space into depth: the checked element walks in both depth orders, and the short-depth form that turns a
// flat image of a few channels into a crouton tensor, by its 4x4 kernel one batch per call and by the
// element walk (requantizing, through the crouton addressing) for every other block.

#include <cstdint>
#include <cstring>
#include <iterator>

#include "each_coord.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "s2d/s2d.h"
#include "space_moves.h"

namespace {

using namespace kxn::space_ops;
using kxn::ops::ImplOp;
namespace T = Tdefs;

constexpr const char *kFile = "space_to_depth";
constexpr int kGraphFailure = 255;

// Channel k of output pixel (ih / bh, iw / bw) for input element (ih, iw, c).
template <Order R> long s2d_channel(long ih, long iw, long c, const Block &b, long d) {
    const long dy = ih % b.bh, dx = iw % b.bw;
    return R == Order::dcr ? (dy * b.bw + dx) * d + c : (c * b.bh + dy) * b.bw + dx;
}

// Every input element into its output channel, the input walked with its channel innermost.
template <Order R, typename M> void s2d_loop(const M &move, const Dims4 &id, const Block &b) {
    long o[4];
    kxn::codeop::each_coord(id, [&](const long *i) {
        o[0] = i[0];
        o[1] = i[1] / b.bh;
        o[2] = i[2] / b.bw;
        o[3] = s2d_channel<R>(i[1], i[2], i[3], b, long(id[3]));
        move(o, i);
    });
}

// Int32 words through a single-precision conversion; one word along the innermost dim is a square block
// (when asked), else two are needed.
Block read_block_words(const Tensor &t, bool square_from_one) {
    const Dims4 d = dims4(t);
    const std::uint64_t n = std::uint64_t{d[0]} * d[1] * d[2] * d[3];
    const bool one = square_from_one && d[3] == 1;
    if (n < (one ? 1u : 2u) || t.total_storage_elements() < n) return {};
    std::int32_t w[2] = {0, 0};
    std::memcpy(w, const_cast<Tensor &>(t).raw_data(), one ? sizeof w[0] : sizeof w);
    if (one) w[1] = w[0];
    return {truncate_block(static_cast<float>(w[0])), truncate_block(static_cast<float>(w[1])), true};
}

template <Order R> int space_to_depth_impl(Tensor &out, const Tensor &in, const Tensor &block) {
    constexpr bool dcr = R == Order::dcr;
    const Dims4 id = dims4(in), od = dims4(out);
    if constexpr (!dcr)
        NN_LOG(1,
               "%s:135:WARNING:SpaceToDepth_crd using reference code! in(b x h x w x d)=%zdx%zdx%zdx%zd, out(b x h "
               "x w x d)=%zdx%zdx%zdx%zd\n",
               kFile, ssize_t(id[0]), ssize_t(id[1]), ssize_t(id[2]), ssize_t(id[3]), ssize_t(od[0]), ssize_t(od[1]),
               ssize_t(od[2]), ssize_t(od[3]));
    const Block b = read_block_words(block, true);
    if (!announce_missing_block(b, kFile)) return kGraphFailure;
    if (b.bh < 1) {
        NN_LOG_ERROR(dcr ? "%s:82::ERROR:Expected block size height to be >= 1\n"
                         : "%s:138::ERROR:Expected block size height to be >= 1\n",
                     kFile);
        return kGraphFailure;
    }
    if (b.bw < 1) {
        NN_LOG_ERROR(dcr ? "%s:86::ERROR:Expected block size width to be >= 1\n"
                         : "%s:142::ERROR:Expected block size width to be >= 1\n",
                     kFile);
        return kGraphFailure;
    }
    if (od[0] != id[0]) {
        NN_LOG_ERROR(dcr ? "%s:90::ERROR:Expected matching in and out batch\n"
                         : "%s:146::ERROR:Expected matching in and out batch\n",
                     kFile);
        return kGraphFailure;
    }
    if (std::uint64_t{od[1]} * unsigned(b.bh) != id[1]) {
        NN_LOG_ERROR(dcr ? "%s:93::ERROR:Expected out height to be %d got %d\n"
                         : "%s:149::ERROR:Expected out height to be %d got %d\n",
                     kFile, int(id[1]) / b.bh, int(od[1]));
        return kGraphFailure;
    }
    if (std::uint64_t{od[2]} * unsigned(b.bw) != id[2]) {
        NN_LOG_ERROR(dcr ? "%s:96::ERROR:Expected out width to be %d got %d\n"
                         : "%s:152::ERROR:Expected out width to be %d got %d\n",
                     kFile, int(id[2]) / b.bw, int(od[2]));
        return kGraphFailure;
    }
    const std::uint64_t depth = std::uint64_t(b.bh) * unsigned(b.bw) * id[3];
    if (od[3] != depth) {
        NN_LOG_ERROR(dcr ? "%s:99::ERROR:Expected out depth to be %d got %d\n"
                         : "%s:155::ERROR:Expected out depth to be %d got %d\n",
                     kFile, int(depth), int(od[3]));
        return kGraphFailure;
    }
    if (id[0] == 0) return 0;
    s2d_loop<R>(Mover<Elem::real, Tensor, Tensor>(out, in), id, b);
    return 0;
}

// The short-depth element walk: its warning, then every input element into the output's crouton position
// (pad offsets applied by the element addressing). Nothing is written unless every position it reaches
// lies in the output.
template <Elem K, typename O, typename I> int shortd_walk(O &out, const I &in, const Block &b) {
    NN_LOG(1, "%s:229:WARNING:s2d.shortD.crtout using reference codes\n", kFile);
    const Dims4 id = dims4(in), od = dims4(out);
    const bool fits = b.ok && b.bh >= 1 && b.bw >= 1 && od[0] >= id[0] &&
                      std::uint64_t{od[1]} * unsigned(b.bh) >= id[1] &&
                      std::uint64_t{od[2]} * unsigned(b.bw) >= id[2] &&
                      std::uint64_t{od[3]} >= std::uint64_t(b.bh) * unsigned(b.bw) * id[3];
    if (!fits) {
        NN_LOG_ERROR("%s:231::ERROR:s2d.shortD.crtout output %ux%ux%ux%u cannot hold input %ux%ux%ux%u with block "
                     "%dx%d\n",
                     kFile, od[0], od[1], od[2], od[3], id[0], id[1], id[2], id[3], b.bh, b.bw);
        return kFailed;
    }
    if (id[0] == 0) return 0;
    s2d_loop<Order::dcr>(Mover<K, O, I>(out, in), id, b);
    return 0;
}

int shortd_generic(Tensor &out, const Tensor &in, const Tensor &block) {
    return shortd_walk<Elem::real>(out, in, read_block_words(block, false));
}

// The 4x4 kernel serves an input of at most 4 channels whose dims are the output's times the block, into
// an output whose valid region starts at its first block's origin; anything else takes the element walk.
template <Elem K, typename O, typename I> int shortd_crouton(O &out, const I &in, const Tensor &block) {
    const Block b = read_block_words(block, false);
    const Dims4 id = dims4(in), od = dims4(out);
    const bool kernel = b.ok && b.bh == 4 && b.bw == 4 && id[3] >= 1 && id[3] <= 4 && at_origin(out) &&
                        od[0] == id[0] && std::uint64_t{od[1]} * 4 == id[1] && std::uint64_t{od[2]} * 4 == id[2] &&
                        od[3] == 16 * id[3];
    if (!kernel) return shortd_walk<K>(out, in, b);
    kxn::crouton_desc o = desc_of(out, od[2], od[1], od[3]);
    const std::size_t per = std::size_t{id[1]} * id[2] * id[3];
    for (unsigned n = 0; n < id[0]; ++n) {
        if constexpr (K == Elem::u8)
            s2d_shortd_crtout_u8(static_cast<const std::uint8_t *>(in.storage) + n * per, &o, 8, 4);
        else
            s2d_shortd_crtout_u16(static_cast<const std::uint16_t *>(in.storage) + n * per, &o, 8, 4);
        o.blocktab += batch_blocks(out);
    }
    return 0;
}

using Dcr = ImplOp<&space_to_depth_impl<Order::dcr>, Tensor, Tensor, Tensor>;
using Crd = ImplOp<&space_to_depth_impl<Order::crd>, Tensor, Tensor, Tensor>;
using ShortGen = ImplOp<&shortd_generic, Tensor, Tensor, Tensor>;
template <Elem K, typename O, typename I>
using ShortCrt = ImplOp<&shortd_crouton<K, LT<O>, LT<I>>, LT<O>, LT<I>, Tensor>;

constexpr const char *kShort = "v::s2d.shortd.crtout";

// The crouton-output keys pair main memory with main memory and TCM with TCM, the block in main memory.
constexpr kxn::OpImplDef kSpaceToDepthOps[] = {
    kxn::op_entry<Dcr>("v::SpaceToDepth", "SpaceToDepth@t*2.fi"),
    kxn::op_entry<Crd>("v::SpaceToDepth_crd", "SpaceToDepth_crd@t*2.fi"),
    kxn::op_entry<ShortGen>(kShort, "s2d.shortd.crtout@t*2.fi"),
    kxn::op_entry<ShortCrt<Elem::u8, T::QUint8Crouton, T::QuantUint8>>(kShort, "s2d.shortd.crtout@cB.fB.fi"),
    kxn::op_entry<ShortCrt<Elem::u8, T::QUint8Crouton, T::QuantUint8>>(kShort, "s2d.shortd.crtout@CB.FB.fi"),
    kxn::op_entry<ShortCrt<Elem::u16, T::QUint16Crouton, T::QuantUint16>>(kShort, "s2d.shortd.crtout@cH.fH.fi"),
    kxn::op_entry<ShortCrt<Elem::u16, T::QUint16Crouton, T::QuantUint16>>(kShort, "s2d.shortd.crtout@CH.FH.fi"),
    kxn::op_entry<ShortCrt<Elem::f16, T::F16Crouton, T::PlainFloat16>>(kShort, "s2d.shortd.crtout@ce.fe.fi"),
    kxn::op_entry<ShortCrt<Elem::f16, T::F16Crouton, T::PlainFloat16>>(kShort, "s2d.shortd.crtout@Ce.Fe.fi"),
};
static_assert(std::size(kSpaceToDepthOps) == 9, "the space-to-depth file registers 9 implementations");

} // namespace

KXN_OP_FILE("space/space_to_depth", kSpaceToDepthOps)
