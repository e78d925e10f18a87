// The 16-bit top-k forms (k = 64, and 64 < k <= 128) restored by their type signatures, over quantized codes and
// fp16 rows, against the contract: the first k of the row by value (descending, or ascending for the smallest
// forms), the larger position first among equal values, fp16 ties broken by the position read as a signed
// 16-bit number; past a short row the forms' fill entries. Exactly k entries are written; rows longer than
// 65535, a k outside 65..128 and output rows off a 128-byte boundary are refused with the outputs as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Halves = std::vector<std::uint16_t>;
using Ints = std::vector<std::int32_t>;
constexpr int kFailedExecution = -1;

struct Want {
    Halves values;
    Ints positions;
};

// Per row of d elements, the first k by the contract; fill entries past the row.
Want model(const Halves &x, std::uint32_t d, std::uint32_t k, std::uint32_t K, bool largest, bool fp16) {
    Want w;
    for (std::size_t r = 0; r * d < x.size(); ++r) {
        std::vector<std::uint32_t> e(d);
        for (std::uint32_t i = 0; i < d; ++i)
            e[i] = i;
        const auto tie = [&](std::uint32_t p) { // the rank of the position among equal values
            const std::uint32_t field = largest ? p : d - p;
            return fp16 ? std::int32_t(std::int16_t(field)) : std::int32_t(field);
        };
        std::stable_sort(e.begin(), e.end(), [&](std::uint32_t a, std::uint32_t b) {
            const std::uint16_t va = x[r * d + a], vb = x[r * d + b];
            if (va != vb) {
                const double fa = fp16 ? double(float(Float16::from_bits(va))) : va,
                             fb = fp16 ? double(float(Float16::from_bits(vb))) : vb;
                return largest ? fa > fb : fa < fb;
            }
            return largest ? tie(a) > tie(b) : tie(a) < tie(b);
        });
        for (std::uint32_t j = 0; j < K; ++j) {
            if (j >= k) {
                w.values.push_back(0), w.positions.push_back(0); // not written
            } else if (j < d) {
                w.values.push_back(x[r * d + e[j]]), w.positions.push_back(std::int32_t(e[j]));
            } else if (fp16) {
                w.values.push_back(largest ? 0xFC00 : 0x7C00), w.positions.push_back(largest ? 0 : std::int32_t(d));
            } else {
                w.values.push_back(largest ? 0 : 65535), w.positions.push_back(largest ? 0 : std::int32_t(d) - 65535);
            }
        }
    }
    return w;
}

OpTester tester(const std::string &sig, const Halves &x, std::uint32_t rows, std::uint32_t d, int k, std::uint32_t K,
                const Want &w) {
    const auto codes = *fx::signature_codes(sig);
    const bool fp16 = codes[0].back() == 'e';
    OpTester t(sig);
    TensorArg in(codes[2], {1, 1, rows, d});
    if (!fp16) in.quant(1.0f, 0);
    t.param(in.data(x));
    if (codes.size() > 3) t.param(TensorArg(codes[3], {1, 1, 1, 1}).data(Ints{k}));
    TensorArg v(codes[0], {1, 1, rows, K});
    if (!fp16) v.quant(1.0f, 0);
    t.output(v.data(w.values)).output(TensorArg(codes[1], {1, 1, rows, K}).data(w.positions));
    return t;
}

TEST(Topk16, EveryFormFollowsTheContract) {
    support::Rng rng(0x70C6, support::Rng::test_name_salt());
    for (const char *name : {"topk_16_k64", "topk_16_k64_smallest", "topk_16_k64to128", "topk_16_k64to128_smallest"})
        for (const std::string &sig : fx::registered_variants(name)) {
            const bool largest = sig.find("smallest") == std::string::npos;
            const bool fp16 = (*fx::signature_codes(sig))[0].back() == 'e',
                       wide = sig.find("to128") != std::string::npos;
            for (const std::uint32_t d : {10u, 64u, 100u, 150u, 257u, 1000u})
                for (const int k : wide ? std::vector<int>{100, 128} : std::vector<int>{64}) {
                    const std::uint32_t rows = 3, K = wide ? 128 : 64;
                    Halves x(rows * d);
                    for (auto &v : x)
                        v = fp16 ? Float16(float(rng.uniform<int>(-30, 30)) * 0.25f + 0.125f).bits
                                 : static_cast<std::uint16_t>(rng.uniform<unsigned>(0, 40) * 1600);
                    const Want w = model(x, d, std::uint32_t(k), K, largest, fp16);
                    EXPECT_TRUE(tester(sig, x, rows, d, k, K, w).run()) << sig << " d " << d << " k " << k;
                }
        }
}

TEST(Topk16, RowsThatThePartPins) {
    const Halves equal(100, 77);
    Want eq;
    for (int p = 99; p >= 36; --p)
        eq.values.push_back(77), eq.positions.push_back(p);
    EXPECT_TRUE(tester("topk_16_k64@fH.fi.fH", equal, 1, 100, 64, 64, eq).run());
    EXPECT_TRUE(tester("topk_16_k64_smallest@fH.fi.fH", equal, 1, 100, 64, 64, eq).run());

    Halves ten(10);
    for (std::uint16_t i = 0; i < 10; ++i)
        ten[i] = static_cast<std::uint16_t>(1000 - 7 * i);
    Want short_row;
    for (int p = 9; p >= 0; --p)
        short_row.values.push_back(ten[p]), short_row.positions.push_back(p);
    for (int j = 10; j < 64; ++j)
        short_row.values.push_back(65535), short_row.positions.push_back(10 - 65535);
    EXPECT_TRUE(tester("topk_16_k64_smallest@fH.fi.fH", ten, 1, 10, 64, 64, short_row).run());

    // Positions from 32768 on rank below position 0 among equal fp16 values.
    const Halves many(33000, Float16(1.5f).bits);
    Want wrap;
    for (int p = 32767; p >= 32704; --p)
        wrap.values.push_back(Float16(1.5f).bits), wrap.positions.push_back(p);
    EXPECT_TRUE(tester("topk_16_k64@fe.fi.fe", many, 1, 33000, 64, 64, wrap).run());
}

TEST(Topk16, OperandsPastTheLimitsAreRefused) {
    const struct {
        const char *what, *sig;
        std::uint32_t rows, d;
        int k;
        std::uint32_t K;
    } cases[] = {
        {"a row of 65536", "topk_16_k64@fH.fi.fH", 1, 65536, 64, 64},
        {"k of 64", "topk_16_k64to128@fH.fi.fH.fi", 1, 200, 64, 128},
        {"k of 129", "topk_16_k64to128@fe.fi.fe.fi", 1, 200, 129, 128},
        {"output rows of 100", "topk_16_k64to128@fH.fi.fH.fi", 2, 200, 100, 100},
        {"outputs shorter than k", "topk_16_k64to128@fH.fi.fH.fi", 1, 200, 128, 100},
    };
    for (const auto &c : cases) {
        support::LogCapture log(0);
        const Want w{Halves(std::size_t(c.rows) * c.K, 0), Ints(std::size_t(c.rows) * c.K, 0)};
        auto t = tester(c.sig, Halves(std::size_t(c.rows) * c.d, 5), c.rows, c.d, c.k, c.K, w);
        EXPECT_TRUE(t.expect_status(kFailedExecution).compare_on_failure().run()) << c.what;
        EXPECT_FALSE(log.lines().empty()) << c.what;
    }
}

} // namespace
