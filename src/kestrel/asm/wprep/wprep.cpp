// The weight preparation kernels as plain loops the compiler vectorises. The drivers fill one w2h_params
// record per call (the whole filter, a fold chunk or a stride-2 phase) and hand it to the worker of their
// element type; a worker places whole 128-byte rows (32 output channels x one group of input channels)
// from four (fp16: two) source rows and converts each row while it is in cache. Full rows take the
// branch-free path; rows at a partial channel group take the per-element path, so that no read leaves the
// source and padding comes out as weight 0.

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "dispatch/dispatch.h"
#include "wprep/wprep.h"

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes the file named here again for each further target it
// compiles, so the text must stand up to repeated inclusion. That is why the helpers below sit
// behind their own guard and the exported scalar functions behind HWY_ONCE.
#define HWY_TARGET_INCLUDE "wprep/wprep.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

// Shared by every target's loops and built with the first: plain helpers, inlined where used.
#ifndef KXN_WPREP_WPREP_CPP_SHARED_
#define KXN_WPREP_WPREP_CPP_SHARED_

namespace kxn {

namespace {

// One row is 32 output channels x 4 bytes.
constexpr std::uint32_t kRow = 128;
// One block is 8 rows, or 32 input x 32 output channels of bytes. The fp16 code uses the same
// number as a count of elements, which makes 16 rows of 64 there.
constexpr std::uint32_t kBlock = 1024;

// Needs b > 0 and a + b - 1 within 32 bits; ceil_div(33, 32) is 64 / 32 = 2.
std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) {
    return (a + b - 1) / b;
}
std::uint32_t round_up(std::uint32_t a, std::uint32_t b) {
    return ceil_div(a, b) * b;
}

// A multiplier as hi·2^16 + lo with lo in 0..65535: floor((m·d + 2^15) / 2^16) = hi·d + ((lo·d + 2^15) >> 16),
// exact in 32 bits for |d| <= 2^15.
struct Lanes {
    // hi keeps the sign of the multiplier, while lo is a plain 16-bit fraction held in 32 bits so
    // that lo·d can be formed without widening.
    alignas(64) std::int32_t hi[kRow];
    alignas(64) std::int32_t lo[kRow];
};

// The lanes of one 128-byte row of 32 channels x 4 bytes: lane j belongs to channel first + j / 4; channels
// at or past count take multiplier 0 (their bytes are padding).
void lanes_for(Lanes &l, const std::int32_t *m, std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t j = 0; j < kRow; ++j) {
        // With first = 32 and count = 40, lanes 0..31 belong to channels 32..39 and lanes 32..127
        // get multiplier 0, without m being read past its 40 entries.
        const std::uint32_t o = first + j / 4;
        const std::int32_t v = o < count ? m[o] : 0;
        // The arithmetic shift rounds down, which is what keeps lo non-negative: v = -1 splits
        // into hi = -1 and lo = 65535, and -65536 + 65535 is -1 again.
        l.hi[j] = v >> 16;
        l.lo[j] = v & 0xFFFF;
    }
}

inline std::int32_t weight_difference(std::uint32_t code, std::uint32_t zero_point) {
    // The subtraction wraps as unsigned and the 16-bit cast restores the sign: code 3 with zero
    // point 5 gives 0xFFFE, hence -2. The result is exact while the true difference fits in 16
    // signed bits, which is also the range convert_split needs.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(code - zero_point));
}

inline std::int8_t convert_split(std::int32_t d, std::int32_t hi, std::int32_t lo) {
    // Halves round upwards. For a multiplier of 1.5 (hi = 1, lo = 32768), d = 3 gives 3 + (131072
    // >> 16) = 5 and d = -3 gives -3 + (-65536 >> 16) = -4.
    const std::int32_t r = hi * d + ((lo * d + 32768) >> 16);
    return static_cast<std::int8_t>(std::clamp(r, -128, 127));
}

// One placed row of codes converted in place.
inline void convert_row(std::uint8_t *__restrict row, std::uint32_t zero_point, const Lanes &l) {
    // The row holds codes before the loop and signed weights, stored as their bit patterns, after
    // it. Running it twice over a row would therefore treat weights as codes.
    for (std::uint32_t j = 0; j < kRow; ++j)
        row[j] = static_cast<std::uint8_t>(convert_split(weight_difference(row[j], zero_point), l.hi[j], l.lo[j]));
}

// Row q of 4 input channels from i0 for the 32 output channels from o0, source rows of `dout` codes: the
// four codes of one output channel adjacent.
inline void place_full_u8(std::uint8_t *dst, const std::uint8_t *s, std::uint32_t dout) {
    // The row offsets are widened before multiplying, so that 3 * dout cannot wrap in 32 bits.
    const std::uint8_t *r0 = s, *r1 = s + dout, *r2 = s + 2 * std::size_t{dout}, *r3 = s + 3 * std::size_t{dout};
    std::uint32_t w[32];
    for (std::uint32_t j = 0; j < 32; ++j)
        w[j] =
            std::uint32_t{r0[j]} | std::uint32_t{r1[j]} << 8 | std::uint32_t{r2[j]} << 16 | std::uint32_t{r3[j]} << 24;
    // The word's lowest byte is r0's, so on a little-endian machine the four input channels land
    // in ascending order. Copying through w also puts no alignment demand on dst.
    std::memcpy(dst, w, sizeof w);
}

// The same for the n < 32 output channels left at the last output group, four whole input channels: the
// channels past them take the padding byte.
inline void place_outputs_u8(std::uint8_t *dst, const std::uint8_t *s, std::uint32_t dout, std::uint32_t n,
                             std::uint8_t pad) {
    const std::uint8_t *r0 = s, *r1 = s + dout, *r2 = s + 2 * std::size_t{dout}, *r3 = s + 3 * std::size_t{dout};
    // The multiplication repeats the byte four times: pad = 0x80 gives 0x80808080.
    const std::uint32_t fill = 0x01010101u * pad;
    std::uint32_t w[32];
    // The source is read for j < n alone, since entries from n on would belong to the next input
    // channel's row or lie past the plane.
    for (std::uint32_t j = 0; j < 32; ++j)
        w[j] = j < n ? std::uint32_t{r0[j]} | std::uint32_t{r1[j]} << 8 | std::uint32_t{r2[j]} << 16 |
                           std::uint32_t{r3[j]} << 24
                     : fill;
    std::memcpy(dst, w, sizeof w);
}

// The same at a partial group, each byte on its own: channels outside (din, dout) are padding.
void place_partial_u8(std::uint8_t *dst, const std::uint8_t *tap, std::uint32_t i0, std::uint32_t o0, std::uint32_t din,
                      std::uint32_t dout, std::uint32_t zero_point, const std::int32_t *m) {
    for (std::uint32_t j = 0; j < 32; ++j)
        for (std::uint32_t k = 0; k < 4; ++k) {
            const std::uint32_t i = i0 + k, o = o0 + j;
            std::uint8_t b;
            // Converted padding is weight 0 directly. Unconverted padding is the zero point
            // itself, because that is the code whose difference from the zero point is 0.
            if (i >= din || o >= dout)
                b = m != nullptr ? 0 : static_cast<std::uint8_t>(zero_point);
            else if (m == nullptr)
                b = tap[std::size_t{i} * dout + o];
            else
                b = static_cast<std::uint8_t>(convert_weight_u8(tap[std::size_t{i} * dout + o], zero_point, m[o]));
            dst[4 * j + k] = b;
        }
}

// The calls of a driver: the whole filter, its fold chunks, or its stride-2 phases. f(taps, rows, first
// source tap element, step between taps, step between rows, taps written before it in each region).
template <typename F>
void for_each_call(std::uint32_t h, std::uint32_t w, std::uint32_t fold, bool stride2, std::size_t plane, F &&f) {
    // An empty filter makes no call; without this test w - 1 below would wrap to a huge column.
    if (h == 0 || w == 0) return;
    const auto sp = static_cast<std::int64_t>(plane);
    if (stride2) {
        // Counts the taps already assigned to earlier phases. A 3 x 3 filter has phases of 4, 2, 2
        // and 1 taps, which start at 0, 4, 6 and 8.
        std::uint32_t before = 0;
        for (std::uint32_t rp = 0; rp < 2; ++rp)
            for (std::uint32_t cp = 0; cp < 2; ++cp) {
                // The even phase takes the extra row or column of an odd size.
                const std::uint32_t rows = rp == 0 ? (h + 1) / 2 : h / 2;
                const std::uint32_t taps = cp == 0 ? (w + 1) / 2 : w / 2;
                // A filter one column wide has no odd columns. Skipping the phase here also keeps
                // w - 2 in the next statement from wrapping.
                if (rows == 0 || taps == 0) continue;
                // The phase's largest column of its parity.
                const std::uint32_t s = (w - 1) % 2 == cp ? w - 1 : w - 2;
                // Columns run from right to left and rows from top to bottom, so each filter row
                // is written mirrored. Stepping two columns or two rows at a time stays within the
                // phase.
                f(taps, rows, (std::int64_t{rp} * w + s) * sp, -2 * sp, 2 * std::int64_t{w} * sp, before);
                before += taps * rows;
            }
        return;
    }
    // A filter no wider than the fold is a single call that starts at the rightmost column and
    // steps left.
    if (fold == 0 || w <= fold) {
        f(w, h, std::int64_t{w - 1} * sp, -sp, std::int64_t{w} * sp, 0u);
        return;
    }
    // Chunks are cut from the right edge. With w = 5 and fold = 2 they start at columns 4, 2 and 0
    // with 2, 2 and 1 taps, and their regions begin after 0, 2h and 4h taps.
    std::uint32_t before = 0;
    for (std::uint32_t k = 0; k * fold < w; ++k) {
        const std::uint32_t taps = std::min(fold, w - k * fold);
        f(taps, h, std::int64_t{w - 1 - k * fold} * sp, -sp, std::int64_t{w} * sp, before);
        before += taps * h;
    }
}

// Destination geometry of one layout: tap stride, group strides and group counts (units: bytes, fp16:
// elements); `dout_units` is Dout in channels of the layout (byte channels for 16-bit weights).
struct Geometry {
    // The zero defaults matter: a layout with a single input group may leave in_stride at 0,
    // because it is multiplied by group index 0.
    std::uint32_t tap = 0, in_stride = 0, out_stride = 0, in_groups = 0, pad_groups = 0;
};

Geometry geometry(WeightLayout l, std::uint32_t h, std::uint32_t w, std::uint32_t din, std::uint32_t dout_units,
                  std::uint32_t group_channels) {
    Geometry g;
    // This is the tap count of the whole filter, not of one call. The group strides must step over
    // the regions of all fold chunks or phases, which lie one after another inside each group.
    const std::uint32_t taps = h * w;
    switch (l) {
    // Nesting from the outside in: output group, input group, tap, then the 8 rows of a block.
    case WeightLayout::block:
        g.tap = kBlock;
        g.in_groups = ceil_div(din, 32);
        g.in_stride = taps * kBlock;
        g.out_stride = g.in_groups * taps * kBlock;
        break;
    // The two group levels are swapped against the block layout: one input group holds the blocks
    // of all output groups before the next input group begins.
    case WeightLayout::shuffled:
        g.tap = kBlock;
        g.in_groups = ceil_div(din, 32);
        g.in_stride = taps * kBlock * ceil_div(dout_units, 32);
        g.out_stride = taps * kBlock;
        break;
    case WeightLayout::packed:
        // A tap has only as many rows as Din needs, so input channels are padded to a multiple of
        // 4 instead of 32. Din = 6 takes 192 bytes rounded up to 256, or 2 rows.
        g.tap = round_up(32 * din, kRow);
        g.in_groups = 1;
        g.in_stride = kBlock;
        g.out_stride = taps * g.tap;
        break;
    }
    // Din = 40 leaves 24 absent channels in its last group, which is 6 padding groups when
    // group_channels is 4.
    if (l != WeightLayout::packed && din % 32 != 0) g.pad_groups = (32 - din % 32) / group_channels;
    return g;
}

w2h_params record(const Geometry &g, std::uint32_t din, std::uint32_t dout, std::uint32_t zero_point,
                  std::uint32_t taps, std::uint32_t rows, std::int64_t first, std::int64_t tap_step,
                  std::int64_t row_step) {
    w2h_params p{};
    p.taps = taps;
    p.zero_point = zero_point;
    p.dout = dout;
    // Offsets and steps are counted in source elements and narrowed to 32 bits here, so the filter
    // must be small enough for them to fit. The tap step stays signed because it is negative in
    // every call for_each_call makes.
    p.src_tap_step = static_cast<std::int32_t>(tap_step);
    p.dst_tap_stride = g.tap;
    p.dout_mod = dout % 32;
    p.rows = rows;
    p.src_offset = static_cast<std::uint32_t>(first);
    // Uses the taps of this call, so the rows of one region are contiguous, while the group
    // strides below span the whole filter. For fp16 both are in elements, whatever the field's
    // name says.
    p.dst_row_bytes = taps * g.tap;
    p.src_row_step = static_cast<std::uint32_t>(row_step);
    p.din = din;
    p.dout2 = dout;
    p.dst_in_group_stride = g.in_stride;
    p.pad_groups = g.pad_groups;
    p.dst_out_group_stride = g.out_stride;
    p.in_groups = g.in_groups;
    p.first_in_group = 0;
    p.end_full_groups = din / 32;
    return p;
}

// The source tap of row r, tap t of a call: element offset of its [Din][Dout] plane.
inline std::size_t source_tap(const w2h_params &p, std::uint32_t r, std::uint32_t t) {
    // Everything is widened to 64 bits so that the negative tap step subtracts. For a 1 x 3 filter
    // the offset is two planes and the step minus one, so taps 0, 1, 2 read planes 2, 1, 0.
    return static_cast<std::size_t>(std::int64_t{p.src_offset} + std::int64_t{r} * p.src_row_step +
                                    std::int64_t{t} * p.src_tap_step);
}

template <typename D, typename Worker>
void drive(D *dst, std::uint32_t h, std::uint32_t w, std::uint32_t din, std::uint32_t dout, std::uint32_t zero_point,
           WeightLayout l, std::uint32_t dout_units, std::uint32_t group_channels, std::uint32_t fold, bool stride2,
           Worker &&worker) {
    // With no channels there is nothing to place, and the planes would have size 0.
    if (din == 0 || dout == 0) return;
    const Geometry g = geometry(l, h, w, din, dout_units, group_channels);
    for_each_call(h, w, fold, stride2, std::size_t{din} * dout,
                  [&](std::uint32_t taps, std::uint32_t rows, std::int64_t first, std::int64_t tap_step,
                      std::int64_t row_step, std::uint32_t before) {
                      w2h_params p = record(g, din, dout, zero_point, taps, rows, first, tap_step, row_step);
                      // The region of a call starts after the taps of the earlier calls. The
                      // worker adds the group strides to this pointer, so the same shift holds
                      // inside every group.
                      worker(p, dst + std::size_t{before} * g.tap);
                  });
}

WeightLayout layout_of(std::uint8_t packed) {
    // Only bit 0 selects the layout; the other bits are ignored.
    return (packed & 1u) != 0 ? WeightLayout::packed : WeightLayout::block;
}

} // namespace

} // namespace kxn

#endif // KXN_WPREP_WPREP_CPP_SHARED_

#if HWY_ONCE

namespace kxn {

std::int8_t convert_weight_u8(std::uint8_t code, std::uint32_t zero_point, std::int32_t multiplier) {
    // Uses the same split arithmetic as convert_row, so a weight comes out the same whether its
    // row took the whole-row or the per-element path.
    return convert_split(weight_difference(code, zero_point), multiplier >> 16, multiplier & 0xFFFF);
}

std::int16_t convert_weight_u16(std::uint16_t code, std::uint32_t zero_point, std::int32_t multiplier) {
    // Worked in 64 bits, since a 16-bit difference times a 32-bit multiplier does not fit in 32.
    const std::int64_t d = std::int64_t{code} - static_cast<std::int32_t>(zero_point);
    std::int64_t r = (std::int64_t{multiplier} * d + 32768) >> 16;
    // Prepares the value for being stored as two bytes whose low one counts as signed. r = 200 has
    // low byte 0xC8, which is -56, so the high byte must be one more: 456 is 0x01C8, and 1·256 -
    // 56 is 200.
    if ((r & 0x80) != 0) r += 256;
    // The clamp comes after the carry, so values the carry lifts past 32767, such as 32640 + 256,
    // saturate instead of wrapping to a negative high byte.
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(r, -32768, 32767));
}

std::size_t weights_u8_bytes(WeightLayout l, std::uint32_t h, std::uint32_t w, std::uint32_t din, std::uint32_t dout) {
    // The padding per tap matches geometry(): Din = 6 and Dout = 40 take 8 x 64 = 512 bytes packed
    // and 32 x 64 = 2048 in the other two layouts.
    const std::size_t in = l == WeightLayout::packed ? round_up(din, 4) : round_up(din, 32);
    return std::size_t{h} * w * in * round_up(dout, 32);
}

std::size_t weights_u8_offset(WeightLayout l, std::uint32_t taps, std::uint32_t I, std::uint32_t O, std::size_t tap,
                              std::uint32_t i, std::uint32_t o) {
    // The place within a block: row by input channel in fours, then output channel, then the input
    // channel within its four. i = 5, o = 3 gives 128 + 12 + 1 = 141.
    const std::size_t inner = std::size_t{(i % 32) / 4} * kRow + (o % 32) * 4 + i % 4;
    switch (l) {
    case WeightLayout::block:
        return ((std::size_t{o / 32} * (I / 32) + i / 32) * taps + tap) * kBlock + inner;
    case WeightLayout::shuffled:
        return ((std::size_t{i / 32} * (O / 32) + o / 32) * taps + tap) * kBlock + inner;
    case WeightLayout::packed:
        // Counts in rows, not blocks, because a packed tap has I / 4 of them. With I = 8, one tap,
        // i = 5 and o = 35, this is row 3 and byte 3·128 + 12 + 1 = 397.
        return ((std::size_t{o / 32} * taps + tap) * (I / 4) + i / 4) * kRow + (o % 32) * 4 + i % 4;
    }
    return 0;
}

std::size_t weights_f16_elements(bool packed, std::uint32_t h, std::uint32_t w, std::uint32_t din, std::uint32_t dout) {
    // Packed fp16 pads to 4 input channels although a row holds 2, so Din = 5 takes 4 rows a tap,
    // the last of them all padding.
    const std::size_t in = packed ? round_up(din, 4) : round_up(din, 32);
    return std::size_t{h} * w * in * round_up(dout, 32);
}

} // namespace kxn

#endif // HWY_ONCE

// From here on the code is compiled once per target, with that target's instruction set enabled up
// to HWY_AFTER_NAMESPACE.
HWY_BEFORE_NAMESPACE();
namespace kxn::wprep_fast::HWY_NAMESPACE {

void w2h_rearrange_block_u8(const w2h_params &p, const std::uint8_t *src, std::uint8_t *dst, const std::int32_t *m) {
    const std::uint32_t din = p.din, dout = p.dout;
    // 8 rows in the block and shuffled layouts, round_up(din, 4) / 4 in the packed one.
    const std::uint32_t rows_per_tap = p.dst_tap_stride / kRow;
    Lanes lanes;
    for (std::uint32_t og = 0; og * 32 < dout; ++og) {
        const std::uint32_t o0 = og * 32;
        const bool full_out = o0 + 32 <= dout;
        // The lanes depend on the output group alone, so one fill serves every tap and row of the
        // group. With m null the codes are only rearranged and the lanes are left unset and
        // unread.
        if (m != nullptr) lanes_for(lanes, m, o0, dout);
        // The range of input groups comes from the record, which lets the shuffled driver have a
        // part of them written. dst stays the start of the whole region, as ig is the absolute
        // group index.
        for (std::uint32_t ig = p.first_in_group; ig < p.first_in_group + p.in_groups; ++ig) {
            std::uint8_t *region =
                dst + std::size_t{og} * p.dst_out_group_stride + std::size_t{ig} * p.dst_in_group_stride;
            for (std::uint32_t r = 0; r < p.rows; ++r)
                for (std::uint32_t t = 0; t < p.taps; ++t) {
                    const std::uint8_t *tap = src + source_tap(p, r, t);
                    std::uint8_t *d = region + std::size_t{r} * p.dst_row_bytes + std::size_t{t} * p.dst_tap_stride;
                    for (std::uint32_t q = 0; q < rows_per_tap; ++q, d += kRow) {
                        const std::uint32_t i0 = ig * 32 + 4 * q; // packed layouts: one group, ig = 0
                        // With din = 38 and dout = 64, input group 1 starts at channel 32: row q =
                        // 0 is whole, q = 1 has channels 36 and 37 and two padding channels, and q
                        // = 2..7 are padding throughout.
                        if (full_out && i0 + 4 <= din) {
                            place_full_u8(d, tap + std::size_t{i0} * dout + o0, dout);
                            if (m != nullptr) convert_row(d, p.zero_point, lanes);
                        } else if (i0 + 4 <= din) {
                            // Padding channels convert to 0 (their lanes' multiplier is 0) and stay the zero
                            // point unconverted.
                            place_outputs_u8(d, tap + std::size_t{i0} * dout + o0, dout, dout - o0,
                                             static_cast<std::uint8_t>(p.zero_point));
                            if (m != nullptr) convert_row(d, p.zero_point, lanes);
                        } else {
                            // This path converts as it places, so no convert_row may follow it.
                            place_partial_u8(d, tap, i0, o0, din, dout, p.zero_point, m);
                        }
                    }
                }
        }
    }
}

// A row here is 16 output channels x 4 input channels x 2 bytes, so output groups are 16 wide
// while row, block and stride sizes stay those of the byte layout. m must not be null: it is read
// for every real channel.
void w2h_rearrange_block_u16(const w2h_params &p, const std::uint16_t *src, std::uint8_t *dst, const std::int32_t *m) {
    const std::uint32_t din = p.din, dout = p.dout;
    const std::uint32_t rows_per_tap = p.dst_tap_stride / kRow;
    for (std::uint32_t og = 0; og * 16 < dout; ++og) {
        const std::uint32_t o0 = og * 16;
        for (std::uint32_t ig = p.first_in_group; ig < p.first_in_group + p.in_groups; ++ig) {
            std::uint8_t *region =
                dst + std::size_t{og} * p.dst_out_group_stride + std::size_t{ig} * p.dst_in_group_stride;
            for (std::uint32_t r = 0; r < p.rows; ++r)
                for (std::uint32_t t = 0; t < p.taps; ++t) {
                    const std::uint16_t *tap = src + source_tap(p, r, t);
                    std::uint8_t *d = region + std::size_t{r} * p.dst_row_bytes + std::size_t{t} * p.dst_tap_stride;
                    for (std::uint32_t q = 0; q < rows_per_tap; ++q, d += kRow) {
                        const std::uint32_t i0 = ig * 32 + 4 * q; // packed layouts: one group, ig = 0
                        for (std::uint32_t j = 0; j < 16; ++j)
                            for (std::uint32_t k = 0; k < 4; ++k) {
                                const std::uint32_t i = i0 + k, o = o0 + j;
                                const std::int16_t v =
                                    i < din && o < dout
                                        ? convert_weight_u16(tap[std::size_t{i} * dout + o], p.zero_point, m[o])
                                        : std::int16_t{0};
                                const auto u = static_cast<std::uint16_t>(v);
                                // Each output channel has 8 bytes: the low bytes of its four input
                                // channels, then their high bytes. Channel j = 1 thus has its low
                                // bytes at 8..11 and its high bytes at 12..15.
                                d[8 * j + k] = static_cast<std::uint8_t>(u & 0xFF);
                                d[8 * j + 4 + k] = static_cast<std::uint8_t>(u >> 8);
                            }
                    }
                }
        }
    }
}

// Copies the 16-bit patterns unchanged, with two input channels adjacent for each output channel.
// All strides are in elements, and padding is the pattern 0, which is fp16 zero.
void w2h_rearrange_block_f16(const w2h_params &p, const std::uint16_t *src, std::uint16_t *dst) {
    const std::uint32_t din = p.din, dout = p.dout;
    const std::uint32_t rows_per_tap = p.dst_tap_stride / 64; // 64 elements a row
    for (std::uint32_t og = 0; og * 32 < dout; ++og) {
        const std::uint32_t o0 = og * 32;
        const bool full_out = o0 + 32 <= dout;
        for (std::uint32_t ig = 0; ig < p.in_groups; ++ig) {
            std::uint16_t *region =
                dst + std::size_t{og} * p.dst_out_group_stride + std::size_t{ig} * p.dst_in_group_stride;
            for (std::uint32_t r = 0; r < p.rows; ++r)
                for (std::uint32_t t = 0; t < p.taps; ++t) {
                    const std::uint16_t *tap = src + source_tap(p, r, t);
                    std::uint16_t *d = region + std::size_t{r} * p.dst_row_bytes + std::size_t{t} * p.dst_tap_stride;
                    for (std::uint32_t q = 0; q < rows_per_tap; ++q, d += 64) {
                        const std::uint32_t i0 = ig * 32 + 2 * q;
                        // A row needs both of its input channels and all 32 output channels to
                        // skip the bounds tests. An odd Din therefore sends its last channel
                        // through the per-element loop.
                        if (full_out && i0 + 2 <= din) {
                            const std::uint16_t *r0 = tap + std::size_t{i0} * dout + o0, *r1 = r0 + dout;
                            for (std::uint32_t j = 0; j < 32; ++j) {
                                d[2 * j] = r0[j];
                                d[2 * j + 1] = r1[j];
                            }
                        } else {
                            for (std::uint32_t j = 0; j < 32; ++j)
                                for (std::uint32_t k = 0; k < 2; ++k) {
                                    const std::uint32_t i = i0 + k, o = o0 + j;
                                    d[2 * j + k] = i < din && o < dout ? tap[std::size_t{i} * dout + o] : 0;
                                }
                        }
                    }
                }
        }
    }
}

void w2h_rearrange_weights_u8(const std::uint8_t *src, std::uint8_t *dst, std::uint32_t h, std::uint32_t w,
                              std::uint32_t din, std::uint32_t dout, std::uint32_t zero_point, std::uint8_t packed,
                              const std::int32_t *multipliers, std::uint32_t fold) {
    // Null multipliers make this a pure rearrangement of the codes. The group of 4 is the number
    // of input channels in a row.
    drive(dst, h, w, din, dout, zero_point, layout_of(packed), dout, 4, fold, false,
          [&](const w2h_params &p, std::uint8_t *d) { w2h_rearrange_block_u8(p, src, d, multipliers); });
}

void w2h_rearrange_weights_u8_stride2(const std::uint8_t *src, std::uint8_t *dst, std::uint32_t h, std::uint32_t w,
                                      std::uint32_t din, std::uint32_t dout, std::uint32_t zero_point,
                                      std::uint8_t packed, const std::int32_t *multipliers) {
    // Each phase fills its own run of taps within every group, so the output has the same size as
    // without the split.
    drive(dst, h, w, din, dout, zero_point, layout_of(packed), dout, 4, 0, true,
          [&](const w2h_params &p, std::uint8_t *d) { w2h_rearrange_block_u8(p, src, d, multipliers); });
}

void w2h_rearrange_weights_u8_shuffled(const std::uint8_t *src, std::uint8_t *dst, std::uint32_t h, std::uint32_t w,
                                       std::uint32_t din, std::uint32_t dout, std::uint32_t zero_point,
                                       const std::int32_t *multipliers, std::uint32_t first, std::uint32_t end) {
    // The lambda takes the record by value because it edits the group range before each use.
    drive(dst, h, w, din, dout, zero_point, WeightLayout::shuffled, dout, 4, 0, false,
          [&](w2h_params p, std::uint8_t *d) {
              // The full groups from first/32 up to end/32, then the partial group at Din/32.
              const std::uint32_t full_end = std::min(end, din) / 32;
              p.first_in_group = first / 32;
              p.end_full_groups = full_end;
              // An empty or reversed range gives 0 groups instead of an unsigned wrap.
              p.in_groups = full_end > p.first_in_group ? full_end - p.first_in_group : 0;
              w2h_rearrange_block_u8(p, src, d, multipliers);
              // The partial group is written whatever the range is, so calls that split the
              // channels between them each produce the same bytes there.
              if (din % 32 != 0) {
                  p.first_in_group = din / 32;
                  p.in_groups = 1;
                  w2h_rearrange_block_u8(p, src, d, multipliers);
              }
          });
}

void w2h_rearrange_weights_u16(const std::uint16_t *src, std::uint8_t *dst, std::uint32_t h, std::uint32_t w,
                               std::uint32_t din, std::uint32_t dout, std::uint32_t zero_point, std::uint8_t packed,
                               const std::int32_t *multipliers, std::uint32_t fold) {
    if (multipliers == nullptr) return; // the 16-bit worker has no unconverted mode
    drive(dst, h, w, din, dout, zero_point, layout_of(packed), 2 * dout, 4, fold, false,
          [&](w2h_params p, std::uint8_t *d) {
              // Counted in byte channels, two for each 16-bit weight: Dout = 20 leaves 4 weights
              // over, hence 8.
              p.dout_mod = 2 * (dout % 16);
              w2h_rearrange_block_u16(p, src, d, multipliers);
          });
}

void w2h_rearrange_weights_f16(const std::uint16_t *src, std::uint16_t *dst, std::uint32_t h, std::uint32_t w,
                               std::uint32_t din, std::uint32_t dout, std::uint8_t packed, std::uint32_t fold) {
    const bool pk = (packed & 1u) != 0;
    if (din == 0 || dout == 0) return;
    Geometry g;
    const std::uint32_t taps = h * w;
    if (pk) {
        g.tap = 32 * round_up(din, 4);
        g.in_groups = 1;
        g.out_stride = taps * g.tap;
        // Rows hold two input channels but padding runs to four, so a remainder of 1 or 2 leaves
        // one pair wholly empty. A remainder of 3 is completed within its own pair.
        g.pad_groups = (din % 4 == 1 || din % 4 == 2) ? 1 : 0;
    } else {
        g.tap = kBlock;
        g.in_groups = ceil_div(din, 32);
        // Strides are in elements and cover all taps of the filter, so that the fold chunks fit
        // side by side within a group.
        g.in_stride = taps * kBlock;
        g.out_stride = g.in_groups * taps * kBlock;
        g.pad_groups = din % 32 != 0 ? (32 - din % 32) / 2 : 0;
    }
    for_each_call(h, w, fold, false, std::size_t{din} * dout,
                  [&](std::uint32_t t, std::uint32_t rows, std::int64_t first, std::int64_t tap_step,
                      std::int64_t row_step, std::uint32_t before) {
                      w2h_params p = record(g, din, dout, 0, t, rows, first, tap_step, row_step);
                      // dst is a pointer to 16-bit elements and g.tap counts elements, so no byte
                      // scaling is needed.
                      w2h_rearrange_block_f16(p, src, dst + std::size_t{before} * g.tap);
                  });
}

void w2h_rearrange_weights_f16_stride2(const std::uint16_t *src, std::uint16_t *dst, std::uint32_t h, std::uint32_t w,
                                       std::uint32_t din, std::uint32_t dout, std::uint8_t packed) {
    const bool pk = (packed & 1u) != 0;
    if (din == 0 || dout == 0) return;
    Geometry g;
    const std::uint32_t taps = h * w;
    g.tap = pk ? 32 * round_up(din, 4) : kBlock;
    g.in_groups = pk ? 1 : ceil_div(din, 32);
    // The packed layout has one input group, so its stride is never multiplied by anything but 0.
    g.in_stride = pk ? 0 : taps * kBlock;
    g.out_stride = pk ? taps * g.tap : g.in_groups * taps * kBlock;
    for_each_call(h, w, 0, true, std::size_t{din} * dout,
                  [&](std::uint32_t t, std::uint32_t rows, std::int64_t first, std::int64_t tap_step,
                      std::int64_t row_step, std::uint32_t before) {
                      w2h_params p = record(g, din, dout, 0, t, rows, first, tap_step, row_step);
                      w2h_rearrange_block_f16(p, src, dst + std::size_t{before} * g.tap);
                  });
}

namespace {

// Column minima and maxima over rows of n elements (n <= N); columns past n are 0 in both halves.
template <typename T, std::uint32_t N>
void column_minmax(T *out, const T *src, std::uint32_t columns, std::uint32_t rows, std::uint32_t stride) {
    const std::uint32_t c = std::min(columns, N);
    // Starting from zeros is what leaves the columns past c at 0 in the output.
    alignas(64) T mn[N] = {}, mx[N] = {};
    for (std::uint32_t j = 0; j < c; ++j)
        mn[j] = mx[j] = src[j];
    // Full rows four at a time, so that the running extremes stay in registers over each step.
    std::uint32_t k = 1;
    // Only full-width rows come here, as the inner loop reads all N columns. For 10 rows it takes
    // 1..4 and 5..8 and leaves row 9 to the loop after it.
    if (c == N)
        for (; k + 4 <= rows; k += 4) {
            const T *__restrict r0 = src + std::size_t{k} * stride, *__restrict r1 = r0 + stride,
                                *__restrict r2 = r1 + stride, *__restrict r3 = r2 + stride;
            for (std::uint32_t j = 0; j < N; ++j) {
                // The four rows are reduced among themselves first, so each running extreme is
                // compared once per step.
                const T a = r0[j] < r1[j] ? r0[j] : r1[j], b = r2[j] < r3[j] ? r2[j] : r3[j];
                const T e = r0[j] > r1[j] ? r0[j] : r1[j], f = r2[j] > r3[j] ? r2[j] : r3[j];
                const T lo = a < b ? a : b, hi = e > f ? e : f;
                mn[j] = lo < mn[j] ? lo : mn[j];
                mx[j] = hi > mx[j] ? hi : mx[j];
            }
        }
    for (; k < rows; ++k) {
        const T *__restrict row = src + std::size_t{k} * stride;
        for (std::uint32_t j = 0; j < c; ++j) {
            const T v = row[j];
            mn[j] = v < mn[j] ? v : mn[j];
            mx[j] = v > mx[j] ? v : mx[j];
        }
    }
    // out receives 2·N elements: the N minima, then the N maxima, even when fewer columns were
    // asked for.
    std::memcpy(out, mn, sizeof mn);
    std::memcpy(out + N, mx, sizeof mx);
}

} // namespace

void weights_column_minmax_u8(std::uint8_t *out, const std::uint8_t *src, std::uint32_t columns, std::uint32_t rows,
                              std::uint32_t stride) {
    // No column count is passed on: a call covers at most 128 columns on either path, and wider
    // input has to be walked in steps of 128 by the caller.
    if (columns >= 128 && rows != 0) return wprep_fast::column_minmax_u8(out, src, rows, stride);
    column_minmax<std::uint8_t, 128>(out, src, columns, rows, stride);
}

void weights_column_sums_s8(std::uint32_t *sums, const std::int8_t *rows, std::uint32_t run_rows, std::uint32_t runs,
                            std::size_t run_stride) {
    wprep_fast::column_sums_s8(sums, rows, run_rows, runs, run_stride);
}

void weights_column_minmax_u16(std::uint16_t *out, const std::uint16_t *src, std::uint32_t columns, std::uint32_t rows,
                               std::uint32_t stride) {
    // 64 columns of 16 bits are the same 128 bytes a row as in the 8-bit case.
    column_minmax<std::uint16_t, 64>(out, src, columns, rows, stride);
}

void convert_u8_weights_for_conv_fast(const std::uint8_t *src, std::uint8_t *dst, std::uint32_t din, std::uint32_t dout,
                                      std::uint32_t zero_point, const std::int32_t *scales, std::uint32_t shuffled) {
    // Shuffled, each 32 input channels' 8 rows of a group lie in a block of their own; else a group's rows follow
    // one another.
    const std::size_t block_stride = shuffled != 0 ? std::size_t{dout} * 32 : kBlock;
    const std::size_t group_stride = shuffled != 0 ? kBlock : std::size_t{din} * 32;
    // The vector rows take a batch of neighbouring groups at once, so that their shared source lines are read
    // together.
    constexpr std::uint32_t kBatch = 2;
    // A multiplier of 65536 does not fit in 16 bits: low becomes 0 for it, and the all-ones mask
    // in unit marks the lane as times one.
    alignas(64) std::uint16_t low[kBatch * 32], unit[kBatch * 32];
    Lanes lanes;
    // Whole groups of 32 output channels are handled, and below whole fours of input channels; any
    // remainder is left out.
    for (std::uint32_t g = 0; g < dout / 32;) {
        // The vector rows take zero points up to 255 and multipliers within 0..2^16.
        std::uint32_t run = 0;
        // Collects consecutive groups that qualify and stops at the first that does not. That
        // group's entries in low and unit are filled in but lie past run, so they are not part of
        // the batch.
        for (; run < kBatch && g + run < dout / 32; ++run) {
            bool vector_rows = zero_point <= 255;
            for (std::uint32_t j = 0; j < 32; ++j) {
                // Without scales every multiplier is 65536, so the codes have the zero point
                // subtracted and are clamped to the signed byte range.
                const std::int32_t m = scales != nullptr ? scales[32 * (g + run) + j] : 65536;
                vector_rows = vector_rows && m >= 0 && m <= 65536;
                low[32 * run + j] = static_cast<std::uint16_t>(m & 0xFFFF);
                unit[32 * run + j] = m == 65536 ? 0xFFFF : 0;
            }
            if (!vector_rows) break;
        }
        if (run != 0) {
            wprep_fast::convert_rows_u8(dst + g * group_stride, src + 32 * g, dout, din / 4, block_stride, run,
                                        group_stride, zero_point, low, unit);
            g += run;
            continue;
        }
        // Reached when group g itself does not qualify. It converts that one group, then the
        // vector rows are tried again: if only group 1 has a negative multiplier, groups 0 and 2
        // still take them.
        if (scales != nullptr) {
            lanes_for(lanes, scales, 32 * g, dout);
        } else {
            // hi = 1 with lo = 0 is the multiplier 65536, the same default as in the vector case.
            std::fill_n(lanes.hi, kRow, 1);
            std::fill_n(lanes.lo, kRow, 0);
        }
        for (std::uint32_t q = 0; q < din / 4; ++q) {
            // Eight rows fill a block, so q = 9 is row 1 of block 1. Unshuffled, the block stride
            // is exactly those eight rows and the output is contiguous.
            std::uint8_t *d = dst + g * group_stride + std::size_t{q / 8} * block_stride + (q % 8) * kRow;
            place_full_u8(d, src + std::size_t{4 * q} * dout + 32 * g, dout);
            convert_row(d, zero_point, lanes);
        }
        ++g;
    }
}

void convert_u16_weights_for_conv1x1_vexa(const std::uint16_t *src, std::uint8_t *dst, const std::int32_t *scales,
                                          std::uint32_t din, std::uint32_t dout, std::uint32_t zero_point) {
    for (std::uint32_t g = 0; g < dout / 32; ++g)
        for (std::uint32_t half = 0; half < 2; ++half) {
            const std::uint32_t o0 = 32 * g + 16 * half;
            // Each half covers 16 output channels at 2 bytes for each input channel, so it takes
            // din * 32 bytes and the halves follow one another without gaps.
            std::uint8_t *area = dst + (std::size_t{2 * g + half}) * din * 32;
            for (std::uint32_t q = 0; q < din / 4; ++q) {
                std::uint8_t *d = area + std::size_t{q} * kRow;
                for (std::uint32_t k = 0; k < 4; ++k) {
                    const std::uint16_t *row = src + std::size_t{4 * q + k} * dout + o0;
                    for (std::uint32_t j = 0; j < 16; ++j) {
                        // Null scales stand for times one. The bytes are split as in
                        // w2h_rearrange_block_u16: four low bytes, then four high bytes for each
                        // output channel.
                        const auto v = static_cast<std::uint16_t>(
                            convert_weight_u16(row[j], zero_point, scales != nullptr ? scales[o0 + j] : 65536));
                        d[8 * j + k] = static_cast<std::uint8_t>(v & 0xFF);
                        d[8 * j + 4 + k] = static_cast<std::uint8_t>(v >> 8);
                    }
                }
            }
        }
}

void weights_zigzag_decode(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) {
    // dst may be src: each byte is read before its result is stored.
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint8_t b = src[j];
        // The low bit is the sign: 0u - 1 is all ones and inverts the halved value, 0 leaves it
        // alone. So 4 gives 2, and 5 gives 2 inverted, 0xFD or -3.
        dst[j] = static_cast<std::uint8_t>((b >> 1) ^ (0u - (b & 1u)));
    }
}

} // namespace kxn::wprep_fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
