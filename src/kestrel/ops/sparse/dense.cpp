// Dense: a sparse set of points, each with grid coordinates and C features, scattered into a dense
// rank-5 grid (batch, three spatial dims, C) whose other cells hold real 0.
//
// The grid's extents come from the inputs (spatial shape, batch size, the features' depth) while every cell
// is addressed with the output's own dims: the two must agree, or an inconsistent graph would fill and
// scatter past the output. Point coordinates are model data and are not trusted either: a point outside
// the grid is skipped.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"
#include "sparse_ops.h"

namespace {

using namespace Tdefs;

constexpr const char *kFile = "dense";
constexpr int kFailed = 255;

ssize_t sz(unsigned v) {
    return static_cast<ssize_t>(v);
}

// Goes through const_cast to call raw_data and hands the result back as const. The tensor's
// storage is viewed as a flat run of 32-bit ints, so a caller has to know the element count before
// indexing it.
const std::int32_t *ints_of(const Tensor &t) {
    return static_cast<const std::int32_t *>(const_cast<Tensor &>(t).raw_data());
}

// The code lines the two instances print: the batched one's and the single-batch one's.
struct Lines {
    // The first three number the debug shape lines and the last three the matching failures, in
    // the same operand order. The initializers are positional: kBatched logs features as 44 and
    // reports their bad shape as 49.
    int features, indices, spatial, shape_f, shape_i, shape_s;
};
constexpr Lines kBatched{44, 45, 46, 49, 52, 56};
constexpr Lines kSingle{103, 104, 105, 108, 111, 115};

void log_shape(int line, const char *what, const Tensor &t) {
    NN_LOG(11, "%s:%d:DEBUG: %s shape (%zd,%zd,%zd,%zd)\n", kFile, line, what, sz(t.dim(0)), sz(t.dim(1)), sz(t.dim(2)),
           sz(t.dim(3)));
}

// Accepts features (1,1,P,C), indices (1,1,P,4) and spatial shape (1,1,1,3), logging all three
// before the first test so a refused call still shows them. The batch size has no shape test here;
// dense_run only asks that it hold an element.
bool shapes_ok(const Lines &ln, const Tensor &features, const Tensor &indices, const Tensor &spatial) {
    log_shape(ln.features, "features", features);
    log_shape(ln.indices, "indices", indices);
    log_shape(ln.spatial, "spatial_shape", spatial);
    if (features.dim(0) != 1 || features.dim(1) != 1) {
        NN_LOG_ERROR("%s:%d::ERROR:Dense input feature dimension check failed!\n", kFile, ln.shape_f);
        return false;
    }
    // One index row per feature row, four ints each: batch, then the three grid coordinates. The
    // single-batch form needs the fourth column too, although it ignores the batch value.
    if (indices.dim(0) != 1 || indices.dim(1) != 1 || indices.dim(2) != features.dim(2) || indices.dim(3) != 4) {
        NN_LOG_ERROR("%s:%d::ERROR:Dense input indices dimension check failed!\n", kFile, ln.shape_i);
        return false;
    }
    if (spatial.dim(0) != 1 || spatial.dim(1) != 1 || spatial.dim(2) != 1 || spatial.dim(3) != 3) {
        NN_LOG_ERROR("%s:%d::ERROR:Dense spatial shape dimension check failed!\n", kFile, ln.shape_s);
        return false;
    }
    return true;
}

// How a feature becomes a cell's element: copied for float, requantized for 8-bit codes.
template <typename OutT, typename InT> struct Convert {
    float in_scale = 1.0f, recip = 1.0f, out_off = 0.0f;
    std::int32_t in_off = 0;
    // Decided by the output's element type alone, so an instance must pair an 8-bit output with
    // 8-bit features and a float output with float features.
    static constexpr bool quantized = !std::is_same_v<typename OutT::element_type, float>;
    Convert(const ConcreteTensor<OutT> &out, const ConcreteTensor<InT> &in) {
        // For float the members keep their defaults and are never read.
        if constexpr (quantized) {
            in_scale = in.interface_scale();
            in_off = in.interface_offset();
            recip = out.interface_scale_recip();
            out_off = static_cast<float>(out.interface_offset());
        }
    }
    float real(typename InT::element_type f) const {
        if constexpr (quantized)
            return in_scale * static_cast<float>(static_cast<std::int32_t>(f) - in_off);
        else
            return f;
    }
    // Multiplies by the output's reciprocal scale, adds its offset and rounds to an integer. With
    // recip 2 and offset 10, real 3.3 gives 16.6 and code 17. The clamp has to come before the
    // cast, since converting a float outside the target's range is undefined; real -20 gives -30
    // and is stored as 0.
    typename OutT::element_type code(float real) const {
        if constexpr (quantized) {
            const float r = std::nearbyint(std::fma(real, recip, out_off));
            return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
        } else {
            return real;
        }
    }
};

template <typename OutT, typename InT>
int dense_run(const Lines &ln, bool single, ConcreteTensor<OutT> &out, const ConcreteTensor<InT> &features,
              const Tensor &indices, const Tensor &spatial, const Tensor *batch_size) {
    // Must come first: P and C below, and the reading of four ints per index row, rest on these
    // shapes.
    if (!shapes_ok(ln, features, indices, spatial)) return kFailed;
    const std::uint64_t P = features.dim(2), C = features.dim(3);
    // Compares the dims with the elements really stored before any operand is read through a raw
    // pointer. P and C are 64-bit so that their product does not wrap.
    if (P * C > features.total_storage_elements() || P * 4 > indices.total_storage_elements() ||
        spatial.total_storage_elements() < 3 || (batch_size && batch_size->total_storage_elements() < 1)) {
        NN_LOG_ERROR("%s:60::ERROR:Dense inputs hold fewer elements than their dims name\n", kFile);
        return kFailed;
    }
    const std::int32_t *sp = ints_of(spatial);
    // batch_size is null in the single-batch form, so it may be dereferenced only on the other
    // branch.
    const std::int64_t batch = single ? 1 : ints_of(*batch_size)[0];
    // Widened to signed 64-bit, so a negative extent stays negative and cannot equal an output dim
    // in the comparison below.
    const std::int64_t D0 = sp[0], D1 = sp[1], D2 = sp[2];
    if (single)
        NN_LOG(11, "%s:124:Dense:DEBUG: out_dims values (%zd,%zd,%zd,%zd)\n", kFile, ssize_t(D0), ssize_t(D1),
               ssize_t(D2), ssize_t(C));
    else
        NN_LOG(11, "%s:65:DEBUG: out_dims values (%zd,%zd,%zd,%zd,%zd)\n", kFile, ssize_t(batch), ssize_t(D0),
               ssize_t(D1), ssize_t(D2), ssize_t(C));
    const unsigned d[5] = {out.dim(0), out.dim(1), out.dim(2), out.dim(3), out.dim(4)};
    // The single-batch form accepts an output with more than one batch, but fills and writes only
    // the first.
    const bool batch_agrees = single ? d[0] >= 1 : batch == std::int64_t(d[0]);
    if (!batch_agrees || D0 != std::int64_t(d[1]) || D1 != std::int64_t(d[2]) || D2 != std::int64_t(d[3]) ||
        C != d[4] || kxn::ops::saturated_product({d[0], d[1], d[2], d[3], d[4]}) > out.total_storage_elements()) {
        NN_LOG_ERROR("%s:66::ERROR:Dense grid (%lld,%lld,%lld,%lld,%llu) disagrees with the output's dims "
                     "(%u,%u,%u,%u,%u)\n",
                     kFile, static_cast<long long>(batch), static_cast<long long>(D0), static_cast<long long>(D1),
                     static_cast<long long>(D2), static_cast<unsigned long long>(C), d[0], d[1], d[2], d[3], d[4]);
        return kFailed;
    }
    const Convert<OutT, InT> cv(out, features);
    auto *cells = static_cast<typename OutT::element_type *>(out.raw_data());
    const auto *f =
        static_cast<const typename InT::element_type *>(const_cast<ConcreteTensor<InT> &>(features).raw_data());
    const std::size_t per_batch = std::size_t(d[1]) * d[2] * d[3] * d[4];
    // Real 0 becomes the output's own zero code, for example 128 when its offset is 128, so a
    // plain zero fill would be wrong for quantized grids. The fill precedes the scatter, which
    // overwrites only the cells that points name.
    std::fill(cells, cells + per_batch * std::size_t(single ? 1 : d[0]), cv.code(0.0f));
    // An 8-bit feature has 256 codes: each one's grid code, once, instead of a requantization per element.
    std::array<std::uint8_t, 256> table{};
    if constexpr (Convert<OutT, InT>::quantized)
        for (unsigned q = 0; q < 256; ++q)
            table[q] = cv.code(cv.real(static_cast<std::uint8_t>(q)));
    const std::int32_t *idx = ints_of(indices);
    for (std::uint64_t p = 0; p < P; ++p) {
        const std::int32_t *r = idx + 4 * p;
        const std::int64_t b = single ? 0 : r[0];
        // Tested before the cell index is formed. A skipped point does not fail the call, and with
        // a batch size of 0 every point is skipped.
        if (b < 0 || b >= std::int64_t(d[0]) || r[1] < 0 || unsigned(r[1]) >= d[1] || r[2] < 0 ||
            unsigned(r[2]) >= d[2] || r[3] < 0 || unsigned(r[3]) >= d[3])
            continue;
        // Row-major index of the cell's first feature. For dims (2,4,5,6,3) and row (1,2,3,4):
        // ((1*4+2)*5+3)*6+4 = 202, times 3 gives 606, and the point fills elements 606 to 608.
        const std::size_t cell =
            (((std::size_t(b) * d[1] + unsigned(r[1])) * d[2] + unsigned(r[2])) * d[3] + unsigned(r[3])) * d[4];
        const auto *row = f + p * C;
        // Testing the level once per point spares the extra pass over the features when these
        // messages are off.
        if (single && GetLogPriorityLevel() > 10) {
            for (std::uint64_t c = 0; c < C; ++c)
                NN_LOG(11, "%s:143:Dense: writing to output(0,%d,%d,%d,%zu), val is %f\n", kFile, r[1], r[2], r[3],
                       static_cast<std::size_t>(c), static_cast<double>(cv.real(row[c])));
        }
        // Features are assigned, not summed, so of several points naming the same cell the last in
        // the list wins.
        if constexpr (Convert<OutT, InT>::quantized) {
            for (std::uint64_t c = 0; c < C; ++c)
                cells[cell + c] = table[row[c]];
        } else {
            std::copy(row, row + C, cells + cell);
        }
    }
    if (single) NN_LOG(11, "%s:147:Finishing with non-hash Dense op\n", kFile);
    return 0;
}

template <typename OutT, typename InT>
int dense_impl(ConcreteTensor<OutT> &out, const ConcreteTensor<InT> &features, const ConcreteTensor<Int32> &indices,
               const ConcreteTensor<Int32> &spatial, const ConcreteTensor<Int32> &batch_size) {
    return dense_run(kBatched, false, out, features, indices, spatial, &batch_size);
}

template <typename OutT, typename InT>
int dense_single_batch_impl(ConcreteTensor<OutT> &out, const ConcreteTensor<InT> &features,
                            const ConcreteTensor<Int32> &indices, const ConcreteTensor<Int32> &spatial) {
    return dense_run<OutT, InT>(kSingle, true, out, features, indices, spatial, nullptr);
}

template <typename OutT, typename InT>
using DenseOp = kxn::ops::ImplOp<&dense_impl<OutT, InT>, ConcreteTensor<OutT>, ConcreteTensor<InT>,
                                 ConcreteTensor<Int32>, ConcreteTensor<Int32>, ConcreteTensor<Int32>>;
template <typename OutT, typename InT>
using DenseSingleOp = kxn::ops::ImplOp<&dense_single_batch_impl<OutT, InT>, ConcreteTensor<OutT>, ConcreteTensor<InT>,
                                       ConcreteTensor<Int32>, ConcreteTensor<Int32>>;

} // namespace

// Entry for callers holding untyped tensors. All five operands must cast to the concrete types of
// the 8-bit batched form; otherwise it returns kUnsupported with the grid untouched, while bad
// shapes or extents come back as dense_run's kFailed.
int kxn::ops::sparse::dense_batched_u8(Tensor &grid, const Tensor &features, const Tensor &indices,
                                       const Tensor &spatial, const Tensor &batch_size) {
    auto *g = tensor_cast<ConcreteTensor<QuantUint8_5D>>(&grid);
    const auto *f = tensor_cast<const ConcreteTensor<QuantUint8>>(&features);
    const auto *i = tensor_cast<const ConcreteTensor<Int32>>(&indices);
    const auto *s = tensor_cast<const ConcreteTensor<Int32>>(&spatial);
    const auto *b = tensor_cast<const ConcreteTensor<Int32>>(&batch_size);
    if (!g || !f || !i || !s || !b) return kxn::ops::kUnsupported;
    return dense_impl<QuantUint8_5D, QuantUint8>(*g, *f, *i, *s, *b);
}

namespace {

// clang-format off
constexpr kxn::OpImplDef kDenseOps[] = {
    kxn::op_entry<DenseOp<QuantUint8_5D, QuantUint8>>("v::Dense", "Dense@f5B.fB.fi*3"),
    kxn::op_entry<DenseOp<PlainFloat5D, PlainFloat>>("v::Dense", "Dense@f5f.ff.fi*3"),
    kxn::op_entry<DenseSingleOp<PlainFloat5D, PlainFloat>>("v::Dense", "Dense@f5f.ff.fi*2"),
    kxn::op_entry<DenseSingleOp<QuantUint8_5D, QuantUint8>>("v::Dense", "Dense@f5B.fB.fi*2"),
};
// clang-format on
static_assert(std::size(kDenseOps) == 4, "batched and single-batch, 8-bit and float");

} // namespace

// The keys ending in *3 take indices, spatial shape and batch size; those ending in *2 leave out
// the batch size and run the single-batch form.
KXN_OP_FILE("sparse/dense", kDenseOps)
