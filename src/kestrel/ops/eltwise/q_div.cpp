// Quantized division and floor division of 8- and 16-bit codes: the tile path (any layouts, broadcasting
// of unit dimensions, one kernel call per 2048-byte tile), the flat 8-bit path (one kernel call), the
// dynamic-shape division over the 16-bit tile path, and the lookup table of a division by a constant.

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

#include "divide/divide.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"
#include "tablegen.h"
#include "vmem/tile.h"

namespace {

constexpr const char *kFile = "q_div.cc";
// Returned by the tile path, the flat path and the table builder when they refuse their operands;
// the dynamic validation reports its refusals with 5 instead.
constexpr int kBadShape = 2;

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using FlagsT = CT<Int32>;

} // namespace

namespace kxn::qdiv {

// A positive factor as the kernels' scale word: 15-bit mantissa (leading one at bit 14) in the low half,
// signed exponent in the high half, factor ~ M x 2^(e - 15).
std::uint32_t pack_scale_word(float f) {
    return kxn::divide_scale_word(f);
}

// Word k of the broadcast flags; words the tensor does not store read as 0.
std::int32_t flag_word(const FlagsT &flags, unsigned k) {
    // Word k fills bytes 4k to 4k + 3, so 4(k + 1) bytes must be stored: word 1 needs 8, and a
    // 4-byte tensor gives its word 0 and then 0, meaning no broadcast. The product is formed in 64
    // bits so that a large k cannot wrap it below the storage size.
    if (flags.storage == nullptr || std::uint64_t(4) * (k + 1) > flags.total_storage_bytes()) return 0;
    std::int32_t v;
    // The copy through memcpy makes no demand on the alignment or the declared type of the
    // storage.
    std::memcpy(&v, static_cast<const unsigned char *>(flags.storage) + 4 * k, 4);
    return v;
}

// The quantization constants of one division, computed once per execution by div_params and passed
// unchanged to every kernel call of that execution.
struct DivParams {
    // Zero point of x in the high 16 bits, that of y in the low 16 bits.
    std::uint32_t offsets;
    std::uint32_t out_offset;
    std::uint32_t scale;     // plain: s_x r_y r_out; floor: s_x r_y
    // Stays 0 for plain division, where run_kernel does not pass it on.
    std::uint32_t out_scale; // floor: r_out
};

// Reduces the three quantizations to kernel constants. The real quotient is s_x (qx - ox) / (s_y
// (qy - oy)), so the scales collapse into one factor and only the zero points have to be applied
// per element.
template <bool Floor, typename To, typename Tx, typename Ty>
DivParams div_params(const To &out, const Tx &x, const Ty &y) {
    DivParams p{};
    // Offsets 128 for x and 3 for y pack to 0x00800003. Masking y keeps the sign bits of a
    // negative offset from overwriting the half that belongs to x.
    p.offsets = (static_cast<std::uint32_t>(x.interface_offset()) & 0xFFFFu) << 16 |
                (static_cast<std::uint32_t>(y.interface_offset()) & 0xFFFFu);
    p.out_offset = static_cast<std::uint32_t>(out.interface_offset());
    // With s_x = 0.5 and s_y = 0.25 the reciprocal is 4 and the ratio is 2.
    const float ratio = x.interface_scale() * y.interface_scale_recip();
    // Floor division keeps the output factor apart because rounding down belongs to the real
    // quotient, not to the output code: with r_out = 10 a quotient of 2.7 must give 2 x 10 = 20
    // above the zero point, while a single combined factor would give 27.
    if constexpr (Floor) {
        p.scale = pack_scale_word(ratio);
        p.out_scale = pack_scale_word(out.interface_scale_recip());
    } else {
        // Continuing the example, s_out = 0.1 makes the single factor 2 x 10 = 20.
        p.scale = pack_scale_word(ratio * out.interface_scale_recip());
    }
    return p;
}

// Picks one of four kernels at compile time from the element size and Floor. The length is in
// bytes for both widths, so 2048 means 2048 codes of 8 bits or 1024 codes of 16 bits.
template <bool Floor, typename E>
void run_kernel(E *o, const E *x, const E *y, std::int32_t bytes, const DivParams &p) {
    if constexpr (sizeof(E) == 1) {
        if constexpr (Floor)
            vexa_floor_divide_u8(o, x, y, bytes, p.offsets, p.out_offset, p.scale, p.out_scale);
        else
            vexa_divide_u8(o, x, y, bytes, p.offsets, p.out_offset, p.scale);
    } else {
        if constexpr (Floor)
            vexa_floor_divide_u16(o, x, y, bytes, p.offsets, p.out_offset, p.scale, p.out_scale);
        else
            vexa_divide_u16(o, x, y, bytes, p.offsets, p.out_offset, p.scale);
    }
}

// The tile path. Wide crouton operands have no tile operations: they are refused with 2 and an error line
// instead of raising out of the operator.
template <typename To, typename Tx, typename Ty, bool Floor>
int q_div_opt(To &out, const Tx &x, const Ty &y, const FlagsT &flags) {
    using kxn::tileExt_priv::TILE_BROADCAST;
    using kxn::tileExt_priv::TILE_PROBE;
    using E = typename To::element_type;
    // run_kernel treats every size other than 1 as 16-bit, so a wider element type has to be
    // stopped here.
    static_assert(sizeof(E) == 1 || sizeof(E) == 2);
    NN_LOG(11, "%s:64:===>using q_div vectorized implementation\n", kFile);
    // This test comes before the first tile call, so a refused division leaves the output
    // untouched.
    if (out.tile_support_bits() == 0 || x.tile_support_bits() == 0 || y.tile_support_bits() == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:division operand without tile access\n", kFile, __LINE__);
        return kBadShape;
    }
    // The constants depend on the tensors' quantization and not on the position, so they are
    // computed once outside the loops.
    const DivParams p = div_params<Floor>(out, x, y);
    // Word 0 of the flags belongs to x and word 1 to y. Any nonzero value makes read_tile expand
    // that input over the tile, so the kernel itself sees two full tiles and knows nothing of
    // broadcasting.
    const unsigned fx = flag_word(flags, 0) != 0 ? TILE_BROADCAST : 0u;
    const unsigned fy = flag_word(flags, 1) != 0 ? TILE_BROADCAST : 0u;
    // Decides whether the loop may ask for the output tile's own address and let the kernel write
    // there, which saves the copy from obuf.
    const bool direct = (out.tile_support_bits() & 0x20u) != 0;
    const unsigned B = out.dim(0), H = out.dim(1), W = out.dim(2), D = out.dim(3);
    // Tile width in elements. A tile has 8 rows, C columns and 32 channels, and C halves for
    // 16-bit codes so that the size stays the same: 8 x 8 x 32 x 1 = 2048 and 8 x 4 x 32 x 2 =
    // 2048 bytes. The loops below step by these sizes, so a height of 10 gives tiles at h = 0 and
    // h = 8.
    constexpr unsigned C = sizeof(E) == 1 ? 8 : 4;
    // One tile of scratch per operand, aligned to the 128-byte vector size and reused at every
    // position.
    alignas(128) unsigned char xbuf[2048], ybuf[2048], obuf[2048];
    // Each input read at the output's valid channels, shifted by its own padding difference.
    const kxn::TileDepthWalk z = kxn::tile_depth_walk(out, x, D);
    // y gets its own shift because its channel padding may differ from that of x; z.shift applies
    // to x only.
    const long shift_y = kxn::tile_depth_shift(out, y);
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h = 0; h < H; h += 8)
            for (unsigned w = 0; w < W; w += C)
                for (long d = z.first; d < z.end; d += 32) {
                    const int hh = int(h), ww = int(w), dd = int(d);
                    // The inputs are read as E, the element type of the output, so every
                    // registered combination has to use one code width throughout. The returned
                    // pointer is what counts from here on, not xbuf or ybuf.
                    const auto *xt = static_cast<const E *>(x.read_tile(fx, xbuf, b, hh, ww, int(d + z.shift)));
                    const auto *yt = static_cast<const E *>(y.read_tile(fy, ybuf, b, hh, ww, int(d + shift_y)));
                    // The scratch tile is the default target; a probe that yields an address
                    // replaces it, and a null probe falls back to it.
                    void *dst = obuf;
                    if (direct) {
                        dst = out.read_tile(TILE_PROBE, obuf, b, hh, ww, dd);
                        if (dst == nullptr) dst = obuf;
                    }
                    // If either input has no tile here, the kernel and the write are both skipped
                    // for this position.
                    if (xt == nullptr || yt == nullptr) continue;
                    // The kernel runs over the whole tile even at the edges of the tensor, so its
                    // length is constant.
                    run_kernel<Floor>(static_cast<E *>(dst), xt, yt, 2048, p);
                    // Only a result left in obuf still has to be stored; after a successful probe
                    // the kernel has already written to the output.
                    if (dst == obuf) out.write_tile(0, obuf, b, hh, ww, dd);
                }
    return 0;
}

// The flat 8-bit path: the kernel over the whole buffers, which must hold the same dims (there is no
// broadcasting here) and whose storage must hold n codes; otherwise 2. The kernel works in whole 128-byte
// vectors: those run in place, the partial last one through local blocks, so that nothing past an
// operand's last code is read or written (a graph input is the caller's buffer, a pool tensor may have a
// neighbour right after it).
template <typename To, typename Tx, typename Ty, bool Floor>
int q_div_flat(To &out, const Tx &x, const Ty &y, const FlagsT & /*flags*/) {
    unsigned d[4];
    bool equal = true;
    for (unsigned k = 0; k < 4; ++k) {
        // The larger extent is kept so that the log line below also makes sense for unequal
        // shapes. Once the equality test has passed, d holds the dims of both inputs and n their
        // element count.
        d[k] = x.dim(k) > y.dim(k) ? x.dim(k) : y.dim(k);
        equal &= x.dim(k) == y.dim(k);
    }
    NN_LOG(11, "%s:163: Div (flat) execute... dims=%zdx%zdx%zdx%zd\n", kFile, static_cast<std::ptrdiff_t>(d[0]),
           static_cast<std::ptrdiff_t>(d[1]), static_cast<std::ptrdiff_t>(d[2]), static_cast<std::ptrdiff_t>(d[3]));
    const std::uint64_t n = std::uint64_t(d[0]) * d[1] * d[2] * d[3];
    if (!equal) {
        NN_LOG_ERROR("%s:%d::ERROR:flat division of unequal shapes %ux%ux%ux%u and %ux%ux%ux%u\n", kFile, __LINE__,
                     x.dim(0), x.dim(1), x.dim(2), x.dim(3), y.dim(0), y.dim(1), y.dim(2), y.dim(3));
        return kBadShape;
    }
    // Comparing a count of codes with a count of bytes is right only because a code here is one
    // byte wide; a 16-bit flat path would need 2n.
    const auto holds = [n](const auto &t) { return t.storage != nullptr && n <= t.total_storage_bytes(); };
    // The upper limit is the largest std::int32_t, the type of the kernel's length argument. With
    // n = 0 the storage is not examined, since neither kernel call below is then made.
    if (n > 0x7FFFFFFFu || (n > 0 && (!holds(out) || !holds(x) || !holds(y)))) {
        NN_LOG_ERROR("%s:%d::ERROR:flat division of %llu codes beyond an operand's storage\n", kFile, __LINE__,
                     static_cast<unsigned long long>(n));
        return kBadShape;
    }
    const DivParams p = div_params<Floor>(out, x, y);
    auto *o = static_cast<std::uint8_t *>(out.storage);
    const auto *xs = static_cast<const std::uint8_t *>(x.storage);
    const auto *ys = static_cast<const std::uint8_t *>(y.storage);
    constexpr std::uint64_t kVector = 128;
    // For n = 300, whole is 256 and tail is 44. For n = 100, whole is 0 and everything goes
    // through the local blocks.
    const std::uint64_t whole = n / kVector * kVector, tail = n - whole;
    if (whole > 0) run_kernel<Floor>(o, xs, ys, static_cast<std::int32_t>(whole), p);
    if (tail > 0) {
        // The inputs are zero-filled so that the bytes after the tail have defined values when the
        // kernel loads the full vector. The output block needs no filling, as only its first tail
        // bytes are copied out.
        alignas(128) std::uint8_t xt[kVector] = {}, yt[kVector] = {}, ot[kVector];
        std::memcpy(xt, xs + whole, tail);
        std::memcpy(yt, ys + whole, tail);
        // The length passed is the tail, 44 in the example, but the kernel may still store a full
        // vector, which ot has room for.
        run_kernel<Floor>(ot, xt, yt, static_cast<std::int32_t>(tail), p);
        std::memcpy(o + whole, ot, tail);
    }
    return 0;
}

// The dynamic-shape validation: the output's dims from x's and y's current dims and the broadcast words.
// Derived dims beyond the output's declared dims would be walked past its storage: they are refused (5).
template <typename To, typename Tx, typename Ty>
int validate_div_op(To &out, const Tx &x, const Ty &y, const FlagsT &flags) {
    // The broadcast of y is tested first below, so if both words are set the rules for y apply and
    // f0 has no effect.
    const std::int32_t f0 = flag_word(flags, 0), f1 = flag_word(flags, 1);
    std::array<unsigned, 4> n{};
    unsigned xd[4], yd[4], md[4];
    for (unsigned k = 0; k < 4; ++k) {
        xd[k] = x.dim(k);
        yd[k] = y.dim(k);
        // The declared extents are limits for the derived ones; they play no part in deriving
        // them.
        md[k] = out.max_dim(k);
    }
    for (unsigned k = 0; k < 4; ++k) {
        const unsigned xk = xd[k], yk = yd[k];
        // An empty input dim makes the output dim empty whatever the flags say. Testing it first
        // also keeps zero out of the remainders below, where it would be a division by zero.
        if (xk == 0 || yk == 0) {
            n[k] = 0;
        } else if (f1 != 0) {
            // When y is broadcast, the extent of x is the result and that of y must divide it: 12
            // over 4 gives 12, 12 over 1 gives 12, while 12 over 5 leaves 2 and is refused. Equal
            // extents pass, so dims that are not broadcast need no special case.
            if (yk > xk) {
                NN_LOG_ERROR("%s:249::ERROR:Not supported dynamic broadcast_y div case: semivalid x dims < y dims\n",
                             kFile);
                return 5;
            }
            if (xk % yk != 0) {
                NN_LOG_ERROR("%s:252::ERROR:Bad dynamic broadcast_y div case: semivalid y\n", kFile);
                return 5;
            }
            n[k] = xk;
        } else if (f0 != 0) {
            // The mirror image for x: the extent of y is the result, and x must be no larger and
            // divide it.
            if (xk > yk) {
                NN_LOG_ERROR("%s:266::ERROR:Not supported dynamic broadcast_x div case: semivalid x dims > y dims\n",
                             kFile);
                return 5;
            }
            if (yk % xk != 0) {
                NN_LOG_ERROR("%s:269::ERROR:Bad dynamic broadcast_x div case: semivalid x\n", kFile);
                return 5;
            }
            n[k] = yk;
        } else {
            // Without broadcasting, the output covers only what both inputs currently hold:
            // extents 7 and 5 give 5.
            n[k] = xk < yk ? xk : yk;
        }
    }
    NN_LOG(11,
           "%s:279: validate div opt () x dims = [%d,%d,%d,%d] y dims= [%d,%d,%d,%d] max out dims = [%d,%d,%d,%d] "
           "calculated out dims = [%d,%d,%d,%d] \n\n",
           kFile, xd[0], xd[1], xd[2], xd[3], yd[0], yd[1], yd[2], yd[3], md[0], md[1], md[2], md[3], n[0], n[1], n[2],
           n[3]);
    bool empty = false, partial = false;
    for (unsigned k = 0; k < 4; ++k) {
        // One empty dim outweighs any number of partial ones in the choice of state below.
        // Declared dims 1, 8, 8, 32 with derived 1, 8, 5, 32 give Partial; a derived 1, 0, 5, 32
        // gives Empty.
        empty |= n[k] == 0;
        partial |= md[k] > n[k];
        // The limit is enforced only for an output marked dynamic.
        if (n[k] > md[k] && out.dynshape_ptr->dynamic != 0) {
            NN_LOG_ERROR("%s:%d::ERROR:dynamic division output dim %u of %u beyond its declared %u\n", kFile, __LINE__,
                         k, n[k], md[k]);
            return 5;
        }
    }
    const DynamicStatus s = empty ? DynamicStatus::Empty : partial ? DynamicStatus::Partial : DynamicStatus::Full;
    // State and dims are set together, and only after every refusal has had its chance to return,
    // so a result of 5 leaves the output's shape record as it was.
    out.dynshape_ptr->set_state(s);
    out.dynshape_ptr->set_dims(n);
    // Success is reported as the output's dynamic state cast to int, not as a fixed 0.
    return static_cast<int>(out.get_dynamic_state());
}

// The table of a division of 8-bit codes by the constant d: entry i is the code of s_in (i - o_in) / d.
// The three scalars must hold an element and the table 256 bytes; otherwise 2.
int div_tablegen_divisor_impl(CT<QuantUint8> &out, const Tensor &d, const Tensor &s_in, const Tensor &o_in) {
    NN_LOG(11, "%s:474:===>using q_div table gen implementation\n", kFile);
    // Runs over the dims of all three scalars before any element is read. A tensor of rank 0 has
    // no dims to test and passes.
    for (const Tensor *t : {&d, &s_in, &o_in})
        for (unsigned i = 0; i < t->rank(); ++i)
            if (t->dim(i) == 0) {
                NN_LOG_ERROR("%s:%d::ERROR:empty scalar operand of the division table\n", kFile, __LINE__);
                return kBadShape;
            }
    // One byte for each of the 256 possible input codes.
    if (out.storage == nullptr || out.total_storage_bytes() < 256) {
        NN_LOG_ERROR("%s:%d::ERROR:division table of %u bytes, 256 needed\n", kFile, __LINE__,
                     out.total_storage_bytes());
        return kBadShape;
    }
    // Reads the element at the origin, which exists because empty operands were turned away above.
    // A divisor tensor with more elements contributes only this one.
    const float divisor = kxn::ops::scalar_at_origin(d);
    // The divisor is captured by value, and the function works on real values; turning table
    // indices into reals and results into codes is left to tablegen_u8. With s_in = 0.5, o_in = 10
    // and a divisor of 2, entry 30 holds the code of 0.5 x 20 / 2 = 5.
    const std::function<float(float)> f = [divisor](float x) { return x / divisor; };
    kxn::tablegen_u8(out, s_in, o_in, f);
    return 0;
}

} // namespace kxn::qdiv

namespace {

using kxn::qdiv::div_tablegen_divisor_impl;
using kxn::qdiv::q_div_flat;
using kxn::qdiv::q_div_opt;
using kxn::qdiv::validate_div_op;

// Tile-path operator with an independent layout for each operand; the broadcast flags are its
// fourth tensor.
template <bool Floor, typename O, typename X, typename Y>
using OptOp = kxn::ops::ImplOp<&q_div_opt<CT<O>, CT<X>, CT<Y>, Floor>, CT<O>, CT<X>, CT<Y>, FlagsT>;
// Takes the same operands as OptOp, flags included, so both fit the same rows, although the flat
// path ignores the flags.
template <bool Floor, typename O, typename X, typename Y>
using FlatOp = kxn::ops::ImplOp<&q_div_flat<CT<O>, CT<X>, CT<Y>, Floor>, CT<O>, CT<X>, CT<Y>, FlagsT>;
// Joins validate_div_op to the tile path, with one tensor type for all three operands. Floor is
// fixed to false, so there is no dynamic floor division.
template <typename T>
using DynOp = kxn::ops::ImplOp<
    &kxn::dyn_validation_general<&q_div_opt<CT<T>, CT<T>, CT<T>, false>, &validate_div_op<CT<T>, CT<T>, CT<T>>>::
        template wrapper_impl<CT<T> &, const CT<T> &, const CT<T> &, const FlagsT &>,
    CT<T>, CT<T>, CT<T>, FlagsT>;
using TableOp = kxn::ops::ImplOp<&div_tablegen_divisor_impl, CT<QuantUint8>, Tensor, Tensor, Tensor>;

// The thirty signatures of one name, plain or floor.
#define KXN_DIV_ROWS(F, name, pre)                                                                                     \
    kxn::op_entry<OptOp<F, QuantUint8, QuantUint8, QuantUint8>>(name, pre "@fB*3.fi"),                                 \
        kxn::op_entry<OptOp<F, QuantUint8_TCM, QuantUint8_TCM, QuantUint8_TCM>>(name, pre "@FB*3.fi"),                 \
        kxn::op_entry<OptOp<F, QuantUint8_TCM, QuantUint8_TCM, QuantUint8>>(name, pre "@FB*2.fB.fi"),                  \
        kxn::op_entry<OptOp<F, QuantUint8_TCM, QuantUint8, QuantUint8_TCM>>(name, pre "@FB.fB.FB.fi"),                 \
        kxn::op_entry<OptOp<F, QuantUint8, QUint8Crouton, QuantUint8>>(name, pre "@fB.cB.fB.fi"),                      \
        kxn::op_entry<OptOp<F, QuantUint8, QuantUint8, QUint8Crouton>>(name, pre "@fB*2.cB.fi"),                       \
        kxn::op_entry<OptOp<F, QUint8Crouton, QUint8Crouton, QUint8Crouton>>(name, pre "@cB*3.fi"),                    \
        kxn::op_entry<OptOp<F, QUint8Crouton_TCM, QUint8Crouton_TCM, QUint8Crouton_TCM>>(name, pre "@CB*3.fi"),        \
        kxn::op_entry<OptOp<F, QUint8Crouton_TCM, QUint8Crouton_TCM, QUint8Crouton>>(name, pre "@CB*2.cB.fi"),         \
        kxn::op_entry<OptOp<F, QUint8Crouton, QuantUint8, QuantUint8>>(name, pre "@cB.fB*2.fi"),                       \
        kxn::op_entry<OptOp<F, QUint8Crouton, QUint8Crouton, QuantUint8>>(name, pre "@cB*2.fB.fi"),                    \
        kxn::op_entry<OptOp<F, QUint8Crouton_TCM, QUint8Crouton_TCM, QuantUint8>>(name, pre "@CB*2.fB.fi"),            \
        kxn::op_entry<OptOp<F, QUint8Crouton, QuantUint8, QUint8Crouton>>(name, pre "@cB.fB.cB.fi"),                   \
        kxn::op_entry<OptOp<F, QuantUint8, QUint8WideCrouton, QuantUint8>>(name, pre "@fB.wB.fB.fi"),                  \
        kxn::op_entry<OptOp<F, QuantUint8, QuantUint8, QUint8WideCrouton>>(name, pre "@fB*2.wB.fi"),                   \
        kxn::op_entry<OptOp<F, QUint8WideCrouton, QUint8WideCrouton, QUint8WideCrouton>>(name, pre "@wB*3.fi"),        \
        kxn::op_entry<OptOp<F, QUint8WideCrouton_TCM, QUint8WideCrouton_TCM, QUint8WideCrouton_TCM>>(name,             \
                                                                                                     pre "@WB*3.fi"),  \
        kxn::op_entry<OptOp<F, QUint8WideCrouton, QuantUint8, QuantUint8>>(name, pre "@wB.fB*2.fi"),                   \
        kxn::op_entry<OptOp<F, QUint8WideCrouton, QUint8WideCrouton, QuantUint8>>(name, pre "@wB*2.fB.fi"),            \
        kxn::op_entry<OptOp<F, QUint8WideCrouton, QuantUint8, QUint8WideCrouton>>(name, pre "@wB.fB.wB.fi"),           \
        kxn::op_entry<OptOp<F, QuantUint16, QuantUint16, QuantUint16>>(name, pre "@fH*3.fi"),                          \
        kxn::op_entry<OptOp<F, QuantUint16_TCM, QuantUint16_TCM, QuantUint16_TCM>>(name, pre "@FH*3.fi"),              \
        kxn::op_entry<OptOp<F, QUint16Crouton, QUint16Crouton, QUint16Crouton>>(name, pre "@cH*3.fi"),                 \
        kxn::op_entry<OptOp<F, QUint16Crouton_TCM, QUint16Crouton_TCM, QUint16Crouton_TCM>>(name, pre "@CH*3.fi"),     \
        kxn::op_entry<OptOp<F, QUint16Crouton_TCM, QUint16Crouton_TCM, QuantUint16>>(name, pre "@CH*2.fH.fi"),         \
        kxn::op_entry<OptOp<F, QUint16Crouton, QuantUint16, QUint16Crouton>>(name, pre "@cH.fH.cH.fi"),                \
        kxn::op_entry<FlatOp<F, QuantUint8, QuantUint8, QuantUint8>>(name, pre "_flat@fB*3.fi"),                       \
        kxn::op_entry<FlatOp<F, QuantUint8_TCM, QuantUint8_TCM, QuantUint8_TCM>>(name, pre "_flat@FB*3.fi"),           \
        kxn::op_entry<FlatOp<F, QuantUint8_TCM, QuantUint8_TCM, QuantUint8>>(name, pre "_flat@FB*2.fB.fi"),            \
        kxn::op_entry<FlatOp<F, QuantUint8_TCM, QuantUint8, QuantUint8_TCM>>(name, pre "_flat@FB.fB.FB.fi")

// Within each name the flat rows are registered beside the tile rows and differ in the _flat part
// of the signature. The dynamic rows are all 16-bit, and the table builder is the one row without
// broadcast flags.
constexpr kxn::OpImplDef kQDivOps[] = {
    KXN_DIV_ROWS(false, "v::Div.exe", "Div.exe"),
    KXN_DIV_ROWS(true, "v::FloorDiv.exe", "FloorDiv.exe"),
    kxn::op_entry<DynOp<QUint16Crouton>>("v::Div.exe_dyn", "Div.exe_dyn@cH*3.fi"),
    kxn::op_entry<DynOp<QUint16Crouton_TCM>>("v::Div.exe_dyn", "Div.exe_dyn@CH*3.fi"),
    kxn::op_entry<DynOp<QuantUint16>>("v::Div.exe_dyn", "Div.exe_dyn@fH*3.fi"),
    kxn::op_entry<DynOp<QuantUint16_TCM>>("v::Div.exe_dyn", "Div.exe_dyn@FH*3.fi"),
    kxn::op_entry<TableOp>("v::Div_TableGen_Divisor", "Div_TableGen_Divisor@fB.t*3"),
};

#undef KXN_DIV_ROWS

} // namespace

KXN_OP_FILE("eltwise/q_div", kQDivOps)
