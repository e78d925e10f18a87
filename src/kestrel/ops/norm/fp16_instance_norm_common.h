/*
 * Computes fp16 instance norm on croutons, 32 channels at a time. welford_partial_sums folds a
 * tile's positions into a mean row and an M2 row per batch; once these have been merged and turned
 * into mean x gamma and rstd, instance_norm_apply uses them on whole blocks. preprocess_gamma
 * supplies the doubled gamma layout that the apply step indexes. Each function checks dims and
 * storage before it touches data and returns kRefused on a mismatch.
 */
#ifndef KXN_OPS_NORM_FP16_INSTANCE_NORM_COMMON_H
#define KXN_OPS_NORM_FP16_INSTANCE_NORM_COMMON_H

// The fp16 instance-norm chain's steps, shared by the current and the older operator sets (whose
// intermediate words are binary32 here as well): the tile's Welford partial moments, gamma's pair
// duplication, and the apply step from merged moments.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "fp16_welford.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "welford/welford.h"

namespace kxn::fp16norm {

// Per batch and chunk, the tile's elements in order (rows, then columns, a column pair from one half-row
// with the even column first), each with the next weight row of 32 floats.
template <typename P, typename X, typename T>
int welford_partial_sums(const char *file, P &partial, const X &x, const T &weights) {
    const unsigned B = x.dim(0), H = x.dim(1), W = x.dim(2), C = x.dim(3);
    const std::uint32_t chunks = chunks_of(C);
    const std::uint64_t positions = std::uint64_t(H) * W;
    // The loops below index blocks from h and w without pad offsets, so the data must start at the
    // origin. The table needs 32 floats per position: H = 4 and W = 6 take 24 x 32 = 768.
    if (!layernorm::starts_at_origin(file, x) || !holds(file, "weight table", weights, kLanes * positions) ||
        !moments_fit(file, "partial moments", partial, B, std::uint64_t(kLanes) * chunks))
        return kRefused;
    const unsigned *Px = x.shape_ptr->padded_dims;
    // Block indices come from the padded dims, so these must be whole blocks and the table must
    // hold them all: one batch padded to 16 x 8 x 64 needs 2 x 2 x 2 = 8 entries.
    if (Px[1] % 8 != 0 || Px[2] % 4 != 0 || Px[3] % 32 != 0 ||
        std::uint64_t(B) * (Px[1] / 8) * (Px[2] / 4) * (Px[3] / 32) > x.blocktab_len()) {
        NN_LOG_ERROR("%s:%d::ERROR:the input's blocks do not cover its dims\n", file, __LINE__);
        return kRefused;
    }
    const auto *rows = static_cast<const float *>(const_cast<T &>(weights).raw_data());
    void *const *tab = x.blocktab_ptr();
    for (unsigned b = 0; b < B; ++b)
        for (std::uint32_t q = 0; q < chunks; ++q) {
            float mean[kLanes] = {}, m2[kLanes] = {};
            // k restarts for each batch and chunk, since every one of them walks the same
            // positions and reuses the same weight rows.
            std::uint64_t k = 0;
            for (unsigned h = 0; h < H; ++h)
                for (unsigned w = 0; w < W; w += 2) {
                    const auto *block =
                        static_cast<const std::uint16_t *>(tab[block_index<8, 4>(Px, b, h / 8, w / 4, q)]);
                    // An odd width ends in a single column: W = 5 gives 2, 2, 1, so k advances by
                    // 5 per row and stays equal to h x W + w.
                    const std::uint32_t cols = std::min(2u, W - w);
                    kxn::welford::welford_update_pair_hf(mean, m2, block + kxn::crouton_run_offset(2, h, w), cols,
                                                         rows + kLanes * k);
                    k += cols;
                }
            // All 32 lanes are stored even if C ends inside the chunk, which is why the fit check
            // counts whole chunks and not C.
            std::copy_n(mean, kLanes, moment_row(partial, b, 0) + 32 * q);
            std::copy_n(m2, kLanes, moment_row(partial, b, 1) + 32 * q);
        }
    return 0;
}

// out(b, h, w, 2c) = out(b, h, w, 2c + 1) = in(b, h, w, c), each tensor with its own dims.
template <typename T> int preprocess_gamma(const char *file, T &out, const T &in) {
    const unsigned B = in.dim(0), H = in.dim(1), W = in.dim(2), C = in.dim(3);
    // The output may be larger than needed. Doubling C in 64 bits keeps a huge channel count from
    // wrapping past the check.
    if (out.dim(0) < B || out.dim(1) < H || out.dim(2) < W || std::uint64_t(out.dim(3)) < 2 * std::uint64_t(C)) {
        NN_LOG_ERROR("%s:%d::ERROR:gamma pairs of dims %u,%u,%u,%u cannot hold gamma of dims %u,%u,%u,%u\n", file,
                     __LINE__, out.dim(0), out.dim(1), out.dim(2), out.dim(3), B, H, W, C);
        return kRefused;
    }
    // Values move as raw 16-bit words, so no rounding or conversion takes place.
    const auto *i = static_cast<const std::uint16_t *>(const_cast<T &>(in).raw_data());
    auto *o = static_cast<std::uint16_t *>(out.raw_data());
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h = 0; h < H; ++h)
            for (unsigned w = 0; w < W; ++w) {
                const std::uint16_t *src = i + ((std::size_t(b) * H + h) * W + w) * C;
                // The output has its own strides, as its dims may exceed the input's.
                std::uint16_t *dst = o + ((std::size_t(b) * out.dim(1) + h) * out.dim(2) + w) * out.dim(3);
                // Source channel 2 lands in elements 4 and 5; with C = 3 and an output depth of 8,
                // elements 6 and 7 keep their old contents.
                for (unsigned c = 0; c < C; ++c)
                    dst[2 * c] = dst[2 * c + 1] = src[c];
            }
    return 0;
}

// Whole blocks of every chunk: ((x g) - mean x gamma) rstd + beta, from the merged moments of the batch.
template <bool Relu, typename X, typename M, typename G, typename Be>
int instance_norm_apply(const char *file, X &out, const X &x, const M &merged, const G &gamma, const Be &beta) {
    const unsigned B = x.dim(0), H = x.dim(1), W = x.dim(2);
    const std::uint32_t chunks = chunks_of(x.dim(3));
    const std::uint64_t lanes = std::uint64_t(kLanes) * chunks;
    const std::uint64_t gamma_row = std::uint64_t(gamma.dim(1)) * gamma.dim(2) * gamma.dim(3);
    // Empty input is accepted first, which also keeps B - 1 from wrapping at B = 0. The last batch
    // needs only the part that is read: with B = 2, gamma_row = 128 and lanes = 32, gamma must
    // hold 128 + 64 = 192 elements.
    const bool params =
        B == 0 || chunks == 0 ||
        (moments_fit(file, "merged moments", merged, B, lanes) && beta.dim(0) >= B && beta.dim(3) >= lanes &&
         gamma.dim(0) >= B && gamma_row >= 2 * lanes &&
         holds(file, "gamma", gamma, std::uint64_t(B - 1) * gamma_row + 2 * lanes) &&
         holds(file, "beta", beta, std::uint64_t(B - 1) * beta.dim(1) * beta.dim(2) * beta.dim(3) + lanes));
    if (!params) {
        NN_LOG_ERROR("%s:%d::ERROR:moments, gamma or beta do not cover %u batches of %llu channels\n", file, __LINE__,
                     B, static_cast<unsigned long long>(lanes));
        return kRefused;
    }
    // One index computed from x's padded dims serves both block tables, so this check has to come
    // before the walk.
    if (!block_walk_fits(file, out, x)) return kRefused;
    const unsigned *P = x.shape_ptr->padded_dims;
    const auto *g = static_cast<const std::uint16_t *>(const_cast<G &>(gamma).raw_data());
    const auto *be = static_cast<const float *>(const_cast<Be &>(beta).raw_data());
    void *const *ot = out.blocktab_ptr();
    void *const *it = x.blocktab_ptr();
    for (unsigned b = 0; b < B; ++b)
        for (std::uint32_t q = 0; q < chunks; ++q) {
            const float *m = moment_row(merged, b, 0) + 32 * q, *r = moment_row(merged, b, 1) + 32 * q;
            const float *bq = be + std::size_t(b) * beta.dim(1) * beta.dim(2) * beta.dim(3) + 32 * q;
            // Gamma holds two entries per channel, hence 64 per chunk where the other rows advance
            // by 32: channel 33 has its pair at 66 and 67.
            const std::uint16_t *gq = g + b * gamma_row + 64 * q;
            // Block counts round up, so H = 10 visits two block rows and the padding inside the
            // last one is computed as well.
            for (unsigned hb = 0; 8 * hb < H; ++hb)
                for (unsigned wb = 0; 4 * wb < W; ++wb) {
                    const std::size_t at = block_index<8, 4>(P, b, hb, wb, q);
                    kxn::welford::instnorm_apply_hf_block(ot[at], it[at], gq, m, r, bq, 8, Relu ? 1u : 0u);
                }
        }
    return 0;
}

} // namespace kxn::fp16norm

#endif
