// Average pooling: the same/valid forms over generic and flat fp32 tensors, the padded form's reference over
// any tensor, and the quantized crouton padded forms, which run the kernel that the window, stride, phase
// and requantization ratio choose, one batch (or one depth chunk) per call, and the reference otherwise;
// the dynamic form derives the output's dims and state from the input's current dims first.

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "accum_partials.h"
#include "avgpool.h"
#include "impl_op.h"
#include "kxn/dyn_validation.h"
#include "kxn/op_registration.h"
#include "pool/pool.h"
#include "pool_entry.h"
#include "twin_op.h"

namespace kxn::avgpool {

namespace {
constexpr const char *kSource = "avgpool";
// Decided by element size alone, so the main-memory and TCM forms of a type get the same answer.
template <typename T> constexpr bool sixteen_bit() {
    return sizeof(typename T::element_type) == 2;
}
} // namespace

// Common body of the static and dynamic padded forms. It gathers geometry and quantization into
// one case, lets the chooser pick a path, then either hands over to the reference or calls one
// kernel over all views. Bad geometry gives kBadPoolOperands, a kernel run gives 0, and the
// reference returns its own status.
template <typename T>
int avgpool_pad_impl(T &out, const T &in, const Sizes &window, const TensorShape<4> &stride,
                     const TensorShape<4> &before_pad, const TensorShape<4> &start_offset, const Sizes &total) {
    constexpr bool sixteen = sixteen_bit<T>();
    const Operands ops = operands_of(out, in, stride, before_pad, start_offset);
    const Sizes &id = ops.in;
    Geometry g;
    if (!geometry(window, ops.stride, total, g)) return kBadPoolOperands;
    const float in_scale = in.interface_scale(), out_scale = out.interface_scale();
    const int in_off = in.interface_offset(), out_off = out.interface_offset();
    const float ratio = in_scale * out.interface_scale_recip();
    // Output offset in the upper half, input offset in the lower: 3 and 128 give 3 * 65536 + 128 =
    // 196736. The masks stop a negative input offset from setting bits in the output's half; such
    // offsets are kept out of layout_fits below.
    const std::uint32_t offset_word = (std::uint32_t(out_off) & 0xFFFFu) << 16 | (std::uint32_t(in_off) & 0xFFFFu);
    const Sizes &bp = ops.before, &st = ops.start;
    NN_LOG(11,
           "%s:122:avgpool pad execute... dims=%zdx%zdx%zdx%zd before_pad=%zdx%zdx%zdx%zd "
           "start_offset=%zdx%zdx%zdx%zd total_input_size=%zdx%zdx%zdx%zd out=%zdx%zdx%zdx%zd in_scale/off = "
           "%a/%lu out_scale/off=%a/%lu\n",
           kSource, ssize_t(id[0]), ssize_t(id[1]), ssize_t(id[2]), ssize_t(id[3]), ssize_t(bp[0]), ssize_t(bp[1]),
           ssize_t(bp[2]), ssize_t(bp[3]), ssize_t(st[0]), ssize_t(st[1]), ssize_t(st[2]), ssize_t(st[3]),
           ssize_t(total[0]), ssize_t(total[1]), ssize_t(total[2]), ssize_t(total[3]), ssize_t(g.out[0]),
           ssize_t(g.out[1]), ssize_t(g.out[2]), ssize_t(g.out[3]), double(in_scale), (unsigned long)(in_off),
           double(out_scale), (unsigned long)(out_off));
    kxn::avgpool_case c = case_of(g, ops);
    c.ratio = ratio;
    const int top = sixteen ? 65535 : 255;
    // Both offsets must be codes of the element type, so 300 passes for 16-bit tensors and fails
    // for 8-bit ones. The range tests come first, and the layout is examined only when they hold.
    c.layout_fits =
        in_off >= 0 && in_off <= top && out_off >= 0 && out_off <= top && layout_fits(out, in, g, ops, total);
    // The ratio and the layout flag have to be in the case before this call, because the choice is
    // made from the case and the element width alone.
    const kxn::avgpool_choice ch = kxn::avgpool_choose_quantized(c, sixteen);
    // The warning number only selects the log text. Any other number takes the reference without a
    // message.
    if (ch.path == kxn::avgpool_path::reference) {
        if (ch.warning == 170 || ch.warning == 290)
            NN_LOG(1,
                   ch.warning == 170 ? "%s:170:WARNING:Too large window size for AvgPool, using reference code!\n"
                                     : "%s:290:WARNING:Too large window size for AvgPool, using reference code!\n",
                   kSource);
        else if (ch.warning == 312)
            NN_LOG(1,
                   "%s:312:WARNING:Avgpool pad execute reference code! in = %zdx%zdx%zdx%zd window = %zdx%zd stride "
                   "= %zdx%zd\n",
                   kSource, ssize_t(id[0]), ssize_t(id[1]), ssize_t(id[2]), ssize_t(id[3]), ssize_t(window[1]),
                   ssize_t(window[2]), ssize_t(ops.stride[1]), ssize_t(ops.stride[2]));
        // The reference receives the caller's operands unchanged, not the case or the views, so
        // nothing prepared for the kernels affects its result.
        return avgpool_pad_ref_base<T>(out, in, window, stride, before_pad, start_offset, total);
    }
    // One scale word serves every call of this run; its three parts come from the choice, so it
    // can be built only after the path is known.
    const std::uint32_t sw = kxn::avgpool_scale_word(ch.x, ch.cap, ch.k);
    const std::uint32_t p = static_cast<std::uint32_t>(c.row_phase());
    const std::uint32_t wh = std::uint32_t(c.wh), ww = std::uint32_t(c.ww);
    // sv carries c.sw, while the name sw already belongs to the scale word. Keep the two apart in
    // the argument lists of the block kernels, which take both.
    const std::uint32_t sh = std::uint32_t(c.sh), sv = std::uint32_t(c.sw);
    const Views v = views_of(out, in, c, ops, total);
    // The two slice kernels work on one depth chunk per call, the others on one batch. Another
    // slice kernel would need its path named here as well as in the switch.
    const bool per_chunk = ch.path == kxn::avgpool_path::b3x3_s1 || ch.path == kxn::avgpool_path::h3x3_s1;
    for_each_call(v, per_chunk, [&](const kxn::crouton_desc &o, const kxn::crouton_desc &i) {
        // The path is fixed for the whole run, so every call lands in the same case. The reference
        // has already returned above, and a path without a case would leave the output unwritten.
        switch (ch.path) {
        case kxn::avgpool_path::b3x3_s1:
            avgpoolb3x3t_slice_stride1x1_11(&o, &i, offset_word, sw, p);
            break;
        // The global kernels take the window size in place of the row phase, since the window is
        // not implied by the kernel as it is in the fixed-size ones.
        case kxn::avgpool_path::b_global:
            avgpoolb_NxMto1x1(&o, &i, offset_word, sw, wh, ww, 8);
            break;
        // This kernel and the 2x2 one have no phase argument, unlike the other fixed-size kernels
        // of this group.
        case kxn::avgpool_path::b3x3_s2_00:
            avgpoolb3x3t_stride2x2_00(&o, &i, offset_word, sw);
            break;
        case kxn::avgpool_path::b3x3_s2_11:
            avgpoolb3x3t_stride2_11(&o, &i, offset_word, sw, p);
            break;
        case kxn::avgpool_path::b3x3_s2_01:
            avgpoolb3x3t_stride2_01(&o, &i, offset_word, sw, p);
            break;
        case kxn::avgpool_path::b2x2_s2:
            avgpoolb2x2t_stride2_00(&o, &i, offset_word, sw);
            break;
        case kxn::avgpool_path::b5x5_s2_11:
            avgpoolb5x5t_stride2_11(&o, &i, offset_word, sw, p);
            break;
        case kxn::avgpool_path::b5x5_s2_22:
            avgpoolb5x5t_stride2_22(&o, &i, offset_word, sw, p);
            break;
        case kxn::avgpool_path::b5x5_s1:
            avgpoolb5x5t_stride1_22(&o, &i, offset_word, sw, p);
            break;
        // The block kernels serve windows without a kernel of their own, so window and stride are
        // both passed, height before width.
        case kxn::avgpool_path::b_block:
            blockAvgb(&o, &i, offset_word, sw, wh, ww, sh, sv);
            break;
        // The h group is smaller: it has no 5x5 kernels, and its stride 2 kernels take no phase.
        case kxn::avgpool_path::h3x3_s1:
            avgpoolh3x3t_slice_stride1x1_11(&o, &i, offset_word, sw, p);
            break;
        case kxn::avgpool_path::h_global:
            avgpoolh_NxMto1x1(&o, &i, offset_word, sw, wh, ww, 8);
            break;
        case kxn::avgpool_path::h3x3_s2_00:
            avgpoolh3x3t_stride2x2_00(&o, &i, offset_word, sw);
            break;
        case kxn::avgpool_path::h2x2_s2:
            avgpoolh2x2t_stride2_00(&o, &i, offset_word, sw);
            break;
        case kxn::avgpool_path::h_block:
            blockAvgh(&o, &i, offset_word, sw, wh, ww, sh, sv);
            break;
        default:
            break;
        }
    });
    return 0;
}

// The dynamic form's validation: the output's dims from the input's current height, width, batches and
// depth, its state (2 some dim 0, 1 some dim below the prepared one, else 0) stored and read back. Dims
// above the output's prepared ones would address blocks it does not have: state 5.
template <typename T>
int validate_avgpool2d_pad_valid_impl(T &out, const T &in, const TensorShape<4> &window, const TensorShape<4> &stride,
                                      const TensorShape<4> &before_pad, const TensorShape<4> &start_offset,
                                      const TensorShape<4> &total) {
    // The prepared total minus the input's largest height leaves the padding, to which the current
    // height is added: total 10, largest 8 and current 5 give 7. Signed 64-bit arithmetic lets the
    // difference go below 0 before it is raised to 0.
    const std::int64_t th = std::max<std::int64_t>(std::int64_t(total.dim(1)) - in.max_dim(1) + in.dim(1), 0);
    const std::int64_t tw = std::max<std::int64_t>(std::int64_t(total.dim(2)) - in.max_dim(2) + in.dim(2), 0);
    // Number of window positions, rounded down: 7 rows, window 3 and stride 2 give (7 - 3) / 2 + 1
    // = 3. An extent shorter than the window still gives 1, to match the dynamic form, which
    // shrinks the window to fit. The stride must not be 0; Dynamic::run tests that first.
    const auto along = [](std::int64_t t, std::int64_t w, std::int64_t s) {
        return t >= w ? (t - w) / s + 1 : std::int64_t{1};
    };
    const auto clip = [](std::int64_t v, std::int64_t hi) { return std::min(std::max<std::int64_t>(v, 0), hi); };
    std::array<unsigned, 4> o{};
    // Batches, and depth below, are not pooled: the current size is shifted by padding less start
    // offset and held between 0 and the total. With padding 0, start 2 and 5 current batches the
    // result is 3, or 2 if the total is 2.
    o[0] = unsigned(clip(std::int64_t(before_pad.dim(0)) - start_offset.dim(0) + in.dim(0), total.dim(0)));
    // Height and width come out as at least 1 even for an input without rows or columns, so only
    // batches or depth can make the output empty.
    o[1] = unsigned(along(th, window.dim(1), stride.dim(1)));
    o[2] = unsigned(along(tw, window.dim(2), stride.dim(2)));
    o[3] = unsigned(clip(std::int64_t(before_pad.dim(3)) - start_offset.dim(3) + in.dim(3), total.dim(3)));
    NN_LOG(11, "%s:388:validate_avgpool2d_pad_valid_impl:: out[%d,%d,%d,%d]\n", kSource, int(o[0]), int(o[1]),
           int(o[2]), int(o[3]));
    // All four dims are looked at before deciding, because the flags rank: over beats empty, and
    // empty beats below. An output prepared as 1x4x4x32 that now needs 1x3x4x32 is partial.
    bool empty = false, below = false, over = false;
    for (unsigned k = 0; k < 4; ++k) {
        empty |= o[k] == 0;
        below |= o[k] < out.max_dim(k);
        over |= o[k] > out.max_dim(k);
    }
    // Leaves before the state and dims are touched, so a refused output keeps what it had.
    if (over) return 5;
    out.dynshape_ptr->set_state(empty ? DynamicStatus::Empty : below ? DynamicStatus::Partial : DynamicStatus::Full);
    out.dynshape_ptr->set_dims(o);
    // Only the low byte of the state is returned, as read from the tensor and not from the flags
    // above.
    return static_cast<int>(static_cast<unsigned>(out.get_dynamic_state()) & 0xFFu);
}

// Runs the static body with window and total fitted to the input's current size. It reads the
// output's current dims, so the validation that sets them has to come first.
template <typename T>
int avgpool_pad_impl_dynamic(T &out, const T &in, const TensorShape<4> &window, const TensorShape<4> &stride,
                             const TensorShape<4> &before_pad, const TensorShape<4> &start_offset,
                             const TensorShape<4> &total) {
    // Same formula as in the validation. The two must change together, or the geometry found here
    // would no longer agree with the output dims already stored.
    const std::size_t th =
        std::size_t(std::max<std::int64_t>(std::int64_t(total.dim(1)) - in.max_dim(1) + in.dim(1), 0));
    const std::size_t tw =
        std::size_t(std::max<std::int64_t>(std::int64_t(total.dim(2)) - in.max_dim(2) + in.dim(2), 0));
    // A window larger than what is left is cut to it: 2 rows under a window of 3 become a window
    // of 2, which fits exactly once, as the validation counted.
    const Sizes w{window.dim(0), std::min<std::size_t>(th, window.dim(1)), std::min<std::size_t>(tw, window.dim(2)),
                  window.dim(3)};
    // Batches and depth are the output's current ones, already clipped by the validation, while
    // rows and columns keep the padding.
    const Sizes t{out.dim(0), th, tw, out.dim(3)};
    return avgpool_pad_impl<T>(out, in, w, stride, before_pad, start_offset, t);
}

// The template body is visible in this source only, so other sources can link to just the types
// instantiated here. A further tensor type needs its own line.
#define KXN_AVGPOOL_INSTANCE(T)                                                                                        \
    template int avgpool_pad_impl(ConcreteTensor<Tdefs::T> &, const ConcreteTensor<Tdefs::T> &, const Sizes &,         \
                                  const TensorShape<4> &, const TensorShape<4> &, const TensorShape<4> &,              \
                                  const Sizes &);
KXN_AVGPOOL_INSTANCE(QUint8Crouton)
KXN_AVGPOOL_INSTANCE(QUint8Crouton_TCM)
KXN_AVGPOOL_INSTANCE(QUint16Crouton)
KXN_AVGPOOL_INSTANCE(QUint16Crouton_TCM)
#undef KXN_AVGPOOL_INSTANCE

} // namespace kxn::avgpool

namespace {

using namespace kxn::avgpool;
using Shape = TensorShape<4>;
using FScalar = TensorSclrDT<DType::Float32>;
using IScalar = TensorSclrDT<DType::Int32>;

// Turns summed partial rows into output codes, one call per batch and chunk of 32 channels.
// Everything independent of batch and channel is computed once before the loops. Returns 0, or
// kAccumRefused with nothing written when the operands don't fit.
template <typename Out, typename P>
int avgpool_reduce(Out &out, const P &partials, const FScalar &scale, const IScalar &zero_point, const IScalar &count) {
    constexpr bool is8 = sizeof(typename Out::element_type) == 1;
    if (!accum_fits(out, partials)) {
        NN_LOG_ERROR("%s:930::ERROR:AccumPartials: output or partial sums too small\n", kAccumFile);
        return kAccumRefused;
    }
    const unsigned B = partials.dim(0), N = partials.dim(1), W = partials.dim(2), D = partials.dim(3);
    // A sum of count codes contains the zero point count times, so this is the amount that takes
    // it out again: zero point 3 and count 49 give -147.
    const float prod = (-static_cast<float>(zero_point.value)) * static_cast<float>(count.value);
    // The integer part, toward zero, held in 32 bits.
    const auto bias = static_cast<std::int32_t>(std::clamp(std::trunc(prod), -2147483648.0f, 2147483520.0f));
    // Added in double and narrowed once. Floats of this size are 1/16 apart, so an integer offset
    // plus the half is kept exactly for 8-bit and 16-bit offsets: 128 gives 524416.5.
    const auto base = static_cast<float>(double(out.interface_offset()) + 524288.0 + 0.5);
    // The const_cast serves only to call raw_data(); the result is const again, and the partial
    // sums are never written.
    const auto *p = static_cast<const std::int32_t *>(const_cast<P &>(partials).raw_data());
    // Distance in elements from one partial row to the next. It counts all W columns although only
    // column 0 is read, so partials wider than 1 still step correctly.
    const std::uint32_t n_stride = W * D;
    for (unsigned b = 0; b < B; ++b)
        for (unsigned d0 = 0; d0 < D; d0 += 32) {
            std::uint32_t column = 0;
            // Sets column as well as returning the slot. It must run before the kernel call, and
            // only the 16-bit kernel takes the column.
            void *slot = accum_slot(out, b, d0, column);
            // The first factor is 64-bit, so the whole product is. Batch 1 with N = 2, W = 1, D =
            // 40 and d0 = 32 starts at 1 * 2 * 40 + 32 = 112.
            const std::int32_t *row = p + std::uint64_t{b} * N * n_stride + d0;
            // Lanes backed by real channels: a depth of 40 gives 32, then 8. This count is what
            // keeps the last chunk from reading into the next partial row.
            const std::uint32_t lanes = std::min(32u, D - d0);
            if constexpr (is8)
                avgpool_accum_partials_u8(static_cast<std::uint8_t *>(slot), row, N, n_stride, lanes, bias, scale.value,
                                          base);
            else
                avgpool_accum_partials_u16(static_cast<std::uint16_t *>(slot), row, N, n_stride, lanes, bias,
                                           scale.value, base, column);
        }
    return 0;
}

// Takes the bare type tags and wraps them itself, so output and partials can lie in different
// memories.
template <typename Out, typename P>
using AccumOp = kxn::ops::ImplOp<&avgpool_reduce<ConcreteTensor<Out>, ConcreteTensor<P>>, ConcreteTensor<Out>,
                                 ConcreteTensor<P>, FScalar, IScalar, IScalar>;
template <typename T> using CT = ConcreteTensor<T>;

// Adapter for the generic entry: the reference wants window and total as plain sizes, while an
// operator receives them as shapes.
template <typename T>
int avgpool_pad_ref_impl(T &out, const T &in, const Shape &window, const Shape &stride, const Shape &before_pad,
                         const Shape &start_offset, const Shape &total) {
    return avgpool_pad_ref_base<T>(out, in, sizes_of(window), stride, before_pad, start_offset, sizes_of(total));
}

// A class template around one static function, because TwinOp takes its implementation as a
// template over the tensor type, which a function template can't be.
template <typename T> struct Vector {
    static int run(T &o, const T &i, const Shape &w, const Shape &s, const Shape &b, const Shape &st, const Shape &t) {
        return avgpool_pad_impl<T>(o, i, sizes_of(w), s, b, st, sizes_of(t));
    }
};
template <typename T> struct Dynamic {
    static int run(T &o, const T &i, const Shape &w, const Shape &s, const Shape &b, const Shape &st, const Shape &t) {
        // This has to precede the wrapper: the validation divides by both strides before
        // avgpool_pad_impl gets to check its geometry.
        if (s.dim(1) == 0 || s.dim(2) == 0) return kBadPoolOperands;
        return kxn::dyn_validation_general<&avgpool_pad_impl_dynamic<T>,
                                           &validate_avgpool2d_pad_valid_impl<T>>::wrapper_impl(o, i, w, s, b, st, t);
    }
};

// The flag chooses between the same and valid rules in a single implementation, here over any
// tensor and in FloatOp over flat fp32.
template <bool same> using GenericOp = kxn::ops::ImplOp<&avgpool_impl<same, Tensor>, Tensor, Tensor, Shape, Shape>;
template <bool same>
using FloatOp = kxn::ops::ImplOp<&avgpool_impl<same, CT<Tdefs::PlainFloat>>, CT<Tdefs::PlainFloat>,
                                 CT<Tdefs::PlainFloat>, Shape, Shape>;
using PadRefOp = kxn::ops::ImplOp<&avgpool_pad_ref_impl<Tensor>, Tensor, Tensor, Shape, Shape, Shape, Shape, Shape>;
// The five shapes are window, stride, padding before, start offset and total input size, in the
// order that Vector::run and Dynamic::run take them.
template <template <typename> class Impl, typename Main, typename Tcm>
using TwinOp = kxn::ops::TwinImplOp<Impl, CT<Main>, CT<Tcm>, Shape, Shape, Shape, Shape, Shape>;
using U8Op = TwinOp<Vector, Tdefs::QUint8Crouton, Tdefs::QUint8Crouton_TCM>;
using U16Op = TwinOp<Vector, Tdefs::QUint16Crouton, Tdefs::QUint16Crouton_TCM>;
using DynOp = TwinOp<Dynamic, Tdefs::QUint8Crouton, Tdefs::QUint8Crouton_TCM>;

// Several entries share these names and are told apart by the operand types after the @ in their
// second string.
constexpr const char *kPad = "v::AvgPool_with_pad";
constexpr const char *kPadTcm = "v::AvgPool_with_pad.tcm";
constexpr const char *kAccum = "v::AvgPool.AccumPartials";
constexpr const char *kAccumTcm = "v::AvgPool.AccumPartials.tcm";

// TCM twins run their main-memory type's class, which takes either memory class.
constexpr kxn::OpImplDef kAvgPoolOps[] = {
    kxn::op_entry<GenericOp<true>>("v::AvgPool_same", "AvgPool_same@t*2.s4*2"),
    kxn::op_entry<GenericOp<false>>("v::AvgPool_valid", "AvgPool_valid@t*2.s4*2"),
    kxn::op_entry<FloatOp<true>>("v::AvgPool_same", "AvgPool_same@ff*2.s4*2"),
    kxn::op_entry<FloatOp<false>>("v::AvgPool_valid", "AvgPool_valid@ff*2.s4*2"),
    kxn::op_entry<PadRefOp>(kPad, "AvgPool_with_pad@t*2.s4*5"),
    kxn::op_entry<U8Op>(kPad, "AvgPool_with_pad@cB*2.s4*5"),
    kxn::op_entry<U8Op>(kPadTcm, "AvgPool_with_pad.tcm@CB*2.s4*5"),
    kxn::op_entry<U16Op>(kPad, "AvgPool_with_pad@cH*2.s4*5"),
    kxn::op_entry<U16Op>(kPadTcm, "AvgPool_with_pad.tcm@CH*2.s4*5"),
    kxn::op_entry<DynOp>("v::AvgPool_with_pad_dyn", "AvgPool_with_pad_dyn@cB*2.s4*5"),
    kxn::op_entry<DynOp>("v::AvgPool_with_pad.tcm_dyn", "AvgPool_with_pad.tcm_dyn@CB*2.s4*5"),
    // The TCM pairs take their partial sums from either memory.
    kxn::op_entry<AccumOp<Tdefs::QUint8Crouton, Tdefs::Int32>>(kAccum, "AvgPool.AccumPartials@cB.fi.nf.ni*2"),
    kxn::op_entry<AccumOp<Tdefs::QUint16Crouton, Tdefs::Int32>>(kAccum, "AvgPool.AccumPartials@cH.fi.nf.ni*2"),
    kxn::op_entry<AccumOp<Tdefs::QUint8Crouton_TCM, Tdefs::Int32>>(kAccumTcm,
                                                                   "AvgPool.AccumPartials.tcm@CB.fi.nf.ni*2"),
    kxn::op_entry<AccumOp<Tdefs::QUint8Crouton_TCM, Tdefs::Int32_TCM>>(kAccumTcm,
                                                                       "AvgPool.AccumPartials.tcm@CB.Fi.nf.ni*2"),
    kxn::op_entry<AccumOp<Tdefs::QUint16Crouton_TCM, Tdefs::Int32>>(kAccumTcm,
                                                                    "AvgPool.AccumPartials.tcm@CH.fi.nf.ni*2"),
    kxn::op_entry<AccumOp<Tdefs::QUint16Crouton_TCM, Tdefs::Int32_TCM>>(kAccumTcm,
                                                                        "AvgPool.AccumPartials.tcm@CH.Fi.nf.ni*2"),
};
// The count has to follow every change of the table, or the build stops here.
static_assert(std::size(kAvgPoolOps) == 17);

} // namespace

namespace kxn::pool_entry {
// Gives other sources access to the 8-bit reduction, which has internal linkage in the unnamed
// namespace above. Checks and status are those of avgpool_reduce, so callers must handle
// kAccumRefused.
int accum_partials_u8(U8C &out, const Ints &partials, const TensorSclrDT<DType::Float32> &scale,
                      const TensorSclrDT<DType::Int32> &zero_point, const TensorSclrDT<DType::Int32> &count) {
    return avgpool_reduce(out, partials, scale, zero_point, count);
}
} // namespace kxn::pool_entry

KXN_OP_FILE("pool/avgpool", kAvgPoolOps)
