#include "support/chain_graph.h"

#include "support/pickle_writer.h"

namespace fx::chain {

namespace {

constexpr std::uint32_t kPoolAlign = 256;

std::uint32_t round_up(std::size_t n) {
    return static_cast<std::uint32_t>((n + kPoolAlign - 1) / kPoolAlign * kPoolAlign);
}

} // namespace

fx::graph::WordStream graph(const std::vector<std::uint32_t> &dims, const std::vector<Step> &steps) {
    std::vector<fx::TensorArg> constants;
    std::vector<Node> nodes;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        Node n{steps[s].key, steps[s].out, {s == 0 ? Ref::x() : Ref::node(static_cast<std::uint32_t>(s - 1))}};
        n.slices = steps[s].slices;
        for (const fx::TensorArg &c : steps[s].constants) {
            n.in.push_back(Ref::constant(static_cast<std::uint32_t>(constants.size())));
            constants.push_back(c);
        }
        nodes.push_back(std::move(n));
    }
    return dag(dims, constants, nodes);
}

fx::graph::WordStream dag(const std::vector<std::uint32_t> &dims, const std::vector<fx::TensorArg> &constants,
                          const std::vector<Node> &nodes) {
    return dag(fx::TensorArg("ff", dims), constants, nodes);
}

fx::graph::WordStream dag(const fx::TensorArg &in, const std::vector<fx::TensorArg> &constants,
                          const std::vector<Node> &nodes) {
    fx::pickle::PickleSpec spec;
    const std::vector<std::uint32_t> &dims = in.dims();
    for (const Node &n : nodes)
        if (n.slices > 1) spec.header.values[5] = 1u << 16;
    fx::tensor::PoolSpec consts, work;
    consts.flags = fx::tensor::kClassConst;
    std::vector<std::uint32_t> const_at;
    for (const fx::TensorArg &c : constants) {
        const_at.push_back(static_cast<std::uint32_t>(consts.data.size()));
        const std::vector<std::uint8_t> image = c.stored_image();
        consts.data.insert(consts.data.end(), image.begin(), image.end());
        consts.data.resize(round_up(consts.data.size()), 0);
    }
    consts.size = static_cast<std::uint32_t>(consts.data.size());
    const std::vector<std::uint32_t> &last = nodes.empty() ? dims : nodes.back().out.dims();
    fx::TensorArg out(in.code(), last);
    if (in.facts().quantized) out.quant(in.scale(), in.offset());
    std::vector<std::uint32_t> out_at;
    std::uint32_t at = round_up(in.stored_bytes());
    for (const Node &n : nodes) {
        out_at.push_back(at);
        at += round_up(n.out.stored_bytes());
    }
    work.size = at;
    work.align = kPoolAlign;
    work.flags = fx::tensor::kClassMain;
    spec.pools.pools.push_back(consts);
    const auto const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto work_pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(fx::tensor_record_at(in, 0, 0));
    spec.outputs.push_back(fx::tensor_record_at(out, 0, 0));
    std::uint32_t next = 3;
    const std::uint32_t sel0 = next++, out_dims = next++;
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(last)));
    std::vector<std::uint32_t> const_pos;
    for (std::size_t k = 0; k < constants.size(); ++k) {
        const_pos.push_back(next++);
        spec.records.push_back(
            fx::pickle::const_record(12 + k, fx::tensor_record_at(constants[k], const_pool, const_at[k])));
    }
    spec.listless = static_cast<unsigned>(spec.records.size());
    fx::pickle::OpChain op{spec, next};
    const std::uint32_t x =
        op("*Input@" + in.code() + ".s4*3.", {sel0, sel0, sel0}, {fx::tensor_record_at(in, work_pool, 0)});
    std::vector<std::uint32_t> node_pos;
    for (std::size_t s = 0; s < nodes.size(); ++s) {
        std::vector<std::uint32_t> args;
        for (const Ref &r : nodes[s].in)
            args.push_back(r.kind == Ref::Kind::input  ? x
                           : r.kind == Ref::Kind::node ? node_pos.at(r.index)
                                                       : const_pos.at(r.index));
        const std::uint32_t pos = op(nodes[s].key, args, {fx::tensor_record_at(nodes[s].out, work_pool, out_at[s])});
        if (nodes[s].slices > 1) spec.records.back().op.ext = {fx::runlist::slice_count(nodes[s].slices)};
        if (nodes[s].variadic)
            spec.records.back().op.body.front() =
                fx::op::variadic_count_word(static_cast<std::uint32_t>(args.size()), 1);
        node_pos.push_back(pos);
    }
    op("*Output@" + in.code() + ".s4*2.", {nodes.empty() ? x : node_pos.back(), out_dims, sel0}, {});
    return fx::pickle::pickle(spec);
}

} // namespace fx::chain
