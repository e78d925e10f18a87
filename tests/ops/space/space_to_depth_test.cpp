// Space-to-depth from restored graphs: both depth orders and the short-depth crouton form against the
// mapping written here from its definition, the checks with their lines, and the short form's kernel and
// element paths (pads, requantization, what the kernel does not serve).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

std::size_t count(const U4 &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
std::size_t at(const U4 &d, std::size_t b, std::size_t h, std::size_t w, std::size_t c) {
    return ((b * d[1] + h) * d[2] + w) * d[3] + c;
}

// Input (b, ih, iw, c) goes to output (b, ih / bh, iw / bw, k): DCR k = ((ih % bh) bw + iw % bw) D + c,
// CRD k = (c bh + ih % bh) bw + iw % bw.
template <typename E>
std::vector<E> s2d_model(bool crd, const U4 &in, const std::vector<E> &v, unsigned bh, unsigned bw) {
    const U4 out{in[0], in[1] / bh, in[2] / bw, in[3] * bh * bw};
    std::vector<E> r(count(out));
    for (std::size_t b = 0; b < in[0]; ++b)
        for (std::size_t ih = 0; ih < in[1]; ++ih)
            for (std::size_t iw = 0; iw < in[2]; ++iw)
                for (std::size_t c = 0; c < in[3]; ++c) {
                    const std::size_t dy = ih % bh, dx = iw % bw;
                    const std::size_t k = crd ? (c * bh + dy) * bw + dx : (dy * bw + dx) * in[3] + c;
                    r[at(out, b, ih / bh, iw / bw, k)] = v[at(in, b, ih, iw, c)];
                }
    return r;
}

TensorArg block_fi(std::vector<std::int32_t> v) {
    return TensorArg("fi", {1, 1, 1, std::uint32_t(v.size())}).data<std::int32_t>(v);
}

struct Shape {
    U4 in;
    unsigned bh, bw;
};
const Shape kShapes[] = {
    {{1, 4, 4, 3}, 2, 2}, {{2, 6, 9, 5}, 3, 3}, {{1, 16, 12, 3}, 4, 4}, {{1, 8, 8, 4}, 4, 4},
    {{3, 4, 8, 1}, 4, 4}, {{1, 8, 6, 2}, 2, 3}, {{1, 5, 7, 40}, 1, 1},  {{2, 12, 8, 2}, 4, 4},
};

// Both orders over float and u8 (through the interfaces), and the short-depth form over each of its
// registrations (the crouton forms by the kernel for 4x4 blocks, by the element walk otherwise).
TEST(SpaceToDepth, EveryRegistrationFollowsTheMapping) {
    support::Rng rng(99);
    support::LogCapture quiet(0);
    std::vector<std::string> ran_short;
    for (const Shape &s : kShapes) {
        SCOPED_TRACE(std::to_string(s.in[1]) + "x" + std::to_string(s.in[2]) + "x" + std::to_string(s.in[3]) +
                     " block " + std::to_string(s.bh) + "x" + std::to_string(s.bw));
        const U4 out{s.in[0], s.in[1] / s.bh, s.in[2] / s.bw, s.in[3] * s.bh * s.bw};
        for (const char *op : {"SpaceToDepth", "SpaceToDepth_crd"}) {
            const bool crd = std::string(op) == "SpaceToDepth_crd";
            std::vector<float> v(count(s.in));
            for (auto &e : v)
                e = float(rng.uniform(-500, 500));
            fx::OpTester t(op);
            t.param(TensorArg("ff", s.in).data(v))
                .param(block_fi({int(s.bh), int(s.bw)}))
                .output(TensorArg("ff", out).data(s2d_model(crd, s.in, v, s.bh, s.bw)));
            EXPECT_TRUE(t.run()) << op;
        }
        for (const std::string base : {"fB", "fH", "fe"}) {
            const std::string crt = base == "fB" ? "cB" : base == "fH" ? "cH" : "ce";
            TensorArg ti(base, s.in), to(crt, out);
            if (ti.facts().quantized) ti.quant(0.5f, 9), to.quant(0.5f, 9);
            if (base == "fB") {
                const auto v = rng.bytes(count(s.in));
                ti.data(v), to.data(s2d_model(false, s.in, v, s.bh, s.bw));
            } else {
                std::vector<std::uint16_t> v(count(s.in));
                for (auto &e : v)
                    e = std::uint16_t(rng.uniform(0, 0x7bff));
                ti.data(v), to.data(s2d_model(false, s.in, v, s.bh, s.bw));
            }
            fx::OpTester t("s2d.shortd.crtout");
            t.param(ti).param(block_fi({int(s.bh), int(s.bw)})).output(to).guard_buffers();
            std::vector<std::string> ran;
            EXPECT_TRUE(t.run_each_variant(&ran)) << base;
            ran_short.insert(ran_short.end(), ran.begin(), ran.end());
        }
    }
    for (const std::string &sig : fx::registered_variants("s2d.shortd.crtout"))
        EXPECT_NE(std::find(ran_short.begin(), ran_short.end(), sig), ran_short.end()) << sig << " never ran";
}

// Channel 5 of output pixel (0, 0) of a 1x4x4x3 input with block 2: input (0, 0, 1, 2) in DCR order,
// (0, 0, 1, 1) in CRD; a block tensor of one value is a square block.
TEST(SpaceToDepth, OrdersAndTheOneValueBlock) {
    struct Row {
        const char *op;
        std::vector<std::int32_t> block;
        float channel5;
    } rows[] = {{"SpaceToDepth", {2, 2}, 5},
                {"SpaceToDepth", {2}, 5},
                {"SpaceToDepth_crd", {2, 2}, 4},
                {"SpaceToDepth_crd", {2}, 4}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.op) + " " + std::to_string(r.block.size()) + " values");
        support::LogCapture quiet(0);
        std::vector<float> v(48);
        for (std::size_t k = 0; k < v.size(); ++k)
            v[k] = float(k);
        const bool crd = std::string(r.op) == "SpaceToDepth_crd";
        const std::vector<float> want = s2d_model(crd, {1, 4, 4, 3}, v, 2, 2);
        EXPECT_EQ(want[5], r.channel5);
        fx::OpTester t(r.op);
        t.param(TensorArg("ff", {1, 4, 4, 3}).data(v))
            .param(block_fi(r.block))
            .output(TensorArg("ff", {1, 2, 2, 12}).data(want));
        EXPECT_TRUE(t.run());
    }
}

// The checks in their order, each with its line and status 255, the output untouched.
TEST(SpaceToDepth, ChecksNameTheirValues) {
    struct Row {
        const char *what;
        bool crd;
        U4 in, out;
        std::vector<std::int32_t> block;
        std::string line;
    } rows[] = {
        {"block height 0 before a bad shape",
         false,
         {1, 4, 4, 3},
         {2, 1, 1, 1},
         {0, 2},
         ":82::ERROR:Expected block size height to be >= 1\n"},
        {"block width 0",
         false,
         {1, 4, 4, 3},
         {1, 2, 2, 12},
         {2, 0},
         ":86::ERROR:Expected block size width to be >= 1\n"},
        {"batch", false, {1, 4, 4, 3}, {2, 2, 2, 12}, {2, 2}, ":90::ERROR:Expected matching in and out batch\n"},
        {"height", false, {1, 4, 4, 3}, {1, 3, 2, 12}, {2, 2}, ":93::ERROR:Expected out height to be 2 got 3\n"},
        {"height 5 over 2",
         false,
         {1, 5, 4, 3},
         {1, 2, 2, 12},
         {2, 2},
         ":93::ERROR:Expected out height to be 2 got 2\n"},
        {"width", false, {1, 4, 6, 3}, {1, 2, 2, 12}, {2, 2}, ":96::ERROR:Expected out width to be 3 got 2\n"},
        {"depth", false, {1, 4, 4, 3}, {1, 2, 2, 11}, {2, 2}, ":99::ERROR:Expected out depth to be 12 got 11\n"},
        {"CRD block height -3",
         true,
         {1, 4, 4, 3},
         {1, 2, 2, 12},
         {-3, 2},
         ":138::ERROR:Expected block size height to be >= 1\n"},
        {"CRD block width 0",
         true,
         {1, 4, 4, 3},
         {1, 2, 2, 12},
         {2, 0},
         ":142::ERROR:Expected block size width to be >= 1\n"},
        {"CRD batch", true, {2, 4, 4, 3}, {1, 2, 2, 12}, {2, 2}, ":146::ERROR:Expected matching in and out batch\n"},
        {"CRD height", true, {1, 4, 4, 3}, {1, 1, 2, 12}, {2, 2}, ":149::ERROR:Expected out height to be 2 got 1\n"},
        {"CRD width", true, {1, 4, 4, 3}, {1, 2, 4, 12}, {2, 2}, ":152::ERROR:Expected out width to be 2 got 4\n"},
        {"CRD depth", true, {1, 4, 4, 3}, {1, 2, 2, 13}, {2, 2}, ":155::ERROR:Expected out depth to be 12 got 13\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        support::LogCapture log(2);
        fx::OpTester t(r.crd ? "SpaceToDepth_crd" : "SpaceToDepth");
        t.param(TensorArg("ff", r.in).data(std::vector<float>(count(r.in), 3.0f)))
            .param(block_fi(r.block))
            .output(TensorArg("ff", r.out).data(std::vector<float>(count(r.out), 0.0f)))
            .expect_status(-1) // 255 through the execution's status byte
            .compare_on_failure();
        EXPECT_TRUE(t.run());
        EXPECT_TRUE(log.contains("space_to_depth" + r.line)) << log.all();
        // The CRD form announces the reference before it reads the block.
        EXPECT_EQ(log.all().find("WARNING:SpaceToDepth_crd using reference code! in(b x h x w x d)=") !=
                      std::string::npos,
                  r.crd);
    }
}

// The short form's paths: the 4x4 kernel silently, copying codes even under another output scale; a 2x2
// block (and a 4x4 input deeper than 4) by the element walk after its warning, requantizing and honouring
// the output's pads; operands whose output cannot hold the move are refused with nothing written.
TEST(SpaceToDepth, ShortDepthPaths) {
    struct Row {
        const char *what;
        U4 in;
        unsigned b;
        U4 out_pad;
        float out_scale;
        bool walk;
    } rows[] = {
        {"4x4, depth 3", {1, 8, 12, 3}, 4, {0, 0, 0, 0}, 0.5f, false},
        {"4x4 copies codes under another scale", {2, 4, 8, 2}, 4, {0, 0, 0, 0}, 1.0f, false},
        {"2x2 requantizes", {1, 4, 6, 3}, 2, {0, 0, 0, 0}, 1.0f, true},
        {"2x2 honours the output's pads", {1, 4, 6, 3}, 2, {0, 3, 5, 0}, 0.5f, true},
        {"4x4 into an output with pads", {1, 8, 8, 1}, 4, {0, 1, 0, 0}, 0.5f, true},
        {"4x4, depth 5", {1, 4, 4, 5}, 4, {0, 0, 0, 0}, 0.5f, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        support::LogCapture log(2);
        const U4 out{r.in[0], r.in[1] / r.b, r.in[2] / r.b, r.in[3] * r.b * r.b};
        std::vector<std::uint8_t> v(count(r.in));
        for (std::size_t k = 0; k < v.size(); ++k)
            v[k] = std::uint8_t(10 + 2 * (k % 120));
        std::vector<std::uint8_t> want = s2d_model(false, r.in, v, r.b, r.b);
        // Input scale 0.5, offset 10; output offset 10: scale 1 halves the distance from 10 on the walk.
        if (r.walk && r.out_scale == 1.0f)
            for (auto &e : want)
                e = std::uint8_t((e - 10) / 2 + 10);
        fx::OpTester t("s2d.shortd.crtout@cB.fB.fi");
        t.param(TensorArg("fB", r.in).quant(0.5f, 10).data(v))
            .param(block_fi({int(r.b), int(r.b)}))
            .output(TensorArg("cB", out).quant(r.out_scale, 10).data(want).pad_before(r.out_pad))
            .guard_buffers();
        EXPECT_TRUE(t.run());
        EXPECT_EQ(log.contains("space_to_depth:229:WARNING:s2d.shortD.crtout using reference codes\n"), r.walk)
            << log.all();
    }
    struct Bad {
        const char *what, *sig;
        U4 in, out;
        std::vector<std::int32_t> block;
        std::string line;
    } bad[] = {
        {"an output too shallow",
         "s2d.shortd.crtout@cB.fB.fi",
         {1, 4, 4, 3},
         {1, 2, 2, 11},
         {2, 2},
         "space_to_depth:231::ERROR:s2d.shortD.crtout output 1x2x2x11 cannot hold input 1x4x4x3 with block 2x2\n"},
        {"an output too low",
         "s2d.shortd.crtout@t*2.fi",
         {1, 8, 4, 1},
         {1, 1, 1, 16},
         {4, 4},
         "space_to_depth:231::ERROR:s2d.shortD.crtout output 1x1x1x16 cannot hold input 1x8x4x1 with block 4x4\n"},
        {"a block of 0",
         "s2d.shortd.crtout@cH.fH.fi",
         {1, 4, 4, 1},
         {1, 1, 1, 16},
         {0, 4},
         "space_to_depth:231::ERROR:s2d.shortD.crtout output 1x1x1x16 cannot hold input 1x4x4x1 with block 0x4\n"},
    };
    for (const Bad &r : bad) {
        SCOPED_TRACE(r.what);
        support::LogCapture log(2);
        const auto codes = fx::signature_codes(r.sig);
        ASSERT_TRUE(codes);
        const bool generic = (*codes)[0] == "t";
        TensorArg in(generic ? "fB" : (*codes)[1], r.in), out(generic ? "fB" : (*codes)[0], r.out);
        in.quant(1, 0), out.quant(1, 0);
        const unsigned es = in.facts().element_bytes;
        fx::OpTester t(r.sig);
        t.param(in.bytes(std::vector<std::uint8_t>(count(r.in) * es, 0x21)))
            .param(block_fi(r.block))
            .output(out.bytes(std::vector<std::uint8_t>(count(r.out) * es, 0)))
            .expect_status(-1)
            .compare_on_failure();
        EXPECT_TRUE(t.run());
        EXPECT_TRUE(log.contains(r.line)) << log.all();
    }
}

} // namespace
