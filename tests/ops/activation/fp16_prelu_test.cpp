// The half-precision rectifiers restored by their type signatures, against a model of their meaning: values
// decoded exactly, products formed exactly and rounded once to half (to nearest, ties to even, subnormals
// kept), the clamp taken maximum first. Every registration over each alpha shape, grids whose placement
// differs (the tile path, with the block path's codes), the per-channel form past a depth block, zero and
// NaN inputs, and the alpha tables too short for the per-channel kernel refused before anything is written.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/dims.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;

double half_value(std::uint16_t h) {
    const int e = (h >> 10) & 0x1F, m = h & 0x3FF;
    if (e == 0x1F) return m != 0 ? NAN : (h & 0x8000) ? -INFINITY : INFINITY;
    const double v = e == 0 ? std::ldexp(m, -24) : std::ldexp(m + 1024, e - 25);
    return (h & 0x8000) ? -v : v;
}
bool is_nan(std::uint16_t h) {
    return (h & 0x7FFF) > 0x7C00;
}
// The half nearest v, ties to the even code, subnormals kept, overflow to infinity; NaN the quiet 0x7E00.
std::uint16_t nearest_half(double v) {
    if (std::isnan(v)) return 0x7E00;
    const std::uint16_t sign = std::signbit(v) ? 0x8000 : 0;
    const double a = std::fabs(v);
    std::uint16_t best = 0;
    // Codes of one sign are ordered by magnitude: bisect for the last code not above a.
    unsigned lo = 0, hi = 0x7C00;
    while (lo < hi) {
        const unsigned mid = (lo + hi + 1) / 2;
        if (half_value(static_cast<std::uint16_t>(mid)) <= a)
            lo = mid;
        else
            hi = mid - 1;
    }
    best = static_cast<std::uint16_t>(lo);
    if (best < 0x7C00) {
        const double below = half_value(best), above = half_value(static_cast<std::uint16_t>(best + 1));
        const bool up =
            best + 1 == 0x7C00 ? a >= 65520.0 : (a - below > above - a || (a - below == above - a && (best & 1)));
        if (up) best = static_cast<std::uint16_t>(best + 1);
    }
    return static_cast<std::uint16_t>(sign | best);
}
std::uint16_t product(std::uint16_t x, std::uint16_t a) {
    return nearest_half(half_value(x) * half_value(a));
}
// The full-alpha form keeps x unless x < 0; the per-channel and scalar forms multiply unless x > 0.
std::uint16_t full_form(std::uint16_t x, std::uint16_t a) {
    return half_value(x) < 0 ? product(x, a) : x;
}
std::uint16_t unless_positive(std::uint16_t x, std::uint16_t a) {
    return half_value(x) > 0 ? x : product(x, a);
}
// Order of the clamp: -0 below +0, a NaN operand gives the other one.
bool below(std::uint16_t a, std::uint16_t b) {
    const double x = half_value(a), y = half_value(b);
    return x < y || (x == y && (a & 0x8000) && !(b & 0x8000));
}
std::uint16_t clamp(std::uint16_t x, std::uint16_t lo, std::uint16_t hi) {
    const std::uint16_t m = is_nan(x) ? lo : is_nan(lo) ? x : below(x, lo) ? lo : x;
    return is_nan(m) ? hi : is_nan(hi) ? m : below(hi, m) ? hi : m;
}

// Random halves of moderate range with zeros, subnormals, infinities and NaN mixed in.
std::vector<std::uint16_t> halves(std::size_t n, support::Rng &rng) {
    static const std::uint16_t special[] = {0x0000, 0x8000, 0x0001, 0x83FF, 0x7C00, 0xFC00, 0x7E00, 0x7BFF, 0xFBFF};
    std::vector<std::uint16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned r = static_cast<unsigned>(rng());
        v[i] = i % 11 == 0 ? special[(i / 11) % std::size(special)]
                           : static_cast<std::uint16_t>((r & 0x8000) | (0x2000 + r % 0x2800));
    }
    return v;
}
fx::TensorArg half_tensor(const std::string &code, const Dims &d, const std::vector<std::uint16_t> &v) {
    return fx::TensorArg(code, d).data(v);
}
fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

// Every ReluMinMax.fp16 registration, limits rounded to half first, with the input placed like the output
// and placed differently.
TEST(ReluMinMaxFp16, EveryRegistrationClampsToHalfLimits) {
    support::Rng rng(0xF16A, support::Rng::test_name_salt());
    struct Row {
        float lo, hi;
        std::uint16_t lo16, hi16; // the limits as halves
    };
    const Row rows[] = {{-1.5f, 2.25f, 0xBE00, 0x4080},
                        {0.1f, 0.1f, 0x2E66, 0x2E66},            // lower = upper: everything becomes that value
                        {2.0f, -1.0f, 0x4000, 0xBC00},           // lower above upper: everything becomes upper
                        {1.00048828125f, 7.0f, 0x3C00, 0x4700}}; // a tie between two halves goes to the even one
    std::vector<std::string> sigs = fx::registered_variants("ReluMinMax.fp16");
    for (const std::string &s : fx::registered_variants("ReluMinMax.fp16.tcm"))
        sigs.push_back(s);
    ASSERT_EQ(sigs.size(), 2u);
    for (const std::string &sig : sigs) {
        const std::string code = fx::signature_codes(sig)->at(0);
        for (const Row &r : rows)
            for (const Dims &pads : {Dims{0, 0, 0, 0}, Dims{0, 3, 1, 0}}) {
                const Dims d{2, 9, 6, 40};
                const std::vector<std::uint16_t> x = halves(count(d), rng);
                std::vector<std::uint16_t> want(x.size());
                for (std::size_t i = 0; i < x.size(); ++i)
                    want[i] = clamp(x[i], r.lo16, r.hi16);
                fx::TensorArg in = half_tensor(code, d, x);
                in.pad_before(pads);
                EXPECT_TRUE(fx::OpTester(sig)
                                .param(in)
                                .param(scalar(r.lo))
                                .param(scalar(r.hi))
                                .output(half_tensor(code, d, want))
                                .run())
                    << sig << " limits " << r.lo << " " << r.hi << " input top pad " << pads[1];
            }
    }
}

struct AlphaShape {
    const char *what;
    Dims dims;
};

// The full-alpha form over every registration and broadcast shape of alpha, grids alike and different.
TEST(PReluFp16, FullAlphaBroadcastShapes) {
    support::Rng rng(0xF16B, support::Rng::test_name_salt());
    const Dims d{2, 10, 7, 36};
    const AlphaShape shapes[] = {{"one value", {1, 1, 1, 1}},
                                 {"per channel", {1, 1, 1, 36}},
                                 {"per row and column", {1, 10, 7, 1}},
                                 {"full", {2, 10, 7, 36}}};
    for (const char *name : {"PRelu", "PRelu.tcm", "PRelu.opt.tcm"}) {
        std::vector<std::string> sigs;
        for (const std::string &s : fx::registered_variants(name))
            if (s.find("*3") != std::string::npos && (s[s.find('@') + 1] == 'c' || s[s.find('@') + 1] == 'C'))
                sigs.push_back(s);
        ASSERT_EQ(sigs.size(), 1u) << name;
        const std::string code = fx::signature_codes(sigs[0])->at(0);
        for (const AlphaShape &shape : shapes)
            for (bool padded : {false, true}) {
                const std::vector<std::uint16_t> x = halves(count(d), rng), a = halves(count(shape.dims), rng);
                std::vector<std::uint16_t> want(x.size());
                for (unsigned b = 0; b < d[0]; ++b)
                    for (unsigned h = 0; h < d[1]; ++h)
                        for (unsigned w = 0; w < d[2]; ++w)
                            for (unsigned c = 0; c < d[3]; ++c) {
                                const Dims &e = shape.dims;
                                const std::size_t i = ((std::size_t(b) * d[1] + h) * d[2] + w) * d[3] + c;
                                const std::size_t j =
                                    ((std::size_t(e[0] == 1 ? 0 : b) * e[1] + (e[1] == 1 ? 0 : h)) * e[2] +
                                     (e[2] == 1 ? 0 : w)) *
                                        e[3] +
                                    (e[3] == 1 ? 0 : c);
                                want[i] = full_form(x[i], a[j]);
                            }
                fx::TensorArg in = half_tensor(code, d, x), out = half_tensor(code, d, want);
                if (padded) in.pad_before({0, 1, 2, 0});
                EXPECT_TRUE(fx::OpTester(sigs[0]).param(in).param(half_tensor(code, shape.dims, a)).output(out).run())
                    << sigs[0] << " alpha " << shape.what << (padded ? " input padded" : "");
            }
    }
}

// The per-channel form: depth 40 reads alpha 32..63 for its second block, of which 32..39 reach valid
// channels; padded inputs take the tile path with the same codes; an alpha stored short of 64 values is
// refused before anything is written.
TEST(PReluFp16, PerChannelAcrossDepthBlocks) {
    support::Rng rng(0xF16C, support::Rng::test_name_salt());
    for (const char *name : {"PRelu_depth_fp16", "PRelu_depth_fp16.tcm"}) {
        const std::vector<std::string> sigs = fx::registered_variants(name);
        ASSERT_EQ(sigs.size(), 1u) << name;
        const auto codes = *fx::signature_codes(sigs[0]);
        for (const Dims &d : {Dims{1, 9, 5, 40}, Dims{2, 8, 4, 64}, Dims{1, 3, 13, 7}})
            for (const Dims &pads : {Dims{0, 0, 0, 0}, Dims{0, 2, 1, 0}}) {
                const unsigned stored = 32 * ((d[3] + 31) / 32);
                const std::vector<std::uint16_t> x = halves(count(d), rng), a = halves(stored, rng);
                std::vector<std::uint16_t> want(x.size());
                for (std::size_t i = 0; i < x.size(); ++i)
                    want[i] = unless_positive(x[i], a[i % d[3]]);
                fx::TensorArg in = half_tensor(codes[1], d, x);
                in.pad_before(pads);
                EXPECT_TRUE(fx::OpTester(sigs[0])
                                .param(in)
                                .param(half_tensor(codes[2], {1, 1, 1, stored}, a))
                                .output(half_tensor(codes[0], d, want))
                                .run())
                    << sigs[0] << " depth " << d[3] << " top pad " << pads[1];
            }
        // Forty values for a depth of 40: the kernel would read 64.
        const Dims d{1, 4, 4, 40};
        support::LogCapture log;
        EXPECT_TRUE(fx::OpTester(sigs[0])
                        .param(half_tensor(codes[1], d, halves(count(d), rng)))
                        .param(half_tensor(codes[2], {1, 1, 1, 40}, halves(40, rng)))
                        .output(half_tensor(codes[0], d, std::vector<std::uint16_t>(count(d), 0)))
                        .expect_status(2)
                        .compare_on_failure()
                        .run())
            << sigs[0];
        EXPECT_TRUE((log.all().find("fp16_prelu:") != std::string::npos)) << log.all();
        EXPECT_TRUE((log.all().find("::ERROR:alpha holds 40 values, depth 40 reads 64\n") != std::string::npos))
            << log.all();
    }
}

// The scalar form uses alpha's first element however many it holds, on grids alike and different.
TEST(PReluFp16, ScalarAlphaUsesTheFirstElement) {
    support::Rng rng(0xF16D, support::Rng::test_name_salt());
    std::vector<std::string> sigs = fx::registered_variants("prelu_crouton_scalar.fp16");
    for (const std::string &s : fx::registered_variants("prelu_crouton_scalar.fp16.tcm"))
        sigs.push_back(s);
    ASSERT_EQ(sigs.size(), 3u);
    for (const std::string &sig : sigs) {
        const auto codes = *fx::signature_codes(sig);
        for (const Dims &pads : {Dims{0, 0, 0, 0}, Dims{0, 5, 3, 0}}) {
            const Dims d{1, 11, 9, 33};
            const std::vector<std::uint16_t> x = halves(count(d), rng), a = halves(5, rng);
            std::vector<std::uint16_t> want(x.size());
            for (std::size_t i = 0; i < x.size(); ++i)
                want[i] = unless_positive(x[i], a[0]);
            fx::TensorArg in = half_tensor(codes[1], d, x);
            in.pad_before(pads);
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(in)
                            .param(half_tensor(codes[2], {1, 1, 1, 5}, a))
                            .output(half_tensor(codes[0], d, want))
                            .run())
                << sig << " top pad " << pads[1];
        }
    }
}

// A zero input gives a zero output in every form, whatever the sign of alpha (the product of a zero).
TEST(PReluFp16, ZeroInGivesZeroOut) {
    const Dims d{1, 2, 4, 32};
    for (std::uint16_t a : {std::uint16_t(0x3800), std::uint16_t(0xB800)})
        for (std::uint16_t zero : {std::uint16_t(0x0000), std::uint16_t(0x8000)}) {
            const std::vector<std::uint16_t> x(count(d), zero);
            const struct {
                const char *sig;
                std::uint16_t (*f)(std::uint16_t, std::uint16_t);
                Dims alpha;
            } forms[] = {{"PRelu@ce*3", full_form, {1, 1, 1, 1}},
                         {"PRelu_depth_fp16@ce*2.fe", unless_positive, {1, 1, 1, 32}},
                         {"prelu_crouton_scalar.fp16@ce*2.fe", unless_positive, {1, 1, 1, 1}}};
            for (const auto &f : forms) {
                std::vector<std::uint16_t> want(x.size(), f.f(zero, a));
                EXPECT_EQ(half_value(want[0]), 0.0);
                const std::string acode = fx::signature_codes(f.sig)->at(2);
                EXPECT_TRUE(fx::OpTester(f.sig)
                                .param(half_tensor("ce", d, x))
                                .param(half_tensor(acode, f.alpha, std::vector<std::uint16_t>(count(f.alpha), a)))
                                .output(half_tensor("ce", d, want))
                                .run())
                    << f.sig << std::hex << " zero " << zero << " alpha " << a;
            }
        }
}

} // namespace
