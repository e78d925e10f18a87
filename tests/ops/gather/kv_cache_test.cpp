// Key and value caches in the shuffled weight layout, checked in dense (I, O) terms: key positions are
// output-channel columns, value positions input-channel rows. The scatters merge new positions and zero
// the stale window after them; the input slices load the cache from a graph input by DMA.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/gather_param_writer.h"
#include "support/op_tester.h"
#include "support/shuffled_weight_writer.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Dense = std::vector<std::uint8_t>;

Dense dense(std::uint32_t i, std::uint32_t o, unsigned seed) {
    Dense d(std::size_t{i} * o);
    for (std::size_t k = 0; k < d.size(); ++k)
        d[k] = static_cast<std::uint8_t>(k * seed / 7 + seed);
    return d;
}
TensorArg weights(std::uint32_t i, std::uint32_t o, const Dense &d) {
    return TensorArg("Xsb", {1, 1, i, o}).bytes(d);
}
TensorArg scalars(const std::vector<float> &v) {
    return TensorArg("ff", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data<float>(v);
}

// Column o of the key cache from f(i, o).
Dense columns(std::uint32_t in, std::uint32_t out, const std::function<std::uint8_t(std::uint32_t, std::uint32_t)> &f) {
    Dense d(std::size_t{in} * out);
    for (std::uint32_t i = 0; i < in; ++i)
        for (std::uint32_t o = 0; o < out; ++o)
            d[std::size_t{i} * out + o] = f(i, o);
    return d;
}

// Keys over 256 positions and 64 channels: pos 64 takes 64..95 from the update, zeroes 96..255, keeps
// 0..63; pos 70 is P = 96; an update that ends at or before the window's start zeroes everything.
TEST(KvCache, KeyScatter) {
    const std::uint32_t I = 64, O = 256, N = 32;
    const Dense cache = dense(I, O, 3), upd = dense(I, N, 11);
    struct Case {
        float pos, start, limit;
        std::int64_t p;
    };
    for (const Case c : {Case{64, 0, 256, 64}, Case{70, 0, 256, 96}, Case{64, 200, 456, -1}}) {
        const Dense want = columns(I, O, [&](std::uint32_t i, std::uint32_t o) -> std::uint8_t {
            if (c.p < 0) return 0;
            if (o < c.p) return cache[std::size_t{i} * O + o];
            if (o < c.p + N) return upd[std::size_t{i} * N + (o - c.p)];
            return 0;
        });
        EXPECT_TRUE(OpTester("ScatterConvWeight_K@Xsb*2.t.Xsb.t")
                        .param(weights(I, O, cache))
                        .param(scalars({c.pos}))
                        .param(weights(I, N, upd))
                        .param(scalars({c.start, c.limit}))
                        .output(weights(I, O, want))
                        .run())
            << c.pos;
    }
}

// Values over 128 positions of 32 channels: pos 32, N 32 take rows 32..63 from the update and zero
// 64..127.
TEST(KvCache, ValueScatter) {
    const std::uint32_t I = 128, O = 32, N = 32;
    const Dense cache = dense(I, O, 5), upd = dense(N, O, 13);
    Dense want = cache;
    for (std::uint32_t i = 0; i < I; ++i)
        for (std::uint32_t o = 0; o < O; ++o)
            want[std::size_t{i} * O + o] = i < 32   ? cache[std::size_t{i} * O + o]
                                           : i < 64 ? upd[std::size_t{i - 32} * O + o]
                                                    : 0;
    EXPECT_TRUE(OpTester("ScatterConvWeight_V@Xsb*2.t.Xsb.t")
                    .param(weights(I, O, cache))
                    .param(scalars({32}))
                    .param(weights(N, O, upd))
                    .param(scalars({0, 128}))
                    .output(weights(I, O, want))
                    .run());
}

fx::TensorArg shape(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return TensorArg("s4", {a, b, c, d});
}

// The key input slice from graph input 0 holding raw (the selector names input `selected`), at the
// position and window given; the caller adds the output.
OpTester key_slice(const std::vector<std::uint8_t> &raw, float pos, float start, float limit,
                   std::uint32_t selected = 0) {
    const auto n = static_cast<std::uint32_t>(raw.size());
    OpTester t("*InputSliceForKVcache_K@Xsb.s4*5.t*2.");
    t.graph_input(TensorArg("fB", {1, 1, 1, n}).bytes(raw))
        .param(shape(0, 0, 0, 1))
        .param(shape(1, 1, 1, 1))
        .param(fx::op::gather_selector(false, selected))
        .param(shape(1, 1, 1, 1))
        .param(shape(1, 1, 1, n))
        .param(scalars({pos}))
        .param(scalars({start, limit}));
    return t;
}

// The key input slice: P >= limit loads the whole cache (one linear transfer), P < limit the first
// P - start columns of every block row (one 2-D transfer), P <= start nothing; a selector naming no
// tensor answers 255.
TEST(KvCache, KeyInputSlice) {
    const std::uint32_t I = 64, O = 64;
    const Dense src = dense(I, O, 7);
    const std::vector<std::uint8_t> raw = fx::op::shuffled_weights(src, I, O);
    struct Case {
        float pos;
        std::uint32_t cols;
    };
    for (const Case c : {Case{64, 64}, Case{100, 64}, Case{32, 32}, Case{0, 0}}) {
        const Dense want = columns(I, O, [&](std::uint32_t i, std::uint32_t o) -> std::uint8_t {
            return o < c.cols ? src[std::size_t{i} * O + o] : 0;
        });
        EXPECT_TRUE(key_slice(raw, c.pos, 0, 64).output(weights(I, O, want)).run()) << c.pos;
    }
    EXPECT_TRUE(
        key_slice(raw, 64, 0, 64, 3).output(weights(I, O, Dense(std::size_t{I} * O, 0))).expect_status(-1).run());
}

// The key input slice over output-channel counts that are and are not multiples of 32, checked against the
// cache's block-row model: I/32 rows of O x 32 bytes in the source and in the output alike, positions
// start .. P - 1 at bytes (p - start) x 32 .. of every row (no further than the row's end). Every other
// byte of the output keeps what it held.
TEST(KvCache, KeyInputSliceFollowsTheBlockRows) {
    constexpr std::uint8_t kHeld = 0xEE;
    struct Window {
        float pos, start, limit;
    };
    for (const std::uint32_t I : {64u, 96u})
        for (const std::uint32_t O : {32u, 40u, 48u, 64u, 96u})
            for (const Window w : {Window{32, 0, 128}, Window{64, 0, 128}, Window{64, 32, 160}}) {
                SCOPED_TRACE("I " + std::to_string(I) + " O " + std::to_string(O) + " pos " + std::to_string(w.pos) +
                             " start " + std::to_string(w.start));
                const std::size_t row = std::size_t{O} * 32, rows = I / 32;
                std::vector<std::uint8_t> src(rows * row);
                for (std::size_t k = 0; k < src.size(); ++k)
                    src[k] = static_cast<std::uint8_t>(k * 7 + k / 251 + 1);
                const std::size_t width = std::min<std::size_t>(std::size_t(w.pos - w.start) * 32, row);
                OpTester t = key_slice(src, w.pos, w.start, w.limit);
                t.output(TensorArg("Xsb", {1, 1, I, O}));
                auto storage = [](const Op &op) {
                    Tensor *out = const_cast<Tensor *>(op.get_input_output(0, false));
                    return std::pair{static_cast<std::uint8_t *>(out->raw_data()),
                                     std::size_t{out->total_storage_bytes()}};
                };
                t.before_execution([&](Graph &g) {
                    const auto [p, n] = storage(*fx::tested_op(g));
                    std::memset(p, kHeld, n);
                });
                t.check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
                    const auto [p, n] = storage(op);
                    std::vector<std::uint8_t> want(n, kHeld);
                    for (std::size_t r = 0; r < rows && r * row + width <= n; ++r)
                        std::memcpy(want.data() + r * row, src.data() + r * row, width);
                    for (std::size_t k = 0; k < n; ++k)
                        if (p[k] != want[k])
                            return ::testing::AssertionFailure()
                                   << "byte " << k << " (row " << k / row << ", byte " << k % row
                                   << " of it): " << int(p[k]) << ", want " << int(want[k]);
                    return ::testing::AssertionSuccess();
                });
                EXPECT_TRUE(t.run());
            }
}

// The value input slice with P < limit: (P - start) rows of O bytes from position start of the source.
TEST(KvCache, ValueInputSlice) {
    const std::uint32_t I = 128, O = 32;
    const Dense src = dense(I, O, 9);
    const std::vector<std::uint8_t> raw = fx::op::shuffled_weights(src, I, O);
    Dense want(std::size_t{I} * O, 0);
    for (std::size_t k = 0; k < std::size_t{64} * O; ++k)
        want[k] = src[k];
    EXPECT_TRUE(OpTester("*InputSliceForKVcache_V@Xsb.s4*5.t*2.")
                    .graph_input(TensorArg("fB", {1, 1, 1, static_cast<std::uint32_t>(raw.size())}).bytes(raw))
                    .param(shape(0, 0, 0, 1))
                    .param(shape(1, 1, 1, 1))
                    .param(fx::op::gather_selector(false, 0))
                    .param(shape(1, 1, 1, 1))
                    .param(shape(1, 1, 1, static_cast<std::uint32_t>(raw.size())))
                    .param(scalars({64}))
                    .param(scalars({0, 128}))
                    .output(weights(I, O, want))
                    .run());
}

} // namespace
