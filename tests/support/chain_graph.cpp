#include "support/chain_graph.h"

#include <algorithm>
#include <string>
#include <vector>

#include "support/pickle_writer.h"

namespace fx::chain {

namespace {

constexpr std::uint32_t kPoolAlign = 256;

std::uint32_t round_up(std::size_t n) {
    return static_cast<std::uint32_t>((n + kPoolAlign - 1) / kPoolAlign * kPoolAlign);
}

// The input operator of a graph input's type: its own where one is registered, otherwise the one that takes any
// tensor (flat 16-bit codes, for instance, have none of their own).
std::string input_key(const std::string &code) {
    const std::string own = "*Input@" + code + ".s4*3.";
    const std::vector<std::string> known = fx::registered_variants("*Input");
    return std::find(known.begin(), known.end(), own) != known.end() ? own : "*Input@t.s4*3.";
}

} // namespace

fx::graph::WordStream graph(const std::vector<std::uint32_t> &dims, const std::vector<Step> &steps,
                            const std::string &out_code) {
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
    return dag(std::vector<fx::TensorArg>{fx::TensorArg("ff", dims)}, constants, nodes, out_code);
}

fx::graph::WordStream dag(const std::vector<std::uint32_t> &dims, const std::vector<fx::TensorArg> &constants,
                          const std::vector<Node> &nodes) {
    return dag(fx::TensorArg("ff", dims), constants, nodes);
}

fx::graph::WordStream dag(const fx::TensorArg &in, const std::vector<fx::TensorArg> &constants,
                          const std::vector<Node> &nodes) {
    return dag(std::vector<fx::TensorArg>{in}, constants, nodes);
}

fx::graph::WordStream dag_dynamic(const std::vector<std::uint32_t> &max_dims,
                                  const std::vector<fx::TensorArg> &constants, const std::vector<Node> &nodes) {
    return dag(std::vector<fx::TensorArg>{fx::TensorArg("ff", max_dims)}, constants, nodes, "", true);
}

fx::graph::WordStream dag(const std::vector<fx::TensorArg> &inputs, const std::vector<fx::TensorArg> &constants,
                          const std::vector<Node> &nodes, const std::string &out_code, bool dynamic,
                          std::optional<std::uint32_t> patch_checksum) {
    const auto record = [dynamic](const fx::TensorArg &t, std::uint32_t pool, std::uint32_t offset) {
        return fx::tensor_record(t, pool, offset, dynamic);
    };
    fx::pickle::PickleSpec spec;
    if (dynamic) spec.aux1.push_back(fx::pickle::aux(fx::pickle::tag('D', 'Y'), {}));
    const fx::TensorArg &in = inputs.at(0);
    const std::vector<std::uint32_t> &dims = in.dims();
    for (const Node &n : nodes)
        if (n.slices > 1) spec.header.values[5] = 1u << 16;
    fx::tensor::PoolSpec consts, work;
    consts.flags = fx::tensor::kClassConst;
    if (patch_checksum) {
        consts.flags |= fx::tensor::kFlagReplaceable;
        spec.aux2 =
            std::vector<fx::pickle::AuxRecord>{fx::pickle::aux(fx::pickle::tag('G', 'c', true), {*patch_checksum})};
    }
    std::vector<std::uint32_t> const_at;
    for (const fx::TensorArg &c : constants) {
        const_at.push_back(static_cast<std::uint32_t>(consts.data.size()));
        const std::vector<std::uint8_t> image = c.stored_image();
        consts.data.insert(consts.data.end(), image.begin(), image.end());
        consts.data.resize(round_up(consts.data.size()), 0);
    }
    consts.size = static_cast<std::uint32_t>(consts.data.size());
    const std::vector<std::uint32_t> &last = nodes.empty() ? dims : nodes.back().out.dims();
    fx::TensorArg out(out_code.empty() ? in.code() : out_code, last);
    if (out_code.empty() && in.facts().quantized) out.quant(in.scale(), in.offset());
    std::vector<std::uint32_t> in_at, out_at;
    std::uint32_t at = 0;
    for (const fx::TensorArg &t : inputs) {
        in_at.push_back(at);
        at += round_up(t.stored_bytes());
    }
    std::vector<std::vector<std::uint32_t>> more_at(nodes.size());
    for (std::size_t s = 0; s < nodes.size(); ++s) {
        out_at.push_back(at);
        at += round_up(nodes[s].out.stored_bytes());
        for (const fx::TensorArg &t : nodes[s].more_outs) {
            more_at[s].push_back(at);
            at += round_up(t.stored_bytes());
        }
    }
    work.size = at;
    work.align = kPoolAlign;
    work.flags = fx::tensor::kClassMain;
    spec.pools.pools.push_back(consts);
    const auto const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto work_pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    for (const fx::TensorArg &t : inputs)
        spec.inputs.push_back(record(t, 0, 0));
    spec.outputs.push_back(record(out, 0, 0));
    // Table positions: the graph inputs from 1, the outputs, then the constants and the operators' outputs.
    std::uint32_t n_extra = 0;
    for (const Node &n : nodes)
        n_extra += static_cast<std::uint32_t>(n.graph_outs.size());
    std::uint32_t next = static_cast<std::uint32_t>(inputs.size()) + 2 + n_extra;
    const std::uint32_t sel0 = next++, out_dims = next++;
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(last)));
    // The selectors of graph inputs 1 and on.
    std::vector<std::uint32_t> sel{sel0};
    for (std::uint32_t i = 1; i < inputs.size(); ++i) {
        sel.push_back(next++);
        spec.records.push_back(fx::pickle::const_record(1000 + i, fx::op::shape_tensor({0, 0, 0, i})));
    }
    // Further graph outputs: each with its selector ({0, 0, 0, i}) and its dims.
    struct Extra {
        std::uint32_t node, out, sel, dims;
        std::string code;
    };
    std::vector<Extra> extras;
    for (std::uint32_t s = 0; s < nodes.size(); ++s)
        for (const std::uint32_t k : nodes[s].graph_outs) {
            const fx::TensorArg &t = k == 0 ? nodes[s].out : nodes[s].more_outs.at(k - 1);
            fx::TensorArg o(t.code(), t.dims());
            if (t.facts().quantized) o.quant(t.scale(), t.offset());
            spec.outputs.push_back(record(o, 0, 0));
            const auto i = static_cast<std::uint32_t>(extras.size() + 1);
            extras.push_back({s, k, next, next + 1, t.code()});
            next += 2;
            spec.records.push_back(fx::pickle::const_record(2000 + 2 * i, fx::op::shape_tensor({0, 0, 0, i})));
            spec.records.push_back(fx::pickle::const_record(2001 + 2 * i, fx::op::shape_tensor(t.dims())));
        }
    std::vector<std::uint32_t> const_pos;
    for (std::size_t k = 0; k < constants.size(); ++k) {
        const_pos.push_back(next++);
        spec.records.push_back(fx::pickle::const_record(12 + k, record(constants[k], const_pool, const_at[k])));
    }
    spec.listless = static_cast<unsigned>(spec.records.size());
    fx::pickle::OpChain op{spec, next};
    std::vector<std::uint32_t> x;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        x.push_back(op(input_key(inputs[i].code()), {sel[i], sel0, sel0}, {record(inputs[i], work_pool, in_at[i])}));
    std::vector<std::uint32_t> node_pos;
    for (std::size_t s = 0; s < nodes.size(); ++s) {
        std::vector<std::uint32_t> args;
        for (const Ref &r : nodes[s].in)
            args.push_back(r.kind == Ref::Kind::input  ? x.at(r.index)
                           : r.kind == Ref::Kind::node ? node_pos.at(r.index) + r.out
                                                       : const_pos.at(r.index));
        std::vector<fx::op::TensorSpec> outs{record(nodes[s].out, work_pool, out_at[s])};
        for (std::size_t k = 0; k < nodes[s].more_outs.size(); ++k)
            outs.push_back(record(nodes[s].more_outs[k], work_pool, more_at[s][k]));
        const std::uint32_t pos = op(nodes[s].key, args, outs);
        next += static_cast<std::uint32_t>(nodes[s].more_outs.size()); // every output takes a table position
        if (nodes[s].slices > 1) spec.records.back().op.ext = {fx::runlist::slice_count(nodes[s].slices)};
        if (nodes[s].variadic)
            spec.records.back().op.body.front() = fx::op::variadic_count_word(
                static_cast<std::uint32_t>(args.size()), static_cast<std::uint32_t>(1 + nodes[s].more_outs.size()));
        node_pos.push_back(pos);
    }
    op("*Output@" + out.code() + ".s4*2.", {nodes.empty() ? x[0] : node_pos.back(), out_dims, sel0}, {});
    for (const Extra &e : extras)
        op("*Output@" + e.code + ".s4*2.", {node_pos.at(e.node) + e.out, e.dims, e.sel}, {});
    return fx::pickle::pickle(spec);
}

} // namespace fx::chain
