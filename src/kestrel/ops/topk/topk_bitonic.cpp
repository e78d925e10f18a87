// The stages of an fp16 top-k that a prepared graph chains over the pieces of a long row: the K best (value,
// index) pairs of one piece into a work tensor (K, k rounded up to a power of two), the K best of two work
// tensors into a third, and the first k results taken out with their indices widened to Int32; and a test
// operator of the reversal step. A pair ranks above another by its fp16 value, and among identical value
// patterns by its unsigned 16-bit index; the indices come from the graph's index input and travel with the
// values.
//
// Work tensor: six planes of P = h * w * d elements each (result values, scratch values, result indices,
// scratch indices, run input values, run input indices). The stages check that k asks for a K of at least 64,
// that a piece fits the work depth and that every plane they touch lies in the tensor's storage; otherwise they
// refuse with a log line and leave the outputs as they were.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "bitonic/bitonic.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "topk_common.h"
#include "topk_ops.h"
#include "vmem/vmem.h"

namespace kxn::ops::topk {

namespace {

constexpr std::uint16_t kLowestFinite = 0xFBFF; // -65504

// K: the smallest power of two of at least k, by the double logarithm; 0 for a k of 32 or less (a K below
// 64 ranks nothing) or past 65536 (the indices are 16-bit).
std::uint32_t bitonic_next_pow2(std::int32_t k) {
    if (k <= 32 || k > 65536) return 0;
    return 1u << static_cast<std::int32_t>(std::ceil(std::log2(static_cast<double>(k))));
}

// k as the stages read it: element (0, 0, 0, 0) through the tensor's interface, truncated.
bool param_k(const Tensor &param, std::int32_t &k) {
    if (param.total_storage_elements() == 0 || !dims_past_nonzero(param, 0)) {
        NN_LOG_ERROR("%s:%d::ERROR:the top-k parameter holds no element\n", kFile, __LINE__);
        return false;
    }
    k = kxn::ops::truncate_axis(scalar_at_origin(param));
    return true;
}

// The plane size of a work tensor, 0 (with a log line) when its storage does not hold six planes of at least
// `least` elements.
std::uint64_t planes_of(const Tensor &work, std::uint64_t least) {
    const std::uint64_t P = extent(work, 1) * extent(work, 2) * extent(work, 3);
    if (P < least || 6 * P > work.total_storage_elements()) {
        NN_LOG_ERROR("%s:%d::ERROR:a work tensor of planes of %llu elements cannot hold %llu pairs\n", kFile, __LINE__,
                     static_cast<unsigned long long>(P), static_cast<unsigned long long>(least));
        return 0;
    }
    return P;
}
bool refuse_k(std::int32_t k) {
    NN_LOG_ERROR("%s:%d::ERROR:bitonic top-k needs 32 < k <= 65536, not %d\n", kFile, __LINE__, int(k));
    return false;
}

std::uint16_t *plane(Tensor &work, std::uint64_t P, unsigned p) {
    return static_cast<std::uint16_t *>(work.raw_data()) + p * P;
}
const std::uint16_t *plane(const Tensor &work, std::uint64_t P, unsigned p) {
    return static_cast<const std::uint16_t *>(const_cast<Tensor &>(work).raw_data()) + p * P;
}

// Reverses the first floor(k / 64) whole vectors of 64 entries: vector v goes to V - 1 - v with its entries
// reversed, which is the reversal of the whole span.
void reverse_vectors(std::uint16_t *x, std::uint64_t k) {
    std::reverse(x, x + k / 64 * 64);
}

// The K highest-ranking of the n pairs (in_v, in_i) into (out_v, out_i), in ascending order, through the scratch
// arrays: ascending runs of 64, merged into runs of K, then runs halved pairwise to the K best of each pair
// (an odd last run carried over) until one is left. n is a multiple of K.
void bitonic_topk_run(const std::uint16_t *in_v, const std::uint16_t *in_i, std::uint16_t *scratch_v,
                      std::uint16_t *scratch_i, std::uint16_t *out_v, std::uint16_t *out_i, std::uint32_t n,
                      std::uint32_t K) {
    if (K < 64) return;
    bitonic_sort64_f16(in_v, in_i, out_v, out_i, n);
    for (std::uint32_t s = 128; s <= K; s *= 2) {
        bitonic_merge_across(out_v, out_i, scratch_v, scratch_i, s, n);
        bitonic_merge_within64(scratch_v, scratch_i, out_v, out_i, n);
    }
    for (std::uint32_t g = n / K; g > 1;) {
        bitonic_reduce_2k_to_k(out_v, out_i, scratch_v, scratch_i, 2 * K, (g & ~1u) * K);
        if (g % 2 != 0) {
            vmemcpy_h(scratch_v + (g / 2) * K, out_v + (g - 1) * K, std::int32_t(2 * K));
            vmemcpy_h(scratch_i + (g / 2) * K, out_i + (g - 1) * K, std::int32_t(2 * K));
        }
        g = g / 2 + g % 2;
        bitonic_merge_within64(scratch_v, scratch_i, out_v, out_i, g * K);
    }
}

} // namespace

template <typename W, typename V, typename I>
int bitonic_topk_mk(W &work, const V &values, const I &indices, const Tensor &param) {
    std::int32_t k = 0;
    if (!param_k(param, k)) return kRefused;
    const std::uint32_t K = bitonic_next_pow2(k);
    if (K == 0) return refuse_k(k), kRefused;
    const std::uint64_t n = extent(work, 3), d_in = extent(values, 3);
    if (d_in > n || n < K || n % K != 0 || d_in > values.total_storage_elements() ||
        d_in > indices.total_storage_elements()) {
        NN_LOG_ERROR("%s:%d::ERROR:bitonic top-%d: a piece of %llu over a work depth of %llu (a multiple of %u)\n",
                     kFile, __LINE__, int(k), static_cast<unsigned long long>(d_in), static_cast<unsigned long long>(n),
                     K);
        return kRefused;
    }
    const std::uint64_t P = planes_of(work, n);
    if (P == 0) return kRefused;
    std::uint16_t *iv = plane(work, P, 4), *ii = plane(work, P, 5);
    std::fill(iv + d_in, iv + n, kLowestFinite);
    std::fill(ii + d_in, ii + n, std::uint16_t{0});
    vmemcpy_h(iv, const_cast<V &>(values).raw_data(), static_cast<std::int32_t>(2 * d_in));
    vmemcpy_h(ii, const_cast<I &>(indices).raw_data(), static_cast<std::int32_t>(2 * d_in));
    bitonic_topk_run(iv, ii, plane(work, P, 1), plane(work, P, 3), plane(work, P, 0), plane(work, P, 2),
                     static_cast<std::uint32_t>(n), K);
    reverse_vectors(plane(work, P, 0), K);
    reverse_vectors(plane(work, P, 2), K);
    return 0;
}

template <typename W> int bitonic_topk_2k_to_k(W &work, const W &a, const W &b, const Tensor &param) {
    std::int32_t k = 0;
    if (!param_k(param, k)) return kRefused;
    const std::uint32_t K = bitonic_next_pow2(k);
    if (K == 0) return refuse_k(k), kRefused;
    const std::uint64_t P = planes_of(work, 2 * std::uint64_t(K)), Pa = planes_of(a, K), Pb = planes_of(b, K);
    if (P == 0 || Pa == 0 || Pb == 0) return kRefused;
    std::uint16_t *iv = plane(work, P, 4), *ii = plane(work, P, 5);
    vmemcpy_h(iv, plane(a, Pa, 0), std::int32_t(2 * K));
    vmemcpy_h(iv + K, plane(b, Pb, 0), std::int32_t(2 * K));
    vmemcpy_h(ii, plane(a, Pa, 2), std::int32_t(2 * K));
    vmemcpy_h(ii + K, plane(b, Pb, 2), std::int32_t(2 * K));
    bitonic_topk_run(iv, ii, plane(work, P, 1), plane(work, P, 3), plane(work, P, 0), plane(work, P, 2), 2 * K, K);
    reverse_vectors(plane(work, P, 0), K);
    reverse_vectors(plane(work, P, 2), K);
    return 0;
}

template <typename V, typename I, typename W>
int bitonic_topk_mk_slice_int32(V &values, I &indices, const W &work, const Tensor &param) {
    std::int32_t k = 0;
    if (!param_k(param, k)) return kRefused;
    if (k < 0 || std::uint64_t(k) > values.total_storage_elements() ||
        std::uint64_t(k) > indices.total_storage_elements()) {
        NN_LOG_ERROR("%s:%d::ERROR:a slice of %d results does not fit the outputs\n", kFile, __LINE__, int(k));
        return kRefused;
    }
    const std::uint64_t P = planes_of(work, std::uint64_t(k));
    if (P == 0) return kRefused;
    vmemcpy_h(values.raw_data(), plane(work, P, 0), 2 * k);
    const std::uint16_t *ix = plane(work, P, 2);
    std::int32_t *out = data_of(indices);
    for (std::int32_t j = 0; j < k; ++j)
        out[j] = ix[j];
    return 0;
}

template <typename V> int copy_and_reverse_oddkval_test(V &out, const V &in, const Ints &kt) {
    std::int64_t k = 0;
    if (!k_of(kt, k)) return kRefused;
    if (k < 0 || std::uint64_t(k) > out.total_storage_elements() || std::uint64_t(k) > in.total_storage_elements()) {
        NN_LOG_ERROR("%s:%d::ERROR:a copy of %lld values does not fit\n", kFile, __LINE__, static_cast<long long>(k));
        return kRefused;
    }
    auto *o = static_cast<std::uint16_t *>(out.raw_data());
    vmemcpy_h(o, const_cast<V &>(in).raw_data(), static_cast<std::int32_t>(2 * k));
    reverse_vectors(o, std::uint64_t(k));
    return 0;
}

template int bitonic_topk_mk(ConcreteTensor<Tdefs::PlainFloat16> &, const ConcreteTensor<Tdefs::PlainFloat16> &,
                             const ConcreteTensor<Tdefs::QuantUint16> &, const Tensor &);
template int bitonic_topk_mk_slice_int32(ConcreteTensor<Tdefs::PlainFloat16> &, Ints &,
                                         const ConcreteTensor<Tdefs::PlainFloat16> &, const Tensor &);

} // namespace kxn::ops::topk

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using Ints = CT<Int32>;
using Halves = CT<PlainFloat16>;
using HalvesT = CT<PlainFloat16_TCM>;
namespace tk = kxn::ops::topk;

template <typename V, typename I>
using SliceOp = kxn::ops::MultiImplOp<&tk::bitonic_topk_mk_slice_int32<V, I, V>, 2, V, I, V, Tensor>;
template <typename V, typename I> using MkOp = kxn::ops::MultiImplOp<&tk::bitonic_topk_mk<V, V, I>, 1, V, V, I, Tensor>;
template <typename V> using MergeOp = kxn::ops::MultiImplOp<&tk::bitonic_topk_2k_to_k<V>, 1, V, V, V, Tensor>;
using ReverseOp = kxn::ops::MultiImplOp<&tk::copy_and_reverse_oddkval_test<Halves>, 1, Halves, Halves, Ints>;

constexpr kxn::OpImplDef kTopkBitonicOps[] = {
    kxn::op_entry<SliceOp<Halves, Ints>>("v::topk_bitonic_mk_slice_int32", "topk_bitonic_mk_slice_int32@fe.fi.fe.t"),
    kxn::op_entry<SliceOp<HalvesT, CT<Int32_TCM>>>("v::topk_bitonic_mk_slice_int32",
                                                   "topk_bitonic_mk_slice_int32@Fe.Fi.Fe.t"),
    kxn::op_entry<MkOp<Halves, CT<QuantUint16>>>("v::topk_bitonic_mk", "topk_bitonic_mk@fe*2.fH.t"),
    kxn::op_entry<MkOp<HalvesT, CT<QuantUint16_TCM>>>("v::topk_bitonic_mk", "topk_bitonic_mk@Fe*2.FH.t"),
    kxn::op_entry<MergeOp<Halves>>("v::bitonic_topk_2k_to_k", "bitonic_topk_2k_to_k@fe*3.t"),
    kxn::op_entry<MergeOp<HalvesT>>("v::bitonic_topk_2k_to_k", "bitonic_topk_2k_to_k@Fe*3.t"),
    kxn::op_entry<ReverseOp>("v::copy_and_reverse_oddkval_test", "copy_and_reverse_oddkval_test@fe*2.fi"),
};
static_assert(std::size(kTopkBitonicOps) == 7);

} // namespace

KXN_OP_FILE("topk/topk_bitonic", kTopkBitonicOps)
