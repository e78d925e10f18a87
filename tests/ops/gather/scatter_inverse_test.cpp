// Inverse scatters against the rows the programme names: the run-encoded row replacement, with every run
// checked against the tensors, and the row accumulation with its requantization, computed exactly.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/inverse_programme_writer.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using fx::op::InverseProgramme;

constexpr std::uint32_t kRow = 4;

// Rows of 4 bytes: data row i holds 10 i + b, update row i 200 + i with b added.
std::vector<std::uint8_t> rows(std::uint32_t n, bool update) {
    std::vector<std::uint8_t> v;
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t b = 0; b < kRow; ++b)
            v.push_back(static_cast<std::uint8_t>(update ? 100 + 3 * i + b : 10 * i + b));
    return v;
}

// Output rows as (from data?, row number).
std::vector<std::uint8_t> assemble(const std::vector<std::pair<bool, std::uint32_t>> &picks, std::uint32_t out_rows) {
    std::vector<std::uint8_t> v(out_rows * kRow, 0);
    for (std::size_t r = 0; r < picks.size(); ++r)
        for (std::uint32_t b = 0; b < kRow; ++b)
            v[r * kRow + b] =
                static_cast<std::uint8_t>(picks[r].first ? 10 * picks[r].second + b : 100 + 3 * picks[r].second + b);
    return v;
}

OpTester inverse(const InverseProgramme &p, std::uint32_t data_rows, std::uint32_t upd_rows, std::uint32_t out_rows,
                 const std::vector<std::uint8_t> &want) {
    OpTester t("ScatterInverse@fB*2.fi.fB.t");
    t.param(TensorArg("fB", {1, 1, data_rows, kRow}).bytes(rows(data_rows, false)))
        .param(p.tensor())
        .param(TensorArg("fB", {1, 1, upd_rows, kRow}).bytes(rows(upd_rows, true)))
        .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({static_cast<float>(kRow)}))
        .output(TensorArg("fB", {1, 1, out_rows, kRow}).bytes(want));
    return t;
}

TEST(ScatterInverse, RunsTakeTheirRows) {
    using P = std::vector<std::pair<bool, std::uint32_t>>;
    // [-3, 0, 7, -2]: data 0-2, update 0, update 7, data 5-6.
    EXPECT_TRUE(inverse(InverseProgramme().word(-3).word(0).word(7).word(-2), 7, 8, 7,
                        assemble({{true, 0}, {true, 1}, {true, 2}, {false, 0}, {false, 7}, {true, 5}, {true, 6}}, 7))
                    .run_each_variant());
    // -513, 10: update rows 10-12; -259, 5: rows 5-8; a stride of 3 and one of -2.
    EXPECT_EQ(InverseProgramme().update_run(10, 3).words(), (std::vector<std::int32_t>{-513, 10}));
    EXPECT_EQ(InverseProgramme().strided_run(5, 4, 1).words(), (std::vector<std::int32_t>{-259, 5}));
    EXPECT_TRUE(
        inverse(InverseProgramme().update_run(10, 3).strided_run(5, 4, 1).strided_run(0, 3, 3).strided_run(9, 3, -2), 1,
                13, 13,
                assemble({{false, 10},
                          {false, 11},
                          {false, 12},
                          {false, 5},
                          {false, 6},
                          {false, 7},
                          {false, 8},
                          {false, 0},
                          {false, 3},
                          {false, 6},
                          {false, 9},
                          {false, 7},
                          {false, 5}},
                         13))
            .run());
    // -256, 1000: a thousand data rows; rows after the last run stay as they were (zero).
    P picks;
    for (std::uint32_t i = 0; i < 1000; ++i)
        picks.push_back({true, i});
    std::vector<std::uint8_t> want(1002 * kRow, 0);
    const std::vector<std::uint8_t> d = rows(1002, false);
    std::copy(d.begin(), d.begin() + 1000 * kRow, want.begin());
    EXPECT_TRUE(inverse(InverseProgramme().data_rows(1000), 1002, 1, 1002, want).run());
    // An empty programme leaves the output and succeeds.
    EXPECT_TRUE(inverse(InverseProgramme(), 2, 1, 2, std::vector<std::uint8_t>(2 * kRow, 0)).run());
}

// Malformed words and runs that would leave a tensor: "Bad run encoding", 255, earlier rows written.
TEST(ScatterInverse, BadProgrammesStop) {
    struct Case {
        const char *what;
        InverseProgramme p;
    };
    const Case cases[] = {
        {"a contiguous run word below -0x10000000", InverseProgramme().word(-1).word(-0x10000001).word(0)},
        {"-256 without its count", InverseProgramme().word(-1).word(-256)},
        {"a run word without its first row", InverseProgramme().word(-1).word(-513)},
        {"an update row past the updates", InverseProgramme().word(-1).word(4)},
        {"a data run past the output", InverseProgramme().word(-1).word(-5)},
        {"a strided run reaching below row 0", InverseProgramme().word(-1).strided_run(1, 3, -1)},
        {"a contiguous run past the updates", InverseProgramme().word(-1).update_run(2, 3)},
    };
    std::vector<std::uint8_t> want(4 * kRow, 0);
    for (std::uint32_t b = 0; b < kRow; ++b)
        want[b] = static_cast<std::uint8_t>(b);
    for (const Case &c : cases) {
        support::LogCapture log;
        EXPECT_TRUE(inverse(c.p, 4, 4, 4, want).expect_status(-1).compare_on_failure().run()) << c.what;
        EXPECT_TRUE(log.contains("scatternd_opt:86::ERROR:Bad run encoding\n")) << c.what << log.all();
    }
}

// Run codes [-2, 0, 2] with the list [4, 9] at data scale 0.5, offset 3 into an output at scale 0.25,
// offset 1 (ratio 2, exact): passed rows 2(c - 3) + 1, row 3 = 2(d + u4 + u9 - 9) + 1; the list [-1] passes
// every element through.
TEST(ScatterNDInverseAdd, PassAndSum) {
    const std::uint32_t n = 5, l = 6;
    std::vector<std::uint8_t> data(4 * l), upd(10 * l);
    for (std::uint32_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(10 + i);
    for (std::uint32_t i = 0; i < upd.size(); ++i)
        upd[i] = static_cast<std::uint8_t>(3 + i % 11);
    std::vector<std::uint8_t> want(n * l, 0);
    for (std::uint32_t i = 0; i < 3 * l; ++i)
        want[i] = static_cast<std::uint8_t>(2 * (data[i] - 3) + 1);
    for (std::uint32_t e = 0; e < l; ++e)
        want[3 * l + e] = static_cast<std::uint8_t>(2 * (data[3 * l + e] + upd[4 * l + e] + upd[9 * l + e] - 9) + 1);
    TensorArg out("fB", {1, 1, n, l});
    out.quant(0.25f, 1).bytes(want);
    EXPECT_TRUE(OpTester("ScatterNDInverse_Add@fB*2.fi*3.fB")
                    .param(TensorArg("fB", {1, 1, 4, l}).quant(0.5f, 3).bytes(data))
                    .param(TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({4, 9}))
                    .param(TensorArg("fi", {1, 1, 1, 3}).data<std::int32_t>({-2, 0, 2}))
                    .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({static_cast<std::int32_t>(l)}))
                    .param(TensorArg("fB", {1, 1, 10, l}).quant(0.5f, 3).bytes(upd))
                    .output(out)
                    .run_each_variant());
    EXPECT_TRUE(OpTester("ScatterNDInverse_Add@fB*2.fi*3.fB")
                    .param(TensorArg("fB", {1, 1, 4, l}).bytes(data))
                    .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({-1}))
                    .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({5}))
                    .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({static_cast<std::int32_t>(l)}))
                    .param(TensorArg("fB", {1, 1, 10, l}).bytes(upd))
                    .output(TensorArg("fB", {1, 1, 4, l}).bytes(data))
                    .run());
    // A list entry past the updates, and codes past the output: 255.
    for (const std::vector<std::int32_t> &codes : {std::vector<std::int32_t>{1}, std::vector<std::int32_t>{-6}}) {
        support::LogCapture log;
        EXPECT_TRUE(
            OpTester("ScatterNDInverse_Add@fB*2.fi*3.fB")
                .param(TensorArg("fB", {1, 1, 4, l}).bytes(data))
                .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({10}))
                .param(TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(codes.size())}).data<std::int32_t>(codes))
                .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({static_cast<std::int32_t>(l)}))
                .param(TensorArg("fB", {1, 1, 10, l}).bytes(upd))
                .output(TensorArg("fB", {1, 1, 4, l}))
                .expect_status(-1)
                .run());
        EXPECT_TRUE(log.contains("scatternd_opt:86::ERROR:Bad run encoding\n")) << log.all();
    }
}

// fp16 rows sum in single precision and round once: 1 + 2^-11 + 2^-11 is 1 + 2^-10, not 1.
TEST(ScatterNDInverseAdd, Fp16SumsRoundOnce) {
    EXPECT_TRUE(OpTester("ScatterNDInverse_Add@fe*2.fi*3.fe")
                    .param(TensorArg("fe", {1, 1, 1, 2}).data<std::uint16_t>({0x3C00, 0x4000}))
                    .param(TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({0, 1}))
                    .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({2}))
                    .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({2}))
                    .param(TensorArg("fe", {1, 1, 2, 2}).data<std::uint16_t>({0x1000, 0x3C00, 0x1000, 0xBC00}))
                    .output(TensorArg("fe", {1, 1, 1, 2}).data<std::uint16_t>({0x3C01, 0x4000}))
                    .run_each_variant());
}

} // namespace
