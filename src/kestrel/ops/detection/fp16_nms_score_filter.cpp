// The score filter on half scores: the first stage of the regular split suppression for fp16 graphs. The
// dense form widens every score's bits (sign-extended) to a word; the compact form keeps, per row, the
// scores strictly above the threshold as (position << 16) | half bits words with a count per row. For a
// negative threshold every score is first raised by fp16(-t) (a half add, rounded to nearest even) and the
// threshold is +0; the raised score is what the word carries. The ".non.tcm" compact instance orders each
// 64-position chunk's words through the vector sort: the selected odd positions descending, then the selected
// even positions descending.
//
// Host decisions: rows, counts and flags that the outputs cannot hold are refused with 255 before any write.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bitonic/bitonic.h"
#include "detection_tensors.h"
#include "impl_op.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace kxn::detection {

namespace {

constexpr const char *kFile = "fp16_nms_score_filter";
constexpr int kRefused = 255, kUnsupported = 7;

enum class Form { dense, compact, compact_sorted };

// One chunk of at most 64 positions from c0 (end excluded) through the vector sort: its odd and its even
// positions as two groups of 32 words, the unselected ones 0, sorted descending in one call (a selected word is
// never 0: its score bits are above +0), then the selected odd positions' words and the even ones' from dst.
// Returns how many were written.
template <typename Take> std::int32_t chunk_by_sort(std::int32_t *dst, std::int64_t c0, std::int64_t end, Take take) {
    constexpr std::int64_t kGroup = bitonic::kLanes;
    alignas(128) std::uint32_t sorted[2][kGroup];
    VexaVector fresh[2];
    std::uint32_t words[2][kGroup] = {};
    std::int32_t kept[2] = {0, 0};
    for (std::int64_t k = c0; k < end; ++k) {
        const int g = (k - c0) % 2 == 1 ? 0 : 1; // group 0 the odd positions
        std::uint32_t word = 0;
        if (take(k, word)) {
            words[g][(k - c0) / 2] = word;
            ++kept[g];
        }
    }
    if (kept[0] + kept[1] == 0) return 0;
    std::memcpy(fresh[0].bytes, words[0], sizeof words[0]);
    std::memcpy(fresh[1].bytes, words[1], sizeof words[1]);
    bitonic_sort_words_alt(sorted[0], sorted[1], 0, &fresh[0], &fresh[1]);
    std::memcpy(dst, sorted[0], static_cast<std::size_t>(kept[0]) * sizeof(std::int32_t));
    std::memcpy(dst + kept[0], sorted[1], static_cast<std::size_t>(kept[1]) * sizeof(std::int32_t));
    return kept[0] + kept[1];
}

} // namespace

template <Form F>
int score_filter_impl_fp16(Tensor &out0, Tensor &out1, Tensor &out2, Tensor &out3, const Tensor &scores,
                           const Tensor &threshold) {
    const auto w0 = flat<std::int32_t>(out0, DType::Int32);
    const auto w1 = flat<std::int32_t>(out1, DType::Int32);
    const auto w2 = flat<std::int32_t>(out2, DType::Int32);
    const auto w3 = flat<std::uint16_t>(out3, DType::Float16);
    const auto s = flat<const std::uint16_t>(scores, DType::Float16);
    if (!w0.ok || !w1.ok || !w2.ok || !w3.ok || !s.ok) return kUnsupported;
    if (w3.n == 0 || threshold.total_storage_elements() == 0) {
        NN_LOG_ERROR("%s:1001::ERROR:a threshold tensor holds no element\n", kFile);
        return kRefused;
    }
    const std::int64_t H = static_cast<std::int64_t>(dim(scores, 1)), W = static_cast<std::int64_t>(dim(scores, 2)),
                       D = static_cast<std::int64_t>(dim(scores, 3));
    const std::int64_t oh = static_cast<std::int64_t>(dim(out0, 1)), ow = static_cast<std::int64_t>(dim(out0, 2)),
                       od = static_cast<std::int64_t>(dim(out0, 3));
    const std::int64_t fw = static_cast<std::int64_t>(dim(out2, 2)), fd = static_cast<std::int64_t>(dim(out2, 3));
    const std::int64_t cd = static_cast<std::int64_t>(dim(out1, 3));
    constexpr bool compact = F != Form::dense;
    const bool fits = H * W * D <= static_cast<std::int64_t>(s.n) &&
                      (H == 0 || W == 0 ||
                       (compact ? H * ow * od <= static_cast<std::int64_t>(w0.n) && D <= od && W <= ow &&
                                      (H - 1) * cd + W <= static_cast<std::int64_t>(w1.n)
                                : (H - 1) * ow * od + (W - 1) * D + D <= static_cast<std::int64_t>(w0.n))) &&
                      (oh == 0 || ow == 0 || ((oh - 1) * fw + ow - 1) * fd < static_cast<std::int64_t>(w2.n));
    if (!fits) {
        NN_LOG_ERROR("%s:1008::ERROR:score filter outputs too small for %lld x %lld rows of %lld scores\n", kFile,
                     static_cast<long long>(H), static_cast<long long>(W), static_cast<long long>(D));
        return kRefused;
    }
    const float t = real_param(threshold);
    const float t_pos = t < 0.0f ? 0.0f : t;
    const std::uint16_t t16 = float_to_fp16_rne(t_pos).bits;
    const float t16v = half_value(t16);
    const float limit = 2047.0f * 32.0f;
    w3[0] = t16v > limit ? 0x7C00 : (t16v < -limit ? 0xFC00 : t16);

    if constexpr (F == Form::dense) {
        for (std::int64_t i = 0; i < H; ++i)
            for (std::int64_t j = 0; j < W; ++j) {
                const std::uint16_t *row = s.p + (i * W + j) * D;
                std::int32_t *dst = w0.p + i * ow * od + j * D;
                for (std::int64_t k = 0; k < D; ++k)
                    dst[k] = static_cast<std::int16_t>(row[k]);
            }
    } else {
        const bool raise = t < 0.0f;
        const std::uint16_t add = float_to_fp16_rne(-t).bits;
        const std::int32_t floor = raise ? 0 : static_cast<std::int16_t>(w3[0]);
        for (std::int64_t i = 0; i < H; ++i) {
            std::memset(w0.p + i * ow * od, 0, static_cast<std::size_t>(ow * od) * sizeof(std::int32_t));
            for (std::int64_t j = 0; j < W; ++j) {
                const std::uint16_t *row = s.p + (i * W + j) * D;
                std::int32_t *dst = w0.p + (i * ow + j) * od;
                std::int32_t n = 0;
                for (std::int64_t c0 = 0; c0 < D; c0 += 64) {
                    const std::int64_t end = std::min<std::int64_t>(c0 + 64, D);
                    // Whether position k is selected, and its word.
                    const auto take = [&](std::int64_t k, std::uint32_t &word) {
                        const std::uint16_t v = raise ? kxn::fp16::add(row[k], add) : row[k];
                        word = (static_cast<std::uint32_t>(k) << 16) | v;
                        return static_cast<std::int16_t>(v) > floor;
                    };
                    if constexpr (F == Form::compact) {
                        for (std::int64_t k = c0; k < end; ++k) {
                            std::uint32_t word;
                            if (take(k, word)) dst[n++] = static_cast<std::int32_t>(word);
                        }
                    } else {
                        n += chunk_by_sort(dst + n, c0, end, take);
                    }
                }
                w1[static_cast<std::size_t>(i * cd + j)] = static_cast<std::int32_t>(static_cast<float>(n));
            }
        }
    }
    for (std::int64_t i = 0; i < oh; ++i)
        for (std::int64_t k = 0; k < ow; ++k)
            w2[static_cast<std::size_t>((i * fw + k) * fd)] = compact ? 0 : 1;
    return 0;
}

} // namespace kxn::detection

namespace {

using kxn::detection::Form;
using T = Tensor;
template <Form F>
using Fp16FilterOp = kxn::ops::MultiImplOp<&kxn::detection::score_filter_impl_fp16<F>, 4, T, T, T, T, T, T>;

constexpr kxn::OpImplDef kFp16ScoreFilterOps[] = {
    kxn::op_entry<Fp16FilterOp<Form::dense>>("v::ScoreFilter", "ScoreFilter@fi*3.fe*2.ff"),
    kxn::op_entry<Fp16FilterOp<Form::compact>>("v::ScoreFilter", "ScoreFilter@Fi.fi*2.fe.Fe.ff"),
    kxn::op_entry<Fp16FilterOp<Form::compact>>("v::ScoreFilter.tcm", "ScoreFilter.tcm@Fi.fi*2.fe*2.ff"),
    kxn::op_entry<Fp16FilterOp<Form::compact>>("v::ScoreFilter.tcm", "ScoreFilter.tcm@Fi.fi*2.fe.Fe.ff"),
    kxn::op_entry<Fp16FilterOp<Form::dense>>("v::ScoreFilter.non.tcm", "ScoreFilter.non.tcm@fi*3.fe*2.ff"),
    kxn::op_entry<Fp16FilterOp<Form::compact_sorted>>("v::ScoreFilter.non.tcm", "ScoreFilter.non.tcm@Fi.fi*2.fe.Fe.ff"),
};
static_assert(std::size(kFp16ScoreFilterOps) == 6);

} // namespace

KXN_OP_FILE("detection/fp16_nms_score_filter", kFp16ScoreFilterOps)
