// The graph input copy fused into its one reader, and the output copy into the writer of what it copies:
// where the caller's buffers may stand in for the copies, the quantize reads the caller's input and the
// dequantize writes the caller's output; everywhere else the copies run. Either way the caller's buffers end
// up as the copies leave them, bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kxn/c_api.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/tensor.h"
#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/engine_client.h"
#include "support/log_capture.h"
#include "support/quant_add_graph.h"
#include "support/rng.h"

namespace {

support::QuantAddSpec chain() {
    support::QuantAddSpec spec = support::demoGraphs().front().spec;
    spec.dims = {1, 8, 8, 32};
    return spec;
}

class InputCopyFusion : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env_), 0); }
    void TearDown() override {
        held_.reset();
        if (graph_ != 0) {
            EXPECT_EQ(kestrel_nn_delete(env_, graph_), 0);
        }
        EXPECT_EQ(kestrel_nn_close(env_), 0);
    }
    void restore(const fx::graph::WordStream &pickle) {
        ASSERT_EQ(kestrel_nn_deserialize(env_, &graph_, 0, reinterpret_cast<const uint8_t *>(pickle.char_data()),
                                         static_cast<uint32_t>(pickle.size_bytes()), nullptr, 0),
                  0);
        held_ = kxn::c_api_find_graph(graph_);
        g_ = dynamic_cast<Graph *>(held_.get());
        ASSERT_NE(g_, nullptr);
    }
    // Compiles the run lists again, with the debug hooks on or off.
    void recompile(bool debug) {
        g_->options.op_debug = debug ? 1 : 0;
        g_->compile(*kxn::c_api_find_env(env_), g_->run_lists);
    }
    // Executions whose caller's input (output) buffer stood in for a copy.
    uint64_t inputsTaken() const {
        uint64_t n = 0;
        for (const kxn::InputFusion &f : g_->run_lists.input_fusions)
            n += f.taken;
        return n;
    }
    uint64_t outputsTaken() const {
        uint64_t n = 0;
        for (const kxn::OutputFusion &f : g_->run_lists.output_fusions)
            n += f.taken;
        return n;
    }
    // outLen: the output buffer's length in floats, n when 0.
    int execute(const float *in, float *out, const std::vector<uint32_t> &dims, uint64_t n, uint64_t outLen = 0) {
        kestrel_nn_tensordef tin = fx::tensordef(dims, const_cast<float *>(in), static_cast<uint32_t>(4 * n)),
                             tout = fx::tensordef(dims, out, static_cast<uint32_t>(4 * (outLen == 0 ? n : outLen)));
        return kestrel_nn_execute(env_, graph_, &tin, 1, &tout, 1);
    }

    uint64_t env_ = 0;
    uint32_t graph_ = 0;
    std::shared_ptr<KestrelNNGraph> held_;
    Graph *g_ = nullptr;
};

std::vector<float> drawInput(uint64_t n) {
    support::Rng rng(0xf05e);
    std::vector<float> in(n);
    for (float &x : in)
        x = rng.uniform_real(-4.5f, 4.5f); // past both ends of the input's range
    return in;
}

} // namespace

// The demo chain: its quantize follows the input copy and is the copy's only reader, its dequantize writes
// what the output copy alone reads, so compile makes both pairs. Each way of binding the caller's buffers
// gives the unfused run's outputs. Buffers that stand in: aligned ones apart from each other, an output
// buffer longer than the result (its tail stays as it was). Copies kept: a misaligned buffer, an output
// that is the input buffer or overlaps its end (the copy reads the input before anything writes the
// output), and a log priority that asks for the copies' own debug lines.
TEST_F(InputCopyFusion, TheCallersBuffersStandInOnlyWhereTheCopiesWouldGiveTheirBytes) {
    const support::QuantAddSpec spec = chain();
    restore(support::quantAddPickle(spec));
    const uint64_t n = support::elementCount(spec.dims);
    const std::vector<float> in = drawInput(n);

    recompile(true);
    EXPECT_TRUE(g_->run_lists.input_fusions.empty());
    EXPECT_TRUE(g_->run_lists.output_fusions.empty());
    std::vector<float> reference(n);
    ASSERT_EQ(execute(in.data(), reference.data(), spec.dims, n), 0);
    EXPECT_EQ(inputsTaken() + outputsTaken(), 0u);
    const std::vector<float> model = support::quantAddModel(spec, in);
    for (uint64_t i = 0; i < n; ++i)
        ASSERT_LE(std::fabs(reference[i] - model[i]), support::quantAddTolerance(spec)) << "element " << i;
    recompile(false);
    ASSERT_EQ(g_->run_lists.input_fusions.size(), 1u);
    ASSERT_EQ(g_->run_lists.output_fusions.size(), 1u);
    // The graph keeps no pointer to a caller's buffer past the execution.
    Tensor *stagedIn = g_->run_lists.input_fusions.front().staged,
           *stagedOut = g_->run_lists.output_fusions.front().staged;
    void *const ownIn = stagedIn->raw_data(), *const ownOut = stagedOut->raw_data();

    enum class Bind {
        separate,
        long_output,
        misaligned_input,
        misaligned_output,
        output_is_input,
        output_overlaps_input,
        debug_log
    };
    struct Case {
        const char *what;
        Bind bind;
        uint64_t inputTaken, outputTaken;
    };
    const Case cases[] = {
        {"separate aligned buffers", Bind::separate, 1, 1},
        {"an output buffer longer than the result", Bind::long_output, 1, 1},
        {"input one byte past a float boundary", Bind::misaligned_input, 0, 1},
        {"output one byte past a float boundary", Bind::misaligned_output, 1, 0},
        {"output written over the input", Bind::output_is_input, 0, 0},
        {"output starting inside the input", Bind::output_overlaps_input, 0, 0},
        {"log priority 11", Bind::debug_log, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t inBefore = inputsTaken(), outBefore = outputsTaken();
        std::vector<float> out(n, -99.0f), result;
        switch (c.bind) {
        case Bind::separate:
            ASSERT_EQ(execute(in.data(), out.data(), spec.dims, n), 0);
            result = out;
            break;
        case Bind::long_output: {
            std::vector<float> longer(n + 64, -99.0f);
            ASSERT_EQ(execute(in.data(), longer.data(), spec.dims, n, longer.size()), 0);
            for (uint64_t i = n; i < longer.size(); ++i)
                ASSERT_EQ(longer[i], -99.0f) << "element " << i;
            result.assign(longer.begin(), longer.begin() + static_cast<std::ptrdiff_t>(n));
            break;
        }
        case Bind::misaligned_output: {
            std::vector<unsigned char> bytes(4 * n + 1);
            ASSERT_EQ(execute(in.data(), reinterpret_cast<float *>(bytes.data() + 1), spec.dims, n), 0);
            result.resize(n);
            std::memcpy(result.data(), bytes.data() + 1, 4 * n);
            break;
        }
        case Bind::misaligned_input: {
            std::vector<unsigned char> bytes(4 * n + 1);
            std::memcpy(bytes.data() + 1, in.data(), 4 * n);
            ASSERT_EQ(execute(reinterpret_cast<const float *>(bytes.data() + 1), out.data(), spec.dims, n), 0);
            result = out;
            break;
        }
        case Bind::output_is_input: {
            std::vector<float> both = in;
            ASSERT_EQ(execute(both.data(), both.data(), spec.dims, n), 0);
            result = both;
            break;
        }
        case Bind::output_overlaps_input: {
            std::vector<float> buf(n + n / 2);
            std::copy(in.begin(), in.end(), buf.begin());
            ASSERT_EQ(execute(buf.data(), buf.data() + n / 2, spec.dims, n), 0);
            result.assign(buf.begin() + static_cast<std::ptrdiff_t>(n / 2), buf.end());
            break;
        }
        case Bind::debug_log: {
            support::LogCapture log(11);
            ASSERT_EQ(execute(in.data(), out.data(), spec.dims, n), 0);
            unsigned inputLines = 0, outputLines = 0;
            for (const std::string &l : log.lines()) {
                inputLines += l.find("(fake) input execute") != std::string::npos;
                outputLines += l.find("output:68:out=") != std::string::npos;
            }
            EXPECT_EQ(inputLines, 1u);
            EXPECT_EQ(outputLines, 1u);
            result = out;
            break;
        }
        }
        EXPECT_EQ(inputsTaken() - inBefore, c.inputTaken);
        EXPECT_EQ(outputsTaken() - outBefore, c.outputTaken);
        EXPECT_EQ(stagedIn->raw_data(), ownIn);
        EXPECT_EQ(stagedOut->raw_data(), ownOut);
        ASSERT_EQ(result.size(), reference.size());
        EXPECT_EQ(std::memcmp(result.data(), reference.data(), 4 * n), 0);
    }
}

// No pair where the staged tensor has a second reader, or where the operator beside the copy makes no
// promise about how it reads or writes (the smallest graph copies its input to its output).
TEST_F(InputCopyFusion, CopiesWithOtherReadersStay) {
    struct Case {
        const char *what;
        support::QuantAddSpec spec;
        bool copyGraph;
        size_t inputPairs, outputPairs;
    };
    support::QuantAddSpec twiceIn = chain(), twiceOut = chain();
    twiceIn.inputReadTwice = true;
    twiceOut.resultReadTwice = true;
    support::QuantAddSpec copy;
    copy.dims = {1, 4, 4, 8};
    const Case cases[] = {{"a second quantize of the input", twiceIn, false, 0, 1},
                          {"a quantize of the result after the output copy", twiceOut, false, 1, 0},
                          {"the input copied to the output", copy, true, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        restore(c.copyGraph ? support::copyPickle(c.spec.dims) : support::quantAddPickle(c.spec));
        EXPECT_EQ(g_->run_lists.input_fusions.size(), c.inputPairs);
        EXPECT_EQ(g_->run_lists.output_fusions.size(), c.outputPairs);
        const uint64_t n = support::elementCount(c.spec.dims);
        const std::vector<float> in = drawInput(n);
        std::vector<float> out(n);
        ASSERT_EQ(execute(in.data(), out.data(), c.spec.dims, n), 0);
        if (c.copyGraph) {
            EXPECT_EQ(out, in);
        } else {
            const std::vector<float> model = support::quantAddModel(c.spec, in);
            for (uint64_t i = 0; i < n; ++i)
                ASSERT_LE(std::fabs(out[i] - model[i]), support::quantAddTolerance(c.spec)) << "element " << i;
        }
        held_.reset();
        g_ = nullptr;
        EXPECT_EQ(kestrel_nn_delete(env_, graph_), 0);
        graph_ = 0;
    }
}

// A variadic operator shows its operands through its own arrays: one that reads the input's copy beside the
// quantize keeps the copy (the concat would otherwise read a tensor nobody wrote), one that reads only later
// values leaves the pair in place. Neither graph ends in a writer that promises whole writes, so no output
// pair is made.
TEST_F(InputCopyFusion, VariadicReadersCountAsReaders) {
    using fx::chain::Node;
    using fx::chain::Ref;
    const std::vector<uint32_t> d{1, 2, 4, 8}, joined{1, 2, 4, 16};
    const fx::TensorArg axis = fx::TensorArg("fi", {1, 1, 1, 1}).data<int32_t>({3});
    const fx::TensorArg codes = fx::TensorArg("fB", d).quant(1.0f / 16, 128), floats("ff", d);
    struct Case {
        const char *what;
        Ref second; // the concat's second operand beside the dequantized codes
        size_t inputPairs;
    };
    const Case cases[] = {{"the concat also reads the input", Ref::x(), 0},
                          {"the concat reads the dequantized codes twice", Ref::node(1), 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Node> nodes = {
            {"Quantize@fB.ff", codes, {Ref::x()}},
            {"Dequantize@ff.fB", floats, {Ref::node(0)}},
            {"Concat@ff.t.ff*2", fx::TensorArg("ff", joined), {Ref::constant(0), Ref::node(1), c.second}, true},
        };
        restore(fx::chain::dag(d, {axis}, nodes));
        EXPECT_EQ(g_->run_lists.input_fusions.size(), c.inputPairs);
        EXPECT_TRUE(g_->run_lists.output_fusions.empty());
        const uint64_t n = support::elementCount(d);
        const std::vector<float> in = drawInput(n);
        std::vector<float> out(2 * n, -99.0f);
        kestrel_nn_tensordef tin = fx::tensordef(d, const_cast<float *>(in.data()), static_cast<uint32_t>(4 * n)),
                             tout = fx::tensordef(joined, out.data(), static_cast<uint32_t>(8 * n));
        ASSERT_EQ(kestrel_nn_execute(env_, graph_, &tin, 1, &tout, 1), 0);
        // Each row of 8 channels: the dequantized codes (within half a step of the input and the product's
        // fp16 rounding, clamped to the codes' range), then the second operand's values.
        for (uint64_t p = 0; p < n / 8; ++p)
            for (uint64_t k = 0; k < 8; ++k) {
                const float x = in[8 * p + k], deq = out[16 * p + k];
                ASSERT_LE(std::fabs(deq - std::min(127.0f / 16, std::max(-8.0f, x))), 1.0f / 32 + 1.0f / 256)
                    << "row " << p << " channel " << k;
                ASSERT_EQ(out[16 * p + 8 + k], c.inputPairs == 0 ? x : deq) << "row " << p << " channel " << k;
            }
        held_.reset();
        g_ = nullptr;
        EXPECT_EQ(kestrel_nn_delete(env_, graph_), 0);
        graph_ = 0;
    }
}

// A dequantize of crouton codes writes every element of its flat output too: the output copy after it is
// fused, over blocks that the dims fill only in part (three rows, five block columns, a depth of 70), and
// the caller's output is bit for bit the unfused run's, each value within half a step of its input (and the
// quantize's own rounding, as above).
TEST_F(InputCopyFusion, TheCroutonDequantizeWritesTheCallersOutput) {
    using fx::chain::Node;
    using fx::chain::Ref;
    const std::vector<uint32_t> d{1, 3, 40, 70};
    const float scale = 1.0f / 16;
    const auto q = [&](const char *code) { return fx::TensorArg(code, d).quant(scale, 128); };
    const std::vector<Node> nodes = {
        {"Quantize@fB.ff", q("fB"), {Ref::x()}},
        {"ConvLayer.opt.activations_to_vtcm@CB.fB.", q("CB"), {Ref::node(0)}},
        {"ConvLayer.opt.activations_from_vtcm@cB.CB.", q("cB"), {Ref::node(1)}},
        {"Dequantize@ff.cB", fx::TensorArg("ff", d), {Ref::node(2)}},
    };
    restore(fx::chain::dag(d, {}, nodes));
    ASSERT_EQ(g_->run_lists.output_fusions.size(), 1u);
    const uint64_t n = support::elementCount(d);
    const std::vector<float> in = drawInput(n);
    std::vector<float> fused(n, -99.0f), unfused(n, -99.0f);
    ASSERT_EQ(execute(in.data(), fused.data(), d, n), 0);
    EXPECT_EQ(outputsTaken(), 1u);
    recompile(true);
    EXPECT_TRUE(g_->run_lists.output_fusions.empty());
    ASSERT_EQ(execute(in.data(), unfused.data(), d, n), 0);
    EXPECT_EQ(std::memcmp(fused.data(), unfused.data(), 4 * n), 0);
    for (uint64_t i = 0; i < n; ++i)
        ASSERT_LE(std::fabs(fused[i] - std::min(127.0f * scale, std::max(-128.0f * scale, in[i]))),
                  scale / 2 + 1.0f / 256)
            << "element " << i;
}
