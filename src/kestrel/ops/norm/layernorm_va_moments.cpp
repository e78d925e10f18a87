// The normalization values of the quantized layer-norm chains: variadic operators that add the moments of
// every channel slice position by position and turn each position's sums into the normalize step's mean
// term, multiplier and shift. The 8-bit form takes N whole (its variance numerator is formed in 64 bits
// for any N); the 16-bit form switches to double precision above 65535 channels.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "element_access.h"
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
    const auto fits = [&](const M &t) {
        const std::uint64_t L = t.dim(3);
        if ((streams - 1) * L + st.positions <= storage_elements(t)) return true;
        NN_LOG_ERROR("%s:%d::ERROR:moments of stream length %llu in %llu words cannot hold %llu positions\n", kFile,
                     __LINE__, static_cast<unsigned long long>(L), static_cast<unsigned long long>(storage_elements(t)),
                     static_cast<unsigned long long>(st.positions));
        return false;
    };
    if (!fits(first)) return false;
    for (Tensor const *t : rest)
        if (!fits(static_cast<const M &>(*t))) return false;
    return true;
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

using FScalar = TensorSclrDT<DType::Float32>;
template <bool R, typename O, typename M>
using Normvals8 = kxn::VariadicOp<&normvals_u8<R, O, FScalar, M>, O, M, Tensor, NScalar, FScalar, FScalar, FScalar, M>;
template <typename O, typename S, typename M>
using Normvals16 = kxn::VariadicOp<&normvals_u16<O, S, M>, O, M, Tensor, NScalar, S, S, S, M>;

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
};
static_assert(std::size(kLayerNormVaOps) == 8);

} // namespace

KXN_OP_FILE("norm/layernorm_va_moments", kLayerNormVaOps)
