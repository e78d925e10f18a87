// Compressed-format inputs and outputs on a device without the decoder: tensors with a compressed type are
// refused with their messages, everything else answers neutral values, and an execution that asks for a
// compressed output fails through the C interface.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/graph_flarcd.h"
#include "kxn/tensor.h"
#include "nyra/kestrel_nn.h"
#include "support/graph_writer.h"
#include "support/log_capture.h"
#include "support/pickle_writer.h"

namespace {

// A bare graph with n_in inputs and n_out outputs, the last `persistent` of them persistent state.
std::unique_ptr<Graph> graph_with(unsigned n_in, unsigned n_out, unsigned persistent = 0) {
    auto g = std::make_unique<Graph>();
    g->graph_inputs.resize(n_in);
    g->graph_outputs.resize(n_out);
    g->persistent_state_count = persistent;
    return g;
}

TEST(Flarcd, HardwareSetupRefusesCompressedTensors) {
    struct Case {
        const char *what;
        std::int64_t enable;
        std::vector<std::uint32_t> in_types, out_types;
        int expected;
        std::vector<std::string> messages;
    };
    const std::string not_supported = "graph_flarcd:154::ERROR:Flarc-D Not supported on this device\n";
    const Case cases[] = {
        {"switched off", 0, {3, 3}, {3, 3}, 0, {}},
        {"input 1 compressed",
         1,
         {0, 3},
         {},
         -1,
         {not_supported, "graph_flarcd:27::ERROR:Error setting up Flarc-D Hardware for Input Tensor 1\n"}},
        {"list shorter than the inputs", 1, {3}, {}, 0, {}},
        {"inputs only switched on", 1, {0, 0}, {4, 4}, 0, {}},
        {"output 0 compressed",
         3,
         {0, 0},
         {4, 0},
         -1,
         {not_supported, "graph_flarcd:40::ERROR:Error setting up Flarc-D Hardware for Output Tensor 0\n"}},
        {"ordinary buffers", 3, {0, 0}, {0, 0}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto g = graph_with(2, 2);
        g->options.enable_flarcd = c.enable;
        g->options.flarcd_buffer_input_types = c.in_types;
        g->options.flarcd_buffer_output_types = c.out_types;
        support::LogCapture log;
        EXPECT_EQ(kxn::flarcd_setup_hardware(*g), c.expected);
        EXPECT_EQ(log.lines(), c.messages);
    }
}

TEST(Flarcd, ClockVoteWithADecoderHandle) {
    auto g = graph_with(1, 1);
    g->flarcd_handles = {7};
    support::LogCapture log;
    EXPECT_EQ(kxn::flarcd_setup_hardware(*g), -1);
    EXPECT_TRUE(log.contains("graph_flarcd:51::ERROR:Flarc-D Vote For Clock Failed\n"));
}

TEST(Flarcd, SurfacesOfEachDirection) {
    struct Case {
        const char *what;
        unsigned n_in, n_out, persistent;
        std::vector<std::uint32_t> in_types, out_types;
        bool inputs;
        int expected;
        std::string message; // after the "not supported" line; empty: nothing logged
    };
    const Case cases[] = {
        {"ordinary inputs", 2, 1, 0, {0, 0}, {}, true, 0, ""},
        {"input 1 compressed",
         2,
         1,
         0,
         {0, 3},
         {},
         true,
         -1,
         "graph_flarcd:72::ERROR:Error setting up Input tensor 1\n\n"},
        // Entries past the end of a short list are ordinary buffers, not read.
        {"short input list", 3, 1, 0, {0}, {}, true, 0, ""},
        {"no input list", 2, 1, 0, {}, {}, true, 0, ""},
        {"output compressed",
         1,
         2,
         0,
         {},
         {0, 5},
         false,
         -1,
         "graph_flarcd:72::ERROR:Error setting up Output tensor 1\n\n"},
        // Only the outputs before the persistent-state outputs are considered.
        {"persistent-state output", 1, 2, 1, {}, {0, 5}, false, 0, ""},
        {"all outputs persistent", 1, 2, 2, {}, {5, 5}, false, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto g = graph_with(c.n_in, c.n_out, c.persistent);
        g->options.flarcd_buffer_input_types = c.in_types;
        g->options.flarcd_buffer_output_types = c.out_types;
        support::LogCapture log;
        EXPECT_EQ(kxn::flarcd_setup_surfaces(*g, c.inputs), c.expected);
        if (c.message.empty()) {
            EXPECT_TRUE(log.lines().empty()) << log.all();
        } else {
            EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                       "graph_flarcd:303::ERROR:Flarc-D Not supported on this device\n", c.message}));
        }
    }
}

TEST(Flarcd, NeutralAnswers) {
    auto g = graph_with(2, 2);
    g->options.flarcd_buffer_input_types = {3, 3};
    for (unsigned i : {0u, 1u, 99u}) {
        EXPECT_EQ(kxn::flarcd_get_expected_size(*g, i, true), 0u);
        EXPECT_EQ(kxn::flarcd_get_expected_size(*g, i, false), 0u);
    }
    int buffer = 0;
    EXPECT_EQ(kxn::flarcd_get_corresponding_surface(*g, &buffer), nullptr);
    EXPECT_EQ(kxn::flarcd_teardown_hardware(*g), 0);
    EXPECT_EQ(kxn::flarcd_teardown_surfaces(*g), 0);
    EXPECT_EQ(kxn::flarcd_teardown_surface(*g, &buffer, nullptr), 0);
    support::LogCapture log;
    EXPECT_EQ(kxn::flarcd_alloc_surface(*g, true, 64), -1);
    EXPECT_EQ(kxn::flarcd_setup_surface(*g, false, 0, true), -1);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"graph_flarcd:154::ERROR:Flarc-D Not supported on this device\n",
                                        "graph_flarcd:303::ERROR:Flarc-D Not supported on this device\n"}));
}

// One 16-byte flat output filled from a constant pool.
fx::graph::WordStream one_output_graph() {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts;
    consts.size = 256;
    consts.flags = fx::tensor::kClassConst;
    consts.data.assign(256, 0x42);
    spec.pools.pools.push_back(consts);
    spec.outputs.push_back(fx::op::flat_u8_tensor(16, fx::tensor::bp_old_null()));
    spec.records.push_back(fx::pickle::const_record(10, fx::op::flat_u8_tensor(16, fx::tensor::bp_old(2, 0))));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor({1, 1, 1, 16})));
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.listless = 3;
    fx::pickle::OpRecord out;
    out.op.key = "*Output@fB.s4*2.";
    out.op.header.id = 20;
    out.op.body = {0, 2, 3, 4};
    spec.records.push_back(out);
    return fx::pickle::pickle(spec);
}

TEST(Flarcd, ExecutionWithACompressedOutputFails) {
    std::uint64_t env = 0;
    ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0);
    const fx::graph::WordStream p = one_output_graph();
    const fx::graph::ExactBuffer buf(p);
    struct Case {
        const char *types;
        int expected;
    };
    for (const Case c : {Case{"0", 0}, Case{"6", -1}}) {
        SCOPED_TRACE(c.types);
        const optionpair opts[] = {{"enable_flarcd", "2"}, {"flarcd_buffer_output_types", c.types}};
        std::uint32_t graph = 0;
        support::LogCapture log;
        ASSERT_EQ(kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                         buf.length(), opts, 2),
                  0)
            << log.all();
        std::vector<std::uint8_t> out(16, 0);
        kestrel_nn_tensordef def{};
        def.data = out.data();
        def.data_len = 16;
        EXPECT_EQ(kestrel_nn_execute(env, graph, nullptr, 0, &def, 1), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(out[15], 0x42);
        } else {
            // The restore has already named the output that cannot be set up.
            EXPECT_TRUE(log.contains("graph_flarcd:40::ERROR:Error setting up Flarc-D Hardware for Output Tensor 0\n"));
            EXPECT_TRUE(log.contains("graph_flarcd:72::ERROR:Error setting up Output tensor 0\n\n")) << log.all();
            EXPECT_TRUE(log.contains("c_interface:1034::ERROR:Error setting up Flarc-D Output surfaces\n"));
        }
        kestrel_nn_delete(env, graph);
    }
    kestrel_nn_close(env);
}

} // namespace
