// The graph input operators through restored graphs: the caller's input bound at execution, the operator
// found by its type signature, its output compared code for code.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "graph_row_gather.h"
#include "kxn/dma_manager.h"
#include "kxn/float16.h"
#include "kxn/graph.h"
#include "kxn/graph_core.h"
#include "kxn/quantize.h"
#include "kxn/shape_tensor.h"
#include "support/float_unsafe_codes.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::OpTester;
using fx::TensorArg;

// Selector: dimension 2 the kind (1 persistent state), dimension 3 the index; 0 and 1 are not read.
TensorArg selector(std::uint32_t kind, std::uint32_t k, std::uint32_t d0 = 0, std::uint32_t d1 = 0) {
    return TensorArg("s4", {d0, d1, kind, k});
}
TensorArg s4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return TensorArg("s4", {a, b, c, d});
}
TensorArg s5(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e) {
    return TensorArg("s5", {a, b, c, d, e});
}
std::uint32_t neg(int v) {
    return static_cast<std::uint32_t>(v);
}

// A graph whose constant geometry the operator cannot carry out fails its restore as malformed.
::testing::AssertionResult refused_at_restore(const OpTester &t) {
    const ::testing::AssertionResult r = t.run();
    if (r) return ::testing::AssertionFailure() << "restored and ran";
    if (std::string(r.message()).find("restore answered 95") == std::string::npos)
        return ::testing::AssertionFailure() << r.message();
    return ::testing::AssertionSuccess();
}

// Bytes 0, 1, 2, ... (mod 251) as the elements of a tensor of that code.
TensorArg counting(const std::string &code, std::vector<std::uint32_t> dims) {
    TensorArg t(code, std::move(dims));
    std::vector<std::uint8_t> b(t.storage_bytes());
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i % 251);
    return t.bytes(std::move(b));
}

// --- whole inputs ---

const std::vector<float> kReals = {0.0f, 1.0f, -1.0f, 2.5f, 100.0f, -1000.0f};

// A float graph input into each typed output: quantized by the output's scale and offset.
TEST(GraphInput, FloatInputIntoEachOutputType) {
    struct Case {
        std::string code;
        float scale;
        std::int32_t offset;
    };
    for (const Case &c : {Case{"ff", 1.0f, 0}, Case{"fB", 0.5f, 10}, Case{"fb", 0.25f, -3}, Case{"fh", 0.01f, 7}}) {
        TensorArg out(c.code, {1, 1, 2, 3});
        out.quant(c.scale, c.offset);
        const kxn::QParms q = kxn::make_qparms(c.offset, c.scale);
        std::vector<std::uint8_t> want;
        for (float x : kReals) {
            std::uint8_t b[4];
            std::size_t n = 0;
            if (c.code == "ff") {
                std::memcpy(b, &x, n = 4);
            } else if (c.code == "fB") {
                b[0] = kxn::quantize<std::uint8_t>(x, q), n = 1;
            } else if (c.code == "fb") {
                const auto v = kxn::quantize<std::int8_t>(x, q);
                std::memcpy(b, &v, n = 1);
            } else {
                const auto v = kxn::quantize<std::int16_t>(x, q);
                std::memcpy(b, &v, n = 2);
            }
            want.insert(want.end(), b, b + n);
        }
        EXPECT_TRUE(OpTester("*Input")
                        .graph_input(TensorArg("ff", {1, 1, 2, 3}).data<float>(kReals))
                        .param(selector(0, 0))
                        .param(s4(9, 9, 9, 9))
                        .param(s4(1, 2, 3, 4))
                        .output(out.bytes(want))
                        .run())
            << c.code;
    }
    // Spot values: 2.5 at scale 0.5, offset 10 is code 15; -1000 clamps to 0.
    TensorArg out("fB", {1, 1, 1, 2});
    out.quant(0.5f, 10).data<std::uint8_t>({15, 0});
    EXPECT_TRUE(OpTester("*Input@fB.s4*3.")
                    .graph_input(TensorArg("ff", {1, 1, 1, 2}).data<float>({2.5f, -1000.0f}))
                    .param(selector(0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(0, 0, 0, 0))
                    .output(out)
                    .run());
}

// Floats that test the rounding: ties after the scale, NaN of both signs, infinities, values far outside
// every code range, subnormals, any bit pattern.
std::vector<float> edge_reals(support::Rng &rng, std::size_t n, float scale) {
    std::vector<float> v(n);
    for (float &x : v) {
        const std::uint32_t r = static_cast<std::uint32_t>(rng());
        switch (r % 7) {
        case 0:
            x = (static_cast<float>(static_cast<std::int32_t>(r >> 8) % 140000) * 0.5f) * scale;
            break;
        case 1:
            x = std::bit_cast<float>(0x7FC00000u | (r & 0x803FFF00u));
            break;
        case 2:
            x = (r & 8) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
            break;
        case 3:
            x = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
            break;
        case 4:
            x = std::bit_cast<float>(r & 0x807FFFFFu);
            break;
        case 5:
            x = (r & 16) ? 65504.0f + static_cast<float>(r % 40) : -65504.0f - static_cast<float>(r % 40);
            break;
        default:
            x = (static_cast<float>(r % 2000001) / 1000.0f - 1000.0f) * scale * 37.0f;
        }
    }
    return v;
}

// The element path's store of one real: the element codec that the output interface's write_float uses.
using IfcCodec = void (*)(void *element, float x, const kxn::QParms &q);
template <DType D> void codec_write(void *element, float x, const kxn::QParms &q) {
    kxn::ElementCodec<D>::write(q, element, x);
}
IfcCodec codec_for(DType d) {
    switch (d) {
    case DType::QUInt8:
        return codec_write<DType::QUInt8>;
    case DType::QInt8:
        return codec_write<DType::QInt8>;
    case DType::QUInt16:
        return codec_write<DType::QUInt16>;
    case DType::QInt16:
        return codec_write<DType::QInt16>;
    default:
        return codec_write<DType::Float16>;
    }
}

// Float inputs into flat 8- and 16-bit quantized and fp16 outputs take the direct loops; into crouton
// outputs the element-by-element path. Both give the codes of the output interface's own write, bit for
// bit, over reals that test every rounding edge.
TEST(GraphInput, DirectFloatConversionsGiveTheElementPathsCodes) {
    struct Case {
        const char *flat, *crouton;
        float scale;
        std::int32_t offset;
    };
    const Case cases[] = {
        {"fB", "cB", 0.5f, 10},  {"fB", "cB", 0.0037f, 128},      {"fb", "cb", 0.25f, -3},
        {"fb", "cb", 1e-30f, 1}, {"fH", "cH", 0.0078125f, 32768}, {"fH", "cH", 3.3e-5f, 7},
        {"fh", "ch", 0.01f, 7},  {"fh", "ch", 2.0f, -100},        {"fe", "ce", 1.0f, 0},
    };
    support::Rng rng(0xF10A7, support::Rng::test_name_salt());
    const std::vector<std::uint32_t> dims = {1, 3, 5, 67}; // more than a few vectors, with a tail
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.flat) + " scale " + std::to_string(c.scale));
        const std::vector<float> reals = edge_reals(rng, 3 * 5 * 67, c.scale);
        TensorArg in("ff", dims);
        in.data<float>(reals);
        const kxn::QParms q = kxn::make_qparms(c.offset, c.scale);
        auto element_codes = [&](const std::vector<TensorArg> &, std::vector<TensorArg> &outs) {
            const IfcCodec codec = codec_for(outs[0].facts().dtype);
            for (std::size_t i = 0; i < reals.size(); ++i)
                codec(outs[0].raw().data() + i * outs[0].facts().element_bytes, reals[i], q);
        };
        for (const char *code : {c.flat, c.crouton}) {
            TensorArg out(code, dims);
            if (out.facts().quantized) out.quant(c.scale, c.offset);
            EXPECT_TRUE(OpTester("*Input@t.s4*3.")
                            .graph_input(in)
                            .param(selector(0, 0))
                            .param(s4(0, 0, 0, 0))
                            .param(s4(0, 0, 0, 0))
                            .output(out)
                            .reference(element_codes)
                            .run())
                << code;
        }
    }
}

// The "t" form takes any output: a u16 input requantized into a u16 output of other parameters.
TEST(GraphInput, AnyOutputRequantizes) {
    TensorArg in("fH", {1, 1, 1, 3});
    in.quant(1.0f, 100).data<std::uint16_t>({100, 200, 50});
    TensorArg out("fH", {1, 1, 1, 3});
    out.quant(2.0f, 1000).data<std::uint16_t>({1000, 1050, 975});
    EXPECT_TRUE(OpTester("*Input@t.s4*3.")
                    .graph_input(in)
                    .param(selector(0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(0, 0, 0, 0))
                    .output(out)
                    .run());
}

// An input of the output's element type keeps every code, into any layout: 32-bit integers that a real of
// single precision cannot hold, into flat and crouton outputs of the same or other dims, and an input
// smaller than its output into that output's first elements.
TEST(GraphInput, EqualTypesKeepEveryCodeInAnyLayout) {
    const std::vector<std::int32_t> ints = support::float_unsafe_int32();
    std::vector<std::int32_t> first_half(ints.begin(), ints.begin() + 8);
    std::vector<std::int32_t> padded_out = first_half;
    padded_out.resize(16, 0);
    struct Case {
        TensorArg in, out;
    };
    const Case cases[] = {
        {TensorArg("fi", {1, 2, 2, 4}).data(ints), TensorArg("fi", {1, 2, 2, 4}).data(ints)},
        {TensorArg("fi", {1, 2, 2, 4}).data(ints), TensorArg("ci", {1, 2, 2, 4}).data(ints)},
        {TensorArg("fi", {1, 2, 2, 4}).data(ints), TensorArg("Ci", {1, 4, 4, 1}).data(ints)},
        {TensorArg("fi", {1, 1, 2, 4}).data(first_half), TensorArg("Ci", {1, 2, 2, 4}).data(padded_out)},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE("case " + std::to_string(k) + " into " + cases[k].out.code());
        EXPECT_TRUE(OpTester("*Input@t.s4*3.")
                        .graph_input(cases[k].in)
                        .param(selector(0, 0))
                        .param(s4(0, 0, 0, 0))
                        .param(s4(0, 0, 0, 0))
                        .output(cases[k].out)
                        .run());
    }
}

// Any kind but exactly 1 reads a graph input; dimensions 0 and 1 are not read.
TEST(GraphInput, SelectorKindsAndIndex) {
    for (std::uint32_t kind : {0u, 2u, 7u, 0xFFFFFFFFu}) {
        EXPECT_TRUE(OpTester("*Input@ff.s4*3.")
                        .graph_input(TensorArg("ff", {1, 1, 1, 2}).data<float>({1, 2}))
                        .graph_input(TensorArg("ff", {1, 1, 1, 2}).data<float>({3, 4}))
                        .param(selector(kind, 1, 0xDEAD, 0xBEEF))
                        .param(s4(0, 0, 0, 0))
                        .param(s4(0, 0, 0, 0))
                        .output(TensorArg("ff", {1, 1, 1, 2}).data<float>({3, 4}))
                        .run())
            << "kind " << kind;
    }
}

TEST(GraphInput, MissingInputsFail) {
    struct Case {
        std::uint32_t kind, k;
        std::string graph_line;
    };
    const Case cases[] = {
        {0, 2, "graph.h:731::ERROR:Graph does not have 3 inputs\n"},
        {5, neg(-1), "graph.h:731::ERROR:Graph does not have 0 inputs\n"},
        {1, 0, "graph:2551::ERROR:Bad index 0 for graph persistent state tensor\n"},
        {1, neg(-1), "graph:2551::ERROR:Bad index -1 for graph persistent state tensor\n"},
    };
    for (const Case &c : cases) {
        support::LogCapture log;
        EXPECT_TRUE(OpTester("*Input@ff.s4*3.")
                        .graph_input(TensorArg("ff", {1, 1, 1, 1}).data<float>({1}))
                        .graph_input(TensorArg("ff", {1, 1, 1, 1}).data<float>({1}))
                        .param(selector(c.kind, c.k))
                        .param(s4(0, 0, 0, 0))
                        .param(s4(0, 0, 0, 0))
                        .output(TensorArg("ff", {1, 1, 1, 1}))
                        .expect_status(-1)
                        .run())
            << c.graph_line;
        EXPECT_TRUE(log.contains(c.graph_line)) << log.all();
        EXPECT_TRUE(log.contains("input:63::ERROR:bad input to input_impl.\n")) << log.all();
    }
}

// The output must hold every element of the bound input.
TEST(GraphInput, ElementCounts) {
    EXPECT_TRUE(OpTester("*Input@ff.s4*3.")
                    .graph_input(TensorArg("ff", {1, 1, 1, 5}).data<float>({1, 2, 3, 4, 5}))
                    .param(selector(0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(0, 0, 0, 0))
                    .output(TensorArg("ff", {1, 1, 1, 4}))
                    .expect_status(-1)
                    .run());
    // Other dims of the same count take the elements in row-major order.
    EXPECT_TRUE(OpTester("*Input@ff.s4*3.")
                    .graph_input(TensorArg("ff", {1, 1, 1, 4}).data<float>({1, 2, 3, 4}))
                    .param(selector(0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(0, 0, 0, 0))
                    .output(TensorArg("ff", {1, 2, 2, 1}).data<float>({1, 2, 3, 4}))
                    .run());
}

TEST(GraphInput, DebugLineOnlyAboveLevel10) {
    for (int level : {10, 11}) {
        support::LogCapture log(level);
        ASSERT_TRUE(OpTester("*Input@ff.s4*3.")
                        .graph_input(TensorArg("ff", {1, 1, 1, 1}).data<float>({1}))
                        .param(selector(0, 0))
                        .param(s4(0, 0, 0, 0))
                        .param(s4(0, 0, 0, 0))
                        .output(TensorArg("ff", {1, 1, 1, 1}).data<float>({1}))
                        .run());
        int n = 0;
        for (const std::string &l : log.lines())
            n += l.find("(fake) input execute ") != std::string::npos ? 1 : 0;
        EXPECT_EQ(n, level > 10 ? 1 : 0) << "level " << level;
    }
}

// The lookup picks persistent state exactly for kind 1, by the same index.
TEST(GraphInput, LookupPicksPersistentStateForKindOne) {
    struct FakeGraph final : kxn::GraphCore {
        Tensor *input = reinterpret_cast<Tensor *>(0x1000), *state = reinterpret_cast<Tensor *>(0x2000);
        int input_index = -2, state_index = -2;
        void compile(int, int, int) override {}
        void sync_bkgrnd_workers(KestrelNNEnv &) override {}
        Tensor *get_input_output_tensor(int, bool) override { return nullptr; }
        Tensor *get_persistent_state_tensor(int i) override {
            state_index = i;
            return state;
        }
        Tensor *get_input(int k) override {
            input_index = k;
            return input;
        }
    };
    struct Case {
        std::uint32_t kind, k;
        bool state;
    };
    for (const Case &c :
         {Case{1, 3, true}, Case{0, 3, false}, Case{2, 0, false}, Case{0x101, 1, false}, Case{1, neg(-1), true}}) {
        FakeGraph g;
        OutputDef def{4, DType::UNKNOWN, {7, 7, c.kind, c.k}, 0, 1.0f};
        const TensorShape<4> sel(nullptr, def, g);
        EXPECT_EQ(kxn::input_lookup(sel, g), c.state ? g.state : g.input) << "kind " << c.kind;
        EXPECT_EQ(c.state ? g.state_index : g.input_index, static_cast<int>(c.k));
        EXPECT_EQ(c.state ? g.input_index : g.state_index, -2);
    }
}

// --- contiguous slices ---

// The element codes of a flat tensor in TCM and of its graph input, by element size.
struct SliceType {
    std::string out, in;
};
const SliceType kSliceTypes[] = {{"FB", "fB"}, {"Fb", "fb"}, {"Fh", "fh"}, {"FH", "fH"},
                                 {"Fe", "fe"}, {"Ff", "ff"}, {"Fi", "fi"}, {"Fl", "fl"}};

// Elements [from, from + n) of t's bytes.
std::vector<std::uint8_t> elements_of(const TensorArg &t, std::size_t from, std::size_t n) {
    const unsigned es = t.facts().element_bytes;
    return {t.raw().begin() + static_cast<long>(from * es), t.raw().begin() + static_cast<long>((from + n) * es)};
}

TEST(GraphInputSlice, RowsOfABatchForEveryElementSize) {
    for (const SliceType &t : kSliceTypes) {
        const TensorArg in = counting(t.in, {2, 4, 3, 5});
        // Rows 1 and 2 of batch 1: window start row 2 with one row of pad-before.
        TensorArg out(t.out, {1, 2, 3, 5});
        out.bytes(elements_of(in, (1 * 4 + 1) * 15, 30));
        EXPECT_TRUE(OpTester("*InputSlice")
                        .graph_input(in)
                        .param(s4(0, 1, 0, 0))
                        .param(s4(1, 2, 0, 0))
                        .param(s4(0, 0, 0, 0))
                        .param(selector(0, 0))
                        .param(s4(0, 0, 0, 0))
                        .param(s4(2, 4, 3, 5))
                        .output(out)
                        .run())
            << t.out;
    }
}

TEST(GraphInputSlice, RowsOutsideTheInputAreRefused) {
    const TensorArg in = counting("fB", {1, 4, 2, 2});
    struct Case {
        std::uint32_t start_row, pad_row, rows;
        bool ok;
    };
    const Case cases[] = {{0, 0, 4, true}, {1, 0, 3, true}, {0, 1, 2, false}, {2, 0, 3, false}, {3, 2, 3, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start_row << " pad " << c.pad_row << " rows " << c.rows);
        support::LogCapture log;
        TensorArg out("FB", {1, c.rows, 2, 2});
        if (c.ok) out.bytes(elements_of(in, (c.start_row - c.pad_row) * 4, c.rows * 4));
        OpTester t("*InputSlice");
        t.graph_input(in)
            .param(s4(0, c.pad_row, 0, 0))
            .param(s4(0, c.start_row, 0, 0))
            .param(s4(0, 0, 0, 0))
            .param(selector(0, 0))
            .param(s4(0, 0, 0, 0))
            .param(s4(1, 4, 2, 2))
            .output(out);
        // The rows are known from the graph's constants, so the graph is refused when it is restored.
        EXPECT_TRUE(c.ok ? t.run() : refused_at_restore(t));
        EXPECT_EQ(log.contains("input:160::ERROR:InputSlice with requested padding\n"), !c.ok);
    }
}

// A window beyond the input its constants describe (a batch past the input, a shape operand larger than the
// graph input, offsets that overflow) is refused at restore. A persistent state tensor is only known at
// execution, where the window is checked against the bytes actually there.
TEST(GraphInputSlice, WindowBeyondTheInputIsRefused) {
    const TensorArg in = counting("fB", {2, 2, 2, 2});
    struct Case {
        const char *what;
        std::vector<std::uint32_t> start, shape;
        bool persistent; // read persistent state tensor 0 (4 bytes) instead of the graph input
    };
    const Case cases[] = {
        {"batch past the input", {2, 0, 0, 0}, {2, 2, 2, 2}, false},
        {"shape operand larger than the graph input", {1, 0, 0, 0}, {2, 2, 9, 9}, false},
        {"negative batch", {neg(-1), 0, 0, 0}, {2, 2, 2, 2}, false},
        {"offset beyond 64 bits", {1, 0, 0, 0}, {2, 2, 0xFFFFFFFF, 0xFFFFFFFF}, false},
        {"offset beyond 32 bits", {0x7FFFFFFF, 0, 0, 0}, {2, 2, 0x10000, 0x10000}, false},
        {"persistent state shorter than the window", {1, 0, 0, 0}, {2, 2, 2, 2}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OpTester t("*InputSlice");
        t.graph_input(in)
            .param(s4(0, 0, 0, 0))
            .param(TensorArg("s4", c.start))
            .param(s4(0, 0, 0, 0))
            .param(selector(c.persistent ? 1 : 0, 0))
            .param(s4(0, 0, 0, 0))
            .param(TensorArg("s4", c.shape))
            .output(TensorArg("FB", {1, 2, 2, 2}));
        if (c.persistent) {
            support::LogCapture log;
            EXPECT_TRUE(t.persistent_state(TensorArg("fB", {1, 1, 2, 2})).expect_status(-1).run());
            EXPECT_NE(log.all().find("is outside the input"), std::string::npos) << log.all();
        } else {
            EXPECT_TRUE(refused_at_restore(t));
        }
    }
}

// Bit 0 of io_dma_bypass marks the transfer's source as bypassing the cache; bit 1 alone does not.
TEST(GraphInputSlice, SourceBypassFlag) {
    for (const char *bypass : {"0", "1", "2", "3"}) {
        const TensorArg in = counting("fB", {1, 2, 2, 2});
        TensorArg out("FB", {1, 2, 2, 2});
        out.bytes(in.raw());
        std::uint32_t ctrl = 0;
        EXPECT_TRUE(
            OpTester("*InputSlice")
                .option("io_dma_bypass", bypass)
                .graph_input(in)
                .param(s4(0, 0, 0, 0))
                .param(s4(0, 0, 0, 0))
                .param(s4(0, 0, 0, 0))
                .param(selector(0, 0))
                .param(s4(0, 0, 0, 0))
                .param(s4(1, 2, 2, 2))
                .output(out)
                .inspect([&](const Graph &g) { ctrl = g.dma.ring[kxn::DMA_Manager::slot_of(g.dma.last_id)].head.ctrl; })
                .run());
        const bool on = (std::stoi(bypass) & 1) != 0;
        EXPECT_EQ(ctrl & 0x20000000u, on ? 0x20000000u : 0u) << "io_dma_bypass " << bypass;
        EXPECT_EQ(ctrl & 0xFFFFFFu, 8u);
    }
}

// Under dynamic_graph_input the input's rows, columns and depth come from the bound input, not from the
// shape operand.
TEST(GraphInputSlice, DynamicInputTakesTheBoundDims) {
    const TensorArg in = counting("fB", {2, 2, 3, 2});
    TensorArg out("FB", {1, 2, 3, 2});
    out.bytes(elements_of(in, 12, 12));
    EXPECT_TRUE(OpTester("*InputSlice")
                    .option("dynamic_graph_input", "1")
                    .graph_input(in)
                    .param(s4(0, 0, 0, 0))
                    .param(s4(1, 0, 0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(selector(0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(2, 2, 9, 9))
                    .output(out)
                    .run());
}

TEST(GraphInputSlice, Rank5InputIntoRank4Window) {
    for (const SliceType &t : kSliceTypes) {
        if (t.out == "Fl") continue; // no rank-5 form of 64-bit elements
        const TensorArg in = counting("f5" + t.in.substr(1), {2, 3, 2, 2, 4});
        // Planes 1 and 2 of batch 1 (window start dimension 1 = 2, one plane of pad-before).
        TensorArg out(t.out, {2, 2, 2, 4});
        out.bytes(elements_of(in, (1 * 3 + 1) * 16, 32));
        EXPECT_TRUE(OpTester("*InputSlice")
                        .graph_input(in)
                        .param(s4(1, 0, 0, 0))
                        .param(s5(1, 2, 0, 0, 0))
                        .param(s5(0, 0, 0, 0, 0))
                        .param(selector(0, 0))
                        .param(s5(0, 0, 0, 0, 0))
                        .param(s4(3, 2, 2, 4))
                        .output(out)
                        .run())
            << t.out;
    }
    // Planes past the input's are refused when the graph is restored.
    OpTester past("*InputSlice");
    past.graph_input(counting("f5B", {2, 3, 2, 2, 4}))
        .param(s4(0, 0, 0, 0))
        .param(s5(0, 2, 0, 0, 0))
        .param(s5(0, 0, 0, 0, 0))
        .param(selector(0, 0))
        .param(s5(0, 0, 0, 0, 0))
        .param(s4(3, 2, 2, 4))
        .output(TensorArg("FB", {2, 2, 2, 4}));
    EXPECT_TRUE(refused_at_restore(past));
}

TEST(GraphInputSlice, Rank5Block) {
    for (const std::string code : {"B", "H", "f", "e"}) {
        const TensorArg in = counting("f5" + code, {2, 2, 2, 2, 3});
        TensorArg out("F5" + code, {1, 1, 1, 2, 3});
        out.bytes(elements_of(in, (((1 * 2 + 0) * 2 + 1) * 2 + 0) * 3, 6));
        EXPECT_TRUE(
            OpTester("*Input5D").graph_input(in).param(s5(1, 0, 1, 0, 0)).param(selector(0, 0)).output(out).run())
            << code;
    }
    const TensorArg in = counting("f5B", {1, 1, 1, 2, 3});
    TensorArg first("F5B", {1, 1, 1, 1, 3});
    first.bytes(elements_of(in, 0, 3));
    EXPECT_TRUE(
        OpTester("*Input5D").graph_input(in).param(s5(0, 0, 0, 0, 0)).param(selector(0, 0)).output(first).run());
    // A block running past the input is refused when the graph is restored.
    OpTester past("*Input5D");
    past.graph_input(in).param(s5(0, 0, 0, 1, 0)).param(selector(0, 0)).output(TensorArg("F5B", {1, 1, 1, 2, 3}));
    EXPECT_TRUE(refused_at_restore(past));
}

// In a graph with dynamic shapes the output takes the bound input's dims less the start (state 1 below its
// max), and the slice moves that many elements; an input with no rows left gives an empty output and
// moves nothing.
TEST(GraphInputSlice, DynamicFormGivesTheOutputTheInputsValidDims) {
    struct Case {
        const char *what;
        std::vector<std::uint32_t> bound, want;
    };
    const Case cases[] = {
        {"two rows left", {1, 3, 2, 2}, {1, 2, 2, 2}},
        {"every row", {1, 4, 2, 2}, {1, 3, 2, 2}},
        {"no row left", {1, 1, 2, 2}, {1, 0, 2, 2}},
    };
    for (const SliceType &t : kSliceTypes) {
        if (t.out == "Fe" || t.out == "Fl") continue; // no dynamic form of these
        for (const Case &c : cases) {
            SCOPED_TRACE(t.out + ": " + c.what);
            const TensorArg in = counting(t.in, {1, 4, 2, 2});
            TensorArg out(t.out, {1, 3, 2, 2});
            std::size_t n = 1;
            for (std::uint32_t d : c.want)
                n *= d;
            std::vector<std::uint8_t> want = elements_of(in, 4, n);
            want.resize(out.storage_bytes(), 0);
            out.bytes(want);
            EXPECT_TRUE(OpTester("*InputSlice_dyn")
                            .dynamic_shapes()
                            .graph_input(in, c.bound)
                            .param(s4(0, 0, 0, 0))
                            .param(s4(0, 1, 0, 0))
                            .param(s4(0, 0, 0, 0))
                            .param(selector(0, 0))
                            .param(s4(0, 0, 0, 0))
                            .param(s4(1, 3, 2, 2))
                            .output(out, c.want)
                            .run());
        }
    }
}

// With a static output the dynamic form runs the slice as it stands.
TEST(GraphInputSlice, DynamicFormOverAStaticOutput) {
    for (const SliceType &t : kSliceTypes) {
        if (t.out == "Fe" || t.out == "Fl") continue; // no dynamic form of these
        const TensorArg in = counting(t.in, {1, 3, 2, 2});
        TensorArg out(t.out, {1, 2, 2, 2});
        out.bytes(elements_of(in, 4, 8));
        EXPECT_TRUE(OpTester("*InputSlice_dyn")
                        .graph_input(in)
                        .param(s4(0, 0, 0, 0))
                        .param(s4(0, 1, 0, 0))
                        .param(s4(0, 0, 0, 0))
                        .param(selector(0, 0))
                        .param(s4(0, 0, 0, 0))
                        .param(s4(1, 3, 2, 2))
                        .output(out)
                        .run())
            << t.out;
    }
}

// --- padded slices ---

// The padded window of a rank-4 input by the halo rule, written independently of the operator: output
// (b, h, w, d) is input (start_b + b, h + oh, w + ow, d) where that exists, else the fill.
std::vector<std::uint8_t> padded_window(const TensorArg &in, std::int64_t b0, std::int64_t oh, std::int64_t ow,
                                        const std::vector<std::uint32_t> &out_dims, std::uint64_t fill) {
    const unsigned es = in.facts().element_bytes;
    const auto &id = in.dims();
    const std::int64_t H = id[id.size() - 3], W = id[id.size() - 2], D = id[id.size() - 1];
    const std::int64_t planes = out_dims[0] * (out_dims.size() == 5 ? out_dims[1] : 1);
    const std::int64_t Ho = out_dims[out_dims.size() - 3], Wo = out_dims[out_dims.size() - 2];
    std::vector<std::uint8_t> v;
    for (std::int64_t p = 0; p < planes; ++p)
        for (std::int64_t h = 0; h < Ho; ++h)
            for (std::int64_t w = 0; w < Wo; ++w)
                for (std::int64_t d = 0; d < D; ++d) {
                    const std::int64_t ih = h + oh, iw = w + ow;
                    const std::uint8_t *src = reinterpret_cast<const std::uint8_t *>(&fill);
                    if (ih >= 0 && ih < H && iw >= 0 && iw < W)
                        src = in.raw().data() + es * ((((b0 + p) * H + ih) * W + iw) * D + d);
                    v.insert(v.end(), src, src + es);
                }
    return v;
}

struct PadCase {
    const char *signature;
    std::string in_code;
    TensorArg pad;
    std::uint64_t fill;
};

TEST(GraphInputSlicePad, HaloAndPadValues) {
    auto ff = [](float x) { return TensorArg("ff", {1, 1, 1, 1}).data<float>({x}); };
    const PadCase cases[] = {
        {"*InputSlicePad@FB.s4*3.t.s4*3.", "fB", ff(127.9f), 127},
        {"*InputSlicePad@FB.s4*3.t.s4*3.", "fB", ff(-1.0f), 0xFF},
        {"*InputSlicePad@Fb.s4*3.t.s4*3.", "fb", ff(-3.5f), 0xFD},
        {"*InputSlicePad@FH.s4*3.t.s4*3.", "fH", ff(40000.0f), 40000},
        {"*InputSlicePad@Fh.s4*3.t.s4*3.", "fh", ff(-2.0f), 0xFFFE},
        {"*InputSlicePad@Fe.s4*3.t.s4*3.", "fe", ff(1.0f), 0x0001},
        {"*InputSlicePad@Fe.s4*3.nf.s4*3.", "fe", TensorArg("nf", {}).data<float>({1.0f}), 0x3C00},
        {"*InputSlicePad@Fe.s4*3.ff.s4*3.", "fe", ff(-2.0f), 0xC000},
        {"*InputSlicePad@Ff.s4*3.t.s4*3.", "ff", ff(1.0f), 0x3F800000},
        {"*InputSlicePad@Ff.s4*3.fi.s4*3.", "ff", TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0x40490FDB}),
         0x40490FDB},
        {"*InputSlicePad@Fi.s4*3.t.s4*3.", "fi", ff(-2.7f), 0xFFFFFFFE},
        {"*InputSlicePad@Fl.s4*3.t.s4*3.", "fl", ff(-1.0f), ~0ull},
    };
    for (const PadCase &c : cases) {
        const TensorArg in = counting(c.in_code, {2, 3, 4, 2});
        const std::string out_code = std::string(c.signature).substr(std::string(c.signature).find('@') + 1, 2);
        // Batch 1 with one position of halo on every side: start (1, 0, 0), pad-before (1, 1).
        TensorArg out(out_code, {1, 5, 6, 2});
        out.bytes(padded_window(in, 1, -1, -1, out.dims(), c.fill));
        EXPECT_TRUE(OpTester(c.signature)
                        .graph_input(in)
                        .param(s4(0, 1, 1, 0))
                        .param(s4(1, 0, 0, 0))
                        .param(s4(0, 0, 0, 0))
                        .param(c.pad)
                        .param(selector(0, 0))
                        .param(s4(0, 0, 0, 0))
                        .param(s4(2, 3, 4, 2))
                        .output(out)
                        .run())
            << c.signature << " fill 0x" << std::hex << c.fill;
    }
}

// Windows inside, across one edge, and wholly outside the input (padding throughout).
TEST(GraphInputSlicePad, WindowPlacements) {
    const TensorArg in = counting("fB", {1, 4, 5, 3});
    struct Case {
        int oh, ow;
        std::uint32_t rows, cols;
    };
    const Case cases[] = {{0, 0, 4, 5},  {1, 1, 2, 3}, {-2, 0, 4, 5}, {1, 2, 6, 6},
                          {0, -3, 2, 4}, {6, 0, 2, 5}, {0, -9, 3, 4}, {-1, -1, 6, 7}};
    for (const Case &c : cases) {
        TensorArg out("FB", {1, c.rows, c.cols, 3});
        out.bytes(padded_window(in, 0, c.oh, c.ow, out.dims(), 0x42));
        // The start in the padded view is 4 rows and columns past pad-before.
        EXPECT_TRUE(OpTester("*InputSlicePad@FB.s4*3.t.s4*3.")
                        .graph_input(in)
                        .param(s4(0, 4, 4, 0))
                        .param(s4(0, neg(4 + c.oh), neg(4 + c.ow), 0))
                        .param(s4(0, 0, 0, 0))
                        .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0x42}))
                        .param(selector(0, 0))
                        .param(s4(0, 0, 0, 0))
                        .param(s4(1, 4, 5, 3))
                        .output(out)
                        .run())
            << "oh " << c.oh << " ow " << c.ow;
    }
}

// Rows wider than a descriptor's 16-bit width field go row by row.
TEST(GraphInputSlicePad, WideRows) {
    const TensorArg in = counting("fB", {1, 2, 1, 70000});
    TensorArg out("FB", {1, 4, 1, 70000});
    out.bytes(padded_window(in, 0, -1, 0, out.dims(), 9));
    EXPECT_TRUE(OpTester("*InputSlicePad@FB.s4*3.t.s4*3.")
                    .graph_input(in)
                    .param(s4(0, 1, 0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({9}))
                    .param(selector(0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(s4(1, 2, 1, 70000))
                    .output(out)
                    .run());
}

TEST(GraphInputSlicePad, RefusedWindows) {
    struct Case {
        const char *what;
        std::vector<std::uint32_t> in_dims, shape, out_dims;
        bool dynamic;
        int status; // 95: refused when the graph is restored
    };
    const Case cases[] = {
        {"depth differs", {1, 2, 2, 3}, {1, 2, 2, 3}, {1, 2, 2, 4}, false, 7},
        {"dynamic input with other maxima", {1, 2, 2, 3}, {1, 2, 3, 3}, {1, 2, 2, 3}, true, 7},
        {"shape operand beyond the graph input", {1, 2, 2, 3}, {1, 9, 9, 3}, {1, 9, 9, 3}, false, 95},
        {"batch beyond the input", {1, 2, 2, 3}, {1, 2, 2, 3}, {2, 2, 2, 3}, false, 95},
        {"columns beyond the graph input", {1, 2, 2, 3}, {1, 2, 0xFFFFFFFF, 3}, {1, 2, 2, 3}, false, 95},
        {"columns beyond 64 bits", {1, 2, 2, 3}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 3}, {1, 2, 2, 3}, false, 95},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OpTester t("*InputSlicePad@FB.s4*3.t.s4*3.");
        if (c.dynamic) t.option("dynamic_graph_input", "1");
        t.graph_input(counting("fB", c.in_dims))
            .param(s4(0, 0, 0, 0))
            .param(s4(0, 0, 0, 0))
            .param(s4(0, 0, 0, 0))
            .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
            .param(selector(0, 0))
            .param(s4(0, 0, 0, 0))
            .param(TensorArg("s4", c.shape))
            .output(TensorArg("FB", c.out_dims));
        EXPECT_TRUE(c.status == 95 ? refused_at_restore(t) : t.expect_status(c.status).run());
    }
}

TEST(GraphInputSlicePad, Rank5Inputs) {
    const TensorArg in = counting("f5B", {2, 3, 3, 4, 2});
    // Rank-4 output: planes (1, 1) and (1, 2); rows from pad-before dimension 1, columns from dimension 3.
    TensorArg out4("FB", {2, 5, 5, 2});
    out4.bytes(padded_window(in, 1 * 3 + 1, -1, -1, out4.dims(), 3));
    EXPECT_TRUE(OpTester("*InputSlicePad@FB.s4.s5.s4.t.s4.s5*2.")
                    .graph_input(in)
                    .param(s4(0, 1, 0, 1))
                    .param(s5(1, 1, 0, 0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({3}))
                    .param(selector(0, 0))
                    .param(s5(0, 0, 0, 0, 0))
                    .param(s5(2, 3, 3, 4, 2))
                    .output(out4)
                    .run());
    // The float output of this form stores the integer as a bit pattern.
    const TensorArg inf = counting("f5f", {1, 1, 2, 2, 1});
    TensorArg outf("Ff", {1, 3, 2, 1});
    outf.bytes(padded_window(inf, 0, -1, 0, outf.dims(), 1));
    EXPECT_TRUE(OpTester("*InputSlicePad@Ff.s4.s5.s4.t.s4.s5*2.")
                    .graph_input(inf)
                    .param(s4(0, 1, 0, 0))
                    .param(s5(0, 0, 0, 0, 0))
                    .param(s4(0, 0, 0, 0))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({1.0f}))
                    .param(selector(0, 0))
                    .param(s5(0, 0, 0, 0, 0))
                    .param(s5(1, 1, 2, 2, 1))
                    .output(outf)
                    .run());
    // Rank-5 output: planes (0..1) x (1..2) of the input, halo on rows and columns.
    TensorArg out5("F5B", {2, 2, 4, 5, 2});
    std::vector<std::uint8_t> want;
    for (std::int64_t i0 = 0; i0 < 2; ++i0)
        for (std::int64_t i1 = 0; i1 < 2; ++i1) {
            const auto plane = padded_window(in, i0 * 3 + 1 + i1, -1, 0, {1, 4, 5, 2}, 7);
            want.insert(want.end(), plane.begin(), plane.end());
        }
    out5.bytes(want);
    EXPECT_TRUE(OpTester("*InputSlicePad@F5B.s5*3.t.s4.s5*2.")
                    .graph_input(in)
                    .param(s5(0, 0, 1, 0, 0))
                    .param(s5(0, 1, 0, 0, 0))
                    .param(s5(0, 0, 0, 0, 0))
                    .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({7}))
                    .param(selector(0, 0))
                    .param(s5(0, 0, 0, 0, 0))
                    .param(s5(2, 3, 3, 4, 2))
                    .output(out5)
                    .run());
}

TEST(GraphInputSlicePad, DynamicFormOverAStaticOutput) {
    for (const char *code : {"B", "H"}) {
        const TensorArg in = counting(std::string("f") + code, {1, 2, 2, 2});
        TensorArg out(std::string("F") + code, {1, 3, 2, 2});
        out.bytes(padded_window(in, 0, -1, 0, out.dims(), 0));
        EXPECT_TRUE(OpTester(std::string("*InputSlicePad_dyn@F") + code + ".s4*3.t.s4*3.")
                        .graph_input(in)
                        .param(s4(0, 1, 0, 0))
                        .param(s4(0, 0, 0, 0))
                        .param(s4(0, 1, 0, 0))
                        .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
                        .param(selector(0, 0))
                        .param(s4(0, 0, 0, 0))
                        .param(s4(1, 2, 2, 2))
                        .output(out)
                        .run())
            << code;
    }
}

// In a graph with dynamic shapes the output takes the bound input's rows less the start, with the pads
// before and after (state 1 below its max), and holds the padded window of what was bound.
TEST(GraphInputSlicePad, DynamicFormGivesTheOutputTheBoundRows) {
    for (const char *code : {"B", "H"}) {
        SCOPED_TRACE(code);
        const TensorArg in = counting(std::string("f") + code, {1, 4, 2, 2});
        const TensorArg bound = counting(std::string("f") + code, {1, 2, 2, 2}); // the same first elements
        const std::vector<std::uint32_t> want = {1, 4, 2, 2};
        TensorArg out(std::string("F") + code, {1, 6, 2, 2});
        std::vector<std::uint8_t> bytes = padded_window(bound, 0, -1, 0, want, 0);
        bytes.resize(out.storage_bytes(), 0);
        out.bytes(bytes);
        EXPECT_TRUE(OpTester(std::string("*InputSlicePad_dyn@F") + code + ".s4*3.t.s4*3.")
                        .dynamic_shapes()
                        .graph_input(in, bound.dims())
                        .param(s4(0, 1, 0, 0))
                        .param(s4(0, 0, 0, 0))
                        .param(s4(0, 1, 0, 0))
                        .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
                        .param(selector(0, 0))
                        .param(s4(0, 0, 0, 0))
                        .param(s4(1, 4, 2, 2))
                        .output(out, want)
                        .run());
    }
}

// Every registration restores and names its operator.
TEST(GraphInputRegistrations, AllPresent) {
    EXPECT_EQ(fx::registered_variants("*Input").size(), 5u);
    EXPECT_EQ(fx::registered_variants("*InputSlice").size(), 15u);
    EXPECT_EQ(fx::registered_variants("*InputSlice_dyn").size(), 6u);
    EXPECT_EQ(fx::registered_variants("*Input5D").size(), 4u);
    EXPECT_EQ(fx::registered_variants("*InputSlicePad").size(), 19u);
    EXPECT_EQ(fx::registered_variants("*InputSlicePad_dyn").size(), 2u);
}

} // namespace
