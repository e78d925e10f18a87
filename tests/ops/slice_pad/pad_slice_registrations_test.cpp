// The padding and slicing registrations no other suite ran, from restored graphs against the window
// model: constant padding of fp16 (flat and crouton) and signed 32-bit crouton tensors, the fp16 crouton
// fill of a value, and the element-loop forms of aligned slicing; and the guards of mirror and edge
// padding for a mode tensor without an element and an input with an empty dim.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "models/window_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

std::size_t count(const U4 &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}

TensorArg paddings(const std::vector<float> &pairs) {
    return TensorArg("ff", {1, 1, 4, 2}).data(pairs);
}

// Input placed inside a larger output, crouton outputs with their valid region inside a block: only the valid
// region is written, the rest of the output's blocks keeps what it held.
struct PadCase {
    U4 in;
    std::vector<float> pads;
    U4 out_pad;
};
const PadCase kPads[] = {
    {{1, 3, 4, 5}, {0, 0, 1, 2, 2, 1, 0, 3}, {0, 0, 0, 0}},
    {{2, 5, 9, 40}, {1, 0, 0, 3, 4, 0, 2, 2}, {0, 3, 2, 0}},
    {{1, 9, 3, 33}, {0, 0, 8, 1, 1, 6, 0, 0}, {0, 1, 5, 0}},
};

U4 padded(const U4 &in, const std::vector<float> &p) {
    return {in[0] + unsigned(p[0] + p[1]), in[1] + unsigned(p[2] + p[3]), in[2] + unsigned(p[4] + p[5]),
            in[3] + unsigned(p[6] + p[7])};
}
U4 before(const std::vector<float> &p) {
    return {unsigned(p[0]), unsigned(p[2]), unsigned(p[4]), unsigned(p[6])};
}

TEST(PadRegistrations, Fp16AndSigned32BitFormsFollowTheWindow) {
    support::Rng rng(101);
    support::LogCapture quiet(0);
    for (const PadCase &c : kPads) {
        const U4 od = padded(c.in, c.pads);
        // fp16: Pad fills +0, Pad_value 1.5 (0x3E00); codes move bit for bit.
        for (const char *code : {"fe", "ce"})
            for (bool value : {false, true}) {
                if (value && code[0] == 'f') continue; // the flat Pad_value fp16 form is run by the pad suite
                SCOPED_TRACE(std::string(code) + (value ? " Pad_value" : " Pad"));
                std::vector<std::uint16_t> v(count(c.in));
                for (auto &e : v)
                    e = std::uint16_t(rng.uniform(0, 65535) & 0xfbff); // no NaN or infinity patterns
                const std::uint16_t fill = value ? 0x3E00 : 0;
                const auto want =
                    fx::window_model(v, c.in, before(c.pads), {0, 0, 0, 0}, od, [&](long, long) { return fill; });
                TensorArg out(code, od);
                out.data(want);
                if (code[0] == 'c') out.pad_before(c.out_pad);
                fx::OpTester t(std::string(value ? "Pad_value@" : "Pad@") + code + "*2" + (value ? ".t*2" : ".t"));
                t.param(TensorArg(code, c.in).data(v)).param(paddings(c.pads));
                if (value) t.param(TensorArg("ff", {1, 1, 1, 1}).data<float>({1.5f}));
                t.output(out).guard_buffers().keep_storage_padding();
                EXPECT_TRUE(t.run());
            }
        // Signed 32-bit crouton codes: the interior copied under equal quantization, the border the code of 0.
        SCOPED_TRACE("cs");
        std::vector<std::int32_t> v(count(c.in));
        for (auto &e : v)
            e = rng.uniform(-1000000, 1000000);
        const auto want =
            fx::window_model(v, c.in, before(c.pads), {0, 0, 0, 0}, od, [](long, long) { return std::int32_t(-17); });
        fx::OpTester t("Pad@cs*2.t");
        t.param(TensorArg("cs", c.in).quant(0.125f, -17).data(v))
            .param(paddings(c.pads))
            .output(TensorArg("cs", od).quant(0.125f, -17).data(want).pad_before(c.out_pad))
            .keep_storage_padding();
        EXPECT_TRUE(t.run());
    }
}

// The element-loop forms of aligned slicing: the output is the input from the start, codes copied (16-bit
// requantized under equal parameters: unchanged), for every registration of each element type.
TEST(AlignedSliceRegistrations, ElementLoopFormsFollowTheWindow) {
    struct Case {
        U4 in, start, out;
    } cases[] = {{{1, 6, 7, 5}, {0, 2, 1, 1}, {1, 4, 6, 3}},
                 {{2, 9, 10, 40}, {1, 3, 0, 8}, {1, 5, 9, 20}},
                 {{1, 4, 4, 4}, {0, 0, 0, 0}, {1, 4, 4, 4}}};
    support::Rng rng(108);
    support::LogCapture quiet(0);
    std::vector<std::string> all;
    for (const Case &c : cases)
        for (const char *code : {"fH", "fe", "ff", "fi", "ci"}) {
            SCOPED_TRACE(std::string(code) + " from " + std::to_string(c.start[1]) + "," + std::to_string(c.start[2]));
            TensorArg in(code, c.in), out(code, c.out);
            if (in.facts().quantized) in.quant(0.5f, 3), out.quant(0.5f, 3);
            if (in.facts().element_bytes == 2) {
                std::vector<std::uint16_t> v(count(c.in));
                for (auto &e : v)
                    e = std::uint16_t(rng.uniform(0, 0x7bff));
                in.data(v), out.data(fx::window_model(v, c.in, {0, 0, 0, 0}, c.start, c.out,
                                                      [](long, long) { return std::uint16_t(0); }));
            } else if (std::string(code) == "ff") {
                std::vector<float> v(count(c.in));
                for (auto &e : v)
                    e = float(rng.uniform(-9999, 9999)) / 4;
                in.data(v),
                    out.data(fx::window_model(v, c.in, {0, 0, 0, 0}, c.start, c.out, [](long, long) { return 0.0f; }));
            } else {
                std::vector<std::int32_t> v(count(c.in));
                // Within 2^24, so that the generic form's real values hold them exactly.
                for (auto &e : v)
                    e = rng.uniform(-16000000, 16000000);
                in.data(v), out.data(fx::window_model(v, c.in, {0, 0, 0, 0}, c.start, c.out,
                                                      [](long, long) { return std::int32_t(0); }));
            }
            fx::OpTester t("AlignedSlice");
            t.param(in).param(TensorArg("s4", c.start)).output(out).guard_buffers();
            std::vector<std::string> ran;
            EXPECT_TRUE(t.run_each_variant(&ran));
            all.insert(all.end(), ran.begin(), ran.end());
        }
    for (const char *sig :
         {"AlignedSlice@fH*2.s4", "AlignedSlice@FH*2.s4", "AlignedSlice@fe*2.s4", "AlignedSlice@Fe*2.s4",
          "AlignedSlice@Ff*2.s4", "AlignedSlice@fi*2.s4", "AlignedSlice@Fi*2.s4", "AlignedSlice@ci*2.s4",
          "AlignedSlice@Ci*2.s4", "AlignedSlice@t*2.s4"})
        EXPECT_NE(std::find(all.begin(), all.end(), sig), all.end()) << sig << " never ran";
}

// Mirror padding with a mode tensor that holds no element is refused (2) with nothing written; edge
// padding of an input with an empty dim (and nothing to repeat) succeeds with an empty output.
TEST(PadGuards, EmptyModeAndEmptyInput) {
    support::LogCapture quiet(0);
    const U4 id{1, 3, 4, 2};
    std::vector<std::uint8_t> in(count(id), 9);
    fx::OpTester m("MirrorPad_free@fB*2.fi.t");
    m.param(TensorArg("fB", id).data(in))
        .param(TensorArg("fi", {1, 1, 4, 2}).data(std::vector<std::int32_t>{0, 0, 1, 1, 1, 1, 0, 0}))
        .input(TensorArg("ff", {1, 1, 1, 0}).data(std::vector<float>{}))
        .output(TensorArg("fB", {1, 5, 6, 2}).data(std::vector<std::uint8_t>(60, 0)))
        .expect_status(2)
        .compare_on_failure();
    EXPECT_TRUE(m.run());
    fx::OpTester e("Pad_edge@fB*2.t");
    e.param(TensorArg("fB", {1, 0, 4, 2}).data(std::vector<std::uint8_t>{}))
        .param(TensorArg("fi", {1, 1, 4, 2}).data(std::vector<std::int32_t>(8, 0)))
        .output(TensorArg("fB", {1, 0, 4, 2}).data(std::vector<std::uint8_t>{}));
    EXPECT_TRUE(e.run());
}

} // namespace
