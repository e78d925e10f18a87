#ifndef TESTS_OPS_CONV_CASE_H
#define TESTS_OPS_CONV_CASE_H

// One matrix-unit convolution operator as the operator tester runs it: the class (by its implementation,
// activation width and weight type), the geometry, the flag word and the controls. The input is a constant
// crouton tensor; weights are zero and every bias block converts to kBiasCode, so that a computed output
// holds kBiasCode in every valid cell and an output left alone keeps its zeros.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ops/conv/conv_kernel_choice.h"
#include "support/op_tester.h"

namespace convtest {

using K = kxn::conv::ConvImplKind;

inline constexpr std::uint8_t kBiasCode = 100;

struct ConvCase {
    K kind = K::quant_v73;
    bool sixteen = false;
    std::string weights = "Xpb";
    bool dynamic = false;
    unsigned batch = 1;
    unsigned in_batch = 0; // 0: batch
    unsigned h = 10, w = 10, din = 32, dout = 32, fh = 3, fw = 3;
    unsigned top_pad = 0, left_pad = 0;
    std::uint32_t flags = 0;
    std::optional<float> float_flag;             // a float flag tensor holding this instead of the word
    std::optional<std::uint8_t> byte_flag;       // an 8-bit flag tensor holding this code instead
    std::vector<std::int32_t> controls = {1, 0}; // v73 classes
    unsigned bias_groups = 0;                    // 0: one per 32 output channels
    unsigned weight_out_pad = 0;                 // output channels before the weights' valid region
    std::int32_t zero_point = 0;
    // Dynamic forms: the input's valid dims (empty: its dims) and the output's max dims (empty: computed).
    std::vector<std::uint32_t> in_valid, out_max;
};

inline std::string conv_signature(const ConvCase &c) {
    const bool s2 = kxn::conv::is_stride2(c.kind);
    std::string s = std::string(s2 ? "ConvLayer_s2.opt" : "ConvLayer_s1.opt") + (c.dynamic ? "_dyn" : "") + "@" +
                    (c.sixteen ? "CH" : "CB") + "*2." + c.weights + ".Fi";
    switch (c.kind) {
    case K::quant:
        return s + ".t";
    case K::quant_v73:
        return s + ".t.fi";
    case K::quant_lp:
        return s + ".t.fi.CH";
    case K::stride2:
        return s;
    case K::stride2_v68:
        return s + ".t";
    case K::stride2_v73:
        return s + ".t.fi";
    }
    return s;
}

inline std::vector<std::uint32_t> conv_out_dims(const ConvCase &c) {
    // The dynamic stride-2 form reads a space-to-depth image: its output is one smaller in each direction.
    if (kxn::conv::is_stride2(c.kind) && c.dynamic) return {c.batch, c.h - 1, c.w - 1, c.dout};
    if (kxn::conv::is_stride2(c.kind))
        return {c.batch, c.h > c.fh ? (c.h - c.fh) / 2 + 1 : 1, c.w > c.fw ? (c.w - c.fw) / 2 + 1 : 1, c.dout};
    return {c.batch, c.h - c.fh + 1, c.w - c.fw + 1, c.dout};
}

// The bias-and-scale blocks: per 32-channel group 32 scale words (shift 20, multiplier 1024: the biased sum
// over 16) and 32 bias words.
inline fx::TensorArg conv_bias(unsigned groups) {
    std::vector<std::int32_t> words;
    for (unsigned g = 0; g < groups; ++g) {
        for (unsigned k = 0; k < 32; ++k)
            words.push_back(20 << 10);
        for (unsigned k = 0; k < 32; ++k)
            words.push_back(16 * kBiasCode);
    }
    return fx::TensorArg("Fi", {1, groups, 1, 64}).data<std::int32_t>(words);
}

// expected: the output's expected contents (without: its shape and type only); out_valid: the dims a
// dynamic form leaves it at.
inline fx::OpTester conv_tester(const ConvCase &c, std::optional<fx::TensorArg> expected = std::nullopt,
                                std::optional<std::vector<std::uint32_t>> out_valid = std::nullopt) {
    fx::OpTester t(conv_signature(c));
    const char *act = c.sixteen ? "CH" : "CB";
    const std::vector<std::uint32_t> in_dims{c.in_batch != 0 ? c.in_batch : c.batch, c.h, c.w, c.din};
    fx::TensorArg in(act, in_dims);
    in.quant(1.0f, c.zero_point).pad_before({0, c.top_pad, c.left_pad, 0});
    const std::size_t n = std::size_t{in_dims[0]} * c.h * c.w * c.din;
    if (c.sixteen) {
        std::vector<std::uint16_t> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = static_cast<std::uint16_t>((i * 37) % 4093);
        in.data(v);
    } else {
        std::vector<std::uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = static_cast<std::uint8_t>((i * 37) % 251);
        in.data(v);
    }
    if (c.dynamic) t.dynamic_shapes();
    if (c.dynamic && !c.in_valid.empty())
        t.param(in, c.in_valid);
    else
        t.param(in);
    fx::TensorArg w(c.weights, {c.fh, c.fw, c.din, c.dout});
    w.quant(1.0f, 0).data(std::vector<std::int8_t>(std::size_t{c.fh} * c.fw * c.din * c.dout, 0));
    if (c.weight_out_pad != 0) w.pad_before({0, 0, 0, c.weight_out_pad});
    t.param(w);
    t.param(conv_bias(c.bias_groups != 0 ? c.bias_groups : (c.dout + 31) / 32));
    if (kxn::conv::has_flag_input(c.kind)) {
        if (c.float_flag)
            t.param(fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({*c.float_flag}));
        else if (c.byte_flag)
            t.param(fx::TensorArg("fB", {1, 1, 1, 1}).quant(1.0f, 0).data<std::uint8_t>({*c.byte_flag}));
        else
            t.param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({static_cast<std::int32_t>(c.flags)}));
    }
    if (kxn::conv::has_controls(c.kind)) {
        const auto n_words = static_cast<std::uint32_t>(c.controls.size());
        t.param(fx::TensorArg("fi", {1, 1, 1, n_words}).data<std::int32_t>(c.controls));
    }
    if (c.kind == K::quant_lp)
        t.param(fx::TensorArg("CH", in_dims).quant(1.0f, 0).data(std::vector<std::uint16_t>(n, 7)));
    const std::vector<std::uint32_t> out = c.out_max.empty() ? conv_out_dims(c) : c.out_max;
    fx::TensorArg o = expected ? *expected : fx::TensorArg(act, out);
    o.quant(1.0f, 0);
    if (out_valid)
        t.output(o, *out_valid);
    else
        t.output(o);
    return t;
}

// An output of these dims whose first `valid` elements (all when 0) hold code and the rest 0.
inline fx::TensorArg conv_filled(const ConvCase &c, const std::vector<std::uint32_t> &dims, std::uint8_t code,
                                 std::size_t valid = 0) {
    fx::TensorArg t(c.sixteen ? "CH" : "CB", dims);
    std::size_t n = 1;
    for (std::uint32_t d : dims)
        n *= d;
    if (valid == 0) valid = n;
    t.quant(1.0f, 0);
    if (c.sixteen) {
        std::vector<std::uint16_t> v(n, 0);
        std::fill_n(v.begin(), valid, code);
        t.data(v);
    } else {
        std::vector<std::uint8_t> v(n, 0);
        std::fill_n(v.begin(), valid, code);
        t.data(v);
    }
    return t;
}
// The output a kernel that computed leaves: kBiasCode in every valid cell.
inline fx::TensorArg conv_computed(const ConvCase &c, const std::vector<std::uint32_t> &dims) {
    return conv_filled(c, dims, kBiasCode);
}
// The output as it was before the run: zeros.
inline fx::TensorArg conv_untouched(const ConvCase &c, const std::vector<std::uint32_t> &dims) {
    return conv_filled(c, dims, 0);
}

} // namespace convtest

#endif
