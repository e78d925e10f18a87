// Average pooling over three spatial axes: the window cells inside the input summed in float and divided
// by their number, a window with none inside giving 0 (the zero point for codes). The padded form sizes its
// output from the total region as the two-dimensional pools do: a window longer than the total is cut to
// it (one output), and a zero stride on a pooled axis is refused.

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "pool3d.h"
#include "pool_entry.h"

namespace kxn::pool3d {

namespace {

using avgpool::Access;
using avgpool::dims4;
using avgpool::sizes_of;
using Shape = TensorShape<4>;
template <typename T> using CT = ConcreteTensor<T>;

constexpr const char *kFile = "avgpool3d";

// The divisor is the number of cells counted, not the window's volume: a sum of 10 over 4 cells
// writes 2.5. With no cell counted the real value 0 goes through the same write, which for codes
// rounds it to the output's offset, its zero point.
template <typename T> void write_average(const Access<T> &w, T &out, const long *k, float sum, unsigned count) {
    w.write(out, k, count == 0 ? 0.0f : sum / static_cast<float>(count));
}

// Over the output's own dims; the third operand is never read.
int avgpool3d_ref_impl(Tensor &out, const Tensor &in, const Shape &window, const Shape &stride,
                       const Tensor & /*third*/) {
    // Dims 0 to 2 are the pooled axes and dim 3 is the channel, so dim 0 is no batch here, unlike
    // in the two-dimensional pools.
    const Sizes id = dims4(in), od = dims4(out), wn = sizes_of(window), st = sizes_of(stride);
    NN_LOG(11, "%s:39:avgpool execute... dims= %zdx%zdx%zdx%zd\n", kFile, ssize_t(id[0]), ssize_t(id[1]),
           ssize_t(id[2]), ssize_t(id[3]));
    const Access<Tensor> a(in), w(out);
    // The output's dims must be set before the call, as nothing here sizes them.
    for (std::size_t o0 = 0; o0 < od[0]; ++o0)
        for (std::size_t o1 = 0; o1 < od[1]; ++o1)
            for (std::size_t o2 = 0; o2 < od[2]; ++o2)
                for (std::size_t c = 0; c < od[3]; ++c) {
                    float sum = 0.0f;
                    unsigned count = 0;
                    // An output channel past the input's keeps count at 0 and is written as 0.
                    // Windows start at output index times stride with no padding shift: on an axis
                    // of 5 with window 3 and stride 2, output 2 starts at 4 and averages that one
                    // cell.
                    if (c < id[3])
                        window_cells({std::int64_t(o0 * st[0]), std::int64_t(o1 * st[1]), std::int64_t(o2 * st[2])}, wn,
                                     id, [&](std::int64_t i0, std::int64_t i1, std::int64_t i2) {
                                         const long k[4] = {long(i0), long(i1), long(i2), long(c)};
                                         sum += a.read(k);
                                         ++count;
                                     });
                    const long k[4] = {long(o0), long(o1), long(o2), long(c)};
                    write_average(w, out, k, sum, count);
                }
    return 0;
}

template <typename T>
int avgpool3d_pad_ref_impl(T &out, const T &in, const Shape &window, const Shape &stride, const Shape &before_pad,
                           const Shape &start_offset, const Shape &total_shape) {
    const Sizes id = dims4(in), wn0 = sizes_of(window), st = sizes_of(stride), bp = sizes_of(before_pad),
                so = sizes_of(start_offset), total = sizes_of(total_shape);
    // Checked before the size rule divides by these strides and before the output is touched. The
    // channel stride is not tested, since it is only ever a multiplier.
    if (st[0] == 0 || st[1] == 0 || st[2] == 0) {
        NN_LOG_ERROR("%s:70::ERROR:avgpool3d: zero stride %zux%zux%zu\n", kFile, st[0], st[1], st[2]);
        return avgpool::kBadPoolOperands;
    }
    Sizes on{}, wn{};
    for (unsigned a = 0; a < 3; ++a) {
        // A total of 7 with window 3 and stride 2 gives (7 - 3) / 2 + 1 = 3 outputs. A total of 2
        // with window 3 gives one output over a window cut to 2, and a total of 0 gives one output
        // with no cells, hence 0.
        wn[a] = std::min(wn0[a], total[a]);
        on[a] = avgpool::pooled(total[a], wn0[a], st[a]);
    }
    on[3] = total[3];
    // Only a generic output is resized; a typed one keeps the dims it came with, which the minimum
    // below accounts for.
    if constexpr (std::is_same_v<T, Tensor>) {
        const unsigned d[4] = {unsigned(on[0]), unsigned(on[1]), unsigned(on[2]), unsigned(on[3])};
        out.set_dims(d);
    }
    // Only the output's own elements are written, whatever its dims.
    const Sizes have = dims4(out);
    // If the output is longer than the computed size, its extra elements are left unwritten.
    for (unsigned a = 0; a < 4; ++a)
        on[a] = std::min(on[a], have[a]);
    // For codes each accessor holds its own tensor's scale and offset, so the mean is taken on
    // real values and re-encoded for the output. With scale 0.5 and offset 10 on both, codes 12
    // and 14 read as 1 and 2, and their mean 1.5 is written as 13.
    const Access<T> a(in), w(out);
    for (std::size_t o0 = 0; o0 < on[0]; ++o0)
        for (std::size_t o1 = 0; o1 < on[1]; ++o1)
            for (std::size_t o2 = 0; o2 < on[2]; ++o2)
                for (std::size_t c = 0; c < on[3]; ++c) {
                    // The padding is subtracted in signed arithmetic, so a channel that falls in
                    // the padding comes out negative and fails the range test below.
                    const std::int64_t ci = std::int64_t(c * st[3] + so[3]) - std::int64_t(bp[3]);
                    std::array<std::int64_t, 3> first{};
                    const std::size_t o[3] = {o0, o1, o2};
                    // With start 0 and padding 1, output 0 begins at -1; a window of 3 then covers
                    // -1, 0 and 1, and only the last two are counted.
                    for (unsigned x = 0; x < 3; ++x)
                        first[x] = std::int64_t(o[x] * st[x] + so[x]) - std::int64_t(bp[x]);
                    float sum = 0.0f;
                    unsigned count = 0;
                    // A channel outside the input counts no cell.
                    if (ci >= 0 && ci < std::int64_t(id[3]))
                        window_cells(first, wn, id, [&](std::int64_t i0, std::int64_t i1, std::int64_t i2) {
                            const long k[4] = {long(i0), long(i1), long(i2), long(ci)};
                            sum += a.read(k);
                            ++count;
                        });
                    const long k[4] = {long(o0), long(o1), long(o2), long(c)};
                    write_average(w, out, k, sum, count);
                }
    return 0;
}

using ValidOp = ops::ImplOp<&avgpool3d_ref_impl, Tensor, Tensor, Shape, Shape, Tensor>;
template <typename T> using PadOp = ops::ImplOp<&avgpool3d_pad_ref_impl<T>, T, T, Shape, Shape, Shape, Shape, Shape>;

} // namespace

} // namespace kxn::pool3d

namespace {

using namespace kxn::pool3d;
constexpr const char *kPad = "v::AvgPool3d_with_pad";

// The four padded entries share one name and one routine, differing only in the tensor type it is
// instantiated for.
constexpr kxn::OpImplDef kAvgPool3dOps[] = {
    kxn::op_entry<ValidOp>("v::AvgPool3d_valid", "AvgPool3d_valid@t*2.s4*2.t"),
    kxn::op_entry<PadOp<Tensor>>(kPad, "AvgPool3d_with_pad@t*2.s4*5"),
    kxn::op_entry<PadOp<CT<Tdefs::QuantUint8>>>(kPad, "AvgPool3d_with_pad@fB*2.s4*5"),
    kxn::op_entry<PadOp<CT<Tdefs::QuantUint16>>>(kPad, "AvgPool3d_with_pad@fH*2.s4*5"),
    kxn::op_entry<PadOp<CT<Tdefs::PlainFloat16>>>(kPad, "AvgPool3d_with_pad@fe*2.s4*5"),
};
// Adding or removing an entry stops the build until this count is updated.
static_assert(std::size(kAvgPool3dOps) == 5);

} // namespace

namespace kxn::pool_entry {
// Gives code outside this file a way to the 8-bit instantiation, whose template has internal
// linkage; the refusal code for a zero stride is passed through.
int avgpool3d_pad_u8(ConcreteTensor<Tdefs::QuantUint8> &out, const ConcreteTensor<Tdefs::QuantUint8> &in,
                     const TensorShape<4> &window, const TensorShape<4> &stride, const TensorShape<4> &before_pad,
                     const TensorShape<4> &start_offset, const TensorShape<4> &total) {
    return pool3d::avgpool3d_pad_ref_impl(out, in, window, stride, before_pad, start_offset, total);
}
} // namespace kxn::pool_entry

KXN_OP_FILE("pool/avgpool3d", kAvgPool3dOps)
