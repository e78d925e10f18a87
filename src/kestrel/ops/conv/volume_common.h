#ifndef KXN_OPS_CONV_VOLUME_COMMON_H
#define KXN_OPS_CONV_VOLUME_COMMON_H

// What the volumetric (3-D) and transposed convolutions share: their scalar operands read as truncated
// integers, the frame-group count of their weight folds, the element copy of those folds (fp16 values
// unchanged, 8-bit codes requantized), and the check that a walk's last coordinates lie inside an operand.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/quantize.h"
#include "kxn/tensor.h"

namespace kxn::conv::volume {

inline constexpr int kRefused = 255;

// A real operand value truncated toward zero; NaN reads as 0 and values beyond the int32 range saturate, so
// that the conversion is defined for any stored value and products of two of them fit 64 bits.
inline long truncated(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return 2147483647L;
    if (v <= -2147483648.0f) return -2147483648L;
    return static_cast<long>(v);
}

// The element at the coordinates given (zero past them) as a truncated integer.
inline long int_at(const Tensor &t, std::initializer_list<long> at) {
    ops::Coords c{};
    unsigned k = 0;
    for (const long v : at)
        c[k++] = v;
    return truncated(ops::read_real(t, ops::kMaxCoords, c.data()));
}

// Dim k of t, a dim past its rank counting as 1.
inline long dim_or_1(const Tensor &t, unsigned k) {
    return k < t.rank() ? static_cast<long>(t.dim(k)) : 1L;
}

// Whether a walk that reaches the coordinates `last` (zero past them) stays inside t's current dims.
inline bool reaches(const Tensor &t, std::initializer_list<long> last) {
    ops::Coords c{};
    unsigned k = 0;
    for (const long v : last)
        c[k++] = v;
    return ops::coords_inside(t, k, c.data()) && ops::dims_past_nonzero(t, k);
}

// The elements of t, row-major over its dims, when t is a tensor of class ConcreteTensor<C>; null otherwise.
template <typename C> const typename ConcreteTensor<C>::element_type *flat_elements(const Tensor &t) {
    const auto *f = tensor_cast<const ConcreteTensor<C>>(&t);
    const ops::Coords origin{};
    return f != nullptr ? f->element_ptr(ConcreteTensor<C>::Rank, origin.data()) : nullptr;
}

// The real values of elements (0, 0, 0, c) of t for c < n: a per-channel operand read once for a typed path,
// into v (whose storage a caller may keep from one execution to the next).
inline void channel_values(const Tensor &t, long n, std::vector<float> &v) {
    v.resize(static_cast<std::size_t>(n));
    for (long c = 0; c < n; ++c) {
        const ops::Coords at{0, 0, 0, c};
        v[static_cast<std::size_t>(c)] = ops::read_real(t, 4, at.data());
    }
}
inline std::vector<float> channel_values(const Tensor &t, long n) {
    std::vector<float> v;
    channel_values(t, n, v);
    return v;
}

// Logs that the operands of `what` do not hold what it would read or write, and answers the refusal.
inline int refused_operands(const char *file, int line, const char *what) {
    NN_LOG_ERROR("%s:%d::ERROR:%s: the operands do not hold what the operator reads or writes\n", file, line, what);
    return kRefused;
}

// The frame-group count F of a weight fold: the first element of the Int32 operand, through float and
// truncated. False (logged at `line`) when the operand holds no element or F is not positive: the shape
// checks divide by F.
template <typename IntT> bool frame_groups(const IntT &count, const char *file, int line, long &f) {
    if (count.valid_storage_elements() == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:Expected a frame group count, got an empty tensor\n", file, line);
        return false;
    }
    const long c[5] = {};
    f = truncated(static_cast<float>(*count.element_ptr(5, c)));
    if (f <= 0) {
        NN_LOG_ERROR("%s:%d::ERROR:Expected a positive frame group count, got %ld\n", file, line, f);
        return false;
    }
    return true;
}

// One element of a weight fold moved from `in` at ci to `out` at co: fp16 values copied, 8-bit codes
// requantized from the input's quantization to the output's (a NaN gives code 0).
template <typename T, typename TI = T> struct ElementMove {
    using element_type = typename ConcreteTensor<T>::element_type;
    static_assert(std::is_same_v<element_type, typename ConcreteTensor<TI>::element_type>);
    QParms from{}, to{};
    ElementMove(const ConcreteTensor<T> &out, const ConcreteTensor<TI> &in) {
        if constexpr (T::quantized) {
            from = make_qparms(in.interface_offset(), in.interface_scale());
            to = make_qparms(out.interface_offset(), out.interface_scale());
        }
    }
    element_type operator()(element_type v) const {
        if constexpr (T::quantized)
            return quantize<element_type>(dequantize<element_type>(v, from), to);
        else
            return v;
    }
    // The stored form of 0.0 in the output.
    element_type zero() const {
        if constexpr (T::quantized)
            return static_cast<element_type>(to.offset < 0 ? 0 : to.offset > 255 ? 255 : to.offset);
        else
            return element_type{};
    }
};

// One output element of a reference convolution: from acc, every tap (kz, ky, kx) whose input position
// pos(axis, k) along each axis is inside the input (pos answers -1 for a tap that reaches no position), then
// each channel c, by single-precision fused multiply-adds in (kz, ky, kx, c) order. tap(iz, iy, ix, c) reads
// the input, weight(kz, ky, kx, c) the filter for this output channel.
template <typename Pos, typename In, typename W>
float accumulate_taps(const long (&k)[3], const long (&in_ext)[3], long channels, float acc, Pos &&pos, In &&tap,
                      W &&weight) {
    for (long kz = 0; kz < k[0]; ++kz) {
        const long iz = pos(0, kz);
        if (iz < 0 || iz >= in_ext[0]) continue;
        for (long ky = 0; ky < k[1]; ++ky) {
            const long iy = pos(1, ky);
            if (iy < 0 || iy >= in_ext[1]) continue;
            for (long kx = 0; kx < k[2]; ++kx) {
                const long ix = pos(2, kx);
                if (ix < 0 || ix >= in_ext[2]) continue;
                for (long c = 0; c < channels; ++c)
                    acc = std::fma(tap(iz, iy, ix, c), weight(kz, ky, kx, c), acc);
            }
        }
    }
    return acc;
}

// Where a weight fold logs: the source file's base name and the lines of its messages.
struct FoldLines {
    const char *file;
    int count, height, width, depth, channels, other;
    const char *other_what; // the dims of the other channel axis, for the message of line `other`
};

// Folds F frame groups of filter `in` [D, H, W, C, O] into channel axis `axis` (3: input channels, 4: output
// channels) of `out` [D div F, H, W, ...]: frame d goes to output frame d mod D', its channels shifted by
// (d div D') times the axis' extent. Checks in order: F positive, height, width, depth, the folded axis, and
// that the output's other channel axis holds the input's; the first that fails logs and answers 255 before
// anything is written.
template <typename T>
int fold_frames(ConcreteTensor<T> &out, const ConcreteTensor<T> &in, const ConcreteTensor<Tdefs::Int32> &count,
                unsigned axis, const FoldLines &at) {
    long f = 0;
    if (!frame_groups(count, at.file, at.count, f)) return kRefused;
    const unsigned other = 7 - axis;
    const long d = in.dim(0), od = out.dim(0), folded = in.dim(axis);
    if (out.dim(1) != in.dim(1)) {
        NN_LOG_ERROR("%s:%d::ERROR:Expected matching in and out height\n", at.file, at.height);
        return kRefused;
    }
    if (out.dim(2) != in.dim(2)) {
        NN_LOG_ERROR("%s:%d::ERROR:Expected matching in and out width\n", at.file, at.width);
        return kRefused;
    }
    if (od * f != d) {
        NN_LOG_ERROR("%s:%d::ERROR:Expected spatial depth to be %d got %d\n", at.file, at.depth,
                     static_cast<int>(d / f), static_cast<int>(od));
        return kRefused;
    }
    if (folded * f != static_cast<long>(out.dim(axis))) {
        NN_LOG_ERROR("%s:%d::ERROR:Expected out depth to be %d got %d\n", at.file, at.channels,
                     static_cast<int>(folded * f), static_cast<int>(out.dim(axis)));
        return kRefused;
    }
    if (out.dim(other) < in.dim(other)) {
        NN_LOG_ERROR("%s:%d::ERROR:Expected at least %u %s, got %u\n", at.file, at.other, in.dim(other), at.other_what,
                     out.dim(other));
        return kRefused;
    }
    const ElementMove<T> move(out, in);
    long from[5] = {};
    for (from[0] = 0; from[0] < d; ++from[0])
        for (from[1] = 0; from[1] < static_cast<long>(in.dim(1)); ++from[1])
            for (from[2] = 0; from[2] < static_cast<long>(in.dim(2)); ++from[2])
                for (from[3] = 0; from[3] < static_cast<long>(in.dim(3)); ++from[3])
                    for (from[4] = 0; from[4] < static_cast<long>(in.dim(4)); ++from[4]) {
                        long to[5] = {from[0] % od, from[1], from[2], from[3], from[4]};
                        to[axis] += (from[0] / od) * folded;
                        *out.element_ptr(5, to) = move(*in.element_ptr(5, from));
                    }
    return 0;
}

} // namespace kxn::conv::volume

#endif
