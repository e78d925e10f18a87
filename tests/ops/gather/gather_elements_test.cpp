// Gather-elements in its scalar, TCM and any-tensor forms and the pack, against out[p] = in[p with the
// axis coordinate replaced by index[p]], an index i valid for -n <= i < n (negatives from the end) and 0
// otherwise.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;

std::uint64_t count(const Dims &d) {
    return std::uint64_t{d[0]} * d[1] * d[2] * d[3];
}

// The selected input element number of each output position.
std::vector<std::uint64_t> selected(const Dims &in, const Dims &out, unsigned axis,
                                    const std::vector<std::int32_t> &idx) {
    std::vector<std::uint64_t> sel;
    for (std::uint64_t p = 0; p < count(out); ++p) {
        std::int64_t c[4] = {static_cast<std::int64_t>(p / out[3] / out[2] / out[1]),
                             static_cast<std::int64_t>(p / out[3] / out[2] % out[1]),
                             static_cast<std::int64_t>(p / out[3] % out[2]), static_cast<std::int64_t>(p % out[3])};
        const std::int64_t n = in[axis], i = idx[p];
        c[axis] = i >= n || i < -n ? 0 : i < 0 ? i + n : i;
        sel.push_back(static_cast<std::uint64_t>(((c[0] * in[1] + c[1]) * in[2] + c[2]) * in[3] + c[3]));
    }
    return sel;
}

std::vector<std::int32_t> indices_for(const Dims &out, std::int32_t n) {
    std::vector<std::int32_t> v(count(out));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::int32_t>(i * 7 % (2 * n)) - n; // -n .. n - 1
    return v;
}

TensorArg axis_arg(std::int32_t a) {
    return TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({a});
}

// Every axis, 16-bit codes, under every registered key that keeps the element types (scalar, TCM vector,
// TCM indices, any tensor) and the .non.tcm pair: identical quantization, so each copies codes.
TEST(GatherElements, EveryAxisUnderEveryForm) {
    const Dims in_dims = {2, 3, 4, 5};
    std::vector<std::uint16_t> in(count(in_dims));
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::uint16_t>(0x100 * i + 7);
    for (unsigned axis = 0; axis < 4; ++axis) {
        SCOPED_TRACE(axis);
        Dims out_dims = in_dims;
        out_dims[axis] = 3; // fewer positions along the axis than the input has
        const std::vector<std::int32_t> idx = indices_for(out_dims, static_cast<std::int32_t>(in_dims[axis]));
        std::vector<std::uint16_t> want;
        for (const std::uint64_t s : selected(in_dims, out_dims, axis, idx))
            want.push_back(in[s]);
        for (const char *sig : {"GatherElements@fH*2.fi*2", "GatherElements.non.tcm@fH*2.fi*2"}) {
            std::vector<std::string> ran;
            EXPECT_TRUE(OpTester(sig)
                            .param(TensorArg("fH", in_dims).data<std::uint16_t>(in))
                            .param(TensorArg("fi", out_dims).data<std::int32_t>(idx))
                            .param(axis_arg(static_cast<std::int32_t>(axis)))
                            .output(TensorArg("fH", out_dims).data<std::uint16_t>(want))
                            .guard_buffers()
                            .run_each_variant(&ran));
            EXPECT_GE(ran.size(), 2u) << sig;
        }
        // fp16 and Int32 copy bits.
        for (const char *code : {"fe", "fi"}) {
            const bool wide = std::string(code) == "fi";
            TensorArg src(code, in_dims), dst(code, out_dims);
            std::vector<std::uint8_t> sb, db;
            for (std::size_t i = 0; i < in.size(); ++i)
                for (unsigned k = 0; k < (wide ? 4u : 2u); ++k)
                    sb.push_back(static_cast<std::uint8_t>((in[i] >> (8 * (k % 2))) + k));
            for (const std::uint64_t s : selected(in_dims, out_dims, axis, idx))
                for (unsigned k = 0; k < (wide ? 4u : 2u); ++k)
                    db.push_back(sb[s * (wide ? 4 : 2) + k]);
            EXPECT_TRUE(OpTester(wide ? "GatherElements.non.tcm" : "GatherElements")
                            .param(src.bytes(sb))
                            .param(TensorArg("fi", out_dims).data<std::int32_t>(idx))
                            .param(axis_arg(static_cast<std::int32_t>(axis)))
                            .output(dst.bytes(db))
                            .run_each_variant())
                << code;
        }
    }
}

// -1 on an axis of 5 selects 4; 5 and -6 select 0, with the warning once per element in the scalar form
// and silently in the TCM form; an axis of 4 or -1 answers 255, nothing written.
TEST(GatherElements, IndexRuleAndAxisErrors) {
    const Dims dims = {1, 1, 1, 5};
    const std::vector<std::uint16_t> in = {10, 11, 12, 13, 14};
    const std::string warn =
        "gather_elements:66:WARNING:\n\n\nWARNING!!! Index of gather_elements is out_of_bounds - set 0 for this "
        "index!!!\n\n\n\n";
    for (const char *sig : {"GatherElements@fH*2.fi*2", "GatherElements@FH*2.fi*2"}) {
        SCOPED_TRACE(sig);
        const std::string c = std::string(sig).find("@F") != std::string::npos ? "FH" : "fH";
        support::LogCapture log;
        EXPECT_TRUE(OpTester(sig)
                        .param(TensorArg(c, dims).data<std::uint16_t>(in))
                        .param(TensorArg("fi", {1, 1, 1, 4}).data<std::int32_t>({-1, 5, -6, 2}))
                        .param(axis_arg(3))
                        .output(TensorArg(c, {1, 1, 1, 4}).data<std::uint16_t>({14, 10, 10, 12}))
                        .run());
        unsigned warnings = 0;
        for (const std::string &l : log.lines())
            warnings += l == warn ? 1 : 0;
        EXPECT_EQ(warnings, c == "fH" ? 2u : 0u) << log.all();
        for (const std::int32_t axis : {4, -1}) {
            support::LogCapture err;
            EXPECT_TRUE(OpTester(sig)
                            .param(TensorArg(c, dims).data<std::uint16_t>(in))
                            .param(TensorArg("fi", {1, 1, 1, 4}).data<std::int32_t>({0, 1, 2, 3}))
                            .param(axis_arg(axis))
                            .output(TensorArg(c, {1, 1, 1, 4}).data<std::uint16_t>({0, 0, 0, 0}))
                            .expect_status(-1) // 255 as the execution's status reads
                            .compare_on_failure()
                            .run());
            EXPECT_EQ(err.contains("gather_elements:82::ERROR:[ERROR]: unexpected axis\n"), c == "fH") << err.all();
        }
    }
    EXPECT_TRUE(OpTester("GatherElements@fH*2.fi*2")
                    .param(TensorArg("fH", dims).data<std::uint16_t>(in))
                    .param(TensorArg("fi", {0, 1, 1, 4}))
                    .param(axis_arg(9))
                    .output(TensorArg("fH", {0, 1, 1, 4}))
                    .run())
        << "no positions: 0 before the axis is looked at";
}

// The scalar 16-bit form requantizes (in scale 1, out scale 0.5 offset 3: code 100 -> 203, 40000 -> 65535
// clamped); the TCM form copies codes; the 8-bit scalar form requantizes into 16 bits.
TEST(GatherElements, ScalarFormsRequantize) {
    const Dims dims = {1, 1, 1, 2};
    const std::vector<std::int32_t> idx = {1, 0};
    TensorArg out("fH", dims);
    out.quant(0.5f, 3).data<std::uint16_t>({65535, 203});
    EXPECT_TRUE(OpTester("GatherElements@fH*2.fi*2")
                    .param(TensorArg("fH", dims).quant(1.0f, 0).data<std::uint16_t>({100, 40000}))
                    .param(TensorArg("fi", dims).data<std::int32_t>(idx))
                    .param(axis_arg(3))
                    .output(out)
                    .run());
    TensorArg tcm("FH", dims);
    tcm.quant(0.5f, 3).data<std::uint16_t>({40000, 100});
    EXPECT_TRUE(OpTester("GatherElements@FH*2.fi*2")
                    .param(TensorArg("FH", dims).quant(1.0f, 0).data<std::uint16_t>({100, 40000}))
                    .param(TensorArg("fi", dims).data<std::int32_t>(idx))
                    .param(axis_arg(3))
                    .output(tcm)
                    .run());
    // u8 at scale 2, offset 10 into u16 at scale 0.25, offset 0: (code - 10) * 8.
    TensorArg wide("fH", dims);
    wide.quant(0.25f, 0).data<std::uint16_t>({8 * 245, 8 * 2});
    for (const char *sig : {"GatherElements@fH.fB.fi*2", "GatherElements@fH.fB.Fi.fi"})
        EXPECT_TRUE(OpTester(sig)
                        .param(TensorArg("fB", dims).quant(2.0f, 10).data<std::uint8_t>({12, 255}))
                        .param(TensorArg("fi", dims)
                                   .data<std::int32_t>(idx)
                                   .recode(std::string(sig).find(".Fi") != std::string::npos ? "Fi" : "fi"))
                        .param(axis_arg(3))
                        .output(wide)
                        .run())
            << sig;
}

// 8-bit data through the TCM form: each unit holds the selected byte low and the next input byte high (0
// past the input); the pack keeps the low bytes, which equal the scalar 8-bit form at equal quantization.
// 65 positions: one step of 64 and one of a single lane.
TEST(GatherElements, EightBitUnitsAndThePack) {
    const Dims in_dims = {1, 1, 1, 70}, out_dims = {1, 1, 1, 65};
    std::vector<std::uint8_t> in(70);
    for (unsigned i = 0; i < 70; ++i)
        in[i] = static_cast<std::uint8_t>(3 * i + 1);
    const std::vector<std::int32_t> idx = indices_for(out_dims, 70);
    std::vector<std::uint16_t> units;
    std::vector<std::uint8_t> low;
    for (const std::uint64_t s : selected(in_dims, out_dims, 3, idx)) {
        units.push_back(static_cast<std::uint16_t>(in[s] | (s + 1 < 70 ? in[s + 1] << 8 : 0)));
        low.push_back(in[s]);
    }
    for (const char *ic : {"fi", "Fi"})
        EXPECT_TRUE(OpTester(std::string("GatherElements@FH.FB.") + (ic[0] == 'F' ? "Fi.fi" : "fi*2"))
                        .param(TensorArg("FB", in_dims).bytes(in))
                        .param(TensorArg(ic, out_dims).data<std::int32_t>(idx))
                        .param(axis_arg(3))
                        .output(TensorArg("FH", out_dims).data<std::uint16_t>(units))
                        .guard_buffers()
                        .run())
            << ic;
    for (const char *sig : {"GatherElements.pack@fB.fH", "GatherElements.pack@FB.FH"}) {
        const bool tcm = std::string(sig).find("@F") != std::string::npos;
        EXPECT_TRUE(OpTester(sig)
                        .param(TensorArg(tcm ? "FH" : "fH", out_dims).data<std::uint16_t>(units))
                        .output(TensorArg(tcm ? "FB" : "fB", out_dims).bytes(low))
                        .guard_buffers()
                        .run())
            << sig;
    }
    EXPECT_TRUE(OpTester("GatherElements.non.tcm@fB*2.fi*2")
                    .param(TensorArg("fB", in_dims).bytes(in))
                    .param(TensorArg("fi", out_dims).data<std::int32_t>(idx))
                    .param(axis_arg(3))
                    .output(TensorArg("fB", out_dims).bytes(low))
                    .run_each_variant());
}

} // namespace
