// Windows cut and padded along a chain, seen only through the engine library's exported kestrel_nn_*
// functions: a flat 8-bit graph input is cropped and padded flat, moved into crouton blocks, cropped and
// padded again block by block, realigned from inside a block, and handed to the caller as flat codes that
// must equal a flat model of the same windows and fills.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "models/window_model.h"
#include "nyra/kestrel_nn.h"
#include "support/engine_client.h"
#include "support/graph_writer.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

constexpr std::uint32_t kPoolAlign = 256;
constexpr float kScale = 0.25f;
constexpr std::int32_t kOffset = 7;

std::size_t count(const U4 &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}

struct Chain {
    U4 in, before1, begin1, out1, before2, begin2, out2, start, out3;
    std::uint8_t fill1, fill2;
};

// The operators of a chain: 8-bit with static shapes, or 16-bit with dynamic ones.
struct Keys {
    const char *flat, *value, *crouton, *input, *slice1, *move, *slice2, *align, *output;
    unsigned es;
    bool dynamic;
};
const Keys kStatic8 = {"fB",
                       "cB",
                       "CB",
                       "*Input@fB.s4*3.",
                       "SlicePad_shape_inplace@fB*2.s4*3.cB",
                       "ConvLayer.opt.activations_to_vtcm@CB.fB.",
                       "SlicePad_shape_inplace@CB*2.s4*3.CB",
                       "AlignedSlice@CB*2.s4",
                       "*Output@CB.s4*2.",
                       1,
                       false};
const Keys kDynamic16 = {"fH",
                         "cH",
                         "CH",
                         "*Input@t.s4*3.",
                         "SlicePad_shape_inplace_dyn@fH*2.s4*3.cH",
                         "ConvLayer.opt.activations_to_vtcm_dyn@CH.fH.",
                         "SlicePad_shape_inplace_dyn@CH*2.s4*3.CH",
                         "AlignedSlice_dyn@CH*2.s4",
                         "*Output@CH.s4*2.",
                         2,
                         true};

TensorArg q(const std::string &code, const U4 &dims) {
    return TensorArg(code, dims).quant(kScale, kOffset);
}

// The window rule with one fill value.
template <typename E>
std::vector<E> window(const std::vector<E> &in, const U4 &id, const U4 &before, const U4 &begin, const U4 &od, E fill) {
    return fx::window_model(in, id, before, begin, od, [=](long, long) { return fill; });
}

// Table positions: graph input 1, graph output 2, constants 3-13, then the operators' tensors 14-18.
fx::graph::WordStream chain_graph(const Chain &c, const Keys &k) {
    fx::pickle::PickleSpec spec;
    const TensorArg value1 = q(k.value, {1, 1, 4, 32}).bytes(std::vector<std::uint8_t>(128 * k.es, c.fill1));
    const TensorArg value2 = q(k.crouton, {1, 1, 4, 32}).bytes(std::vector<std::uint8_t>(128 * k.es, c.fill2));
    fx::tensor::PoolSpec consts;
    consts.flags = fx::tensor::kClassConst;
    for (const TensorArg *v : {&value1, &value2}) {
        const auto image = v->stored_image();
        consts.data.insert(consts.data.end(), image.begin(), image.end());
    }
    consts.size = static_cast<std::uint32_t>(consts.data.size());
    spec.pools.pools.push_back(consts);
    const std::uint32_t const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    const TensorArg ta = q(k.flat, c.in), tb = q(k.flat, c.out1), tc = q(k.crouton, c.out1), td = q(k.crouton, c.out2),
                    te = q(k.crouton, c.out3);
    fx::tensor::PoolSpec work;
    std::vector<std::uint32_t> at;
    for (const TensorArg *t : {&ta, &tb, &tc, &td, &te}) {
        at.push_back(work.size);
        work.size += (static_cast<std::uint32_t>(t->stored_bytes()) + kPoolAlign - 1) / kPoolAlign * kPoolAlign;
    }
    spec.pools.pools.push_back(work);
    const std::uint32_t work_pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(fx::tensor_record(q(k.flat, c.in), 0, 0, k.dynamic));
    spec.outputs.push_back(fx::tensor_record(q(k.flat, c.out3), 0, 0, k.dynamic));
    std::uint64_t id = 10;
    auto shape = [&](const U4 &d) { spec.records.push_back(fx::pickle::const_record(id++, fx::op::shape_tensor(d))); };
    shape({0, 0, 0, 0}); // 3 input 0
    shape({0, 0, 0, 0}); // 4 zeros
    shape(c.before1);    // 5
    shape(c.begin1);     // 6
    spec.records.push_back(fx::pickle::const_record(id++, fx::tensor_record(value1, const_pool, 0, k.dynamic))); // 7
    shape(c.before2);                                                                                            // 8
    shape(c.begin2);                                                                                             // 9
    spec.records.push_back(
        fx::pickle::const_record(id++, fx::tensor_record(value2, const_pool, 2048, k.dynamic))); // 10
    shape(c.start);                                                                              // 11
    shape(c.out3);                                                                               // 12
    shape({0, 0, 0, 0});                                                                         // 13 output 0
    spec.listless = static_cast<unsigned>(spec.records.size());

    auto op = [&](std::string key, std::vector<std::uint32_t> body, const TensorArg *out, std::uint32_t offset) {
        fx::pickle::OpRecord r;
        r.op.key = std::move(key);
        r.op.header.id = id++;
        r.op.body = std::move(body);
        if (out != nullptr) r.tensors.push_back(fx::tensor_record(*out, work_pool, offset, k.dynamic));
        spec.records.push_back(r);
    };
    // The dynamic chain reads the graph input itself, which carries the dims the caller binds.
    op(k.input, {0, 3, 4, 4}, &ta, at[0]);                           // 14
    op(k.slice1, {0, k.dynamic ? 1u : 14u, 5, 6, 4, 7}, &tb, at[1]); // 15
    op(k.move, {0, 15}, &tc, at[2]);                                 // 16
    op(k.slice2, {0, 16, 8, 9, 4, 10}, &td, at[3]);                  // 17
    op(k.align, {0, 17, 11}, &te, at[4]);                            // 18
    op(k.output, {0, 18, 12, 13}, nullptr, 0);
    if (k.dynamic) spec.aux1.push_back(fx::pickle::aux(fx::pickle::tag('D', 'Y'), {}));
    return fx::pickle::pickle(spec);
}

TEST(SlicePadChainE2E, TheCallersOutputEqualsTheFlatModelOfTheWindows) {
    const Chain chains[] = {
        // Crop and pad flat, pad and shift in blocks, realign from row 3, column 5 of a block.
        {{1, 10, 12, 20},
         {0, 1, 0, 2},
         {0, 3, 1, 0},
         {1, 9, 13, 24},
         {0, 2, 3, 1},
         {0, 0, 0, 0},
         {1, 12, 17, 26},
         {0, 3, 5, 0},
         {1, 7, 9, 26},
         0x80,
         0x11},
        // Deeper than one channel block, crop on every side in blocks, realign within the first block.
        {{2, 6, 9, 40},
         {0, 0, 2, 0},
         {0, 1, 0, 3},
         {2, 5, 11, 37},
         {0, 1, 0, 0},
         {1, 0, 2, 5},
         {1, 6, 9, 32},
         {0, 1, 2, 0},
         {1, 4, 6, 32},
         0x05,
         0xF0},
    };
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    std::uint64_t env = 0;
    ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    for (const Chain &c : chains) {
        const fx::graph::WordStream stream = chain_graph(c, kStatic8);
        const fx::graph::ExactBuffer buf(stream);
        std::uint32_t graph = 0;
        ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                static_cast<std::uint32_t>(buf.length()), nullptr, 0),
                  0);
        std::vector<std::uint8_t> in(count(c.in)), out(count(c.out3), 0xEE);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<std::uint8_t>(i * 131 + 17);
        const auto step1 = window(in, c.in, c.before1, c.begin1, c.out1, c.fill1);
        const auto step2 = window(step1, c.out1, c.before2, c.begin2, c.out2, c.fill2);
        const auto want = window<std::uint8_t>(step2, c.out2, {0, 0, 0, 0}, c.start, c.out3, 0);
        kestrel_nn_tensordef tin{}, tout{};
        tin.rank = tout.rank = 4;
        for (unsigned k = 0; k < 4; ++k) {
            tin.dims[k] = c.in[k];
            tout.dims[k] = c.out3[k];
        }
        tin.data = in.data();
        tin.data_len = static_cast<std::uint32_t>(in.size());
        tout.data = out.data();
        tout.data_len = static_cast<std::uint32_t>(out.size());
        ASSERT_EQ(e.execute(env, graph, &tin, 1, &tout, 1), 0);
        EXPECT_EQ(out, want);
        EXPECT_EQ(e.del(env, graph), 0);
    }
    EXPECT_EQ(e.close(env), 0);
}

// Valid dims after a slice-and-pad with after = 0: before + (in - begin), capped at the max; 0 when begin
// reaches the input's end.
U4 derived(const U4 &in, const U4 &before, const U4 &begin, const U4 &max) {
    U4 d(4);
    for (unsigned k = 0; k < 4; ++k)
        d[k] = in[k] > begin[k] ? std::min(before[k] + (in[k] - begin[k]), max[k]) : 0u;
    return d;
}

// The same chain in 16 bits with dynamic shapes: the input bound below its max dims, every window's valid
// dims derived at run time from the one before and carried to the last window.
TEST(SlicePadChainE2E, DynamicShapesCarryTheDerivedValidDimsToTheOutput) {
    const Chain c = {{1, 10, 12, 20}, {0, 1, 0, 2}, {0, 3, 1, 0},  {1, 9, 13, 24}, {0, 2, 3, 1}, {0, 0, 0, 0},
                     {1, 12, 17, 26}, {0, 3, 5, 0}, {1, 7, 9, 26}, 0x80,           0x11};
    const U4 bound = {1, 8, 9, 20};
    const U4 v1 = derived(bound, c.before1, c.begin1, c.out1);
    const U4 v2 = derived(v1, c.before2, c.begin2, c.out2);
    U4 v3(4);
    for (unsigned k = 0; k < 4; ++k)
        v3[k] = std::min(v2[k] > c.start[k] ? v2[k] - c.start[k] : 0u, c.out3[k]);
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    std::uint64_t env = 0;
    ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    const fx::graph::WordStream stream = chain_graph(c, kDynamic16);
    const fx::graph::ExactBuffer buf(stream);
    std::uint32_t graph = 0;
    optionpair opt{"dynamic_graph_input", "1"};
    ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length()), &opt, 1),
              0);
    std::vector<std::uint16_t> in(count(bound)), out(count(c.out3), 0xEEEE);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::uint16_t>(i * 40503u + 17);
    const std::uint16_t f1 = c.fill1 * 0x101, f2 = c.fill2 * 0x101;
    const auto step1 = window<std::uint16_t>(in, bound, c.before1, c.begin1, v1, f1);
    const auto step2 = window<std::uint16_t>(step1, v1, c.before2, c.begin2, v2, f2);
    const auto want = window<std::uint16_t>(step2, v2, {0, 0, 0, 0}, c.start, v3, 0);
    kestrel_nn_tensordef tin{}, tout{};
    tin.rank = tout.rank = 4;
    for (unsigned k = 0; k < 4; ++k) {
        tin.dims[k] = bound[k];
        tout.dims[k] = c.out3[k];
    }
    tin.data = in.data();
    tin.data_len = static_cast<std::uint32_t>(in.size() * 2);
    tout.data = out.data();
    tout.data_len = static_cast<std::uint32_t>(out.size() * 2);
    ASSERT_EQ(e.execute(env, graph, &tin, 1, &tout, 1), 0);
    // The crouton graph output hands over its declared extent: the derived region sits at its origin.
    std::vector<std::uint16_t> region;
    for (std::uint32_t h = 0; h < v3[1]; ++h)
        for (std::uint32_t w = 0; w < v3[2]; ++w)
            for (std::uint32_t d = 0; d < v3[3]; ++d)
                region.push_back(out[(std::size_t(h) * c.out3[2] + w) * c.out3[3] + d]);
    EXPECT_EQ(region, want);
    EXPECT_EQ(e.del(env, graph), 0);
    EXPECT_EQ(e.close(env), 0);
}

} // namespace
