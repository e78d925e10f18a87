// The reference 2-D convolutions: for every output element (b, y, x, o) the single-precision fused
// multiply-adds of the taps' real values in the order filter row, filter column, input channel, started from
// 0 (Conv2d_valid) or the channel's bias, times the channel scale (1.0 in place of a scale at or below 0),
// through the activation, stored by the output's element rule. There is no padding: the window of (y, x)
// starts at input row y SH and column x SW, and taps past the bottom or right edge add nothing, except in the
// dilated form, whose taps all have to lie inside the input. The stride-2 form reads its input in the
// space-to-depth arrangement (four 32-channel phase blocks per 128 channels). Each execution logs that
// reference code is in use.
//
// The operands' shapes come from the graph: where they would make a read or write leave a tensor (an input
// batch, filter depth, bias, scale, dilation or input depth short of what the loops address, a dilated tap
// outside the input), the operator logs one error and answers 255 before anything is written.
//
// Where input, filter and output are all flat single-precision tensors (the typed forms over them, and the
// forms over any tensor when the operands of an execution turn out to be such), the same chains run in the
// vectorised kernel of teml/convf32.h, whose lanes run across output channels and pixels and keep each
// output's own order, so the results are the same bits; in an environment with vector workers its output
// rows are dealt to them.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <vector>

#include "conv_ref_elements.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/status.h"
#include "prep_spread.h"
#include "teml/convf32.h"

namespace {

using kxn::conv::ref::Dims4;
using kxn::conv::ref::dims4;
using kxn::conv::ref::holds_channels;
using kxn::conv::ref::real_at;
using kxn::conv::ref::store_at;
using Ssize = std::make_signed_t<std::size_t>;
using kxn::OpGraph;
using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using Ff = CT<PlainFloat>;
using FfTcm = CT<PlainFloat_TCM>;

constexpr const char *kFile = "conv.cpp";

struct nop {
    float operator()(float v) const { return v; }
};
// NaN and -0 fail the comparison and give +0.
struct relu {
    float operator()(float v) const { return v > 0.0f ? v : 0.0f; }
};
struct relu6 {
    float operator()(float v) const { return v > 0.0f ? (v < 6.0f ? v : 6.0f) : 0.0f; }
};

enum class Form { conv, layer, dilated, stride2 };

// The loops' extents and steps.
struct Geometry {
    long ob, oh, ow, od;
    long ib, ih, iw, c;
    long fh, fw, fc, fo;
    long sh, sw;
    long dh = 1, dw = 1;
};

Geometry geometry(const Tensor &out, const Tensor &in, const Tensor &filter, const Tensor &stride) {
    const Dims4 o = dims4(out), i = dims4(in), f = dims4(filter), s = dims4(stride);
    return {o[0], o[1], o[2], o[3], i[0], i[1], i[2], i[3], f[0], f[1], f[2], f[3], s[1], s[2]};
}

// The input channel of a stride-2 tap: channel k's phase (fy mod 2, fx mod 2) block within its 128-channel
// group.
long s2_channel(long k, long fy, long fx) {
    return 128 * (k / 32) + 64 * (fy % 2) + 32 * (fx % 2) + k % 32;
}

// Whether the last tap of a dilated window along one axis, (n - 1) s + (f - 1) d, lies below limit (always
// so when there are no outputs or no taps along it), without overflow.
bool dilated_axis_inside(long n, long s, long f, long d, long limit) {
    if (n == 0 || f == 0) return true;
    long a = 0, b = 0, last = 0;
    if (__builtin_mul_overflow(n - 1, s, &a) || __builtin_mul_overflow(f - 1, d, &b) ||
        __builtin_add_overflow(a, b, &last))
        return false;
    return last < limit;
}

// Whether the operands hold every element the form's loops address; logs one error when not.
template <Form F> bool operands_fit(const Geometry &g, const Tensor *bias, const Tensor &scale) {
    bool fits = g.ib >= g.ob && g.fo >= g.od && holds_channels(scale, g.od);
    if (bias != nullptr) fits = fits && holds_channels(*bias, g.od);
    if constexpr (F == Form::stride2) {
        // The deepest channel a tap reads: the last filter channel in the highest phase block the filter's
        // extent reaches.
        if (g.fc > 0 && g.fh > 0 && g.fw > 0)
            fits = fits && s2_channel(g.fc - 1, g.fh > 1 ? 1 : 0, g.fw > 1 ? 1 : 0) < g.c;
    } else {
        fits = fits && g.fc >= g.c;
    }
    if (!fits)
        NN_LOG_ERROR("%s:41:ERROR:conv operands do not fit: in %ldx%ldx%ldx%ld filter %ldx%ldx%ldx%ld out "
                     "%ldx%ldx%ldx%ld\n",
                     kFile, g.ib, g.ih, g.iw, g.c, g.fh, g.fw, g.fc, g.fo, g.ob, g.oh, g.ow, g.od);
    return fits;
}

// A dilation element truncated toward zero; -1 for NaN or a negative value, and values beyond what any
// input could hold are capped (such a dilation with more than one tap leaves the input either way).
long dilation_value(float v) {
    if (!(v > -1.0f)) return -1;
    if (v >= static_cast<float>(INT_MAX)) return INT_MAX;
    return static_cast<long>(v);
}

// The storage of a flat single-precision tensor, of either memory class; false for a tensor of another class.
template <typename T> constexpr bool may_be_flat_float() {
    return std::is_same_v<T, Tensor> || std::is_same_v<T, Ff> || std::is_same_v<T, FfTcm>;
}
template <typename T> bool flat_floats(const T &t, float **data) {
    if constexpr (std::is_same_v<T, Tensor>) {
        if (const auto *f = kxn::tensor_cast<const Ff>(&t)) return flat_floats(*f, data);
        if (const auto *f = kxn::tensor_cast<const FfTcm>(&t)) return flat_floats(*f, data);
        return false;
    } else {
        static_assert(may_be_flat_float<T>());
        const long origin[4] = {0, 0, 0, 0};
        *data = const_cast<float *>(t.element_ptr(4, origin));
        return true;
    }
}

template <typename Act> constexpr int activation_code() {
    if constexpr (std::is_same_v<Act, relu>)
        return 1;
    else if constexpr (std::is_same_v<Act, relu6>)
        return 2;
    else
        return 0;
}

// One thread's multiply-adds per nanosecond in the flat kernel, as measured on this host (for the deal of
// its rows over the workers).
constexpr std::size_t kFlatMacsPerNano = 32;

// The flat single-precision form: the channels' starts and multipliers read once, then the kernel over the
// output rows, dealt to the environment's workers when they are worth it.
template <Form F, typename Act>
int convolve_flat(float *out, const float *in, const float *filter, const Geometry &g, const Tensor *bias,
                  const Tensor &scale, OpGraph &graph) {
    const auto n = [](long v) { return static_cast<std::size_t>(v); };
    if (g.oh == 0 || g.ow == 0 || g.od == 0) return 0;
    std::vector<float> per(2 * n(g.od));
    for (long o = 0; o < g.od; ++o) {
        float s = real_at(scale, 0, 0, 0, o);
        if (s <= 0.0f) s = 1.0f;
        per[n(g.od + o)] = s;
        if (bias != nullptr) per[n(o)] = real_at(*bias, 0, 0, 0, o);
    }
    const bool s2 = F == Form::stride2;
    const kxn::ConvF32Plan p{in,
                             filter,
                             out,
                             bias != nullptr ? per.data() : nullptr,
                             per.data() + g.od,
                             n(g.ih),
                             n(g.iw),
                             n(g.c),
                             n(g.oh),
                             n(g.ow),
                             n(g.od),
                             n(g.fh),
                             n(g.fw),
                             n(g.fc),
                             n(g.fo),
                             n(s2 ? g.fc : g.c),
                             n(g.sh),
                             n(g.sw),
                             n(g.dh),
                             n(g.dw),
                             s2,
                             activation_code<Act>()};
    const std::uint64_t macs = kxn::ops::saturated_product({p.out_w, p.out_d, p.f_h, p.f_w, p.k_count});
    const std::size_t row_nanos = static_cast<std::size_t>(std::min<std::uint64_t>(macs / kFlatMacsPerNano, 1u << 30));
    const auto rows = static_cast<std::uint32_t>(g.ob * g.oh);
    kxn::ops::spread_work(&graph, 0, rows, row_nanos,
                          [&p](std::uint32_t a, std::uint32_t e) { kxn::conv_f32_rows(&p, a, e); });
    return 0;
}

template <Form F, typename Act, typename IO, typename Filt>
int convolve(IO &out, const IO &in, const Filt &filter, const Geometry &g, const Tensor *bias, const Tensor &scale,
             OpGraph &graph) {
    if constexpr (may_be_flat_float<IO>() && may_be_flat_float<Filt>()) {
        float *o = nullptr, *i = nullptr, *f = nullptr;
        if (flat_floats(out, &o) && flat_floats(in, &i) && flat_floats(filter, &f))
            return convolve_flat<F, Act>(o, i, f, g, bias, scale, graph);
    }
    const Act act;
    const long k_count = F == Form::stride2 ? g.fc : g.c;
    for (long b = 0; b < g.ob; ++b)
        for (long y = 0; y < g.oh; ++y)
            for (long x = 0; x < g.ow; ++x)
                for (long o = 0; o < g.od; ++o) {
                    float s = real_at(scale, 0, 0, 0, o);
                    if (s <= 0.0f) s = 1.0f;
                    float acc = bias != nullptr ? real_at(*bias, 0, 0, 0, o) : 0.0f;
                    for (long fy = 0; fy < g.fh; ++fy)
                        for (long fx = 0; fx < g.fw; ++fx) {
                            long iy, ix;
                            if constexpr (F == Form::stride2) {
                                iy = y + fy / 2;
                                ix = x + (fx + 1) / 2;
                            } else {
                                iy = y * g.sh + fy * g.dh;
                                ix = x * g.sw + fx * g.dw;
                            }
                            // The dilated form's taps were all found inside before the loops.
                            if (F != Form::dilated && (iy >= g.ih || ix >= g.iw)) continue;
                            for (long k = 0; k < k_count; ++k) {
                                const long ic = F == Form::stride2 ? s2_channel(k, fy, fx) : k;
                                acc = std::fma(real_at(in, b, iy, ix, ic), real_at(filter, fy, fx, k, o), acc);
                            }
                        }
                    store_at(out, b, y, x, o, act(s * acc));
                }
    return 0;
}

template <typename IO, typename Filt>
int conv_impl(IO &out, const IO &in, const Filt &filter, const Tensor &stride, const Tensor &scale, OpGraph &graph) {
    const Geometry g = geometry(out, in, filter, stride);
    NN_LOG(1,
           "%s:72:WARNING:Conv2d_valid using reference code! in(h x w x d)=%zdx%zdx%zd filt(h x w)=%zdx%zd "
           "stride(h x w)=%zdx%zd, (%s)\n",
           kFile, Ssize(g.ih), Ssize(g.iw), Ssize(g.c), Ssize(g.fh), Ssize(g.fw), Ssize(g.sh), Ssize(g.sw),
           __PRETTY_FUNCTION__);
    if (g.ob == 0) return 0;
    if (!operands_fit<Form::conv>(g, nullptr, scale)) return kxn::kStatusFailed;
    return convolve<Form::conv, nop>(out, in, filter, g, nullptr, scale, graph);
}

// Inputs 5 and 6 belong to the signature; this form does not read them.
template <typename IO, typename Act, typename Filt>
int conv_layer_impl(IO &out, const IO &in, const Filt &filter, const Tensor &stride, const Tensor &bias,
                    const Tensor &scale, const Tensor & /*in5*/, const Tensor & /*in6*/, OpGraph &graph) {
    const Geometry g = geometry(out, in, filter, stride);
    NN_LOG(1,
           "%s:170:WARNING:ConvLayer using reference code! in(h x w x d)=%zdx%zdx%zd filt(h x w)=%zdx%zd "
           "stride(h x w)=%zdx%zd adj=%zd,%zd, (%s)\n",
           kFile, Ssize(g.ih), Ssize(g.iw), Ssize(g.c), Ssize(g.fh), Ssize(g.fw), Ssize(g.sh), Ssize(g.sw), Ssize(0),
           Ssize(0), __PRETTY_FUNCTION__);
    if (g.ob == 0) return 0;
    if (!operands_fit<Form::layer>(g, &bias, scale)) return kxn::kStatusFailed;
    return convolve<Form::layer, Act>(out, in, filter, g, &bias, scale, graph);
}

template <typename IO, typename Act, typename Filt>
int conv_layer_dil_impl(IO &out, const IO &in, const Filt &filter, const Tensor &stride, const Tensor &bias,
                        const Tensor &scale, const Tensor &dilation, OpGraph &graph) {
    Geometry g = geometry(out, in, filter, stride);
    NN_LOG(1,
           "%s:389:WARNING:ConvLayer_dil using reference code! in(h x w x d)=%zdx%zdx%zd filt(h x w)=%zdx%zd "
           "stride(h x w)=%zdx%zd, (%s)\n",
           kFile, Ssize(g.ih), Ssize(g.iw), Ssize(g.c), Ssize(g.fh), Ssize(g.fw), Ssize(g.sh), Ssize(g.sw),
           __PRETTY_FUNCTION__);
    if (g.ob == 0) return 0;
    if (!holds_channels(dilation, 2)) {
        NN_LOG_ERROR("%s:390:ERROR:dilation needs 2 elements, has %ld\n", kFile, dims4(dilation)[3]);
        return kxn::kStatusFailed;
    }
    if (!operands_fit<Form::dilated>(g, &bias, scale)) return kxn::kStatusFailed;
    g.dh = dilation_value(real_at(dilation, 0, 0, 0, 0));
    g.dw = dilation_value(real_at(dilation, 0, 0, 0, 1));
    if (g.dh < 0 || g.dw < 0 || !dilated_axis_inside(g.oh, g.sh, g.fh, g.dh, g.ih) ||
        !dilated_axis_inside(g.ow, g.sw, g.fw, g.dw, g.iw)) {
        NN_LOG_ERROR("%s:391:ERROR:dilated taps leave the input: out %ldx%ld stride %ldx%ld filt %ldx%ld "
                     "dilation %ldx%ld in %ldx%ld\n",
                     kFile, g.oh, g.ow, g.sh, g.sw, g.fh, g.fw, g.dh, g.dw, g.ih, g.iw);
        return kxn::kStatusFailed;
    }
    return convolve<Form::dilated, Act>(out, in, filter, g, &bias, scale, graph);
}

template <typename IO, typename Act, typename Filt>
int conv_layer_impl_s2(IO &out, const IO &in, const Filt &filter, const Tensor &stride, const Tensor &bias,
                       const Tensor &scale, OpGraph &graph) {
    const Geometry g = geometry(out, in, filter, stride);
    if (g.sh != 2 || g.sw != 2) {
        NN_LOG_ERROR("%s:240::ERROR:Oops: s2 conv is not stride 2?\n", kFile);
        return kxn::kStatusFailed;
    }
    NN_LOG(1,
           "%s:255:WARNING:ConvLayer_STRIDE2 using reference code! in(h x w x d)=%zdx%zdx%zd filt(h x w)=%zdx%zd "
           "stride(h x w)=%zdx%zd, (%s)\n",
           kFile, Ssize(g.ih), Ssize(g.iw), Ssize(g.c), Ssize(g.fh), Ssize(g.fw), Ssize(2), Ssize(2),
           __PRETTY_FUNCTION__);
    if (g.ob == 0) return 0;
    if (!operands_fit<Form::stride2>(g, &bias, scale)) return kxn::kStatusFailed;
    return convolve<Form::stride2, Act>(out, in, filter, g, &bias, scale, graph);
}

// The implementations take the graph they run in, for the flat kernel's deal over its workers.
template <auto Impl, typename OutT, typename... InT> using GraphOnOp = kxn::ops::GraphImplOp<Impl, 4, OutT, InT...>;

template <typename IO, typename F> using ConvOp = GraphOnOp<&conv_impl<IO, F>, IO, IO, F, Tensor, Tensor>;
template <typename IO, typename A, typename F>
using LayerOp = GraphOnOp<&conv_layer_impl<IO, A, F>, IO, IO, F, Tensor, Tensor, Tensor, Tensor, Tensor>;
template <typename IO, typename F>
using DilOp = GraphOnOp<&conv_layer_dil_impl<IO, nop, F>, IO, IO, F, Tensor, Tensor, Tensor, Tensor>;
template <typename IO, typename F>
using S2Op = GraphOnOp<&conv_layer_impl_s2<IO, nop, F>, IO, IO, F, Tensor, Tensor, Tensor>;

using Fe = CT<PlainFloat16>;
using U8 = CT<QuantUint8>;
using U16 = CT<QuantUint16>;
using C8 = CT<QUint8Crouton>;
using C16 = CT<QUint16Crouton>;
using Ce = CT<F16Crouton>;

constexpr const char *kConv = "v::Conv2d_valid";
constexpr const char *kLayer = "v::ConvLayer";
constexpr const char *kRelu = "v::ConvLayer_valid_relu";
constexpr const char *kRelu6 = "v::ConvLayer_valid_relu6";
constexpr const char *kDil = "v::ConvLayer_valid.dilated";
constexpr const char *kS2 = "v::ConvLayer_stride2";

// The TCM signatures take the same arithmetic over the TCM classes: their element layout is the main
// memory one, and an operator only accepts tensors of the classes it names.
constexpr kxn::OpImplDef kConvRefOps[] = {
    kxn::op_entry<ConvOp<Tensor, Tensor>>(kConv, "Conv2d_valid@t*5"),
    kxn::op_entry<ConvOp<Ff, Ff>>(kConv, "Conv2d_valid@ff*3.t*2"),
    kxn::op_entry<ConvOp<C8, U8>>(kConv, "Conv2d_valid@cB*2.fB.t*2"),
    kxn::op_entry<ConvOp<C16, U8>>(kConv, "Conv2d_valid@cH*2.fB.t*2"),
    kxn::op_entry<ConvOp<FfTcm, FfTcm>>(kConv, "Conv2d_valid@Ff*3.t*2"),
    kxn::op_entry<ConvOp<CT<QUint8Crouton_TCM>, CT<QuantUint8_TCM>>>(kConv, "Conv2d_valid@CB*2.FB.t*2"),
    kxn::op_entry<ConvOp<CT<QUint16Crouton_TCM>, CT<QuantUint8_TCM>>>(kConv, "Conv2d_valid@CH*2.FB.t*2"),
    kxn::op_entry<LayerOp<Tensor, nop, Tensor>>(kLayer, "ConvLayer@t*8"),
    kxn::op_entry<LayerOp<Ff, nop, Ff>>(kLayer, "ConvLayer@ff*3.t*5"),
    kxn::op_entry<LayerOp<Ce, nop, Ce>>(kLayer, "ConvLayer@ce*3.t*5"),
    kxn::op_entry<LayerOp<U8, nop, U8>>(kLayer, "ConvLayer@fB*3.t*5"),
    kxn::op_entry<LayerOp<U16, nop, U8>>(kLayer, "ConvLayer@fH*2.fB.t*5"),
    kxn::op_entry<LayerOp<U16, nop, U16>>(kLayer, "ConvLayer@fH*3.t*5"),
    kxn::op_entry<LayerOp<C8, nop, U8>>(kLayer, "ConvLayer@cB*2.fB.t*5"),
    kxn::op_entry<LayerOp<Ce, nop, Fe>>(kLayer, "ConvLayer@ce*2.fe.t*5"),
    kxn::op_entry<LayerOp<Tensor, relu, Tensor>>(kRelu, "ConvLayer_valid_relu@t*8"),
    kxn::op_entry<LayerOp<Tensor, relu6, Tensor>>(kRelu6, "ConvLayer_valid_relu6@t*8"),
    kxn::op_entry<LayerOp<Ff, relu, Ff>>(kRelu, "ConvLayer_valid_relu@ff*3.t*5"),
    kxn::op_entry<LayerOp<Ff, relu6, Ff>>(kRelu6, "ConvLayer_valid_relu6@ff*3.t*5"),
    kxn::op_entry<DilOp<Tensor, Tensor>>(kDil, "ConvLayer_valid.dilated@t*7"),
    kxn::op_entry<DilOp<Ff, Ff>>(kDil, "ConvLayer_valid.dilated@ff*3.t*4"),
    kxn::op_entry<DilOp<U8, U8>>(kDil, "ConvLayer_valid.dilated@fB*3.t*4"),
    kxn::op_entry<DilOp<U16, U8>>(kDil, "ConvLayer_valid.dilated@fH*2.fB.t*4"),
    kxn::op_entry<DilOp<C8, C8>>(kDil, "ConvLayer_valid.dilated@cB*3.t*4"),
    kxn::op_entry<DilOp<C8, U8>>(kDil, "ConvLayer_valid.dilated@cB*2.fB.t*4"),
    kxn::op_entry<DilOp<Fe, Fe>>(kDil, "ConvLayer_valid.dilated@fe*3.t*4"),
    kxn::op_entry<DilOp<Ce, Ce>>(kDil, "ConvLayer_valid.dilated@ce*3.t*4"),
    kxn::op_entry<S2Op<Tensor, Tensor>>(kS2, "ConvLayer_stride2@t*6"),
    kxn::op_entry<S2Op<Ff, Ff>>(kS2, "ConvLayer_stride2@ff*3.t*3"),
    kxn::op_entry<S2Op<U8, U8>>(kS2, "ConvLayer_stride2@fB*3.t*3"),
    kxn::op_entry<S2Op<U16, U8>>(kS2, "ConvLayer_stride2@fH*2.fB.t*3"),
    kxn::op_entry<S2Op<C8, U8>>(kS2, "ConvLayer_stride2@cB*2.fB.t*3"),
};
static_assert(std::size(kConvRefOps) == 32);

} // namespace

KXN_OP_FILE("conv/conv_ref", kConvRefOps)
