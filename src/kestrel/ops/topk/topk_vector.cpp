// The 8-bit top-1 and top-32 forms, k fixed by the form (1, or the values output's depth up to 32): top-1 by
// the row kernel (a row's extreme code, then its last position); top-32 by packed keys, the code above the depth
// index (the smallest forms store D - d, so that the smaller key is the larger index among equal codes), kept as
// the 32 best; and the crouton top-1 over a depth of at most 32, written to flat outputs. The family's order and
// tie rule hold: the extreme code first, the larger depth index first among equal codes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "bitonic/bitonic.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "reduce/reduce.h"

namespace kxn::ops::topk {

namespace {

constexpr const char *kFile = "topk";
constexpr int kRefused = 255;

template <typename T> std::uint64_t ext(const T &t, unsigned k) {
    return t.dim(k);
}
// The flat operands: rows (b, h, w) of the data with their depth D, outputs with K' entries per row.
template <typename V, typename X>
bool flat_fit(const V &values, const ConcreteTensor<Tdefs::Int32> &indices, const X &data, std::uint64_t K,
              std::uint64_t max_depth) {
    bool ok = ext(data, 3) < max_depth &&
              ext(data, 0) * ext(data, 1) * ext(data, 2) * ext(data, 3) <= data.total_storage_elements();
    for (unsigned k = 0; k < 3; ++k)
        ok = ok && ext(values, k) >= ext(data, k) && ext(indices, k) >= ext(data, k);
    ok = ok && ext(values, 3) >= K && ext(indices, 3) >= K &&
         ext(values, 0) * ext(values, 1) * ext(values, 2) * ext(values, 3) <= values.total_storage_elements() &&
         ext(indices, 0) * ext(indices, 1) * ext(indices, 2) * ext(indices, 3) <= indices.total_storage_elements();
    if (!ok)
        NN_LOG_ERROR("%s:%d::ERROR:top-k outputs of dims %u,%u,%u,%u cannot hold the rows of data %u,%u,%u,%u\n", kFile,
                     __LINE__, values.dim(0), values.dim(1), values.dim(2), values.dim(3), data.dim(0), data.dim(1),
                     data.dim(2), data.dim(3));
    return ok;
}
template <typename T> std::uint64_t row_at(const T &t, std::uint64_t b, std::uint64_t h, std::uint64_t w) {
    return ((b * ext(t, 1) + h) * ext(t, 2) + w) * ext(t, 3);
}

} // namespace

template <bool Largest, typename V, typename X>
int top1_qu8(V &values, ConcreteTensor<Tdefs::Int32> &indices, const X &data) {
    if (!flat_fit(values, indices, data, 1, std::uint64_t(1) << 23)) return kRefused;
    const std::uint32_t D = data.dim(3);
    const auto *in = static_cast<const std::uint8_t *>(const_cast<X &>(data).raw_data());
    auto *vo = static_cast<std::uint8_t *>(values.raw_data());
    auto *io = static_cast<std::int32_t *>(indices.raw_data());
    // A row of positions (b, h, .) per call: the data's rows follow each other, the outputs' rows lie their own
    // depths apart.
    const auto vstride = static_cast<std::uint32_t>(ext(values, 3)),
               istride = static_cast<std::uint32_t>(ext(indices, 3));
    for (std::uint64_t b = 0; b < ext(data, 0); ++b)
        for (std::uint64_t h = 0; h < ext(data, 1); ++h)
            top1_qu8_rows(vo + row_at(values, b, h, 0), vstride, io + row_at(indices, b, h, 0), istride,
                          in + row_at(data, b, h, 0), static_cast<std::uint32_t>(ext(data, 2)), D, Largest ? 1 : 0);
    return 0;
}

template <bool Largest, typename V, typename X>
int top32_qu8(V &values, ConcreteTensor<Tdefs::Int32> &indices, const X &data) {
    NN_LOG(11, "%s:287:HWD : [%d,%d,%d] -> [%zd,%zd,%zd]\n", kFile, int(data.dim(1)), int(data.dim(2)),
           int(data.dim(3)), std::ptrdiff_t(values.dim(1)), std::ptrdiff_t(values.dim(2)),
           std::ptrdiff_t(values.dim(3)));
    const std::uint64_t K = values.dim(3);
    if (K > 32 || !flat_fit(values, indices, data, K, std::uint64_t(1) << 24)) {
        if (K > 32)
            NN_LOG_ERROR("%s:%d::ERROR:top-32 keeps at most 32 entries, not %llu\n", kFile, __LINE__,
                         static_cast<unsigned long long>(K));
        return kRefused;
    }
    const std::uint32_t D = data.dim(3);
    const auto *in = static_cast<const std::uint8_t *>(const_cast<X &>(data).raw_data());
    auto *vo = static_cast<std::uint8_t *>(values.raw_data());
    auto *io = static_cast<std::int32_t *>(indices.raw_data());
    const std::uint64_t H = ext(data, 1), W = ext(data, 2), rows = ext(data, 0) * H * W;
    constexpr std::uint32_t kFill = Largest ? kxn::bitonic::kFillLargest : kxn::bitonic::kFillSmallest;
    // Two rows side by side, one in each lane of the kept-list sort, 32 keys of each per call; an odd last
    // row shares the call with a lane of empty keys.
    alignas(128) std::uint32_t kept[2][32];
    kxn::VexaVector fresh[2];
    for (std::uint64_t r = 0; r < rows; r += 2) {
        const std::uint8_t *row[2] = {in + r * D, r + 1 < rows ? in + (r + 1) * D : nullptr};
        for (std::uint32_t base = 0, flags = 0; base < D || flags == 0; base += 32, flags = 1) {
            for (int lane = 0; lane < 2; ++lane)
                for (std::uint32_t i = 0; i < 32; ++i) {
                    const std::uint32_t d = base + i;
                    kxn::bitonic::set_key(fresh[lane], i,
                                          row[lane] == nullptr || d >= D
                                              ? kFill
                                              : (std::uint32_t(row[lane][d]) << 24) | (Largest ? d : D - d));
                }
            if constexpr (Largest)
                bitonic_sort_words_alt(kept[0], kept[1], std::int32_t(flags), &fresh[0], &fresh[1]);
            else
                bitonic_sort_words(kept[0], kept[1], std::int32_t(flags), &fresh[0], &fresh[1]);
        }
        for (std::uint64_t q = r; q < r + 2 && q < rows; ++q) {
            const std::uint64_t b = q / (H * W), h = q / W % H, w = q % W;
            std::uint8_t *vr = vo + row_at(values, b, h, w);
            std::int32_t *ir = io + row_at(indices, b, h, w);
            for (std::uint64_t j = 0; j < K; ++j) {
                const std::uint32_t key = kept[q - r][j];
                vr[j] = static_cast<std::uint8_t>(key >> 24);
                // The smallest form's empty lanes name no position of the row: index 0, as the other fills.
                ir[j] = Largest ? std::int32_t(key & 0xFFFFFF)
                                : (key == kFill ? 0 : std::int32_t(D) - std::int32_t(key & 0xFFFFFF));
            }
        }
    }
    return 0;
}

// k = 1 over the depth (at most 32) of an 8-bit crouton without leading padding and of padded depth 32,
// into flat outputs: the extreme code of each position and its largest depth index.
template <bool Largest, typename X>
int top1_qu8_dLE32_cr2flt(ConcreteTensor<Tdefs::QuantUint8> &values, ConcreteTensor<Tdefs::Int32> &indices,
                          const X &data) {
    const unsigned *P = data.shape_ptr->padded_dims;
    const std::uint8_t *pad = data.shape_ptr->pad_offsets;
    const std::uint64_t B = data.dim(0), H = data.dim(1), W = data.dim(2), D = data.dim(3);
    bool ok = (pad[0] | pad[1] | pad[2] | pad[3]) == 0 && P[3] == 32 && D <= 32 && P[1] % 8 == 0 && P[2] % 8 == 0 &&
              H <= P[1] && W <= P[2] && B * (P[1] / 8) * (P[2] / 8) <= data.blocktab_len();
    // The kernel writes each batch as rows of W values and W indices: the outputs hold (b, H, W, 1).
    ok = ok && ext(values, 0) >= B && ext(indices, 0) >= B;
    for (unsigned k = 1; k < 4; ++k)
        ok = ok && ext(values, k) == (k < 3 ? data.dim(k) : 1) && ext(indices, k) == (k < 3 ? data.dim(k) : 1);
    ok = ok && ext(values, 0) * ext(values, 1) * ext(values, 2) * ext(values, 3) <= values.total_storage_elements() &&
         ext(indices, 0) * ext(indices, 1) * ext(indices, 2) * ext(indices, 3) <= indices.total_storage_elements();
    if (!ok) {
        NN_LOG_ERROR("%s:%d::ERROR:crouton top-1 takes a depth of at most 32 in unpadded blocks of 32 and outputs "
                     "of its positions\n",
                     kFile, __LINE__);
        return kRefused;
    }
    auto *vo = static_cast<std::uint8_t *>(values.raw_data());
    auto *io = static_cast<std::int32_t *>(indices.raw_data());
    kxn::top1_cr2flt_params params{data.blocktab_ptr(), P[3] / 32,        (P[2] / 8) * (P[3] / 32),
                                   std::uint32_t(W),    std::uint32_t(H), std::uint32_t(D)};
    const std::uint64_t per_batch = H * W;
    for (std::uint64_t b = 0; b < B; ++b) {
        vexa_top1_qu8_dLE32_cr2flt(vo + b * per_batch, io + b * per_batch, &params, 8, Largest ? 1 : 0);
        params.block_table += (P[1] / 8) * params.row_blocks;
    }
    return 0;
}

} // namespace kxn::ops::topk

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using Ints = CT<Int32>;
using Ints_TCM = CT<Int32_TCM>;
namespace tk = kxn::ops::topk;

template <bool L, typename V, typename I, typename X>
using Top1Op = kxn::ops::MultiImplOp<&tk::top1_qu8<L, V, X>, 2, V, I, X>;
template <bool L, typename V, typename I, typename X>
using Top32Op = kxn::ops::MultiImplOp<&tk::top32_qu8<L, V, X>, 2, V, I, X>;
template <bool L, typename I, typename X>
using CroutonTop1Op = kxn::ops::MultiImplOp<&tk::top1_qu8_dLE32_cr2flt<L, X>, 2, CT<QuantUint8>, I, X>;

// The indices are Int32 in either memory class: the implementations take the main-memory class, whose
// interface the TCM twin shares.
constexpr kxn::OpImplDef kTopkVectorOps[] = {
    kxn::op_entry<Top1Op<true, CT<QuantUint8>, Ints, CT<QuantUint8>>>("v::Top1", "Top1@fB.fi.fB"),
    kxn::op_entry<Top1Op<true, CT<QuantUint8>, Ints, CT<QuantUint8_TCM>>>("v::Top1", "Top1@fB.fi.FB"),
    kxn::op_entry<Top1Op<true, CT<QuantUint8_TCM>, Ints, CT<QuantUint8>>>("v::Top1", "Top1@FB.fi.fB"),
    kxn::op_entry<Top1Op<true, CT<QuantUint8_TCM>, Ints, CT<QuantUint8_TCM>>>("v::Top1", "Top1@FB.fi.FB"),
    kxn::op_entry<Top1Op<false, CT<QuantUint8>, Ints, CT<QuantUint8>>>("v::Top1_smallest", "Top1_smallest@fB.fi.fB"),
    kxn::op_entry<Top32Op<true, CT<QuantUint8>, Ints, CT<QuantUint8>>>("v::Top32", "Top32@fB.fi.fB"),
    kxn::op_entry<Top32Op<true, CT<QuantUint8>, Ints, CT<QuantUint8_TCM>>>("v::Top32", "Top32@fB.fi.FB"),
    kxn::op_entry<Top32Op<true, CT<QuantUint8_TCM>, Ints, CT<QuantUint8>>>("v::Top32", "Top32@FB.fi.fB"),
    kxn::op_entry<Top32Op<true, CT<QuantUint8_TCM>, Ints, CT<QuantUint8_TCM>>>("v::Top32", "Top32@FB.fi.FB"),
    kxn::op_entry<Top32Op<false, CT<QuantUint8>, Ints, CT<QuantUint8>>>("v::Top32_smallest", "Top32_smallest@fB.fi.fB"),
    kxn::op_entry<CroutonTop1Op<true, Ints, CT<QUint8Crouton>>>("v::Top1_dLE32.crt", "Top1_dLE32.crt@fB.fi.cB"),
    kxn::op_entry<CroutonTop1Op<true, Ints, CT<QUint8Crouton_TCM>>>("v::Top1_dLE32.crt.tcm",
                                                                    "Top1_dLE32.crt.tcm@fB.fi.CB"),
    kxn::op_entry<CroutonTop1Op<false, Ints, CT<QUint8Crouton>>>("v::Top1_small_dLE32.crt",
                                                                 "Top1_small_dLE32.crt@fB.fi.cB"),
    kxn::op_entry<CroutonTop1Op<false, Ints, CT<QUint8Crouton_TCM>>>("v::Top1_small_dLE32.crt.tcm",
                                                                     "Top1_small_dLE32.crt.tcm@fB.fi.CB"),
};
static_assert(std::size(kTopkVectorOps) == 14);

} // namespace

KXN_OP_FILE("topk/topk_vector", kTopkVectorOps)
