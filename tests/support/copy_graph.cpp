/*
 * Composes the word stream of a graph whose records are five constants, an input operator, an
 * output operator and any trailing ones, in that order. Operators refer to tensors by number, and
 * the numbers follow from the order in which tensors are added, so a tensor added or moved shifts
 * what the operator bodies must say.
 */
#include "support/copy_graph.h"

#include "support/pickle_writer.h"
#include "support/tensor_writer.h"

namespace fx::pickle {

fx::op::TensorSpec copy_graph_tensor(const CopyGraphSpec &spec, std::uint32_t pool) {
    fx::layout::LayoutRecordSpec l;
    l.interface = spec.interface;
    l.shape = fx::tensor::plain_shape(spec.shape);
    l.block_pointer = pool == 0 ? fx::tensor::bp_old_null() : fx::tensor::bp_old(pool, 0);
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    return fx::op::TensorSpec{spec.typeName, w.data(), false};
}

fx::graph::WordStream copy_graph(const CopyGraphSpec &spec) {
    PickleSpec p;
    fx::tensor::PoolSpec work;
    work.size = 256;
    p.pools.pools.push_back(work);
    // Taken after the push, so the pool's number counts from 1; a 0 would make copy_graph_tensor
    // write a null block pointer.
    const auto workPool = static_cast<std::uint32_t>(p.pools.pools.size());
    for (unsigned i = 0; i < spec.inputs; ++i)
        p.inputs.push_back(copy_graph_tensor(spec, 0));
    p.outputs.push_back(copy_graph_tensor(spec, 0));
    p.records.push_back(const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));
    p.records.push_back(const_record(11, fx::op::shape_tensor({0, 0, 0, 0})));
    p.records.push_back(const_record(12, fx::op::shape_tensor({0, 0, 0, 0})));
    p.records.push_back(const_record(13, fx::op::shape_tensor(spec.shape)));
    p.records.push_back(const_record(14, fx::op::shape_tensor({0, 0, 0, 0})));
    // Counts the constants alone, so it must be taken before any operator record is appended.
    p.listless = static_cast<unsigned>(p.records.size());

    // Tensor table: the graph inputs, the output, the five constants, then the input operator's tensor.
    const std::uint32_t firstConst = spec.inputs + 2;
    // Tensor numbers start at 1: with one input, the input is 1, the output 2, the constants 3 to
    // 7 and the work tensor 8.
    OpRecord input;
    input.op.key = spec.inputKey;
    input.op.header.id = 100;
    input.op.body = {0, firstConst, firstConst + 1, firstConst + 2};
    input.tensors.push_back(copy_graph_tensor(spec, workPool));
    p.records.push_back(input);

    OpRecord output;
    output.op.key = spec.outputKey;
    output.op.header.id = 101;
    // Reads the work tensor (firstConst + 5), then the shape constant and the last zero one.
    output.op.body = {0, firstConst + 5, firstConst + 3, firstConst + 4};
    p.records.push_back(output);

    std::uint32_t id = 102;
    for (const std::string &key : spec.trailingOps) {
        OpRecord op;
        op.op.key = key;
        op.op.header.id = id++;
        op.op.body = {0, 0};
        p.records.push_back(op);
    }
    return pickle(p);
}

} // namespace fx::pickle
