// The normalization values of the quantized layer-norm and RMS-norm chains: variadic operators that add the
// moments of every channel slice position by position and turn each position's sums into the normalize
// step's parameters (the layer norms' mean term, multiplier and shift; the RMS norms' reciprocal RMS). The
// 8-bit layer norm takes N whole (its variance numerator is formed in 64 bits for any N); the 16-bit one
// switches to double precision above 65535 channels.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "element_access.h"
#include "kxn/dyn_validation.h"
#include "kxn/op_registration.h"
#include "kxn/variadic_op.h"
#include "layernorm/layernorm.h"
#include "layernorm_common.h"

namespace {

using namespace Tdefs;
using namespace kxn::layernorm;
template <typename T> using CT = ConcreteTensor<T>;
constexpr const char *kFile = "layernorm_va_moments";
using Rest = kxn::vector_view<Tensor const *const>;
using NScalar = TensorSclrDT<DType::Int32>;

constexpr std::uint32_t kChunk = 256;

inline std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t s = a + b;
    return s < a ? 0xFFFFFFFFu : s;
}

// Every moments tensor holds `streams` streams of its own stream length, each read up to `positions` words.
template <typename M> bool moments_hold(const M &first, Rest rest, unsigned streams, std::uint64_t positions) {
    const auto fits = [&](const M &t) {
        const std::uint64_t L = t.dim(3);
        if ((streams - 1) * L + positions <= storage_elements(t)) return true;
        NN_LOG_ERROR("%s:%d::ERROR:moments of stream length %llu in %llu words cannot hold %llu positions\n", kFile,
                     __LINE__, static_cast<unsigned long long>(L), static_cast<unsigned long long>(storage_elements(t)),
                     static_cast<unsigned long long>(positions));
        return false;
    };
    if (!fits(first)) return false;
    for (Tensor const *t : rest)
        if (!fits(static_cast<const M &>(*t))) return false;
    return true;
}

// The inputs' float scalars and the moments tensors' layout: every tensor holds its streams for the
// positions the first one gives (its stream length rounded up to 32).
struct Setup {
    float eps = 0, sx = 0, sy = 0, sg = 0;
    std::uint64_t n = 0, positions = 0;
};
template <typename S, typename M>
bool setup(Setup &st, const Tensor &eps, const NScalar &n, const S &sx, const S &sy, const S &sg, const M &first,
           Rest rest, unsigned streams) {
    if (!first_real(kFile, eps, st.eps) || !first_real(kFile, sx, st.sx) || !first_real(kFile, sy, st.sy) ||
        !first_real(kFile, sg, st.sg))
        return false;
    st.n = static_cast<std::uint64_t>(std::max<std::int64_t>(n.value, 0));
    st.positions = 32 * ceil_div(first.dim(3), 32);
    return moments_hold(first, rest, streams, st.positions);
}

// Writes chunk [p0, p0 + n) of the three streams: 32 copies per position (plain) or one word (reshaped).
template <bool Reshaped>
void store(std::int32_t *o, std::uint64_t Lp, std::uint64_t p0, std::uint32_t n, const std::int32_t *a,
           const std::int32_t *m, const std::int32_t *s) {
    for (std::uint32_t i = 0; i < n; ++i) {
        if (Reshaped) {
            o[p0 + i] = a[i];
            o[Lp + p0 + i] = m[i];
            o[2 * Lp + p0 + i] = s[i];
        } else {
            std::fill_n(o + 32 * (p0 + i), 32, a[i]);
            std::fill_n(o + Lp + 32 * (p0 + i), 32, m[i]);
            std::fill_n(o + 2 * Lp + 32 * (p0 + i), 32, s[i]);
        }
    }
}

template <bool Reshaped, typename O, typename S, typename M>
int normvals_u8(O &out, const Tensor &eps, const NScalar &n, const S &sx, const S &sy, const S &sg, const M &first,
                Rest rest) {
    Setup st;
    if (!setup(st, eps, n, sx, sy, sg, first, rest, 2)) return kRefused;
    const std::uint64_t Lp = out.dim(3);
    if (!streams_fit(kFile, "normalization values", out, Lp, 3, Reshaped ? st.positions : 32 * st.positions))
        return kRefused;
    const kxn::LayerNormConsts8 k = kxn::layernorm_consts8(st.n, st.eps, st.sx, st.sy, st.sg);
    auto *o = static_cast<std::int32_t *>(out.storage);
    std::uint32_t s1[kChunk], s2[kChunk];
    std::int32_t a[kChunk], m[kChunk], s[kChunk];
    for (std::uint64_t p0 = 0; p0 < st.positions; p0 += kChunk) {
        const auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, st.positions - p0));
        const auto *w = static_cast<const std::uint32_t *>(first.storage);
        const std::uint64_t L = first.dim(3);
        std::copy_n(w + p0, len, s1);
        std::copy_n(w + L + p0, len, s2);
        for (Tensor const *t : rest) {
            const auto &mt = static_cast<const M &>(*t);
            const auto *v = static_cast<const std::uint32_t *>(mt.storage);
            const std::uint64_t Lt = mt.dim(3);
            for (std::uint32_t i = 0; i < len; ++i) {
                s1[i] = sat_add(s1[i], v[p0 + i]);
                s2[i] = sat_add(s2[i], v[Lt + p0 + i]);
            }
        }
        layernorm_normvals_u8(a, m, s, s1, s2, len, &k);
        store<Reshaped>(o, Lp, p0, len, a, m, s);
    }
    return 0;
}

template <typename O, typename S, typename M>
int normvals_u16(O &out, const Tensor &eps, const NScalar &n, const S &sx, const S &sy, const S &sg, const M &first,
                 Rest rest) {
    Setup st;
    if (!setup(st, eps, n, sx, sy, sg, first, rest, 3)) return kRefused;
    const std::uint64_t Lp = out.dim(3);
    if (!streams_fit(kFile, "normalization values", out, Lp, 3, st.positions)) return kRefused;
    const kxn::LayerNormConsts16 k = kxn::layernorm_consts16(st.n, st.eps, st.sx, st.sy, st.sg);
    auto *o = static_cast<std::int32_t *>(out.storage);
    std::uint32_t s1[kChunk];
    std::uint64_t s2[kChunk];
    std::int32_t a[kChunk], m[kChunk], s[kChunk];
    const auto add = [&](const M &t, std::uint64_t p0, std::uint32_t len, bool first_one) {
        const auto *v = static_cast<const std::uint32_t *>(t.storage);
        const std::uint64_t L = t.dim(3);
        for (std::uint32_t i = 0; i < len; ++i) {
            const std::uint64_t sq = std::uint64_t(v[2 * L + p0 + i]) << 32 | v[L + p0 + i];
            s1[i] = first_one ? v[p0 + i] : sat_add(s1[i], v[p0 + i]);
            s2[i] = first_one ? sq : s2[i] + sq;
        }
    };
    for (std::uint64_t p0 = 0; p0 < st.positions; p0 += kChunk) {
        const auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, st.positions - p0));
        add(first, p0, len, true);
        for (Tensor const *t : rest)
            add(static_cast<const M &>(*t), p0, len, false);
        layernorm_normvals_u16(a, m, s, s1, s2, len, &k);
        store<true>(o, Lp, p0, len, a, m, s);
    }
    return 0;
}

// --- RMS norms: one reciprocal RMS per position ---

// 1 / sqrt(S / N + e) of 64-bit sums S: S / N from S's four 16-bit pieces times the single-precision
// 2^(16 i) / N, e = epsilon / s_x^2; a sum below the smallest normal float is scaled by 2^24 (and its result
// by 2^12); the bit seed and three refinement steps.
struct RmsConsts {
    float k[4], e;
};
RmsConsts rms_consts(std::int64_t n, float eps, float sx) {
    const float fn = float(n);
    return {{1.0f / fn, 65536.0f / fn, 4294967296.0f / fn, 281474976710656.0f / fn}, eps / (sx * sx)};
}
// The 8-bit chain's sums have two pieces (wide false): the high pieces' terms are left out, not added as 0.
void rms_reciprocals(float *r, const std::uint64_t *s, std::uint32_t len, const RmsConsts &c, bool wide) {
    for (std::uint32_t i = 0; i < len; ++i) {
        const float p0 = float(std::uint32_t(s[i] & 0xFFFF)), p1 = float(std::uint32_t((s[i] >> 16) & 0xFFFF)),
                    p2 = float(std::uint32_t((s[i] >> 32) & 0xFFFF)), p3 = float(std::uint32_t(s[i] >> 48));
        const float low = p0 * c.k[0] + p1 * c.k[1];
        r[i] = kxn::rsqrt_bits_renormalized((wide ? low + (p2 * c.k[2] + p3 * c.k[3]) : low) + c.e);
    }
}

// The values of the positions the first moments tensor's stream length gives (rounded up to 32), one float
// each; Wide: the 16-bit chain's 64-bit sums (low words, then high words at the stream length, added with
// carry), else the 8-bit chain's 32-bit sums (added with saturation).
template <bool Wide, typename O, typename S, typename M>
int rms_normvals(O &out, const Tensor &eps, const NScalar &n, const S &sx, const M &first, Rest rest) {
    if (!Wide && GetLogPriorityLevel() > 10)
        nyradsp_log(11, "%s:533:rmsnorm_quant_8_normval first dims [%zu,%zu,%zu,%zu]\n", kFile,
                    std::size_t(first.dim(0)), std::size_t(first.dim(1)), std::size_t(first.dim(2)),
                    std::size_t(first.dim(3)));
    float e = 0.0f, s = 0.0f;
    if (!first_real(kFile, eps, e) || !first_real(kFile, sx, s)) return kRefused;
    const std::uint64_t positions = 32 * ceil_div(first.dim(3), 32);
    if (!moments_hold(first, rest, Wide ? 2 : 1, positions)) return kRefused;
    if (storage_elements(out) < positions) {
        NN_LOG_ERROR("%s:%d::ERROR:normalization values of %llu words for %llu positions\n", kFile, __LINE__,
                     static_cast<unsigned long long>(storage_elements(out)),
                     static_cast<unsigned long long>(positions));
        return kRefused;
    }
    const RmsConsts k = rms_consts(n.value, e, s);
    auto *o = static_cast<float *>(out.storage);
    std::uint64_t sum[kChunk];
    const auto add = [&](const M &t, std::uint64_t p0, std::uint32_t len, bool first_one) {
        const auto *v = static_cast<const std::uint32_t *>(t.storage);
        const std::uint64_t L = t.dim(3);
        for (std::uint32_t i = 0; i < len; ++i) {
            const std::uint64_t x = Wide ? std::uint64_t(v[L + p0 + i]) << 32 | v[p0 + i] : v[p0 + i];
            sum[i] = first_one ? x : Wide ? sum[i] + x : std::min<std::uint64_t>(sum[i] + x, 0xFFFFFFFFull);
        }
    };
    for (std::uint64_t p0 = 0; p0 < positions; p0 += kChunk) {
        const auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, positions - p0));
        add(first, p0, len, true);
        for (Tensor const *t : rest)
            add(static_cast<const M &>(*t), p0, len, false);
        rms_reciprocals(o + p0, sum, len, k, Wide);
    }
    return 0;
}

// The dynamic form's output: one word per position of the first moments tensor.
template <typename O, typename S, typename M>
int validate_rms_normvals(O &out, const Tensor &, const NScalar &, const S &, const M &first, Rest) {
    return set_computed(kFile, out, {1, 1, 1, first.dim(3)});
}

using FScalar = TensorSclrDT<DType::Float32>;
template <bool R, typename O, typename M>
using Normvals8 = kxn::VariadicOp<&normvals_u8<R, O, FScalar, M>, O, M, Tensor, NScalar, FScalar, FScalar, FScalar, M>;
template <typename O, typename S, typename M>
using Normvals16 = kxn::VariadicOp<&normvals_u16<O, S, M>, O, M, Tensor, NScalar, S, S, S, M>;

template <bool Wide, typename O, typename S, typename M>
using RmsNormvals = kxn::VariadicOp<&rms_normvals<Wide, O, S, M>, O, M, Tensor, NScalar, S, M>;
// The dynamic form: the wrapper takes the trailing moments tensors' view through to both steps.
template <typename O, typename S, typename M>
using RmsNormvalsDyn =
    kxn::VariadicOp<&kxn::dyn_validation_general<&rms_normvals<true, O, S, M>, &validate_rms_normvals<O, S, M>>::
                        template wrapper_impl<O &, const Tensor &, const NScalar &, const S &, const M &, const Rest &>,
                    O, M, Tensor, NScalar, S, M>;
using FF = CT<PlainFloat>;
using I32 = CT<Int32>;
using I32T = CT<Int32_TCM>;

constexpr kxn::OpImplDef kLayerNormVaOps[] = {
    kxn::op_entry<Normvals8<false, CT<Int32>, CT<Int32>>>("v::layernorm_2d_quant_va_normvals.fixed",
                                                          "layernorm_2d_quant_va_normvals.fixed@fi.t.ni.nf*3.fi*2"),
    kxn::op_entry<Normvals8<false, CT<Int32_TCM>, CT<Int32_TCM>>>(
        "v::layernorm_2d_quant_va_normvals.fixed.tcm", "layernorm_2d_quant_va_normvals.fixed.tcm@Fi.t.ni.nf*3.Fi*2"),
    kxn::op_entry<Normvals8<true, CT<Int32>, CT<Int32>>>(
        "v::layernorm_2d_quant_va_normvals_reshaped.fixed",
        "layernorm_2d_quant_va_normvals_reshaped.fixed@fi.t.ni.nf*3.fi*2"),
    kxn::op_entry<Normvals8<true, CT<Int32_TCM>, CT<Int32_TCM>>>(
        "v::layernorm_2d_quant_va_normvals_reshaped.fixed.tcm",
        "layernorm_2d_quant_va_normvals_reshaped.fixed.tcm@Fi.t.ni.nf*3.Fi*2"),
    kxn::op_entry<Normvals16<CT<Int32>, FScalar, CT<Int32>>>("v::layernorm_q16_va_normvals_fixedpoint",
                                                             "layernorm_q16_va_normvals_fixedpoint@fi.t.ni.nf*3.fi*2"),
    kxn::op_entry<Normvals16<CT<Int32_TCM>, FScalar, CT<Int32_TCM>>>(
        "v::layernorm_q16_va_normvals_fixedpoint.tcm", "layernorm_q16_va_normvals_fixedpoint.tcm@Fi.t.ni.nf*3.Fi*2"),
    kxn::op_entry<Normvals16<CT<Int32>, CT<PlainFloat>, CT<Int32>>>(
        "v::layernorm_q16_va_normvals_fixedpoint", "layernorm_q16_va_normvals_fixedpoint@fi.t.ni.ff*3.fi*2"),
    kxn::op_entry<Normvals16<CT<Int32_TCM>, CT<PlainFloat>, CT<Int32_TCM>>>(
        "v::layernorm_q16_va_normvals_fixedpoint.tcm", "layernorm_q16_va_normvals_fixedpoint.tcm@Fi.t.ni.ff*3.Fi*2"),
    kxn::op_entry<RmsNormvals<true, I32, FF, I32>>("v::rmsnorm_q16_normvals", "rmsnorm_q16_normvals@fi.t.ni.ff.fi*2"),
    kxn::op_entry<RmsNormvals<true, I32, FScalar, I32>>("v::rmsnorm_q16_normvals",
                                                        "rmsnorm_q16_normvals@fi.t.ni.nf.fi*2"),
    kxn::op_entry<RmsNormvals<true, I32T, FF, I32T>>("v::rmsnorm_q16_normvals.tcm",
                                                     "rmsnorm_q16_normvals.tcm@Fi.t.ni.ff.Fi*2"),
    kxn::op_entry<RmsNormvals<true, I32T, FScalar, I32T>>("v::rmsnorm_q16_normvals.tcm",
                                                          "rmsnorm_q16_normvals.tcm@Fi.t.ni.nf.Fi*2"),
    kxn::op_entry<RmsNormvalsDyn<I32, FF, I32>>("v::rmsnorm_q16_normvals_dyn",
                                                "rmsnorm_q16_normvals_dyn@fi.t.ni.ff.fi*2"),
    kxn::op_entry<RmsNormvalsDyn<I32, FScalar, I32>>("v::rmsnorm_q16_normvals_dyn",
                                                     "rmsnorm_q16_normvals_dyn@fi.t.ni.nf.fi*2"),
    kxn::op_entry<RmsNormvalsDyn<I32T, FF, I32T>>("v::rmsnorm_q16_normvals.tcm_dyn",
                                                  "rmsnorm_q16_normvals.tcm_dyn@Fi.t.ni.ff.Fi*2"),
    kxn::op_entry<RmsNormvalsDyn<I32T, FScalar, I32T>>("v::rmsnorm_q16_normvals.tcm_dyn",
                                                       "rmsnorm_q16_normvals.tcm_dyn@Fi.t.ni.nf.Fi*2"),
    kxn::op_entry<RmsNormvals<false, FF, FF, I32>>("v::rmsnorm_quant_8_normvals",
                                                   "rmsnorm_quant_8_normvals@ff.t.ni.ff.fi*2"),
    kxn::op_entry<RmsNormvals<false, CT<PlainFloat_TCM>, FF, I32T>>("v::rmsnorm_quant_8_normvals.tcm",
                                                                    "rmsnorm_quant_8_normvals.tcm@Ff.t.ni.ff.Fi*2"),
};
static_assert(std::size(kLayerNormVaOps) == 18);

} // namespace

KXN_OP_FILE("norm/layernorm_va_moments", kLayerNormVaOps)
