// One-hot in its reference, vector-scatter, pack and fill-and-write forms against the tensor built from
// coordinates: the index at (h, w, d) with class c puts the on value at (h, w, d) with c inserted at the
// class position p = axis - 1, everything else off.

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

// The one-hot of indices over (H, W, D) at class position p as element values, classes start .. start +
// depth - 1 at class coordinates 0 .. depth - 1; returns the dims through dims.
template <typename T>
std::vector<T> model(const Dims &idx_dims, const std::vector<std::int32_t> &idx, unsigned p, std::uint32_t depth, T on,
                     T off, Dims &dims, std::int32_t start = 0) {
    const std::uint32_t hwd[3] = {idx_dims[1], idx_dims[2], idx_dims[3]};
    dims.clear();
    for (unsigned k = 0, j = 0; k < 4; ++k)
        dims.push_back(k == p ? depth : hwd[j++]);
    std::vector<T> v(std::size_t{dims[0]} * dims[1] * dims[2] * dims[3], off);
    for (std::size_t i = 0; i < std::size_t{hwd[0]} * hwd[1] * hwd[2]; ++i) {
        const std::int64_t c = std::int64_t{idx[i]} - start;
        if (c < 0 || c >= depth) continue;
        const std::size_t at[3] = {i / (hwd[1] * hwd[2]), i / hwd[2] % hwd[1], i % hwd[2]};
        std::size_t o[4];
        for (unsigned k = 0, j = 0; k < 4; ++k)
            o[k] = k == p ? static_cast<std::size_t>(c) : at[j++];
        v[((o[0] * dims[1] + o[1]) * dims[2] + o[2]) * dims[3] + o[3]] = on;
    }
    return v;
}

TensorArg ints(const Dims &d, const std::vector<std::int32_t> &v, const char *code = "fi") {
    return TensorArg(code, d).data<std::int32_t>(v);
}
TensorArg scalar_i(std::int32_t v) {
    return ints({1, 1, 1, 1}, {v});
}
TensorArg scalar_f(float v) {
    return TensorArg("ff", {1, 1, 1, 1}).data<float>({v});
}

// Classes -1 and depth (5) and the odd shape (3, 5): every class position through the reference and the
// vector scatter (p = 1, 2, 3: its quotients and remainders by D and W x D).
TEST(OneHot, ReferenceAndScatterPlaceEveryClass) {
    const Dims idx_dims = {1, 1, 3, 5};
    const std::vector<std::int32_t> idx = {0, 4, -1, 5, 2, 3, 1, 1, 4, 0, 2, 2, 3, 9, 4};
    for (const float axis : {4.0f, 3.0f, 2.0f, 1.0f}) {
        const unsigned p = static_cast<unsigned>(axis - 1);
        SCOPED_TRACE(p);
        Dims dims;
        const std::vector<std::uint8_t> want = model<std::uint8_t>(idx_dims, idx, p, 5, 200, 7, dims);
        EXPECT_TRUE(OpTester("NYRA_OneHot@t.fi.t*4")
                        .param(ints(idx_dims, idx))
                        .param(scalar_i(5))
                        .param(scalar_f(axis))
                        .param(TensorArg("fB", {1, 1, 1, 1}).bytes({200}))
                        .param(TensorArg("fB", {1, 1, 1, 1}).bytes({7}))
                        .output(TensorArg("fB", dims).bytes(want))
                        .run());
        const std::vector<std::uint16_t> want16 = model<std::uint16_t>(idx_dims, idx, p, 5, 200, 7, dims);
        if (p == 0) continue;
        std::vector<std::string> ran;
        EXPECT_TRUE(OpTester("Onehot.opt@FH.fi*3.fB*2")
                        .param(ints(idx_dims, idx))
                        .param(scalar_i(5))
                        .param(scalar_i(static_cast<std::int32_t>(axis)))
                        .param(TensorArg("fB", {1, 1, 1, 1}).bytes({200}))
                        .param(TensorArg("fB", {1, 1, 1, 1}).bytes({7}))
                        .output(TensorArg("FH", dims).data<std::uint16_t>(want16))
                        .guard_buffers()
                        .run_each_variant(&ran));
        EXPECT_EQ(ran.size(), 2u);
    }
}

// p = 0 in the vector form: all off, status 0, no message; an empty index tensor: all off; an output past
// the 65,536 bytes its scatter offsets reach is refused.
TEST(OneHot, ScatterEdges) {
    support::LogCapture log;
    EXPECT_TRUE(OpTester("Onehot.opt@FH.fi*3.fH*2")
                    .param(ints({1, 1, 1, 2}, {0, 1}))
                    .param(scalar_i(2))
                    .param(scalar_i(1))
                    .param(TensorArg("fH", {1, 1, 1, 1}).data<std::uint16_t>({0x1234}))
                    .param(TensorArg("fH", {1, 1, 1, 1}).data<std::uint16_t>({0x0077}))
                    .output(TensorArg("FH", {1, 1, 2, 2}).data<std::uint16_t>({0x77, 0x77, 0x77, 0x77}))
                    .run());
    EXPECT_EQ(log.all().find("onehot"), std::string::npos) << log.all();
    EXPECT_TRUE(OpTester("Onehot.opt@FH.fi*3.fH*2")
                    .param(TensorArg("fi", {1, 1, 0, 4}))
                    .param(scalar_i(3))
                    .param(scalar_i(4))
                    .param(TensorArg("fH", {1, 1, 1, 1}).data<std::uint16_t>({1}))
                    .param(TensorArg("fH", {1, 1, 1, 1}).data<std::uint16_t>({9}))
                    .output(TensorArg("FH", {1, 1, 1, 3}).data<std::uint16_t>({9, 9, 9}))
                    .run());
    EXPECT_TRUE(OpTester("Onehot.opt@FH.fi*3.fH*2")
                    .param(ints({1, 1, 1, 2}, {0, 1}))
                    .param(scalar_i(2))
                    .param(scalar_i(4))
                    .param(TensorArg("fH", {1, 1, 1, 1}).data<std::uint16_t>({1}))
                    .param(TensorArg("fH", {1, 1, 1, 1}).data<std::uint16_t>({9}))
                    .output(TensorArg("FH", {1, 1, 2, 16385}))
                    .expect_status(7)
                    .run());
}

// 200 16-bit elements pack into exactly 200 bytes, their low bytes.
TEST(OneHot, PackKeepsLowBytes) {
    std::vector<std::uint16_t> in(200);
    std::vector<std::uint8_t> want(200);
    for (unsigned i = 0; i < 200; ++i) {
        in[i] = static_cast<std::uint16_t>(i % 3 == 0 ? 200 : 0x1507 + 256 * i);
        want[i] = static_cast<std::uint8_t>(in[i]);
    }
    EXPECT_TRUE(OpTester("Onehot.opt.pack@FB.FH")
                    .param(TensorArg("FH", {1, 1, 1, 200}).data<std::uint16_t>(in))
                    .output(TensorArg("FB", {1, 1, 1, 200}).bytes(want))
                    .guard_buffers()
                    .run());
}

// The depth-split form with start 10 and depth 5 writes classes 10..14 at 0..4 and nothing for others;
// fp16 values converted from any type.
TEST(OneHot, DepthSplitWritesItsClassesOnly) {
    const Dims idx_dims = {1, 1, 2, 4};
    const std::vector<std::int32_t> idx = {10, 14, 15, 9, 12, -1, 11, 0};
    Dims dims;
    const std::vector<std::uint16_t> want = model<std::uint16_t>(idx_dims, idx, 3, 5, 0x3C00, 0xB800, dims, 10);
    EXPECT_TRUE(OpTester("Onehot.fp16.dsplit.tcm@Fe.Fi.t*5")
                    .param(ints(idx_dims, idx, "Fi"))
                    .param(scalar_f(5.0f))
                    .param(scalar_f(4.0f))
                    .param(scalar_f(1.0f))
                    .param(scalar_f(-0.5f))
                    .param(scalar_i(10))
                    .output(TensorArg("Fe", dims).data<std::uint16_t>(want))
                    .run());
    // start 0 through the plain form, into a crouton whose padding must hold the off value too.
    const std::vector<std::uint16_t> plain = model<std::uint16_t>(idx_dims, idx, 3, 16, 0x3C00, 0xB800, dims);
    for (const char *sig : {"Onehot.fp16.tcm@Fe.Fi.t*4", "Onehot.fp16.tcm@Ce.Fi.t*4"})
        EXPECT_TRUE(OpTester(sig)
                        .param(ints(idx_dims, idx, "Fi"))
                        .param(scalar_f(16.0f))
                        .param(scalar_f(4.0f))
                        .param(scalar_f(1.0f))
                        .param(scalar_f(-0.5f))
                        .output(TensorArg(std::string(sig).find("@Ce") != std::string::npos ? "Ce" : "Fe", dims)
                                    .data<std::uint16_t>(plain))
                        .run())
            << sig;
}

// Typed fill-and-write: the off input's raw code fills unconverted, the on value is re-encoded into the
// output's quantization (on code 3 at scale 2 is 6, code 12 at output scale 0.5).
TEST(OneHot, TypedFillKeepsTheOffCode) {
    const Dims idx_dims = {1, 1, 1, 3};
    const std::vector<std::int32_t> idx = {2, 0, 3};
    Dims dims;
    const std::vector<std::uint8_t> want = model<std::uint8_t>(idx_dims, idx, 3, 3, 12, 9, dims);
    TensorArg out("fB", dims);
    out.quant(0.5f, 0).bytes(want);
    std::vector<std::string> ran;
    EXPECT_TRUE(OpTester("Onehot.non.tcm.opt@fB.fi.t*2.fB*2")
                    .param(ints(idx_dims, idx))
                    .param(scalar_i(3))
                    .param(scalar_i(4))
                    .param(TensorArg("fB", {1, 1, 1, 1}).quant(2.0f, 0).bytes({3}))
                    .param(TensorArg("fB", {1, 1, 1, 1}).quant(2.0f, 0).bytes({9}))
                    .output(out)
                    .run_each_variant(&ran));
    EXPECT_EQ(ran.size(), 2u);
    support::LogCapture log;
    EXPECT_TRUE(OpTester("Onehot.non.tcm.opt@fB.fi.t*2.fB*2")
                    .param(ints(idx_dims, idx))
                    .param(scalar_i(3))
                    .param(scalar_i(9))
                    .param(TensorArg("fB", {1, 1, 1, 1}).bytes({3}))
                    .param(TensorArg("fB", {1, 1, 1, 1}).bytes({9}))
                    .output(TensorArg("fB", dims).bytes(std::vector<std::uint8_t>(want.size(), 9)))
                    .run());
    EXPECT_TRUE(log.contains("fp16_onehot:78:WARNING:Invalid axis, setting all values to off_value\n")) << log.all();
}

} // namespace
