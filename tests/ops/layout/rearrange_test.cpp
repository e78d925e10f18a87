// The space rearrangement from restored graphs: the four cases and their inverses on every block form
// against the mappings written here from their definitions, the input row of case 3 taken from its top
// pad, the requantizing reference, and what no case serves.

#include <gtest/gtest.h>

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

// Case 1: out(b, h / BW, h % BW, c) = in(b, h, 0, c); case 3: out(b, (w / BW) % 8, (w / 8BW) BW + w % BW, c)
// = in(b, 0, w, c); cases 2 and 4 are their inverses (unpacked = the output).
template <typename E>
std::vector<E> rearranged(const U4 &in, const U4 &out, const std::vector<E> &v, unsigned bw, int kase) {
    std::vector<E> r(count(out));
    const bool pack = kase == 1 || kase == 3;
    const U4 &u = pack ? in : out, &p = pack ? out : in;
    const std::size_t n = kase <= 2 ? u[1] : u[2];
    for (std::size_t b = 0; b < u[0]; ++b)
        for (std::size_t q = 0; q < n; ++q) {
            const std::size_t ph = kase <= 2 ? q / bw : (q / bw) % 8,
                              pw = kase <= 2 ? q % bw : (q / (8 * bw)) * bw + q % bw;
            const std::size_t uh = kase <= 2 ? q : 0, uw = kase <= 2 ? 0 : q;
            for (std::size_t c = 0; c < u[3]; ++c) {
                if (pack)
                    r[at(p, b, ph, pw, c)] = v[at(u, b, uh, uw, c)];
                else
                    r[at(u, b, uh, uw, c)] = v[at(p, b, ph, pw, c)];
            }
        }
    return r;
}

struct Case {
    U4 in, out;
    int kase;
};

// The Part's shapes, their inverses, several batches and depths that are not multiples of 32.
const Case kByte[] = {
    {{1, 16, 1, 32}, {1, 2, 8, 32}, 1},   {{1, 2, 8, 32}, {1, 16, 1, 32}, 2},   {{1, 1, 128, 32}, {1, 8, 16, 32}, 3},
    {{1, 8, 16, 32}, {1, 1, 128, 32}, 4}, {{2, 64, 1, 40}, {2, 8, 8, 40}, 1},   {{3, 8, 8, 5}, {3, 64, 1, 5}, 2},
    {{2, 1, 192, 70}, {2, 8, 24, 70}, 3}, {{1, 8, 24, 33}, {1, 1, 192, 33}, 4},
};
const Case kHalf[] = {
    {{1, 16, 1, 32}, {1, 4, 4, 32}, 1}, {{1, 4, 4, 32}, {1, 16, 1, 32}, 2},  {{1, 1, 64, 40}, {1, 8, 8, 40}, 3},
    {{2, 8, 8, 40}, {2, 1, 64, 40}, 4}, {{2, 40, 1, 64}, {2, 10, 4, 64}, 1}, {{1, 1, 96, 3}, {1, 8, 12, 3}, 3},
};

TEST(SpaceRearrange, BlockFormsFollowTheMappings) {
    support::Rng rng(206);
    for (const Case &c : kByte) {
        support::LogCapture quiet(0);
        SCOPED_TRACE("u8 case " + std::to_string(c.kase));
        const auto v = rng.bytes(count(c.in));
        fx::OpTester t("space_rearrange");
        t.param(TensorArg("cB", c.in).quant(1, 0).data(v))
            .output(TensorArg("cB", c.out).quant(1, 0).data(rearranged(c.in, c.out, v, 8, c.kase)));
        EXPECT_TRUE(t.run_each_variant()); // the generic form groups by 8 too
    }
    support::LogCapture log(2);
    for (const Case &c : kHalf)
        for (const char *sig :
             {"space_rearrange@cH*2", "space_rearrange@CH*2", "space_rearrange@ce*2", "space_rearrange@Ce*2"}) {
            SCOPED_TRACE(std::string(sig) + " case " + std::to_string(c.kase));
            std::vector<std::uint16_t> v(count(c.in));
            for (auto &e : v)
                e = std::uint16_t(rng.uniform(0, 0x7bff));
            const std::string code = std::string(sig).substr(16, 2);
            TensorArg ti(code, c.in), to(code, c.out);
            if (ti.facts().quantized) ti.quant(1, 0), to.quant(1, 0);
            fx::OpTester t(sig);
            t.param(ti.data(v)).output(to.data(rearranged(c.in, c.out, v, 4, c.kase)));
            EXPECT_TRUE(t.run());
        }
    // The block forms run silently.
    EXPECT_EQ(log.all().find("space rearrange using refrence codes"), std::string::npos) << log.all();
}

// u8 [1, 1, 128, 32] into [1, 8, 16, 32]: input column 70 lands at output row 0, column 14; an input with
// a top pad (case 3 reads its row inside the block) or a left pad (copied with its offsets) gives the same.
TEST(SpaceRearrange, CaseThreeColumnSeventyAndPlacements) {
    const U4 in{1, 1, 128, 32}, out{1, 8, 16, 32};
    std::vector<std::uint8_t> v(count(in));
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = std::uint8_t(k / 32);
    const auto want = rearranged(in, out, v, 8, 3);
    for (unsigned c = 0; c < 32; ++c)
        EXPECT_EQ(want[at(out, 0, 0, 14, c)], 70);
    for (const U4 &pad : {U4{0, 0, 0, 0}, U4{0, 5, 0, 0}, U4{0, 0, 3, 0}, U4{0, 9, 0, 0}}) {
        SCOPED_TRACE(std::to_string(pad[1]) + ", " + std::to_string(pad[2]));
        fx::OpTester t("space_rearrange@cB*2");
        t.param(TensorArg("cB", in).quant(1, 0).data(v).pad_before(pad))
            .output(TensorArg("cB", out).quant(1, 0).data(want));
        EXPECT_TRUE(t.run());
    }
}

// The reference forms announce themselves and requantize (input scale 0.5 offset 10 into scale 1 offset
// 10: even codes give (q - 10) / 2 + 10); the block form copies codes under the same scales.
TEST(SpaceRearrange, ReferenceRequantizesBlockFormCopies) {
    const U4 in{1, 16, 1, 32}, out{1, 2, 8, 32};
    std::vector<std::uint8_t> v(count(in));
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = std::uint8_t(10 + 2 * (k % 120));
    const auto moved = rearranged(in, out, v, 8, 1);
    std::vector<std::uint8_t> requant = moved;
    for (auto &e : requant)
        e = std::uint8_t((e - 10) / 2 + 10);
    for (const char *sig : {"space_rearrange_ref@cB*2", "space_rearrange_ref@CB*2", "space_rearrange@cB*2"}) {
        SCOPED_TRACE(sig);
        support::LogCapture log(2);
        const bool ref = std::string(sig).find("_ref") != std::string::npos;
        fx::OpTester t(sig);
        t.param(TensorArg("cB", in).quant(0.5f, 10).data(v))
            .output(TensorArg("cB", out).quant(1.0f, 10).data(ref ? requant : moved));
        EXPECT_TRUE(t.run());
        EXPECT_EQ(log.contains("rearrange:29:WARNING:space rearrange using refrence codes: dims=1x16x1x32 to "
                               "dims=1x2x8x32\n"),
                  ref)
            << log.all();
    }
}

// No case: a width of 8 is not above 8. Every form answers -1 with the error and writes nothing (the block
// forms take the reference form's answer); an output the mapping does not fit is refused the same way.
TEST(SpaceRearrange, ShapesNoCaseServesAreRefused) {
    struct Row {
        const char *sig;
        U4 in, out;
        std::string line;
    } rows[] = {
        {"space_rearrange@cB*2",
         {1, 1, 8, 32},
         {1, 2, 4, 32},
         "rearrange:61::ERROR:space rearrange: Weird in/out dimension!\n"},
        {"space_rearrange_ref@cB*2",
         {1, 1, 8, 32},
         {1, 2, 4, 32},
         "rearrange:61::ERROR:space rearrange: Weird in/out dimension!\n"},
        {"space_rearrange@t*2",
         {1, 1, 8, 32},
         {1, 2, 4, 32},
         "rearrange:61::ERROR:space rearrange: Weird in/out dimension!\n"},
        {"space_rearrange@cH*2",
         {1, 16, 1, 32},
         {1, 3, 4, 32},
         "rearrange:65::ERROR:space rearrange: output 1x3x4x32 does not fit the mapping of input 1x16x1x32\n"},
        {"space_rearrange@cB*2",
         {1, 1, 128, 32},
         {1, 8, 16, 31},
         "rearrange:65::ERROR:space rearrange: output 1x8x16x31 does not fit the mapping of input 1x1x128x32\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sig);
        support::LogCapture log(2);
        const bool half = std::string(r.sig).find("cH") != std::string::npos;
        const std::string code = half ? "cH" : "cB";
        const unsigned es = half ? 2 : 1;
        fx::OpTester t(r.sig);
        t.param(TensorArg(code, r.in).quant(1, 0).bytes(std::vector<std::uint8_t>(count(r.in) * es, 0x44)))
            .output(TensorArg(code, r.out).quant(1, 0).bytes(std::vector<std::uint8_t>(count(r.out) * es, 0)))
            .expect_status(-1)
            .compare_on_failure();
        EXPECT_TRUE(t.run());
        EXPECT_TRUE(log.contains(r.line)) << log.all();
    }
}

} // namespace
