// Mirror padding from restored graphs against the mirror rule computed here by reflecting an index until
// it lies inside: symmetric reflects about the edge (x < 0 -> -1 - x), reflect about the edge element
// (x < 0 -> -x), over every registered form and the fp16 crouton operator.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/layouts.h"
#include "kxn/op.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

std::size_t count(const U4 &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}

struct Pads {
    std::int32_t v[8]; // before, after for batch, height, width, depth
    std::uint32_t before(unsigned k) const { return v[2 * k] > 0 ? std::uint32_t(v[2 * k]) : 0u; }
    std::uint32_t after(unsigned k) const { return v[2 * k + 1] > 0 ? std::uint32_t(v[2 * k + 1]) : 0u; }
    U4 out(const U4 &in) const {
        U4 o(4);
        for (unsigned k = 0; k < 4; ++k)
            o[k] = in[k] + before(k) + after(k);
        return o;
    }
};

long reflect_into(long x, long n, bool reflect) {
    while (x < 0 || x >= n) {
        if (x < 0) x = reflect ? -x : -1 - x;
        if (x >= n) x = reflect ? 2 * (n - 1) - x : 2 * n - 1 - x;
    }
    return x;
}

template <typename E> std::vector<E> mirrored(const std::vector<E> &in, const U4 &id, const Pads &p, bool reflect) {
    const U4 od = p.out(id);
    std::vector<E> out;
    auto at = [&](long o, unsigned k) { return reflect_into(o - long(p.before(k)), long(id[k]), reflect); };
    for (long b = 0; b < od[0]; ++b)
        for (long h = 0; h < od[1]; ++h)
            for (long w = 0; w < od[2]; ++w)
                for (long d = 0; d < od[3]; ++d)
                    out.push_back(in[((at(b, 0) * id[1] + at(h, 1)) * id[2] + at(w, 2)) * id[3] + at(d, 3)]);
    return out;
}

template <typename E> std::vector<E> ramp(const U4 &d, unsigned seed, unsigned mod) {
    std::vector<E> v(count(d));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<E>((i * 40503u + seed * 7u + 1) % mod);
    return v;
}

// Rows of S values (S >= 2), row r's before at r * S and after at r * S + 1.
TensorArg paddings(const Pads &p, unsigned S = 2) {
    std::vector<std::int32_t> v(4 * S, 99);
    for (unsigned r = 0; r < 4; ++r) {
        v[r * S] = p.v[2 * r];
        v[r * S + 1] = p.v[2 * r + 1];
    }
    return TensorArg("fi", {1, 1, 4, S}).data(v);
}
TensorArg mode(float m) {
    return TensorArg("ff", {1, 1, 1, 1}).data<float>({m});
}

struct Shape {
    const char *what;
    U4 in;
    Pads p;
};
const Shape kShapes[] = {
    {"all paddings 0", {1, 3, 4, 5}, {{0, 0, 0, 0, 0, 0, 0, 0}}},
    {"height and width", {1, 5, 6, 3}, {{0, 0, 2, 1, 3, 2, 0, 0}}},
    {"every dim", {3, 4, 3, 4}, {{1, 2, 2, 1, 1, 2, 2, 1}}},
    {"largest reflect pads", {2, 3, 4, 5}, {{1, 1, 2, 2, 3, 3, 4, 4}}},
    {"negative counts as 0", {1, 3, 4, 2}, {{-3, 0, 1, -1, -7, 2, 0, -2}}},
    {"deep crouton, two batches", {2, 9, 10, 40}, {{0, 0, 3, 4, 1, 5, 0, 0}}},
    {"one-column left pad, W multiple of 8", {1, 7, 16, 32}, {{0, 0, 1, 1, 1, 2, 0, 0}}},
    {"one-column left pad, no top", {2, 9, 8, 33}, {{0, 0, 0, 2, 1, 1, 0, 0}}},
    {"one-column left pad, odd width", {1, 5, 13, 32}, {{0, 0, 1, 0, 1, 3, 0, 0}}},
};

// Runs a shape under every variant of op whose codes hold the element type, for both modes.
template <typename E> void each_shape(const char *op, const char *code, unsigned mod, bool hw_only) {
    for (const Shape &s : kShapes) {
        const bool bd = s.p.v[0] > 0 || s.p.v[1] > 0 || s.p.v[6] > 0 || s.p.v[7] > 0;
        if (hw_only && bd) continue;
        for (float m : {0.0f, 1.0f}) {
            SCOPED_TRACE(::testing::Message() << s.what << " " << op << " " << code << " mode " << m);
            const auto in = ramp<E>(s.in, 5, mod);
            EXPECT_TRUE(fx::OpTester(op)
                            .input(TensorArg(code, s.in).data(in))
                            .param(paddings(s.p))
                            .param(mode(m))
                            .output(TensorArg(code, s.p.out(s.in)).data(mirrored(in, s.in, s.p, m != 0)))
                            .run_each_variant());
        }
    }
}

TEST(MirrorPad, EveryFormMirrorsEachDim) {
    for (const char *op : {"MirrorPad_ref", "MirrorPad.ref", "MirrorPad_free"}) {
        each_shape<std::uint8_t>(op, "fB", 256, false);
        each_shape<std::uint16_t>(op, "fH", 65536, false);
        each_shape<float>(op, "ff", 1u << 20, false);
    }
    each_shape<std::uint16_t>("MirrorPad_free", "fe", 0x7000, false);
    // The crouton .opt forms pad height and width; the 16-bit one refuses batch or depth padding.
    each_shape<std::uint8_t>("MirrorPad.opt", "fB", 256, false);
    each_shape<std::uint16_t>("MirrorPad.opt", "fH", 65536, true);
}

// Batch or depth padding on the 8-bit crouton form goes element by element and still follows the rule.
TEST(MirrorPad, EightBitCroutonAppliesBatchAndDepthPadding) {
    const U4 id{2, 3, 4, 5};
    const Pads p{{1, 1, 1, 0, 0, 2, 2, 1}};
    const auto in = ramp<std::uint8_t>(id, 2, 256);
    for (float m : {0.0f, 1.0f})
        EXPECT_TRUE(fx::OpTester("MirrorPad.opt@cB*2.fi.t")
                        .param(TensorArg("cB", id).data(in))
                        .param(paddings(p))
                        .param(mode(m))
                        .output(TensorArg("cB", p.out(id)).data(mirrored(in, id, p, m != 0)))
                        .run());
}

// Crouton tensors whose valid regions start inside their first blocks.
TEST(MirrorPad, CroutonFormsAddressThroughPaddingOffsets) {
    const U4 id{1, 6, 7, 32};
    const Pads p{{0, 0, 2, 3, 1, 2, 0, 0}};
    for (const char *sig : {"MirrorPad.opt@cB*2.fi.t", "MirrorPad.opt@cH*2.fi.t", "MirrorPad.fp16@ce*2.fi.t"}) {
        const std::string code = std::string(sig).substr(std::string(sig).find('@') + 1, 2);
        const bool wide = code != "cB";
        TensorArg in(code, id), out(code, p.out(id));
        in.pad_before({0, 5, wide ? 3u : 7u, 0});
        out.pad_before({0, 2, 1, 0});
        for (float m : {0.0f, 1.0f}) {
            if (wide) {
                const auto v = ramp<std::uint16_t>(id, 3, 0x7000);
                in.data(v);
                out.data(mirrored(v, id, p, m != 0));
            } else {
                const auto v = ramp<std::uint8_t>(id, 3, 256);
                in.data(v);
                out.data(mirrored(v, id, p, m != 0));
            }
            EXPECT_TRUE(fx::OpTester(sig).param(in).param(paddings(p)).param(mode(m)).output(out).run())
                << sig << " mode " << m;
        }
    }
}

TEST(MirrorPad, LimitsByMode) {
    struct Limit {
        const char *what;
        U4 in;
        Pads p;
        float mode;
        int status;
    };
    const Limit rows[] = {
        {"reflect p = n - 1", {1, 4, 3, 2}, {{0, 0, 3, 0, 0, 2, 0, 0}}, 1, 0},
        {"reflect p = n", {1, 4, 3, 2}, {{0, 0, 4, 0, 0, 0, 0, 0}}, 1, 2},
        {"reflect q = n", {1, 4, 3, 2}, {{0, 0, 0, 0, 0, 3, 0, 0}}, 1, 2},
        {"symmetric p = n", {1, 4, 3, 2}, {{0, 0, 4, 4, 3, 0, 0, 0}}, 0, 0},
        {"symmetric p = n + 1", {1, 4, 3, 2}, {{0, 0, 0, 0, 4, 0, 0, 0}}, 0, 2},
        {"reflect on dim 1: only 0", {1, 1, 3, 2}, {{0, 0, 1, 0, 0, 0, 0, 0}}, 1, 2},
        {"symmetric on dim 1", {1, 1, 3, 2}, {{0, 0, 1, 1, 0, 0, 0, 0}}, 0, 0},
        {"mode 2 reflects", {1, 4, 3, 2}, {{0, 0, 4, 0, 0, 0, 0, 0}}, 2, 2},
        {"mode -1 reflects", {1, 4, 3, 2}, {{0, 0, 4, 0, 0, 0, 0, 0}}, -1, 2},
        {"mode 0.7 is symmetric", {1, 4, 3, 2}, {{0, 0, 4, 0, 0, 0, 0, 0}}, 0.7f, 0},
        {"mode -0.7 is symmetric", {1, 4, 3, 2}, {{0, 0, 4, 0, 0, 0, 0, 0}}, -0.7f, 0},
    };
    for (const Limit &r : rows)
        for (const char *sig : {"MirrorPad_ref@fB*2.fi.t", "MirrorPad_free@fB*2.fi.t", "MirrorPad.opt@cB*2.fi.t",
                                "MirrorPad_ref@t*2.fi.t"}) {
            SCOPED_TRACE(::testing::Message() << r.what << " " << sig);
            const bool crouton = std::string(sig).find("@cB") != std::string::npos;
            const char *code = crouton ? "cB" : "fB";
            const auto in = ramp<std::uint8_t>(r.in, 1, 256);
            fx::OpTester t(sig);
            t.param(TensorArg(code, r.in).data(in)).param(paddings(r.p)).param(mode(r.mode)).expect_status(r.status);
            if (r.status == 0)
                t.output(TensorArg(code, r.p.out(r.in)).data(mirrored(in, r.in, r.p, std::int32_t(r.mode) != 0)));
            else
                t.output(TensorArg(code, r.p.out(r.in)));
            EXPECT_TRUE(t.run());
        }
}

// A dim of 0 takes only padding 0; the output is empty.
TEST(MirrorPad, EmptyDims) {
    for (float m : {0.0f, 1.0f}) {
        EXPECT_TRUE(fx::OpTester("MirrorPad_free@fB*2.fi.t")
                        .param(TensorArg("fB", {1, 0, 3, 2}))
                        .param(paddings({{0, 0, 0, 0, 1, 1, 0, 0}}))
                        .param(mode(m))
                        .output(TensorArg("fB", {1, 0, 5, 2}))
                        .run());
        EXPECT_TRUE(fx::OpTester("MirrorPad_free@fB*2.fi.t")
                        .param(TensorArg("fB", {1, 0, 3, 2}))
                        .param(paddings({{0, 0, 1, 0, 0, 0, 0, 0}}))
                        .param(mode(m))
                        .output(TensorArg("fB", {1, 1, 3, 2}))
                        .expect_status(2)
                        .run());
    }
}

// The paddings tensor must hold four rows of at least two values, and the output must have the padded
// dims: anything else is refused before a byte is written.
TEST(MirrorPad, RefusesShortPaddingsAndOutputsOfOtherDims) {
    const U4 id{1, 3, 4, 2};
    const auto in = ramp<std::uint8_t>(id, 1, 256);
    const Pads p{{0, 0, 1, 1, 1, 1, 0, 0}};
    for (const char *sig :
         {"MirrorPad_ref@fB*2.fi.t", "MirrorPad_free@fB*2.fi.t", "MirrorPad.opt@fB*2.fi.t", "MirrorPad_ref@t*2.fi.t"}) {
        SCOPED_TRACE(sig);
        auto run = [&](TensorArg pads, U4 out) {
            return fx::OpTester(sig)
                .param(TensorArg("fB", id).data(in))
                .param(std::move(pads))
                .param(mode(0))
                .output(TensorArg("fB", out))
                .expect_status(2)
                .run();
        };
        EXPECT_TRUE(run(TensorArg("fi", {1, 1, 3, 2}).data(std::vector<std::int32_t>(6, 0)), id));
        EXPECT_TRUE(run(TensorArg("fi", {1, 1, 8, 1}).data(std::vector<std::int32_t>(8, 0)), id));
        EXPECT_TRUE(run(paddings(p), {1, 5, 6, 3}));
        EXPECT_TRUE(run(paddings(p), {1, 4, 6, 2}));
    }
    // Longer rows: before and after are the first two values of each row.
    EXPECT_TRUE(fx::OpTester("MirrorPad_free@fB*2.fi.t")
                    .param(TensorArg("fB", id).data(in))
                    .param(paddings(p, 3))
                    .param(mode(0))
                    .output(TensorArg("fB", p.out(id)).data(mirrored(in, id, p, false)))
                    .run());
}

TEST(MirrorPad, SixteenBitCroutonRefusesBatchOrDepthPadding) {
    const U4 id{1, 4, 4, 32};
    for (const char *sig : {"MirrorPad.opt@cH*2.fi.t", "MirrorPad.fp16@ce*2.fi.t", "MirrorPad.fp16.tcm@Ce*2.fi.t"})
        for (const Pads &p : {Pads{{1, 0, 0, 0, 0, 0, 0, 0}}, Pads{{0, 0, 0, 0, 0, 0, 0, 1}}}) {
            support::LogCapture log(0);
            const std::string code = std::string(sig).substr(std::string(sig).find('@') + 1, 2);
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(TensorArg(code, id).data(std::vector<std::uint16_t>(512, 7)))
                            .param(paddings(p))
                            .param(mode(0))
                            .output(TensorArg(code, p.out(id)))
                            .expect_status(7)
                            .run())
                << sig;
            EXPECT_TRUE(
                log.contains("mirror_pad_16:729::ERROR:mirror_pad_vexa_16b batch/depth padding not supported\n"))
                << sig;
        }
}

// The fp16 operator: [1, 4, 4, 32] with height pads (2, 2) and width pads (1, 1).
TEST(MirrorPad, Fp16CroutonOperator) {
    const U4 id{1, 4, 4, 32};
    const auto in = ramp<std::uint16_t>(id, 8, 0x7000);
    auto row = [&](const std::vector<std::uint16_t> &t, unsigned w_count, unsigned r, unsigned w) {
        return std::vector<std::uint16_t>(t.begin() + (r * w_count + w) * 32, t.begin() + (r * w_count + w + 1) * 32);
    };
    for (float m : {0.0f, 1.0f}) {
        const Pads p{{0, 0, 2, 2, 1, 1, 0, 0}};
        const auto want = mirrored(in, id, p, m != 0);
        ASSERT_EQ(p.out(id), (U4{1, 8, 6, 32}));
        // Mode 0: output row 0 is input row 1, row 1 input row 0; mode 1: rows 2 and 1.
        EXPECT_EQ(row(want, 6, 0, 1), row(in, 4, m == 0 ? 1 : 2, 0));
        EXPECT_EQ(row(want, 6, 1, 1), row(in, 4, m == 0 ? 0 : 1, 0));
        for (const char *sig : {"MirrorPad.fp16@ce*2.fi.t", "MirrorPad.fp16.tcm@Ce*2.fi.t"}) {
            const std::string code = std::string(sig).substr(std::string(sig).find('@') + 1, 2);
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(TensorArg(code, id).data(in))
                            .param(paddings(p))
                            .param(mode(m))
                            .output(TensorArg(code, p.out(id)).data(want))
                            .run())
                << sig << " mode " << m;
        }
        // A height pad of 4 on height 4: symmetric only.
        const Pads tall{{0, 0, 4, 0, 0, 0, 0, 0}};
        fx::OpTester t("MirrorPad.fp16@ce*2.fi.t");
        t.param(TensorArg("ce", id).data(in)).param(paddings(tall)).param(mode(m));
        if (m == 0)
            t.output(TensorArg("ce", tall.out(id)).data(mirrored(in, id, tall, false)));
        else
            t.output(TensorArg("ce", tall.out(id))).expect_status(2);
        EXPECT_TRUE(t.run()) << "mode " << m;
    }
}

// An odd output width: the last column pair's second column is zero in every lane.
TEST(MirrorPad, OddSixteenBitOutputWidthsCarryZerosInTheOddLanes) {
    const U4 id{1, 3, 4, 32};
    const Pads p{{0, 0, 0, 0, 1, 0, 0, 0}};
    const auto in = ramp<std::uint16_t>(id, 4, 0x7000);
    fx::OpTester t("MirrorPad.opt@cH*2.fi.t");
    t.param(TensorArg("cH", id).data(in))
        .param(paddings(p))
        .param(mode(1))
        .output(TensorArg("cH", p.out(id)).data(mirrored(in, id, p, true)))
        .check_graph([](Graph &, const Op &op) -> ::testing::AssertionResult {
            const auto *out = dynamic_cast<const LayoutTensor<Ldefs::Crouton_16> *>(op.get_input_output(0, false));
            if (out == nullptr) return ::testing::AssertionFailure() << "not a 16-bit crouton";
            // Column 5 is the second column of the pair (4, 5) in the second block of each row.
            for (unsigned r = 0; r < 3; ++r)
                for (unsigned d = 0; d < 32; ++d) {
                    std::uint16_t v;
                    std::memcpy(&v, static_cast<const char *>(out->storage[1]) + r * 256 + d * 4 + 2, 2);
                    if (v != 0) return ::testing::AssertionFailure() << "row " << r << " channel " << d << ": " << v;
                }
            return ::testing::AssertionSuccess();
        });
    EXPECT_TRUE(t.run());
}

} // namespace
