// The format conversions and the flattens on the cases where their paths differ: one-pixel images of
// several batches, crouton inputs whose data starts inside (or a few blocks into) their storage, dynamic
// inputs below their max dims or with a zero dim, empty batches, operands a copy cannot serve, the
// requantizing flat flatten against the exact value, and the failure rows.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/layout_moves.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::moved;
using fx::TensorArg;
constexpr auto count = fx::element_count;
using U = std::vector<std::uint32_t>;

template <typename E> std::vector<E> ramp(std::size_t n, unsigned mul) {
    std::vector<E> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<E>(i * mul + 3);
    return v;
}

// A tensor of codes in row-major order, quantized alike on both sides unless a case says otherwise.
TensorArg u8(const std::string &code, const U &dims, unsigned mul = 37) {
    return TensorArg(code, dims).quant(0.5f, 7).data(ramp<std::uint8_t>(count(dims), mul));
}
TensorArg u16(const std::string &code, const U &dims, unsigned mul = 40503) {
    return TensorArg(code, dims).quant(0.5f, 7).data(ramp<std::uint16_t>(count(dims), mul));
}

// --- crouton to flat ---

// One-pixel images: the 8-bit forms flatten every batch in one call, the 16-bit ones per batch; an image of
// one pixel whose storage holds more than one block row (padding rows before it) takes the per-batch path,
// which reads its blocks through the table.
TEST(CroutonToFlat, OnePixelImagesOfSeveralBatches) {
    struct Case {
        const char *key;
        U dims, pads;
        bool wide;
    };
    const Case cases[] = {
        {"ForceFormat_Flat_c2f@FB.CB", {3, 1, 1, 70}, {0, 0, 0, 0}, false},
        {"ForceFormat_Flat_c2f@FH.CH", {3, 1, 1, 70}, {0, 0, 0, 0}, true},
        {"Flatten@fB.cB", {4, 1, 1, 33}, {0, 0, 0, 0}, false},
        {"Flatten@fb.cb", {4, 1, 1, 33}, {0, 0, 0, 0}, false},
        {"Flatten@fB.cB", {2, 1, 1, 40}, {0, 8, 0, 0}, false},
        {"ForceFormat_Flat_dyn@fB.cB", {3, 1, 1, 70}, {0, 0, 8, 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const std::string in_code = fx::signature_codes(c.key)->at(1), out_code = fx::signature_codes(c.key)->at(0);
        const TensorArg in = (c.wide ? u16(in_code, c.dims) : u8(in_code, c.dims)).pad_before(c.pads);
        EXPECT_TRUE(fx::OpTester(c.key).param(in).output(moved(in, out_code, c.dims)).guard_buffers().run());
    }
}

// The 8-bit forms on the workers convert runs of block columns: a row of tokens (one row, 128 columns), an
// image of block rows ending inside a block and a width ending inside one, each the codes of one thread.
TEST(CroutonToFlat, EightBitRunsOfBlockColumnsOnTheWorkers) {
    for (const char *key : {"ForceFormat_Flat_c2f@FB.CB", "ForceFormat_Flat_c2f@Fb.Cb"})
        for (const U &dims : {U{1, 1, 128, 128}, U{1, 11, 45, 70}, U{1, 3, 200, 32}})
            for (const bool workers : {false, true}) {
                SCOPED_TRACE(std::string(key) + (workers ? " on the workers" : " one thread"));
                const std::string in_code = fx::signature_codes(key)->at(1), out_code = fx::signature_codes(key)->at(0);
                const TensorArg in = u8(in_code, dims, 101);
                EXPECT_TRUE(fx::OpTester(key)
                                .param(in)
                                .output(moved(in, out_code, dims))
                                .guard_buffers()
                                .on_workers(workers)
                                .run());
            }
}

// The re-basing forms: a valid region starting at row 3, column 5 of its first block comes out at the block
// origin; so does one whose offsets also skip whole blocks, and (by the element copy) one that starts inside
// a 32-channel group.
TEST(CroutonRebase, ARegionInsideItsBlocksComesOutAtTheOrigin) {
    const U dims = {2, 9, 11, 40};
    for (const U &pads : {U{0, 3, 5, 0}, U{0, 11, 13, 0}, U{1, 3, 5, 0}, U{0, 3, 5, 8}}) {
        SCOPED_TRACE(testing::Message() << pads[0] << "," << pads[1] << "," << pads[2] << "," << pads[3]);
        for (const char *key : {"ForceFormat_Crouton@CB*2", "ForceFormat_Crouton@CH*2", "ForceFormat_Crouton@Cb*2",
                                "ForceFormat_Crouton_dyn@CB*2", "ForceFormat_Crouton_dyn@cH*2"}) {
            SCOPED_TRACE(key);
            const std::string code = fx::signature_codes(key)->at(0);
            const bool wide = code.back() == 'H';
            const TensorArg in = (wide ? u16(code, dims) : u8(code, dims)).pad_before(pads);
            EXPECT_TRUE(fx::OpTester(key).param(in).output(moved(in, code, dims)).run());
        }
    }
}

// The start the realignment is given: (ph mod 8) x 8 + (pw mod 8) for 8-bit blocks, column pw mod 4 and row
// ph mod 8 for 16-bit ones. A wrong start moves every element, so the re-based codes show it: here every
// code of the input is its own row-major index, and the output must hold 0, 1, 2, ... at the origin.
TEST(CroutonRebase, TheStartInsideTheBlockIsRowThreeColumnFive) {
    const U dims = {1, 5, 3, 32};
    for (const char *key : {"ForceFormat_Crouton@CB*2", "ForceFormat_Crouton@CH*2"}) {
        SCOPED_TRACE(key);
        const bool wide = std::string(key).find("CH") != std::string::npos;
        TensorArg in(wide ? "CH" : "CB", dims);
        in.quant(1.0f, 0);
        if (wide)
            in.data(ramp<std::uint16_t>(count(dims), 1));
        else
            in.data(ramp<std::uint8_t>(count(dims), 1));
        in.pad_before({0, 3, 5, 0});
        EXPECT_TRUE(fx::OpTester(key).param(in).output(moved(in, in.code(), dims)).run());
    }
}

// An input of no batches (flat: a crouton of none is not restored; the dynamic forms above reach one at run
// time) converts nothing and succeeds.
TEST(FormatConversion, EmptyBatchesWriteNothing) {
    for (const char *key : {"ForceFormat_Crouton_f2c@CH.FH", "ForceFormat_Crouton_f2c@CB.FB",
                            "ForceFormat_Crouton@cB.fB", "Flatten@fB*2"}) {
        SCOPED_TRACE(key);
        const auto codes = *fx::signature_codes(key);
        TensorArg in(codes[1], {0, 8, 8, 32});
        in.quant(0.5f, 7).bytes({});
        TensorArg out(codes[0], {1, 8, 8, 32});
        out.quant(0.5f, 7);
        EXPECT_TRUE(fx::OpTester(key).param(in).output(out).run());
    }
}

// Operands a copy cannot serve are refused (7) rather than copied past a tensor or reported as done.
TEST(FormatConversion, OperandsThatDisagreeAreRefused) {
    struct Case {
        const char *key;
        U in, out;
    };
    const Case cases[] = {
        {"ForceFormat_Flat@fB.cB", {1, 8, 8, 32}, {1, 8, 4, 32}},     // the tile copy would read past the input
        {"ForceFormat_Crouton@cB.fB", {1, 4, 8, 32}, {1, 8, 8, 32}},  // ... or leave part of the output stale
        {"ForceFormat_Flat_c2f@FB.CB", {1, 8, 8, 32}, {1, 4, 8, 32}}, // the flat output is smaller
        {"ForceFormat_Crouton_f2c@CB.FB", {1, 8, 9, 32}, {1, 8, 8, 32}},
        {"ForceFormat_Crouton@CB*2", {1, 8, 8, 32}, {1, 8, 8, 64}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const auto codes = *fx::signature_codes(c.key);
        TensorArg out(codes[0], c.out);
        out.quant(0.5f, 7);
        EXPECT_TRUE(fx::OpTester(c.key).param(u8(codes[1], c.in)).output(out).expect_status(7).run());
    }
}

// Dynamic forms: an input below the output's max dims converts and gives the output its dims; an input
// with a zero dim leaves the output empty and unwritten.
TEST(FormatConversionDynamic, TheOutputTakesTheInputsCurrentDims) {
    const U max = {2, 9, 11, 40};
    for (const char *key : {"ForceFormat_Flat_dyn@fB.cB", "ForceFormat_Flat_dyn@FH.CH", "ForceFormat_Crouton_dyn@cB.fB",
                            "ForceFormat_Crouton_dyn@CH.FH", "ForceFormat_Crouton_dyn@CB*2"}) {
        SCOPED_TRACE(key);
        const auto codes = *fx::signature_codes(key);
        const bool wide = codes[0].back() == 'H';
        for (const U &valid : {U{2, 5, 11, 40}, U{1, 9, 3, 17}, U{2, 9, 11, 40}}) {
            const TensorArg in = wide ? u16(codes[1], max) : u8(codes[1], max);
            EXPECT_TRUE(fx::OpTester(key)
                            .dynamic_shapes()
                            .param(in, valid)
                            .output(moved(in.valid_view(valid), codes[0], valid), valid)
                            .run());
        }
        const TensorArg in = wide ? u16(codes[1], max) : u8(codes[1], max);
        TensorArg out(codes[0], max);
        out.quant(0.5f, 7);
        EXPECT_TRUE(fx::OpTester(key)
                        .dynamic_shapes()
                        .param(in, {2, 0, 11, 40})
                        .output(out, {2, 0, 11, 40})
                        .check_graph([](Graph &, const Op &op) -> ::testing::AssertionResult {
                            const Tensor *o = op.get_input_output(0, false);
                            if (o->get_dynamic_state() != DynamicStatus::Empty || o->dim(1) != 0)
                                return ::testing::AssertionFailure() << "the output is not empty";
                            return ::testing::AssertionSuccess();
                        })
                        .run());
    }
}

// --- flatten ---

TEST(Flatten, GenericFormsGiveAVectorAndRefuseOtherRanks) {
    // [2, 3, 4, 5] to [1, 1, 1, 120], element i the input's element i in row-major order, through a
    // conversion of quantization.
    const TensorArg in = u8("fB", {2, 3, 4, 5});
    TensorArg out("fH", {1, 1, 1, 120});
    out.quant(0.25f, 100);
    std::vector<std::uint16_t> want(120);
    for (std::size_t i = 0; i < 120; ++i)
        want[i] = static_cast<std::uint16_t>((in.get<std::uint8_t>(i) - 7) * 2 + 100); // 0.5 / 0.25, exact
    EXPECT_TRUE(fx::OpTester("Flatten@t*2").param(in).output(out.data(want)).run());

    struct Case {
        const char *key;
        TensorArg in;
        const char *line;
    };
    const Case cases[] = {
        {"Flatten@t*2", u8("f5B", {1, 2, 2, 2, 3}), "flatten:34::ERROR:Regular flatten wants 4d tensor on input\n"},
        {"Flatten5D@t*2", u8("fB", {1, 2, 2, 6}), "flatten:72::ERROR:5d flatten wants 5d tensor on input\n"},
        {"Flatten@t*2", u8("fB", {1, 2, 3, 4}), "flatten:37::ERROR:Regular flatten wants 4d tensor on output\n"},
        {"Flatten5D@t*2", u8("f5B", {1, 2, 2, 2, 3}), "flatten:79::ERROR:5d flatten wants 4d tensor on output\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        support::LogCapture log;
        const bool bad_output = std::string(c.line).find("on output") != std::string::npos;
        TensorArg o = bad_output ? TensorArg("f5B", {1, 1, 1, 1, 24}) : TensorArg("fB", {1, 1, 1, 24});
        o.quant(0.5f, 7);
        EXPECT_TRUE(fx::OpTester(c.key).param(c.in).output(o).expect_status(-1).run());
        EXPECT_TRUE(log.contains(c.line)) << log.all();
    }
    // A static output that is not the vector the flatten makes is refused before anything is written.
    TensorArg wrong("fB", {2, 3, 4, 5});
    wrong.quant(0.5f, 7);
    EXPECT_TRUE(fx::OpTester("Flatten@t*2").param(in).output(wrong).expect_status(-1).run());
}

// The flat forms requantize each code: round(scale_in / scale_out x (q - z_in)) + z_out, ties to even,
// clamped to the code range; here against the exact value, computed in doubles where every step is exact.
TEST(Flatten, FlatFormsRequantizeToTheNearestCodeTiesToEven) {
    struct Case {
        const char *key;
        float in_scale;
        std::int32_t in_off;
        float out_scale;
        std::int32_t out_off;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"Flatten@fB*2", 1.0f, 0, 2.0f, 10, {7, 5, 9, 0, 255, 1}},       // 7 -> 13.5 -> 14, 5 -> 12.5 -> 12
        {"Flatten@fB*2", 1.0f, 0, 0.5f, 0, {255, 100, 128, 127, 0, 3}},  // clamps at 255
        {"Flatten@fb*2", 1.0f, 0, 0.25f, 0, {100, -100, 31, -32, 1, 0}}, // clamps to -128..127
        {"Flatten@fH*2", 0.5f, 3, 0.125f, 1000, {0, 65535, 17, 30000, 3, 9}},
        {"Flatten@fh*2", 2.0f, -5, 0.5f, 0, {32767, -32768, 5, -5, 1000, -4096}},
        {"Flatten@fB.f5B", 1.0f, 0, 2.0f, 10, {7, 5, 9, 0, 255, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const auto codes = *fx::signature_codes(c.key);
        const bool five = codes[1].find('5') != std::string::npos;
        const U id = five ? U{1, 1, 2, 1, 3} : U{1, 2, 1, 3}, od = {1, 2, 1, 3};
        TensorArg in(codes[1], id), out(codes[0], od);
        in.quant(c.in_scale, c.in_off);
        out.quant(c.out_scale, c.out_off);
        const bool wide = codes[0].find_first_of("Hh") != std::string::npos;
        const bool is_signed = codes[0].find_first_of("bh") != std::string::npos;
        const double lo = is_signed ? (wide ? -32768 : -128) : 0,
                     hi = is_signed ? (wide ? 32767 : 127) : (wide ? 65535 : 255);
        std::vector<std::uint8_t> ib, ob;
        for (int q : c.codes) {
            const double exact = double(c.in_scale) / double(c.out_scale) * (q - c.in_off) + c.out_off;
            const double r = std::min(hi, std::max(lo, std::nearbyint(exact)));
            for (unsigned b = 0; b < (wide ? 2u : 1u); ++b) {
                ib.push_back(static_cast<std::uint8_t>(static_cast<unsigned>(q) >> (8 * b)));
                ob.push_back(static_cast<std::uint8_t>(static_cast<unsigned>(static_cast<int>(r)) >> (8 * b)));
            }
        }
        EXPECT_TRUE(fx::OpTester(c.key).param(in.bytes(ib)).output(out.bytes(ob)).run());
    }
}

// The crouton flatten copies codes; a quantization that differs is reported and the codes still copied.
TEST(Flatten, AQuantizationMismatchIsLoggedAndTheCodesCopied) {
    const U dims = {1, 3, 5, 40};
    struct Case {
        const char *key;
        float scale;
        std::int32_t offset;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Flatten@fB.cB", 0.25f, 7, {"flatten:115::ERROR:Scale mismatch in data_prepare!\n"}},
        {"Flatten@fB.cB", 0.5f, 9, {"flatten:116::ERROR:offset mismatch in data_prepare!\n"}},
        {"Flatten@f5B.cB",
         0.25f,
         9,
         {"flatten:156::ERROR:Scale mismatch in data_prepare!\n",
          "flatten:157::ERROR:offset mismatch in data_prepare!\n"}},
        {"Flatten@fB.cB", 0.5f, 7, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        support::LogCapture log;
        const auto codes = *fx::signature_codes(c.key);
        const TensorArg in = u8(codes[1], dims);
        const U od = codes[0].find('5') != std::string::npos ? U{1, 1, 3, 5, 40} : dims;
        TensorArg out(codes[0], od);
        out.quant(c.scale, c.offset).bytes(in.raw());
        EXPECT_TRUE(fx::OpTester(c.key).param(in).output(out).run());
        for (const std::string &l : c.lines)
            EXPECT_TRUE(log.contains(l)) << log.all();
        if (c.lines.empty()) {
            EXPECT_EQ(log.all().find("ERROR"), std::string::npos) << log.all();
        }
    }
}

} // namespace
