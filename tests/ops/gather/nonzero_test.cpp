// Non-zero against the coordinates listed from the input directly: every element that is not zero, in
// row-major order, the last entry repeated to N, -1 everywhere when there is none; the scatter forms in
// [N][k], the sort-compaction forms in [k][N].

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;

// Entries of k coordinates (the last k of b, h, w, d) laid out [N][k] (rows) or [k][N].
std::vector<std::int32_t> model(const Dims &d, const std::vector<bool> &nz, std::uint32_t n_out, std::uint32_t k,
                                bool rows) {
    std::vector<std::vector<std::int32_t>> entries;
    for (std::uint32_t i = 0; i < nz.size() && entries.size() < n_out; ++i) {
        if (!nz[i]) continue;
        const std::int32_t c[4] = {static_cast<std::int32_t>(i / d[3] / d[2] / d[1]),
                                   static_cast<std::int32_t>(i / d[3] / d[2] % d[1]),
                                   static_cast<std::int32_t>(i / d[3] % d[2]), static_cast<std::int32_t>(i % d[3])};
        entries.emplace_back(c + 4 - k, c + 4);
    }
    std::vector<std::int32_t> out(std::size_t{n_out} * k, -1);
    if (entries.empty()) return out;
    while (entries.size() < n_out)
        entries.push_back(entries.back());
    for (std::uint32_t e = 0; e < n_out; ++e)
        for (std::uint32_t j = 0; j < k; ++j)
            out[rows ? e * k + j : j * n_out + e] = entries[e][j];
    return out;
}

TensorArg u8_input(const Dims &d, const std::vector<std::uint8_t> &codes, std::int32_t zero) {
    return TensorArg("FB", d).quant(1.0f, zero).bytes(codes);
}

// The worked example: zero point 5, codes (5, 7, 5, 5, 5, 9) over [1, 1, 2, 3].
TEST(NonZero, WorkedExampleInBothLayouts) {
    const Dims d = {1, 1, 2, 3};
    const TensorArg in = u8_input(d, {5, 7, 5, 5, 5, 9}, 5);
    const std::vector<std::int32_t> rows = {0, 1, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2};
    const std::vector<std::int32_t> cols = {0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
    for (const char *name : {"NonZero@Fi.FB", "NonZero.fast@Fi.FB"})
        EXPECT_TRUE(OpTester(name).param(in).output(TensorArg("Fi", {1, 1, 6, 2}).data<std::int32_t>(rows)).run())
            << name;
    for (const char *name : {"NonZero.non.tcm@Fi.FB", "NonZero.non.tcm.fast@Fi.FB"})
        EXPECT_TRUE(OpTester(name).param(in).output(TensorArg("Fi", {1, 1, 2, 6}).data<std::int32_t>(cols)).run())
            << name;
    EXPECT_TRUE(
        OpTester("NonZero@Fs.FB").param(in).output(TensorArg("Fs", {1, 1, 6, 2}).data<std::int32_t>(rows)).run());
    // All zero: -1 everywhere.
    const TensorArg zeros = u8_input(d, {5, 5, 5, 5, 5, 5}, 5);
    for (const char *name : {"NonZero@Fi.FB", "NonZero.non.tcm@Fi.FB"}) {
        const bool rows = std::string(name).find("non.tcm") == std::string::npos;
        EXPECT_TRUE(OpTester(name)
                        .param(zeros)
                        .output(TensorArg("Fi", rows ? Dims{1, 1, 6, 2} : Dims{1, 1, 2, 6})
                                    .data<std::int32_t>(std::vector<std::int32_t>(12, -1)))
                        .run())
            << name;
    }
    // k above 4 is refused.
    EXPECT_TRUE(
        OpTester("NonZero.non.tcm@Fi.FB").param(in).output(TensorArg("Fi", {1, 1, 6, 2})).expect_status(7).run());
}

// Many elements over every form and width: 130 non-zero u8 codes among 300 (two chunks of 128 and more,
// five 64-lane sorts), power-of-two dims through the fast decoders and odd dims through the general one,
// N below the count (stopped at N), above it (tail filled) and equal.
TEST(NonZero, EveryFormListsTheSameEntries) {
    struct Shape {
        Dims d;
        std::uint32_t n_out, k;
    };
    for (const Shape &s : {Shape{{1, 3, 10, 10}, 150, 3}, Shape{{2, 4, 8, 16}, 130, 4}, Shape{{2, 4, 8, 16}, 100, 2},
                           Shape{{1, 1, 5, 60}, 130, 1}}) {
        const std::uint32_t n = s.d[0] * s.d[1] * s.d[2] * s.d[3];
        std::vector<bool> nz(n, false);
        std::vector<std::uint8_t> b(n, 3);
        std::vector<std::uint16_t> h(n, 3), f(n, 0x8000);
        std::uint32_t placed = 0;
        for (std::uint32_t i = 0; i < n && placed < 130; ++i)
            if ((i * 7) % 5 < 2 || i > n - 20) {
                nz[i] = true, ++placed;
                b[i] = static_cast<std::uint8_t>(4 + i % 200);
                h[i] = static_cast<std::uint16_t>(1000 + i);
                f[i] = i % 3 == 0 ? 0x7E00 : static_cast<std::uint16_t>(0x3C00 + i % 512); // NaN counts
            }
        for (const bool rows : {true, false}) {
            const Dims od = rows ? Dims{1, 1, s.n_out, s.k} : Dims{1, 1, s.k, s.n_out};
            const std::vector<std::int32_t> want = model(s.d, nz, s.n_out, s.k, rows);
            const std::string base = rows ? "NonZero" : "NonZero.non.tcm";
            for (const char *fast : {"", ".fast"}) {
                const std::string name = base + fast;
                SCOPED_TRACE(name + " " + std::to_string(s.d[3]) + " " + std::to_string(s.n_out));
                EXPECT_TRUE(
                    OpTester(name + "@Fi.FB").param(u8_input(s.d, b, 3)).output(TensorArg("Fi", od).data(want)).run());
                EXPECT_TRUE(OpTester(name + "@Fi.FH")
                                .param(TensorArg("FH", s.d).quant(1.0f, 3).data<std::uint16_t>(h))
                                .output(TensorArg("Fi", od).data(want))
                                .run());
                EXPECT_TRUE(OpTester(name + "@Fi.Fe")
                                .param(TensorArg("Fe", s.d).data<std::uint16_t>(f))
                                .output(TensorArg("Fi", od).data(want))
                                .guard_buffers()
                                .run());
            }
        }
    }
}

// The reference form picks k from the input's dims and counts NaN as zero; -0 is zero in every form.
TEST(NonZero, ReferenceForm) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(OpTester("NonZero.ref@t*2")
                    .param(TensorArg("ff", {1, 1, 1, 5}).data<float>({0.0f, 2.0f, nan, -0.0f, -1.0f}))
                    .output(TensorArg("fi", {1, 1, 3, 1}).data<std::int32_t>({1, 4, 4}))
                    .run());
    EXPECT_TRUE(OpTester("NonZero.ref@t*2")
                    .param(TensorArg("ff", {2, 1, 1, 1}).data<float>({0.0f, 3.0f}))
                    .output(TensorArg("fi", {1, 1, 2, 4}).data<std::int32_t>({1, 0, 0, 0, 1, 0, 0, 0}))
                    .run());
    EXPECT_TRUE(OpTester("NonZero.ref@t*2")
                    .param(TensorArg("ff", {1, 1, 1, 2}).data<float>({0.0f, nan}))
                    .output(TensorArg("fi", {1, 1, 2, 1}).data<std::int32_t>({-1, -1}))
                    .run());
    EXPECT_TRUE(OpTester("NonZero@Fi.Fe")
                    .param(TensorArg("Fe", {1, 1, 1, 3}).data<std::uint16_t>({0x8000, 0x7E00, 0x0000}))
                    .output(TensorArg("Fi", {1, 1, 2, 1}).data<std::int32_t>({1, 1}))
                    .run());
}

} // namespace
