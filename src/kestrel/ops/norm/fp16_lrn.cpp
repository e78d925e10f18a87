// Local response normalization of fp16 tensors in TCM, y = x (bias + alpha S)^(-beta) with S the sum of
// squares over a window: across channels in one operator, or within a channel as a vertical pass (window sums
// of squares over rows, kept as binary32) and a horizontal pass that sums those over columns and applies
// the power. Elements outside the tensor count as 0; windows are cut at the tensor's edges, and a radius
// past the vector unit's lane shifts simply takes the wider window here. The kernels run on contiguous runs
// of a row: a flat tensor's own, a copy of a crouton's.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "fp16_norm_common.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/layout_crouton.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "norm_f16/norm_f16.h"
#include "sqnorm/sqnorm.h"

namespace {

constexpr const char *kFile = "fp16_lrn";

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using Floats = CT<PlainFloat>;
using Ints = CT<Int32>;
using kxn::fp16norm::kRefused;

struct Params {
    float alpha, beta, bias;
    unsigned r;
};
bool params_of(const Floats &alpha, const Floats &beta, const Floats &bias, const Ints &radius, Params &p) {
    using kxn::fp16norm::storage_elements;
    if (storage_elements(alpha) == 0 || storage_elements(beta) == 0 || storage_elements(bias) == 0 ||
        storage_elements(radius) == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:a parameter holds no element\n", kFile, __LINE__);
        return false;
    }
    p.alpha = *static_cast<const float *>(const_cast<Floats &>(alpha).raw_data());
    p.beta = *static_cast<const float *>(const_cast<Floats &>(beta).raw_data());
    p.bias = *static_cast<const float *>(const_cast<Floats &>(bias).raw_data());
    const float rf = static_cast<float>(*static_cast<const std::int32_t *>(const_cast<Ints &>(radius).raw_data()));
    p.r = rf >= 1.0f ? static_cast<unsigned>(std::min(rf, 65535.0f)) : 0u;
    return true;
}

// Element access of the flat and crouton forms: code(b, h, w, c) of a half tensor, word(...) of the
// height sums (binary32 in an Int32 tensor), each crouton at its padded coordinates.
struct Flat {
    static constexpr bool direct = true;
    template <typename T> static bool fits(const T &t) {
        return std::uint64_t(t.dim(0)) * t.dim(1) * t.dim(2) * t.dim(3) <= kxn::fp16norm::storage_elements(t);
    }
    template <typename T> static auto *at(const T &t, unsigned b, unsigned h, unsigned w, unsigned c) {
        using E = std::conditional_t<sizeof(typename T::element_type) == 2, std::uint16_t, float>;
        return static_cast<E *>(const_cast<T &>(t).raw_data()) +
               ((std::size_t(b) * t.dim(1) + h) * t.dim(2) + w) * t.dim(3) + c;
    }
};
struct Crouton {
    static constexpr bool direct = false;
    template <typename T> static bool fits(const T &t) {
        if constexpr (sizeof(typename T::element_type) == 2)
            return kxn::fp16norm::padded_fits(t);
        else {
            const unsigned *P = t.shape_ptr->padded_dims;
            const std::uint8_t *o = t.shape_ptr->pad_offsets;
            if (P[1] % 8 != 0 || P[2] % 2 != 0 || P[3] % 32 != 0) return false;
            for (unsigned k = 0; k < 4; ++k)
                if (std::uint64_t(o[k]) + t.dim(k) > P[k]) return false;
            return std::uint64_t(P[0]) * (P[1] / 8) * (P[2] / 2) * (P[3] / 32) <= t.blocktab_len();
        }
    }
    template <typename T> static auto *at(const T &t, unsigned b, unsigned h, unsigned w, unsigned c) {
        if constexpr (sizeof(typename T::element_type) == 2) {
            return kxn::fp16norm::code_at(t, b, h, w, c);
        } else {
            const unsigned *P = t.shape_ptr->padded_dims;
            const std::uint8_t *o = t.shape_ptr->pad_offsets;
            b += o[0], h += o[1], w += o[2], c += o[3];
            return static_cast<float *>(
                       t.blocktab_ptr()[kxn::fp16norm::block_index<8, 2>(P, b, h / 8, w / 2, c / 32)]) +
                   Ldefs::Crouton_32::in_block(h, w, c);
        }
    }
};

template <typename A, typename... T> bool same_dims(const A &a, const T &...t) {
    bool ok = true;
    for (unsigned k = 0; k < 4; ++k)
        ok = ok && ((t.dim(k) == a.dim(k)) && ...);
    return ok;
}

// Rows h0 .. h1 - 1 of batch b as one flat run of (h1 - h0) W C elements: the tensor's own storage for
// flat tensors, a copy for croutons (copied back by put_rows), so that the kernels run on contiguous runs.
template <class L, typename T, typename E>
E *get_rows(const T &t, unsigned b, unsigned h0, unsigned h1, std::vector<E> &buf) {
    if constexpr (L::direct) {
        return reinterpret_cast<E *>(L::at(t, b, h0, 0, 0));
    } else {
        const unsigned W = t.dim(2), C = t.dim(3);
        buf.resize(std::size_t(h1 - h0) * W * C);
        E *o = buf.data();
        for (unsigned h = h0; h < h1; ++h)
            for (unsigned w = 0; w < W; ++w)
                for (unsigned c = 0; c < C; ++c)
                    *o++ = *reinterpret_cast<const E *>(L::at(t, b, h, w, c));
        return buf.data();
    }
}
template <class L, typename T, typename E> void put_rows(T &t, unsigned b, unsigned h0, unsigned h1, const E *run) {
    if constexpr (!L::direct) {
        for (unsigned h = h0; h < h1; ++h)
            for (unsigned w = 0; w < t.dim(2); ++w)
                for (unsigned c = 0; c < t.dim(3); ++c)
                    *reinterpret_cast<E *>(L::at(t, b, h, w, c)) = *run++;
    }
}

template <class L, typename X>
int lrn_across_channel(X &out, const X &x, const Floats &alpha, const Floats &beta, const Floats &bias,
                       const Ints &radius) {
    Params p;
    if (!params_of(alpha, beta, bias, radius, p)) return kRefused;
    if (!same_dims(x, out) || !L::fits(x) || !L::fits(out)) {
        NN_LOG_ERROR("%s:%d::ERROR:input and output differ in shape or in their storage\n", kFile, __LINE__);
        return kRefused;
    }
    const kxn::LrnHalfConsts k{p.alpha, p.beta, p.bias};
    const unsigned C = x.dim(3), W = x.dim(2);
    std::vector<float> sq(C + 2 * std::size_t(std::min(p.r, C)));
    std::vector<std::uint16_t> xs, ys(L::direct ? 0 : std::size_t(W) * C);
    // A row of positions at a time, each position's channels one kernel call.
    for (unsigned b = 0; b < x.dim(0); ++b)
        for (unsigned h = 0; h < x.dim(1); ++h) {
            const std::uint16_t *xr = get_rows<L>(x, b, h, h + 1, xs);
            std::uint16_t *yr = L::direct ? L::at(out, b, h, 0, 0) : ys.data();
            for (unsigned w = 0; w < W; ++w)
                lrn_across_hf(yr + std::size_t(w) * C, xr + std::size_t(w) * C, sq.data(), C, p.r, &k);
            put_rows<L>(out, b, h, h + 1, yr);
        }
    return 0;
}

template <class L, typename S, typename X> int sum_height(S &sums, const X &x, const Ints &radius) {
    if (kxn::fp16norm::storage_elements(radius) == 0) return kRefused;
    const float rf = static_cast<float>(*static_cast<const std::int32_t *>(const_cast<Ints &>(radius).raw_data()));
    const unsigned r = rf >= 1.0f ? static_cast<unsigned>(std::min(rf, 65535.0f)) : 0u;
    if (!same_dims(x, sums) || !L::fits(x) || !L::fits(sums)) {
        NN_LOG_ERROR("%s:%d::ERROR:input and height sums differ in shape or in their storage\n", kFile, __LINE__);
        return kRefused;
    }
    const unsigned H = x.dim(1);
    const std::size_t row = std::size_t(x.dim(2)) * x.dim(3);
    std::vector<std::uint16_t> xs;
    std::vector<float> ts(L::direct ? 0 : std::size_t(H) * row);
    std::vector<const std::uint16_t *> rows;
    for (unsigned b = 0; b < x.dim(0) && H > 0; ++b) {
        // The batch's plane as flat rows of W C codes; every output row the sum over its window's rows.
        const std::uint16_t *plane = get_rows<L>(x, b, 0, H, xs);
        float *tp = L::direct ? L::at(sums, b, 0, 0, 0) : ts.data();
        for (unsigned h = 0; h < H; ++h) {
            rows.clear();
            for (unsigned i = h > r ? h - r : 0; i <= std::min(h + r, H - 1); ++i)
                rows.push_back(plane + i * row);
            lrn_row_squares_hf(tp + h * row, rows.data(), static_cast<std::uint32_t>(rows.size()),
                               static_cast<std::uint32_t>(row));
        }
        put_rows<L>(sums, b, 0, H, tp);
    }
    return 0;
}

template <class L, typename X, typename S>
int sum_width(X &out, const X &x, const S &sums, const Floats &alpha, const Floats &beta, const Floats &bias,
              const Ints &radius) {
    Params p;
    if (!params_of(alpha, beta, bias, radius, p)) return kRefused;
    if (!same_dims(x, out, sums) || !L::fits(x) || !L::fits(out) || !L::fits(sums)) {
        NN_LOG_ERROR("%s:%d::ERROR:input, output and height sums differ in shape or in their storage\n", kFile,
                     __LINE__);
        return kRefused;
    }
    const kxn::LrnHalfConsts k{p.alpha, p.beta, p.bias};
    const unsigned W = x.dim(2), C = x.dim(3);
    std::vector<std::uint16_t> xs, ys(L::direct ? 0 : std::size_t(W) * C);
    std::vector<float> ts;
    std::vector<const float *> cols;
    for (unsigned b = 0; b < x.dim(0); ++b)
        for (unsigned h = 0; h < x.dim(1) && W > 0; ++h) {
            const std::uint16_t *xr = get_rows<L>(x, b, h, h + 1, xs);
            const float *tr = get_rows<L>(sums, b, h, h + 1, ts);
            std::uint16_t *yr = L::direct ? L::at(out, b, h, 0, 0) : ys.data();
            for (unsigned w = 0; w < W; ++w) {
                cols.clear();
                for (unsigned i = w > p.r ? w - p.r : 0; i <= std::min(w + p.r, W - 1); ++i)
                    cols.push_back(tr + std::size_t(i) * C);
                lrn_cols_apply_hf(yr + std::size_t(w) * C, xr + std::size_t(w) * C, cols.data(),
                                  static_cast<std::uint32_t>(cols.size()), C, &k);
            }
            put_rows<L>(out, b, h, h + 1, yr);
        }
    return 0;
}

template <class L, typename X>
using AcrossOp = kxn::ops::ImplOp<&lrn_across_channel<L, X>, X, X, Floats, Floats, Floats, Ints>;
template <class L, typename S, typename X> using HeightOp = kxn::ops::ImplOp<&sum_height<L, S, X>, S, X, Ints>;
template <class L, typename X, typename S>
using WidthOp = kxn::ops::ImplOp<&sum_width<L, X, S>, X, X, S, Floats, Floats, Floats, Ints>;

using Fe = CT<PlainFloat16_TCM>;
using Ce = CT<F16Crouton_TCM>;
using Fi = CT<Int32_TCM>;
using Ci = CT<Int32Crouton_TCM>;

constexpr kxn::OpImplDef kFp16LrnOps[] = {
    kxn::op_entry<AcrossOp<Flat, Fe>>("v::LrnAccChannelImp.fp16.tcm", "LrnAccChannelImp.fp16.tcm@Fe*2.ff*3.fi"),
    kxn::op_entry<AcrossOp<Crouton, Ce>>("v::LrnAccChannelImp.fp16.tcm", "LrnAccChannelImp.fp16.tcm@Ce*2.ff*3.fi"),
    kxn::op_entry<WidthOp<Flat, Fe, Fi>>("v::SummationAlongWidth.fp16.tcm",
                                         "SummationAlongWidth.fp16.tcm@Fe*2.Fi.ff*3.fi"),
    kxn::op_entry<WidthOp<Crouton, Ce, Ci>>("v::SummationAlongWidth.fp16.tcm",
                                            "SummationAlongWidth.fp16.tcm@Ce*2.Ci.ff*3.fi"),
    kxn::op_entry<HeightOp<Flat, Fi, Fe>>("v::SummationAlongHeight.fp16.tcm", "SummationAlongHeight.fp16.tcm@Fi.Fe.fi"),
    kxn::op_entry<HeightOp<Crouton, Ci, Ce>>("v::SummationAlongHeight.fp16.tcm",
                                             "SummationAlongHeight.fp16.tcm@Ci.Ce.fi"),
};
static_assert(std::size(kFp16LrnOps) == 6);

} // namespace

KXN_OP_FILE("norm/fp16_lrn", kFp16LrnOps)
