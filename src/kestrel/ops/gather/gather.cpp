// Gather along an axis by a precomputed parameter block, with the copy path chosen by the tensors'
// placement and the block's flags; the rank-5 axis-0 reference gather; and the byte gather along depth.
//
// The parameter block comes with the graph and the indices are runtime data (token ids): the block is
// checked against the tensors it describes before any byte moves, and an index outside the axis gives a
// zero slice, never a read outside the input.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "gather/gather.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"

namespace {

namespace kg = kxn::gather;
using namespace Tdefs;

constexpr const char *kFile = "gather";
constexpr std::uint32_t kScanBlock = 64;

// The copy paths of one placement: A serves data in main memory and the ".non.tcm" forms; B8, B16 and C
// data and output in TCM with 8-, 16- and 32-bit elements.
enum class PathSet { A, B8, B16, C };

unsigned char *bytes_of(const Tensor &t) {
    return static_cast<unsigned char *>(const_cast<Tensor &>(t).raw_data());
}
const std::int32_t *ints_of(const Tensor &t) {
    return static_cast<const std::int32_t *>(const_cast<Tensor &>(t).raw_data());
}

struct Block {
    kg::gather_params p;
    bool vector_copy = false, vgather = false;
};

// Words 0-3, 5 and 6 of the block; false (logged) when it is short or describes more than the operands
// hold.
bool read_block(const Tensor &params, const Tensor &data, const Tensor &indices, const Tensor &out, Block &b) {
    if (params.total_storage_bytes() < 7 * 4) {
        NN_LOG_ERROR("%s:60::ERROR:gather parameter block has %u bytes, 28 needed\n", kFile,
                     params.total_storage_bytes());
        return false;
    }
    std::uint32_t w[7];
    std::memcpy(w, const_cast<Tensor &>(params).raw_data(), sizeof w);
    b.p = kg::gather_params{w[0], w[1], w[2], w[3]};
    b.vector_copy = w[5] != 0;
    b.vgather = w[6] != 0;
    const std::uint64_t n = w[0], k = w[1], outer = w[2], stride = w[3];
    // Two 32-bit words multiply within 64 bits; the output's three do not, and a wrapped product would let
    // slabs whose slices lie outside every input (stride below the slice) zero-fill far past the output.
    const bool fits = k != 0 && n * 4 <= indices.total_storage_bytes() &&
                      outer * stride <= data.total_storage_bytes() &&
                      kxn::ops::saturated_product({outer, n, k}) <= out.total_storage_bytes();
    if (!fits)
        NN_LOG_ERROR("%s:72::ERROR:gather parameter block (%u indices, %u-byte slices, %u slabs of %u bytes) does "
                     "not fit its tensors\n",
                     kFile, w[0], w[1], w[2], w[3]);
    return fits;
}

// Logs the first offending group (whole blocks of 64) or index (the rest) as the scan meets it.
bool scan_finds_bad_index(const std::int32_t *idx, const kg::gather_params &p) {
    const std::uint32_t n = p.num_indices, d = p.axis_dim();
    const std::uint32_t bad = kg::gather_check_indices(idx, n, d);
    if (bad >= n) return false;
    if (bad < n / kScanBlock * kScanBlock)
        NN_LOG(1,
               "%s:542:WARNING:Indice in iter %d is out of range (0, %d). Saving this index to overwrite with 0 "
               "later\n",
               kFile, static_cast<int>(bad / kScanBlock), static_cast<int>(d) - 1);
    else
        NN_LOG(1, "%s:552:WARNING:Index %d is out of range (0, %d). Saving this index to overwrite with 0 later\n",
               kFile, idx[bad], static_cast<int>(d) - 1);
    return true;
}

void gather_zero_filled(const unsigned char *in, unsigned char *out, const std::int32_t *idx,
                        const kg::gather_params &p) {
    NN_LOG(1,
           "%s:344:WARNING:\n\n\nWARNING!!! In gather_out_of_bounds - model has index values out of bounds - "
           "gathering 0's for all bad indices!!!\n\n\n\n",
           kFile);
    kg::gather_out_of_bounds(in, out, idx, p);
}

// The element gathers serve one-element slices only: a block that sets the flag for wider slices takes
// the paths below it instead.
template <PathSet S> bool element_gather_fits(std::uint32_t k) {
    if constexpr (S == PathSet::B8) return k == 1;
    if constexpr (S == PathSet::B16) return k == 2;
    return false;
}

template <PathSet S>
void dispatch(const unsigned char *in, unsigned char *out, const std::int32_t *idx, const Block &b) {
    const kg::gather_params &p = b.p;
    const std::uint32_t k = p.chunk_bytes;
    if (b.vgather && S != PathSet::A && S != PathSet::C && element_gather_fits<S>(k)) {
        if constexpr (S == PathSet::B8) kg::gather_vgather_bytes(in, out, idx, p);
        if constexpr (S == PathSet::B16) kg::gather_vgather_halves(in, out, idx, p);
        return;
    }
    if (b.vector_copy) return kg::gather_vector_copy(in, out, idx, p);
    if constexpr (S != PathSet::A) {
        if (k == 32) return kg::gather_vgather_chunk32(in, out, idx, p);
        if (k == 16) return kg::gather_vgather_chunk16(in, out, idx, p);
        if (k == 8) return kg::gather_vgather_chunk8(in, out, idx, p);
    }
    kg::gather_copy_rows(in, out, idx, p);
}

template <PathSet S>
int gather_run(const Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &params) {
    Block b;
    if (!read_block(params, data, indices, out, b)) return kxn::ops::kUnsupported;
    const std::int32_t *idx = ints_of(indices);
    if (b.p.num_indices == 0 || b.p.outer_count == 0) return 0;
    if (scan_finds_bad_index(idx, b.p)) {
        gather_zero_filled(bytes_of(data), bytes_of(out), idx, b.p);
        return 0;
    }
    dispatch<S>(bytes_of(data), bytes_of(out), idx, b);
    return 0;
}

} // namespace

template <typename Out, typename In, typename Idx>
int gather_impl(ConcreteTensor<Out> &out, const ConcreteTensor<In> &data, const ConcreteTensor<Int32> & /*axis*/,
                const ConcreteTensor<Idx> &indices, const ConcreteTensor<Int32> &params) {
    constexpr bool tcm = Out::memclass == MemoryClass::TCM && In::memclass == MemoryClass::TCM;
    constexpr unsigned es = sizeof(typename In::element_type);
    constexpr PathSet s = !tcm ? PathSet::A : es == 1 ? PathSet::B8 : es == 2 ? PathSet::B16 : PathSet::C;
    return gather_run<s>(out, data, indices, params);
}

template <typename Out, typename In, typename Idx, bool NonTcm>
int gather_exec(ConcreteTensor<Out> &out, const ConcreteTensor<In> &data, const ConcreteTensor<Int32> & /*axis*/,
                const ConcreteTensor<Idx> &indices, const ConcreteTensor<Int32> &params) {
    static_assert(NonTcm, "the restricted form");
    return gather_run<PathSet::A>(out, data, indices, params);
}

// Rank 5 along axis 0. An index outside the axis gives a zero slice with the warning of the main gather.
template <typename T>
int gather_5d_impl(T &out, const T &data, const ConcreteTensor<Int32> &axis, const ConcreteTensor<Int32> &indices) {
    if (axis.total_storage_bytes() >= 4 && ints_of(axis)[0] != 0)
        NN_LOG_ERROR("%s:734::ERROR:Axis is %d, should be 0\n", kFile, ints_of(axis)[0]);
    const unsigned ir = indices.rank();
    const std::uint64_t n = ir == 0 ? 0 : indices.dim(ir - 1);
    // Behind a zero first dim the others are bounded by no storage: their product must not wrap.
    const std::uint64_t slice = kxn::ops::saturated_product({data.dim(1), data.dim(2), data.dim(3), data.dim(4)});
    const std::uint64_t d0 = data.dim(0);
    if (n == 0 || slice == 0) return 0;
    if (n * 4 > indices.total_storage_bytes() ||
        kxn::ops::saturated_product({d0, slice}) > data.total_storage_bytes() ||
        kxn::ops::saturated_product({n, slice}) > out.total_storage_bytes()) {
        NN_LOG_ERROR("%s:740::ERROR:gather of %llu slices of %llu bytes does not fit its tensors\n", kFile,
                     static_cast<unsigned long long>(n), static_cast<unsigned long long>(slice));
        return kxn::ops::kUnsupported;
    }
    const kg::gather_params p{static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(slice), 1,
                              static_cast<std::uint32_t>(d0 * slice)};
    const std::int32_t *idx = ints_of(indices);
    if (kg::gather_check_indices(idx, p.num_indices, p.axis_dim()) < p.num_indices)
        gather_zero_filled(bytes_of(data), bytes_of(out), idx, p);
    else
        kg::gather_copy_rows(bytes_of(data), bytes_of(out), idx, p);
    return 0;
}

// out[b, h, w, i] = in[b, h, w, index[i]]. At most 256 indices over a depth of at most 256; an index at or
// beyond the depth gives 0, a negative one element 0.
template <typename Out, typename In>
int gather_flatDepth_impl(Out &out, const In &data, const ConcreteTensor<Int32> & /*axis*/,
                          const ConcreteTensor<Int32> &indices) {
    constexpr std::uint32_t kMax = 256;
    unsigned od[4], id[4];
    if (!kxn::ops::rank4_dims(out, od) || !kxn::ops::rank4_dims(data, id)) return kxn::ops::kUnsupported;
    const unsigned ir = indices.rank();
    const std::uint32_t n = ir == 0 ? 0 : indices.dim(ir - 1), din = id[3];
    if (n > kMax || din > kMax) {
        NN_LOG_ERROR("%s:780::ERROR:Gather_FlatDepth takes at most 256 indices and depth 256, not %u and %u\n", kFile,
                     n, din);
        return kxn::ops::kUnsupported;
    }
    if (std::uint64_t{n} * 4 > indices.total_storage_bytes() || n > od[3] || od[0] > id[0] || od[1] > id[1] ||
        od[2] > id[2] || std::uint64_t{od[0]} * od[1] * od[2] * od[3] > out.total_storage_bytes() ||
        std::uint64_t{id[0]} * id[1] * id[2] * id[3] > data.total_storage_bytes()) {
        NN_LOG_ERROR("%s:786::ERROR:Gather_FlatDepth: %u indices do not fit the tensors\n", kFile, n);
        return kxn::ops::kUnsupported;
    }
    std::array<std::uint16_t, kMax> table{};
    const std::int32_t *idx = ints_of(indices);
    for (std::uint32_t i = 0; i < n; ++i)
        table[i] = static_cast<std::uint16_t>(std::clamp<std::int32_t>(idx[i], 0, kMax));
    const unsigned char *in = bytes_of(data);
    unsigned char *dst = bytes_of(out);
    for (std::size_t b = 0; b < od[0]; ++b)
        for (std::size_t h = 0; h < od[1]; ++h)
            kg::gather_depth_lookup(dst + (b * od[1] + h) * od[2] * od[3], od[3],
                                    in + (b * id[1] + h) * std::size_t{id[2]} * din, din, table.data(), n, din, od[2]);
    return 0;
}

namespace {

template <typename Out, typename In, typename Idx>
using GatherOp = kxn::ops::ImplOp<&gather_impl<Out, In, Idx>, ConcreteTensor<Out>, ConcreteTensor<In>,
                                  ConcreteTensor<Int32>, ConcreteTensor<Idx>, ConcreteTensor<Int32>>;
template <typename Out, typename In, typename Idx>
using GatherNonTcmOp = kxn::ops::ImplOp<&gather_exec<Out, In, Idx, true>, ConcreteTensor<Out>, ConcreteTensor<In>,
                                        ConcreteTensor<Int32>, ConcreteTensor<Idx>, ConcreteTensor<Int32>>;
using Gather5D = ConcreteTensor<QuantUint8_5D>;
using Gather5DOp =
    kxn::ops::ImplOp<&gather_5d_impl<Gather5D>, Gather5D, Gather5D, ConcreteTensor<Int32>, ConcreteTensor<Int32>>;
// One implementation over both placements (the TCM class is a type of its own here).
template <typename T>
using FlatDepthOp = kxn::ops::ImplOp<&gather_flatDepth_impl<ConcreteTensor<T>, ConcreteTensor<T>>, ConcreteTensor<T>,
                                     ConcreteTensor<T>, ConcreteTensor<Int32>, ConcreteTensor<Int32>>;

#define KXN_GATHER_PAIR(Out, In, Idx, codes)                                                                           \
    kxn::op_entry<GatherOp<Out, In, Idx>>("v::Gather", "Gather@" codes),                                               \
        kxn::op_entry<GatherNonTcmOp<Out, In, Idx>>("v::Gather.non.tcm", "Gather.non.tcm@" codes)

// clang-format off
constexpr kxn::OpImplDef kGatherOps[] = {
    KXN_GATHER_PAIR(QuantUint8, QuantUint8, Int32, "fB*2.fi*3"),
    KXN_GATHER_PAIR(QuantUint8_TCM, QuantUint8_TCM, Int32, "FB*2.fi*3"),
    KXN_GATHER_PAIR(QuantUint8_TCM, QuantUint8, Int32_TCM, "FB.fB.fi.Fi.fi"),
    KXN_GATHER_PAIR(QuantUint8_TCM, QuantUint8_TCM, Int32_TCM, "FB*2.fi.Fi.fi"),
    KXN_GATHER_PAIR(QuantUint16, QuantUint16, Int32, "fH*2.fi*3"),
    KXN_GATHER_PAIR(QuantUint16_TCM, QuantUint16_TCM, Int32, "FH*2.fi*3"),
    KXN_GATHER_PAIR(QuantUint16_TCM, QuantUint16, Int32_TCM, "FH.fH.fi.Fi.fi"),
    KXN_GATHER_PAIR(QuantUint16_TCM, QuantUint16_TCM, Int32_TCM, "FH*2.fi.Fi.fi"),
    KXN_GATHER_PAIR(Int32, Int32, Int32, "fi*5"),
    KXN_GATHER_PAIR(Int32_TCM, Int32_TCM, Int32, "Fi*2.fi*3"),
    KXN_GATHER_PAIR(Int32_TCM, Int32, Int32_TCM, "Fi.fi*2.Fi.fi"),
    KXN_GATHER_PAIR(Int32_TCM, Int32_TCM, Int32_TCM, "Fi*2.fi.Fi.fi"),
    KXN_GATHER_PAIR(Int32, Int32, Int32_TCM, "fi*3.Fi.fi"),
    kxn::op_entry<Gather5DOp>("v::Gather_5D_ref", "Gather_5D_ref@f5B*2.fi*2"),
    kxn::op_entry<FlatDepthOp<QuantUint8_TCM>>("v::Gather_FlatDepth", "Gather_FlatDepth@FB*2.fi*2"),
    kxn::op_entry<FlatDepthOp<QuantUint8>>("v::Gather_FlatDepth", "Gather_FlatDepth@fB*2.fi*2"),
};
// clang-format on
#undef KXN_GATHER_PAIR
static_assert(std::size(kGatherOps) == 29, "13 type combinations under two names, the rank-5 and depth gathers");

} // namespace

KXN_OP_FILE("gather/gather", kGatherOps)
