// Strided slice: a regular sub-grid of a rank-4 or rank-5 tensor, begin and stride per axis from the
// leading Int32 words of two operands, the count per axis from the output's dims (the end operand is
// never read). The typed forms copy element codes through the slice kernel; the form on Tensor reads and
// writes every element as a real value, so it requantizes.
//
// Begin and strides are graph data that nothing else bounds: a window that would read outside the
// input on some axis, or operands too short to hold the words, are refused with status 2 and an error
// line before anything is written.

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"
#include "slice/slice.h"

namespace {

using namespace Tdefs;
namespace ks = kxn::slice;

constexpr const char *kFile = "stridedslice";
constexpr int kBadWindow = 2;

template <typename T> using LT = LayoutTensor<typename T::layout>;
using Int32Flat = ConcreteTensor<Int32>;

// The leading n words of an Int32 tensor, each passed through a float and truncated back (exact up to
// 2^24; a value the float rounds past the int32 range saturates). False when the tensor holds fewer.
template <unsigned N> bool leading_words(const Int32Flat &t, std::array<std::int32_t, N> &v) {
    if (t.total_storage_bytes() < N * 4) return false;
    const auto *w = static_cast<const std::int32_t *>(const_cast<Int32Flat &>(t).raw_data());
    for (unsigned k = 0; k < N; ++k) {
        const auto f = static_cast<double>(static_cast<float>(w[k]));
        v[k] = static_cast<std::int32_t>(std::clamp(f, double{INT32_MIN}, double{INT32_MAX}));
    }
    return true;
}

bool read_begin_strides(const Int32Flat &begin, const Int32Flat &strides, unsigned n, std::array<std::int32_t, 5> &b,
                        std::array<std::int32_t, 5> &s) {
    bool ok;
    if (n == 4) {
        std::array<std::int32_t, 4> b4{}, s4{};
        ok = leading_words<4>(begin, b4) && leading_words<4>(strides, s4);
        std::copy(b4.begin(), b4.end(), b.begin());
        std::copy(s4.begin(), s4.end(), s.begin());
    } else {
        ok = leading_words<5>(begin, b) && leading_words<5>(strides, s);
    }
    if (!ok)
        NN_LOG_ERROR("%s:92::ERROR:begin and strides need %u words each, have %u and %u bytes\n", kFile, n,
                     begin.total_storage_bytes(), strides.total_storage_bytes());
    return ok;
}

bool dims_fit(const Tensor &t, unsigned n, std::int32_t *d) {
    for (unsigned k = 0; k < n; ++k) {
        const unsigned v = t.dim(k);
        if (v > static_cast<unsigned>(INT32_MAX)) return false;
        d[k] = static_cast<std::int32_t>(v);
    }
    return true;
}

int refuse_window(const ks::slice5d &g) {
    NN_LOG_ERROR("%s:104::ERROR:strided slice of %dx%dx%dx%dx%d from begin (%d,%d,%d,%d,%d) by strides "
                 "(%d,%d,%d,%d,%d) leaves the input %dx%dx%dx%dx%d\n",
                 kFile, g.od[0], g.od[1], g.od[2], g.od[3], g.od[4], g.b[0], g.b[1], g.b[2], g.b[3], g.b[4], g.s[0],
                 g.s[1], g.s[2], g.s[3], g.s[4], g.id[0], g.id[1], g.id[2], g.id[3], g.id[4]);
    return kBadWindow;
}

// The kernel instance of the element size.
template <typename E> int copy_elements(void *out, const void *in, const ks::slice5d &g) {
    if constexpr (sizeof(E) == 1)
        return ks::stridedslice_copy_5d(static_cast<std::uint8_t *>(out), static_cast<const std::uint8_t *>(in), g);
    else if constexpr (sizeof(E) == 2)
        return ks::stridedslice_copy_5d(static_cast<std::uint16_t *>(out), static_cast<const std::uint16_t *>(in), g);
    else
        return ks::stridedslice_copy_5d(static_cast<std::uint32_t *>(out), static_cast<const std::uint32_t *>(in), g);
}

// Both typed forms: the geometry at rank 5 (rank-4 tensors with a leading unit axis), checked, copied.
template <typename T> int typed_slice(LT<T> &out, const LT<T> &in, const Int32Flat &begin, const Int32Flat &strides) {
    constexpr unsigned R = LT<T>::Rank, lead = 5 - R;
    ks::slice5d g{{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}};
    std::array<std::int32_t, 5> b{}, s{};
    if (!read_begin_strides(begin, strides, R, b, s)) return kBadWindow;
    if (!dims_fit(out, R, g.od + lead) || !dims_fit(in, R, g.id + lead)) return refuse_window(g);
    for (unsigned k = 0; k < R; ++k) {
        g.b[lead + k] = b[k];
        g.s[lead + k] = s[k];
    }
    if (!ks::stridedslice_window_fits(g)) return refuse_window(g);
    return copy_elements<typename T::element_type>(out.raw_data(), const_cast<LT<T> &>(in).raw_data(), g);
}

} // namespace

template <typename T>
int stridedslice_4D_impl(LT<T> &out, const LT<T> &in, const Int32Flat &begin, const Int32Flat & /*end*/,
                         const Int32Flat &strides) {
    return typed_slice<T>(out, in, begin, strides);
}

template <typename T>
int stridedslice_5D_impl(LT<T> &out, const LT<T> &in, const Int32Flat &begin, const Int32Flat & /*end*/,
                         const Int32Flat &strides) {
    NN_LOG(11, "%s:221:stridedslice_5D execute... dims=%zdx%zdx%zdx%zdx%zd\n", kFile, std::size_t{in.dim(0)},
           std::size_t{in.dim(1)}, std::size_t{in.dim(2)}, std::size_t{in.dim(3)}, std::size_t{in.dim(4)});
    return typed_slice<T>(out, in, begin, strides);
}

// Any tensor types and layouts, element by element through the interfaces. Output dims: its first four,
// missing trailing ones counted as 1; the input is addressed at rank 4 and its window checked against its
// first four dims.
int stridedslice_4D_impl(Tensor &out, const Tensor &in, const Int32Flat &begin, const Int32Flat & /*end*/,
                         const Int32Flat &strides) {
    std::array<std::int32_t, 5> b{}, s{};
    if (!read_begin_strides(begin, strides, 4, b, s)) return kBadWindow;
    ks::slice5d g{{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}};
    const std::span<const unsigned> od = out.get_dims(), id = in.get_dims();
    for (unsigned k = 0; k < 4; ++k) {
        const unsigned o = k < od.size() ? od[k] : 1u, i = k < id.size() ? id[k] : 1u;
        if (o > static_cast<unsigned>(INT32_MAX) || i > static_cast<unsigned>(INT32_MAX)) return refuse_window(g);
        g.od[k + 1] = static_cast<std::int32_t>(o);
        g.id[k + 1] = static_cast<std::int32_t>(i);
        g.b[k + 1] = b[k];
        g.s[k + 1] = s[k];
    }
    // An output that holds no element past its fourth dim takes nothing; an input without one cannot be read.
    if (g.od[1] == 0 || !kxn::ops::dims_past_nonzero(out, 4)) return 0;
    if (!ks::stridedslice_window_fits(g) || !kxn::ops::dims_past_nonzero(in, 4)) return refuse_window(g);
    kxn::ops::Coords ci{}, co{};
    for (long n = 0; n < g.od[1]; ++n)
        for (long h = 0; h < g.od[2]; ++h)
            for (long w = 0; w < g.od[3]; ++w)
                for (long d = 0; d < g.od[4]; ++d) {
                    ci[0] = b[0] + n * s[0];
                    ci[1] = b[1] + h * s[1];
                    ci[2] = b[2] + w * s[2];
                    ci[3] = b[3] + d * s[3];
                    co[0] = n;
                    co[1] = h;
                    co[2] = w;
                    co[3] = d;
                    kxn::ops::write_real(out, 4, co.data(), kxn::ops::read_real(in, 4, ci.data()));
                }
    return 0;
}

namespace {

template <typename T>
using Typed4Op = kxn::ops::ImplOp<&stridedslice_4D_impl<T>, LT<T>, LT<T>, Int32Flat, Int32Flat, Int32Flat>;
template <typename T>
using Typed5Op = kxn::ops::ImplOp<&stridedslice_5D_impl<T>, LT<T>, LT<T>, Int32Flat, Int32Flat, Int32Flat>;
using TensorImpl = int (*)(Tensor &, const Tensor &, const Int32Flat &, const Int32Flat &, const Int32Flat &);
using TensorOp =
    kxn::ops::ImplOp<static_cast<TensorImpl>(&stridedslice_4D_impl), Tensor, Tensor, Int32Flat, Int32Flat, Int32Flat>;

#define KXN_SS(Op, key) kxn::op_entry<Op>("v::StridedSlice", "StridedSlice@" key)

// One class per element type and rank (the layout class serves both memory classes).
constexpr kxn::OpImplDef kStridedSliceOps[] = {
    KXN_SS(Typed4Op<PlainFloat16>, "Fe*2.fi*3"),
    KXN_SS(Typed4Op<PlainFloat16>, "fe*2.fi*3"),
    KXN_SS(Typed4Op<QuantUint8>, "FB*2.fi*3"),
    KXN_SS(Typed4Op<QuantUint8>, "fB*2.fi*3"),
    KXN_SS(Typed4Op<QuantUint16>, "FH*2.fi*3"),
    KXN_SS(Typed4Op<QuantUint16>, "fH*2.fi*3"),
    KXN_SS(Typed4Op<PlainFloat>, "Ff*2.fi*3"),
    KXN_SS(Typed4Op<PlainFloat>, "ff*2.fi*3"),
    KXN_SS(Typed4Op<Int32>, "Fi*2.fi*3"),
    KXN_SS(Typed4Op<Int32>, "fi*5"),
    KXN_SS(TensorOp, "t*2.fi*3"),
    KXN_SS(Typed5Op<PlainFloat16_5D>, "F5e*2.fi*3"),
    KXN_SS(Typed5Op<PlainFloat16_5D>, "f5e*2.fi*3"),
    KXN_SS(Typed5Op<QuantUint8_5D>, "F5B*2.fi*3"),
    KXN_SS(Typed5Op<QuantUint8_5D>, "f5B*2.fi*3"),
    KXN_SS(Typed5Op<QuantUint16_5D>, "F5H*2.fi*3"),
    KXN_SS(Typed5Op<QuantUint16_5D>, "f5H*2.fi*3"),
    KXN_SS(Typed5Op<PlainFloat5D>, "f5f*2.fi*3"),
    KXN_SS(Typed5Op<Int32_5D>, "f5i*2.fi*3"),
};
#undef KXN_SS
static_assert(std::size(kStridedSliceOps) == 19, "19 signatures over 11 classes");

} // namespace

KXN_OP_FILE("slice_pad/stridedslice", kStridedSliceOps)
