// Half-precision IsInf into an 8-bit crouton: the reference form writes the output's quantized 1.0 or
// 0.0 element by element and counts a flag when its value truncates to 1; the vector form writes codes 1
// and 0 in whole 8-column result tiles (as the comparisons do) and counts a flag when it truncates to
// anything but 0. The two rules are kept apart as the operators define them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "common/crouton_desc.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tile_access.h"
#include "u8_result_tile.h"
#include "unary_f16/unary_f16.h"

namespace {
using namespace Tdefs;
// Marks infinite half-precision elements in an 8-bit output, one flag enabling positive infinity
// and the other negative. Both forms pass the same operand check, which also hands them the
// output's extent, and then read each flag once. The reference form addresses single elements by
// coordinates; the vector form walks output tiles of 8 rows, 8 columns and 32 channels, filling
// each from input tiles of 4 columns. A result tile is built either directly in the output's
// storage or in a stack buffer that must be written back.
template <typename T> using CT = ConcreteTensor<T>;
constexpr const char *kFile = "fp16_isinf";
constexpr int kRefused = 255;
// An 8-bit tile of 8 by 8 by 32 and a 16-bit tile of 8 by 4 by 32 both come to 2048 bytes, so one
// size serves all the buffers.
constexpr unsigned kTileBytes = 2048;

// The output's extent once the operands are of rank 4, the input covers it and both flags hold a value.
template <typename O, typename I>
bool operands_fit(const O &out, const I &in, const Tensor &pos, const Tensor &neg, unsigned (&e)[4]) {
    // Each flag needs an element because both callers read the one at its origin.
    bool fits =
        out.rank() == 4 && in.rank() == 4 && pos.total_storage_elements() > 0 && neg.total_storage_elements() > 0;
    // The extents are filled in only until a check fails, so a caller must not use e after a false
    // answer. An input larger than the output passes.
    for (unsigned i = 0; fits && i < 4; ++i) {
        e[i] = out.dim(i);
        fits = in.dim(i) >= e[i];
    }
    if (!fits) nyradsp_log(0, "%s:40::ERROR:IsInf input or flags do not cover the output\n", kFile);
    return fits;
}

template <typename O, typename I> int isinf_impl(CT<O> &out, const CT<I> &in, const Tensor &pos, const Tensor &neg) {
    unsigned e[4];
    if (!operands_fit(out, in, pos, neg, e)) return kRefused;
    // Values from 1.0 to just below 2.0 count as set; 0.5, 2.0 and -1.0 do not.
    const auto set = [](float v) { return !std::isnan(v) && std::trunc(v) == 1.0f; };
    const bool p = set(kxn::ops::scalar_at_origin(pos)), n = set(kxn::ops::scalar_at_origin(neg));
    const float recip = out.interface_scale_recip();
    const float offset = float(out.interface_offset());
    // With a reciprocal scale of 2 and an offset of 10, 1.0 becomes code 12 and 0.0 code 10.
    // Results outside 0 to 255 are clamped. NaN, as from 0 times an infinite reciprocal, is caught
    // separately because max and min would pass it on, and converting it to an integer is
    // undefined.
    const auto code = [&](float r) {
        const float q = std::rint(r * recip + offset);
        return std::uint8_t(std::isnan(q) ? 0.0f : std::min(std::max(q, 0.0f), 255.0f));
    };
    const std::uint8_t one = code(1.0f), zero = code(0.0f);
    for (long b = 0; b < long(e[0]); ++b)
        for (long h = 0; h < long(e[1]); ++h)
            for (long w = 0; w < long(e[2]); ++w)
                for (long d = 0; d < long(e[3]); ++d) {
                    const long c[4] = {b, h, w, d};
                    const float v = Float16::from_bits(*static_cast<const std::uint16_t *>(in.element_addr0(4, c)));
                    // A NaN element equals neither infinity, so it gets the code for 0.0.
                    const bool hit = (p && v == INFINITY) || (n && v == -INFINITY);
                    *static_cast<std::uint8_t *>(
                        const_cast<void *>(static_cast<const void *>(out.element_addr0(4, c)))) = hit ? one : zero;
                }
    return 0;
}

template <typename O, typename I> int isinf_opt(CT<O> &out, const CT<I> &in, const Tensor &pos, const Tensor &neg) {
    unsigned e[4];
    if (!operands_fit(out, in, pos, neg, e)) return kRefused;
    // Here 2.0 and -1.0 count as set, 0.5 does not. The NaN test is needed: NaN != 0.0f is true
    // and would switch the flag on.
    const auto set = [](float v) { return !std::isnan(v) && std::trunc(v) != 0.0f; };
    const bool p = set(kxn::ops::scalar_at_origin(pos)), n = set(kxn::ops::scalar_at_origin(neg));
    if (e[0] == 0 || e[1] == 0 || e[2] == 0 || e[3] == 0) return 0;
    // A height of 5 gives rows 5 and field 5; a height of 20 gives rows 8 and field 0 for its
    // three tiles at h = 0, 8 and 16.
    const unsigned rows = std::min(e[1], 8u), field = e[1] >= 8 ? 0 : e[1];
    const bool in_place = (out.tile_support_bits() & 0x20u) != 0;
    alignas(128) unsigned char ibuf[kTileBytes], obuf[kTileBytes], pbuf[kTileBytes];
    // Depth runs in the output's coordinates; z.shift turns them into the input's at each read.
    const kxn::TileDepthWalk z = kxn::tile_depth_walk(out, in, e[3]);
    for (unsigned b = 0; b < e[0]; ++b)
        for (unsigned h = 0; h < e[1]; h += 8)
            for (unsigned w = 0; w < e[2]; w += 8)
                for (long dl = z.first; dl < z.end; dl += 32) {
                    const int d = int(dl);
                    // Only a tile whose 8 columns lie within the width may be built in place,
                    // since the code below also writes columns past the width. A partial tile goes
                    // through obuf.
                    auto *dst = (in_place && w + 8 <= e[2])
                                    ? static_cast<std::uint8_t *>(out.read_tile(field | 0x100u, obuf, b, h, w, d))
                                    : reinterpret_cast<std::uint8_t *>(obuf);
                    for (unsigned half = 0; half < 2; ++half) {
                        const unsigned x = w + 4 * half;
                        // True only for the second half, as w itself is below the width. At width
                        // 10 the tile at w = 8 reads its input at x = 8, finds x = 12 outside, and
                        // clears columns 4 to 7: 4 columns of 32 channels, 128 bytes a row.
                        if (x >= e[2]) {
                            for (unsigned r = 0; r < rows; ++r)
                                std::memset(dst + kxn::crouton_offset(1, r, 4, 0), 0, 128);
                            break;
                        }
                        const auto *t =
                            static_cast<const std::uint16_t *>(in.read_tile(field, ibuf, b, h, x, int(dl + z.shift)));
                        kxn::f16unary::isinf_fp16_rows(dst + kxn::crouton_offset(1, 0, 4 * half, 0), t, rows, p, n);
                    }
                    // Comparing pointers also covers a read_tile that answered with obuf itself.
                    // Any other pointer means the result is already in place.
                    if (dst == reinterpret_cast<std::uint8_t *>(obuf)) {
                        // At width 10 the tile at w = 8 has 10 - 8 = 2 valid columns. This step
                        // works on obuf and so has to precede the write.
                        if (w + 8 > e[2]) kxn::ops::keep_columns(out, field, obuf, pbuf, b, h, w, d, e[2] - w, rows);
                        out.write_tile(field, obuf, b, h, w, d);
                    }
                }
    return 0;
}

template <typename O, typename I> using Ref = kxn::ops::ImplOp<&isinf_impl<O, I>, CT<O>, CT<I>, Tensor, Tensor>;
template <typename O, typename I> using Opt = kxn::ops::ImplOp<&isinf_opt<O, I>, CT<O>, CT<I>, Tensor, Tensor>;

// The two forms carry different operator names, so the name chosen decides which flag rule and
// which output codes apply.
constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<Ref<QUint8Crouton, F16Crouton>>("v::IsInf.ref", "IsInf.ref@cB.ce.t*2"),
    kxn::op_entry<Ref<QUint8Crouton_TCM, F16Crouton_TCM>>("v::IsInf.ref", "IsInf.ref@CB.Ce.t*2"),
    kxn::op_entry<Opt<QUint8Crouton, F16Crouton>>("v::IsInf.opt", "IsInf.opt@cB.ce.t*2"),
    kxn::op_entry<Opt<QUint8Crouton_TCM, F16Crouton_TCM>>("v::IsInf.opt", "IsInf.opt@CB.Ce.t*2"),
};
static_assert(std::size(kOps) == 4);

} // namespace

KXN_OP_FILE("compare_select/fp16_isinf", kOps)
