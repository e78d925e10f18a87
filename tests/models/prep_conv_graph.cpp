/*
 * Builds one test graph as a word stream and runs it. prep_conv_graph packs the constants into one
 * pool and plans the tensors the operators produce in a second, then pushes the constant records
 * and, after them, the operator chain from input through preparation nodes and convolution to
 * output. Operators name their arguments by position number, so the order of pushes is part of the
 * format. run_prep_conv takes the stream through open, deserialize, execute, delete and close, and
 * needs the case the stream was built from, since that sizes its buffers.
 */
#include "models/prep_conv_graph.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "models/const_records.h"
#include "nyra/kestrel_nn.h"
#include "support/dims.h"
#include "support/engine_client.h"
#include "support/pickle_writer.h"
#include "support/runlist_writer.h"

namespace fx::conv {

namespace {

// These reach only the tensor records; the convolution's requantization comes separately through
// rq, so changing a scale here leaves rq as it was.
constexpr float kInScale = 1.0f / 16, kOutScale = 0.25f;

using fx::records::bytes_of;
using fx::records::record_of;
using fx::records::round_up;

} // namespace

// nodes must not be empty, because the convolution takes the last node's position as its weights,
// and must stand in dependency order.
fx::graph::WordStream prep_conv_graph(const PrepConvCase &c, const Requant &rq,
                                      const std::vector<fx::TensorArg> &consts_in, const std::vector<PrepNode> &nodes) {
    using Dims = std::vector<std::uint32_t>;
    // Rounds up to whole groups of 32 channels: dout 33 gives 2.
    const unsigned groups = (c.dout + 31) / 32;
    fx::pickle::PickleSpec spec;
    // A single sliced node is enough to set this header word for the whole graph.
    for (const PrepNode &n : nodes)
        if (n.slices > 1) spec.header.values[5] = 1u << 16;
    fx::tensor::PoolSpec consts;
    consts.flags = fx::tensor::kClassConst;
    // The offset is taken before the append and the padding added after it, so the next blob
    // starts on a rounded boundary.
    auto store = [&consts](const std::vector<std::uint8_t> &b) {
        const auto at = static_cast<std::uint32_t>(consts.data.size());
        consts.data.insert(consts.data.end(), b.begin(), b.end());
        consts.data.resize(round_up(consts.data.size()), 0);
        return at;
    };
    std::vector<std::uint32_t> const_at;
    for (const fx::TensorArg &t : consts_in)
        const_at.push_back(store(t.stored_image()));
    const std::uint32_t bias_at = store(bytes_of(bias_scale_blocks(rq.scale, rq.bias)));
    const std::uint32_t flag_at = store(bytes_of({static_cast<std::int32_t>(c.flag_word)}));
    const std::uint32_t ctl_at = store(bytes_of(controls({0})));
    consts.size = static_cast<std::uint32_t>(consts.data.size());

    const Dims ind = c.in_dims(), outd = c.out_dims();
    fx::TensorArg x("fB", ind), a_crt("CB", ind), y_crt("CB", outd), y_main("fB", outd);
    fx::tensor::PoolSpec work;
    std::uint32_t at = 0;
    // An empty tensor still reserves space, so no two tensors get the same offset.
    auto place = [&at](std::size_t bytes) {
        const std::uint32_t o = at;
        at += round_up(std::max<std::size_t>(bytes, 1));
        return o;
    };
    const std::uint32_t x_at = place(fx::count(ind)), a_at = place(a_crt.stored_bytes());
    std::vector<std::uint32_t> node_at;
    for (const PrepNode &n : nodes)
        node_at.push_back(place(n.out.stored_bytes()));
    const std::uint32_t y_at = place(y_crt.stored_bytes());
    work.size = at;
    spec.pools.pools.push_back(consts);
    // Pool numbers are the size after the push, hence the pool's index plus one.
    const auto cp = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto wp = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(record_of(x, true, kInScale, 0, 0, 0));
    spec.outputs.push_back(record_of(y_main, true, kOutScale, 0, 0, 0));
    // Positions follow the order of pushes. With two constants, 3 and 4 are the shape tensors, 5
    // and 6 the constants, 7 to 9 bias, flag and controls, and operators start at 10. A record
    // added here needs its own next++ in the same order.
    std::uint32_t next = 3;
    const std::uint32_t sel0 = next++, dims_pos = next++;
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(outd)));
    std::vector<std::uint32_t> const_pos;
    for (std::size_t k = 0; k < consts_in.size(); ++k) {
        const_pos.push_back(next++);
        spec.records.push_back(fx::pickle::const_record(static_cast<std::uint32_t>(12 + k),
                                                        fx::tensor_record_at(consts_in[k], cp, const_at[k])));
    }
    const std::uint32_t bias_pos = next++, flag_pos = next++, ctl_pos = next++;
    const auto base = static_cast<std::uint32_t>(12 + consts_in.size());
    spec.records.push_back(
        fx::pickle::const_record(base, record_of(fx::TensorArg("Fi", {1, groups, 1, 64}), false, 1, 0, cp, bias_at)));
    spec.records.push_back(
        fx::pickle::const_record(base + 1, record_of(fx::TensorArg("fi", {1, 1, 1, 1}), false, 1, 0, cp, flag_at)));
    spec.records.push_back(
        fx::pickle::const_record(base + 2, record_of(fx::TensorArg("fi", {1, 1, 1, 2}), false, 1, 0, cp, ctl_at)));
    // Counted before the first operator is appended, so it covers the constant records alone.
    spec.listless = static_cast<unsigned>(spec.records.size());

    fx::pickle::OpChain op{spec, next};
    const std::uint32_t xin = op("*Input@fB.s4*3.", {sel0, sel0, sel0}, {record_of(x, true, kInScale, 0, wp, x_at)});
    const std::uint32_t a =
        op("ConvLayer.opt.activations_to_vtcm@CB.fB.", {xin}, {record_of(a_crt, true, kInScale, 0, wp, a_at)});
    std::vector<std::uint32_t> node_pos;
    for (std::size_t s = 0; s < nodes.size(); ++s) {
        std::vector<std::uint32_t> args;
        // at() throws if a node refers to itself or to a later node, whose position does not exist
        // yet.
        for (const PrepRef &r : nodes[s].in)
            args.push_back(r.node ? node_pos.at(r.index) : const_pos.at(r.index));
        node_pos.push_back(op(nodes[s].key, args, {fx::tensor_record_at(nodes[s].out, wp, node_at[s])}));
        // The node's record is the last one only until the next op call, so ext is set at once.
        if (nodes[s].slices > 1) spec.records.back().op.ext = {fx::runlist::slice_count(nodes[s].slices)};
    }
    // The case's weight code becomes part of the operator key and so has to match the layout of
    // the last node's output.
    const std::uint32_t y =
        op("ConvLayer_s1.opt@CB*2." + c.weights + ".Fi.t.fi", {a, node_pos.back(), bias_pos, flag_pos, ctl_pos},
           {record_of(y_crt, true, kOutScale, 0, wp, y_at)});
    op("*Output@CB.s4*2.", {y, dims_pos, sel0}, {});
    return fx::pickle::pickle(spec);
}

std::vector<std::uint8_t> run_prep_conv(const fx::graph::WordStream &stream, const PrepConvCase &c,
                                        const std::vector<std::uint8_t> &image, bool workers) {
    std::vector<std::uint8_t> out(fx::count(c.out_dims()), 0xEE);
    std::uint64_t env = 0;
    if (kestrel_nn_open(workers ? "&kesnn_workers=1" : "&kesnn_workers=0", &env) != 0) {
        ADD_FAILURE() << "no environment";
        return out;
    }
    const fx::graph::ExactBuffer buf(stream);
    std::uint32_t graph = 0;
    const optionpair slicing{"op_self_slice_enable", "1"};
    // EXPECT carries on after a failure, so the environment is still closed below; a graph handle
    // left at 0 skips the run.
    EXPECT_EQ(kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                     static_cast<std::uint32_t>(buf.length()), &slicing, 1),
              0);
    if (graph != 0) {
        std::vector<std::uint8_t> in = image;
        kestrel_nn_tensordef ti = fx::tensordef(c.in_dims(), in.data(), static_cast<std::uint32_t>(in.size()));
        kestrel_nn_tensordef to = fx::tensordef(c.out_dims(), out.data(), static_cast<std::uint32_t>(out.size()));
        EXPECT_EQ(kestrel_nn_execute(env, graph, &ti, 1, &to, 1), 0);
        EXPECT_EQ(kestrel_nn_delete(env, graph), 0);
    }
    EXPECT_EQ(kestrel_nn_close(env), 0);
    return out;
}

} // namespace fx::conv
