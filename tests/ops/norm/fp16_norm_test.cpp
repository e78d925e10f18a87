// The fp16 RMS, batch, L2 and L1 normalizations restored by their type signatures: every registration over
// shapes that end mid-block, mid-column-group and mid-chunk, within a unit in the last place of a
// double-precision model of the operator's meaning; the rows whose results are known (zero positions and
// slices, eps of 0 and 1, the rectifier, the scalar form); padded crouton tensors over several axis sets;
// and the operands the walks cannot take, refused before anything is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "models/f16act_model.h"
#include "norm_f16/norm_f16.h"
#include "ops/norm/fp16_norm_fixture.h"
#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;
namespace m = fx::f16model;
using Codes = std::vector<std::uint16_t>;
using namespace fp16norm_fx;
using Bounds = fx::OpTester::RealBounds;
// A refused operand fails the execution; what no form handles answers 7.
constexpr int kFailedExecution = -1, kUnsupported = 7;

bool is_crouton(const std::string &code) {
    return code[0] == 'c' || code[0] == 'C';
}

// Within one unit of the exact value, and a hair more for the iterations' relative error.
void bound(Bounds &b, double want) {
    b.want.push_back(want);
    b.allowed.push_back(half_ulp(want) * 1.01);
}

// --- RMS norm ---

// y = x g / sqrt(mean of x^2 over depth + eps) per position, g the first code of its channel's pair.
Bounds rms_model(const std::vector<fx::TensorArg> &in) {
    const fx::TensorArg &x = in[0], &g = in[1];
    const std::size_t D = x.dims()[3];
    const double eps = in[2].real(0);
    Bounds b;
    for (std::size_t p = 0; p * D < x.elements(); ++p) {
        double ms = 0;
        for (std::size_t c = 0; c < D; ++c)
            ms += x.real(p * D + c) * x.real(p * D + c);
        // A zero position stays 0 whatever eps: the iteration is finite at 0.
        const double r = 1.0 / std::sqrt(ms / double(D) + eps);
        for (std::size_t c = 0; c < D; ++c)
            bound(b, ms == 0 ? 0.0 : x.real(p * D + c) * g.real(2 * c) * r);
    }
    return b;
}
fx::TensorArg pair_gamma(const std::string &code, support::Rng &rng, std::size_t D) {
    const std::size_t chunks = (D + 31) / 32;
    Codes g = random_codes(rng, 32 * chunks), pairs;
    for (const std::uint16_t c : g)
        pairs.insert(pairs.end(), {c, c});
    return fx::TensorArg(code, {1, 1, 1, static_cast<std::uint32_t>(pairs.size())}).data(pairs);
}

TEST(Fp16RmsNorm, EveryRegistrationIsNearADoubleModel) {
    support::Rng rng(0x5A51, support::Rng::test_name_salt());
    const auto sigs = variants({"rmsnorm_fp16", "rmsnorm_fp16.tcm"});
    ASSERT_EQ(sigs.size(), 2u);
    for (const std::string &sig : sigs)
        for (const Dims &d : {Dims{1, 3, 5, 40}, Dims{2, 9, 7, 33}, Dims{1, 8, 4, 64}, Dims{1, 1, 2, 100},
                              Dims{1, 2, 3, 1}, Dims{1, 1, 1, 4096}})
            for (const float eps : {1e-5f, 0.0f, 2.0f}) {
                const std::string code = code_of(sig, 0);
                fx::OpTester t(sig);
                t.param(fx::TensorArg(code, d).data(random_codes(rng, count(d))))
                    .param(pair_gamma(code_of(sig, 2), rng, d[3]))
                    .param(scalar(eps))
                    .output(fx::TensorArg(code, d))
                    .within(rms_model);
                EXPECT_TRUE(t.run()) << sig << " " << d[1] << "x" << d[2] << "x" << d[3] << " eps " << eps;
            }
}

// A position of zeros gives 0 in every channel, also with eps = 0 (the iteration stays finite there).
TEST(Fp16RmsNorm, ZeroPositionsGiveZero) {
    support::Rng rng(0x5A52, support::Rng::test_name_salt());
    const Dims d{1, 2, 3, 40};
    for (const float eps : {0.0f, 1e-6f}) {
        Codes x = random_codes(rng, count(d));
        std::fill(x.begin(), x.begin() + 40, 0x8000); // position (0, 0, 0): -0 in every channel
        std::fill(x.begin() + 80, x.begin() + 120, 0x0000);
        fx::OpTester t("rmsnorm_fp16@ce*2.fe.t");
        t.param(fx::TensorArg("ce", d).data(x)).param(pair_gamma("fe", rng, 40)).param(scalar(eps));
        t.output(fx::TensorArg("ce", d)).within(rms_model);
        EXPECT_TRUE(t.run()) << "eps " << eps;
    }
}

// Gamma shorter than two codes per channel of every chunk is refused and nothing is written.
TEST(Fp16RmsNorm, ShortGammaIsRefused) {
    support::Rng rng(0x5A53, support::Rng::test_name_salt());
    const Dims d{1, 2, 3, 40};
    fx::OpTester t("rmsnorm_fp16@ce*2.fe.t");
    t.param(fx::TensorArg("ce", d).data(random_codes(rng, count(d))))
        .param(fx::TensorArg("fe", {1, 1, 1, 127}).data(random_codes(rng, 127)))
        .param(scalar(1e-5f))
        .output(fx::TensorArg("ce", d).data(Codes(count(d), 0)))
        .expect_status(kFailedExecution)
        .compare_on_failure();
    EXPECT_TRUE(t.run());
}

// --- batch norm ---

// y = x s + b per channel (the scalar form: the first scale and bias for all), the rectifier's zeros exact.
Bounds batchnorm_model(const std::vector<fx::TensorArg> &in, bool scalar_form, bool relu) {
    const fx::TensorArg &x = in[0], &s = in[1], &bias = in[2];
    const std::size_t D = x.dims()[3];
    Bounds b;
    for (std::size_t i = 0; i < x.elements(); ++i) {
        const std::size_t c = scalar_form ? 0 : i % D;
        const double y = x.real(i) * s.real(2 * c) + bias.real(c);
        if (relu && y <= 0) {
            b.want.push_back(0.0);
            b.allowed.push_back(0.0);
        } else {
            bound(b, y);
        }
    }
    return b;
}

TEST(Fp16BatchNorm, EveryRegistrationIsNearADoubleModel) {
    support::Rng rng(0xB401, support::Rng::test_name_salt());
    const auto sigs = variants({"Batchnorm.fp16.tcm", "Batchnorm.fp16.relu.tcm", "Batchnorm.fp16.scalar.tcm"});
    ASSERT_EQ(sigs.size(), 3u);
    for (const std::string &sig : sigs) {
        const bool scalar_form = sig.find("scalar") != std::string::npos, relu = sig.find("relu") != std::string::npos;
        for (const Dims &d : {Dims{1, 5, 6, 40}, Dims{2, 9, 7, 33}, Dims{1, 8, 4, 64}, Dims{1, 3, 1, 1}}) {
            const std::size_t chunks = (d[3] + 31) / 32, n = scalar_form ? 1 : 32 * chunks;
            Codes s = random_codes(rng, n), pairs;
            for (const std::uint16_t c : s)
                pairs.insert(pairs.end(), {c, c});
            std::vector<float> bias(n);
            for (float &v : bias)
                v = static_cast<float>(rng.uniform<int>(-800, 800)) / 100.0f;
            fx::OpTester t(sig);
            t.param(fx::TensorArg("Ce", d).data(random_codes(rng, count(d))))
                .param(fx::TensorArg(code_of(sig, 2), {1, 1, 1, std::uint32_t(pairs.size())}).data(pairs))
                .param(fx::TensorArg(code_of(sig, 3), {1, 1, 1, std::uint32_t(n)}).data(bias))
                .output(fx::TensorArg("Ce", d))
                .within([=](const std::vector<fx::TensorArg> &i) { return batchnorm_model(i, scalar_form, relu); });
            EXPECT_TRUE(t.run()) << sig << " " << d[0] << "x" << d[1] << "x" << d[2] << "x" << d[3];
        }
    }
}

TEST(Fp16BatchNorm, ShortScaleOrBiasIsRefused) {
    support::Rng rng(0xB402, support::Rng::test_name_salt());
    const Dims d{1, 2, 3, 40};
    for (const bool short_scale : {true, false}) {
        fx::OpTester t("Batchnorm.fp16.tcm@Ce*2.Fe.Ff");
        t.param(fx::TensorArg("Ce", d).data(random_codes(rng, count(d))))
            .param(fx::TensorArg("Fe", {1, 1, 1, short_scale ? 64u : 128u})
                       .data(random_codes(rng, short_scale ? 64 : 128)))
            .param(
                fx::TensorArg("Ff", {1, 1, 1, short_scale ? 64u : 40u}).data(std::vector<float>(short_scale ? 64 : 40)))
            .output(fx::TensorArg("Ce", d).data(Codes(count(d), 0)))
            .expect_status(kFailedExecution)
            .compare_on_failure();
        EXPECT_TRUE(t.run()) << (short_scale ? "short scale" : "short bias");
    }
}

// --- L2 and L1 ---

// The normalized sets of a flat plan: element groups sharing (i2, i4), in the tensor's row-major order.
Bounds flat_model(const std::vector<fx::TensorArg> &in, bool l1, const std::vector<std::int32_t> &w) {
    const fx::TensorArg &x = in[0];
    const double eps = in[3].real(0);
    const std::size_t w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4];
    std::vector<double> f(w2 * w4);
    for (std::size_t i2 = 0; i2 < w2; ++i2)
        for (std::size_t i4 = 0; i4 < w4; ++i4) {
            double s = 0;
            for (std::size_t i1 = 0; i1 < w1; ++i1)
                for (std::size_t i3 = 0; i3 < w3; ++i3) {
                    const double v = x.real(((i1 * w2 + i2) * w3 + i3) * w4 + i4);
                    s += l1 ? std::fabs(v) : v * v;
                }
            f[i2 * w4 + i4] = l1 ? std::min(1.0 / s, 1.0 / eps) : std::min(1.0 / std::sqrt(s), 1.0 / std::sqrt(eps));
        }
    Bounds b;
    for (std::size_t i = 0; i < x.elements(); ++i) {
        const std::size_t i4 = i % w4, i2 = (i / (w3 * w4)) % w2;
        bound(b, x.real(i) * f[i2 * w4 + i4]);
    }
    return b;
}

struct FlatCase {
    const char *what;
    Dims dims;
    std::vector<std::int32_t> plan;
    float eps;
    bool zeros; // the input all zero
};

TEST(Fp16L2Norm, FlatFormsAreNearADoubleModel) {
    support::Rng rng(0x1201, support::Rng::test_name_salt());
    const FlatCase cases[] = {
        {"general, runs of 64 and 6", {1, 2, 3, 70}, {0, 2, 3, 1, 70}, 1e-6f, false},
        {"general over i1 and i3", {1, 4, 5, 9}, {0, 2, 2, 5, 9}, 1e-6f, false},
        {"contiguous rows", {1, 2, 3, 70}, {1, 2, 3, 70, 1}, 1e-6f, false},
        {"contiguous, one long row", {1, 1, 1, 200}, {1, 1, 1, 200, 1}, 1e-6f, false},
        {"w4 = 1 without w0", {1, 2, 3, 70}, {0, 2, 3, 70, 1}, 1e-6f, false},
        {"eps 1 keeps small slices", {1, 1, 4, 3}, {1, 1, 4, 3, 1}, 1.0f, false},
        {"zero slices", {1, 2, 3, 70}, {0, 2, 3, 1, 70}, 1e-3f, true},
    };
    const auto sigs = variants({"norm.fp16", "norm.fp16.tcm", "l1_norm.fp16.tcm"});
    for (const std::string &sig : sigs) {
        const std::string code = code_of(sig, 0);
        if (is_crouton(code)) continue;
        const bool l1 = sig.rfind("l1_norm", 0) == 0;
        for (const FlatCase &c : cases) {
            Codes x = c.zeros ? Codes(count(c.dims), 0) : random_codes(rng, count(c.dims));
            if (c.eps == 1.0f)
                for (auto &v : x)
                    v = static_cast<std::uint16_t>(v & 0x83FF) | 0x2000; // magnitudes below 2^-7
            const std::vector<std::int32_t> plan = c.plan;
            fx::OpTester t(sig);
            t.param(fx::TensorArg(code, c.dims).data(x)).param(ints({3})).param(ints(plan)).param(scalar(c.eps));
            t.output(fx::TensorArg(code, c.dims)).guard_buffers();
            t.within([=](const std::vector<fx::TensorArg> &i) { return flat_model(i, l1, plan); });
            EXPECT_TRUE(t.run()) << sig << ": " << c.what;
        }
    }
}

// A plan whose view is not the tensors' elements is refused before anything is written.
TEST(Fp16L2Norm, PlansThatDoNotViewTheTensorAreRefused) {
    support::Rng rng(0x1202, support::Rng::test_name_salt());
    const Dims d{1, 2, 3, 10};
    for (const std::vector<std::int32_t> &plan : std::vector<std::vector<std::int32_t>>{
             {0, 2, 3, 1, 11}, {0, 2, 3, 2, 10}, {1, 1, 1, 6, -10}, {0, 60, 1, 1}, {0, 0x10000, 0x10000, 1, 1}}) {
        fx::OpTester t("norm.fp16@fe*2.fi*2.ff");
        t.param(fx::TensorArg("fe", d).data(random_codes(rng, count(d)))).param(ints({3})).param(ints(plan));
        t.param(scalar(1e-6f)).output(fx::TensorArg("fe", d).data(Codes(count(d), 0))).expect_status(kFailedExecution);
        t.compare_on_failure();
        EXPECT_TRUE(t.run()) << plan.size() << " words, w1 " << plan[1];
    }
}

// Crouton sets: every position outside the listed axes normalized over them, depth masked at D.
Bounds crouton_model(const std::vector<fx::TensorArg> &in, bool l1, unsigned code) {
    const fx::TensorArg &x = in[0];
    const double eps = in[3].real(0);
    const auto &d = x.dims();
    const std::size_t n = x.elements();
    const auto key = [&](std::size_t i) {
        std::size_t c[4] = {i / (d[1] * d[2] * d[3]), i / (d[2] * d[3]) % d[1], i / d[3] % d[2], i % d[3]};
        for (unsigned k = 0; k < 4; ++k)
            if (code & (8u >> k)) c[k] = 0;
        return ((c[0] * d[1] + c[1]) * d[2] + c[2]) * d[3] + c[3];
    };
    std::vector<double> s(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        s[key(i)] += l1 ? std::fabs(x.real(i)) : x.real(i) * x.real(i);
    Bounds b;
    for (std::size_t i = 0; i < n; ++i) {
        const double sum = s[key(i)];
        const double f = l1 ? std::min(1.0 / sum, 1.0 / eps) : std::min(1.0 / std::sqrt(sum), 1.0 / std::sqrt(eps));
        bound(b, x.real(i) * f);
    }
    return b;
}

TEST(Fp16L2Norm, CroutonFormsAreNearADoubleModel) {
    support::Rng rng(0x1203, support::Rng::test_name_salt());
    const struct {
        std::vector<std::int32_t> axes;
        unsigned code;
    } sets[] = {{{3}, 1}, {{1, 2}, 6}, {{2}, 2}, {{0, 1, 2, 3}, 15}, {{3, 1, 7, -1}, 5}, {{0}, 8}};
    const auto sigs = variants({"norm.fp16", "norm.fp16.tcm", "l1_norm.fp16.tcm"});
    for (const std::string &sig : sigs) {
        const std::string code = code_of(sig, 0);
        if (!is_crouton(code)) continue;
        const bool l1 = sig.rfind("l1_norm", 0) == 0;
        for (const auto &set : sets) {
            if (l1 && set.code != 1) continue;
            for (const Dims &d : {Dims{2, 9, 7, 40}, Dims{1, 3, 5, 33}, Dims{1, 1, 1, 3}})
                for (const bool padded : {false, true}) {
                    fx::TensorArg x = fx::TensorArg(code, d).data(random_codes(rng, count(d)));
                    fx::TensorArg out(code, d);
                    if (padded) {
                        x.pad_before({0, 3, 1, 5});
                        out.pad_before({0, 1, 2, 0});
                    }
                    const unsigned bits = set.code;
                    fx::OpTester t(sig);
                    t.param(x).param(ints(set.axes)).param(ints({0, 1, 1, 1, 1})).param(scalar(1e-6f)).output(out);
                    t.within([=](const std::vector<fx::TensorArg> &i) { return crouton_model(i, l1, bits); });
                    EXPECT_TRUE(t.run()) << sig << " code " << set.code << " " << d[1] << "x" << d[2] << "x" << d[3]
                                         << (padded ? " padded" : "");
                }
        }
    }
}

// The path the crouton forms took before they read their blocks in place, kept as their exact model: each
// position's channels gathered into a run, summed by the flat run kernels' references (over depth: runs of 32
// into 32 lanes, then the adjacent tree; otherwise one sum per channel), the factor clamped as the operator
// clamps it, and the run scaled by the references; positions row-major over the normalized axes.
void gathered_runs_model(const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out, bool l1,
                         unsigned code) {
    namespace k = kxn::f16norm;
    const fx::TensorArg &x = in[0];
    const float eps = in[3].get<float>(0), c = l1 ? 1.0f / eps : 1.0f / std::sqrt(eps);
    const auto factor = [&](float s) {
        const float r = l1 ? k::recip_newton(s) : k::rsqrt_two_step(s);
        return r < c ? r : c;
    };
    const auto sums = [&](float *s, const std::uint16_t *run, std::size_t n) {
        l1 ? k::ref::abssum_hf(s, run, n) : k::ref::sumsq_hf(s, run, n);
    };
    const auto &d = x.dims();
    const unsigned D = d[3];
    const bool over[3] = {(code & 8) != 0, (code & 4) != 0, (code & 2) != 0};
    const auto at = [&](unsigned n, unsigned h, unsigned w) { return ((std::size_t(n) * d[1] + h) * d[2] + w) * D; };
    Codes run(D), scaled(D);
    const auto gather = [&](std::size_t p) {
        for (unsigned j = 0; j < D; ++j)
            run[j] = x.get<std::uint16_t>(p + j);
    };
    const auto scatter = [&](std::size_t p) {
        for (unsigned j = 0; j < D; ++j)
            out[0].set<std::uint16_t>(p + j, scaled[j]);
    };
    for (unsigned a = 0; a < (over[0] ? 1 : d[0]); ++a)
        for (unsigned b = 0; b < (over[1] ? 1 : d[1]); ++b)
            for (unsigned e = 0; e < (over[2] ? 1 : d[2]); ++e) {
                std::vector<std::size_t> positions;
                for (unsigned i = 0; i < (over[0] ? d[0] : 1); ++i)
                    for (unsigned j = 0; j < (over[1] ? d[1] : 1); ++j)
                        for (unsigned q = 0; q < (over[2] ? d[2] : 1); ++q)
                            positions.push_back(at(over[0] ? i : a, over[1] ? j : b, over[2] ? q : e));
                if (code & 1) {
                    float lanes[32] = {};
                    for (const std::size_t p : positions) {
                        gather(p);
                        for (unsigned j = 0; j < D; j += 32)
                            sums(lanes, run.data() + j, std::min(32u, D - j));
                    }
                    const float f = factor(k::adjacent_tree(lanes));
                    for (const std::size_t p : positions) {
                        gather(p);
                        k::ref::scale_hf(scaled.data(), run.data(), f, D);
                        scatter(p);
                    }
                    continue;
                }
                std::vector<float> s(D, 0.0f);
                for (const std::size_t p : positions) {
                    gather(p);
                    sums(s.data(), run.data(), D);
                }
                for (float &v : s)
                    v = factor(v);
                for (const std::size_t p : positions) {
                    gather(p);
                    k::ref::scale_hf_lanes(scaled.data(), run.data(), s.data(), D);
                    scatter(p);
                }
            }
}

// The crouton forms read and write each position in its blocks: bit for bit the gathered runs' codes, over axis
// sets with and without depth, depths that end inside a chunk and span several, input and output paddings that
// differ (channel offsets included) and special codes.
TEST(Fp16L2Norm, CroutonFormsEqualTheGatheredRuns) {
    support::Rng rng(0x1205, support::Rng::test_name_salt());
    const struct {
        std::vector<std::int32_t> axes;
        unsigned code;
    } sets[] = {{{3}, 1}, {{1, 2}, 6}, {{2}, 2}, {{0, 1, 2, 3}, 15}, {{2, 3}, 3}, {{0}, 8}};
    const std::vector<std::uint32_t> pads[][2] = {{{0, 0, 0, 0}, {0, 0, 0, 0}},
                                                  {{0, 3, 1, 5}, {0, 3, 1, 5}},
                                                  {{0, 3, 1, 5}, {0, 1, 2, 0}},
                                                  {{0, 2, 3, 31}, {0, 7, 0, 9}}};
    const auto sigs = variants({"norm.fp16", "norm.fp16.tcm", "l1_norm.fp16.tcm"});
    for (const std::string &sig : sigs) {
        const std::string code = code_of(sig, 0);
        if (!is_crouton(code)) continue;
        const bool l1 = sig.rfind("l1_norm", 0) == 0;
        for (const auto &set : sets) {
            if (l1 && set.code != 1) continue;
            for (const Dims &d : {Dims{2, 9, 7, 40}, Dims{1, 3, 5, 70}, Dims{1, 2, 3, 1}, Dims{1, 1, 9, 32}})
                for (const auto &pad : pads) {
                    Codes v = random_codes(rng, count(d), 0x7C00);
                    for (std::size_t i = 0; i < v.size(); i += 1 + rng.uniform<unsigned>(0, 40))
                        v[i] = rng.uniform<unsigned>(0, 3) == 0 ? std::uint16_t(0x7E00) : std::uint16_t(v[i] & 0x8000u);
                    fx::TensorArg x = fx::TensorArg(code, d).data(v);
                    fx::TensorArg out(code, d);
                    x.pad_before(pad[0]);
                    out.pad_before(pad[1]);
                    const unsigned bits = set.code;
                    fx::OpTester t(sig);
                    t.param(x).param(ints(set.axes)).param(ints({0, 1, 1, 1, 1})).param(scalar(1e-6f)).output(out);
                    t.reference([=](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
                        gathered_runs_model(i, o, l1, bits);
                    });
                    EXPECT_TRUE(t.run()) << sig << " code " << set.code << " " << d[1] << "x" << d[2] << "x" << d[3]
                                         << " pads " << pad[0][3] << "," << pad[1][3];
                }
        }
    }
}

// The depth sums meet the adjacent tree in channel order (lane j holds channels j and j + 32), whatever the
// input's channel offset: a position of 64 channels stored from lane 5 whose factor changes when its lanes are
// taken in block order (channel d in lane (d + 5) mod 32), and with it the code of one of its channels.
TEST(Fp16L2Norm, CroutonDepthSumsMeetTheTreeInChannelOrder) {
    namespace k = kxn::f16norm;
    support::Rng rng(0x1206, support::Rng::test_name_salt());
    constexpr unsigned D = 64, kLo = 5;
    const float c = 1.0f / std::sqrt(1e-6f);
    const auto factor_of = [&](const Codes &x, unsigned rotate) {
        float lanes[32] = {};
        for (unsigned d = 0; d < D; ++d)
            k::ref::sumsq_hf(&lanes[(d + rotate) % 32], &x[d], 1);
        const float r = k::rsqrt_two_step(k::adjacent_tree(lanes));
        return r < c ? r : c;
    };
    const auto scaled = [](std::uint16_t x, float f) {
        std::uint16_t y = 0;
        k::ref::scale_hf(&y, &x, f, 1);
        return y;
    };
    Codes x;
    unsigned probe = 0;
    std::uint16_t wrong = 0;
    for (unsigned attempt = 0; attempt < 20000 && x.empty(); ++attempt) {
        const Codes v = random_codes(rng, D);
        const float right = factor_of(v, 0), block_order = factor_of(v, kLo);
        for (unsigned d = 0; d < D && right != block_order; ++d)
            if (scaled(v[d], right) != scaled(v[d], block_order)) {
                x = v, probe = d, wrong = scaled(v[d], block_order);
                break;
            }
    }
    ASSERT_FALSE(x.empty()) << "no position found whose codes depend on the order of its lanes";
    for (const std::string sig : {"norm.fp16@ce*2.fi*2.ff", "norm.fp16.tcm@Ce*2.fi*2.ff"}) {
        const std::string code = code_of(sig, 0);
        fx::TensorArg in = fx::TensorArg(code, {1, 1, 1, D}).data(x);
        in.pad_before({0, 0, 0, kLo});
        fx::OpTester t(sig);
        t.param(in).param(ints({3})).param(ints({0, 1, 1, 1, 1})).param(scalar(1e-6f));
        t.output(fx::TensorArg(code, {1, 1, 1, D}));
        t.reference([&](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
            gathered_runs_model(i, o, false, 1);
            EXPECT_NE(o[0].get<std::uint16_t>(probe), wrong)
                << "channel " << probe << " does not tell the orders apart";
        });
        EXPECT_TRUE(t.run()) << sig;
    }
}

// No valid axis, and the L1 form over any set but depth alone, answer 7 with the output as it was.
TEST(Fp16L2Norm, UnhandledAxisSetsAnswerSeven) {
    support::Rng rng(0x1204, support::Rng::test_name_salt());
    const Dims d{1, 3, 5, 33};
    const struct {
        const char *sig;
        std::vector<std::int32_t> axes;
    } cases[] = {{"norm.fp16@ce*2.fi*2.ff", {}},
                 {"norm.fp16.tcm@Ce*2.fi*2.ff", {4, 9}},
                 {"l1_norm.fp16.tcm@Ce*2.fi*2.ff", {1, 2}},
                 {"l1_norm.fp16.tcm@Ce*2.fi*2.ff", {3, 2}}};
    for (const auto &c : cases) {
        const std::string code = code_of(c.sig, 0);
        fx::OpTester t(c.sig);
        t.param(fx::TensorArg(code, d).data(random_codes(rng, count(d)))).param(ints(c.axes));
        t.param(ints({0, 1, 1, 1, 1})).param(scalar(1e-6f)).output(fx::TensorArg(code, d).data(Codes(count(d), 0)));
        t.expect_status(kUnsupported).compare_on_failure();
        support::LogCapture log;
        EXPECT_TRUE(t.run()) << c.sig << " with " << c.axes.size() << " axes";
        EXPECT_NE(log.all().find("is not handled"), std::string::npos) << log.all();
    }
}

} // namespace
