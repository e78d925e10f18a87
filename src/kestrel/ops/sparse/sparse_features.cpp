// Point features in and out of table-slot order, the per-tap neighbour gathers, and the quantized sparse
// convolution over the neighbour offsets: each output channel accumulates tap by tap in the output's
// codes, each tap's contribution rounded and the running value clamped to [0, 255] after every tap.
//
// Slots and offsets come from graph tables: each is checked against the feature rows it names before
// anything is written, so a table that names a row outside its buffer fails the operator.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"
#include "sparse_hash.h"

namespace {

using namespace Tdefs;
namespace sp = kxn::sparse;
using Ints = ConcreteTensor<Int32>;
using IntsTcm = ConcreteTensor<Int32_TCM>;
using Scalar = TensorSclrDT<DType::Int32>;

constexpr const char *kFile = "sparse_conv";
constexpr int kFailed = 255;

// The pointer type follows the tensor's element type, which lets do_conv write 8-bit or 16-bit
// results with the same code. Const is cast away as well, so callers must not write through an
// input.
template <typename T> auto *data_of(T &t) {
    using E = typename std::remove_const_t<T>::element_type;
    return static_cast<E *>(const_cast<std::remove_const_t<T> &>(t).raw_data());
}
template <typename T> std::uint64_t elements(const T &t) {
    return t.total_storage_elements();
}
// A rank too low to have a dim 3 gives 0 instead of a read past the shape.
template <typename T> std::uint32_t dim3(const T &t) {
    return t.rank() >= 4 ? t.dim(3) : 0;
}

// ---- SparseData_Scatter ---------------------------------------------------------------------------

// Where a point's features go: the slot holding its key, or the empty slot that ended its search (a row no
// offset names); -1 when the search ran out of probes.
std::int64_t scatter_slot(const std::int32_t *table, std::uint32_t S, std::int32_t key, std::int64_t P) {
    sp::Probe p(key, S);
    for (std::uint64_t j = 0; j < S; ++j, p.next()) {
        // Allows P + 1 steps from the first slot: with P 0 the first two slots of the sequence are
        // looked at, and the third gives -1.
        if (j > 0 && std::int64_t(j) - 1 > P) return -1;
        // An empty slot ends the search because insertion would have used it, so the key cannot
        // lie further along.
        if (table[p.slot] == key || table[p.slot] == sp::kNoPoint) return p.slot;
    }
    return -1;
}

// Moves each point's feature row to the slot of its key, so that the input slots in the offset
// tables can index the features directly. Keys and features are paired by their position in the
// input.
template <typename KeysT, typename FeatT, typename PT>
int import_cloud_data_vexa(ConcreteTensor<QuantUint8_TCM> &out, IntsTcm & /*scratch*/, const KeysT &keys,
                           const FeatT &features, const Scalar &count, const IntsTcm &table, const PT &max_probe) {
    const float nf = static_cast<float>(count.value);
    const std::uint64_t n = nf <= 0.0f ? 0 : std::uint64_t(nf);
    const std::uint64_t C = dim3(features);
    const std::uint32_t S = dim3(table);
    if (n > elements(keys) || n * C > elements(features) || !sp::power_of_two(S) || S > elements(table) ||
        std::uint64_t(S) * C > elements(out) || elements(max_probe) < 1) {
        NN_LOG_ERROR("%s:1500::ERROR:SparseConv SparseData_Scatter: %llu points of %llu channels into %u slots do "
                     "not fit the tensors\n",
                     kFile, static_cast<unsigned long long>(n), static_cast<unsigned long long>(C), S);
        return kFailed;
    }
    std::uint8_t *dst = data_of(out);
    // Slots that receive no point keep zero bytes, not the tensor's zero point.
    std::memset(dst, 0, elements(out));
    const std::int32_t *k = data_of(keys), *t = data_of(table);
    const std::uint8_t *src = data_of(features);
    const std::int64_t P = data_of(max_probe)[0];
    for (std::uint64_t i = 0; i < n; ++i) {
        if (k[i] == sp::kNoPoint) continue;
        const std::int64_t slot = scatter_slot(t, S, k[i], P);
        // A point whose search ran out is dropped without an error. Points with equal keys find
        // the same slot, so the last of them wins.
        if (slot >= 0) std::memcpy(dst + std::uint64_t(slot) * C, src + i * C, C);
    }
    return 0;
}

// ---- SparseConvDataAlign128, SparseConvDataAlignLTGE128 ------------------------------------------

// Row i of the output: the feature row the offset column names, or the output's zero point where it
// names none. Rows of 128 bytes for the aligned form, of the features' depth for the other.
template <bool Aligned128>
int sparse_conv_data_align(ConcreteTensor<QuantUint8_TCM> &out, const ConcreteTensor<QuantUint8_TCM> &features,
                           const Ints &column) {
    // The aligned form takes its row size as a constant and does not look at the features' depth.
    const std::uint64_t C = Aligned128 ? 128 : dim3(features);
    const std::uint64_t M = column.rank() >= 3 ? column.dim(2) : 0;
    // Counts whole rows only. A depth of 0 gives no rows, which avoids the division and makes any
    // index but kNoPoint fail the test below.
    const std::uint64_t rows = C == 0 ? 0 : elements(features) / C;
    const std::int32_t *idx = data_of(column);
    bool inside = M <= elements(column) && M * C <= elements(out);
    // All indices are checked before the first copy, so a bad one fails the operator with the
    // output still untouched.
    for (std::uint64_t i = 0; inside && i < M; ++i)
        inside = idx[i] == sp::kNoPoint || (idx[i] >= 0 && std::uint64_t(idx[i]) < rows);
    if (!inside) {
        NN_LOG_ERROR("%s:1560::ERROR:SparseConv DataAlign: %llu offsets into %llu rows of %llu bytes do not fit the "
                     "tensors\n",
                     kFile, static_cast<unsigned long long>(M), static_cast<unsigned long long>(rows),
                     static_cast<unsigned long long>(C));
        return kFailed;
    }
    std::uint8_t *dst = data_of(out);
    const std::uint8_t *src = data_of(features);
    // Missing neighbours are filled with the code that stands for real 0, so after the offset is
    // subtracted they contribute nothing to a sum.
    const std::uint8_t zero = static_cast<std::uint8_t>(out.interface_offset());
    for (std::uint64_t i = 0; i < M; ++i) {
        if (idx[i] == sp::kNoPoint)
            std::memset(dst + i * C, zero, C);
        else
            std::memcpy(dst + i * C, src + std::uint64_t(idx[i]) * C, C);
    }
    return 0;
}

// ---- DoSparseConv ---------------------------------------------------------------------------------

constexpr std::uint32_t kOffsetWords = 32;
// The widest input depth whose 32-bit sums of (code - offset) products cannot overflow.
constexpr std::uint64_t kMaxDepth = std::uint64_t(std::numeric_limits<std::int32_t>::max()) / (255 * 255);

// round(acc × m) half away from zero, saturated to 32 bits.
std::int64_t tap_contribution(std::int32_t acc, float m) {
    // Halves go away from zero: 5 × 0.5 gives 3 and -5 × 0.5 gives -3.
    const float r = std::round(static_cast<float>(acc) * m);
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // here and never reaches the integer cast.
    if (!(r > -2147483648.0f)) return std::numeric_limits<std::int32_t>::min();
    // The bound is 2^31, because float cannot represent the largest 32-bit integer. From there up
    // the value is saturated before the cast.
    if (!(r < 2147483648.0f)) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(r);
}

template <typename OutT, typename FeatT, typename OffT>
int do_conv(OutT &result, const FeatT &features, const OffT &offsets, const ConcreteTensor<QuantUint8_5D> &weights,
            const ConcreteTensor<QuantUint8> &bias) {
    // The weights are laid out as three kernel dims, then input channels, then output channels.
    const std::uint32_t OC = weights.dim(4), CI = weights.dim(3);
    if (dim3(result) != OC) {
        NN_LOG_ERROR("%s:1400::ERROR:SparseConv:DoConv: Bad weights dimension, out depth=%d, weights out channel=%d\n",
                     kFile, int(dim3(result)), int(OC));
        return kFailed;
    }
    const std::uint64_t taps = std::uint64_t(weights.dim(0)) * weights.dim(1) * weights.dim(2);
    const std::uint64_t M = offsets.rank() >= 3 ? offsets.dim(2) : 0;
    // How many feature rows the storage holds, which is the limit for the slots in the offset
    // rows. Zero input channels would otherwise divide by zero.
    const std::uint64_t rows = CI == 0 ? 0 : elements(features) / CI;
    const std::int32_t *off = data_of(offsets);
    // Word 0 of an offset row is the site's key, so at most 31 taps fit in 32 words. The depth
    // limit works out to 33025 channels.
    bool fits = taps < kOffsetWords && CI <= kMaxDepth && M * kOffsetWords <= elements(offsets) &&
                M * OC <= elements(result) && OC <= elements(bias) && taps * CI * OC <= elements(weights);
    // Every tap word of every row is checked before anything is written, including the rows that
    // the loop below skips.
    for (std::uint64_t r = 0; fits && r < M; ++r)
        for (std::uint64_t t = 0; fits && t < taps; ++t) {
            const std::int32_t s = off[r * kOffsetWords + 1 + t];
            fits = s == sp::kNoPoint || (s >= 0 && std::uint64_t(s) < rows);
        }
    if (!fits) {
        NN_LOG_ERROR("%s:1410::ERROR:SparseConv:DoConv: %llu rows of %llu taps over %llu feature rows of %u channels "
                     "do not fit the tensors\n",
                     kFile, static_cast<unsigned long long>(M), static_cast<unsigned long long>(taps),
                     static_cast<unsigned long long>(rows), CI);
        return kFailed;
    }
    // Turns a sum of code products into steps of the output's scale: input scale 0.5, weight scale
    // 0.02 and output scale 0.1 give m = 0.1.
    const float m = (features.interface_scale() * weights.interface_scale()) / result.interface_scale();
    const std::int32_t in_off = features.interface_offset(), w_off = weights.interface_offset();
    // The weights less their zero point, once: (t, ic, oc) at (t CI + ic) OC + oc.
    std::vector<std::int16_t> w(taps * CI * OC);
    const std::uint8_t *wq = data_of(weights);
    // 16 bits are needed because a code less its offset is signed and can reach -255 or 255.
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<std::int16_t>(std::int32_t(wq[i]) - w_off);
    const std::uint8_t *f = data_of(features), *b = data_of(bias);
    auto *out = data_of(result);
    std::vector<std::int32_t> acc(OC), v(OC);
    for (std::uint64_t r = 0; r < M; ++r) {
        const std::int32_t *row = off + r * kOffsetWords;
        // The bias is already in output codes and is used as the starting value without scaling. A
        // row with no site, or with no active neighbour, therefore outputs the bias itself.
        for (std::uint32_t oc = 0; oc < OC; ++oc)
            v[oc] = b[oc];
        if (row[0] != sp::kNoPoint)
            for (std::uint64_t t = 0; t < taps; ++t) {
                if (row[1 + t] == sp::kNoPoint) continue; // an inactive lane adds round(0 × m) = 0
                const std::uint8_t *x = f + std::uint64_t(row[1 + t]) * CI;
                // The sum starts afresh for each tap because every tap is rounded and clamped on
                // its own.
                std::fill(acc.begin(), acc.end(), 0);
                for (std::uint32_t ic = 0; ic < CI; ++ic) {
                    const std::int32_t xv = std::int32_t(x[ic]) - in_off;
                    const std::int16_t *wr = w.data() + (t * CI + ic) * OC;
                    for (std::uint32_t oc = 0; oc < OC; ++oc)
                        acc[oc] += xv * wr[oc];
                }
                // Clamping after each tap makes the order of taps matter: from 250, adding 20 and
                // then -20 gives 255 and then 235, not 250. The addition is done in 64 bits, since
                // a saturated contribution plus v could pass the 32-bit limit.
                for (std::uint32_t oc = 0; oc < OC; ++oc)
                    v[oc] = std::int32_t(std::clamp<std::int64_t>(v[oc] + tap_contribution(acc[oc], m), 0, 255));
            }
        // The 16-bit form stores the same values of 0 to 255, only in a wider element.
        for (std::uint32_t oc = 0; oc < OC; ++oc)
            out[r * OC + oc] = static_cast<std::remove_reference_t<decltype(out[0])>>(v[oc]);
    }
    return 0;
}

// ---- Bit16to8, SparseToDense ----------------------------------------------------------------------

template <typename OutT, typename InT> int spconv_pack_impl(OutT &out, const InT &in) {
    // Multiplies at most the first four dims, and the copy below runs over the elements as one
    // flat array.
    std::uint64_t n = 1;
    for (unsigned i = 0; i < 4 && i < in.rank(); ++i)
        n *= in.dim(i);
    if (n > elements(in) || n > elements(out)) {
        NN_LOG_ERROR("%s:1600::ERROR:SparseConv Bit16to8: %llu elements do not fit the tensors\n", kFile,
                     static_cast<unsigned long long>(n));
        return kFailed;
    }
    std::uint8_t *dst = data_of(out);
    const std::uint16_t *src = data_of(in);
    // Keeps the low byte. Results of do_conv are at most 255 and come through unchanged, while a
    // value such as 300 would become 44.
    for (std::uint64_t i = 0; i < n; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i]);
    return 0;
}

template <typename DenseT, typename KeysT, typename FeatT>
int sparse_to_dense(DenseT &dense, const KeysT &keys, const FeatT &features) {
    const std::uint32_t Z = dense.dim(0), Y = dense.dim(1), X = dense.dim(2), C = dense.dim(3);
    // The copy length is the dense tensor's depth C, while rows are spaced by the features' own
    // depth, so the two may differ.
    const std::uint64_t n = dim3(keys), pitch = dim3(features);
    const std::uint64_t cells = kxn::ops::saturated_product({Z, Y, X, C}); // dims from the graph: no wrap
    // The last row needs only C bytes, not a full pitch: 3 rows of pitch 32 with C 20 need 84
    // bytes.
    if (cells > elements(dense) || n > elements(keys) || (n > 0 && (n - 1) * pitch + C > elements(features))) {
        NN_LOG_ERROR("%s:1650::ERROR:SparseConv SparseToDense: %llu rows of %llu channels into a grid of %llu do not "
                     "fit the tensors\n",
                     kFile, static_cast<unsigned long long>(n), static_cast<unsigned long long>(pitch),
                     static_cast<unsigned long long>(cells));
        return kFailed;
    }
    std::uint8_t *dst = data_of(dense);
    // Cells without a point get the zero point's code and so read as real 0. The fill has to come
    // before the rows are copied in.
    std::memset(dst, static_cast<std::uint8_t>(dense.interface_offset()), cells);
    const std::int32_t *k = data_of(keys);
    const std::uint8_t *src = data_of(features);
    // Built from the dense tensor's dims, which must be the grid the keys were packed with for the
    // points to land in their own cells.
    const sp::KeyCodec codec(Z, Y, X);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (k[i] == sp::kNoPoint) continue;
        std::int32_t z, y, x;
        codec.unpack(k[i], z, y, x);
        // The casts turn a negative coordinate into a very large one, so a single comparison per
        // axis covers both ends of the grid.
        if (std::uint32_t(z) >= Z || std::uint32_t(y) >= Y || std::uint32_t(x) >= X) continue; // past the grid
        // Cells are stored with x fastest and channels together: for Y 4, X 5 and C 8, point (1,
        // 2, 3) is cell (1 × 4 + 2) × 5 + 3 = 33 and starts at byte 264.
        std::memcpy(dst + ((std::uint64_t(z) * Y + std::uint32_t(y)) * X + std::uint32_t(x)) * C, src + i * pitch, C);
    }
    return 0;
}

using U8 = ConcreteTensor<QuantUint8>;
using U8Tcm = ConcreteTensor<QuantUint8_TCM>;
using U16Tcm = ConcreteTensor<QuantUint16_TCM>;
using W5 = ConcreteTensor<QuantUint8_5D>;

using ScatterOp =
    kxn::ops::MultiImplOp<&import_cloud_data_vexa<Ints, U8, Ints>, 2, U8Tcm, IntsTcm, Ints, U8, Scalar, IntsTcm, Ints>;
using Conv16Op = kxn::ops::ImplOp<&do_conv<U16Tcm, U8Tcm, IntsTcm>, U16Tcm, U8Tcm, IntsTcm, W5, U8>;
using Conv8Op = kxn::ops::ImplOp<&do_conv<U8, U8, Ints>, U8, U8, Ints, W5, U8>;
using Conv8TcmOp = kxn::ops::ImplOp<&do_conv<U8Tcm, U8Tcm, IntsTcm>, U8Tcm, U8Tcm, IntsTcm, W5, U8>;
using Align128Op = kxn::ops::ImplOp<&sparse_conv_data_align<true>, U8Tcm, U8Tcm, Ints>;
using AlignOp = kxn::ops::ImplOp<&sparse_conv_data_align<false>, U8Tcm, U8Tcm, Ints>;
using PackOp = kxn::ops::ImplOp<&spconv_pack_impl<U8Tcm, U16Tcm>, U8Tcm, U16Tcm>;
using ToDenseOp = kxn::ops::ImplOp<&sparse_to_dense<U8, IntsTcm, U8Tcm>, U8, IntsTcm, U8Tcm>;

// clang-format off
constexpr kxn::OpImplDef kSparseConvFeatureOps[] = {
    kxn::op_entry<Conv16Op>("v::DoSparseConv.tcm", "DoSparseConv.tcm@FH.FB.Fi.f5B.fB"),
    kxn::op_entry<Conv8Op>("v::DoSparseConv", "DoSparseConv@fB*2.fi.f5B.fB"),
    kxn::op_entry<Conv8TcmOp>("v::DoSparseConv.tcm", "DoSparseConv.tcm@FB*2.Fi.f5B.fB"),
    kxn::op_entry<Align128Op>("v::SparseConvDataAlign128", "SparseConvDataAlign128@FB*2.fi"),
    kxn::op_entry<AlignOp>("v::SparseConvDataAlignLTGE128", "SparseConvDataAlignLTGE128@FB*2.fi"),
    kxn::op_entry<PackOp>("v::Bit16to8", "Bit16to8@FB.FH"),
    kxn::op_entry<ScatterOp>("v::SparseData_Scatter", "SparseData_Scatter@FB.Fi.fi.fB.ni.Fi.fi"),
    kxn::op_entry<ToDenseOp>("v::SparseToDense", "SparseToDense@fB.Fi.FB"),
};
// clang-format on
static_assert(std::size(kSparseConvFeatureOps) == 8, "the convolution's three forms, the gathers, the narrowing, the "
                                                     "scatters in and out of slot order");

} // namespace

KXN_OP_FILE("sparse/sparse_features", kSparseConvFeatureOps)
