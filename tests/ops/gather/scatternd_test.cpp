// Typed scatter-nd on every path (tuple walk, 8-bit indices, 32-tuple offset groups, 64-lane halfword
// scatter, rank 5) against a model in coordinates: the data, then each tuple in order whose components all
// lie in their axes' windows writes its slice at the local coordinates, later over earlier.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/scatter_param_writer.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using fx::op::ScatterNdSpec;
using Dims = std::vector<std::uint32_t>;
using Tuples = std::vector<std::vector<std::int32_t>>;

std::uint64_t product(const Dims &d, std::size_t from = 0) {
    std::uint64_t p = 1;
    for (std::size_t i = from; i < d.size(); ++i)
        p *= d[i];
    return p;
}

// Elements of es bytes: the data, then the slices of the valid tuples.
std::vector<std::uint8_t> model(const ScatterNdSpec &s, const Tuples &tuples, const std::vector<std::uint8_t> &data,
                                const std::vector<std::uint8_t> &updates) {
    const Dims &d = s.out_dims;
    const std::size_t rank = d.size(), lead = rank - s.index_depth - s.slice_rank;
    const std::uint64_t slice = product(d, rank - s.slice_rank) * s.element_bytes;
    std::vector<std::uint8_t> out = data;
    for (std::size_t t = 0; t < tuples.size(); ++t) {
        std::vector<std::uint64_t> c(rank, 0);
        bool ok = true;
        for (std::size_t k = 0; k < s.index_depth; ++k) {
            const std::size_t a = lead + k;
            const std::int64_t lo = rank == 4 ? s.window_lo[a] : 0;
            const std::int64_t v = tuples[t][k];
            ok = ok && v >= lo && v < lo + d[a];
            c[a] = ok ? static_cast<std::uint64_t>(v - lo) : 0;
        }
        if (!ok) continue;
        std::uint64_t e = 0;
        for (std::size_t a = 0; a < rank; ++a)
            e = e * d[a] + c[a];
        for (std::uint64_t b = 0; b < slice; ++b)
            out[e * s.element_bytes + b] = updates[t * slice + b];
    }
    return out;
}

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * seed + seed / 3 + 1);
    return v;
}

std::vector<std::int32_t> flat(const Tuples &t) {
    std::vector<std::int32_t> v;
    for (const auto &x : t)
        v.insert(v.end(), x.begin(), x.end());
    return v;
}

struct Case {
    const char *what;
    ScatterNdSpec spec; // element bytes and dims; counts set from the tuples
    Tuples tuples;
};

// Tuples over a (1, 3, 4, 5) output: rows (depth 2, slices of 5), elements (depth 4), a window of a larger
// tensor, components just outside it, duplicates, depth 0, none.
std::vector<Case> cases(unsigned es) {
    const Dims d = {1, 3, 4, 5};
    return {
        {"rows", {d, 2, 1, {}, {0, 1, 1, 4}, es}, {{2, 3}, {0, 0}, {1, 2}, {2, 0}}},
        {"duplicates keep the later", {d, 2, 1, {}, {0, 1, 1, 3}, es}, {{1, 1}, {2, 2}, {1, 1}}},
        {"window and its edges",
         {d, 2, 1, {0, 10, 20, 0}, {0, 1, 1, 6}, es},
         {{12, 23}, {13, 20}, {9, 21}, {10, 24}, {10, 20}, {-1, 22}}},
        {"negative with a zero window", {d, 2, 1, {}, {0, 1, 1, 2}, es}, {{-1, 0}, {0, 1}}},
        {"one element per tuple",
         {d, 3, 0, {}, {0, 1, 1, 5}, es},
         {{0, 0, 0}, {2, 3, 4}, {1, 4, 2}, {3, 0, 0}, {1, 1, 1}}},
        {"depth 0: every slice at the start", {d, 0, 3, {}, {0, 1, 1, 3}, es}, {{}, {}, {}}},
        {"no tuples", {d, 2, 1, {}, {0, 1, 1, 0}, es}, {}},
    };
}

// Many tuples: 70 one-element tuples (a fast-path group of 64 and one of 6) and 40 row tuples (an offset
// group of 32 and one of 8), components spread over the output and a few outside.
Case many(unsigned es, std::uint32_t n, std::uint32_t depth) {
    const Dims d = {1, 3, 4, 5};
    Case c{"many", {d, depth, depth == 3 ? 0u : 1u, {}, {0, 1, 1, n}, es}, {}};
    for (std::uint32_t i = 0; i < n; ++i) {
        std::vector<std::int32_t> t;
        t.push_back(static_cast<std::int32_t>(i % 7 == 5 ? 3 : i % 3));
        t.push_back(static_cast<std::int32_t>(i * 7 % 4));
        if (depth == 3) t.push_back(static_cast<std::int32_t>(i * 3 % 5));
        c.tuples.push_back(t);
    }
    return c;
}

::testing::AssertionResult run_case(const std::string &sig, const Case &c, const char *idx_code = "fi") {
    const auto codes = *fx::signature_codes(sig);
    const ScatterNdSpec &s = c.spec;
    const std::uint64_t slice = product(s.out_dims, s.out_dims.size() - s.slice_rank) * s.element_bytes;
    const std::vector<std::uint8_t> data = pattern(product(s.out_dims) * s.element_bytes, 7);
    const std::vector<std::uint8_t> upd = pattern(c.tuples.size() * slice + 1, 13);
    const std::vector<std::uint8_t> updates(upd.begin(), upd.begin() + static_cast<long>(c.tuples.size() * slice));
    const std::uint32_t depth = s.index_depth == 0 ? 1 : s.index_depth;
    std::vector<std::int32_t> words = flat(c.tuples);
    if (s.index_depth == 0) words.assign(c.tuples.size(), 0);
    const std::uint32_t n = static_cast<std::uint32_t>(c.tuples.size());
    TensorArg idx = TensorArg(idx_code, {1, 1, n == 0 ? 1 : n, depth})
                        .data<std::int32_t>(n == 0 ? std::vector<std::int32_t>(depth, 0) : words);
    return OpTester(sig)
        .param(TensorArg(codes[1], s.out_dims).bytes(data))
        .param(idx)
        .param(TensorArg(codes[3], {1, 1, n == 0 ? 1 : n, static_cast<std::uint32_t>(slice / s.element_bytes)})
                   .bytes(n == 0 ? std::vector<std::uint8_t>(slice, 0) : updates))
        .param(fx::op::scatternd_params(s))
        .output(TensorArg(codes[0], s.out_dims).bytes(model(s, c.tuples, data, updates)))
        .guard_buffers()
        .run();
}

TEST(ScatterNd, EveryPathWritesTheValidTuples) {
    const char *u8_keys[] = {"ScatterNd@fB*2.fi.fB.fi", "ScatterNd@fB*2.Fi.fB.fi", "ScatterNd@FB*2.fi.FB.fi",
                             "ScatterNd.tcm@FB*2.Fi.FB.fi", "ScatterNd@fB.FB.fi.fB.fi"};
    const char *u16_keys[] = {"ScatterNd@fH*2.fi.fH.fi", "ScatterNd@FH*2.fi.fH.fi",     "ScatterNd@FH*2.Fi.FH.fi",
                              "ScatterNd@fH*2.Fi.fH.fi", "ScatterNd.tcm@Fe*2.Fi.Fe.fi", "ScatterNd@fe*2.fi.fe.fi"};
    const char *i32_keys[] = {"ScatterNd@fi*5", "ScatterNd@Fi*4.fi", "ScatterNd@Fi.fi.Fi*2.fi"};
    auto each = [](const char *key, unsigned es) {
        const std::string sig = key;
        const char *ic = sig.find(".Fi.") != std::string::npos || sig.find("Fi*") != std::string::npos ? "Fi" : "fi";
        for (const Case &c : cases(es))
            EXPECT_TRUE(run_case(sig, c, ic)) << key << ": " << c.what;
        EXPECT_TRUE(run_case(sig, many(es, 70, 3), ic)) << key << ": 70 one-element tuples";
        EXPECT_TRUE(run_case(sig, many(es, 40, 2), ic)) << key << ": 40 row tuples";
    };
    for (const char *k : u8_keys)
        each(k, 1);
    for (const char *k : u16_keys)
        each(k, 2);
    for (const char *k : i32_keys)
        each(k, 4);
}

// 8-bit indices are dequantized and truncated: code 5 at scale 0.5 addresses 2, code 255 at offset 254 and
// scale -0.5 is -0.5 and so 0; the warning comes once per execution.
TEST(ScatterNd, EightBitIndicesAreRealValues) {
    const Dims d = {1, 1, 4, 3};
    ScatterNdSpec s{d, 1, 1, {}, {0, 1, 1, 2}, 1};
    const std::vector<std::uint8_t> data = pattern(12, 7), updates = {90, 91, 92, 93, 94, 95};
    std::vector<std::uint8_t> want = data;
    for (unsigned b = 0; b < 3; ++b)
        want[2 * 3 + b] = updates[b], want[b] = updates[3 + b];
    support::LogCapture log;
    EXPECT_TRUE(OpTester("ScatterNd@fB*4.fi")
                    .param(TensorArg("fB", d).bytes(data))
                    .param(TensorArg("fB", {1, 1, 2, 1}).quant(0.5f, 0).bytes({5, 1}))
                    .param(TensorArg("fB", {1, 1, 2, 3}).bytes(updates))
                    .param(fx::op::scatternd_params(s))
                    .output(TensorArg("fB", d).bytes(want))
                    .run_each_variant());
    EXPECT_TRUE(log.contains("scatternd:378:WARNING:ScatterND using non-Int32 indices, check if this is deliberate\n"))
        << log.all();
}

// Rank 5: a component equal to its dim writes nothing; the others land by the rank-5 pitches.
TEST(ScatterNd, RankFiveSkipsComponentsOutsideTheDims) {
    const Dims d = {2, 2, 3, 2, 4};
    ScatterNdSpec s{d, 3, 2, {}, {1, 1, 1, 3}, 1};
    const Tuples tuples = {{1, 0, 2}, {1, 2, 0}, {0, 1, 1}};
    const std::vector<std::uint8_t> data = pattern(product(d), 5), updates = pattern(24, 11);
    std::vector<std::string> ran;
    EXPECT_TRUE(OpTester("ScatterNd@f5B*2.f5i.f5B.fi")
                    .param(TensorArg("f5B", d).bytes(data))
                    .param(TensorArg("f5i", {1, 1, 1, 3, 3}).data<std::int32_t>(flat(tuples)))
                    .param(TensorArg("f5B", {1, 1, 3, 2, 4}).bytes(updates))
                    .param(fx::op::scatternd_params(s))
                    .output(TensorArg("f5B", d).bytes(model(s, tuples, data, updates)))
                    .run_each_variant(&ran));
    EXPECT_GE(ran.size(), 5u);
}

// A block that describes more updates or index words than the tensors hold is refused before anything
// is written.
TEST(ScatterNd, BlocksBeyondTheirTensorsAreRefused) {
    const Dims d = {1, 1, 4, 3};
    for (const std::uint32_t n : {3u, 100u}) {
        ScatterNdSpec s{d, 1, 1, {}, {0, 1, 1, n}, 1};
        EXPECT_TRUE(OpTester("ScatterNd@fB*2.fi.fB.fi")
                        .param(TensorArg("fB", d).bytes(pattern(12, 3)))
                        .param(TensorArg("fi", {1, 1, 2, 1}).data<std::int32_t>({0, 1}))
                        .param(TensorArg("fB", {1, 1, 2, 3}).bytes(pattern(6, 9)))
                        .param(fx::op::scatternd_params(s))
                        .output(TensorArg("fB", d).bytes(std::vector<std::uint8_t>(12, 0)))
                        .expect_status(7)
                        .compare_on_failure()
                        .run())
            << n;
    }
}

// The generic forms on float tensors: add and multiply apply both of two tuples naming one element; a
// slice shorter than an element leaves the copy; data of another quantization is requantized.
TEST(ScatterNdGeneric, ReplaceAddMultiply) {
    const Dims d = {1, 1, 2, 3};
    const std::vector<float> data = {1, 2, 3, 4, 5, 6}, upd = {10, 20, 30, 0.5f, 0.25f, 2};
    ScatterNdSpec s{d, 1, 1, {}, {0, 1, 1, 2}, 4};
    struct Case {
        const char *op;
        std::vector<float> want;
    };
    const Case cases[] = {
        {"ScatterNd@t*4.fi", {1, 2, 3, 0.5f, 0.25f, 2}},
        {"ScatterNd_add@t*4.fi", {1, 2, 3, 4 + 10 + 0.5f, 5 + 20 + 0.25f, 6 + 30 + 2}},
        {"ScatterNd_mul@t*4.fi", {1, 2, 3, 4 * 10 * 0.5f, 5 * 20 * 0.25f, 6 * 30 * 2}},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(OpTester(c.op)
                        .param(TensorArg("ff", d).data<float>(data))
                        .param(TensorArg("fi", {1, 1, 2, 1}).data<std::int32_t>({1, 1}))
                        .param(TensorArg("ff", {1, 1, 2, 3}).data<float>(upd))
                        .param(fx::op::scatternd_params(s))
                        .output(TensorArg("ff", d).data<float>(c.want))
                        .run())
            << c.op;
    std::vector<std::int32_t> words = fx::op::scatternd_param_words(s);
    words[2] = 3; // slices shorter than one float
    EXPECT_TRUE(OpTester("ScatterNd@t*4.fi")
                    .param(TensorArg("ff", d).data<float>(data))
                    .param(TensorArg("fi", {1, 1, 2, 1}).data<std::int32_t>({1, 0}))
                    .param(TensorArg("ff", {1, 1, 2, 3}).data<float>(upd))
                    .param(TensorArg("fi", {1, 1, 1, 16}).data<std::int32_t>(words))
                    .output(TensorArg("ff", d).data<float>(data))
                    .run());
    // u8 data at scale 1 into an output at scale 0.5, offset 4: code c becomes 2c + 4.
    TensorArg out("fB", d);
    out.quant(0.5f, 4).bytes({6, 8, 10, 44, 24, 8});
    EXPECT_TRUE(OpTester("ScatterNd@t*4.fi")
                    .param(TensorArg("fB", d).quant(1.0f, 0).bytes({1, 2, 3, 4, 5, 6}))
                    .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({1}))
                    .param(TensorArg("fB", {1, 1, 1, 3}).quant(1.0f, 0).bytes({20, 10, 2}))
                    .param(fx::op::scatternd_params({d, 1, 1, {}, {0, 1, 1, 1}, 1}))
                    .output(out)
                    .run());
}

// The two stages: the accumulator holds the centred update codes of every valid tuple (a slice of 130
// codes leaves the word after it unchanged), and the reduce stage gives the generic add's codes at equal
// scales; no tuples leave the data requantized. The saturating reduce against the exact sum is in the
// kernel suite.
TEST(ScatterNdGeneric, TwoStageAddEqualsTheGenericAdd) {
    const Dims d = {1, 1, 3, 130};
    ScatterNdSpec s{d, 1, 1, {}, {0, 1, 1, 3}, 1};
    const std::vector<std::int32_t> rows = {0, 2, 0};
    // Codes whose sums stay inside 0..255, so that the generic add's per-tuple rounding never clamps.
    std::vector<std::uint8_t> upd = pattern(3 * 130, 29), data = pattern(3 * 130, 17);
    for (auto &u : upd)
        u = static_cast<std::uint8_t>(u % 50 + 3);
    for (auto &x : data)
        x = static_cast<std::uint8_t>(x % 100 + 5);
    std::vector<std::int32_t> acc(3 * 130, 0);
    for (unsigned t = 0; t < 3; ++t)
        for (unsigned i = 0; i < 130; ++i)
            acc[rows[t] * 130 + i] += upd[t * 130 + i] - 3;
    for (const char *sig : {"ScatterNd_add.u8_to_u32@fi*2.fB.fi", "ScatterNd_add.u8_to_u32@Fi*2.FB.fi"})
        EXPECT_TRUE(OpTester(sig)
                        .param(TensorArg("fi", {1, 1, 3, 1}).data<std::int32_t>(rows))
                        .param(TensorArg("fB", {1, 1, 3, 130}).quant(0.25f, 3).bytes(upd))
                        .param(fx::op::scatternd_params(s))
                        .output(TensorArg("fi", d).data<std::int32_t>(acc))
                        .guard_buffers()
                        .run_each_variant())
            << sig;
    // Equal scales: out = clamp(data + acc); the generic add on real values rounds to the same codes.
    std::vector<std::uint8_t> sum(3 * 130);
    for (unsigned i = 0; i < sum.size(); ++i)
        sum[i] = static_cast<std::uint8_t>(std::clamp(data[i] - 5 + acc[i] + 5, 0, 255));
    TensorArg want("fB", d);
    want.quant(0.25f, 5).bytes(sum);
    EXPECT_TRUE(OpTester("ScatterNd_add.u32_to_u8@fB*2.fi")
                    .param(TensorArg("fB", d).quant(0.25f, 5).bytes(data))
                    .param(TensorArg("fi", d).data<std::int32_t>(acc))
                    .output(want)
                    .run_each_variant());
    EXPECT_TRUE(OpTester("ScatterNd_add@t*4.fi")
                    .param(TensorArg("fB", d).quant(0.25f, 5).bytes(data))
                    .param(TensorArg("fi", {1, 1, 3, 1}).data<std::int32_t>(rows))
                    .param(TensorArg("fB", {1, 1, 3, 130}).quant(0.25f, 3).bytes(upd))
                    .param(fx::op::scatternd_params(s))
                    .output(want)
                    .run());
    // No accumulation, another output scale: data codes 2c - 10 at scale 0.125, offset 0 (clamped).
    std::vector<std::uint8_t> half(3 * 130);
    for (unsigned i = 0; i < half.size(); ++i)
        half[i] = static_cast<std::uint8_t>(std::clamp(2 * (data[i] - 5), 0, 255));
    TensorArg requant("fB", d);
    requant.quant(0.125f, 0).bytes(half);
    EXPECT_TRUE(OpTester("ScatterNd_add.u32_to_u8@fB*2.fi")
                    .param(TensorArg("fB", d).quant(0.25f, 5).bytes(data))
                    .param(TensorArg("fi", d).data<std::int32_t>(std::vector<std::int32_t>(3 * 130, 0)))
                    .output(requant)
                    .run());
}

TEST(ScatterNdGeneric, CodeContainers) {
    EXPECT_TRUE(OpTester("ScatterNd.16to8@fB.fH")
                    .param(TensorArg("fH", {1, 1, 1, 3}).data<std::uint16_t>({0x1234, 0x00FF, 0xFF00}))
                    .output(TensorArg("fB", {1, 1, 1, 3}).bytes({0x34, 0xFF, 0x00}))
                    .run_each_variant());
    EXPECT_TRUE(OpTester("ScatterNd.8to16@fH.fB")
                    .param(TensorArg("fB", {1, 1, 1, 3}).bytes({0xFF, 0x00, 0x80}))
                    .output(TensorArg("fH", {1, 1, 1, 3}).data<std::uint16_t>({0x00FF, 0, 0x80}))
                    .run_each_variant());
}

} // namespace
