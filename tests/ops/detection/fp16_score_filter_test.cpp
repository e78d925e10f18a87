// The half score filter's rows as a table of cases: the threshold scalar, which scores the compact form
// keeps (strictly above the threshold; raised by -t for a negative one), the order of the ".non.tcm"
// compact instance, and the dense form's sign-extended words; and the half score select's dense path,
// which keeps a score equal to the threshold that the compact filter drops.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "support/detection_fixture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using fx::detection::half_bits;

struct Case {
    const char *what;
    float threshold;
    std::vector<std::uint16_t> scores; // one row
    std::uint16_t out3;
    std::vector<std::uint32_t> kept_positions; // in output order
    std::vector<std::uint16_t> kept_bits;      // the words' score bits, in the same order
};

std::uint16_t h(float v) {
    return half_bits(v);
}

OpTester compact_tester(const char *key, const Case &c) {
    const auto D = static_cast<std::uint32_t>(c.scores.size());
    std::vector<std::int32_t> words(D, 0);
    for (std::size_t i = 0; i < c.kept_positions.size(); ++i)
        words[i] = static_cast<std::int32_t>((c.kept_positions[i] << 16) | c.kept_bits[i]);
    OpTester t(key);
    t.output(TensorArg("Fi", {1, 1, 1, D}).data<std::int32_t>(words))
        .output(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({static_cast<std::int32_t>(c.kept_positions.size())}))
        .output(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
        .output(TensorArg("fe", {1, 1, 1, 1}).data<std::uint16_t>({c.out3}))
        .input(TensorArg("Fe", {1, 1, 1, D}).data<std::uint16_t>(c.scores))
        .param(fx::detection::float_scalar(c.threshold));
    return t;
}

TEST(Fp16ScoreFilter, CompactRowsAndThresholds) {
    const Case cases[] = {
        {"a score equal to the threshold is not kept", 0.5f, {h(0.5f), h(0.75f), h(0.25f)}, h(0.5f), {1}, {h(0.75f)}},
        {"negative threshold raises every score",
         -1.0f,
         {h(-0.5f), h(-1.0f), h(-2.0f), h(0.25f)},
         0,
         {0, 3},
         {h(0.5f), h(1.25f)}},
        {"a threshold past the half range is infinity",
         70000.0f,
         {0x7C00, 0x7E00, h(60000.0f), 0xFE00},
         0x7C00,
         {1},
         {0x7E00}},
        {"negative zero never passes", 0.0f, {0x8000, 0x0000, 0x0001, h(-3.0f)}, 0, {2}, {0x0001}},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(compact_tester("ScoreFilter@Fi.fi*2.fe.Fe.ff", c).guard_buffers().run()) << c.what;
}

TEST(Fp16ScoreFilter, SortedInstanceOrdersOddThenEvenDescendingPerChunk) {
    // Positions 1, 2, 5 and 6 of the first chunk and 64, 65 of the second are kept.
    std::vector<std::uint16_t> scores(70, h(0.125f));
    std::vector<std::uint32_t> pos;
    for (std::uint32_t k : {1u, 2u, 5u, 6u, 64u, 65u})
        scores[k] = h(0.75f);
    Case plain{"ascending", 0.5f, scores, h(0.5f), {1, 2, 5, 6, 64, 65}, std::vector<std::uint16_t>(6, h(0.75f))};
    Case sorted = plain;
    sorted.kept_positions = {5, 1, 6, 2, 65, 64};
    // The .tcm name compacts from main-memory scores as well as from TCM ones.
    for (const char *key :
         {"ScoreFilter@Fi.fi*2.fe.Fe.ff", "ScoreFilter.tcm@Fi.fi*2.fe.Fe.ff", "ScoreFilter.tcm@Fi.fi*2.fe*2.ff"}) {
        OpTester t = compact_tester(key, plain);
        EXPECT_TRUE(t.recode_for(key)) << key;
        EXPECT_TRUE(t.run()) << key;
    }
    EXPECT_TRUE(compact_tester("ScoreFilter.non.tcm@Fi.fi*2.fe.Fe.ff", sorted).run());
}

// Random rows of every length around the 64-position chunk and its two 32-word groups, against the order of
// each compact instance written out here: ascending positions, or per chunk the selected odd positions
// descending, then the even ones descending. A position is selected when its bits, read as a signed 16-bit
// number, are above the threshold's.
TEST(Fp16ScoreFilter, CompactInstancesOrderRandomRowsOfEveryLength) {
    support::Rng rng(0xF16Du, support::Rng::test_name_salt());
    const std::uint16_t pool[] = {h(0.5f), h(0.25f), h(0.75f),    h(-0.5f),
                                  0x8000,  0x0000,   0x0001,      0x7C00,
                                  0x7E00,  0xFE00,   h(60000.0f), static_cast<std::uint16_t>(h(0.5f) + 1)};
    for (std::uint32_t D : {1u, 2u, 31u, 32u, 33u, 63u, 64u, 65u, 97u, 128u, 200u})
        for (float threshold : {0.5f, 0.0f}) {
            Case plain{"ascending", threshold, {}, h(threshold), {}, {}};
            for (std::uint32_t k = 0; k < D; ++k)
                plain.scores.push_back(pool[rng.uniform<std::size_t>(0, std::size(pool) - 1)]);
            const auto kept = [&](std::uint32_t k) {
                return static_cast<std::int16_t>(plain.scores[k]) > static_cast<std::int16_t>(h(threshold));
            };
            Case sorted = plain;
            for (std::uint32_t k = 0; k < D; ++k)
                if (kept(k)) {
                    plain.kept_positions.push_back(k);
                    plain.kept_bits.push_back(plain.scores[k]);
                }
            for (std::uint32_t c0 = 0; c0 < D; c0 += 64)
                for (std::uint32_t parity : {1u, 0u})
                    for (std::uint32_t k = std::min(D, c0 + 64); k-- > c0;)
                        if ((k - c0) % 2 == parity && kept(k)) {
                            sorted.kept_positions.push_back(k);
                            sorted.kept_bits.push_back(plain.scores[k]);
                        }
            EXPECT_TRUE(compact_tester("ScoreFilter@Fi.fi*2.fe.Fe.ff", plain).guard_buffers().run()) << D;
            EXPECT_TRUE(compact_tester("ScoreFilter.non.tcm@Fi.fi*2.fe.Fe.ff", sorted).guard_buffers().run()) << D;
        }
}

TEST(Fp16ScoreFilter, DenseWordsAreSignExtendedBits) {
    const std::vector<std::uint16_t> scores = {h(0.5f), h(-0.5f), 0x8000, 0x7E00};
    std::vector<std::int32_t> words;
    for (std::uint16_t s : scores)
        words.push_back(static_cast<std::int16_t>(s));
    for (const char *key : {"ScoreFilter@fi*3.fe*2.ff", "ScoreFilter.non.tcm@fi*3.fe*2.ff"}) {
        OpTester t(key);
        t.output(TensorArg("fi", {1, 1, 1, 4}).data<std::int32_t>(words))
            .output(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
            .output(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({1}))
            .output(TensorArg("fe", {1, 1, 1, 1}).data<std::uint16_t>({h(0.25f)}))
            .input(TensorArg("fe", {1, 1, 1, 4}).data<std::uint16_t>(scores))
            .param(fx::detection::float_scalar(0.25f));
        EXPECT_TRUE(t.guard_buffers().run()) << key;
    }
}

TEST(Fp16ScoreFilter, DenseSelectKeepsTheScoreEqualToTheThreshold) {
    // The dense words of one class row {0.5, 0.25} with threshold 0.5: the select keeps the 0.5 (>=).
    std::vector<std::int32_t> out0(8, 0);
    const float half = 0.5f;
    out0[0] = 0;
    out0[1] = 0;
    out0[2] = 0;
    std::memcpy(&out0[3], &half, 4);
    OpTester t("ScoreSelect.reg@fi*2.ff.fi*3.ff.fe.t*6");
    t.output(TensorArg("fi", {1, 1, 1, 8}).data<std::int32_t>(out0))
        .output(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({1}))
        .input(TensorArg("ff", {1, 1, 1, 4}).data<float>({0, 0, 1, 1}))
        .input(TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({h(0.5f), h(0.25f)}))
        .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
        .param(fx::detection::int_scalar(1))
        .param(fx::detection::float_scalar(0.5f))
        .param(fx::detection::half_scalar(0.5f));
    for (float v : {-1.0f, 0.0f, 1.0f, 0.0f, 0.0f, -1.0f})
        t.param(fx::detection::float_scalar(v));
    EXPECT_TRUE(t.run());
}

} // namespace
