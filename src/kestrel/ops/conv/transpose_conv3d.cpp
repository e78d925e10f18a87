// Transposed 3-D convolution: the fold of a filter's frame groups into its output channels, the block-diagonal
// rank-4 layout of a rank-5 filter, and the scalar reference transposed convolution over any tensors, batched
// and plain, with bias, stride, leading padding and a real multiplier per output channel.

#include <cstdint>
#include <iterator>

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
// Two weight operators lay a rank-5 filter out anew, and one scalar loop computes the transposed
// convolution from the output side: for each output element it gathers the input positions whose
// taps land there. Both convolution forms go through transpose_conv3d_any, which checks its
// operands, then lets scattered choose the positions and accumulate_taps sum them. The
// implementations answer 0 or kRefused, and a refusal comes before the first write to the output.
// The table at the end binds them to their operand types and names.
template <typename T> using CT = ConcreteTensor<T>;

constexpr const char *kFile = "transpose_conv3d";

// The rearrangement and both convolutions refuse through here with the same logged position, so
// `what` is what tells their messages apart. The result can be returned directly as the operator's
// status.
int refused(const char *what) {
    return refused_operands(kFile, 230, what);
}

// Axis 4 makes the groups land side by side in the output channels. With F = 2, D = 4 and 8 output
// channels, the output has 2 frames and 16 channels, and input frame 3 goes to frame 3 mod 2 = 1
// with its channels shifted by (3 div 2)·8 = 8.
template <typename T>
int frame_to_channel_out_weights_impl(CT<T> &out, const CT<T> &in, const CT<Tdefs::Int32> &count) {
    return fold_frames(out, in, count, 4, {kFile, 159, 161, 164, 167, 170, 172, "input channels"});
}

// K copies of the I3 x I4 block of in[0][a][b] on a staircase: copy k at row k·I3 and column k·A·B of
// out[a][b], everything else the stored form of zero; copies past the output's last two dims are dropped.
// An output whose first two dims are smaller than the weight's is refused, before anything is written.
template <typename TO, typename TI>
int transpose_conv3d_rearrange_weights(CT<TO> &out, const CT<TI> &in, const Tensor &a_t, const Tensor &b_t,
                                       const Tensor &k_t) {
    NN_LOG(11, "%s:201:rearrange weights for TransposeConv3D\n", kFile);
    if (!reaches(a_t, {0, 0, 0, 0}) || !reaches(b_t, {0, 0, 0, 0}) || !reaches(k_t, {0, 0, 0, 0}))
        return refused("TransposeConv3D.rearrange_weights");
    // m = A·B is the column step between copies and is independent of I4. Each factor is held to
    // the int32 range, so this product cannot overflow.
    const long m = int_at(a_t, {0, 0, 0, 0}) * int_at(b_t, {0, 0, 0, 0}), k_n = int_at(k_t, {0, 0, 0, 0});
    const long i1 = in.dim(1), i2 = in.dim(2), i3 = in.dim(3), i4 = in.dim(4);
    const long r2 = out.dim(2), r3 = out.dim(3);
    // False when there is no block to copy, in which case the output is still zero-filled. Only
    // frame 0 of the weights is read, so a weight without frames is refused just when this is
    // true.
    const bool reads = i1 > 0 && i2 > 0 && i3 > 0 && i4 > 0 && k_n > 0;
    if (static_cast<long>(out.dim(0)) < i1 || static_cast<long>(out.dim(1)) < i2 || (reads && in.dim(0) == 0)) {
        NN_LOG_ERROR("%s:205::ERROR:Expected an output of at least %ldx%ld blocks from weights of %ux%ux%ux%ux%u, "
                     "got %ux%ux%ux%u\n",
                     kFile, i1, i2, in.dim(0), in.dim(1), in.dim(2), in.dim(3), in.dim(4), out.dim(0), out.dim(1),
                     out.dim(2), out.dim(3));
        return kRefused;
    }
    const ElementMove<TO, TI> move(out, in);
    const auto zero = move.zero();
    auto *base = out.element_ptr(4, Coords{}.data());
    // The fill runs flat over the storage and must precede the copies, which overwrite part of it.
    // For quantized types the value is the output's offset held to 0..255, not a zero byte.
    for (unsigned long e = 0, n = out.valid_storage_elements(); e < n; ++e)
        base[e] = zero;
    if (!reads) return 0;
    for (long a = 0; a < i1; ++a)
        for (long b = 0; b < i2; ++b)
            for (long k = 0; k < k_n; ++k)
                for (long c = 0; c < i3; ++c) {
                    // With K = 2, A·B = 3, I3 = 2 and I4 = 3, element (c, e) = (1, 2) of copy 1
                    // lands at row 1·2 + 1 = 3, column 1·3 + 2 = 5. Copies never share a row, so
                    // none overwrites another even where A·B is less than I4.
                    const long row = k * i3 + c;
                    if (row >= r2) continue;
                    for (long e = 0; e < i4; ++e) {
                        long col = 0;
                        // k·m can pass 64 bits, since m alone may be near 2^62; such a column lies
                        // outside any output and is skipped. A negative A·B gives negative columns
                        // from copy 1 on, which the next test drops.
                        if (__builtin_mul_overflow(k, m, &col) || __builtin_add_overflow(col, e, &col)) continue;
                        if (col < 0 || col >= r3) continue;
                        const long src[5] = {0, a, b, c, e}, dst[4] = {a, b, row, col};
                        *out.element_ptr(4, dst) = move(*in.element_ptr(5, src));
                    }
                }
    return 0;
}

// The input position that tap t of output position o reaches along an axis: (o + p − t) / s when o + p − t is
// a multiple of s (division truncating toward zero), none (−1) otherwise.
long scattered(long o, long p, long t, long s) {
    const long n = o + p - t;
    // s must be positive, which the caller checks before its loops. A negative multiple of s gives
    // a negative quotient, and accumulate_taps skips it just like the −1 for no position.
    return n % s == 0 ? n / s : -1;
}

// Computes multiplier[oc] · (bias[oc] + the sum of input · filter) per output element, with the
// filter laid out as [kz, ky, kx, input channel, output channel]. The output extents are taken
// from `out` itself, not derived from the input, stride and padding.
int transpose_conv3d_any(Tensor &out, const Tensor &in, const Tensor &filter, const Tensor &bias, const Tensor &stride,
                         const Tensor &padding, const Tensor &multiplier, bool batched, const char *what) {
    const unsigned at0 = batched ? 1 : 0;
    // dim_or_1 lets these extents be read before the rank check below. The batch count is the
    // input's, and the output must hold at least that many.
    const long b_n = batched ? dim_or_1(in, 0) : 1;
    const long o_ext[3] = {dim_or_1(out, at0), dim_or_1(out, at0 + 1), dim_or_1(out, at0 + 2)};
    const long co = dim_or_1(out, at0 + 3);
    const long in_ext[3] = {dim_or_1(in, at0), dim_or_1(in, at0 + 1), dim_or_1(in, at0 + 2)};
    const long ci = dim_or_1(in, at0 + 3);
    if (filter.rank() != 5 || (batched && (out.rank() != 5 || in.rank() != 5))) return refused(what);
    const long k[3] = {filter.dim(0), filter.dim(1), filter.dim(2)};
    // Empty work succeeds before the reach checks, whose last coordinates such as co − 1 would
    // otherwise be −1.
    if (b_n == 0 || (!batched && o_ext[0] == 0)) return 0;
    if (o_ext[0] <= 0 || o_ext[1] <= 0 || o_ext[2] <= 0 || co <= 0) return 0;
    // Strides lie along the last dim and paddings along the one before it, where column 0 holds
    // the leading padding; no trailing padding is read. Bias and multiplier need an element for
    // each output channel.
    if (!reaches(stride, {0, 0, 0, 2}) || !reaches(padding, {0, 0, 2, 0}) || !reaches(bias, {0, 0, 0, co - 1}) ||
        !reaches(multiplier, {0, 0, 0, co - 1}))
        return refused(what);
    long s[3], p[3];
    for (int a = 0; a < 3; ++a) {
        s[a] = int_at(stride, {0, 0, 0, a});
        p[a] = int_at(padding, {0, 0, a, 0});
    }
    if (s[0] <= 0 || s[1] <= 0 || s[2] <= 0) {
        NN_LOG_ERROR("%s:240::ERROR:%s: expected positive strides, got %ldx%ldx%ld\n", kFile, what, s[0], s[1], s[2]);
        return kRefused;
    }
    // Without taps neither the input nor the filter is read, so the filter's channels go unchecked
    // and each output element is its bias times its multiplier.
    const bool taps = k[0] > 0 && k[1] > 0 && k[2] > 0 && ci > 0 && in_ext[0] > 0 && in_ext[1] > 0 && in_ext[2] > 0;
    const bool out_ok = batched ? reaches(out, {b_n - 1, o_ext[0] - 1, o_ext[1] - 1, o_ext[2] - 1, co - 1})
                                : reaches(out, {o_ext[0] - 1, o_ext[1] - 1, o_ext[2] - 1, co - 1});
    if (!out_ok || (taps && !reaches(filter, {0, 0, 0, ci - 1, co - 1}))) return refused(what);
    for (long b = 0; b < b_n; ++b)
        for (long oz = 0; oz < o_ext[0]; ++oz)
            for (long oy = 0; oy < o_ext[1]; ++oy)
                for (long ox = 0; ox < o_ext[2]; ++ox)
                    for (long oc = 0; oc < co; ++oc) {
                        const Coords ch{0, 0, 0, oc};
                        const float m = read_real(multiplier, 4, ch.data());
                        const long o[3] = {oz, oy, ox};
                        // The sum starts from the bias, so the multiplier applied at the write
                        // scales the bias too: bias 1, products summing to 4 and multiplier 0.5
                        // store 2.5.
                        const float acc = accumulate_taps(
                            k, in_ext, ci, read_real(bias, 4, ch.data()),
                            [&](int a, long t) { return scattered(o[a], p[a], t, s[a]); },
                            [&](long iz, long iy, long ix, long c) {
                                const Coords at = batched ? Coords{b, iz, iy, ix, c} : Coords{iz, iy, ix, c};
                                return read_real(in, batched ? 5 : 4, at.data());
                            },
                            [&](long kz, long ky, long kx, long c) {
                                const Coords at{kz, ky, kx, c, oc};
                                return read_real(filter, 5, at.data());
                            });
                        const Coords at = batched ? Coords{b, oz, oy, ox, oc} : Coords{oz, oy, ox, oc};
                        write_real(out, batched ? 5 : 4, at.data(), m * acc);
                    }
    return 0;
}

// The seventh operand, counting the output, keeps its place in the signature but its value has no
// effect.
int transpose_conv3d_5d_impl(Tensor &out, const Tensor &in, const Tensor &filter, const Tensor &bias,
                             const Tensor &stride, const Tensor &padding, const Tensor & /*ignored*/,
                             const Tensor &multiplier) {
    return transpose_conv3d_any(out, in, filter, bias, stride, padding, multiplier, true,
                                "Nyra_Transpose_Conv3d_w_scale_batch");
}

int transpose_conv3d_impl(Tensor &out, const Tensor &in, const Tensor &filter, const Tensor &bias, const Tensor &stride,
                          const Tensor &padding, const Tensor & /*ignored*/, const Tensor &multiplier) {
    return transpose_conv3d_any(out, in, filter, bias, stride, padding, multiplier, false,
                                "Nyra_Transpose_Conv3d_w_scale");
}

using namespace Tdefs;
using kxn::ops::ImplOp;

template <typename TO, typename TI>
using Rearrange = ImplOp<&transpose_conv3d_rearrange_weights<TO, TI>, CT<TO>, CT<TI>, Tensor, Tensor, Tensor>;
using Conv = ImplOp<&transpose_conv3d_impl, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor>;
using Conv5d = ImplOp<&transpose_conv3d_5d_impl, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor>;

// Entries may share their first string: the element types of a weight operator do, and so do the
// batched and plain convolutions. The second string differs in each entry.
constexpr kxn::OpImplDef kTransposeConv3dOps[] = {
    kxn::op_entry<
        ImplOp<&frame_to_channel_out_weights_impl<QuantUint8_5D>, CT<QuantUint8_5D>, CT<QuantUint8_5D>, CT<Int32>>>(
        "v::TransposeConv3D.weightsF2D", "TransposeConv3D.weightsF2D@f5B*2.fi"),
    kxn::op_entry<ImplOp<&frame_to_channel_out_weights_impl<PlainFloat16_5D>, CT<PlainFloat16_5D>, CT<PlainFloat16_5D>,
                         CT<Int32>>>("v::TransposeConv3D.weightsF2D", "TransposeConv3D.weightsF2D@f5e*2.fi"),
    kxn::op_entry<Rearrange<QuantUint8, QuantUint8_5D>>("v::TransposeConv3D.rearrange_weights",
                                                        "TransposeConv3D.rearrange_weights@fB.f5B.t*3"),
    kxn::op_entry<Rearrange<PlainFloat16, PlainFloat16_5D>>("v::TransposeConv3D.rearrange_weights",
                                                            "TransposeConv3D.rearrange_weights@fe.f5e.t*3"),
    kxn::op_entry<Conv5d>("v::Nyra_Transpose_Conv3d_w_scale", "Nyra_Transpose_Conv3d_w_scale_batch@t*8"),
    kxn::op_entry<Conv>("v::Nyra_Transpose_Conv3d_w_scale", "Nyra_Transpose_Conv3d_w_scale@t*8"),
};
// Adding or removing an entry must change this count as well, or the build stops here.
static_assert(std::size(kTransposeConv3dOps) == 6);

} // namespace

KXN_OP_FILE("conv/transpose_conv3d", kTransposeConv3dOps)
