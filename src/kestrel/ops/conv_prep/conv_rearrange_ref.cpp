// The reference rearrangements of convolution operands, element by element as real values (float and fp16
// elements bit for bit, quantized codes requantized into the output's quantization):
// - ConvLayer_SpaceToDepth_stride2 turns an activation into the arrangement the stride-2 reference
//   convolution reads: each group of 32 channels becomes a 128-channel group of phase blocks, (even row,
//   even column) at +0, (even row, odd column) at +32, (odd row, even column) at +64 (+32 for a filter of
//   width 1), (odd row, odd column) at +96; rows or columns a filter of extent 1 never reads are dropped,
//   and for an odd filter width above 1 the odd columns sit one output column to the right. Output elements
//   that no input element reaches keep what they held. The form with a tile selector only rearranges whole
//   tensors (selector 0).
// - SlicingWeights places the input at an offset along dim 2 of a wider output, zeroes elsewhere.
// - ConvLayer.bcast_replicate fills every depth position with the input's depth-0 element.
//
// Shapes come from the graph: an output that cannot hold every position written, or an input short of what
// is read, is refused with 255 and one error line before anything is written.

#include <iterator>
#include <type_traits>

#include "conv_ref_elements.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/status.h"

namespace {

using kxn::conv::ref::Dims4;
using kxn::conv::ref::dims4;
using kxn::conv::ref::move_at;
using kxn::conv::ref::real_at;
using kxn::conv::ref::store_at;
using Ssize = std::make_signed_t<std::size_t>;

constexpr const char *kFile = "conv.cpp";
constexpr int kTileRefused = 7;

// Where the phases of an input go for a filter of FH x FW.
struct Arrangement {
    bool odd_rows, odd_cols; // moved at all
    long col_shift;          // s: odd columns one output column to the right
    long row_block;          // R: the block of (odd row, even column)

    Arrangement(long fh, long fw)
        : odd_rows(fh > 1), odd_cols(fw > 1), col_shift(fw > 1 && fw % 2 == 1 ? 1 : 0), row_block(fw > 1 ? 64 : 32) {}
    static long base(long c) { return 128 * (c / 32) + c % 32; }
    // The output block offset of phase (row odd, column odd).
    long block(bool row_odd, bool col_odd) const {
        if (row_odd && col_odd) return 96;
        if (row_odd) return row_block;
        return col_odd ? 32 : 0;
    }
};

bool dims_hold(const Dims4 &have, const long (&need)[4]) {
    for (unsigned k = 0; k < 4; ++k)
        if (have[k] < need[k]) return false;
    return true;
}

// The output extent each dim needs for every element the arrangement moves from an input of dims i.
void s2d_needed(const Dims4 &i, const Arrangement &a, long (&need)[4]) {
    const bool rows2 = a.odd_rows && i[1] >= 2, cols2 = a.odd_cols && i[2] >= 2;
    // Last even column w_e and last odd column w_o of the input.
    const long w_even = (i[2] - 1) / 2 * 2, w_odd = i[2] % 2 == 0 ? i[2] - 1 : i[2] - 2;
    long cols = w_even / 2 + 1;
    if (cols2 && w_odd / 2 + a.col_shift + 1 > cols) cols = w_odd / 2 + a.col_shift + 1;
    long top_block = 0;
    for (bool ro : {false, true})
        for (bool co : {false, true})
            if ((!ro || rows2) && (!co || cols2) && a.block(ro, co) > top_block) top_block = a.block(ro, co);
    need[0] = i[0];
    need[1] = (i[1] + 1) / 2;
    need[2] = cols;
    need[3] = Arrangement::base(i[3] - 1) + top_block + 1;
}

template <typename T> int conv_depthtospace(T &out, const T &in, const Tensor &filter_shape) {
    const Dims4 i = dims4(in), o = dims4(out), f = dims4(filter_shape);
    NN_LOG(11, "%s:323:REFERENCE depth_to_space for conv %s\n", kFile, __PRETTY_FUNCTION__);
    NN_LOG(11, "%s:324:In dims=%zdx%zdx%zdx%zd out dims=%zdx%zdx%zdx%zd\n", kFile, Ssize(i[0]), Ssize(i[1]),
           Ssize(i[2]), Ssize(i[3]), Ssize(o[0]), Ssize(o[1]), Ssize(o[2]), Ssize(o[3]));
    if (i[0] == 0 || i[1] == 0 || i[2] == 0 || i[3] == 0) return 0;
    const Arrangement a(f[0], f[1]);
    long need[4];
    s2d_needed(i, a, need);
    if (!dims_hold(o, need)) {
        NN_LOG_ERROR("%s:325:ERROR:space-to-depth output %ldx%ldx%ldx%ld cannot hold %ldx%ldx%ldx%ld\n", kFile, o[0],
                     o[1], o[2], o[3], need[0], need[1], need[2], need[3]);
        return kxn::kStatusFailed;
    }
    for (long b = 0; b < i[0]; ++b)
        for (long h = 0; h < i[1]; h += 2)
            for (long w = 0; w < i[2]; w += 2)
                for (long c = 0; c < i[3]; ++c) {
                    const long g = Arrangement::base(c);
                    move_at(out, in, b, h, w, c, b, h / 2, w / 2, g);
                    if (a.odd_cols && w + 1 < i[2])
                        move_at(out, in, b, h, w + 1, c, b, h / 2, w / 2 + a.col_shift, g + a.block(false, true));
                    if (a.odd_rows && h + 1 < i[1])
                        move_at(out, in, b, h + 1, w, c, b, h / 2, w / 2, g + a.block(true, false));
                    if (a.odd_rows && a.odd_cols && h + 1 < i[1] && w + 1 < i[2])
                        move_at(out, in, b, h + 1, w + 1, c, b, h / 2, w / 2 + a.col_shift, g + a.block(true, true));
                }
    return 0;
}

template <typename T> int conv_depthtospace_wtile(T &out, const T &in, const Tensor &filter_shape, const Tensor &tile) {
    if (!kxn::conv::ref::holds_channels(tile, 1)) {
        NN_LOG_ERROR("%s:363:ERROR:tile selector has no element\n", kFile);
        return kxn::kStatusFailed;
    }
    // 0.0 and -0.0 compare equal; NaN and every other value ask for a tile.
    if (real_at(tile, 0, 0, 0, 0) == 0.0f) return conv_depthtospace(out, in, filter_shape);
    NN_LOG(11, "%s:364:ERROR: matched sliced Depth2Space tile with reference function\n", kFile);
    return kTileRefused;
}

int slicing_weights_impl(Tensor &out, const Tensor &in, const Tensor &offset_source) {
    const Dims4 o = dims4(out), i = dims4(in);
    const long k = offset_source.rank() >= 4 ? static_cast<long>(offset_source.dim(3)) : 1;
    if (o[0] == 0) return 0;
    // The input is read only where the shifted range meets the output.
    const bool reads = k < o[2] && i[2] > 0;
    if (reads && !(i[0] >= o[0] && i[1] >= o[1] && i[3] >= o[3])) {
        NN_LOG_ERROR("%s:420:ERROR:slicing input %ldx%ldx%ldx%ld short of output %ldx%ldx%ldx%ld\n", kFile, i[0], i[1],
                     i[2], i[3], o[0], o[1], o[2], o[3]);
        return kxn::kStatusFailed;
    }
    for (long a = 0; a < o[0]; ++a)
        for (long b = 0; b < o[1]; ++b)
            for (long c = 0; c < o[2]; ++c)
                for (long d = 0; d < o[3]; ++d)
                    store_at(out, a, b, c, d, k <= c && c - k < i[2] ? real_at(in, a, b, c - k, d) : 0.0f);
    return 0;
}

int bcast_replicate(Tensor &out, const Tensor &in) {
    const Dims4 o = dims4(out), i = dims4(in);
    if (o[0] == 0) return 0;
    if (o[1] > 0 && o[2] > 0 && o[3] > 0 && !(i[0] >= o[0] && i[1] >= o[1] && i[2] >= o[2] && i[3] >= 1)) {
        NN_LOG_ERROR("%s:440:ERROR:bcast_replicate input %ldx%ldx%ldx%ld short of output %ldx%ldx%ldx%ld\n", kFile,
                     i[0], i[1], i[2], i[3], o[0], o[1], o[2], o[3]);
        return kxn::kStatusFailed;
    }
    for (long a = 0; a < o[0]; ++a)
        for (long b = 0; b < o[1]; ++b)
            for (long c = 0; c < o[2]; ++c)
                for (long d = 0; d < o[3]; ++d)
                    store_at(out, a, b, c, d, real_at(in, a, b, c, 0));
    return 0;
}

using namespace Tdefs;
using kxn::ops::ImplOp;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using S2dOp = ImplOp<&conv_depthtospace<T>, T, T, Tensor>;
template <typename T> using TileOp = ImplOp<&conv_depthtospace_wtile<T>, T, T, Tensor, Tensor>;

constexpr const char *kS2d = "v::ConvLayer_SpaceToDepth_stride2";

constexpr kxn::OpImplDef kConvRearrangeRefOps[] = {
    kxn::op_entry<S2dOp<Tensor>>(kS2d, "ConvLayer_SpaceToDepth_stride2@t*2.s4"),
    kxn::op_entry<S2dOp<CT<PlainFloat>>>(kS2d, "ConvLayer_SpaceToDepth_stride2@ff*2.s4"),
    kxn::op_entry<S2dOp<CT<PlainFloat16>>>(kS2d, "ConvLayer_SpaceToDepth_stride2@fe*2.s4"),
    kxn::op_entry<S2dOp<CT<QuantUint8>>>(kS2d, "ConvLayer_SpaceToDepth_stride2@fB*2.s4"),
    kxn::op_entry<S2dOp<CT<QuantUint16>>>(kS2d, "ConvLayer_SpaceToDepth_stride2@fH*2.s4"),
    kxn::op_entry<S2dOp<CT<QUint8Crouton>>>(kS2d, "ConvLayer_SpaceToDepth_stride2@cB*2.s4"),
    kxn::op_entry<S2dOp<CT<QUint16Crouton>>>(kS2d, "ConvLayer_SpaceToDepth_stride2@cH*2.s4"),
    kxn::op_entry<S2dOp<CT<F16Crouton>>>(kS2d, "ConvLayer_SpaceToDepth_stride2@ce*2.s4"),
    kxn::op_entry<TileOp<Tensor>>(kS2d, "ConvLayer_SpaceToDepth_stride2@t*2.s4.t"),
    kxn::op_entry<TileOp<CT<PlainFloat>>>(kS2d, "ConvLayer_SpaceToDepth_stride2@ff*2.s4.t"),
    kxn::op_entry<TileOp<CT<PlainFloat16>>>(kS2d, "ConvLayer_SpaceToDepth_stride2@fe*2.s4.t"),
    kxn::op_entry<TileOp<CT<QuantUint8>>>(kS2d, "ConvLayer_SpaceToDepth_stride2@fB*2.s4.t"),
    kxn::op_entry<TileOp<CT<QuantUint16>>>(kS2d, "ConvLayer_SpaceToDepth_stride2@fH*2.s4.t"),
    kxn::op_entry<TileOp<CT<QUint8Crouton>>>(kS2d, "ConvLayer_SpaceToDepth_stride2@cB*2.s4.t"),
    kxn::op_entry<TileOp<CT<QUint16Crouton>>>(kS2d, "ConvLayer_SpaceToDepth_stride2@cH*2.s4.t"),
    kxn::op_entry<TileOp<CT<F16Crouton>>>(kS2d, "ConvLayer_SpaceToDepth_stride2@ce*2.s4.t"),
    kxn::op_entry<ImplOp<&slicing_weights_impl, Tensor, Tensor, Tensor>>("v::SlicingWeights", "SlicingWeights@t*3"),
    kxn::op_entry<ImplOp<&bcast_replicate, Tensor, Tensor>>("v::ConvLayer.bcast_replicate",
                                                            "ConvLayer.bcast_replicate@t*2"),
};
static_assert(std::size(kConvRearrangeRefOps) == 18);

} // namespace

KXN_OP_FILE("conv_prep/conv_rearrange_ref", kConvRearrangeRefOps)
