// The flat element-wise forms that hand runs of elements to the environment's vector workers: over the
// workers they write the codes the same graph writes on one thread, for element counts that end inside a run
// and counts that split into more runs than threads, and for a depth vector repeated over the rows (each run
// starting on a row).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kxn/op.h"
#include "kxn/tensor.h"
#include "ops/shared/prep_spread.h"
#include "support/ewise_param_writer.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;

struct SpreadCase {
    const char *what;
    Dims dims;
};
const SpreadCase kCases[] = {
    {"one unit short of two runs", {1, 1, 1, 8191}},
    {"runs of whole units", {1, 64, 64, 32}},
    {"a partial last unit in a batch of two", {2, 37, 61, 29}},
};

std::size_t count(const Dims &d) {
    return std::size_t{d[0]} * d[1] * d[2] * d[3];
}

// The output codes of one run of t, on the workers or not.
::testing::AssertionResult output_of(fx::OpTester t, bool workers, std::vector<std::uint8_t> &codes) {
    t.on_workers(workers);
    t.check_graph([&codes](Graph &, const Op &op) -> ::testing::AssertionResult {
        Tensor *out = const_cast<Tensor *>(op.get_input_output(0, false));
        if (out == nullptr) return ::testing::AssertionFailure() << "no output";
        const auto *p = static_cast<const std::uint8_t *>(out->raw_data());
        codes.assign(p, p + out->total_storage_bytes());
        return ::testing::AssertionSuccess();
    });
    // The codes are compared between the two runs, not with a model here: the exact tests of each form hold it
    // to its meaning.
    t.reference([](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &outs) { outs[0].raw().clear(); });
    return t.run();
}

void expect_same_on_workers(const fx::OpTester &t) {
    std::vector<std::uint8_t> alone, spread;
    ASSERT_TRUE(output_of(t, false, alone));
    ASSERT_TRUE(output_of(t, true, spread));
    ASSERT_EQ(alone.size(), spread.size());
    std::size_t first = 0;
    while (first < alone.size() && alone[first] == spread[first])
        ++first;
    EXPECT_EQ(first, alone.size()) << "the codes first differ at element " << first;
}

struct FormCase {
    const char *sig;
    fx::op::EwiseParams params;
    bool depth_b; // b a depth vector repeated over the rows (its broadcast bit set)
};

std::vector<FormCase> forms() {
    const fx::op::EwiseQuant a{0.05f, 9}, b{0.07f, 201}, out{0.1f, 128};
    return {
        {"addsub_op@fB*3.fi", fx::op::addsub_u8_params(a, b, out), false},
        {"addsub_op@fB*3.fi", fx::op::addsub_u8_params(a, b, out, true).flags(fx::op::kEwiseBBroadcast), true},
        {"minimax_op@fB*3.fi", fx::op::minimax_u8_params(a, b, out, false), false},
        {"minimax_op@fB*3.fi", fx::op::minimax_u8_params(a, b, out, true).flags(fx::op::kEwiseBBroadcast), true},
        {"mul_op_flat@fB*3.fi", fx::op::mul_u8_params({0.05f, 120}, {0.07f, 130}, {0.04f, 7}), false},
    };
}

TEST(FlatSpread, ElementwiseOnTheWorkersWritesTheOneThreadCodes) {
    support::Rng rng(0x5EED, support::Rng::test_name_salt());
    for (const FormCase &f : forms()) {
        for (const SpreadCase &c : kCases) {
            SCOPED_TRACE(std::string(f.sig) + (f.depth_b ? ", b a depth vector: " : ": ") + c.what);
            const Dims bd = f.depth_b ? Dims{1, 1, 1, c.dims[3]} : c.dims;
            fx::OpTester t(f.sig);
            t.param(fx::TensorArg("fB", c.dims).quant(0.05f, 9).data(rng.bytes(count(c.dims))))
                .param(fx::TensorArg("fB", bd).quant(0.07f, 201).data(rng.bytes(count(bd))))
                .param(f.params.tensor())
                .output(fx::TensorArg("fB", c.dims).quant(0.1f, 128));
            expect_same_on_workers(t);
        }
    }
}

TEST(FlatSpread, DequantizeOnTheWorkersWritesTheOneThreadFloats) {
    support::Rng rng(0xDE0, support::Rng::test_name_salt());
    for (const SpreadCase &c : kCases) {
        SCOPED_TRACE(c.what);
        fx::OpTester t("Dequantize@ff.fB");
        t.input(fx::TensorArg("fB", c.dims).quant(0.0371f, 77).data(rng.bytes(count(c.dims))))
            .output(fx::TensorArg("ff", c.dims));
        expect_same_on_workers(t);
    }
}

// Element counts within a unit of 2^32: the last unit's end lies past it, and a run that ended there in 32 bits
// would wrap to an empty run and leave the elements unwritten. Without a graph the caller takes one run.
TEST(FlatSpread, ElementRunsCoverCountsNearTwoToThe32) {
    const std::uint64_t kTop = std::uint64_t{1} << 32;
    for (const std::uint64_t n : {kTop - 1, kTop - 4095, kTop - 4096, std::uint64_t{3} * 4096 + 5}) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
        kxn::ops::spread_elements(nullptr, n, 4096, 500,
                                  [&](std::uint64_t first, std::uint64_t m) { runs.emplace_back(first, m); });
        std::uint64_t next = 0;
        for (const auto &[first, m] : runs) {
            EXPECT_EQ(first, next) << "n " << n;
            next = first + m;
        }
        EXPECT_EQ(next, n) << "n " << n;
    }
}

} // namespace
