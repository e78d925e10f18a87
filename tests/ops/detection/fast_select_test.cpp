// The fast score select through the engine against a model of its description: the class window of every
// anchor (packed best class for one class per detection, the window ordered by score otherwise), the
// anchors that pass the quantized threshold, and their order by score; with its parameter check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/detection_fixture.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::OpTester;
using fx::TensorArg;

// Sizes, scalars and codes of one run. t0 is the number of classes wanted, -1 for all; t1 == 0
// skips the first t2 + 1 columns, and t2 counts only then; t3 leaves out that many more. scores
// must hold B * N * C codes that fit the width wide picks, since fast_tester narrows them.
struct FastCase {
    bool wide = false;
    std::uint32_t B = 2, N = 13, C = 5;
    std::int32_t t0 = 1, t1 = 1, t2 = 0, t3 = 0;
    float threshold = 0.3f, scale = 0.01f;
    std::int32_t offset = 2;
    std::vector<std::uint32_t> scores; // B x N x C codes
};

struct FastOut {
    TensorArg out0, out1, out2, out3;
};

// Compares codes throughout and turns only the threshold into one. At least one class must remain
// in the window, because pos[0] is read for each anchor.
FastOut fast_model(const FastCase &c) {
    const std::int64_t top = c.wide ? 65535 : 255;
    const std::int64_t off = c.t1 == 0 ? c.t2 + 1 : 0;
    const std::int64_t ceff = c.C - c.t3 - off;
    // K only picks the form of out0: with t0 = 2 and ceff = 5 it still lists all 5 classes per
    // anchor. For t0 = -1, t1 = 0, t2 = 0 and C = 5, off is 1, ceff is 4 and K is min(4, 5) = 4.
    const std::int64_t K = std::min<std::int64_t>(ceff, c.t0 == -1 ? c.C - c.t3 : c.t0);
    // 0.3 / 0.01 + 2 gives code 32. At the 16-bit scale of 0.0001, -0.02 gives -198, which the
    // clamp lifts to 0 before the cast to unsigned.
    const double qd = std::round(static_cast<double>(c.threshold) / c.scale + c.offset);
    const auto qc = static_cast<std::uint32_t>(std::clamp<double>(qd, 0, double(top)));
    const std::uint32_t d0 = static_cast<std::uint32_t>(K == 1 ? c.N : c.N * ceff);
    // Zero filled, so entries past a batch's selected count are expected to be 0.
    std::vector<std::int32_t> o0(c.B * d0, 0), o1(c.B * 2 * c.N, 0), o3(c.B, 0);
    std::vector<std::uint32_t> o2(c.B * 2 * c.N, 0);
    for (std::uint32_t b = 0; b < c.B; ++b) {
        std::vector<std::uint32_t> best(c.N);
        for (std::uint32_t i = 0; i < c.N; ++i) {
            const std::uint32_t *row = c.scores.data() + (b * c.N + i) * c.C;
            // Positions count from first, not from column 0: with t1 = 0, t2 = 1 and t3 = 0,
            // position 0 is column 2.
            const std::int64_t first = K == 1 ? off + c.t3 : off;
            std::vector<std::int32_t> pos(static_cast<std::size_t>(ceff));
            for (std::int64_t p = 0; p < ceff; ++p)
                pos[p] = static_cast<std::int32_t>(p);
            // Stable, so among equal codes the lowest position becomes the best class.
            std::stable_sort(pos.begin(), pos.end(),
                             [&](std::int32_t x, std::int32_t y) { return row[first + x] > row[first + y]; });
            best[i] = row[first + pos[0]];
            // One word carries code and position: code 120 at position 3 is 0x78000003 in the
            // 8-bit form, code 3002 there is 0x0BBA0003 in the 16-bit one.
            if (K == 1)
                o0[b * d0 + i] = static_cast<std::int32_t>((best[i] << (c.wide ? 16 : 24)) | pos[0]);
            else
                for (std::int64_t p = 0; p < ceff; ++p)
                    o0[b * d0 + i * ceff + p] = pos[p];
            o2[b * 2 * c.N + i] = best[i];
        }
        std::vector<std::int32_t> sel;
        // The second test matters only when qc is 0, where >= alone would admit every anchor: code
        // 0 is dropped, code 40 stays.
        for (std::uint32_t i = 0; i < c.N; ++i)
            if (best[i] >= qc && !(best[i] == 0 && qc == 0)) sel.push_back(static_cast<std::int32_t>(i));
        std::vector<std::int32_t> order(sel.size());
        for (std::size_t k = 0; k < sel.size(); ++k) {
            o1[b * 2 * c.N + k] = sel[k];
            o2[b * 2 * c.N + c.N + k] = best[sel[k]];
            order[k] = static_cast<std::int32_t>(k);
        }
        // order holds places in sel, not anchor numbers: for sel = {4, 7, 9} with codes 40, 200,
        // 40 it becomes 1, 0, 2. The first row of out1 and the codes in out2 stay in anchor order.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::int32_t x, std::int32_t y) { return best[sel[x]] > best[sel[y]]; });
        for (std::size_t k = 0; k < order.size(); ++k)
            o1[b * 2 * c.N + c.N + k] = order[k];
        o3[b] = static_cast<std::int32_t>(sel.size());
    }
    TensorArg out2(c.wide ? "fH" : "fB", {1, c.B, 2, c.N});
    out2.quant(c.scale, c.offset);
    if (c.wide)
        out2.data<std::uint16_t>(std::vector<std::uint16_t>(o2.begin(), o2.end()));
    else
        out2.data<std::uint8_t>(std::vector<std::uint8_t>(o2.begin(), o2.end()));
    return {TensorArg("fi", {1, 1, c.B, d0}).data<std::int32_t>(o0),
            TensorArg("fi", {1, c.B, 2, c.N}).data<std::int32_t>(o1), out2,
            TensorArg("fi", {1, 1, 1, c.B}).data<std::int32_t>(o3)};
}

OpTester fast_tester(const FastCase &c, const FastOut &want) {
    const char *s = c.wide ? "fH" : "fB";
    OpTester t(c.wide ? "ScoreSelect.fast@fi*2.fH.fi.ff.fH.ff.t*4" : "ScoreSelect.fast@fi*2.fB.fi.ff.fB.ff.t*4");
    TensorArg scores(s, {1, c.B, c.N, c.C});
    scores.quant(c.scale, c.offset);
    if (c.wide)
        scores.data<std::uint16_t>(std::vector<std::uint16_t>(c.scores.begin(), c.scores.end()));
    else
        scores.data<std::uint8_t>(std::vector<std::uint8_t>(c.scores.begin(), c.scores.end()));
    t.output(want.out0).output(want.out1).output(want.out2).output(want.out3);
    // The model never reads boxes, so zeros do. The scalars are positional: the threshold, then t0
    // to t3, each passed as a float.
    t.input(TensorArg("ff", {1, c.B, c.N, 4}).data<float>(std::vector<float>(c.B * c.N * 4, 0.0f)))
        .input(scores)
        .param(fx::detection::float_scalar(c.threshold));
    for (std::int32_t v : {c.t0, c.t1, c.t2, c.t3})
        t.param(fx::detection::float_scalar(static_cast<float>(v)));
    return t;
}

TEST(FastScoreSelect, WindowsOrdersAndSelectionEqualTheModel) {
    support::Rng rng(0xFA57u, support::Rng::test_name_salt());
    struct Params {
        std::int32_t t0, t1, t2, t3;
        float threshold;
    };
    // One class per detection, several (ordered blocks), a background skip, an excluded class (K = 1 scans
    // columns 1..4, K > 1 columns 0..3), a zero threshold (a best score of 0 is never selected).
    const Params params[] = {{1, 1, 0, 0, 0.3f}, {2, 1, 0, 0, 0.3f}, {1, 0, 1, 0, 0.5f},  {-1, 0, 0, 0, 0.5f},
                             {1, 1, 0, 1, 0.3f}, {2, 1, 0, 1, 0.3f}, {1, 1, 0, 0, -0.02f}};
    for (bool wide : {false, true})
        for (const Params &p : params) {
            FastCase c;
            c.wide = wide;
            c.t0 = p.t0;
            c.t1 = p.t1;
            c.t2 = p.t2;
            c.t3 = p.t3;
            c.threshold = p.threshold;
            if (wide) c.scale = 0.0001f;
            std::vector<std::uint32_t> pool;
            // With 130 entries the largest 16-bit code is 129 * 401 = 51729, so the modulus never
            // wraps and no code repeats.
            for (std::uint32_t k = 0; k < c.B * c.N * c.C; ++k)
                pool.push_back(wide ? k * 401 % 65536 : k % 7 * 40); // 16-bit distinct, 8-bit with ties
            std::shuffle(pool.begin(), pool.end(), rng.engine());
            c.scores = pool;
            // Fresh for each case, so the size checked below counts only this case's keys.
            std::set<std::string> ran;
            EXPECT_TRUE(fx::detection::run_keys_of(fast_tester(c, fast_model(c)).guard_buffers(),
                                                   {"ScoreSelect.fast", "ScoreSelect.fast.tcm"}, ran))
                << (wide ? "16-bit " : "8-bit ") << p.t0 << " " << p.t1 << " " << p.t2 << " " << p.t3;
            EXPECT_EQ(ran.size(), 2u); // the plain and the .tcm key of the width
        }
}

// C = 1 with t1 = 0 and t2 = 0 gives off = 1 and ceff = 0. fast_model needs a class to rank, so
// the expected outputs are zeros built by hand.
TEST(FastScoreSelect, NoClassInTheWindowFails) {
    FastCase c;
    c.C = 1;
    c.t0 = 1;
    c.t1 = 0;
    c.t2 = 0;
    c.t3 = 0;
    c.scores.assign(c.B * c.N, 9);
    TensorArg scores_out("fB", {1, c.B, 2, c.N});
    scores_out.quant(c.scale, c.offset).data<std::uint8_t>(std::vector<std::uint8_t>(c.B * 2 * c.N, 0));
    const FastOut zero{
        TensorArg("fi", {1, 1, c.B, c.N}).data<std::int32_t>(std::vector<std::int32_t>(c.B * c.N, 0)),
        TensorArg("fi", {1, c.B, 2, c.N}).data<std::int32_t>(std::vector<std::int32_t>(c.B * 2 * c.N, 0)), scores_out,
        TensorArg("fi", {1, 1, 1, c.B}).data<std::int32_t>(std::vector<std::int32_t>(c.B, 0))};
    support::LogCapture log;
    EXPECT_TRUE(fast_tester(c, zero).expect_status(-1).compare_on_failure().run());
    EXPECT_TRUE(log.contains("nms_score_filter:566::ERROR:FastNMS: Expected at least 1 category per anchor\n"))
        << log.all();
}

} // namespace
