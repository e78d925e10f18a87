#include "support/chain_graph.h"

#include "support/pickle_writer.h"

namespace fx::chain {

namespace {

constexpr std::uint32_t kPoolAlign = 256;

std::uint32_t count(const std::vector<std::uint32_t> &d) {
    std::uint32_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}
std::uint32_t round_up(std::size_t n) {
    return static_cast<std::uint32_t>((n + kPoolAlign - 1) / kPoolAlign * kPoolAlign);
}

} // namespace

fx::graph::WordStream graph(const std::vector<std::uint32_t> &dims, const std::vector<Step> &steps) {
    fx::pickle::PickleSpec spec;
    for (const Step &s : steps)
        if (s.slices > 1) spec.header.values[5] = 1u << 16;
    fx::tensor::PoolSpec consts, work;
    consts.flags = fx::tensor::kClassConst;
    std::vector<std::vector<std::uint32_t>> const_at(steps.size());
    for (std::size_t s = 0; s < steps.size(); ++s)
        for (const fx::TensorArg &c : steps[s].constants) {
            const_at[s].push_back(static_cast<std::uint32_t>(consts.data.size()));
            const std::vector<std::uint8_t> image = c.stored_image();
            consts.data.insert(consts.data.end(), image.begin(), image.end());
            consts.data.resize(round_up(consts.data.size()), 0);
        }
    consts.size = static_cast<std::uint32_t>(consts.data.size());
    const std::vector<std::uint32_t> &last = steps.empty() ? dims : steps.back().out.dims();
    const fx::TensorArg in("ff", dims), out("ff", last);
    std::vector<std::uint32_t> out_at;
    std::uint32_t at = round_up(4 * count(dims)); // the Input operator's copy first
    for (const Step &s : steps) {
        out_at.push_back(at);
        at += round_up(s.out.stored_bytes());
    }
    work.size = at;
    work.align = kPoolAlign;
    work.flags = fx::tensor::kClassMain;
    // Pool numbers count the pools before them (the TCM pool first).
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
    std::vector<std::vector<std::uint32_t>> const_pos(steps.size());
    std::uint64_t const_id = 12;
    for (std::size_t s = 0; s < steps.size(); ++s)
        for (std::size_t k = 0; k < steps[s].constants.size(); ++k) {
            const_pos[s].push_back(next++);
            spec.records.push_back(fx::pickle::const_record(
                const_id++, fx::tensor_record_at(steps[s].constants[k], const_pool, const_at[s][k])));
        }
    spec.listless = static_cast<unsigned>(spec.records.size());
    fx::pickle::OpChain op{spec, next};
    std::uint32_t value = op("*Input@ff.s4*3.", {sel0, sel0, sel0}, {fx::tensor_record_at(in, work_pool, 0)});
    for (std::size_t s = 0; s < steps.size(); ++s) {
        std::vector<std::uint32_t> args = {value};
        args.insert(args.end(), const_pos[s].begin(), const_pos[s].end());
        value = op(steps[s].key, args, {fx::tensor_record_at(steps[s].out, work_pool, out_at[s])});
        if (steps[s].slices > 1) spec.records.back().op.ext = {fx::runlist::slice_count(steps[s].slices)};
    }
    op("*Output@ff.s4*2.", {value, out_dims, sel0}, {});
    return fx::pickle::pickle(spec);
}

} // namespace fx::chain
