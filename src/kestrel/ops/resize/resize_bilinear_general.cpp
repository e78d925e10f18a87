// Bilinear resize slices: each operator produces one output slice from one input window, its coordinate
// mapping given by one axis descriptor per resized axis. The general reference computes in single precision
// through the tensors' element interfaces; the quantized forms run the fixed-point bodies of the resize
// kernels over tiles, for 8- and 16-bit codes in flat or crouton layout, and requantize the finished slice
// when the output's quantization differs; the output-slice forms write their slice straight into a window
// of a graph output or persistent state tensor.
//
// Descriptors come from the serialized graph. Whatever the bodies' working storage cannot hold (more than
// 8 output rows or 32 columns, more input columns than the body reads) goes to the reference, which keeps
// every batch; no write lands past the output's own dims or, for the output slices, past the window checked
// against the destination.

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "argmax/argmax.h"
#include "common/requant.h"
#include "crouton_views.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"
#include "kxn/typical_op.h"
#include "resize/resize.h"
#include "resize/resize_fixed.h"
#include "resize/resize_flat.h"
#include "resize_axis.h"
#include "resize_bilinear_general.h"
#include "resize_tiles.h"
#include "twin_op.h"

namespace {

using kxn::ops::ResizeAxis;
template <typename T> using CT = ConcreteTensor<T>;
using Descriptor = CT<Tdefs::Int32>;

constexpr const char *kFile = "resize_bilinear_general";
// Status the output-slice form returns when its destination is absent or does not match the shape
// operands. It differs from kUnsupported, which that form returns for operands of the wrong type
// and for short axis descriptors.
constexpr int kNoDestination = 10;

// Widens a signed 64-bit coordinate to the exact argument type that %llX expects. A negative start
// therefore prints as its two's complement pattern, for example -0.25 as FFFFFFFFC0000000.
unsigned long long bits64(std::int64_t v) {
    return static_cast<unsigned long long>(v);
}

// --- the general reference ---

// Index pair and fraction of a running coordinate (start + 128 + o step) over an axis of size n.
struct Taps {
    // Both indices are valid for an axis of at least one element, even when f is 0, so callers may
    // read i1 without testing f first.
    long i0, i1;
    float f;
};
// The coordinate is signed fixed point with 32 fraction bits. With n = 4, c = 0x180000000 gives i
// = 1 and f = 0.5, hence taps 1 and 2 at equal weight; with n = 2 the same c is past the last pair
// and gives index 1 twice with f = 0. n must not be 0, since the last return would then yield
// index -1; callers reject empty inputs before coming here.
Taps taps(std::int64_t c, unsigned n) {
    // Coordinates before the first element clamp to element 0 through a zero fraction. This branch
    // also has to come first because the unsigned shift below would turn a negative coordinate
    // into a huge index and clamp it to the far end.
    if (c < 0) return n > 1 ? Taps{0, 1, 0.0f} : Taps{0, 0, 0.0f};
    const auto i = static_cast<std::uint32_t>(static_cast<std::uint64_t>(c) >> 32);
    // Only the top 24 fraction bits are kept, which a float holds exactly, so f stays below 1. The
    // 128 that callers add to the start is half of the 256 units dropped here, which makes this a
    // rounding to the nearest 2^-24 instead of a truncation.
    const float f = static_cast<float>(static_cast<std::uint32_t>(c) >> 8) * 0x1p-24f;
    // The sum is taken in 64 bits so that i = 0xFFFFFFFF cannot wrap to 0 and pass as an index
    // inside the axis.
    if (i + std::uint64_t{1} < n) return {long(i), long(i) + 1, f};
    return {long(n) - 1, long(n) - 1, 0.0f};
}

// The slice of output counts (b, h, w) from the whole input, every element through the interfaces. The
// output takes dims (counts, D) where its shape allows; nothing is written past its dims.
int resize_bilinear_general(Tensor &out, const Tensor &in, const ResizeAxis &ab, const ResizeAxis &ah,
                            const ResizeAxis &aw) {
    unsigned id[4];
    kxn::ops::resize_dims4(in, id);
    NN_LOG(11, "%s:84:resize_bilinear_general execute... input dims=%zdx%zdx%zdx%zd\n", kFile, ssize_t(id[0]),
           ssize_t(id[1]), ssize_t(id[2]), ssize_t(id[3]));
    NN_LOG(11, "%s:92:output bxhxw: %dx%dx%d , hscale=0x%llX offset=0x%llX , wscale=0x%llX offset=0x%llX\n", kFile,
           int(ab.count), int(ah.count), int(aw.count), bits64(ah.step), bits64(ah.start), bits64(aw.step),
           bits64(aw.start));
    const unsigned want[4] = {ab.count, ah.count, aw.count, id[3]};
    // The shape may not accept these dims, which is why the dims are read back below and each loop
    // bound is the smaller of the wanted and the actual size. Depth is taken from the input,
    // because only batch, height and width have an axis.
    out.set_dims(want);
    if (ab.count == 0) return 0;
    unsigned od[4];
    kxn::ops::resize_dims4(out, od);
    const unsigned n[4] = {std::min(want[0], od[0]), std::min(want[1], od[1]), std::min(want[2], od[2]),
                           std::min(want[3], od[3])};
    if (n[1] == 0 || n[2] == 0 || n[3] == 0) return 0;
    // This test follows the returns for an empty output, so an empty slice of an empty input
    // succeeds, while a slice that needs values from an empty input fails. It also keeps taps from
    // being called with n = 0.
    if (id[0] == 0 || id[1] == 0 || id[2] == 0) {
        NN_LOG_ERROR("%s:96::ERROR:resize of an empty input %ux%ux%u\n", kFile, id[0], id[1], id[2]);
        return kxn::ops::kUnsupported;
    }
    // Scratch coordinates shared by all reads and writes of this call, so the element helpers need
    // no array of their own per access.
    kxn::ops::Coords c{};
    auto at = [&](long b, long h, long w, unsigned d) { return kxn::ops::resize_read(in, c, b, h, w, d); };
    // The rounding bias is added once to the start of each axis; later coordinates come from
    // adding the step to the already biased value. The height and width coordinates restart for
    // every outer iteration, so each row and batch sees the same columns.
    std::int64_t cb = kxn::resize_coord_add(ab.start, 128);
    for (unsigned ob = 0; ob < n[0]; ++ob, cb = kxn::resize_coord_add(cb, ab.step)) {
        const Taps tb = taps(cb, id[0]);
        std::int64_t ch = kxn::resize_coord_add(ah.start, 128);
        for (unsigned oh = 0; oh < n[1]; ++oh, ch = kxn::resize_coord_add(ch, ah.step)) {
            const Taps th = taps(ch, id[1]);
            std::int64_t cw = kxn::resize_coord_add(aw.start, 128);
            for (unsigned ow = 0; ow < n[2]; ++ow, cw = kxn::resize_coord_add(cw, aw.step)) {
                const Taps tw = taps(cw, id[2]);
                for (unsigned d = 0; d < n[3]; ++d) {
                    // Horizontal interpolation of one input row as a + f (b - a). The fused
                    // multiply-add rounds the product and sum once. With values 10 and 20 and f =
                    // 0.25 the result is 12.5.
                    auto row = [&](long b, long h) {
                        const float a = at(b, h, tw.i0, d);
                        return std::fma(tw.f, at(b, h, tw.i1, d) - a, a);
                    };
                    float v = row(tb.i0, th.i0);
                    // A zero fraction skips the second row altogether, which saves two element
                    // reads and leaves v exactly as the first row gave it.
                    if (th.f != 0.0f) v = std::fma(th.f, row(tb.i0, th.i1) - v, v);
                    if (tb.f != 0.0f) {
                        // The second batch gets its own complete bilinear value before the blend
                        // along the batch axis. Row i1 is read here even when th.f is 0; that is
                        // allowed because taps keeps i1 inside the axis, and the weight of 0 then
                        // removes its effect.
                        float p = row(tb.i1, th.i0);
                        p = std::fma(th.f, row(tb.i1, th.i1) - p, p);
                        v = std::fma(tb.f, p - v, v);
                    }
                    kxn::ops::resize_write(out, c, ob, oh, ow, d, v);
                }
            }
        }
    }
    return 0;
}

// The two axes of a slice from its descriptor operands; false (logged) when one is too short to hold them.
bool slice_axes(const Tensor &hd, const Tensor &wd, ResizeAxis &ah, ResizeAxis &aw) {
    // The helper answers null for a descriptor of fewer than 7 words. Both operands are tested
    // together before either is decoded, so on false the two axes are left untouched and callers
    // must not use them.
    const std::int32_t *h = kxn::ops::resize_descriptor_words(hd), *w = kxn::ops::resize_descriptor_words(wd);
    if (h == nullptr || w == nullptr) {
        NN_LOG_ERROR("%s:60::ERROR:resize axis descriptor holds fewer than 7 words\n", kFile);
        return false;
    }
    ah = kxn::ops::resize_axis_of(h);
    aw = kxn::ops::resize_axis_of(w);
    return true;
}

int resize_bilinear_slice_ref(Tensor &out, const Tensor &in, const Descriptor &hd, const Descriptor &wd) {
    ResizeAxis ah, aw;
    if (!slice_axes(hd, wd, ah, aw)) return kxn::ops::kUnsupported;
    // The batch axis comes from a constant descriptor, not from the input's batch count. The
    // fallback of the fixed-point bodies builds its batch axis from the input instead, so the two
    // paths into the reference can differ in how many batches they ask for.
    return resize_bilinear_general(out, in, kxn::ops::resize_axis_of(kxn::ops::kResizeBatchWords), ah, aw);
}

// --- the fixed-point bodies ---

struct Requant {
    // When false, the finished codes stay as the body wrote them and the words are ignored. The
    // words are filled in either way, so a caller can pass them on without checking this flag.
    bool on;
    kxn::RequantWords words;
};

// The reference for what the body cannot take, over every batch of the input.
int slice_fallback(Tensor &out, const Tensor &in, const ResizeAxis &ah, const ResizeAxis &aw, unsigned batches) {
    // Any failure of the reference is folded into status 1, so callers of the body see 1 from this
    // path where a direct call of the reference would show kUnsupported.
    return resize_bilinear_general(out, in, kxn::ops::resize_batch_axis(batches), ah, aw) == 0 ? 0 : 1;
}

// E is the size of a code in bytes, 1 or 2, and selects the column limit, the log texts and the
// kernel entry point. The checks run from cheapest to most specific, and each one that fails
// leaves through the reference before the output's dims are touched here. Requantization belongs
// to the fixed-point path: the fallback writes real values through the output's own interface and
// so takes no Requant.
template <unsigned E>
int slice_body(Tensor &out, const Tensor &in, const ResizeAxis &ah, const ResizeAxis &aw, Requant q) {
    constexpr unsigned limit = E == 1 ? kxn::kResizeMaxInColsU8 : kxn::kResizeMaxInColsU16;
    // Used only as the number printed in the slow-path messages; it has no effect on the
    // computation.
    constexpr int line_slow = E == 1 ? 1188 : 1335;
    unsigned id[4];
    kxn::ops::resize_dims4(in, id);
    // First test, on the input extent that the descriptor itself states. The second test further
    // down uses the columns computed from start, step, count and the real input width, so a
    // descriptor with a small stated extent still cannot send the body more columns than it reads.
    if (aw.extent > limit) {
        NN_LOG(11, "%s:%d:use slow implementation, since w_in_needed = %d\n\n", kFile, line_slow, int(aw.extent));
        return slice_fallback(out, in, ah, aw, id[0]);
    }
    if constexpr (E == 1) {
        NN_LOG(11, "%s:1196:qu8 resize_bilinear_slice: execute... input dims=%zdx%zdx%zdx%zd out_dims=%zdx%ux%ux%zd\n",
               kFile, ssize_t(id[0]), ssize_t(id[1]), ssize_t(id[2]), ssize_t(id[3]), ssize_t(id[0]), ah.count,
               aw.count, ssize_t(id[3]));
        NN_LOG(11, "%s:1199:qu8 resize_bilinear_slice: hscale = 0x%llX offset 0x%llX , wscale = 0x%llX offset 0x%llX\n",
               kFile, bits64(ah.step), bits64(ah.start), bits64(aw.step), bits64(aw.start));
    } else {
        NN_LOG(11, "%s:1352:qu16 resize_bilinear_slice: execute... input dims=%zdx%zdx%zdx%zd out_dims=%zdx%ux%ux%zd\n",
               kFile, ssize_t(id[0]), ssize_t(id[1]), ssize_t(id[2]), ssize_t(id[3]), ssize_t(id[0]), ah.count,
               aw.count, ssize_t(id[3]));
        NN_LOG(11,
               "%s:1356:qu16 resize_bilinear_slice: output h,w: %d,%d ; hscale = 0x%llX @offset 0x%llX, wscale = "
               "0x%llX @offset 0x%llX\n",
               kFile, int(ah.count), int(aw.count), bits64(ah.step), bits64(ah.start), bits64(aw.step),
               bits64(aw.start));
    }
    // The working storage holds one block row of at most 32 columns.
    if (ah.count > kxn::kResizeMaxRows || aw.count > kxn::kResizeMaxCols) {
        NN_LOG(11, "%s:%d:use slow implementation, since the slice is %ux%u\n", kFile, line_slow, ah.count, aw.count);
        return slice_fallback(out, in, ah, aw, id[0]);
    }
    // Computed only after the slice has been found to be at most 32 columns wide. The result
    // becomes in_cols below, so the number tested against the limit is the same number the body
    // works with, and the narrowing cast there stays within the limit.
    const std::int64_t needed = kxn::resize_columns_needed(aw.start, aw.step, aw.count, id[2]);
    if (needed > std::int64_t(limit)) {
        NN_LOG(11, "%s:%d:use slow implementation, since w_in_needed = %d\n\n", kFile, line_slow, int(needed));
        return slice_fallback(out, in, ah, aw, id[0]);
    }
    const unsigned want[4] = {id[0], ah.count, aw.count, id[3]};
    out.set_dims(want);
    // An empty input is an error only if some output element would need a value from it. If any
    // output dim is 0 there is nothing to compute and the slice succeeds.
    if (id[1] == 0 || id[2] == 0) {
        if (id[0] == 0 || id[3] == 0 || ah.count == 0 || aw.count == 0) return 0;
        NN_LOG_ERROR("%s:1205::ERROR:resize of an empty input %ux%ux%u\n", kFile, id[0], id[1], id[2]);
        return kxn::ops::kUnsupported;
    }
    // One adapter object serves as both source and sink for the body, which moves its data through
    // it tile by tile and so does not depend on flat or crouton layout. The argument block holds
    // plain pointers to it, so it must stay alive until the kernel call returns.
    const kxn::ops::TensorResizeTiles tiles(in, out);
    kxn::ResizeSliceArgs a;
    a.in = &tiles;
    a.out = &tiles;
    a.batches = id[0];
    a.in_h = id[1];
    a.in_w = id[2];
    a.depth = id[3];
    a.out_h = ah.count;
    a.out_w = aw.count;
    a.h_start = ah.start;
    a.h_step = ah.step;
    a.w_start = aw.start;
    a.w_step = aw.step;
    a.in_cols = static_cast<unsigned>(needed);
    a.requantize = q.on;
    a.scale_word = q.words.scale;
    a.offset_word = q.words.offset;
    // Matches the level of the messages above: tracing in the kernel is enabled only when level 11
    // messages would be wanted.
    a.trace = GetLogPriorityLevel() > 10;
    if constexpr (E == 1)
        kxn::resize_bilinear_slice_u8(&a);
    else
        kxn::resize_bilinear_slice_u16(&a);
    return 0;
}

// --- the quantized slices ---

// Requantize words from the two interfaces, skipped on the 8-bit band (the general slices use it for both
// code sizes), or with sixteen on the narrow 16-bit band.
template <typename T> Requant interface_requant(const T &out, const T &in, bool sixteen = false) {
    // The ratio input scale over output scale is what decides whether a requantize can be skipped.
    // With input scale 0.02 and output scale 0.04 it is 0.5, so an input code that lies 10 above
    // its zero offset becomes one that lies 5 above the output's.
    const float r = in.interface_scale() * out.interface_scale_recip();
    const int io = in.interface_offset(), oo = out.interface_offset();
    return {!kxn::requant_should_skip(r, io, oo, sixteen),
            kxn::make_requant_words(in.interface_scale(), io, out.interface_scale_recip(), oo)};
}

} // namespace

namespace kxn::resize_bilinear {

// Returns before any write when a descriptor is short. The same template serves flat and crouton
// tensors in either memory class, since slice_body reaches the data through tiles.
template <typename T> int slice_qu8(T &out, const T &in, const Descriptor &hd, const Descriptor &wd) {
    ResizeAxis ah, aw;
    if (!slice_axes(hd, wd, ah, aw)) return kxn::ops::kUnsupported;
    return slice_body<1>(out, in, ah, aw, interface_requant(out, in));
}
template <typename T> int slice_qu16(T &out, const T &in, const Descriptor &hd, const Descriptor &wd) {
    ResizeAxis ah, aw;
    if (!slice_axes(hd, wd, ah, aw)) return kxn::ops::kUnsupported;
    return slice_body<2>(out, in, ah, aw, interface_requant(out, in));
}

// The template bodies are defined in this source file only, so other translation units can link
// just the types instantiated here. A new tensor type for slice_qu8 or slice_qu16 needs its own
// line in this list.
template int slice_qu8(CT<Tdefs::QuantUint8> &, const CT<Tdefs::QuantUint8> &, const Descriptor &, const Descriptor &);
template int slice_qu8(CT<Tdefs::QuantUint8_TCM> &, const CT<Tdefs::QuantUint8_TCM> &, const Descriptor &,
                       const Descriptor &);
template int slice_qu8(CT<Tdefs::QUint8Crouton> &, const CT<Tdefs::QUint8Crouton> &, const Descriptor &,
                       const Descriptor &);
template int slice_qu8(CT<Tdefs::QUint8Crouton_TCM> &, const CT<Tdefs::QUint8Crouton_TCM> &, const Descriptor &,
                       const Descriptor &);
template int slice_qu16(CT<Tdefs::QuantUint16> &, const CT<Tdefs::QuantUint16> &, const Descriptor &,
                        const Descriptor &);
template int slice_qu16(CT<Tdefs::QuantUint16_TCM> &, const CT<Tdefs::QuantUint16_TCM> &, const Descriptor &,
                        const Descriptor &);
template int slice_qu16(CT<Tdefs::QUint16Crouton> &, const CT<Tdefs::QUint16Crouton> &, const Descriptor &,
                        const Descriptor &);
template int slice_qu16(CT<Tdefs::QUint16Crouton_TCM> &, const CT<Tdefs::QUint16Crouton_TCM> &, const Descriptor &,
                        const Descriptor &);

} // namespace kxn::resize_bilinear

namespace kxn::resize_bilinear {

// Picks a kernel by exact comparison of fixed-point values; a step that is off by one unit gets no
// kernel. A step is input pixels per output pixel, so 0x80000000 (0.5) is an upscale by 2 and 2 <<
// 32 a downscale by 2. The function only chooses: whether the tensors suit the kernel is tested by
// fixed_fits.
FixedKernel fixed_kernel_choice(unsigned bytes, std::int64_t w_step, std::int64_t h_start, std::int64_t w_start,
                                unsigned in_h, unsigned in_w) {
    constexpr std::int64_t kHalf = 0x80000000, kQuarter = 0x40000000, kEighth = 0x20000000;
    // The two odd ratios are quotients rounded to 32 fraction bits: 65 / 513 x 2^32 rounds to
    // 0x206FC81C and 128 / 513 x 2^32 to 0x3FE00FF8. A graph that rounds its step differently does
    // not match.
    constexpr std::int64_t kTwo = std::int64_t{2} << 32, k65to513 = 0x206FC81C, k128to513 = 0x3FE00FF8;
    // The fraction of the height start identifies the coordinate convention. With half-pixel
    // centres and an upscale by 2, output row 0 maps to 0.5 x 0.5 - 0.5 = -0.25, whose fraction is
    // 0.75, or 0xC0000000. By 4 it is 0.5 x 0.25 - 0.5 = -0.375, whose fraction is 0.625, or
    // 0xA0000000. Without the half-pixel shift row 0 maps to 0. Slices that begin a whole number
    // of input rows later keep the same fraction.
    const auto lh = static_cast<std::uint32_t>(h_start);
    // Integer part of the width start, rounded toward minus infinity: a start of -0.375 gives -1
    // and a start of 0 gives 0.
    const auto hw = static_cast<std::int32_t>(static_cast<std::uint64_t>(w_start) >> 32);
    const bool one = in_h == 1 && in_w == 1;
    if (bytes == 1) {
        if (w_step == kHalf && lh == 0xC0000000u) return FixedKernel::b_hpc_x2;
        if (w_step == kHalf && lh == 0) return FixedKernel::b_x2;
        if (w_step == kTwo) return FixedKernel::b_xhalf;
        if (w_step == kEighth && lh == 0) return FixedKernel::b_x8;
        if (w_step == kQuarter && lh == 0xA0000000u) return FixedKernel::b_hpc_x4;
        if (w_step == kQuarter && lh == 0) return FixedKernel::b_x4;
        // Tested after the ratio kernels, so a 1x1 input whose step equals one of the ratios above
        // takes that ratio's kernel, and the constant fill serves the other steps. The 65 to 513
        // ratio comes after it, so a 1x1 input goes to the fill there.
        if (one) return FixedKernel::b_1x1toNxM;
        if (w_step == k65to513) return FixedKernel::b_65to513;
        return FixedKernel::none;
    }
    if (w_step == kTwo) return FixedKernel::h_xhalf;
    if (w_step == kHalf && lh == 0xC0000000u) return FixedKernel::h_hpc_x2;
    if (w_step == kHalf && lh == 0) return FixedKernel::h_x2;
    if (w_step == kQuarter) return FixedKernel::h_x4;
    if (w_step == kEighth && lh == 0) return FixedKernel::h_x8;
    if (w_step == k128to513)
        return hw == -1 ? FixedKernel::h_128to513_hpc : hw == 0 ? FixedKernel::h_128to513 : FixedKernel::none;
    // Reached for a 1x1 input only when no step above matched. In particular the 128 to 513 branch
    // returns in all its cases, so such a step does not arrive here.
    if (one) return FixedKernel::h_1x1toNxM;
    return FixedKernel::none;
}

} // namespace kxn::resize_bilinear

namespace {

// --- the fixed-ratio slices ---

using kxn::resize_bilinear::FixedKernel;

// Whether the block kernels serve the slice in place: both tensors of rank 4 without padding offsets (the
// kernels address blocks from the table's origin), the output's dims holding the slice's rows and columns
// and the input's depth, and its blocks the columns the kernels write (whole blocks).
template <unsigned E, typename T>
bool fixed_fits(const T &out, const T &in, const ResizeAxis &ah, const ResizeAxis &aw) {
    // Rank comes first because the loops and dims below index four entries.
    if (out.rank() != 4 || in.rank() != 4) return false;
    for (unsigned k = 0; k < 4; ++k)
        if (out.shape_ptr->pad_offsets[k] != 0 || in.shape_ptr->pad_offsets[k] != 0) return false;
    // The padded width is compared, not the logical one, because the kernels fill whole blocks:
    // the columns past the slice's count must land in padding the output owns. Rows and depth are
    // compared against the logical dims.
    const unsigned *PO = out.shape_ptr->padded_dims;
    return ah.count <= out.dim(1) && aw.count <= out.dim(2) && in.dim(3) <= out.dim(3) &&
           kxn::resize_fixed_cols_written(E, aw.count) <= PO[2];
}

// The operands of a kernel call beyond the two views: the slice's first input row and column, the height
// start and step, and the 513-row placement (height descriptor words 7 and 8).
struct FixedArgs {
    // The 64-bit start and step are kept beside their integer parts because the 513 kernels need
    // the full coordinates, while the others take only the first row and, for some, the first
    // column. Placement stays 0, 0 unless the half-pixel 128 to 513 kernel was chosen.
    std::int32_t hh, hw;
    std::int64_t h_start, h_step;
    std::int32_t placement[2];
};

// Together with high this splits a coordinate into its fraction and its integer part. For -0.25,
// stored as 0xFFFFFFFFC0000000, low is 0xC0000000 and high is -1: the fraction is counted upward
// from the floor, so it is positive for negative coordinates too.
std::uint32_t low(std::int64_t v) {
    return static_cast<std::uint32_t>(v);
}
std::int32_t high(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint64_t>(v) >> 32);
}

// One batch through the chosen kernel.
void run_fixed(FixedKernel k, const kxn::crouton_desc *o, const kxn::crouton_desc *i, const FixedArgs &a) {
    // Both views must already point at the blocks of the batch to process; nothing in here moves
    // on to the next batch. The kernel gives no status, so whatever could make it unsuitable has
    // to be ruled out by the caller.
    const std::int32_t hh = a.hh, hw = a.hw;
    switch (k) {
    case FixedKernel::b_hpc_x2:
        resizebilin_b_hpc_x2(o, i, hh, hw);
        break;
    case FixedKernel::b_x2:
        resizebilin_b_x2(o, i, hh);
        break;
    case FixedKernel::b_xhalf:
        resizebilin_b_xhalf(o, i, hh, hw);
        break;
    case FixedKernel::b_x8:
        resizebilin_b_x8(o, i, hh, hw);
        break;
    case FixedKernel::b_hpc_x4:
        resizebilin_b_hpc_x4(o, i, hh, hw);
        break;
    case FixedKernel::b_x4:
        resizebilin_b_x4(o, i, hh);
        break;
    case FixedKernel::b_1x1toNxM:
        resizebilin_b_1x1toNxM(o, i);
        break;
    case FixedKernel::b_65to513:
        // The 64-bit start and step go to the kernel as pairs of 32-bit words, low word first.
        // Swapping a pair would still compile, since the conversions are implicit.
        resizebilin_b_65to513(o, i, low(a.h_start), high(a.h_start), low(a.h_step), high(a.h_step));
        break;
    case FixedKernel::h_xhalf:
        resizebilin_h_xhalf(o, i, hh, hw);
        break;
    case FixedKernel::h_hpc_x2:
        resizebilin_h_hpc_x2(o, i, hh, hw);
        break;
    case FixedKernel::h_x2:
        resizebilin_h_x2(o, i, hh);
        break;
    case FixedKernel::h_x4:
        resizebilin_h_x4(o, i, hh);
        break;
    case FixedKernel::h_x8:
        resizebilin_h_x8(o, i, hh, hw);
        break;
    case FixedKernel::h_128to513_hpc:
        resizebilin_h_128to513_hpc(o, i, low(a.h_start), high(a.h_start), a.placement[0], a.placement[1]);
        break;
    case FixedKernel::h_128to513:
        resizebilin_h_128to513(o, i, low(a.h_start), high(a.h_start), low(a.h_step), high(a.h_step));
        break;
    case FixedKernel::h_1x1toNxM:
        resizebilin_h_1x1toNxM(o, i);
        break;
    // slice_special sends this value to the general body before it gets here; the case keeps the
    // switch complete over the enumeration.
    case FixedKernel::none:
        break;
    }
}

// The first n blocks of the output requantized in place (the batches a kernel wrote), unless skipped.
template <unsigned E, typename T> void requant_written(T &out, std::size_t n, const Requant &q) {
    // n counts blocks, not bytes or codes. A zero count leaves before the table is touched.
    if (!q.on || n == 0) return;
    if constexpr (E == 1) {
        // For crouton tensors storage is read as a table of block pointers. The same table is
        // source and destination, so the codes are rewritten where they lie.
        auto *const *tab = reinterpret_cast<std::uint8_t *const *>(out.storage);
        kxn::requantize_crouton_u8(tab, tab, static_cast<std::uint32_t>(n), q.words.scale, q.words.offset);
    } else {
        auto *const *tab = reinterpret_cast<std::uint16_t *const *>(out.storage);
        kxn::requantize_crouton_u16(tab, tab, static_cast<std::uint32_t>(n), q.words.scale, q.words.offset, 1);
    }
}

// The fixed-ratio slice: each batch (of the fewer of input and output) through the kernel of its ratio and
// phase, then the written batches requantized in place unless the band skips it. A ratio or phase without a
// kernel, or tensors the kernels cannot serve in place, take the general body, which computes the slice its
// descriptors define, so no output is left as it was.
template <unsigned E, typename T> int slice_special(T &out, const T &in, const Descriptor &hd, const Descriptor &wd) {
    // Everything that could refuse the kernel is settled before the first block is written. The
    // kernel path and the body path are exclusive, and each requantizes its own result exactly
    // once.
    ResizeAxis ah, aw;
    if (!slice_axes(hd, wd, ah, aw)) return kxn::ops::kUnsupported;
    const FixedKernel k =
        kxn::resize_bilinear::fixed_kernel_choice(E, aw.step, ah.start, aw.start, in.dim(1), in.dim(2));
    // Designated by position: first row, first column, then the full height start and step, then a
    // placement that is filled in below only if the kernel needs it.
    FixedArgs args{high(ah.start), high(aw.start), ah.start, ah.step, {0, 0}};
    // The half-pixel 513-row kernel places its rows by words 7 and 8, which a short descriptor lacks.
    const bool placed = k != FixedKernel::h_128to513_hpc || kxn::ops::resize_descriptor_extra(hd, 7, 2, args.placement);
    // The body keeps the general slices' own band, so that it gives their codes.
    if (k == FixedKernel::none || !placed || !fixed_fits<E>(out, in, ah, aw) || in.dim(1) == 0 || in.dim(2) == 0)
        return slice_body<E>(out, in, ah, aw, interface_requant(out, in));
    // For 16-bit codes this asks for the narrow band, unlike the Requant passed to the general
    // body above, so near the edge of the band a slice may be requantized on one path and left
    // alone on the other.
    const Requant q = interface_requant(out, in, E == 2);
    kxn::ops::CroutonSliceViews v = kxn::ops::crouton_slice_views<E>(out, in, aw.count, ah.count);
    // These are references into v, so advancing their block tables in the loop moves the views the
    // kernel receives. The strides are copied out first and stay constant.
    kxn::crouton_desc &o = v.out, &i = v.in;
    const std::size_t out_batch = v.out_batch, in_batch = v.in_batch;
    // The smaller batch count bounds both tables, so neither pointer is used past its own tensor's
    // batches when the two differ.
    const unsigned batches = std::min(in.dim(0), out.dim(0));
    for (unsigned b = 0; b < batches; ++b, o.blocktab += out_batch, i.blocktab += in_batch)
        run_fixed(k, &o, &i, args);
    // Runs after the loop over all written batches at once: with 3 batches of 4 blocks it covers
    // the first 12 table entries. It starts again from the tensor's own storage, so the advanced
    // view pointer does not matter here.
    requant_written<E>(out, out_batch * batches, q);
    return 0;
}

// --- antialiased slices ---

// An Int32 operand's words (its dims' element count, all in its storage), or null.
const std::int32_t *int32_words(const Tensor &t, std::size_t &n) {
    // n starts at 1, so an operand of rank 0 counts as one word. On a null return n still holds
    // the count given by the dims, which is what the callers' error messages print; it is not
    // proof that the words are there.
    n = 1;
    for (unsigned k = 0; k < t.rank(); ++k)
        n *= t.dim(k);
    // An operand without elements is treated like one with too little storage, so a non-null
    // result has at least one readable word.
    if (n == 0 || std::size_t(t.total_storage_bytes()) < n * sizeof(std::int32_t)) return nullptr;
    // The cast only reaches the non-const accessor; the result is const again. Callers that use an
    // operand as output or scratch remove that const themselves.
    return static_cast<const std::int32_t *>(const_cast<Tensor &>(t).raw_data());
}

// The first window index of an antialias axis for a running coordinate (already biased by 2^-25): the
// integer part, one more with a fraction in its top 24 bits, less half the taps; moved back to end at the
// last index. With fewer indices than taps the window is the whole axis, from 0.
long aa_first(std::int64_t c, unsigned taps, unsigned n) {
    // Trace for a downscale by 2 with 4 taps over 8 indices. Coordinate 2.5 has integer part 2 and
    // a fraction, so the window starts at 3 - 2 = 1 and covers 1 to 4. Coordinate 0.5 gives -1,
    // moved to 0. Coordinate 6.5 gives 5, whose end 8 is outside, so the window moves back to 4
    // and covers 4 to 7.
    const std::int64_t ip = c >> 32;
    const bool frac = (static_cast<std::uint32_t>(c) >> 8) != 0;
    std::int64_t h0 = std::max<std::int64_t>(ip + (frac ? 1 : 0) - taps / 2, 0);
    if (h0 + taps - 1 >= n) h0 = std::int64_t(n) - taps;
    // The step back for the end of the axis can itself go below 0 when the axis is shorter than
    // the taps. With 3 indices and 4 taps it yields -1, which becomes 0 here.
    return long(h0 < 0 ? 0 : h0);
}

// Weighted sum over a window of input pixels per output element, with separate weights for rows
// and columns taken from two operands. Unlike the plain reference there is no batch axis: output
// batch b reads input batch b. As there, the loops stop at the dims the output really has.
int resize_bilinear_aa_slice_ref(Tensor &out, const Tensor &in, const Descriptor &hd, const Descriptor &wd,
                                 const Descriptor &hw, const Descriptor &ww) {
    ResizeAxis ah, aw;
    if (!slice_axes(hd, wd, ah, aw)) return kxn::ops::kUnsupported;
    unsigned id[4];
    kxn::ops::resize_dims4(in, id);
    NN_LOG(11, "%s:238:resize_bilinear with antialiasing execute... input dims=%zdx%zdx%zdx%zd\n", kFile,
           ssize_t(id[0]), ssize_t(id[1]), ssize_t(id[2]), ssize_t(id[3]));
    NN_LOG(11, "%s:245:output bxhxw: %zux%ux%u , hscale=0x%llX offset=0x%llX , wscale=0x%llX offset=0x%llX\n", kFile,
           std::size_t(id[0]), ah.count, aw.count, bits64(ah.step), bits64(ah.start), bits64(aw.step),
           bits64(aw.start));
    const unsigned want[4] = {id[0], ah.count, aw.count, id[3]};
    out.set_dims(want);
    if (id[0] == 0) return 0;
    unsigned od[4];
    kxn::ops::resize_dims4(out, od);
    const unsigned n[4] = {std::min(want[0], od[0]), std::min(want[1], od[1]), std::min(want[2], od[2]),
                           std::min(want[3], od[3])};
    if (n[1] == 0 || n[2] == 0 || n[3] == 0) return 0;
    if (id[1] == 0 || id[2] == 0) {
        NN_LOG_ERROR("%s:240::ERROR:resize of an empty input %ux%ux%u\n", kFile, id[0], id[1], id[2]);
        return kxn::ops::kUnsupported;
    }
    // T words per output index: the operand's last dim, all of them there for every output.
    std::size_t nh = 0, nw = 0;
    const std::int32_t *wh = int32_words(hw, nh), *wwd = int32_words(ww, nw);
    const unsigned th = hw.rank() == 0 ? 1 : hw.dim(hw.rank() - 1), tw = ww.rank() == 0 ? 1 : ww.dim(ww.rank() - 1);
    // The weights are checked against the rows and columns that will actually be written, in
    // 64-bit products. The lookups in the loops below index by output row and column without
    // further tests, so they depend on this check.
    if (wh == nullptr || wwd == nullptr || th == 0 || tw == 0 || nh < std::size_t{th} * n[1] ||
        nw < std::size_t{tw} * n[2]) {
        NN_LOG_ERROR("%s:247::ERROR:antialias weights hold %zu and %zu words, the slice needs %zu and %zu\n", kFile, nh,
                     nw, std::size_t{th} * n[1], std::size_t{tw} * n[2]);
        return kxn::ops::kUnsupported;
    }
    // A weight word is an unsigned fraction of 2^32 of which the top 24 bits are used, for example
    // 0x40000000 is 0.25. The largest word gives a value just under 1, so a weight of exactly 1
    // cannot be expressed.
    auto weight = [](std::int32_t w) { return static_cast<float>(static_cast<std::uint32_t>(w) >> 8) * 0x1p-24f; };
    // On an axis shorter than the taps, only as many taps as there are indices are read, beginning
    // with the first weight. Together with aa_first, which starts such a window at 0, this keeps
    // each read inside the input.
    const unsigned rows = std::min(th, id[1]), cols = std::min(tw, id[2]);
    kxn::ops::Coords c{};
    for (unsigned b = 0; b < n[0]; ++b) {
        std::int64_t ch = kxn::resize_coord_add(ah.start, 128);
        for (unsigned oh = 0; oh < n[1]; ++oh, ch = kxn::resize_coord_add(ch, ah.step)) {
            const long h0 = aa_first(ch, th, id[1]);
            // Weights are laid out with all taps of one output index together, so row oh begins th
            // words after row oh - 1. The index is the row within this slice, not within the whole
            // resized image.
            const std::int32_t *wr = wh + std::size_t{th} * oh;
            std::int64_t cw = kxn::resize_coord_add(aw.start, 128);
            for (unsigned ow = 0; ow < n[2]; ++ow, cw = kxn::resize_coord_add(cw, aw.step)) {
                const long w0 = aa_first(cw, tw, id[2]);
                const std::int32_t *wc = wwd + std::size_t{tw} * ow;
                for (unsigned d = 0; d < n[3]; ++d) {
                    float v = 0.0f;
                    // Columns are summed first into r, then each row sum is weighted into v. With
                    // a 4 by 4 window that is 16 reads per element and 4 row multiplications.
                    for (unsigned i = 0; i < rows; ++i) {
                        float r = 0.0f;
                        for (unsigned j = 0; j < cols; ++j)
                            r = std::fma(kxn::ops::resize_read(in, c, b, h0 + i, w0 + j, d), weight(wc[j]), r);
                        v = std::fma(r, weight(wr[i]), v);
                    }
                    kxn::ops::resize_write(out, c, b, oh, ow, d, v);
                }
            }
        }
    }
    return 0;
}

// The antialiased downscale of 8-bit crouton slices by 2, 4 or 8 with half-pixel centres, through the block
// kernels and their packed byte weights, then requantized in place. A ratio or start without a kernel
// answers 7 unrequantized; so do tensors the kernels cannot serve in place and weights too short for the
// slice (each with its line).
template <typename T>
int aa_slice_special(T &out, const T &in, const Descriptor &hd, const Descriptor &wd, const Descriptor &hw,
                     const Descriptor &ww) {
    ResizeAxis ah, aw;
    if (!slice_axes(hd, wd, ah, aw)) return kxn::ops::kUnsupported;
    // Computed from the two interfaces before any check; it is applied only after the kernels have
    // written all batches.
    const Requant q = interface_requant(out, in);
    const std::int64_t s = aw.step;
    const auto lh = static_cast<std::uint32_t>(ah.start);
    // One kernel exists per whole-number ratio, and the comparison is on the exact 64-bit step of
    // the width axis.
    const bool ratio = s == std::int64_t{2} << 32 || s == std::int64_t{4} << 32 || s == std::int64_t{8} << 32;
    // With half-pixel centres output row 0 maps to ratio / 2 - 0.5, which is 0.5, 1.5 and 3.5 for
    // ratios 2, 4 and 8. The fraction is one half each time, and whole steps keep it so for later
    // rows, hence a single constant serves all three ratios.
    if (!ratio || (in.dim(0) >= 1 && lh != 0x80000000u)) {
        NN_LOG_ERROR("%s:1995::ERROR:No special impl for qu8 with wscale: 0x%llX, hoffst: 0x%x\n", kFile, bits64(s),
                     lh);
        return kxn::ops::kUnsupported;
    }
    if (!fixed_fits<1>(out, in, ah, aw) || in.dim(1) == 0 || in.dim(2) == 0) {
        NN_LOG_ERROR("%s:1997::ERROR:antialias slice %ux%u does not fit its output's blocks\n", kFile, ah.count,
                     aw.count);
        return kxn::ops::kUnsupported;
    }
    // The window is twice the ratio: 4, 8 or 16 taps. This number also selects the kernel in the
    // loop below.
    const unsigned taps = 2 * unsigned(s >> 32);
    std::size_t nh = 0, nw = 0;
    const std::int32_t *wh = int32_words(hw, nh), *wwd = int32_words(ww, nw);
    // These kernels use one byte per weight where the reference uses one 32-bit word. For ratio 2
    // and 8 output rows the height side needs 4 x 8 = 32 bytes, or 8 words of the operand. The
    // width side counts the columns of whole blocks, since the kernel computes those beyond the
    // slice's count as well.
    const std::size_t need_h = std::size_t{taps} * ah.count,
                      need_w = std::size_t{taps} * kxn::resize_fixed_cols_written(1, aw.count);
    if (wh == nullptr || wwd == nullptr || 4 * nh < need_h || 4 * nw < need_w) {
        NN_LOG_ERROR("%s:1998::ERROR:antialias weights hold %zu and %zu bytes, the slice needs %zu and %zu\n", kFile,
                     4 * nh, 4 * nw, need_h, need_w);
        return kxn::ops::kUnsupported;
    }
    kxn::ops::CroutonSliceViews v = kxn::ops::crouton_slice_views<1>(out, in, aw.count, ah.count);
    const auto *hb = reinterpret_cast<const std::uint8_t *>(wh), *wb = reinterpret_cast<const std::uint8_t *>(wwd);
    const std::int32_t hh = high(ah.start), hwc = high(aw.start);
    const unsigned batches = std::min(in.dim(0), out.dim(0));
    // The loop moves both views forward by one batch of blocks per turn; the weights and the first
    // row and column are the same for each batch.
    for (unsigned b = 0; b < batches; ++b, v.out.blocktab += v.out_batch, v.in.blocktab += v.in_batch) {
        if (taps == 4) {
            NN_LOG(11, "%s:1986:Running optimized half scale kernel (h/w) with antialiasing...\n", kFile);
            resizebilin_aa_b_xhalf_hpc(&v.out, &v.in, hb, wb, hh, hwc);
        } else if (taps == 8) {
            NN_LOG(11, "%s:1989:Running optimized quarter scale kernel (h/w) with antialiasing...\n", kFile);
            resizebilin_aa_b_xqtr_hpc(&v.out, &v.in, hb, wb, hh, hwc);
        } else {
            NN_LOG(11, "%s:1992:Running optimized 1/8 th scale kernel (h/w) with antialiasing...\n", kFile);
            resizebilin_aa_b_xEighth_hpc(&v.out, &v.in, hb, wb, hh, hwc);
        }
    }
    // The whole written range is requantized in one call after the loop. The loop advanced only
    // the block table pointers, so out_batch is still the stride of one batch.
    requant_written<1>(out, v.out_batch * batches, q);
    return 0;
}

// --- flat 8-bit slices: the upscale by 4 and the table-driven form ---

// A flat tensor's bytes as B x H x W x D codes: rank 4, storage for all of them.
std::uint8_t *flat_bytes(const Tensor &t, std::uint64_t n) {
    // Rank is tested along with size, so a non-null result means that four dims exist and that n
    // bytes are backed by storage.
    if (t.rank() != 4 || std::uint64_t(t.total_storage_bytes()) < n) return nullptr;
    return static_cast<std::uint8_t *>(const_cast<Tensor &>(t).raw_data());
}
std::uint64_t count4(const Tensor &t) {
    std::uint64_t n = 1;
    for (unsigned k = 0; k < t.rank(); ++k)
        n *= t.dim(k);
    return n;
}

// The output holds exactly (B, Ho, Wo, D) flat codes: set where its shape allows, then checked.
std::uint8_t *flat_output(Tensor &out, const unsigned (&want)[4]) {
    // set_dims is a request; the loop below decides. Every dim must match exactly, because the
    // flat kernels write rows back to back and a larger output would need gaps between them.
    out.set_dims(want);
    for (unsigned k = 0; k < 4; ++k)
        if (out.rank() != 4 || out.dim(k) != want[k]) return nullptr;
    return flat_bytes(out, std::uint64_t{want[0]} * want[1] * want[2] * want[3]);
}

void requant_flat(std::uint8_t *data, std::uint64_t n, const Requant &q) {
    // Source and destination are the same buffer. A count of 0 is skipped before the kernel is
    // called.
    if (q.on && n != 0)
        kxn::requantize_flat_u8(data, data, static_cast<std::uint32_t>(n), q.words.scale, q.words.offset);
}

// An upscale by 4 from a whole input row (the height start's fraction 0, its integer part not negative) and
// input column 0, into an output of exactly the slice's (B, Ho, Wo, D), runs on the flat kernel; every other
// slice on the 8-bit body.
template <typename T> int slice_flat(T &out, const T &in, const Descriptor &hd, const Descriptor &wd) {
    ResizeAxis ah, aw;
    if (!slice_axes(hd, wd, ah, aw)) return kxn::ops::kUnsupported;
    // Shared by the fast kernel and the fallback to the body, so both give codes in the output's
    // quantization.
    const Requant q = interface_requant(out, in);
    constexpr std::int64_t kQuarter = 0x40000000;
    unsigned id[4];
    kxn::ops::resize_dims4(in, id);
    // A slice that begins at output row 16 maps to input row 4.0 and qualifies. One that begins at
    // row 2 maps to 0.5, has a nonzero fraction and goes to the body. A negative integer part is
    // excluded because the start is handed to the kernel as an unsigned row number.
    const bool fast = ah.step == kQuarter && aw.step == kQuarter && low(ah.start) == 0 && high(ah.start) >= 0 &&
                      aw.start == 0 && in.rank() == 4 && flat_bytes(in, count4(in)) != nullptr;
    if (!fast) return slice_body<1>(out, in, ah, aw, q);
    const unsigned want[4] = {id[0], ah.count, aw.count, id[3]};
    std::uint8_t *o = flat_output(out, want);
    // If the output cannot take exactly the wanted dims, the slice still gets computed: the body
    // goes through tiles and sets the dims once more itself.
    if (o == nullptr) return slice_body<1>(out, in, ah, aw, q);
    resizebilin_b_x4_flat(o, flat_bytes(in, count4(in)), id[0], ah.count, aw.count, id[1], id[2], id[3],
                          static_cast<std::uint32_t>(high(ah.start)));
    requant_flat(o, count4(out), q);
    return 0;
}

// One table operand: its N words per row (its last dim) and the two rows as 16-bit entries, or false when
// its data does not hold two rows.
struct FlatTableRows {
    // Pointers into the operand's own data, so they are valid only as long as that tensor is. Both
    // rows have the same number of entries.
    const std::uint16_t *first = nullptr, *second = nullptr;
    std::uint64_t entries = 0;
};
bool table_rows(const Tensor &t, FlatTableRows &r) {
    std::size_t n = 0;
    const std::int32_t *w = int32_words(t, n);
    const unsigned per_row = t.rank() == 0 ? 0 : t.dim(t.rank() - 1);
    // At least two full rows must be present, since the second pointer is formed by stepping one
    // row on.
    if (w == nullptr || per_row == 0 || n < 2 * std::size_t{per_row}) return false;
    r.first = reinterpret_cast<const std::uint16_t *>(w);
    r.second = reinterpret_cast<const std::uint16_t *>(w + per_row);
    // Each 32-bit word holds two 16-bit entries, so a row of 16 words describes 32 output rows or
    // columns.
    r.entries = 2 * std::uint64_t{per_row};
    return true;
}

// The table-driven flat slice: rows and columns from the two tables, the work area the scratch output (or
// the result itself), then requantized in place. Tables too short for the slice, a height descriptor
// without its placement words, or an output that cannot hold the slice answer 7 with a line.
template <typename T>
int general_slice_flat(T &out, const Tensor *scratch, const T &in, const Descriptor &hd, const Descriptor &wd,
                       const Descriptor &ht, const Descriptor &wt) {
    ResizeAxis ah, aw;
    if (!slice_axes(hd, wd, ah, aw)) return kxn::ops::kUnsupported;
    const Requant q = interface_requant(out, in);
    unsigned id[4];
    kxn::ops::resize_dims4(in, id);
    // Descriptor words 7 to 9. The second is the position of the slice's first row in the height
    // table; the first and third are passed to the kernel unchanged.
    std::int32_t place[3];
    if (!kxn::ops::resize_descriptor_extra(hd, 7, 3, place)) {
        NN_LOG_ERROR("%s:2102::ERROR:height descriptor holds fewer than 10 words\n", kFile);
        return kxn::ops::kUnsupported;
    }
    FlatTableRows rows, cols;
    const bool tables = table_rows(ht, rows) && table_rows(wt, cols);
    // The sign is tested before the conversion to unsigned, which would otherwise turn -1 into a
    // huge start. For a table of 32 entries, a start of 24 and 8 rows just fits, while a start of
    // 25 is refused. The width table is used from its first entry.
    if (!tables || place[1] < 0 || std::uint64_t(place[1]) + ah.count > rows.entries || aw.count > cols.entries) {
        NN_LOG_ERROR("%s:2105::ERROR:resize tables hold %llu and %llu entries, the slice needs %llu and %u\n", kFile,
                     static_cast<unsigned long long>(rows.entries), static_cast<unsigned long long>(cols.entries),
                     static_cast<unsigned long long>(std::int64_t{place[1]} + ah.count), aw.count);
        return kxn::ops::kUnsupported;
    }
    const unsigned want[4] = {id[0], ah.count, aw.count, id[3]};
    const std::uint8_t *src = flat_bytes(in, count4(in));
    std::uint8_t *o = flat_output(out, want);
    // Without a scratch tensor the kernel gets the result buffer as its work area too. In that
    // case the check for o below also covers work.
    std::uint8_t *work =
        scratch == nullptr ? o : static_cast<std::uint8_t *>(const_cast<Tensor *>(scratch)->raw_data());
    if (o == nullptr || src == nullptr || in.rank() != 4 || work == nullptr) {
        NN_LOG_ERROR("%s:2100::ERROR:resize output cannot hold the slice %ux%ux%ux%u\n", kFile, want[0], want[1],
                     want[2], want[3]);
        return kxn::ops::kUnsupported;
    }
    // The kernel takes the second row of each table before the first, and all four have the same
    // type, so a swapped pair would go unnoticed by the compiler. The integer part of the height
    // start is the first input row.
    resizebilin_b_general_flat(o, work, src, id[0], ah.count, aw.count, id[1], id[2], id[3], place[0], place[1],
                               high(ah.start), rows.second, cols.second, rows.first, cols.first, place[2]);
    requant_flat(o, count4(out), q);
    return 0;
}

template <typename T>
int general_slice_flat_plain(T &out, const T &in, const Descriptor &hd, const Descriptor &wd, const Descriptor &ht,
                             const Descriptor &wt) {
    // The null scratch selects the output itself as work area. This wrapper also gives the
    // function the parameter order that the operator adapters call: output, input, then the
    // descriptors.
    return general_slice_flat(out, nullptr, in, hd, wd, ht, wt);
}
// The weight tables are not read: the plain flat slice.
template <typename T>
int general_slice_flat_non_tcm(T &out, const T &in, const Descriptor &hd, const Descriptor &wd, const Descriptor &,
                               const Descriptor &) {
    return slice_flat(out, in, hd, wd);
}

// Two outputs (the result, then a TCM scratch the kernel may use as working memory) and five inputs.
template <typename T> class ScratchFlatOp final : public kxn::TypicalOpIoBase<2, 5> {
public:
    explicit ScratchFlatOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<2, 5>(d) {}
    // All state lives in the operands, so running the operator leaves the object unchanged and
    // nothing has to be set up in prepare.
    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    int run() const {
        auto *out = kxn::tensor_cast<T>(outputs[0].get());
        auto *scratch = kxn::tensor_cast<T>(outputs[1].get());
        const auto *in = kxn::tensor_cast<const T>(inputs[0]);
        const Descriptor *d[4];
        // Inputs 1 to 4 are, in order, the height and width descriptors and the height and width
        // tables. The casts are checked together below before the first one is dereferenced.
        for (unsigned k = 0; k < 4; ++k)
            d[k] = kxn::tensor_cast<const Descriptor>(inputs[k + 1]);
        if (out == nullptr || scratch == nullptr || in == nullptr || d[0] == nullptr || d[1] == nullptr ||
            d[2] == nullptr || d[3] == nullptr)
            return kxn::ops::kUnsupported;
        return general_slice_flat(*out, scratch, *in, *d[0], *d[1], *d[2], *d[3]);
    }
};

// --- trilinear slices ---

int resize_trilinear_slice_ref(Tensor &out, const Tensor &in, const Descriptor &bd, const Descriptor &hd,
                               const Descriptor &wd) {
    ResizeAxis ah, aw;
    const std::int32_t *b = kxn::ops::resize_descriptor_words(bd);
    if (!slice_axes(hd, wd, ah, aw) || b == nullptr) return kxn::ops::kUnsupported;
    // The batch axis is here decoded from an operand, so this form can interpolate between two
    // batches, which the plain slice reference does with a constant batch descriptor in its place.
    return resize_bilinear_general(out, in, kxn::ops::resize_axis_of(b), ah, aw);
}

// One 32-channel group of one input batch as the 8-bit body's input, and its four output blocks captured.
class PlaneTiles final : public kxn::ResizeTileIo {
public:
    // Keeps a reference to the input, so the object must not outlive it. batch and d0 pin the
    // plane: the body believes it is reading batch 0 and channels from 0.
    PlaneTiles(const Tensor &in, unsigned batch, int d0) : in_(in), batch_(batch), d0_(d0) {}
    // The batch number passed by the body is ignored in favour of the pinned one, and the group's
    // first channel is added to the depth. The body can so be run once per input batch and channel
    // group without knowing of either.
    const std::uint8_t *read(unsigned rows, std::uint8_t *buf, unsigned, int h, int w, int d) const override {
        return static_cast<const std::uint8_t *>(in_.read_tile(rows, buf, batch_, h, w, d0_ + d));
    }
    // A full tile is 8 rows by 8 columns by 32 channels, so a row takes 256 bytes and a block
    // 2048. Columns 8 to 15 go to block 1. Row and depth positions can be ignored because a plane
    // has one block row and one channel group.
    void write(unsigned rows, const std::uint8_t *tile, unsigned, int, int w, int) const override {
        std::memcpy(blocks[unsigned(w) / 8], tile, std::size_t{rows} * 256);
    }
    // Mutable because the tile interface declares write as const. The blocks start at zero, so
    // bytes that the body does not write have a defined value when the blocks are later blended or
    // requantized as a whole. The buffer has one block per 8 of the 32 possible columns.
    alignas(128) mutable std::uint8_t blocks[kxn::kResizeMaxCols / 8][2048] = {};

private:
    const Tensor &in_;
    unsigned batch_;
    int d0_;
};

constexpr unsigned kTrilinearMaxInCols = 64;

// One group of 32 channels of one input batch through the 8-bit body into the tiles' four blocks (no
// requantize): the slice's rows from the input's dims id and the two axes, over `cols` input columns.
void plane_u8(PlaneTiles &p, const unsigned (&id)[4], const ResizeAxis &ah, const ResizeAxis &aw, unsigned cols) {
    // The same object is source and sink. cols must be the column count that was computed for this
    // same width axis and input width, and the caller must have limited the slice to 8 rows and 32
    // columns, since write indexes its blocks without a check.
    kxn::ResizeSliceArgs a;
    a.in = &p;
    a.out = &p;
    a.batches = 1;
    a.in_h = id[1];
    a.in_w = id[2];
    a.out_h = ah.count;
    a.out_w = aw.count;
    a.h_start = ah.start;
    a.h_step = ah.step;
    a.w_start = aw.start;
    a.w_step = aw.step;
    a.in_cols = cols;
    a.trace = GetLogPriorityLevel() > 10;
    // A whole group is always run, matching the fixed block size; callers with more channels call
    // this once per group of 32.
    a.depth = 32;
    kxn::resize_bilinear_slice_u8(&a);
}

// The 8-bit trilinear slice: per output batch the bilinear planes of its two input batches by the 8-bit
// body's fixed point, blended along the batch axis with the height blend's weights, requantized and
// written block by block. What the result buffers cannot hold (more than 8 rows or 32 columns of output, a
// window of more than 64 input columns) goes to the float reference with the batch descriptor.
template <typename T>
int trilinear_qu8(T &out, const T &in, const Descriptor &bd, const Descriptor &hd, const Descriptor &wd) {
    ResizeAxis ab, ah, aw;
    const std::int32_t *bw = kxn::ops::resize_descriptor_words(bd);
    if (!slice_axes(hd, wd, ah, aw) || bw == nullptr) return kxn::ops::kUnsupported;
    ab = kxn::ops::resize_axis_of(bw);
    // Folds the low byte of the status to 0 or 1. It captures the axes by reference, so it may be
    // called only after they have been decoded.
    auto reference = [&] { return (resize_bilinear_general(out, in, ab, ah, aw) & 0xFF) != 0 ? 1 : 0; };
    if ((out.rank() > 2 ? out.dim(2) : 1u) > kxn::kResizeMaxCols) {
        NN_LOG(11, "%s:1777:resize_trilinear_slice_qu8 :: Fallback to reference!\n", kFile);
        return reference();
    }
    const Requant q = interface_requant(out, in);
    if (aw.extent > kTrilinearMaxInCols) {
        NN_LOG(11, "%s:1575:use slow resize_trilinear_slice_ref implementation, since w_in_needed = %d\n\n", kFile,
               int(aw.extent));
        return reference();
    }
    unsigned id[4];
    kxn::ops::resize_dims4(in, id);
    NN_LOG(11, "%s:1583:qu8 resize_trilinear_slice: execute... input dims=%zdx%zdx%zdx%zd out_dims=%ux%ux%ux%zd\n",
           kFile, ssize_t(id[0]), ssize_t(id[1]), ssize_t(id[2]), ssize_t(id[3]), ab.count, ah.count, aw.count,
           ssize_t(id[3]));
    NN_LOG(11,
           "%s:1587:qu8 resize_trilinear_slice: bscale = 0x%llX offset 0x%llX , hscale = 0x%llX offset 0x%llX , "
           "wscale = 0x%llX offset 0x%llX\n",
           kFile, bits64(ab.step), bits64(ab.start), bits64(ah.step), bits64(ah.start), bits64(aw.step),
           bits64(aw.start));
    const std::int64_t needed = kxn::resize_columns_needed(aw.start, aw.step, aw.count, id[2]);
    if (ah.count > kxn::kResizeMaxRows || aw.count > kxn::kResizeMaxCols || needed > kTrilinearMaxInCols) {
        NN_LOG(11, "%s:1575:use slow resize_trilinear_slice_ref implementation, since w_in_needed = %d\n\n", kFile,
               int(needed));
        return reference();
    }
    const unsigned want[4] = {ab.count, ah.count, aw.count, id[3]};
    out.set_dims(want);
    unsigned od[4];
    kxn::ops::resize_dims4(out, od);
    // The tile path needs room for the complete slice. A smaller output goes to the reference,
    // which limits its loops to the dims that exist.
    if (od[0] < want[0] || od[1] < want[1] || od[2] < want[2] || od[3] < want[3]) return reference();
    if (ab.count == 0 || ah.count == 0 || aw.count == 0 || id[3] == 0) return 0;
    if (id[0] == 0 || id[1] == 0 || id[2] == 0) {
        NN_LOG_ERROR("%s:1590::ERROR:resize of an empty input %ux%ux%u\n", kFile, id[0], id[1], id[2]);
        return kxn::ops::kUnsupported;
    }
    const unsigned nblocks = (aw.count + 7) / 8;
    auto plane = [&](PlaneTiles &p) { plane_u8(p, id, ah, aw, static_cast<unsigned>(needed)); };
    for (unsigned ob = 0; ob < ab.count; ++ob) {
        // Two versions of the batch coordinate are kept: c, with the rounding bias, selects the
        // batches and tells whether to blend, while the unbiased one is the basis of the weight,
        // which has a bias of its own.
        const std::int64_t at = kxn::resize_coord_at(ab.start, ob, ab.step), c = kxn::resize_coord_add(at, 128);
        unsigned b0 = 0, b1 = 0;
        bool blend = false;
        // A coordinate before the first batch leaves b0 at 0 and blend off, so the result is the
        // first batch alone.
        if (c >= 0) {
            b0 = static_cast<unsigned>(static_cast<std::uint64_t>(c) >> 32);
            blend = (static_cast<std::uint32_t>(c) >> 8) != 0;
        }
        // At or past the last batch both indices become the last one and the blend is dropped. For
        // a single-batch input this is the case for every output batch.
        if (std::uint64_t{b0} + 1 >= id[0]) {
            b0 = b1 = id[0] - 1;
            blend = false;
        } else {
            b1 = b0 + 1;
        }
        // Maps the 32-bit fraction to a weight from 0 to 239 for the second batch. Leaving the
        // bias aside, a fraction of 0.5 gives 0x80000000 x 240 / 2^32 = 120, an even mix.
        const auto w = static_cast<std::uint32_t>(
            (std::uint64_t{static_cast<std::uint32_t>(static_cast<std::uint32_t>(at) + kxn::kResizeHBiasU8)} * 240) >>
            32);
        for (unsigned d = 0; d < id[3]; d += 32) {
            PlaneTiles a(in, b0, int(d));
            plane(a);
            // The second plane costs a full run of the body, so it is computed only if its weight
            // can count.
            if (blend) {
                PlaneTiles b(in, b1, int(d));
                plane(b);
                for (unsigned k = 0; k < nblocks; ++k)
                    for (unsigned i = 0; i < 2048; ++i) {
                        // The weights add up to 240, so t is at most 255 x 240 = 61200, and the
                        // product with 0x8888 below still fits 32 bits. Codes 100 and 200 at w =
                        // 120 give t = 36000.
                        const std::uint32_t t = a.blocks[k][i] * (240 - w) + b.blocks[k][i] * w;
                        // 0x8888 / 65536 is close to 128 / 240, so this turns the sum into the
                        // code times 128, rounded. For t = 36000 it gives 19200, and the next step
                        // rounds that by 7 bits to (19200 + 64) >> 7 = 150.
                        const std::int32_t u =
                            std::min<std::int32_t>(std::int32_t((t * 0x8888u + 0x8000u) >> 16), 32767);
                        a.blocks[k][i] = static_cast<std::uint8_t>(std::min((u + 64) >> 7, 255));
                    }
            }
            std::uint8_t *ptrs[kxn::kResizeMaxCols / 8];
            for (unsigned k = 0; k < nblocks; ++k)
                ptrs[k] = a.blocks[k];
            // Done once on the blended codes. plane_u8 does not requantize, so both planes are
            // still in the input's quantization when they are mixed, and mixing codes is valid
            // because they share one scale and offset.
            if (q.on) kxn::requantize_crouton_u8(ptrs, ptrs, nblocks, q.words.scale, q.words.offset);
            for (unsigned k = 0; k < std::max(nblocks, 1u); ++k)
                out.write_tile(ah.count, a.blocks[k], ob, 0, int(8 * k), int(d));
        }
    }
    return 0;
}

// --- fused resize and arg-max, 8-bit ---

// The channel index of the largest value of the float reference's bilinear value at every output pixel
// (the lowest among equals), for the slices the working area cannot hold.
void argmax_reference(std::int32_t *out, const Tensor &in, const ResizeAxis &ah, const ResizeAxis &aw,
                      const unsigned (&id)[4]) {
    // Works on batch 0 only and writes Ho x Wo indices row after row without gaps; the caller has
    // checked that there is room and that no input dim is 0.
    kxn::ops::Coords c{};
    std::int64_t ch = kxn::resize_coord_add(ah.start, 128);
    for (unsigned oh = 0; oh < ah.count; ++oh, ch = kxn::resize_coord_add(ch, ah.step)) {
        const Taps th = taps(ch, id[1]);
        std::int64_t cw = kxn::resize_coord_add(aw.start, 128);
        for (unsigned ow = 0; ow < aw.count; ++ow, cw = kxn::resize_coord_add(cw, aw.step)) {
            const Taps tw = taps(cw, id[2]);
            std::int32_t best = 0;
            float top = 0.0f;
            for (unsigned d = 0; d < id[3]; ++d) {
                auto row = [&](long h) {
                    const float a = kxn::ops::resize_read(in, c, 0, h, tw.i0, d);
                    return std::fma(tw.f, kxn::ops::resize_read(in, c, 0, h, tw.i1, d) - a, a);
                };
                float v = row(th.i0);
                if (th.f != 0.0f) v = std::fma(th.f, row(th.i1) - v, v);
                // Strictly greater keeps the lower channel on a tie. The test for d == 0 makes the
                // first channel win over the initial 0, without which a pixel whose values are all
                // negative would report channel 0 whatever the others hold.
                if (d == 0 || v > top) top = v, best = std::int32_t(d);
            }
            out[std::size_t{oh} * aw.count + ow] = best;
        }
    }
}

// The channel-0 code of a label-map pixel.
std::uint8_t label_at(const Tensor &labels, long r, long c) {
    // The address is looked up per element, so the label map may have any layout. The interface
    // reference is required by the call and not used afterwards.
    kxn::InterfaceRef ir;
    const long at[4] = {0, r, c, 0};
    return *static_cast<const std::uint8_t *>(labels.element_addr(4, at, &ir));
}

// Indices of the resized scores' largest channel per output pixel, or the label every input pixel of the
// needed window carries. Slices past the working area (more than 32 channels, 8 rows, 32 columns or 128
// needed input columns) take the float reference and a scalar arg-max; a label map of other dims than the
// scores, or indices with fewer than Ho x Wo words, answer 7 with a line.
template <typename T>
int argmax_resize(Tensor &indices, std::uint8_t *work, const T &scores, const T &labels, const Descriptor &hd,
                  const Descriptor &wd) {
    // Order of the work: validate, try the shortcut through the label map, then choose between the
    // float reference and the block path. Status 0 means that all Ho x Wo indices have been
    // written, or that there are none.
    ResizeAxis ah, aw;
    if (!slice_axes(hd, wd, ah, aw)) return kxn::ops::kUnsupported;
    unsigned id[4];
    kxn::ops::resize_dims4(scores, id);
    std::size_t n = 0;
    auto *out = const_cast<std::int32_t *>(int32_words(indices, n));
    // Multiplied in 64 bits, so large counts cannot wrap and slip past the size check. A count of
    // 0 returns before the other checks, and the last index a.count - 1 below relies on that.
    const std::uint64_t count = std::uint64_t{ah.count} * aw.count;
    if (count == 0) return 0;
    if (out == nullptr || n < count) {
        NN_LOG_ERROR("%s:2210::ERROR:argmax output holds %zu words, the slice needs %llu\n", kFile, n,
                     static_cast<unsigned long long>(count));
        return kxn::ops::kUnsupported;
    }
    if (labels.rank() != 4 || scores.rank() != 4 || labels.dim(1) != id[1] || labels.dim(2) != id[2] ||
        labels.dim(0) == 0 || id[0] == 0 || id[1] == 0 || id[2] == 0 || id[3] == 0) {
        NN_LOG_ERROR("%s:2212::ERROR:argmax label map %ux%u does not match the scores %ux%u\n", kFile,
                     labels.rank() > 2 ? labels.dim(1) : 0u, labels.rank() > 2 ? labels.dim(2) : 0u, id[1], id[2]);
        return kxn::ops::kUnsupported;
    }
    // Half-open range of the input indices that interpolation may touch. For start 0, step 0.25
    // and 8 outputs the last coordinate is 1.75, so the end is 1 + 2 = 3 and pixels 0 to 2 are
    // covered, including the right neighbour of pixel 1. Both ends are clamped to the axis.
    auto span = [](const ResizeAxis &a, unsigned size, unsigned &lo, unsigned &hi) {
        const std::int64_t first = a.start >> 32;
        const std::int64_t last = (kxn::resize_coord_at(a.start, a.count - 1, a.step) >> 32) + 2;
        lo = static_cast<unsigned>(std::clamp<std::int64_t>(first, 0, size - 1));
        hi = static_cast<unsigned>(std::clamp<std::int64_t>(last, 0, size));
    };
    unsigned r0, r1, c0, c1;
    span(ah, id[1], r0, r1);
    span(aw, id[2], c0, c1);
    // A range that comes out empty skips the shortcut, so no label is read from it and the scores
    // decide.
    if (c1 > c0 && r1 > r0) {
        const std::uint8_t l = label_at(labels, r0, c0);
        // Label 255 does not count as uniform, so a window full of it is still resolved from the
        // scores. The loops stop at the first label that differs.
        bool uniform = l != 255;
        for (unsigned r = r0; r < r1 && uniform; ++r)
            for (unsigned c = c0; c < c1 && uniform; ++c)
                uniform = label_at(labels, r, c) == l;
        if (uniform) {
            // The label becomes the index for the whole slice, and the scores are not read at all
            // on this path.
            std::fill(out, out + count, std::int32_t{l});
            return 0;
        }
    }
    const std::int64_t needed = kxn::resize_columns_needed(aw.start, aw.step, aw.count, id[2]);
    if (id[3] > 32 || ah.count > kxn::kResizeMaxRows || aw.count > kxn::kResizeMaxCols ||
        needed > std::int64_t(kxn::kResizeMaxInColsU8)) {
        argmax_reference(out, scores, ah, aw, id);
        return 0;
    }
    // The four blocks of 2048 bytes split the 8192-byte work area, which both kinds of caller
    // provide. Together they hold 8 rows by 32 columns by 32 channels.
    std::uint8_t *blocks[4] = {work, work + 2048, work + 4096, work + 6144};
    kxn::crouton_desc view{reinterpret_cast<void *const *>(blocks), 1, 4, aw.count, ah.count, id[3]};
    constexpr std::int64_t kQuarter = 0x40000000;
    // The kernel for an upscale by 4 is used only from a whole input row and from column 0. It
    // addresses blocks from the origin of the table, so any padding offset in the scores rules it
    // out too.
    bool fast = ah.step == kQuarter && aw.step == kQuarter && low(ah.start) == 0 && aw.start == 0;
    for (unsigned k = 0; k < 4 && fast; ++k)
        fast = scores.shape_ptr->pad_offsets[k] == 0;
    if (fast) {
        // There is no crouton output tensor here, so the scores are passed in both places and only
        // the input view is used. The destination is the hand-made view over the work area.
        const kxn::ops::CroutonSliceViews v = kxn::ops::crouton_slice_views<1>(scores, scores, aw.count, ah.count);
        resizebilin_b_x4(&view, &v.in, high(ah.start));
    } else {
        // Other ratios go through the 8-bit body into the tiles' own buffer, and are then copied
        // so that the arg-max below reads its view in both cases. No requantize is needed: it
        // would not serve a comparison between channels of one tensor.
        PlaneTiles p(scores, 0, 0);
        plane_u8(p, id, ah, aw, static_cast<unsigned>(needed));
        for (unsigned k = 0; k < 4; ++k)
            std::memcpy(blocks[k], p.blocks[k], 2048);
    }
    vexa_argminmax_depth_crouton_b(out, &view, 8, 1);
    return 0;
}

template <typename T> struct ArgmaxPlain {
    static int run(Tensor &out, const T &scores, const T &labels, const Descriptor &hd, const Descriptor &wd) {
        // The full 8 KiB work area lives on the stack, aligned to 128 bytes as the tile buffer
        // above is. The scratch variant of the operator exists beside this one and takes the
        // memory from a second output.
        alignas(128) std::uint8_t work[8192];
        return argmax_resize(out, work, scores, labels, hd, wd);
    }
};

// One output (the indices, Int32 or QuantInt32) and four inputs; with Scratch a second output, at least
// 8192 bytes, holds the working area.
template <typename Out, typename Scores, bool Scratch>
class ArgmaxResizeOp final : public kxn::TypicalOpIoBase<Scratch ? 2 : 1, 4> {
public:
    explicit ArgmaxResizeOp(kxn::Deserz &d) : kxn::TypicalOpIoBase < Scratch ? 2 : 1, 4 > (d) {}
    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    int run() const {
        // Kept as a plain Tensor because argmax_resize takes any index type; the cast below only
        // confirms that the type is the one registered.
        Tensor *out = this->outputs[0].get();
        const auto *scores = kxn::tensor_cast<const Scores>(this->inputs[0]);
        const auto *labels = kxn::tensor_cast<const Scores>(this->inputs[1]);
        const auto *hd = kxn::tensor_cast<const Descriptor>(this->inputs[2]);
        const auto *wd = kxn::tensor_cast<const Descriptor>(this->inputs[3]);
        if (kxn::tensor_cast<Out>(out) == nullptr || scores == nullptr || labels == nullptr || hd == nullptr ||
            wd == nullptr)
            return kxn::ops::kUnsupported;
        if constexpr (Scratch) {
            Tensor *scratch = this->outputs[1].get();
            std::size_t words = 0;
            // Reading the scratch through int32_words gives its word count and checks its storage
            // in one step. A missing scratch leaves words at 0 and fails the size test.
            const std::int32_t *w = scratch == nullptr ? nullptr : int32_words(*scratch, words);
            if (w == nullptr || words * 4 < 8192) {
                NN_LOG_ERROR("%s:2214::ERROR:argmax scratch holds %zu bytes, the working area needs 8192\n", kFile,
                             words * 4);
                return kxn::ops::kUnsupported;
            }
            return argmax_resize(*out, reinterpret_cast<std::uint8_t *>(const_cast<std::int32_t *>(w)), *scores,
                                 *labels, *hd, *wd);
        } else {
            return ArgmaxPlain<Scores>::run(*out, *scores, *labels, *hd, *wd);
        }
    }
};

} // namespace

namespace kxn::resize_bilinear {

template <unsigned E, typename T> int slice_special(T &out, const T &in, const Descriptor &hd, const Descriptor &wd) {
    // The leading :: is needed. Without it the name would find this function itself in the
    // enclosing namespace, and the call would recurse without end.
    return ::slice_special<E, T>(out, in, hd, wd);
}
template <typename T> int slice_flat_x4(T &out, const T &in, const Descriptor &hd, const Descriptor &wd) {
    return slice_flat(out, in, hd, wd);
}
// Each instantiation below exports one type for callers in other translation units; the operator
// table uses the internal functions directly and does not depend on them.
template int slice_special<1>(CT<Tdefs::QUint8Crouton_TCM> &, const CT<Tdefs::QUint8Crouton_TCM> &, const Descriptor &,
                              const Descriptor &);
template int slice_special<2>(CT<Tdefs::QUint16Crouton> &, const CT<Tdefs::QUint16Crouton> &, const Descriptor &,
                              const Descriptor &);
template int slice_flat_x4(CT<Tdefs::QuantUint8> &, const CT<Tdefs::QuantUint8> &, const Descriptor &,
                           const Descriptor &);
template <typename T>
int aa_special(T &out, const T &in, const Descriptor &hd, const Descriptor &wd, const Descriptor &hw,
               const Descriptor &ww) {
    return aa_slice_special(out, in, hd, wd, hw, ww);
}
template <typename T>
int argmax_resize_slice(Tensor &indices, const T &scores, const T &labels, const Descriptor &hd, const Descriptor &wd) {
    return ArgmaxPlain<T>::run(indices, scores, labels, hd, wd);
}
template int aa_special(CT<Tdefs::QUint8Crouton_TCM> &, const CT<Tdefs::QUint8Crouton_TCM> &, const Descriptor &,
                        const Descriptor &, const Descriptor &, const Descriptor &);
template int argmax_resize_slice(Tensor &, const CT<Tdefs::QUint8Crouton_TCM> &, const CT<Tdefs::QUint8Crouton_TCM> &,
                                 const Descriptor &, const Descriptor &);

} // namespace kxn::resize_bilinear

namespace {} // namespace

namespace {

// Adapter in the shape that the twin operators expect: a class template over the tensor type with
// a static run. It lets one operator class pick between two tensor types and call the matching
// instantiation.
template <typename T> struct Slice8 {
    static int run(T &out, const T &in, const Descriptor &hd, const Descriptor &wd) {
        return kxn::resize_bilinear::slice_qu8<T>(out, in, hd, wd);
    }
};
template <typename T> struct Slice16 {
    static int run(T &out, const T &in, const Descriptor &hd, const Descriptor &wd) {
        return kxn::resize_bilinear::slice_qu16<T>(out, in, hd, wd);
    }
};

// --- the output slices ---

// A scalar offset operand as an unsigned 32-bit value, truncated toward zero (negative values wrap as the
// 32-bit conversion does; a NaN is 0).
std::uint32_t offset_operand(const Tensor &t) {
    // Examples: 128.9 becomes 128, and -3.7 becomes -3 and then 0xFFFFFFFD.
    const float v = std::trunc(kxn::ops::scalar_at_origin(t));
    if (std::isnan(v)) return 0;
    // Converting a floating value that the integer type cannot hold is undefined, so the value is
    // clamped first. The clamp is done in double because 4294967295 has no exact float.
    const double c = std::clamp(static_cast<double>(v), -2147483648.0, 4294967295.0);
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(c));
}

// The destination must be what the shape operands describe: rank 4 with exactly the destination shape's
// dims, elements of E bytes, storage for all of them, and the window inside it.
template <unsigned E>
bool destination_fits(Tensor &dst, const TensorShape<4> &window, const TensorShape<4> &full,
                      const TensorShape<4> &origin) {
    // The rank test must come before the per-dim loop. The element size is taken from the
    // destination's own type, so an 8-bit form cannot write into a 16-bit tensor or the reverse.
    if (dst.rank() != 4 || kxn::dtype_element_size(dst.get_dtype_intfc().dtype) != E) return false;
    std::uint64_t elements = 1;
    for (unsigned k = 0; k < 4; ++k) {
        if (dst.dim(k) != full.dim(k)) return false;
        // Added in 64 bits, so an origin near the 32-bit limit cannot wrap into a small sum. An
        // origin of 24 with a window of 8 fits a dim of 32 exactly.
        if (std::uint64_t(origin.dim(k)) + window.dim(k) > full.dim(k)) return false;
        elements *= full.dim(k);
    }
    return elements == 0 || (dst.raw_data() != nullptr && elements * E <= dst.total_storage_bytes());
}

template <typename Main, typename Tcm, unsigned E> struct OutputSlice {
    static constexpr DType kWindowType = E == 1 ? DType::QUInt8 : DType::QUInt16;

    // Inputs by position: 0 the data, 1 and 2 the height and width descriptors, 3 the window's
    // dims, 4 the destination's dims, 5 the window's origin, 6 the selector, 7 the scale ratio, 8
    // the input offset and 9 the output offset. The shapes are operands here because the
    // destination is not an output of this operator.
    static int run(const std::array<Tensor const *, 10> &in, kxn::OpGraph &graph) {
        const Tensor *data = in[0];
        if (dynamic_cast<const Main *>(data) == nullptr && dynamic_cast<const Tcm *>(data) == nullptr)
            return kxn::ops::kUnsupported;
        const auto *hd = dynamic_cast<const Descriptor *>(in[1]);
        const auto *wd = dynamic_cast<const Descriptor *>(in[2]);
        const auto *window = dynamic_cast<const TensorShape<4> *>(in[3]);
        const auto *full = dynamic_cast<const TensorShape<4> *>(in[4]);
        const auto *origin = dynamic_cast<const TensorShape<4> *>(in[5]);
        const auto *selector = dynamic_cast<const TensorShape<4> *>(in[6]);
        if (hd == nullptr || wd == nullptr || window == nullptr || full == nullptr || origin == nullptr ||
            selector == nullptr || in[7] == nullptr || in[8] == nullptr || in[9] == nullptr)
            return kxn::ops::kUnsupported;

        const auto index = static_cast<std::int32_t>(selector->dim(3));
        Tensor *dst = nullptr;
        // The selector carries its data in its dims: dim 2 equal to 1 means a persistent state
        // tensor, and dim 3 is the index within the chosen set.
        if (selector->dim(2) == 1) {
            dst = graph.get_persistent_state_tensor(index);
        } else {
            // The unsigned comparison also catches a negative index, which becomes larger than any
            // entry count.
            if (static_cast<std::uint32_t>(index) >= graph.output_entry_count()) {
                NN_LOG_ERROR("%s:1240::ERROR:Graph does not have %d outputs\n", "graph", index + 1);
                return kNoDestination;
            }
            dst = graph.get_input_output_tensor(index, false);
        }
        if (dst == nullptr) return kNoDestination;
        // Has to pass before the window is set up, because the window writes into the destination
        // from the origin and dims verified here.
        if (!destination_fits<E>(*dst, *window, *full, *origin)) {
            NN_LOG_ERROR("%s:1247::ERROR:resize output window %ux%ux%ux%u at %u,%u,%u,%u does not fit its "
                         "destination\n",
                         kFile, window->dim(0), window->dim(1), window->dim(2), window->dim(3), origin->dim(0),
                         origin->dim(1), origin->dim(2), origin->dim(3));
            return kNoDestination;
        }
        ResizeAxis ah, aw;
        if (!slice_axes(*hd, *wd, ah, aw)) return kxn::ops::kUnsupported;

        // The window presents part of the destination as a tensor of its own, so slice_body and
        // its fallback can write to it like any output. It takes over the destination's interface,
        // which is what the float reference uses to encode its values.
        tileExt::TileStoreWindowTensor<kWindowType> win;
        tileExt::TileStoreWindowFields::setup(win.window, *dst, *window, *origin, *full, E);
        win.intfc = dst->interface();

        const float r = kxn::ops::scalar_at_origin(*in[7]);
        const std::uint32_t in_off = offset_operand(*in[8]), out_off = offset_operand(*in[9]);
        // The ratio and offsets come from operands, not from the interfaces as in the other forms.
        // Equal offsets and a ratio strictly between 0.995 and 1.005 skip the requantize. The
        // comparison is written in the negative, so a NaN ratio counts as outside the band.
        const Requant q{in_off != out_off || !(r > 0.995f && r < 1.005f),
                        {kxn::requant_scale_word(r), kxn::requant_offset_word(static_cast<std::int32_t>(out_off),
                                                                              static_cast<std::int32_t>(in_off))}};
        return slice_body<E>(win, *data, ah, aw, q);
    }
};

// No outputs, ten inputs; the destination is found through the graph at every execution.
template <class Form> class OutputSliceOp final : public kxn::TypicalOpIoBase<0, 10> {
public:
    // With no output operands, the graph sees no tensor produced by this operator; its effect is
    // the write into the destination found while it runs.
    explicit OutputSliceOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<0, 10>(d) {}
    int execute(kxn::OpGraph *graph, kxn::OsS /*context*/) const override {
        // The destination can only be looked up through the graph, so a call without one fails
        // before any operand is touched.
        if (graph == nullptr) return -1;
        return run(*graph);
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    int run(kxn::OpGraph &graph) const { return Form::run(inputs, graph); }
};

using namespace Tdefs;
using RefOp = kxn::ops::ImplOp<&resize_bilinear_slice_ref, Tensor, Tensor, Descriptor, Descriptor>;
// Binds one implementation template to a pair of types, main memory and TCM, with the two axis
// descriptors as further operands. TwinAny below is the same with a free operand list.
template <template <typename> class Impl, typename Main, typename Tcm>
using TwinOp = kxn::ops::TwinImplOp<Impl, CT<Main>, CT<Tcm>, Descriptor, Descriptor>;
using FlatU8Op = TwinOp<Slice8, QuantUint8, QuantUint8_TCM>;
using CroutonU8Op = TwinOp<Slice8, QUint8Crouton, QUint8Crouton_TCM>;
using FlatU16Op = TwinOp<Slice16, QuantUint16, QuantUint16_TCM>;
using CroutonU16Op = TwinOp<Slice16, QUint16Crouton, QUint16Crouton_TCM>;
template <template <typename> class Impl, typename Main, typename Tcm, typename... Operands>
using TwinAny = kxn::ops::TwinImplOp<Impl, CT<Main>, CT<Tcm>, Operands...>;
template <typename T> struct FlatX4 {
    static int run(T &out, const T &in, const Descriptor &hd, const Descriptor &wd) {
        return slice_flat(out, in, hd, wd);
    }
};
template <typename T> struct FlatTables {
    static int run(T &out, const T &in, const Descriptor &hd, const Descriptor &wd, const Descriptor &ht,
                   const Descriptor &wt) {
        return general_slice_flat_plain(out, in, hd, wd, ht, wt);
    }
};
template <typename T> struct FlatNonTcm {
    static int run(T &out, const T &in, const Descriptor &hd, const Descriptor &wd, const Descriptor &ht,
                   const Descriptor &wt) {
        return general_slice_flat_non_tcm(out, in, hd, wd, ht, wt);
    }
};
using FlatX4Op = TwinAny<FlatX4, QuantUint8, QuantUint8_TCM, Descriptor, Descriptor>;
using FlatTablesOp = TwinAny<FlatTables, QuantUint8, QuantUint8_TCM, Descriptor, Descriptor, Descriptor, Descriptor>;
using FlatNonTcmOp = TwinAny<FlatNonTcm, QuantUint8, QuantUint8_TCM, Descriptor, Descriptor, Descriptor, Descriptor>;
template <typename T> struct Trilinear8 {
    static int run(T &out, const T &in, const Descriptor &bd, const Descriptor &hd, const Descriptor &wd) {
        return trilinear_qu8(out, in, bd, hd, wd);
    }
};
// The 16-bit trilinear form has no fixed-point body and goes to the float reference. The template
// parameter is there only so that the twin adapter can instantiate it for both memory types.
template <typename T> struct TrilinearRef {
    static int run(T &out, const T &in, const Descriptor &bd, const Descriptor &hd, const Descriptor &wd) {
        return resize_trilinear_slice_ref(out, in, bd, hd, wd);
    }
};
using TrilinearRefOp =
    kxn::ops::ImplOp<&resize_trilinear_slice_ref, Tensor, Tensor, Descriptor, Descriptor, Descriptor>;
using TrilinearFlatOp = TwinAny<Trilinear8, QuantUint8, QuantUint8_TCM, Descriptor, Descriptor, Descriptor>;
using TrilinearCroutonOp = TwinAny<Trilinear8, QUint8Crouton, QUint8Crouton_TCM, Descriptor, Descriptor, Descriptor>;
using Trilinear16Op = TwinAny<TrilinearRef, QUint16Crouton, QUint16Crouton_TCM, Descriptor, Descriptor, Descriptor>;
template <typename Out, typename Scores, bool Scratch> using ArgmaxOp = ArgmaxResizeOp<CT<Out>, CT<Scores>, Scratch>;
using AaRefOp =
    kxn::ops::ImplOp<&resize_bilinear_aa_slice_ref, Tensor, Tensor, Descriptor, Descriptor, Descriptor, Descriptor>;
template <typename T>
using AaSpecialOp =
    kxn::ops::ImplOp<&aa_slice_special<CT<T>>, CT<T>, CT<T>, Descriptor, Descriptor, Descriptor, Descriptor>;
template <unsigned E, typename T>
using SpecialOp = kxn::ops::ImplOp<&slice_special<E, CT<T>>, CT<T>, CT<T>, Descriptor, Descriptor>;
using OutFlatU8 = OutputSliceOp<OutputSlice<CT<QuantUint8>, CT<QuantUint8_TCM>, 1>>;
using OutCroutonU8 = OutputSliceOp<OutputSlice<CT<QUint8Crouton>, CT<QUint8Crouton_TCM>, 1>>;
using OutFlatU16 = OutputSliceOp<OutputSlice<CT<QuantUint16>, CT<QuantUint16_TCM>, 2>>;
using OutCroutonU16 = OutputSliceOp<OutputSlice<CT<QUint16Crouton>, CT<QUint16Crouton_TCM>, 2>>;

// Several table entries share one of these names and are told apart by their signature strings, so
// a spelling change here affects each entry that uses the constant.
constexpr const char *kSlice = "v::ResizeBilinear_slice";
constexpr const char *kSliceTcm = "v::ResizeBilinear_slice.tcm";
constexpr const char *kOutSlice = "v::*OutputResizeBilinear_slice";
constexpr const char *kSliceAa = "v::ResizeBilinearAA_slice";
constexpr const char *kSliceFlat = "v::ResizeBilinear_slice_flat";
constexpr const char *kTrilinear = "v::ResizeTrilinear_slice";
constexpr const char *kArgmax = "v::ArgmaxResize.depth.tcm";
constexpr const char *kArgmaxScratch = "v::ArgmaxResize_Scratch.depth.tcm";
constexpr const char *kGeneralFlat = "v::ResizeBilinear_general_slice_flat";
constexpr const char *kGeneralFlatScratch = "v::ResizeBilinear_general_slice_flat_scratch";
constexpr const char *kGeneralFlatNonTcm = "v::ResizeBilinear_general_slice_flat.non.tcm";

// TCM twins run their main-memory type's class, which takes either memory class.
constexpr kxn::OpImplDef kResizeBilinearGeneralOps[] = {
    kxn::op_entry<RefOp>(kSlice, "ResizeBilinear_slice@t*2.fi*2"),
    kxn::op_entry<FlatU8Op>(kSlice, "ResizeBilinear_slice@fB*2.fi*2"),
    kxn::op_entry<FlatU8Op>(kSliceTcm, "ResizeBilinear_slice.tcm@FB*2.fi*2"),
    kxn::op_entry<CroutonU8Op>(kSlice, "ResizeBilinear_slice@cB*2.fi*2"),
    kxn::op_entry<CroutonU8Op>(kSliceTcm, "ResizeBilinear_slice.tcm@CB*2.fi*2"),
    kxn::op_entry<FlatU16Op>(kSlice, "ResizeBilinear_slice@fH*2.fi*2"),
    kxn::op_entry<FlatU16Op>(kSliceTcm, "ResizeBilinear_slice.tcm@FH*2.fi*2"),
    kxn::op_entry<CroutonU16Op>(kSlice, "ResizeBilinear_slice@cH*2.fi*2"),
    kxn::op_entry<CroutonU16Op>(kSliceTcm, "ResizeBilinear_slice.tcm@CH*2.fi*2"),
    kxn::op_entry<SpecialOp<1, QUint8Crouton_TCM>>(kSliceTcm, "ResizeBilinear_slice.tcm_special@CB*2.fi*2"),
    kxn::op_entry<SpecialOp<2, QUint16Crouton>>(kSlice, "ResizeBilinear_slice_special@cH*2.fi*2"),
    kxn::op_entry<SpecialOp<2, QUint16Crouton_TCM>>(kSliceTcm, "ResizeBilinear_slice.tcm_special@CH*2.fi*2"),
    kxn::op_entry<AaRefOp>(kSliceAa, "ResizeBilinearAA_slice@t*2.fi*4"),
    kxn::op_entry<AaSpecialOp<QUint8Crouton>>(kSliceAa, "ResizeBilinearAA_slice_special@cB*2.fi*4"),
    kxn::op_entry<AaSpecialOp<QUint8Crouton_TCM>>(kSliceAa, "ResizeBilinearAA_slice_special@CB*2.fi*4"),
    kxn::op_entry<FlatX4Op>(kSliceFlat, "ResizeBilinear_slice_flat@fB*2.fi*2"),
    kxn::op_entry<FlatX4Op>(kSliceFlat, "ResizeBilinear_slice_flat@FB*2.fi*2"),
    kxn::op_entry<FlatTablesOp>(kGeneralFlat, "ResizeBilinear_general_slice_flat@fB*2.fi*4"),
    kxn::op_entry<FlatTablesOp>(kGeneralFlat, "ResizeBilinear_general_slice_flat@FB*2.fi*4"),
    kxn::op_entry<ScratchFlatOp<CT<QuantUint8_TCM>>>(kGeneralFlatScratch,
                                                     "ResizeBilinear_general_slice_flat_scratch@FB*3.fi*4"),
    kxn::op_entry<FlatNonTcmOp>(kGeneralFlatNonTcm, "ResizeBilinear_general_slice_flat.non.tcm@fB*2.fi*4"),
    kxn::op_entry<FlatNonTcmOp>(kGeneralFlatNonTcm, "ResizeBilinear_general_slice_flat.non.tcm@FB*2.fi*4"),
    kxn::op_entry<TrilinearRefOp>(kTrilinear, "ResizeTrilinear_slice@t*2.fi*3"),
    kxn::op_entry<TrilinearFlatOp>(kTrilinear, "ResizeTrilinear_slice@fB*2.fi*3"),
    kxn::op_entry<TrilinearFlatOp>(kTrilinear, "ResizeTrilinear_slice@FB*2.fi*3"),
    kxn::op_entry<TrilinearCroutonOp>(kTrilinear, "ResizeTrilinear_slice@cB*2.fi*3"),
    kxn::op_entry<TrilinearCroutonOp>(kTrilinear, "ResizeTrilinear_slice@CB*2.fi*3"),
    kxn::op_entry<Trilinear16Op>(kTrilinear, "ResizeTrilinear_slice@cH*2.fi*3"),
    kxn::op_entry<Trilinear16Op>(kTrilinear, "ResizeTrilinear_slice@CH*2.fi*3"),
    kxn::op_entry<ArgmaxOp<Int32_TCM, QUint8Crouton_TCM, false>>(kArgmax, "ArgmaxResize.depth.tcm@Fi.CB*2.fi*2"),
    kxn::op_entry<ArgmaxOp<Int32, QUint8Crouton, false>>(kArgmax, "ArgmaxResize.depth.tcm@fi.cB*2.fi*2"),
    kxn::op_entry<ArgmaxOp<QuantInt32_TCM, QUint8Crouton_TCM, false>>(kArgmax, "ArgmaxResize.depth.tcm@Fs.CB*2.fi*2"),
    kxn::op_entry<ArgmaxOp<QuantInt32, QUint8Crouton, false>>(kArgmax, "ArgmaxResize.depth.tcm@fs.cB*2.fi*2"),
    kxn::op_entry<ArgmaxOp<Int32_TCM, QUint8Crouton_TCM, true>>(kArgmaxScratch,
                                                                "ArgmaxResize_Scratch.depth.tcm@Fi*2.CB*2.fi*2"),
    kxn::op_entry<ArgmaxOp<Int32, QUint8Crouton, true>>(kArgmaxScratch,
                                                        "ArgmaxResize_Scratch.depth.tcm@fi*2.cB*2.fi*2"),
    kxn::op_entry<ArgmaxOp<QuantInt32_TCM, QUint8Crouton_TCM, true>>(kArgmaxScratch,
                                                                     "ArgmaxResize_Scratch.depth.tcm@Fs.Fi.CB*2.fi*2"),
    kxn::op_entry<ArgmaxOp<QuantInt32, QUint8Crouton, true>>(kArgmaxScratch,
                                                             "ArgmaxResize_Scratch.depth.tcm@fs.fi.cB*2.fi*2"),
    kxn::op_entry<OutFlatU8>(kOutSlice, "*OutputResizeBilinear_slice@fB.fi*2.s4*4.t*3."),
    kxn::op_entry<OutFlatU8>(kOutSlice, "*OutputResizeBilinear_slice@FB.fi*2.s4*4.t*3."),
    kxn::op_entry<OutCroutonU8>(kOutSlice, "*OutputResizeBilinear_slice@cB.fi*2.s4*4.t*3."),
    kxn::op_entry<OutCroutonU8>(kOutSlice, "*OutputResizeBilinear_slice@CB.fi*2.s4*4.t*3."),
    kxn::op_entry<OutFlatU16>(kOutSlice, "*OutputResizeBilinear_slice@fH.fi*2.s4*4.t*3."),
    kxn::op_entry<OutFlatU16>(kOutSlice, "*OutputResizeBilinear_slice@FH.fi*2.s4*4.t*3."),
    kxn::op_entry<OutCroutonU16>(kOutSlice, "*OutputResizeBilinear_slice@cH.fi*2.s4*4.t*3."),
    kxn::op_entry<OutCroutonU16>(kOutSlice, "*OutputResizeBilinear_slice@CH.fi*2.s4*4.t*3."),
};
// Guards against an entry being dropped or added by accident: the count has to be changed together
// with the table, or the build stops.
static_assert(std::size(kResizeBilinearGeneralOps) == 45);

} // namespace

// Passes the table to the registration macro under this file's operator group name. An operator
// class that is missing from the table is not registered here, even if it compiles.
KXN_OP_FILE("resize/resize_bilinear_general", kResizeBilinearGeneralOps)
