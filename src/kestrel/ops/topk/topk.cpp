// Top-k along the depth of every row (b, h, w): the k largest (or, in the smallest forms, the k smallest)
// elements in order with their depth indices. Among equal values the larger index comes first, and the larger
// indices are the ones kept where equal values straddle the k-th place: a largest form returns the first k of
// the row sorted by (value, index) descending, a smallest form the first k sorted by value ascending and index
// descending. Here the heap forms: a bounded heap of (float value, index) entries for any element type, with
// its storage allocated or taken from a scratch output, and packed unsigned keys (code above the index) for
// 8-bit and 16-bit rows, held in the indices output's own row.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "nn_axis.h"
#include "topk_common.h"
#include "topk_ops.h"

namespace kxn::ops::topk {

namespace {

constexpr int kNoBuffer = 22;

// --- the bounded heap of (value, index) entries ---

struct Entry {
    float value;
    std::int32_t index;
};
static_assert(sizeof(Entry) == 8);

// a before b: a smaller value, or neither value greater (NaN included) and a smaller index.
bool before(const Entry &a, const Entry &b) {
    if (a.value < b.value) return true;
    return !(a.value > b.value) && !(b.value > a.value) && a.index < b.index;
}

struct TopkHeap {
    Entry *s;
    std::uint32_t count, capacity;

    void sift_down(Entry e) {
        const std::uint32_t n = count;
        std::uint32_t p = 0;
        while (p < n / 2) {
            std::uint32_t c = 2 * p + 1;
            if (c + 1 < n && before(s[c + 1], s[c])) ++c;
            if (!before(s[c], e)) break;
            s[p] = s[c];
            p = c;
        }
        s[p] = e;
    }
    void push(Entry e) {
        if (count < capacity) {
            std::uint32_t p = count++;
            while (p > 0) {
                const std::uint32_t q = (p - 1) / 2;
                if (!before(e, s[q])) break;
                s[p] = s[q];
                p = q;
            }
            s[p] = e;
            return;
        }
        if (before(e, s[0])) return;
        sift_down(e);
    }
    Entry pop() {
        if (count == 0) return {0.0f, 0};
        const Entry least = s[0];
        if (--count > 0) sift_down(s[count]);
        return least;
    }
};

// --- packed keys in an unsigned min-heap ---

struct KeyHeap {
    std::uint32_t *s;
    std::uint32_t count, capacity;

    void sift_down(std::uint32_t key) {
        const std::uint32_t n = count;
        std::uint32_t p = 0;
        while (p < n / 2) {
            std::uint32_t c = 2 * p + 1;
            if (c + 1 < n && s[c + 1] < s[c]) ++c;
            if (!(s[c] < key)) break;
            s[p] = s[c];
            p = c;
        }
        s[p] = key;
    }
    void push(std::uint32_t key) {
        if (count < capacity) {
            std::uint32_t p = count++;
            while (p > 0 && key < s[(p - 1) / 2]) {
                s[p] = s[(p - 1) / 2];
                p = (p - 1) / 2;
            }
            s[p] = key;
            return;
        }
        if (s[0] > key) return;
        sift_down(key);
    }
    std::uint32_t pop() {
        if (count == 0) return 0;
        const std::uint32_t least = s[0];
        if (--count > 0) sift_down(s[count]);
        return least;
    }
};

// --- shapes ---

struct Rows {
    std::uint64_t B = 1, H = 1, W = 1, D = 1;
};
// The data's dims as B, H, W, D, those the rank lacks counting 1.
Rows rows_of(const Tensor &t) {
    const auto d = t.get_dims();
    Rows r;
    std::uint64_t *f[4] = {&r.B, &r.H, &r.W, &r.D};
    for (std::size_t i = 0; i < 4 && i < d.size(); ++i)
        *f[i] = d[i];
    return r;
}
// Both outputs hold every row of the data with at least k entries (the rows are written at their own
// extents), and the data's depth fits the keys' index field.
bool outputs_fit(const Tensor &values, const Tensor &indices, const Rows &r, std::int64_t k, std::uint64_t max_depth) {
    bool ok = k > 0 && r.D <= max_depth;
    for (const Tensor *t : {&values, &indices}) {
        ok = ok && extent(*t, 0) >= r.B && extent(*t, 1) >= r.H && extent(*t, 2) >= r.W &&
             extent(*t, 3) >= std::uint64_t(k);
    }
    ok = ok && extent(indices, 0) * extent(indices, 1) * extent(indices, 2) * extent(indices, 3) <=
                   indices.total_storage_elements();
    if (!ok)
        NN_LOG_ERROR("%s:%d::ERROR:top-k of %lld over rows of %llu: the outputs cannot hold the rows or k is out of "
                     "range\n",
                     kFile, __LINE__, static_cast<long long>(k), static_cast<unsigned long long>(r.D));
    return ok;
}
std::int32_t *index_row(Ints &indices, std::uint64_t b, std::uint64_t h, std::uint64_t w) {
    return static_cast<std::int32_t *>(indices.raw_data()) +
           ((b * extent(indices, 1) + h) * extent(indices, 2) + w) * extent(indices, 3);
}

float flip(float v) {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) ^ 0x80000000u);
}

// The rows of the generic and scratch forms on heap storage of k entries.
template <bool Largest>
int topk_heap_rows(Tensor &values, Ints &indices, Entry *storage, const Tensor &data, std::int64_t k) {
    if (storage == nullptr) {
        NN_LOG_ERROR("%s:1840::ERROR:Error: Did not proveded valid buffer pointer\n", kFile);
        return kNoBuffer;
    }
    const Rows r = rows_of(data);
    TopkHeap heap{storage, 0, static_cast<std::uint32_t>(k)};
    Coords c{};
    for (std::uint64_t b = 0; b < r.B; ++b)
        for (std::uint64_t h = 0; h < r.H; ++h)
            for (std::uint64_t w = 0; w < r.W; ++w) {
                c[0] = long(b), c[1] = long(h), c[2] = long(w);
                for (std::uint64_t d = 0; d < r.D; ++d) {
                    c[3] = long(d);
                    const float v = read_real(data, 4, c.data());
                    heap.push({Largest ? v : flip(v), static_cast<std::int32_t>(d)});
                }
                std::int32_t *row = index_row(indices, b, h, w);
                for (std::int64_t j = k - 1; j >= 0; --j) {
                    const Entry e = heap.pop();
                    c[3] = long(j);
                    write_real(values, 4, c.data(), Largest ? e.value : flip(e.value));
                    row[j] = static_cast<std::int32_t>(std::nearbyint(static_cast<float>(e.index)));
                }
                heap.count = 0;
            }
    return 0;
}

} // namespace

template <bool Largest> int topk_heap_impl(Tensor &values, Ints &indices, const Tensor &data, const Ints &kt) {
    std::int64_t k = 0;
    if (!k_of(kt, k)) return kRefused;
    if (k == 0) return topk_heap_rows<Largest>(values, indices, nullptr, data, k);
    if (!outputs_fit(values, indices, rows_of(data), k, UINT32_MAX)) return kRefused;
    std::vector<Entry> storage(static_cast<std::size_t>(k), Entry{0.0f, 0});
    return topk_heap_rows<Largest>(values, indices, storage.data(), data, k);
}

template <bool Largest>
int topk_heap_dummy_output_impl(Tensor &values, Ints &indices, Ints &scratch, const Tensor &data, const Ints &kt) {
    std::int64_t k = 0;
    if (!k_of(kt, k)) return kRefused;
    auto *storage = static_cast<Entry *>(scratch.raw_data());
    if (storage == nullptr || k == 0) return topk_heap_rows<Largest>(values, indices, nullptr, data, k);
    if (!outputs_fit(values, indices, rows_of(data), k, UINT32_MAX)) return kRefused;
    if (scratch.total_storage_elements() < 2 * std::uint64_t(k)) {
        NN_LOG_ERROR("%s:%d::ERROR:a heap of %lld entries needs %llu scratch words, %u given\n", kFile, __LINE__,
                     static_cast<long long>(k), 2ull * std::uint64_t(k), scratch.total_storage_elements());
        return kRefused;
    }
    return topk_heap_rows<Largest>(values, indices, storage, data, k);
}

// The 8-bit scratch form: the heap over the data's real values, each selected value requantized to the values
// output's quantization (one fused multiply-add, ties to even, clamped; a NaN gives 0).
template <typename X>
int topk_heap_dummy_output_qu8(ConcreteTensor<Tdefs::QuantUint8> &values, Ints &indices, Ints &scratch, const X &data,
                               const Ints &kt) {
    std::int64_t k = 0;
    if (!k_of(kt, k)) return kRefused;
    auto *storage = static_cast<Entry *>(scratch.raw_data());
    if (storage == nullptr) {
        NN_LOG_ERROR("%s:1840::ERROR:Error: Did not proveded valid buffer pointer\n", kFile);
        return kNoBuffer;
    }
    const Rows r = rows_of(data);
    if (!outputs_fit(values, indices, r, k, UINT32_MAX) ||
        values.total_storage_elements() <
            extent(values, 0) * extent(values, 1) * extent(values, 2) * extent(values, 3) ||
        data.total_storage_elements() < r.B * r.H * r.W * r.D) {
        return kRefused;
    }
    if (scratch.total_storage_elements() < 2 * std::uint64_t(k)) {
        NN_LOG_ERROR("%s:%d::ERROR:a heap of %lld entries needs %llu scratch words\n", kFile, __LINE__,
                     static_cast<long long>(k), 2ull * std::uint64_t(k));
        return kRefused;
    }
    const auto *in = static_cast<const std::uint8_t *>(const_cast<X &>(data).raw_data());
    auto *out = static_cast<std::uint8_t *>(values.raw_data());
    const std::int32_t in_off = data.interface_offset();
    const float in_scale = data.interface_scale(), recip = values.interface_scale_recip(),
                out_off = static_cast<float>(values.interface_offset());
    TopkHeap heap{storage, 0, static_cast<std::uint32_t>(k)};
    for (std::uint64_t b = 0; b < r.B; ++b)
        for (std::uint64_t h = 0; h < r.H; ++h)
            for (std::uint64_t w = 0; w < r.W; ++w) {
                const std::uint8_t *row = in + ((b * r.H + h) * r.W + w) * r.D;
                for (std::uint64_t d = 0; d < r.D; ++d)
                    heap.push({in_scale * static_cast<float>(int(row[d]) - in_off), static_cast<std::int32_t>(d)});
                std::uint8_t *vrow = out + ((b * extent(values, 1) + h) * extent(values, 2) + w) * extent(values, 3);
                std::int32_t *irow = index_row(indices, b, h, w);
                for (std::int64_t j = k - 1; j >= 0; --j) {
                    const Entry e = heap.pop();
                    const float code = std::nearbyint(std::fma(e.value, recip, out_off));
                    vrow[j] = !(code == code) ? 0 : static_cast<std::uint8_t>(std::fmin(std::fmax(code, 0.0f), 255.0f));
                    irow[j] = static_cast<std::int32_t>(std::nearbyint(static_cast<float>(e.index)));
                }
                heap.count = 0;
            }
    return 0;
}

// Packed keys: code above a Bits-wide depth index, the smallest forms' codes flipped, in the indices row.
template <bool Largest, unsigned Bits, typename V, typename X>
int topk_heap_packed(V &values, Ints &indices, const X &data, const Ints &kt) {
    using Code = typename X::element_type;
    constexpr std::uint32_t kTop = (1u << (32 - Bits)) - 1, kMask = (1u << Bits) - 1;
    std::int64_t k = 0;
    if (!k_of(kt, k)) return kRefused;
    const Rows r = rows_of(data);
    if (!outputs_fit(values, indices, r, k, std::uint64_t(1) << Bits)) return kRefused;
    constexpr bool kFlat = V::family == Ldefs::Family::Flat;
    if constexpr (kFlat) {
        if (data.total_storage_elements() < r.B * r.H * r.W * r.D ||
            values.total_storage_elements() <
                extent(values, 0) * extent(values, 1) * extent(values, 2) * extent(values, 3)) {
            NN_LOG_ERROR("%s:%d::ERROR:data or values hold less than their dims\n", kFile, __LINE__);
            return kRefused;
        }
    }
    const auto key = [](std::uint32_t code, std::uint64_t d) {
        return ((Largest ? code : kTop - code) << Bits) | static_cast<std::uint32_t>(d);
    };
    long c[4] = {};
    const Code *in = nullptr;
    Code *out = nullptr;
    if constexpr (kFlat) {
        in = static_cast<const Code *>(const_cast<X &>(data).raw_data());
        out = static_cast<Code *>(values.raw_data());
    }
    const std::uint64_t vH = extent(values, 1), vW = extent(values, 2), vK = extent(values, 3);
    for (std::uint64_t b = 0; b < r.B; ++b)
        for (std::uint64_t h = 0; h < r.H; ++h)
            for (std::uint64_t w = 0; w < r.W; ++w) {
                std::int32_t *row = index_row(indices, b, h, w);
                KeyHeap heap{reinterpret_cast<std::uint32_t *>(row), 0, static_cast<std::uint32_t>(k)};
                c[0] = long(b), c[1] = long(h), c[2] = long(w);
                if constexpr (kFlat) {
                    const Code *src = in + ((b * r.H + h) * r.W + w) * r.D;
                    for (std::uint64_t d = 0; d < r.D; ++d)
                        heap.push(key(src[d], d));
                } else {
                    for (std::uint64_t d = 0; d < r.D; ++d) {
                        c[3] = long(d);
                        heap.push(key(*static_cast<const Code *>(data.element_addr0(4, c)), d));
                    }
                }
                for (std::int64_t j = k - 1; j >= 0; --j) {
                    const std::uint32_t kk = heap.pop();
                    const auto v = static_cast<Code>(Largest ? kk >> Bits : kTop - (kk >> Bits));
                    if constexpr (kFlat) {
                        out[((b * vH + h) * vW + w) * vK + std::uint64_t(j)] = v;
                    } else {
                        c[3] = long(j);
                        *static_cast<Code *>(values.element_addr0(4, c)) = v;
                    }
                    row[j] = static_cast<std::int32_t>(kk & kMask);
                }
            }
    return 0;
}

template int topk_heap_impl<true>(Tensor &, Ints &, const Tensor &, const Ints &);
template int topk_heap_packed<true, 24>(ConcreteTensor<Tdefs::QuantUint8> &, Ints &,
                                        const ConcreteTensor<Tdefs::QuantUint8> &, const Ints &);

} // namespace kxn::ops::topk

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using Ints = CT<Int32>;
namespace tk = kxn::ops::topk;

template <bool L> using GenericOp = kxn::ops::MultiImplOp<&tk::topk_heap_impl<L>, 2, Tensor, Ints, Tensor, Ints>;
template <bool L>
using ScratchOp = kxn::ops::MultiImplOp<&tk::topk_heap_dummy_output_impl<L>, 3, Tensor, Ints, Ints, Tensor, Ints>;
using Scratch8Op = kxn::ops::MultiImplOp<&tk::topk_heap_dummy_output_qu8<CT<QuantUint8_TCM>>, 3, CT<QuantUint8>, Ints,
                                         Ints, CT<QuantUint8_TCM>, Ints>;
template <bool L, unsigned Bits, typename V, typename X>
using PackedOp = kxn::ops::MultiImplOp<&tk::topk_heap_packed<L, Bits, V, X>, 2, V, Ints, X, Ints>;

constexpr kxn::OpImplDef kTopkOps[] = {
    kxn::op_entry<GenericOp<true>>("v::TopK", "TopK@t.fi.t.fi"),
    kxn::op_entry<GenericOp<false>>("v::TopK_smallest", "TopK_smallest@t.fi.t.fi"),
    kxn::op_entry<PackedOp<true, 24, CT<QuantUint8>, CT<QuantUint8>>>("v::TopK", "TopK@fB.fi.fB.fi"),
    kxn::op_entry<PackedOp<true, 24, CT<QuantUint8>, CT<QuantUint8_TCM>>>("v::TopK", "TopK@fB.fi.FB.fi"),
    kxn::op_entry<PackedOp<false, 24, CT<QuantUint8>, CT<QuantUint8>>>("v::TopK_smallest", "TopK_smallest@fB.fi.fB.fi"),
    kxn::op_entry<PackedOp<true, 16, CT<QUint16Crouton>, CT<QUint16Crouton>>>("v::TopK_qu16", "TopK_qu16@cH.fi.cH.fi"),
    kxn::op_entry<PackedOp<true, 16, CT<QUint16Crouton>, CT<QUint16Crouton_TCM>>>("v::TopK_qu16",
                                                                                  "TopK_qu16@cH.fi.CH.fi"),
    kxn::op_entry<PackedOp<true, 16, CT<QuantUint16>, CT<QuantUint16>>>("v::TopK_qu16", "TopK_qu16@fH.fi.fH.fi"),
    kxn::op_entry<PackedOp<true, 16, CT<QuantUint16>, CT<QuantUint16_TCM>>>("v::TopK_qu16", "TopK_qu16@fH.fi.FH.fi"),
    kxn::op_entry<PackedOp<false, 16, CT<QuantUint16>, CT<QuantUint16>>>("v::TopK_qu16_smallest",
                                                                         "TopK_qu16_smallest@fH.fi.fH.fi"),
    kxn::op_entry<ScratchOp<true>>("v::TopKDummyOutput", "TopKDummyOutput@t.fi*2.t.fi"),
    kxn::op_entry<Scratch8Op>("v::TopKDummyOutput", "TopKDummyOutput@fB.fi*2.FB.fi"),
    kxn::op_entry<ScratchOp<false>>("v::TopKDummyOutput_smallest", "TopKDummyOutput_smallest@t.fi*2.t.fi"),
};
static_assert(std::size(kTopkOps) == 13);

} // namespace

KXN_OP_FILE("topk/topk", kTopkOps)
