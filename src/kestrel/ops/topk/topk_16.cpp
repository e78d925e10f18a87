// Top-64 and top-k for 64 < k <= 128 over rows of 16-bit elements (quantized codes or fp16 values), best first
// with their positions. Each element is one 32-bit key, its 16-bit pattern above a position field (the
// position e in the largest forms, d - e in the smallest ones, so that the larger position comes first among
// equal values in both). Codes rank as unsigned keys. fp16 keys rank by value, and among identical patterns
// by the position field read as a signed 16-bit number: a position of 32768 or more ranks below position 0.
// A row runs through a cascade of kept lists of 32 (two, or four for k above 64) by the kept-list merge; the
// lists start full of the form's fill key, which stands for the positions past a short row's end.
// Row length, k and output rows are checked against the forms' limits; an operand past them is refused.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "bitonic/bitonic.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "topk_common.h"
#include "topk_ops.h"

namespace kxn::ops::topk {

namespace {

template <typename T> constexpr bool kIsFp16 = std::is_same_v<typename T::element_type, Float16>;

template <bool Largest, bool Fp16> constexpr std::uint32_t fill_key() {
    if constexpr (Fp16)
        return Largest ? 0xFC000000u : 0x7C000000u;
    else
        return Largest ? 0u : 0xFFFFFFFFu;
}

// The best 32 x `lists` keys of a row of d elements by a cascade of kept lists: each half of a group of 64
// positions is merged into the first list, what it rejects into the second, and so on; the lists start full of
// the fill key, which also stands for the positions past the row's end. `k` values and positions are written.
template <bool Largest, bool Fp16>
void topk_16_row(const std::uint16_t *row, std::uint16_t *values, std::int32_t *positions, std::uint32_t d,
                 std::uint32_t lists, std::uint32_t k) {
    constexpr std::uint32_t kFill = fill_key<Largest, Fp16>();
    alignas(128) std::uint32_t kept[4][32];
    alignas(128) std::uint32_t fresh[32];
    for (std::uint32_t l = 0; l < lists; ++l)
        std::fill(kept[l], kept[l] + 32, kFill);
    const auto merge_half = [&](std::uint32_t base) {
        for (std::uint32_t i = 0; i < 32; ++i) {
            const std::uint32_t e = base + i;
            fresh[i] = e < d ? (std::uint32_t(row[e]) << 16 | (Largest ? e : d - e)) : kFill;
        }
        for (std::uint32_t l = 0; l < lists; ++l)
            kxn::bitonic::bitonic_merge_keep32<Largest, Fp16>(fresh, kept[l]);
    };
    std::uint32_t g = 0;
    for (; g + 64 <= d; g += 64) {
        merge_half(g);
        merge_half(g + 32);
    }
    if (d % 64 != 0) {
        merge_half(g);
        if (d % 64 > 32) merge_half(g + 32);
    }
    for (std::uint32_t j = 0; j < k; ++j) {
        const std::uint32_t key = kept[j / 32][j % 32];
        values[j] = static_cast<std::uint16_t>(key >> 16);
        const auto field = static_cast<std::int32_t>(key & 0xFFFFu);
        positions[j] = Largest ? field : std::int32_t(d) - field;
    }
}

template <bool Largest, typename V, typename I, typename X>
int topk_16_rows(V &values, I &positions, const X &data, std::uint32_t kept, std::uint32_t k) {
    const std::uint64_t B = extent(data, 0), H = extent(data, 1), W = extent(data, 2), D = extent(data, 3);
    bool ok = D <= 65535 && storage_holds(data);
    for (const Tensor *t : {static_cast<const Tensor *>(&values), static_cast<const Tensor *>(&positions)})
        ok = ok && extent(*t, 0) >= B && extent(*t, 1) >= H && extent(*t, 2) >= W && extent(*t, 3) >= k &&
             storage_holds(*t);
    if (!ok) {
        NN_LOG_ERROR("%s:%d::ERROR:16-bit top-%u over rows of %llu: rows longer than 65535 or outputs that cannot "
                     "hold them\n",
                     kFile, __LINE__, k, static_cast<unsigned long long>(D));
        return kRefused;
    }
    const auto *in = reinterpret_cast<const std::uint16_t *>(data_of(data));
    auto *vo = reinterpret_cast<std::uint16_t *>(data_of(values));
    std::int32_t *po = data_of(positions);
    // The rows are written as whole vectors: each must start on a 128-byte boundary.
    for (std::uint64_t b = 0; b < B; ++b)
        for (std::uint64_t h = 0; h < H; ++h)
            for (std::uint64_t w = 0; w < W; ++w)
                if ((reinterpret_cast<std::uintptr_t>(vo + row_at(values, b, h, w)) |
                     reinterpret_cast<std::uintptr_t>(po + row_at(positions, b, h, w))) %
                        128 !=
                    0) {
                    NN_LOG_ERROR("%s:%d::ERROR:16-bit top-k: output row (%llu,%llu,%llu) does not start on a "
                                 "128-byte boundary\n",
                                 kFile, __LINE__, static_cast<unsigned long long>(b),
                                 static_cast<unsigned long long>(h), static_cast<unsigned long long>(w));
                    return kRefused;
                }
    for (std::uint64_t b = 0; b < B; ++b)
        for (std::uint64_t h = 0; h < H; ++h)
            for (std::uint64_t w = 0; w < W; ++w)
                topk_16_row<Largest, kIsFp16<X>>(in + row_at(data, b, h, w), vo + row_at(values, b, h, w),
                                                 po + row_at(positions, b, h, w), std::uint32_t(D), kept / 32, k);
    return 0;
}

} // namespace

template <bool Largest, typename V, typename I, typename X> int topk_16_k64(V &values, I &positions, const X &data) {
    return topk_16_rows<Largest>(values, positions, data, 64, 64);
}

template <bool Largest, typename V, typename I, typename X>
int topk_16_k64to128(V &values, I &positions, const X &data, const Ints &kt) {
    if (kt.total_storage_elements() == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:k holds no element\n", kFile, __LINE__);
        return kRefused;
    }
    const std::int32_t k = data_of(kt)[0];
    if (k <= 64 || k > 128) {
        NN_LOG_ERROR("%s:%d::ERROR:16-bit top-k takes 64 < k <= 128, not %d\n", kFile, __LINE__, int(k));
        return kRefused;
    }
    return topk_16_rows<Largest>(values, positions, data, 128, std::uint32_t(k));
}

template int topk_16_k64<true>(ConcreteTensor<Tdefs::QuantUint16> &, Ints &,
                               const ConcreteTensor<Tdefs::QuantUint16> &);

} // namespace kxn::ops::topk

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using Ints = CT<Int32>;
using IntsT = CT<Int32_TCM>;
namespace tk = kxn::ops::topk;

template <bool L, typename X, typename I> using K64Op = kxn::ops::MultiImplOp<&tk::topk_16_k64<L, X, I, X>, 2, X, I, X>;
template <bool L, typename X, typename I>
using K128Op = kxn::ops::MultiImplOp<&tk::topk_16_k64to128<L, X, I, X>, 2, X, I, X, Ints>;

constexpr kxn::OpImplDef kTopk16Ops[] = {
    kxn::op_entry<K64Op<true, CT<QuantUint16>, Ints>>("v::topk_16_k64", "topk_16_k64@fH.fi.fH"),
    kxn::op_entry<K64Op<true, CT<QuantUint16_TCM>, IntsT>>("v::topk_16_k64", "topk_16_k64@FH.Fi.FH"),
    kxn::op_entry<K64Op<true, CT<PlainFloat16>, Ints>>("v::topk_16_k64", "topk_16_k64@fe.fi.fe"),
    kxn::op_entry<K64Op<true, CT<PlainFloat16_TCM>, IntsT>>("v::topk_16_k64", "topk_16_k64@Fe.Fi.Fe"),
    kxn::op_entry<K64Op<false, CT<QuantUint16>, Ints>>("v::topk_16_k64_smallest", "topk_16_k64_smallest@fH.fi.fH"),
    kxn::op_entry<K64Op<false, CT<PlainFloat16>, Ints>>("v::topk_16_k64_smallest", "topk_16_k64_smallest@fe.fi.fe"),
    kxn::op_entry<K128Op<true, CT<QuantUint16>, Ints>>("v::topk_16_k64to128", "topk_16_k64to128@fH.fi.fH.fi"),
    kxn::op_entry<K128Op<true, CT<QuantUint16_TCM>, IntsT>>("v::topk_16_k64to128", "topk_16_k64to128@FH.Fi.FH.fi"),
    kxn::op_entry<K128Op<true, CT<PlainFloat16>, Ints>>("v::topk_16_k64to128", "topk_16_k64to128@fe.fi.fe.fi"),
    kxn::op_entry<K128Op<true, CT<PlainFloat16_TCM>, IntsT>>("v::topk_16_k64to128", "topk_16_k64to128@Fe.Fi.Fe.fi"),
    kxn::op_entry<K128Op<false, CT<QuantUint16>, Ints>>("v::topk_16_k64to128_smallest",
                                                        "topk_16_k64to128_smallest@fH.fi.fH.fi"),
    kxn::op_entry<K128Op<false, CT<PlainFloat16>, Ints>>("v::topk_16_k64to128_smallest",
                                                         "topk_16_k64to128_smallest@fe.fi.fe.fi"),
};
static_assert(std::size(kTopk16Ops) == 12);

} // namespace

KXN_OP_FILE("topk/topk_16", kTopk16Ops)
