// Slicing inside a whole graph, seen only through the engine library's exported kestrel_nn_* functions: a
// flat u8 graph input is strided-sliced (every second row and column, depth reversed) and split along
// depth into two graph outputs, and a TCM copy of the same input is cut into a contiguous band of rows
// for a third. The outputs are compared with the slices computed here from coordinates.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/engine_client.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace {

using Dims = std::vector<std::uint32_t>;

constexpr std::uint32_t kH = 6, kW = 8, kD = 10;
constexpr std::uint32_t kSH = 3, kSW = 4, kSplit = 4, kBandAt = 3, kBand = 2;
constexpr std::uint32_t kPoolAlign = 256;

std::uint32_t round_up(std::size_t n) {
    return static_cast<std::uint32_t>((n + kPoolAlign - 1) / kPoolAlign * kPoolAlign);
}

fx::TensorArg arg(const char *code, const Dims &d) {
    fx::TensorArg t(code, d);
    t.quant(0.5f, 7);
    return t;
}

// in -> StridedSlice (begin (0, 0, 1, 9), strides (1, 2, 2, -1)) -> Split on depth at (0, 4) -> outputs 0, 1;
// in -> TCM copy -> Slice_contig.tcm from row 3 -> output 2.
fx::graph::WordStream slice_graph() {
    fx::pickle::PickleSpec spec;
    const Dims din{1, kH, kW, kD}, dss{1, kSH, kSW, kD}, da{1, kSH, kSW, kSplit}, db{1, kSH, kSW, kD - kSplit},
        dband{1, kBand, kW, kD};
    const std::vector<fx::TensorArg> consts = {
        fx::TensorArg("fi", {1, 1, 1, 4}).data<std::int32_t>({0, 0, 1, 9}),  // begin
        fx::TensorArg("fi", {1, 1, 1, 4}).data<std::int32_t>({1, 6, 8, 0}),  // end, never read
        fx::TensorArg("fi", {1, 1, 1, 4}).data<std::int32_t>({1, 2, 2, -1}), // strides
        fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({3}),           // split axis
        fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({0, kSplit}),   // split offsets
    };
    fx::tensor::PoolSpec cpool, work;
    cpool.flags = fx::tensor::kClassConst;
    std::vector<std::uint32_t> at;
    for (const fx::TensorArg &c : consts) {
        at.push_back(static_cast<std::uint32_t>(cpool.data.size()));
        const std::vector<std::uint8_t> image = c.stored_image();
        cpool.data.insert(cpool.data.end(), image.begin(), image.end());
        cpool.data.resize(round_up(cpool.data.size()), 0);
    }
    cpool.size = static_cast<std::uint32_t>(cpool.data.size());
    const std::uint32_t in_at = 0, ss_at = round_up(kH * kW * kD), a_at = ss_at + round_up(kSH * kSW * kD),
                        b_at = a_at + round_up(kSH * kSW * kSplit), tcm_at = b_at + round_up(kSH * kSW * kD),
                        band_at = tcm_at + round_up(kH * kW * kD);
    work.size = band_at + round_up(kBand * kW * kD);
    work.align = kPoolAlign;
    spec.pools.pools.push_back(cpool);
    const auto const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(fx::tensor_record_at(arg("fB", din), 0, 0));
    for (const Dims &d : {da, db, dband})
        spec.outputs.push_back(fx::tensor_record_at(arg("fB", d), 0, 0));
    // Table positions: graph input 1, graph outputs 2-4, then the constants, then the operators' outputs.
    std::uint32_t next = 5;
    std::uint64_t id = 10;
    auto constant = [&](fx::op::TensorSpec t) {
        spec.records.push_back(fx::pickle::const_record(id++, std::move(t)));
        return next++;
    };
    std::vector<std::uint32_t> sel;
    for (std::uint32_t k = 0; k < 3; ++k)
        sel.push_back(constant(fx::op::shape_tensor({0, 0, 0, k})));
    std::vector<std::uint32_t> out_dims;
    for (const Dims &d : {da, db, dband})
        out_dims.push_back(constant(fx::op::shape_tensor(d)));
    const std::uint32_t band_start = constant(fx::op::shape_tensor({0, kBandAt, 0, 0}));
    const std::uint32_t band_size = constant(fx::op::shape_tensor({9, 9, 9, 9}));
    std::vector<std::uint32_t> c;
    for (std::size_t k = 0; k < consts.size(); ++k)
        c.push_back(constant(fx::tensor_record_at(consts[k], const_pool, at[k])));
    spec.listless = static_cast<unsigned>(spec.records.size());

    fx::pickle::OpChain op{spec, next};
    const std::uint32_t in =
        op("*Input@fB.s4*3.", {sel[0], sel[0], sel[0]}, {fx::tensor_record_at(arg("fB", din), pool, in_at)});
    const std::uint32_t sliced =
        op("StridedSlice@fB*2.fi*3", {in, c[0], c[1], c[2]}, {fx::tensor_record_at(arg("fB", dss), pool, ss_at)});
    // The split: a count word (3 inputs, 2 outputs) instead of the typical zero word; two value positions.
    fx::pickle::OpRecord split;
    split.op.key = "Split@t.t*.t*3";
    split.op.header.id = op.id++;
    split.op.body = {fx::op::variadic_count_word(3, 2), sliced, c[3], c[4]};
    split.tensors = {fx::tensor_record_at(arg("fB", da), pool, a_at), fx::tensor_record_at(arg("fB", db), pool, b_at)};
    spec.records.push_back(split);
    const std::uint32_t part_a = next++, part_b = next++;
    op("*Output@fB.s4*2.", {part_a, out_dims[0], sel[0]}, {});
    --next; // an operator without outputs takes no value position
    op("*Output@fB.s4*2.", {part_b, out_dims[1], sel[1]}, {});
    --next;
    const std::uint32_t tcm =
        op("*Input@t.s4*3.", {sel[0], sel[0], sel[0]}, {fx::tensor_record_at(arg("FB", din), pool, tcm_at)});
    const std::uint32_t band = op("Slice_contig.tcm@FB*2.s4*2", {tcm, band_start, band_size},
                                  {fx::tensor_record_at(arg("FB", dband), pool, band_at)});
    op("*Output@FB.s4*2.", {band, out_dims[2], sel[2]}, {});
    return fx::pickle::pickle(spec);
}

std::vector<std::uint8_t> random_codes(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    for (auto &b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return v;
}

class SliceChain : public fx::chain::EngineTest {};

TEST_F(SliceChain, StridedSliceSplitAndContiguousBand) {
    const fx::graph::WordStream stream = slice_graph();
    const fx::graph::ExactBuffer buf(stream);
    std::uint32_t graph = 0;
    ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length()), nullptr, 0),
              0);
    ASSERT_NE(graph, 0u);
    for (std::uint32_t run = 0; run < 2; ++run) {
        std::vector<std::uint8_t> x = random_codes(kH * kW * kD, 5 + run), a(kSH * kSW * kSplit, 0xEE),
                                  b(kSH * kSW * (kD - kSplit), 0xEE), band(kBand * kW * kD, 0xEE);
        kestrel_nn_tensordef in = fx::tensordef({1, kH, kW, kD}, x.data(), static_cast<std::uint32_t>(x.size()));
        kestrel_nn_tensordef outs[3] = {
            fx::tensordef({1, kSH, kSW, kSplit}, a.data(), static_cast<std::uint32_t>(a.size())),
            fx::tensordef({1, kSH, kSW, kD - kSplit}, b.data(), static_cast<std::uint32_t>(b.size())),
            fx::tensordef({1, kBand, kW, kD}, band.data(), static_cast<std::uint32_t>(band.size()))};
        ASSERT_EQ(e.execute(env, graph, &in, 1, outs, 3), 0);
        auto input = [&](std::uint32_t h, std::uint32_t w, std::uint32_t d) { return x[(h * kW + w) * kD + d]; };
        // The strided slice's element (h, w, d) is input (2h, 1 + 2w, 9 - d); the split cuts its depth at 4.
        for (std::uint32_t h = 0; h < kSH; ++h)
            for (std::uint32_t w = 0; w < kSW; ++w)
                for (std::uint32_t d = 0; d < kD; ++d) {
                    const std::uint8_t want = input(2 * h, 1 + 2 * w, kD - 1 - d);
                    const std::uint8_t got =
                        d < kSplit ? a[(h * kSW + w) * kSplit + d] : b[(h * kSW + w) * (kD - kSplit) + d - kSplit];
                    ASSERT_EQ(got, want) << "run " << run << " (" << h << "," << w << "," << d << ")";
                }
        for (std::uint32_t h = 0; h < kBand; ++h)
            for (std::uint32_t w = 0; w < kW; ++w)
                for (std::uint32_t d = 0; d < kD; ++d)
                    ASSERT_EQ(band[(h * kW + w) * kD + d], input(kBandAt + h, w, d))
                        << "run " << run << " band (" << h << "," << w << "," << d << ")";
    }
    EXPECT_EQ(e.del(env, graph), 0);
}

} // namespace
