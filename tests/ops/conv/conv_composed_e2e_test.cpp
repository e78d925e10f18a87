// Convolutions composed with the weight preparations that feed them, in graphs run only through the engine
// library's exported kestrel_nn_* functions:
// - the 180-degree filter turn feeding the transposed 2-D convolution, against a scalar model that turns the
//   filter by its indexes and gathers, per output, the taps whose strided footprint covers it in (ky, kx, c)
//   order by single-precision fused multiply-adds from the bias, times the channel multiplier;
// - a 3-D filter folded with as many frame groups as it has frames, held as a rank-4 filter, through the 2-D
//   reference convolution over the input with its frames stacked into channels, beside the 3-D convolution of
//   the same input in the same graph: the two results are joined into the graph's output, which must hold the
//   same bits twice, both equal to the exact value of the convolution. The two forms add their products in
//   different orders ((ky, kx, kz, c) and (kz, ky, kx, c)), so the operands are drawn on a grid on which every
//   sum is exact and the order cannot show; a wrong fold, reshape or stacking still moves the values;
// - the 3-D convolutions, batched and grouped, over float filters as drawn and over fp16 and 8-bit filters
//   folded (and requantized) by the frame fold first, against a scalar model of the fold and of the
//   (kz, ky, kx, c) chain of fused multiply-adds;
// - the transposed 3-D filter folded into output channels and laid on the staircase by the rearrangement,
//   through the transposed 2-D convolution; and the transposed 3-D convolution, batched and plain, over
//   filters as drawn and folded;
// - the 2-D reference convolutions (scaled, with bias, relu, relu6, dilated; on floats and on 8-bit codes) and
//   the stride-2 form after the reference space-to-depth (plain and with its tile selector), the convolution
//   over a filter widened by the slicing, and over an input whose depth the broadcast filled, against a scalar
//   model of the (fy, fx, k) chain; the stride-2 form's model is the stride-2 convolution of the input before
//   its rearrangement; and the convolutions over any tensors storing fp16 results, some beyond the fp16 range.
// Every other result must equal its model bit for bit, and every code its model's code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kxn/float16.h"
#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/engine_client.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;

std::size_t product(const Dims &d) {
    std::size_t n = 1;
    for (const auto v : d)
        n *= v;
    return n;
}

std::uint32_t bits_of(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

TensorArg floats(Dims d, const std::vector<float> &v) {
    return TensorArg("ff", std::move(d)).data(v);
}

// Restores the graph, runs it once on the inputs (of element type In) and deletes it; the output (of element
// type Out) starts as a sentinel that a run which writes nothing leaves in place.
template <typename Out, typename In>
std::vector<Out> run_graph_as(fx::EngineClient &e, std::uint64_t env, const fx::graph::WordStream &stream,
                              const std::vector<std::pair<Dims, std::vector<In>>> &inputs, const Dims &out_dims,
                              Out sentinel) {
    const fx::graph::ExactBuffer buf(stream);
    std::uint32_t graph = 0;
    EXPECT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length()), nullptr, 0),
              0);
    std::vector<Out> z(product(out_dims), sentinel);
    if (graph == 0) return z;
    std::vector<std::vector<In>> held;
    std::vector<kestrel_nn_tensordef> in;
    for (const auto &[dims, values] : inputs)
        held.push_back(values);
    for (std::size_t k = 0; k < inputs.size(); ++k)
        in.push_back(fx::tensordef(inputs[k].first, held[k]));
    kestrel_nn_tensordef out = fx::tensordef(out_dims, z);
    EXPECT_EQ(e.execute(env, graph, in.data(), static_cast<std::uint32_t>(in.size()), &out, 1), 0);
    EXPECT_EQ(e.del(env, graph), 0);
    return z;
}

std::vector<float> run_graph(fx::EngineClient &e, std::uint64_t env, const fx::graph::WordStream &stream,
                             const std::vector<std::pair<Dims, std::vector<float>>> &inputs, const Dims &out_dims) {
    return run_graph_as<float, float>(e, env, stream, inputs, out_dims, -1234.5f);
}

// --- the filter turn before the transposed convolution ---

struct TurnCase {
    const char *what;
    const char *turn;        // the turn's key
    const char *filter_code; // the filter's (and the turned filter's) type code
    Dims in, filter, out;
    std::uint32_t sh, sw;
};

// A filter's real values (float, fp16 widened, or scale × (code − offset)) as drawn for code.
struct Filter {
    TensorArg t;
    std::vector<float> real;
};
Filter draw_filter(support::Rng &rng, const char *code, const Dims &d) {
    Filter f{TensorArg(code, d), std::vector<float>(product(d))};
    const char c = std::string(code).back();
    if (c == 'f') {
        for (auto &v : f.real)
            v = rng.uniform_real(-2.0f, 2.0f);
        f.t.data(f.real);
    } else if (c == 'e') {
        std::vector<std::uint16_t> h(f.real.size());
        for (std::size_t i = 0; i < h.size(); ++i) {
            h[i] = Float16(rng.uniform_real(-2.0f, 2.0f)).bits;
            f.real[i] = static_cast<float>(Float16::from_bits(h[i]));
        }
        f.t.data(h);
    } else {
        const float scale = 0.0123f;
        const std::int32_t offset = 131;
        std::vector<std::uint8_t> q = rng.bytes(f.real.size());
        for (std::size_t i = 0; i < q.size(); ++i)
            f.real[i] = scale * static_cast<float>(static_cast<std::int32_t>(q[i]) - offset);
        f.t.quant(scale, offset).data(q);
    }
    return f;
}

// The model of the transposed convolution: output (b, oy, ox, oc) starts from bias(oc) and takes, for ky then kx
// ascending where oy − ky and ox − kx are non-negative multiples of the strides landing inside the input, every
// input channel c in order by one fused multiply-add with filter(ky, kx, c, oc); then it is multiplied by
// multiplier(oc).
template <typename W>
std::vector<float> transpose_model(const Dims &in, const Dims &out, long kh, long kw, long sh, long sw,
                                   const std::vector<float> &x, const W &filter, const std::vector<float> &bias,
                                   const std::vector<float> &mult) {
    const long hi = in[1], wi = in[2], ci = in[3], ho = out[1], wo = out[2], co = out[3];
    std::vector<float> z(product(out));
    std::size_t at = 0;
    for (long b = 0; b < long(in[0]); ++b)
        for (long oy = 0; oy < ho; ++oy)
            for (long ox = 0; ox < wo; ++ox)
                for (long oc = 0; oc < co; ++oc) {
                    float acc = bias[oc];
                    for (long ky = 0; ky < kh; ++ky) {
                        const long ny = oy - ky;
                        if (ny < 0 || ny % sh != 0 || ny / sh >= hi) continue;
                        for (long kx = 0; kx < kw; ++kx) {
                            const long nx = ox - kx;
                            if (nx < 0 || nx % sw != 0 || nx / sw >= wi) continue;
                            const long iy = ny / sh, ix = nx / sw;
                            for (long k = 0; k < ci; ++k)
                                acc = std::fma(x[((b * hi + iy) * wi + ix) * ci + k], filter(ky, kx, k, oc), acc);
                        }
                    }
                    z[at++] = acc * mult[oc];
                }
    return z;
}

// The turned filter's tap (ky, kx) is the drawn filter's (KH − 1 − ky, KW − 1 − kx).
std::vector<float> turned_transpose_model(const TurnCase &c, const std::vector<float> &x, const std::vector<float> &w,
                                          const std::vector<float> &bias, const std::vector<float> &mult) {
    const long kh = c.filter[0], kw = c.filter[1], ci = c.filter[2], co = c.filter[3];
    const auto turned = [&](long ky, long kx, long k, long oc) {
        return w[(((kh - 1 - ky) * kw + (kw - 1 - kx)) * ci + k) * co + oc];
    };
    return transpose_model(c.in, c.out, kh, kw, c.sh, c.sw, x, turned, bias, mult);
}

using ComposedConvE2E = fx::chain::EngineTest;

TEST_F(ComposedConvE2E, TurnedFilterThroughTheTransposedConvolution) {
    const TurnCase cases[] = {
        {"stride 2, 3x3, float rows", "RotateHW180@ff*2", "ff", {1, 4, 5, 3}, {3, 3, 3, 5}, {1, 9, 11, 5}, 2, 2},
        {"stride 2, 3x3, fp16 rows", "RotateHW180@fe*2", "fe", {1, 4, 5, 3}, {3, 3, 3, 5}, {1, 9, 11, 5}, 2, 2},
        {"strides 1 x 3, 2x3, two batches, generic turn of codes",
         "RotateHW180@t*2",
         "fB",
         {2, 3, 2, 4},
         {2, 3, 4, 3},
         {2, 4, 6, 3},
         1,
         3},
        {"output past the natural size", "RotateHW180@ff*2", "ff", {1, 2, 2, 2}, {2, 2, 2, 3}, {1, 6, 7, 3}, 2, 2},
        {"stride 2, 3x3, output channels over whole vectors and past them",
         "RotateHW180@ff*2",
         "ff",
         {1, 5, 4, 6},
         {3, 3, 6, 19},
         {1, 11, 9, 19},
         2,
         2},
    };
    support::Rng rng(0x7C70, support::Rng::test_name_salt());
    for (const TurnCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> x(product(c.in));
        for (auto &v : x)
            v = rng.uniform_real(-2.0f, 2.0f);
        const Filter f = draw_filter(rng, c.filter_code, c.filter);
        const std::uint32_t co = c.filter[3];
        std::vector<float> bias(co), mult(co);
        for (std::uint32_t k = 0; k < co; ++k) {
            bias[k] = rng.uniform_real(-1.0f, 1.0f);
            mult[k] = rng.uniform_real(0.25f, 2.0f);
        }
        TensorArg turned(c.filter_code, c.filter);
        if (f.t.facts().quantized) turned.quant(f.t.scale(), f.t.offset());
        const std::vector<TensorArg> constants{f.t, floats({1, 1, 1, co}, bias), TensorArg("s4", {1, c.sh, c.sw, 1}),
                                               floats({1, 1, 1, co}, mult)};
        const std::vector<Node> nodes{
            {c.turn, turned, {Ref::constant(0)}},
            {"TransposeConv2D@t*6",
             TensorArg("ff", c.out),
             {Ref::x(), Ref::node(0), Ref::constant(1), Ref::constant(2), Ref::constant(3)}},
        };
        const std::vector<float> got = run_graph(e, env, fx::chain::dag(c.in, constants, nodes), {{c.in, x}}, c.out);
        const std::vector<float> want = turned_transpose_model(c, x, f.real, bias, mult);
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(bits_of(got[i]), bits_of(want[i])) << "element " << i << ": " << got[i] << " vs " << want[i];
    }
}

// --- the 3-D filter folded into a 2-D one ---

struct FoldCase {
    const char *what;
    const char *conv2d; // the 2-D reference form's key
    std::uint32_t z, y, x, c, kz, ky, kx, oc;
    std::uint32_t sz, sy, sx, pz, dz;
    std::uint32_t oz() const { return (z + 2 * pz - dz * (kz - 1) - 1) / sz + 1; }
    std::uint32_t oy() const { return (y - ky) / sy + 1; }
    std::uint32_t ox() const { return (x - kx) / sx + 1; }
};

constexpr float kFilterScale = 0.125f;
constexpr std::int32_t kFilterOffset = 128;

TEST_F(ComposedConvE2E, FoldedFilterThroughTheTwoDimensionalConvolutionEqualsTheVolumetricOne) {
    const FoldCase cases[] = {
        {"one output frame", "ConvLayer@t*8", 3, 5, 6, 4, 3, 3, 3, 5, 1, 1, 1, 0, 1},
        {"frames strided and padded, y stride 2", "ConvLayer@t*8", 5, 6, 5, 3, 3, 3, 2, 4, 2, 2, 1, 1, 1},
        {"dilated frames, no bias", "Conv2d_valid@t*5", 6, 4, 4, 2, 2, 2, 3, 3, 1, 1, 1, 0, 3},
        {"odd channels, 1x1 in the plane", "ConvLayer@t*8", 4, 3, 3, 5, 2, 1, 1, 7, 1, 1, 2, 1, 2},
    };
    support::Rng rng(0x3D70, support::Rng::test_name_salt());
    for (const FoldCase &c : cases) {
        SCOPED_TRACE(c.what);
        const bool with_bias = std::string(c.conv2d).rfind("ConvLayer", 0) == 0;
        const std::uint32_t oz = c.oz(), oy = c.oy(), ox = c.ox(), kc = c.kz * c.c;
        // Inputs k/4 for k in [-8, 8], weights (q − 128)/8 for q − 128 in [-16, 16], biases k/4: every product is
        // a multiple of 1/32 and every sum of fewer than 2^19 of them is exact in single precision.
        const Dims in_dims{c.z, c.y, c.x, c.c};
        std::vector<float> x(product(in_dims));
        for (auto &v : x)
            v = static_cast<float>(rng.uniform<int>(-8, 8)) / 4.0f;
        const Dims fdims{c.kz, c.ky, c.kx, c.c, c.oc};
        std::vector<std::uint8_t> codes(product(fdims));
        for (auto &q : codes)
            q = static_cast<std::uint8_t>(kFilterOffset + rng.uniform<int>(-16, 16));
        std::vector<float> bias(c.oc, 0.0f), mult(c.oc);
        for (std::uint32_t k = 0; k < c.oc; ++k) {
            if (with_bias) bias[k] = static_cast<float>(rng.uniform<int>(1, 12)) / 4.0f;
            mult[k] = rng.uniform_real(0.25f, 2.0f);
        }
        // The stacked input: batch oz holds, in channels [kz·C, (kz + 1)·C), frame oz·sz − pz + kz·dz of the
        // input, or zeros where that frame is outside it.
        const Dims stacked_dims{oz, c.y, c.x, kc};
        std::vector<float> stacked(product(stacked_dims), 0.0f);
        for (std::uint32_t o = 0; o < oz; ++o)
            for (std::uint32_t k = 0; k < c.kz; ++k) {
                const long frame = long(o * c.sz) - long(c.pz) + long(k * c.dz);
                if (frame < 0 || frame >= long(c.z)) continue;
                for (std::uint32_t yy = 0; yy < c.y; ++yy)
                    for (std::uint32_t xx = 0; xx < c.x; ++xx)
                        for (std::uint32_t ch = 0; ch < c.c; ++ch)
                            stacked[((std::size_t(o) * c.y + yy) * c.x + xx) * kc + k * c.c + ch] =
                                x[((std::size_t(frame) * c.y + yy) * c.x + xx) * c.c + ch];
            }

        const Dims out_dims{oz, oy, ox, c.oc};
        TensorArg filter = TensorArg("f5B", fdims).quant(kFilterScale, kFilterOffset).data(codes);
        const std::vector<TensorArg> constants{
            filter,                                                                 // 0
            floats({1, 1, 1, c.oc}, bias),                                          // 1
            floats({1, 1, 1, 3}, {float(c.sz), float(c.sy), float(c.sx)}),          // 2: 3-D strides
            floats({1, 1, 3, 1}, {float(c.pz), 0.0f, 0.0f}),                        // 3: 3-D paddings
            floats({1, 1, 1, 1}, {1.0f}),                                           // 4: one group
            floats({1, 1, 1, 3}, {float(c.dz), 1.0f, 1.0f}),                        // 5: 3-D dilations
            floats({1, 1, 1, c.oc}, mult),                                          // 6
            TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({std::int32_t(c.kz)}), // 7: F = D
            TensorArg("s4", {1, c.sy, c.sx, 1}),                                    // 8: 2-D stride shape
            floats({1, 1, 1, 1}, {0.0f}),                                           // 9: unread operands
            TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}),                  // 10: the join's axis
        };
        std::vector<Node> nodes{
            {"Nyra_Conv3d_w_scale@t*9",
             TensorArg("ff", out_dims),
             {Ref::input(0), Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::constant(4),
              Ref::constant(5), Ref::constant(6)}},
            {"Conv3D.weightsF2D@f5B*2.fi",
             TensorArg("f5B", {1, c.ky, c.kx, kc, c.oc}).quant(kFilterScale, kFilterOffset),
             {Ref::constant(0), Ref::constant(7)}},
            {"Reshape@fB.f5B",
             TensorArg("fB", {c.ky, c.kx, kc, c.oc}).quant(kFilterScale, kFilterOffset),
             {Ref::node(1)}},
        };
        if (with_bias)
            nodes.push_back({c.conv2d,
                             TensorArg("ff", out_dims),
                             {Ref::input(1), Ref::node(2), Ref::constant(8), Ref::constant(1), Ref::constant(6),
                              Ref::constant(9), Ref::constant(9)}});
        else
            nodes.push_back({c.conv2d,
                             TensorArg("ff", out_dims),
                             {Ref::input(1), Ref::node(2), Ref::constant(8), Ref::constant(6)}});
        Node join{"Concat@ff.t.ff*2",
                  TensorArg("ff", {2 * oz, oy, ox, c.oc}),
                  {Ref::constant(10), Ref::node(0), Ref::node(3)}};
        join.variadic = true;
        nodes.push_back(join);
        const std::vector<TensorArg> inputs{TensorArg("ff", in_dims), TensorArg("ff", stacked_dims)};
        const std::vector<float> got = run_graph(e, env, fx::chain::dag(inputs, constants, nodes),
                                                 {{in_dims, x}, {stacked_dims, stacked}}, {2 * oz, oy, ox, c.oc});

        // The exact value: the products and their sums in double, where all of them are exact, rounded once to
        // single precision (exactly, on this grid), then times the multiplier in single precision.
        const std::size_t half = product(out_dims);
        for (std::uint32_t o = 0; o < oz; ++o)
            for (std::uint32_t yy = 0; yy < oy; ++yy)
                for (std::uint32_t xx = 0; xx < ox; ++xx)
                    for (std::uint32_t k = 0; k < c.oc; ++k) {
                        double acc = bias[k];
                        for (std::uint32_t tz = 0; tz < c.kz; ++tz) {
                            const long frame = long(o * c.sz) - long(c.pz) + long(tz * c.dz);
                            if (frame < 0 || frame >= long(c.z)) continue;
                            for (std::uint32_t ty = 0; ty < c.ky; ++ty)
                                for (std::uint32_t tx = 0; tx < c.kx; ++tx)
                                    for (std::uint32_t ch = 0; ch < c.c; ++ch) {
                                        const std::size_t xi =
                                            ((std::size_t(frame) * c.y + yy * c.sy + ty) * c.x + xx * c.sx + tx) * c.c +
                                            ch;
                                        const std::size_t wi =
                                            (((std::size_t(tz) * c.ky + ty) * c.kx + tx) * c.c + ch) * c.oc + k;
                                        acc += double(x[xi]) * kFilterScale * double(int(codes[wi]) - kFilterOffset);
                                    }
                        }
                        const float want = mult[k] * static_cast<float>(acc);
                        const std::size_t i = ((std::size_t(o) * oy + yy) * ox + xx) * c.oc + k;
                        ASSERT_EQ(bits_of(got[i]), bits_of(want))
                            << "3-D form, output " << i << ": " << got[i] << " vs " << want;
                        ASSERT_EQ(bits_of(got[half + i]), bits_of(want))
                            << "2-D form over the folded filter, output " << i << ": " << got[half + i] << " vs "
                            << want;
                    }
    }
}

// --- the 3-D convolutions, batched and grouped, over filters as drawn or folded ---

// The real value an element of code (its element letter) with this quantization holds after v is stored into
// it: fp16 and float values here are already exact in their type; an 8-bit code is fma(v, 1/scale, offset)
// rounded to nearest even, clamped to 0..255 (NaN to 0), read back as scale × (code − offset).
float stored(char element, float scale, std::int32_t offset, float v) {
    if (element != 'B') return v;
    const float q = std::fma(v, 1.0f / scale, static_cast<float>(offset));
    const double r = std::isnan(q) ? 0.0 : std::min(255.0, std::max(0.0, std::nearbyint(double(q))));
    return scale * static_cast<float>(static_cast<std::int32_t>(r) - offset);
}

// The quantization of a folded or rearranged 8-bit filter: another than the drawn one's, so that every move
// requantizes.
constexpr float kMovedScale = 0.0151f;
constexpr std::int32_t kMovedOffset = 119;

// The frame fold of a [D, H, W, C, O] filter with F groups, D' = D / F: element (d, h, w, c, o) goes to
// (d mod D', h, w, c + (d div D')·C, o) of the [D', H, W, C·F, O] filter folded into input channels, or to
// (d mod D', h, w, c, (d div D')·O + o) of the [D', H, W, C, O·F] one folded into output channels.
std::vector<float> folded(const Dims &d, std::uint32_t f, const std::vector<float> &w, char element,
                          bool into_outputs) {
    const std::uint32_t dd = d[0] / f;
    std::vector<float> z(product(d));
    for (std::uint32_t a = 0; a < d[0]; ++a)
        for (std::uint32_t h = 0; h < d[1]; ++h)
            for (std::uint32_t x = 0; x < d[2]; ++x)
                for (std::uint32_t c = 0; c < d[3]; ++c)
                    for (std::uint32_t o = 0; o < d[4]; ++o) {
                        const std::size_t from = (((std::size_t(a) * d[1] + h) * d[2] + x) * d[3] + c) * d[4] + o;
                        const std::size_t pixel = (std::size_t(a % dd) * d[1] + h) * d[2] + x;
                        const std::size_t to = into_outputs ? (pixel * d[3] + c) * (d[4] * f) + (a / dd) * d[4] + o
                                                            : (pixel * (d[3] * f) + c + (a / dd) * d[3]) * d[4] + o;
                        z[to] = stored(element, kMovedScale, kMovedOffset, w[from]);
                    }
    return z;
}

struct VolumeCase {
    const char *what;
    const char *filter_code; // "f5f": the filter as drawn; "f5B", "f5e": folded first with F = fold
    std::uint32_t fold;
    int groups; // 0: the batched form
    Dims in;    // [B, Z, Y, X, C] (grouped: B = 1)
    Dims drawn; // the filter before any fold
    Dims out;   // [B, OZ, OY, OX, OC]
    float s[3], p[3], dl[3];
};

// The model: output (b, oz, oy, ox, oc) of group g = oc div OCG starts from bias(oc); for kz, ky, kx ascending
// whose input position oz·s − p + k·dl lies inside the input on every axis, and c < C/G, one fused
// multiply-add of in(b, iz, iy, ix, g·C/G + c) and filter(kz, ky, kx, c, oc); then times multiplier(oc).
std::vector<float> volume_model(const VolumeCase &c, const Dims &fd, const std::vector<float> &x,
                                const std::vector<float> &w, const std::vector<float> &bias,
                                const std::vector<float> &mult) {
    const long g_n = c.groups == 0 ? 1 : c.groups;
    const long cg = long(c.in[4]) / g_n, ocg = long(c.out[4]) / g_n;
    const long in_ext[3] = {c.in[1], c.in[2], c.in[3]};
    std::vector<float> z(product(c.out));
    std::size_t at = 0;
    for (long b = 0; b < long(c.out[0]); ++b)
        for (long oz = 0; oz < long(c.out[1]); ++oz)
            for (long oy = 0; oy < long(c.out[2]); ++oy)
                for (long ox = 0; ox < long(c.out[3]); ++ox)
                    for (long oc = 0; oc < long(c.out[4]); ++oc) {
                        const long g = oc / ocg;
                        float acc = bias[oc];
                        const long o[3] = {oz, oy, ox};
                        long i[3];
                        const auto inside = [&](int a, long k) {
                            i[a] = o[a] * long(c.s[a]) - long(c.p[a]) + k * long(c.dl[a]);
                            return i[a] >= 0 && i[a] < in_ext[a];
                        };
                        for (long kz = 0; kz < long(fd[0]); ++kz) {
                            if (!inside(0, kz)) continue;
                            for (long ky = 0; ky < long(fd[1]); ++ky) {
                                if (!inside(1, ky)) continue;
                                for (long kx = 0; kx < long(fd[2]); ++kx) {
                                    if (!inside(2, kx)) continue;
                                    for (long k = 0; k < cg; ++k)
                                        acc = std::fma(
                                            x[(((b * in_ext[0] + i[0]) * in_ext[1] + i[1]) * in_ext[2] + i[2]) *
                                                  long(c.in[4]) +
                                              g * cg + k],
                                            w[(((kz * fd[1] + ky) * fd[2] + kx) * fd[3] + k) * fd[4] + oc], acc);
                                }
                            }
                        }
                        z[at++] = mult[oc] * acc;
                    }
    return z;
}

TEST_F(ComposedConvE2E, VolumetricConvolutionsOverDrawnAndFoldedFilters) {
    const VolumeCase cases[] = {
        {"batched, float filter, 3x3x3, padding 1, two batches",
         "f5f",
         1,
         0,
         {2, 3, 4, 5, 5},
         {3, 3, 3, 5, 19},
         {2, 3, 4, 5, 19},
         {1, 1, 1},
         {1, 1, 1},
         {1, 1, 1}},
        {"batched, fp16 filter folded F = 2, strides, dilated frames",
         "f5e",
         2,
         0,
         {1, 5, 4, 6, 6},
         {4, 2, 3, 3, 6},
         {1, 3, 3, 3, 6},
         {1, 1, 2},
         {1, 0, 1},
         {2, 1, 1}},
        {"grouped G = 2, C = 4, OC = 6, 8-bit filter requantized by a fold F = 1",
         "f5B",
         1,
         2,
         {1, 3, 4, 5, 4},
         {2, 3, 3, 2, 6},
         {1, 3, 4, 5, 6},
         {1, 1, 1},
         {0, 1, 1},
         {1, 1, 1}},
        {"grouped G = 3, 8-bit filter folded F = 2",
         "f5B",
         2,
         3,
         {1, 3, 4, 4, 6},
         {2, 2, 2, 1, 6},
         {1, 3, 3, 4, 6},
         {1, 1, 1},
         {0, 1, 0},
         {1, 1, 2}},
        {"grouped G = 1, float filter, strides 2",
         "f5f",
         1,
         1,
         {1, 4, 7, 8, 5},
         {2, 2, 3, 5, 17},
         {1, 2, 4, 4, 17},
         {2, 2, 2},
         {1, 1, 1},
         {1, 1, 1}},
    };
    support::Rng rng(0x3DC0, support::Rng::test_name_salt());
    for (const VolumeCase &c : cases) {
        SCOPED_TRACE(c.what);
        const bool batched = c.groups == 0;
        const char element = std::string(c.filter_code).back();
        const std::uint32_t oc = c.out[4];
        std::vector<float> x(product(c.in));
        for (auto &v : x)
            v = rng.uniform_real(-2.0f, 2.0f);
        const Filter f = draw_filter(rng, c.filter_code, c.drawn);
        std::vector<float> bias(oc), mult(oc);
        for (std::uint32_t k = 0; k < oc; ++k) {
            bias[k] = rng.uniform_real(-1.0f, 1.0f);
            mult[k] = rng.uniform_real(0.25f, 2.0f);
        }
        const bool folds = element != 'f';
        const Dims fd =
            folds ? Dims{c.drawn[0] / c.fold, c.drawn[1], c.drawn[2], c.drawn[3] * c.fold, c.drawn[4]} : c.drawn;
        const std::vector<float> w = folds ? folded(c.drawn, c.fold, f.real, element, false) : f.real;

        const Dims in4{c.in[1], c.in[2], c.in[3], c.in[4]}, out4{c.out[1], c.out[2], c.out[3], c.out[4]};
        // Batched: the activations are stored with the graph and the bias is its input; grouped: the
        // activations are the graph's input.
        std::vector<TensorArg> constants{
            f.t,                                                                      // 0
            TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({std::int32_t(c.fold)}), // 1
            floats({1, 1, 1, 3}, {c.s[0], c.s[1], c.s[2]}),                           // 2
            floats({1, 1, 3, 1}, {c.p[0], c.p[1], c.p[2]}),                           // 3
            floats({1, 1, 1, 1}, {batched ? 7.0f : float(c.groups)}),                 // 4
            floats({1, 1, 1, 3}, {c.dl[0], c.dl[1], c.dl[2]}),                        // 5
            floats({1, 1, 1, oc}, mult),                                              // 6
            batched ? TensorArg("f5f", c.in).data(x) : floats({1, 1, 1, oc}, bias),   // 7
        };
        std::vector<Node> nodes;
        Ref filter = Ref::constant(0);
        if (folds) {
            TensorArg moved(std::string("f5") + element, fd);
            if (element == 'B') moved.quant(kMovedScale, kMovedOffset);
            nodes.push_back(
                {std::string("Conv3D.weightsF2D@f5") + element + "*2.fi", moved, {Ref::constant(0), Ref::constant(1)}});
            filter = Ref::node(0);
        }
        const std::vector<Ref> rest{Ref::constant(2), Ref::constant(3), Ref::constant(4), Ref::constant(5),
                                    Ref::constant(6)};
        std::vector<Ref> args = batched ? std::vector<Ref>{Ref::constant(7), filter, Ref::x()}
                                        : std::vector<Ref>{Ref::x(), filter, Ref::constant(7)};
        args.insert(args.end(), rest.begin(), rest.end());
        const Dims graph_out = batched ? Dims{c.out[0] * c.out[1], c.out[2], c.out[3], c.out[4]} : out4;
        if (batched) {
            nodes.push_back({"Nyra_Conv3d_w_scale_batch@t*9", TensorArg("f5f", c.out), args});
            nodes.push_back({"Reshape@ff.f5f",
                             TensorArg("ff", graph_out),
                             {Ref::node(static_cast<std::uint32_t>(nodes.size() - 1))}});
        } else {
            nodes.push_back({"Nyra_Conv3d_w_scale@t*9", TensorArg("ff", out4), args});
        }
        const Dims graph_in = batched ? Dims{1, 1, 1, oc} : in4;
        const std::vector<float> got =
            run_graph(e, env, fx::chain::dag(graph_in, constants, nodes), {{graph_in, batched ? bias : x}}, graph_out);
        const std::vector<float> want = volume_model(c, fd, x, w, bias, mult);
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(bits_of(got[i]), bits_of(want[i])) << "element " << i << ": " << got[i] << " vs " << want[i];
    }
}

// --- the transposed 3-D filter's preparations and the transposed 3-D convolution ---

struct StairCase {
    const char *what;
    const char *filter_code; // "f5B" or "f5e"
    Dims drawn;              // [D, H, W, C, O] before the fold
    std::uint32_t fold, a, b, k;
    Dims stairs; // [H, W, R2, R3]: the rearranged filter, and the transposed convolution's
    Dims in, out;
    std::uint32_t sh, sw;
};

// The rearranged filter's quantization, again another.
constexpr float kStairScale = 0.0173f;
constexpr std::int32_t kStairOffset = 125;

// The frames folded into output channels, the first frame's block laid K times on a staircase (copy k at row
// k·C and column k·A·B, zeros elsewhere, what falls outside dropped), then the transposed 2-D convolution over
// that filter.
TEST_F(ComposedConvE2E, FoldedAndStairedFilterThroughTheTransposedConvolution) {
    const StairCase cases[] = {
        {"fp16, F = 2, two copies with a gap of zero columns",
         "f5e",
         {2, 3, 3, 3, 2},
         2,
         5,
         1,
         2,
         {3, 3, 6, 10},
         {1, 4, 5, 6},
         {1, 9, 11, 10},
         2,
         2},
        {"8-bit, F = 1, one copy filling the block",
         "f5B",
         {1, 2, 3, 4, 5},
         1,
         1,
         5,
         1,
         {2, 3, 4, 5},
         {1, 3, 3, 4},
         {1, 5, 8, 5},
         1,
         2},
        {"8-bit, F = 2, the second copy's last rows dropped",
         "f5B",
         {2, 2, 2, 3, 2},
         2,
         2,
         2,
         2,
         {2, 2, 5, 8},
         {2, 3, 3, 5},
         {2, 7, 6, 8},
         2,
         2},
    };
    support::Rng rng(0x57A1, support::Rng::test_name_salt());
    for (const StairCase &c : cases) {
        SCOPED_TRACE(c.what);
        const char element = std::string(c.filter_code).back();
        const Filter f = draw_filter(rng, c.filter_code, c.drawn);
        const Dims fd{c.drawn[0] / c.fold, c.drawn[1], c.drawn[2], c.drawn[3], c.drawn[4] * c.fold};
        const std::vector<float> moved_real = folded(c.drawn, c.fold, f.real, element, true);
        // The staircase over frame 0 of the folded filter.
        const std::uint32_t m = c.a * c.b;
        std::vector<float> stairs(product(c.stairs), 0.0f);
        for (std::uint32_t a = 0; a < fd[1]; ++a)
            for (std::uint32_t b = 0; b < fd[2]; ++b)
                for (std::uint32_t k = 0; k < c.k; ++k)
                    for (std::uint32_t ch = 0; ch < fd[3]; ++ch)
                        for (std::uint32_t e2 = 0; e2 < fd[4]; ++e2) {
                            const std::uint32_t row = k * fd[3] + ch, col = k * m + e2;
                            if (row >= c.stairs[2] || col >= c.stairs[3]) continue;
                            stairs[((std::size_t(a) * c.stairs[1] + b) * c.stairs[2] + row) * c.stairs[3] + col] =
                                stored(element, kStairScale, kStairOffset,
                                       moved_real[((std::size_t(a) * fd[2] + b) * fd[3] + ch) * fd[4] + e2]);
                        }
        std::vector<float> x(product(c.in));
        for (auto &v : x)
            v = rng.uniform_real(-2.0f, 2.0f);
        const std::uint32_t co = c.out[3];
        std::vector<float> bias(co), mult(co);
        for (std::uint32_t k = 0; k < co; ++k) {
            bias[k] = rng.uniform_real(-1.0f, 1.0f);
            mult[k] = rng.uniform_real(0.25f, 2.0f);
        }
        TensorArg moved(std::string("f5") + element, fd), laid(std::string("f") + element, c.stairs);
        if (element == 'B') {
            moved.quant(kMovedScale, kMovedOffset);
            laid.quant(kStairScale, kStairOffset);
        }
        const std::vector<TensorArg> constants{
            f.t,
            TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({std::int32_t(c.fold)}),
            floats({1, 1, 1, 1}, {float(c.a)}),
            floats({1, 1, 1, 1}, {float(c.b)}),
            floats({1, 1, 1, 1}, {float(c.k)}),
            floats({1, 1, 1, co}, bias),
            TensorArg("s4", {1, c.sh, c.sw, 1}),
            floats({1, 1, 1, co}, mult),
        };
        const std::vector<Node> nodes{
            {std::string("TransposeConv3D.weightsF2D@f5") + element + "*2.fi",
             moved,
             {Ref::constant(0), Ref::constant(1)}},
            {std::string("TransposeConv3D.rearrange_weights@f") + element + ".f5" + element + ".t*3",
             laid,
             {Ref::node(0), Ref::constant(2), Ref::constant(3), Ref::constant(4)}},
            {"TransposeConv2D@t*6",
             TensorArg("ff", c.out),
             {Ref::x(), Ref::node(1), Ref::constant(5), Ref::constant(6), Ref::constant(7)}},
        };
        const std::vector<float> got = run_graph(e, env, fx::chain::dag(c.in, constants, nodes), {{c.in, x}}, c.out);
        const auto filter = [&](long ky, long kx, long k, long oc) {
            return stairs[((std::size_t(ky) * c.stairs[1] + kx) * c.stairs[2] + k) * c.stairs[3] + oc];
        };
        const std::vector<float> want =
            transpose_model(c.in, c.out, c.stairs[0], c.stairs[1], c.sh, c.sw, x, filter, bias, mult);
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(bits_of(got[i]), bits_of(want[i])) << "element " << i << ": " << got[i] << " vs " << want[i];
    }
}

struct Transposed3dCase {
    const char *what;
    const char *filter_code; // "f5f": the filter as drawn; "f5B", "f5e": folded into outputs first with F = fold
    std::uint32_t fold;
    bool batched;
    Dims in, drawn, out; // in, out: [B, Z, Y, X, C] (plain: B = 1)
    float s[3], p[3];
};

TEST_F(ComposedConvE2E, TransposedVolumetricConvolutionOverDrawnAndFoldedFilters) {
    const Transposed3dCase cases[] = {
        {"batched, float filter, strides 2, two batches",
         "f5f",
         1,
         true,
         {2, 2, 3, 3, 4},
         {3, 3, 3, 4, 5},
         {2, 5, 7, 7, 5},
         {2, 2, 2},
         {0, 0, 0}},
        {"plain, 8-bit filter folded F = 2, padding 1 with KZ = 3 keeps the frames",
         "f5B",
         2,
         false,
         {1, 4, 3, 4, 3},
         {6, 2, 3, 3, 3},
         {1, 4, 6, 9, 6},
         {1, 2, 2},
         {1, 0, 1}},
        {"plain, fp16 filter folded F = 1, strides 3 x 1 x 2",
         "f5e",
         1,
         false,
         {1, 2, 4, 3, 5},
         {2, 2, 2, 5, 7},
         {1, 6, 5, 7, 7},
         {3, 1, 2},
         {0, 1, 0}},
    };
    support::Rng rng(0x73D0, support::Rng::test_name_salt());
    for (const Transposed3dCase &c : cases) {
        SCOPED_TRACE(c.what);
        const char element = std::string(c.filter_code).back();
        const bool folds = element != 'f';
        const Filter f = draw_filter(rng, c.filter_code, c.drawn);
        const Dims fd =
            folds ? Dims{c.drawn[0] / c.fold, c.drawn[1], c.drawn[2], c.drawn[3], c.drawn[4] * c.fold} : c.drawn;
        const std::vector<float> w = folds ? folded(c.drawn, c.fold, f.real, element, true) : f.real;
        std::vector<float> x(product(c.in));
        for (auto &v : x)
            v = rng.uniform_real(-2.0f, 2.0f);
        const std::uint32_t co = c.out[4];
        std::vector<float> bias(co), mult(co);
        for (std::uint32_t k = 0; k < co; ++k) {
            bias[k] = rng.uniform_real(-1.0f, 1.0f);
            mult[k] = rng.uniform_real(0.25f, 2.0f);
        }
        const Dims in4{c.in[1], c.in[2], c.in[3], c.in[4]}, out4{c.out[1], c.out[2], c.out[3], c.out[4]};
        const std::vector<TensorArg> constants{
            f.t,                                                                      // 0
            TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({std::int32_t(c.fold)}), // 1
            floats({1, 1, 1, 3}, {c.s[0], c.s[1], c.s[2]}),                           // 2
            floats({1, 1, 3, 1}, {c.p[0], c.p[1], c.p[2]}),                           // 3
            floats({1, 1, 1, 1}, {5.0f}),                                             // 4: not read
            floats({1, 1, 1, co}, mult),                                              // 5
            c.batched ? TensorArg("f5f", c.in).data(x) : floats({1, 1, 1, co}, bias), // 6
        };
        std::vector<Node> nodes;
        Ref filter = Ref::constant(0);
        if (folds) {
            TensorArg moved(std::string("f5") + element, fd);
            if (element == 'B') moved.quant(kMovedScale, kMovedOffset);
            nodes.push_back({std::string("TransposeConv3D.weightsF2D@f5") + element + "*2.fi",
                             moved,
                             {Ref::constant(0), Ref::constant(1)}});
            filter = Ref::node(0);
        }
        std::vector<Ref> args = c.batched ? std::vector<Ref>{Ref::constant(6), filter, Ref::x()}
                                          : std::vector<Ref>{Ref::x(), filter, Ref::constant(6)};
        for (std::uint32_t k : {2u, 3u, 4u, 5u})
            args.push_back(Ref::constant(k));
        const Dims graph_out = c.batched ? Dims{c.out[0] * c.out[1], c.out[2], c.out[3], c.out[4]} : out4;
        if (c.batched) {
            nodes.push_back({"Nyra_Transpose_Conv3d_w_scale_batch@t*8", TensorArg("f5f", c.out), args});
            nodes.push_back({"Reshape@ff.f5f",
                             TensorArg("ff", graph_out),
                             {Ref::node(static_cast<std::uint32_t>(nodes.size() - 1))}});
        } else {
            nodes.push_back({"Nyra_Transpose_Conv3d_w_scale@t*8", TensorArg("ff", out4), args});
        }
        const Dims graph_in = c.batched ? Dims{1, 1, 1, co} : in4;
        const std::vector<float> got = run_graph(e, env, fx::chain::dag(graph_in, constants, nodes),
                                                 {{graph_in, c.batched ? bias : x}}, graph_out);

        // The model: output (b, oz, oy, ox, oc) from bias(oc); for kz, ky, kx ascending where n = o + p − k is a
        // multiple of the stride on every axis and n / s lies inside the input, every channel in order by one
        // fused multiply-add with the unturned filter; then times multiplier(oc).
        const long ext[3] = {c.in[1], c.in[2], c.in[3]}, ci = c.in[4];
        std::size_t at = 0;
        for (long b = 0; b < long(c.out[0]); ++b)
            for (long oz = 0; oz < long(c.out[1]); ++oz)
                for (long oy = 0; oy < long(c.out[2]); ++oy)
                    for (long ox = 0; ox < long(c.out[3]); ++ox)
                        for (long oc = 0; oc < long(co); ++oc) {
                            const long o[3] = {oz, oy, ox};
                            long i[3];
                            const auto reaches = [&](int a, long k) {
                                const long n = o[a] + long(c.p[a]) - k, s = long(c.s[a]);
                                if (n % s != 0) return false;
                                i[a] = n / s;
                                return i[a] >= 0 && i[a] < ext[a];
                            };
                            float acc = bias[oc];
                            for (long kz = 0; kz < long(fd[0]); ++kz) {
                                if (!reaches(0, kz)) continue;
                                for (long ky = 0; ky < long(fd[1]); ++ky) {
                                    if (!reaches(1, ky)) continue;
                                    for (long kx = 0; kx < long(fd[2]); ++kx) {
                                        if (!reaches(2, kx)) continue;
                                        for (long k = 0; k < ci; ++k)
                                            acc = std::fma(
                                                x[(((b * ext[0] + i[0]) * ext[1] + i[1]) * ext[2] + i[2]) * ci + k],
                                                w[(((kz * fd[1] + ky) * fd[2] + kx) * fd[3] + k) * fd[4] + oc], acc);
                                    }
                                }
                            }
                            const float want = mult[oc] * acc;
                            ASSERT_EQ(bits_of(got[at]), bits_of(want))
                                << "element " << at << ": " << got[at] << " vs " << want;
                            ++at;
                        }
    }
}

// --- the 2-D reference convolutions and the rearrangements that feed them ---

enum class Plane { valid, layer, dilated, stride2 };
enum class Act { none, relu, relu6 };
enum class Feed { none, s2d, s2d_tile, slice, bcast };

struct PlaneCase {
    const char *what;
    const char *key;
    Plane form;
    Act act;
    Feed feed;
    Dims in;     // the graph's input
    Dims filter; // the convolution's filter
    Dims out;
    std::uint32_t sh, sw;
    float dh, dw;      // dilation elements (read truncated)
    std::uint32_t arg; // slice: the offset k and the source filter's channels are filter[2] − arg; bcast: unused
};

// The model: output (b, y, x, o) starts from bias(o) (0.0 for the scaled convolution); for fy, fx ascending and
// every channel k of the input in order, where the tap's row y·SH + fy·DH and column x·SW + fx·DW lie inside
// the input, one fused multiply-add of in(b, row, column, k) and filter(fy, fx, k, o); then v = s × acc with
// s = scale(o), or 1.0 where that is not positive; then the activation.
std::vector<float> plane_model(const Dims &in, const std::vector<float> &x, const Dims &fd, const std::vector<float> &w,
                               const Dims &out, long sh, long sw, long dh, long dw, const std::vector<float> *bias,
                               const std::vector<float> &scale, Act act) {
    std::vector<float> z(product(out));
    std::size_t at = 0;
    for (long b = 0; b < long(out[0]); ++b)
        for (long y = 0; y < long(out[1]); ++y)
            for (long xx = 0; xx < long(out[2]); ++xx)
                for (long o = 0; o < long(out[3]); ++o) {
                    float s = scale[o];
                    if (s <= 0.0f) s = 1.0f;
                    float acc = bias != nullptr ? (*bias)[o] : 0.0f;
                    for (long fy = 0; fy < long(fd[0]); ++fy)
                        for (long fx = 0; fx < long(fd[1]); ++fx) {
                            const long iy = y * sh + fy * dh, ix = xx * sw + fx * dw;
                            if (iy >= long(in[1]) || ix >= long(in[2])) continue;
                            for (long k = 0; k < long(in[3]); ++k)
                                acc = std::fma(x[((b * in[1] + iy) * in[2] + ix) * in[3] + k],
                                               w[((fy * fd[1] + fx) * fd[2] + k) * fd[3] + o], acc);
                        }
                    float v = s * acc;
                    if (act != Act::none) v = v > 0.0f ? v : 0.0f;
                    if (act == Act::relu6 && v > 6.0f) v = 6.0f;
                    z[at++] = v;
                }
    return z;
}

TEST_F(ComposedConvE2E, PlaneReferenceConvolutionsAfterTheirRearrangements) {
    const PlaneCase cases[] = {
        {"scaled, 3x3 on 4x4 keeping the size: edge windows take fewer taps",
         "Conv2d_valid@ff*3.t*2",
         Plane::valid,
         Act::none,
         Feed::none,
         {1, 4, 4, 5},
         {3, 3, 5, 11},
         {1, 4, 4, 11},
         1,
         1,
         1,
         1,
         0},
        {"scaled over any tensors, strides 2 x 1, two batches",
         "Conv2d_valid@t*5",
         Plane::valid,
         Act::none,
         Feed::none,
         {2, 7, 5, 3},
         {3, 2, 3, 9},
         {2, 3, 4, 9},
         2,
         1,
         1,
         1,
         0},
        {"bias, 3x3, channels over whole vectors",
         "ConvLayer@ff*3.t*5",
         Plane::layer,
         Act::none,
         Feed::none,
         {1, 6, 7, 17},
         {3, 3, 17, 19},
         {1, 4, 5, 19},
         1,
         1,
         1,
         1,
         0},
        {"relu over any tensors, stride 2",
         "ConvLayer_valid_relu@t*8",
         Plane::layer,
         Act::relu,
         Feed::none,
         {1, 7, 7, 4},
         {3, 3, 4, 10},
         {1, 3, 3, 10},
         2,
         2,
         1,
         1,
         0},
        {"relu6, sums past 6",
         "ConvLayer_valid_relu6@ff*3.t*5",
         Plane::layer,
         Act::relu6,
         Feed::none,
         {1, 5, 5, 12},
         {2, 2, 12, 9},
         {1, 4, 4, 9},
         1,
         1,
         1,
         1,
         0},
        {"dilated 2.9 x 1 (read as 2 x 1)",
         "ConvLayer_valid.dilated@ff*3.t*4",
         Plane::dilated,
         Act::none,
         Feed::none,
         {1, 8, 6, 6},
         {3, 3, 6, 7},
         {1, 4, 4, 7},
         1,
         1,
         2.9f,
         1,
         0},
        {"dilated over any tensors, stride 2, dilation 2",
         "ConvLayer_valid.dilated@t*7",
         Plane::dilated,
         Act::none,
         Feed::none,
         {1, 9, 9, 3},
         {2, 3, 3, 5},
         {1, 3, 3, 5},
         2,
         2,
         2,
         2,
         0},
        // The stride-2 form reads odd columns one arranged column to the right and odd rows in the +64 block,
        // where the arrangement lays them for filters of odd width above 1: only such filters pair the two.
        {"stride 2 after the space-to-depth, 3x3, 40 channels",
         "ConvLayer_stride2@ff*3.t*3",
         Plane::stride2,
         Act::none,
         Feed::s2d,
         {1, 9, 8, 40},
         {3, 3, 40, 11},
         {1, 4, 3, 11},
         2,
         2,
         1,
         1,
         0},
        {"stride 2 over any tensors after the tiled space-to-depth at selector -0.0, 3x3",
         "ConvLayer_stride2@t*6",
         Plane::stride2,
         Act::none,
         Feed::s2d_tile,
         {1, 7, 7, 32},
         {3, 3, 32, 6},
         {1, 3, 3, 6},
         2,
         2,
         1,
         1,
         0},
        {"stride 2 after the space-to-depth, 1x3",
         "ConvLayer_stride2@ff*3.t*3",
         Plane::stride2,
         Act::none,
         Feed::s2d,
         {1, 4, 9, 8},
         {1, 3, 8, 5},
         {1, 2, 4, 5},
         2,
         2,
         1,
         1,
         0},
        {"bias over a filter widened by the slicing at k = 2",
         "ConvLayer@ff*3.t*5",
         Plane::layer,
         Act::none,
         Feed::slice,
         {1, 5, 5, 8},
         {3, 3, 8, 6},
         {1, 3, 3, 6},
         1,
         1,
         1,
         1,
         2},
        {"relu over the depth broadcast of channel 0 into 5",
         "ConvLayer_valid_relu@t*8",
         Plane::layer,
         Act::relu,
         Feed::bcast,
         {1, 4, 5, 3},
         {2, 2, 5, 4},
         {1, 3, 4, 4},
         1,
         1,
         1,
         1,
         0},
    };
    support::Rng rng(0x2DC0, support::Rng::test_name_salt());
    for (const PlaneCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> x(product(c.in));
        for (auto &v : x)
            v = rng.uniform_real(-2.0f, 2.0f);
        const std::uint32_t od = c.out[3];
        // The source filter: the slicing's narrower one, or the convolution's.
        Dims src = c.filter;
        if (c.feed == Feed::slice) src[2] -= c.arg;
        std::vector<float> w_src(product(src));
        for (auto &v : w_src)
            v = rng.uniform_real(-1.0f, 1.0f);
        std::vector<float> bias(od), scale(od);
        for (std::uint32_t k = 0; k < od; ++k) {
            bias[k] = rng.uniform_real(-1.0f, 1.0f);
            scale[k] = rng.uniform_real(0.25f, 3.0f);
        }
        // Scales that act as 1.0, one that halves, and (where the activation clears it) one NaN.
        scale[0] = 0.0f;
        scale[1] = -2.0f;
        scale[2] = 0.5f;
        if (c.act != Act::none) scale[3] = std::numeric_limits<float>::quiet_NaN();

        // What the model convolves: the filter after the slicing (zeros outside channels [k, k + source)), the
        // input after the depth broadcast.
        std::vector<float> w = w_src;
        if (c.feed == Feed::slice) {
            w.assign(product(c.filter), 0.0f);
            for (std::uint32_t a = 0; a < c.filter[0] * c.filter[1]; ++a)
                for (std::uint32_t ch = 0; ch < src[2]; ++ch)
                    for (std::uint32_t o = 0; o < od; ++o)
                        w[(std::size_t(a) * c.filter[2] + ch + c.arg) * od + o] =
                            w_src[(std::size_t(a) * src[2] + ch) * od + o];
        }
        Dims conv_in = c.in;
        std::vector<float> xm = x;
        if (c.feed == Feed::bcast) {
            conv_in[3] = c.filter[2];
            xm.assign(product(conv_in), 0.0f);
            for (std::size_t p = 0; p < product(c.in) / c.in[3]; ++p)
                for (std::uint32_t d = 0; d < conv_in[3]; ++d)
                    xm[p * conv_in[3] + d] = x[p * c.in[3]];
        }

        const std::vector<TensorArg> constants{
            floats(src, w_src),                                // 0
            TensorArg("s4", {1, c.sh, c.sw, 1}),               // 1
            floats({1, 1, 1, od}, bias),                       // 2
            floats({1, 1, 1, od}, scale),                      // 3
            floats({1, 1, 1, 1}, {0.0f}),                      // 4: unread operands
            floats({1, 1, 1, 2}, {c.dh, c.dw}),                // 5
            TensorArg("s4", {c.filter[0], c.filter[1], 1, 1}), // 6: the filter shape of the space-to-depth
            floats({1, 1, 1, 1}, {-0.0f}),                     // 7: the tile selector
            TensorArg("s4", {1, 1, 1, c.arg}),                 // 8: the slicing's offset source
        };
        std::vector<Node> nodes;
        Ref act = Ref::x(), filter = Ref::constant(0);
        const auto last = [&] { return Ref::node(static_cast<std::uint32_t>(nodes.size() - 1)); };
        if (c.feed == Feed::s2d || c.feed == Feed::s2d_tile) {
            const bool odd_wide = c.filter[1] > 1 && c.filter[1] % 2 == 1;
            const Dims sd{c.in[0], (c.in[1] + 1) / 2, (c.in[2] + 1) / 2 + (odd_wide && c.in[2] % 2 == 0 ? 1u : 0u),
                          128 * ((c.in[3] + 31) / 32)};
            if (c.feed == Feed::s2d)
                nodes.push_back(
                    {"ConvLayer_SpaceToDepth_stride2@ff*2.s4", TensorArg("ff", sd), {Ref::x(), Ref::constant(6)}});
            else
                nodes.push_back({"ConvLayer_SpaceToDepth_stride2@ff*2.s4.t",
                                 TensorArg("ff", sd),
                                 {Ref::x(), Ref::constant(6), Ref::constant(7)}});
            act = last();
        } else if (c.feed == Feed::slice) {
            nodes.push_back({"SlicingWeights@t*3", TensorArg("ff", c.filter), {Ref::constant(0), Ref::constant(8)}});
            filter = last();
        } else if (c.feed == Feed::bcast) {
            nodes.push_back({"ConvLayer.bcast_replicate@t*2", TensorArg("ff", conv_in), {Ref::x()}});
            act = last();
        }
        std::vector<Ref> args{act, filter, Ref::constant(1)};
        switch (c.form) {
        case Plane::valid:
            args.push_back(Ref::constant(3));
            break;
        case Plane::layer:
            args.insert(args.end(), {Ref::constant(2), Ref::constant(3), Ref::constant(4), Ref::constant(4)});
            break;
        case Plane::dilated:
            args.insert(args.end(), {Ref::constant(2), Ref::constant(3), Ref::constant(5)});
            break;
        case Plane::stride2:
            args.insert(args.end(), {Ref::constant(2), Ref::constant(3)});
            break;
        }
        nodes.push_back({c.key, TensorArg("ff", c.out), args});
        const std::vector<float> got = run_graph(e, env, fx::chain::dag(c.in, constants, nodes), {{c.in, x}}, c.out);
        // The stride-2 form over the rearranged input is the stride-2 convolution of the input itself.
        const std::vector<float> want = plane_model(conv_in, xm, c.filter, w, c.out, c.sh, c.sw, long(c.dh), long(c.dw),
                                                    c.form == Plane::valid ? nullptr : &bias, scale, c.act);
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(bits_of(got[i]), bits_of(want[i])) << "element " << i << ": " << got[i] << " vs " << want[i];
    }
}

// The same convolutions on 8-bit codes: every operand's real value is scale × (code − offset), the result is
// stored as fma(v, 1 / scale, offset) rounded to nearest even and clamped to 0..255; the output's range is
// narrower than the sums', so that some codes clamp at either end.
struct CodeCase {
    const char *what;
    const char *key;
    Plane form;
    bool s2d; // after the 8-bit space-to-depth
    Dims in, filter, out;
    std::uint32_t sh, sw;
    float dh, dw;
};

constexpr float kInScale = 0.05f, kOutScale = 0.2f;
constexpr std::int32_t kInOffset = 120, kOutOffset = 100;

TEST_F(ComposedConvE2E, PlaneReferenceConvolutionsOnCodes) {
    const CodeCase cases[] = {
        {"bias, 3x3 keeping the size",
         "ConvLayer@fB*3.t*5",
         Plane::layer,
         false,
         {1, 5, 5, 8},
         {3, 3, 8, 7},
         {1, 5, 5, 7},
         1,
         1,
         1,
         1},
        {"scaled over any tensors, stride 2",
         "Conv2d_valid@t*5",
         Plane::valid,
         false,
         {1, 7, 6, 5},
         {3, 3, 5, 6},
         {1, 3, 2, 6},
         2,
         2,
         1,
         1},
        {"dilated 2 x 2",
         "ConvLayer_valid.dilated@fB*3.t*4",
         Plane::dilated,
         false,
         {1, 7, 7, 4},
         {2, 3, 4, 5},
         {1, 5, 3, 5},
         1,
         1,
         2,
         2},
        {"stride 2 after the space-to-depth, 3x3",
         "ConvLayer_stride2@fB*3.t*3",
         Plane::stride2,
         true,
         {1, 9, 9, 6},
         {3, 3, 6, 5},
         {1, 4, 4, 5},
         2,
         2,
         1,
         1},
    };
    support::Rng rng(0x2DB0, support::Rng::test_name_salt());
    for (const CodeCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Filter f = draw_filter(rng, "fB", c.filter);
        const std::vector<std::uint8_t> q = rng.bytes(product(c.in));
        std::vector<float> x(q.size());
        for (std::size_t i = 0; i < q.size(); ++i)
            x[i] = kInScale * static_cast<float>(static_cast<std::int32_t>(q[i]) - kInOffset);
        const std::uint32_t od = c.out[3];
        std::vector<float> bias(od), scale(od);
        for (std::uint32_t k = 0; k < od; ++k) {
            bias[k] = rng.uniform_real(-1.0f, 1.0f);
            scale[k] = rng.uniform_real(0.25f, 1.5f);
        }
        scale[0] = 0.0f;
        scale[1] = 0.5f;
        const TensorArg in = TensorArg("fB", c.in).quant(kInScale, kInOffset);
        const std::vector<TensorArg> constants{
            f.t,                                               // 0
            TensorArg("s4", {1, c.sh, c.sw, 1}),               // 1
            floats({1, 1, 1, od}, bias),                       // 2
            floats({1, 1, 1, od}, scale),                      // 3
            floats({1, 1, 1, 1}, {0.0f}),                      // 4: unread operands
            floats({1, 1, 1, 2}, {c.dh, c.dw}),                // 5
            TensorArg("s4", {c.filter[0], c.filter[1], 1, 1}), // 6
        };
        std::vector<Node> nodes;
        Ref act = Ref::x();
        if (c.s2d) {
            const Dims sd{c.in[0], (c.in[1] + 1) / 2, (c.in[2] + 1) / 2 + (c.in[2] % 2 == 0 ? 1u : 0u),
                          128 * ((c.in[3] + 31) / 32)};
            nodes.push_back({"ConvLayer_SpaceToDepth_stride2@fB*2.s4",
                             TensorArg("fB", sd).quant(kInScale, kInOffset),
                             {Ref::x(), Ref::constant(6)}});
            act = Ref::node(0);
        }
        std::vector<Ref> args{act, Ref::constant(0), Ref::constant(1)};
        if (c.form == Plane::valid) args.push_back(Ref::constant(3));
        if (c.form != Plane::valid) args.insert(args.end(), {Ref::constant(2), Ref::constant(3)});
        if (c.form == Plane::layer) args.insert(args.end(), {Ref::constant(4), Ref::constant(4)});
        if (c.form == Plane::dilated) args.push_back(Ref::constant(5));
        nodes.push_back({c.key, TensorArg("fB", c.out).quant(kOutScale, kOutOffset), args});
        // The graph's output hands the caller the convolution's codes as they are.
        const std::vector<std::uint8_t> got = run_graph_as<std::uint8_t, std::uint8_t>(
            e, env, fx::chain::dag(std::vector<TensorArg>{in}, constants, nodes, "fB"), {{c.in, q}}, c.out, 0xA5);
        const std::vector<float> v = plane_model(c.in, x, c.filter, f.real, c.out, c.sh, c.sw, long(c.dh), long(c.dw),
                                                 c.form == Plane::valid ? nullptr : &bias, scale, Act::none);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const float r = std::fma(v[i], 1.0f / kOutScale, static_cast<float>(kOutOffset));
            const int want = std::isnan(r) ? 0 : static_cast<int>(std::clamp(std::nearbyint(double(r)), 0.0, 255.0));
            ASSERT_EQ(int(got[i]), want) << "element " << i << ": real " << v[i];
        }
    }
}

// fp16 bits of a real result by the write rule of fp16 elements: beyond ±65504 an infinity of its sign, otherwise
// the nearest fp16 value, ties to even (the compiler's own conversion; NaN stays NaN).
std::uint16_t half_bits(float v) {
    if (v > 65504.0f) return 0x7C00;
    if (v < -65504.0f) return 0xFC00;
    const _Float16 h = static_cast<_Float16>(v);
    std::uint16_t b;
    std::memcpy(&b, &h, 2);
    return b;
}

// The convolutions over any tensors writing fp16 outputs from float operands: the chains are those of the
// float outputs, each stored once by the fp16 rule. One channel's scale drives its results past the fp16 range.
TEST_F(ComposedConvE2E, ConvolutionsIntoHalves) {
    struct HalfCase {
        const char *what;
        const char *key;
        Plane form; // valid, layer or dilated; stride2 stands for the transposed convolution
        Dims in, filter, out;
        std::uint32_t sh, sw;
        float dh, dw;
    };
    const HalfCase cases[] = {
        {"bias", "ConvLayer@t*8", Plane::layer, {1, 6, 5, 7}, {3, 3, 7, 9}, {1, 4, 3, 9}, 1, 1, 1, 1},
        {"dilated, stride 2",
         "ConvLayer_valid.dilated@t*7",
         Plane::dilated,
         {1, 9, 9, 3},
         {2, 2, 3, 5},
         {1, 4, 4, 5},
         2,
         2,
         2,
         2},
        {"transposed, stride 2",
         "TransposeConv2D@t*6",
         Plane::stride2,
         {1, 3, 4, 6},
         {3, 3, 6, 10},
         {1, 7, 9, 10},
         2,
         2,
         1,
         1},
    };
    support::Rng rng(0x2DE0, support::Rng::test_name_salt());
    for (const HalfCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> x(product(c.in)), w(product(c.filter));
        for (auto &v : x)
            v = rng.uniform_real(-2.0f, 2.0f);
        for (auto &v : w)
            v = rng.uniform_real(-1.0f, 1.0f);
        const std::uint32_t od = c.out[3];
        std::vector<float> bias(od), scale(od);
        for (std::uint32_t k = 0; k < od; ++k) {
            bias[k] = rng.uniform_real(-1.0f, 1.0f);
            scale[k] = rng.uniform_real(0.25f, 3.0f);
        }
        scale[od - 1] = 40000.0f;
        const std::vector<TensorArg> constants{
            floats(c.filter, w),                 // 0
            TensorArg("s4", {1, c.sh, c.sw, 1}), // 1
            floats({1, 1, 1, od}, bias),         // 2
            floats({1, 1, 1, od}, scale),        // 3
            floats({1, 1, 1, 1}, {0.0f}),        // 4: unread operands
            floats({1, 1, 1, 2}, {c.dh, c.dw}),  // 5
        };
        std::vector<Ref> args{Ref::x(), Ref::constant(0)};
        if (c.form == Plane::stride2)
            args.insert(args.end(), {Ref::constant(2), Ref::constant(1), Ref::constant(3)});
        else if (c.form == Plane::layer)
            args.insert(args.end(),
                        {Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::constant(4), Ref::constant(4)});
        else
            args.insert(args.end(), {Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::constant(5)});
        const std::vector<Node> nodes{{c.key, TensorArg("fe", c.out), args}};
        const std::vector<std::uint16_t> got = run_graph_as<std::uint16_t, float>(
            e, env, fx::chain::dag(std::vector<TensorArg>{TensorArg("ff", c.in)}, constants, nodes, "fe"), {{c.in, x}},
            c.out, 0xA5A5);
        const auto filter = [&](long ky, long kx, long k, long oc) {
            return w[((std::size_t(ky) * c.filter[1] + kx) * c.filter[2] + k) * c.filter[3] + oc];
        };
        const std::vector<float> v =
            c.form == Plane::stride2
                ? transpose_model(c.in, c.out, c.filter[0], c.filter[1], c.sh, c.sw, x, filter, bias, scale)
                : plane_model(c.in, x, c.filter, w, c.out, c.sh, c.sw, long(c.dh), long(c.dw), &bias, scale, Act::none);
        bool past_range = false;
        for (std::size_t i = 0; i < v.size(); ++i) {
            past_range = past_range || std::fabs(v[i]) > 65504.0f;
            ASSERT_EQ(got[i], half_bits(v[i])) << "element " << i << ": real " << v[i];
        }
        EXPECT_TRUE(past_range) << "no result beyond the fp16 range";
    }
}

} // namespace
