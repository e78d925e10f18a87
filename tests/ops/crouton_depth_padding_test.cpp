// Crouton operators that walk their tensors tile by tile, on storages whose valid channels start past
// the first channel of a depth block (front depth padding): the same padding on both tensors, padding on
// the input only or on the output only, and paddings that put the last valid channels in a depth block of
// their own. Every valid channel of the output is compared with the operator's meaning at the same
// channel of the inputs (binary operators with each input placed on its own): sign, rectifier clamp, table
// lookup, floor and round of 16-bit codes, the 16-bit natural logarithm, layout changes between flat and
// crouton, the 16-bit absolute value, arctangent, cosine, ceiling and hard swish, quantization,
// dequantization and casts, comparisons (also against one value per position, broadcast along depth),
// logical and, fp16 sum and product, quantized add and division, the saturating add, select, the linear
// clip, a slice in depth, and the fp16, 8-bit and 16-bit rectifiers with slopes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "models/linearclip_params.h"
#include "models/prelu_params.h"
#include "support/dims.h"
#include "support/ewise_param_writer.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::count;
using fx::Dims;

fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

bool wide(const std::string &code) {
    return code[1] == 'H';
}

// Codes from lo to hi (inclusive), one, two or four bytes each, quantized (s, z).
fx::TensorArg codes(const std::string &code, const Dims &d, float s, std::int32_t z, std::uint32_t lo, std::uint32_t hi,
                    support::Rng &rng) {
    fx::TensorArg t = fx::TensorArg(code, d).quant(s, z);
    std::vector<std::uint32_t> v(count(d));
    for (auto &x : v)
        x = lo + rng() % (hi - lo + 1);
    switch (t.facts().element_bytes) {
    case 1:
        return t.data(std::vector<std::uint8_t>(v.begin(), v.end()));
    case 2:
        return t.data(std::vector<std::uint16_t>(v.begin(), v.end()));
    default:
        return t.data(v);
    }
}

// Element i's code, of any width.
std::uint32_t code_at(const fx::TensorArg &x, std::size_t i) {
    switch (x.facts().element_bytes) {
    case 1:
        return x.get<std::uint8_t>(i);
    case 2:
        return x.get<std::uint16_t>(i);
    default:
        return x.get<std::uint32_t>(i);
    }
}

// Output code i from the input's code i.
fx::OpTester::Reference each_code(std::function<std::uint32_t(std::uint32_t)> f) {
    return [f](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        const bool w = wide(out[0].code());
        for (std::size_t i = 0; i < out[0].elements(); ++i) {
            const std::uint32_t x = w ? in[0].get<std::uint16_t>(i) : in[0].get<std::uint8_t>(i);
            if (w)
                out[0].set(i, static_cast<std::uint16_t>(f(x)));
            else
                out[0].set(i, static_cast<std::uint8_t>(f(x)));
        }
    };
}

// One operator on one placement pair: its signature, the tester with operands and model at dims d.
struct OpForm {
    const char *signature;
    std::function<fx::OpTester(const std::string &sig, const Dims &d, support::Rng &rng, const Dims &in_pads,
                               const Dims &out_pads)>
        make;
};

// Pads go to the crouton operands only: a flat tensor's valid region is its whole storage.
fx::TensorArg placed(fx::TensorArg t, const Dims &pads) {
    if (t.facts().blocked()) t.pad_before(pads);
    return t;
}

fx::OpTester unary(const std::string &sig, fx::TensorArg in, fx::TensorArg out, const Dims &in_pads,
                   const Dims &out_pads) {
    in = placed(std::move(in), in_pads);
    out = placed(std::move(out), out_pads);
    fx::OpTester t(sig);
    t.param(in);
    t.output(out);
    return t;
}

// Sign against the input's offset, to the output's codes of +1, 0 and -1 (scale 1/2, offset z: z+2, z, z-2).
OpForm sign_form(const char *sig) {
    return {sig, [](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                const bool w = wide(fx::signature_codes(s)->at(0));
                const std::int32_t zi = w ? 30000 : 100, zo = w ? 20000 : 60;
                const std::string code = fx::signature_codes(s)->at(0);
                fx::OpTester t = unary(s, codes(code, d, 0.5f, zi, zi - 2, zi + 2, rng),
                                       fx::TensorArg(code, d).quant(0.5f, zo), ip, op);
                t.reference(each_code([zi, zo](std::uint32_t x) {
                    return std::uint32_t(std::int32_t(x) > zi ? zo + 2 : std::int32_t(x) < zi ? zo - 2 : zo);
                }));
                return t;
            }};
}

// The rectifier clamp to [-0.5, 0.7] in a shared quantization (scale 0.05, offset 100): codes 90 to 114.
OpForm relu_form() {
    return {"ReluMinMax@cB*2.t*2",
            [](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                fx::OpTester t =
                    unary(s, codes("cB", d, 0.05f, 100, 0, 255, rng), fx::TensorArg("cB", d).quant(0.05f, 100), ip, op);
                t.param(scalar(-0.5f)).param(scalar(0.7f));
                t.reference(each_code([](std::uint32_t x) { return std::min(std::max(x, 90u), 114u); }));
                return t;
            }};
}

// A table whose byte for code c is 255 - c, in the table's order: byte k serves code
// (k & 0x80) | (k & 1) << 6 | (k >> 1) & 0x3F.
OpForm table_form(const char *sig) {
    return {sig, [](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                std::vector<std::uint8_t> table(256);
                for (unsigned k = 0; k < 256; ++k)
                    table[k] = static_cast<std::uint8_t>(255u - ((k & 0x80u) | (k & 1u) << 6 | ((k >> 1) & 0x3Fu)));
                const std::string code = fx::signature_codes(s)->at(0);
                fx::OpTester t =
                    unary(s, codes(code, d, 0.05f, 128, 0, 255, rng), fx::TensorArg(code, d).quant(0.05f, 128), ip, op);
                t.param(fx::TensorArg("fB", {1, 1, 1, 256}).data(table));
                t.reference(each_code([](std::uint32_t x) { return 255u - x; }));
                return t;
            }};
}

// Floor or round (halves to even) of x = (q - 32768) / 4 to whole output steps of 1 at offset 32768 (all exact in
// binary).
OpForm integer_form(const char *sig, bool round) {
    return {sig, [round](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                const std::string code = fx::signature_codes(s)->at(0);
                fx::OpTester t = unary(s, codes(code, d, 0.25f, 32768, 32768 - 4000, 32768 + 4000, rng),
                                       fx::TensorArg(code, d).quant(1.0f, 32768), ip, op);
                t.reference(each_code([round](std::uint32_t q) {
                    const double x = (double(q) - 32768) / 4;
                    return std::uint32_t(32768 + (round ? std::nearbyint(x) : std::floor(x)));
                }));
                return t;
            }};
}

// ln x of x = q / 256 (q from 256 to 65535: 0 to 5.55) to output scale 1/8192, offset 0, within two codes.
OpForm log_form(const char *sig) {
    return {sig, [](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                const std::string code = fx::signature_codes(s)->at(0);
                fx::OpTester t = unary(s, codes(code, d, 1.0f / 256, 0, 256, 65535, rng),
                                       fx::TensorArg(code, d).quant(1.0f / 8192, 0), ip, op);
                t.within([](const std::vector<fx::TensorArg> &in) {
                    fx::OpTester::RealBounds b;
                    for (std::size_t i = 0; i < in[0].elements(); ++i) {
                        b.want.push_back(std::log(double(in[0].get<std::uint16_t>(i)) / 256));
                        b.allowed.push_back(2.0 / 8192);
                    }
                    return b;
                });
                return t;
            }};
}

// A layout change moves every element unchanged: random bytes of any element width, compared bit for bit.
OpForm copy_form(const char *sig) {
    return {sig, [](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                const auto c = *fx::signature_codes(s);
                fx::TensorArg in = fx::TensorArg(c[1], d).quant(0.05f, 128);
                std::vector<std::uint8_t> bytes(in.storage_bytes());
                for (auto &b : bytes)
                    b = static_cast<std::uint8_t>(rng());
                in.bytes(bytes);
                fx::OpTester t = unary(s, in, fx::TensorArg(c[0], d).quant(0.05f, 128), ip, op);
                t.reference([](const std::vector<fx::TensorArg> &i, std::vector<fx::TensorArg> &o) {
                    o[0].raw() = i[0].raw();
                });
                return t;
            }};
}

// A 16-bit function of the real value: codes lo to hi of scale si at offset 32768 into scale so at offset
// zo, each within `steps` output steps of f.
OpForm real_form(const char *sig, float si, std::uint32_t lo, std::uint32_t hi, float so, std::int32_t zo,
                 double (*f)(double), double steps) {
    return {sig, [=](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                const std::string code = fx::signature_codes(s)->at(0);
                fx::OpTester t =
                    unary(s, codes(code, d, si, 32768, lo, hi, rng), fx::TensorArg(code, d).quant(so, zo), ip, op);
                t.within([=](const std::vector<fx::TensorArg> &in) {
                    fx::OpTester::RealBounds b;
                    for (std::size_t i = 0; i < in[0].elements(); ++i) {
                        b.want.push_back(f(in[0].real(i)));
                        b.allowed.push_back(steps * so);
                    }
                    return b;
                });
                return t;
            }};
}

double magnitude(double x) {
    return std::fabs(x);
}
double arctangent(double x) {
    return std::atan(x);
}
double cosine(double x) {
    return std::cos(x);
}
double ceiling(double x) {
    return std::ceil(x);
}
double hard_swish(double x) {
    return x * std::min(std::max(x + 3, 0.0), 6.0) / 6;
}

// Random operands: float32 values in [lo, hi]; fp16 values of either sign and magnitude 2^-5 to 2.
fx::TensorArg floats(const std::string &code, const Dims &d, double lo, double hi, support::Rng &rng) {
    std::vector<float> v(count(d));
    for (auto &x : v)
        x = static_cast<float>(lo + (hi - lo) * double(rng() % 1000001) / 1000000);
    return fx::TensorArg(code, d).data(v);
}
fx::TensorArg halves(const std::string &code, const Dims &d, support::Rng &rng) {
    std::vector<std::uint16_t> v(count(d));
    for (auto &h : v)
        h = static_cast<std::uint16_t>((rng() & 1u) << 15 | (10u + rng() % 6) << 10 | (rng() & 0x3FFu));
    return fx::TensorArg(code, d).data(v);
}

using Operand = std::function<fx::TensorArg(const std::string &code, const Dims &d, support::Rng &rng)>;
using Tolerance = double (*)(double want, double out_scale);

// A conversion between operands of any element types, judged by real value: the output (scale so,
// offset zo when quantized) within tol of f of the input's real value.
OpForm convert_form(const char *sig, Operand input, float so, std::int32_t zo, double (*f)(double), Tolerance tol) {
    return {sig, [=](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                const auto c = *fx::signature_codes(s);
                fx::OpTester t = unary(s, input(c[1], d, rng), fx::TensorArg(c[0], d).quant(so, zo), ip, op);
                t.within([=](const std::vector<fx::TensorArg> &in) {
                    fx::OpTester::RealBounds b;
                    for (std::size_t i = 0; i < in[0].elements(); ++i) {
                        b.want.push_back(f(in[0].real(i)));
                        b.allowed.push_back(tol(b.want.back(), so));
                    }
                    return b;
                });
                return t;
            }};
}

Operand float_operand(double lo, double hi) {
    return [=](const std::string &code, const Dims &d, support::Rng &rng) { return floats(code, d, lo, hi, rng); };
}
Operand half_operand() {
    return halves;
}
Operand code_operand(float s, std::int32_t z, std::uint32_t lo, std::uint32_t hi) {
    return [=](const std::string &code, const Dims &d, support::Rng &rng) { return codes(code, d, s, z, lo, hi, rng); };
}

double same(double x) {
    return x;
}
double truncated(double x) {
    return std::trunc(x);
}
double nonzero(double x) {
    return x != 0 ? 1 : 0;
}
double exact(double, double) {
    return 0;
}
double one_step(double, double so) {
    return so;
}
double float_rounding(double want, double) {
    return std::fabs(want) * 1e-6;
}
double half_rounding(double want, double) {
    return std::fabs(want) * 0x1p-11;
}
// The 8-bit dequantizers go through half precision (the fp16 scale, or a table of fp16 accuracy).
double half_arithmetic(double want, double) {
    return std::fabs(want) * 0x1p-9;
}

// A binary operator on codes lo to hi (quantized 0.5, offset z alike on both inputs) with output code
// f(a, b); one input placed as the output, the other (a, or b with b_placed) by the input placement.
OpForm binary_form(const char *sig, bool b_placed, std::uint32_t lo, std::uint32_t hi, std::int32_t z,
                   std::uint32_t (*f)(std::uint32_t a, std::uint32_t b, std::int32_t z)) {
    return {sig, [=](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                const auto c = *fx::signature_codes(s);
                fx::OpTester t(s);
                t.param(placed(codes(c[1], d, 0.5f, z, lo, hi, rng), b_placed ? op : ip));
                t.param(placed(codes(c[2], d, 0.5f, z, lo, hi, rng), b_placed ? ip : op));
                t.output(placed(fx::TensorArg(c[0], d).quant(1.0f, 0), op));
                t.reference([=](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
                    for (std::size_t i = 0; i < out[0].elements(); ++i) {
                        const std::uint32_t r = f(code_at(in[0], i), code_at(in[1], i), z);
                        if (wide(out[0].code()))
                            out[0].set(i, static_cast<std::uint16_t>(r));
                        else
                            out[0].set(i, static_cast<std::uint8_t>(r));
                    }
                });
                return t;
            }};
}

std::uint32_t less(std::uint32_t a, std::uint32_t b, std::int32_t) {
    return a < b ? 1 : 0;
}
std::uint32_t greater_equal(std::uint32_t a, std::uint32_t b, std::int32_t) {
    return a >= b ? 1 : 0;
}
std::uint32_t both_true(std::uint32_t a, std::uint32_t b, std::int32_t z) {
    return std::int32_t(a) != z && std::int32_t(b) != z ? 1 : 0;
}

// An fp16 binary operator (broadcast word 0) within fp16 rounding of f of the inputs' values; one input
// placed as the output, the other by the input placement; b of one value with single_b.
OpForm half_binary_form(const char *sig, bool b_placed, double (*f)(double, double), bool single_b = false) {
    return {sig, [=](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                const auto c = *fx::signature_codes(s);
                fx::OpTester t(s);
                t.param(placed(halves(c[1], d, rng), b_placed ? op : ip));
                t.param(placed(halves(c[2], single_b ? Dims{1, 1, 1, 1} : d, rng), b_placed ? ip : op));
                t.param(fx::TensorArg(c[3], {1, 1, 1, 1}).data(std::vector<std::int32_t>{0}));
                t.output(placed(fx::TensorArg(c[0], d), op));
                t.within([=](const std::vector<fx::TensorArg> &in) {
                    fx::OpTester::RealBounds b;
                    for (std::size_t i = 0; i < in[0].elements(); ++i) {
                        b.want.push_back(f(in[0].real(i), in[1].real(single_b ? 0 : i)));
                        b.allowed.push_back(std::fabs(b.want.back()) * 0x1p-10);
                    }
                    return b;
                });
                return t;
            }};
}

double sum(double a, double b) {
    return a + b;
}
double product(double a, double b) {
    return a * b;
}

// A quantized binary operator with a parameter tensor, judged by real value: a and b of codes alo to ahi
// and blo to bhi (quantizations qa, qb), the output (qo) within `steps` output steps and `rel` of f,
// saturated to the output's codes.
OpForm quant_binary_form(const char *sig, bool b_placed, fx::op::EwiseQuant qa, std::uint32_t alo, std::uint32_t ahi,
                         fx::op::EwiseQuant qb, std::uint32_t blo, std::uint32_t bhi, fx::op::EwiseQuant qo,
                         std::vector<fx::TensorArg> params, double (*f)(double, double), double steps, double rel) {
    return {sig, [=](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                const auto c = *fx::signature_codes(s);
                fx::OpTester t(s);
                t.param(placed(codes(c[1], d, qa.scale, qa.offset, alo, ahi, rng), b_placed ? op : ip));
                t.param(placed(codes(c[2], d, qb.scale, qb.offset, blo, bhi, rng), b_placed ? ip : op));
                for (const fx::TensorArg &x : params)
                    t.param(x);
                t.output(placed(fx::TensorArg(c[0], d).quant(qo.scale, qo.offset), op));
                // Results beyond the output's codes saturate.
                const double top = wide(c[0]) ? 65535 : 255;
                const double lo = -qo.offset * double(qo.scale), hi = (top - qo.offset) * double(qo.scale);
                t.within([=](const std::vector<fx::TensorArg> &in) {
                    fx::OpTester::RealBounds b;
                    for (std::size_t i = 0; i < in[0].elements(); ++i) {
                        b.want.push_back(std::clamp(f(in[0].real(i), in[1].real(i)), lo, hi));
                        b.allowed.push_back(steps * qo.scale + rel * std::fabs(b.want.back()));
                    }
                    return b;
                });
                return t;
            }};
}

double quotient(double a, double b) {
    return a / b;
}

// The broadcast flags of the division: none.
fx::TensorArg no_flags() {
    return fx::TensorArg("fi", {1, 1, 1, 2}).data(std::vector<std::int32_t>{0, 0});
}

// The linear clip between two quantizations to [-2, 3], every input code, against the model of the
// arithmetic its parameter block drives.
OpForm clip_form(const char *sig, fx::clip::Widths widths) {
    return {sig, [=](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                const auto c = *fx::signature_codes(s);
                fx::clip::Spec spec;
                spec.widths = widths;
                spec.in = {0.05f, 100};
                spec.out = wide(c[0]) ? fx::clip::Quant{1.0f / 1024, 30000} : fx::clip::Quant{0.04f, 120};
                spec.lower = -2;
                spec.upper = 3;
                const std::vector<std::int32_t> w = fx::clip::params(spec);
                fx::OpTester t = unary(s, codes(c[1], d, spec.in.scale, spec.in.offset, 0, 255, rng),
                                       fx::TensorArg(c[0], d).quant(spec.out.scale, spec.out.offset), ip, op);
                t.param(fx::TensorArg("fi", {1, 1, 1, std::uint32_t(w.size())}).data(w));
                t.reference([=](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
                    for (std::size_t i = 0; i < out[0].elements(); ++i) {
                        const std::uint32_t r = fx::clip::model(widths, w, code_at(in[0], i), false);
                        if (wide(out[0].code()))
                            out[0].set(i, static_cast<std::uint16_t>(r));
                        else
                            out[0].set(i, static_cast<std::uint8_t>(r));
                    }
                });
                return t;
            }};
}

// A slice that drops the first 3 channels (none of 3 or fewer), from an input placed by one of the
// placements into an output without padding: output (b, h, w, k) is input (b, h, w, k + 3).
OpForm slice_form(const char *sig, bool out_placement) {
    return {sig, [=](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                const auto c = *fx::signature_codes(s);
                const std::uint32_t skip = d[3] > 3 ? 3 : 0;
                const Dims od = {d[0], d[1], d[2], d[3] - skip};
                fx::OpTester t(s);
                t.param(placed(codes(c[1], d, 0.5f, 0, 0, 65535, rng), out_placement ? op : ip));
                t.param(fx::TensorArg("s4", {0, 0, 0, 0}));
                t.param(fx::TensorArg("s4", {0, 0, 0, skip}));
                t.param(fx::TensorArg("s4", {0, 0, 0, 0}));
                t.param(codes(c[5], {1, 1, 1, 1}, 0.5f, 0, 7, 7, rng));
                t.output(fx::TensorArg(c[0], od).quant(0.5f, 0));
                t.reference([=](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
                    for (std::size_t i = 0; i < out[0].elements(); ++i) {
                        const std::size_t from = i / od[3] * d[3] + i % od[3] + skip;
                        if (wide(out[0].code()))
                            out[0].set(i, in[0].get<std::uint16_t>(from));
                        else
                            out[0].set(i, in[0].get<std::uint8_t>(from));
                    }
                });
                return t;
            }};
}

// The fp16 rectifier with slopes: x where x > 0, else alpha x; alpha of the input's dims (placed as the
// output), one per channel (a table of whole groups of 32), or one value.
enum class Alpha { full, depth, single };
OpForm prelu_form(const char *sig, Alpha kind) {
    return {
        sig, [=](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
            const auto c = *fx::signature_codes(s);
            // A table of slopes covers whole groups of 32 channels.
            const std::uint32_t groups = (d[3] + 31) / 32 * 32;
            const Dims ad = kind == Alpha::full ? d : kind == Alpha::depth ? Dims{1, 1, 1, groups} : Dims{1, 1, 1, 1};
            fx::OpTester t(s);
            t.param(placed(halves(c[1], d, rng), ip));
            t.param(placed(halves(c[2], ad, rng), op));
            t.output(placed(fx::TensorArg(c[0], d), op));
            t.within([=](const std::vector<fx::TensorArg> &in) {
                fx::OpTester::RealBounds b;
                for (std::size_t i = 0; i < in[0].elements(); ++i) {
                    const std::size_t a = kind == Alpha::full ? i : kind == Alpha::depth ? i % d[3] : 0;
                    const double x = in[0].real(i);
                    b.want.push_back(x > 0 ? x : in[1].real(a) * x);
                    b.allowed.push_back(std::fabs(b.want.back()) * 0x1p-10);
                }
                return b;
            });
            return t;
        }};
}

// The quantized rectifiers with slopes against the models of their parameter words: alpha of the input's
// dims (placed as the output) or one per channel (flat).
OpForm qprelu_form(const char *sig, bool full) {
    return {sig, [=](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                const auto c = *fx::signature_codes(s);
                const bool w16 = wide(c[0]);
                const fx::prelu::Quant qi = w16 ? fx::prelu::Quant{0.001f, 30000} : fx::prelu::Quant{0.02f, 120};
                const fx::prelu::Quant qo = w16 ? fx::prelu::Quant{0.0005f, 20000} : fx::prelu::Quant{0.03f, 77};
                const fx::prelu::Quant qa = w16 ? fx::prelu::Quant{0.0001f, 32768} : fx::prelu::Quant{0.01f, 128};
                const std::vector<std::int32_t> p =
                    w16 ? fx::prelu::words16(qi, qo, qa) : fx::prelu::words8(qi, qo, qa, 255 * 0.01);
                const Dims ad = full ? d : Dims{1, 1, 1, d[3]};
                const std::uint32_t top = w16 ? 65535 : 255;
                fx::OpTester t(s);
                t.param(placed(codes(c[1], d, qi.scale, qi.offset, 0, top, rng), ip));
                t.param(placed(codes(c[2], ad, qa.scale, qa.offset, 0, top, rng), op));
                t.param(fx::TensorArg("fi", {1, 1, 1, std::uint32_t(p.size())}).data(p));
                t.output(placed(fx::TensorArg(c[0], d).quant(qo.scale, qo.offset), op));
                t.reference([=](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
                    for (std::size_t i = 0; i < out[0].elements(); ++i) {
                        const std::int64_t x = code_at(in[0], i), a = code_at(in[1], full ? i : i % d[3]);
                        if (w16)
                            out[0].set(i, fx::prelu::model16(p, x, a));
                        else
                            out[0].set(i, fx::prelu::model8_unscaled(p, x, a));
                    }
                });
                return t;
            }};
}

// Select: a where the condition's code is above 0, else b; the condition and b placed by one placement,
// a and the output by the other (or the reverse with swap).
OpForm select_form(const char *sig, bool swap) {
    return {sig, [=](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                const auto c = *fx::signature_codes(s);
                const Dims &p = swap ? op : ip, &q = swap ? ip : op;
                fx::OpTester t(s);
                t.param(placed(codes(c[1], d, 1, 0, 0, 2, rng), p));
                t.param(placed(codes(c[2], d, 0.5f, 0, 0, 65535, rng), q));
                t.param(placed(codes(c[3], d, 0.5f, 0, 0, 65535, rng), p));
                t.output(placed(fx::TensorArg(c[0], d).quant(0.5f, 0), op));
                t.reference([](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
                    for (std::size_t i = 0; i < out[0].elements(); ++i) {
                        const std::uint32_t r = code_at(in[0], i) > 0 ? code_at(in[1], i) : code_at(in[2], i);
                        if (wide(out[0].code()))
                            out[0].set(i, static_cast<std::uint16_t>(r));
                        else
                            out[0].set(i, static_cast<std::uint8_t>(r));
                    }
                });
                return t;
            }};
}

// A comparison against one value per position (b of depth 1, broadcast along depth), b placed as the
// output, a by the input placement.
OpForm depth_broadcast_form(const char *sig) {
    return {sig, [=](const std::string &s, const Dims &d, support::Rng &rng, const Dims &ip, const Dims &op) {
                const auto c = *fx::signature_codes(s);
                fx::OpTester t(s);
                t.param(placed(codes(c[1], d, 0.5f, 100, 90, 110, rng), ip));
                t.param(placed(codes(c[2], {d[0], d[1], d[2], 1}, 0.5f, 100, 90, 110, rng), op));
                t.output(placed(fx::TensorArg(c[0], d).quant(1.0f, 0), op));
                t.reference([=](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
                    for (std::size_t i = 0; i < out[0].elements(); ++i)
                        out[0].set(i, static_cast<std::uint8_t>(code_at(in[0], i) < code_at(in[1], i / d[3])));
                });
                return t;
            }};
}

std::vector<OpForm> forms() {
    return {
        sign_form("ElementWiseSign@cB*2"),
        sign_form("ElementWiseSign@CB*2"),
        sign_form("ElementWiseSign@cH*2"),
        sign_form("ElementWiseSign@CH*2"),
        relu_form(),
        table_form("TableLookup_aligned@cB*2.fB"),
        table_form("TableLookup_aligned@CB*2.fB"),
        integer_form("FloorQ16@cH*2", false),
        integer_form("FloorQ16.tcm@CH*2", false),
        integer_form("Round16@cH*2", true),
        integer_form("Round16@CH*2", true),
        log_form("Log_16@cH*2"),
        log_form("Log_16@CH*2"),
        copy_form("ForceFormat_Flat@fB.cB"),
        copy_form("ForceFormat_Flat@fH.cH"),
        copy_form("ForceFormat_Flat@fi.ci"),
        copy_form("ForceFormat_Crouton@cB.fB"),
        copy_form("ForceFormat_Crouton@CH.FH"),
        copy_form("ForceFormat_Crouton@ci.fi"),
        real_form("Abs@cH*2", 1.0f / 256, 24768, 40768, 1.0f / 256, 0, magnitude, 1),
        real_form("Abs@CH*2", 1.0f / 256, 24768, 40768, 1.0f / 256, 0, magnitude, 1),
        real_form("Atan_16@cH*2", 1.0f / 4096, 16768, 48768, 1.0f / 8192, 32768, arctangent, 8),
        real_form("Cos_16@cH*2", 1.0f / 4096, 16768, 48768, 1.0f / 16384, 32768, cosine, 8),
        real_form("Ceil@cH*2", 1.0f / 4, 28768, 36768, 1.0f, 32768, ceiling, 0),
        real_form("HardSwish@cH*2", 1.0f / 1024, 24768, 40768, 1.0f / 1024, 32768, hard_swish, 3),
        convert_form("Quantize@cH.ff", float_operand(-3.9, 3.9), 1.0f / 8192, 32768, same, one_step),
        convert_form("Quantize_fallback@cH.ce", half_operand(), 1.0f / 8192, 32768, same, one_step),
        convert_form("Quantize_fallback@cB.ce", half_operand(), 1.0f / 32, 128, same, one_step),
        convert_form("Dequantize@ff.cB", code_operand(0.05f, 100, 0, 255), 1, 0, same, half_arithmetic),
        convert_form("Dequantize@ff.cH", code_operand(1.0f / 256, 32768, 0, 65535), 1, 0, same, float_rounding),
        convert_form("Dequantize@ce.cB", code_operand(0.05f, 100, 0, 255), 1, 0, same, half_arithmetic),
        convert_form("Dequantize_fallback@ce.cH", code_operand(1.0f / 1024, 32768, 28768, 36768), 1, 0, same,
                     half_rounding),
        convert_form("Cast@cB.ff", float_operand(0, 255.9), 1, 0, truncated, exact),
        convert_form("Cast@ci.cB", code_operand(1, 0, 0, 255), 1, 0, same, exact),
        convert_form("Cast@fi.cB", code_operand(1, 0, 0, 255), 1, 0, same, exact),
        convert_form("Cast_fp32_to_fp16_crouton@ce.ff", float_operand(-4, 4), 1, 0, same, half_rounding),
        convert_form("Cast_fp16_to_fp32@ff.ce", half_operand(), 1, 0, same, exact),
        convert_form("Cast_bool8_to_fp16.crt@ce.cB", code_operand(1, 0, 0, 3), 1, 0, nonzero, exact),
        binary_form("Less@cB*3", false, 90, 110, 100, less),
        binary_form("Less@cB*3", true, 90, 110, 100, less),
        binary_form("GreaterEqual@cB.cH*2", false, 32760, 32780, 32768, greater_equal),
        binary_form("GreaterEqual@cB.cH*2", true, 32760, 32780, 32768, greater_equal),
        binary_form("Less@cB.ci*2", false, 90, 110, 100, less),
        binary_form("Less@cB.ci*2", true, 90, 110, 100, less),
        binary_form("And@cB*3", false, 98, 102, 100, both_true),
        binary_form("And@cB*3", true, 98, 102, 100, both_true),
        depth_broadcast_form("Less@cB*3"),
        half_binary_form("Add.fp16@ce*3.fi", false, sum),
        half_binary_form("Add.fp16@ce*3.fi", true, sum),
        half_binary_form("Mul.fp16@ce*3.fi", false, product),
        half_binary_form("Mul.fp16@ce*3.fi", true, product),
        half_binary_form("Add.fp16@ce*3.fi", false, sum, true),
        quant_binary_form("addsub_op@cB*3.fi", false, {0.05f, 100}, 0, 255, {0.05f, 100}, 0, 255, {0.1f, 128},
                          {fx::op::addsub_u8_params({0.05f, 100}, {0.05f, 100}, {0.1f, 128}).tensor()}, sum, 1.5, 0),
        quant_binary_form("addsub_op@cB*3.fi", true, {0.05f, 100}, 0, 255, {0.05f, 100}, 0, 255, {0.1f, 128},
                          {fx::op::addsub_u8_params({0.05f, 100}, {0.05f, 100}, {0.1f, 128}).tensor()}, sum, 1.5, 0),
        quant_binary_form(
            "addsub_op@cH*3.fi", false, {1.0f / 256, 32768}, 24768, 40768, {1.0f / 256, 32768}, 24768, 40768,
            {1.0f / 128, 32768},
            {fx::op::addsub_u16_params({1.0f / 256, 32768}, {1.0f / 256, 32768}, {1.0f / 128, 32768}).tensor()}, sum,
            1.5, 0),
        quant_binary_form(
            "addsub_op@cH*3.fi", true, {1.0f / 256, 32768}, 24768, 40768, {1.0f / 256, 32768}, 24768, 40768,
            {1.0f / 128, 32768},
            {fx::op::addsub_u16_params({1.0f / 256, 32768}, {1.0f / 256, 32768}, {1.0f / 128, 32768}).tensor()}, sum,
            1.5, 0),
        quant_binary_form("Div.exe@cB*3.fi", false, {0.5f, 100}, 0, 255, {0.5f, 100}, 150, 250, {1.0f / 32, 128},
                          {no_flags()}, quotient, 1, 2e-3),
        quant_binary_form("Div.exe@cB*3.fi", true, {0.5f, 100}, 0, 255, {0.5f, 100}, 150, 250, {1.0f / 32, 128},
                          {no_flags()}, quotient, 1, 2e-3),
        quant_binary_form("Div.exe@cH*3.fi", false, {1.0f / 256, 32768}, 24768, 40768, {1.0f / 256, 32768}, 36768,
                          48768, {1.0f / 4096, 32768}, {no_flags()}, quotient, 1, 2e-3),
        quant_binary_form("Add@cB*3", false, {0.05f, 100}, 0, 255, {0.05f, 100}, 0, 255, {0.1f, 128}, {}, sum, 1.5, 0),
        quant_binary_form("Add@cB*3", true, {0.05f, 100}, 0, 255, {0.05f, 100}, 0, 255, {0.1f, 128}, {}, sum, 1.5, 0),
        quant_binary_form("Add.tcm@CH*3", false, {1.0f / 256, 32768}, 24768, 40768, {1.0f / 256, 32768}, 24768, 40768,
                          {1.0f / 128, 32768}, {}, sum, 1.5, 0),
        quant_binary_form("Add.tcm@CH*3", true, {1.0f / 256, 32768}, 24768, 40768, {1.0f / 256, 32768}, 24768, 40768,
                          {1.0f / 128, 32768}, {}, sum, 1.5, 0),
        select_form("Select.exe@cB*4", false),
        select_form("Select.exe@cB*4", true),
        select_form("Select.exe@cH.cB.cH*2", false),
        select_form("Select.exe@cH.cB.cH*2", true),
        clip_form("linearclip@cB*2.fi", fx::clip::Widths::u8_u8),
        clip_form("linearclip@cH.cB.fi", fx::clip::Widths::u8_u16),
        slice_form("SlicePad_shape_inplace@cB*2.s4*3.cB", false),
        slice_form("SlicePad_shape_inplace@cB*2.s4*3.cB", true),
        slice_form("SlicePad_shape_inplace@cH*2.s4*3.cH", false),
        slice_form("SlicePad_shape_inplace@cH*2.s4*3.cH", true),
        prelu_form("PRelu@ce*3", Alpha::full),
        prelu_form("PRelu_depth_fp16@ce*2.fe", Alpha::depth),
        prelu_form("prelu_crouton_scalar.fp16@ce*2.fe", Alpha::single),
        qprelu_form("prelu.opt@cB*3.fi", true),
        qprelu_form("prelu.opt@cB*2.fB.fi", false),
        qprelu_form("prelu.opt@cH*3.fi", true),
        qprelu_form("prelu.opt@cH*2.fH.fi", false)};
}

// Placements: depth padding 5 and 30 (the last of 40 channels in a third depth block) on both tensors,
// on the input only, on the output only, and a different padding on each; with rows and columns placed
// mid-block on one of them.
TEST(CroutonDepthPadding, TileWalksTransformEveryValidChannel) {
    support::Rng rng(0xDE9A, support::Rng::test_name_salt());
    const struct {
        Dims d, in_pads, out_pads;
    } kPlacements[] = {
        {{1, 5, 9, 40}, {0, 0, 0, 5}, {0, 0, 0, 5}},  {{1, 5, 9, 40}, {0, 0, 0, 30}, {0, 0, 0, 30}},
        {{1, 5, 9, 30}, {0, 0, 0, 5}, {0, 0, 0, 5}},  {{1, 5, 9, 40}, {0, 0, 0, 5}, {0, 0, 0, 0}},
        {{1, 5, 9, 40}, {0, 0, 0, 30}, {0, 0, 0, 0}}, {{1, 5, 9, 40}, {0, 0, 0, 0}, {0, 0, 0, 30}},
        {{2, 9, 6, 40}, {0, 3, 1, 30}, {0, 0, 0, 5}}, {{1, 3, 5, 70}, {0, 0, 0, 17}, {0, 2, 3, 30}},
        {{1, 4, 4, 3}, {0, 0, 0, 30}, {0, 0, 0, 30}},
    };
    for (const OpForm &f : forms())
        for (const auto &p : kPlacements) {
            fx::OpTester t = f.make(f.signature, p.d, rng, p.in_pads, p.out_pads);
            EXPECT_TRUE(t.run()) << f.signature << " " << p.d[1] << "x" << p.d[2] << "x" << p.d[3] << " depth pads "
                                 << p.in_pads[3] << " / " << p.out_pads[3];
        }
}

} // namespace
