// The reshapes on the cases where their paths differ: the mapping of current dims across a reshape, the
// dynamic forms' states, the crouton-to-flat paths, the storage and element copies, the crouton byte
// bypass, the in-place forms and their hook, and the batch-to-width and height/width folds against the
// element copy of the same reshape.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/tensor.h"
#include "ops/shared/reshape_dims.h"
#include "support/float_unsafe_codes.h"
#include "support/layout_moves.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

// The allocation hook of the in-place dynamic forms, called directly.
int reshape_inplace_alloc(kxn::OpGraph &graph, Op &op);

namespace {

using fx::moved;
using fx::TensorArg;
constexpr auto count = fx::element_count;
using U = std::vector<std::uint32_t>;

TensorArg random_u8(const std::string &code, const U &dims, support::Rng &rng) {
    std::vector<std::uint8_t> b(count(dims));
    for (auto &x : b)
        x = static_cast<std::uint8_t>(rng());
    return TensorArg(code, dims).quant(0.5f, 7).bytes(b);
}
TensorArg random_u16(const std::string &code, const U &dims, support::Rng &rng) {
    std::vector<std::uint16_t> b(count(dims));
    for (auto &x : b)
        x = static_cast<std::uint16_t>(rng() & 0x3FFF);
    TensorArg t(code, dims);
    if (t.facts().quantized) t.quant(0.5f, 7);
    return t.data(b);
}

// --- the mapping of current dims ---

TEST(ReshapeValidDims, TheReducedExtentLandsOnTheGroupsLargestAxis) {
    struct Case {
        const char *what;
        U in, in_max, out_max;
        bool ok;
        U want;
    };
    const Case cases[] = {
        {"a width below its max", {1, 4, 3, 8}, {1, 4, 6, 8}, {1, 24, 8, 1}, true, {1, 12, 8, 1}},
        {"all at their max: no division", {1, 4, 6, 8}, {1, 4, 6, 8}, {1, 24, 8, 1}, true, {1, 24, 8, 1}},
        {"[6, 4] onto [4, 6]", {5, 4}, {6, 4}, {4, 6}, true, {4, 5}},
        {"15 is no multiple of 4", {5, 3}, {6, 4}, {4, 6}, false, {}},
        {"equal extents: the lower index", {8, 1}, {16, 1}, {4, 4}, true, {2, 4}},
        {"a zero current dim", {1, 0, 6, 8}, {1, 4, 6, 8}, {1, 24, 8, 1}, true, {1, 0, 8, 1}},
        {"products that never meet", {1, 3}, {2, 3}, {5, 7}, false, {}},
        {"a zero max dim", {1, 0}, {2, 0}, {0, 2}, false, {}},
        {"several groups", {2, 3, 4, 5}, {2, 6, 4, 5}, {12, 2, 10, 1}, true, {6, 2, 10, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        const unsigned n = static_cast<unsigned>(c.in.size());
        std::vector<std::uint32_t> out(n + 1, 0xDEAD);
        EXPECT_EQ(reshape_valid_dims(out.data(), n, c.in.data(), c.in_max.data(), c.out_max.data()), c.ok);
        EXPECT_EQ(out[n], 0xDEADu) << "written past n entries";
        if (c.ok) {
            EXPECT_EQ(U(out.begin(), out.begin() + n), c.want);
        }
        EXPECT_EQ(log.contains("reshape:613::ERROR:Indivisible valid dims. Cannot proceed\n"),
                  std::string(c.what) == "15 is no multiple of 4")
            << log.all();
    }
}

// The dynamic forms: the output takes the mapped dims; a zero dim leaves it empty and uncopied; dims that do
// not map fail with 103 and both error lines, leaving the output's dims as they were.
TEST(ReshapeDynamic, TheOutputTakesTheMappedDims) {
    support::Rng rng(0x5A9E, support::Rng::test_name_salt());
    const TensorArg in = random_u8("fB", {1, 4, 6, 8}, rng);
    const U valid = {1, 4, 3, 8}, out_valid = {1, 12, 8, 1};
    for (const char *key : {"Reshape_dyn@fB*2", "Reshape_dyn@FB*2", "Reshape_dyn_free@fB*2"}) {
        SCOPED_TRACE(key);
        const std::string code = fx::signature_codes(key)->at(0);
        const TensorArg src = moved(in, code, in.dims());
        std::vector<std::uint8_t> want = src.valid_view(valid).raw();
        want.resize(192, 0);
        EXPECT_TRUE(fx::OpTester(key)
                        .dynamic_shapes()
                        .param(src, valid)
                        .output(TensorArg(code, {1, 24, 8, 1}).quant(0.5f, 7).bytes(want), out_valid)
                        .run());
        TensorArg empty(code, {1, 24, 8, 1});
        empty.quant(0.5f, 7);
        EXPECT_TRUE(fx::OpTester(key)
                        .dynamic_shapes()
                        .param(src, {1, 0, 6, 8})
                        .output(empty, {1, 0, 8, 1})
                        .check_graph([](Graph &, const Op &op) -> ::testing::AssertionResult {
                            if (op.get_input_output(0, false)->get_dynamic_state() != DynamicStatus::Empty)
                                return ::testing::AssertionFailure() << "not empty";
                            return ::testing::AssertionSuccess();
                        })
                        .run());
    }
    support::LogCapture log;
    TensorArg out("fB", {1, 4, 6, 8});
    out.quant(0.5f, 7);
    EXPECT_TRUE(fx::OpTester("Reshape_dyn@fB*2")
                    .dynamic_shapes()
                    .param(random_u8("fB", {1, 6, 4, 8}, rng), {1, 5, 3, 8})
                    .output(out)
                    .expect_status(103)
                    .run());
    EXPECT_TRUE(log.contains("reshape:613::ERROR:Indivisible valid dims. Cannot proceed\n")) << log.all();
    EXPECT_TRUE(log.contains("reshape:650::ERROR:Invalid dynamic reshape\n")) << log.all();
}

// The flat storage copy copies the input's whole storage, valid elements or not.
TEST(ReshapeFlat, TheStorageCopyCopiesTheWholeStorage) {
    support::Rng rng(0x5A9F);
    const TensorArg in = random_u8("fB", {1, 4, 6, 8}, rng);
    const std::vector<std::uint8_t> image = in.stored_image();
    EXPECT_TRUE(fx::OpTester("Reshape_dyn@fB*2")
                    .dynamic_shapes()
                    .param(in, {1, 4, 3, 8})
                    .output(TensorArg("fB", {1, 24, 8, 1}).quant(0.5f, 7), {1, 12, 8, 1})
                    .check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
                        Tensor *o = const_cast<Tensor *>(op.get_input_output(0, false));
                        Tensor *i = const_cast<Tensor *>(op.get_input_output(0, true));
                        if (std::memcmp(o->raw_data(), i->raw_data(), i->total_storage_bytes()) != 0)
                            return ::testing::AssertionFailure() << "storage differs";
                        return ::testing::AssertionSuccess();
                    })
                    .run());
    // An output of less storage than the input's is refused rather than overrun.
    EXPECT_TRUE(fx::OpTester("Reshape@Ff*2")
                    .param(TensorArg("Ff", {1, 2, 3, 4}).data(std::vector<float>(24, 1.0f)))
                    .output(TensorArg("Ff", {1, 2, 3, 2}))
                    .expect_status(7)
                    .run());
}

// Crouton to flat: the one-pixel path for u8 images of one pixel in one block, the per-batch kernels
// otherwise (also for a pixel whose storage has more block rows); a quantization mismatch is logged and the
// codes copied.
TEST(ReshapeCroutonToFlat, EachPathGivesTheCodesInRowMajorOrder) {
    support::Rng rng(0x5AA0, support::Rng::test_name_salt());
    struct Case {
        const char *key;
        U dims, pads;
    };
    const Case cases[] = {
        {"Reshape@fB.cB", {3, 1, 1, 40}, {0, 0, 0, 0}},  {"Reshape@fB.cB", {3, 1, 2, 40}, {0, 0, 0, 0}},
        {"Reshape@fB.cB", {2, 1, 1, 40}, {0, 8, 0, 0}},  {"Reshape@FB.CB", {2, 9, 10, 70}, {0, 2, 3, 0}},
        {"Reshape@fH.cH", {2, 9, 10, 40}, {0, 0, 0, 0}}, {"Reshape@fi.ci", {2, 3, 3, 40}, {0, 0, 0, 0}},
        {"Reshape@Fe.Ce", {1, 5, 7, 64}, {0, 8, 4, 32}}, {"Reshape_dyn@fB.cB", {2, 9, 10, 70}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.dims[1] << "x" << c.dims[2]);
        const auto codes = *fx::signature_codes(c.key);
        if (codes[1].back() == 'i') {
            std::vector<std::int32_t> v(count(c.dims));
            for (auto &x : v)
                x = static_cast<std::int32_t>(rng());
            const TensorArg w = TensorArg(codes[1], c.dims).data(v).pad_before(c.pads);
            EXPECT_TRUE(fx::OpTester(c.key)
                            .param(w)
                            .output(moved(w, codes[0],
                                          {c.dims[0], 1, 1, static_cast<std::uint32_t>(count(c.dims) / c.dims[0])}))
                            .run());
            continue;
        }
        TensorArg src = (codes[1].back() == 'B' ? random_u8(codes[1], c.dims, rng) : random_u16(codes[1], c.dims, rng));
        src.pad_before(c.pads);
        EXPECT_TRUE(fx::OpTester(c.key).param(src).output(moved(src, codes[0], c.dims)).guard_buffers().run());
    }
    for (const char *key : {"Reshape@fB.cB", "Reshape@fH.cH"}) {
        SCOPED_TRACE(key);
        support::LogCapture log;
        const auto codes = *fx::signature_codes(key);
        const U dims = {1, 3, 5, 40};
        const TensorArg in = codes[1].back() == 'B' ? random_u8(codes[1], dims, rng) : random_u16(codes[1], dims, rng);
        TensorArg out = moved(in, codes[0], dims);
        out.quant(0.25f, 8);
        EXPECT_TRUE(fx::OpTester(key).param(in).output(out).run());
        EXPECT_TRUE(log.contains("reshape:98::ERROR:Scale mismatch in reshape!\n")) << log.all();
        EXPECT_TRUE(log.contains("reshape:99::ERROR:offset mismatch in reshape!\n")) << log.all();
    }
}

// The crouton element copies keep every code of their type: 32-bit integers beyond 2^24 and the extremes,
// every byte and 16-bit code, fp16 NaN payloads; also when the two croutons place their valid regions
// differently in their blocks.
TEST(ReshapeCroutonCopy, KeepsEveryCode) {
    const std::vector<std::int32_t> ints = support::float_unsafe_int32();
    std::vector<std::int32_t> many(2 * 9 * 5 * 40);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = ints[i % ints.size()] ^ static_cast<std::int32_t>(i << 4);
    std::vector<std::uint8_t> bytes(4 * 6 * 40);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 29 + 255);
    std::vector<std::uint16_t> shorts(3 * 5 * 33);
    for (std::size_t i = 0; i < shorts.size(); ++i)
        shorts[i] = static_cast<std::uint16_t>(i * 4099 + 65535);
    std::vector<std::uint16_t> halves = support::float_unsafe_fp16();
    halves.resize(64, 0x7E00);
    struct Case {
        std::string op;
        TensorArg in, out;
    };
    const Case cases[] = {
        {"Reshape@Ci*2", TensorArg("Ci", {1, 2, 2, 4}).data(ints), TensorArg("Ci", {1, 1, 8, 2}).data(ints)},
        {"Reshape@Ci*2", TensorArg("Ci", {2, 9, 5, 40}).pad_before({0, 1, 1, 3}).data(many),
         TensorArg("Ci", {2, 9, 5, 40}).pad_before({0, 9, 3, 35}).data(many)},
        {"Reshape@Ci*2", TensorArg("Ci", {2, 9, 5, 40}).data(many),
         TensorArg("Ci", {1, 45, 2, 40}).pad_before({0, 2, 0, 0}).data(many)},
        {"Reshape@CB*2", TensorArg("CB", {1, 4, 6, 40}).quant(0.1f, 3).data(bytes),
         TensorArg("CB", {1, 2, 12, 40}).quant(0.1f, 3).pad_before({0, 3, 5, 1}).data(bytes)},
        {"Reshape@CH*2", TensorArg("CH", {1, 3, 5, 33}).quant(0.01f, 32768).pad_before({0, 1, 2, 3}).data(shorts),
         TensorArg("CH", {1, 5, 3, 33}).quant(0.01f, 32768).data(shorts)},
        {"Reshape@Ce*2", TensorArg("Ce", {1, 2, 1, 32}).data(halves), TensorArg("Ce", {1, 1, 2, 32}).data(halves)},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].op + " case " + std::to_string(k));
        EXPECT_TRUE(fx::OpTester(cases[k].op).param(cases[k].in).output(cases[k].out).keep_storage_padding().run());
    }
}

// The byte bypass serves crouton rows that are flat rows (8 columns of 32 channels at the storage origin),
// also over a partial block row; any other crouton is refused rather than copied past either tensor.
TEST(ReshapeBypass, CopiesFlatRowsAndRefusesTheRest) {
    support::Rng rng(0x5AA1);
    for (const U &dims : {U{1, 5, 8, 32}, U{2, 13, 8, 32}}) {
        const TensorArg in = random_u8("cB", dims, rng);
        EXPECT_TRUE(fx::OpTester("Reshape_crt2flat_bypass@fB.cB")
                        .param(in)
                        .output(moved(in, "fB", dims))
                        .guard_buffers()
                        .run());
    }
    struct Case {
        U dims, pads;
    };
    for (const Case &c :
         {Case{{1, 8, 8, 64}, {0, 0, 0, 0}}, Case{{1, 8, 6, 32}, {0, 0, 0, 0}}, Case{{1, 5, 8, 32}, {0, 3, 0, 0}}}) {
        TensorArg in = random_u8("cB", c.dims, rng);
        in.pad_before(c.pads);
        EXPECT_TRUE(fx::OpTester("Reshape_crt2flat_bypass@fB.cB")
                        .param(in)
                        .output(TensorArg("fB", c.dims).quant(0.5f, 7))
                        .expect_status(7)
                        .run());
    }
}

// In place: the hook puts the output on the input's data; an output that a plan placed elsewhere still
// receives the elements, so it never holds stale data.
TEST(ReshapeInPlace, TheHookSharesTheInputsDataAndAnUnsharedOutputIsCopied) {
    support::Rng rng(0x5AA2);
    const TensorArg in = random_u8("fB", {1, 4, 6, 8}, rng);
    support::LogCapture log(11);
    EXPECT_TRUE(fx::OpTester("Reshape_dyn_free@fB*2")
                    .param(in)
                    .output(moved(in, "fB", {1, 24, 8, 1}))
                    .check_graph([](Graph &g, const Op &op) -> ::testing::AssertionResult {
                        Tensor *o = const_cast<Tensor *>(op.get_input_output(0, false));
                        Tensor *i = const_cast<Tensor *>(op.get_input_output(0, true));
                        if (o->raw_data() == i->raw_data())
                            return ::testing::AssertionFailure() << "the restored output already shares";
                        const int r = reshape_inplace_alloc(g, const_cast<Op &>(op));
                        if (r != 0 || o->raw_data() != i->raw_data())
                            return ::testing::AssertionFailure()
                                   << "the hook answered " << r << " and shares " << (o->raw_data() == i->raw_data());
                        return ::testing::AssertionSuccess();
                    })
                    .run());
    EXPECT_TRUE(log.contains("reshape:373:ctor hook for IN_PLACE reshape!\n")) << log.all();
    for (const char *key : {"Reshape_B2W@fB*2", "Reshape_B2W.tcm@FH*2", "Reshape_B2W@ff*2"}) {
        SCOPED_TRACE(key);
        const std::string code = fx::signature_codes(key)->at(0);
        const TensorArg src = code.back() == 'B' ? random_u8(code, {6, 1, 1, 40}, rng)
                                                 : random_u16(code == "ff" ? "fH" : code, {6, 1, 1, 40}, rng);
        if (code == "ff") {
            std::vector<float> v(240);
            for (std::size_t k = 0; k < v.size(); ++k)
                v[k] = static_cast<float>(k) * 0.5f - 3.0f;
            const TensorArg f = TensorArg("ff", {6, 1, 1, 40}).data(v);
            EXPECT_TRUE(fx::OpTester(key).param(f).output(moved(f, "ff", {2, 1, 3, 40})).run());
            continue;
        }
        EXPECT_TRUE(fx::OpTester(key).param(src).output(moved(src, code, {2, 1, 3, 40})).run());
    }
}

// Batch to width: output (b, 0, w, c) = input (b x W + w, 0, 0, c); the columns a last group of four (two)
// has past W repeat a lane's data in the pad area. With pad offsets off whole vectors the element copy
// gives the same reshape.
TEST(ReshapeBatchToWidth, ColumnsComeFromSuccessiveBatches) {
    support::Rng rng(0x5AA3, support::Rng::test_name_salt());
    const TensorArg in8 = random_u8("cB", {6, 1, 1, 32}, rng);
    EXPECT_TRUE(fx::OpTester("Reshape_B2W@cB*2")
                    .param(in8)
                    .output(moved(in8, "cB", {1, 1, 6, 32}))
                    .check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
                        const Tensor *o = op.get_input_output(0, false);
                        for (long w : {6L, 7L})
                            for (long c = 0; c < 32; ++c) {
                                const long at[4] = {0, 0, w, c};
                                const auto got = *static_cast<const std::uint8_t *>(o->element_addr(4, at, nullptr));
                                if (got != in8.get<std::uint8_t>(4 * 32 + c))
                                    return ::testing::AssertionFailure() << "pad column " << w << " channel " << c;
                            }
                        return ::testing::AssertionSuccess();
                    })
                    .run());
    const TensorArg in16 = random_u16("cH", {3, 1, 1, 40}, rng);
    EXPECT_TRUE(fx::OpTester("Reshape_B2W@cH*2")
                    .param(in16)
                    .output(moved(in16, "cH", {1, 1, 3, 40}))
                    .check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
                        const Tensor *o = op.get_input_output(0, false);
                        for (long c = 0; c < 32; ++c) {
                            const long at[4] = {0, 0, 3, c};
                            const auto got = *static_cast<const std::uint16_t *>(o->element_addr(4, at, nullptr));
                            if (got != in16.get<std::uint16_t>(2 * 40 + c))
                                return ::testing::AssertionFailure() << "pad column channel " << c;
                        }
                        return ::testing::AssertionSuccess();
                    })
                    .run());
    // Random shapes and placements against the element copy.
    struct Case {
        const char *key;
        U out, in_pads;
    };
    const Case cases[] = {{"Reshape_B2W@cB*2", {2, 1, 5, 70}, {0, 0, 0, 0}},
                          {"Reshape_B2W.tcm@CB*2", {3, 1, 9, 33}, {1, 2, 4, 0}},
                          {"Reshape_B2W@cB*2", {1, 1, 7, 40}, {0, 0, 2, 0}},
                          {"Reshape_B2W@cH*2", {2, 1, 5, 64}, {0, 3, 2, 0}},
                          {"Reshape_B2W@ce*2", {2, 1, 3, 20}, {0, 0, 1, 0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const std::string code = fx::signature_codes(c.key)->at(0);
        const U id = {c.out[0] * c.out[2], 1, 1, c.out[3]};
        TensorArg in = code.back() == 'B' ? random_u8(code, id, rng) : random_u16(code, id, rng);
        in.pad_before(c.in_pads);
        EXPECT_TRUE(fx::OpTester(c.key).param(in).output(moved(in, code, c.out)).run());
    }
}

// Height and width folds: one row cut into rows and rows laid into one (the worked shapes), a row that
// starts at column 2 of its block, and the shapes the block walks do not serve, by the element copy.
TEST(ReshapeHeightWidth, FoldsEqualTheElementCopy) {
    support::Rng rng(0x5AA4, support::Rng::test_name_salt());
    struct Case {
        U in, out, in_pads;
    };
    const Case cases[] = {
        {{1, 1, 64, 32}, {1, 8, 8, 32}, {0, 0, 0, 0}},   {{1, 4, 8, 32}, {1, 1, 32, 32}, {0, 0, 0, 0}},
        {{1, 1, 64, 32}, {1, 8, 8, 32}, {0, 0, 2, 0}},   {{1, 1, 64, 32}, {1, 8, 8, 32}, {0, 5, 3, 0}},
        {{1, 1, 72, 32}, {1, 9, 8, 32}, {0, 0, 0, 0}},   {{1, 1, 48, 40}, {1, 3, 16, 40}, {0, 0, 0, 0}},
        {{1, 8, 16, 64}, {1, 1, 128, 64}, {0, 0, 0, 0}}, {{2, 1, 32, 32}, {2, 4, 8, 32}, {0, 0, 0, 0}},
        {{1, 2, 8, 32}, {1, 1, 16, 32}, {0, 1, 0, 0}},   {{1, 1, 24, 32}, {1, 2, 12, 32}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in[1] << "x" << c.in[2] << "x" << c.in[3] << " -> " << c.out[1] << "x"
                                        << c.out[2] << " pads " << c.in_pads[1] << "," << c.in_pads[2]);
        for (const char *key : {"Reshape.hw@cB*2", "Reshape.hw_dyn@CB*2"}) {
            const std::string code = fx::signature_codes(key)->at(0);
            TensorArg in = random_u8(code, c.in, rng);
            in.pad_before(c.in_pads);
            EXPECT_TRUE(fx::OpTester(key).param(in).output(moved(in, code, c.out)).run()) << key;
        }
    }
}

} // namespace
