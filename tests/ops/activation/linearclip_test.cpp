// The linear clip operators restored by their type signatures: every registration over odd shapes and
// paddings against a model of the per-code arithmetic that the parameter block drives (or the shortcut's
// own meaning), the stated examples of the shortcut forms, the updateable form's identity thresholds, the
// dynamic form's states, the tile walk's log line, and the short parameter blocks refused.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "models/linearclip_params.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
namespace clip = fx::clip;

enum class Form { plain, simple_rq, same, x256, updateable, dyn };

Form form_of(const std::string &sig) {
    const std::string head = sig.substr(0, sig.find('@'));
    if (head == "linearclip_simple_rq") return Form::simple_rq;
    if (head == "linearclip_same") return Form::same;
    if (head == "linearclip_256") return Form::x256;
    if (head == "linearclip_updateable") return Form::updateable;
    if (head == "linearclip_dyn") return Form::dyn;
    return Form::plain;
}

clip::Widths widths_of(const std::string &out, const std::string &in) {
    const bool o16 = out.back() == 'H', i16 = in.back() == 'H';
    return o16 ? (i16 ? clip::Widths::u16_u16 : clip::Widths::u8_u16)
               : (i16 ? clip::Widths::u16_u8 : clip::Widths::u8_u8);
}

bool crouton(const std::string &code) {
    return code[0] == 'c' || code[0] == 'C';
}

// Codes of each width drawn over the whole range.
fx::TensorArg codes(const std::string &code, const Dims &d, support::Rng &rng) {
    fx::TensorArg t(code, d);
    if (code.back() == 'H') {
        std::vector<std::uint16_t> v(count(d));
        for (auto &x : v)
            x = static_cast<std::uint16_t>(rng());
        t.data(v);
    } else {
        std::vector<std::uint8_t> v(count(d));
        for (auto &x : v)
            x = static_cast<std::uint8_t>(rng());
        t.data(v);
    }
    return t;
}

fx::TensorArg words(const std::vector<std::int32_t> &w) {
    return fx::TensorArg("fi", {1, 1, 1, std::uint32_t(w.size())}).data(w);
}

// Quantizations whose ratio suits the width pair, offsets anywhere in the code range, limits sometimes
// infinite.
clip::Spec random_spec(clip::Widths widths, support::Rng &rng) {
    clip::Spec s;
    s.widths = widths;
    const bool in16 = widths == clip::Widths::u16_u16 || widths == clip::Widths::u16_u8;
    const bool out16 = widths == clip::Widths::u16_u16 || widths == clip::Widths::u8_u16;
    const double ratio =
        std::exp(std::uniform_real_distribution<double>(std::log(0.3), std::log(3.0))(rng)) * (in16 == out16 ? 1.0
                                                                                               : in16        ? 1.0 / 256
                                                                                                             : 256.0);
    s.in.scale = static_cast<float>(std::exp(std::uniform_real_distribution<double>(-8, 2)(rng)));
    s.out.scale = static_cast<float>(s.in.scale / ratio);
    s.in.offset = static_cast<std::int32_t>(rng() % (in16 ? 65536 : 256));
    s.out.offset = static_cast<std::int32_t>(rng() % (out16 ? 65536 : 256));
    const double span = double(s.out.scale) * (out16 ? 65535 : 255);
    const double zero = -double(s.out.scale) * s.out.offset;
    if (rng() % 3 != 0)
        s.lower = static_cast<float>(zero + span * std::uniform_real_distribution<double>(-0.1, 0.5)(rng));
    if (rng() % 3 != 0)
        s.upper = static_cast<float>(zero + span * std::uniform_real_distribution<double>(0.4, 1.1)(rng));
    return s;
}

bool aligned(const Dims &pads, bool in16) {
    return pads[1] % 8 == 0 && pads[2] % (in16 ? 4 : 8) == 0 && pads[3] % 32 == 0;
}

// What a registration computes for input code x at coordinate c (flat index i).
struct Expect {
    Form form;
    clip::Widths widths;
    bool flat_pair;  // flat to flat: 16-bit parity by flat index
    bool in_aligned; // crouton input whose padding starts on a block
    std::vector<std::int32_t> w;
    std::uint32_t operator()(std::uint32_t x, std::size_t i, const fx::Coord &c) const {
        const bool even = flat_pair ? i % 2 == 0 : c[2] % 2 == 0;
        const bool b_h = widths == clip::Widths::u8_u16;
        switch (form) {
        case Form::simple_rq:
            return clip::requant_model(widths == clip::Widths::u16_u16, std::uint32_t(w[10]), std::uint32_t(w[11]), 1,
                                       x);
        case Form::same:
            if (!in_aligned) break;
            return b_h ? x : std::min(x, 255u);
        case Form::x256:
            if (!in_aligned && !flat_pair) break;
            return b_h ? x * 256 : std::min((x + 128) >> 8, 255u);
        default:
            break;
        }
        return clip::model(widths, w, x, even);
    }
    // Whether the codes come from the clip arithmetic of the words.
    bool follows_words() const {
        return form == Form::plain || form == Form::updateable || form == Form::dyn ||
               (form == Form::same && !in_aligned) || (form == Form::x256 && !in_aligned && !flat_pair);
    }
};

// The operator's meaning in output codes: the input code's real value re-expressed in the output's
// quantization, then the clip limits (the lower first, as the words apply them) and the code range.
double exact_code(const clip::Spec &s, std::uint32_t x, double top) {
    const double e = s.out.offset + (double(x) - s.in.offset) * double(s.in.scale) / double(s.out.scale);
    const auto limit = [&](float v, double none) {
        return std::isinf(v) ? none : std::clamp(double(v) / double(s.out.scale) + s.out.offset, 0.0, top);
    };
    return std::min(std::max(std::clamp(e, 0.0, top), limit(s.lower, 0)), limit(s.upper, top));
}

// How far from the requantization the block's words may read at x, given that they are integers: the
// real reading of each pipeline, ((a0 + k x) m / 2^15 + o) / 2^s, (M x / 2^15 + B) / 8,
// (k m x + C) / 2^(s + 1) and ((32767 - x) m / 2^15 + o) / 2^s, moved by half a unit of each rounded word
// (the multipliers and the offsets; a0 = -k zi is exact, C truncated by up to a unit).
double words_resolution(clip::Widths widths, const std::vector<std::int32_t> &w, std::uint32_t x) {
    const double k = static_cast<std::int8_t>((w[3] >> 16) & 0xFF), p = std::ldexp(1.0, -w[4]);
    switch (widths) {
    case clip::Widths::u8_u8:
        return (std::fabs(static_cast<std::int16_t>(w[2] & 0xFFFF) + k * x) / 65536 + 0.5) * p;
    case clip::Widths::u16_u16:
        return double(x) / 524288 + 1.0 / 16;
    case clip::Widths::u8_u16:
        return (std::fabs(k) * x / 2 + 1) * p / 2;
    case clip::Widths::u16_u8:
        return (std::fabs(32767 - double(x)) / 65536 + 0.5) * p;
    }
    return 0;
}

// Each output code against the exact clip of the requantized input. Every pipeline rounds its product
// and its final shift by at most half a code each (the 16-bit one: an eighth for a truncated odd product,
// half for the shift), so it lies within one code of the words' real reading, and the limits' codes
// within half a code of the limits; the words' own rounding adds words_resolution.
fx::OpTester::BoundsReference real_clip(const clip::Spec &s, const std::vector<std::int32_t> &w) {
    return [s, w](const std::vector<fx::TensorArg> &in) {
        const bool wide_out = s.widths == clip::Widths::u16_u16 || s.widths == clip::Widths::u8_u16;
        const double top = wide_out ? 65535 : 255;
        const bool wide_in = in[0].facts().element_bytes == 2;
        fx::OpTester::RealBounds b;
        for (std::size_t i = 0; i < in[0].elements(); ++i) {
            const std::uint32_t x = wide_in ? in[0].get<std::uint16_t>(i) : in[0].get<std::uint8_t>(i);
            b.want.push_back(double(s.out.scale) * (exact_code(s, x, top) - s.out.offset));
            b.allowed.push_back(double(s.out.scale) * (1 + words_resolution(s.widths, w, x)));
        }
        return b;
    };
}

// The simple requantize form's codes against the exact requantization, the output offset taken g times.
// The scale word holds the ratio r in a 15-bit mantissa (within 2^-15 of it, and the float product of
// the scales within 2^-23 more), which moves a code by that much of r times its distance from the input
// offset; the final round-shift adds half a code, and the rounded product half a unit of 2^-rs more (a
// quarter of a code at most, when r < 1/2 gives a right shift rs of 1 or more; none without one).
fx::OpTester::BoundsReference real_requant(const clip::Spec &s, double g) {
    return [s, g](const std::vector<fx::TensorArg> &in) {
        const bool wide = in[0].facts().element_bytes == 2;
        const double top = wide ? 65535 : 255, r = double(s.in.scale) / double(s.out.scale);
        fx::OpTester::RealBounds b;
        for (std::size_t i = 0; i < in[0].elements(); ++i) {
            const double x = wide ? in[0].get<std::uint16_t>(i) : in[0].get<std::uint8_t>(i);
            const double exact = std::clamp(s.out.offset * g + (x - s.in.offset) * r, 0.0, top);
            const double codes = (r < 0.5 ? 0.75 : 0.5) + std::fabs(x - s.in.offset) * r * (0x1p-15 + 0x1p-23);
            b.want.push_back(double(s.out.scale) * (exact - s.out.offset));
            b.allowed.push_back(double(s.out.scale) * codes);
        }
        return b;
    };
}

fx::OpTester::Reference per_code(const Expect &e) {
    return [e](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        const bool wide_in = in[0].facts().element_bytes == 2, wide_out = out[0].facts().element_bytes == 2;
        fx::for_each_coord(in[0].dims(), [&](std::size_t i, const fx::Coord &c) {
            const std::uint32_t x = wide_in ? in[0].get<std::uint16_t>(i) : in[0].get<std::uint8_t>(i);
            const std::uint32_t y = e(x, i, c);
            if (wide_out)
                out[0].set<std::uint16_t>(i, static_cast<std::uint16_t>(y));
            else
                out[0].set<std::uint8_t>(i, static_cast<std::uint8_t>(y));
        });
    };
}

// Every registration over odd shapes, heights 1 to 7 and 9, and paddings that start mid-block (the tile
// walk), on whole blocks off the origin, and none (the block walks).
TEST(LinearClip, EveryRegistrationMatchesTheModel) {
    support::Rng rng(0x11C, support::Rng::test_name_salt());
    std::vector<Dims> shapes = {{1, 5, 13, 40}, {2, 9, 7, 33}};
    for (std::uint32_t h : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u})
        shapes.push_back({1, h, 6, 35});
    const std::vector<Dims> pad_sets = {{0, 0, 0, 0}, {0, 3, 2, 0}, {0, 8, 8, 0}, {0, 1, 4, 0}};
    const std::vector<std::string> keys = fx::registered_keys_with_prefix("linearclip");
    ASSERT_EQ(keys.size(), 54u);
    for (const std::string &sig : keys) {
        const auto codes_of = *fx::signature_codes(sig);
        const std::string oc = codes_of[0], ic = codes_of[1];
        const Form form = form_of(sig);
        const clip::Widths widths = widths_of(oc, ic);
        const bool any_crouton = crouton(oc) || crouton(ic);
        for (const Dims &d : shapes)
            for (const Dims &pads : pad_sets) {
                if (!any_crouton && pads != pad_sets[0]) continue;
                const clip::Spec spec = random_spec(widths, rng);
                const std::vector<std::int32_t> w = clip::params(spec);
                fx::TensorArg in = codes(ic, d, rng).quant(spec.in.scale, spec.in.offset);
                fx::TensorArg out = fx::TensorArg(oc, d).quant(spec.out.scale, spec.out.offset);
                if (crouton(ic)) in.pad_before(pads);
                if (crouton(oc)) out.pad_before({0, pads[1] % 8 == 0 ? pads[1] : 1u, pads[2] ? 1u : 0u, 0u});
                const Expect e{form, widths, !any_crouton, crouton(ic) && aligned(pads, ic.back() == 'H'), w};
                fx::OpTester t(sig);
                t.param(in).param(words(w)).output(out).reference(per_code(e));
                // And in real values: the shortcuts that copy or shift codes have a meaning of their own.
                if (form == Form::simple_rq)
                    t.within(real_requant(spec, 1));
                else if (e.follows_words())
                    t.within(real_clip(spec, w));
                EXPECT_TRUE(t.run()) << sig << " dims " << d[0] << "x" << d[1] << "x" << d[2] << "x" << d[3] << " pads "
                                     << pads[1] << "," << pads[2] << "," << pads[3];
            }
    }
}

// The shortcut forms' stated codes.
TEST(LinearClip, ShortcutExamples) {
    struct Row {
        const char *sig;
        std::vector<std::uint32_t> in, out;
    };
    const Row rows[] = {
        {"linearclip_256@cB.cH.fi", {127, 128, 383, 384, 65535, 0}, {0, 1, 1, 2, 255, 0}},
        {"linearclip_256@cH.cB.fi", {255, 0, 1}, {65280, 0, 256}},
        {"linearclip_256@fH.fB.fi", {255, 0, 1}, {65280, 0, 256}},
        {"linearclip_same@cB.cH.fi", {300, 200, 65535}, {255, 200, 255}},
        {"linearclip_same@cH.cB.fi", {255, 0, 17}, {255, 0, 17}},
    };
    for (const Row &r : rows) {
        const auto cs = *fx::signature_codes(r.sig);
        const Dims d = {1, 1, 1, std::uint32_t(r.in.size())};
        fx::TensorArg in(cs[1], d), out(cs[0], d);
        const auto fill = [](fx::TensorArg &t, const std::vector<std::uint32_t> &v) {
            if (t.code().back() == 'H')
                t.data(std::vector<std::uint16_t>(v.begin(), v.end()));
            else
                t.data(std::vector<std::uint8_t>(v.begin(), v.end()));
        };
        fill(in, r.in);
        fill(out, r.out);
        // The words would clip everything to 0: a shortcut must not read them.
        std::vector<std::int32_t> w(13, 0);
        EXPECT_TRUE(fx::OpTester(r.sig).param(in).param(words(w)).output(out).run()) << r.sig;
    }
}

// A crouton input whose front padding is 3 channels takes the tile walk and says so at the debug level; a
// same-quantization form with a left padding of 2 columns applies the full clip arithmetic instead of the
// copy, with the same line and not its own. Both clip every code.
TEST(LinearClip, UnalignedInputsTakeTheTileWalk) {
    support::Rng rng(0x11D, support::Rng::test_name_salt());
    const Dims d = {1, 5, 13, 40};
    struct Row {
        const char *sig;
        Dims pads;
    };
    const Row rows[] = {{"linearclip@cB*2.fi", {0, 0, 0, 3}}, {"linearclip_same@cH.cB.fi", {0, 0, 2, 0}}};
    for (const Row &r : rows) {
        const auto cs = *fx::signature_codes(r.sig);
        const clip::Widths widths = widths_of(cs[0], cs[1]);
        const clip::Spec spec = random_spec(widths, rng);
        const auto w = clip::params(spec);
        fx::TensorArg in = codes(cs[1], d, rng).quant(spec.in.scale, spec.in.offset);
        in.pad_before(r.pads);
        support::LogCapture log(11);
        const Expect e{Form::plain, widths, false, false, w};
        fx::OpTester t(r.sig);
        t.param(in).param(words(w)).output(fx::TensorArg(cs[0], d).quant(spec.out.scale, spec.out.offset));
        t.reference(per_code(e));
        EXPECT_TRUE(t.run()) << r.sig;
        EXPECT_TRUE(log.contains("linearclip:702:linearclip_tile execute... dims=1x5x13x40\n")) << r.sig << log.all();
        EXPECT_EQ(log.all().find(":1243:"), std::string::npos) << r.sig;
    }
}

// The updateable form copies every code (bounds or not) when the two quantizations agree, or when word 2
// is 0 and word 6 lies within the width's threshold of 1; otherwise it clips.
TEST(LinearClip, UpdateableIdentityThresholds) {
    support::Rng rng(0x11E, support::Rng::test_name_salt());
    struct Row {
        const char *what;
        bool wide;
        bool same_quant;
        float word6; // NaN: a NaN pattern
        bool copies;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        {"equal quantizations, narrow bounds", false, true, 5.0f, true},
        {"8-bit, 1.003", false, false, 1.003f, true},
        {"8-bit, 1.004", false, false, 1.004f, false},
        {"16-bit, 1 + 2^-17", true, false, 1.0f + 0x1p-17f, true},
        {"16-bit, 1 + 2^-16", true, false, 1.0f + 0x1p-16f, false},
        {"NaN word 6", false, false, nan, false},
        {"16-bit equal quantizations", true, true, nan, true},
    };
    const Dims d = {1, 3, 9, 37};
    for (const Row &r : rows)
        for (const char *layout : {"f", "c"}) {
            const std::string code = std::string(layout) + (r.wide ? "H" : "B");
            const std::string sig = "linearclip_updateable@" + code + "*2.fi";
            clip::Spec spec = random_spec(r.wide ? clip::Widths::u16_u16 : clip::Widths::u8_u8, rng);
            spec.lower = spec.out.scale * (10 - float(spec.out.offset));
            spec.upper = spec.out.scale * (40 - float(spec.out.offset));
            if (r.same_quant)
                spec.out = spec.in;
            else if (spec.out.offset == spec.in.offset)
                spec.out.offset = (spec.in.offset + 1) % 200;
            std::vector<std::int32_t> w = clip::params(spec);
            w[2] = 0;
            std::memcpy(&w[6], &r.word6, 4);
            fx::TensorArg in = codes(code, d, rng).quant(spec.in.scale, spec.in.offset);
            const Expect e{Form::plain, spec.widths, layout[0] == 'f', true, w};
            fx::OpTester t(sig);
            t.param(in).param(words(w)).output(fx::TensorArg(code, d).quant(spec.out.scale, spec.out.offset));
            if (r.copies)
                t.reference([](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
                    o[0].raw() = i[0].raw();
                });
            else
                t.reference(per_code(e));
            EXPECT_TRUE(t.run()) << r.what << " " << sig;
        }
}

// The dynamic form: an input of 0 rows leaves the output's data and returns 0; a smaller input runs over
// its own dims.
TEST(LinearClip, DynamicStates) {
    support::Rng rng(0x11F, support::Rng::test_name_salt());
    const Dims max = {1, 6, 7, 40};
    for (const char *sig : {"linearclip_dyn@fB*2.fi", "linearclip_dyn@fH*2.fi", "linearclip_dyn@fB.fH.fi"}) {
        const auto cs = *fx::signature_codes(sig);
        const clip::Widths widths = widths_of(cs[0], cs[1]);
        const clip::Spec spec = random_spec(widths, rng);
        const auto w = clip::params(spec);
        fx::TensorArg in = codes(cs[1], max, rng).quant(spec.in.scale, spec.in.offset);
        const Dims valid = {1, 3, 5, 40};
        const Expect e{Form::plain, widths, true, true, w};
        EXPECT_TRUE(fx::OpTester(sig)
                        .dynamic_shapes()
                        .param(in, valid)
                        .param(words(w))
                        .output(fx::TensorArg(cs[0], max).quant(spec.out.scale, spec.out.offset), valid)
                        .reference(per_code(e))
                        .run())
            << sig << " partial";
        EXPECT_TRUE(fx::OpTester(sig)
                        .dynamic_shapes()
                        .param(in, {1, 0, 7, 40})
                        .param(words(w))
                        .output(fx::TensorArg(cs[0], max).quant(spec.out.scale, spec.out.offset), {1, 0, 7, 40})
                        .run())
            << sig << " empty";
    }
}

// A parameter block shorter than its form reads is refused with an error line, the output untouched,
// for each form (the plain form reads 6 words, the updateable 7, the simple requantize 12).
TEST(LinearClip, ShortParameterBlocksAreRefused) {
    support::Rng rng(0x120, support::Rng::test_name_salt());
    struct Row {
        const char *sig;
        unsigned words;
    };
    const Row rows[] = {{"linearclip@fB*2.fi", 5},
                        {"linearclip@cB.cH.fi", 5},
                        {"linearclip_updateable@fB*2.fi", 6},
                        {"linearclip_simple_rq@cB*2.fi", 11},
                        {"linearclip_dyn@fH*2.fi", 5}};
    for (const Row &r : rows) {
        const auto cs = *fx::signature_codes(r.sig);
        clip::Spec spec = random_spec(widths_of(cs[0], cs[1]), rng);
        auto w = clip::params(spec);
        w.resize(r.words);
        const Dims d = {1, 2, 3, 4};
        support::LogCapture log;
        EXPECT_TRUE(fx::OpTester(r.sig)
                        .param(codes(cs[1], d, rng).quant(spec.in.scale, spec.in.offset))
                        .param(words(w))
                        .output(fx::TensorArg(cs[0], d).quant(spec.out.scale, spec.out.offset))
                        .expect_status(2)
                        .run())
            << r.sig;
        EXPECT_NE(log.all().find("parameter block holds"), std::string::npos) << r.sig;
    }
}

// The simple requantize form reads the output-offset factor from word 12 only when the block's last dim
// exceeds 12; a block of 12 words uses 1.
TEST(LinearClip, SimpleRequantizeOffsetFactor) {
    support::Rng rng(0x121, support::Rng::test_name_salt());
    const Dims d = {1, 8, 4, 32};
    clip::Spec spec = random_spec(clip::Widths::u16_u16, rng);
    spec.out.offset = 1000;
    auto w = clip::params(spec);
    for (unsigned n : {12u, 13u}) {
        auto ww = w;
        ww.resize(n);
        if (n == 13) ww[12] = 3;
        fx::TensorArg in = codes("cH", d, rng).quant(spec.in.scale, spec.in.offset);
        EXPECT_TRUE(fx::OpTester("linearclip_simple_rq@cH*2.fi")
                        .within(real_requant(spec, n == 13 ? 3 : 1))
                        .param(in)
                        .param(words(ww))
                        .output(fx::TensorArg("cH", d).quant(spec.out.scale, spec.out.offset))
                        .reference([&](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
                            for (std::size_t k = 0; k < i[0].elements(); ++k)
                                o[0].set<std::uint16_t>(k, static_cast<std::uint16_t>(clip::requant_model(
                                                               true, std::uint32_t(w[10]), std::uint32_t(w[11]),
                                                               n == 13 ? 3 : 1, i[0].get<std::uint16_t>(k))));
                        })
                        .run())
            << n << " words";
    }
}

} // namespace

namespace {

// The updateable copy between crouton grids of as many blocks and the same misalignment but placed
// differently (the valid region in the second block row of one and the second block column of the other)
// copies element by element, not block i into block i.
TEST(LinearClip, UpdateableCopyBetweenGridsPlacedApart) {
    support::Rng rng(0x122, support::Rng::test_name_salt());
    const Dims d = {1, 8, 8, 32};
    for (const char *code : {"cB", "cH"}) {
        const bool wide = code[1] == 'H';
        const clip::Spec spec = random_spec(wide ? clip::Widths::u16_u16 : clip::Widths::u8_u8, rng);
        fx::TensorArg in = codes(code, d, rng).quant(spec.in.scale, spec.in.offset);
        in.pad_before({0, 8, 0, 0});
        fx::TensorArg out = fx::TensorArg(code, d).quant(spec.in.scale, spec.in.offset);
        out.pad_before({0, 0, wide ? 4u : 8u, 0});
        EXPECT_TRUE(fx::OpTester(std::string("linearclip_updateable@") + code + "*2.fi")
                        .param(in)
                        .param(words(clip::params(spec)))
                        .output(out)
                        .reference([](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
                            o[0].raw() = i[0].raw();
                        })
                        .run())
            << code;
    }
}

} // namespace
