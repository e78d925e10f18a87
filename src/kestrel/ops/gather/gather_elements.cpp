// Gather-elements: out[p] = in[p with its axis coordinate replaced by index[p]], an index valid when
// -n <= i < n (negatives count from the end) and 0 otherwise. The scalar forms requantize code by code
// (or copy fp16 and Int32); the TCM form fetches 16-bit units, which for 8-bit data leaves the element in
// the low byte for the pack operator to keep.
//
// Shapes come with the graph, indices at run time: the walk is bounded by the output's and the index
// tensor's storage, and the axis coordinate of every read is the checked index.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "element_access.h"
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
using Ints = ConcreteTensor<Int32>;

constexpr const char *kFile = "gather_elements";
constexpr int kAxisError = 255;

struct Walk {
    std::uint32_t out[4] = {}, in[4] = {}, idx[4] = {};
    std::int32_t axis = 0;
};

std::int32_t axis_of(const Ints &t) {
    if (t.total_storage_bytes() < 4) return -1;
    std::int32_t a;
    std::memcpy(&a, const_cast<Ints &>(t).raw_data(), 4);
    return a;
}

// The four dims of a tensor of rank up to 4, padded with 1 after the existing ones.
bool dims4(const Tensor &t, std::uint32_t (&d)[4]) {
    const unsigned r = t.rank();
    if (r > 4) return false;
    for (unsigned i = 0; i < 4; ++i)
        d[i] = i < r ? t.dim(i) : 1;
    return true;
}

// The walk reads inside the index tensor and, off the axis, inside the input: every output dim is within
// the index tensor's and, but on the axis, the input's.
bool walk_fits(const Walk &w, const Tensor &indices) {
    std::uint64_t ids = 1;
    for (unsigned k = 0; k < 4; ++k) {
        ids *= w.idx[k];
        if (w.out[k] > w.idx[k]) return false;
        if (static_cast<std::int32_t>(k) != w.axis && w.out[k] > w.in[k]) return false;
    }
    return ids * 4 <= indices.total_storage_bytes();
}

bool read_walk(Walk &w, const Tensor &out, const Tensor &in, const Tensor &indices, const Ints &axis) {
    w.axis = axis_of(axis);
    if (!dims4(out, w.out) || !dims4(in, w.in) || !dims4(indices, w.idx)) return false;
    return true;
}

std::uint32_t checked_index(std::int32_t i, std::uint32_t n) {
    const std::int64_t v = i < 0 ? std::int64_t{i} + n : std::int64_t{i};
    if (v >= 0 && v < std::int64_t{n}) return static_cast<std::uint32_t>(v);
    NN_LOG(1,
           "%s:66:WARNING:\n\n\nWARNING!!! Index of gather_elements is out_of_bounds - set 0 for this index!!!\n\n\n\n",
           kFile);
    return 0;
}

// The scalar walk: Move(input coordinates, output coordinates) per position, row-major. 255 for an
// axis outside 0..3, found at the first row, before anything is written.
template <typename Move>
int scalar_walk(const Walk &w, const Tensor &indices, std::size_t out_elem_bytes, Move &&move) {
    NN_LOG(11, "%s:57:[DEBUG]: in_dims=(%zdx%zdx%zdx%zd) axis=%d elsize=%zd\n\n", kFile,
           static_cast<std::ptrdiff_t>(w.in[0]), static_cast<std::ptrdiff_t>(w.in[1]),
           static_cast<std::ptrdiff_t>(w.in[2]), static_cast<std::ptrdiff_t>(w.in[3]), w.axis,
           static_cast<std::ptrdiff_t>(out_elem_bytes));
    if (w.out[0] == 0) return 0;
    if (static_cast<std::uint32_t>(w.axis) > 3) {
        NN_LOG_ERROR("%s:82::ERROR:[ERROR]: unexpected axis\n", kFile);
        return kAxisError;
    }
    if (!walk_fits(w, indices)) {
        NN_LOG_ERROR("%s:90::ERROR:output (%ux%ux%ux%u) does not fit its indices and input\n", kFile, w.out[0],
                     w.out[1], w.out[2], w.out[3]);
        return kxn::ops::kUnsupported;
    }
    const auto *idx = static_cast<const std::int32_t *>(const_cast<Tensor &>(indices).raw_data());
    const unsigned a = static_cast<unsigned>(w.axis);
    for (std::uint32_t b = 0; b < w.out[0]; ++b)
        for (std::uint32_t h = 0; h < w.out[1]; ++h)
            for (std::uint32_t x = 0; x < w.out[2]; ++x)
                for (std::uint32_t d = 0; d < w.out[3]; ++d) {
                    const std::uint64_t p[4] = {b, h, x, d};
                    std::uint64_t c[4] = {b, h, x, d};
                    const std::uint64_t at = ((p[0] * w.idx[1] + p[1]) * w.idx[2] + p[2]) * w.idx[3] + p[3];
                    c[a] = checked_index(idx[at], w.in[a]);
                    move(c, p);
                }
    return 0;
}

std::uint64_t linear(const std::uint64_t *c, const std::uint32_t *d) {
    return ((c[0] * d[1] + c[1]) * d[2] + c[2]) * d[3] + c[3];
}

// y = out_offset + (in_scale (q - in_offset)) / out_scale as one fused multiply-add, nearest (ties to
// even), clamped to the output's codes.
template <typename O>
O requantize(float in_scale, std::int32_t in_offset, float out_recip, std::int32_t out_offset, std::int64_t q) {
    if constexpr (std::is_same_v<O, std::int32_t>) {
        const float y = std::fmaf(in_scale * (static_cast<float>(q) - static_cast<float>(in_offset)), out_recip,
                                  static_cast<float>(out_offset));
        const float r = std::nearbyintf(y);
        if (!(r == r)) return 0;
        if (r >= 2147483648.0f) return INT32_MAX;
        if (r <= -2147483648.0f) return INT32_MIN;
        return static_cast<std::int32_t>(r);
    } else {
        const float y =
            std::fmaf(in_scale * static_cast<float>(q - in_offset), out_recip, static_cast<float>(out_offset));
        const float hi = static_cast<float>(std::numeric_limits<O>::max());
        const float r = std::nearbyintf(y);
        return static_cast<O>(r > 0.0f ? (r < hi ? r : hi) : 0.0f);
    }
}

} // namespace

// The scalar forms on concrete tensors: quantized codes requantized, fp16 and Int32 copied.
template <typename Out, typename In, typename Idx>
int gather_elements_generic_impl(ConcreteTensor<Out> &out, const ConcreteTensor<In> &in,
                                 const ConcreteTensor<Idx> &indices, const Ints &axis) {
    using O = typename Out::element_type;
    using I = typename In::element_type;
    Walk w;
    if (!read_walk(w, out, in, indices, axis)) return kxn::ops::kUnsupported;
    const std::uint64_t in_n = std::uint64_t{w.in[0]} * w.in[1] * w.in[2] * w.in[3];
    if (in_n * sizeof(I) > in.total_storage_bytes() ||
        std::uint64_t{w.out[0]} * w.out[1] * w.out[2] * w.out[3] * sizeof(O) > out.total_storage_bytes())
        return kxn::ops::kUnsupported;
    const auto *src = static_cast<const I *>(const_cast<ConcreteTensor<In> &>(in).raw_data());
    auto *dst = static_cast<O *>(out.raw_data());
    const float in_scale = in.interface_scale(), out_recip = out.interface_scale_recip();
    const std::int32_t in_offset = in.interface_offset(), out_offset = out.interface_offset();
    return scalar_walk(w, indices, sizeof(O), [&](const std::uint64_t *c, const std::uint64_t *p) {
        const std::uint64_t from = linear(c, w.in), to = linear(p, w.out);
        if constexpr (Out::quantized)
            dst[to] = requantize<O>(in_scale, in_offset, out_recip, out_offset, static_cast<std::int64_t>(src[from]));
        else
            dst[to] = static_cast<O>(src[from]);
    });
}

// Through the tensors' element interfaces, for data and output of any class and rank up to 4.
int gather_elements_any(Tensor &out, const Tensor &in, const Ints &indices, const Ints &axis) {
    Walk w;
    if (!read_walk(w, out, in, indices, axis)) return kxn::ops::kUnsupported;
    const unsigned ro = out.rank(), ri = in.rank();
    return scalar_walk(w, indices, DType_info(out.get_dtype_intfc().dtype) & 0xFF,
                       [&](const std::uint64_t *c, const std::uint64_t *p) {
                           kxn::ops::Coords ci{}, co{};
                           for (unsigned k = 0; k < 4; ++k)
                               ci[k] = static_cast<long>(c[k]), co[k] = static_cast<long>(p[k]);
                           kxn::ops::write_real(out, ro, co.data(), kxn::ops::read_real(in, ri, ci.data()));
                       });
}

// The TCM form on 16-bit and fp16 data, or 8-bit data into 16-bit units: no log lines, every position of
// the output's dims (within its storage) fetched as a unit; an axis outside 0..3 answers 255.
template <typename Out, typename In, typename Idx>
int gather_elements_vector(ConcreteTensor<Out> &out, const ConcreteTensor<In> &in, const ConcreteTensor<Idx> &indices,
                           const Ints &axis) {
    static_assert(sizeof(typename Out::element_type) == 2);
    Walk w;
    if (!read_walk(w, out, in, indices, axis)) return kxn::ops::kUnsupported;
    if (w.out[0] == 0) return 0;
    if (static_cast<std::uint32_t>(w.axis) > 3) return kAxisError;
    kg::gather_elements_geom ge;
    for (unsigned k = 0; k < 4; ++k)
        ge.out_dims[k] = w.out[k], ge.in_dims[k] = w.in[k];
    ge.axis = static_cast<std::uint32_t>(w.axis);
    ge.in_elem_bytes = sizeof(typename In::element_type);
    ge.in_bytes = in.total_storage_bytes();
    const std::uint64_t n = std::uint64_t{w.out[0]} * w.out[1] * w.out[2] * w.out[3];
    const std::uint64_t in_n = std::uint64_t{w.in[0]} * w.in[1] * w.in[2] * w.in[3];
    // Indices are read as laid out like the output.
    if (!walk_fits(w, indices) || n * 2 > out.total_storage_bytes() || n * 4 > indices.total_storage_bytes() ||
        in_n * ge.in_elem_bytes > ge.in_bytes) {
        NN_LOG_ERROR("%s:120::ERROR:output (%ux%ux%ux%u) does not fit its indices and input\n", kFile, w.out[0],
                     w.out[1], w.out[2], w.out[3]);
        return kxn::ops::kUnsupported;
    }
    kg::gather_elements_units(static_cast<std::uint16_t *>(out.raw_data()),
                              static_cast<const unsigned char *>(const_cast<ConcreteTensor<In> &>(in).raw_data()),
                              static_cast<const std::int32_t *>(const_cast<ConcreteTensor<Idx> &>(indices).raw_data()),
                              ge, n);
    return 0;
}

// Either form by the placement: data and output in TCM take the vector form.
template <typename Out, typename In, typename Idx>
int gather_elements_impl(ConcreteTensor<Out> &out, const ConcreteTensor<In> &in, const ConcreteTensor<Idx> &indices,
                         const Ints &axis) {
    if constexpr (Out::memclass == MemoryClass::TCM && In::memclass == MemoryClass::TCM)
        return gather_elements_vector<Out, In, Idx>(out, in, indices, axis);
    else
        return gather_elements_generic_impl<Out, In, Idx>(out, in, indices, axis);
}

// The low bytes of the 16-bit units, product of the input's four dims of them.
template <typename Out, typename In> int gather_elements_pack(ConcreteTensor<Out> &out, const ConcreteTensor<In> &in) {
    std::uint32_t d[4];
    if (!dims4(in, d)) return kxn::ops::kUnsupported;
    const std::uint64_t n = std::uint64_t{d[0]} * d[1] * d[2] * d[3];
    if (n * 2 > in.total_storage_bytes() || n > out.total_storage_bytes()) {
        NN_LOG_ERROR("%s:140::ERROR:%llu packed elements do not fit the output\n", kFile,
                     static_cast<unsigned long long>(n));
        return kxn::ops::kUnsupported;
    }
    kg::gather_elements_pack_low(static_cast<unsigned char *>(out.raw_data()),
                                 static_cast<const std::uint16_t *>(const_cast<ConcreteTensor<In> &>(in).raw_data()),
                                 n);
    return 0;
}

namespace {

template <typename Out, typename In, typename Idx>
using ImplEl = kxn::ops::ImplOp<&gather_elements_impl<Out, In, Idx>, ConcreteTensor<Out>, ConcreteTensor<In>,
                                ConcreteTensor<Idx>, Ints>;
template <typename Out, typename In, typename Idx>
using GenericEl = kxn::ops::ImplOp<&gather_elements_generic_impl<Out, In, Idx>, ConcreteTensor<Out>, ConcreteTensor<In>,
                                   ConcreteTensor<Idx>, Ints>;
using AnyEl = kxn::ops::ImplOp<&gather_elements_any, Tensor, Tensor, Ints, Ints>;
template <typename Out, typename In>
using PackEl = kxn::ops::ImplOp<&gather_elements_pack<Out, In>, ConcreteTensor<Out>, ConcreteTensor<In>>;

constexpr const char *kEl = "v::GatherElements";
constexpr const char *kNon = "v::GatherElements.non.tcm";
constexpr const char *kPack = "v::GatherElements.pack";

// The four 8-bit-input keys are rebuilt from their operand classes; the pack pair by the reading that its
// plain form is in main memory and its twin in TCM (reconstructed).
// clang-format off
constexpr kxn::OpImplDef kGatherElementsOps[] = {
    kxn::op_entry<ImplEl<QuantUint16, QuantUint8, Int32>>(kEl, "GatherElements@fH.fB.fi*2"),
    kxn::op_entry<ImplEl<QuantUint16_TCM, QuantUint8_TCM, Int32>>(kEl, "GatherElements@FH.FB.fi*2"),
    kxn::op_entry<ImplEl<QuantUint16, QuantUint16, Int32>>(kEl, "GatherElements@fH*2.fi*2"),
    kxn::op_entry<ImplEl<QuantUint16_TCM, QuantUint16_TCM, Int32>>(kEl, "GatherElements@FH*2.fi*2"),
    kxn::op_entry<ImplEl<QuantUint16, QuantUint8, Int32_TCM>>(kEl, "GatherElements@fH.fB.Fi.fi"),
    kxn::op_entry<ImplEl<QuantUint16_TCM, QuantUint8_TCM, Int32_TCM>>(kEl, "GatherElements@FH.FB.Fi.fi"),
    kxn::op_entry<ImplEl<QuantUint16, QuantUint16, Int32_TCM>>(kEl, "GatherElements@fH*2.Fi.fi"),
    kxn::op_entry<ImplEl<QuantUint16_TCM, QuantUint16_TCM, Int32_TCM>>(kEl, "GatherElements@FH*2.Fi.fi"),
    kxn::op_entry<ImplEl<PlainFloat16, PlainFloat16, Int32>>(kEl, "GatherElements@fe*2.fi*2"),
    kxn::op_entry<ImplEl<PlainFloat16_TCM, PlainFloat16_TCM, Int32>>(kEl, "GatherElements@Fe*2.fi*2"),
    kxn::op_entry<ImplEl<PlainFloat16, PlainFloat16, Int32_TCM>>(kEl, "GatherElements@fe*2.Fi.fi"),
    kxn::op_entry<ImplEl<PlainFloat16_TCM, PlainFloat16_TCM, Int32_TCM>>(kEl, "GatherElements@Fe*2.Fi.fi"),
    kxn::op_entry<PackEl<QuantUint8, QuantUint16>>(kPack, "GatherElements.pack@fB.fH"),
    kxn::op_entry<PackEl<QuantUint8_TCM, QuantUint16_TCM>>(kPack, "GatherElements.pack@FB.FH"),
    kxn::op_entry<GenericEl<QuantUint8, QuantUint8, Int32>>(kNon, "GatherElements.non.tcm@fB*2.fi*2"),
    kxn::op_entry<GenericEl<QuantUint8_TCM, QuantUint8_TCM, Int32>>(kNon, "GatherElements.non.tcm@FB*2.fi*2"),
    kxn::op_entry<GenericEl<QuantUint16, QuantUint16, Int32>>(kNon, "GatherElements.non.tcm@fH*2.fi*2"),
    kxn::op_entry<GenericEl<QuantUint16_TCM, QuantUint16_TCM, Int32>>(kNon, "GatherElements.non.tcm@FH*2.fi*2"),
    kxn::op_entry<GenericEl<QuantInt32, QuantInt32, Int32>>(kNon, "GatherElements.non.tcm@fs*2.fi*2"),
    kxn::op_entry<GenericEl<QuantInt32_TCM, QuantInt32_TCM, Int32>>(kNon, "GatherElements.non.tcm@Fs*2.fi*2"),
    kxn::op_entry<GenericEl<Int32, Int32, Int32>>(kNon, "GatherElements.non.tcm@fi*4"),
    kxn::op_entry<GenericEl<Int32_TCM, Int32_TCM, Int32>>(kNon, "GatherElements.non.tcm@Fi*2.fi*2"),
    kxn::op_entry<GenericEl<PlainFloat16, PlainFloat16, Int32>>(kNon, "GatherElements.non.tcm@fe*2.fi*2"),
    kxn::op_entry<GenericEl<PlainFloat16_TCM, PlainFloat16_TCM, Int32>>(kNon, "GatherElements.non.tcm@Fe*2.fi*2"),
    kxn::op_entry<AnyEl>(kEl, "GatherElements@t*2.fi*2"),
};
// clang-format on
static_assert(std::size(kGatherElementsOps) == 25, "the file's 25 registrations");

} // namespace

KXN_OP_FILE("gather/gather_elements", kGatherElementsOps)
