// The fp16 softmax kernels: fast forms against the scalar references bit for bit on every target, over
// seeded rows and blocks whose depths end inside a vector, a chunk or a column pair, with special codes
// among them, negative and zero factors, in-place rows, and nothing written past a row or outside the row
// of a block the kernel is given; then the references against a double-precision softmax over many rows,
// within the error that the exponential's cubic and the crouton form's one-step reciprocal allow.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_util.h"
#include "models/f16act_model.h"
#include "softmax_f16/softmax_f16.h"

namespace {

namespace k = kxn::f16smax;
namespace m = fx::f16model;
using Codes = std::vector<std::uint16_t>;

// Halves of both signs between 2^-6 and 8 (so that rows spread over the exponential's whole reduction),
// with an occasional zero, subnormal or, when asked, infinity or NaN.
std::uint16_t random_code(std::mt19937 &rng, bool specials) {
    static const std::uint16_t kSpecials[] = {0x0000, 0x8000, 0x0001, 0x83FF, 0x7C00, 0xFC00, 0x7E00, 0xFD01};
    const unsigned p = rng() % 64;
    if (p < 4 || (specials && p < 8)) return kSpecials[p];
    return static_cast<std::uint16_t>(((rng() & 1u) << 15) | (0x2000u + rng() % 0x2C00u));
}
Codes random_codes(std::mt19937 &rng, std::size_t n, bool specials) {
    Codes c(n);
    for (auto &x : c)
        x = random_code(rng, specials);
    return c;
}

constexpr float kBetas[] = {1.0f, 0.37f, 2.5f, -1.3f, 0.0f};
constexpr std::uint32_t kDepths[] = {1, 2, 3, 7, 8, 9, 15, 31, 32, 33, 40, 63, 64, 65, 100, 257};

using RowKernel = void (*)(std::uint16_t *, const std::uint16_t *, float, std::uint32_t);
struct RowForms {
    const char *name;
    RowKernel fast, ref;
};
const RowForms kRowForms[] = {{"softmax_hf_row", k::softmax_hf_row, k::ref::softmax_hf_row},
                              {"logsoftmax_hf_row", k::logsoftmax_hf_row, k::ref::logsoftmax_hf_row}};

KERNEL_TARGET_SUITE(F16SmaxKernel);

// Rows one code past an unaligned start, guarded on both sides, and the same rows in place.
TEST_P(F16SmaxKernel, RowsEqualTheReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const RowForms &f : kRowForms)
        for (const std::uint32_t d : kDepths)
            for (const float beta : kBetas)
                for (const bool specials : {false, true}) {
                    const Codes in = random_codes(rng, d + 2, specials);
                    Codes got(d + 2, 0x5A5A), want = got;
                    f.fast(got.data() + 1, in.data() + 1, beta, d);
                    f.ref(want.data() + 1, in.data() + 1, beta, d);
                    ASSERT_EQ(got, want) << f.name << " depth " << d << " beta " << beta << " specials " << specials;
                    EXPECT_EQ(got[0], 0x5A5A);
                    EXPECT_EQ(got[d + 1], 0x5A5A) << f.name << " wrote past depth " << d;
                    Codes inplace(in.begin() + 1, in.end() - 1);
                    f.fast(inplace.data(), inplace.data(), beta, d);
                    ASSERT_EQ(inplace, Codes(want.begin() + 1, want.end() - 1)) << f.name << " in place, depth " << d;
                }
}

// Blocks of `chunks` 2048-byte blocks, every code random (the rows and channels past depth included).
struct Blocks {
    std::vector<Codes> data;
    explicit Blocks(std::size_t n, std::uint16_t fill) : data(n, Codes(k::kBlockCodes, fill)) {}
    std::vector<void *> table() {
        std::vector<void *> t;
        for (Codes &b : data)
            t.push_back(b.data());
        return t;
    }
};
Blocks random_blocks(std::mt19937 &rng, std::size_t n, bool specials) {
    Blocks b(n, 0);
    for (Codes &c : b.data)
        c = random_codes(rng, k::kBlockCodes, specials);
    return b;
}

// Every row of column groups of one to four chunks: the fast form writes what the reference writes and
// leaves the other rows of the blocks alone.
TEST_P(F16SmaxKernel, CroutonRowsEqualTheReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const std::uint32_t d : {5u, 6u, 17u, 31u, 32u, 33u, 40u, 63u, 64u, 66u, 96u, 127u})
        for (const float beta : kBetas)
            for (const bool specials : {false, true}) {
                const std::size_t chunks = (d + 31) / 32;
                Blocks in = random_blocks(rng, chunks, specials);
                for (std::uint32_t row = 0; row < 8; ++row) {
                    Blocks got(chunks, 0x5A5A), want(chunks, 0x5A5A);
                    const float b = beta * k::kLog2e;
                    k::softmax_hf_crouton(got.table().data(), in.table().data(), b, d, 2 * row);
                    k::ref::softmax_hf_crouton(want.table().data(), in.table().data(), b, d, 2 * row);
                    for (std::size_t c = 0; c < chunks; ++c)
                        for (std::size_t i = 0; i < k::kBlockCodes; ++i) {
                            ASSERT_EQ(got.data[c][i], want.data[c][i]) << "depth " << d << " beta " << beta << " row "
                                                                       << row << " chunk " << c << " code " << i;
                            // Channels past depth in the last chunk are cleared.
                            const std::size_t ch = c * 32 + i % 64 / 2;
                            if (i / k::kRowCodes == row && ch >= d) {
                                ASSERT_EQ(want.data[c][i], 0) << "channel " << ch;
                            }
                            if (i / k::kRowCodes != row) {
                                ASSERT_EQ(got.data[c][i], 0x5A5A) << "row " << i / 128;
                            }
                        }
                }
            }
}

// Depths 1 to 4 over the first rows of a block, in place too.
TEST_P(F16SmaxKernel, SmallDepthBlocksEqualTheReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (std::uint32_t d = 1; d <= 4; ++d)
        for (const float beta : kBetas)
            for (std::uint32_t rows = 1; rows <= 8; ++rows) {
                Blocks in = random_blocks(rng, 1, rows % 2 == 0);
                Blocks got(1, 0x5A5A), want(1, 0x5A5A);
                k::softmax_hf_crouton_d4(got.data[0].data(), in.data[0].data(), beta * k::kLog2e, d, rows);
                k::ref::softmax_hf_crouton_d4(want.data[0].data(), in.data[0].data(), beta * k::kLog2e, d, rows);
                ASSERT_EQ(got.data[0], want.data[0]) << "depth " << d << " beta " << beta << " rows " << rows;
                for (std::size_t i = 0; i < rows * k::kRowCodes; ++i)
                    if (i % 64 / 2 >= d) {
                        ASSERT_EQ(want.data[0][i], 0) << "channel " << i % 64 / 2 << " cleared";
                    }
                for (std::size_t i = rows * k::kRowCodes; i < k::kBlockCodes; ++i)
                    ASSERT_EQ(got.data[0][i], 0x5A5A) << "rows " << rows << " code " << i;
                k::softmax_hf_crouton_d4(in.data[0].data(), in.data[0].data(), beta * k::kLog2e, d, rows);
                for (std::size_t i = 0; i < rows * k::kRowCodes; ++i)
                    ASSERT_EQ(in.data[0][i], want.data[0][i]) << "in place, depth " << d << " code " << i;
            }
}

// ---- the references against double precision ----

// The unit in the last place of a half of magnitude v (the subnormal unit below 2^-14).
double half_ulp(double v) {
    const double a = std::fabs(v);
    if (a < 0x1p-14) return 0x1p-24;
    return std::ldexp(1.0, std::ilogb(a) - 10);
}

struct Worst {
    double ulps = 0;
    std::string where;
    // Past an absolute allowance slack, in half units of want.
    void see(double got, double want, const std::string &what, double slack = 0) {
        const double u = std::fmax(std::fabs(got - want) - slack, 0.0) / half_ulp(want);
        if (u > ulps) {
            ulps = u;
            where = what + " got " + std::to_string(got) + " want " + std::to_string(want);
        }
    }
};

std::vector<double> values(const Codes &c, std::size_t at, std::size_t n, std::size_t stride) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = m::value(c[at + i * stride]);
    return x;
}
// beta (x - M) and the log of the sum of their exponentials, in double.
std::vector<double> scaled(const std::vector<double> &x, double beta, double &log_sum) {
    double top = -INFINITY;
    for (const double v : x)
        top = std::fmax(top, beta * v);
    std::vector<double> t(x.size());
    double s = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        s += std::exp(t[i] = beta * x[i] - top);
    log_sum = std::log(s);
    return t;
}

// The errors over many rows, in half units of the exact value: the flat forms within 2 (two roundings to
// half, the cubic's 1.4e-5 relatively times at most 2^4 where the result is not far below the subnormal
// unit), the crouton form within 5 (the one-step reciprocal square root adds up to 0.18 % relatively). The
// log-softmax's ln S also carries the single-precision sum's rounding, up to depth x 2^-24 of S absolutely,
// which outputs near 0 (a dominant input) show.
TEST(F16SmaxAccuracy, ReferencesAreWithinAFewHalfUnitsOfDoublePrecision) {
    std::mt19937 rng(0xF16E);
    Worst soft, logsoft, crouton;
    for (int t = 0; t < 400; ++t) {
        const std::uint32_t d = kDepths[t % std::size(kDepths)];
        const float beta = std::array<float, 4>{1.0f, 0.37f, 2.5f, -1.3f}[t % 4];
        const Codes in = random_codes(rng, d, false);
        Codes out(d);
        double ls = 0;
        const std::vector<double> z = scaled(values(in, 0, d, 1), beta, ls);
        k::ref::softmax_hf_row(out.data(), in.data(), beta, d);
        for (std::size_t i = 0; i < d; ++i)
            soft.see(m::value(out[i]), std::exp(z[i] - ls), "softmax depth " + std::to_string(d));
        k::ref::logsoftmax_hf_row(out.data(), in.data(), beta, d);
        for (std::size_t i = 0; i < d; ++i)
            logsoft.see(m::value(out[i]), z[i] - ls, "logsoftmax depth " + std::to_string(d), d * 0x1p-24);
        if (d < 5) continue;
        const std::size_t chunks = (d + 31) / 32;
        Blocks bin = random_blocks(rng, chunks, false), bout(chunks, 0);
        k::ref::softmax_hf_crouton(bout.table().data(), bin.table().data(), beta * k::kLog2e, d, 2 * (t % 8));
        for (unsigned col = 0; col < 4; ++col) {
            const std::size_t at = (t % 8) * 128 + (col / 2) * 64 + col % 2;
            std::vector<double> x(d);
            for (std::uint32_t c = 0; c < d; ++c)
                x[c] = m::value(bin.data[c / 32][at + 2 * (c % 32)]);
            const std::vector<double> zc = scaled(x, beta, ls);
            for (std::uint32_t c = 0; c < d; ++c)
                crouton.see(m::value(bout.data[c / 32][at + 2 * (c % 32)]), std::exp(zc[c] - ls),
                            "crouton depth " + std::to_string(d));
        }
    }
    EXPECT_LE(soft.ulps, 2.0) << soft.where;
    EXPECT_LE(logsoft.ulps, 2.0) << logsoft.where;
    EXPECT_LE(crouton.ulps, 5.0) << crouton.where;
    std::printf("worst half units: softmax %.2f, log-softmax %.2f, crouton %.2f\n", soft.ulps, logsoft.ulps,
                crouton.ulps);
}

} // namespace
