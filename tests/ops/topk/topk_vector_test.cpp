// The 8-bit top-1 and top-32 forms and the crouton top-1 restored by their type signatures, against the
// family's contract over random rows (ties likely), the rows it pins (equal codes, the maximum at two places,
// the smallest form's zeros), exactly K' entries written per row, odd widths, depths 1 and 32 and odd heights
// of the crouton form; and the operands they refuse.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ops/topk/topk_model.h"
#include "support/dims.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
using fx::OpTester;
using fx::TensorArg;
using Bytes = std::vector<std::uint8_t>;
using Ints = std::vector<std::int32_t>;

TEST(TopkVector, FlatFormsFollowTheContract) {
    support::Rng rng(0x70C2, support::Rng::test_name_salt());
    for (const char *name : {"Top1", "Top1_smallest", "Top32", "Top32_smallest"})
        for (const std::string &sig : fx::registered_variants(name)) {
            const bool largest = sig.find("smallest") == std::string::npos, one = sig.rfind("Top1", 0) == 0;
            const auto codes = *fx::signature_codes(sig);
            for (const std::uint32_t D : {1u, 5u, 40u, 127u, 128u, 300u})
                for (const std::uint32_t K : one ? std::vector<std::uint32_t>{1} : std::vector<std::uint32_t>{5, 32}) {
                    if (!one && D < K && !largest) continue; // the smallest form's fill index is the implementer's
                    const Dims dd{1, 2, 3, D}, od{1, 2, 3, K};
                    Bytes x(count(dd)), vals;
                    for (auto &v : x)
                        v = static_cast<std::uint8_t>(rng.uniform<unsigned>(0, 12) * 20);
                    Ints idx;
                    topk_fx::model<std::uint8_t>(x, D, K, largest, largest ? 0 : 255, vals, idx);
                    if (!one)
                        for (std::size_t r = 0; r < count(dd) / D && D < K; ++r) {
                            // Top-32 puts its empty keys after the row's elements (they sort last).
                            std::rotate(vals.begin() + r * K, vals.begin() + r * K + (K - D),
                                        vals.begin() + (r + 1) * K);
                            std::rotate(idx.begin() + r * K, idx.begin() + r * K + (K - D), idx.begin() + (r + 1) * K);
                        }
                    OpTester t(sig);
                    t.param(TensorArg(codes[2], dd).quant(0.1f, 7).data(x));
                    t.output(TensorArg(codes[0], od).quant(0.1f, 7).data(vals))
                        .output(TensorArg(codes[1], od).data(idx));
                    if (codes[0] == "fB") t.guard_buffers();
                    EXPECT_TRUE(t.run()) << sig << " D " << D << " K " << K;
                }
        }
}

TEST(TopkVector, RowsThatThePartsPin) {
    Bytes equal(300, 9), two(300, 1), zeros(10, 50);
    two[5] = two[299] = 200;
    zeros[3] = zeros[7] = 0;
    const struct {
        const char *sig;
        Bytes x;
        std::uint8_t value;
        std::int32_t index;
    } rows[] = {{"Top1@fB.fi.fB", equal, 9, 299},
                {"Top1_smallest@fB.fi.fB", equal, 9, 299},
                {"Top1@fB.fi.fB", two, 200, 299},
                {"Top1_smallest@fB.fi.fB", zeros, 0, 7}};
    for (const auto &r : rows) {
        const auto D = static_cast<std::uint32_t>(r.x.size());
        OpTester t(r.sig);
        t.param(TensorArg("fB", {1, 1, 1, D}).quant(1.0f, 0).data(r.x));
        t.output(TensorArg("fB", {1, 1, 1, 1}).quant(1.0f, 0).data(Bytes{r.value}));
        t.output(TensorArg("fi", {1, 1, 1, 1}).data(Ints{r.index}));
        EXPECT_TRUE(t.run()) << r.sig << " D " << D;
    }
}

// The crouton top-1 over depths of at most 32: the extreme code of each position with its largest depth
// position, written to flat outputs; odd heights write no row past H.
TEST(TopkVector, CroutonTopOne) {
    support::Rng rng(0x70C3, support::Rng::test_name_salt());
    for (const char *name :
         {"Top1_dLE32.crt", "Top1_dLE32.crt.tcm", "Top1_small_dLE32.crt", "Top1_small_dLE32.crt.tcm"})
        for (const std::string &sig : fx::registered_variants(name)) {
            const bool largest = sig.find("small") == std::string::npos;
            const auto codes = *fx::signature_codes(sig);
            for (const Dims &dd : {Dims{1, 3, 5, 32}, Dims{2, 9, 10, 1}, Dims{1, 1, 7, 17}}) {
                Bytes x(count(dd)), vals;
                for (auto &v : x)
                    v = static_cast<std::uint8_t>(rng.uniform<unsigned>(0, 6) * 40);
                Ints idx;
                topk_fx::model<std::uint8_t>(x, dd[3], 1, largest, 0, vals, idx);
                const Dims od{dd[0], dd[1], dd[2], 1};
                OpTester t(sig);
                t.param(TensorArg(codes[2], dd).quant(0.1f, 7).data(x));
                t.output(TensorArg(codes[0], od).quant(0.1f, 7).data(vals)).output(TensorArg(codes[1], od).data(idx));
                t.guard_buffers();
                EXPECT_TRUE(t.run()) << sig << " " << dd[1] << "x" << dd[2] << "x" << dd[3];
            }
        }
}

// More than 32 kept entries, a crouton deeper than 32 or with leading padding, and outputs that do not hold
// the rows are refused with the outputs as they were.
TEST(TopkVector, OperandsTheFormsCannotTakeAreRefused) {
    {
        OpTester t("Top32@fB.fi.fB");
        t.param(TensorArg("fB", {1, 1, 1, 64}).quant(1.0f, 0).data(Bytes(64, 1)));
        t.output(TensorArg("fB", {1, 1, 1, 33}).quant(1.0f, 0).data(Bytes(33, 0)));
        t.output(TensorArg("fi", {1, 1, 1, 33}).data(Ints(33, 0))).expect_status(-1).compare_on_failure();
        EXPECT_TRUE(t.run()) << "K' of 33";
    }
    {
        TensorArg x = TensorArg("cB", {1, 2, 3, 8}).quant(1.0f, 0).data(Bytes(48, 1));
        x.pad_before({0, 1, 0, 0});
        OpTester t("Top1_dLE32.crt@fB.fi.cB");
        t.param(x).output(TensorArg("fB", {1, 2, 3, 1}).quant(1.0f, 0).data(Bytes(6, 0)));
        t.output(TensorArg("fi", {1, 2, 3, 1}).data(Ints(6, 0))).expect_status(-1).compare_on_failure();
        EXPECT_TRUE(t.run()) << "leading padding";
    }
    {
        OpTester t("Top1@fB.fi.fB");
        t.param(TensorArg("fB", {1, 2, 3, 8}).quant(1.0f, 0).data(Bytes(48, 1)));
        t.output(TensorArg("fB", {1, 2, 2, 1}).quant(1.0f, 0).data(Bytes(4, 0)));
        t.output(TensorArg("fi", {1, 2, 2, 1}).data(Ints(4, 0))).expect_status(-1).compare_on_failure();
        EXPECT_TRUE(t.run()) << "outputs narrower than the data";
    }
}

} // namespace
