// Cumulative sums by the reference: the running sum carried in output codes, forward or reverse, inclusive
// or exclusive, against a model of that rule written here (each step requantized as the tensor library
// stores a real value) and, where the codes are exact, against plain sums.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using Codes = std::vector<std::uint32_t>;

// The last letter of `code` picks the element width: 'H' stores 16-bit codes, any other letter
// 8-bit ones, so "fH", "CH" and "f5H" all take the first branch. The narrowing copies are
// unchecked, so the codes have to fit beforehand: 300 for an 8-bit tensor would be stored as 44.
// Int32 tensors go through values() instead.
fx::TensorArg codes_tensor(const std::string &code, const Dims &d, float scale, std::int32_t off, const Codes &c) {
    fx::TensorArg t(code, d);
    t.quant(scale, off);
    if (code.back() == 'H')
        t.data(std::vector<std::uint16_t>(c.begin(), c.end()));
    else
        t.data(std::vector<std::uint8_t>(c.begin(), c.end()));
    return t;
}
// The op takes its axis as a tensor operand, so the number is wrapped as a single int32 element;
// negative and out-of-range axes pass through unchanged for the op to interpret.
fx::TensorArg axis(std::int32_t a) {
    return fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({a});
}
// A flag whose first element reads as `value` (code 1 at that scale, offset 0).
fx::TensorArg flag(float value) {
    // The scale carries the value: 2.0 becomes code 1 at scale 2, and 0.5 becomes code 1 at scale
    // 0.5. Zero is code 0 at scale 1, because a scale of zero has no finite reciprocal.
    return codes_tensor("fB", {1, 1, 1, 1}, value == 0.0f ? 1.0f : value, 0, {value == 0.0f ? 0u : 1u});
}

// One element's code from a real value, as the output stores it: fma with the reciprocal, nearest even,
// clamped.
std::uint32_t store(float v, float out_scale, std::int32_t out_off, std::uint32_t top) {
    // The product and the offset are rounded together, once. The reciprocal has been rounded
    // before that, so a plain division by out_scale could differ in the last bit and flip a tie in
    // the rounding below. With v = 30, scale 1 and offset 128 this gives 158.
    const float r = std::fma(v, 1.0f / out_scale, static_cast<float>(out_off));
    // This has to come before the clamp, which lets a NaN through; converting a NaN to an integer
    // is undefined.
    if (std::isnan(r)) return 0;
    // In the default rounding mode 0.5 goes to 0, 1.5 to 2 and 2.5 to 2. The clamp works on the
    // float, before the conversion, since a negative or too large float has no defined unsigned
    // value.
    return static_cast<std::uint32_t>(std::clamp(std::nearbyint(r), 0.0f, static_cast<float>(top)));
}

// The scan along the last axis of rows of length n.
Codes scan_rows(const Codes &in, std::size_t n, bool excl, bool rev, float is, std::int32_t io, float os,
                std::int32_t oo, std::uint32_t top) {
    // `out` is the result and the running state at once: no separate accumulator exists, and the
    // next step reads the sum back from the code just stored.
    Codes out(in.size());
    // The subtraction is done in 64 bits because an unsigned code minus a signed offset would
    // wrap: code 3 with offset 10 has to read as -7 steps, not as 4294967289.
    const auto real_in = [&](std::size_t i) { return is * static_cast<float>(std::int64_t(in[i]) - io); };
    const auto real_out = [&](std::size_t i) { return os * static_cast<float>(std::int64_t(out[i]) - oo); };
    for (std::size_t r = 0; r < in.size() / n; ++r)
        for (std::size_t s = 0; s < n; ++s) {
            // `s` counts steps in scan order and `k` is the position in the row, so a reverse scan
            // of three visits 2, 1, 0 and the predecessor is already written in both directions.
            const std::size_t k = rev ? n - 1 - s : s;
            const std::size_t e = r * n + k;
            if (s == 0) {
                // An exclusive scan starts from real zero, which is stored as the output offset
                // (clamped to the code range), not as code 0: offset 128 gives 128.
                out[e] = excl ? store(0.0f, os, oo, top) : store(real_in(e), os, oo, top);
                continue;
            }
            // The predecessor is the element visited just before. Step 0 has already left the loop
            // body, so `p` stays inside the same row.
            const std::size_t p = rev ? e + 1 : e - 1;
            // The inclusive form adds the element's own input, the exclusive form the
            // predecessor's. Both add the predecessor's stored output, so rounding and clamping
            // are carried along: {200, 100, 1} at scale 1 gives 200, then 300 stored as 255, then
            // 256 stored as 255.
            out[e] = store(real_in(excl ? p : e) + real_out(p), os, oo, top);
        }
    return out;
}

// The literal rows are checked against scan_rows as well as the op. That ties the model to
// hand-worked numbers before EveryClassAgainstTheModel relies on it for random data.
TEST(CumSum, ReferenceRows) {
    struct Case {
        Codes in;
        bool excl, rev;
        float is, os;
        std::int32_t io, oo;
        Codes want;
    };
    // In the last row every real input is 1 and the output scale is 2. The first sum is 0.5 steps
    // and rounds to 0, so the next step again starts from 0 and the codes stay at 0. Rounding the
    // plain sums 1, 2, 3, 4 only at the end would give 0, 1, 2, 2.
    const Case cases[] = {
        {{10, 20, 30}, false, false, 1, 1, 0, 0, {10, 30, 60}},
        {{10, 20, 30}, true, false, 1, 1, 0, 0, {0, 10, 30}},
        {{10, 20, 30}, false, true, 1, 1, 0, 0, {60, 50, 30}},
        {{10, 20, 30}, true, true, 1, 1, 0, 0, {50, 30, 0}},
        {{200, 100, 1}, false, false, 1, 1, 0, 0, {200, 255, 255}}, // saturation is sticky
        {{10, 20, 30}, true, false, 1, 1, 0, 128, {128, 138, 158}}, // the exclusive first element: the offset
        {{1, 1, 1, 1}, false, false, 1, 2, 0, 0, {0, 0, 0, 0}},     // the rounding error stays in the sum
    };
    for (const Case &c : cases)
        for (const char *sig : {"CumSum.tcm@FB*2.fi.fB*2", "CumSum@t*2.fi.fB*2"}) {
            // The tensor's code has to match the signature under test: the .tcm form is run with
            // "FB", the generic "@t" form with the plain "fB".
            const std::string code = std::string(sig).find(".tcm") != std::string::npos ? "FB" : "fB";
            // The row lies along the third dimension, which is why the axis operand below is 2;
            // the other extents are 1, so the whole tensor is a single row for scan_rows.
            const Dims d = {1, 1, std::uint32_t(c.in.size()), 1};
            EXPECT_EQ(scan_rows(c.in, c.in.size(), c.excl, c.rev, c.is, c.io, c.os, c.oo, 255), c.want);
            // The capture is created before the run and lives for one iteration only, so the count
            // below covers this signature and this row alone.
            support::LogCapture log(1);
            EXPECT_TRUE(fx::OpTester(sig)
                            .param(codes_tensor(code, d, c.is, c.io, c.in))
                            .param(axis(2))
                            .param(flag(c.excl ? 1.0f : 0.0f))
                            .param(flag(c.rev ? 1.0f : 0.0f))
                            .output(codes_tensor(code, d, c.os, c.oo, c.want))
                            .run())
                << sig << " " << c.want[0];
            const std::string line = "cumsum:184:WARNING:cumsum using reference implementation!\n";
            // Captured lines keep their newline, so the expected text ends in one too. The count
            // is exact: a missing warning fails as well as a repeated one.
            EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), line), 1) << log.all();
        }
}

// Identity scales make the codes equal the real values, so each expected row shows directly which
// axis and which flags the op took from its operands.
TEST(CumSum, AxisAndFlagsDecode) {
    // Along d of (1, 1, 1, 3) with axis 3; axis -1 reads as 0 (the batch of one: a copy), axis 7 names no dim
    // (a copy, or the zero code when exclusive); flags of 0.5 are clear, 1.0 and 2.0 set.
    const Codes in = {10, 20, 30};
    const Dims d = {1, 1, 1, 3};
    struct Case {
        std::int32_t axis;
        float excl, rev;
        Codes want;
    };
    // The first two rows differ only in the exclusive flag: 0.5 leaves the inclusive sums 10, 30,
    // 60, while 2.0 shifts them to 0, 10, 30. A test for "non-zero" would treat both as set and
    // fail the first row.
    const Case cases[] = {
        {3, 0.5f, 0.0f, {10, 30, 60}},  {3, 2.0f, 0.0f, {0, 10, 30}},  {3, 0.0f, 1.0f, {60, 50, 30}},
        {-1, 0.0f, 0.0f, {10, 20, 30}}, {7, 0.0f, 0.0f, {10, 20, 30}}, {7, 1.0f, 0.0f, {5, 5, 5}},
    };
    for (const Case &c : cases) {
        // Only the exclusive case with axis 7 uses offset 5, on input and output alike. Real zero
        // is then code 5, so a result of real zeros can be told from a buffer that merely holds
        // zero bytes.
        const Codes want = c.axis == 7 && c.excl >= 1.0f ? Codes{5, 5, 5} : c.want;
        EXPECT_TRUE(fx::OpTester("CumSum@fH*2.fi.fB*2")
                        .param(codes_tensor("fH", d, 1.0f, c.axis == 7 && c.excl >= 1.0f ? 5 : 0, in))
                        .param(axis(c.axis))
                        .param(flag(c.excl))
                        .param(flag(c.rev))
                        .output(codes_tensor("fH", d, 1.0f, c.axis == 7 && c.excl >= 1.0f ? 5 : 0, want))
                        .run())
            << "axis " << c.axis << " excl " << c.excl;
    }
}

// Each variant runs along every one of its axes in all four flag combinations. The expected output
// comes from scan_rows, which knows only contiguous rows, so the data are gathered into rows first
// and scattered back afterwards.
TEST(CumSum, EveryClassAgainstTheModel) {
    // Random quantizations along each axis of a crouton with partial blocks, flat 16-bit and rank 5.
    std::uint32_t seed = 0xC5u;
    // A linear congruential generator modulo 2^32 that returns 16 of its middle bits. The fixed
    // seed makes runs repeatable, but the state is shared by all cases: adding or removing one
    // draw changes the data of each case after it.
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFu; };
    struct Variant {
        std::string sig, in_code, out_code;
        Dims d;
    };
    const Variant vs[] = {
        {"CumSum@cH*2.fi.fB*2", "cH", "cH", {2, 3, 9, 5}},
        {"CumSum.tcm@CH*2.fi.fB*2", "CH", "CH", {1, 9, 3, 33}},
        {"CumSum@fH*2.fi.fB*2", "fH", "fH", {2, 3, 4, 5}},
        {"CumSum.tcm@FH*2.fi.fB*2", "FH", "FH", {1, 2, 3, 7}},
        {"CumSum_5d@f5B*2.fi.fB*2", "f5B", "f5B", {2, 3, 2, 4, 3}},
        {"CumSum_5d@f5H.f5B.fi.fB*2", "f5B", "f5H", {2, 3, 2, 4, 3}},
        {"CumSum_5d@f5H*2.fi.fB*2", "f5H", "f5H", {3, 2, 2, 2, 5}},
    };
    for (const Variant &v : vs)
        for (unsigned ax = 0; ax < v.d.size(); ++ax)
            for (unsigned form = 0; form < 4; ++form) {
                // Bit 0 of `form` is exclusive and bit 1 reverse, so form 3 in a failure message
                // means both.
                const bool excl = form & 1, rev = form & 2;
                // Input and output widths are taken separately because one rank-5 variant reads
                // 8-bit and writes 16-bit codes. `in_top` only bounds the random data; the model
                // clamps to `out_top`.
                const std::uint32_t in_top = v.in_code.back() == 'H' ? 65535 : 255;
                const std::uint32_t out_top = v.out_code.back() == 'H' ? 65535 : 255;
                std::size_t total = 1;
                for (auto x : v.d)
                    total *= x;
                Codes in(total);
                // 8-bit inputs use the full range 0 to 255. 16-bit draws are divided by 64, giving
                // 0 to 1023, so that sums along these short axes do not merely saturate.
                for (auto &x : in)
                    x = next() % (in_top + 1) / (in_top > 255 ? 64 : 1);
                // The input scale lies between 0.01 and 0.505, and the output scale is 1 to 5.9
                // times as large. Most steps therefore round, which is what separates a sum
                // carried in codes from one carried in real values.
                const float is = 0.01f + float(next() % 100) / 200.0f, os = is * (1.0f + float(next() % 50) / 10.0f);
                const std::int32_t io = std::int32_t(next() % 40), oo = std::int32_t(next() % 60);
                // Move the scanned axis last, scan the rows, move it back.
                std::vector<std::size_t> stride(v.d.size(), 1);
                // The decrement sits in the condition so that the unsigned index stops after 0
                // instead of wrapping. Extents {2, 3, 4, 5} give strides {60, 20, 5, 1}.
                for (std::size_t k = v.d.size() - 1; k-- > 0;)
                    stride[k] = stride[k + 1] * v.d[k + 1];
                const std::size_t n = v.d[ax];
                std::vector<std::size_t> order; // input index of each row element, rows along ax
                // An index starts a row when its coordinate along `ax` is 0. With extents {2, 3,
                // 4, 5} and axis 1 the stride is 20: index 0 contributes 0, 20, 40, while index 20
                // has coordinate 1 and is skipped because it already belongs to that row.
                for (std::size_t i = 0; i < total; ++i)
                    if ((i / stride[ax]) % n == 0)
                        for (std::size_t s = 0; s < n; ++s)
                            order.push_back(i + s * stride[ax]);
                Codes rows(total);
                for (std::size_t i = 0; i < total; ++i)
                    rows[i] = in[order[i]];
                const Codes scanned = scan_rows(rows, n, excl, rev, is, io, os, oo, out_top);
                // `order` lists each index exactly once, so writing through it undoes the
                // gathering above and fills the whole of `want`.
                Codes want(total);
                for (std::size_t i = 0; i < total; ++i)
                    want[order[i]] = scanned[i];
                EXPECT_TRUE(fx::OpTester(v.sig)
                                .param(codes_tensor(v.in_code, v.d, is, io, in))
                                .param(axis(std::int32_t(ax)))
                                .param(flag(excl ? 1.0f : 0.0f))
                                .param(flag(rev ? 1.0f : 0.0f))
                                .output(codes_tensor(v.out_code, v.d, os, oo, want))
                                .run())
                    << v.sig << " axis " << ax << " form " << form;
            }
}

// The same "@t" signature as in ReferenceRows, now given float tensors without scale or offset.
// The values are small integers, so the float sums are exact and no tolerance is needed.
TEST(CumSum, GenericClassOnFloats) {
    // Floats through their own interface: axis 3 sums the row, axis 1 (extent 1) copies it.
    const Codes in = {1, 2, 3, 4, 5};
    for (const std::int32_t a : {3, 1}) {
        // Along axis 1 each element is a row of its own, so an inclusive sum returns the input.
        const Codes want = a == 3 ? Codes{1, 3, 6, 10, 15} : in;
        EXPECT_TRUE(
            fx::OpTester("CumSum@t*2.fi.fB*2")
                .param(fx::TensorArg("ff", {1, 1, 1, 5}).data<float>({1, 2, 3, 4, 5}))
                .param(axis(a))
                .param(flag(0.0f))
                .param(flag(0.0f))
                .output(fx::TensorArg("ff", {1, 1, 1, 5}).data<float>(std::vector<float>(want.begin(), want.end())))
                .run())
            << a;
    }
}

TEST(CumSum, ShortOutputsAreRefused) {
    // The output is addressed at the data's coordinates: one smaller than the data is refused untouched.
    EXPECT_TRUE(fx::OpTester("CumSum@fH*2.fi.fB*2")
                    .param(codes_tensor("fH", {1, 1, 3, 1}, 1.0f, 0, {1, 2, 3}))
                    .param(axis(2))
                    .param(flag(0.0f))
                    .param(flag(0.0f))
                    .output(codes_tensor("fH", {1, 1, 2, 1}, 1.0f, 0, {0, 0}))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
}

// --- the crouton vector paths ---

enum class Kind { u8, i32, cast };

// The reference's rule along rows of length n (forward inclusive), for the three type pairs.
std::vector<std::int64_t> model_rows(Kind kind, const std::vector<std::int64_t> &in, std::size_t n, float is,
                                     std::int32_t io, float os, std::int32_t oo) {
    // One int64 vector type holds 8-bit codes as well as int32 values, so the three type pairs
    // share this function. As in scan_rows, the previous output element is the carried state.
    std::vector<std::int64_t> out(in.size());
    // INT32_MAX has no exact float; the nearest one is 2147483648. The test is therefore against
    // that value, and reaching it yields INT32_MAX instead of a conversion that does not fit.
    const auto to_i32 = [](float v) {
        const float r = std::nearbyint(v);
        return r >= 2147483648.0f ? std::int64_t(INT32_MAX) : static_cast<std::int64_t>(r);
    };
    for (std::size_t e = 0; e < in.size(); ++e) {
        const bool first = e % n == 0;
        // Int32 inputs are taken as they are, without scale or offset; 8-bit inputs are turned
        // into real values first, also when the output is int32.
        const float own = kind == Kind::i32 ? float(in[e]) : is * float(in[e] - io);
        if (kind == Kind::u8) {
            const float total = own + (first ? 0.0f : os * float(out[e - 1] - oo));
            out[e] = store(total, os, oo, 255);
        } else if (kind == Kind::i32 && first) {
            // The first int32 element bypasses float: 16777217 would otherwise come out as
            // 16777216.
            out[e] = in[e];
        } else {
            // For int32 output the carried value is the rounded integer, not the real sum. With
            // input scale 0.5 and offset 0, codes 1, 1, 1 give 0.5 each time, rounded to 0 each
            // time, so the result is 0, 0, 0 although the real total is 1.5.
            out[e] = to_i32(own + (first ? 0.0f : float(out[e - 1])));
        }
    }
    return out;
}

fx::TensorArg values(const std::string &code, const Dims &d, float scale, std::int32_t off,
                     const std::vector<std::int64_t> &v) {
    // Int32 tensors get no quantization, so `scale` and `off` are ignored here; callers may pass
    // the same arguments for all three type pairs.
    if (code.back() == 'i') return fx::TensorArg(code, d).data(std::vector<std::int32_t>(v.begin(), v.end()));
    return codes_tensor(code, d, scale, off, Codes(v.begin(), v.end()));
}

// The expected output of a forward inclusive scan along axis `ax` of d, by the row model.
std::vector<std::int64_t> model_axis(Kind kind, const Dims &d, unsigned ax, const std::vector<std::int64_t> &in,
                                     float is, std::int32_t io, float os, std::int32_t oo) {
    // Fixed to rank 4, the rank of the crouton shapes used below. The method is the one in
    // EveryClassAgainstTheModel: gather rows along the axis, scan them, scatter the result back.
    std::vector<std::size_t> stride(4, 1);
    for (int k = 2; k >= 0; --k)
        stride[k] = stride[k + 1] * d[k + 1];
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < in.size(); ++i)
        if ((i / stride[ax]) % d[ax] == 0)
            for (std::size_t s = 0; s < d[ax]; ++s)
                order.push_back(i + s * stride[ax]);
    std::vector<std::int64_t> rows(in.size()), want(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        rows[i] = in[order[i]];
    const auto scanned = model_rows(kind, rows, d[ax], is, io, os, oo);
    for (std::size_t i = 0; i < in.size(); ++i)
        want[order[i]] = scanned[i];
    return want;
}

// Results are compared without a tolerance, so the vector code has to round and clamp at each step
// just as the row model does, also across the tile borders.
TEST(CumSumVector, ScansAlongHeightAndWidthEqualTheReference) {
    std::uint32_t seed = 0xAB1Eu;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFu; };
    struct Variant {
        const char *sig, *out_code, *in_code;
        Kind kind;
    };
    const Variant vs[] = {
        {"CumSum@cB*2.fi.fB*2", "cB", "cB", Kind::u8},    {"CumSum.tcm@CB*2.fi.fB*2", "CB", "CB", Kind::u8},
        {"CumSum@ci*2.fi.fB*2", "ci", "ci", Kind::i32},   {"CumSum.tcm@Ci*2.fi.fB*2", "Ci", "Ci", Kind::i32},
        {"CumSum@ci.cB.fi.fB*2", "ci", "cB", Kind::cast}, {"CumSum.tcm@Ci.CB.fi.fB*2", "Ci", "CB", Kind::cast},
    };
    // H below 8 and from 8 on, W = 5, several tiles along each axis and two depth chunks.
    const Dims shapes[] = {{1, 5, 5, 32}, {2, 11, 5, 40}, {1, 17, 19, 3}};
    for (const Variant &v : vs)
        for (const Dims &d : shapes)
            for (const std::int32_t ax : {1, 2}) {
                const std::size_t n = std::size_t(d[0]) * d[1] * d[2] * d[3];
                std::vector<std::int64_t> in(n);
                // Int32 inputs lie between -90000000 and 106605000. The longest scanned axis has
                // 19 elements, so sums stay between -1710000000 and 2025495000, inside int32;
                // saturation has its own test below.
                for (auto &x : in)
                    x = v.kind == Kind::i32 ? std::int64_t(next()) * 3000 - 90000000 : next() % 256;
                const float is = 0.02f + float(next() % 100) / 100.0f, os = is * (1.0f + float(next() % 40) / 8.0f);
                // Offsets cover the whole byte range, so many codes lie below their offset and
                // read as negative: the sums fall as well as rise and can clamp at either end.
                const std::int32_t io = std::int32_t(next() % 256), oo = std::int32_t(next() % 256);
                const auto want = model_axis(v.kind, d, unsigned(ax), in, is, io, os, oo);
                // Level 1 is needed for the check after the run: warnings are not captured at
                // level 0, and an empty log would then prove nothing.
                support::LogCapture log(1);
                EXPECT_TRUE(fx::OpTester(v.sig)
                                .param(values(v.in_code, d, is, io, in))
                                .param(axis(ax))
                                .param(flag(0.0f))
                                .param(flag(0.0f))
                                .output(values(v.out_code, d, os, oo, want))
                                .run())
                    << v.sig << " axis " << ax << " h " << d[1];
                EXPECT_EQ(log.all().find("cumsum:"), std::string::npos) << log.all(); // the vector path ran
            }
}

TEST(CumSumVector, Int32ScansCopyTheFirstAndSaturate) {
    struct Case {
        std::vector<std::int64_t> in, want;
    };
    // In the first row 16777217 becomes 16777216 as a float; adding 5 gives 16777221, halfway
    // between two floats, which rounds to 16777220. In the last row the sum reaches 2147483648 in
    // float and is held at 2147483647.
    const Case cases[] = {
        {{16777217, 5}, {16777217, 16777220}}, // no predecessor: kept exactly; then a float sum
        {{0, 16777217}, {0, 16777216}},        // a sum passes through single precision
        {{2147483647, 1}, {2147483647, 2147483647}},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(fx::OpTester("CumSum@ci*2.fi.fB*2")
                        .param(values("ci", {1, 1, 2, 1}, 1, 0, c.in))
                        .param(axis(2))
                        .param(flag(0.0f))
                        .param(flag(0.0f))
                        .output(values("ci", {1, 1, 2, 1}, 1, 0, c.want))
                        .run())
            << c.in[0];
}

// A fallback logs its own reason and then the reference's warning, and both are counted. The
// result is compared too, since falling back must not change the numbers.
TEST(CumSumVector, FallbacksWarnOnceAndGiveTheReference) {
    const Codes row = {10, 20, 30};
    struct Case {
        const char *sig;
        std::int32_t axis;
        float excl;
        bool pad_input; // input blocks of another padded shape
        const char *line;
    };
    const std::string ref = "cumsum:184:WARNING:cumsum using reference implementation!\n";
    const Case cases[] = {
        {"CumSum@cB*2.fi.fB*2", 2, 0.0f, true, "cumsum:1012:WARNING:Ooops: bad blocks, falling back to reference...\n"},
        {"CumSum@cB*2.fi.fB*2", 3, 0.0f, false,
         "cumsum:1019:WARNING:Optimized cumsum currently only supported for height and width. Falling back to "
         "reference!\n"},
        {"CumSum@cB*2.fi.fB*2", 2, 1.0f, false,
         "cumsum:1027:WARNING:Optimized cumsum does not yet support exclusive or reverse params. Falling back to "
         "reference!\n"},
        {"CumSum@cB*2.fi.fB*2", 2, 2.0f, false, // any non-zero flag is set
         "cumsum:1027:WARNING:Optimized cumsum does not yet support exclusive or reverse params. Falling back to "
         "reference!\n"},
        {"CumSum@ci*2.fi.fB*2", -1, 0.0f, false,
         "cumsum:1476:WARNING:Optimized cumsum currently only supported for height and width. Falling back to "
         "reference!\n"},
        {"CumSum@ci*2.fi.fB*2", 2, 1.0f, false,
         "cumsum:1484:WARNING:Optimized cumsum does not yet support exclusive or reverse params. Falling back to "
         "reference!\n"},
        {"CumSum@ci.cB.fi.fB*2", 0, 0.0f, false,
         "cumsum:1251:WARNING:vexa_cumsum_cast only supported for cumsum on height or width. Falling back to "
         "reference!\n"},
        {"CumSum@ci.cB.fi.fB*2", 2, 1.0f, false, nullptr},
    };
    for (const Case &c : cases) {
        const std::string sig = c.sig;
        // The two letters after '@' are the output's code. "@cB*2" uses it for the input too,
        // while "@ci.cB" names a separate input code, which the next line looks for.
        const std::string out_code = sig.substr(sig.find('@') + 1, 2);
        const std::string in_code = sig.find(".cB") != std::string::npos ? "cB" : out_code;
        const Kind kind = in_code == out_code ? (out_code == "ci" ? Kind::i32 : Kind::u8) : Kind::cast;
        const Dims d = {1, 1, 3, 1};
        const std::vector<std::int64_t> in(row.begin(), row.end());
        // Along w the rule gives running sums; along the batch or depth (extent 1) a copy; exclusive the zero.
        std::vector<std::int64_t> want =
            c.axis == 2 ? model_rows(kind, in, 3, 1.0f, 0, 1.0f, 0) : model_rows(kind, in, 1, 1.0f, 0, 1.0f, 0);
        // model_rows covers inclusive scans only, so the exclusive result is written out. This
        // fits because each exclusive case here scans axis 2.
        if (c.excl != 0.0f) want = {0, 10, 30};
        fx::TensorArg input = values(in_code, d, 1.0f, 0, in);
        // Only the input is padded, by eight rows in height. Its blocks then no longer match the
        // output's, while the data and the expected sums stay the same.
        if (c.pad_input) input.pad_before({0, 8, 0, 0});
        support::LogCapture log(1);
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(input)
                        .param(axis(c.axis))
                        .param(flag(c.excl))
                        .param(flag(0.0f))
                        .output(values(out_code, d, 1.0f, 0, want))
                        .run())
            << sig << " axis " << c.axis;
        // The null entry is the cast with the exclusive flag: no reason line is checked for it,
        // only the reference's warning below.
        if (c.line != nullptr) {
            EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), c.line), 1) << log.all();
        }
        EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), ref), 1) << log.all();
    }
}

// --- the rank-5 batch scans ---

TEST(CumSumBatch, SlicesCarryTheStoredCodes) {
    struct Case {
        const char *sig;
        Dims d;
        float is, os;
        std::int32_t io, oo;
        Codes in;
        std::vector<std::int64_t> want; // empty: the running sum of the codes, clamped
    };
    // With output offset 128, code 200 alone becomes 328 and is clamped to 255. A batch of one has
    // no predecessor, so {200, 100} gives 255 and 228. In the int32 row the reals are 0, 1 and
    // 1.5; the last result is 3, where model_rows would round 1 + 1.5 = 2.5 to 2, so that model
    // cannot supply these values.
    const Case cases[] = {
        {"CumSum_5d_batch_opt@f5B*2.fi.fB*2", {3, 1, 1, 1, 1}, 1, 1, 0, 0, {200, 100, 1}, {200, 255, 255}},
        {"CumSum_5d_batch_opt@f5B*2.fi.fB*2", {2, 1, 1, 1, 1}, 1, 1, 0, 128, {200, 100}, {255, 255}},
        {"CumSum_5d_batch_opt@f5B*2.fi.fB*2", {1, 1, 1, 1, 2}, 1, 1, 0, 128, {200, 100}, {255, 228}},
        {"CumSum_5d_batch_opt@f5i.f5B.fi.fB*2", {3, 1, 1, 1, 1}, 0.5f, 1, 10, 0, {10, 12, 13}, {0, 1, 3}},
    };
    for (const Case &c : cases) {
        const std::string out_code = std::string(c.sig).find("@f5i") != std::string::npos ? "f5i" : "f5B";
        EXPECT_TRUE(fx::OpTester(c.sig)
                        .input(codes_tensor("f5B", c.d, c.is, c.io, c.in))
                        .param(axis(0))
                        .param(flag(1.0f)) // not read
                        .param(flag(0.0f))
                        .output(values(out_code, c.d, c.os, c.oo, c.want))
                        .guard_buffers()
                        .run())
            << c.sig << " " << c.want.back();
    }
    // Slices of 127, 128 and 129 codes over three batches: the running sums, exact at ratio 1.
    for (const std::uint32_t s : {127u, 128u, 129u})
        for (const bool wide : {false, true}) {
            Codes in(3 * s);
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = static_cast<std::uint32_t>((i * 37) % 90);
            // Element i adds the result one slice earlier, which is the same position in the
            // previous batch. The 8-bit clamp does take effect: at slice 129, codes 83, 86 and 89
            // add up to 258 and are stored as 255.
            std::vector<std::int64_t> want(in.size());
            for (std::size_t i = 0; i < in.size(); ++i)
                want[i] = std::min<std::int64_t>((i >= s ? want[i - s] : 0) + in[i], wide ? INT32_MAX : 255);
            const std::string sig = wide ? "CumSum_5d_batch_opt@f5i.f5B.fi.fB*2" : "CumSum_5d_batch_opt@f5B*2.fi.fB*2";
            EXPECT_TRUE(fx::OpTester(sig)
                            .input(codes_tensor("f5B", {3, 1, 1, 1, s}, 1.0f, 0, in))
                            .param(axis(0))
                            .param(flag(0.0f))
                            .param(flag(0.0f))
                            .output(values(wide ? "f5i" : "f5B", {3, 1, 1, 1, s}, 1.0f, 0, want))
                            .guard_buffers()
                            .run())
                << sig << " slice " << s;
        }
}

// An axis other than 0 has to end in status 98 with the output still zero; running sums of these
// inputs would start with 1.
TEST(CumSumBatch, AxisOtherThanBatchFails) {
    for (const char *sig : {"CumSum_5d_batch_opt@f5B*2.fi.fB*2", "CumSum_5d_batch_opt@f5i.f5B.fi.fB*2"}) {
        const bool wide = std::string(sig).find("f5i") != std::string::npos;
        // The message is an error, expected even at capture level 0, where warnings are left out.
        support::LogCapture log(0);
        EXPECT_TRUE(fx::OpTester(sig)
                        .input(codes_tensor("f5B", {2, 1, 1, 1, 3}, 1.0f, 0, {1, 2, 3, 4, 5, 6}))
                        .param(axis(1))
                        .param(flag(0.0f))
                        .param(flag(0.0f))
                        .output(values(wide ? "f5i" : "f5B", {2, 1, 1, 1, 3}, 1.0f, 0, {0, 0, 0, 0, 0, 0}))
                        .expect_status(98)
                        .compare_on_failure()
                        .run());
        // The number in the message depends on the output type, 488 for int32 and 385 for 8-bit,
        // so a match also shows which of the two implementations reported it.
        EXPECT_TRUE(
            log.contains(std::string("cumsum:") + (wide ? "488" : "385") + "::ERROR:Axis should be 0 but it is 1\n"))
            << log.all();
    }
}

} // namespace
