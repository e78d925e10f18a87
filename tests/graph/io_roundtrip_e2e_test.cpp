// A caller's input bytes travelling through a graph into the caller's output buffer, seen only through the
// engine library's exported kestrel_nn_* functions: a graph input operator brings input 0 into a graph tensor
// of the same type and quantization, and a graph output operator copies that tensor to output 0.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/engine_client.h"
#include "support/graph_writer.h"
#include "support/layout_writer.h"
#include "support/pickle_writer.h"

namespace {

constexpr std::uint32_t kPoolAlign = 256;

struct Case {
    const char *code;           // flat, main memory
    const char *input_key_code; // the input operator's output code in its key ("t": any tensor)
    std::uint32_t element_bytes;
    bool quantized;
    std::vector<std::uint32_t> dims;
};

std::uint64_t elements(const Case &c) {
    std::uint64_t n = 1;
    for (std::uint32_t d : c.dims)
        n *= d;
    return n;
}

fx::op::TensorSpec flat(const Case &c, std::uint32_t pool, std::uint32_t offset = 0) {
    fx::layout::LayoutRecordSpec l;
    if (c.quantized) l.interface = fx::layout::InterfaceSpec{0, 7, 0.25f};
    l.shape = fx::tensor::plain_shape(c.dims);
    l.block_pointer = pool == 0 ? fx::tensor::bp_old_null() : fx::tensor::bp_old(pool, offset);
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    return fx::op::TensorSpec{c.code, w.data(), false};
}

// Table positions: graph input 1, graph output 2, constants 3-7, the input operator's tensor 8.
fx::graph::WordStream roundtrip_graph(const Case &c) {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec work;
    const std::uint64_t bytes = elements(c) * c.element_bytes;
    work.size = static_cast<std::uint32_t>((bytes + kPoolAlign - 1) / kPoolAlign * kPoolAlign);
    spec.pools.pools.push_back(work);
    const std::uint32_t work_pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(flat(c, 0));
    spec.outputs.push_back(flat(c, 0));
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0}))); // input 0
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(13, fx::op::shape_tensor(c.dims)));
    spec.records.push_back(fx::pickle::const_record(14, fx::op::shape_tensor({0, 0, 0, 0}))); // output 0
    spec.listless = static_cast<unsigned>(spec.records.size());

    fx::pickle::OpRecord input;
    input.op.key = std::string("*Input@") + c.input_key_code + ".s4*3.";
    input.op.header.id = 100;
    input.op.body = {0, 3, 4, 5};
    input.tensors.push_back(flat(c, work_pool));
    spec.records.push_back(input);

    fx::pickle::OpRecord output;
    output.op.key = std::string("*Output@") + c.code + ".s4*2.";
    output.op.header.id = 101;
    output.op.body = {0, 8, 6, 7};
    spec.records.push_back(output);
    return fx::pickle::pickle(spec);
}

kestrel_nn_tensordef tensordef(const Case &c, std::vector<std::uint8_t> &bytes, std::uint32_t len) {
    kestrel_nn_tensordef t{};
    t.rank = static_cast<std::uint32_t>(c.dims.size());
    for (std::size_t k = 0; k < c.dims.size(); ++k)
        t.dims[k] = c.dims[k];
    t.data = bytes.data();
    t.data_len = len;
    return t;
}

TEST(IoRoundTripE2E, CallerInputBytesArriveInTheCallersOutput) {
    const Case cases[] = {
        {"fB", "fB", 1, true, {1, 1, 1, 4}},  {"fB", "fB", 1, true, {1, 3, 5, 7}},
        {"fb", "fb", 1, true, {2, 2, 3, 33}}, {"fh", "fh", 2, true, {1, 1, 9, 3}},
        {"ff", "ff", 4, false, {1, 2, 3, 5}}, {"fH", "t", 2, true, {1, 4, 4, 16}},
        {"fi", "t", 4, false, {1, 1, 1, 1}},  {"fi", "t", 4, false, {1, 3, 7, 5}},
        {"fl", "t", 8, false, {1, 2, 2, 3}},  {"fe", "t", 2, false, {1, 8, 8, 32}},
    };
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    std::uint64_t env = 0;
    ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.code) + " x" + std::to_string(elements(c)));
        const fx::graph::WordStream stream = roundtrip_graph(c);
        const fx::graph::ExactBuffer buf(stream);
        std::uint32_t graph = 0;
        ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                static_cast<std::uint32_t>(buf.length()), nullptr, 0),
                  0);
        ASSERT_NE(graph, 0u);

        // The output definition describes the tensor the caller receives.
        kestrel_nn_iodef def{};
        e.defs_for_outputs(env, graph, &def);
        EXPECT_EQ(def.rank, c.dims.size());
        for (std::size_t k = 0; k < c.dims.size(); ++k)
            EXPECT_EQ(def.max_sizes[k], c.dims[k]);

        const std::uint32_t bytes = static_cast<std::uint32_t>(elements(c) * c.element_bytes);
        // Codes that are finite for every element type (fp16 and fp32 bit patterns included); 32- and
        // 64-bit integers get every byte set, so they lie far above 2^24 and a copy through reals would
        // change them.
        const bool integer = std::string_view(c.code) == "fi" || std::string_view(c.code) == "fl";
        std::vector<std::uint8_t> in(bytes), out(bytes, 0xEE);
        for (std::uint32_t i = 0; i < bytes; ++i)
            in[i] = integer ? static_cast<std::uint8_t>(0x81 + i * 37) : static_cast<std::uint8_t>((i * 29 + 3) % 61);
        kestrel_nn_tensordef tin = tensordef(c, in, bytes);
        kestrel_nn_tensordef tout = tensordef(c, out, bytes);
        ASSERT_EQ(e.execute(env, graph, &tin, 1, &tout, 1), 0);
        EXPECT_EQ(out, in);
        EXPECT_EQ(tout.data_valid_len, bytes);

        // An output buffer one byte short is refused before anything is written.
        std::vector<std::uint8_t> short_out(bytes, 0x55);
        kestrel_nn_tensordef tshort = tensordef(c, short_out, bytes - 1);
        EXPECT_EQ(e.execute(env, graph, &tin, 1, &tshort, 1), 6);
        EXPECT_EQ(short_out, std::vector<std::uint8_t>(bytes, 0x55));

        EXPECT_EQ(e.del(env, graph), 0);
    }
    EXPECT_EQ(e.close(env), 0);
}

// Table positions: graph input 1, graph output 2, persistent state 0 at 3, constants 4-7, then tensor 8
// (what the state held) and 9 (the caller's input). Each execution first hands the state left by the
// previous execution to the caller, then stores the caller's input as the new state.
fx::graph::WordStream state_carry_graph(const Case &c) {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec work;
    const std::uint32_t slot =
        static_cast<std::uint32_t>((elements(c) * c.element_bytes + kPoolAlign - 1) / kPoolAlign * kPoolAlign);
    work.size = 2 * slot;
    spec.pools.pools.push_back(work);
    const std::uint32_t work_pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(flat(c, 0));
    spec.outputs.push_back(flat(c, 0));
    spec.outputs.push_back(flat(c, 0)); // persistent state 0
    spec.aux1.push_back(fx::pickle::aux(fx::pickle::tag('P', 'S'), {1, 0}));
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 1, 0}))); // state 0
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor(c.dims)));
    spec.records.push_back(fx::pickle::const_record(13, fx::op::shape_tensor({0, 0, 0, 0}))); // input/output 0
    spec.listless = static_cast<unsigned>(spec.records.size());

    auto op = [&](std::string key, std::uint32_t id, std::vector<std::uint32_t> body) {
        fx::pickle::OpRecord r;
        r.op.key = std::move(key);
        r.op.header.id = id;
        r.op.body = std::move(body);
        return r;
    };
    const std::string input_key = std::string("*Input@") + c.input_key_code + ".s4*3.";
    const std::string output_key = std::string("*Output@") + c.code + ".s4*2.";
    fx::pickle::OpRecord read_state = op(input_key, 100, {0, 4, 5, 5});
    read_state.tensors.push_back(flat(c, work_pool, 0));
    spec.records.push_back(read_state);
    spec.records.push_back(op(output_key, 101, {0, 8, 6, 7}));
    fx::pickle::OpRecord read_input = op(input_key, 102, {0, 7, 5, 5});
    read_input.tensors.push_back(flat(c, work_pool, slot));
    spec.records.push_back(read_input);
    spec.records.push_back(op(output_key, 103, {0, 9, 6, 4}));
    return fx::pickle::pickle(spec);
}

TEST(IoRoundTripE2E, PersistentStateWrittenByOneExecutionIsReadByTheNext) {
    const Case cases[] = {{"fi", "t", 4, false, {1, 2, 3, 4}}, {"fB", "t", 1, true, {1, 1, 5, 7}}};
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    std::uint64_t env = 0;
    ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const fx::graph::WordStream stream = state_carry_graph(c);
        const fx::graph::ExactBuffer buf(stream);
        std::uint32_t graph = 0;
        ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                static_cast<std::uint32_t>(buf.length()), nullptr, 0),
                  0);
        const std::uint32_t bytes = static_cast<std::uint32_t>(elements(c) * c.element_bytes);
        // The state starts zeroed; every later execution returns the input of the one before.
        std::vector<std::uint8_t> previous(bytes, 0);
        for (std::uint8_t run = 1; run <= 3; ++run) {
            SCOPED_TRACE(static_cast<int>(run));
            std::vector<std::uint8_t> in(bytes), out(bytes, 0xEE);
            for (std::uint32_t i = 0; i < bytes; ++i)
                in[i] = static_cast<std::uint8_t>(run * 71 + i * 13);
            kestrel_nn_tensordef tin = tensordef(c, in, bytes);
            kestrel_nn_tensordef tout = tensordef(c, out, bytes);
            ASSERT_EQ(e.execute(env, graph, &tin, 1, &tout, 1), 0);
            EXPECT_EQ(out, previous);
            previous = in;
        }
        EXPECT_EQ(e.del(env, graph), 0);
    }
    EXPECT_EQ(e.close(env), 0);
}

} // namespace
