// Broadcast and the single-pixel resize from restored graphs: every registration against the repetition
// written here from its definition, requantization under another scale, what the operators refuse, and
// the resize's fill of whole blocks with and without its in-place requantization.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/requant.h"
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

// Output (b, h, w, c) is the input at each coordinate, or at 0 where the input's dim differs.
template <typename E> std::vector<E> repeat(const U4 &in, const U4 &out, const std::vector<E> &v) {
    std::vector<E> r(count(out));
    auto pick = [&](unsigned k, std::size_t x) { return in[k] == out[k] ? x : 0; };
    for (std::size_t b = 0; b < out[0]; ++b)
        for (std::size_t h = 0; h < out[1]; ++h)
            for (std::size_t w = 0; w < out[2]; ++w)
                for (std::size_t c = 0; c < out[3]; ++c)
                    r[at(out, b, h, w, c)] = v[at(in, pick(0, b), pick(1, h), pick(2, w), pick(3, c))];
    return r;
}

struct Shapes {
    U4 in, out;
};
const Shapes kShapes[] = {
    {{1, 1, 1, 5}, {2, 3, 4, 5}},   {{1, 3, 1, 8}, {1, 3, 4, 8}}, {{2, 1, 9, 1}, {2, 10, 9, 40}},
    {{1, 1, 1, 1}, {1, 9, 17, 33}}, {{1, 2, 3, 4}, {1, 2, 3, 4}}, {{1, 3, 1, 70}, {3, 3, 12, 70}},
    {{1, 2, 1, 3}, {1, 5, 2, 3}}, // a dim of 2 into 5 is read at index 0
};

// Equal quantization: every registration repeats the codes bit for bit.
TEST(Broadcast, EveryRegistrationRepeatsTheInput) {
    support::Rng rng(114);
    support::LogCapture quiet(0);
    std::vector<std::string> all;
    for (const Shapes &s : kShapes)
        for (const std::string base : {"fB", "fH", "fe", "ff", "fi", "fs"}) {
            SCOPED_TRACE(base + " into " + std::to_string(s.out[1]) + "x" + std::to_string(s.out[2]) + "x" +
                         std::to_string(s.out[3]));
            TensorArg ti(base, s.in), to(base, s.out);
            if (ti.facts().quantized) ti.quant(0.125f, 5), to.quant(0.125f, 5);
            const unsigned es = ti.facts().element_bytes;
            if (es == 1) {
                const auto v = rng.bytes(count(s.in));
                ti.data(v), to.data(repeat(s.in, s.out, v));
            } else if (es == 2) {
                std::vector<std::uint16_t> v(count(s.in));
                for (auto &e : v)
                    e = std::uint16_t(rng.uniform(0, 0x7bff));
                ti.data(v), to.data(repeat(s.in, s.out, v));
            } else if (base == "ff") {
                std::vector<float> v(count(s.in));
                for (auto &e : v)
                    e = float(rng.uniform(-5000, 5000)) / 8;
                ti.data(v), to.data(repeat(s.in, s.out, v));
            } else {
                std::vector<std::int32_t> v(count(s.in));
                // Within 2^24, so that the generic form's real values hold them exactly.
                for (auto &e : v)
                    e = rng.uniform(-16000000, 16000000);
                ti.data(v), to.data(repeat(s.in, s.out, v));
            }
            fx::OpTester t("Broadcast");
            t.param(ti).output(to).guard_buffers();
            std::vector<std::string> ran;
            EXPECT_TRUE(t.run_each_variant(&ran));
            all.insert(all.end(), ran.begin(), ran.end());
        }
    for (const std::string &sig : fx::registered_variants("Broadcast"))
        EXPECT_NE(std::find(all.begin(), all.end(), sig), all.end()) << sig << " never ran";
}

// Another output quantization: each code is the requantized input code, saturated; for 32-bit codes
// saturated to 32 bits. Input scale 0.5 offset 20 into scale 0.25 offset 3: code 2 (q - 20) + 3.
TEST(Broadcast, AnotherScaleRequantizes) {
    support::LogCapture quiet(0);
    const U4 in{1, 3, 1, 8}, out{1, 3, 4, 8};
    for (const char *code : {"fB", "cB", "fH", "cH", "fs"}) {
        SCOPED_TRACE(code);
        TensorArg ti(code, in), to(code, out);
        ti.quant(0.5f, 20), to.quant(0.25f, 3);
        const unsigned es = ti.facts().element_bytes;
        const long hi = es == 1 ? 255 : es == 2 ? 65535 : 0;
        std::vector<long> v(count(in));
        for (std::size_t k = 0; k < v.size(); ++k)
            v[k] = long(k * 11) % 200 + (es == 4 ? -100 : 0);
        std::vector<long> want = repeat(in, out, v);
        for (auto &e : want)
            e = es == 4 ? 2 * (e - 20) + 3 : std::clamp(2 * (e - 20) + 3, 0L, hi);
        auto put = [&](TensorArg &t, const std::vector<long> &x) {
            if (es == 1) t.data(std::vector<std::uint8_t>(x.begin(), x.end()));
            if (es == 2) t.data(std::vector<std::uint16_t>(x.begin(), x.end()));
            if (es == 4) t.data(std::vector<std::int32_t>(x.begin(), x.end()));
        };
        put(ti, v), put(to, want);
        fx::OpTester t(std::string("Broadcast@") + code + "*2");
        t.param(ti).output(to);
        EXPECT_TRUE(t.run());
    }
}

// An input with no element cannot be repeated into an output that has some: refused, nothing written.
TEST(Broadcast, EmptyInputIsRefused) {
    support::LogCapture log(2);
    fx::OpTester t("Broadcast@fB*2");
    t.param(TensorArg("fB", {1, 1, 0, 4}).quant(1, 0).data(std::vector<std::uint8_t>{}))
        .output(TensorArg("fB", {1, 2, 3, 4}).quant(1, 0).data(std::vector<std::uint8_t>(24, 0)))
        .expect_status(7)
        .compare_on_failure();
    EXPECT_TRUE(t.run());
    EXPECT_TRUE(log.contains("broadcast:52::ERROR:Broadcast input 1x1x0x4 has no element to repeat into 1x2x3x4\n"))
        << log.all();
}

// The single-pixel resize: word 0 = 0 writes the pixel's codes into all 64 positions of each block,
// padding positions included (the block image compared whole); d = 40 fills two depth blocks; with word 0
// set the blocks are requantized by the words of the requantize family.
TEST(Broadcast, SinglePixelResizeFillsWholeBlocks) {
    struct Row {
        unsigned d;
        bool requant;
    } rows[] = {{40, false}, {40, true}, {32, true}, {5, false}, {256, true}};
    support::Rng rng(1140);
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.d) + (r.requant ? " requantized" : " raw"));
        support::LogCapture quiet(0);
        const std::vector<std::uint8_t> px = rng.bytes(r.d);
        const float in_scale = 0.5f, out_scale = 0.375f;
        const std::int32_t in_off = 17, out_off = 40;
        const kxn::RequantWords w = kxn::make_requant_words(in_scale, in_off, 1.0f / out_scale, out_off);
        // Every position of the output's 8x8 block holds the pixel (then requantized with the kernel's
        // exact steps: the requantize family's reference is its definition).
        std::vector<std::uint8_t> want(64 * r.d);
        for (std::size_t p = 0; p < 64; ++p)
            for (unsigned c = 0; c < r.d; ++c)
                want[p * r.d + c] = px[c];
        if (r.requant) {
            std::vector<std::uint8_t> q(want.size());
            kxn::ref::requantize_flat_u8(q.data(), want.data(), std::uint32_t(want.size()), w.scale, w.offset);
            want = q;
        }
        TensorArg in("cB", {1, 1, 1, r.d}), out("cB", {1, 8, 8, r.d});
        in.quant(in_scale, in_off).data(px), out.quant(out_scale, out_off).data(want);
        fx::OpTester t("ResizeBilinear.crouton_broadcast");
        t.param(in)
            .param(TensorArg("fi", {1, 1, 1, 3})
                       .data<std::int32_t>({r.requant ? 1 : 0, std::int32_t(w.scale), std::int32_t(w.offset)}))
            .output(out);
        EXPECT_TRUE(t.run_each_variant());
    }
}

} // namespace
