// The quantized multiply of 8-bit, unsigned and signed 16-bit codes with broadcasting of unit dimensions:
// block kernels for the shapes they fit (flat streams, same-grid croutons, depth-only and one-channel
// operands), the tile loop for every other shape, and a scalar reference for signed 16-bit codes. The
// fixed-point constants come from the parameter tensor:
//   8-bit            bytes 6-7 M, 8 za, 9 zb, 12-13 K = za zb mod 2^16, 14-15 O, 16-17 s
//   unsigned 16-bit  bytes 8-11 M (a fraction of 2^31), 12-13 za, 14-15 zb, 16-19 K = za zb, 20-23 O
//   signed 16-bit    bytes 8-11 M (a fraction of 2^31, unsigned in both forms: a gain of 1 or more, up to 2,
//                    is what an output scale below the product of the input scales gives)
// The block kernels round the 8-bit product up at an exact half, the tile loop and the one-channel path
// down (eltwise_minimax.h). A kernel runs only when the operands' grids are the ones it walks; any other
// shape goes to the tile loop, which reads every operand within its own extent.

#include <cstdint>
#include <type_traits>

#include "crouton_grid.h"
#include "each_coord.h"
#include "eltwise/eltwise.h"
#include "eltwise/eltwise_minimax.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "q_elementwise.h"
#include "q_mul.h"

namespace kxn::q_elementwise {

// The last field read is the shift at bytes 16-17, hence 18 bytes. zero_points packs zb in the low
// byte and za in the high one, so za = 3 and zb = 5 give 0x0305, the order that goes with a as
// first operand and b as second. c is read unsigned because K is kept modulo 2^16, while offset is
// signed and may be negative.
template <> struct EwiseTileArith<EwiseOper::Mul, std::uint8_t> {
    static constexpr std::size_t kParamBytes = 18;
    std::int32_t m, c, offset;
    std::uint32_t zero_points, shift;
    explicit EwiseTileArith(const EwiseParamBlock &p)
        : m(p.i16(6)), c(p.u16(12)), offset(p.i16(14)), zero_points(p.u8(9) | unsigned(p.u8(8)) << 8),
          shift(p.u16(16)) {}
    void operator()(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n) const {
        elementwise_mul_rounded_u8(out, a, b, n, m, zero_points, c, offset, shift);
    }
};

// The zero points stay in separate fields here, as the 16-bit kernels take them as separate
// arguments. Their product can pass the signed range: 65535 * 65535 = 4294836225 is stored as the
// 32-bit pattern that c reads back as -131071.
template <> struct EwiseTileArith<EwiseOper::Mul, std::uint16_t> {
    static constexpr std::size_t kParamBytes = 24;
    std::int32_t m, c, offset;
    std::uint32_t za, zb;
    explicit EwiseTileArith(const EwiseParamBlock &p)
        : m(p.i32(8)), c(p.i32(16)), offset(p.i32(20)), za(p.u16(12)), zb(p.u16(14)) {}
    void operator()(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::uint32_t n) const {
        elementwise_mul_flat_u16(out, a, b, n, m, za, zb, c, offset);
    }
};

// No zero points or offset are read, so a tensor of 12 bytes is enough. M must be read unsigned:
// the pattern 0x80000000 is a gain of exactly 1, and a signed read would turn it into a negative
// factor.
template <> struct EwiseTileArith<EwiseOper::Mul, std::int16_t> {
    static constexpr std::size_t kParamBytes = 12;
    std::uint32_t m;
    explicit EwiseTileArith(const EwiseParamBlock &p) : m(p.u32(8)) {}
    void operator()(std::int16_t *out, const std::int16_t *a, const std::int16_t *b, std::uint32_t n) const {
        elementwise_mul_flat_i16(out, a, b, n, m);
    }
};

} // namespace kxn::q_elementwise

namespace kxn::q_mul {

namespace {

using namespace kxn::q_elementwise;
using ops::depth_chunks;
using ops::depth_only_fits;
using ops::one_channel_fits;
using ops::row_vectors;
using ops::same_grid;
// Has the same value as kBadParams, so a caller cannot tell the two refusals apart by the return
// code; the logged messages differ.
constexpr int kBadShape = 2;

template <typename T> using Elem = typename T::element_type;
// The constants are laid out by the output's code type, so the output alone decides which
// specialisation reads the parameter tensor.
template <typename T> using Arith = EwiseTileArith<EwiseOper::Mul, Elem<T>>;

// Each implementation calls this before it reads a field: Arith's constructor indexes the bytes
// without any check of its own, and relies on the 18, 24 or 12 bytes confirmed here.
template <typename To> bool view(const Params &p, EwiseParamBlock &block) {
    return EwiseParamBlock::view(p, Arith<To>::kParamBytes, block);
}

// The fallback of the kernel paths once the block has been viewed. It passes no graph, so the loop
// runs on the calling thread, and it returns 0.
template <typename To, typename Ta, typename Tb> int tile(To &out, const Ta &a, const Tb &b, const EwiseParamBlock &p) {
    return elementwise_tile_impl<EwiseOper::Mul>(out, a, b, p);
}

// On the operands' own tensor types, whose dims and storage are read in place: these run on every call.
template <typename T> std::uint64_t count(const T &t) {
    // The product is kept in 64 bits so that large dims cannot wrap and slip through the storage
    // tests: 65536 x 65536 x 1 x 1 is 2^32 elements, which 32 bits would count as 0. A zero dim
    // gives 0.
    std::uint64_t n = 1;
    for (unsigned k = 0; k < 4; ++k)
        n *= t.dim(k);
    return n;
}
// Compares current dims only. Equal dims do not show that the storage holds that many codes, which
// is why callers pair this with stores().
template <typename X, typename Y> bool same_dims(const X &x, const Y &y) {
    for (unsigned k = 0; k < 4; ++k)
        if (x.dim(k) != y.dim(k)) return false;
    return true;
}
// n codes of x's storage exist.
template <typename T> bool stores(const T &x, std::uint64_t n) {
    return n <= x.total_storage_elements();
}

template <typename T> constexpr unsigned block_rows() {
    return 8;
}

// Views the block table as pointers to typed codes. The table entries are const in both overloads;
// the codes behind them are writable only for a non-const tensor, so inputs come out read-only.
template <typename T> auto blocks(T &t) {
    return reinterpret_cast<Elem<T> *const *>(t.blocktab_ptr());
}
template <typename T> auto blocks(const T &t) {
    return reinterpret_cast<const Elem<T> *const *>(t.blocktab_ptr());
}

} // namespace

// --- flat ---

template <typename To, typename Ta, typename Tb>
int elementwise_flat_impl(To &out, const Ta &a, const Tb &b, const Params &params) {
    // For callers without a graph. The instantiations at the end of the file are for 16-bit codes,
    // whose path does not use the graph at all.
    return elementwise_flat_spread_impl(out, a, b, params, nullptr);
}

// Picks a form on every call from the flag word, the current dims and the storage sizes. 8-bit
// operands of one shape go to the kernel in spread runs, a small broadcast operand is repeated row
// by row, and whatever fits neither falls to the tile loop. A parameter tensor that is too short
// returns before any output is written.
template <typename To, typename Ta, typename Tb>
int elementwise_flat_spread_impl(To &out, const Ta &a, const Tb &b, const Params &params, OpGraph *graph) {
    EwiseParamBlock p;
    if (!view<To>(params, p)) return kBadParams;
    const Arith<To> ar(p);
    auto *o = static_cast<Elem<To> *>(out.storage);
    const auto *x = static_cast<const Elem<Ta> *>(a.storage);
    const auto *y = static_cast<const Elem<Tb> *>(b.storage);
    // Counted from the output's current dims, which the kernel paths take as already set; only the
    // tile loop sets them itself.
    const std::uint64_t n = count(out);
    const unsigned f = p.flags();
    if constexpr (sizeof(Elem<To>) == 1) {
        if ((f & (kFlagABroadcast | kFlagBBroadcast)) == 0) {
            // Both the dims and the three storage sizes must agree before the kernel walks raw
            // pointers. The choice also shows in the codes: this kernel rounds an exact half up
            // and the tile loop rounds it down, so loosening or tightening the test changes
            // results for the shapes it moves.
            if (same_dims(out, a) && same_dims(out, b) && stores(out, n) && stores(a, n) && stores(b, n)) {
                // The parameter m is the number of codes in the run, while ar.m is the multiplier.
                const auto run = [&](std::uint8_t *ro, const std::uint8_t *rx, const std::uint8_t *ry,
                                     std::uint32_t m) {
                    // The flat kernel takes the pair of zero points in both halves of a 32-bit
                    // word: 0x0305 * 0x10001 = 0x03050305. The crouton kernels further down take
                    // the plain pair.
                    elementwise_mul_flat_u8(ro, rx, ry, m, ar.m, ar.zero_points * 0x10001u, ar.c, ar.offset, ar.shift);
                };
                // A repeat of 0 means that b advances together with a. Runs can be split because
                // each output code depends only on the two codes at its own position.
                q_elementwise::flat_spread(graph, run, o, x, y, static_cast<std::uint32_t>(n), 0);
                return 0;
            }
            // No broadcast bit is set, yet the dims differ or a storage is too short for the
            // kernel.
            return tile(out, a, b, p);
        }
        // From here a broadcast bit is set. Which operand is the small one is judged by the dims
        // below, not by which of the two bits it was.
        const unsigned ab = a.dim(0), ah = a.dim(1), aw = a.dim(2), ad = a.dim(3);
        const unsigned bb = b.dim(0), bh = b.dim(1), bw = b.dim(2), bd = b.dim(3);
        // A small operand repeated over the other's rows: equal depths, its width 1 or the other's.
        const auto repeat = [&](const Elem<Ta> *small, bool small_is_a, std::uint64_t len, std::uint64_t reps) {
            // One kernel call is made per repetition: the large operand and the output advance by
            // len codes, the small one starts over at its first code. The storage test comes
            // before the first write, so a false answer leaves the output untouched and the caller
            // can still take the tile loop.
            const std::uint64_t total = len * reps;
            // a and b may be different tensor types, so the conditional needs their common base to
            // yield one reference.
            const Tensor &big = small_is_a ? static_cast<const Tensor &>(b) : static_cast<const Tensor &>(a);
            if (!stores(out, total) || !stores(big, total)) return false;
            const auto *big_data = small_is_a ? y : x;
            for (std::uint64_t r = 0; r < reps; ++r) {
                // Whichever operand is small, a stays on the left and b on the right, because the
                // packed zero points belong to the operands by position.
                const auto *lhs = small_is_a ? small : big_data + r * len;
                const auto *rhs = small_is_a ? big_data + r * len : small;
                elementwise_mul_flat_u8(o + r * len, lhs, rhs, static_cast<std::uint32_t>(len), ar.m,
                                        ar.zero_points * 0x10001u, ar.c, ar.offset, ar.shift);
            }
            return true;
        };
        // The small-b form is tried for an output in TCM only; for other outputs a small b goes on
        // to the test below and from there usually to the tile loop.
        if constexpr (To::memclass == MemoryClass::TCM) {
            if (ab == 1 && bb == 1 && bh == 1 && ad == bd && std::uint64_t(bw) * bd > 1 && (bw == 1 || bw == aw)) {
                // With b one position wide, a run is one depth vector repeated for every row and
                // column: a of 1x4x6x16 and b of 1x1x1x16 give len 16 and reps 4 * 6 = 24, 384
                // codes in all. With b of 1x1x6x16 a run is a whole row, len 96 and reps 4.
                const std::uint64_t len = std::uint64_t(bw) * bd;
                const std::uint64_t reps = std::uint64_t(ah > bh ? ah : bh) * (bw == 1 ? aw : 1);
                if (stores(b, len) && repeat(y, false, len, reps)) return 0;
            }
        }
        // The mirror case with a as the small operand, for any output memory. Here b may have
        // several batches, which the small-b form does not allow. A single-element a is excluded
        // by the product having to exceed 1.
        if (ab == 1 && ah == 1 && ad == bd && std::uint64_t(aw) * ad > 1 && (aw == 1 || aw == bw)) {
            const std::uint64_t len = std::uint64_t(aw) * ad;
            // For a of 1x1x1x32 and b of 2x3x5x32, len is 32 and reps is 2 * 3 * 5 = 30, which
            // covers the 960 codes of b.
            const std::uint64_t reps =
                std::uint64_t(ab > bb ? ab : bb) * (ah > bh ? ah : bh) * (aw == 1 ? std::uint64_t(bw) : 1);
            if (stores(a, len) && repeat(x, true, len, reps)) return 0;
        }
        return tile(out, a, b, p);
    } else {
        // b is then one code that multiplies all of a. This is accepted although the broadcast bit
        // is set, since a depth-only operand carries that bit as well.
        const bool single = (f & kFlagBDepthOnly) != 0 && b.dim(3) == 1;
        if ((f & (kFlagABroadcast | kFlagBBroadcast)) == 0 || single) {
            // For a single code b's dims are not compared with the output's; it is enough that b
            // has an element, so that y[0] exists. Otherwise b must match the output in dims and
            // storage just as a does.
            const bool fits = same_dims(out, a) && stores(out, n) && stores(a, n) &&
                              (single ? count(b) >= 1 : same_dims(out, b) && stores(b, n));
            if (fits) {
                if (single)
                    elementwise_mul1111_flat_u16(o, x, y[0], static_cast<std::uint32_t>(n), ar.m, ar.za, ar.zb, ar.c,
                                                 ar.offset);
                else
                    elementwise_mul_flat_u16(o, x, y, static_cast<std::uint32_t>(n), ar.m, ar.za, ar.zb, ar.c,
                                             ar.offset);
                return 0;
            }
        }
        return tile(out, a, b, p);
    }
}

// --- crouton ---

template <typename To, typename Ta, typename Tb>
int elementwise_mul_crouton_impl(To &out, const Ta &a, const Tb &b, const Params &params) {
    // Tries the block kernels from the plainest case on: no broadcast, then a depth-only operand,
    // then, for 16-bit codes, a b with one channel. Each has its own grid test, and a failed test
    // ends in the tile loop rather than in an error.
    EwiseParamBlock p;
    if (!view<To>(params, p)) return kBadParams;
    const Arith<To> ar(p);
    const unsigned f = p.flags();
    const std::uint32_t n = out.blocktab_len();
    if ((f & (kFlagABroadcast | kFlagBBroadcast)) == 0) {
        // The kernel gets three block tables and a single count, so entry i has to cover the same
        // coordinates in all three.
        if (!same_grid(out, a) || !same_grid(out, b)) return tile(out, a, b, p);
        // zero_points goes in as the plain 16-bit pair, not doubled as for the flat 8-bit kernel.
        if constexpr (sizeof(Elem<To>) == 1)
            elementwise_mul_crouton_u8(blocks(out), blocks(a), blocks(b), n, ar.m, ar.zero_points, ar.c, ar.offset,
                                       ar.shift);
        else
            elementwise_mul_crouton_u16(blocks(out), blocks(a), blocks(b), n, ar.m, ar.za, ar.zb, ar.c, ar.offset,
                                        row_vectors(out));
        return 0;
    }
    const unsigned chunks = depth_chunks(out.dim(3));
    if ((f & (kFlagADepthOnly | kFlagBDepthOnly)) != 0) {
        // If both depth-only bits are set, a is taken as the depth vector and b has to have the
        // output's grid.
        const bool a_depth = (f & kFlagADepthOnly) != 0;
        const bool fits =
            a_depth ? same_grid(out, b) && depth_only_fits(out, a) : same_grid(out, a) && depth_only_fits(out, b);
        if (!fits) return tile(out, a, b, p);
        // The depth vector is used again for each group of chunks blocks that spans the full
        // depth: 24 blocks with 4 chunks make 6 groups.
        const std::uint32_t groups = n / chunks;
        const std::int32_t v = row_vectors(out);
        if constexpr (sizeof(Elem<To>) == 1) {
            // The kernel expects the full operand first and the depth vector second. When a is the
            // depth vector the operands are swapped, which leaves the product alone but requires
            // the zero points to swap too: with za = 3 and zb = 5 the pair is 0x0503 instead of
            // 0x0305. K = za zb is symmetric and stays as it is.
            const std::uint32_t za = p.u8(8), zb = p.u8(9);
            if (a_depth)
                elementwise_mul111d_crouton_u8(blocks(out), blocks(b), blocks(a), groups, ar.m, za | zb << 8, ar.c,
                                               ar.offset, ar.shift, std::int32_t(chunks), v);
            else
                elementwise_mul111d_crouton_u8(blocks(out), blocks(a), blocks(b), groups, ar.m, zb | za << 8, ar.c,
                                               ar.offset, ar.shift, std::int32_t(chunks), v);
        } else {
            // The same swap for 16-bit codes, where the zero points are separate arguments: zb
            // comes first when b is the full operand.
            if (a_depth)
                elementwise_mul111d_crouton_u16(blocks(out), blocks(b), blocks(a), groups, ar.m, ar.zb, ar.za, ar.c,
                                                ar.offset, std::int32_t(chunks), v);
            else
                elementwise_mul111d_crouton_u16(blocks(out), blocks(a), blocks(b), groups, ar.m, ar.za, ar.zb, ar.c,
                                                ar.offset, std::int32_t(chunks), v);
        }
        return 0;
    }
    // An 8-bit b with one channel takes the tile loop from here; its block kernel is reached
    // through elementwise_mul_crouton_impl_special_bhw1, which has registrations of its own.
    if constexpr (sizeof(Elem<To>) == 2) {
        // b with one channel per position.
        if (same_grid(out, a) && one_channel_fits(out, b)) {
            // The height bounds the rows only when the first row sits at the top of a block. With
            // a height offset of 6, three rows fill rows 6 and 7 of one block and row 0 of the
            // next, so a count of 3 would miss them and all 8 rows are computed.
            const std::int32_t rows = out.shape_ptr->pad_offsets[1] % 8 != 0 ? 8 : std::int32_t(out.dim(1));
            elementwise_mulbcd1_crouton_u16(blocks(out), blocks(a), blocks(b), n, ar.m, ar.za, ar.zb, ar.c, ar.offset,
                                            std::int32_t(chunks), rows);
            return 0;
        }
    }
    return tile(out, a, b, p);
}

// 8-bit crouton, b one channel per position: its channel 0 repeated over the 32 channels of every chunk of
// a, the rounded-down product. An output without depth writes nothing; grids that do not correspond go to
// the tile loop.
template <typename T>
int elementwise_mul_crouton_impl_special_bhw1(T &out, const T &a, const T &b, const Params &params) {
    // The flag word plays no part in choosing the kernel here; the grids alone decide. Only the
    // tile loop looks at the broadcast bits.
    EwiseParamBlock p;
    if (!view<T>(params, p)) return kBadParams;
    const Arith<T> ar(p);
    const unsigned d = a.dim(3) > b.dim(3) ? a.dim(3) : b.dim(3);
    const unsigned chunks = depth_chunks(d);
    const std::uint32_t n = out.blocktab_len();
    // Has to come before the division by chunks below. The parameter tensor has been checked by
    // then, so a short one is refused even for an output without depth.
    if (chunks == 0) return 0;
    // The kernel used below and the tile loop round an exact half the same way, so this choice
    // does not alter the codes.
    if (!same_grid(out, a) || !one_channel_fits(out, b)) return tile(out, a, b, p);
    elementwise_mulbcd1_rounded_crouton_u8(blocks(out), blocks(a), blocks(b), n / chunks, chunks, ar.m, ar.zero_points,
                                           ar.c, ar.offset, ar.shift);
    return 0;
}

// 16-bit crouton a times a one-element flat b.
template <typename To, typename Ta, typename Tb>
int elementwise_mul_crouton_bconst_impl(To &out, const Ta &a, const Tb &b, const Params &params) {
    EwiseParamBlock p;
    if (!view<To>(params, p)) return kBadParams;
    const Arith<To> ar(p);
    // The depth-only bit is required as well as the dims: a one-element b without it goes to the
    // tile loop. Since b is flat, its code is read directly from the start of its storage.
    if ((p.flags() & kFlagBDepthOnly) != 0 && b.dim(3) == 1 && count(b) >= 1 && same_grid(out, a)) {
        elementwise_mul1111_crouton_u16(blocks(out), blocks(a), static_cast<const std::uint16_t *>(b.storage)[0],
                                        out.blocktab_len(), ar.m, ar.za, ar.zb, ar.c, ar.offset);
        return 0;
    }
    return tile(out, a, b, p);
}

// The signed 16-bit reference: out = sat16(floor(a b M / 2^31)), M unsigned, over the broadcast of a and
// b. Extents must be equal or 1 and the output must hold the loop's extents; otherwise 2 with nothing
// written. An empty extent writes nothing.
template <typename To, typename Ti> int elementwise_impl(To &out, const Ti &a, const Ti &b, const Params &params) {
    // Works from the dims alone and ignores the flag word, so unit extents are broadcast whether
    // or not a broadcast bit is set.
    EwiseParamBlock p;
    if (!view<To>(params, p)) return kBadParams;
    // Widened from the unsigned field, so a gain of 1 or more stays positive in the product below.
    const std::int64_t m = p.u32(8);
    unsigned e[4];
    long am[4], bm[4];
    for (unsigned k = 0; k < 4; ++k) {
        const unsigned x = a.dim(k), y = b.dim(k);
        // Dims are judged in order: a mismatch in an earlier dim has already returned 2 when an
        // empty later one is met.
        if (x == 0 || y == 0) return 0;
        e[k] = x > y ? x : y;
        // An output larger than the loop's extents is accepted. Its dims are not changed and the
        // codes beyond those extents keep their values.
        if ((x != y && x != 1 && y != 1) || e[k] > out.dim(k)) {
            NN_LOG_ERROR("%s:%d::ERROR:multiply of dims %u and %u into %u on dim %u\n", kFile, __LINE__, x, y,
                         out.dim(k), k);
            return kBadShape;
        }
        // Masks for the coordinates: -1 keeps a coordinate, 0 pins it to 0. With a of width 1 and
        // b of width 5, column 3 reads a at 3 & 0 = 0 and b at 3 & -1 = 3.
        am[k] = x == y || x != 1 ? -1L : 0L;
        bm[k] = x == y || y != 1 ? -1L : 0L;
    }
    long ca[4], cb[4];
    kxn::codeop::each_coord(e, [&](const long *c) {
        for (unsigned k = 0; k < 4; ++k) {
            ca[k] = c[k] & am[k];
            cb[k] = c[k] & bm[k];
        }
        // Cannot overflow: the product of two codes is at most 2^30 in magnitude and M is below
        // 2^32, so the result stays below 2^62.
        const std::int64_t v = std::int64_t(*a.element_ptr(4, ca)) * *b.element_ptr(4, cb) * m;
        // The shift rounds toward minus infinity, not toward zero: 3 * -1 with M = 2^30 is -1.5
        // and gives -2. Saturation follows the shift, so 300 * 300 at a gain of 1 becomes 32767.
        const std::int64_t r = v >> 31;
        *out.element_ptr(4, c) = static_cast<std::int16_t>(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
    });
    return 0;
}

// Shares its name with the general form it calls, so the namespace on that call is what selects
// the other one. It views the parameter tensor itself and can return kBadParams, unlike tile()
// above.
template <typename To, typename Ta, typename Tb>
int elementwise_tile_impl(To &out, const Ta &a, const Tb &b, const Params &params) {
    return q_elementwise::elementwise_tile_impl<EwiseOper::Mul>(out, a, b, params);
}

} // namespace kxn::q_mul

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using kxn::q_mul::Params;

// Makes an alias template named after the implementation with _op appended. The operand types are
// given once and used both to instantiate the function and to describe the operands to ImplOp, so
// the two cannot drift apart.
#define KXN_MUL_OP(impl)                                                                                               \
    template <typename O, typename A, typename B>                                                                      \
    using impl##_op = kxn::ops::ImplOp<&kxn::q_mul::impl<CT<O>, CT<A>, CT<B>>, CT<O>, CT<A>, CT<B>, Params>;
// This implementation takes a trailing graph pointer and the other three do not; ImplOp is given
// both kinds in the same way.
KXN_MUL_OP(elementwise_flat_spread_impl)
KXN_MUL_OP(elementwise_mul_crouton_impl)
KXN_MUL_OP(elementwise_mul_crouton_bconst_impl)
KXN_MUL_OP(elementwise_tile_impl)
#undef KXN_MUL_OP
template <typename T>
using Special =
    kxn::ops::ImplOp<&kxn::q_mul::elementwise_mul_crouton_impl_special_bhw1<CT<T>>, CT<T>, CT<T>, CT<T>, Params>;
using RefOp = kxn::ops::ImplOp<&kxn::q_mul::elementwise_impl<CT<QuantInt16>, CT<QuantInt16>>, CT<QuantInt16>,
                               CT<QuantInt16>, CT<QuantInt16>, Params>;

// Registers the form with the graph argument, not elementwise_flat_impl.
template <typename O, typename A, typename B> using Flat = elementwise_flat_spread_impl_op<O, A, B>;
template <typename O, typename A, typename B> using Crt = elementwise_mul_crouton_impl_op<O, A, B>;
template <typename O, typename A, typename B> using Tile = elementwise_tile_impl_op<O, A, B>;
// Flat operands of one shape take the tile loop's arithmetic over all elements, chosen when the graph is
// compiled.
template <typename O, typename A, typename B>
using FlatTile =
    kxn::q_elementwise::FlatOneShapeOp<kxn::q_elementwise::EwiseOper::Mul,
                                       &kxn::q_mul::elementwise_tile_impl<CT<O>, CT<A>, CT<B>>, CT<O>, CT<A>, CT<B>>;
template <typename O, typename A, typename B> using Bconst = elementwise_mul_crouton_bconst_impl_op<O, A, B>;

constexpr const char *kName = "v::mul_op";

// The tags mirror the template arguments in the order output, a, b, parameters: f or F for flat in
// main memory or TCM, c or C for crouton, then B, H or h for the code type. Several entries have
// equal operand types and differ only in tag and implementation. They are not interchangeable: for
// 8-bit operands of one shape Flat rounds an exact half up, while FlatTile keeps the tile loop's
// rounding.
constexpr kxn::OpImplDef kMulOps[] = {
    kxn::op_entry<Flat<QuantUint8, QuantUint8, QuantUint8>>(kName, "mul_op_flat@fB*3.fi"),
    kxn::op_entry<Flat<QuantUint8_TCM, QuantUint8_TCM, QuantUint8_TCM>>(kName, "mul_op_flat@FB*3.fi"),
    kxn::op_entry<Flat<QuantUint8_TCM, QuantUint8_TCM, QuantUint8>>(kName, "mul_op_flat@FB*2.fB.fi"),
    kxn::op_entry<Flat<QuantUint16, QuantUint16, QuantUint16>>(kName, "mul_op_flat@fH*3.fi"),
    kxn::op_entry<Flat<QuantUint16_TCM, QuantUint16_TCM, QuantUint16_TCM>>(kName, "mul_op_flat@FH*3.fi"),
    kxn::op_entry<Flat<QuantUint16_TCM, QuantUint16_TCM, QuantUint16>>(kName, "mul_op_flat@FH*2.fH.fi"),
    kxn::op_entry<Flat<QuantUint16_TCM, QuantUint16, QuantUint16_TCM>>(kName, "mul_op_flat@FH.fH.FH.fi"),
    kxn::op_entry<Crt<QUint8Crouton, QUint8Crouton, QUint8Crouton>>(kName, "mul_op_crt@cB*3.fi"),
    kxn::op_entry<Crt<QUint8Crouton_TCM, QUint8Crouton_TCM, QUint8Crouton_TCM>>(kName, "mul_op_crt@CB*3.fi"),
    kxn::op_entry<Crt<QUint8Crouton_TCM, QUint8Crouton_TCM, QUint8Crouton>>(kName, "mul_op_crt@CB*2.cB.fi"),
    kxn::op_entry<Special<QUint8Crouton>>(kName, "mul_op_special@cB*3.fi"),
    kxn::op_entry<Special<QUint8Crouton_TCM>>(kName, "mul_op_special@CB*3.fi"),
    kxn::op_entry<FlatTile<QuantUint8, QuantUint8, QuantUint8>>(kName, "mul_op@fB*3.fi"),
    kxn::op_entry<FlatTile<QuantUint8_TCM, QuantUint8_TCM, QuantUint8>>(kName, "mul_op@FB*2.fB.fi"),
    kxn::op_entry<FlatTile<QuantUint8_TCM, QuantUint8_TCM, QuantUint8_TCM>>(kName, "mul_op@FB*3.fi"),
    kxn::op_entry<FlatTile<QuantUint8_TCM, QuantUint8, QuantUint8_TCM>>(kName, "mul_op@FB.fB.FB.fi"),
    kxn::op_entry<Tile<QUint8Crouton, QUint8Crouton, QUint8Crouton>>(kName, "mul_op@cB*3.fi"),
    kxn::op_entry<Tile<QUint8Crouton_TCM, QUint8Crouton_TCM, QUint8Crouton_TCM>>(kName, "mul_op@CB*3.fi"),
    kxn::op_entry<Tile<QUint8Crouton_TCM, QUint8Crouton_TCM, QUint8Crouton>>(kName, "mul_op@CB*2.cB.fi"),
    kxn::op_entry<Tile<QUint8Crouton, QuantUint8, QUint8Crouton>>(kName, "mul_op@cB.fB.cB.fi"),
    kxn::op_entry<Tile<QUint8Crouton_TCM, QuantUint8, QUint8Crouton_TCM>>(kName, "mul_op@CB.fB.CB.fi"),
    kxn::op_entry<Tile<QUint8Crouton, QUint8Crouton, QuantUint8>>(kName, "mul_op@cB*2.fB.fi"),
    kxn::op_entry<Tile<QUint8Crouton_TCM, QUint8Crouton_TCM, QuantUint8>>(kName, "mul_op@CB*2.fB.fi"),
    kxn::op_entry<Tile<QUint8Crouton_TCM, QUint8Crouton_TCM, QuantUint8_TCM>>(kName, "mul_op@CB*2.FB.fi"),
    kxn::op_entry<Tile<QUint8Crouton_TCM, QUint8Crouton, QuantUint8>>(kName, "mul_op@CB.cB.fB.fi"),
    kxn::op_entry<Bconst<QUint16Crouton, QUint16Crouton, QuantUint16>>(kName, "mul_op@cH*2.fH.fi"),
    kxn::op_entry<Bconst<QUint16Crouton_TCM, QUint16Crouton_TCM, QuantUint16>>(kName, "mul_op@CH*2.fH.fi"),
    kxn::op_entry<FlatTile<QuantUint16, QuantUint16, QuantUint16>>(kName, "mul_op@fH*3.fi"),
    kxn::op_entry<FlatTile<QuantUint16_TCM, QuantUint16_TCM, QuantUint16_TCM>>(kName, "mul_op@FH*3.fi"),
    kxn::op_entry<FlatTile<QuantUint16_TCM, QuantUint16, QuantUint16_TCM>>(kName, "mul_op@FH.fH.FH.fi"),
    kxn::op_entry<Tile<QUint16Crouton, QUint16Crouton, QUint16Crouton>>(kName, "mul_op@cH*3.fi"),
    kxn::op_entry<Tile<QUint16Crouton_TCM, QUint16Crouton_TCM, QUint16Crouton_TCM>>(kName, "mul_op@CH*3.fi"),
    kxn::op_entry<Tile<QUint16Crouton_TCM, QUint16Crouton_TCM, QUint16Crouton>>(kName, "mul_op@CH*2.cH.fi"),
    kxn::op_entry<Tile<QUint16Crouton, QuantUint16, QUint16Crouton>>(kName, "mul_op@cH.fH.cH.fi"),
    kxn::op_entry<Tile<QUint16Crouton_TCM, QuantUint16, QUint16Crouton_TCM>>(kName, "mul_op@CH.fH.CH.fi"),
    kxn::op_entry<Tile<QUint16Crouton_TCM, QUint16Crouton_TCM, QuantUint16_TCM>>(kName, "mul_op@CH*2.FH.fi"),
    kxn::op_entry<Crt<QUint16Crouton, QUint16Crouton, QUint16Crouton>>(kName, "mul_op_crt@cH*3.fi"),
    kxn::op_entry<Crt<QUint16Crouton_TCM, QUint16Crouton_TCM, QUint16Crouton_TCM>>(kName, "mul_op_crt@CH*3.fi"),
    kxn::op_entry<Crt<QUint16Crouton_TCM, QUint16Crouton_TCM, QUint16Crouton>>(kName, "mul_op_crt@CH*2.cH.fi"),
    kxn::op_entry<RefOp>(kName, "mul_op_ref@fh*3.fi"),
    kxn::op_entry<FlatTile<QuantInt16, QuantInt16, QuantInt16>>(kName, "mul_op@fh*3.fi"),
    kxn::op_entry<FlatTile<QuantInt16_TCM, QuantInt16_TCM, QuantInt16_TCM>>(kName, "mul_op@Fh*3.fi"),
    kxn::op_entry<FlatTile<QuantInt16_TCM, QuantInt16_TCM, QuantInt16>>(kName, "mul_op@Fh*2.fh.fi"),
    kxn::op_entry<FlatTile<QuantInt16_TCM, QuantInt16, QuantInt16_TCM>>(kName, "mul_op@Fh.fh.Fh.fi"),
};

} // namespace

// For the registrations that validate shapes first.
#define KXN_MUL_FORMS(T)                                                                                               \
    template int kxn::q_mul::elementwise_flat_impl<CT<T>, CT<T>, CT<T>>(CT<T> &, const CT<T> &, const CT<T> &,         \
                                                                        const Params &);
// No entry of the table uses elementwise_flat_impl, so without these two lines nothing in this
// file would instantiate it for callers elsewhere.
KXN_MUL_FORMS(QuantUint16)
KXN_MUL_FORMS(QuantUint16_TCM)
#undef KXN_MUL_FORMS
template int kxn::q_mul::elementwise_mul_crouton_impl<CT<QUint16Crouton>, CT<QUint16Crouton>, CT<QUint16Crouton>>(
    CT<QUint16Crouton> &, const CT<QUint16Crouton> &, const CT<QUint16Crouton> &, const Params &);
// The table uses this form too, but the explicit instantiation keeps it available to other sources
// even if its entry is removed. A caller with other operand types needs a line of its own here.
template int kxn::q_mul::elementwise_tile_impl<CT<QUint8Crouton>, CT<QUint8Crouton>, CT<QUint8Crouton>>(
    CT<QUint8Crouton> &, const CT<QUint8Crouton> &, const CT<QUint8Crouton> &, const Params &);
template int kxn::q_mul::elementwise_mul_crouton_impl<CT<QUint8Crouton>, CT<QUint8Crouton>, CT<QUint8Crouton>>(
    CT<QUint8Crouton> &, const CT<QUint8Crouton> &, const CT<QUint8Crouton> &, const Params &);
template int
kxn::q_mul::elementwise_mul_crouton_impl<CT<QUint16Crouton_TCM>, CT<QUint16Crouton_TCM>, CT<QUint16Crouton_TCM>>(
    CT<QUint16Crouton_TCM> &, const CT<QUint16Crouton_TCM> &, const CT<QUint16Crouton_TCM> &, const Params &);

// kMulOps has internal linkage, so this is the one place where the table is handed on.
KXN_OP_FILE("eltwise/q_elementwise_mul", kMulOps)
