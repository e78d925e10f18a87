#ifndef TESTS_SUPPORT_CHAIN_GRAPH_H
#define TESTS_SUPPORT_CHAIN_GRAPH_H

// A graph that carries the caller's floats through a chain of operators into the caller's float output:
// each operator takes the running tensor and its own constants (stored with the graph) and writes one
// tensor in the work pool; the output takes the last operator's dims. The end-to-end suites that check
// operators only through the exported kestrel_nn_* functions compose their graphs from it.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/engine_client.h"
#include "support/graph_writer.h"
#include "support/op_tester.h"

namespace fx::chain {

struct Step {
    std::string key;
    fx::TensorArg out;
    std::vector<fx::TensorArg> constants;
    // Above 1: a slice dispatcher runs the operator in that many slices (the graph then states an arena, so
    // that its records' extended attributes are read, and run() must turn self-slicing on).
    std::uint32_t slices = 1;
};

// The output is a flat float tensor unless out_code names another flat code of 4-byte elements ("fi": the
// caller's buffer then receives the last node's int32 values).
fx::graph::WordStream graph(const std::vector<std::uint32_t> &dims, const std::vector<Step> &steps,
                            const std::string &out_code = "ff");

// A graph whose operators may take any earlier value: the graph input (after its Input operator), an
// earlier node's output, or one of the constants stored with the graph. The last node feeds the output.
struct Ref {
    enum class Kind { input, node, constant } kind;
    std::uint32_t index = 0;
    std::uint32_t out = 0; // of a node: its output (0 the first, k the k-th of its more_outs)
    static Ref x() { return {Kind::input, 0}; }
    static Ref input(std::uint32_t i) { return {Kind::input, i}; }
    static Ref node(std::uint32_t i, std::uint32_t out = 0) { return {Kind::node, i, out}; }
    static Ref constant(std::uint32_t i) { return {Kind::constant, i}; }
};
struct Node {
    std::string key;
    fx::TensorArg out;
    std::vector<Ref> in;
    bool variadic = false;    // the record starts with the count word of a variadic operator
    std::uint32_t slices = 1; // as Step::slices
    // Outputs after the first (a scratch output, say), in the work pool; later nodes take the first, or one
    // of these by Ref::node(i, k).
    std::vector<fx::TensorArg> more_outs = {};
    // Outputs of this node that also leave the graph (0: its first output, k: more_outs[k - 1]): graph outputs
    // 1, 2, ... in node order after the last node's output 0, each of its tensor's flat code, dims and quantization.
    std::vector<std::uint32_t> graph_outs = {};
};
fx::graph::WordStream dag(const std::vector<std::uint32_t> &dims, const std::vector<fx::TensorArg> &constants,
                          const std::vector<Node> &nodes);
// The same with a flat graph input and output of in's type code and quantization (in's dims; the output
// takes the last node's dims).
fx::graph::WordStream dag(const fx::TensorArg &in, const std::vector<fx::TensorArg> &constants,
                          const std::vector<Node> &nodes);
// The same with several graph inputs (Ref::input(i)); the output takes the first one's type, or out_code
// when one is given.
// With patch_checksum, the constants' pool is replaceable (the graph's first, number 1 in a patch's pool record)
// and the graph carries that checksum, so that a patch may replace the constants after the restore.
fx::graph::WordStream dag(const std::vector<fx::TensorArg> &inputs, const std::vector<fx::TensorArg> &constants,
                          const std::vector<Node> &nodes, const std::string &out_code = "", bool dynamic = false,
                          std::optional<std::uint32_t> patch_checksum = std::nullopt);
// A float graph input and output with dynamic shapes: every tensor record carries its own dynamic shape at
// the dims given (their maximum), so that the graph restored with the option dynamic_graph_input takes inputs
// below them (see run_dynamic).
fx::graph::WordStream dag_dynamic(const std::vector<std::uint32_t> &max_dims,
                                  const std::vector<fx::TensorArg> &constants, const std::vector<Node> &nodes);

// The constants stored with a composed graph: each tensor's stored image, every one starting align bytes
// (a power of two) after a multiple, at[k] the offset of constant k.
struct ConstPool {
    fx::tensor::PoolSpec pool;
    std::vector<std::uint32_t> at;
};
inline ConstPool const_pool(const std::vector<fx::TensorArg> &consts, std::uint32_t align) {
    ConstPool c;
    c.pool.flags = fx::tensor::kClassConst;
    for (const fx::TensorArg &t : consts) {
        c.at.push_back(static_cast<std::uint32_t>(c.pool.data.size()));
        const std::vector<std::uint8_t> image = t.stored_image();
        c.pool.data.insert(c.pool.data.end(), image.begin(), image.end());
        c.pool.data.resize((c.pool.data.size() + align - 1) & ~std::size_t{align - 1}, 0);
    }
    c.pool.size = static_cast<std::uint32_t>(c.pool.data.size());
    return c;
}

// Restores the graph, runs it once on x (of the input dims) and deletes it; the output has out_dims.
// Failures are reported through the test; the output then holds -1234.
// With self_slicing the graph is restored with the option op_self_slice_enable set.
inline std::vector<float> run(fx::EngineClient &e, std::uint64_t env, const fx::graph::WordStream &stream,
                              const std::vector<std::uint32_t> &dims, const std::vector<std::uint32_t> &out_dims,
                              const std::vector<float> &x, bool self_slicing = false) {
    const fx::graph::ExactBuffer buf(stream);
    std::uint32_t graph = 0;
    const optionpair slicing{"op_self_slice_enable", "1"};
    EXPECT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length()), self_slicing ? &slicing : nullptr,
                            self_slicing ? 1u : 0u),
              0);
    std::size_t n = 1;
    for (auto d : out_dims)
        n *= d;
    std::vector<float> z(n, -1234.0f);
    if (graph == 0) return z;
    std::vector<float> in = x;
    kestrel_nn_tensordef ti = fx::tensordef(dims, in.data(), static_cast<std::uint32_t>(4 * in.size()));
    kestrel_nn_tensordef to = fx::tensordef(out_dims, z.data(), static_cast<std::uint32_t>(4 * z.size()));
    EXPECT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
    EXPECT_EQ(e.del(env, graph), 0);
    return z;
}

// Restores a graph of dag_dynamic with dynamic graph inputs allowed, runs it once on x of the valid dims in
// and deletes it. The output buffer holds the output's maximum dims (out_max); returned are its first elements,
// those of the valid dims out_valid, which the run writes densely.
inline std::vector<float> run_dynamic(fx::EngineClient &e, std::uint64_t env, const fx::graph::WordStream &stream,
                                      const std::vector<std::uint32_t> &in, const std::vector<std::uint32_t> &out_max,
                                      const std::vector<std::uint32_t> &out_valid, const std::vector<float> &x) {
    const fx::graph::ExactBuffer buf(stream);
    std::uint32_t graph = 0;
    const optionpair dyn{"dynamic_graph_input", "1"};
    EXPECT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length()), &dyn, 1u),
              0);
    std::size_t n = 1, valid = 1;
    for (auto d : out_max)
        n *= d;
    for (auto d : out_valid)
        valid *= d;
    std::vector<float> z(n, -1234.0f);
    if (graph != 0) {
        std::vector<float> xin = x;
        kestrel_nn_tensordef ti = fx::tensordef(in, xin.data(), static_cast<std::uint32_t>(4 * xin.size()));
        kestrel_nn_tensordef to = fx::tensordef(out_max, z.data(), static_cast<std::uint32_t>(4 * z.size()));
        EXPECT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
        EXPECT_EQ(e.del(env, graph), 0);
    }
    z.resize(valid);
    return z;
}

// A test with the engine loaded and an environment without workers open.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(e.load()) << dlerror();
        ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    }
    void TearDown() override {
        if (env != 0) e.close(env);
    }
    // Restores the graph with these options; 0, with a test failure, when the engine refuses it.
    std::uint32_t restore(const fx::graph::WordStream &stream, const optionpair *opts = nullptr,
                          std::uint32_t n_opts = 0) {
        const fx::graph::ExactBuffer buf(stream);
        std::uint32_t graph = 0;
        EXPECT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                static_cast<std::uint32_t>(buf.length()), opts, n_opts),
                  0);
        return graph;
    }
    fx::EngineClient e;
    std::uint64_t env = 0;
};

} // namespace fx::chain

#endif
