// Three-dimensional convolution: the fold of a filter's frame groups into its input channels (so that frames
// stacked into channels run through the 2-D convolutions), and the scalar reference 3-D convolution over any
// tensors, batched and grouped, with bias, stride, padding, dilation and a real multiplier per output channel.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "convtaps/convtaps.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "volume_common.h"

namespace {

using namespace kxn::conv::volume;
using kxn::ops::Coords;
using kxn::ops::read_real;
using kxn::ops::write_real;
template <typename T> using CT = ConcreteTensor<T>;

constexpr const char *kFile = "conv3d";

template <typename T> int frame_to_depth_weights_impl(CT<T> &out, const CT<T> &in, const CT<Tdefs::Int32> &count) {
    return fold_frames(out, in, count, 3, {kFile, 183, 185, 188, 191, 194, 196, "output channels"});
}

// The geometry of one reference 3-D convolution: strides, leading paddings and dilations of (z, y, x).
struct Geometry {
    long s[3], p[3], dl[3];
    explicit Geometry(const Tensor &stride, const Tensor &padding, const Tensor &dilation) {
        for (int i = 0; i < 3; ++i) {
            s[i] = int_at(stride, {0, 0, 0, i});
            p[i] = int_at(padding, {0, 0, i, 0});
            dl[i] = int_at(dilation, {0, 0, 0, i});
        }
    }
};

// Whether the scalar operands hold the elements the convolution reads for OC output channels.
bool scalars_reach(const Tensor &bias, const Tensor &stride, const Tensor &padding, const Tensor &dilation,
                   const Tensor &multiplier, long oc) {
    return reaches(bias, {0, 0, 0, oc - 1}) && reaches(multiplier, {0, 0, 0, oc - 1}) &&
           reaches(stride, {0, 0, 0, 2}) && reaches(padding, {0, 0, 2, 0}) && reaches(dilation, {0, 0, 0, 2});
}

int refused(const char *what) {
    return refused_operands(kFile, 250, what);
}

// The walk both forms share: batch b, group g, output position, channel j of the group (oc = g·OCG + j); each
// output from its bias, the in-range taps at o·s − p + k·dl in (kz, ky, kx, c) order over the group's CG input
// channels, times the channel multiplier. The batched form has one group, the grouped form one batch and
// no batch axis.
struct Walk {
    long b_n, g_n, o_ext[3], in_ext[3], k[3], cg, ocg;
    bool batched;
};

void conv3d_walk(const Walk &w, Tensor &out, const Tensor &in, const Tensor &filter, const Tensor &bias,
                 const Tensor &multiplier, const Geometry &g) {
    const unsigned r = w.batched ? 5 : 4;
    const auto place = [&](long b, long z, long y, long x, long c) {
        return w.batched ? Coords{b, z, y, x, c} : Coords{z, y, x, c};
    };
    for (long b = 0; b < w.b_n; ++b)
        for (long grp = 0; grp < w.g_n; ++grp)
            for (long oz = 0; oz < w.o_ext[0]; ++oz)
                for (long oy = 0; oy < w.o_ext[1]; ++oy)
                    for (long ox = 0; ox < w.o_ext[2]; ++ox)
                        for (long j = 0; j < w.ocg; ++j) {
                            const long oc = grp * w.ocg + j;
                            const Coords ch{0, 0, 0, oc};
                            const float m = read_real(multiplier, 4, ch.data());
                            const long o[3] = {oz, oy, ox};
                            const float acc = accumulate_taps(
                                w.k, w.in_ext, w.cg, read_real(bias, 4, ch.data()),
                                [&](int a, long t) { return o[a] * g.s[a] - g.p[a] + t * g.dl[a]; },
                                [&](long iz, long iy, long ix, long c) {
                                    return read_real(in, r, place(b, iz, iy, ix, grp * w.cg + c).data());
                                },
                                [&](long kz, long ky, long kx, long c) {
                                    const Coords at{kz, ky, kx, c, oc};
                                    return read_real(filter, 5, at.data());
                                });
                            write_real(out, r, place(b, oz, oy, ox, oc).data(), m * acc);
                        }
}

// The walk over flat float operands: every output row's pixels in runs that take the same taps (the columns
// whose x taps all lie inside the input, and each edge column apart), one kernel call per run and group, whose
// chains are the element walk's, bit for bit. x_c, z_c: the input's and the output's channel extents; f_c,
// f_oc: the filter's last two.
void conv3d_flat(const Walk &w, const Geometry &g, const float *x, long x_c, float *z, long z_c, const float *f,
                 long f_c, long f_oc, const float *bias, const float *mult, bool taps) {
    std::vector<long> kz_of, iz_of, ky_of, iy_of;
    std::vector<const float *> in_at, w_at;
    const auto inside = [&](int a, long o, long k) {
        const long i = o * g.s[a] - g.p[a] + k * g.dl[a];
        return i >= 0 && i < w.in_ext[a] ? i : -1;
    };
    for (long b = 0; b < w.b_n; ++b)
        for (long oz = 0; oz < w.o_ext[0]; ++oz) {
            kz_of.clear();
            iz_of.clear();
            for (long kz = 0; taps && kz < w.k[0]; ++kz)
                if (const long iz = inside(0, oz, kz); iz >= 0) {
                    kz_of.push_back(kz);
                    iz_of.push_back(iz);
                }
            for (long oy = 0; oy < w.o_ext[1]; ++oy) {
                ky_of.clear();
                iy_of.clear();
                for (long ky = 0; !kz_of.empty() && ky < w.k[1]; ++ky)
                    if (const long iy = inside(1, oy, ky); iy >= 0) {
                        ky_of.push_back(ky);
                        iy_of.push_back(iy);
                    }
                // The x taps of column ox: kx in [lo, hi], contiguous for positive strides and dilations.
                const auto span = [&](long ox, long &lo, long &hi) {
                    lo = 0;
                    while (lo < w.k[2] && inside(2, ox, lo) < 0)
                        ++lo;
                    hi = lo - 1;
                    while (hi + 1 < w.k[2] && inside(2, ox, hi + 1) >= 0)
                        ++hi;
                    if (ky_of.empty()) hi = lo - 1;
                };
                for (long ox = 0; ox < w.o_ext[2];) {
                    long lo, hi, n = 1;
                    span(ox, lo, hi);
                    for (long l2, h2; ox + n < w.o_ext[2]; ++n) {
                        span(ox + n, l2, h2);
                        if (l2 != lo || h2 != hi) break;
                    }
                    for (long grp = 0; grp < w.g_n; ++grp) {
                        in_at.clear();
                        w_at.clear();
                        for (std::size_t tz = 0; tz < kz_of.size(); ++tz)
                            for (std::size_t ty = 0; ty < ky_of.size(); ++ty)
                                for (long kx = lo; kx <= hi; ++kx) {
                                    const long ix = inside(2, ox, kx);
                                    in_at.push_back(
                                        x +
                                        (((b * w.in_ext[0] + iz_of[tz]) * w.in_ext[1] + iy_of[ty]) * w.in_ext[2] + ix) *
                                            x_c +
                                        grp * w.cg);
                                    w_at.push_back(f + ((kz_of[tz] * w.k[1] + ky_of[ty]) * w.k[2] + kx) * f_c * f_oc +
                                                   grp * w.ocg);
                                }
                        const long o0 = grp * w.ocg;
                        kxn::convtaps_f32(z + (((b * w.o_ext[0] + oz) * w.o_ext[1] + oy) * w.o_ext[2] + ox) * z_c + o0,
                                          std::size_t(z_c), in_at.data(), std::size_t(g.s[2] * x_c), w_at.data(),
                                          std::size_t(f_oc), in_at.size(), std::size_t(w.cg), bias + o0, mult + o0,
                                          std::size_t(w.ocg), std::size_t(n));
                    }
                    ox += n;
                }
            }
        }
}

// The element walk, or over flat float operands in main memory (In and Out their classes) with positive strides
// and dilations the runs of conv3d_flat, whichever the operands allow; both give the same bits.
template <typename Out, typename In>
void conv3d_run(const Walk &w, Tensor &out, const Tensor &in, const Tensor &filter, const Tensor &bias,
                const Tensor &multiplier, const Geometry &g, bool taps) {
    const float *x = flat_elements<In>(in), *f = flat_elements<Tdefs::PlainFloat5D>(filter);
    auto *z = const_cast<float *>(flat_elements<Out>(out));
    bool positive = true;
    for (int a = 0; a < 3; ++a)
        positive = positive && g.s[a] > 0 && g.dl[a] > 0;
    if (x == nullptr || f == nullptr || z == nullptr || !positive)
        return conv3d_walk(w, out, in, filter, bias, multiplier, g);
    const long oc_n = w.g_n * w.ocg;
    const std::vector<float> bias_of = channel_values(bias, oc_n), mult_of = channel_values(multiplier, oc_n);
    const unsigned r = w.batched ? 4 : 3;
    conv3d_flat(w, g, x, in.dim(r), z, out.dim(r), f, filter.dim(3), filter.dim(4), bias_of.data(), mult_of.data(),
                taps);
}

int conv3d_5d_impl(Tensor &out, const Tensor &in, const Tensor &filter, const Tensor &bias, const Tensor &stride,
                   const Tensor &padding, const Tensor & /*ignored*/, const Tensor &dilation,
                   const Tensor &multiplier) {
    if (out.rank() != 5 || in.rank() != 5 || filter.rank() != 5) return refused("Nyra_Conv3d_w_scale_batch");
    const long c_n = in.dim(4), oc_n = filter.dim(4);
    const Walk w{out.dim(0),
                 1,
                 {out.dim(1), out.dim(2), out.dim(3)},
                 {in.dim(1), in.dim(2), in.dim(3)},
                 {filter.dim(0), filter.dim(1), filter.dim(2)},
                 c_n,
                 oc_n,
                 true};
    if (w.b_n == 0) return 0;
    if (w.o_ext[0] == 0 || w.o_ext[1] == 0 || w.o_ext[2] == 0 || oc_n == 0) return 0;
    const bool taps =
        w.k[0] > 0 && w.k[1] > 0 && w.k[2] > 0 && c_n > 0 && w.in_ext[0] > 0 && w.in_ext[1] > 0 && w.in_ext[2] > 0;
    if (!reaches(out, {w.b_n - 1, w.o_ext[0] - 1, w.o_ext[1] - 1, w.o_ext[2] - 1, oc_n - 1}) ||
        !scalars_reach(bias, stride, padding, dilation, multiplier, oc_n) ||
        (taps && (!reaches(in, {w.b_n - 1, 0, 0, 0, 0}) || !reaches(filter, {0, 0, 0, c_n - 1, 0}))))
        return refused("Nyra_Conv3d_w_scale_batch");
    conv3d_run<Tdefs::PlainFloat5D, Tdefs::PlainFloat5D>(w, out, in, filter, bias, multiplier,
                                                         Geometry(stride, padding, dilation), taps);
    return 0;
}

int conv3d_impl(Tensor &out, const Tensor &in, const Tensor &filter, const Tensor &bias, const Tensor &stride,
                const Tensor &padding, const Tensor &groups, const Tensor &dilation, const Tensor &multiplier) {
    if (!reaches(groups, {0, 0, 0, 0})) return refused("Nyra_Conv3d_w_scale");
    const long g_n = int_at(groups, {0, 0, 0, 0});
    if (g_n <= 0) return 0;
    if (filter.rank() != 5) return refused("Nyra_Conv3d_w_scale");
    const long c_n = dim_or_1(in, 3);
    const Walk w{1,
                 g_n,
                 {dim_or_1(out, 0), dim_or_1(out, 1), dim_or_1(out, 2)},
                 {dim_or_1(in, 0), dim_or_1(in, 1), dim_or_1(in, 2)},
                 {filter.dim(0), filter.dim(1), filter.dim(2)},
                 c_n / g_n,
                 static_cast<long>(filter.dim(4)) / g_n,
                 false};
    if (w.o_ext[0] == 0 || w.o_ext[1] == 0 || w.o_ext[2] == 0 || w.ocg == 0) return 0;
    const bool taps =
        w.k[0] > 0 && w.k[1] > 0 && w.k[2] > 0 && w.cg > 0 && w.in_ext[0] > 0 && w.in_ext[1] > 0 && w.in_ext[2] > 0;
    if (!reaches(out, {w.o_ext[0] - 1, w.o_ext[1] - 1, w.o_ext[2] - 1, g_n * w.ocg - 1}) ||
        !scalars_reach(bias, stride, padding, dilation, multiplier, g_n * w.ocg) ||
        (taps && (!reaches(filter, {0, 0, 0, w.cg - 1, 0}) ||
                  !reaches(in, {w.in_ext[0] - 1, w.in_ext[1] - 1, w.in_ext[2] - 1, c_n - 1}))))
        return refused("Nyra_Conv3d_w_scale");
    conv3d_run<Tdefs::PlainFloat, Tdefs::PlainFloat>(w, out, in, filter, bias, multiplier,
                                                     Geometry(stride, padding, dilation), taps);
    return 0;
}

using namespace Tdefs;
using kxn::ops::ImplOp;

// The rearrangement is named by prepared graphs' records but has no implementation: its records register
// nothing, so a graph that names it does not restore.
constexpr kxn::OpImplDef kConv3dOps[] = {
    kxn::op_entry<ImplOp<&frame_to_depth_weights_impl<QuantUint8_5D>, CT<QuantUint8_5D>, CT<QuantUint8_5D>, CT<Int32>>>(
        "v::Conv3D.weightsF2D", "Conv3D.weightsF2D@f5B*2.fi"),
    kxn::op_entry<
        ImplOp<&frame_to_depth_weights_impl<PlainFloat16_5D>, CT<PlainFloat16_5D>, CT<PlainFloat16_5D>, CT<Int32>>>(
        "v::Conv3D.weightsF2D", "Conv3D.weightsF2D@f5e*2.fi"),
    kxn::op_inert_entry("v::Conv3D.rearrange_weights", "Conv3D.rearrange_weights@fB.f5B.t*3"),
    kxn::op_inert_entry("v::Conv3D.rearrange_weights", "Conv3D.rearrange_weights@fe.f5e.t*3"),
    kxn::op_entry<ImplOp<&conv3d_5d_impl, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor>>(
        "v::Nyra_Conv3d_w_scale", "Nyra_Conv3d_w_scale_batch@t*9"),
    kxn::op_entry<ImplOp<&conv3d_impl, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor>>(
        "v::Nyra_Conv3d_w_scale", "Nyra_Conv3d_w_scale@t*9"),
};
static_assert(std::size(kConv3dOps) == 6);

} // namespace

KXN_OP_FILE("conv/conv3d", kConv3dOps)
