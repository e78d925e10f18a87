// Average pooling through the engine: every registration against a model of the pool's meaning (the mean, in
// double precision, of each window's cells that lie inside the input, stored by the output's rule), slice by
// slice as the preparation splits a pool; the kernel choice row by row of its tables; the warnings of the
// reference paths; the reference's edge cases; and the dynamic form's dims, state and refusal.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "kxn/concrete_tensor.h"
#include "kxn/environment.h"
#include "kxn/float16.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "ops/pool/avgpool.h"
#include "pool/pool.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/pool_slices.h"
#include "support/real_store.h"
#include "support/rng.h"
#include "tensor/tile_test_util.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using Four = std::array<std::uint32_t, 4>;
using kxn::avgpool_path;

// Shapes of lower rank are filled with 1s at the back, so the models can index batch, height,
// width and depth without checking the rank: {5} becomes {5, 1, 1, 1}.
Dims dims4(const fx::TensorArg &t) {
    Dims d = t.dims();
    d.resize(4, 1);
    return d;
}
// Window, stride, padding, start and total reach the operators as shapes: the numbers are the
// operand's dims, and there is no data to read.
Four four(const fx::TensorArg &s) {
    const Dims d = dims4(s);
    return {d[0], d[1], d[2], d[3]};
}

// The mean of input cells (b, rows, cols, d) inside the input; 0 for none.
double mean_of(const fx::TensorArg &in, std::uint32_t b, long r0, long c0, long wh, long ww, long d) {
    const Dims id = dims4(in);
    double sum = 0;
    unsigned n = 0;
    // A batch or depth outside the input has no cells at all, so it gives the same 0 as a window
    // wholly in the padding. b is unsigned and needs only the upper bound, while d can be negative
    // through the padding.
    if (b >= id[0] || d < 0 || d >= long(id[3])) return 0.0;
    for (long r = r0; r < r0 + wh; ++r)
        for (long c = c0; c < c0 + ww; ++c) {
            // Cells outside are neither summed nor counted, so the divisor shrinks with the
            // window: a 3 x 3 window starting at (-1, -1) divides by 4, not 9. The test precedes
            // the index below, which is unsigned and has no place for a negative row or column.
            if (r < 0 || c < 0 || r >= long(id[1]) || c >= long(id[2])) continue;
            sum += in.real(((std::size_t(b) * id[1] + r) * id[2] + c) * id[3] + d);
            ++n;
        }
    return n == 0 ? 0.0 : sum / n;
}

// The padded form: operands window, stride, before_pad, start_offset, total after the input.
void pad_model(const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) {
    const Four w = four(ins[1]), s = four(ins[2]), bp = four(ins[3]), st = four(ins[4]), t = four(ins[5]);
    fx::TensorArg &out = outs[0];
    const Dims od = dims4(out);
    // The total counts padding as well as input, and a window is never larger than it: a 5 x 5
    // window over a total of 3 x 3 is pooled as 3 x 3.
    const long wh = std::min(w[1], t[1]), ww = std::min(w[2], t[2]);
    std::size_t o = 0;
    // Output y starts at input row y * stride + start_offset - before_pad: y 2 at stride 2 with
    // one padding row starts at row 3. The sums are taken in long because the result may be
    // negative. Columns and depths follow the same rule; for batches only start_offset is added,
    // and stride and before_pad are not read. o advances with the innermost loop, so it is the
    // row-major index into the output.
    for (std::uint32_t b = 0; b < od[0]; ++b)
        for (std::uint32_t y = 0; y < od[1]; ++y)
            for (std::uint32_t x = 0; x < od[2]; ++x)
                for (std::uint32_t d = 0; d < od[3]; ++d, ++o)
                    fx::store_real(out, o,
                                   mean_of(ins[0], b + st[0], long(y) * s[1] + long(st[1]) - long(bp[1]),
                                           long(x) * s[2] + long(st[2]) - long(bp[2]), wh, ww,
                                           long(d) * s[3] + long(st[3]) - long(bp[3])));
}

// AvgPool_same / AvgPool_valid over the output's dims.
template <bool same> void same_valid_model(const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) {
    const Four w = four(ins[1]), s = four(ins[2]);
    fx::TensorArg &out = outs[0];
    const Dims od = dims4(out);
    // Same windows are centred by starting (window - 1) / 2 before the output's own place: 1 for
    // 3, 2 for 5 and, rounded down, 0 for 2. The cast to long keeps the starts signed, since the
    // first ones lie before the input.
    const long oh = same ? (long(w[1]) - 1) / 2 : 0, ow = same ? (long(w[2]) - 1) / 2 : 0;
    std::size_t o = 0;
    for (std::uint32_t b = 0; b < od[0]; ++b)
        for (std::uint32_t y = 0; y < od[1]; ++y)
            for (std::uint32_t x = 0; x < od[2]; ++x)
                for (std::uint32_t d = 0; d < od[3]; ++d, ++o)
                    fx::store_real(out, o, mean_of(ins[0], b, long(y) * s[1] - oh, long(x) * s[2] - ow, w[1], w[2], d));
}

// Codes over the whole range (fp16: values k / 16 of both signs, whose sums are exact in fp16).
fx::TensorArg random_input(const std::string &code, const Dims &dims, support::Rng &rng) {
    fx::TensorArg t(code, dims);
    std::size_t n = 1;
    for (auto d : dims)
        n *= d;
    // Float32 is told apart first; then two-byte elements cover both fp16, given as bit patterns,
    // and 16-bit codes; whatever is left is filled as bytes. Scale and zero point are left to the
    // caller, since for quantized types these are codes and not real values.
    const auto &f = t.facts();
    if (f.dtype == DType::Float32) {
        std::vector<float> v(n);
        // Eighths from -125 to 125, which a float holds exactly.
        for (auto &x : v)
            x = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 8;
        t.data(v);
    } else if (f.element_bytes == 2) {
        std::vector<std::uint16_t> v(n);
        // The fp16 values stay within -4 to 4, and tolerance_of depends on that bound: its fp16
        // allowance is set for values of this size.
        for (auto &x : v)
            x = f.dtype == DType::Float16 ? Float16(float(int(rng() % 129) - 64) / 16).bits
                                          : static_cast<std::uint16_t>(rng());
        t.data(v);
    } else {
        std::vector<std::uint8_t> v(n);
        for (auto &x : v)
            x = static_cast<std::uint8_t>(rng());
        t.data(v);
    }
    return t;
}

// The four numbers become the dims of an operand without data, the counterpart of four().
fx::TensorArg s4(const Four &d) {
    return fx::TensorArg("s4", {d[0], d[1], d[2], d[3]});
}

// before and after are in the order batch, height, width, depth. Only geometry_of passes after on,
// for working out totals and slices, so the tests that give start and total by hand leave it
// empty, which means all zeros.
struct Pad {
    std::uint32_t wh, ww, sh, sw;
    Four before, after;
};

// One slice of a pool through the operator, against the model.
fx::OpTester slice_case(const std::string &sig, const fx::TensorArg &in, const fx::TensorArg &out_like, const Pad &p,
                        const fx::PoolSlice &s) {
    // pad_model picks its operands by position, so the order here is fixed: input, window, stride,
    // before_pad, start_offset, total. Of the slice only start and total are used; its row count
    // must already be in out_like's dims. The tester is returned before it has run, so a caller
    // can still set a tolerance, an expected status or another reference.
    fx::OpTester t(sig);
    t.param(in)
        .param(s4({1, p.wh, p.ww, 1}))
        .param(s4({1, p.sh, p.sw, 1}))
        .param(s4(p.before))
        .param(s4(s.start))
        .param(s4(s.total))
        .output(out_like)
        .reference(pad_model);
    return t;
}

fx::PoolGeometry geometry_of(const Dims &in, const Pad &p) {
    return {{in[0], in[1], in[2], in[3]}, p.wh, p.ww, p.sh, p.sw, p.before, p.after};
}

// The tolerance of a case on its output: one code (16-bit codes: the kernels' 15-bit multipliers leave up to
// about 1e-4 of the pooled value), one fp16 step of values up to 4.
double tolerance_of(const fx::TensorArg &out, double ratio_range) {
    // fp16 is tested before the element size because it is two bytes wide too and would otherwise
    // get the rule for 16-bit codes. In that rule ratio_range is the span of the pooled value in
    // output codes: 65535 allows about 7.55 codes, 100 about 1.01. The other types ignore it.
    if (out.facts().dtype == DType::Float16) return 1.0 / 256;
    if (out.facts().dtype == DType::Float32) return 1e-4;
    if (out.facts().element_bytes == 2) return out.scale() * (1.001 + 1e-4 * ratio_range);
    return out.scale() * 1.001;
}

// Collects the plain and the .tcm names of the static padded form. The dynamic names are left out,
// so the slice test that takes its parameters from this list does not run them; they have a test
// of their own.
std::vector<std::string> pad_variants() {
    std::vector<std::string> v = fx::registered_variants("AvgPool_with_pad");
    for (const std::string &s : fx::registered_variants("AvgPool_with_pad.tcm"))
        v.push_back(s);
    return v;
}

TEST(AvgPool, TheRegistrationsExist) {
    std::vector<std::string> v = pad_variants();
    for (const char *n : {"AvgPool_same", "AvgPool_valid", "AvgPool_with_pad_dyn", "AvgPool_with_pad.tcm_dyn"})
        for (const std::string &s : fx::registered_variants(n))
            v.push_back(s);
    // The names looked for are all different, so finding each one and then counting 13 in total
    // shows that the list holds exactly these. A registration that is added, dropped or renamed
    // fails the test and needs a change here.
    for (const char *k :
         {"AvgPool_same@t*2.s4*2", "AvgPool_valid@t*2.s4*2", "AvgPool_same@ff*2.s4*2", "AvgPool_valid@ff*2.s4*2",
          "AvgPool_with_pad@t*2.s4*5", "AvgPool_with_pad@cB*2.s4*5", "AvgPool_with_pad.tcm@CB*2.s4*5",
          "AvgPool_with_pad@cH*2.s4*5", "AvgPool_with_pad.tcm@CH*2.s4*5", "AvgPool_with_pad_dyn@cB*2.s4*5",
          "AvgPool_with_pad.tcm_dyn@CB*2.s4*5", "AvgPool_with_pad@ce*2.s4*5", "AvgPool_with_pad.tcm@Ce*2.s4*5"})
        EXPECT_NE(std::find(v.begin(), v.end(), k), v.end()) << k;
    EXPECT_EQ(v.size(), 13u);
}

// Each padded registration over the pools of common networks, split into slices of 8 output rows as the
// preparation splits them: 2 batches, depth 40, widths that end inside a block, random zero points.
class AvgPoolPadVariant : public ::testing::TestWithParam<std::string> {};

TEST_P(AvgPoolPadVariant, SlicesPoolAsTheModel) {
    support::Rng rng(0xA1F0, support::Rng::test_name_salt());
    const std::string code = (*fx::signature_codes(GetParam()))[0];
    // A signature with input code "t" names no concrete type, so it is run on three; the others
    // are run on the one type they name.
    const bool generic = code == "t";
    const Pad pads[] = {
        {3, 3, 1, 1, {0, 1, 1, 0}, {0, 1, 1, 0}}, // inception-style same pool
        {3, 3, 2, 2, {0, 1, 1, 0}, {0, 1, 1, 0}}, {3, 3, 2, 2, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {3, 3, 2, 2, {0, 0, 1, 0}, {0, 0, 1, 0}}, {2, 2, 2, 2, {0, 0, 0, 0}, {0, 1, 1, 0}},
        {5, 5, 1, 1, {0, 2, 2, 0}, {0, 2, 2, 0}}, {5, 5, 2, 2, {0, 1, 1, 0}, {0, 1, 1, 0}},
        {5, 5, 2, 2, {0, 2, 2, 0}, {0, 2, 2, 0}}, {4, 4, 4, 4, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {3, 2, 1, 2, {0, 1, 0, 0}, {0, 1, 0, 0}}, {2, 2, 2, 2, {0, 1, 1, 0}, {0, 0, 0, 0}},
    };
    for (const std::string &in_code : generic ? std::vector<std::string>{"ff", "fB", "fH"} : std::vector{code})
        for (const Pad &p : pads) {
            // With 19 rows the last band can be a short one: a 3 x 3 pool at stride 1 with one row
            // of padding on each side gives bands of 8, 8 and 3. Depth 40 is 32 + 8, so the last
            // group of channels is only partly filled.
            const Dims id{2, 19, 11, 40};
            fx::TensorArg in = random_input(in_code, id, rng);
            const fx::TensorTypeFacts &f = in.facts();
            // ratio is the input scale over the output scale. It runs from 0.25 to just under
            // 2.75, so the pooled codes are shrunk in some cases and stretched in others.
            const float ratio = f.quantized ? float(0.25 + (rng() % 1000) / 400.0) : 1.0f;
            if (f.quantized) {
                const float s = f.element_bytes == 1 ? 0.05f : 0.001f;
                const int top = f.element_bytes == 1 ? 255 : 65535;
                in.quant(s, static_cast<int>(rng() % (top + 1)));
            }
            const fx::PoolGeometry g = geometry_of(id, p);
            // The padding belongs to the whole pool, so each slice gets the same before_pad with
            // its own start and total, and an output tensor that is only as high as the slice.
            for (const fx::PoolSlice &s : g.slices(8)) {
                const Four od = g.out();
                fx::TensorArg out(in_code, {od[0], s.rows, od[2], od[3]});
                // The output scale follows from the input's: 0.05 with a ratio of 0.25 gives 0.2,
                // so four input codes make one output code.
                if (f.quantized)
                    out.quant(in.scale() / ratio, static_cast<int>(rng() % (f.element_bytes == 1 ? 256 : 65536)));
                SCOPED_TRACE(testing::Message() << in_code << " window " << p.wh << "x" << p.ww << " stride " << p.sh
                                                << "x" << p.sw << " before " << p.before[1] << "," << p.before[2]
                                                << " slice at row " << s.first_row << " ratio " << ratio);
                fx::OpTester t = slice_case(GetParam(), in, out, p, s);
                // The whole 16-bit range is taken as the span, because ratios above 1 can push
                // pooled values to the ends of the output's range.
                t.tolerance(tolerance_of(out, 65535.0));
                EXPECT_TRUE(t.recode_for(GetParam()));
                EXPECT_TRUE(t.run());
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Registered, AvgPoolPadVariant, ::testing::ValuesIn(pad_variants()), fx::variant_test_name);

// The same and valid forms: a 2 x 2 same pool has no offset and equals the valid one; 3 x 3 same windows
// are centred, cut at the edges and averaged over what is inside.
TEST(AvgPoolSameValid, CentresAndClipsWindows) {
    support::Rng rng(0x5A3E, support::Rng::test_name_salt());
    struct Case {
        std::uint32_t wh, ww, sh, sw;
        Dims out;
    };
    // The output dims are the input's 9 x 11 divided by the stride and rounded up: 2 x 2 at stride
    // 2 gives 5 x 6. The last windows therefore hang over the edge in the valid form as well, for
    // example rows 8 and 9 of which only 8 exists, and show that the mean counts only what is
    // inside.
    const Case cases[] = {{2, 2, 2, 2, {2, 5, 6, 3}}, {3, 3, 1, 1, {2, 9, 11, 3}}, {3, 5, 2, 3, {2, 5, 4, 3}}};
    for (const char *fam : {"ff", "t"})
        for (const Case &c : cases)
            for (bool same : {true, false}) {
                const std::string sig = std::string(same ? "AvgPool_same@" : "AvgPool_valid@") + fam + "*2.s4*2";
                SCOPED_TRACE(testing::Message() << sig << " window " << c.wh << "x" << c.ww);
                for (const char *in_code : std::string(fam) == "t" ? std::vector<const char *>{"fB", "ff"}
                                                                   : std::vector<const char *>{"ff"}) {
                    fx::TensorArg in = random_input(in_code, {2, 9, 11, 3}, rng);
                    fx::TensorArg out(in_code, c.out);
                    if (in.facts().quantized) {
                        // Real values are kept across the change of scale: input code 27 is (27 -
                        // 17) * 0.1 = 1.0, which the output holds as 1.0 / 0.05 + 100 = 120.
                        in.quant(0.1f, 17);
                        out.quant(0.05f, 100);
                    }
                    fx::OpTester t(sig);
                    t.param(in).param(s4({1, c.wh, c.ww, 1})).param(s4({1, c.sh, c.sw, 1})).output(out);
                    t.reference(same ? same_valid_model<true> : same_valid_model<false>);
                    if (!in.facts().quantized) t.tolerance(1e-4);
                    EXPECT_TRUE(t.run());
                    // For a window of 2 the same offset is (2 - 1) / 2 = 0, so the same model can
                    // judge the valid operator on the same input. Window and stride are written
                    // out as 2 because the one case that gets here has them; another case with a
                    // window 2 high but a different width or stride would need them taken from c.
                    if (c.wh == 2) { // the same form's answer is the valid form's
                        fx::OpTester v(std::string("AvgPool_valid@") + fam + "*2.s4*2");
                        v.param(in).param(s4({1, 2, 2, 1})).param(s4({1, 2, 2, 1})).output(out);
                        v.reference(same_valid_model<true>);
                        if (!in.facts().quantized) v.tolerance(1e-4);
                        EXPECT_TRUE(v.run());
                    }
                }
            }
}

// The choice, row by row of the quantized and fp16 tables and of the rulings on their open rules.
TEST(AvgPoolChoice, FollowsTheTables) {
    using P = kxn::avgpool_path;
    // table picks the chooser: 8 and 16 go to the quantized one, 0 to the fp16 one. warning is the
    // number that the choice carries, 0 for none. The reference path may carry 0 too, as the 5 x 5
    // window on an input 5 wide shows.
    struct Row {
        const char *what;
        int table; // 8, 16 or 0 (fp16)
        kxn::avgpool_case c;
        P path;
        int warning;
    };
    // window h, w; stride h, w; before b, h, w, d; start h, w; out h, w; in h, w; ratio; layout
    const auto K = [](std::uint64_t wh, std::uint64_t ww, std::uint64_t sh, std::uint64_t sw, std::uint64_t bh,
                      std::uint64_t bw, std::uint64_t st_h, std::uint64_t st_w, std::uint64_t oh, std::uint64_t ow,
                      std::uint64_t ih, std::uint64_t iw, float ratio = 1.0f) {
        // The case is filled by position, so this order must match the fields of avgpool_case.
        // Batch and depth padding sit on either side of bh and bw and are 0 here; the closing true
        // is the layout flag.
        return kxn::avgpool_case{wh, ww, sh, sw, 0, bh, bw, 0, st_h, st_w, oh, ow, ih, iw, ratio, true};
    };
    // Sets the two paddings that K leaves at 0. The case is taken by value, so the change stays in
    // the one row that asks for it.
    auto with_before = [](kxn::avgpool_case c, std::uint64_t b, std::uint64_t d) {
        c.before_b = b;
        c.before_d = d;
        return c;
    };
    // Many rows sit next to a limit. 0.0156 is just below 1/64 (0.015625) and 0.023 just below
    // 6/256 (0.0234375). In the 8-bit table an area of 2048 * 4096 = 2^23 is too large, while 1 *
    // 8388607 still has a kernel; in the 16-bit table 128 * 256 = 2^15 is too large. In these rows
    // an oversized area warns with 170 when the output is 1 x 1 and with 290 when it holds two
    // windows.
    const Row rows[] = {
        {"same 3x3 from the top", 8, K(3, 3, 1, 1, 1, 1, 0, 0, 16, 20, 16, 20), P::b3x3_s1, 0},
        {"same 3x3, slice at row 8", 8, K(3, 3, 1, 1, 1, 1, 8, 0, 8, 20, 16, 20), P::b3x3_s1, 0},
        {"start.h = before_pad.h excludes rule 1", 8, K(3, 3, 1, 1, 1, 1, 1, 0, 8, 20, 16, 20), P::reference, 312},
        {"two rows of padding: not the kernel's window", 8, K(3, 3, 1, 1, 2, 1, 0, 0, 16, 20, 16, 20), P::reference,
         312},
        {"ratio 32 leaves the fixed kernels", 8, K(3, 3, 1, 1, 1, 1, 0, 0, 16, 20, 16, 20, 32.0f), P::reference, 312},
        {"ratio just under 32", 8, K(3, 3, 1, 1, 1, 1, 0, 0, 16, 20, 16, 20, 31.99f), P::b3x3_s1, 0},
        {"ratio below 1/64", 8, K(3, 3, 1, 1, 1, 1, 0, 0, 16, 20, 16, 20, 0.0156f), P::reference, 312},
        {"ratio NaN", 8, K(3, 3, 1, 1, 1, 1, 0, 0, 16, 20, 16, 20, NAN), P::reference, 312},
        {"global", 8, K(7, 7, 1, 1, 0, 0, 0, 0, 1, 1, 7, 7), P::b_global, 0},
        {"global of area 2^23", 8, K(2048, 4096, 1, 1, 0, 0, 0, 0, 1, 1, 8, 8), P::reference, 170},
        {"global of area 2^23 - 1", 8, K(1, 8388607, 1, 1, 0, 0, 0, 0, 1, 1, 8, 8388607), P::b_global, 0},
        {"global past the input", 8, K(9, 7, 1, 1, 0, 0, 0, 0, 1, 1, 7, 7), P::reference, 312},
        {"global with left padding", 8, K(7, 7, 1, 1, 0, 1, 0, 0, 1, 1, 7, 7), P::reference, 312},
        {"3x3 stride 2 phase 00", 8, K(3, 3, 2, 2, 0, 0, 0, 0, 7, 9, 15, 19), P::b3x3_s2_00, 0},
        {"3x3 stride 2 phase 00, slice below", 8, K(3, 3, 2, 2, 0, 0, 8, 0, 4, 9, 15, 19), P::b3x3_s2_00, 0},
        {"3x3 stride 2 phase 11", 8, K(3, 3, 2, 2, 1, 1, 0, 0, 8, 10, 15, 19), P::b3x3_s2_11, 0},
        {"3x3 stride 2 phase 01", 8, K(3, 3, 2, 2, 0, 1, 0, 0, 7, 10, 15, 19), P::b3x3_s2_01, 0},
        {"phase 01 from 6/256", 8, K(3, 3, 2, 2, 0, 1, 0, 0, 7, 10, 15, 19, 6.0f / 256), P::b3x3_s2_01, 0},
        {"phase 01 below 6/256", 8, K(3, 3, 2, 2, 0, 1, 0, 0, 7, 10, 15, 19, 0.023f), P::reference, 312},
        {"3x3 stride 3", 8, K(3, 3, 3, 3, 0, 0, 0, 0, 5, 6, 15, 19), P::b_block, 0},
        {"3x2 window", 8, K(3, 2, 1, 1, 0, 0, 0, 0, 13, 18, 15, 19), P::reference, 312},
        {"2x2 stride 2", 8, K(2, 2, 2, 2, 0, 0, 0, 0, 7, 9, 15, 19), P::b2x2_s2, 0},
        // A non-zero phase leaves the 2 x 2 kernel; the block kernel starts its windows at the view's first row
        // and column, so it takes only windows that start there too.
        {"2x2 stride 2, phase 1", 8, K(2, 2, 2, 2, 0, 0, 9, 0, 3, 9, 15, 19), P::reference, 312},
        {"2x2 stride 2, ratio 64, windows inside", 8, K(2, 2, 2, 2, 0, 0, 0, 0, 7, 9, 15, 19, 64.0f), P::b_block, 0},
        {"2x2 stride 2, slice at row 8, ratio 64", 8, K(2, 2, 2, 2, 0, 0, 8, 0, 3, 9, 15, 19, 64.0f), P::b_block, 0},
        {"2x2 stride 2 past the input", 8, K(2, 2, 2, 2, 0, 0, 0, 0, 8, 10, 15, 19), P::b2x2_s2, 0},
        {"2x2 stride 2 past the input, ratio 64", 8, K(2, 2, 2, 2, 0, 0, 0, 0, 8, 10, 15, 19, 64.0f), P::reference,
         312},
        {"5x5 stride 2 phase 11", 8, K(5, 5, 2, 2, 1, 1, 0, 0, 7, 9, 15, 19, 2.0f), P::b5x5_s2_11, 0},
        {"5x5 stride 2 phase 22", 8, K(5, 5, 2, 2, 2, 2, 0, 0, 8, 10, 15, 19, 2.0f), P::b5x5_s2_22, 0},
        {"5x5 stride 2, ratio 36", 8, K(5, 5, 2, 2, 2, 2, 0, 0, 8, 10, 15, 19, 36.0f), P::reference, 312},
        {"5x5 stride 1 pad 2", 8, K(5, 5, 1, 1, 2, 2, 0, 0, 15, 19, 15, 19), P::b5x5_s1, 0},
        {"5x5 stride 1 pad 2, 5 wide", 8, K(5, 5, 1, 1, 2, 2, 0, 0, 15, 5, 15, 5), P::reference, 0},
        {"block past the input", 8, K(4, 4, 4, 4, 0, 0, 0, 0, 4, 5, 15, 19), P::reference, 312},
        {"block at 2^23", 8, K(4096, 2048, 4096, 2048, 0, 0, 0, 0, 1, 1, 4096, 2048), P::reference, 170},
        {"block of area 2^23", 8, K(2048, 4096, 2048, 4096, 0, 0, 0, 0, 2, 1, 4096, 4096), P::reference, 290},
        {"block with before-padding", 8, K(4, 4, 4, 4, 1, 0, 1, 0, 3, 4, 15, 19), P::reference, 312},
        {"block not on a block row", 8, K(4, 4, 4, 4, 0, 0, 4, 0, 2, 4, 15, 19), P::reference, 312},
        {"16-bit same 3x3", 16, K(3, 3, 1, 1, 1, 1, 0, 0, 16, 20, 16, 20), P::h3x3_s1, 0},
        {"16-bit global", 16, K(7, 7, 1, 1, 0, 0, 0, 0, 1, 1, 7, 7), P::h_global, 0},
        {"16-bit global of area 2^15", 16, K(128, 256, 1, 1, 0, 0, 0, 0, 1, 1, 128, 256), P::reference, 170},
        {"16-bit 3x3 stride 2 phase 00", 16, K(3, 3, 2, 2, 0, 0, 0, 0, 7, 9, 15, 19), P::h3x3_s2_00, 0},
        {"16-bit 3x3 stride 2 phase 11", 16, K(3, 3, 2, 2, 1, 1, 0, 0, 8, 10, 15, 19), P::reference, 312},
        {"16-bit 2x2 stride 2", 16, K(2, 2, 2, 2, 0, 0, 0, 0, 7, 9, 15, 19), P::h2x2_s2, 0},
        {"16-bit 5x5 stride 1", 16, K(5, 5, 1, 1, 2, 2, 0, 0, 15, 19, 15, 19), P::reference, 312},
        {"16-bit block", 16, K(3, 3, 3, 3, 0, 0, 0, 0, 5, 6, 15, 19), P::h_block, 0},
        {"16-bit block of area 2^15", 16, K(128, 256, 128, 256, 0, 0, 0, 0, 2, 1, 256, 256), P::reference, 290},
        {"fp16 same 3x3", 0, K(3, 3, 1, 1, 1, 1, 0, 0, 16, 20, 16, 20), P::f16_3x3_s1, 0},
        {"fp16 global", 0, K(7, 7, 1, 1, 0, 0, 0, 0, 1, 1, 7, 7), P::f16_global, 0},
        {"fp16 global with before-padding", 0, K(7, 7, 1, 1, 1, 1, 1, 1, 1, 1, 7, 7), P::reference, 1004},
        {"fp16 3x3 stride 2", 0, K(3, 3, 2, 2, 0, 0, 0, 0, 7, 9, 15, 19), P::f16_3x3_s2, 0},
        {"fp16 2x2 stride 2", 0, K(2, 2, 2, 2, 0, 0, 0, 0, 8, 10, 15, 19), P::f16_2x2_s2, 0},
        {"fp16 2x2 stride 2, phase 1", 0, K(2, 2, 2, 2, 1, 1, 0, 0, 8, 10, 15, 19), P::reference, 1004},
        {"fp16 1x1 stride 2", 0, K(1, 1, 2, 2, 0, 0, 0, 0, 8, 10, 15, 19), P::f16_1x1_s2, 0},
        {"fp16 1x1 stride 2x1", 0, K(1, 1, 2, 1, 0, 0, 0, 0, 8, 19, 15, 19), P::reference, 1004},
        {"fp16 2x2 stride 8", 0, K(2, 2, 8, 8, 0, 0, 0, 0, 2, 3, 15, 19), P::f16_stride8, 0},
        {"fp16 2x2 stride 8, before_pad.h 1", 0, K(2, 2, 8, 8, 1, 0, 0, 0, 2, 3, 15, 19), P::reference, 1004},
        {"fp16 stride 8 past the input", 0, K(2, 2, 8, 8, 0, 0, 0, 0, 3, 3, 15, 19), P::reference, 1004},
        {"fp16 4x4 stride 4", 0, K(4, 4, 4, 4, 0, 0, 0, 0, 3, 4, 15, 19), P::f16_general, 0},
        {"fp16 4x4 stride 4, batch padding", 0, with_before(K(4, 4, 4, 4, 0, 0, 0, 0, 3, 4, 15, 19), 1, 0),
         P::reference, 1004},
        {"fp16 5x5 stride 1", 0, K(5, 5, 1, 1, 0, 0, 0, 0, 11, 15, 15, 19), P::f16_general, 0},
        {"fp16 3x3 stride 3", 0, K(3, 3, 3, 3, 0, 0, 0, 0, 5, 6, 15, 19), P::reference, 1004},
    };
    for (const Row &r : rows) {
        const kxn::avgpool_choice got =
            r.table == 0 ? kxn::avgpool_choose_f16(r.c) : kxn::avgpool_choose_quantized(r.c, r.table == 16);
        // The paths are compared as int so that a mismatch prints numbers. r.what names the row,
        // and EXPECT lets the remaining rows run, so one run shows all the rows that disagree.
        EXPECT_EQ(static_cast<int>(got.path), static_cast<int>(r.path)) << r.what;
        EXPECT_EQ(got.warning, r.warning) << r.what;
    }
    // Operands the kernels do not walk (padding off a block corner, depth slices ...) take the reference.
    kxn::avgpool_case c = K(3, 3, 1, 1, 1, 1, 0, 0, 16, 20, 16, 20);
    // This is the case of the table's first row, which has a kernel in both choosers (b3x3_s1 and
    // f16_3x3_s1). Only the flag changes, so nothing else can be the cause of the reference path.
    c.layout_fits = false;
    EXPECT_EQ(kxn::avgpool_choose_quantized(c, false).path, P::reference);
    EXPECT_EQ(kxn::avgpool_choose_f16(c).path, P::reference);
}

// Each path through the operator gives the model's values, and the reference warnings appear exactly on
// the reference paths: line 312 (or 170) before the routine's own line 46; line 1004 for fp16.
TEST(AvgPoolChoice, PathsThroughTheOperatorAndTheirWarnings) {
    struct Case {
        const char *sig;
        Pad p;
        Dims in;
        Four start, total;
        // There are three kinds of entry. A text must be found in the log; "" means that a kernel
        // runs and no reference line may appear; "-" means that the reference runs without a
        // warning from the choice, as for the 5 x 5 window on an input 5 wide.
        const char *warning; // the path's warning, or "" for a kernel; reference paths also log line 46
    };
    // Neighbouring entries differ in the operands that decide the path. The 3 x 3 pool leaves its
    // kernel when start.h equals before_pad.h, and the 2 x 2 pool leaves it at start.h 1 but not
    // at 8. The 16-bit window of 128 x 256 lies over an input of only 3 x 5, so its area reaches
    // the limit while there is little to sum.
    const Case cases[] = {
        {"AvgPool_with_pad@cB*2.s4*5",
         {3, 3, 1, 1, {0, 1, 1, 0}, {}},
         {1, 13, 11, 40},
         {0, 0, 0, 0},
         {1, 15, 13, 40},
         ""},
        {"AvgPool_with_pad@cB*2.s4*5",
         {3, 3, 1, 1, {0, 1, 1, 0}, {}},
         {1, 13, 11, 40},
         {0, 1, 0, 0},
         {1, 10, 13, 40},
         "avgpool:312:WARNING:Avgpool pad execute reference code! in = 1x13x11x40 window = 3x3 stride = 1x1\n"},
        {"AvgPool_with_pad@cB*2.s4*5",
         {5, 5, 1, 1, {0, 2, 2, 0}, {}},
         {1, 9, 5, 40},
         {0, 0, 0, 0},
         {1, 13, 9, 40},
         "-"},
        {"AvgPool_with_pad@cB*2.s4*5",
         {2, 2, 2, 2, {0, 0, 0, 0}, {}},
         {1, 13, 11, 40},
         {0, 1, 0, 0},
         {1, 10, 10, 40},
         "avgpool:312:WARNING:Avgpool pad execute reference code! in = 1x13x11x40 window = 2x2 stride = 2x2\n"},
        {"AvgPool_with_pad@cB*2.s4*5",
         {2, 2, 2, 2, {0, 0, 0, 0}, {}},
         {1, 13, 11, 40},
         {0, 8, 0, 0},
         {1, 4, 10, 40},
         ""},
        {"AvgPool_with_pad@cB*2.s4*5", {8, 8, 1, 1, {0, 0, 0, 0}, {}}, {1, 8, 8, 40}, {0, 0, 0, 0}, {1, 8, 8, 40}, ""},
        {"AvgPool_with_pad@cH*2.s4*5",
         {128, 256, 1, 1, {0, 0, 0, 0}, {}},
         {1, 3, 5, 33},
         {0, 0, 0, 0},
         {1, 128, 256, 33},
         "avgpool:170:WARNING:Too large window size for AvgPool, using reference code!\n"},
        {"AvgPool_with_pad@ce*2.s4*5",
         {1, 1, 2, 1, {0, 0, 0, 0}, {}},
         {1, 13, 11, 40},
         {0, 0, 0, 0},
         {1, 13, 11, 40},
         "fp16_avgpool:1004:WARNING:Avgpool pad execute reference code! in = 1x13x11x40 window = 1x1 stride = 2x1\n"},
        {"AvgPool_with_pad@ce*2.s4*5",
         {2, 2, 8, 8, {0, 0, 0, 0}, {}},
         {1, 17, 19, 40},
         {0, 0, 0, 0},
         {1, 17, 19, 40},
         ""},
        {"AvgPool_with_pad.tcm@Ce*2.s4*5",
         {2, 2, 8, 8, {0, 1, 0, 0}, {}},
         {1, 17, 19, 40},
         {0, 0, 0, 0},
         {1, 18, 19, 40},
         "fp16_avgpool:1004:WARNING:Avgpool pad execute reference code! in = 1x17x19x40 window = 2x2 stride = 8x8\n"},
        {"AvgPool_with_pad@ce*2.s4*5",
         {1, 1, 2, 2, {0, 0, 0, 0}, {}},
         {1, 13, 11, 40},
         {0, 0, 0, 0},
         {1, 13, 11, 40},
         ""},
    };
    support::Rng rng(0x312, support::Rng::test_name_salt());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sig + std::string(" window ") + std::to_string(c.p.wh) + "x" + std::to_string(c.p.ww));
        const std::string code = (*fx::signature_codes(c.sig))[0];
        fx::TensorArg in = random_input(code, c.in, rng);
        // The output has (total - window) / stride + 1 rows: a total of 17 with a window of 2 at
        // stride 8 gives 2. The dims are unsigned, so the window is first cut to the total;
        // without min a larger window would wrap to a huge count instead of giving one row.
        const Four od{c.total[0], (c.total[1] - std::min(c.p.wh, c.total[1])) / c.p.sh + 1,
                      (c.total[2] - std::min(c.p.ww, c.total[2])) / c.p.sw + 1, c.total[3]};
        fx::TensorArg out(code, {od[0], od[1], od[2], od[3]});
        if (in.facts().quantized) {
            in.quant(0.02f, 100 * (in.facts().element_bytes == 2 ? 300 : 1));
            out.quant(0.03f, 90);
        }
        fx::OpTester t = slice_case(c.sig, in, out, c.p, {c.start, c.total, 0, od[1]});
        // The scales 0.02 and 0.03 give a ratio of about 0.67, so the 16-bit input range spans
        // about 43690 output codes, which 0.7 * 65535 covers.
        t.tolerance(tolerance_of(out, 0.7 * 65535));
        // The capture must exist before the run. Level 2 is enough for the warnings: the next test
        // expects the routine's own warning at 2 and not at 0.
        support::LogCapture log(2);
        EXPECT_TRUE(t.run());
        const std::string all = log.all();
        // "-" counts as a reference path here, since the routine's own warning is due whether or
        // not the choice has warned.
        const bool reference = std::string(c.warning) != "";
        EXPECT_EQ(all.find("avgpool.h:46:WARNING:avgpool pad execute... dims=") != std::string::npos, reference) << all;
        if (reference && std::string(c.warning) != "-") {
            EXPECT_TRUE(log.contains(c.warning)) << all;
        }
        // This is checked in both directions: a kernel path, or a path that warns with another
        // number, must not log this warning as well.
        EXPECT_EQ(all.find(":312:WARNING") != std::string::npos,
                  std::string(c.warning).find(":312:") != std::string::npos)
            << all;
        EXPECT_EQ(all.find(":1004:WARNING") != std::string::npos,
                  std::string(c.warning).find(":1004:") != std::string::npos)
            << all;
    }
}

// The reference routine's text, and lines 122 and 911 only above priority 10.
TEST(AvgPoolReference, LogsItsLinesByPriority) {
    support::Rng rng(0x46, support::Rng::test_name_salt());
    fx::TensorArg in = random_input("ff", {1, 4, 4, 3}, rng);
    fx::TensorArg out("ff", {1, 4, 4, 3});
    const Pad p{3, 3, 1, 1, {0, 1, 1, 0}, {}};
    // Padding of 1 on each side makes the 4 x 4 input a total of 6 x 6, from which a 3 x 3 window
    // gives 4 x 4 again. The text ends with the routine's full signature, so a change to its name
    // or parameter types changes what is expected here.
    const std::string warning =
        "avgpool.h:46:WARNING:avgpool pad execute... dims=1x4x4x3 before_pad=0x1x1x0 start_offset=0x0x0x0 "
        "total_size=1x6x6x3 out=1x4x4x3 (int avgpool_pad_ref_base(T &, const T &, const std::array<size_t, 4> &, "
        "const TensorShape<4> &, const TensorShape<4> &, const TensorShape<4> &, const std::array<size_t, 4> &) [T "
        "= Tensor])\n";
    // The warning must be absent at 0 and present at 2 and 11, so each level gets a capture and a
    // run of its own.
    for (int level : {0, 2, 11}) {
        SCOPED_TRACE(level);
        support::LogCapture log(level);
        fx::OpTester t = slice_case("AvgPool_with_pad@t*2.s4*5", in, out, p, {{0, 0, 0, 0}, {1, 6, 6, 3}, 0, 4});
        EXPECT_TRUE(t.tolerance(1e-4).run());
        EXPECT_EQ(log.contains(warning), level > 0) << log.all();
    }
    // The detailed line prints scales in hexadecimal floating point: 0.5 appears as 0x1p-1, with
    // the zero point 3 after the slash. A scale that is a power of two keeps the expected text
    // short and exact.
    fx::TensorArg q = random_input("CB", {1, 4, 4, 3}, rng);
    q.quant(0.5f, 3);
    fx::TensorArg qo("CB", {1, 4, 4, 3});
    qo.quant(0.5f, 3);
    support::LogCapture log(11);
    fx::OpTester t = slice_case("AvgPool_with_pad.tcm@CB*2.s4*5", q, qo, p, {{0, 0, 0, 0}, {1, 6, 6, 3}, 0, 4});
    EXPECT_TRUE(t.tolerance(0.5 * 1.001).run());
    EXPECT_TRUE(log.contains("avgpool:122:avgpool pad execute... dims=1x4x4x3 before_pad=0x1x1x0 "
                             "start_offset=0x0x0x0 total_input_size=1x6x6x3 out=1x4x4x3 in_scale/off = 0x1p-1/3 "
                             "out_scale/off=0x1p-1/3\n"))
        << log.all();
}

// Rows and columns of rows set to their own index: the windows' places show in the values.
fx::TensorArg ramp(const Dims &d, bool by_row) {
    // A window wholly inside the input averages to the index of its middle, so a wrong result
    // tells where the window really lay. Values are pushed in the order batch, row, column, depth,
    // the same order in which mean_of computes its index.
    fx::TensorArg t("ff", d);
    std::vector<float> v;
    for (std::uint32_t b = 0; b < d[0]; ++b)
        for (std::uint32_t r = 0; r < d[1]; ++r)
            for (std::uint32_t c = 0; c < d[2]; ++c)
                for (std::uint32_t ch = 0; ch < d[3]; ++ch)
                    v.push_back(float(by_row ? r : c));
    t.data(v);
    return t;
}

TEST(AvgPoolReference, PlacesWindowsByTheOperands) {
    const Pad p{3, 3, 1, 1, {0, 1, 1, 0}, {}};
    // start_offset.h 8 with before_pad.h 1: the slice's first window starts at input row 7, so its first
    // row averages rows 7, 8 and 9.
    {
        fx::TensorArg in = ramp({1, 16, 4, 2}, true), out("ff", {1, 2, 4, 2});
        std::vector<float> want;
        // Each output row has eight values, 4 columns times 2 channels. The second row averages
        // input rows 8, 9 and 10, hence 9. Windows cut at the left and right edges keep the same
        // mean, because all cells of an input row are equal.
        for (float v : {8.0f, 9.0f})
            for (int i = 0; i < 8; ++i)
                want.push_back(v);
        out.data(want);
        fx::OpTester t("AvgPool_with_pad@t*2.s4*5");
        t.param(in).param(s4({1, 3, 3, 1})).param(s4({1, 1, 1, 1})).param(s4(p.before)).param(s4({0, 8, 0, 0}));
        EXPECT_TRUE(t.param(s4({1, 4, 6, 2})).output(out).tolerance(1e-6).run());
    }
    // A window larger than the total region is cut to it: one output, the mean of the cells inside.
    {
        fx::TensorArg in = ramp({1, 4, 4, 1}, false), out("ff", {1, 1, 1, 1});
        // Without the cut the 5 x 5 window would also take in column 3 of the 4 x 4 input, and the
        // mean would be 1.5.
        out.data(std::vector<float>{1.0f}); // columns 0-2 of rows 0-2
        fx::OpTester t("AvgPool_with_pad@t*2.s4*5");
        t.param(in).param(s4({1, 5, 5, 1})).param(s4({1, 1, 1, 1})).param(s4({0, 0, 0, 0})).param(s4({0, 0, 0, 0}));
        EXPECT_TRUE(t.param(s4({1, 3, 3, 1})).output(out).tolerance(1e-6).run());
    }
    // Batches past the input's count no cell (the operands are not trusted to keep start.b + total.b inside).
    {
        fx::TensorArg in = ramp({1, 2, 2, 1}, false), out("ff", {2, 1, 1, 1});
        // Batch 0 averages columns 0 and 1 to 0.5; batch 1 lies past the input's one batch and
        // must come out as 0.
        out.data(std::vector<float>{0.5f, 0.0f});
        fx::OpTester t("AvgPool_with_pad@t*2.s4*5");
        t.param(in).param(s4({1, 2, 2, 1})).param(s4({1, 2, 2, 1})).param(s4({0, 0, 0, 0})).param(s4({0, 0, 0, 0}));
        EXPECT_TRUE(t.param(s4({2, 2, 2, 1})).output(out).tolerance(1e-6).run());
    }
    // A total past the input and its padding: the cells beyond the last column are not counted.
    {
        fx::TensorArg in = ramp({1, 2, 4, 1}, false), out("ff", {1, 1, 3, 1});
        // A total of 7 gives (7 - 2) / 2 + 1 = 3 output columns. Counting the cell past the right
        // edge as a zero would make the last value 1.5 instead of 3.
        out.data(std::vector<float>{0.0f, 1.5f, 3.0f}); // columns -1-0, 1-2 and 3-4: only 0 and 3 inside
        fx::OpTester t("AvgPool_with_pad@t*2.s4*5");
        t.param(in).param(s4({1, 2, 2, 1})).param(s4({1, 2, 2, 1})).param(s4({0, 0, 1, 0})).param(s4({0, 0, 0, 0}));
        EXPECT_TRUE(t.param(s4({1, 2, 7, 1})).output(out).tolerance(1e-6).run());
    }
}

// Windows wholly in the padding hold the output's zero point (fp16 and float: +0), not 0 / 0; no batch
// (total.b 0) writes nothing; a zero stride is refused with status 2.
TEST(AvgPoolReference, EmptyWindowsZeroBatchesAndZeroStrides) {
    support::Rng rng(0xB2, support::Rng::test_name_salt());
    for (const char *sig : {"AvgPool_with_pad@cB*2.s4*5", "AvgPool_with_pad@cH*2.s4*5", "AvgPool_with_pad@ce*2.s4*5",
                            "AvgPool_with_pad@t*2.s4*5"}) {
        SCOPED_TRACE(sig);
        std::string code = (*fx::signature_codes(sig))[0];
        // The generic signature names no type to build tensors with, so it is run on float.
        if (code == "t") code = "ff";
        // 33 channels are one more than a group of 32, so in the block formats the second group
        // holds a single channel.
        fx::TensorArg in = random_input(code, {1, 6, 6, 33}, rng);
        fx::TensorArg out(code, {1, 4, 4, 33});
        if (in.facts().quantized) {
            // The input and output zero points differ, so an empty window that took the input's 7
            // in place of the output's 201 would be noticed.
            in.quant(0.1f, 7);
            out.quant(0.1f, 201);
        }
        // Before-padding of 3: the first output's 2 x 2 window lies wholly above and left of the input.
        const Pad p{2, 2, 2, 2, {0, 3, 3, 0}, {}};
        // The windows start at rows -3, -1, 1 and 3. The first has no row inside the input, the
        // second has one and the others have two, so empty, cut and full windows meet in one
        // output.
        fx::OpTester t = slice_case(sig, in, out, p, {{0, 0, 0, 0}, {1, 8, 8, 33}, 0, 4});
        EXPECT_TRUE(t.tolerance(tolerance_of(out, 100)).run());
        fx::TensorArg zero_out(code, {1, 4, 4, 33});
        if (in.facts().quantized) zero_out.quant(0.1f, 201);
        fx::OpTester z = slice_case(sig, in, zero_out, p, {{0, 0, 0, 0}, {0, 8, 8, 33}, 0, 4});
        // pad_model walks the output's dims and does not look at total.b, so it would expect
        // pooled values here. The empty reference replaces it and leaves the expected output as it
        // was given.
        z.reference([](const std::vector<fx::TensorArg> &, std::vector<fx::TensorArg> &) {});
        EXPECT_TRUE(z.run());
        // A stride of 0 in height alone is enough for the refusal; the width keeps its 2.
        fx::OpTester s = slice_case(sig, in, out, {2, 2, 0, 2, {}, {}}, {{0, 0, 0, 0}, {1, 6, 6, 33}, 0, 4});
        EXPECT_TRUE(s.expect_status(2).run());
    }
}

// The dynamic form: the output's dims and state from the input's current dims, only the valid rows written.
// The output's state, and its rows past the valid ones as the run found them (zero).
fx::OpTester::GraphCheck state_is(int state, std::uint32_t valid_rows) {
    // The tester calls the lambda after this function has returned, so state and valid_rows are
    // captured by value.
    return [=](Graph &, const Op &op) -> ::testing::AssertionResult {
        const Tensor *out = op.get_input_output(0, false);
        if (out == nullptr) return ::testing::AssertionFailure() << "no output";
        if (static_cast<int>(out->get_dynamic_state()) != state)
            return ::testing::AssertionFailure() << "state " << static_cast<int>(out->get_dynamic_state());
        // The walk starts at the first row past the valid ones, so nothing is looked at when all
        // rows are valid. Only batch 0 is read, which is enough for the cases below, as they have
        // one batch.
        for (long r = valid_rows; r < long(out->max_dim(1)); ++r)
            for (long c = 0; c < long(out->max_dim(2)); ++c)
                for (long d = 0; d < long(out->max_dim(3)); ++d) {
                    const long k[4] = {0, r, c, d};
                    // One raw byte is compared with 0, not with the zero point. It covers a whole
                    // element because the two signatures checked this way have 8-bit codes.
                    if (*static_cast<const std::uint8_t *>(out->element_addr(4, k, nullptr)) != 0)
                        return ::testing::AssertionFailure() << "row " << r << " written past the valid rows";
                }
        return ::testing::AssertionSuccess();
    };
}

TEST(AvgPoolDynamic, DerivesTheOutputFromTheCurrentInput) {
    support::Rng rng(0xD1, support::Rng::test_name_salt());
    struct Case {
        const char *what;
        // max is what a tensor is allocated for and valid is what the current run uses. State 1
        // goes with fewer valid output rows than allocated, state 0 with all of them.
        Dims max, valid;
        Pad p;
        Dims out_max, out_valid;
        int state;
    };
    // In the last case only 2 rows are valid under a window 5 high. The window is cut to them and
    // gives one output row, where the full 9 rows give (9 - 5) / 2 + 1 = 3.
    const Case cases[] = {
        {"12 of 16 rows",
         {1, 16, 20, 48},
         {1, 12, 20, 48},
         {3, 3, 1, 1, {0, 1, 1, 0}, {0, 1, 1, 0}},
         {1, 16, 20, 48},
         {1, 12, 20, 48},
         1},
        {"all rows",
         {1, 16, 20, 48},
         {1, 16, 20, 48},
         {3, 3, 1, 1, {0, 1, 1, 0}, {0, 1, 1, 0}},
         {1, 16, 20, 48},
         {1, 16, 20, 48},
         0},
        {"shorter than the window",
         {1, 9, 9, 40},
         {1, 2, 9, 40},
         {5, 5, 2, 2, {}, {}},
         {1, 3, 3, 40},
         {1, 1, 3, 40},
         1},
    };
    for (const char *sig : {"AvgPool_with_pad_dyn@cB*2.s4*5", "AvgPool_with_pad.tcm_dyn@CB*2.s4*5"})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << sig << " " << c.what);
            const std::string code = (*fx::signature_codes(sig))[0];
            // All allocated rows get random codes, also those past the valid ones, so an average
            // that takes them in differs from the model.
            fx::TensorArg in = random_input(code, c.max, rng);
            in.quant(0.04f, int(rng() % 256));
            fx::TensorArg out(code, c.out_max);
            out.quant(0.05f, int(rng() % 256));
            const fx::PoolGeometry g = geometry_of(c.max, c.p);
            fx::OpTester t(sig);
            t.dynamic_shapes()
                .param(in, c.valid)
                .param(s4({1, c.p.wh, c.p.ww, 1}))
                .param(s4({1, c.p.sh, c.p.sw, 1}))
                .param(s4(c.p.before))
                .param(s4({0, 0, 0, 0}))
                .param(s4(g.padded()))
                .output(out, c.out_valid)
                // The model sees the input at its valid dims and the slice cut to them, as the form does.
                .reference([&](const std::vector<fx::TensorArg> &ins, std::vector<fx::TensorArg> &outs) {
                    std::vector<fx::TensorArg> cut = ins;
                    const Four p = g.padded();
                    // The operator is given the total of the largest input; the valid total is
                    // that less the missing rows and columns. 18 - 16 + 12 = 14, from which a
                    // window of 3 gives 12 rows. Subtracting first does not wrap, because the
                    // padded size is at least the input's. In the short case the total becomes 2
                    // and pad_model cuts the window to it.
                    cut[5] = s4({p[0], p[1] - c.max[1] + c.valid[1], p[2] - c.max[2] + c.valid[2], p[3]});
                    pad_model(cut, outs);
                })
                .tolerance(0.05 * 1.001)
                .check_graph(state_is(c.state, c.out_valid[1]));
            EXPECT_TRUE(t.run());
        }
    // A prepared output with fewer rows than the current input gives: state 5, status 103.
    fx::TensorArg in = random_input("cB", {1, 16, 20, 48}, rng);
    in.quant(0.04f, 5);
    // A total of 18 x 22 gives 16 x 20 outputs, so the prepared width of 20 is enough and only the
    // 4 rows are too few.
    fx::TensorArg out("cB", {1, 4, 20, 48});
    out.quant(0.04f, 5);
    const Pad p{3, 3, 1, 1, {0, 1, 1, 0}, {0, 1, 1, 0}};
    fx::OpTester t("AvgPool_with_pad_dyn@cB*2.s4*5");
    t.dynamic_shapes().param(in).param(s4({1, 3, 3, 1})).param(s4({1, 1, 1, 1})).param(s4(p.before));
    t.param(s4({0, 0, 0, 0})).param(s4({1, 18, 22, 48})).output(out);
    EXPECT_TRUE(t.expect_status(103).run());
}

// A pool cut into bands of 8 output rows by channel groups (each band's last group and the last band
// shorter), the slices taken in turn by the environment's vector workers, each slice writing the whole
// output's blocks of its band and channels: every valid code equals the one-thread run of the whole pool.
template <typename T> struct PoolOnWorkersJob {
    const T *in = nullptr;
    // Each slice has its own output tensor, whose table is pointed at the shared output. Tensors
    // and shapes are held by pointer, so they stay in place while the vectors grow. outs, slices
    // and starts go by the same index.
    std::vector<std::unique_ptr<tiles::CroutonTensor>> outs;
    std::vector<fx::PoolSlice> slices;
    std::unique_ptr<TensorShape<4>> window, stride, before;
    std::vector<std::unique_ptr<TensorShape<4>>> starts;
    // next hands out slice numbers, done counts the workers that have finished, not the slices,
    // and failed counts slices with a nonzero status.
    std::atomic<unsigned> next{0}, done{0}, failed{0};
    static int run(T &o, const T &i, const kxn::avgpool::Sizes &w, const TensorShape<4> &s, const TensorShape<4> &b,
                   const TensorShape<4> &st, const kxn::avgpool::Sizes &t) {
        // The fp16 tensor has an entry point of its own, and the quantized types share the other.
        // With if constexpr the branch not taken is not instantiated, so it need not accept this
        // T.
        if constexpr (std::is_same_v<T, ConcreteTensor<Tdefs::F16Crouton>>)
            return kxn::avgpool::avgpool_fp16_pad_impl(o, i, w, s, b, st, t);
        else
            return kxn::avgpool::avgpool_pad_impl(o, i, w, s, b, st, t);
    }
    int slice(unsigned k) {
        const fx::PoolSlice &p = slices[k];
        // Window, stride, padding and input are the same for all slices and are only read here, so
        // several workers can run this at once; output, start and total belong to slice k.
        const kxn::avgpool::Sizes w{1, window->dim(1), window->dim(2), 1},
            t{p.total[0], p.total[1], p.total[2], p.total[3]};
        return run(static_cast<T &>(*outs[k]->t), *in, w, *stride, *before, *starts[k], t);
    }
    static int worker(void *, void *arg, std::uintptr_t) {
        auto *j = static_cast<PoolOnWorkersJob *>(arg);
        // fetch_add gives each number to one worker, so no slice is pooled twice and none is
        // passed over, however fast the workers are. A worker stops at its first number past the
        // end, so next finishes above slices.size().
        for (unsigned k = j->next.fetch_add(1); k < j->slices.size(); k = j->next.fetch_add(1))
            if (j->slice(k) != 0) j->failed.fetch_add(1);
        // This must be the last use of the job, because the waiting thread may destroy it as soon
        // as the count is reached. The release half makes the pooled values visible to the thread
        // that reads done with acquire.
        j->done.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }
};

// Pools into whole on the calling thread, then in slices on the workers into split, and compares
// the stored codes without a tolerance, since both use the same entry point. T picks that entry
// point, tt the storage, and fp16 the scales and input values, so the three must describe one
// type.
template <typename T> void slices_on_workers_equal_one_thread(const tiles::TileType &tt, bool fp16) {
    struct Case {
        Pad p;
        // depth_per_slice has to be a multiple of 32, since a slice is placed in the shared output
        // by whole groups of 32 channels.
        std::uint32_t h, w, d, depth_per_slice;
    };
    // The 35-row input gives (37 - 3) / 2 + 1 = 18 rows, in bands of 8, 8 and 2; with channel
    // groups of 96 and 64 that makes 6 slices. The 1024-channel global pool has a single output
    // row and is cut into 16 slices by channels alone.
    const Case cases[] = {
        {{3, 3, 1, 1, {0, 1, 1, 0}, {0, 1, 1, 0}}, 21, 13, 96, 64}, // bands 8, 8, 5; groups 64, 32
        {{3, 3, 1, 1, {0, 1, 1, 0}, {0, 1, 1, 0}}, 28, 28, 256, 64},
        {{3, 3, 2, 2, {0, 1, 1, 0}, {0, 1, 1, 0}}, 35, 9, 160, 96}, // 18 output rows
        {{7, 7, 1, 1, {0, 0, 0, 0}, {0, 0, 0, 0}}, 7, 7, 1024, 64}, // global
        {{5, 6, 1, 1, {0, 0, 0, 0}, {0, 0, 0, 0}}, 5, 6, 224, 96},  // global, groups 96, 96, 32
    };
    std::unique_ptr<KestrelNNEnv> env(KestrelNNEnv::create(true, kxn::kDefaultWorkerPriority));
    ASSERT_NE(env, nullptr);
    support::Rng rng(0x5B1C, support::Rng::test_name_salt());
    Graph g;
    const auto shape = [&g](const Four &v) {
        OutputDef d{};
        d.rank = 4;
        for (unsigned k = 0; k < 4; ++k)
            d.dims[k] = v[k];
        return std::make_unique<TensorShape<4>>(nullptr, d, g);
    };
    for (const Case &c : cases) {
        const fx::PoolGeometry geo = geometry_of({1, c.h, c.w, c.d}, c.p);
        const Four od = geo.out();
        SCOPED_TRACE(testing::Message() << tt.name << " in " << c.h << "x" << c.w << "x" << c.d << " window " << c.p.wh
                                        << "x" << c.p.ww << " stride " << c.p.sh << " groups of " << c.depth_per_slice);
        const float in_scale = fp16 ? 1.0f : 0.05f, out_scale = fp16 ? 1.0f : 0.04f;
        const std::int32_t in_off = fp16 ? 0 : 10, out_off = fp16 ? 0 : 14;
        tiles::CroutonTensor in(g, tt, {1, c.h, c.w, c.d}, {0, 0, 0, 0}, in_scale, in_off);
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x)
                for (std::uint32_t ch = 0; ch < c.d; ++ch) {
                    // The fp16 bit patterns take a random sign and a magnitude from 0x3000 to
                    // 0x47FF, that is from 0.125 to just under 8, so no zero, infinity or NaN gets
                    // in.
                    const std::uint32_t v =
                        fp16 ? (rng() % 2 ? 0x8000u : 0u) | (0x3000u + rng() % 0x1800) : tiles::value_for(rng, tt.elem);
                    tiles::store(in.at(0, y, x, ch), tt.elem, v);
                }
        tiles::CroutonTensor whole(g, tt, {od[0], od[1], od[2], od[3]}, {0, 0, 0, 0}, out_scale, out_off),
            split(g, tt, {od[0], od[1], od[2], od[3]}, {0, 0, 0, 0}, out_scale, out_off);
        PoolOnWorkersJob<T> job;
        job.in = &static_cast<const T &>(*in.t);
        job.window = shape({1, c.p.wh, c.p.ww, 1});
        job.stride = shape({1, c.p.sh, c.p.sw, 1});
        job.before = shape(c.p.before);
        const auto p = geo.padded();
        const auto origin = shape({0, 0, 0, 0});
        // The run to compare with starts at the origin and takes the padded size of the entire
        // input as its total.
        ASSERT_EQ(PoolOnWorkersJob<T>::run(static_cast<T &>(*whole.t), *job.in, {1, c.p.wh, c.p.ww, 1}, *job.stride,
                                           *job.before, *origin, {p[0], p[1], p[2], p[3]}),
                  0);
        // These count the blocks across and the groups of 32 channels deep in the padded output.
        // Together with bands of 8 rows they give a block's place in the table, which goes by
        // band, then column, then channel group.
        const std::uint32_t cols = split.padded()[2] / tiles::block_width(tt.elem), chunks = split.padded()[3] / 32;
        job.slices = geo.slices(8, c.depth_per_slice);
        for (const fx::PoolSlice &s : job.slices) {
            job.starts.push_back(shape(s.start));
            auto &o = *job.outs.emplace_back(
                std::make_unique<tiles::CroutonTensor>(g, tt, std::array<unsigned, 4>{1, s.rows, od[2], s.depth},
                                                       std::array<unsigned, 4>{0, 0, 0, 0}, out_scale, out_off));
            // A slice is at most 8 rows high, one row of blocks, so its table has one entry for
            // each column and channel group. The mapping below relies on this count.
            ASSERT_EQ(o.table.size(), std::size_t{cols} * ((s.depth + 31) / 32));
            // Dividing k by the slice's group count gives the column, and the remainder gives the
            // group within the slice. The first case has 96 / 32 = 3 groups; if the output is 2
            // blocks wide, entry 1 of the slice at band 1 and depth 64 is split's entry (1 * 2 +
            // 1) * 3 + 2 + 0 = 11. The slices then write straight into split, and no two share a
            // block.
            for (std::uint32_t k = 0; k < o.table.size(); ++k)
                o.table[k] = split.table[((s.first_row / 8) * cols + k / ((s.depth + 31) / 32)) * chunks +
                                         s.first_depth / 32 + k % ((s.depth + 31) / 32)];
        }
        const unsigned n = env->run_on_all_vexa_workers(&PoolOnWorkersJob<T>::worker, &job);
        // With no worker the wait below would end at once, and split would be compared without
        // having been pooled.
        ASSERT_GT(n, 0u);
        // job lives in this stack frame, so the loop may not move on before each of the n workers
        // has counted itself out.
        while (job.done.load(std::memory_order_acquire) != n)
            std::this_thread::yield();
        EXPECT_EQ(job.failed.load(), 0u);
        // A smaller value would mean that some slice was never handed out.
        EXPECT_GE(job.next.load(), job.slices.size());
        // wrong++ is reached only for a mismatch, so it counts all of them while just the first
        // four are reported by place. The walk covers the cells inside od, not the padding that
        // fills up the last blocks.
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < od[1]; ++y)
            for (std::uint32_t x = 0; x < od[2]; ++x)
                for (std::uint32_t ch = 0; ch < od[3]; ++ch)
                    if (tiles::load(whole.at(0, y, x, ch), tt.elem) != tiles::load(split.at(0, y, x, ch), tt.elem) &&
                        wrong++ < 4)
                        ADD_FAILURE() << "at " << y << "," << x << "," << ch;
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(AvgPoolOnWorkers, BandAndChannelSlicesEqualOneThread) {
    slices_on_workers_equal_one_thread<ConcreteTensor<Tdefs::QUint8Crouton>>({"QUint8Crouton", true, 1}, false);
    slices_on_workers_equal_one_thread<ConcreteTensor<Tdefs::QUint16Crouton>>({"QUint16Crouton", true, 2}, false);
    // Here the flag must be true: the elements are two bytes wide like the 16-bit codes and would
    // otherwise be filled and scaled as such.
    slices_on_workers_equal_one_thread<ConcreteTensor<Tdefs::F16Crouton>>({"F16Crouton", true, 2}, true);
}

} // namespace
