// The decimation kernels: each output run of 32 channels is one input run, copied whole, or requantized
// as a run by the requantize family's kernel (whose arithmetic is these kernels' rounding one); the
// truncating form of the 2x2 entry keeps its own last step. (The 16-bit form's body is decimate-inl.h's.)

#include <algorithm>
#include <cstring>

#include "common/crouton_desc.h"
#include "common/requant.h"
#include "decimate/decimate.h"
#include "dispatch/dispatch.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "decimate/decimate.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::decimate::HWY_NAMESPACE {

namespace {

using kxn::crouton_desc;
using u8 = std::uint8_t;

enum class Scale { copy, round, floor };

// The 32-channel run of (y, x) in depth block db of blocks of p rows.
template <typename E> E *run(const crouton_desc &d, unsigned y, unsigned x, unsigned db, unsigned p) {
    const unsigned bw = sizeof(E) == 1 ? 64 / p : 4;
    auto *b =
        static_cast<E *>(d.blocktab[std::uint64_t{y / p} * d.row_blocks + std::uint64_t{x / bw} * d.depth_blocks + db]);
    if constexpr (sizeof(E) == 1)
        return b + (y % p) * (2048 / p) + (x % bw) * 32;
    else
        return b + kxn::crouton_offset(2, y, x, 0);
}

// The last step truncating: z >> rsh (an arithmetic shift is the floor), saturated to 0..255.
void requant_floor(u8 *dst, const u8 *src, unsigned n, std::uint32_t offw, std::uint32_t scalew) {
    const kxn::requant_detail::Parms p = kxn::requant_detail::decode(scalew, offw, false);
    const std::int32_t o = kxn::requant_detail::offset_term_u8(p);
    const unsigned l = std::min(p.lsh, 20u), r = std::min(p.rsh, 20u);
    for (unsigned i = 0; i < n; ++i) {
        const std::int32_t t = std::clamp<std::int32_t>((std::int32_t(src[i]) - p.in_offset) * (1 << l), -32768, 32767);
        const std::int32_t q =
            std::clamp<std::int32_t>(std::int32_t((std::int64_t(t) * p.mant * 2 + 0x8000) >> 16), -32768, 32767);
        const std::int32_t s = std::clamp<std::int32_t>(q + o, -32768, 32767);
        dst[i] = u8(std::clamp<std::int32_t>(s >> r, 0, 255));
    }
}

void decimate_b(const crouton_desc &o, const crouton_desc &in, std::uint32_t offw, std::uint32_t scalew, unsigned sh,
                unsigned sw, unsigned r0, unsigned c0, unsigned p, Scale how) {
    if (scalew == 0) how = Scale::copy;
    const unsigned bw = 64 / p;
    for (unsigned db = 0; db < (o.depth + 31) / 32; ++db)
        for (unsigned i = 0; i < o.height; ++i)
            // The runs of a block row lie 32 bytes apart: block pointers once per stretch of columns that stays
            // inside one output and one input block.
            for (unsigned j = 0; j < o.width;) {
                const unsigned sc = c0 + j * sw;
                const unsigned in_left = sw == 0 ? bw : (bw - sc % bw + sw - 1) / sw;
                const unsigned n = std::min({bw - j % bw, in_left, o.width - j});
                u8 *dst = run<u8>(o, i, j, db, p);
                const u8 *src = run<u8>(in, r0 + i * sh, sc, db, p);
                for (unsigned k = 0; k < n; ++k, dst += 32, src += 32 * sw) {
                    if (how == Scale::copy)
                        std::memcpy(dst, src, 32);
                    else if (how == Scale::round)
                        kxn::requantize_flat_u8(dst, src, 32, scalew, offw);
                    else
                        requant_floor(dst, src, 32, offw, scalew);
                }
                j += n;
            }
}

} // namespace

void decimate1x2_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew) {
    decimate_b(*out, *in, offw, scalew, 1, 2, 0, 0, 8, Scale::round);
}
void decimate2x2_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew) {
    if (scalew != 0) return decimate2x2_b_withscaling_00(out, in, offw, scalew);
    decimate_b(*out, *in, offw, 0, 2, 2, 0, 0, 8, Scale::copy);
}
void decimate2x2_b_withscaling_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw,
                                  std::uint32_t scalew) {
    decimate_b(*out, *in, offw, scalew, 2, 2, 0, 0, 8, Scale::floor);
}
void decimate_hx2_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew,
                       std::uint32_t sh) {
    decimate_b(*out, *in, offw, scalew, sh, 2, 0, 0, 8, Scale::round);
}
void decimate2x1_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew) {
    decimate_b(*out, *in, offw, scalew, 2, 1, 0, 0, 8, Scale::round);
}
void decimate_general_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew,
                        std::uint32_t sh, std::uint32_t sw, std::uint32_t start) {
    decimate_b(*out, *in, offw, scalew, sh, sw, (start >> 3) & 7, start & 7, 8, Scale::round);
}
void decimate1x2wt_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew,
                        std::uint32_t rows_per_block) {
    decimate_b(*out, *in, offw, scalew, 1, 2, 0, 0, rows_per_block, Scale::round);
}
void decimate2x2wt_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew,
                        std::uint32_t rows_per_block) {
    decimate_b(*out, *in, offw, scalew, 2, 2, 0, 0, rows_per_block, Scale::round);
}
void decimate2x1wt_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew,
                        std::uint32_t rows_per_block) {
    decimate_b(*out, *in, offw, scalew, 2, 1, 0, 0, rows_per_block, Scale::round);
}

} // namespace kxn::decimate::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
