// Quantized Sum and Mean on the vector path: the graph's reduction descriptor picks the kernel (crouton case
// kernels by the reduced set, flat rows and flat kernels by the view's counts), the operator derives the
// scale and offset words and the crouton views. Reduced sets without a crouton kernel take the reference.
// Beside them: the rank-5 Sum and Mean, the raw Int32 sums of 8-bit codes, and the Min and Max of 8-bit and
// 16-bit codes on flat and crouton tensors (codes copied, no requantization), with the channel maximum of
// an 8-bit crouton written flat.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "reduce/reduce.h"
#include "reduce_opt.h"
#include "reduce_ref.h"
#include "reduce_views.h"

namespace kxn::ops::reduce {

namespace {

constexpr const char *kFile = "reduce_opt";

// The %zd conversions in the log formats expect a signed size, and variadic arguments are passed
// without conversion to the format's type, so each unsigned extent is widened here first.
ssize_t z(unsigned v) {
    return static_cast<ssize_t>(v);
}

// Both traits are compile-time constants, so an instance settles its layout and element width
// while it is built and the extents never decide them. A chunked layout goes through block tables
// (CroutonView), a flat one through raw element pointers.
template <typename T> constexpr bool is_crouton = T::layout_type::is_chunked;
// Two-byte elements select the u16 kernels; an element of another size falls through to the u8
// ones, so a new element type needs its own branch before it is registered with these operators.
template <typename T> constexpr bool is_wide = sizeof(typename T::element_type) == 2;

// The instance's own name in the debug line (one text per element type, layout and MEAN).
template <typename T, bool MEAN> constexpr const char *signature_text() {
// Adjacent string literals join at compile time, so each choice below is one constant string and
// the debug line needs no formatting buffer. TYPE and M must stay literals for that to work.
#define KXN_SIG(TYPE, M)                                                                                               \
    "int reduce_sum_opt(OutType &, const InType &, const Int32Tensor &, const Tensor &) [OutType = "                   \
    "ConcreteTensor<Tdefs::" TYPE ">, InType = ConcreteTensor<Tdefs::" TYPE ">, MEAN = " M "]"
    // Just layout, element width and MEAN are looked at, so a _TCM instance logs the same text as
    // its plain counterpart.
    if constexpr (is_crouton<T>) {
        if constexpr (is_wide<T>)
            return MEAN ? KXN_SIG("QUint16Crouton", "true") : KXN_SIG("QUint16Crouton", "false");
        else
            return MEAN ? KXN_SIG("QUint8Crouton", "true") : KXN_SIG("QUint8Crouton", "false");
    } else if constexpr (is_wide<T>) {
        return MEAN ? KXN_SIG("QuantUint16", "true") : KXN_SIG("QuantUint16", "false");
    } else {
        return MEAN ? KXN_SIG("QuantUint8", "true") : KXN_SIG("QuantUint8", "false");
    }
#undef KXN_SIG
}

// The factor from summed input codes to output codes. Mean also divides by the number of elements
// per output, w[1] * w[3]; the counts are multiplied as floats, which avoids a signed integer
// overflow. With input scale 0.5, counts 4 and 2 and an output reciprocal of 4, Mean gives 0.5 / 8
// * 4 = 0.25, and Sum gives 0.5 * 4 = 2.
template <typename T, bool MEAN> float ratio_of(const T &out, const T &in, const std::int32_t *w) {
    if constexpr (MEAN)
        return (in.interface_scale() / (static_cast<float>(w[1]) * static_cast<float>(w[3]))) *
               out.interface_scale_recip();
    else
        return in.interface_scale() * out.interface_scale_recip();
}

// Takes the reduced axes from the axes operand and not from the descriptor, and works on real
// values element by element. It returns -1 when an axis is out of range, an extent is zero or the
// output lacks the keep-dims shape. reduce.cpp instantiates the generic form explicitly for Sum
// and Mean, the two used here; a further function would need its own instantiation there.
template <typename T, bool MEAN> int reference(T &out, const T &in, const Tensor &axes) {
    return MEAN ? reduce_impl_generic<Fn::Mean>(out, in, axes) : reduce_impl_generic<Fn::Sum>(out, in, axes);
}

template <typename T, bool MEAN> int crouton_sum(T &out, const T &in, const std::int32_t *w, const Tensor &axes) {
    // Bit k of this word is set when axis k is reduced: 1 is the batch, 2 the height, 4 the width,
    // 8 the depth, and 6 = 2 + 4 height and width together. Other combinations, such as 3 or 12,
    // have no kernel here.
    const int which = w[5];
    const bool has_kernel = which == 1 || which == 2 || which == 4 || which == 6 || which == 8;
    CroutonView ov{}, iv{};
    std::uint32_t obb = 0, ibb = 0;
    // The order matters: the views are built just for a set that has a kernel, and the shape loop
    // below runs only once both views are filled.
    bool fits = has_kernel && crouton_view(out, ov, obb) && crouton_view(in, iv, ibb);
    // The kernels are not handed the output's extents, so the keep-dims shape is checked first.
    // For case 6 an input of (2, 8, 16, 32) needs an output of (2, 1, 1, 32). The loop stops at
    // the first axis that disagrees, and a zero input extent also counts as no fit.
    for (unsigned k = 0; fits && k < 4; ++k)
        fits = in.dim(k) != 0 && out.dim(k) == (((which >> k) & 1) ? 1u : in.dim(k));
    if (!fits) {
        // Sets without a kernel, and padded croutons the views cannot describe, take the reference.
        if (GetLogPriorityLevel() > 0) nyradsp_log(1, "%s:236:WARNING:Reduce Sum/Mean using reference code!\n", kFile);
        // The reference checks shapes and axes again for itself, so an output of the wrong shape
        // ends as -1 here and is not written.
        return reference<T, MEAN>(out, in, axes);
    }
    constexpr bool wide = is_wide<T>;
    // The number of input elements behind one output. The product is taken in unsigned arithmetic,
    // where wrapping is defined, and goes into the scale word together with the ratio.
    const std::uint32_t n = static_cast<std::uint32_t>(w[1]) * static_cast<std::uint32_t>(w[3]);
    const std::uint32_t sw = reduce_scale_word(ratio_of<T, MEAN>(out, in, w), n, wide);
    const std::uint32_t ow = reduce_offset_word(in.interface_offset(), out.interface_offset());
    const std::uint32_t b = in.dim(0);
    switch (which) {
    // Reducing the batch leaves a single output batch, so there is no output table stride to pass.
    // The kernel gets the output's row and depth block counts instead, and ibb to step from one
    // input batch to the next.
    case 1:
        (wide ? vexa_reduce_sum_u16_case_1 : vexa_reduce_sum_u8_case_1)(&ov, &iv, b, ov.row_blocks, ov.depth_blocks,
                                                                        ibb, ow, sw);
        break;
    case 2:
        (wide ? vexa_reduce_sum_u16_case_2 : vexa_reduce_sum_u8_case_2)(&ov, &iv, b, obb, ibb, ow, sw);
        break;
    case 4:
        (wide ? vexa_reduce_sum_u16_case_4 : vexa_reduce_sum_u8_case_4)(&ov, &iv, b, obb, ibb, ow, sw);
        break;
    case 6:
        (wide ? vexa_reduce_sum_u16_case_6 : vexa_reduce_sum_u8_case_6)(&ov, &iv, b, obb, ibb, ow, sw);
        break;
    // Only case 8, the depth, can arrive here, because has_kernel has turned away the other
    // values. A value added to has_kernel without its own case label would run the depth kernel by
    // mistake.
    default:
        (wide ? vexa_reduce_sum_u16_case_8 : vexa_reduce_sum_u8_case_8)(&ov, &iv, b, obb, ibb, ow, sw);
        break;
    }
    return 0;
}

template <typename T, bool MEAN> int flat_sum(T &out, const T &in, const std::int32_t *w) {
    using E = typename T::element_type;
    constexpr bool wide = is_wide<T>;
    // There are two kernel shapes: the rows kernel loops over w[0] but needs an inner kept count
    // of 1, and the flat kernel takes any w[4] but is called with an outer count of 1. Counts {2,
    // 3, 1, 1, 20} fit neither and are refused, while {1, 3, 1, 1, 40} runs on the flat kernel.
    // The test comes before any write, so a refused call leaves the output as it was.
    if (w[4] != 1 && w[0] != 1) {
        if constexpr (wide)
            nyradsp_log(0,
                        "%s:162::ERROR:ReduceSum: reduction case %d in uint16 flat layout not yet supported and needs "
                        "to be added!\n",
                        kFile, w[5]);
        else
            nyradsp_log(0,
                        "%s:146::ERROR:ReduceSum: reduction case %d in uint8 flat layout not yet supported and needs "
                        "to be added!\n",
                        kFile, w[5]);
        return -1;
    }
    // The counts come with the graph: the view they describe must lie within both tensors.
    std::int64_t c[5];
    for (unsigned k = 0; k < 5; ++k)
        c[k] = w[k] > 0 ? w[k] : 0;
    // Words 0, 2 and 4 count what is kept, words 1 and 3 what is summed. Counts {2, 1, 3, 4, 1}
    // describe 2 * 3 * 1 = 6 outputs and 6 * 1 * 4 = 24 inputs. A tensor larger than its view is
    // accepted; the elements beyond the view are not part of it.
    const std::uint64_t outputs = std::uint64_t(c[0]) * std::uint64_t(c[2]) * std::uint64_t(c[4]);
    const std::uint64_t inputs = outputs * std::uint64_t(c[1]) * std::uint64_t(c[3]);
    if (outputs > elements(out) || inputs > elements(in)) return -1;
    const std::uint32_t n = static_cast<std::uint32_t>(w[1]) * static_cast<std::uint32_t>(w[3]);
    const std::uint32_t sw = reduce_scale_word(ratio_of<T, MEAN>(out, in, w), n, wide);
    const std::uint32_t ow = reduce_offset_word(in.interface_offset(), out.interface_offset());
    auto *o = static_cast<E *>(out.raw_data());
    // The const_cast is there to reach raw_data(); the result goes straight back to a pointer to
    // const, so the input is not written through it.
    const auto *i = static_cast<const E *>(const_cast<T &>(in).raw_data());
    // Here the width must be chosen with if constexpr, unlike in the crouton switch: the kernels
    // take typed element pointers, and the call for the other width would not compile.
    if constexpr (wide) {
        // When w[4] is 1 the rows kernel is preferred whatever w[0] is, so the flat kernel sees
        // just the views with an inner kept count other than 1, for which the test above has
        // already made sure that w[0] is 1.
        if (w[4] == 1)
            vexa_reduce_sum_rows_u16(o, i, w[0], w[1], w[2], w[3], ow, sw);
        else
            vexa_reduce_sum_flat_u16(o, i, 1, w[1], w[2], w[3], w[4], ow, sw);
    } else {
        if (w[4] == 1)
            vexa_reduce_sum_rows_u8(o, i, w[0], w[1], w[2], w[3], ow, sw);
        else
            vexa_reduce_sum_flat_u8(o, i, 1, w[1], w[2], w[3], w[4], ow, sw);
    }
    return 0;
}

} // namespace

// The entry for rank-4 Sum and Mean. It needs OutType and InType to be the same type, because both
// tensors are handed on to a helper with one tensor type. The axes operand matters just for the
// crouton path, where the reference may need it; the flat path works from the descriptor alone.
template <typename OutType, typename InType, bool MEAN, typename I32>
int reduce_sum_opt(OutType &out, const InType &in, const I32 &descriptor, const Tensor &axes) {
    if (GetLogPriorityLevel() > 10)
        nyradsp_log(11, "%s:108:===> Reduce Sum execute... dims=%zdx%zdx%zdx%zd out=%zdx%zdx%zdx%zd (%s)\n", kFile,
                    z(in.dim(0)), z(in.dim(1)), z(in.dim(2)), z(in.dim(3)), z(out.dim(0)), z(out.dim(1)), z(out.dim(2)),
                    z(out.dim(3)), signature_text<InType, MEAN>());
    // Six words are required: the five view counts and the reduced set in w[5]. Too short a
    // descriptor would let the helpers read past its end, so they are not called without a valid
    // pointer.
    const std::int32_t *w = descriptor_words(descriptor, 6);
    if (w == nullptr) return -1;
    if constexpr (is_crouton<InType>)
        return crouton_sum<InType, MEAN>(out, in, w, axes);
    else
        return flat_sum<InType, MEAN>(out, in, w);
}

// The template body sits in this source file, so code in another source file can link to an
// instance only when it is emitted here explicitly, as this one and the next are.
template int reduce_sum_opt<ConcreteTensor<Tdefs::QUint8Crouton>, ConcreteTensor<Tdefs::QUint8Crouton>, true,
                            ConcreteTensor<Tdefs::Int32>>(ConcreteTensor<Tdefs::QUint8Crouton> &,
                                                          const ConcreteTensor<Tdefs::QUint8Crouton> &,
                                                          const ConcreteTensor<Tdefs::Int32> &, const Tensor &);
template int reduce_sum_opt<ConcreteTensor<Tdefs::QuantUint8>, ConcreteTensor<Tdefs::QuantUint8>, false,
                            ConcreteTensor<Tdefs::Int32>>(ConcreteTensor<Tdefs::QuantUint8> &,
                                                          const ConcreteTensor<Tdefs::QuantUint8> &,
                                                          const ConcreteTensor<Tdefs::Int32> &, const Tensor &);

namespace {

// The view's counts, negative ones as 0, when the outputs and inputs they describe lie within both tensors.
struct FlatCounts {
    // Slots 0 to 4 are the view's counts from the outside in, with 1 and 3 reduced, and slot 6 is
    // the reduction count outside all of them. Slot 5 is no count and enters neither product in
    // flat_counts.
    std::int64_t c[7];
};
// Fills fc from the first `words` descriptor words and tells whether the view fits the tensors.
// The caller must have made sure that many words exist. fc is filled even when the answer is
// false, so its counts may be used only after a true result.
bool flat_counts(const std::int32_t *w, unsigned words, const Tensor &out, const Tensor &in, FlatCounts &fc) {
    // A word the descriptor does not have becomes 1, the neutral count, so a five-word rank-4 view
    // goes through the same products and kernels as a rank-5 one. A word that is present but zero
    // or negative becomes 0 and makes the view empty.
    for (unsigned k = 0; k < 7; ++k)
        fc.c[k] = k < words && w[k] > 0 ? w[k] : (k < words ? 0 : 1);
    const std::uint64_t outputs = std::uint64_t(fc.c[0]) * std::uint64_t(fc.c[2]) * std::uint64_t(fc.c[4]);
    const std::uint64_t per = std::uint64_t(fc.c[1]) * std::uint64_t(fc.c[3]) * std::uint64_t(fc.c[6]);
    // Counts come from the graph: no product may wrap before it is compared.
    if (outputs > elements(out) || (outputs != 0 && per > elements(in) / outputs)) return false;
    return true;
}

// The format must consume one %s for the file name and then five %zd, in that order. It reads five
// extents, so it is for rank-5 tensors only, and the callers test the log level before they call
// it.
template <typename T> void log_dims5(const char *fmt, const T &t) {
    nyradsp_log(11, fmt, kFile, z(t.dim(0)), z(t.dim(1)), z(t.dim(2)), z(t.dim(3)), z(t.dim(4)));
}

} // namespace

// Sum and Mean of flat rank-5 codes. A view with an inner count other than 1 has no loop over the outermost
// reduction count in its kernel: with outer count 1 that count folds into the outer reduction count (the two
// are adjacent), and a view with both an outer and an outermost count there is refused.
template <typename T, bool MEAN> int reduce_sum_5D_opt(T &out, const T &in, const CT32 &descriptor, const Tensor &) {
    using E = typename T::element_type;
    constexpr bool wide = is_wide<T>;
    if (GetLogPriorityLevel() > 10) log_dims5("%s:248:reduce_sum_5D_opt execute... in_dims=%zdx%zdx%zdx%zdx%zd\n", in);
    if (GetLogPriorityLevel() > 10)
        log_dims5("%s:250:reduce_sum_5D_opt execute... out_dims=%zdx%zdx%zdx%zdx%zd\n", out);
    // Seven words are needed, because the outermost reduction count is w[6].
    const std::int32_t *w = descriptor_words(descriptor, 7);
    if (w == nullptr) return -1;
    // For Mean this is the number of elements averaged into one output, such as 2 * 3 * 4 = 24 for
    // w[1] = 2, w[3] = 3 and w[6] = 4. For Sum it stays 1 and serves just the debug line, since
    // the ratio below does not use it.
    const float adj = MEAN ? (static_cast<float>(w[1]) * static_cast<float>(w[3])) * static_cast<float>(w[6]) : 1.0f;
    if (GetLogPriorityLevel() > 10)
        nyradsp_log(11, "%s:266:adj is %f, outer_reduction %d, inner_reduction %d, outermost_reductions %d\n", kFile,
                    static_cast<double>(adj), w[1], w[3], w[6]);
    FlatCounts fc{};
    if (!flat_counts(w, 7, out, in, fc)) return -1;
    // This must come before the folding in the else branch: the outermost and outer reduction
    // counts are neighbours in memory only when the kept count between them, c[0], is 1. With c[6]
    // = 1 there is nothing to fold, and c[0] may have any value.
    if (w[4] != 1 && fc.c[6] != 1 && fc.c[0] != 1) return -1;
    const float ratio = MEAN ? (in.interface_scale() / adj) * out.interface_scale_recip()
                             : in.interface_scale() * out.interface_scale_recip();
    const std::uint32_t n =
        static_cast<std::uint32_t>(w[1]) * static_cast<std::uint32_t>(w[3]) * static_cast<std::uint32_t>(w[6]);
    const std::uint32_t sw = reduce_scale_word(ratio, n, wide, false);
    const std::uint32_t ow = reduce_offset_word(in.interface_offset(), out.interface_offset());
    auto *o = static_cast<E *>(out.raw_data());
    const auto *i = static_cast<const E *>(const_cast<T &>(in).raw_data());
    // The narrowing loses nothing: each slot holds either a 32-bit descriptor word, 0 or 1.
    const auto c = [&](unsigned k) { return static_cast<std::int32_t>(fc.c[k]); };
    if (w[4] == 1) {
        if constexpr (wide)
            vexa_reduce_sum_rows_5d_u16(o, i, c(6), c(0), c(1), c(2), c(3), ow, sw);
        else
            vexa_reduce_sum_rows_5d_u8(o, i, c(6), c(0), c(1), c(2), c(3), ow, sw);
    } else {
        // One of the two conditions checked above holds here, so the product is either w[1] itself
        // or a true merge: an outermost count of 2, a kept count of 1 and an outer reduction of 3
        // become one reduction of 6. It is formed in 64 bits because two 32-bit counts can pass
        // the kernel's 32-bit parameter; 65536 * 32768 = 2^31 is the first such value and is
        // refused.
        const std::int64_t ored = fc.c[6] * fc.c[1];
        if (ored > 0x7FFFFFFF) return -1;
        const auto r = static_cast<std::int32_t>(ored);
        if constexpr (wide)
            vexa_reduce_sum_5d_u16(o, i, c(0), r, c(2), c(3), c(4), ow, sw);
        else
            vexa_reduce_sum_5d_u8(o, i, c(0), r, c(2), c(3), c(4), ow, sw);
    }
    return 0;
}

// The stored codes summed into Int32, saturating at 2^31 - 1 (a count whose worst case may pass it warns).
template <typename OutType, typename InType>
int reduce_sum_qu8_to_i32_opt(OutType &out, const InType &in, const CT32 &descriptor) {
    // Five words suffice, as the reduced set is not consulted. No scale or offset word is derived
    // either: the result is a sum of stored codes, not of the real values they stand for.
    const std::int32_t *w = descriptor_words(descriptor, 5);
    if (w == nullptr) return -1;
    // The limit is the largest count whose sum of 255s still fits: 8421504 * 255 = 2147483520 is
    // below 2^31 - 1 = 2147483647, and one element more gives 2147483775. The widening cast keeps
    // the product itself from overflowing. The line only warns; the sum runs either way.
    if (static_cast<std::int64_t>(w[1]) * w[3] > 8421504 && GetLogPriorityLevel() > 0)
        nyradsp_log(1, "%s:489:WARNING:The result of Sum.qu8.to.i32 might exceed the range of int32.\n", kFile);
    FlatCounts fc{};
    if (!flat_counts(w, 5, out, in, fc)) return -1;
    const auto c = [&](unsigned k) { return static_cast<std::int32_t>(fc.c[k]); };
    vexa_reduce_code_sums_u8_i32(static_cast<std::int32_t *>(out.raw_data()),
                                 static_cast<const std::uint8_t *>(const_cast<InType &>(in).raw_data()), c(0), c(1),
                                 c(2), c(3), c(4));
    return 0;
}

namespace {

// The flat fold of a view, every count looped over (rank 4 has outermost count 1).
template <bool IsMin, typename T> int minmax_flat(T &out, const T &in, const std::int32_t *w, unsigned words) {
    using E = typename T::element_type;
    FlatCounts fc{};
    // An empty or ill-fitting view is settled here, before a pointer is taken. With five words the
    // outermost count c(6) is 1, so the rank-4 and rank-5 operators share the kernels below.
    if (!flat_counts(w, words, out, in, fc)) return -1;
    const auto c = [&](unsigned k) { return static_cast<std::int32_t>(fc.c[k]); };
    auto *o = static_cast<E *>(out.raw_data());
    const auto *i = static_cast<const E *>(const_cast<T &>(in).raw_data());
    // The element size picks the kernel pair at compile time, because the pointer types differ.
    // Inside a pair Min and Max have the same signature, so a plain conditional on IsMin is
    // enough.
    if constexpr (sizeof(E) == 1)
        (IsMin ? vexa_reduce_min_flat_u8 : vexa_reduce_max_flat_u8)(o, i, c(6), c(0), c(1), c(2), c(3), c(4));
    else
        (IsMin ? vexa_reduce_min_flat_u16 : vexa_reduce_max_flat_u16)(o, i, c(6), c(0), c(1), c(2), c(3), c(4));
    return 0;
}

} // namespace

// Functor acts as a compile-time tag: the body reads its is_min and creates no object of it.
template <typename Functor, typename TensorType, typename ElementType>
int reduce_minmax_opt(TensorType &out, const TensorType &in, const CT32 &descriptor) {
    const std::int32_t *w = descriptor_words(descriptor, 5);
    if (w == nullptr) return -1;
    return minmax_flat<Functor::is_min>(out, in, w, 5);
}

template <typename Functor, typename TensorType, typename ElementType>
int reduce_minmax_5D_opt(TensorType &out, const TensorType &in, const CT32 &descriptor, const Tensor &) {
    if (GetLogPriorityLevel() > 10)
        log_dims5("%s:367:reduce_minmax_5D_opt execute... in_dims=%zdx%zdx%zdx%zdx%zd\n", in);
    if (GetLogPriorityLevel() > 10)
        log_dims5("%s:369:reduce_minmax_5D_opt execute... out_dims=%zdx%zdx%zdx%zdx%zd\n", out);
    // Seven words here against five in the rank-4 form: the last one is the outermost reduction
    // count, which minmax_flat would otherwise take as 1. The axes operand is unnamed because the
    // view already describes the reduction.
    const std::int32_t *w = descriptor_words(descriptor, 7);
    if (w == nullptr) return -1;
    return minmax_flat<Functor::is_min>(out, in, w, 7);
}

// Min and Max of croutons over the batch (8-bit) or the width (also the batch of one, or the height of one,
// with it). An unsupported case, and croutons the views cannot describe, fail with the output as it was.
template <typename Functor, typename TensorType, typename ElementType>
int reduce_minmax_crouton_impl(TensorType &out, const TensorType &in, const CT32 &descriptor) {
    constexpr bool wide = is_wide<TensorType>;
    const std::int32_t *w = descriptor_words(descriptor, 6);
    if (w == nullptr) return -1;
    const int c = w[5];
    const unsigned b = in.dim(0), h = in.dim(1);
    // Reducing an axis of extent 1 changes nothing, so such a case can run as a plain width
    // reduction. An input of (1, 8, 16, 32) with case 5 gives (1, 8, 1, 32), the same as case 4.
    // With a batch of 2, case 5 would need a real fold over the batch and is refused.
    const bool width = c == 4 || (c == 5 && b == 1) || (c == 6 && h == 1);
    const bool batch = !wide && c == 1;
    if (!width && !batch) {
        if constexpr (wide)
            nyradsp_log(0, "%s:1477::ERROR:Reduction case %i is unsupported for int16 croutons\n", kFile, c);
        else
            nyradsp_log(0, "%s:1471::ERROR:Reduction case %i is unsupported for int8 croutons\n", kFile, c);
        return -1;
    }
    CroutonView ov{}, iv{};
    std::uint32_t obb = 0, ibb = 0;
    // Both views and the output shape are checked before a kernel runs. Unlike the crouton Sum and
    // Mean there is no reference to fall back on, so a mismatch is an error and not a slower path.
    if (!crouton_view(out, ov, obb) || !crouton_view(in, iv, ibb)) return -1;
    for (unsigned k = 0; k < 4; ++k)
        if (out.dim(k) != (((c >> k) & 1) ? 1u : in.dim(k))) return -1;
    // For 16-bit elements batch is a constant false, so this branch is compiled but not taken; it
    // can compile there because the kernels take views. The output has one batch, hence no output
    // stride is passed.
    if (batch) {
        (Functor::is_min ? vexa_reduce_min_crouton_batch_u8 : vexa_reduce_max_crouton_batch_u8)(&ov, &iv, b, ibb);
    } else if constexpr (wide) {
        (Functor::is_min ? vexa_reduce_min_crouton_width_u16 : vexa_reduce_max_crouton_width_u16)(&ov, &iv, b, obb,
                                                                                                  ibb);
    } else {
        (Functor::is_min ? vexa_reduce_min_crouton_width_u8 : vexa_reduce_max_crouton_width_u8)(&ov, &iv, b, obb, ibb);
    }
    return 0;
}

// The channel maximum of an 8-bit crouton (b, h, w, d) into a flat (b, 1, h, w), every column and channel.
template <typename InType, typename OutType> int reduce_max_fuse_trans0312_crt2flt_u8(OutType &out, const InType &in) {
    const unsigned b = in.dim(0), h = in.dim(1), w = in.dim(2);
    // An empty batch succeeds before the view and the output shape are looked at, so neither is
    // validated in that case.
    if (b == 0) return 0;
    CroutonView iv{};
    std::uint32_t ibb = 0;
    if (!crouton_view(in, iv, ibb)) return -1;
    // Moving the reduced channel axis of extent 1 to position 1 does not change the flat order, so
    // the maxima can be written straight through. With h = 2 and w = 3, batch 1, row 1, column 2
    // is element (1 * 2 + 1) * 3 + 2 = 11 in both (b, h, w, 1) and (b, 1, h, w).
    if (out.dim(0) != b || out.dim(1) != 1 || out.dim(2) != h || out.dim(3) != w) return -1;
    vexa_reduce_max_depth_flat_u8(static_cast<std::uint8_t *>(out.raw_data()), &iv, b, ibb);
    return 0;
}

// The depth of an 8-bit crouton into a flat (b, h, w, 1) tensor.
template <typename OutType, typename InType, bool MEAN, typename I32>
int reducesum_depth_impl(OutType &out, const InType &in, const I32 & /*descriptor*/, const Tensor & /*axes*/) {
    CroutonView v{};
    std::uint32_t bb = 0;
    const unsigned b = in.dim(0), h = in.dim(1), w = in.dim(2), d = in.dim(3);
    // The shape is checked before the empty-batch exit, so here an empty batch succeeds only with
    // a matching output.
    if (!crouton_view(in, v, bb) || out.dim(0) != b || out.dim(1) != h || out.dim(2) != w || out.dim(3) != 1) return -1;
    if (b == 0) return 0;
    // The divisor comes from the tensor's own depth and not from descriptor counts, as this
    // operator reads neither the descriptor nor the axes.
    const float r = MEAN ? (in.interface_scale() / static_cast<float>(d)) * out.interface_scale_recip()
                         : in.interface_scale() * out.interface_scale_recip();
    const std::uint32_t sw = reduce_depth_scale_word(r, d);
    const std::uint32_t ow = reduce_offset_word(in.interface_offset(), out.interface_offset());
    auto *o = static_cast<std::uint8_t *>(out.raw_data());
    // The kernel handles one batch per call, so the loop advances both sides: the output by h * w
    // bytes and the block table by its entries per batch. With h = 8 and w = 16, batch 2 starts at
    // byte 256. Only the local view moves; the tensor's own table pointer is untouched.
    const std::size_t plane = std::size_t(h) * w;
    for (unsigned k = 0; k < b; ++k) {
        vexa_reducesum_depth_u8(o + k * plane, &v, ow, sw);
        v.blocktab += bb;
    }
    return 0;
}

// The output of Mean_dyn takes the input's extents with the named axes at 1.
template <typename OutType, typename InType, typename I32>
int validate_reduce_opt(OutType &out, const InType &in, const I32 &descriptor, const Tensor &axes) {
    (void)descriptor;
    std::array<unsigned, 4> c{};
    for (unsigned k = 0; k < 4; ++k)
        c[k] = in.dim(k);
    // An axes tensor of another rank, or with a zero leading extent, runs no iteration, and the
    // output then takes the input's extents unchanged.
    Coords at{};
    for (unsigned i = 0; axes.rank() == 4 && axes.dim(0) > 0 && axes.dim(1) > 0 && axes.dim(2) > 0 && i < axes.dim(3);
         ++i) {
        at[3] = i;
        const float v = read_real(axes, 4, at.data());
        // Axes outside 0..3 name no extent and are passed over.
        if (!(v > -1.0f && v < 4.0f)) continue;
        // The range test above comes first because converting a float outside the range of int is
        // undefined; NaN fails that test too. Truncation goes toward zero, so -0.5 names axis 0
        // and 3.9 names axis 3.
        const int a = static_cast<int>(v);
        // A zero extent stays zero, so that an empty input gives an empty output. Naming an axis
        // twice is harmless, since 1 stays 1. Axes 1 and 2 turn (2, 8, 8, 32) into (2, 1, 1, 32).
        if (c[a] != 0) c[a] = 1;
    }
    if (GetLogPriorityLevel() > 10)
        nyradsp_log(11,
                    "%s:857: validate reduce opt () in dims = [%d,%d,%d,%d] max out dims = [%d,%d,%d,%d] calculated "
                    "out dims = [%d,%d,%d,%d] \n\n",
                    kFile, int(in.dim(0)), int(in.dim(1)), int(in.dim(2)), int(in.dim(3)), int(out.max_dim(0)),
                    int(out.max_dim(1)), int(out.max_dim(2)), int(out.max_dim(3)), int(c[0]), int(c[1]), int(c[2]),
                    int(c[3]));
    // Empty wins over the other states, and Partial is considered only while the status is still
    // Full. Maximum extents (1, 1, 1, 64) with computed extents (1, 1, 1, 48) give Partial; equal
    // extents stay Full.
    DynamicStatus status = DynamicStatus::Full;
    bool over = false;
    for (unsigned k = 0; k < 4; ++k) {
        if (c[k] == 0) status = DynamicStatus::Empty;
        over |= c[k] > out.max_dim(k);
    }
    for (unsigned k = 0; status == DynamicStatus::Full && k < 4; ++k)
        if (out.max_dim(k) > c[k]) status = DynamicStatus::Partial;
    // Extents beyond a dynamic output's allocation would address blocks it does not have.
    if (over && out.dynshape_ptr->dynamic != 0) return 5;
    // State and extents are recorded only after the refusal above, so a call that returns 5 leaves
    // the output's dynamic shape as it was.
    out.dynshape_ptr->set_state(status);
    out.dynshape_ptr->set_dims(c);
    return static_cast<int>(static_cast<unsigned>(out.get_dynamic_state()) & 0xFFu);
}

// The instances the benchmarks run directly (reduce_opt.h).
template int reduce_sum_5D_opt<ConcreteTensor<Tdefs::QuantUint8_5D>, true>(ConcreteTensor<Tdefs::QuantUint8_5D> &,
                                                                           const ConcreteTensor<Tdefs::QuantUint8_5D> &,
                                                                           const CT32 &, const Tensor &);
template int reduce_sum_qu8_to_i32_opt<ConcreteTensor<Tdefs::Int32>, ConcreteTensor<Tdefs::QuantUint8>>(
    ConcreteTensor<Tdefs::Int32> &, const ConcreteTensor<Tdefs::QuantUint8> &, const CT32 &);
template int reduce_minmax_opt<functor_max_Vub_t<unsigned char>, ConcreteTensor<Tdefs::QuantUint8>, unsigned char>(
    ConcreteTensor<Tdefs::QuantUint8> &, const ConcreteTensor<Tdefs::QuantUint8> &, const CT32 &);
template int
reduce_minmax_crouton_impl<functor_max_Vub_t<unsigned char>, ConcreteTensor<Tdefs::QUint8Crouton>, unsigned char>(
    ConcreteTensor<Tdefs::QUint8Crouton> &, const ConcreteTensor<Tdefs::QUint8Crouton> &, const CT32 &);

} // namespace kxn::ops::reduce

namespace {

using namespace Tdefs;
namespace rd = kxn::ops::reduce;
template <typename T> using CT = ConcreteTensor<T>;
// After the function, ImplOp lists the operand types in the order of the function's parameters,
// output first. The aliases below keep to the same order.
template <typename T, bool MEAN, typename D>
using OptOp = kxn::ops::ImplOp<&rd::reduce_sum_opt<CT<T>, CT<T>, MEAN, CT<D>>, CT<T>, CT<T>, CT<D>, Tensor>;
template <typename O, typename I, bool MEAN, typename D>
using DepthOp = kxn::ops::ImplOp<&rd::reducesum_depth_impl<CT<O>, CT<I>, MEAN, CT<D>>, CT<O>, CT<I>, CT<D>, Tensor>;
// Ties the Mean kernel to validate_reduce_opt, so MEAN is fixed at true and both must be
// instantiated for the same three tensor types. The `template` keyword is required because
// wrapper_impl is a member of a type that depends on T and D, and its argument list must repeat
// the operator's parameters, references included.
template <typename T, typename D>
using DynOp = kxn::ops::ImplOp<&kxn::dyn_validation_general<&rd::reduce_sum_opt<CT<T>, CT<T>, true, CT<D>>,
                                                            &rd::validate_reduce_opt<CT<T>, CT<T>, CT<D>>>::
                                   template wrapper_impl<CT<T> &, const CT<T> &, const CT<D> &, const Tensor &>,
                               CT<T>, CT<T>, CT<D>, Tensor>;

template <typename T, bool MEAN>
using Sum5dOp = kxn::ops::ImplOp<&rd::reduce_sum_5D_opt<CT<T>, MEAN>, CT<T>, CT<T>, CT<Int32>, Tensor>;
template <typename O, typename I>
using CodeSumOp = kxn::ops::ImplOp<&rd::reduce_sum_qu8_to_i32_opt<CT<O>, CT<I>>, CT<O>, CT<I>, CT<Int32>>;
template <typename F, typename T>
using MinMaxOp =
    kxn::ops::ImplOp<&rd::reduce_minmax_opt<F, CT<T>, typename CT<T>::element_type>, CT<T>, CT<T>, CT<Int32>>;
template <typename F, typename T>
using MinMax5dOp = kxn::ops::ImplOp<&rd::reduce_minmax_5D_opt<F, CT<T>, typename CT<T>::element_type>, CT<T>, CT<T>,
                                    CT<Int32>, Tensor>;
template <typename F, typename T>
using CroutonMinMaxOp =
    kxn::ops::ImplOp<&rd::reduce_minmax_crouton_impl<F, CT<T>, typename CT<T>::element_type>, CT<T>, CT<T>, CT<Int32>>;
// The function takes its input type first as a template argument but its output first as a
// parameter, hence the swap between the two lists.
template <typename I, typename O>
using MaxTransOp = kxn::ops::ImplOp<&rd::reduce_max_fuse_trans0312_crt2flt_u8<CT<I>, CT<O>>, CT<O>, CT<I>>;

constexpr kxn::OpImplDef kReduceOptOps[] = {
    kxn::op_entry<OptOp<QuantUint8, false, Int32>>("v::Sum", "Sum@fB*2.fi.t"),
    kxn::op_entry<OptOp<QuantUint8_TCM, false, Int32>>("v::Sum", "Sum@FB*2.fi.t"),
    kxn::op_entry<OptOp<QuantUint16, false, Int32>>("v::Sum", "Sum@fH*2.fi.t"),
    kxn::op_entry<OptOp<QuantUint16_TCM, false, Int32>>("v::Sum", "Sum@FH*2.fi.t"),
    kxn::op_entry<OptOp<QUint8Crouton, false, Int32>>("v::Sum", "Sum@cB*2.fi.t"),
    kxn::op_entry<OptOp<QUint8Crouton_TCM, false, Int32>>("v::Sum", "Sum@CB*2.fi.t"),
    kxn::op_entry<OptOp<QUint16Crouton, false, Int32>>("v::Sum", "Sum@cH*2.fi.t"),
    kxn::op_entry<OptOp<QUint16Crouton_TCM, false, Int32>>("v::Sum", "Sum@CH*2.fi.t"),
    kxn::op_entry<OptOp<QuantUint8, true, Int32>>("v::Mean", "Mean@fB*2.fi.t"),
    kxn::op_entry<OptOp<QuantUint8_TCM, true, Int32>>("v::Mean", "Mean@FB*2.fi.t"),
    kxn::op_entry<OptOp<QuantUint16, true, Int32>>("v::Mean", "Mean@fH*2.fi.t"),
    kxn::op_entry<OptOp<QuantUint16_TCM, true, Int32>>("v::Mean", "Mean@FH*2.fi.t"),
    kxn::op_entry<OptOp<QUint8Crouton, true, Int32>>("v::Mean", "Mean@cB*2.fi.t"),
    kxn::op_entry<OptOp<QUint8Crouton_TCM, true, Int32>>("v::Mean", "Mean@CB*2.fi.t"),
    kxn::op_entry<OptOp<QUint16Crouton, true, Int32>>("v::Mean", "Mean@cH*2.fi.t"),
    kxn::op_entry<OptOp<QUint16Crouton_TCM, true, Int32>>("v::Mean", "Mean@CH*2.fi.t"),
    kxn::op_entry<DepthOp<QuantUint8, QUint8Crouton, false, Int32>>("v::Sum", "Sum@fB.cB.fi.t"),
    kxn::op_entry<DepthOp<QuantUint8_TCM, QUint8Crouton_TCM, false, Int32>>("v::Sum", "Sum@FB.CB.fi.t"),
    kxn::op_entry<DepthOp<QuantUint8, QUint8Crouton, true, Int32>>("v::Mean", "Mean@fB.cB.fi.t"),
    kxn::op_entry<DepthOp<QuantUint8_TCM, QUint8Crouton_TCM, true, Int32>>("v::Mean", "Mean@FB.CB.fi.t"),
    kxn::op_entry<DynOp<QUint16Crouton, Int32>>("v::Mean_dyn", "Mean_dyn@cH*2.fi.t"),
    kxn::op_entry<DynOp<QUint16Crouton_TCM, Int32>>("v::Mean_dyn", "Mean_dyn@CH*2.fi.t"),
    kxn::op_entry<DynOp<QuantUint16, Int32>>("v::Mean_dyn", "Mean_dyn@fH*2.fi.t"),
    kxn::op_entry<DynOp<QuantUint16_TCM, Int32>>("v::Mean_dyn", "Mean_dyn@FH*2.fi.t"),
    kxn::op_entry<Sum5dOp<QuantUint8_5D, false>>("v::Sum", "Sum@f5B*2.fi.t"),
    kxn::op_entry<Sum5dOp<QuantUint8_5D_TCM, false>>("v::Sum", "Sum@F5B*2.fi.t"),
    kxn::op_entry<Sum5dOp<QuantUint16_5D, false>>("v::Sum", "Sum@f5H*2.fi.t"),
    kxn::op_entry<Sum5dOp<QuantUint16_5D_TCM, false>>("v::Sum", "Sum@F5H*2.fi.t"),
    kxn::op_entry<Sum5dOp<QuantUint8_5D, true>>("v::Mean", "Mean@f5B*2.fi.t"),
    kxn::op_entry<Sum5dOp<QuantUint8_5D_TCM, true>>("v::Mean", "Mean@F5B*2.fi.t"),
    kxn::op_entry<Sum5dOp<QuantUint16_5D, true>>("v::Mean", "Mean@f5H*2.fi.t"),
    kxn::op_entry<Sum5dOp<QuantUint16_5D_TCM, true>>("v::Mean", "Mean@F5H*2.fi.t"),
    kxn::op_entry<CodeSumOp<Int32, QuantUint8>>("v::Sum.qu8.to.i32", "Sum.qu8.to.i32@fi.fB.fi"),
    kxn::op_entry<CodeSumOp<Int32_TCM, QuantUint8_TCM>>("v::Sum.qu8.to.i32", "Sum.qu8.to.i32@Fi.FB.fi"),
    kxn::op_entry<MinMaxOp<rd::functor_min_Vub_t<unsigned char>, QuantUint8>>("v::reduce.Min.exe",
                                                                              "reduce.Min.exe@fB*2.fi"),
    kxn::op_entry<MinMaxOp<rd::functor_min_Vub_t<unsigned char>, QuantUint8_TCM>>("v::reduce.Min.exe",
                                                                                  "reduce.Min.exe@FB*2.fi"),
    kxn::op_entry<MinMaxOp<rd::functor_max_Vub_t<unsigned char>, QuantUint8>>("v::reduce.Max.exe",
                                                                              "reduce.Max.exe@fB*2.fi"),
    kxn::op_entry<MinMaxOp<rd::functor_max_Vub_t<unsigned char>, QuantUint8_TCM>>("v::reduce.Max.exe",
                                                                                  "reduce.Max.exe@FB*2.fi"),
    kxn::op_entry<MinMaxOp<rd::functor_min_Vuh_t<unsigned short>, QuantUint16>>("v::reduce.Min.exe",
                                                                                "reduce.Min.exe@fH*2.fi"),
    kxn::op_entry<MinMaxOp<rd::functor_min_Vuh_t<unsigned short>, QuantUint16_TCM>>("v::reduce.Min.exe",
                                                                                    "reduce.Min.exe@FH*2.fi"),
    kxn::op_entry<MinMaxOp<rd::functor_max_Vuh_t<unsigned short>, QuantUint16>>("v::reduce.Max.exe",
                                                                                "reduce.Max.exe@fH*2.fi"),
    kxn::op_entry<MinMaxOp<rd::functor_max_Vuh_t<unsigned short>, QuantUint16_TCM>>("v::reduce.Max.exe",
                                                                                    "reduce.Max.exe@FH*2.fi"),
    kxn::op_entry<MinMax5dOp<rd::functor_min_Vub_t<unsigned char>, QuantUint8_5D>>("v::Min_5D", "Min_5D@f5B*2.fi.t"),
    kxn::op_entry<MinMax5dOp<rd::functor_min_Vuh_t<unsigned short>, QuantUint16_5D>>("v::Min_5D", "Min_5D@f5H*2.fi.t"),
    kxn::op_entry<MinMax5dOp<rd::functor_max_Vub_t<unsigned char>, QuantUint8_5D>>("v::Max_5D", "Max_5D@f5B*2.fi.t"),
    kxn::op_entry<MinMax5dOp<rd::functor_max_Vuh_t<unsigned short>, QuantUint16_5D>>("v::Max_5D", "Max_5D@f5H*2.fi.t"),
    kxn::op_entry<CroutonMinMaxOp<rd::functor_max_Vub_t<unsigned char>, QUint8Crouton_TCM>>(
        "v::reduce.Max.crouton.exe", "reduce.Max.crouton.exe@CB*2.fi"),
    kxn::op_entry<CroutonMinMaxOp<rd::functor_max_Vub_t<unsigned char>, QUint8Crouton>>(
        "v::reduce.Max.crouton.exe", "reduce.Max.crouton.exe@cB*2.fi"),
    kxn::op_entry<CroutonMinMaxOp<rd::functor_max_Vuh_t<unsigned short>, QUint16Crouton_TCM>>(
        "v::reduce.Max.crouton.exe", "reduce.Max.crouton.exe@CH*2.fi"),
    kxn::op_entry<CroutonMinMaxOp<rd::functor_max_Vuh_t<unsigned short>, QUint16Crouton>>(
        "v::reduce.Max.crouton.exe", "reduce.Max.crouton.exe@cH*2.fi"),
    kxn::op_entry<CroutonMinMaxOp<rd::functor_min_Vub_t<unsigned char>, QUint8Crouton_TCM>>(
        "v::reduce.Min.crouton.exe", "reduce.Min.crouton.exe@CB*2.fi"),
    kxn::op_entry<CroutonMinMaxOp<rd::functor_min_Vub_t<unsigned char>, QUint8Crouton>>(
        "v::reduce.Min.crouton.exe", "reduce.Min.crouton.exe@cB*2.fi"),
    kxn::op_entry<CroutonMinMaxOp<rd::functor_min_Vuh_t<unsigned short>, QUint16Crouton_TCM>>(
        "v::reduce.Min.crouton.exe", "reduce.Min.crouton.exe@CH*2.fi"),
    kxn::op_entry<CroutonMinMaxOp<rd::functor_min_Vuh_t<unsigned short>, QUint16Crouton>>(
        "v::reduce.Min.crouton.exe", "reduce.Min.crouton.exe@cH*2.fi"),
    kxn::op_entry<MaxTransOp<QUint8Crouton_TCM, QuantUint8_TCM>>("v::reduce.Max.fusetrans0312.crt2flat.exe.tcm",
                                                                 "reduce.Max.fusetrans0312.crt2flat.exe.tcm@FB.CB"),
    kxn::op_entry<MaxTransOp<QUint8Crouton, QuantUint8>>("v::reduce.Max.fusetrans0312.crt2flat.exe",
                                                         "reduce.Max.fusetrans0312.crt2flat.exe@fB.cB"),
};
// Adding or removing a row must change this number as well, or the build stops; that catches an
// entry lost by accident.
static_assert(std::size(kReduceOptOps) == 56);

} // namespace

KXN_OP_FILE("reduce/reduce_opt", kReduceOptOps)
