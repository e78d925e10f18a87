// Edge padding from restored graphs: every output element is the input element at its coordinates
// clamped into the input, computed here from that rule, over the flat, crouton and reference forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

std::size_t count(const U4 &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}

// Eight counts b0, b1, h0, h1, w0, w1, d0, d1.
struct Counts {
    std::uint32_t v[8];
    U4 out(const U4 &in) const {
        return {in[0] + v[0] + v[1], in[1] + v[2] + v[3], in[2] + v[4] + v[5], in[3] + v[6] + v[7]};
    }
};

TensorArg paddings_int(const Counts &c) {
    return TensorArg("fi", {1, 1, 4, 2}).data(std::vector<std::int32_t>(c.v, c.v + 8));
}
TensorArg paddings_float(const Counts &c, float frac) {
    std::vector<float> f(8);
    for (unsigned i = 0; i < 8; ++i)
        f[i] = float(c.v[i]) + frac;
    return TensorArg("ff", {1, 1, 4, 2}).data(f);
}

template <typename E> std::vector<E> ramp(const U4 &d, unsigned seed, unsigned mod) {
    std::vector<E> v(count(d));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<E>((i * 2654435761u + seed * 7919u) % mod);
    return v;
}

// The rule: output (b, h, w, d) is input (clamp(b - b0), clamp(h - h0), clamp(w - w0), clamp(d - d0)).
template <typename E> std::vector<E> clamped(const std::vector<E> &in, const U4 &id, const Counts &c) {
    const U4 od = c.out(id);
    std::vector<E> out;
    out.reserve(count(od));
    auto at = [&](long o, unsigned k) { return std::clamp<long>(o - long(c.v[2 * k]), 0, long(id[k]) - 1); };
    for (long b = 0; b < od[0]; ++b)
        for (long h = 0; h < od[1]; ++h)
            for (long w = 0; w < od[2]; ++w)
                for (long d = 0; d < od[3]; ++d)
                    out.push_back(in[((at(b, 0) * id[1] + at(h, 1)) * id[2] + at(w, 2)) * id[3] + at(d, 3)]);
    return out;
}

struct Shape {
    const char *what;
    U4 in;
    Counts c;
};
const Shape kShapes[] = {
    {"all counts 0", {1, 3, 4, 5}, {{0, 0, 0, 0, 0, 0, 0, 0}}},
    {"corners", {1, 3, 4, 5}, {{1, 1, 2, 1, 3, 2, 0, 0}}},
    {"depth on one side only", {1, 2, 3, 6}, {{0, 0, 0, 0, 0, 0, 2, 0}}},
    {"every dim both sides", {2, 3, 2, 3}, {{1, 2, 1, 2, 2, 1, 1, 2}}},
    {"deeper than 32, two batches", {2, 5, 6, 40}, {{0, 0, 2, 3, 1, 4, 0, 0}}},
    {"taller than 8, w0 mod 8 != 0", {1, 13, 9, 32}, {{0, 0, 3, 6, 5, 10, 0, 0}}},
    {"whole blocks of padding", {1, 4, 3, 8}, {{0, 0, 9, 8, 17, 9, 0, 0}}},
    {"single element", {1, 1, 1, 1}, {{2, 1, 2, 3, 1, 2, 3, 1}}},
};

template <typename E>
void each_shape(const char *op, const char *code, unsigned mod, bool hw_only = false, float scale = 1.0f) {
    for (const Shape &s : kShapes) {
        const bool bd = s.c.v[0] | s.c.v[1] | s.c.v[6] | s.c.v[7];
        if (hw_only && bd) continue;
        SCOPED_TRACE(::testing::Message() << s.what << " " << op << " " << code);
        const auto in = ramp<E>(s.in, 3, mod);
        std::vector<std::string> ran;
        EXPECT_TRUE(fx::OpTester(op)
                        .input(TensorArg(code, s.in).quant(scale, 0).data(in))
                        .param(paddings_int(s.c))
                        .output(TensorArg(code, s.c.out(s.in)).quant(scale, 0).data(clamped(in, s.in, s.c)))
                        .run_each_variant(&ran));
    }
}

TEST(EdgePad, EveryFormRepeatsTheEdgeOfEachDim) {
    for (const char *op : {"Pad_edge", "Pad_edge.opt"}) {
        each_shape<std::uint8_t>(op, "fB", 256);
        each_shape<std::int8_t>(op, "fb", 256);
        each_shape<std::uint16_t>(op, "fH", 65536);
        each_shape<std::int16_t>(op, "fh", 65536);
        each_shape<std::int32_t>(op, "fs", 1u << 20);
        each_shape<std::uint16_t>(op, "fe", 0x7000); // finite fp16 patterns
    }
}

// A crouton input with padding offsets of its own and an output with others: elements still land by
// coordinates.
TEST(EdgePad, CroutonFormsAddressThroughPaddingOffsets) {
    const U4 id{1, 10, 11, 33};
    const Counts c{{0, 0, 2, 1, 3, 5, 0, 0}};
    for (const char *code : {"cB", "cH", "ce"}) {
        const bool wide = std::string(code) != "cB";
        for (const char *op : {"Pad_edge.opt", "Pad_edge"}) {
            SCOPED_TRACE(::testing::Message() << op << " " << code);
            TensorArg in(code, id), out(code, c.out(id));
            in.pad_before({0, 3, wide ? 1u : 5u, 0});
            out.pad_before({0, 1, wide ? 3u : 2u, 0});
            if (wide) {
                const auto v = ramp<std::uint16_t>(id, 1, 0x7000);
                in.data(v);
                out.data(clamped(v, id, c));
            } else {
                const auto v = ramp<std::uint8_t>(id, 1, 256);
                in.data(v);
                out.data(clamped(v, id, c));
            }
            EXPECT_TRUE(
                fx::OpTester(std::string(op) + "@" + code + "*2.t").param(in).param(paddings_int(c)).output(out).run());
        }
    }
}

TEST(EdgePad, IntAndFloatPaddingsAgreeAndFractionsTruncate) {
    const U4 id{1, 3, 4, 5};
    const Counts c{{1, 0, 2, 1, 0, 3, 1, 2}};
    const auto in = ramp<std::uint8_t>(id, 9, 256);
    const auto want = clamped(in, id, c);
    for (float frac : {0.0f, 0.75f}) {
        EXPECT_TRUE(fx::OpTester("Pad_edge@fB*2.t")
                        .input(TensorArg("fB", id).data(in))
                        .param(paddings_float(c, frac))
                        .output(TensorArg("fB", c.out(id)).data(want))
                        .run())
            << frac;
    }
}

TEST(EdgePad, Fp16DepthPaddingRepeatsTheExactPattern) {
    const U4 id{1, 1, 2, 2};
    const Counts c{{0, 0, 0, 0, 0, 0, 1, 2}};
    const std::uint16_t a = Float16(1.5f).bits, b = Float16(-0.375f).bits, x = Float16(6.0f).bits,
                        y = Float16(1e-3f).bits;
    const std::vector<std::uint16_t> in{a, b, x, y};
    const std::vector<std::uint16_t> want{a, a, b, b, b, x, x, y, y, y};
    support::LogCapture log(1);
    for (const char *op : {"Pad_edge@fe*2.t", "Pad_edge.opt@fe*2.t"})
        EXPECT_TRUE(fx::OpTester(op)
                        .input(TensorArg("fe", id).data(in))
                        .param(paddings_int(c))
                        .output(TensorArg("fe", c.out(id)).data(want))
                        .run())
            << op;
    EXPECT_TRUE(log.contains("edgepad:901:WARNING:using pad edge reference code\n"));
    EXPECT_TRUE(log.contains("edgepad:21:WARNING:using pad_edge_mode_impl_4_loops\n"));
    EXPECT_TRUE(log.contains("edgepad:127:WARNING:using pad edge flat\n"));
}

TEST(EdgePad, TheReferenceRequantizes) {
    // Input offset 0 scale 1, output offset 10 scale 0.5: code 3 (real 3) becomes 3 / 0.5 + 10 = 16.
    const U4 id{1, 1, 1, 32};
    std::vector<std::uint8_t> in(32, 3);
    in[5] = 200; // 200 / 0.5 + 10 saturates at 255
    std::vector<std::uint8_t> want(32 * 3, 16);
    for (unsigned r = 0; r < 3; ++r)
        want[r * 32 + 5] = 255;
    EXPECT_TRUE(fx::OpTester("Pad_edge@cB*2.t")
                    .param(TensorArg("cB", id).quant(1.0f, 0).data(in))
                    .param(paddings_int({{0, 0, 1, 1, 0, 0, 0, 0}}))
                    .output(TensorArg("cB", {1, 3, 1, 32}).quant(0.5f, 10).data(want))
                    .run());
}

// The crouton block forms do not apply batch or depth counts themselves: those go to the reference form,
// so the output still follows the rule in all four dims.
TEST(EdgePad, CroutonOptWithBatchOrDepthCountsStillPadsEveryDim) {
    const U4 id{2, 3, 4, 5};
    const Counts c{{1, 0, 1, 1, 0, 2, 2, 1}};
    const auto in = ramp<std::uint8_t>(id, 4, 256);
    support::LogCapture log(1);
    EXPECT_TRUE(fx::OpTester("Pad_edge.opt@cB*2.t")
                    .param(TensorArg("cB", id).data(in))
                    .param(paddings_int(c))
                    .output(TensorArg("cB", c.out(id)).data(clamped(in, id, c)))
                    .run());
    EXPECT_TRUE(log.contains("edgepad:21:WARNING:using pad_edge_mode_impl_4_loops\n"));
}

// Counts that disagree with the output's dims are refused before anything is written; an input with an
// empty dim (flat: a crouton cannot be stored empty) has no edge
// and nothing is read; a paddings tensor too small for its eight entries is refused.
TEST(EdgePad, RefusesCountsThatDoNotGiveTheOutputsDims) {
    const U4 id{1, 3, 4, 5};
    const Counts c{{0, 0, 1, 1, 1, 1, 0, 0}};
    const auto in = ramp<std::uint8_t>(id, 2, 256);
    for (const char *op : {"Pad_edge@fB*2.t", "Pad_edge.opt@fB*2.t", "Pad_edge@cB*2.t", "Pad_edge.opt@cB*2.t"}) {
        const std::string code = std::string(op).substr(std::string(op).find('@') + 1, 2);
        EXPECT_TRUE(fx::OpTester(op)
                        .param(TensorArg(code, id).data(in))
                        .param(paddings_int(c))
                        .output(TensorArg(code, {1, 5, 6, 6}))
                        .expect_status(2)
                        .run())
            << op;
        if (code[0] == 'f') {
            EXPECT_TRUE(fx::OpTester(op)
                            .param(TensorArg(code, {1, 0, 4, 5}))
                            .param(paddings_int({{0, 0, 0, 0, 1, 1, 0, 0}}))
                            .output(TensorArg(code, {1, 0, 6, 5}))
                            .run())
                << op;
        }
        EXPECT_TRUE(fx::OpTester(op)
                        .param(TensorArg(code, id).data(in))
                        .param(TensorArg("fi", {1, 1, 3, 2}).data(std::vector<std::int32_t>(6, 0)))
                        .output(TensorArg(code, id))
                        .expect_status(-1)
                        .run())
            << op;
    }
}

} // namespace
