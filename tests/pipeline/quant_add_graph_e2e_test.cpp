// The model the API's end-to-end road runs, checked first on the engine alone: restored and executed through
// the exported kestrel_nn_* functions, it computes what its float model says.

#include <gtest/gtest.h>

#include <cmath>

#include "support/engine_client.h"
#include "support/quant_add_graph.h"
#include "support/rng.h"

namespace {

kestrel_nn_tensordef tensordef(const std::vector<uint32_t> &dims, void *data, uint32_t bytes) {
    kestrel_nn_tensordef t{};
    t.rank = static_cast<uint32_t>(dims.size());
    for (size_t k = 0; k < dims.size(); ++k)
        t.dims[k] = dims[k];
    t.data = data;
    t.data_len = bytes;
    return t;
}

} // namespace

TEST(QuantAddGraphE2E, TheEngineComputesTheFloatModel) {
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    uint64_t env = 0;
    ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    support::QuantAddSpec shapes[6];
    shapes[1].dims = {1, 3, 5, 33};
    shapes[1].output = {1.0f / 8, 100};
    // Further operators after the add: every binary form the chain can take.
    using Op = support::FurtherStep::Op;
    shapes[2].dims = {1, 4, 4, 16};
    auto step = [](Op op, support::QuantParams constant) {
        support::FurtherStep s;
        s.op = op;
        s.constant = constant;
        return s;
    };
    shapes[2].further = {step(Op::Mul, {1.0f / 128, 0}), step(Op::Sub, {1.0f / 64, 128}),
                         step(Op::Maximum, {1.0f / 32, 160}), step(Op::Minimum, {1.0f / 32, 64})};
    // The same chain with every constant one code per channel, broadcast over the rest.
    shapes[3] = shapes[2];
    shapes[3].dims = {2, 3, 5, 40};
    shapes[3].addendForm = support::ConstForm::Depth;
    for (support::FurtherStep &f : shapes[3].further)
        f.form = support::ConstForm::Depth;
    // Tensors of a few rows and of one row against those constants.
    shapes[4] = shapes[3];
    shapes[4].dims = {1, 4, 4, 32};
    shapes[5] = shapes[3];
    shapes[5].dims = {1, 1, 1, 24};
    for (const support::QuantAddSpec &spec : shapes) {
        const fx::graph::WordStream stream = support::quantAddPickle(spec);
        const fx::graph::ExactBuffer buf(stream);
        uint32_t graph = 0;
        ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const uint8_t *>(buf.data()),
                                static_cast<uint32_t>(buf.length()), nullptr, 0),
                  0);
        const uint64_t n = support::elementCount(spec.dims);
        support::Rng rng(0x5eed);
        std::vector<float> in(n), out(n, -99.0f);
        for (float &x : in)
            x = rng.uniform_real(-3.5f, 3.5f);
        kestrel_nn_tensordef tin = tensordef(spec.dims, in.data(), static_cast<uint32_t>(4 * n));
        kestrel_nn_tensordef tout = tensordef(spec.dims, out.data(), static_cast<uint32_t>(4 * n));
        ASSERT_EQ(e.execute(env, graph, &tin, 1, &tout, 1), 0);
        const std::vector<float> model = support::quantAddModel(spec, in);
        const std::vector<uint8_t> codes = support::addendCodes(spec);
        for (uint64_t i = 0; i < n; ++i) {
            if (spec.further.empty()) {
                const float exact =
                    in[i] + spec.addend.scale * (static_cast<float>(codes[i % codes.size()]) - spec.addend.offset);
                ASSERT_LE(std::fabs(out[i] - exact), support::quantAddBound(spec))
                    << "element " << i << " in " << in[i];
            }
            ASSERT_LE(std::fabs(out[i] - model[i]), support::quantAddTolerance(spec)) << "element " << i;
        }
        EXPECT_EQ(e.del(env, graph), 0);
    }
    EXPECT_EQ(e.close(env), 0);
}
