// L2 and L1 normalization of fp16 tensors: flat tensors over the axes a five-word plan describes (the
// tensor seen as [w1, w2, w3, w4], the norm over i1 and i3 for every (i2, i4)), crouton tensors over the
// axes of a list. Every element is multiplied by min(r, c): r the reciprocal root of the sum of squares by
// the two-step iteration (L1: the Newton reciprocal of the sum of magnitudes), c = 1 / sqrt(eps) (L1:
// 1 / eps). The sums and the scaling run on the run kernels for flat tensors, and on the crouton kernels,
// which read and write each position's channels in its blocks, for croutons.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "fp16_norm_common.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "norm_f16/norm_f16.h"

namespace kxn::fp16norm {

namespace {

constexpr const char *kFile = "fp16_l2norm";
constexpr int kUnsupported = 7;

using Ints = ConcreteTensor<Tdefs::Int32>;
using Floats = ConcreteTensor<Tdefs::PlainFloat>;

template <bool L1> struct Factor {
    float c;
    explicit Factor(float eps) : c(L1 ? 1.0f / eps : 1.0f / std::sqrt(eps)) {}
    // The factor of a sum: the iteration's value while it is below the clamp, the clamp otherwise (a NaN
    // iteration included).
    float operator()(float s) const {
        const float r = L1 ? f16norm::recip_newton(s) : f16norm::rsqrt_two_step(s);
        return r < c ? r : c;
    }
};

template <bool L1> void lane_sums(float *sums, const std::uint16_t *x, std::size_t n) {
    if constexpr (L1)
        f16norm::abssum_hf(sums, x, n);
    else
        f16norm::sumsq_hf(sums, x, n);
}

// Element runs of the general form: the lanes are independent, so a run may be as long as the scratch.
constexpr std::size_t kRun = 1024;

bool epsilon_of(const Floats &e, float &eps) {
    if (storage_elements(e) == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:epsilon holds no element\n", kFile, __LINE__);
        return false;
    }
    eps = static_cast<const float *>(const_cast<Floats &>(e).raw_data())[0];
    return true;
}

template <typename T> std::uint64_t elements_of(const T &t) {
    return std::uint64_t(t.dim(0)) * t.dim(1) * t.dim(2) * t.dim(3);
}

} // namespace

template <bool L1, typename T>
int flat_norm_impl(T &out, const T &x, const Ints & /*axes*/, const Ints &plan, const Floats &epsilon) {
    float eps = 0.0f;
    if (!epsilon_of(epsilon, eps)) return kRefused;
    if (storage_elements(plan) < 5) {
        NN_LOG_ERROR("%s:%d::ERROR:the plan holds %llu words, 5 needed\n", kFile, __LINE__,
                     static_cast<unsigned long long>(storage_elements(plan)));
        return kRefused;
    }
    const auto *wp = static_cast<const std::int32_t *>(const_cast<Ints &>(plan).raw_data());
    const std::int32_t w0 = wp[0];
    // The plan comes with the graph: its view must be the tensors' elements exactly.
    const std::uint64_t n = elements_of(x);
    bool ok = n == elements_of(out) && n <= storage_elements(x) && n <= storage_elements(out);
    for (unsigned k = 1; k < 5; ++k)
        ok = ok && wp[k] >= 0;
    const std::uint64_t view = ok ? kxn::ops::saturated_product({std::uint64_t(wp[1]), std::uint64_t(wp[2]),
                                                                 std::uint64_t(wp[3]), std::uint64_t(wp[4])})
                                  : 0;
    if (!ok || view != n) {
        NN_LOG_ERROR("%s:%d::ERROR:plan [%d,%d,%d,%d] does not view the %llu elements of input and output\n", kFile,
                     __LINE__, wp[1], wp[2], wp[3], wp[4], static_cast<unsigned long long>(n));
        return kRefused;
    }
    if (n == 0) return 0;
    const std::size_t w1 = wp[1], w2 = wp[2], w3 = wp[3], w4 = wp[4];
    const Factor<L1> factor(eps);
    const auto *xp = static_cast<const std::uint16_t *>(const_cast<T &>(x).raw_data());
    auto *op = static_cast<std::uint16_t *>(out.raw_data());
    if (w4 == 1 && w0 > 0) {
        // Rows of w3 contiguous elements: lanes of 64 across each row, the halves added, then the tree.
        for (std::size_t i2 = 0; i2 < w2; ++i2) {
            float lanes[64] = {};
            for (std::size_t i1 = 0; i1 < w1; ++i1) {
                const std::uint16_t *row = xp + (i1 * w2 + i2) * w3;
                for (std::size_t v = 0; v < w3; v += 64)
                    lane_sums<L1>(lanes, row + v, std::min<std::size_t>(64, w3 - v));
            }
            float halves[f16norm::kLanes];
            for (unsigned j = 0; j < f16norm::kLanes; ++j)
                halves[j] = lanes[j] + lanes[j + 32];
            const float f = factor(f16norm::adjacent_tree(halves));
            for (std::size_t i1 = 0; i1 < w1; ++i1) {
                const std::size_t at = (i1 * w2 + i2) * w3;
                f16norm::scale_hf(op + at, xp + at, f, w3);
            }
        }
        return 0;
    }
    std::vector<float> sums(std::min(kRun, w4));
    for (std::size_t i2 = 0; i2 < w2; ++i2)
        for (std::size_t j0 = 0; j0 < w4; j0 += kRun) {
            const std::size_t len = std::min(kRun, w4 - j0);
            std::fill(sums.begin(), sums.begin() + len, 0.0f);
            const auto at = [&](std::size_t i1, std::size_t i3) { return ((i1 * w2 + i2) * w3 + i3) * w4 + j0; };
            for (std::size_t i1 = 0; i1 < w1; ++i1)
                for (std::size_t i3 = 0; i3 < w3; ++i3)
                    lane_sums<L1>(sums.data(), xp + at(i1, i3), len);
            for (std::size_t e = 0; e < len; ++e)
                sums[e] = factor(sums[e]);
            for (std::size_t i1 = 0; i1 < w1; ++i1)
                for (std::size_t i3 = 0; i3 < w3; ++i3)
                    f16norm::scale_hf_lanes(op + at(i1, i3), xp + at(i1, i3), sums.data(), len);
        }
    return 0;
}

namespace {

// The list's axes as bits: batch 8, height 4, width 2, depth 1; numbers past 3 (or below 0) are ignored.
unsigned axes_code(const Ints &axes) {
    const std::uint64_t n = std::min<std::uint64_t>(axes.dim(3), storage_elements(axes));
    const auto *a = static_cast<const std::int32_t *>(const_cast<Ints &>(axes).raw_data());
    unsigned code = 0;
    for (std::uint64_t i = 0; i < n; ++i)
        if (a[i] >= 0 && a[i] <= 3) code |= 8u >> a[i];
    return code;
}

// A crouton position's depth chunks, as the crouton kernels take them: from the depth block that holds valid
// channel 0, the code of block lane 0 of the position's column in each block, that channel's lane in the
// first block and the position's column in its pair.
struct PositionChunks {
    std::vector<std::uint16_t *> at;
    unsigned first = 0, lo = 0, column = 0;
    template <typename T> explicit PositionChunks(const T &t) {
        const unsigned pd = t.shape_ptr->pad_offsets[3];
        first = pd / 32;
        lo = pd % 32;
        at.resize((lo + t.dim(3) + 31) / 32);
    }
    template <typename T> void find(const T &t, unsigned n, unsigned h, unsigned w) {
        const unsigned *P = t.shape_ptr->padded_dims;
        const std::uint8_t *o = t.shape_ptr->pad_offsets;
        n += o[0], h += o[1], w += o[2];
        column = w & 1;
        auto *const *tab = t.blocktab_ptr();
        for (std::size_t q = 0; q < at.size(); ++q)
            at[q] = static_cast<std::uint16_t *>(tab[block_index<8, 4>(P, n, h / 8, w / 4, first + unsigned(q))]) +
                    Ldefs::Crouton_16::in_block(h, w, 0);
    }
};

template <bool L1> void position_sums(float *sums, const PositionChunks &x, unsigned D, std::uint32_t fold) {
    if constexpr (L1)
        f16norm::crouton_abssum_hf(sums, x.at.data(), x.column, x.lo, D, fold);
    else
        f16norm::crouton_sumsq_hf(sums, x.at.data(), x.column, x.lo, D, fold);
}
void position_scale(const PositionChunks &out, const PositionChunks &x, unsigned D, const float *factors,
                    std::uint32_t per_channel) {
    f16norm::crouton_scale_hf(out.at.data(), out.column, out.lo, x.at.data(), x.column, x.lo, D, factors, per_channel);
}

} // namespace

template <bool L1, typename T>
int crouton_norm_impl(T &out, const T &x, const Ints &axes, const Ints & /*plan*/, const Floats &epsilon) {
    float eps = 0.0f;
    if (!epsilon_of(epsilon, eps)) return kRefused;
    bool same = true;
    for (unsigned k = 0; k < 4; ++k)
        same = same && out.dim(k) == x.dim(k);
    if (!same || !padded_fits(x) || !padded_fits(out)) {
        NN_LOG_ERROR("%s:%d::ERROR:input and output differ in shape or in their blocks\n", kFile, __LINE__);
        return kRefused;
    }
    const unsigned code = axes_code(axes);
    if (code == 0 || (L1 && code != 1)) {
        NN_LOG_ERROR("%s:%d::ERROR:%s over axis code %u is not handled\n", kFile, __LINE__, L1 ? "L1 norm" : "L2 norm",
                     code);
        return kUnsupported;
    }
    const Factor<L1> factor(eps);
    const unsigned dims[3] = {x.dim(0), x.dim(1), x.dim(2)}, D = x.dim(3);
    const bool over[3] = {(code & 8) != 0, (code & 4) != 0, (code & 2) != 0}, depth = (code & 1) != 0;
    unsigned outer[3], inner[3];
    for (unsigned k = 0; k < 3; ++k) {
        outer[k] = over[k] ? 1 : dims[k];
        inner[k] = over[k] ? dims[k] : 1;
    }
    // The positions of one outer tuple (a, b, c), row-major over the normalized spatial axes.
    const auto each = [&](unsigned a, unsigned b, unsigned c, auto &&fn) {
        for (unsigned i = 0; i < inner[0]; ++i)
            for (unsigned j = 0; j < inner[1]; ++j)
                for (unsigned k = 0; k < inner[2]; ++k)
                    fn(over[0] ? i : a, over[1] ? j : b, over[2] ? k : c);
    };
    if (D == 0) return 0;
    // Each position read and written in its blocks by the crouton kernels.
    PositionChunks xc(x), oc(out);
    std::vector<float> sums(32 * xc.at.size());
    for (unsigned a = 0; a < outer[0]; ++a)
        for (unsigned b = 0; b < outer[1]; ++b)
            for (unsigned c = 0; c < outer[2]; ++c) {
                if (depth) {
                    // Channel d into block lane (d + lo) mod 32, position after position; then the lanes in
                    // channel order (lane j for the channels d = j mod 32) for the tree.
                    float lanes[f16norm::kLanes] = {}, ordered[f16norm::kLanes];
                    each(a, b, c, [&](unsigned n, unsigned h, unsigned w) {
                        xc.find(x, n, h, w);
                        position_sums<L1>(lanes, xc, D, 1);
                    });
                    for (unsigned j = 0; j < f16norm::kLanes; ++j)
                        ordered[j] = lanes[(j + xc.lo) % f16norm::kLanes];
                    const float f = factor(f16norm::adjacent_tree(ordered));
                    each(a, b, c, [&](unsigned n, unsigned h, unsigned w) {
                        xc.find(x, n, h, w);
                        oc.find(out, n, h, w);
                        position_scale(oc, xc, D, &f, 0);
                    });
                    continue;
                }
                // Each channel's sum over the positions in their order, then its own factor.
                std::fill(sums.begin(), sums.end(), 0.0f);
                each(a, b, c, [&](unsigned n, unsigned h, unsigned w) {
                    xc.find(x, n, h, w);
                    position_sums<L1>(sums.data(), xc, D, 0);
                });
                for (unsigned d = 0; d < D; ++d)
                    sums[d + xc.lo] = factor(sums[d + xc.lo]);
                each(a, b, c, [&](unsigned n, unsigned h, unsigned w) {
                    xc.find(x, n, h, w);
                    oc.find(out, n, h, w);
                    position_scale(oc, xc, D, sums.data(), 1);
                });
            }
    return 0;
}

} // namespace kxn::fp16norm

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using Ints = CT<Int32>;
using Floats = CT<PlainFloat>;
template <bool L1, typename T>
using FlatOp = kxn::ops::ImplOp<&kxn::fp16norm::flat_norm_impl<L1, T>, T, T, Ints, Ints, Floats>;
template <bool L1, typename T>
using CroutonOp = kxn::ops::ImplOp<&kxn::fp16norm::crouton_norm_impl<L1, T>, T, T, Ints, Ints, Floats>;

constexpr kxn::OpImplDef kFp16L2NormOps[] = {
    kxn::op_entry<FlatOp<false, CT<PlainFloat16_TCM>>>("v::norm.fp16.tcm", "norm.fp16.tcm@Fe*2.fi*2.ff"),
    kxn::op_entry<CroutonOp<false, CT<F16Crouton_TCM>>>("v::norm.fp16.tcm", "norm.fp16.tcm@Ce*2.fi*2.ff"),
    kxn::op_entry<FlatOp<false, CT<PlainFloat16>>>("v::norm.fp16", "norm.fp16@fe*2.fi*2.ff"),
    kxn::op_entry<CroutonOp<false, CT<F16Crouton>>>("v::norm.fp16", "norm.fp16@ce*2.fi*2.ff"),
    kxn::op_entry<FlatOp<true, CT<PlainFloat16_TCM>>>("v::l1_norm.fp16.tcm", "l1_norm.fp16.tcm@Fe*2.fi*2.ff"),
    kxn::op_entry<CroutonOp<true, CT<F16Crouton_TCM>>>("v::l1_norm.fp16.tcm", "l1_norm.fp16.tcm@Ce*2.fi*2.ff"),
};
static_assert(std::size(kFp16L2NormOps) == 6);

} // namespace

KXN_OP_FILE("norm/fp16_l2norm", kFp16L2NormOps)
