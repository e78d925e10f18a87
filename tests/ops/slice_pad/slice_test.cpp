// Slices by shape operands against models written from their meaning: the int32 reduce-batch form takes
// the exact box out[b, h, w, d] = in[s0, s1 + b, s2 + h, s3 + w, s4 + d]; the other reduce-batch forms and
// the any-axis form copy one run of e0 e1 e2 e3 elements from a start element; the contiguous slices copy
// one run per output batch, each one input batch further, and the dynamic form clamps the output's dims
// to what the input holds after the start.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;

TensorArg numbered(const std::string &code, const Dims &dims) {
    TensorArg t(code, dims);
    std::vector<std::uint8_t> b(t.storage_bytes());
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + i / 251 + 1);
    return t.bytes(std::move(b));
}
TensorArg shape(const Dims &d) {
    return TensorArg(d.size() == 5 ? "s5" : "s4", d);
}

std::size_t count(const Dims &d) {
    std::size_t n = 1;
    for (auto v : d)
        n *= v;
    return n;
}

// Elements [from, from + n) of in (row-major), then zeros up to the output's storage.
TensorArg run_of(const std::string &code, const Dims &od, const TensorArg &in, std::size_t from, std::size_t n) {
    TensorArg out(code, od);
    const unsigned es = in.facts().element_bytes;
    std::vector<std::uint8_t> b(out.storage_bytes(), 0);
    std::memcpy(b.data(), in.raw().data() + from * es, n * es);
    return out.bytes(std::move(b));
}

// The exact box of a rank-5 input at batch s0: out[b, h, w, d] = in[s0, s1 + b, s2 + h, s3 + w, s4 + d].
TensorArg box5(const std::string &code, const TensorArg &in, const Dims &s, const Dims &e) {
    TensorArg out(code, e);
    const Dims &d = in.dims();
    std::vector<std::int32_t> v(count(e));
    std::size_t k = 0;
    for (std::uint32_t b = 0; b < e[0]; ++b)
        for (std::uint32_t h = 0; h < e[1]; ++h)
            for (std::uint32_t w = 0; w < e[2]; ++w)
                for (std::uint32_t x = 0; x < e[3]; ++x)
                    v[k++] = in.get<std::int32_t>(
                        (((std::size_t(s[0]) * d[1] + s[1] + b) * d[2] + s[2] + h) * d[3] + s[3] + w) * d[4] + s[4] +
                        x);
    return out.data<std::int32_t>(v);
}

// The rank-4 box in[s + (b, h, w, d)] over e.
TensorArg box4(const std::string &code, const TensorArg &in, const Dims &s, const Dims &e) {
    TensorArg out(code, e);
    const unsigned es = in.facts().element_bytes;
    const Dims &d = in.dims();
    std::vector<std::uint8_t> v(out.storage_bytes());
    std::size_t k = 0;
    for (std::uint32_t b = 0; b < e[0]; ++b)
        for (std::uint32_t h = 0; h < e[1]; ++h)
            for (std::uint32_t w = 0; w < e[2]; ++w)
                for (std::uint32_t x = 0; x < e[3]; ++x, ++k) {
                    const std::size_t at =
                        ((std::size_t(s[0] + b) * d[1] + s[1] + h) * d[2] + s[2] + w) * d[3] + s[3] + x;
                    std::memcpy(v.data() + k * es, in.raw().data() + at * es, es);
                }
    return out.bytes(std::move(v));
}

const Dims kIn5{3, 4, 5, 3, 6}, kStart5{2, 1, 2, 1, 3}, kSize{2, 3, 2, 3};

TEST(SliceReduceBatch, Int32ReferenceTakesTheExactBoxAndWarns) {
    const TensorArg in = numbered("f5i", kIn5);
    // The warning above level 0; the three debug lines (input dims, start, size) above level 10.
    for (int level : {0, 1, 11}) {
        support::LogCapture log(level);
        EXPECT_TRUE(OpTester("Slice_reduce_batch")
                        .param(in)
                        .param(shape(kStart5))
                        .param(shape(kSize))
                        .output(box5("fi", in, kStart5, kSize))
                        .run_each_variant());
        EXPECT_EQ(log.contains("slice:63:WARNING:Slice_shape uses reference codes\n"), level > 0) << log.all();
        EXPECT_EQ(log.contains("slice:64:input shape 3x4x5x3x6\n") &&
                      log.contains("slice:65:start shape 2x1x2x1x3\n") &&
                      log.contains("slice:66:output size shape 2x3x2x3\n"),
                  level > 10)
            << log.all();
    }
}

// The same operands on the other element types: one run of e0 e1 e2 e3 elements from the start of batch
// s0; s1 .. s4 are not used.
TEST(SliceReduceBatch, OtherFormsCopyTheRunFromTheBatchStart) {
    for (const char *code : {"B", "H", "e", "f"}) {
        SCOPED_TRACE(code);
        const TensorArg in = numbered(std::string("f5") + code, kIn5);
        const std::size_t batch = count(kIn5) / kIn5[0];
        EXPECT_TRUE(OpTester("Slice_reduce_batch")
                        .param(in)
                        .param(shape(kStart5))
                        .param(shape(kSize))
                        .output(run_of(std::string("f") + code, kSize, in, kStart5[0] * batch, count(kSize)))
                        .run_each_variant());
    }
}

TEST(SliceReduceBatch, ZeroSizeCopiesNothing) {
    EXPECT_TRUE(OpTester("Slice_reduce_batch@fi.f5i.s5.s4")
                    .param(numbered("f5i", kIn5))
                    .param(shape({9, 9, 9, 9, 9}))
                    .param(shape({0, 3, 2, 3}))
                    .output(TensorArg("fi", {1, 3, 2, 3}).data<std::int32_t>(std::vector<std::int32_t>(18, 0)))
                    .run());
}

TEST(SliceAnyAxis, CopiesTheRunFromTheStartElement) {
    const TensorArg in = numbered("f5B", kIn5);
    const Dims d = kIn5, s{1, 2, 0, 0, 0};
    const std::size_t from = ((((std::size_t(s[0]) * d[1] + s[1]) * d[2] + s[2]) * d[3] + s[3]) * d[4] + s[4]);
    const Dims e{1, 2, 3, 6};
    EXPECT_TRUE(OpTester("Slice_any_axis_reduce_batch")
                    .param(in)
                    .param(shape(s))
                    .param(shape(e))
                    .output(run_of("fB", e, in, from, count(e)))
                    .run_each_variant());
}

// Starts and sizes that would read past the input, or write past the output, are refused with 2.
TEST(SliceReduceBatch, BoxesOutsideTheTensorsAreRefused) {
    struct Bad {
        const char *sig, *in_code;
        Dims start, size, out;
    };
    const Bad bad[] = {
        {"Slice_reduce_batch@fi.f5i.s5.s4", "f5i", {3, 0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}},
        {"Slice_reduce_batch@fi.f5i.s5.s4", "f5i", {0, 2, 0, 0, 4}, {2, 1, 1, 3}, {2, 1, 1, 3}},
        {"Slice_reduce_batch@fi.f5i.s5.s4", "f5i", {0, 0, 0, 0, 0}, {2, 2, 2, 2}, {1, 2, 2, 2}},
        {"Slice_reduce_batch@fB.f5B.s5.s4", "f5B", {2, 0, 0, 0, 0}, {2, 4, 5, 18}, {2, 4, 5, 18}},
        {"Slice_reduce_batch@fB.f5B.s5.s4", "f5B", {0, 0, 0, 0, 0}, {2, 5, 3, 6}, {1, 5, 3, 6}},
        {"Slice_any_axis_reduce_batch@fB.f5B.s5.s4", "f5B", {2, 3, 4, 2, 1}, {1, 1, 1, 6}, {1, 1, 1, 6}},
    };
    for (const Bad &b : bad) {
        support::LogCapture log;
        EXPECT_TRUE(OpTester(b.sig)
                        .param(numbered(b.in_code, kIn5))
                        .param(shape(b.start))
                        .param(shape(b.size))
                        .output(TensorArg(std::string("f") + b.in_code[2], b.out))
                        .expect_status(2)
                        .run())
            << b.sig;
        EXPECT_NE(log.all().find("::ERROR:slice"), std::string::npos) << log.all();
    }
}

// One run per output batch, each one input batch further: a cut on the height axis of whole rows. The
// size operand holds nonsense and changes nothing. Every registration runs.
TEST(SliceContig, OneRunPerBatchEachOneInputBatchFurther) {
    const Dims in_dims{4, 5, 3, 6};
    for (const std::string &sig : fx::registered_variants("Slice_contig.tcm")) {
        const auto codes = fx::signature_codes(sig);
        ASSERT_TRUE(codes) << sig;
        const std::string code = (*codes)[0];
        for (const Dims &out : {Dims{1, 2, 3, 6}, Dims{3, 2, 3, 6}}) {
            SCOPED_TRACE(sig + " batches " + std::to_string(out[0]));
            const TensorArg in = numbered(code, in_dims);
            const Dims start{1, 3, 0, 0};
            EXPECT_TRUE(OpTester(sig)
                            .param(in)
                            .param(shape(start))
                            .param(shape({0, 77, 0, 1234}))
                            .output(box4(code, in, start, out))
                            .run());
        }
    }
}

TEST(SliceContig, RunsPastTheInputAreRefused) {
    support::LogCapture log;
    EXPECT_TRUE(OpTester("Slice_contig.tcm@FB*2.s4*2")
                    .param(numbered("FB", {4, 5, 3, 6}))
                    .param(shape({2, 3, 0, 0}))
                    .param(shape({0, 0, 0, 0}))
                    .output(TensorArg("FB", {3, 2, 3, 6}))
                    .expect_status(2)
                    .run());
    EXPECT_NE(log.all().find("reads past the input"), std::string::npos) << log.all();
}

// The dynamic form: the output's dims m_k = max(0, min(d_k - s_k, D_k)) of the input's current dims d
// and its static dims D; the state they give decides the copy.
TEST(SliceContigDyn, OutputDimsAndStateFromWhatTheInputHolds) {
    const Dims in_max{3, 6, 4, 5}, out_static{2, 4, 4, 5};
    struct Case {
        const char *what;
        Dims in_current, start, out_dims;
    };
    const Case cases[] = {
        // Nothing left on the height axis: a zero dim, state 2, no copy.
        {"d1 <= s1", {3, 6, 4, 5}, {0, 6, 0, 0}, {2, 0, 4, 5}},
        {"d0 <= s0 with a current input below its max", {2, 6, 4, 5}, {2, 0, 0, 0}, {0, 4, 4, 5}},
        // More than the static extent left on every axis: state 0 and the static copy.
        {"full", {3, 6, 4, 5}, {1, 1, 0, 0}, {2, 4, 4, 5}},
        // Partial: m1 m2 m3 elements per current batch, densely; the static split of the max-dims total
        // would read 160 elements from element 100 of an input of 160.
        {"partial", {2, 4, 4, 5}, {1, 1, 0, 0}, {1, 3, 4, 5}},
        {"partial over two batches", {3, 3, 4, 5}, {1, 0, 0, 0}, {2, 3, 4, 5}},
    };
    for (const char *code : {"FB", "FH"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(code) + " " + c.what);
            const TensorArg in = numbered(code, in_max);
            const TensorArg view = in.valid_view(c.in_current);
            const bool empty = count(c.out_dims) == 0;
            TensorArg want = empty ? TensorArg(code, out_static) : box4(code, view, c.start, c.out_dims);
            if (empty)
                want.bytes(std::vector<std::uint8_t>(want.storage_bytes(), 0));
            else {
                std::vector<std::uint8_t> image(TensorArg(code, out_static).storage_bytes(), 0);
                std::copy(want.raw().begin(), want.raw().end(), image.begin());
                want = TensorArg(code, out_static).bytes(image);
            }
            OpTester t(std::string("Slice_contig.tcm_dyn@") + code + "*2.s4*2");
            t.dynamic_shapes().param(in, c.in_current).param(shape(c.start)).param(shape({0, 0, 0, 0}));
            t.output(want, c.out_dims);
            t.check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
                const Tensor *out = op.get_input_output(0, false);
                if (out == nullptr) return ::testing::AssertionFailure() << "no output";
                const auto state = static_cast<int>(out->get_dynamic_state());
                const int expect = empty ? 2 : c.out_dims == out_static ? 0 : 1;
                if (state != expect) return ::testing::AssertionFailure() << "state " << state << ", want " << expect;
                if (empty) {
                    const auto *p = static_cast<const std::uint8_t *>(const_cast<Tensor *>(out)->raw_data());
                    for (std::size_t i = 0; i < out->total_storage_bytes(); ++i)
                        if (p[i] != 0) return ::testing::AssertionFailure() << "byte " << i << " written";
                }
                return ::testing::AssertionSuccess();
            });
            EXPECT_TRUE(t.run());
        }
}

} // namespace
