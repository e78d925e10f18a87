// Region-of-interest align over quantized crouton feature maps. The accumulation never touches a
// coordinate: each box's samples are first written as a table of records (four source pixels and four
// weights), by RoiAlign for itself or by the Pre operator for a later Post, and the codes are then gathered
// record by record with integer weights and requantized once per bin. The table depends on the boxes, the
// ratio, the sample counts, the map's height and width and the output size, never on feature values.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "pool_entry.h"
#include "region/region.h"
#include "roi_box.h"
#include "twin_op.h"
#include "vmem/vmem.h"

namespace kxn::ops::roi {

// Computes quantized region-of-interest align in two stages joined by an array of 32-byte sample
// records. This function lays the records out by bin row, bin column, sample row and sample
// column; Pre calls it to fill one fixed-size slice of the table per box, while RoiAlign calls it
// on a buffer of its own for each box. The gathering template then walks the records in that same
// order, a bin's worth at a time, summing four weighted pixels per record into 32-bit accumulators
// and storing the requantized bin. Post works out the record counts again from its own operands,
// so it needs the boxes, ratio, sample counts and output size that Pre was given.
void roi_align_sample_table(std::int32_t H, std::int32_t W, std::int32_t out_h, std::int32_t out_w, std::int32_t ny,
                            std::int32_t nx, float y1, float x1, float bin_h, float bin_w, RoiAlignSample *table) {
    // A grid with an empty side writes no record, and the divisions by ny and nx below never see
    // zero.
    if (out_h <= 0 || out_w <= 0 || ny <= 0 || nx <= 0) return;
    // One axis of a sample: clamped to the map's first row and last row, never zeroed.
    const auto axis = [](float v, std::int32_t n, std::int32_t &low, std::int32_t &high, float &l) {
        // Written so that a NaN fails the comparison and becomes 0, just as a negative coordinate
        // does.
        v = v > 0.0f ? v : 0.0f;
        // On the last row or past it both ends name that row and the fraction is 0, which keeps
        // high inside the map: with n = 4, v = 3.7 gives low = high = 3, while v = 2.25 gives rows
        // 2 and 3 with l = 0.25.
        if (v >= float(n - 1)) {
            low = high = n - 1;
            v = float(n - 1);
        } else {
            // v is not negative here, so the truncating cast is a floor.
            low = static_cast<std::int32_t>(v);
            high = low + 1;
        }
        l = v - float(low);
    };
    for (std::int32_t ph = 0; ph < out_h; ++ph)
        for (std::int32_t pw = 0; pw < out_w; ++pw) {
            const float ys = std::fma(bin_h, float(ph), y1), xs = std::fma(bin_w, float(pw), x1);
            for (std::int32_t iy = 0; iy < ny; ++iy) {
                // Each centre is worked out from its index, so rounding does not build up along
                // the bin: with bin_h = 2 and ny = 2 the centres are ys + 0.5 and ys + 1.5.
                const float y = ys + ((float(iy) + 0.5f) * bin_h) / float(ny);
                // The table pointer moves on only here, in the innermost loop; this fixes the
                // record order that the gathering loop relies on.
                for (std::int32_t ix = 0; ix < nx; ++ix, ++table) {
                    const float x = xs + ((float(ix) + 0.5f) * bin_w) / float(nx);
                    RoiAlignSample s;
                    float ly, lx;
                    axis(y, H, s.y_low, s.y_high, ly);
                    axis(x, W, s.x_low, s.x_high, lx);
                    const float hy = 1.0f - ly, hx = 1.0f - lx;
                    // The four weights add up to 1 apart from rounding: ly = 0.25 and lx = 0.5
                    // give 0.375, 0.375, 0.125 and 0.125, in the order low-low, low-high,
                    // high-low, high-high.
                    s.w[0] = hy * hx;
                    s.w[1] = hy * lx;
                    s.w[2] = ly * hx;
                    s.w[3] = ly * lx;
                    // The target may be the Int32 words of a table tensor, so the record is built
                    // locally and copied in as bytes.
                    std::memcpy(table, &s, sizeof s);
                }
            }
        }
}

namespace {

constexpr const char *kFile = "roi_align_opt";

// A scalar operand truncated to an int: NaN as 0, values beyond the int range at its ends.
std::int32_t truncated(float v) {
    if (!(v == v)) return 0;
    // As a float, 2147483647 rounds to 2^31, so this catches each value too large for the cast,
    // whose result would otherwise be undefined.
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// Fills the table for a later Post, taking the output size from two scalar operands because it has
// no output map to measure. A refusal part way leaves the slices of earlier boxes written.
int roi_align_qu8_qu16_impl_pre(Ints &table, const Tensor &features, const Tensor &boxes, const Tensor &ratio,
                                const Ints &samples_y, const Ints &samples_x, const Tensor &out_h_t,
                                const Tensor &out_w_t) {
    const std::uint32_t N = box_count(boxes);
    const Ratio r = read_ratio(ratio);
    const std::int32_t sy = first_int(samples_y), sx = first_int(samples_x);
    const std::int32_t out_h = truncated(scalar_at_origin(out_h_t)), out_w = truncated(scalar_at_origin(out_w_t));
    const auto H = static_cast<std::int32_t>(dim_or_1(features, 1)),
               W = static_cast<std::int32_t>(dim_or_1(features, 2));
    // Dimensions 1 to 3 of the table together give the words set aside for one box, whatever shape
    // they are split into.
    const std::uint64_t per_box = std::uint64_t{dim_or_1(table, 1)} * dim_or_1(table, 2) * dim_or_1(table, 3);
    if (!boxes_hold(boxes, N) || (N != 0 && dim_or_1(table, 0) < N) || table.total_storage_elements() < per_box * N) {
        NN_LOG_ERROR("%s:349::ERROR:RoiAlign: sample table of %u boxes cannot hold %u\n", kFile,
                     unsigned(dim_or_1(table, 0)), unsigned(N));
        return kRefused;
    }
    auto *words = static_cast<std::int32_t *>(table.raw_data());
    for (std::uint32_t k = 0; k < N; ++k) {
        const Box box = read_box(boxes, k, r);
        if (box.negative() || !box.finite()) {
            NN_LOG_ERROR("%s:348::ERROR:RoiAlign: Rois must have non negative size\n", kFile);
            return kRefused;
        }
        const Bins bins = box_bins(box, unsigned(out_h), unsigned(out_w), sy, sx);
        // An empty output size is noted before bins.ok is consulted: a zero out_h makes the bin
        // height infinite, which would otherwise be reported as too many samples.
        const bool empty = out_h <= 0 || out_w <= 0 || bins.ny <= 0 || bins.nx <= 0;
        // For a 7 by 7 output with 2 by 2 samples a box needs 8 * 7 * 7 * 2 * 2 = 1568 words.
        const std::uint64_t need =
            empty ? 0
                  : ops::saturated_product({kSampleWords, std::uint64_t(out_h), std::uint64_t(out_w),
                                            std::uint64_t(bins.ny), std::uint64_t(bins.nx)});
        if (!empty && (!bins.ok || need > per_box)) {
            NN_LOG_ERROR("%s:350::ERROR:RoiAlign: box %u needs %llu table words, the table holds %llu per box\n", kFile,
                         unsigned(k), static_cast<unsigned long long>(need), static_cast<unsigned long long>(per_box));
            return kRefused;
        }
        if (empty) continue;
        // Slices start at multiples of per_box and not where the previous box's records ended, so
        // Post can find a box by index alone even when adaptive counts differ between boxes.
        roi_align_sample_table(H, W, out_h, out_w, bins.ny, bins.nx, box.y1, box.x1, bins.bin_h, bins.bin_w,
                               reinterpret_cast<RoiAlignSample *>(words + per_box * k));
    }
    return 0;
}

// --- RoiAlign and RoiAlignPost over quantized croutons ---

template <typename T> struct Form;
template <> struct Form<ConcreteTensor<Tdefs::QUint8Crouton>> {
    using Code = std::uint8_t;
    // A weight of 1 becomes 255, so an 8-bit weight always fits one byte; factor takes the scale
    // out again at requantization.
    static constexpr float scale = 255.0f, upper = 255.0f, factor = 1.0f / 255.0f;
};
template <> struct Form<ConcreteTensor<Tdefs::QUint16Crouton>> {
    using Code = std::uint16_t;
    // Here a weight of 1 becomes 1024, and the clamp at 65535 keeps a weight within 16 bits.
    static constexpr float scale = 1024.0f, upper = 65535.0f, factor = 1.0f / 1024.0f;
};
// The TCM forms inherit everything, since the weight scale depends only on the code type.
template <> struct Form<ConcreteTensor<Tdefs::QUint8Crouton_TCM>> : Form<ConcreteTensor<Tdefs::QUint8Crouton>> {};
template <> struct Form<ConcreteTensor<Tdefs::QUint16Crouton_TCM>> : Form<ConcreteTensor<Tdefs::QUint16Crouton>> {};

// A record's float weight as an integer weight: the product rounded half away from zero, clamped (NaN as 0).
template <typename T> std::uint32_t int_weight(float f) {
    // For 8-bit codes 0.375 gives 95.625 and becomes 96, and 0.125 gives 31.875 and becomes 32.
    const float p = f * Form<T>::scale;
    if (!(p == p)) return 0;
    const float r = std::trunc(p + std::copysign(0.5f, p));
    return static_cast<std::uint32_t>(r < 0.0f ? 0.0f : r > Form<T>::upper ? Form<T>::upper : r);
}

// m = ((in_scale * factor) / count) / out_scale as mult * 2^shift / 2^31 with mult below 2^32: shift 0
// (mult = m 2^31 + 0.5, truncated) whenever m < 1, a shift that brings it there otherwise.
struct Multiplier {
    std::uint32_t mult, shift;
};
inline Multiplier multiplier(float m) {
    // A negative, NaN or infinite ratio, such as one from a zero output scale, yields a zero
    // multiplier.
    if (!(m >= 0.0f) || !std::isfinite(m)) return {0, 0};
    std::uint32_t shift = 0;
    // For m = 3 two halvings leave 0.75, so shift = 2 and mult = 0.75 * 2^31 = 1610612736, which
    // stands for 3 again. The loop stops at 30, so a huge m can leave it still at 1 or more.
    while (m >= 1.0f && shift < 30) {
        m *= 0.5f;
        ++shift;
    }
    // A double holds the scaled value and the added half exactly where a float's 24-bit
    // significand could lose the half.
    const double M = double(m) * 2147483648.0 + 0.5;
    // Saturates what the capped shift could not bring down, as the cast is undefined beyond 32
    // bits.
    return {M >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(M), shift};
}

// Whether the box's records all address pixels of the map.
inline bool records_inside(const RoiAlignSample *r, std::uint64_t n, std::int32_t H, std::int32_t W) {
    // All four coordinates are tested, because a record read from a tensor need not keep high next
    // to low, and the gathering loop turns them into block-table indices without another check.
    for (std::uint64_t i = 0; i < n; ++i)
        if (r[i].y_low < 0 || r[i].y_low >= H || r[i].y_high < 0 || r[i].y_high >= H || r[i].x_low < 0 ||
            r[i].x_low >= W || r[i].x_high < 0 || r[i].x_high >= W)
            return false;
    return true;
}

// The two operands only Post has. RoiAlign passes null for both, so they may be dereferenced only
// inside the Post branches.
struct PostTable {
    const Tensor *selector;
    const Ints *table;
};

// One body serves both operators: they differ in where the records come from and in which box
// checks apply, while gathering and requantizing are shared.
template <typename T, bool Post>
int roi_align_quantized(T &out, const T &features, const Tensor &boxes, const Ints &batch_indices, const Tensor &ratio,
                        const Ints &samples_y, const Ints &samples_x, const PostTable &pt) {
    using Code = typename Form<T>::Code;
    constexpr bool is8 = sizeof(Code) == 1;
    // Lines by operator: RoiAlign's, then Post's.
    constexpr int batch_line = Post ? 424 : 160;
    const std::uint32_t N = box_count(boxes);
    if (N == 0) return 0;
    const unsigned B = features.dim(0), H = features.dim(1), W = features.dim(2), D = features.dim(3);
    const unsigned out_h = out.dim(1), out_w = out.dim(2);
    // Channels are handled 32 at a time, rounded up: D = 40 takes 2 groups, the second only partly
    // used.
    const std::uint32_t groups = (D + 31) / 32;
    // Unlike the float form, the output depth must equal D, because input and output are walked
    // with one group count.
    if (!boxes_hold(boxes, N) || batch_indices.total_storage_elements() < N || dim_or_1(ratio, 3) < 2 ||
        elements(ratio) == 0 || out.dim(0) < N || out.dim(3) != D || H == 0 || W == 0 || D == 0) {
        NN_LOG_ERROR("%s:155::ERROR:RoiAlign: operands do not hold %u boxes\n", kFile, unsigned(N));
        return kRefused;
    }
    // A group's 32 channels are one run of a block only when the depth pads are whole groups.
    const std::uint8_t *fpad = features.shape_ptr->pad_offsets, *opad = out.shape_ptr->pad_offsets;
    if (fpad[3] % 32 != 0 || opad[3] % 32 != 0) {
        NN_LOG_ERROR("%s:159::ERROR:RoiAlign: depth pads %u and %u are not whole channel groups\n", kFile,
                     unsigned(fpad[3]), unsigned(opad[3]));
        return kRefused;
    }
    const unsigned fy = fpad[1], fx = fpad[2], oy = opad[1], ox = opad[2];
    const Ratio r = read_ratio(ratio);
    const std::int32_t sy = first_int(samples_y), sx = first_int(samples_x);
    const std::int32_t *bi = ints(batch_indices);
    const float in_scale = features.interface_scale(), out_scale = out.interface_scale();
    const int in_off = features.interface_offset(), out_off = out.interface_offset();
    // -1 means that box k reads slice k of the table; a selector of 0 or more makes every box read
    // that one slice.
    std::int32_t selector = -1;
    std::uint64_t per_box = 0;
    if constexpr (Post) {
        selector = truncated(scalar_at_origin(*pt.selector));
        per_box = std::uint64_t{dim_or_1(*pt.table, 1)} * dim_or_1(*pt.table, 2) * dim_or_1(*pt.table, 3);
    }
    // The accumulators of one bin, 32 per group, on 128 bytes.
    struct Free {
        // Memory from the aligned new must go back through the delete with the same alignment,
        // which the default deleter would not use.
        void operator()(void *p) const { ::operator delete[](p, std::align_val_t{128}); }
    };
    // 32 accumulators of 4 bytes make the 128 bytes per group. The nothrow form lets a failure end
    // in a refusal and not an exception.
    const std::unique_ptr<std::int32_t, Free> acc_store(
        static_cast<std::int32_t *>(::operator new[](std::size_t{groups} * 128, std::align_val_t{128}, std::nothrow)));
    const std::unique_ptr<const Code *[]> px(new (std::nothrow) const Code *[4 * std::size_t{groups}]);
    const std::unique_ptr<Code *[]> dst(new (std::nothrow) Code *[groups]);
    if (!acc_store || !px || !dst) {
        NN_LOG_ERROR("%s:158::ERROR:RoiAlign: no memory for %u channel groups\n", kFile, unsigned(groups));
        return kRefused;
    }
    std::int32_t *acc = acc_store.get();
    for (std::uint32_t k = 0; k < N; ++k) {
        const std::int32_t b = bi[k];
        const Box box = read_box(boxes, k, r);
        // In Post the box only decides the bin and sample counts, since positions come from the
        // records, so its sign and finiteness are not tested here.
        if (!Post && (box.negative() || !box.finite())) {
            NN_LOG_ERROR("%s:156::ERROR:RoiAlign: Rois must have non negative size\n", kFile);
            return kRefused;
        }
        if (static_cast<std::uint32_t>(b) >= B) {
            NN_LOG_ERROR("%s:%d::ERROR:RoiAlign: Batch indice out of range\n", kFile, batch_line);
            return kRefused;
        }
        const Bins bins = box_bins(box, out_h, out_w, sy, sx);
        // Counts of at least one keep per_bin from being zero, which the multiplier below divides
        // by.
        if (!bins.ok || bins.ny <= 0 || bins.nx <= 0) {
            NN_LOG_ERROR("%s:%d::ERROR:RoiAlign: box %u takes no sample count\n", kFile, Post ? 425 : 157, unsigned(k));
            return kRefused;
        }
        const std::uint64_t per_bin = std::uint64_t(bins.ny) * std::uint64_t(bins.nx);
        const std::uint64_t n_rec = per_bin * out_h * out_w;
        // Recomputed for each box, as adaptive counts vary with box size. With equal scales and 4
        // samples the 8-bit ratio is 1 / (255 * 4): a constant code of 100 with weights summing to
        // 255 accumulates 102000, which comes back to 100.
        const Multiplier M = multiplier(((in_scale * Form<T>::factor) / float(per_bin)) / out_scale);
        std::unique_ptr<RoiAlignSample[]> own;
        const RoiAlignSample *rec = nullptr;
        if constexpr (Post) {
            // Held in 64 bits so that s + 1 below cannot overflow, even for a selector at the top
            // of the int range.
            const std::int64_t s = selector == -1 ? std::int64_t{k} : std::int64_t{selector};
            const Ints &t = *pt.table;
            if (s < 0 || s >= std::int64_t(dim_or_1(t, 0)) || t.total_storage_elements() < per_box * (s + 1)) {
                NN_LOG_ERROR("%s:426::ERROR:RoiAlign: table selector %lld outside the table's %u boxes\n", kFile,
                             static_cast<long long>(s), unsigned(dim_or_1(t, 0)));
                return kRefused;
            }
            // The records must fit the box's own slice; otherwise the reads would run on into the
            // next box's records.
            if (n_rec * kSampleWords > per_box) {
                NN_LOG_ERROR("%s:427::ERROR:RoiAlign: box %u needs %llu table words, the table holds %llu per box\n",
                             kFile, unsigned(k), static_cast<unsigned long long>(n_rec * kSampleWords),
                             static_cast<unsigned long long>(per_box));
                return kRefused;
            }
            // rec starts at the slice and moves forward bin by bin through the loops below, so it
            // must be set afresh for each box.
            rec = reinterpret_cast<const RoiAlignSample *>(ints(t) + per_box * std::uint64_t(s));
            if (!records_inside(rec, n_rec, std::int32_t(H), std::int32_t(W))) {
                NN_LOG_ERROR("%s:428::ERROR:RoiAlign: sample table of box %u reads outside the map\n", kFile,
                             unsigned(k));
                return kRefused;
            }
        } else {
            // Sized for this box's records alone and released at the end of its iteration.
            own.reset(new (std::nothrow) RoiAlignSample[n_rec]);
            if (!own) {
                NN_LOG_ERROR("%s:158::ERROR:RoiAlign: no memory for the %llu samples of box %u\n", kFile,
                             static_cast<unsigned long long>(n_rec), unsigned(k));
                return kRefused;
            }
            roi_align_sample_table(std::int32_t(H), std::int32_t(W), std::int32_t(out_h), std::int32_t(out_w), bins.ny,
                                   bins.nx, box.y1, box.x1, bins.bin_h, bins.bin_w, own.get());
            rec = own.get();
        }
        // The box's batch once; a record's pixels and a bin's output then take a block-table entry per group.
        const crouton_desc map = batch_blocks(features, unsigned(b)), to = batch_blocks(out, k);
        // A pixel's runs: its first depth block's table entry (the groups' entries follow it) and its place in
        // each block, found once per record.
        struct Runs {
            void *const *entry;
            std::uint32_t at;
        };
        // The map's row and column pads are added before splitting into block and offset: padded
        // row 13 lies in block row 13 / 8 = 1. The offset is taken at channel 0, so it holds for
        // each depth group.
        const auto pixel = [&map, fy, fx](std::int32_t row, std::int32_t col) -> Runs {
            const unsigned y = unsigned(row) + fy, x = unsigned(col) + fx;
            return {map.blocktab + (y / 8) * std::uint64_t{map.row_blocks} +
                        (x / crouton_block_cols(sizeof(Code))) * std::uint64_t{map.depth_blocks},
                    crouton_offset(sizeof(Code), y, x, 0)};
        };
        // Where a record's four pixels sit in their column pairs (16-bit maps), one bit each.
        const auto column_parities = [fx](const RoiAlignSample &s) {
            const std::uint32_t lo = (unsigned(s.x_low) + fx) % 2, hi = (unsigned(s.x_high) + fx) % 2;
            // Bits follow the order of the weights, so both rows repeat the same column pair: an
            // odd low column and an even high one give 1 + 4 = 5.
            return lo | hi << 1 | lo << 2 | hi << 3;
        };
        for (unsigned ph = 0; ph < out_h; ++ph)
            for (unsigned pw = 0; pw < out_w; ++pw, rec += per_bin) {
                // The next bin's records on their way while this one is gathered.
                for (std::uint64_t i = 0; i < per_bin * sizeof(RoiAlignSample); i += 64)
                    __builtin_prefetch(reinterpret_cast<const char *>(rec + per_bin) + i);
                // The accumulators are shared by all bins, so each bin has to start from zero.
                vmemset_h(acc, 0, std::int32_t(groups * 128));
                for (std::uint64_t i = 0; i < per_bin; ++i) {
                    const RoiAlignSample &s = rec[i];
                    std::uint32_t w[4];
                    for (unsigned j = 0; j < 4; ++j)
                        w[j] = int_weight<T>(s.w[j]);
                    // Uses the real weight sum, since rounding can move it off the scale: 96 + 96
                    // + 32 + 32 is 256, not 255. It is formed in 64 bits because 16-bit weights
                    // and offsets can exceed an int, then clamped to the kernel's 32-bit argument.
                    const std::int64_t term = std::int64_t{w[0] + w[1] + w[2] + w[3]} * in_off;
                    const auto offset_term =
                        static_cast<std::int32_t>(std::clamp<std::int64_t>(term, INT32_MIN, INT32_MAX));
                    // The pixels are taken in the order of the weights; swapping two would pair a
                    // pixel with another's weight.
                    const Runs r0 = pixel(s.y_low, s.x_low), r1 = pixel(s.y_low, s.x_high),
                               r2 = pixel(s.y_high, s.x_low), r3 = pixel(s.y_high, s.x_high);
                    const Code **p = px.get();
                    // The pointer list is laid out as four pixels for group 0, then four for group
                    // 1, and so on; consecutive groups sit in consecutive table entries.
                    for (std::uint32_t g = 0; g < groups; ++g, p += 4) {
                        p[0] = static_cast<const Code *>(r0.entry[g]) + r0.at;
                        p[1] = static_cast<const Code *>(r1.entry[g]) + r1.at;
                        p[2] = static_cast<const Code *>(r2.entry[g]) + r2.at;
                        p[3] = static_cast<const Code *>(r3.entry[g]) + r3.at;
                    }
                    // Each 8-bit weight is at most 255, so the four share one word with the first
                    // in the lowest byte: 96, 96, 32, 32 pack to 0x20206060. The 16-bit kernel
                    // takes them as an array, with the column parities.
                    if constexpr (is8)
                        roi_align_accum_u8(acc, px.get(), w[0] | w[1] << 8 | w[2] << 16 | w[3] << 24, offset_term,
                                           groups);
                    else
                        roi_align_accum_u16(acc, px.get(), w, offset_term, column_parities(s), groups);
                }
                // The output has pads of its own, so its row and column pads are added here and
                // not the map's.
                for (std::uint32_t g = 0; g < groups; ++g)
                    dst[g] = crouton_pos::run_at<sizeof(Code)>(to, g, ph + oy, pw + ox, 0);
                // Runs once per bin, after its last record, so rounding to output codes happens a
                // single time. The 16-bit store also needs to know which column of its pair the
                // output pixel is.
                if constexpr (is8)
                    roi_align_store_u8(dst.get(), acc, M.mult, M.shift, out_off, groups);
                else
                    roi_align_store_u16(dst.get(), acc, M.mult, M.shift, out_off, (pw + ox) % 2, groups);
            }
    }
    return 0;
}

// Gives the shared body the argument list of the three-part-free operator, with no selector or
// table behind it.
template <typename T> struct Align {
    static int run(T &out, const T &f, const Tensor &boxes, const Ints &bi, const Tensor &ratio, const Ints &sy,
                   const Ints &sx) {
        return roi_align_quantized<T, false>(out, f, boxes, bi, ratio, sy, sx, {nullptr, nullptr});
    }
};
// Passes the addresses of selector and table, which need to stay alive only for this call.
template <typename T> struct AlignPost {
    static int run(T &out, const T &f, const Tensor &boxes, const Ints &bi, const Tensor &ratio, const Ints &sy,
                   const Ints &sx, const Tensor &selector, const Ints &table) {
        return roi_align_quantized<T, true>(out, f, boxes, bi, ratio, sy, sx, {&selector, &table});
    }
};
template <template <typename> class Impl, typename Main, typename Tcm, typename... Rest>
using Twin = TwinImplOp<Impl, ConcreteTensor<Main>, ConcreteTensor<Tcm>, Rest...>;
using U8Align = Twin<Align, Tdefs::QUint8Crouton, Tdefs::QUint8Crouton_TCM, Tensor, Ints, Tensor, Ints, Ints>;
using U16Align = Twin<Align, Tdefs::QUint16Crouton, Tdefs::QUint16Crouton_TCM, Tensor, Ints, Tensor, Ints, Ints>;
using U8Post =
    Twin<AlignPost, Tdefs::QUint8Crouton, Tdefs::QUint8Crouton_TCM, Tensor, Ints, Tensor, Ints, Ints, Tensor, Ints>;
using U16Post =
    Twin<AlignPost, Tdefs::QUint16Crouton, Tdefs::QUint16Crouton_TCM, Tensor, Ints, Tensor, Ints, Ints, Tensor, Ints>;

// Only the map's height and width are read, so one class serves every crouton form of the features.
using PreOp = ImplOp<&roi_align_qu8_qu16_impl_pre, Ints, Tensor, Tensor, Tensor, Ints, Ints, Tensor, Tensor>;

} // namespace

} // namespace kxn::ops::roi

namespace {

using kxn::ops::roi::PreOp;
using kxn::ops::roi::U16Align;
using kxn::ops::roi::U16Post;
using kxn::ops::roi::U8Align;
using kxn::ops::roi::U8Post;
constexpr const char *kAlign = "v::RoiAlign";
constexpr const char *kPost = "v::RoiAlignPost";

// The table stays a flat main-memory Int32 tensor whichever memory the features are in, as Post takes it.
constexpr kxn::OpImplDef kRoiAlignOptOps[] = {
    kxn::op_entry<U8Align>(kAlign, "RoiAlign@cB*2.t.fi.t.fi*2"),
    kxn::op_entry<U8Align>(kAlign, "RoiAlign@CB*2.t.fi.t.fi*2"),
    kxn::op_entry<U16Align>(kAlign, "RoiAlign@cH*2.t.fi.t.fi*2"),
    kxn::op_entry<U16Align>(kAlign, "RoiAlign@CH*2.t.fi.t.fi*2"),
    kxn::op_entry<U8Post>(kPost, "RoiAlignPost@cB*2.t.fi.t.fi*2.t.fi"),
    kxn::op_entry<U8Post>(kPost, "RoiAlignPost@CB*2.t.fi.t.fi*2.t.fi"),
    kxn::op_entry<U16Post>(kPost, "RoiAlignPost@cH*2.t.fi.t.fi*2.t.fi"),
    kxn::op_entry<U16Post>(kPost, "RoiAlignPost@CH*2.t.fi.t.fi*2.t.fi"),
    kxn::op_entry<PreOp>("v::RoiAlignPre", "RoiAlignPre@fi.cB.t*2.fi*2.t*2"),
    kxn::op_entry<PreOp>("v::RoiAlignPre", "RoiAlignPre@fi.CB.t*2.fi*2.t*2"),
    kxn::op_entry<PreOp>("v::RoiAlignPre", "RoiAlignPre@fi.cH.t*2.fi*2.t*2"),
    kxn::op_entry<PreOp>("v::RoiAlignPre", "RoiAlignPre@fi.CH.t*2.fi*2.t*2"),
};
// Pins the entry count, so an accidental change to the table fails at compile time.
static_assert(std::size(kRoiAlignOptOps) == 12);

} // namespace

namespace kxn::pool_entry {
// Direct entry for the 8-bit form, running the same body that the registered operator class is
// built on; its result is 0 or kRefused.
int roi_align_u8(U8C &out, const U8C &f, const Tensor &boxes, const Ints &batch, const Tensor &ratio, const Ints &sy,
                 const Ints &sx) {
    return ops::roi::Align<U8C>::run(out, f, boxes, batch, ratio, sy, sx);
}
// The features go in as a plain Tensor, which is enough because Pre looks only at their height and
// width.
int roi_align_pre_u8(Ints &table, const U8C &f, const Tensor &boxes, const Tensor &ratio, const Ints &sy,
                     const Ints &sx, const Tensor &out_h, const Tensor &out_w) {
    return ops::roi::roi_align_qu8_qu16_impl_pre(table, f, boxes, ratio, sy, sx, out_h, out_w);
}
// Takes the table a preceding Pre call filled; the boxes, ratio and sample counts must match that
// call.
int roi_align_post_u8(U8C &out, const U8C &f, const Tensor &boxes, const Ints &batch, const Tensor &ratio,
                      const Ints &sy, const Ints &sx, const Tensor &selector, const Ints &table) {
    return ops::roi::AlignPost<U8C>::run(out, f, boxes, batch, ratio, sy, sx, selector, table);
}
} // namespace kxn::pool_entry

KXN_OP_FILE("pool/roi_align_opt", kRoiAlignOptOps)
