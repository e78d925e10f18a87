// Max pooling over three spatial axes, valid (no padding of its own): per channel the largest value under
// the window, clipped to the input, from the lowest finite float by the maximum rule. Scalar code.

#include <sys/types.h>

#include <cstdint>
#include <iterator>

#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "max_rule.h"
#include "maxpool_common.h"
#include "pool3d.h"
#include "pool_entry.h"

namespace kxn::pool3d {

namespace {

using avgpool::Access;
using avgpool::dims4;
using avgpool::sizes_of;
using Shape = TensorShape<4>;
template <typename T> using CT = ConcreteTensor<T>;

constexpr const char *kFile = "maxpool3d";

// The dims of out set how many windows are visited, so the caller sizes them. With 5 input cells
// on an axis, window 3 and stride 2, an output of 2 covers cells 0..2 and 2..4; a third position
// would start at cell 4 and see that cell alone.
template <typename T> int maxpool3d_impl(T &out, const T &in, const Shape &window, const Shape &stride) {
    // Component 3 of the window reaches only the log below, and component 3 of the stride is not
    // used: channels are neither pooled nor strided.
    const Sizes id = dims4(in), od = dims4(out), wn = sizes_of(window), st = sizes_of(stride);
    NN_LOG(11, "%s:66:maxpool3d execute... dims=%zdx%zdx%zdx%zd\n", kFile, ssize_t(id[0]), ssize_t(id[1]),
           ssize_t(id[2]), ssize_t(id[3]));
    NN_LOG(11, "%s:67:maxpool3d execute... dims=%zdx%zdx%zdx%zd\n", kFile, ssize_t(wn[0]), ssize_t(wn[1]),
           ssize_t(wn[2]), ssize_t(wn[3]));
    const Access<T> a(in), w(out);
    // Axis 0 is pooled like the other two and is not a batch, so one output element can draw on
    // several indices of it.
    for (std::size_t z = 0; z < od[0]; ++z)
        for (std::size_t y = 0; y < od[1]; ++y)
            for (std::size_t x = 0; x < od[2]; ++x)
                for (std::size_t c = 0; c < od[3]; ++c) {
                    // Restarts for each output element. It is what gets written when the window
                    // holds no input cell, when c is past the input's channels, or when the cells
                    // are all NaN or minus infinity, since neither replaces the lowest finite
                    // float.
                    float acc = maxpool::kLowest;
                    // Windows start at or after 0: only the far ends clip.
                    if (c < id[3])
                        window_cells({std::int64_t(z * st[0]), std::int64_t(y * st[1]), std::int64_t(x * st[2])}, wn,
                                     id, [&](std::int64_t i0, std::int64_t i1, std::int64_t i2) {
                                         const long k[4] = {long(i0), long(i1), long(i2), long(c)};
                                         // The running maximum goes first and the new cell second:
                                         // a NaN cell then returns acc unchanged, and cells -1,
                                         // NaN, 3 leave 3.
                                         acc = ops::max_rule(acc, a.read(k));
                                     });
                    const long k[4] = {long(z), long(y), long(x), long(c)};
                    w.write(out, k, acc);
                }
    return 0;
}

template <typename T> using MaxOp = ops::ImplOp<&maxpool3d_impl<T>, T, T, Shape, Shape>;

} // namespace

} // namespace kxn::pool3d

namespace {

using kxn::pool3d::MaxOp;
template <typename T> using CT = ConcreteTensor<T>;
constexpr const char *kName = "v::MaxPool3d_valid";

// The three entries share one operator name and differ in the operand signature after the @, so
// each signature needs the MaxOp of its own tensor type.
constexpr kxn::OpImplDef kMaxPool3dOps[] = {
    kxn::op_entry<MaxOp<Tensor>>(kName, "MaxPool3d_valid@t*2.s4*2"),
    kxn::op_entry<MaxOp<CT<Tdefs::QuantUint8>>>(kName, "MaxPool3d_valid@fB*2.s4*2"),
    kxn::op_entry<MaxOp<CT<Tdefs::QuantUint16>>>(kName, "MaxPool3d_valid@fH*2.s4*2"),
};
// Adding or dropping an entry stops the build until this count is changed with it.
static_assert(std::size(kMaxPool3dOps) == 3);

} // namespace

namespace kxn::pool_entry {
// T is deduced as the QuantUint8 tensor, which gives the same instantiation the second table entry
// registers. The template sits in an unnamed namespace, so this wrapper has to be defined in the
// same source file.
int maxpool3d_u8(ConcreteTensor<Tdefs::QuantUint8> &out, const ConcreteTensor<Tdefs::QuantUint8> &in,
                 const TensorShape<4> &window, const TensorShape<4> &stride) {
    return pool3d::maxpool3d_impl(out, in, window, stride);
}
} // namespace kxn::pool_entry

KXN_OP_FILE("pool/maxpool3d", kMaxPool3dOps)
