// Layout changes along a chain, seen only through the engine library's exported kestrel_nn_* functions: a
// flat 8-bit graph input is forced into crouton blocks, reshaped back to flat, reshaped again by a storage
// copy and flattened, and the caller gets the input's codes in row-major order; with dynamic shapes the
// input's current dims are carried across every reshape and only the valid elements reach the caller.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/engine_client.h"
#include "support/graph_writer.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

constexpr std::uint32_t kPoolAlign = 256;

std::size_t count(const U4 &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}

struct Keys {
    const char *input, *to_crouton, *to_flat, *reshape;
    bool dynamic;
    bool shared; // the reshape's output record placed on its input's storage
};
const Keys kStatic = {
    "*Input@fB.s4*3.", "ForceFormat_Crouton@cB.fB", "Reshape@fB.cB", "Reshape_dyn@fB*2", false, false};
const Keys kDynamic = {
    "*Input@t.s4*3.", "ForceFormat_Crouton_dyn@cB.fB", "Reshape_dyn@fB.cB", "Reshape_dyn@fB*2", true, false};
const Keys kInPlace = {
    "*Input@fB.s4*3.", "ForceFormat_Crouton@cB.fB", "Reshape@fB.cB", "Reshape_dyn_free@fB*2", false, true};

TensorArg q(const std::string &code, const U4 &dims) {
    return TensorArg(code, dims).quant(0.5f, 3);
}

// Table positions: graph input 1, graph output 2, shapes 3-6, then the operators' tensors 7-11 (and the shape
// record 12).
fx::graph::WordStream chain_graph(const U4 &in, const U4 &out, const Keys &k) {
    fx::pickle::PickleSpec spec;
    const TensorArg ta = q("fB", in), tb = q("cB", in), tc = q("fB", in), td = q("fB", out), te = q("fB", out),
                    rec("fi", {1, 1, 2, 4});
    fx::tensor::PoolSpec work;
    std::vector<std::uint32_t> at;
    for (const TensorArg *t : {&ta, &tb, &tc, &td, &te, &rec}) {
        at.push_back(work.size);
        work.size += (static_cast<std::uint32_t>(t->stored_bytes()) + kPoolAlign - 1) / kPoolAlign * kPoolAlign;
    }
    spec.pools.pools.push_back(work);
    const std::uint32_t work_pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(fx::tensor_record(ta, 0, 0, k.dynamic));
    spec.outputs.push_back(fx::tensor_record(te, 0, 0, k.dynamic));
    std::uint64_t id = 10;
    auto shape = [&](const U4 &d) { spec.records.push_back(fx::pickle::const_record(id++, fx::op::shape_tensor(d))); };
    shape({0, 0, 0, 0}); // 3 input 0
    shape({0, 0, 0, 0}); // 4
    shape(out);          // 5
    shape({0, 0, 0, 0}); // 6 output 0
    spec.listless = static_cast<unsigned>(spec.records.size());

    auto op = [&](std::string key, std::vector<std::uint32_t> body, const TensorArg *t, std::uint32_t offset) {
        fx::pickle::OpRecord r;
        r.op.key = std::move(key);
        r.op.header.id = id++;
        r.op.body = std::move(body);
        if (t != nullptr) r.tensors.push_back(fx::tensor_record(*t, work_pool, offset, k.dynamic));
        spec.records.push_back(r);
    };
    op(k.input, {0, 3, 4, 4}, &ta, at[0]);                  // 7
    op(k.to_crouton, {0, k.dynamic ? 1u : 7u}, &tb, at[1]); // 8
    op(k.to_flat, {0, 8}, &tc, at[2]);                      // 9
    op(k.reshape, {0, 9}, &td, k.shared ? at[2] : at[3]);   // 10
    op("Flatten@fB*2", {0, 10}, &te, at[4]);                // 11
    if (k.dynamic) {
        // The output's current dims reach the caller through its shape record.
        op("get_dynamic_shape_dyn@t*2", {0, 11}, &rec, at[5]); // 12
        op("*OutputSlice_dyn@fB.t.s4*2.", {0, 11, 12, 4, 6}, nullptr, 0);
    } else {
        op("*Output@fB.s4*2.", {0, 11, 5, 6}, nullptr, 0);
    }
    if (k.dynamic) spec.aux1.push_back(fx::pickle::aux(fx::pickle::tag('D', 'Y'), {}));
    return fx::pickle::pickle(spec);
}

struct ChainRun {
    std::vector<std::uint8_t> out;
    kestrel_nn_tensordef tout{};
    int status = -1;
};

ChainRun run_chain(const Keys &k, const U4 &max_in, const U4 &bound, const U4 &out_dims,
                   const std::vector<std::uint8_t> &in) {
    ChainRun r;
    fx::EngineClient e;
    EXPECT_TRUE(e.load()) << dlerror();
    std::uint64_t env = 0;
    EXPECT_EQ(e.open("&kesnn_workers=0", &env), 0);
    const fx::graph::WordStream stream = chain_graph(max_in, out_dims, k);
    const fx::graph::ExactBuffer buf(stream);
    std::uint32_t graph = 0;
    optionpair opt{"dynamic_graph_input", "1"};
    EXPECT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length()), k.dynamic ? &opt : nullptr, k.dynamic ? 1 : 0),
              0);
    r.out.assign(count(out_dims), 0xEE);
    kestrel_nn_tensordef tin{};
    tin.rank = r.tout.rank = 4;
    for (unsigned i = 0; i < 4; ++i) {
        tin.dims[i] = bound[i];
        r.tout.dims[i] = out_dims[i];
    }
    tin.data = const_cast<std::uint8_t *>(in.data());
    tin.data_len = static_cast<std::uint32_t>(in.size());
    r.tout.data = r.out.data();
    r.tout.data_len = static_cast<std::uint32_t>(r.out.size());
    r.status = e.execute(env, graph, &tin, 1, &r.tout, 1);
    EXPECT_EQ(e.del(env, graph), 0);
    EXPECT_EQ(e.close(env), 0);
    return r;
}

std::vector<std::uint8_t> codes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * 131 + 17);
    return v;
}

TEST(ReshapeChainE2E, TheCallerGetsTheInputsCodesInRowMajorOrder) {
    const U4 in = {1, 4, 6, 8}, out = {1, 24, 8, 1};
    const std::vector<std::uint8_t> data = codes(count(in));
    const ChainRun r = run_chain(kStatic, in, in, out, data);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, data);
}

// The in-place reshape restored with its output on its input's storage: the restored placement is the
// sharing, and the codes still arrive in order.
TEST(ReshapeChainE2E, AnInPlaceReshapeOnItsInputsStorageKeepsTheCodes) {
    const U4 in = {1, 4, 6, 8}, out = {1, 24, 8, 1};
    const std::vector<std::uint8_t> data = codes(count(in));
    const ChainRun r = run_chain(kInPlace, in, in, out, data);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, data);
}

TEST(ReshapeChainE2E, DynamicShapesCarryTheCurrentDimsAcrossEveryReshape) {
    const U4 max_in = {1, 4, 6, 8}, bound = {1, 4, 3, 8}, out = {1, 24, 8, 1};
    const std::vector<std::uint8_t> data = codes(count(bound));
    const ChainRun r = run_chain(kDynamic, max_in, bound, out, data);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(U4(r.tout.dims, r.tout.dims + 4), (U4{1, 12, 8, 1}));
    EXPECT_EQ(r.tout.data_valid_len, data.size());
    EXPECT_EQ(std::vector<std::uint8_t>(r.out.begin(), r.out.begin() + static_cast<long>(data.size())), data);
    // Nothing past the valid elements was handed over.
    for (std::size_t i = data.size(); i < r.out.size(); ++i)
        ASSERT_EQ(r.out[i], 0xEE) << i;
}

} // namespace
