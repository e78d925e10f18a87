// Select: the reference forms by real values with broadcasting, and the vector forms by stored codes
// (8-bit flat by tiles, 8-bit crouton by blocks, 16-bit crouton values under an 8-bit condition), restored
// by their signatures and run on their edge cases, messages and refused operands.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::OpTester;
using fx::TensorArg;

TensorArg floats(const Dims &dims, std::vector<float> v) {
    TensorArg t("ff", dims);
    v.resize(t.elements());
    return t.data(v);
}
template <typename E>
TensorArg codes(const std::string &code, const Dims &dims, float scale, std::int32_t offset, std::vector<E> v) {
    TensorArg t(code, dims);
    t.quant(scale, offset);
    v.resize(t.elements());
    return t.data(v);
}
std::size_t flat(const Dims &d, std::uint32_t n, std::uint32_t h, std::uint32_t w, std::uint32_t c) {
    return ((std::size_t(n) * d[1] + h) * d[2] + w) * d[3] + c;
}
std::size_t at(const Dims &s, const std::uint32_t (&p)[4]) {
    const auto k = [&](int i) { return s[i] == 1 ? 0u : p[i]; };
    return flat(s, k(0), k(1), k(2), k(3));
}

// ---- reference ----

// con [1,1,1,8], inA [2,3,1,8], inB [2,1,4,1] broadcast to [2,3,4,8], in both registrations.
TEST(SelectReference, BroadcastsEveryInput) {
    const Dims c = {1, 1, 1, 8}, a = {2, 3, 1, 8}, b = {2, 1, 4, 1}, o = {2, 3, 4, 8};
    std::vector<float> cv = {0, 1, 0, 2, 0, -1, 0, 3}, av(48), bv(8);
    for (std::size_t i = 0; i < av.size(); ++i)
        av[i] = float(i) + 0.5f;
    for (std::size_t i = 0; i < bv.size(); ++i)
        bv[i] = -float(i) - 1;
    for (const std::string &sig : fx::registered_variants("Select")) {
        OpTester t(sig);
        t.param(floats(c, cv)).param(floats(a, av)).param(floats(b, bv)).output(TensorArg("ff", o));
        t.reference([&](const std::vector<TensorArg> &, std::vector<TensorArg> &out) {
            for (std::uint32_t n = 0; n < 2; ++n)
                for (std::uint32_t h = 0; h < 3; ++h)
                    for (std::uint32_t w = 0; w < 4; ++w)
                        for (std::uint32_t d = 0; d < 8; ++d) {
                            const std::uint32_t p[4] = {n, h, w, d};
                            out[0].set<float>(flat(o, n, h, w, d), cv[at(c, p)] != 0.0f ? av[at(a, p)] : bv[at(b, p)]);
                        }
        });
        EXPECT_TRUE(t.run()) << sig;
    }
}

// NaN selects inA, -0.0 inB; a quantized condition selects inB exactly where its code is its offset; a
// value is carried by value into the output's quantization (5.0 into scale 2, offset 3: 5.5 goes to 6).
TEST(SelectReference, ConditionTruthAndRequantization) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const std::string &sig : fx::registered_variants("Select")) {
        OpTester t(sig);
        t.param(floats({1, 1, 1, 3}, {nan, -0.0f, 1e-30f}))
            .param(floats({1, 1, 1, 3}, {1, 2, 3}))
            .param(floats({1, 1, 1, 3}, {-1, -2, -3}))
            .output(floats({1, 1, 1, 3}, {1, -2, 3}));
        EXPECT_TRUE(t.run()) << sig;
    }
    OpTester t("Select@t*4");
    t.param(codes<std::uint8_t>("fB", {1, 1, 1, 3}, 0.5f, 100, {100, 101, 99}))
        .param(codes<std::uint8_t>("fB", {1, 1, 1, 3}, 0.5f, 0, {10, 10, 250}))
        .param(floats({1, 1, 1, 3}, {7.0f, 7.0f, 7.0f}))
        .output(codes<std::uint8_t>("fB", {1, 1, 1, 3}, 2.0f, 3, {6, 6, 66})); // 6.5 and 65.5 to even as well
    EXPECT_TRUE(t.run());
}

// Incompatible dims name the first failing one; an output smaller than the broadcast is refused; an empty
// input against extent 1 leaves nothing to read.
TEST(SelectReference, RefusedAndEmptyShapes) {
    struct Case {
        Dims c, a, b, o;
        int status;
        const char *line;
    };
    const Case cases[] = {
        {{1, 2, 1, 1}, {1, 3, 1, 1}, {1, 1, 1, 1}, {1, 3, 1, 1}, 2, "select:53::ERROR:incompatible on dim 1\n"},
        {{1, 1, 1, 4}, {1, 1, 1, 4}, {1, 1, 1, 5}, {1, 1, 1, 5}, 2, "select:53::ERROR:incompatible on dim 3\n"},
        {{1, 1, 1, 8}, {2, 3, 1, 8}, {2, 1, 4, 1}, {2, 3, 3, 8}, 2, ""},
        {{0, 1, 1, 4}, {1, 1, 1, 4}, {1, 1, 1, 4}, {1, 1, 1, 4}, 0, ""},
    };
    for (const Case &c : cases)
        for (const std::string &sig : fx::registered_variants("Select")) {
            support::LogCapture log;
            OpTester t(sig);
            t.param(floats(c.c, {1})).param(floats(c.a, {1})).param(floats(c.b, {2}));
            t.output(c.status == 0 ? floats(c.o, {}) : TensorArg("ff", c.o));
            EXPECT_TRUE(t.expect_status(c.status).run()) << sig << " " << c.o[2];
            if (*c.line != '\0') {
                EXPECT_TRUE(log.contains(c.line)) << log.all();
            }
        }
}

// ---- vector forms ----

bool wide(const std::string &code) {
    return code[1] == 'H';
}
bool crouton(const std::string &code) {
    return code[0] == 'c' || code[0] == 'C';
}

// Every vector variant over shapes with partial tiles and blocks (flat past one 2048-byte block; 16-bit
// conditions of 4 and 5 columns and of height 3), with each value input as a scalar or full; the codes
// are copied unchanged whatever the quantizations, and a condition code above 0 selects inA whatever
// the condition's offset.
TEST(SelectVector, CodesOfEveryVariant) {
    std::uint32_t seed = 7;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    std::vector<std::string> sigs = fx::registered_variants("Select.exe");
    for (const std::string &s : fx::registered_variants("Select.exe.tcm"))
        sigs.push_back(s);
    std::vector<std::string> ran;
    for (const std::string &sig : sigs) {
        const std::vector<std::string> cs = *fx::signature_codes(sig);
        const std::string vcode = cs[0], ccode = cs[1];
        const std::vector<Dims> shapes = wide(vcode) ? std::vector<Dims>{{1, 3, 5, 40}, {1, 3, 4, 32}, {2, 12, 9, 40}}
                                         : crouton(vcode)
                                             ? std::vector<Dims>{{1, 3, 9, 40}, {2, 9, 8, 33}}
                                             : std::vector<Dims>{{1, 5, 9, 40}, {1, 9, 9, 40}, {1, 1, 1, 3}};
        for (const Dims &dims : shapes)
            for (int scalars = 0; scalars < 4; ++scalars) {
                const Dims one = {1, 1, 1, 1};
                const Dims &ad = scalars & 1 ? one : dims, &bd = scalars & 2 ? one : dims;
                const std::size_t n = TensorArg("ff", dims).elements();
                std::vector<std::uint8_t> cv(n);
                for (auto &x : cv)
                    x = next() % 2 == 0 ? 0 : std::uint8_t(next());
                cv[0] = 1;
                std::vector<std::uint32_t> av(TensorArg("ff", ad).elements()), bv(TensorArg("ff", bd).elements());
                const std::uint32_t mask = wide(vcode) ? 0xFFFF : 0xFF;
                for (auto &x : av)
                    x = next() & mask;
                for (auto &x : bv)
                    x = next() & mask;
                OpTester t(sig);
                t.param(codes(ccode, dims, 1.0f, 1, cv));
                if (wide(vcode)) {
                    t.param(codes(vcode, ad, 0.5f, 7, std::vector<std::uint16_t>(av.begin(), av.end())))
                        .param(codes(vcode, bd, 3.0f, 9, std::vector<std::uint16_t>(bv.begin(), bv.end())));
                } else {
                    t.param(codes(vcode, ad, 0.5f, 7, std::vector<std::uint8_t>(av.begin(), av.end())))
                        .param(codes(vcode, bd, 3.0f, 9, std::vector<std::uint8_t>(bv.begin(), bv.end())));
                }
                t.output(TensorArg(vcode, dims).quant(1.0f, 0));
                t.reference([&](const std::vector<TensorArg> &, std::vector<TensorArg> &out) {
                    for (std::size_t i = 0; i < n; ++i) {
                        const std::uint32_t v = cv[i] > 0 ? av[ad == one ? 0 : i] : bv[bd == one ? 0 : i];
                        if (wide(vcode))
                            out[0].set<std::uint16_t>(i, std::uint16_t(v));
                        else
                            out[0].set<std::uint8_t>(i, std::uint8_t(v));
                    }
                });
                EXPECT_TRUE(t.run()) << sig << " " << dims[1] << "x" << dims[2] << "x" << dims[3] << " scalars "
                                     << scalars;
            }
        ran.push_back(sig);
    }
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran,
              (std::vector<std::string>{"Select.exe.tcm@CB*4", "Select.exe.tcm@CB.cB.CB*2", "Select.exe.tcm@CH.CB.CH*2",
                                        "Select.exe.tcm@FB*4", "Select.exe.tcm@FB.fB.FB*2", "Select.exe@cB*4",
                                        "Select.exe@cB.CB.cB*2", "Select.exe@cH.cB.cH*2", "Select.exe@fB*4"}));
}

// A value input that is neither a scalar nor of the condition's dims, or an output of other dims, is
// refused: the walks index every operand by the condition's tiles or blocks.
TEST(SelectVector, OperandsOfOtherDimsAreRefused) {
    const Dims con = {1, 9, 9, 40}, small = {1, 8, 8, 32};
    for (const char *sig : {"Select.exe@fB*4", "Select.exe.tcm@FB*4", "Select.exe@cB*4", "Select.exe@cH.cB.cH*2"})
        for (int which = 0; which < 3; ++which) {
            const std::vector<std::string> cs = *fx::signature_codes(sig);
            support::LogCapture log;
            OpTester t(sig);
            t.param(codes<std::uint8_t>(cs[1], con, 1.0f, 0, {}));
            for (int k = 0; k < 2; ++k) {
                const Dims &d = which == k ? small : con;
                if (wide(cs[0]))
                    t.param(codes<std::uint16_t>(cs[0], d, 1.0f, 0, {}));
                else
                    t.param(codes<std::uint8_t>(cs[0], d, 1.0f, 0, {}));
            }
            t.output(TensorArg(cs[0], which == 2 ? small : con).quant(1.0f, 0));
            EXPECT_TRUE(t.expect_status(2).run()) << sig << " " << which;
        }
}

} // namespace
