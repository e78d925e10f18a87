// The half-precision comparisons through the engine: every registration against the relations' meaning
// (pattern equality without NaN, value order with NaN false), widths that end inside an 8-column result
// tile, heights below a block, broadcasts by the word, the not-equal halves, and the refusals of inputs
// that do not broadcast and of an output smaller than the result.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models/f16act_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

namespace m = fx::f16model;
using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint16_t>;
using Bytes = std::vector<std::uint8_t>;

// Needs four extents; widening the first factor keeps the whole product in std::size_t.
std::size_t count(const Dims &d) {
    return std::size_t(d[0]) * d[1] * d[2] * d[3];
}
// Maps flat output element i to the element of x it reads: i is split into coordinates from the
// last dimension up, then folded over x's extents, with coordinate 0 where the extents differ.
// Such an extent of x has to be 1, which is not checked here. With o 1x8x4x32 and x 1x1x1x32, i =
// 165 splits into (0, 1, 1, 5) and gives 5.
std::size_t broadcast_index(std::size_t i, const Dims &o, const Dims &x) {
    std::size_t c[4];
    for (int k = 3; k >= 0; --k) {
        c[k] = i % o[k];
        i /= o[k];
    }
    std::size_t j = 0;
    for (int k = 0; k < 4; ++k)
        j = j * x[k] + (x[k] == o[k] ? c[k] : 0);
    return j;
}

// Equality goes by pattern, order by value. The two zeros, 0x0000 and 0x8000, are therefore
// NotEqual, and since neither value is below the other, LessEqual and GreaterEqual are false for
// them too. A name outside the first five is taken as GreaterEqual.
bool relation(const std::string &name, std::uint16_t a, std::uint16_t b) {
    const bool eq = a == b && !m::is_nan(a);
    const double x = m::value(a), y = m::value(b);
    if (name == "Equal") return eq;
    if (name == "NotEqual") return !eq;
    if (name == "Less") return x < y;
    if (name == "LessEqual") return eq || x < y;
    if (name == "Greater") return x > y;
    return eq || x > y; // GreaterEqual
}

// p from 0 to 7 indexes the specials, so the bound 8 must match the table's length; the rest give
// 0x3C00 to 0x3C03. So few distinct codes make equal pairs and one-step neighbours frequent, which
// draws over all 16 bits would rarely do.
Codes operand(support::Rng &rng, std::size_t n) {
    static const std::uint16_t kSpecials[] = {0x0000, 0x8000, 0x7C00, 0xFC00, 0x7E00, 0x3C00, 0xBC00, 0x3C01};
    Codes c(n);
    for (auto &x : c) {
        const unsigned p = rng.uniform<unsigned>(0, 15);
        x = p < 8 ? kSpecials[p] : static_cast<std::uint16_t>(0x3C00 + rng.uniform<unsigned>(0, 3));
    }
    return c;
}

TEST(Fp16Compare, EveryRegistrationMatchesTheRelation) {
    support::Rng rng(0xF179, support::Rng::test_name_salt());
    // Words 0 and 3 go with equal shapes, word 1 with an a of unit height and width, word 2 with a
    // b of unit height.
    const struct {
        Dims a, b;
        unsigned word;
    } kShapes[] = {
        {{1, 5, 13, 40}, {1, 5, 13, 40}, 0}, {{2, 9, 7, 33}, {2, 9, 7, 33}, 0}, {{1, 1, 1, 32}, {1, 8, 4, 32}, 1},
        {{1, 16, 6, 64}, {1, 1, 6, 64}, 2},  {{1, 3, 9, 5}, {1, 3, 9, 5}, 3},
    };
    for (const char *name : {"Equal", "NotEqual", "Less", "LessEqual", "Greater", "GreaterEqual"})
        for (const std::string suffix : {".fp16", ".fp16.tcm"})
            for (const std::string &sig : fx::registered_variants(name + suffix)) {
                // The signature lists the output's code first, then a's and b's.
                const auto codes = fx::signature_codes(sig);
                for (const auto &s : kShapes) {
                    Dims e(4);
                    for (int i = 0; i < 4; ++i)
                        e[i] = std::max(s.a[i], s.b[i]);
                    const Codes a = operand(rng, count(s.a)), b = operand(rng, count(s.b));
                    fx::TensorArg out(codes->at(0), e);
                    // Byte outputs expect 1 and 0; the other registrations expect the half codes
                    // 0x3C00 (1.0) and 0.
                    const bool halves = codes->at(0) != "cB" && codes->at(0) != "CB";
                    if (halves) {
                        Codes y(count(e));
                        for (std::size_t i = 0; i < y.size(); ++i)
                            y[i] = relation(name, a[broadcast_index(i, e, s.a)], b[broadcast_index(i, e, s.b)]) ? 0x3C00
                                                                                                                : 0;
                        out.data(y);
                    } else {
                        Bytes y(count(e));
                        for (std::size_t i = 0; i < y.size(); ++i)
                            y[i] = relation(name, a[broadcast_index(i, e, s.a)], b[broadcast_index(i, e, s.b)]);
                        out.data(y);
                    }
                    fx::TensorArg ta = fx::TensorArg(codes->at(1), s.a).data(a),
                                  tb = fx::TensorArg(codes->at(2), s.b).data(b);
                    ta.pad_before(Dims{0, 1, 2, 3});
                    EXPECT_TRUE(
                        fx::OpTester(sig)
                            .param(ta)
                            .param(tb)
                            .param(fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{int(s.word)}))
                            .output(out)
                            .run())
                        << sig << " " << e[1] << "x" << e[2] << "x" << e[3] << " word " << s.word;
                }
            }
}

TEST(Fp16Compare, ShapesThatDoNotFitAreRefused) {
    // Each row breaks one rule: the first pair is accepted under word 1 above but not under word
    // 2, the second differs in width (4 against 3), and the third broadcasts but its output is one
    // channel short.
    const struct {
        Dims a, b, out;
        unsigned word;
        const char *line;
    } kRows[] = {
        {{1, 1, 1, 32}, {1, 8, 4, 32}, {1, 8, 4, 32}, 2, "do not broadcast by word 2"},
        {{1, 8, 4, 32}, {1, 8, 3, 32}, {1, 8, 4, 32}, 3, "do not broadcast by word 3"},
        {{1, 8, 4, 32}, {1, 8, 4, 32}, {1, 8, 4, 31}, 0, "::ERROR:comparison output 1x8x4x31 below"},
    };
    for (const auto &r : kRows) {
        // A capture per row keeps an earlier row's message from satisfying this row's search.
        support::LogCapture log;
        // With a at 1.0 and b at 0.0, a Greater that ran would store 1 everywhere, so the expected
        // zeros, compared despite the failure status, expose any write.
        EXPECT_TRUE(fx::OpTester("Greater.fp16@cB.ce*2.fi")
                        .param(fx::TensorArg("ce", r.a).data(Codes(count(r.a), 0x3C00)))
                        .param(fx::TensorArg("ce", r.b).data(Codes(count(r.b), 0)))
                        .param(fx::TensorArg("fi", {1, 1, 1, 1}).data(std::vector<std::int32_t>{int(r.word)}))
                        .output(fx::TensorArg("cB", r.out).data(Bytes(count(r.out), 0)))
                        .expect_status(-1)
                        .compare_on_failure()
                        .run());
        EXPECT_NE(log.all().find(r.line), std::string::npos) << log.all();
    }
}

} // namespace
