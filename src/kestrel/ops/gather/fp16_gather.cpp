// The fp16 gather by parameter block (negative indices count from the end, out-of-range ones fail), and
// the graph input row gathers: rows of a table chosen by indices that a graph input or persistent state
// tensor holds, copied into a TCM output by the graph's DMA, optionally after a prefix block.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gather/gather.h"
#include "graph_row_gather.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"

namespace {

namespace kg = kxn::gather;
namespace rg = kxn::rowgather;
using namespace Tdefs;
using S4 = TensorShape<4>;

constexpr const char *kFile = "fp16_gather";
// A selector that names no tensor of the graph.
constexpr int kNoSuchTensor = 255;

// Drops const so that one helper serves inputs and outputs alike. The type no longer guards an
// input after this, so callers must only read through the pointer they get for one.
unsigned char *bytes_of(const Tensor &t) {
    return static_cast<unsigned char *>(const_cast<Tensor &>(t).raw_data());
}

} // namespace

// Checks the parameter block against the real tensor sizes, then turns all indices into plain row
// numbers, and only then copies. A block that does not fit its tensors answers kUnsupported; a
// block flagged as failed, or a bad index, answers 10.
template <typename Out, typename In>
int gather_fp16_impl(ConcreteTensor<Out> &out, const ConcreteTensor<In> &data, const ConcreteTensor<Int32> &axis,
                     const ConcreteTensor<Int32> &indices, const ConcreteTensor<Int32> &params) {
    // Both sizes are tested before the copies below, which read 24 bytes of parameters and 4 of
    // axis without further checks.
    if (params.total_storage_bytes() < 6 * 4 || axis.total_storage_bytes() < 4) {
        NN_LOG_ERROR("%s:70::ERROR:Gather parameter block or axis is short\n", kFile);
        return kxn::ops::kUnsupported;
    }
    std::uint32_t w[6];
    std::memcpy(w, bytes_of(params), sizeof w);
    // The sixth word is a status: any value but 0 refuses the block before its first four words
    // are used. The fifth word is not read here.
    if (w[5] != 0) {
        NN_LOG_ERROR("%s:84::ERROR:Gather could not generate valid parameters!\n", kFile);
        return 10;
    }
    std::int32_t a;
    std::memcpy(&a, bytes_of(axis), 4);
    // The axis only serves to look up the dimension that bounds the indices and to fill the
    // messages; the copy's layout comes from the parameter block. A negative axis reads as 0.
    const unsigned ax = a < 0 ? 0u : static_cast<unsigned>(a);
    const kg::gather_params p{w[0], w[1], w[2], w[3]};
    // Widened to 64 bits so that a product of two 32-bit words cannot wrap in the checks below.
    // For example, an axis of 4 with 6-byte slices needs a slab stride of at least 24 bytes.
    const std::uint64_t n = p.num_indices, k = p.chunk_bytes, outer = p.outer_count;
    // The axis' slices must lie inside each slab, and the slabs inside the tensors; the output's three words
    // may multiply past 64 bits.
    const bool fits = ax < data.rank() && k != 0 && n * 4 <= indices.total_storage_bytes() &&
                      std::uint64_t{data.dim(ax)} * k <= p.outer_stride &&
                      outer * p.outer_stride <= data.total_storage_bytes() &&
                      kxn::ops::saturated_product({outer, n, k}) <= out.total_storage_bytes();
    if (!fits) {
        NN_LOG_ERROR("%s:90::ERROR:Gather parameter block (%u indices, %u-byte slices, %u slabs of %u bytes, axis "
                     "%u) does not fit its tensors\n",
                     kFile, w[0], w[1], w[2], w[3], ax);
        return kxn::ops::kUnsupported;
    }
    // Comes after the fit check, so an empty gather with a block that does not fit still fails.
    if (n == 0 || outer == 0) return 0;
    const std::uint32_t d = data.dim(ax);
    const auto *raw = reinterpret_cast<const std::int32_t *>(bytes_of(indices));
    // A private copy, because negative entries are rewritten below and the index tensor is an
    // input. The fit check has already shown that n entries can be read.
    std::vector<std::int32_t> idx(raw, raw + n);
    for (std::uint32_t i = 0; i < n; ++i) {
        // The sum is unsigned, so one comparison catches both ends. With d = 10, index -3 wraps
        // round to 7 and passes, while -11 becomes 4294967295 and fails just as 10 does.
        const std::uint32_t j = static_cast<std::uint32_t>(idx[i]) + (idx[i] < 0 ? d : 0u);
        if (j >= d) {
            // The slices before it in the first slab are copied, as the walk would have.
            kg::gather_copy_rows(bytes_of(data), bytes_of(out), idx.data(), {i, p.chunk_bytes, 1, p.outer_stride});
            // The value printed is the wrapped one, so an index too far below zero shows up as a
            // very large number.
            NN_LOG_ERROR("%s:98::ERROR:Gather index: %u is larger than input dim: %u size: %zu\n", kFile, j, ax,
                         std::size_t{d});
            return 10;
        }
        idx[i] = static_cast<std::int32_t>(j);
    }
    kg::gather_copy_rows(bytes_of(data), bytes_of(out), idx.data(), p);
    return 0;
}

namespace {

// Handed to rg::queue_rows as its report for a bad index. The printed range is inclusive: a table
// of 8 rows reads 0...7.
int bad_2d(std::int32_t v, std::uint64_t rows) {
    NN_LOG_ERROR("%s:189::ERROR:bad input in InputGather2DDMA; weight sel = %d; range is 0...%d\n", kFile, v,
                 static_cast<int>(rows) - 1);
    return 10;
}
int bad_concat(std::int32_t v, std::uint64_t rows) {
    NN_LOG_ERROR("%s:160::ERROR:bad input in InputGatherConcatWithInput; weight sel = %d; range is 0...%d\n", kFile, v,
                 static_cast<int>(rows) - 1);
    return 10;
}

} // namespace

// The index tensor is found through the selector rather than passed as an operand, so Idx has to
// state its element type.
template <typename Idx>
int InputGather2DDMA(ConcreteTensor<PlainFloat16_TCM> &out, const ConcreteTensor<PlainFloat16> &table,
                     const S4 &selector, const S4 &count, kxn::OpGraph &graph) {
    const Tensor *indices = kxn::input_lookup(selector, graph);
    if (indices == nullptr) return kNoSuchTensor;
    // The number of rows travels as the last dimension of the count shape. A table with dim(2) =
    // 100 and dim(3) = 64 gives 100 rows of 128 bytes, at 2 bytes per fp16 value.
    const rg::RowPlan p{indices, count.dims()[3], table.dim(2), std::uint64_t{table.dim(3)} * 2};
    // Zero rows succeed without looking at the table or output, but an unknown selector has
    // already failed above.
    if (p.count == 0) return 0;
    // Must precede queue_rows, so that no transfer is queued for a plan that does not fit.
    if (!rg::rows_fit(p, table, 0, out, graph, kFile, "InputGather2DDMA")) return kxn::ops::kUnsupported;
    return rg::queue_rows<Idx>(p, const_cast<ConcreteTensor<PlainFloat16> &>(table), bytes_of(out), graph, bad_2d);
}

// Lays the output out as the prefix block followed directly by the gathered rows. Both selectors
// must resolve, and both parts must fit, before the first copy is queued.
template <typename Idx>
int InputGatherConcatWithInput(ConcreteTensor<PlainFloat_TCM> &out, const ConcreteTensor<PlainFloat> &table,
                               const S4 &selector, const S4 &count, const S4 &prefix_selector, const S4 &prefix,
                               kxn::OpGraph &graph) {
    const Tensor *indices = kxn::input_lookup(selector, graph);
    if (indices == nullptr) return kNoSuchTensor;
    Tensor *source = kxn::input_lookup(prefix_selector, graph);
    if (source == nullptr) return kNoSuchTensor;
    const unsigned *e = prefix.dims();
    // The prefix shape's first dimension is not counted. Dimensions 1, 2 and 64 after it give 512
    // bytes; a product too large for 64 bits saturates and so fails the size checks instead of
    // wrapping to a small number.
    const std::uint64_t prefix_bytes = kxn::ops::saturated_product({e[1], e[2], e[3], 4});
    const rg::RowPlan p{indices, count.dims()[3], table.dim(2), std::uint64_t{table.dim(3)} * 4};
    // The last test looks redundant beside rows_fit but is needed when the count is 0: rows_fit is
    // then skipped, and the prefix alone must still fit the output.
    if (prefix_bytes > rg::readable_bytes(*source, graph.dynamic_graph_input) ||
        (p.count != 0 && !rg::rows_fit(p, table, prefix_bytes, out, graph, kFile, "InputGatherConcatWithInput")) ||
        prefix_bytes > out.total_storage_bytes()) {
        NN_LOG_ERROR("%s:150::ERROR:InputGatherConcatWithInput: a prefix of %llu bytes does not fit\n", kFile,
                     static_cast<unsigned long long>(prefix_bytes));
        return kxn::ops::kUnsupported;
    }
    if (prefix_bytes != 0)
        graph.dma.do_memcpy(bytes_of(out), source->raw_data(), static_cast<std::uint32_t>(prefix_bytes), 0);
    // With no rows to gather, the output holds just the prefix and the call succeeds.
    if (p.count == 0) return 0;
    // The destination starts past the prefix, so the rows never overwrite it.
    return rg::queue_rows<Idx>(p, const_cast<ConcreteTensor<PlainFloat> &>(table), bytes_of(out) + prefix_bytes, graph,
                               bad_concat);
}

namespace {

template <typename Out, typename In>
using Fp16GatherOp = kxn::ops::ImplOp<&gather_fp16_impl<Out, In>, ConcreteTensor<Out>, ConcreteTensor<In>,
                                      ConcreteTensor<Int32>, ConcreteTensor<Int32>, ConcreteTensor<Int32>>;
// Idx appears in no operand type, so the int32 and float forms have the same signature and are
// told apart by the .fp32 in their names.
template <typename Idx>
using Gather2DOp = kxn::ops::GraphImplOp<&InputGather2DDMA<Idx>, 0x20, ConcreteTensor<PlainFloat16_TCM>,
                                         ConcreteTensor<PlainFloat16>, S4, S4>;
// The four shapes are, in order, the index selector, the row count, the prefix selector and the
// prefix shape; they must match the parameter order of the function.
template <typename Idx>
using ConcatOp = kxn::ops::GraphImplOp<&InputGatherConcatWithInput<Idx>, 0x20, ConcreteTensor<PlainFloat_TCM>,
                                       ConcreteTensor<PlainFloat>, S4, S4, S4, S4>;

// clang-format off
constexpr kxn::OpImplDef kFp16GatherOps[] = {
    kxn::op_entry<Fp16GatherOp<PlainFloat16, PlainFloat16>>("v::Gather.fp16", "Gather.fp16@fe*2.fi*3"),
    kxn::op_entry<Fp16GatherOp<PlainFloat16_TCM, PlainFloat16_TCM>>("v::Gather.fp16.tcm.io", "Gather.fp16.tcm.io@Fe*2.fi*3"),
    kxn::op_entry<Fp16GatherOp<PlainFloat16, PlainFloat16_TCM>>("v::Gather.fp16.tcm.i", "Gather.fp16.tcm.i@fe.Fe.fi*3"),
    kxn::op_entry<Fp16GatherOp<PlainFloat16_TCM, PlainFloat16_TCM>>("v::Gather.fp16.tcm.i", "Gather.fp16.tcm.i@Fe*2.fi*3"),
    kxn::op_entry<Fp16GatherOp<PlainFloat16_TCM, PlainFloat16>>("v::Gather.fp16.tcm.o", "Gather.fp16.tcm.o@Fe.fe.fi*3"),
    kxn::op_entry<ConcatOp<Int32>>("v::InputGatherConcatWithInput", "InputGatherConcatWithInput@Ff.ff.s4*4."),
    kxn::op_entry<ConcatOp<Int32>>("v::*InputGatherConcatWithInput", "*InputGatherConcatWithInput@Ff.ff.s4*4."),
    kxn::op_entry<ConcatOp<PlainFloat>>("v::InputGatherConcatWithInput.fp32", "InputGatherConcatWithInput.fp32@Ff.ff.s4*4."),
    kxn::op_entry<ConcatOp<PlainFloat>>("v::*InputGatherConcatWithInput.fp32", "*InputGatherConcatWithInput.fp32@Ff.ff.s4*4."),
    kxn::op_entry<Gather2DOp<Int32>>("v::InputGather2DDMA", "InputGather2DDMA@Fe.fe.s4*2."),
    kxn::op_entry<Gather2DOp<Int32>>("v::*InputGather2DDMA", "*InputGather2DDMA@Fe.fe.s4*2."),
    kxn::op_entry<Gather2DOp<PlainFloat>>("v::InputGather2DDMA.fp32", "InputGather2DDMA.fp32@Fe.fe.s4*2."),
    kxn::op_entry<Gather2DOp<PlainFloat>>("v::*InputGather2DDMA.fp32", "*InputGather2DDMA.fp32@Fe.fe.s4*2."),
};
// clang-format on
static_assert(std::size(kFp16GatherOps) == 13, "5 fp16 gathers, 4 concatenating and 4 row gathers");

} // namespace

KXN_OP_FILE("gather/fp16_gather", kFp16GatherOps)
