// The parametric rectifier's float reference (out = x where x >= 0, alpha x below, alpha broadcast against
// the output), FastPRelu on 16-bit croutons with its per-channel fixed-point multipliers, and the operator
// that computes those multipliers from alpha, the two scales and the shift. FastPRelu takes its block
// kernel only where both tensors' blocks hold the same elements from a block origin and the shift allows
// it; every other case runs the reference, which uses alpha and ignores the table.

#include <cmath>
#include <cstdint>

#include "code_op.h"
#include "crouton_grid.h"
#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "prelu/prelu.h"
#include "prelu_common.h"

namespace {

using namespace kxn::codeop;
using Words = ConcreteTensor<Tdefs::Int32>;
constexpr const char *kFile = "prelu";

// The four extents of t from its dims read from the front, a missing one counting as 1.
void extents(const Tensor &t, unsigned (&e)[4]) {
    const auto d = t.get_dims();
    for (unsigned k = 0; k < 4; ++k)
        e[k] = k < d.size() ? d[k] : 1;
}

// offset + y / scale in one rounding (fused), to nearest even, clamped to 0..65535; NaN gives 0.
std::uint16_t code16(float y, float recip, std::int32_t offset) {
    const float v = std::fmaf(y, recip, static_cast<float>(offset));
    if (std::isnan(v)) return 0;
    const float r = std::nearbyint(v);
    return static_cast<std::uint16_t>(r <= 0.0f ? 0.0f : r >= 65535.0f ? 65535.0f : r);
}

// The value of a scalar operand; false (logged) for a tensor without elements.
bool scalar_of(const Tensor &t, float &v) {
    if (t.total_storage_elements() == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:scalar operand has no element\n", kFile, __LINE__);
        return false;
    }
    v = kxn::ops::scalar_at_origin(t);
    return true;
}

// The reference over out's dims: x and alpha read at their broadcast coordinates (an extent unlike the
// output's is read at 0), y = x (alpha if x < 0, else 1) stored through out's own form.
template <typename TO> int reference(TO &out, const Tensor &in, const Tensor &alpha) {
    unsigned eo[4], ei[4], ea[4];
    extents(out, eo);
    extents(in, ei);
    extents(alpha, ea);
    const bool empty = eo[0] == 0 || eo[1] == 0 || eo[2] == 0 || eo[3] == 0;
    if (empty) return 0;
    for (unsigned k = 0; k < 4; ++k)
        if (ei[k] == 0 || ea[k] == 0) {
            NN_LOG_ERROR("%s:%d::ERROR:operand extent 0 on axis %u against the output's %u\n", kFile, __LINE__, k,
                         eo[k]);
            return kBadShape;
        }
    if (!kxn::ops::dims_past_nonzero(in, 4) || !kxn::ops::dims_past_nonzero(alpha, 4) ||
        !kxn::ops::dims_past_nonzero(out, 4))
        return kBadShape;
    bool mi[4], ma[4];
    for (unsigned k = 0; k < 4; ++k) {
        mi[k] = ei[k] == eo[k];
        ma[k] = ea[k] == eo[k];
    }
    kxn::ops::Coords ci{}, ca{};
    kxn::codeop::each_coord(eo, [&](const long *c) {
        for (unsigned k = 0; k < 4; ++k) {
            ci[k] = mi[k] ? c[k] : 0;
            ca[k] = ma[k] ? c[k] : 0;
        }
        const float x = kxn::ops::read_real(in, 4, ci.data());
        const float a = kxn::ops::read_real(alpha, 4, ca.data());
        const float y = x * (0.0f > x ? a : 1.0f);
        if constexpr (std::is_same_v<TO, Tensor>) {
            kxn::ops::write_real(out, 4, c, y);
        } else if constexpr (std::is_same_v<typename TO::element_type, float>) {
            *out.element_ptr(4, c) = y;
        } else {
            *out.element_ptr(4, c) = code16(y, out.interface_scale_recip(), out.interface_offset());
        }
    });
    return 0;
}

} // namespace

template <typename TI, typename TA> int prelu_impl(TI &out, const TI &in, const TA &alpha) {
    return reference(out, in, alpha);
}

template <typename T>
int fastprelu16_fallback(T &out, const T &in, const Words & /*shift*/, const Words & /*scales*/, const Tensor &alpha) {
    return reference(out, in, alpha);
}

int fastprelu_scalegen(Words &out, const Tensor &alpha, const Tensor &a_t, const Tensor &b_t, const Tensor &c_t) {
    float A = 0, B = 0, C = 0;
    if (!scalar_of(a_t, A) || !scalar_of(b_t, B) || !scalar_of(c_t, C)) return kBadShape;
    unsigned ea[4];
    extents(alpha, ea);
    const unsigned m = ea[3];
    const unsigned n = out.dim(3);
    if (n == 0) return 0;
    // 2^S is a power of two the table's consumer can shift by; a shift outside 0..30 has no such meaning.
    if (!(std::fabs(C) < 31.0f) || static_cast<int>(C) < 0) {
        NN_LOG_ERROR("%s:%d::ERROR:scale generator shift %f outside 0..30\n", kFile, __LINE__, double(C));
        return kBadShape;
    }
    if (m != 1 && m < n) {
        NN_LOG_ERROR("%s:%d::ERROR:alpha has %u channels, the table %u\n", kFile, __LINE__, m, n);
        return kBadShape;
    }
    if (storage_elements(out) < n || ea[0] == 0 || ea[1] == 0 || ea[2] == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:scale table or alpha holds too few values for %u channels\n", kFile, __LINE__, n);
        return kBadShape;
    }
    const int S = static_cast<int>(C);
    const float K = (A / (B * static_cast<float>(std::uint32_t(1) << S))) * 32768.0f;
    // Truncated toward zero and limited; NaN counts as 0.
    const auto limited = [](float v, float lo, float hi) -> std::int32_t {
        if (std::isnan(v)) return 0;
        const float t = std::trunc(v);
        return static_cast<std::int32_t>(t < lo ? lo : t > hi ? hi : t);
    };
    const auto P = static_cast<std::uint32_t>(limited(K, 0.0f, 65535.0f));
    auto *words = static_cast<std::uint32_t *>(out.storage);
    kxn::ops::Coords c{};
    for (unsigned ch = 0; ch < n; ++ch) {
        c[3] = m == 1 ? 0 : ch;
        const float a = kxn::ops::read_real(alpha, 4, c.data());
        const std::int32_t N = limited(K * -a, -32768.0f, 32767.0f);
        words[ch] = static_cast<std::uint32_t>(N) << 16 | P;
    }
    return 0;
}

template <typename T>
int fastprelu16_impl(T &out, const T &in, const Words &shift, const Words &scales, const Tensor &alpha) {
    const auto *o = in.shape_ptr->pad_offsets;
    const bool aligned = o[1] % 8 == 0 && o[2] % 4 == 0 && o[3] % 32 == 0;
    if (in.blocktab_len() != out.blocktab_len() || !kxn::ops::same_placement(out, in) || !aligned)
        return reference(out, in, alpha);
    const std::int32_t *sw = kxn::prelu_ops::param_words(shift, 1, kFile);
    if (sw == nullptr) return kBadShape;
    const auto S = static_cast<std::uint32_t>(sw[0]);
    if (S > 15) return reference(out, in, alpha);
    const unsigned depth = out.dim(3);
    const std::uint32_t dblocks = kxn::ops::depth_chunks(depth);
    const std::uint32_t in_dblocks = in.shape_ptr->padded_dims[3] / 32,
                        out_dblocks = out.shape_ptr->padded_dims[3] / 32;
    // The kernel strides by the depth blocks of each tensor but counts columns by the output's depth: only a
    // storage exactly that deep keeps its walk on the table.
    if (dblocks == 0 || in_dblocks != dblocks || out_dblocks != dblocks) return reference(out, in, alpha);
    if (!kxn::prelu_ops::table_covers(scales, depth, "scale table", kFile)) return kBadShape;
    const std::uint32_t columns = in.blocktab_len() / dblocks;
    prelu_h_111d(out.blocktab_ptr(), in.blocktab_ptr(), static_cast<const std::uint32_t *>(scales.storage), 15 - S,
                 depth, columns, static_cast<std::uint32_t>(in.interface_offset()) & 0xFFFFu, out.interface_offset(),
                 in_dblocks, out_dblocks);
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using FastOp = CodeOp<&fastprelu16_impl<CT<T>>, 4>;
template <typename T> using FallbackOp = CodeOp<&fastprelu16_fallback<CT<T>>, 4>;
template <typename T, typename A> using PreluOp = CodeOp<&prelu_impl<T, A>, 4>;

constexpr kxn::OpImplDef kPreluOps[] = {
    kxn::op_entry<CodeOp<&fastprelu_scalegen, 4>>("v::FastPRelu_ScaleGen", "FastPRelu_ScaleGen@fi.t*4"),
    kxn::op_entry<FastOp<QUint16Crouton>>("v::FastPRelu", "FastPRelu@cH*2.fi*2.t"),
    kxn::op_entry<FastOp<QUint16Crouton_TCM>>("v::FastPRelu.tcm", "FastPRelu.tcm@CH*2.fi*2.t"),
    kxn::op_entry<FallbackOp<QuantUint16>>("v::FastPRelu", "FastPRelu@fH*2.fi*2.t"),
    kxn::op_entry<FallbackOp<QuantUint16_TCM>>("v::FastPRelu", "FastPRelu@FH*2.fi*2.t"),
    kxn::op_entry<FallbackOp<QuantUint16_TCM>>("v::FastPRelu.tcm", "FastPRelu.tcm@FH*2.fi*2.t"),
    kxn::op_entry<PreluOp<CT<QUint16Crouton_TCM>, Tensor>>("v::PRelu.tcm", "PRelu.tcm@CH*2.t"),
    kxn::op_entry<PreluOp<CT<QUint16Crouton>, CT<PlainFloat>>>("v::PRelu", "PRelu@cH*2.ff"),
    kxn::op_entry<PreluOp<CT<PlainFloat>, CT<PlainFloat>>>("v::PRelu", "PRelu@ff*3"),
    kxn::op_entry<PreluOp<Tensor, Tensor>>("v::PRelu", "PRelu@t*3"),
};
static_assert(std::size(kPreluOps) == 10);

} // namespace

KXN_OP_FILE("activation/prelu", kPreluOps)
