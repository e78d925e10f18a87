#ifndef TESTS_OPS_CONV_CONV_REF_CASE_H
#define TESTS_OPS_CONV_CONV_REF_CASE_H

// Element rules written out for the reference convolution tests: the real value of an element of a case's
// tensor (floats as stored, fp16 widened, scale x (code - offset) in single precision) and the store of a
// real value into one (fp16 by the compiler's half type, codes by one fused multiply-add with the reciprocal
// of a power-of-two scale, rounded to nearest even, clamped, NaN 0); random operands of each element type;
// a model of the convolutions from their definition (single-precision fused multiply-adds per output in the
// order filter row, column, channel) and the tester of a case; and an output filled with a sentinel before
// the execution, for cases that must leave it as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/tensor.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace convref {

using Dims = std::vector<std::uint32_t>;

inline char element_letter(const fx::TensorArg &t) {
    return t.code().back();
}

inline float real_of(const fx::TensorArg &t, std::size_t i) {
    switch (element_letter(t)) {
    case 'f':
        return t.get<float>(i);
    case 'e':
        return static_cast<float>(t.get<_Float16>(i));
    case 'B':
        return static_cast<float>(static_cast<int>(t.get<std::uint8_t>(i)) - t.offset()) * t.scale();
    default:
        return static_cast<float>(static_cast<int>(t.get<std::uint16_t>(i)) - t.offset()) * t.scale();
    }
}

inline void store_real(fx::TensorArg &t, std::size_t i, float v) {
    const char e = element_letter(t);
    if (e == 'f') return t.set<float>(i, v);
    if (e == 'e') return t.set<_Float16>(i, static_cast<_Float16>(v));
    const float q = std::fma(v, 1.0f / t.scale(), static_cast<float>(t.offset()));
    const double top = e == 'B' ? 255.0 : 65535.0;
    const double c = std::isnan(q) ? 0.0 : std::clamp(static_cast<double>(std::nearbyint(q)), 0.0, top);
    if (e == 'B')
        t.set<std::uint8_t>(i, static_cast<std::uint8_t>(c));
    else
        t.set<std::uint16_t>(i, static_cast<std::uint16_t>(c));
}

inline std::size_t count(const Dims &d) {
    std::size_t n = 1;
    for (auto v : d)
        n *= v;
    return n;
}

// A tensor of the code with every element zero-coded, quantized (scale, offset) when its elements are codes.
inline fx::TensorArg blank(const std::string &code, const Dims &d, float scale = 1.0f, int offset = 0) {
    fx::TensorArg t(code, d);
    const char e = code.back();
    if (e == 'B' || e == 'H') t.quant(scale, offset);
    t.bytes(std::vector<std::uint8_t>(count(d) * (e == 'B' ? 1 : e == 'f' ? 4 : 2), 0));
    return t;
}

// Random elements: floats of any mantissa in [-2, 2), fp16 values in the same range, any code.
inline fx::TensorArg random(support::Rng &rng, const std::string &code, const Dims &d, float scale = 1.0f,
                            int offset = 0) {
    fx::TensorArg t = blank(code, d, scale, offset);
    const char e = code.back();
    for (std::size_t i = 0; i < count(d); ++i) {
        const float v = static_cast<float>(rng.uniform<int>(-(1 << 20), (1 << 20) - 1)) / float(1 << 19);
        if (e == 'f')
            t.set<float>(i, v);
        else if (e == 'e')
            t.set<_Float16>(i, static_cast<_Float16>(v));
        else if (e == 'B')
            t.set<std::uint8_t>(i, static_cast<std::uint8_t>(rng.uniform<int>(0, 255)));
        else
            t.set<std::uint16_t>(i, static_cast<std::uint16_t>(rng.uniform<int>(0, 65535)));
    }
    return t;
}

inline fx::TensorArg floats(const Dims &d, const std::vector<float> &v) {
    return fx::TensorArg("ff", d).data(v);
}

enum class Form { conv, layer, dilated, stride2 };

struct Case {
    Form form;
    int act; // 0 none, 1 relu, 2 relu6
    fx::TensorArg x, w;
    unsigned sh, sw;
    float dh = 1, dw = 1; // dilation elements as the graph gives them
    std::vector<float> bias = {}, scale = {};
};

inline std::size_t at(const Dims &d, std::size_t a, std::size_t b, std::size_t c, std::size_t e) {
    return ((a * d[1] + b) * d[2] + c) * d[3] + e;
}

// The definition, for the output's dims and element type.
inline void model(const Case &c, fx::TensorArg &out) {
    const Dims &id = c.x.dims(), &fd = c.w.dims(), &od = out.dims();
    const long dh = static_cast<long>(std::trunc(c.dh)), dw = static_cast<long>(std::trunc(c.dw));
    for (std::size_t b = 0; b < od[0]; ++b)
        for (std::size_t y = 0; y < od[1]; ++y)
            for (std::size_t x = 0; x < od[2]; ++x)
                for (std::size_t o = 0; o < od[3]; ++o) {
                    float s = c.scale[o];
                    if (s <= 0.0f) s = 1.0f;
                    float acc = c.form == Form::conv ? 0.0f : c.bias[o];
                    for (std::size_t fy = 0; fy < fd[0]; ++fy)
                        for (std::size_t fx = 0; fx < fd[1]; ++fx) {
                            std::size_t iy = y * c.sh + fy, ix = x * c.sw + fx;
                            if (c.form == Form::dilated) iy = y * c.sh + fy * dh, ix = x * c.sw + fx * dw;
                            if (c.form == Form::stride2) iy = y + fy / 2, ix = x + (fx + 1) / 2;
                            if (iy >= id[1] || ix >= id[2]) continue;
                            const std::size_t taps = c.form == Form::stride2 ? fd[2] : id[3];
                            for (std::size_t k = 0; k < taps; ++k) {
                                std::size_t ch = k;
                                if (c.form == Form::stride2)
                                    ch = 128 * (k / 32) + 64 * (fy % 2) + 32 * (fx % 2) + k % 32;
                                acc = std::fma(real_of(c.x, at(id, b, iy, ix, ch)), real_of(c.w, at(fd, fy, fx, k, o)),
                                               acc);
                            }
                        }
                    float v = s * acc;
                    if (c.act >= 1) v = v > 0.0f ? v : 0.0f;
                    if (c.act == 2) v = v < 6.0f ? v : 6.0f;
                    store_real(out, at(od, b, y, x, o), v);
                }
}

inline fx::OpTester tester(const std::string &op, const Case &c) {
    fx::OpTester t(op);
    t.param(c.x).param(c.w).param(fx::TensorArg("s4", {1, c.sh, c.sw, 1}));
    const Dims pc{1, 1, 1, static_cast<std::uint32_t>(c.scale.size())};
    if (c.form != Form::conv) t.param(floats(pc, c.bias));
    t.param(floats(pc, c.scale));
    if (c.form == Form::layer) t.param(floats({1, 1, 1, 1}, {0})).param(floats({1, 1, 1, 1}, {0}));
    if (c.form == Form::dilated) t.param(floats({1, 1, 1, 2}, {c.dh, c.dw}));
    return t;
}

constexpr std::uint8_t kSentinel = 0x5A;

// A tensor of the code whose every byte is the sentinel.
inline fx::TensorArg sentinel(const std::string &code, const Dims &d, float scale = 1.0f, int offset = 0) {
    fx::TensorArg t = blank(code, d, scale, offset);
    t.bytes(std::vector<std::uint8_t>(t.storage_bytes(), kSentinel));
    return t;
}

// Fills output 0 of the operator with the sentinel before the first execution, so that the expected output
// shows which elements the operator wrote.
inline void sentinel_before(fx::OpTester &t, const Dims &d, std::size_t es) {
    t.before_execution([d, es](Graph &g) {
        const Op *op = fx::tested_op(g);
        ASSERT_NE(op, nullptr);
        const Tensor *o = op->get_input_output(0, false);
        long c[8] = {};
        for (c[0] = 0; c[0] < long(d[0]); ++c[0])
            for (c[1] = 0; c[1] < long(d[1]); ++c[1])
                for (c[2] = 0; c[2] < long(d[2]); ++c[2])
                    for (c[3] = 0; c[3] < long(d[3]); ++c[3])
                        std::memset(o->element_addr(4, c, nullptr), kSentinel, es);
    });
}

// The output starts as the sentinel and must still be after the (failing) execution.
inline void expect_untouched(fx::OpTester &t, const fx::TensorArg &out) {
    fx::TensorArg want = out;
    want.bytes(std::vector<std::uint8_t>(out.storage_bytes(), kSentinel));
    t.output(want).compare_on_failure();
    sentinel_before(t, out.dims(), out.facts().element_bytes);
}

} // namespace convref

#endif
