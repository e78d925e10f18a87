// The 8-bit top-k forms for k up to 256 (Top256, N256, N128) restored by their type signatures, against the
// family's contract over each form's depth range (random codes, ties likely, several rows at the outputs' own
// extents); what each writes past a short row (N128 the empty entry, N256 nothing); the rows the contract pins;
// and rows or k outside a form's range refused with the outputs as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ops/topk/topk_model.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
using fx::OpTester;
using fx::TensorArg;
using Bytes = std::vector<std::uint8_t>;
using Ints = std::vector<std::int32_t>;
constexpr int kFailedExecution = -1;

struct Form {
    const char *name;
    std::vector<std::uint32_t> depths, ks;
};

// The contract's rows, with what the form writes past a short row: N128 the empty entries after the row's
// elements, N256 nothing (the outputs start zeroed).
void expected(const Bytes &x, std::uint32_t D, std::uint32_t k, bool largest, bool n256, Bytes &vals, Ints &idx) {
    topk_fx::model<std::uint8_t>(x, D, k, largest, largest ? 0 : 255, vals, idx);
    if (k <= D) return;
    for (std::size_t r = 0; r < x.size() / D; ++r) {
        const auto v = vals.begin() + r * k;
        const auto i = idx.begin() + r * k;
        std::rotate(v, v + (k - D), v + k);
        std::rotate(i, i + (k - D), i + k);
        if (n256) std::fill(v + D, v + k, 0), std::fill(i + D, i + k, 0);
    }
}

TEST(TopkPlanes, EveryFormFollowsTheContract) {
    support::Rng rng(0x70C9, support::Rng::test_name_salt());
    const Form forms[] = {{"Top256", {256, 300, 1000}, {1, 16, 100, 256}},
                          {"Top256.tcm", {513}, {7}},
                          {"Top256_smallest", {256, 300, 1000}, {1, 16, 100, 256}},
                          {"Top256_N256", {129, 200, 256}, {1, 4, 100, 210}},
                          {"Top256_N256.tcm", {131}, {33}},
                          {"Top256_N256_smallest", {129, 200, 256}, {1, 4, 100, 210}},
                          {"Top256_N128", {1, 7, 64, 128}, {1, 5, 100, 128}},
                          {"Top256_N128.tcm", {90}, {100}},
                          {"Top256_N128_smallest", {1, 7, 64, 128}, {1, 5, 100, 128}}};
    for (const Form &f : forms)
        for (const std::string &sig : fx::registered_variants(f.name)) {
            const bool largest = sig.find("smallest") == std::string::npos;
            const bool n256 = sig.find("N256") != std::string::npos;
            const auto codes = *fx::signature_codes(sig);
            for (const std::uint32_t D : f.depths)
                for (const std::uint32_t k : f.ks) {
                    const Dims dd{1, 2, 3, D}, od{1, 2, 3, k};
                    Bytes x(count(dd)), vals;
                    for (auto &v : x)
                        v = static_cast<std::uint8_t>(rng.uniform<unsigned>(0, 24) * 10 + 5);
                    Ints idx;
                    expected(x, D, k, largest, n256, vals, idx);
                    OpTester t(sig);
                    t.param(TensorArg(codes[2], dd).quant(0.1f, 7).data(x));
                    t.param(TensorArg(codes[3], {1, 1, 1, 1}).data(Ints{std::int32_t(k)}));
                    t.output(TensorArg(codes[0], od).quant(0.1f, 7).data(vals))
                        .output(TensorArg(codes[1], od).data(idx));
                    if (codes[0] == "fB") t.guard_buffers();
                    EXPECT_TRUE(t.run()) << sig << " D " << D << " k " << k;
                }
        }
}

// Long rows through many tiles (a last tile of 1, of 255, none) against the selection by code counts and a
// partial sort of packed keys: the code above the depth index (its complement in the smallest form).
TEST(TopkPlanes, LongRowsEqualTheExactSelection) {
    support::Rng rng(0x70CA, support::Rng::test_name_salt());
    for (const bool largest : {true, false})
        for (const std::uint32_t D : {4097u, 8400u, 65535u, 65536u})
            for (const std::uint32_t k : {1u, 37u, 256u}) {
                const Dims dd{1, 1, 2, D}, od{1, 1, 2, k};
                Bytes x(count(dd)), vals;
                // Few codes near the wanted end, so that the k-th best code ties across many tiles.
                for (auto &v : x)
                    v = static_cast<std::uint8_t>(rng.uniform<unsigned>(0, 3) == 0 ? rng.uniform<unsigned>(0, 255)
                                                                                   : (largest ? 250 : 5));
                Ints idx;
                for (std::uint32_t r = 0; r < 2; ++r) {
                    // The least code with the larger index first is the greatest key of the complemented codes.
                    std::vector<std::uint32_t> keys(D);
                    for (std::uint32_t d = 0; d < D; ++d)
                        keys[d] = std::uint32_t(largest ? x[r * D + d] : 255 - x[r * D + d]) << 16 | d;
                    topk_fx::best_first<true>(keys.data(), keys.data() + D, k, 16);
                    for (std::uint32_t j = 0; j < k; ++j) {
                        const std::uint32_t code = keys[j] >> 16;
                        vals.push_back(static_cast<std::uint8_t>(largest ? code : 255 - code));
                        idx.push_back(std::int32_t(keys[j] & 0xFFFFu));
                    }
                }
                const std::string sig = largest ? "Top256@fB.fi.fB.fi" : "Top256_smallest@fB.fi.fB.fi";
                OpTester t(sig);
                t.param(TensorArg("fB", dd).quant(0.1f, 7).data(x));
                t.param(TensorArg("fi", {1, 1, 1, 1}).data(Ints{std::int32_t(k)}));
                t.output(TensorArg("fB", od).quant(0.1f, 7).data(vals)).output(TensorArg("fi", od).data(idx));
                t.guard_buffers();
                EXPECT_TRUE(t.run()) << sig << " D " << D << " k " << k;
            }
}

TEST(TopkPlanes, RowsThatThePartPins) {
    Bytes ramp(64);
    for (std::size_t d = 0; d < 64; ++d)
        ramp[d] = static_cast<std::uint8_t>(100 + d);
    Bytes top(100, 0), bottom(100, 255);
    Ints ramp_idx(100, 0), ramp_idx_small(100, 0);
    for (int j = 0; j < 64; ++j)
        top[j] = ramp[63 - j], ramp_idx[j] = 63 - j, bottom[j] = ramp[j], ramp_idx_small[j] = j;
    Bytes two_max(300, 3);
    two_max[40] = two_max[250] = 9;
    const struct {
        const char *sig;
        Bytes x;
        std::int32_t k;
        Bytes values;
        Ints indices;
    } rows[] = {
        {"Top256_N256@fB.fi.fB.fi", Bytes(256, 42), 4, {42, 42, 42, 42}, {255, 254, 253, 252}},
        {"Top256_N128@fB.fi.fB.fi", ramp, 100, top, ramp_idx},
        {"Top256_N128_smallest@fB.fi.fB.fi", ramp, 100, bottom, ramp_idx_small},
        // k = 1 among equal extremes: the largest index, as in every other form.
        {"Top256@fB.fi.fB.fi", two_max, 1, {9}, {250}},
        {"Top256_smallest@fB.fi.fB.fi", Bytes(300, 3), 1, {3}, {299}},
        {"Top256_N256@fB.fi.fB.fi", Bytes(256, 42), 1, {42}, {255}},
    };
    for (const auto &r : rows) {
        const auto D = static_cast<std::uint32_t>(r.x.size()), k = static_cast<std::uint32_t>(r.k);
        OpTester t(r.sig);
        t.param(TensorArg("fB", {1, 1, 1, D}).quant(1.0f, 0).data(r.x));
        t.param(TensorArg("fi", {1, 1, 1, 1}).data(Ints{r.k}));
        t.output(TensorArg("fB", {1, 1, 1, k}).quant(1.0f, 0).data(r.values));
        t.output(TensorArg("fi", {1, 1, 1, k}).data(r.indices));
        EXPECT_TRUE(t.run()) << r.sig << " D " << D << " k " << k;
    }
}

TEST(TopkPlanes, RowsOrKOutsideTheFormAreRefused) {
    const struct {
        const char *what, *sig;
        std::uint32_t D;
        std::int32_t k;
        std::uint32_t K;
    } cases[] = {
        {"N256 over 128", "Top256_N256@fB.fi.fB.fi", 128, 4, 4},
        {"N128 over 129", "Top256_N128@fB.fi.fB.fi", 129, 4, 4},
        {"Top256 over 255", "Top256@fB.fi.fB.fi", 255, 4, 4},
        {"Top256 over 65537", "Top256@fB.fi.fB.fi", 65537, 4, 4},
        {"k of 257", "Top256@fB.fi.fB.fi", 300, 257, 257},
        {"k of 129 in N128", "Top256_N128@fB.fi.fB.fi", 100, 129, 129},
        {"k of 0", "Top256_N256@fB.fi.fB.fi", 200, 0, 4},
        {"k past the outputs", "Top256_N256@fB.fi.fB.fi", 200, 8, 4},
    };
    for (const auto &c : cases) {
        support::LogCapture log(0);
        OpTester t(c.sig);
        t.param(TensorArg("fB", {1, 1, 1, c.D}).quant(1.0f, 0).data(Bytes(c.D, 1)));
        t.param(TensorArg("fi", {1, 1, 1, 1}).data(Ints{c.k}));
        t.output(TensorArg("fB", {1, 1, 1, c.K}).quant(1.0f, 0).data(Bytes(c.K, 0)));
        t.output(TensorArg("fi", {1, 1, 1, c.K}).data(Ints(c.K, 0)));
        EXPECT_TRUE(t.expect_status(kFailedExecution).compare_on_failure().run()) << c.what;
        EXPECT_FALSE(log.lines().empty()) << c.what;
    }
}

} // namespace
