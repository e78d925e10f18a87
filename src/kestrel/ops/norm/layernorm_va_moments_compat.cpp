// The normalization values of the older layer-norm operator set: variadic operators that add the moments of
// every channel slice and store, per position, the mean and the reciprocal square root of the variance plus
// epsilon as single-precision floats in two streams (mean at 0, the reciprocal at the stream length). The
// plain forms give each position 32 copies, the reshaped ones a word. The 8-bit form takes the sums with
// their 24 leading bits and clamps the variance at 0; the 16-bit reference form works in double precision
// and gives 0 for a position without variance, as its vector form does from the exact integer numerator.
// Graphs of that set store these words as binary32 throughout, producers and consumers alike.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "kxn/op_registration.h"
#include "kxn/variadic_op.h"
#include "layernorm/layernorm.h"
#include "layernorm_common.h"

namespace {

using namespace Tdefs;
using namespace kxn::layernorm;
template <typename T> using CT = ConcreteTensor<T>;
constexpr const char *kFile = "layernorm_va_moments_compat";
using Rest = kxn::vector_view<Tensor const *const>;
using NScalar = TensorSclrDT<DType::Int32>;
using FScalar = TensorSclrDT<DType::Float32>;

constexpr std::uint32_t kChunk = 256;

enum class Form { u8, u16_ref, u16_vexa };

// A float of the leading 24 bits of v (the lower ones dropped, not rounded).
float leading24(std::uint32_t v) {
    const int drop = std::max(0, 32 - std::countl_zero(v) - 24);
    return float((v >> drop) << drop);
}

float rsqrt_seed(float v) {
    return std::bit_cast<float>(0x5f375a86u - (std::bit_cast<std::uint32_t>(v) >> 1));
}

struct Sums {
    std::uint32_t s1[kChunk];
    std::uint64_t s2[kChunk];
};

// Positions [p0, p0 + len) of every moments tensor: sums added with saturation, squares (16-bit: low words
// and high words at 2 L, with carry) added with saturation (8-bit) or wrapping (16-bit).
template <typename M> void add_sums(Sums &s, const M &t, bool wide, std::uint64_t p0, std::uint32_t len, bool first) {
    const auto *v = static_cast<const std::uint32_t *>(t.storage);
    const std::uint64_t L = t.dim(3);
    for (std::uint32_t i = 0; i < len; ++i) {
        const std::uint32_t a = v[p0 + i];
        const std::uint64_t q = wide ? std::uint64_t(v[2 * L + p0 + i]) << 32 | v[L + p0 + i] : v[L + p0 + i];
        if (first) {
            s.s1[i] = a;
            s.s2[i] = q;
        } else {
            s.s1[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(s.s1[i]) + a, 0xFFFFFFFFu));
            s.s2[i] = wide ? s.s2[i] + q : std::min<std::uint64_t>(s.s2[i] + q, 0xFFFFFFFFu);
        }
    }
}

struct Consts {
    std::uint64_t n;
    float e;
    kxn::LayerNormConsts16 k;
    double e64;
};

// The mean and the reciprocal of one position.
void values_of(Form form, const Consts &c, std::uint32_t s1, std::uint64_t s2, float &mean, float &r) {
    if (form == Form::u8) {
        const float inv = 1.0f / float(c.n), a = leading24(s1), b = leading24(static_cast<std::uint32_t>(s2));
        mean = a * inv;
        const float var = std::max(0.0f, b - mean * a) * inv;
        const float v = var + c.e, h = 0.5f * v;
        float y = rsqrt_seed(v);
        for (int i = 0; i < 2; ++i)
            y = 1.5f * y - h * (y * y * y);
        r = y;
    } else if (form == Form::u16_ref) {
        const double m = double(s1) / double(c.n), var = double(s2) / double(c.n) - m * m;
        mean = float(m);
        r = var > 0.0 ? float(1.0 / std::sqrt(var + c.e64)) : 0.0f;
    } else {
        // N s2 - s1^2 with the low 16 bits of s2's high word, as the current 16-bit chain forms it.
        const std::uint64_t d = c.n * (s2 & 0x0000FFFFFFFFFFFFull) - std::uint64_t(s1) * s1;
        const float p[4] = {float(std::uint32_t(d & 0xFFFF)), float(std::uint32_t((d >> 16) & 0xFFFF)),
                            float(std::uint32_t((d >> 32) & 0xFFFF)), float(std::uint32_t(d >> 48))};
        const float v = ((p[0] * c.k.k0 + p[1] * c.k.k1) + (p[2] * c.k.k2 + p[3] * c.k.k3)) + c.e;
        r = d == 0 ? 0.0f : kxn::rsqrt_bits(v, 2);
        mean = float(s1 & 0xFFFFu) * c.k.inv_n + float(s1 >> 16) * c.k.inv_n_hi;
    }
}

template <Form F, bool Reshaped, typename O, typename M>
int normvals(O &out, const Tensor &eps, const NScalar &n, const FScalar &sx, const FScalar & /*unused*/, const M &first,
             Rest rest) {
    float epsilon = 0.0f;
    if (!first_real(kFile, eps, epsilon)) return kRefused;
    const bool wide = F != Form::u8;
    const std::uint64_t positions = 32 * ceil_div(first.dim(3), 32);
    const auto holds = [&](const M &t) {
        const std::uint64_t L = t.dim(3);
        if ((wide ? 2 : 1) * L + positions <= storage_elements(t)) return true;
        NN_LOG_ERROR("%s:%d::ERROR:moments of stream length %llu in %llu words cannot hold %llu positions\n", kFile,
                     __LINE__, static_cast<unsigned long long>(L), static_cast<unsigned long long>(storage_elements(t)),
                     static_cast<unsigned long long>(positions));
        return false;
    };
    if (!holds(first)) return kRefused;
    for (Tensor const *t : rest)
        if (!holds(static_cast<const M &>(*t))) return kRefused;
    const std::uint64_t Lp = out.dim(3), per = Reshaped ? 1 : 32;
    if (!streams_fit(kFile, "normalization values", out, Lp, 2, per * positions)) return kRefused;
    Consts c{static_cast<std::uint64_t>(std::max<std::int32_t>(n.value, 0)), epsilon / (sx.value * sx.value),
             kxn::layernorm_consts16(static_cast<std::uint64_t>(std::max<std::int32_t>(n.value, 0)), epsilon, sx.value,
                                     1.0f, 1.0f),
             double(epsilon) / (double(sx.value) * double(sx.value))};
    auto *o = static_cast<float *>(out.storage);
    Sums s;
    for (std::uint64_t p0 = 0; p0 < positions; p0 += kChunk) {
        const auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, positions - p0));
        add_sums(s, first, wide, p0, len, true);
        for (Tensor const *t : rest)
            add_sums(s, static_cast<const M &>(*t), wide, p0, len, false);
        for (std::uint32_t i = 0; i < len; ++i) {
            float mean = 0.0f, r = 0.0f;
            values_of(F, c, s.s1[i], s.s2[i], mean, r);
            std::fill_n(o + per * (p0 + i), per, mean);
            std::fill_n(o + Lp + per * (p0 + i), per, r);
        }
    }
    return 0;
}

template <Form F, bool R, typename M>
using Normvals = kxn::VariadicOp<&normvals<F, R, CT<M>, CT<M>>, CT<M>, CT<M>, Tensor, NScalar, FScalar, FScalar, CT<M>>;

// The reshaped 16-bit reference and vector forms share one key in the older set's own tables, which the
// registry cannot hold twice: the reference form takes "_ref" in its key.
constexpr kxn::OpImplDef kLayerNormVaCompatOps[] = {
    kxn::op_entry<Normvals<Form::u8, false, Int32>>("v::layernorm_2d_quant_va_normvals",
                                                    "layernorm_2d_quant_va_normvals@fi.t.ni.nf*2.fi*2"),
    kxn::op_entry<Normvals<Form::u8, false, Int32_TCM>>("v::layernorm_2d_quant_va_normvals.tcm",
                                                        "layernorm_2d_quant_va_normvals.tcm@Fi.t.ni.nf*2.Fi*2"),
    kxn::op_entry<Normvals<Form::u8, true, Int32>>("v::layernorm_2d_quant_va_normvals_reshaped",
                                                   "layernorm_2d_quant_va_normvals_reshaped@fi.t.ni.nf*2.fi*2"),
    kxn::op_entry<Normvals<Form::u8, true, Int32_TCM>>("v::layernorm_2d_quant_va_normvals_reshaped.tcm",
                                                       "layernorm_2d_quant_va_normvals_reshaped.tcm@Fi.t.ni.nf*2.Fi*2"),
    kxn::op_entry<Normvals<Form::u16_ref, false, Int32>>("v::layernorm_q16_2d_va_normvals",
                                                         "layernorm_q16_2d_va_normvals@fi.t.ni.nf*2.fi*2"),
    kxn::op_entry<Normvals<Form::u16_ref, false, Int32_TCM>>("v::layernorm_q16_2d_va_normvals.tcm",
                                                             "layernorm_q16_2d_va_normvals.tcm@Fi.t.ni.nf*2.Fi*2"),
    kxn::op_entry<Normvals<Form::u16_ref, true, Int32>>("v::layernorm_q16_2d_va_normvals_reshaped",
                                                        "layernorm_q16_2d_va_normvals_reshaped_ref@fi.t.ni.nf*2.fi*2"),
    kxn::op_entry<Normvals<Form::u16_ref, true, Int32_TCM>>(
        "v::layernorm_q16_2d_va_normvals_reshaped.tcm",
        "layernorm_q16_2d_va_normvals_reshaped_ref.tcm@Fi.t.ni.nf*2.Fi*2"),
    kxn::op_entry<Normvals<Form::u16_vexa, true, Int32>>("v::layernorm_q16_2d_va_normvals_reshaped",
                                                         "layernorm_q16_2d_va_normvals_reshaped@fi.t.ni.nf*2.fi*2"),
    kxn::op_entry<Normvals<Form::u16_vexa, true, Int32_TCM>>(
        "v::layernorm_q16_2d_va_normvals_reshaped.tcm", "layernorm_q16_2d_va_normvals_reshaped.tcm@Fi.t.ni.nf*2.Fi*2"),
};
static_assert(std::size(kLayerNormVaCompatOps) == 10);

} // namespace

KXN_OP_FILE("norm/layernorm_va_moments_compat", kLayerNormVaCompatOps)
