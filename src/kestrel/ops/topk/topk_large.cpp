// The pieces a prepared graph combines for an 8-bit top-k with a large k over a long row, and the index
// lists around it: a counting top-k of one row over 256 buckets (no sort: one pass over the row, then a walk
// over the codes), a merge of the sorted top-k lists of four consecutive chunks of a row, the replacement of
// the indices of trailing zero-valued entries by candidates, the cut of the trailing run of repeated entries of
// every row, and an indirection of positions through a table. Every length and index is bounded by the
// tensors that hold it: an operand that does not fit is refused with a log line and the outputs as they were.

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "topk_common.h"
#include "vmem/vmem.h"

namespace kxn::ops::topk {

namespace {

using Codes = ConcreteTensor<Tdefs::QuantUint8>;

bool refuse(const char *what, int line) {
    NN_LOG_ERROR("%s:%d::ERROR:%s\n", kFile, line, what);
    return false;
}

} // namespace

// Bucket c keeps the k largest positions of code c, in descending order, in scratch slots c*k ...; the walk
// over the codes then empties each bucket before it moves to the next code. A row of fewer than k elements
// ends the walk when every bucket is empty: the entries after the row's D hold the empty entry (code 0 in the
// largest form, 255 in the smallest, index 0).
template <bool Largest>
int topk_bucket(Codes &values, Ints &indices, Ints &scratch, const Codes &data, const Ints &kt) {
    std::int64_t k = 0;
    if (!k_of(kt, k)) return kRefused;
    if (k <= 0) return 0;
    const std::uint64_t D = extent(data, 3), K = std::uint64_t(k);
    if (D > data.total_storage_elements() || K > values.total_storage_elements() ||
        K > indices.total_storage_elements() || 256 * K > scratch.total_storage_elements())
        return refuse("bucket top-k: the data, the outputs or the 256 k scratch slots are too small", __LINE__),
               kRefused;
    const std::uint8_t *row = data_of(data);
    std::int32_t *slot = data_of(scratch);
    std::array<std::uint32_t, 256> count{}, taken{};
    for (std::uint64_t d = D; d-- > 0;) {
        const std::uint8_t c = row[d];
        if (count[c] < K) slot[c * K + count[c]++] = static_cast<std::int32_t>(d);
    }
    std::uint8_t *vo = data_of(values);
    std::int32_t *io = data_of(indices);
    std::uint64_t left = std::min(D, K);
    unsigned code = Largest ? 255 : 0;
    for (std::uint64_t j = 0; j < K; ++j) {
        if (left == 0) {
            vo[j] = Largest ? 0 : 255;
            io[j] = 0;
            continue;
        }
        while (count[code] == 0)
            code = (code + (Largest ? 255 : 1)) & 255;
        vo[j] = static_cast<std::uint8_t>(code);
        io[j] = slot[code * K + taken[code]++];
        --count[code];
        --left;
    }
    return 0;
}

// The four lists (A, B, C, D) are the sorted top-n of consecutive chunks of L elements; the later list wins
// every tie, which keeps the family's rule (the larger depth index first) across the chunks.
template <bool Largest>
int topk_merge(Codes &values, Ints &indices, const Ints &chunk, const Codes &av, const Ints &ai, const Codes &bv,
               const Ints &bi, const Codes &cv, const Ints &ci, const Codes &dv, const Ints &di) {
    std::int64_t L = 0;
    if (!k_of(chunk, L)) return kRefused;
    const std::uint64_t n = extent(av, 3);
    const Codes *lv[4] = {&av, &bv, &cv, &dv};
    const Ints *li[4] = {&ai, &bi, &ci, &di};
    bool ok = n <= values.total_storage_elements() && n <= indices.total_storage_elements();
    for (int q = 0; q < 4; ++q)
        ok = ok && n <= lv[q]->total_storage_elements() && n <= li[q]->total_storage_elements();
    if (!ok) return refuse("top-k merge: a list or an output holds fewer entries than list A", __LINE__), kRefused;
    const std::uint8_t *v[4];
    const std::int32_t *x[4];
    for (int q = 0; q < 4; ++q)
        v[q] = data_of(*lv[q]), x[q] = data_of(*li[q]);
    std::uint64_t head[4] = {};
    const auto better_eq = [](unsigned a, unsigned b) { return Largest ? a >= b : a <= b; };
    const auto better = [](unsigned a, unsigned b) { return Largest ? a > b : a < b; };
    const auto best = [](unsigned a, unsigned b) { return Largest ? std::max(a, b) : std::min(a, b); };
    std::uint8_t *vo = data_of(values);
    std::int32_t *io = data_of(indices);
    for (std::uint64_t j = 0; j < n; ++j) {
        const unsigned a = v[0][head[0]], b = v[1][head[1]], c = v[2][head[2]], d = v[3][head[3]];
        const int q = better_eq(d, best(best(a, b), c)) ? 3 : better_eq(c, best(a, b)) ? 2 : better(a, b) ? 0 : 1;
        vo[j] = v[q][head[q]];
        io[j] = static_cast<std::int32_t>(std::int64_t(x[q][head[q]]) + q * L);
        if (head[q] + 1 < n) ++head[q];
    }
    return 0;
}

// Trailing zero-valued entries of a top-k result take their indices from the candidates, going backwards
// from the candidate list's last change.
template <typename I, typename X>
int topk_largek_postprocess(I &out, const I &candidates, const X &values, const I &indices) {
    const std::uint64_t m = extent(candidates, 3), n = extent(values, 3);
    if (m > candidates.total_storage_elements() || n > values.total_storage_elements() ||
        n > indices.total_storage_elements() || n > out.total_storage_elements())
        return refuse("top-k post-processing: a list holds fewer entries than its extents", __LINE__), kRefused;
    if (n == 0) return 0;
    const std::uint8_t *v = data_of(values);
    const std::int32_t *ix = data_of(indices), *cand = data_of(candidates);
    std::int32_t *o = data_of(out);
    if (v[n - 1] != 0) {
        vmemcpy_h(o, ix, static_cast<std::int32_t>(n * 4));
        return 0;
    }
    const std::uint64_t z = static_cast<std::uint64_t>(std::find(v, v + n, 0) - v);
    std::int64_t j = -1;
    for (std::int64_t i = std::int64_t(m) - 1; i >= 1; --i)
        if (cand[i - 1] != cand[i]) {
            j = i;
            break;
        }
    if (j < std::int64_t(n - z - 1))
        return refuse("top-k post-processing: fewer candidates before the last change than zero entries", __LINE__),
               kRefused;
    vmemcpy_h(o, ix, static_cast<std::int32_t>(z * 4));
    for (std::uint64_t e = z; e < n; ++e)
        o[e] = cand[j--];
    return 0;
}

// Per row: the entries up to the last change between neighbours (compared as floats), zeros after them.
template <typename I> int topk_preprocess_nonzero_duplicate(I &out, const I &in) {
    const std::uint64_t B = extent(in, 0), H = extent(in, 1), W = extent(in, 2), D = extent(in, 3);
    if (!storage_holds(in) || !storage_holds(out) || extent(out, 0) < B || extent(out, 1) < H || extent(out, 2) < W ||
        extent(out, 3) < D)
        return refuse("duplicate pre-processing: the output does not hold the input's rows", __LINE__), kRefused;
    const std::int32_t *src = data_of(in);
    std::int32_t *dst = data_of(out);
    for (std::uint64_t b = 0; b < B; ++b)
        for (std::uint64_t h = 0; h < H; ++h)
            for (std::uint64_t w = 0; w < W; ++w) {
                const std::int32_t *r = src + row_at(in, b, h, w);
                std::int32_t *o = dst + row_at(out, b, h, w);
                std::uint64_t count = 0;
                for (std::uint64_t j = D; j-- > 1;)
                    if (static_cast<float>(r[j - 1]) != static_cast<float>(r[j])) {
                        count = j + 1;
                        break;
                    }
                vmemcpy_h(o, r, static_cast<std::int32_t>(count * 4));
                vmemset_h(o + count, 0, static_cast<std::int32_t>((D - count) * 4));
            }
    return 0;
}

// output[i] = table[positions[i]], every position checked against the table first.
template <typename I> int indices_indirection(I &out, const I &positions, const I &table) {
    const std::uint64_t n = extent(positions, 3), size = table.total_storage_elements();
    if (n > positions.total_storage_elements() || n > out.total_storage_elements())
        return refuse("indirection: the positions or the output hold fewer entries than their extents", __LINE__),
               kRefused;
    const std::int32_t *p = data_of(positions), *t = data_of(table);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::int32_t at = kxn::ops::truncate_axis(static_cast<float>(p[i]));
        if (at < 0 || std::uint64_t(at) >= size) {
            NN_LOG_ERROR("%s:%d::ERROR:indirection: position %d of entry %llu lies outside a table of %llu\n", kFile,
                         __LINE__, int(at), static_cast<unsigned long long>(i), static_cast<unsigned long long>(size));
            return kRefused;
        }
    }
    std::int32_t *o = data_of(out);
    for (std::uint64_t i = 0; i < n; ++i)
        o[i] = t[kxn::ops::truncate_axis(static_cast<float>(p[i]))];
    return 0;
}

} // namespace kxn::ops::topk

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using Ints = CT<Int32>;
using Codes = CT<QuantUint8>;
namespace tk = kxn::ops::topk;

template <typename I> using IndirectionOp = kxn::ops::MultiImplOp<&tk::indices_indirection<I>, 1, I, I, I>;
template <typename I> using DuplicateOp = kxn::ops::MultiImplOp<&tk::topk_preprocess_nonzero_duplicate<I>, 1, I, I>;
template <typename I, typename X>
using PostOp = kxn::ops::MultiImplOp<&tk::topk_largek_postprocess<I, X>, 1, I, I, X, I>;
template <bool L> using BucketOp = kxn::ops::MultiImplOp<&tk::topk_bucket<L>, 3, Codes, Ints, Ints, Codes, Ints>;
template <bool L>
using MergeOp =
    kxn::ops::MultiImplOp<&tk::topk_merge<L>, 2, Codes, Ints, Ints, Codes, Ints, Codes, Ints, Codes, Ints, Codes, Ints>;

using IntsT = CT<Int32_TCM>;
using CodesT = CT<QuantUint8_TCM>;

constexpr kxn::OpImplDef kTopkLargeOps[] = {
    kxn::op_entry<IndirectionOp<Ints>>("v::TopK_indices_indirection", "TopK_indices_indirection@fi*3"),
    kxn::op_entry<IndirectionOp<IntsT>>("v::TopK_indices_indirection", "TopK_indices_indirection@Fi*3"),
    kxn::op_entry<DuplicateOp<Ints>>("v::TopK_preprocess_duplicate", "TopK_preprocess_duplicate@fi*2"),
    kxn::op_entry<DuplicateOp<IntsT>>("v::TopK_preprocess_duplicate", "TopK_preprocess_duplicate@Fi*2"),
    kxn::op_entry<PostOp<Ints, Codes>>("v::TopK_postprocess", "TopK_postprocess@fi*2.fB.fi"),
    kxn::op_entry<PostOp<IntsT, Codes>>("v::TopK_postprocess", "TopK_postprocess@Fi*2.fB.Fi"),
    kxn::op_entry<PostOp<Ints, CodesT>>("v::TopK_postprocess", "TopK_postprocess@fi*2.FB.fi"),
    kxn::op_entry<PostOp<IntsT, CodesT>>("v::TopK_postprocess", "TopK_postprocess@Fi*2.FB.Fi"),
    kxn::op_entry<BucketOp<true>>("v::TopK.bucket", "TopK.bucket@fB.fi*2.fB.fi"),
    kxn::op_entry<BucketOp<false>>("v::TopK_smallest.bucket", "TopK_smallest.bucket@fB.fi*2.fB.fi"),
    kxn::op_entry<MergeOp<true>>("v::TopK_merge", "TopK_merge@fB.fi*2.fB.fi.fB.fi.fB.fi.fB.fi"),
    kxn::op_entry<MergeOp<false>>("v::TopK_merge_smallest", "TopK_merge_smallest@fB.fi*2.fB.fi.fB.fi.fB.fi.fB.fi"),
};
static_assert(std::size(kTopkLargeOps) == 12);

} // namespace

KXN_OP_FILE("topk/topk_large", kTopkLargeOps)
