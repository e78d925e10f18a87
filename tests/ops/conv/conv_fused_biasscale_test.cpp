// The fused bias-scale operator through the operator tester: its records against a model of the correction
// worked out exactly (wide integers, rounding by floor division), the recompile hook's new zero point, and
// the dynamic form's answers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;

// The two signatures differ only in the upper-case first letter of the output and weight codes.
// The helpers below find that difference by searching for "@Fi", so a new signature has to keep
// that spelling to get matching tensor codes.
constexpr const char *kFused = "ConvLayer.bias_update_and_fused_shuffle@fi.xsb.fi.fs.t*3";
constexpr const char *kFusedTcm = "ConvLayer.bias_update_and_fused_shuffle@Fi.Xsb.fi.fs.t*3";

// Zero point, flags and mode all reach the operator as one-element float tensors. A float holds
// integers exactly up to 2^24, so larger test values would arrive rounded and no longer match the
// integer model.
TensorArg scalar(float f) {
    return TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{f});
}

// One row of operands: mode M, flag word F, zero point Z, filter side f, input depth, groups of 32
// output channels, and units per group. The tables fill the fields by position, so reordering them
// or inserting one silently changes the meaning of existing rows.
struct Case {
    const char *what;
    std::int32_t M = 0;
    std::uint32_t F = 0;
    std::int64_t Z = 77;
    std::uint32_t f = 1, din = 64, groups = 1, units = 1;
    // Weights [f][f][din][32 groups]; random when empty.
    std::vector<std::int8_t> weights = {};
};

// floor(a / 2^k) for any sign.
std::int64_t floor_shift(std::int64_t a, unsigned k) {
    const std::int64_t d = std::int64_t{1} << k;
    // C++ division truncates toward zero, so the negative branch rounds the magnitude up first.
    // With k = 24, a = -1 gives -((1 + 2^24 - 1) / 2^24) = -1, where plain division would give 0.
    return a >= 0 ? a / d : -((-a + d - 1) / d);
}
std::int32_t wrap(std::int64_t v) {
    // Going through unsigned types keeps just the low 32 bits, so 2^31 comes out as -2^31 instead
    // of overflowing.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// The operands of one run. Scale and bias are stored as vectors in unit-major order, vector j *
// groups + g, while the records come out group by group.
struct Drawn {
    std::vector<std::int8_t> w;
    std::vector<std::int32_t> scale, bias;
};

// The same case and seed give the same operands. Z plays no part in the draw, so two cases that
// differ only in zero point can share one Drawn.
Drawn draw(const Case &c, std::uint32_t seed) {
    std::mt19937 g(seed);
    Drawn d;
    const std::uint32_t dout = 32 * c.groups;
    d.w = c.weights;
    // Supplied weights are taken as they are and must already hold f * f * din * 32 * groups
    // bytes, since the model indexes them without a size check.
    if (d.w.empty()) {
        d.w.resize(std::size_t{c.f} * c.f * c.din * dout);
        for (auto &v : d.w)
            v = static_cast<std::int8_t>(static_cast<int>(g() % 256) - 128);
    }
    // Mode 0 has one scale word per channel; the other modes have two, stored as 32 first words
    // followed by 32 second words.
    d.scale.resize(std::size_t(c.M == 0 ? 32 : 64) * c.units * c.groups);
    for (auto &v : d.scale)
        v = static_cast<std::int32_t>(g());
    d.bias.resize(std::size_t{32} * c.units * c.groups);
    // Biases lie in -1000000 to 1000000.
    for (auto &v : d.bias)
        v = static_cast<std::int32_t>(g() % 2000001) - 1000000;
    return d;
}

// The records: scale words, then b' = B - C with C = S z exactly (mode 0, kept mod 2^32) or rounded half up
// at 2^24 (mode 1) or 2^16 (other modes).
std::vector<std::int32_t> expected_records(const Case &c, const Drawn &d) {
    const std::uint32_t dout = 32 * c.groups, G = c.groups, U = c.units;
    // Masking gives 65536 -> 0 and 65836 -> 300. The factor 16 needs both mode 0 and flag bit 4.
    const std::int64_t z = c.Z & 0xFFFF, mult = (c.M == 0 && (c.F & 0x10)) ? 16 : 1;
    // A mode 0 record is 32 scale words and 32 corrected biases. The other modes use 128 words, of
    // which 96 are written, so the zero fill supplies the remaining 32.
    const unsigned words = c.M == 0 ? 64 : 128;
    std::vector<std::int32_t> out(std::size_t{words} * G * U, 0);
    for (std::uint32_t g = 0; g < G; ++g)
        for (std::uint32_t j = 0; j < U; ++j) {
            std::int32_t *rec = out.data() + std::size_t{words} * (g * U + j);
            // Records are ordered by group, input vectors by unit. With two groups and two units,
            // group 1 of unit 0 is record 2 but reads vector 1.
            const std::size_t vec = std::size_t{j} * G + g;
            for (std::uint32_t ch = 0; ch < 32; ++ch) {
                std::int64_t S = 0;
                // The sum covers every tap and input channel for one output channel, so the order
                // of the taps does not matter here.
                for (std::uint32_t t = 0; t < c.f * c.f; ++t)
                    for (std::uint32_t i = 0; i < c.din; ++i)
                        S += d.w[(std::size_t{t} * c.din + i) * dout + 32 * g + ch];
                const std::int64_t P = S * mult * z;
                // Adding half before the floor makes ties go upward for negative products too. In
                // mode 2, P = -32768 gives 0 and P = -32769 gives -1.
                const std::int64_t C =
                    c.M == 0 ? P : floor_shift(P + (c.M == 1 ? 1 << 23 : 1 << 15), c.M == 1 ? 24 : 16);
                // With flag bit 7 set the record holds just the negated correction.
                const std::int64_t B = (c.F & 0x80) ? 0 : d.bias[32 * vec + ch];
                const std::int32_t b = wrap(B - C);
                if (c.M == 0) {
                    rec[ch] = d.scale[32 * vec + ch];
                    rec[32 + ch] = b;
                } else {
                    rec[ch] = d.scale[64 * vec + ch];
                    rec[64 + ch] = d.scale[64 * vec + 32 + ch];
                    // Mode 1 splits even and odd channels over the two halves and uses every
                    // second word: channels 0, 1, 2, 3 land in words 32, 96, 34, 98, and channel
                    // 31 in word 126. The words between them stay zero.
                    if (c.M == 1)
                        rec[(ch % 2) * 64 + 32 + (ch / 2) * 2] = b;
                    else
                        rec[32 + ch] = b;
                }
            }
        }
    return out;
}

// The parameters go in signature order: weights, scale, bias, zero point, flags, mode. The
// recompile test reaches the zero point by its index 3, so this order must hold. Callers add the
// output themselves.
OpTester tester(const char *sig, const Case &c, const Drawn &d) {
    const std::uint32_t dout = 32 * c.groups;
    OpTester t(sig);
    t.param(TensorArg(std::string(sig).find("@Fi") != std::string::npos ? "Xsb" : "xsb", {c.f, c.f, c.din, dout})
                .data(d.w))
        .param(TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(d.scale.size())}).data(d.scale))
        .param(TensorArg("fs", {1, 1, 1, static_cast<std::uint32_t>(d.bias.size())}).data(d.bias))
        .param(scalar(static_cast<float>(c.Z)))
        .param(scalar(static_cast<float>(c.F)))
        .param(TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{static_cast<float>(c.M)}));
    return t;
}

TensorArg records_tensor(const char *sig, const Case &c, const std::vector<std::int32_t> &words) {
    const bool tcm = std::string(sig).find("@Fi") != std::string::npos;
    // Groups come before units in the dims, matching the order in which expected_records lays out
    // its records.
    return TensorArg(tcm ? "Fi" : "fi", {1, c.groups, c.units, c.M == 0 ? 64u : 128u}).data(words);
}

// One input channel block of weights for channel 0 that sum to s (|s| <= 32 * 127), others 0.
std::vector<std::int8_t> channel0_sum(std::uint32_t din, std::int32_t s) {
    std::vector<std::int8_t> w(std::size_t{din} * 32, 0);
    for (std::uint32_t i = 0; i < din && s != 0; ++i) {
        // Each input channel takes as much of s as fits in -127 to 127, so 256 becomes 127, 127,
        // 2. A sum beyond din * 127 would be cut short; 178481 needs 1406 channels, which is why
        // its row uses a depth of 1408.
        const std::int32_t v = std::max(-127, std::min(127, s));
        w[std::size_t{i} * 32] = static_cast<std::int8_t>(v);
        s -= v;
    }
    return w;
}

TEST(FusedBiasScale, RecordsFollowTheExactCorrection) {
    const Case cases[] = {
        {"mode 0", 0, 0, 77},
        {"mode 0, flag bit 4 multiplies the sums by 16", 0, 0x10, 4001},
        {"mode 1, flag bit 4 leaves the multiplier 1", 1, 0x10, 4001},
        {"flag bit 7 ignores the bias", 0, 0x80, 250},
        {"flag bit 7 in mode 1", 1, 0x80, 60000},
        {"zero point 0: no correction", 1, 0, 0},
        {"zero point 65536 counts as 0", 0, 0, 65536},
        {"only the zero point's low 16 bits count", 1, 0, 65536 + 300},
        {"mode 1 pairs and its 2^-24 rounding", 1, 0, 65535},
        {"mode 2: channel order, 32 zero words, 2^-16 rounding", 2, 0, 1234},
        {"two groups and two units", 0, 0, 199, 1, 96, 2, 2},
        {"mode 1 over two groups and units", 1, 0, 30000, 1, 32, 2, 2},
        {"a 3x3 filter sums every tap", 0, 0, 77, 3, 32, 1},
        {"a 3x3 filter in mode 1", 1, 0, 50000, 3, 64, 2},
        // S z = 256 * 32768 = 2^23: half rounds up to 1; S z = 178481 * 47 = 2^23 - 1 gives 0.
        {"a product of 2^23 rounds to 1", 1, 0, 32768, 1, 32, 1, 1, channel0_sum(32, 256)},
        {"a product of 2^23 - 1 rounds to 0", 1, 0, 47, 1, 1408, 1, 1, channel0_sum(1408, 178481)},
        {"a product of -2^23 rounds to 0", 1, 0, 32768, 1, 32, 1, 1, channel0_sum(32, -256)},
    };
    std::uint32_t seed = 3611;
    for (const char *sig : {kFused, kFusedTcm})
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << sig << ": " << c.what);
            const Drawn d = draw(c, seed++);
            const std::vector<std::int32_t> want = expected_records(c, d);
            // Random rows leave weights empty, so the size test picks the two hand-built depth-32
            // rows and the depth test picks the third.
            if (c.weights.size() == 32 * 32 || c.din == 1408) {
                // The rounding rows name their first channel's correction.
                const std::int32_t C = static_cast<std::int32_t>(d.bias[0]) - want[32];
                EXPECT_EQ(C, c.Z == 47 || c.weights[0] < 0 ? 0 : 1);
            }
            EXPECT_TRUE(tester(sig, c, d).output(records_tensor(sig, c, want)).run());
        }
}

TEST(FusedBiasScale, RecompileHookBringsTheNewZeroPoint) {
    // The zero point changes between two runs: the compiled entry keeps the one it read at compile unless
    // the graph's recompile pass asks the operator, which re-reads it.
    for (const std::int32_t M : {0, 1})
        for (const bool recompile : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "mode " << M << (recompile ? " recompiled" : ""));
            Case c{"", M, 0, 900, 1, 64, 2};
            const Drawn d = draw(c, 3630 + M);
            Case after = c;
            after.Z = 20000;
            // These are the records after the second run: those of zero point 20000 if the graph
            // was recompiled, otherwise still those of 900.
            const std::vector<std::int32_t> want = expected_records(recompile ? after : c, d);
            EXPECT_TRUE(tester(kFusedTcm, c, d)
                            .output(records_tensor(kFusedTcm, c, want))
                            .executions(2)
                            .between_executions([&](Graph &g, const Op &op) {
                                auto *z = const_cast<Tensor *>(op.get_input_output(3, true));
                                // Input 3 is the zero point, after weights, scale and bias. It is
                                // overwritten in place, so nothing but the recompile pass can make
                                // the compiled entry pick it up.
                                const float v = 20000.0f;
                                std::memcpy(z->raw_data(), &v, 4);
                                if (recompile) g.run_lists.compile_only_marked_for_recompile(g);
                            })
                            .run());
        }
}

TEST(FusedBiasScale, OperandsThatCannotHoldTheRecordsAreRefused) {
    struct Row {
        const char *what;
        std::uint32_t scale_words, bias_words, out_depth, groups;
        std::uint32_t flags = 0;
    };
    // Two groups in mode 0 need 64 scale words, 64 bias words and 64 output words per record, and
    // each of the first three rows halves one of these. The last row has enough scale and bias for
    // three groups, but weights for 64 of the 96 channels.
    const Row rows[] = {
        {"scale vectors past their tensor", 32, 64, 64, 2},
        {"bias vectors past their tensor", 64, 32, 64, 2},
        {"records past the output", 64, 64, 32, 2},
        {"output groups without weights", 96, 96, 64, 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        support::LogCapture log(2);
        Case c{"", 0, r.flags, 5, 1, 32, 2};
        Drawn d = draw(c, 3640);
        // The draw produced 64 words of each, so resizing to 32 makes the operand too short for
        // its second group.
        d.scale.resize(r.scale_words);
        d.bias.resize(r.bias_words);
        OpTester t = tester(kFused, c, d);
        if (r.groups == 3) {
            // Weights for two groups only.
            t = OpTester(kFused);
            t.param(TensorArg("xsb", {1, 1, 32, 64}).data(d.w))
                .param(TensorArg("fi", {1, 1, 1, r.scale_words}).data(std::vector<std::int32_t>(r.scale_words, 1)))
                .param(TensorArg("fs", {1, 1, 1, r.bias_words}).data(std::vector<std::int32_t>(r.bias_words, 1)))
                .param(scalar(5))
                .param(scalar(0))
                .param(scalar(0));
        }
        EXPECT_TRUE(t.output(TensorArg("fi", {1, r.groups, 1, r.out_depth})).expect_status(7).run());
        EXPECT_TRUE(log.contains("conv_fused_biasscale:120::ERROR:operands do not hold the fused bias-scale records\n"))
            << log.all();
    }
}

TEST(FusedBiasScale, DynamicFormAnswersByTheOutputStateAndNeverWrites) {
    // A full or partial output runs the uncompiled operator, which answers 7; an empty one
    // answers 0 and leaves the output as it was.
    struct Row {
        DynamicStatus state;
        int status;
    };
    // The state alone decides the answer here; the operands are the same in every row and would
    // fit a mode 0 record.
    const Row rows[] = {{DynamicStatus::Full, 7}, {DynamicStatus::Partial, 7}, {DynamicStatus::Empty, 0}};
    for (const char *sig : {"ConvLayer.bias_update_and_fused_shuffle_dyn@fi.xsb.fi.fs.t*3",
                            "ConvLayer.bias_update_and_fused_shuffle_dyn@Fi.Xsb.fi.fs.t*3"})
        for (const Row &r : rows) {
            SCOPED_TRACE(::testing::Message() << sig << " state " << int(r.state));
            Case c{"", 0, 0, 5, 1, 32, 1};
            const Drawn d = draw(c, 3650);
            const bool tcm = std::string(sig).find("@Fi") != std::string::npos;
            OpTester t(sig);
            t.param(TensorArg(tcm ? "Xsb" : "xsb", {1, 1, 32, 32}).data(d.w))
                .param(TensorArg("fi", {1, 1, 1, 32}).data(d.scale))
                .param(TensorArg("fs", {1, 1, 1, 32}).data(d.bias))
                .param(scalar(5))
                .param(scalar(0))
                .param(scalar(0))
                .output(TensorArg(tcm ? "Fi" : "fi", {1, 1, 1, 64}).data(std::vector<std::int32_t>(64, 0)))
                .dynamic_shapes()
                .before_execution([&](Graph &g) {
                    auto *out = const_cast<Tensor *>(fx::tested_op(g)->get_input_output(0, false));
                    // These 256 bytes are the 64 output words. Clearing them gives the expected
                    // zeros a known starting point, so they stand for an output left alone.
                    std::memset(out->raw_data(), 0, 256);
                    auto set = [&](auto *ct) {
                        if (ct != nullptr) ct->dynshape_ptr->set_state(r.state);
                        return ct != nullptr;
                    };
                    // The output is one of two concrete types depending on the signature. The cast
                    // to the other yields null and sets nothing, and the assertion fails if
                    // neither matches, so a run cannot go ahead with its state unset.
                    ASSERT_TRUE(set(dynamic_cast<ConcreteTensor<Tdefs::Int32> *>(out)) ||
                                set(dynamic_cast<ConcreteTensor<Tdefs::Int32_TCM> *>(out)));
                });
            EXPECT_TRUE(t.expect_status(r.status).run());
        }
}

} // namespace
