// Max pooling through the engine: every registration against a float model of valid max pooling (the
// window's largest real value by the maximum rule, stored by the output's rule), the kernel each window,
// stride, phase and quantization chooses, and the reference's edge cases and log lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "ops/pool/fp16_maxpool.h"
#include "pool/pool.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/pool_slices.h"
#include "support/real_store.h"
#include "support/rng.h"
#include "tensor/tile_test_util.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using kxn::maxpool_path;

// The maximum rule, written from its statement: NaN never wins over a number, +0 wins over -0.
double rule_max(double acc, double x) {
    if (std::isnan(x)) return acc;
    if (x > acc || (x == 0 && acc == 0 && std::signbit(acc) && !std::signbit(x))) return x;
    return acc;
}

Dims dims4(const fx::TensorArg &t) {
    Dims d = t.dims();
    d.resize(4, 1);
    return d;
}

// Valid max pooling of the input's real values into the output's dims (windows clipped to the input,
// -3.4028235e38 where none of it is inside), stored as the output's type stores a float.
void pool_model(const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) {
    const fx::TensorArg &in = ins[0];
    fx::TensorArg &out = outs[0];
    const Dims id = dims4(in), od = dims4(out);
    const std::uint32_t wh = ins[1].dims()[1], ww = ins[1].dims()[2], sh = ins[2].dims()[1], sw = ins[2].dims()[2];
    std::size_t o = 0;
    for (std::uint32_t b = 0; b < od[0]; ++b)
        for (std::uint32_t y = 0; y < od[1]; ++y)
            for (std::uint32_t x = 0; x < od[2]; ++x)
                for (std::uint32_t c = 0; c < od[3]; ++c, ++o) {
                    double acc = -FLT_MAX;
                    for (std::uint32_t i = 0; i < wh; ++i)
                        for (std::uint32_t j = 0; j < ww; ++j) {
                            const std::uint64_t h = std::uint64_t{y} * sh + i, w = std::uint64_t{x} * sw + j;
                            if (h >= id[1] || w >= id[2]) continue;
                            acc = rule_max(acc, in.real(((b * id[1] + h) * id[2] + w) * id[3] + c));
                        }
                    fx::store_real(out, o, acc);
                }
}

// Random codes (fp16: finite values of both signs with NaNs and zeros of either sign among them).
fx::TensorArg random_input(const std::string &code, const Dims &dims, support::Rng &rng) {
    fx::TensorArg t(code, dims);
    std::size_t n = 1;
    for (auto d : dims)
        n *= d;
    const auto &f = t.facts();
    if (f.dtype == DType::Float32) {
        std::vector<float> v(n);
        for (auto &x : v)
            x = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 8;
        t.data(v);
    } else if (f.element_bytes == 2) {
        std::vector<std::uint16_t> v(n);
        for (auto &x : v) {
            if (f.dtype == DType::Float16) {
                static const std::uint16_t special[] = {0x7E00, 0x0000, 0x8000, 0xFC00};
                x = rng() % 8 == 0
                        ? special[rng() % 4]
                        : static_cast<std::uint16_t>((rng() % 2 ? 0x8000u : 0u) | (0x3000u + rng() % 0x1800));
            } else {
                x = static_cast<std::uint16_t>(rng());
            }
        }
        t.data(v);
    } else {
        std::vector<std::uint8_t> v(n);
        for (auto &x : v)
            x = static_cast<std::uint8_t>(rng());
        t.data(v);
    }
    return t;
}

std::uint32_t pooled(std::uint32_t in, std::uint32_t w, std::uint32_t s) {
    return (in - w) / s + 1;
}

struct Pool {
    std::uint32_t wh, ww, sh, sw;
};

fx::OpTester pool_case(const std::string &op, const fx::TensorArg &in, const fx::TensorArg &out, const Pool &p) {
    fx::OpTester t(op);
    t.param(in)
        .param(fx::TensorArg("s4", {1, p.wh, p.ww, 1}))
        .param(fx::TensorArg("s4", {1, p.sh, p.sw, 1}))
        .output(out)
        .reference(pool_model);
    return t;
}

std::vector<std::string> all_variants() {
    std::vector<std::string> v = fx::registered_variants("MaxPool_valid");
    for (const std::string &s : fx::registered_variants("MaxPool_valid.tcm"))
        v.push_back(s);
    return v;
}

TEST(MaxPool, TheNineRegistrationsExist) {
    const std::vector<std::string> v = all_variants();
    for (const char *k : {"MaxPool_valid@t*2.s4*2", "MaxPool_valid@ff*2.s4*2", "MaxPool_valid.tcm@Ff*2.s4*2",
                          "MaxPool_valid@cB*2.s4*2", "MaxPool_valid.tcm@CB*2.s4*2", "MaxPool_valid@cH*2.s4*2",
                          "MaxPool_valid.tcm@CH*2.s4*2", "MaxPool_valid@ce*2.s4*2", "MaxPool_valid.tcm@Ce*2.s4*2"})
        EXPECT_NE(std::find(v.begin(), v.end(), k), v.end()) << k;
    EXPECT_EQ(v.size(), 9u);
}

// Each registration over windows and strides of common networks, 2 batches, depth 40 and widths that end
// inside a block, crouton inputs at several start phases. Equal scales with different zero points, so that
// the kernels' fixed-point words and the model's float rule give the same codes.
class MaxPoolVariant : public ::testing::TestWithParam<std::string> {};

TEST_P(MaxPoolVariant, PoolsAsTheFloatModel) {
    support::Rng rng(0x9001, support::Rng::test_name_salt());
    const auto codes = *fx::signature_codes(GetParam());
    std::string code = codes[0];
    const bool generic = code == "t";
    const Pool pools[] = {{3, 3, 2, 2}, {2, 2, 2, 2}, {1, 1, 1, 1}, {3, 3, 1, 1},
                          {1, 2, 1, 2}, {2, 1, 2, 1}, {5, 3, 2, 3}, {7, 7, 3, 3}};
    for (const std::string &in_code : generic ? std::vector<std::string>{"ff", "fB", "fH"} : std::vector{code}) {
        const fx::TensorTypeFacts &f = *fx::tensor_type_facts(in_code);
        const bool blocked = f.blocked();
        const std::vector<Dims> pad_sets = !blocked ? std::vector<Dims>{{0, 0, 0, 0}}
                                           : f.element_bytes == 1
                                               ? std::vector<Dims>{{0, 0, 0, 0}, {0, 7, 7, 0}, {0, 1, 1, 0}}
                                               : std::vector<Dims>{{0, 0, 0, 0}, {0, 7, 3, 0}, {0, 1, 1, 0}};
        for (const Pool &p : pools)
            for (const Dims &pads : pad_sets) {
                const Dims id{2, 13, 11, 40};
                fx::TensorArg in = random_input(in_code, id, rng);
                fx::TensorArg out(in_code, {2, pooled(13, p.wh, p.sh), pooled(11, p.ww, p.sw), 40});
                if (f.quantized) {
                    const float s = f.element_bytes == 1 ? 0.05f : 0.001f;
                    const int top = f.element_bytes == 1 ? 255 : 65535;
                    in.quant(s, static_cast<int>(rng() % (top + 1)));
                    out.quant(s, static_cast<int>(rng() % (top + 1)));
                }
                if (blocked) in.pad_before(pads);
                fx::OpTester t = pool_case(GetParam(), in, out, p);
                SCOPED_TRACE(testing::Message() << in_code << " window " << p.wh << "x" << p.ww << " stride " << p.sh
                                                << "x" << p.sw << " pads " << pads[1] << "," << pads[2]);
                EXPECT_TRUE(t.recode_for(GetParam()));
                EXPECT_TRUE(t.run());
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Registered, MaxPoolVariant, ::testing::ValuesIn(all_variants()), fx::variant_test_name);

// The kernel choice, row by row of the tables.
TEST(MaxPoolChoice, FollowsTheTables) {
    struct Case {
        int bits;
        std::uint32_t wh, ww, sh, sw, phase;
        float ratio;
        bool same;
        maxpool_path path;
    };
    using P = maxpool_path;
    const Case cases[] = {
        {8, 3, 3, 2, 2, 0, 0.5f, false, P::special},
        {8, 3, 3, 2, 2, 63, 0.5f, false, P::special},
        {8, 3, 3, 2, 2, 9, 0.5f, false, P::general},
        {8, 3, 3, 1, 1, 63, 0.5f, false, P::special},
        {8, 3, 3, 1, 1, 9, 0.5f, false, P::stride1},
        {8, 3, 3, 3, 3, 0, 0.5f, false, P::general},
        {8, 2, 2, 2, 2, 0, 1.0f, true, P::special},
        {8, 2, 2, 2, 2, 1, 1.0f, true, P::general},
        {8, 2, 2, 1, 1, 5, 1.0f, true, P::stride1},
        {8, 2, 2, 8, 8, 0, 1.0f, true, P::b2x2_s4n_00},
        // Scales equal, zero points not: the general step, whose row buffer takes no stride of 8 (2 + 256 > 255).
        {8, 2, 2, 8, 8, 0, 1.0f, false, P::reference},
        {8, 2, 2, 4, 4, 0, 1.0f, false, P::general},
        {8, 2, 2, 4, 4, 0, 1.0f, true, P::b2x2_s4n_00},
        {8, 2, 2, 8, 8, 9, 1.0f, true, P::reference},
        {8, 2, 2, 4, 4, 9, 1.0f, true, P::general},
        {8, 2, 2, 6, 6, 0, 1.0f, true, P::general},
        {8, 7, 7, 1, 1, 9, 2.0f, false, P::stride1},
        {8, 7, 7, 4, 4, 54, 2.0f, false, P::special},
        {8, 7, 7, 4, 4, 63, 2.0f, false, P::general},
        {8, 5, 5, 1, 1, 54, 2.0f, false, P::special},
        {8, 5, 5, 1, 1, 0, 2.0f, false, P::stride1},
        {8, 5, 5, 2, 2, 63, 2.0f, false, P::special},
        {8, 5, 5, 2, 2, 0, 2.0f, false, P::general},
        {8, 4, 31, 1, 1, 0, 2.0f, false, P::stride1},
        {8, 4, 32, 1, 1, 0, 2.0f, false, P::general},
        {8, 1, 2, 1, 2, 0, 1.0f, true, P::b1x2_s1x2_00},
        {8, 1, 2, 1, 2, 0, 1.0f, false, P::general},
        {8, 3, 3, 1, 2, 63, 1.0f, false, P::b3x3_s1x2_63},
        {8, 2, 1, 2, 1, 0, 1.0f, true, P::b2x1_s2x1_00},
        {8, 2, 1, 2, 1, 0, 0.9f, false, P::general},
        {8, 3, 3, 3, 1, 0, 1.0f, true, P::general},
        {8, 40, 40, 8, 8, 0, 1.0f, false, P::reference}, // 40 + 256 > 255
        {8, 3, 3, 2, 2, 0, 64.0f, false, P::reference},
        {8, 3, 3, 2, 2, 0, 0.00390625f, false, P::special},
        {8, 3, 3, 2, 2, 0, 0.0039062f, false, P::reference},
        {8, 3, 3, 2, 2, 0, NAN, false, P::reference},
        {16, 3, 3, 2, 2, 31, 0.5f, false, P::special},
        {16, 3, 3, 2, 2, 5, 0.5f, false, P::general},
        {16, 3, 3, 1, 1, 5, 0.5f, false, P::stride1},
        {16, 2, 2, 2, 2, 0, 0.5f, false, P::special},
        {16, 7, 7, 3, 3, 0, 0.5f, false, P::special},
        {16, 7, 7, 3, 3, 5, 0.5f, false, P::general},
        {16, 9, 9, 1, 1, 5, 0.5f, false, P::stride1},
        {16, 2, 1, 2, 1, 0, 1.0f, true, P::h2x1_s2x1_00},
        {16, 2, 1, 2, 1, 0, 1.0f, false, P::general},
        {16, 2, 2, 2, 2, 0, 64.0f, false, P::reference},
    };
    for (const Case &c : cases) {
        const maxpool_path got = c.bits == 8
                                     ? kxn::maxpool_choice_u8(c.wh, c.ww, c.sh, c.sw, c.phase, c.ratio, c.same)
                                     : kxn::maxpool_choice_u16(c.wh, c.ww, c.sh, c.sw, c.phase, c.ratio, c.same);
        EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.path))
            << c.bits << "-bit " << c.wh << "x" << c.ww << " stride " << c.sh << "x" << c.sw << " phase " << c.phase
            << " ratio " << c.ratio;
    }
    struct F16 {
        std::uint32_t wh, ww, sh, sw, top, left;
        maxpool_path path;
    };
    const F16 f16[] = {
        {2, 2, 2, 2, 0, 0, P::f16_2x2_s2},   {2, 2, 2, 2, 1, 1, P::f16_s2_odd},  {2, 2, 2, 2, 0, 2, P::f16_s2_even},
        {3, 3, 2, 2, 0, 0, P::f16_3x3_s2},   {3, 3, 2, 2, 7, 3, P::f16_s2_odd},  {4, 31, 1, 1, 3, 1, P::f16_stride1},
        {4, 32, 1, 1, 0, 0, P::f16_general}, {2, 2, 2, 1, 0, 0, P::f16_general}, {3, 10, 2, 2, 0, 1, P::f16_general},
    };
    for (const F16 &c : f16)
        EXPECT_EQ(static_cast<int>(kxn::maxpool_choice_f16(c.wh, c.ww, c.sh, c.sw, c.top, c.left)),
                  static_cast<int>(c.path))
            << c.wh << "x" << c.ww << " stride " << c.sh << "x" << c.sw << " pads " << c.top << "," << c.left;
}

// Each path of the choice through the operator gives the model's codes: ratios 1 and 2 exactly, others
// within one output step (the kernels' 15-bit words round half up, the store rule rounds to even).
TEST(MaxPoolChoice, EveryPathGivesTheReferenceCodes) {
    struct Case {
        const char *sig;
        Dims pads;
        Pool p;
        float in_scale, out_scale;
        int in_off, out_off;
        maxpool_path path;
        bool warns;
    };
    using P = maxpool_path;
    const Case cases[] = {
        {"MaxPool_valid@cB*2.s4*2", {0, 0, 0, 0}, {3, 3, 2, 2}, 64.0f, 1.0f, 128, 0, P::reference, true},
        {"MaxPool_valid@cB*2.s4*2", {0, 0, 0, 0}, {3, 3, 2, 2}, 1.0f, 256.0f, 0, 7, P::special, false},
        {"MaxPool_valid@cB*2.s4*2", {0, 7, 7, 0}, {3, 3, 2, 2}, 0.1f, 0.05f, 100, 20, P::special, false},
        {"MaxPool_valid@cB*2.s4*2", {0, 1, 1, 0}, {3, 3, 2, 2}, 0.1f, 0.05f, 100, 20, P::general, false},
        {"MaxPool_valid@cB*2.s4*2", {0, 0, 0, 0}, {2, 2, 8, 8}, 0.1f, 0.1f, 9, 9, P::b2x2_s4n_00, false},
        {"MaxPool_valid@cB*2.s4*2", {0, 0, 0, 0}, {2, 2, 8, 8}, 0.1f, 0.1f, 9, 60, P::reference, true},
        {"MaxPool_valid@cB*2.s4*2", {0, 0, 0, 0}, {2, 2, 4, 4}, 0.1f, 0.1f, 9, 60, P::general, false},
        {"MaxPool_valid@cB*2.s4*2", {0, 0, 0, 0}, {2, 2, 4, 4}, 0.1f, 0.1f, 9, 9, P::b2x2_s4n_00, false},
        {"MaxPool_valid@cB*2.s4*2", {0, 0, 0, 0}, {40, 40, 8, 8}, 0.1f, 0.1f, 9, 60, P::reference, true},
        {"MaxPool_valid@cB*2.s4*2", {0, 7, 7, 0}, {3, 3, 1, 2}, 0.1f, 0.1f, 9, 60, P::b3x3_s1x2_63, false},
        {"MaxPool_valid@cB*2.s4*2", {0, 6, 6, 0}, {5, 5, 1, 1}, 0.1f, 0.1f, 9, 60, P::special, false},
        {"MaxPool_valid.tcm@CB*2.s4*2", {0, 0, 0, 0}, {1, 2, 1, 2}, 0.1f, 0.1f, 9, 9, P::b1x2_s1x2_00, false},
        {"MaxPool_valid.tcm@CB*2.s4*2", {0, 0, 0, 0}, {2, 1, 2, 1}, 0.1f, 0.1f, 9, 9, P::b2x1_s2x1_00, false},
        {"MaxPool_valid@cH*2.s4*2", {0, 1, 3, 0}, {7, 7, 3, 3}, 0.001f, 0.002f, 30000, 1000, P::general, false},
        {"MaxPool_valid@cH*2.s4*2", {0, 0, 0, 0}, {7, 7, 3, 3}, 0.001f, 0.001f, 30000, 1000, P::special, false},
        {"MaxPool_valid.tcm@CH*2.s4*2", {0, 7, 3, 0}, {3, 3, 2, 2}, 0.001f, 0.001f, 300, 60000, P::special, false},
        {"MaxPool_valid.tcm@CH*2.s4*2", {0, 0, 0, 0}, {2, 1, 2, 1}, 0.001f, 0.001f, 3, 3, P::h2x1_s2x1_00, false},
    };
    support::Rng rng(0xC401, support::Rng::test_name_salt());
    for (const Case &c : cases) {
        const auto codes = *fx::signature_codes(c.sig);
        const bool is8 = codes[0].back() == 'B';
        const std::uint32_t phase = is8 ? 8 * c.pads[1] + c.pads[2] : 4 * c.pads[1] + c.pads[2];
        const float ratio = c.in_scale * (1.0f / c.out_scale);
        const bool same = c.in_scale == c.out_scale && c.in_off == c.out_off;
        const maxpool_path got = is8 ? kxn::maxpool_choice_u8(c.p.wh, c.p.ww, c.p.sh, c.p.sw, phase, ratio, same)
                                     : kxn::maxpool_choice_u16(c.p.wh, c.p.ww, c.p.sh, c.p.sw, phase, ratio, same);
        SCOPED_TRACE(testing::Message() << c.sig << " window " << c.p.wh << "x" << c.p.ww << " stride " << c.p.sh << "x"
                                        << c.p.sw << " phase " << phase << " ratio " << ratio);
        EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.path));
        const Dims id{2, 45, 43, 40};
        fx::TensorArg in = random_input(codes[0], id, rng);
        in.quant(c.in_scale, c.in_off).pad_before(c.pads);
        fx::TensorArg out(codes[0], {2, pooled(45, c.p.wh, c.p.sh), pooled(43, c.p.ww, c.p.sw), 40});
        out.quant(c.out_scale, c.out_off);
        fx::OpTester t = pool_case(c.sig, in, out, c.p);
        if (ratio != 1.0f && ratio != 2.0f && c.path != P::reference) t.tolerance(c.out_scale * 1.001);
        support::LogCapture log(2);
        EXPECT_TRUE(t.run());
        const bool warned = log.all().find(":33:WARNING:maxpool using reference....") != std::string::npos;
        EXPECT_EQ(warned, c.warns) << log.all();
    }
}

// The crouton forms deal their output block rows to the workers: each path gives the reference codes on one
// thread and on the workers, over outputs whose last block row and column are partial, several batches, two
// depth blocks and the demo network's 54 x 54 x 32 and 30 x 30 x 32 features (quantizations whose ratio is 1 or
// 2, so that the codes are exact).
TEST(MaxPoolChoice, BlockRowsOnTheWorkersGiveTheReferenceCodes) {
    struct Case {
        const char *sig;
        Dims pads;
        Pool p;
        float in_scale, out_scale;
        int in_off, out_off;
    };
    const Case cases[] = {
        {"MaxPool_valid.tcm@CB*2.s4*2", {0, 0, 0, 0}, {2, 2, 2, 2}, 0.1f, 0.1f, 9, 9},     // special 2x2/2
        {"MaxPool_valid@cB*2.s4*2", {0, 7, 7, 0}, {3, 3, 2, 2}, 0.1f, 0.05f, 100, 20},     // special, phase 63
        {"MaxPool_valid@cB*2.s4*2", {0, 1, 1, 0}, {3, 3, 2, 2}, 0.1f, 0.05f, 100, 20},     // general
        {"MaxPool_valid@cB*2.s4*2", {0, 0, 0, 0}, {2, 2, 1, 1}, 0.1f, 0.1f, 9, 60},        // stride 1
        {"MaxPool_valid@cB*2.s4*2", {0, 0, 0, 0}, {2, 2, 4, 4}, 0.1f, 0.1f, 9, 9},         // 2x2 at stride 4n
        {"MaxPool_valid@cB*2.s4*2", {0, 7, 7, 0}, {3, 3, 1, 2}, 0.1f, 0.1f, 9, 60},        // 3x3 at 1x2
        {"MaxPool_valid.tcm@CB*2.s4*2", {0, 0, 0, 0}, {2, 1, 2, 1}, 0.1f, 0.1f, 9, 9},     // 2x1 slices
        {"MaxPool_valid@cH*2.s4*2", {0, 1, 3, 0}, {7, 7, 3, 3}, 0.001f, 0.001f, 300, 300}, // 16-bit general
        {"MaxPool_valid.tcm@CH*2.s4*2", {0, 0, 0, 0}, {2, 1, 2, 1}, 0.001f, 0.001f, 3, 3}, // 16-bit 2x1 slices
    };
    support::Rng rng(0xC402, support::Rng::test_name_salt());
    for (const Case &c : cases)
        for (const Dims &id : {Dims{2, 45, 43, 40}, Dims{1, 54, 54, 32}, Dims{1, 30, 30, 32}, Dims{1, 37, 61, 40}}) {
            const auto codes = *fx::signature_codes(c.sig);
            fx::TensorArg in = random_input(codes[0], id, rng);
            in.quant(c.in_scale, c.in_off).pad_before(c.pads);
            fx::TensorArg out(codes[0], {id[0], pooled(id[1], c.p.wh, c.p.sh), pooled(id[2], c.p.ww, c.p.sw), id[3]});
            out.quant(c.out_scale, c.out_off);
            for (const bool workers : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << c.sig << " window " << c.p.wh << "x" << c.p.ww << " stride " << c.p.sh << "x" << c.p.sw
                             << " input " << id[1] << "x" << id[2] << (workers ? " on the workers" : " on one thread"));
                EXPECT_TRUE(pool_case(c.sig, in, out, c.p).on_workers(workers).run());
            }
        }
}

// fp16 paths, unaligned and aligned, against the maximum rule.
TEST(MaxPoolChoice, Fp16PathsPoolByTheMaximumRule) {
    struct Case {
        Dims pads;
        Pool p;
        maxpool_path path;
    };
    using P = maxpool_path;
    const Case cases[] = {
        {{0, 0, 0, 0}, {2, 2, 2, 2}, P::f16_2x2_s2},   {{0, 1, 1, 0}, {2, 2, 2, 2}, P::f16_s2_odd},
        {{0, 2, 2, 0}, {2, 2, 2, 2}, P::f16_s2_even},  {{0, 0, 0, 0}, {3, 3, 2, 2}, P::f16_3x3_s2},
        {{0, 7, 3, 0}, {3, 3, 1, 1}, P::f16_stride1},  {{0, 0, 0, 0}, {2, 2, 2, 1}, P::f16_general},
        {{0, 3, 1, 0}, {3, 10, 2, 2}, P::f16_general},
    };
    support::Rng rng(0xF16, support::Rng::test_name_salt());
    for (const Case &c : cases)
        for (const char *sig : {"MaxPool_valid@ce*2.s4*2", "MaxPool_valid.tcm@Ce*2.s4*2"}) {
            SCOPED_TRACE(testing::Message() << sig << " window " << c.p.wh << "x" << c.p.ww << " stride " << c.p.sh
                                            << "x" << c.p.sw << " pads " << c.pads[1] << "," << c.pads[2]);
            EXPECT_EQ(static_cast<int>(kxn::maxpool_choice_f16(c.p.wh, c.p.ww, c.p.sh, c.p.sw, c.pads[1], c.pads[2])),
                      static_cast<int>(c.path));
            const auto codes = *fx::signature_codes(sig);
            fx::TensorArg in = random_input(codes[0], {2, 21, 23, 40}, rng);
            in.pad_before(c.pads);
            fx::TensorArg out(codes[0], {2, pooled(21, c.p.wh, c.p.sh), pooled(23, c.p.ww, c.p.sw), 40});
            EXPECT_TRUE(pool_case(sig, in, out, c.p).run());
        }
}

// The reference's edges on fp32 and on the quantized crouton reference: a window past the bottom or right
// edge is clipped, one wholly outside gives the lowest float (code 0), NaNs are ignored, -0 and +0 give +0.
TEST(MaxPoolReference, ClipsWindowsAndFollowsTheMaximumRule) {
    const float nan = std::nanf("");
    // 1 x 3 x 3 x 2, window 2 x 2, stride 2: the output is 3 x 3, so row and column 1 are clipped windows
    // and row and column 2 lie wholly outside.
    const std::vector<float> in = {nan,  nan,  -0.0f, 0.0f,  1.0f, -5.0f, //
                                   nan,  nan,  0.0f,  -0.0f, 2.0f, -6.0f, //
                                   7.0f, 3.0f, 8.0f,  4.0f,  9.0f, nan};
    for (const char *sig : {"MaxPool_valid@ff*2.s4*2", "MaxPool_valid.tcm@Ff*2.s4*2", "MaxPool_valid@t*2.s4*2"}) {
        SCOPED_TRACE(sig);
        fx::TensorArg a("ff", {1, 3, 3, 2});
        a.data(in);
        fx::TensorArg out("ff", {1, 3, 3, 2});
        fx::OpTester t = pool_case(sig, a, out, {2, 2, 2, 2});
        EXPECT_TRUE(t.recode_for(sig));
        EXPECT_TRUE(t.run());
        // Stated results for the first window: channel 0 holds NaN, NaN, 0, -0 ... and +0 wins over -0.
        std::vector<fx::TensorArg> ins = {a, fx::TensorArg("s4", {1, 2, 2, 1}), fx::TensorArg("s4", {1, 2, 2, 1})};
        std::vector<fx::TensorArg> outs = {out};
        outs[0].data(std::vector<float>(18, 1.0f));
        pool_model(ins, outs);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(outs[0].get<float>(0)), 0u); // max(NaN, -0, NaN, +0) = +0
        EXPECT_EQ(std::bit_cast<std::uint32_t>(outs[0].get<float>(1)), 0u); // max(NaN, +0, NaN, -0) = +0
        EXPECT_EQ(outs[0].get<float>(2), 2.0f);                             // clipped at the right edge
        EXPECT_EQ(outs[0].get<float>(5), -3.4028235e38f);                   // wholly outside
        EXPECT_EQ(outs[0].get<float>(8), 9.0f);                             // clipped at both edges
        EXPECT_EQ(outs[0].get<float>(9), -3.4028235e38f);                   // only a NaN inside
    }
    // The quantized crouton reference: through a scale ratio of 64, and through an output larger than the
    // pooled size (rows and columns past the input give code 0).
    support::Rng rng(0x4EF, support::Rng::test_name_salt());
    for (const char *sig : {"MaxPool_valid@cB*2.s4*2", "MaxPool_valid@cH*2.s4*2"}) {
        const auto codes = *fx::signature_codes(sig);
        for (bool big_output : {false, true}) {
            SCOPED_TRACE(testing::Message() << sig << (big_output ? " output past the input" : " ratio 64"));
            fx::TensorArg a = random_input(codes[0], {2, 7, 9, 33}, rng);
            a.quant(big_output ? 0.5f : 64.0f, 100).pad_before({0, 3, 1, 0});
            fx::TensorArg out(codes[0], {2, big_output ? 5u : 3u, big_output ? 6u : 4u, 33});
            out.quant(1.0f, 3);
            EXPECT_TRUE(pool_case(sig, a, out, {3, 3, 2, 2}).run());
        }
    }
}

// A window larger than the input or a zero stride has no pooled size (the size rule would wrap): every
// vector form answers what the reference computes over the prepared output.
TEST(MaxPoolReference, WindowsPastTheInputAndZeroStridesPoolAsTheReference) {
    struct Case {
        Pool p;
        Dims out;
    };
    const Case cases[] = {{{9, 3, 2, 2}, {2, 1, 4, 40}},
                          {{3, 12, 1, 1}, {2, 5, 1, 40}},
                          {{3, 3, 0, 2}, {2, 3, 4, 40}},
                          {{2, 2, 2, 0}, {2, 2, 3, 40}}};
    support::Rng rng(0xA15, support::Rng::test_name_salt());
    for (const char *sig : {"MaxPool_valid@cB*2.s4*2", "MaxPool_valid@cH*2.s4*2", "MaxPool_valid@ce*2.s4*2"})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << sig << " window " << c.p.wh << "x" << c.p.ww << " stride " << c.p.sh << "x" << c.p.sw);
            const auto codes = *fx::signature_codes(sig);
            fx::TensorArg a = random_input(codes[0], {2, 7, 9, 40}, rng);
            fx::TensorArg out(codes[0], c.out);
            if (a.facts().quantized) {
                a.quant(0.25f, 10);
                out.quant(0.25f, 10);
            }
            EXPECT_TRUE(pool_case(sig, a, out, c.p).run());
        }
}

// Lines 31 and 32 only above priority 10; the warning above 0, naming the implementation.
TEST(MaxPoolReference, LogsItsLinesByPriority) {
    fx::TensorArg a("ff", {1, 4, 4, 3});
    a.data(std::vector<float>(48, 1.5f));
    fx::TensorArg out("ff", {1, 2, 2, 3});
    const std::string warning = "maxpool.h:33:WARNING:maxpool using reference.... int maxpool_impl(Ttype &, const "
                                "Ttype &, const TensorShape<4> &, const TensorShape<4> &) [same_shape = false, "
                                "Ttype = ConcreteTensor<Tdefs::PlainFloat>]\n";
    for (int level : {0, 2, 10, 11}) {
        SCOPED_TRACE(level);
        support::LogCapture log(level);
        EXPECT_TRUE(pool_case("MaxPool_valid@ff*2.s4*2", a, out, {2, 2, 2, 2}).run());
        EXPECT_EQ(log.contains("maxpool.h:31:maxpool execute... dims=1x4x4x3\n"), level > 10);
        EXPECT_EQ(log.contains("maxpool.h:32:maxpool execute... dims=1x2x2x1\n"), level > 10);
        EXPECT_EQ(log.contains(warning), level > 0) << log.all();
    }
    support::LogCapture log(2);
    fx::TensorArg g("fB", {1, 4, 4, 3});
    g.data(std::vector<std::uint8_t>(48, 7)).quant(0.5f, 1);
    fx::TensorArg go("fB", {1, 2, 2, 3});
    go.quant(0.5f, 1);
    EXPECT_TRUE(pool_case("MaxPool_valid@t*2.s4*2", g, go, {2, 2, 2, 2}).run());
    EXPECT_NE(log.all().find("[same_shape = false, Ttype = Tensor]\n"), std::string::npos) << log.all();
}

// A pool cut into parts by the operator's two rules (even bands of rows, which may start inside a block row;
// whole output blocks), each part's rectangles run through the operator on tensors over the whole tensors'
// blocks with their own shapes and block tables, as a prepared graph's slices are. The output is reset before
// every part: each part must write exactly the positions of its rectangles with the model's values and no
// other position of the blocks; over all parts every position is written once, and under the block rule no
// block is written by two parts.
TEST(Fp16MaxPoolBands, PartsCoverTheOutputExactlyOnce) {
    using F16T = ConcreteTensor<Tdefs::F16Crouton>;
    using fx::Tile;
    const tiles::TileType f16{"F16Crouton", true, 2};
    struct Case {
        Pool p;
        std::uint32_t in_h, in_w, top, left;
    };
    const Case cases[] = {{{3, 3, 2, 2}, 45, 23, 0, 0},
                          {{2, 2, 2, 2}, 44, 13, 0, 0},
                          {{3, 3, 2, 2}, 39, 17, 5, 1},
                          {{3, 3, 1, 1}, 23, 9, 3, 2}};
    support::Rng rng(0xBA4D, support::Rng::test_name_salt());
    Graph g;
    const auto shape_of = [&g](std::uint32_t h, std::uint32_t w) {
        OutputDef d{};
        d.rank = 4;
        d.dims[0] = 1;
        d.dims[1] = h;
        d.dims[2] = w;
        d.dims[3] = 1;
        return std::make_unique<TensorShape<4>>(nullptr, d, g);
    };
    // Rows [r0, r0 + rows) and columns [c0, c0 + cols) of whole (valid coordinates) as a tensor of its own
    // shape whose block table holds whole's blocks.
    const auto region = [&](const tiles::CroutonTensor &whole, std::uint32_t r0, std::uint32_t rows, std::uint32_t c0,
                            std::uint32_t cols) {
        const std::uint32_t R = r0 + whole.pads()[1], C = c0 + whole.pads()[2];
        auto t = std::make_unique<tiles::CroutonTensor>(g, f16, std::array<unsigned, 4>{1, rows, cols, 40},
                                                        std::array<unsigned, 4>{0, R % 8, C % 4, 0});
        const std::uint32_t wbc = whole.padded()[2] / 4, bc = t->padded()[2] / 4;
        for (std::uint32_t k = 0; k < t->table.size(); ++k) {
            const std::uint32_t br = k / (bc * 2), col = k / 2 % bc, d = k % 2;
            t->table[k] = whole.table[((R / 8 + br) * wbc + C / 4 + col) * 2 + d];
        }
        return t;
    };
    for (const Case &c : cases) {
        const std::uint32_t oh = pooled(c.in_h, c.p.wh, c.p.sh), ow = pooled(c.in_w, c.p.ww, c.p.sw);
        tiles::CroutonTensor in(g, f16, {1, c.in_h, c.in_w, 40}, {0, c.top, c.left, 0});
        std::vector<std::uint16_t> vals(std::size_t{c.in_h} * c.in_w * 40);
        for (auto &v : vals) {
            static const std::uint16_t special[] = {0x7E00, 0xFE01, 0x0000, 0x8000, 0xFC00};
            v = rng() % 6 == 0 ? special[rng() % 5]
                               : static_cast<std::uint16_t>((rng() % 2 ? 0x8000u : 0u) | (0x3000u + rng() % 0x1800));
        }
        for (std::uint32_t h = 0; h < c.in_h; ++h)
            for (std::uint32_t w = 0; w < c.in_w; ++w)
                for (std::uint32_t ch = 0; ch < 40; ++ch)
                    tiles::store(in.at(0, h, w, ch), 2, vals[(std::size_t{h} * c.in_w + w) * 40 + ch]);
        // The model: the window's largest value by the maximum rule, -infinity for a window of NaNs only.
        std::vector<std::uint16_t> want(std::size_t{oh} * ow * 40);
        for (std::uint32_t y = 0; y < oh; ++y)
            for (std::uint32_t x = 0; x < ow; ++x)
                for (std::uint32_t ch = 0; ch < 40; ++ch) {
                    double acc = -INFINITY;
                    for (std::uint32_t a = 0; a < c.p.wh; ++a)
                        for (std::uint32_t b = 0; b < c.p.ww; ++b) {
                            const std::uint16_t v = vals[((y * c.p.sh + a) * c.in_w + x * c.p.sw + b) * 40 + ch];
                            acc = rule_max(acc, static_cast<float>(Float16::from_bits(v)));
                        }
                    want[(std::size_t{y} * ow + x) * 40 + ch] = Float16(static_cast<float>(acc)).bits;
                }
        tiles::CroutonTensor out(g, f16, {1, oh, ow, 40});
        const std::uint32_t PH = out.padded()[1], PW = out.padded()[2];
        const auto window = shape_of(c.p.wh, c.p.ww), stride = shape_of(c.p.sh, c.p.sw);
        for (bool blocks : {false, true})
            for (std::uint32_t n : {1u, 2u, 3u, 4u, 5u, 7u, 9u}) {
                std::vector<unsigned> writes(std::size_t{PH} * PW, 0);
                std::vector<int> owner(out.table.size(), -1);
                std::uint32_t largest = 0, smallest = ~0u;
                for (std::uint32_t k = 0; k < n; ++k) {
                    Tile t[3];
                    unsigned m = 0;
                    if (blocks) {
                        m = fx::tiles(oh, ow, c.in_h, c.in_w, c.p.wh, c.p.ww, c.p.sh, c.p.sw, n, k, t);
                    } else {
                        const auto b = fx::band(oh, c.in_h, c.p.wh, c.p.sh, n, k);
                        if (b.out_rows != 0)
                            t[m++] = Tile{b.out_first, b.out_rows, 0, ow, b.in_first, b.in_rows, 0, c.in_w};
                    }
                    SCOPED_TRACE(testing::Message()
                                 << "window " << c.p.wh << " stride " << c.p.sh << " in " << c.in_h << "x" << c.in_w
                                 << (blocks ? " blocks" : " bands") << ", part " << k << " of " << n);
                    ASSERT_LE(m, 3u);
                    std::uint32_t size = 0;
                    for (void *blk : out.table)
                        std::memset(blk, 0xFF, 2048);
                    for (unsigned j = 0; j < m; ++j) {
                        const Tile &x = t[j];
                        size += x.out_rows * x.out_cols;
                        const auto bi = region(in, x.in_row, x.in_rows, x.in_col, x.in_cols);
                        const auto bo = region(out, x.out_row, x.out_rows, x.out_col, x.out_cols);
                        ASSERT_EQ(kxn::fp16_maxpool::fp16_maxpool_opt(
                                      static_cast<F16T &>(*bo->t), static_cast<const F16T &>(*bi->t), *window, *stride),
                                  0);
                    }
                    largest = std::max(largest, size);
                    smallest = std::min(smallest, size);
                    // Every position of the blocks: those of the part's rectangles hold the model's values, no
                    // other is touched.
                    for (std::uint32_t r = 0; r < PH; ++r)
                        for (std::uint32_t x = 0; x < PW; ++x) {
                            bool mine = false;
                            for (unsigned j = 0; j < m; ++j)
                                mine = mine || (r >= t[j].out_row && r < t[j].out_row + t[j].out_rows &&
                                                x >= t[j].out_col && x < t[j].out_col + t[j].out_cols);
                            bool touched = false, right = true;
                            for (std::uint32_t ch = 0; ch < 64; ++ch) {
                                std::uint16_t v;
                                std::memcpy(&v, out.at_padded(0, r, x, ch), 2);
                                touched = touched || v != 0xFFFF;
                                if (ch < 40 && mine) right = right && v == want[(std::size_t{r} * ow + x) * 40 + ch];
                            }
                            ASSERT_EQ(touched, mine) << "at " << r << "," << x;
                            ASSERT_TRUE(right) << "at " << r << "," << x;
                            if (!touched) continue;
                            ++writes[std::size_t{r} * PW + x];
                            const std::size_t blk = (std::size_t{r / 8} * (PW / 4) + x / 4) * 2;
                            for (std::size_t d = blk; d < blk + 2; ++d) {
                                if (blocks) {
                                    EXPECT_TRUE(owner[d] == -1 || owner[d] == int(k)) << "block " << d;
                                }
                                owner[d] = int(k);
                            }
                        }
                }
                for (std::uint32_t r = 0; r < oh; ++r)
                    for (std::uint32_t x = 0; x < ow; ++x)
                        ASSERT_EQ(writes[std::size_t{r} * PW + x], 1u)
                            << "at " << r << "," << x << ", " << n << " parts";
                // Bands as even as whole rows allow; blocks as even as whole blocks allow.
                const std::uint32_t unit = blocks ? 32 : ow, units = blocks ? ((oh + 7) / 8) * ((ow + 3) / 4) : oh;
                EXPECT_LE(largest, (units + n - 1) / n * unit) << n << " parts";
                if (!blocks) {
                    EXPECT_GE(smallest, units / n * unit) << n << " parts";
                }
            }
    }
}

} // namespace
