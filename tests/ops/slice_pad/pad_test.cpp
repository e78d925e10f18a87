// Constant padding from restored graphs: the border holds the fill quantized with the output's parameters,
// the interior the input's codes requantized to them, with expected codes computed here exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using U4 = std::vector<std::uint32_t>;

// Round half to even of a rational n / d (d > 0), clamped to [lo, hi].
long round_even(long long n, long long d, long lo, long hi) {
    long long q = n >= 0 ? n / d : -((-n + d - 1) / d); // floor
    const long long r2 = 2 * (n - q * d);               // 2 x remainder, in [0, 2d)
    if (r2 > d || (r2 == d && q % 2 != 0)) ++q;
    return static_cast<long>(std::max<long long>(lo, std::min<long long>(hi, q)));
}

TensorArg paddings(const std::vector<float> &pairs) {
    return TensorArg("ff", {1, 1, 4, 2}).data(pairs);
}

struct Case {
    const char *what;
    U4 in;
    std::vector<float> pads; // (before, after) per dim
    U4 out;
    // Quantization as scale = sn / 8: in (sn, offset), out (sn, offset).
    int in_sn, in_off, out_sn, out_off;
    float value; // fill of Pad_value (Pad fills 0)
};

// Expected 8-bit codes: copies requantized, the fill quantized, both rounded half to even.
std::vector<std::uint8_t> expected_u8(const Case &c, const std::vector<std::uint8_t> &in, float v) {
    std::vector<std::uint8_t> out;
    const long b[4] = {std::max(0L, long(c.pads[0])), std::max(0L, long(c.pads[2])), std::max(0L, long(c.pads[4])),
                       std::max(0L, long(c.pads[6]))};
    // fill: v x 8 / out_sn + out_off, v exact in eighths in every case below
    const long fill = round_even(static_cast<long long>(std::lround(v * 8)), c.out_sn, -1000000, 1000000) + c.out_off;
    for (long i0 = 0; i0 < long(c.out[0]); ++i0)
        for (long i1 = 0; i1 < long(c.out[1]); ++i1)
            for (long i2 = 0; i2 < long(c.out[2]); ++i2)
                for (long i3 = 0; i3 < long(c.out[3]); ++i3) {
                    const long x[4] = {i0 - b[0], i1 - b[1], i2 - b[2], i3 - b[3]};
                    bool inside = true;
                    for (int k = 0; k < 4; ++k)
                        inside = inside && x[k] >= 0 && x[k] < long(c.in[k]);
                    long code = fill;
                    if (inside) {
                        const std::size_t at = ((std::size_t(x[0]) * c.in[1] + x[1]) * c.in[2] + x[2]) * c.in[3] + x[3];
                        code = round_even((long long)(in[at] - c.in_off) * c.in_sn, c.out_sn, -1000000, 1000000) +
                               c.out_off;
                    }
                    out.push_back(std::uint8_t(std::max(0L, std::min(255L, code))));
                }
    return out;
}

const Case kCases[] = {
    {"amounts 0: a requantized copy", {1, 3, 4, 5}, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 3, 4, 5}, 3, 20, 5, 100, 0},
    {"zero point 128", {1, 2, 3, 4}, {0, 0, 1, 1, 2, 0, 0, 3}, {1, 4, 5, 7}, 4, 128, 4, 128, 0},
    {"value 1.5 at scale 0.5, offset 10", {2, 3, 3, 2}, {1, 0, 0, 2, 1, 1, 0, 1}, {3, 5, 5, 3}, 4, 0, 4, 10, 1.5f},
    {"value 1000 saturates", {1, 2, 2, 2}, {0, 0, 1, 1, 1, 1, 0, 0}, {1, 4, 4, 2}, 4, 0, 4, 10, 1000.0f},
    {"entries -3 and 2.9", {1, 2, 3, 3}, {-3, 0, 2.9f, 0, 0, -1, 0, 1}, {1, 4, 3, 4}, 2, 7, 2, 7, 0.5f},
    {"batch extent 0", {0, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 2, 2, 2}, 2, 0, 2, 0, 0},
};

TEST(Pad, EightBitCodesFollowTheExactMeaning) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> in(std::size_t(c.in[0]) * c.in[1] * c.in[2] * c.in[3]);
        for (std::size_t k = 0; k < in.size(); ++k)
            in[k] = std::uint8_t(k * 37 + 11);
        // A crouton tensor of no batch has no blocks to compose: the flat form shows that case.
        const bool blocks = c.in[0] > 0;
        for (const char *sig : {"Pad@fB*2.t", "Pad@cB*2.t"}) {
            const std::string code = std::string(sig).substr(4, 2);
            if (!blocks && code == "cB") continue;
            EXPECT_TRUE(
                fx::OpTester(sig)
                    .param(TensorArg(code, c.in).quant(c.in_sn / 8.0f, c.in_off).data(in))
                    .param(paddings(c.pads))
                    .output(TensorArg(code, c.out).quant(c.out_sn / 8.0f, c.out_off).data(expected_u8(c, in, 0)))
                    .run())
                << sig;
        }
        if (!blocks) continue;
        EXPECT_TRUE(
            fx::OpTester("Pad_value@cB*2.t*2")
                .param(TensorArg("cB", c.in).quant(c.in_sn / 8.0f, c.in_off).data(in))
                .param(paddings(c.pads))
                .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({c.value}))
                .output(TensorArg("cB", c.out).quant(c.out_sn / 8.0f, c.out_off).data(expected_u8(c, in, c.value)))
                .run());
    }
}

TEST(Pad, FillsOfTheOtherElementTypes) {
    const U4 in = {1, 1, 2, 1}, out = {1, 1, 4, 1};
    const std::vector<float> pads = {0, 0, 0, 0, 1, 1, 0, 0};
    // fp16: 70000 overflows to +infinity; the copied values keep their bits.
    EXPECT_TRUE(fx::OpTester("Pad_value@fe*2.t*2")
                    .param(TensorArg("fe", in).data<std::uint16_t>({0x3C00, 0xC500}))
                    .param(paddings(pads))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({70000.0f}))
                    .output(TensorArg("fe", out).data<std::uint16_t>({0x7C00, 0x3C00, 0xC500, 0x7C00}))
                    .run());
    EXPECT_TRUE(fx::OpTester("Pad@fs*2.t")
                    .param(TensorArg("fs", in).quant(1.0f, 0).data<std::int32_t>({-5, 123456}))
                    .param(paddings(pads))
                    .output(TensorArg("fs", out).quant(1.0f, 0).data<std::int32_t>({0, -5, 123456, 0}))
                    .run());
    EXPECT_TRUE(fx::OpTester("Pad_value@ff*2.t*2")
                    .param(TensorArg("ff", in).data<float>({2.5f, -1.0f}))
                    .param(paddings(pads))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({7.25f}))
                    .output(TensorArg("ff", out).data<float>({7.25f, 2.5f, -1.0f, 7.25f}))
                    .run());
    EXPECT_TRUE(fx::OpTester("Pad_value@t*4")
                    .param(TensorArg("ff", in).data<float>({2.5f, -1.0f}))
                    .param(paddings(pads))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({-3.0f}))
                    .output(TensorArg("ff", out).data<float>({-3.0f, 2.5f, -1.0f, -3.0f}))
                    .run());
}

// 32-bit codes requantized on the way (input scale 1/2, output 1/4: each code doubles, saturating past the
// 32-bit range), over a vector padded in depth as a product's bias is and a tensor padded in every dim.
TEST(Pad, ThirtyTwoBitCodesFollowTheExactMeaning) {
    struct Shape {
        U4 in;
        std::vector<float> pads;
        U4 out;
    };
    const Shape shapes[] = {{{1, 1, 1, 130}, {0, 0, 0, 0, 0, 0, 0, 30}, {1, 1, 1, 160}},
                            {{1, 2, 3, 5}, {1, 0, 1, 1, 0, 1, 2, 0}, {2, 4, 4, 7}}};
    support::Rng g(0x9AD);
    for (const Shape &c : shapes) {
        std::vector<std::int32_t> in(std::size_t(c.in[0]) * c.in[1] * c.in[2] * c.in[3]);
        for (auto &v : in)
            v = g.uniform<std::int32_t>(-1000000, 1000000);
        in[0] = 1 << 30;
        in[1] = -(1 << 30);
        std::vector<std::int32_t> want;
        for (std::uint32_t o0 = 0; o0 < c.out[0]; ++o0)
            for (std::uint32_t o1 = 0; o1 < c.out[1]; ++o1)
                for (std::uint32_t o2 = 0; o2 < c.out[2]; ++o2)
                    for (std::uint32_t o3 = 0; o3 < c.out[3]; ++o3) {
                        const long x[4] = {long(o0) - long(c.pads[0]), long(o1) - long(c.pads[2]),
                                           long(o2) - long(c.pads[4]), long(o3) - long(c.pads[6])};
                        bool inside = true;
                        for (int k = 0; k < 4; ++k)
                            inside = inside && x[k] >= 0 && x[k] < long(c.in[k]);
                        std::int64_t code = 0;
                        if (inside)
                            code = 2 * std::int64_t{in[((x[0] * c.in[1] + x[1]) * c.in[2] + x[2]) * c.in[3] + x[3]]};
                        want.push_back(static_cast<std::int32_t>(
                            std::max<std::int64_t>(INT32_MIN, std::min<std::int64_t>(INT32_MAX, code))));
                    }
        EXPECT_TRUE(fx::OpTester("Pad@fs*2.t")
                        .param(TensorArg("fs", c.in).quant(0.5f, 0).data(in))
                        .param(paddings(c.pads))
                        .output(TensorArg("fs", c.out).quant(0.25f, 0).data(want))
                        .run());
    }
}

// The generic forms on flat tensors, whole rows at a time where the element types allow it, against the
// meaning worked out here per element: every output position either a copied input element, read as a real
// and written with the output's quantization, or the fill. Scales are eighths over a power of two, so the
// reals and products are exact and the rounding is decided in integers.
struct GenericType {
    const char *code;
    unsigned bytes;
    bool quantized, is_signed;
};
constexpr GenericType kU8{"fB", 1, true, false}, kI8{"fb", 1, true, true}, kU16{"fH", 2, true, false},
    kI16{"fh", 2, true, true}, kS32{"fs", 4, true, true}, kF32{"ff", 4, false, true}, kI32{"fi", 4, false, true};

struct GenericPair {
    GenericType in, out;
    int in_sn, in_off, out_sn, out_off; // scale = sn / 8; out_sn a power of two
};

long code_of(const GenericType &t, const std::vector<std::uint8_t> &b, std::size_t i) {
    if (t.bytes == 1) return t.is_signed ? long(std::int8_t(b[i])) : long(b[i]);
    if (t.bytes == 2) {
        std::uint16_t v;
        std::memcpy(&v, &b[2 * i], 2);
        return t.is_signed ? long(std::int16_t(v)) : long(v);
    }
    std::int32_t v;
    std::memcpy(&v, &b[4 * i], 4);
    return v;
}
void put_code(const GenericType &t, std::vector<std::uint8_t> &b, long v) {
    if (t.quantized && t.bytes < 4) {
        const long lo = t.is_signed ? -(1L << (8 * t.bytes - 1)) : 0,
                   hi = t.is_signed ? -lo - 1 : (1L << (8 * t.bytes)) - 1;
        v = std::max(lo, std::min(hi, v));
    }
    std::uint8_t w[4];
    const std::uint32_t u = static_cast<std::uint32_t>(v);
    std::memcpy(w, &u, 4);
    b.insert(b.end(), w, w + t.bytes);
}

// Expected output bytes; value is a whole number of eighths.
std::vector<std::uint8_t> expected_generic(const GenericPair &p, const U4 &id, const std::vector<long> &pads,
                                           const U4 &od, const std::vector<std::uint8_t> &in, float value) {
    std::vector<std::uint8_t> out;
    auto requant = [&](long long eighths)
        -> long { // a real of eighths / 8 written to the output: the offset added before rounding
        if (!p.out.quantized) return round_even(eighths, 8, -(1L << 40), 1L << 40);
        return round_even(eighths + (long long)p.out_off * p.out_sn, p.out_sn, -(1L << 40), 1L << 40);
    };
    for (long i0 = 0; i0 < long(od[0]); ++i0)
        for (long i1 = 0; i1 < long(od[1]); ++i1)
            for (long i2 = 0; i2 < long(od[2]); ++i2)
                for (long i3 = 0; i3 < long(od[3]); ++i3) {
                    const long x[4] = {i0 - pads[0], i1 - pads[2], i2 - pads[4], i3 - pads[6]};
                    bool inside = true;
                    for (int k = 0; k < 4; ++k)
                        inside = inside && x[k] >= 0 && x[k] < long(id[k]);
                    if (!inside) {
                        if (p.out.code == std::string("ff")) {
                            std::uint32_t bits;
                            std::memcpy(&bits, &value, 4);
                            put_code(p.out, out, long(bits));
                        } else {
                            put_code(p.out, out, requant(std::llround(value * 8)));
                        }
                        continue;
                    }
                    const std::size_t at = ((std::size_t(x[0]) * id[1] + x[1]) * id[2] + x[2]) * id[3] + x[3];
                    if (p.in.code == std::string("ff")) { // floats keep their bits
                        put_code(p.out, out, code_of(p.in, in, at));
                        continue;
                    }
                    const long q = code_of(p.in, in, at);
                    put_code(p.out, out, requant(p.in.quantized ? (q - p.in_off) * p.in_sn : q * 8));
                }
    return out;
}

// Input bytes of the type: codes over the whole range, floats of any finite or special value.
std::vector<std::uint8_t> generic_input(support::Rng &rng, const GenericType &t, std::size_t n) {
    std::vector<std::uint8_t> b;
    for (std::size_t i = 0; i < n; ++i) {
        long v;
        if (t.code == std::string("ff"))
            v = long(rng.uniform<std::uint32_t>(0, 0xFFFFFFFFu));
        else if (t.bytes == 4)
            v = rng.uniform<long>(-(1L << 20), 1L << 20); // exact as a float and after a scale of eighths
        else if (t.is_signed)
            v = rng.uniform<long>(-(1L << (8 * t.bytes - 1)), (1L << (8 * t.bytes - 1)) - 1);
        else
            v = rng.uniform<long>(0, (1L << (8 * t.bytes)) - 1);
        put_code(t, b, v);
    }
    return b;
}

void run_generic(const GenericPair &p, const U4 &id, const std::vector<long> &pads, float value) {
    U4 od(4);
    for (int k = 0; k < 4; ++k)
        od[k] = id[k] + std::uint32_t(pads[2 * k] + pads[2 * k + 1]);
    static support::Rng rng(0x9ad5u);
    const std::vector<std::uint8_t> in = generic_input(rng, p.in, std::size_t(id[0]) * id[1] * id[2] * id[3]);
    std::vector<float> table(pads.begin(), pads.end());
    auto arg = [](const GenericType &t, const U4 &dims, int sn, int off) {
        TensorArg a(t.code, dims);
        if (t.quantized) a.quant(sn / 8.0f, off);
        return a;
    };
    TensorArg data = arg(p.in, id, p.in_sn, p.in_off);
    data.bytes(in);
    TensorArg expect0 = arg(p.out, od, p.out_sn, p.out_off), expectv = expect0;
    expect0.bytes(expected_generic(p, id, pads, od, in, 0.0f));
    expectv.bytes(expected_generic(p, id, pads, od, in, value));
    EXPECT_TRUE(fx::OpTester("Pad@t*3").param(data).param(paddings(table)).output(expect0).run());
    EXPECT_TRUE(fx::OpTester("Pad_value@t*4")
                    .param(data)
                    .param(paddings(table))
                    .param(TensorArg("ff", {1, 1, 1, 1}).data<float>({value}))
                    .output(expectv)
                    .run());
}

const GenericPair kGenericPairs[] = {
    {kU8, kU8, 8, 0, 8, 0},                               // codes unchanged: whole copies
    {kI8, kI8, 3, -5, 4, 7},                              // requantized through a table of codes
    {kU8, kI8, 5, 130, 2, -3},                            // one-byte codes of the other signedness
    {kI8, kU8, 8, 0, 8, 128},   {kF32, kF32, 8, 0, 8, 0}, // bits copied
    {kU16, kU16, 3, 100, 8, 9},                           // the element form
    {kI16, kI16, 8, 0, 8, 0},   {kS32, kS32, 5, 11, 2, -4}, {kI32, kI32, 8, 0, 8, 0}, {kU8, kS32, 8, 3, 16, 0},
};

TEST(PadGeneric, RowsOfFlatTensorsGiveTheElementMeaning) {
    support::Rng rng(0x51d3u);
    for (const GenericPair &p : kGenericPairs) {
        SCOPED_TRACE(std::string(p.in.code) + " -> " + p.out.code);
        // Every axis with and without padding on each side, seeded shapes of one element and more.
        for (unsigned mask = 0; mask < 256; mask += 1 + rng.uniform<unsigned>(0, 6)) {
            U4 id(4);
            std::vector<long> pads(8);
            for (int k = 0; k < 4; ++k) {
                id[k] = rng.uniform<std::uint32_t>(1, k < 2 ? 3 : 9);
                for (int s = 0; s < 2; ++s)
                    pads[2 * k + s] = (mask >> (2 * k + s)) & 1 ? rng.uniform<long>(1, 3) : 0;
            }
            SCOPED_TRACE("mask " + std::to_string(mask));
            run_generic(p, id, pads, rng.uniform<int>(-40, 40) / 8.0f);
        }
    }
}

TEST(PadGeneric, EdgeShapes) {
    struct Edge {
        const char *what;
        U4 in;
        std::vector<long> pads;
    };
    const Edge edges[] = {
        {"no padding: a copy", {2, 3, 4, 5}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"depth only", {1, 2, 3, 1}, {0, 0, 0, 0, 0, 0, 2, 3}},
        {"width only, one column", {1, 1, 1, 4}, {0, 0, 0, 0, 3, 1, 0, 0}},
        {"batch and height only", {1, 1, 2, 2}, {2, 1, 1, 2, 0, 0, 0, 0}},
        {"one element", {1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"the attention's key weights", {1, 1, 128, 256}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"rows padded to 32, depth to 4", {1, 1, 30, 9}, {0, 0, 0, 0, 0, 2, 0, 3}},
    };
    for (const Edge &e : edges) {
        SCOPED_TRACE(e.what);
        for (const GenericPair &p : {kGenericPairs[0], kGenericPairs[1], kGenericPairs[4], kGenericPairs[5]}) {
            SCOPED_TRACE(std::string(p.in.code) + " -> " + p.out.code);
            run_generic(p, e.in, e.pads, -2.5f);
        }
    }
}

// Amounts whose extent is not the prepared output's, and a paddings table without its eight entries, are
// refused before anything is written.
TEST(Pad, AmountsThatDisagreeWithTheOutputAreRefused) {
    const U4 in = {1, 2, 2, 2};
    for (const char *sig : {"Pad@fB*2.t", "Pad@cB*2.t", "Pad@cH*2.t", "Pad@ff*2.t"}) {
        const std::string code = std::string(sig).substr(4, 2);
        TensorArg data(code, in);
        data.bytes(std::vector<std::uint8_t>(data.storage_bytes(), 1));
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(data)
                        .param(paddings({0, 0, 5, 5, 0, 0, 0, 0}))
                        .output(TensorArg(code, {1, 3, 2, 2}))
                        .expect_status(2)
                        .run())
            << sig;
        EXPECT_TRUE(fx::OpTester(sig)
                        .param(data)
                        .param(TensorArg("ff", {1, 1, 3, 2}).data<float>({0, 0, 0, 0, 0, 0}))
                        .output(TensorArg(code, in))
                        .expect_status(-1)
                        .run())
            << sig;
    }
}

} // namespace
