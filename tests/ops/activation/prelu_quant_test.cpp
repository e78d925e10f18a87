// The parametric rectifiers on float and quantized tensors restored by their type signatures: the float
// reference with its broadcast and NaN rules, the scale generator's table, FastPRelu on its block kernel and
// on the reference, and the fixed-point 8-bit and 16-bit forms with parameter words made from the
// quantizations (tests/models/prelu_params.h), against models written from the words' meaning. Every
// registration runs; short parameter blocks and tables are refused before anything is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/prelu_params.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
using fx::TensorArg;
namespace pr = fx::prelu;

TensorArg scalar(float v) {
    return TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}
TensorArg words(const std::vector<std::int32_t> &w) {
    return TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(w.size())}).data(w);
}
template <typename T> std::vector<T> codes(std::size_t n, support::Rng &rng) {
    std::vector<T> v(n);
    for (auto &x : v)
        x = static_cast<T>(rng());
    return v;
}
// The index of output coordinate (b, h, w, d) in an operand of dims e, an extent unlike the output's read at 0.
std::size_t broadcast_index(const Dims &e, const Dims &o, std::size_t b, std::size_t h, std::size_t w, std::size_t d) {
    const std::size_t c[4] = {b, h, w, d};
    std::size_t i = 0;
    for (unsigned k = 0; k < 4; ++k)
        i = i * e[k] + (e[k] == o[k] ? c[k] : 0);
    return i;
}
template <typename Fn> void each(const Dims &d, Fn &&fn) {
    for (std::size_t b = 0; b < d[0]; ++b)
        for (std::size_t h = 0; h < d[1]; ++h)
            for (std::size_t w = 0; w < d[2]; ++w)
                for (std::size_t c = 0; c < d[3]; ++c)
                    fn(((b * d[1] + h) * d[2] + w) * d[3] + c, b, h, w, c);
}
// A code from a real value: offset + y / scale rounded once (fused), ties to even, in 0..65535, NaN 0.
std::uint16_t code16(float y, float recip, std::int32_t zo) {
    const float v = std::fmaf(y, recip, float(zo));
    if (std::isnan(v)) return 0;
    return static_cast<std::uint16_t>(std::clamp(double(std::nearbyint(v)), 0.0, 65535.0));
}

// The reference: every registration that runs it, alpha broadcast by the masks (an extent neither 1 nor the
// output's read at 0), NaN inputs kept (float) or stored as code 0.
TEST(PReluReference, BroadcastMasksAndNaN) {
    support::Rng rng(0x9E10, support::Rng::test_name_salt());
    const Dims d{2, 3, 4, 5};
    const Dims alphas[] = {{1, 1, 1, 5}, {1, 3, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 3}, {2, 3, 4, 5}};
    struct Form {
        std::string sig;
        bool wide_out; // a 16-bit output
        bool fast_fallback;
    };
    const Form forms[] = {{"PRelu@ff*3", false, false},
                          {"PRelu@t*3", false, false},
                          {"PRelu@cH*2.ff", true, false},
                          {"PRelu.tcm@CH*2.t", true, false},
                          {"FastPRelu@fH*2.fi*2.t", true, true},
                          {"FastPRelu@FH*2.fi*2.t", true, true},
                          {"FastPRelu.tcm@FH*2.fi*2.t", true, true}};
    for (const Form &f : forms)
        for (const Dims &ad : alphas) {
            const auto c = *fx::signature_codes(f.sig);
            const std::string io = c[0] == "t" ? "ff" : c[0];
            std::vector<float> a(count(ad));
            for (auto &v : a)
                v = std::uniform_real_distribution<float>(-2, 2)(rng);
            const float si = 0.01f, so = 0.013f;
            const std::int32_t zi = 30000, zo = 20000;
            std::vector<float> x(count(d));
            std::vector<std::uint16_t> xq(count(d));
            for (std::size_t i = 0; i < x.size(); ++i) {
                xq[i] = static_cast<std::uint16_t>(rng());
                x[i] = f.wide_out ? si * float(std::int32_t(xq[i]) - zi)
                                  : std::uniform_real_distribution<float>(-5, 5)(rng);
            }
            if (!f.wide_out) x[7] = NAN;
            // On a 16-bit output a NaN product (a negative x times a NaN alpha) is stored as code 0.
            if (f.wide_out && count(ad) == count(d)) {
                a[7] = NAN;
                xq[7] = 1000;
                x[7] = si * float(std::int32_t(xq[7]) - zi);
            }
            std::vector<float> yf(count(d));
            std::vector<std::uint16_t> yq(count(d));
            each(d, [&](std::size_t i, std::size_t b, std::size_t h, std::size_t w, std::size_t cc) {
                const float av = a[broadcast_index(ad, d, b, h, w, cc)];
                const float y = x[i] * (0.0f > x[i] ? av : 1.0f);
                yf[i] = y;
                yq[i] = code16(y, 1.0f / so, zo);
            });
            fx::OpTester t(f.sig);
            if (f.wide_out) {
                t.param(TensorArg(io, d).quant(si, zi).data(xq));
                if (f.fast_fallback) t.param(words({3})).param(words(std::vector<std::int32_t>(32, 0x12345678)));
                t.param(TensorArg(c.back() == "t" ? "ff" : c.back(), ad).data(a));
                t.output(TensorArg(io, d).quant(so, zo).data(yq));
            } else {
                t.param(TensorArg(io, d).data(x)).param(TensorArg("ff", ad).data(a)).output(TensorArg(io, d).data(yf));
            }
            EXPECT_TRUE(t.guard_buffers().run())
                << f.sig << " alpha " << ad[0] << "x" << ad[1] << "x" << ad[2] << "x" << ad[3];
        }
}

// The scale generator's words against the rule: P = K truncated and limited to 0..65535, N = -alpha K
// truncated and saturated, one N for every channel when alpha has one channel; shifts outside 0..30 and an
// alpha of fewer channels than the table are refused.
TEST(FastPReluScaleGen, WordsFromScalesAndShift) {
    struct Row {
        const char *what;
        float A, B, C;
        Dims alpha;
        int status;
    };
    const Row rows[] = {{"per channel", 0.02f, 0.03f, 3.0f, {1, 1, 1, 40}, 0},
                        {"one alpha", 0.02f, 0.03f, 0.0f, {1, 1, 1, 1}, 0},
                        {"K above 65535", 1.0f, 0.001f, 2.0f, {1, 1, 1, 40}, 0},
                        {"K negative", 0.02f, -0.03f, 1.0f, {1, 1, 1, 40}, 0},
                        {"shift 31", 0.02f, 0.03f, 31.0f, {1, 1, 1, 40}, 2},
                        {"shift -1", 0.02f, 0.03f, -1.0f, {1, 1, 1, 40}, 2},
                        {"shift NaN", 0.02f, 0.03f, NAN, {1, 1, 1, 40}, 2},
                        {"alpha too short", 0.02f, 0.03f, 3.0f, {1, 1, 1, 20}, 2}};
    support::Rng rng(0x9E11, support::Rng::test_name_salt());
    for (const Row &r : rows) {
        std::vector<float> a(count(r.alpha));
        for (auto &v : a)
            v = std::uniform_real_distribution<float>(-3, 3)(rng);
        const unsigned n = 40;
        std::vector<std::int32_t> want(n, 0);
        if (r.status == 0) {
            const int S = static_cast<int>(r.C);
            const double K = double(float(float(r.A / float(r.B * float(1u << S))) * 32768.0f));
            const double P = std::clamp(std::trunc(K), 0.0, 65535.0);
            for (unsigned c = 0; c < n; ++c) {
                const double N =
                    std::clamp(std::trunc(double(float(K) * -a[a.size() == 1 ? 0 : c])), -32768.0, 32767.0);
                want[c] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(N)) << 16 |
                                                    static_cast<std::uint32_t>(P));
            }
        }
        support::LogCapture log;
        EXPECT_TRUE(fx::OpTester("FastPRelu_ScaleGen@fi.t*4")
                        .param(TensorArg("ff", r.alpha).data(a))
                        .param(scalar(r.A))
                        .param(scalar(r.B))
                        .param(scalar(r.C))
                        .output(TensorArg("fi", {1, 1, 1, n}).data(want))
                        .expect_status(r.status)
                        .compare_on_failure()
                        .run())
            << r.what;
        if (r.status != 0) {
            EXPECT_TRUE((log.all().find("prelu:") != std::string::npos)) << r.what << ": " << log.all();
        }
    }
}

// FastPRelu on croutons: the block kernel where the grids allow it (bit for bit the model of its fixed-point
// sum, x at the input offset giving the output offset exactly), the reference where they do not (left
// padding 2, shift 16, different block counts), and a scale table stored short of 32 ceil(d / 32) refused.
TEST(FastPRelu, BlockKernelAndReference) {
    support::Rng rng(0x9E12, support::Rng::test_name_salt());
    struct Row {
        const char *what;
        std::uint32_t S;
        Dims in_pads, out_pads;
        bool kernel;
    };
    const Row rows[] = {{"kernel", 5, {0, 0, 0, 0}, {0, 0, 0, 0}, true},
                        {"kernel, shift 15 (no rounding term)", 15, {0, 0, 0, 0}, {0, 0, 0, 0}, true},
                        {"kernel, shift 0", 0, {0, 0, 0, 0}, {0, 0, 0, 0}, true},
                        {"shift 16", 16, {0, 0, 0, 0}, {0, 0, 0, 0}, false},
                        {"left padding 2", 5, {0, 0, 2, 0}, {0, 0, 2, 0}, false},
                        {"blocks differ", 5, {0, 0, 0, 0}, {0, 8, 0, 0}, false}};
    for (const char *sig : {"FastPRelu@cH*2.fi*2.t", "FastPRelu.tcm@CH*2.fi*2.t"})
        for (const Row &r : rows) {
            const std::string code = fx::signature_codes(sig)->at(0);
            const Dims d{1, 9, 6, 64};
            const float si = 0.004f, so = 0.006f;
            const std::int32_t zi = 31000, zo = 29000;
            std::vector<std::uint16_t> x = codes<std::uint16_t>(count(d), rng);
            x[0] = static_cast<std::uint16_t>(zi);
            std::vector<float> a(64);
            std::vector<std::uint32_t> table(64);
            const double K = double(si) / (double(so) * std::ldexp(1.0, int(std::min(r.S, 15u)))) * 32768.0;
            for (unsigned c = 0; c < 64; ++c) {
                a[c] = std::uniform_real_distribution<float>(-1, 1)(rng);
                const auto P = static_cast<std::uint32_t>(std::trunc(K));
                const auto N = static_cast<std::int32_t>(std::trunc(-a[c] * K));
                table[c] = static_cast<std::uint32_t>(N) << 16 | P;
            }
            std::vector<std::uint16_t> want(x.size());
            for (std::size_t i = 0; i < x.size(); ++i) {
                const std::size_t c = i % 64;
                if (r.kernel)
                    want[i] = pr::model_fastprelu(table[c], 15 - r.S, zi, zo, x[i]);
                else {
                    const float xv = si * float(std::int32_t(x[i]) - zi);
                    want[i] = code16(xv * (0.0f > xv ? a[c] : 1.0f), 1.0f / so, zo);
                }
            }
            if (r.kernel) {
                EXPECT_EQ(want[0], zo);
            }
            TensorArg in = TensorArg(code, d).quant(si, zi).data(x), out = TensorArg(code, d).quant(so, zo).data(want);
            in.pad_before(r.in_pads);
            out.pad_before(r.out_pads);
            std::vector<std::int32_t> tw(table.begin(), table.end());
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(in)
                            .param(words({static_cast<std::int32_t>(r.S)}))
                            .param(words(tw))
                            .param(TensorArg("ff", {1, 1, 1, 64}).data(a))
                            .output(out)
                            .run())
                << sig << " " << r.what;
        }
    // Depth 40 reads 64 words.
    const Dims d{1, 8, 4, 40};
    support::LogCapture log;
    EXPECT_TRUE(fx::OpTester("FastPRelu@cH*2.fi*2.t")
                    .param(TensorArg("cH", d).quant(0.01f, 100).data(codes<std::uint16_t>(count(d), rng)))
                    .param(words({4}))
                    .param(words(std::vector<std::int32_t>(40, 0x10000)))
                    .param(TensorArg("ff", {1, 1, 1, 40}).data(std::vector<float>(40, 0.5f)))
                    .output(TensorArg("cH", d).quant(0.01f, 100).data(std::vector<std::uint16_t>(count(d), 0)))
                    .expect_status(2)
                    .compare_on_failure()
                    .run());
    EXPECT_TRUE((log.all().find("::ERROR:scale table holds 40 values, depth 40 reads 64\n") != std::string::npos))
        << log.all();
}

// Quantizations drawn over their whole range.
pr::Quant random_quant(support::Rng &rng, float lo, float hi, std::int32_t top) {
    return {std::uniform_real_distribution<float>(lo, hi)(rng), static_cast<std::int32_t>(rng() % (top + 1))};
}

// Every 8-bit registration, unscaled and scaled, on shapes that end mid-block, crouton inputs placed at a block
// origin and at a left padding of 4 (the tile path, same codes), alpha per channel, per position (broadcast
// along depth) and single.
TEST(PReluOpt8, EveryRegistrationMatchesTheModel) {
    support::Rng rng(0x9E13, support::Rng::test_name_salt());
    std::vector<std::string> sigs = fx::registered_variants("prelu.opt");
    for (const std::string &s : fx::registered_variants("prelu.opt.scaled"))
        sigs.push_back(s);
    unsigned ran = 0;
    for (const std::string &sig : sigs) {
        const auto c = *fx::signature_codes(sig);
        if (c[0].back() != 'B') continue; // the 16-bit registrations have their own suite
        ++ran;
        const bool scaled = c[2].back() == 'h';
        const bool crouton = c[0][0] == 'c' || c[0][0] == 'C';
        for (const Dims &pads : {Dims{0, 0, 0, 0}, Dims{0, 0, 4, 0}, Dims{0, 2, 0, 0}}) {
            if (!crouton && pads != Dims{0, 0, 0, 0}) continue;
            const Dims d{2, 9, 11, 64};
            for (const Dims &ad : {Dims{1, 1, 1, 64}, Dims{1, 9, 11, 1}, Dims{1, 1, 1, 1}}) {
                const pr::Quant qi = random_quant(rng, 0.001f, 0.1f, 255), qo = random_quant(rng, 0.001f, 0.1f, 255);
                const pr::Quant qa = random_quant(rng, 0.002f, 0.02f, 255);
                const std::vector<std::int32_t> p = pr::words8(qi, qo, qa, 255 * 0.02);
                const std::vector<std::uint8_t> x = codes<std::uint8_t>(count(d), rng);
                std::vector<std::uint8_t> a8 = codes<std::uint8_t>(count(ad), rng);
                std::vector<std::int16_t> a16(count(ad));
                for (auto &v : a16)
                    v = static_cast<std::int16_t>(static_cast<int>(rng() % 20001) - 10000);
                std::vector<std::uint8_t> want(x.size());
                each(d, [&](std::size_t i, std::size_t b, std::size_t h, std::size_t w, std::size_t cc) {
                    const std::size_t j = broadcast_index(ad, d, b, h, w, cc);
                    want[i] = scaled ? pr::model8_scaled(p, x[i], a16[j]) : pr::model8_unscaled(p, x[i], a8[j]);
                });
                TensorArg in = TensorArg(c[1], d).quant(qi.scale, qi.offset).data(x);
                TensorArg out = TensorArg(c[0], d).quant(qo.scale, qo.offset).data(want);
                if (crouton) in.pad_before(pads);
                TensorArg alpha = scaled ? TensorArg(c[2], ad).quant(1.0f, 0).data(a16)
                                         : TensorArg(c[2], ad).quant(qa.scale, qa.offset).data(a8);
                EXPECT_TRUE(fx::OpTester(sig).param(in).param(alpha).param(words(p)).output(out).guard_buffers().run())
                    << sig << " alpha " << ad[1] << "x" << ad[2] << "x" << ad[3] << " left pad " << pads[2];
            }
        }
    }
    EXPECT_EQ(ran, 20u);
}

// The rows the arithmetic fixes: x = p4 gives p5 on both modes, the scaled mode with p10 = 0 has no rounding
// term, and shift words outside their ranges count as the nearer end.
TEST(PReluOpt8, FixedRows) {
    struct Row {
        const char *what;
        std::vector<std::int32_t> p;
        bool scaled;
    };
    std::vector<std::int32_t> base = pr::words8({0.02f, 120}, {0.03f, 77}, {0.01f, 128});
    std::vector<std::int32_t> p10_zero = base;
    p10_zero[10] = 0;
    p10_zero[8] = 85; // 2/3 of 128
    std::vector<std::int32_t> wide_shifts = base;
    wide_shifts[2] = 40;
    wide_shifts[3] = -3;
    std::vector<std::int32_t> wide_p10 = base;
    wide_p10[10] = 99;
    const Row rows[] = {{"unscaled", base, false},
                        {"scaled", base, true},
                        {"scaled, p10 = 0", p10_zero, true},
                        {"shifts 40 and -3", wide_shifts, false},
                        {"p10 = 99", wide_p10, true}};
    support::Rng rng(0x9E14, support::Rng::test_name_salt());
    for (const Row &r : rows)
        for (const char *sig : {"prelu.opt@cB*2.fB.fi", "prelu.opt@cB*3.fi", "prelu.opt.scaled@cB*2.fh.fi",
                                "prelu.opt.scaled@cB*2.ch.fi"}) {
            const auto c = *fx::signature_codes(sig);
            if ((c[2].back() == 'h') != r.scaled) continue;
            const Dims d{1, 8, 8, 32};
            std::vector<std::uint8_t> x(count(d));
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] = static_cast<std::uint8_t>(i % 3 == 0 ? r.p[4] : i % 256);
            std::vector<std::uint8_t> a8 = codes<std::uint8_t>(32, rng);
            std::vector<std::int16_t> a16(32);
            for (auto &v : a16)
                v = static_cast<std::int16_t>(static_cast<int>(rng() % 20001) - 10000);
            const Dims ad = c[2][0] == 'f' ? Dims{1, 1, 1, 32} : d;
            std::vector<std::uint8_t> a8full(count(ad));
            std::vector<std::int16_t> a16full(count(ad));
            for (std::size_t i = 0; i < count(ad); ++i) {
                a8full[i] = a8[i % 32];
                a16full[i] = a16[i % 32];
            }
            std::vector<std::uint8_t> want(x.size());
            for (std::size_t i = 0; i < x.size(); ++i) {
                want[i] =
                    r.scaled ? pr::model8_scaled(r.p, x[i], a16[i % 32]) : pr::model8_unscaled(r.p, x[i], a8[i % 32]);
                if (x[i] == r.p[4] && r.p[10] <= 15) {
                    EXPECT_EQ(want[i], r.p[5]) << r.what;
                }
            }
            TensorArg alpha =
                r.scaled ? TensorArg(c[2], ad).data(a16full) : TensorArg(c[2], ad).quant(0.01f, 128).data(a8full);
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(TensorArg(c[1], d).quant(0.02f, 120).data(x))
                            .param(alpha)
                            .param(words(r.p))
                            .output(TensorArg(c[0], d).quant(0.03f, 77).data(want))
                            .run())
                << sig << " " << r.what;
        }
}

// Prescale of alpha: every registration against the model, with the rows its rounding fixes: a code equal
// to alpha's offset stores -1, a small positive alpha whose product rounds to 0 also -1, and a negative shift
// saturates at 32767.
TEST(PReluOpt8, PrescaleAlpha) {
    support::Rng rng(0x9E15, support::Rng::test_name_salt());
    std::vector<std::int32_t> p = pr::words8({0.02f, 120}, {0.03f, 77}, {0.01f, 128}, 1.28);
    std::vector<std::int32_t> left = p;
    left[7] = -30; // p7 + 15 - p2 - p11 < 0
    std::vector<std::int32_t> tiny = p;
    tiny[11] = 20; // one alpha step of 0.01 is 0.3 of a prescale step: q rounds to 0
    struct Row {
        const char *what;
        std::vector<std::int32_t> p;
    };
    const Row rows[] = {{"prepared", p}, {"negative shift", left}, {"product below one step", tiny}};
    for (const std::string &sig : fx::registered_variants("prescale_alpha_ref")) {
        const auto c = *fx::signature_codes(sig);
        for (const Row &r : rows) {
            const Dims d{1, 3, 9, 40};
            std::vector<std::uint8_t> a = codes<std::uint8_t>(count(d), rng);
            a[0] = 128;
            a[1] = 129;
            std::vector<std::int16_t> want(a.size());
            for (std::size_t i = 0; i < a.size(); ++i)
                want[i] = pr::model_prescale(r.p, 0.01f, 128, a[i]);
            EXPECT_EQ(want[0], -1) << r.what;
            if (r.p[11] == 20) {
                EXPECT_EQ(want[1], -1) << r.what;
            }
            if (r.p[7] < 0) {
                EXPECT_NE(std::find(want.begin(), want.end(), 32767), want.end()) << r.what;
            }
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(TensorArg(c[1], d).quant(0.01f, 128).data(a))
                            .param(words(r.p))
                            .output(TensorArg(c[0], d).data(want))
                            .run())
                << sig << " " << r.what;
        }
    }
}

// Every 16-bit registration against the model: alpha one value, (2, 1, 1, 1) (batch 1 uses element 0 too),
// per channel and full, codes saturating at 0 and 65535, x = P4 giving P5.
TEST(PReluOpt16, EveryRegistrationMatchesTheModel) {
    support::Rng rng(0x9E16, support::Rng::test_name_salt());
    unsigned ran = 0;
    for (const std::string &sig : fx::registered_variants("prelu.opt")) {
        const auto c = *fx::signature_codes(sig);
        if (c[0].back() != 'H') continue;
        ++ran;
        const Dims d{2, 9, 6, 40};
        for (const Dims &ad : {Dims{1, 1, 1, 1}, Dims{2, 1, 1, 1}, Dims{1, 1, 1, 40}, Dims{2, 9, 6, 40}}) {
            const pr::Quant qi{0.001f, 30000}, qo{0.0005f, 20000}, qa{0.0001f, 32768};
            const std::vector<std::int32_t> P = pr::words16(qi, qo, qa);
            std::vector<std::uint16_t> x = codes<std::uint16_t>(count(d), rng);
            x[0] = static_cast<std::uint16_t>(qi.offset);
            std::vector<std::uint16_t> a(count(ad));
            for (auto &v : a)
                v = static_cast<std::uint16_t>(32768 + static_cast<int>(rng() % 30001) - 15000);
            a[0] = 32768 + 12000; // alpha 1.2: the lowest codes fall below 0, and the highest rise past 65535
            std::vector<std::uint16_t> want(x.size());
            const bool single = ad[1] == 1 && ad[2] == 1 && ad[3] == 1;
            bool low = false, high = false;
            each(d, [&](std::size_t i, std::size_t b, std::size_t h, std::size_t w, std::size_t cc) {
                const std::size_t j = single ? 0 : broadcast_index(ad, d, b, h, w, cc);
                want[i] = pr::model16(P, x[i], a[j]);
                low = low || want[i] == 0;
                high = high || want[i] == 65535;
            });
            EXPECT_EQ(want[0], qo.offset);
            EXPECT_TRUE(low && high) << "the codes reach both ends";
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(TensorArg(c[1], d).quant(qi.scale, qi.offset).data(x))
                            .param(TensorArg(c[2], ad).quant(qa.scale, qa.offset).data(a))
                            .param(words(P))
                            .output(TensorArg(c[0], d).quant(qo.scale, qo.offset).data(want))
                            .guard_buffers()
                            .run())
                << sig << " alpha " << ad[0] << "x" << ad[1] << "x" << ad[2] << "x" << ad[3];
        }
    }
    EXPECT_EQ(ran, 7u);
}

// A positive-branch shift P2 outside 0..31 counts as the nearer end (a shift of 40 saturates every positive
// difference, a negative one leaves it unshifted) rather than reaching an undefined shift.
TEST(PReluOpt16, ShiftOutsideItsRange) {
    support::Rng rng(0x9E18, support::Rng::test_name_salt());
    const Dims d{1, 8, 4, 32};
    for (std::int32_t p2 : {40, -5}) {
        std::vector<std::int32_t> P = pr::words16({0.001f, 30000}, {0.002f, 20000}, {0.0001f, 32768});
        P[2] = p2;
        const std::vector<std::uint16_t> x = codes<std::uint16_t>(count(d), rng), a = codes<std::uint16_t>(32, rng);
        std::vector<std::uint16_t> want(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            want[i] = pr::model16(P, x[i], a[i % 32]);
        EXPECT_TRUE(fx::OpTester("prelu.opt@fH*3.fi")
                        .param(TensorArg("fH", d).quant(0.001f, 30000).data(x))
                        .param(TensorArg("fH", {1, 1, 1, 32}).quant(0.0001f, 32768).data(a))
                        .param(words(P))
                        .output(TensorArg("fH", d).quant(0.002f, 20000).data(want))
                        .run())
            << "P2 " << p2;
    }
}

// Parameter blocks shorter than a form reads, and a per-channel alpha stored short of 32 ceil(d / 32) on
// the 8-bit block path, are refused with a log line; the output is left as it was.
TEST(PReluOpt, ShortBlocksAreRefused) {
    support::Rng rng(0x9E17, support::Rng::test_name_salt());
    struct Row {
        const char *sig;
        unsigned words, alpha_depth;
        const char *line;
    };
    const Row rows[] = {
        {"prelu.opt@cB*2.fB.fi", 11, 64, "::ERROR:parameter block holds 11 words, the form reads 12\n"},
        {"prelu.opt@fH*3.fi", 8, 40, "::ERROR:parameter block holds 8 words, the form reads 9\n"},
        {"prelu.opt@cB*2.fB.fi", 12, 40, "::ERROR:alpha holds 40 values, depth 40 reads 64\n"},
        {"prescale_alpha_ref@fh.fB.fi", 10, 40, "::ERROR:parameter block holds 10 words, the form reads 12\n"}};
    for (const Row &r : rows) {
        const auto c = *fx::signature_codes(r.sig);
        const bool prescale = std::string(r.sig).rfind("prescale", 0) == 0;
        const bool wide = c[0].back() == 'H';
        const Dims d{1, 8, 8, r.alpha_depth};
        std::vector<std::int32_t> p(r.words, 1);
        support::LogCapture log;
        fx::OpTester t(r.sig);
        if (prescale) {
            t.param(TensorArg(c[1], d).quant(0.01f, 3).data(codes<std::uint8_t>(count(d), rng)));
            t.param(words(p)).output(TensorArg(c[0], d).data(std::vector<std::int16_t>(count(d), 0)));
        } else if (wide) {
            t.param(TensorArg(c[1], d).quant(0.01f, 3).data(codes<std::uint16_t>(count(d), rng)));
            t.param(TensorArg(c[2], {1, 1, 1, r.alpha_depth})
                        .quant(0.01f, 3)
                        .data(codes<std::uint16_t>(r.alpha_depth, rng)));
            t.param(words(p)).output(TensorArg(c[0], d).quant(0.01f, 3).data(std::vector<std::uint16_t>(count(d), 0)));
        } else {
            t.param(TensorArg(c[1], d).quant(0.01f, 3).data(codes<std::uint8_t>(count(d), rng)));
            t.param(TensorArg(c[2], {1, 1, 1, r.alpha_depth})
                        .quant(0.01f, 3)
                        .data(codes<std::uint8_t>(r.alpha_depth, rng)));
            t.param(words(p)).output(TensorArg(c[0], d).quant(0.01f, 3).data(std::vector<std::uint8_t>(count(d), 0)));
        }
        EXPECT_TRUE(t.expect_status(2).compare_on_failure().run()) << r.sig;
        EXPECT_TRUE((log.all().find(r.line) != std::string::npos)) << r.sig << ": " << log.all();
    }
}

} // namespace
