// Half-precision power: the reference form through the C library's powf (flat tensors, and the fallback
// of the block form), the block form running the fp16 power kernel over whole crouton blocks of three
// tensors laid out alike, and the tile form that broadcasts both inputs to the output.

#include <cmath>
#include <cstdint>
#include <iterator>

#include "fp16_binary_by_tile.h"
#include "impl_op.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tile_access.h"
#include "unary_f16/unary_f16.h"

namespace {
using namespace Tdefs;
using namespace kxn::fp16bin;
constexpr const char *kFile = "fp16_power";

template <typename T> std::uint16_t *at(const T &t, const long (&c)[4]) {
    return static_cast<std::uint16_t *>(const_cast<void *>(static_cast<const void *>(t.element_addr0(4, c))));
}

bool rank4(bool ok) {
    if (!ok) nyradsp_log(0, "%s:24::ERROR:power operands must be of rank 4\n", kFile);
    return ok;
}

// The base read at the output's coordinates, the exponent at them masked to 0 where its dim differs.
template <typename O, typename B, typename E> int power_impl(CT<O> &out, const CT<B> &base, const CT<E> &exponent) {
    unsigned o[4], b[4], x[4];
    const bool shaped = dims4(out, o) && dims4(base, b) && dims4(exponent, x);
    if (shaped && GetLogPriorityLevel() > 0)
        nyradsp_log(1, "%s:29:WARNING:Power using reference code in(b x h x w x d)=%dx%dx%dx%d\n", kFile, int(o[0]),
                    int(o[1]), int(o[2]), int(o[3]));
    if (!rank4(shaped)) return kRefused;
    if (!holds(b, o) || x[0] == 0 || x[1] == 0 || x[2] == 0 || x[3] == 0) {
        nyradsp_log(0, "%s:36::ERROR:power base %ux%ux%ux%u or exponent %ux%ux%ux%u cannot serve %ux%ux%ux%u\n", kFile,
                    b[0], b[1], b[2], b[3], x[0], x[1], x[2], x[3], o[0], o[1], o[2], o[3]);
        return kRefused;
    }
    long mask[4];
    for (unsigned i = 0; i < 4; ++i)
        mask[i] = x[i] == o[i] ? -1 : 0;
    for (long n = 0; n < long(o[0]); ++n)
        for (long h = 0; h < long(o[1]); ++h)
            for (long w = 0; w < long(o[2]); ++w)
                for (long d = 0; d < long(o[3]); ++d) {
                    const long c[4] = {n, h, w, d};
                    const long ce[4] = {n & mask[0], h & mask[1], w & mask[2], d & mask[3]};
                    const float v = Float16::from_bits(*at(base, c));
                    const float y = Float16::from_bits(*at(exponent, ce));
                    const float r = std::pow(v, y);
                    *at(out, c) = r > 65504.0f ? 0x7C00 : (r < -65504.0f ? 0xFC00 : float_to_fp16_rne(r).bits);
                }
    return 0;
}

// Vectors of a block that hold data, from the base's dims; all 16 where the valid region does not start
// at the block's first position.
template <typename T> unsigned block_vectors(const T &base, const unsigned (&d)[4]) {
    if (origin_position(base) != 0) return 16;
    const unsigned ext[4] = {1, 8, 4, 32};
    unsigned p = 1;
    for (unsigned i = 0; i < 4; ++i)
        p = p == 1 ? (d[i] < ext[i] ? d[i] : ext[i]) : p * ext[i];
    return (p + 63) / 64;
}

// Blocks paired by index where the three tensors have one shape and one block layout; any other case
// goes to the reference form.
template <typename T> int power_vexa_impl(CT<T> &out, const CT<T> &base, const CT<T> &exponent) {
    unsigned o[4], b[4], x[4];
    bool same = dims4(out, o) && dims4(base, b) && dims4(exponent, x) && same_blocks(out, base, exponent);
    for (unsigned i = 0; same && i < 4; ++i)
        same = o[i] == b[i] && x[i] == b[i];
    if (!same) {
        if (GetLogPriorityLevel() > 0) nyradsp_log(1, "%s:144:WARNING:Oops: bad blocks, trying to bail...\n", kFile);
        return power_impl(out, base, exponent);
    }
    const unsigned codes = block_vectors(base, b) * 64;
    void *const *to = table(out);
    void *const *tb = table(base);
    void *const *te = table(exponent);
    for (unsigned i = 0; i < block_count(out); ++i)
        kxn::f16unary::pow_fp16(static_cast<std::uint16_t *>(to[i]), static_cast<const std::uint16_t *>(tb[i]),
                                static_cast<const std::uint16_t *>(te[i]), codes);
    return 0;
}

// Tiles of min(h, 8) rows over the output's extent, both inputs read with broadcasting.
template <typename T> int power_tile_impl(CT<T> &out, const CT<T> &base, const CT<T> &exponent) {
    unsigned e[4], b[4], x[4];
    if (!rank4(dims4(out, e) && dims4(base, b) && dims4(exponent, x))) return kRefused;
    if (e[0] == 0 || e[1] == 0 || e[2] == 0 || e[3] == 0) return 0;
    if (!broadcasts(b, e, true) || !broadcasts(x, e, true)) {
        nyradsp_log(0, "%s:120::ERROR:power inputs %ux%ux%ux%u and %ux%ux%ux%u do not broadcast to %ux%ux%ux%u\n",
                    kFile, b[0], b[1], b[2], b[3], x[0], x[1], x[2], x[3], e[0], e[1], e[2], e[3]);
        return kRefused;
    }
    const TileRows tr = tile_rows(e[1]);
    const unsigned flags = tr.field | kBroadcastFlag;
    const bool in_place = (out.tile_support_bits() & kInPlaceBit) != 0;
    alignas(128) unsigned char bbuf[kTileBytes];
    alignas(128) unsigned char xbuf[kTileBytes];
    alignas(128) unsigned char obuf[kTileBytes];
    const kxn::TileDepthWalk z = kxn::tile_depth_walk(out, base, e[3]);
    const long shift_x = kxn::tile_depth_shift(out, exponent);
    for (unsigned n = 0; n < e[0]; ++n)
        for (unsigned h = 0; h < e[1]; h += 8)
            for (unsigned w = 0; w < e[2]; w += 4)
                for (long dl = z.first; dl < z.end; dl += 32) {
                    const int d = int(dl);
                    const auto *bt =
                        static_cast<const std::uint16_t *>(base.read_tile(flags, bbuf, n, h, w, int(dl + z.shift)));
                    const auto *xt =
                        static_cast<const std::uint16_t *>(exponent.read_tile(flags, xbuf, n, h, w, int(dl + shift_x)));
                    std::uint16_t *dst = destination(out, in_place, tr.field, obuf, n, h, w, d);
                    kxn::f16unary::pow_fp16(dst, bt, xt, tr.codes);
                    if (dst == static_cast<void *>(obuf)) out.write_tile(tr.field, obuf, n, h, w, d);
                }
    return 0;
}

template <typename T> using Ref = kxn::ops::ImplOp<&power_impl<T, T, T>, CT<T>, CT<T>, CT<T>>;
template <typename T> using Block = kxn::ops::ImplOp<&power_vexa_impl<T>, CT<T>, CT<T>, CT<T>>;
template <typename T> using Tile = kxn::ops::ImplOp<&power_tile_impl<T>, CT<T>, CT<T>, CT<T>>;

constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<Ref<PlainFloat16>>("v::Pow.fp16", "Pow.fp16@fe*3"),
    kxn::op_entry<Block<F16Crouton>>("v::Pow.fp16", "Pow.fp16@ce*3"),
    kxn::op_entry<Block<F16Crouton_TCM>>("v::Pow.fp16.tcm", "Pow.fp16.tcm@Ce*3"),
    kxn::op_entry<Tile<F16Crouton_TCM>>("v::Pow.fp16.tcm.tile", "Pow.fp16.tcm.tile@Ce*3"),
};
static_assert(std::size(kOps) == 4);

} // namespace

KXN_OP_FILE("eltwise/fp16_power", kOps)
