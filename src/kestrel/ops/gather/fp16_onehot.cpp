// One-hot rows times an fp16 weight table, without the one-hot rows: output row k is weight row idx[k],
// with the class numbers read from a graph input or persistent state tensor and each row copied by the
// graph's DMA.

#include <cstdint>

#include "graph_row_gather.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"

namespace {

namespace rg = kxn::rowgather;
using namespace Tdefs;
using S4 = TensorShape<4>;

constexpr const char *kFile = "fp16_onehot";
// A selector that names no tensor of the graph.
constexpr int kNoSuchTensor = 255;

int bad_class(std::int32_t v, std::uint64_t rows) {
    NN_LOG_ERROR("%s:272::ERROR:bad input in InputOneHotMatMul; weight sel = %d; range is 0...%d\n", kFile, v,
                 static_cast<int>(rows) - 1);
    return 255;
}

} // namespace

template <typename Idx>
int InputOneHotMatMul(ConcreteTensor<PlainFloat16_TCM> &out, const ConcreteTensor<PlainFloat16> &weights,
                      const S4 &selector, const S4 &count, kxn::GraphCore &graph) {
    // No rows need no index list, whatever the selector names.
    if (count.dims()[3] == 0) return 0;
    const Tensor *indices = kxn::input_lookup(selector, graph);
    if (indices == nullptr) return kNoSuchTensor;
    const rg::RowPlan p{indices, count.dims()[3], weights.dim(2), std::uint64_t{weights.dim(3)} * 2};
    if (!rg::rows_fit(p, weights, 0, out, graph, kFile, "InputOneHotMatMul")) return kxn::ops::kUnsupported;
    return rg::queue_rows<Idx>(p, const_cast<ConcreteTensor<PlainFloat16> &>(weights),
                               static_cast<unsigned char *>(out.raw_data()), graph, bad_class);
}

namespace {

template <typename Idx>
using OneHotOp = kxn::ops::GraphImplOp<&InputOneHotMatMul<Idx>, 0x20, ConcreteTensor<PlainFloat16_TCM>,
                                       ConcreteTensor<PlainFloat16>, S4, S4>;

constexpr kxn::OpImplDef kOneHotOps[] = {
    kxn::op_entry<OneHotOp<Int32>>("v::InputOneHotMatMul", "InputOneHotMatMul@Fe.fe.s4*2."),
    kxn::op_entry<OneHotOp<Int32>>("v::*InputOneHotMatMul", "*InputOneHotMatMul@Fe.fe.s4*2."),
    kxn::op_entry<OneHotOp<PlainFloat>>("v::InputOneHotMatMulFloat", "InputOneHotMatMulFloat@Fe.fe.s4*2."),
    kxn::op_entry<OneHotOp<PlainFloat>>("v::*InputOneHotMatMulFloat", "*InputOneHotMatMulFloat@Fe.fe.s4*2."),
};
static_assert(std::size(kOneHotOps) == 4, "two index kinds under the plain and the graph input names");

} // namespace

KXN_OP_FILE("gather/fp16_onehot", kOneHotOps)
