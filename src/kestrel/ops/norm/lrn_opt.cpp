// Local response normalization across channels as a chain on integer codes: squares of the offset
// differences, window sums of the squares across depth, factors (s_x / s_out) (alpha s_x^2 (S + c'))^(-beta),
// and the codes offset_out + (q - offset_x) F. Every step has a scalar reference here and a vector form
// over the sqnorm kernels; both read and write the same flat intermediates, indexed (b, h, w, d) with each
// tensor's own dims, so a graph may mix them. The vector window sum hands radii outside 0 .. 31 to the
// reference sum.
//
// Each walk is checked to stay inside the tensors it addresses (the dims come with the graph).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "impl_op.h"
#include "kxn/op_registration.h"
#include "sqnorm/sqnorm.h"
#include "sqnorm_common.h"

namespace {

using namespace Tdefs;
using namespace kxn::sqnorm_ops;
// Four operator stages pass their data on only through tensors: squares feed window sums, sums
// feed factors, and the factors rescale the original codes in the apply stage. A stage checks its
// operands before its first write and returns kRefused if they do not fit, 0 once it has run.
// Squares, sums and apply walk batch, height and width with each_position and handle one depth row
// per call, while the factor stage treats its tensors as flat float arrays. Scalar and vector
// forms are registered under the same operator names, and the table at the end fixes the tensor
// types each one takes.
template <typename T> using CT = ConcreteTensor<T>;
constexpr const char *kFile = "lrn_opt";
using FScalar = TensorSclrDT<DType::Float32>;

// Depth d[3] is left to the callback, which handles a whole row at once. If any of the first three
// extents is 0, fn is never called.
template <typename F> void each_position(const unsigned (&d)[4], F &&fn) {
    for (unsigned b = 0; b < d[0]; ++b)
        for (unsigned h = 0; h < d[1]; ++h)
            for (unsigned w = 0; w < d[2]; ++w)
                fn(b, h, w);
}
// Callers take the dims of the one tensor that drives the walk (the input for squares and sums,
// the output for apply); the covers checks make the other tensors at least that large.
template <typename T> void dims_of(const T &t, unsigned (&d)[4]) {
    for (unsigned i = 0; i < 4; ++i)
        d[i] = t.dim(i);
}

// --- squares ---

template <typename SQ, typename X> int square_ref(SQ &sq, const X &x) {
    NN_LOG(1, "%s:219:WARNING:LRN.SumAndSquares_Tile uses reference codes\n", kFile);
    if (!covers(kFile, "LRN squares", sq, x)) return kRefused;
    unsigned d[4];
    dims_of(x, d);
    // The offset is held in 64 bits so that neither the subtraction nor the square below can
    // overflow for 8- or 16-bit codes.
    const std::int64_t ox = x.interface_offset();
    each_position(d, [&](unsigned b, unsigned h, unsigned w) {
        // The square tensor has signed 32-bit elements but is used as unsigned words, because
        // 65535 squared is 4294836225, which is above the signed maximum. The row pointer relies
        // on depth being contiguous in this tensor; x is addressed element by element instead, so
        // its layout may differ.
        auto *row = reinterpret_cast<std::uint32_t *>(element_at(sq, b, h, w, 0));
        for (unsigned c = 0; c < d[3]; ++c) {
            const std::int64_t v = std::int64_t(*element_at(x, b, h, w, c)) - ox;
            // Code 3 with offset 128 gives -125 and stores 15625. Only the low 32 bits are kept,
            // which is the full square as long as the offset lies within the code range.
            row[c] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(v * v));
        }
    });
    return 0;
}

template <typename SQ, typename X> int square_opt(SQ &sq, const X &x) {
    if (!covers(kFile, "LRN squares", sq, x)) return kRefused;
    unsigned d[4];
    dims_of(x, d);
    using E = typename X::element_type;
    // One buffer is allocated per call and reused for every row. The kernels take a plain array,
    // so the codes of a row have to be made contiguous first.
    std::vector<E> row(d[3]);
    const std::int32_t ox = x.interface_offset();
    each_position(d, [&](unsigned b, unsigned h, unsigned w) {
        // This removes the layout of x from the problem; after it, the element size alone decides
        // which kernel runs.
        gather_row(row.data(), x, b, h, w, d[3]);
        if constexpr (sizeof(E) == 1)
            lrn_squares_u8(reinterpret_cast<std::uint32_t *>(element_at(sq, b, h, w, 0)), row.data(), d[3], ox);
        else
            lrn_squares_u16(reinterpret_cast<std::uint32_t *>(element_at(sq, b, h, w, 0)), row.data(), d[3], ox);
    });
    return 0;
}

// --- window sums ---

template <typename S, typename SQ> int sum_ref(S &sums, const SQ &sq, const CT<Int32> &radius) {
    std::int32_t r = 0;
    // The radius is a tensor operand, so it may be missing; it is read first, and the coverage
    // check runs only if that succeeded.
    if (!first_element(kFile, radius, r) || !covers(kFile, "LRN window sums", sums, sq)) return kRefused;
    unsigned d[4];
    dims_of(sq, d);
    // prefix[c] is the sum of the squares before channel c. Entry 0 is zero from construction and
    // is never written, so the buffer can be reused from row to row. 64 bits are needed because a
    // few full-range 16-bit squares already exceed 32.
    std::vector<std::uint64_t> prefix(std::size_t(d[3]) + 1);
    each_position(d, [&](unsigned b, unsigned h, unsigned w) {
        const auto *s = reinterpret_cast<const std::uint32_t *>(element_at(sq, b, h, w, 0));
        float *o = element_at(sums, b, h, w, 0);
        for (unsigned c = 0; c < d[3]; ++c)
            prefix[c + 1] = prefix[c] + s[c];
        // Each window costs one subtraction whatever the radius. Squares 1, 4, 9, 16 give prefixes
        // 0, 1, 5, 14, 30; with radius 1, channel 0 gets 5 - 0 = 5, channel 1 gets 14 and channel
        // 3 gets 30 - 5 = 25.
        for (std::int64_t c = 0; c < d[3]; ++c) {
            // The window is cut at the row's ends, without rescaling the sum. A negative radius
            // makes lo exceed hi, and the test below then yields 0 without reading prefix, where
            // lo could lie past the end.
            const std::int64_t lo = std::max<std::int64_t>(0, c - r), hi = std::min<std::int64_t>(d[3], c + r + 1);
            // Nearest float, ties to even.
            o[c] = lo < hi ? static_cast<float>(prefix[hi] - prefix[lo]) : 0.0f;
        }
    });
    return 0;
}

template <typename S, typename SQ> int sum_opt(S &sums, const SQ &sq, const CT<Int32> &radius) {
    std::int32_t r = 0;
    if (!first_element(kFile, radius, r)) return kRefused;
    // The cast turns a negative radius into a large unsigned number (-1 becomes 4294967295), so
    // one comparison catches both ends of the range. The reference reads the radius again and does
    // its own coverage check, which is why the check here comes after this line.
    if (static_cast<std::uint32_t>(r) > 31) return sum_ref(sums, sq, radius);
    if (!covers(kFile, "LRN window sums", sums, sq)) return kRefused;
    unsigned d[4];
    dims_of(sq, d);
    each_position(d, [&](unsigned b, unsigned h, unsigned w) {
        lrn_window_sums(element_at(sums, b, h, w, 0),
                        reinterpret_cast<const std::uint32_t *>(element_at(sq, b, h, w, 0)), d[3], r);
    });
    return 0;
}

// --- factors ---

struct Params {
    // alpha, bias and beta are the first elements of their tensors; the two scales come from
    // scalar operands.
    float alpha, bias, beta, s_out, s_x;
    float c; // bias in squared code units, plus 1e-7 through double
};
// Both factor forms take their constants from here, so they start from identical values. p is only
// partly filled when this returns false.
bool params_of(Params &p, const CT<PlainFloat> &alpha, const CT<PlainFloat> &bias, const CT<PlainFloat> &beta,
               const FScalar &s_out, const FScalar &s_x) {
    if (!first_element(kFile, alpha, p.alpha) || !first_element(kFile, bias, p.bias) ||
        !first_element(kFile, beta, p.beta))
        return false;
    p.s_out = s_out.value;
    p.s_x = s_x.value;
    // Dividing the bias by alpha s_x^2 lets it be added to the integer sum S before the common
    // factor is applied: alpha s_x^2 (S + c) equals alpha s_x^2 S + bias. Bias 1 with alpha 0.5
    // and s_x 0.5 gives c = 8.
    const float c = p.bias / (p.s_x * (p.s_x * p.alpha));
    // With a zero bias this term keeps the logarithm of an all-zero window finite. For a larger c
    // it disappears in the rounding back to float, as it does at c = 8.
    p.c = static_cast<float>(static_cast<double>(c) + 1e-7);
    return true;
}
// The window sums and the factors as arrays of the window sums' elements.
template <typename F, typename S> bool factors_fit(const F &f, const S &s, std::uint32_t &n) {
    // The element count of the sums sets the length of the work, and both storages must hold that
    // many floats.
    const std::uint64_t want = current_elements(s);
    if (!rows_fit(kFile, "LRN window sums", s, want) || !rows_fit(kFile, "LRN factors", f, want) || want > UINT32_MAX)
        return false;
    // The narrowing loses nothing, since a count above 32 bits was refused just before. n is
    // written only on success.
    n = static_cast<std::uint32_t>(want);
    return true;
}

// The power is computed as a sum of base-2 logarithms, so the loop needs one log2 and one exp2 per
// element. This presumes positive alpha, s_x and s_out.
template <typename F, typename S>
int factors_ref(F &f, const S &s, const CT<PlainFloat> &alpha, const CT<PlainFloat> &bias, const CT<PlainFloat> &beta,
                const FScalar &s_out, const FScalar &s_x) {
    Params p{};
    std::uint32_t n = 0;
    if (!params_of(p, alpha, bias, beta, s_out, s_x) || !factors_fit(f, s, n)) return kRefused;
    const float inv = 1.0f / p.s_out;
    const float ls = std::log2(p.s_x), la = std::log2(p.alpha), lo = std::log2(inv);
    // a is log2(alpha s_x^2). The next two lines fold everything independent of S into nk =
    // log2(s_x / s_out) - beta a.
    const float a = std::fma(ls, 2.0f, la);
    const float bk = std::fma(p.beta, a, -ls);
    const float nk = -(bk - lo);
    const auto *in = static_cast<const float *>(s.storage);
    auto *o = static_cast<float *>(f.storage);
    for (std::uint32_t i = 0; i < n; ++i) {
        // With alpha, s_x and beta 0.5, s_out 0.25 and bias 1, a is -3 and nk is 2.5. A sum of 24
        // plus c = 8 gives t = 5, the exponent -0.5 * 5 + 2.5 = 0 and the factor 1.
        const float t = std::log2(in[i] + p.c);
        o[i] = std::exp2(std::fma(-p.beta, t, nk));
    }
    return 0;
}

// Same derivation as the reference, but in natural logarithms, with the per-element work left to
// the kernel.
template <typename F, typename S>
int factors_opt(F &f, const S &s, const CT<PlainFloat> &alpha, const CT<PlainFloat> &bias, const CT<PlainFloat> &beta,
                const FScalar &s_out, const FScalar &s_x) {
    Params p{};
    std::uint32_t n = 0;
    if (!params_of(p, alpha, bias, beta, s_out, s_x) || !factors_fit(f, s, n)) return kRefused;
    const float inv = 1.0f / p.s_out;
    const float ls = std::log(p.s_x), la = std::log(p.alpha), lo = std::log(inv);
    const float a = std::fma(ls, 2.0f, la);
    // The third constant is beta a - ln(s_x) - ln(1 / s_out), the opposite sign of the reference's
    // nk. Keep the sign and the base in step with the kernel if either changes.
    const kxn::LrnFactorConsts k{p.c, -p.beta, std::fma(p.beta, a, -ls) - lo};
    lrn_factors(static_cast<float *>(f.storage), static_cast<const float *>(s.storage), n, &k);
    return 0;
}

// --- apply ---

template <typename X, typename F> bool apply_fits(const X &out, const X &x, const F &f) {
    // The output drives the walk, so the input and the factors must both cover it; they may be
    // larger.
    return covers(kFile, "LRN input", x, out) && covers(kFile, "LRN factors", f, out);
}

template <typename X, typename F> int apply_ref(X &out, const X &x, const F &f) {
    NN_LOG(1, "%s:755:WARNING:LRN.Apply using reference codes\n", kFile);
    if (!apply_fits(out, x, f)) return kRefused;
    unsigned d[4];
    dims_of(out, d);
    const std::int64_t ox = x.interface_offset();
    const double oo = out.interface_offset();
    // The highest code of the element type, used as the upper clamp.
    constexpr float top = sizeof(typename X::element_type) == 1 ? 255.0f : 65535.0f;
    each_position(d, [&](unsigned b, unsigned h, unsigned w) {
        const float *fr = element_at(f, b, h, w, 0);
        for (unsigned c = 0; c < d[3]; ++c) {
            const float diff = static_cast<float>(std::int64_t(*element_at(x, b, h, w, c)) - ox);
            // The product of two floats is exact in double, so rounding starts only when the
            // offset is added.
            const double v = static_cast<double>(fr[c]) * static_cast<double>(diff) + oo;
            float r = static_cast<float>(v);
            // Half is added away from zero and the fraction then cut off. Code 133 with offset
            // 128, factor 0.5 and output offset 10 gives 12.5, then 13.
            r = v >= 0 ? r + 0.5f : r - 0.5f;
            r = std::trunc(r);
            // A NaN fails r == r and becomes code 0; clamp would let it through, and converting it
            // to an integer is undefined. Other values saturate at 0 and top.
            const float code = !(r == r) ? 0.0f : std::clamp(r, 0.0f, top);
            *element_at(out, b, h, w, c) = static_cast<typename X::element_type>(code);
        }
    });
    return 0;
}

template <typename X, typename F> int apply_opt(X &out, const X &x, const F &f) {
    if (!apply_fits(out, x, f)) return kRefused;
    unsigned d[4];
    dims_of(out, d);
    using E = typename X::element_type;
    // row takes the gathered input codes and res the kernel's results, so the kernel never touches
    // the layout of either tensor.
    std::vector<E> row(d[3]), res(d[3]);
    const std::int32_t ox = x.interface_offset(), oo = out.interface_offset();
    each_position(d, [&](unsigned b, unsigned h, unsigned w) {
        gather_row(row.data(), x, b, h, w, d[3]);
        if constexpr (sizeof(E) == 1)
            lrn_apply_u8(res.data(), row.data(), element_at(f, b, h, w, 0), d[3], ox, oo);
        else
            lrn_apply_u16(res.data(), row.data(), element_at(f, b, h, w, 0), d[3], ox, oo);
        // The results go back through the layout of the output, one finished row at a time.
        scatter_row(out, res.data(), b, h, w, d[3]);
    });
    return 0;
}

// The output type comes first in the ImplOp list, then the inputs in the order of the function's
// parameters.
template <typename SQ, typename X> using SquareRef = kxn::ops::ImplOp<&square_ref<CT<SQ>, CT<X>>, CT<SQ>, CT<X>>;
template <typename SQ, typename X> using SquareOpt = kxn::ops::ImplOp<&square_opt<CT<SQ>, CT<X>>, CT<SQ>, CT<X>>;
template <typename S, typename SQ> using SumRef = kxn::ops::ImplOp<&sum_ref<CT<S>, CT<SQ>>, CT<S>, CT<SQ>, CT<Int32>>;
template <typename S, typename SQ> using SumOpt = kxn::ops::ImplOp<&sum_opt<CT<S>, CT<SQ>>, CT<S>, CT<SQ>, CT<Int32>>;
// Impl is a template argument here because the reference and vector factor functions share one
// signature.
template <auto Impl, typename F, typename S>
using FactorsOp =
    kxn::ops::ImplOp<Impl, CT<F>, CT<S>, CT<PlainFloat>, CT<PlainFloat>, CT<PlainFloat>, FScalar, FScalar>;
template <typename X, typename F> using ApplyRef = kxn::ops::ImplOp<&apply_ref<CT<X>, CT<F>>, CT<X>, CT<X>, CT<F>>;
template <typename X, typename F> using ApplyOpt = kxn::ops::ImplOp<&apply_opt<CT<X>, CT<F>>, CT<X>, CT<X>, CT<F>>;

// For squares and apply, the flat quantized types appear only with the scalar forms; Crouton types
// have both.
constexpr kxn::OpImplDef kLrnOptOps[] = {
    // Scalar references.
    kxn::op_entry<SquareRef<Int32, QuantUint8>>("v::LRN.Square", "LRN.Square_ref@fi.fB"),
    kxn::op_entry<SquareRef<Int32_TCM, QuantUint8_TCM>>("v::LRN.Square", "LRN.Square_ref@Fi.FB"),
    kxn::op_entry<SquareRef<Int32, QUint8Crouton>>("v::LRN.Square", "LRN.Square_ref@fi.cB"),
    kxn::op_entry<SquareRef<Int32_TCM, QUint8Crouton_TCM>>("v::LRN.Square", "LRN.Square_ref@Fi.CB"),
    kxn::op_entry<SquareRef<Int32, QuantUint16>>("v::LRN.Square", "LRN.Square_ref@fi.fH"),
    kxn::op_entry<SquareRef<Int32_TCM, QuantUint16_TCM>>("v::LRN.Square", "LRN.Square_ref@Fi.FH"),
    kxn::op_entry<SquareRef<Int32, QUint16Crouton>>("v::LRN.Square", "LRN.Square_ref@fi.cH"),
    kxn::op_entry<SquareRef<Int32_TCM, QUint16Crouton_TCM>>("v::LRN.Square", "LRN.Square_ref@Fi.CH"),
    kxn::op_entry<SumRef<PlainFloat, Int32>>("v::LRN.Sum", "LRN.Sum_ref@ff.fi*2"),
    kxn::op_entry<SumRef<PlainFloat_TCM, Int32_TCM>>("v::LRN.Sum", "LRN.Sum_ref@Ff.Fi.fi"),
    kxn::op_entry<FactorsOp<&factors_ref<CT<PlainFloat>, CT<PlainFloat>>, PlainFloat, PlainFloat>>(
        "v::LRN.ReduceParams", "LRN.ReduceParams_ref@ff*5.nf*2"),
    kxn::op_entry<ApplyRef<QuantUint8, PlainFloat>>("v::LRN.Apply", "LRN.Apply@fB*2.ff"),
    kxn::op_entry<ApplyRef<QuantUint8_TCM, PlainFloat>>("v::LRN.Apply", "LRN.Apply@FB*2.ff"),
    kxn::op_entry<ApplyRef<QUint8Crouton, PlainFloat>>("v::LRN.Apply", "LRN.Apply@cB*2.ff"),
    kxn::op_entry<ApplyRef<QUint8Crouton_TCM, PlainFloat>>("v::LRN.Apply", "LRN.Apply@CB*2.ff"),
    kxn::op_entry<ApplyRef<QuantUint16, PlainFloat>>("v::LRN.Apply", "LRN.Apply@fH*2.ff"),
    kxn::op_entry<ApplyRef<QuantUint16_TCM, PlainFloat>>("v::LRN.Apply", "LRN.Apply@FH*2.ff"),
    kxn::op_entry<ApplyRef<QUint16Crouton, PlainFloat>>("v::LRN.Apply", "LRN.Apply@cH*2.ff"),
    kxn::op_entry<ApplyRef<QUint16Crouton_TCM, PlainFloat>>("v::LRN.Apply", "LRN.Apply@CH*2.ff"),
    // Vector forms.
    kxn::op_entry<SquareOpt<Int32, QUint8Crouton>>("v::LRN.Square", "LRN.Square@fi.cB"),
    kxn::op_entry<SquareOpt<Int32_TCM, QUint8Crouton_TCM>>("v::LRN.Square", "LRN.Square@Fi.CB"),
    kxn::op_entry<SquareOpt<Int32, QUint16Crouton>>("v::LRN.Square", "LRN.Square@fi.cH"),
    kxn::op_entry<SquareOpt<Int32_TCM, QUint16Crouton_TCM>>("v::LRN.Square", "LRN.Square@Fi.CH"),
    kxn::op_entry<SumOpt<PlainFloat, Int32>>("v::LRN.Sum", "LRN.Sum@ff.fi*2"),
    kxn::op_entry<SumOpt<PlainFloat_TCM, Int32_TCM>>("v::LRN.Sum", "LRN.Sum@Ff.Fi.fi"),
    kxn::op_entry<FactorsOp<&factors_opt<CT<PlainFloat>, CT<PlainFloat>>, PlainFloat, PlainFloat>>(
        "v::LRN.ReduceParams", "LRN.ReduceParams@ff*5.nf*2"),
    kxn::op_entry<FactorsOp<&factors_opt<CT<PlainFloat_TCM>, CT<PlainFloat_TCM>>, PlainFloat_TCM, PlainFloat_TCM>>(
        "v::LRN.ReduceParams", "LRN.ReduceParams@Ff*2.ff*3.nf*2"),
    kxn::op_entry<ApplyOpt<QUint8Crouton, PlainFloat>>("v::LRN.Apply", "LRN.Apply_q8@cB*2.ff"),
    kxn::op_entry<ApplyOpt<QUint8Crouton_TCM, PlainFloat_TCM>>("v::LRN.Apply", "LRN.Apply_q8@CB*2.Ff"),
    kxn::op_entry<ApplyOpt<QUint16Crouton, PlainFloat>>("v::LRN.Apply", "LRN.Apply_q16@cH*2.ff"),
    kxn::op_entry<ApplyOpt<QUint16Crouton_TCM, PlainFloat_TCM>>("v::LRN.Apply", "LRN.Apply_q16@CH*2.Ff"),
};
// Adding or removing an entry means changing this count as well.
static_assert(std::size(kLrnOptOps) == 31);

} // namespace

KXN_OP_FILE("norm/lrn_opt", kLrnOptOps)
