#ifndef KXN_OPS_NORM_LAYERNORM_COMMON_H
#define KXN_OPS_NORM_LAYERNORM_COMMON_H

// What the quantized layer-norm operators share: the checks that every stream they read or write lies
// inside its tensor (the lengths come with the graph), the crouton walks' block addressing, and the
// scalar operands.

#include <algorithm>
#include <array>
#include <cstdint>

#include "code_op.h"
#include "element_access.h"
#include "graph_unary_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/shape_tensor.h"
#include "kxn/status.h"

namespace kxn::layernorm {

using kxn::codeop::storage_elements;

inline constexpr int kRefused = kxn::kStatusFailed;

inline std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
    return (a + b - 1) / b;
}

// Streams of `len` elements at element offsets 0, len, 2 len ... (n of them) of which each is read or
// written up to `used` elements: true when len covers `used` (streams do not run into each other) and the
// last one ends inside the storage; logged otherwise.
template <typename T>
bool streams_fit(const char *file, const char *what, const T &t, std::uint64_t len, unsigned n, std::uint64_t used) {
    const std::uint64_t have = storage_elements(t);
    if (used == 0 || (len >= used && (n - 1) * len + used <= have)) return true;
    NN_LOG_ERROR("%s:%d::ERROR:%s streams of %llu elements in storage of %llu, %u streams need %llu each\n", file,
                 __LINE__, what, static_cast<unsigned long long>(len), static_cast<unsigned long long>(have), n,
                 static_cast<unsigned long long>(used));
    return false;
}

// Crouton walks that address blocks from the table's origin: the valid region must start there.
template <typename T> bool starts_at_origin(const char *file, const T &t) {
    const std::uint8_t *p = t.shape_ptr->pad_offsets;
    if ((p[0] | p[1] | p[2] | p[3]) == 0) return true;
    NN_LOG_ERROR("%s:%d::ERROR:the walk needs the valid region at the first block's origin (pads %u %u %u %u)\n", file,
                 __LINE__, unsigned(p[0]), unsigned(p[1]), unsigned(p[2]), unsigned(p[3]));
    return false;
}

// The reshaped position order covers one block row.
inline bool one_block_row(const char *file, unsigned h) {
    if (h <= 8) return true;
    NN_LOG_ERROR("%s:%d::ERROR:the reshaped form takes at most 8 rows, not %u\n", file, __LINE__, h);
    return false;
}

// The block table index of block (b, hb, wb, db) of a crouton of padded dims P and block shape BH x BW.
template <unsigned BH, unsigned BW>
inline std::size_t block_index(const unsigned *P, std::size_t b, std::size_t hb, std::size_t wb, std::size_t db) {
    return ((b * (P[1] / BH) + hb) * (P[2] / BW) + wb) * (P[3] / 32) + db;
}

// A float scalar operand: a scalar, or the first element of a tensor that holds one.
inline bool first_real(const char *file, const Tensor &t, float &v) {
    if (t.rank() != 0 && t.total_storage_elements() == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:a scalar operand holds no element\n", file, __LINE__);
        return false;
    }
    v = kxn::ops::scalar_at_origin(t);
    return true;
}
inline std::int32_t int_value(const TensorSclrDT<DType::Int32> &t) {
    return t.value;
}
inline float float_value(const TensorSclrDT<DType::Float32> &t) {
    return t.value;
}

// int -> float -> int by truncation, saturating, as the operators convert their zero points.
inline std::int32_t through_float(std::int64_t z) {
    const float f = static_cast<float>(z);
    if (f >= 2147483648.0f) return 2147483647;
    if (f < -2147483648.0f) return -2147483647 - 1;
    return static_cast<std::int32_t>(f);
}
// Round half away from zero, truncated into int32 (saturating; NaN gives 0).
inline std::int32_t rafz_int32(double t) {
    if (t != t) return 0;
    t += t < 0 ? -0.5 : 0.5;
    if (t >= 2147483647.0) return 2147483647;
    if (t <= -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(t);
}
// Prepared beta: the rounded value plus the zero point (32-bit, wrapping), or 0x7FFFFFFF for a negative one.
inline std::int32_t beta_word(std::int32_t rounded, std::int32_t z) {
    if (z < 0) return 2147483647;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(rounded) + static_cast<std::uint32_t>(z));
}

// Float parameters per channel for depth blocks k0 .. k0 + n - 1, 32 per block, channels at or beyond C 0.
inline void float_channels(float *dst, const float *src, std::uint64_t C, std::uint64_t k0, std::uint64_t n) {
    for (std::uint64_t j = 0; j < 32 * n; ++j) {
        const std::uint64_t c = 32 * k0 + j;
        dst[j] = c < C ? src[c] : 0.0f;
    }
}

// The float gamma and beta preparations of the RMS norms and the older layer-norm set: every stored element of
// the input (the product of its allocated dims) scaled by 1 / scale and, for beta, offset by the zero point,
// into the same place of the output. The RMS forms divide by the scale; the older set multiplies by its
// single-precision reciprocal.
template <typename O, typename I>
int scale_params(const char *file, O &out, const I &in, float scale, float zero, bool divide) {
    const std::uint64_t n = storage_elements(in);
    if (storage_elements(out) < n) {
        NN_LOG_ERROR("%s:%d::ERROR:prepared parameters of %llu elements for %llu\n", file, __LINE__,
                     static_cast<unsigned long long>(storage_elements(out)), static_cast<unsigned long long>(n));
        return kRefused;
    }
    const auto *src = static_cast<const float *>(in.storage);
    auto *dst = static_cast<float *>(out.storage);
    const float inv = 1.0f / scale;
    if (divide)
        for (std::uint64_t i = 0; i < n; ++i)
            dst[i] = src[i] / scale + zero;
    else
        for (std::uint64_t i = 0; i < n; ++i)
            dst[i] = src[i] * inv + zero;
    return 0;
}

template <typename T> std::array<unsigned, 4> dims_of(const T &t) {
    return {t.dim(0), t.dim(1), t.dim(2), t.dim(3)};
}

// The output's computed dims and the state they give: 2 with a zero dim, 1 below the output's max dims,
// else 0; dims the output cannot hold are refused (5).
template <typename O> int set_computed(const char *file, O &out, const std::array<unsigned, 4> &dims) {
    const int state = kxn::dataprep::dynamic_state_for(dims.data(), out.max_dims());
    if (state < 0) {
        NN_LOG_ERROR("%s:%d::ERROR:computed dims [%u,%u,%u,%u] exceed the output's max dims\n", file, __LINE__, dims[0],
                     dims[1], dims[2], dims[3]);
        return 5;
    }
    out.dynshape_ptr->set_state(static_cast<DynamicStatus>(state));
    out.dynshape_ptr->set_dims(dims);
    return static_cast<int>(out.get_dynamic_state()) & 0xFF;
}

template <typename O> std::array<unsigned, 4> max_of(const O &out) {
    const unsigned *m = out.max_dims();
    return {m[0], m[1], m[2], m[3]};
}

} // namespace kxn::layernorm

#endif
