// The reference depthwise convolutions: for every output element (b, y, x) and output channel oc = c M + m,
// the single-precision fused multiply-add over the filter taps that fall inside the input (real values,
// padding adding nothing), started from 0 (convolution only) or the channel's bias (layer), times the
// channel scale, through the activation, stored as a float or quantized with one fused multiply-add
// rounded to nearest even. Loop extents come from the output's dims; same padding puts (F - 1) / 2 rows and
// columns before the input.
//
// The operands' shapes come from the graph: where they would make a read or write leave a tensor (an input
// batch, filter depth, bias, scale or output depth short of what the loops address), the operator logs an
// error and answers failure instead of computing.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/status.h"

namespace {

constexpr const char *kFile = "dwconv.cpp";

template <typename T> using CT = ConcreteTensor<T>;
using FloatT = CT<Tdefs::PlainFloat>;

template <typename T> struct nop {
    T operator()(T v) const { return v; }
};
template <typename T> struct relu {
    T operator()(T v) const { return v > T(0) ? v : T(0); }
};
template <typename T> struct relu6 {
    T operator()(T v) const { return v > T(0) ? (v < T(6) ? v : T(6)) : T(0); }
};

// Four dims of a tensor, 1 for each missing trailing one.
void dims4(const Tensor &t, unsigned (&d)[4]) {
    const unsigned r = t.rank();
    for (unsigned k = 0; k < 4; ++k)
        d[k] = k < r ? t.dim(k) : 1u;
}

// The real value at (a, b, c, d).
template <typename T> float real_at(const T &t, long a, long b, long c, long d) {
    const long k[4] = {a, b, c, d};
    if constexpr (std::is_same_v<T, Tensor>) {
        const kxn::ops::Coords at{a, b, c, d};
        return kxn::ops::read_real(t, 4, at.data());
    } else if constexpr (std::is_same_v<T, FloatT>) {
        return *t.element_ptr(4, k);
    } else {
        return static_cast<float>(static_cast<int>(*t.element_ptr(4, k)) - t.interface_offset()) * t.interface_scale();
    }
}

template <typename T> void store_at(T &t, long a, long b, long c, long d, float v) {
    const long k[4] = {a, b, c, d};
    if constexpr (std::is_same_v<T, Tensor>) {
        const kxn::ops::Coords at{a, b, c, d};
        kxn::ops::write_real(t, 4, at.data(), v);
    } else if constexpr (std::is_same_v<T, FloatT>) {
        *t.element_ptr(4, k) = v;
    } else {
        using Code = typename T::element_type;
        constexpr double top = sizeof(Code) == 1 ? 255.0 : 65535.0;
        const float q =
            std::nearbyint(std::fma(v, t.interface_scale_recip(), static_cast<float>(t.interface_offset())));
        *t.element_ptr(4, k) = std::isnan(q) ? Code{0} : static_cast<Code>(std::clamp(double(q), 0.0, top));
    }
}

// The loops' extents: batch, height and width from the output (a rank-0 output counts as 1 x 1 x 1).
struct Extents {
    unsigned ob, oh, ow, ih, iw, c, m, fh, fw, sh, sw;
};

template <typename Out, typename Filt>
bool extents(const Out &out, const Out &in, const Filt &filter, const Tensor &stride,
             std::initializer_list<const Tensor *> per_channel, Extents &e) {
    unsigned od[4], id[4], fd[4];
    dims4(out, od);
    dims4(in, id);
    dims4(filter, fd);
    unsigned sd[4];
    dims4(stride, sd);
    e = {od[0], od[1], od[2], id[1], id[2], id[3], fd[3], fd[0], fd[1], sd[1], sd[2]};
    const std::uint64_t channels = std::uint64_t{e.c} * e.m;
    bool fits = id[0] >= od[0] && fd[2] >= e.c && od[3] >= channels;
    for (const Tensor *t : per_channel) {
        unsigned d[4];
        dims4(*t, d);
        fits = fits && d[0] >= 1 && d[1] >= 1 && d[2] >= 1 && d[3] >= channels;
    }
    if (!fits)
        NN_LOG_ERROR("%s:40:ERROR:depthwise operands do not fit: in %ux%ux%ux%u filter %ux%ux%ux%u out %ux%ux%ux%u\n",
                     kFile, id[0], id[1], id[2], id[3], fd[0], fd[1], fd[2], fd[3], od[0], od[1], od[2], od[3]);
    return fits;
}

template <bool same, typename Out, typename Act, typename Filt>
int depthwise(Out &out, const Out &in, const Filt &filter, const Tensor &stride, const Tensor *bias,
              const Tensor &scale) {
    Extents e;
    const bool fits = bias != nullptr ? extents(out, in, filter, stride, {bias, &scale}, e)
                                      : extents(out, in, filter, stride, {&scale}, e);
    if (!fits) return kxn::kStatusFailed;
    if (e.ob == 0) return 0;
    const long top = same ? (long(e.fh) - 1) / 2 : 0, left = same ? (long(e.fw) - 1) / 2 : 0;
    const Act act;
    for (long b = 0; b < long(e.ob); ++b)
        for (long y = 0; y < long(e.oh); ++y)
            for (long x = 0; x < long(e.ow); ++x)
                for (long c = 0; c < long(e.c); ++c)
                    for (long m = 0; m < long(e.m); ++m) {
                        const long oc = c * long(e.m) + m;
                        const float s = real_at<Tensor>(scale, 0, 0, 0, oc);
                        float acc = bias != nullptr ? real_at<Tensor>(*bias, 0, 0, 0, oc) : 0.0f;
                        for (long fy = 0; fy < long(e.fh); ++fy)
                            for (long fx = 0; fx < long(e.fw); ++fx) {
                                const long iy = y * long(e.sh) - top + fy, ix = x * long(e.sw) - left + fx;
                                if (iy < 0 || iy >= long(e.ih) || ix < 0 || ix >= long(e.iw)) continue;
                                acc = std::fma(real_at(in, b, iy, ix, c), real_at(filter, fy, fx, c, m), acc);
                            }
                        store_at(out, b, y, x, oc, act(s * acc));
                    }
    return 0;
}

template <bool same, typename Out, typename Filt>
int dwconv_impl(Out &out, const Out &in, const Filt &filter, const Tensor &stride, const Tensor &scale) {
    return depthwise<same, Out, nop<float>, Filt>(out, in, filter, stride, nullptr, scale);
}

template <bool same, typename Out, template <typename> class Act, typename Filt>
int dwconv_layer_impl(Out &out, const Out &in, const Filt &filter, const Tensor &stride, const Tensor &bias,
                      const Tensor &scale) {
    return depthwise<same, Out, Act<float>, Filt>(out, in, filter, stride, &bias, scale);
}

using namespace Tdefs;
using kxn::ops::ImplOp;
template <bool same, typename O, typename F> using ConvOp = ImplOp<&dwconv_impl<same, O, F>, O, O, F, Tensor, Tensor>;
template <bool same, typename O, template <typename> class A, typename F>
using LayerOp = ImplOp<&dwconv_layer_impl<same, O, A, F>, O, O, F, Tensor, Tensor, Tensor>;
using U8 = CT<QuantUint8>;

constexpr const char *kConv = "v::DepthwiseConv2d_valid";
constexpr const char *kSame = "v::DepthwiseConvLayer_same";
constexpr const char *kValid = "v::DepthwiseConvLayer_valid";
constexpr const char *kRelu = "v::DepthwiseConvLayer_valid_relu";
constexpr const char *kRelu6 = "v::DepthwiseConvLayer_valid_relu6";

constexpr kxn::OpImplDef kDwconvOps[] = {
    kxn::op_entry<ConvOp<false, Tensor, Tensor>>(kConv, "DepthwiseConv2d_valid@t*5"),
    kxn::op_entry<ConvOp<false, FloatT, FloatT>>(kConv, "DepthwiseConv2d_valid@ff*3.t*2"),
    kxn::op_entry<ConvOp<false, CT<QUint8Crouton>, U8>>(kConv, "DepthwiseConv2d_valid@cB*2.fB.t*2"),
    kxn::op_entry<ConvOp<false, CT<QUint16Crouton>, U8>>(kConv, "DepthwiseConv2d_valid@cH*2.fB.t*2"),
    kxn::op_entry<LayerOp<true, Tensor, nop, Tensor>>(kSame, "DepthwiseConvLayer_same@t*6"),
    kxn::op_entry<LayerOp<false, Tensor, nop, Tensor>>(kValid, "DepthwiseConvLayer_valid@t*6"),
    kxn::op_entry<LayerOp<true, FloatT, nop, FloatT>>(kSame, "DepthwiseConvLayer_same@ff*3.t*3"),
    kxn::op_entry<LayerOp<false, FloatT, nop, FloatT>>(kValid, "DepthwiseConvLayer_valid@ff*3.t*3"),
    kxn::op_entry<LayerOp<true, U8, nop, U8>>(kSame, "DepthwiseConvLayer_same@fB*3.t*3"),
    kxn::op_entry<LayerOp<false, U8, nop, U8>>(kValid, "DepthwiseConvLayer_valid@fB*3.t*3"),
    kxn::op_entry<LayerOp<false, CT<QUint8Crouton>, nop, U8>>(kValid, "DepthwiseConvLayer_valid@cB*2.fB.t*3"),
    kxn::op_entry<LayerOp<false, CT<QUint16Crouton>, nop, U8>>(kValid, "DepthwiseConvLayer_valid@cH*2.fB.t*3"),
    kxn::op_entry<LayerOp<false, Tensor, relu, Tensor>>(kRelu, "DepthwiseConvLayer_valid_relu@t*6"),
    kxn::op_entry<LayerOp<false, Tensor, relu6, Tensor>>(kRelu6, "DepthwiseConvLayer_valid_relu6@t*6"),
    kxn::op_entry<LayerOp<false, FloatT, relu, FloatT>>(kRelu, "DepthwiseConvLayer_valid_relu@ff*3.t*3"),
    kxn::op_entry<LayerOp<false, FloatT, relu6, FloatT>>(kRelu6, "DepthwiseConvLayer_valid_relu6@ff*3.t*3"),
};
static_assert(std::size(kDwconvOps) == 16);

} // namespace

KXN_OP_FILE("dwconv/dwconv", kDwconvOps)
