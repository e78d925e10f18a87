// Per-target bodies of the single-precision elementwise kernels; included only by their kernel dispatch,
// once per target. Every output lane is the one float operation (or select) of its reference on the same
// two lanes, so the vector forms give the reference's bits.

#if defined(KXN_ASM_ELTWISE_F32_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_ELTWISE_F32_INL_H_
#undef KXN_ASM_ELTWISE_F32_INL_H_
#else
#define KXN_ASM_ELTWISE_F32_INL_H_
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "eltwise/eltwise_f32.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::eltwise_f32::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;
constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);

// x < y ? x : y and x > y ? x : y, a NaN or an equal pair giving y: on x86 these are the processor's own
// minimum and maximum, one instruction; elsewhere Min and Max may answer a NaN differently, so a select.
HWY_INLINE V select_less(V x, V y) {
#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
    return hn::Min(x, y);
#else
    return hn::IfThenElse(hn::Lt(x, y), x, y);
#endif
}
HWY_INLINE V select_greater(V x, V y) {
#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
    return hn::Max(x, y);
#else
    return hn::IfThenElse(hn::Gt(x, y), x, y);
#endif
}

// An operand read as a span, or one value in every lane.
struct Span {
    const float *p;
    HWY_INLINE V at(D d, std::size_t i) const { return hn::LoadU(d, p + i); }
    // The r < Lanes(d) elements from i on; the lanes past them are zero.
    HWY_INLINE V tail(D d, std::size_t i, std::size_t r) const {
        HWY_ALIGN float buf[kMaxLanes] = {};
        std::memcpy(buf, p + i, r * sizeof(float));
        return hn::Load(d, buf);
    }
};
struct Splat {
    V v;
    HWY_INLINE V at(D, std::size_t) const { return v; }
    HWY_INLINE V tail(D, std::size_t, std::size_t) const { return v; }
};

// Op(d, a, b) per vector; Op::kCounts: the zero lanes of b are counted (the divide's zero divisors).
template <class Op, class A, class B>
HWY_INLINE std::uint32_t run(const Op &op, float *out, const A &a, const B &b, std::size_t n) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    const V zero = hn::Zero(d);
    std::size_t zeros = 0, i = 0;
    for (; i + 2 * N <= n; i += 2 * N) {
        const V b0 = b.at(d, i), b1 = b.at(d, i + N);
        const V r0 = op(d, a.at(d, i), b0), r1 = op(d, a.at(d, i + N), b1);
        if constexpr (Op::kCounts) zeros += hn::CountTrue(d, hn::Eq(b0, zero)) + hn::CountTrue(d, hn::Eq(b1, zero));
        hn::StoreU(r0, d, out + i);
        hn::StoreU(r1, d, out + i + N);
    }
    for (; i + N <= n; i += N) {
        const V b0 = b.at(d, i);
        if constexpr (Op::kCounts) zeros += hn::CountTrue(d, hn::Eq(b0, zero));
        hn::StoreU(op(d, a.at(d, i), b0), d, out + i);
    }
    if (i < n) {
        const std::size_t r = n - i;
        const V b0 = b.tail(d, i, r);
        if constexpr (Op::kCounts) zeros += hn::CountTrue(d, hn::And(hn::Eq(b0, zero), hn::FirstN(d, r)));
        HWY_ALIGN float buf[kMaxLanes];
        hn::Store(op(d, a.tail(d, i, r), b0), d, buf);
        std::memcpy(out + i, buf, r * sizeof(float));
    }
    return static_cast<std::uint32_t>(zeros);
}

// The sum or product of two NaNs is a's, quieted: the hardware answers with the NaN of its first source,
// and the compiler may exchange the operands of an operation that commutes. A result without NaN lanes, the
// usual vector, costs one test.
HWY_INLINE V first_of_two_nans(D d, V a, V b, V r) {
    if (HWY_LIKELY(hn::AllFalse(d, hn::IsNaN(r)))) return r;
    const hn::RebindToUnsigned<D> du;
    const V quiet_a = hn::BitCast(d, hn::Or(hn::BitCast(du, a), hn::Set(du, 0x00400000u)));
    return hn::IfThenElse(hn::And(hn::IsNaN(a), hn::IsNaN(b)), quiet_a, r);
}
struct Add {
    static constexpr bool kCounts = false;
    HWY_INLINE V operator()(D d, V a, V b) const { return first_of_two_nans(d, a, b, hn::Add(a, b)); }
};
struct Sub {
    static constexpr bool kCounts = false;
    HWY_INLINE V operator()(D, V a, V b) const { return hn::Sub(a, b); }
};
struct Mul {
    static constexpr bool kCounts = false;
    HWY_INLINE V operator()(D d, V a, V b) const { return first_of_two_nans(d, a, b, hn::Mul(a, b)); }
};
// The quotient of a zero divisor is formed and discarded.
struct Div {
    static constexpr bool kCounts = true;
    HWY_INLINE V operator()(D d, V a, V b) const {
        return hn::IfThenElse(hn::Eq(b, hn::Zero(d)), hn::Set(d, 255.0f), hn::Div(a, b));
    }
};
struct Minimum {
    static constexpr bool kCounts = false;
    HWY_INLINE V operator()(D, V a, V b) const { return select_less(b, a); }
};
struct Maximum {
    static constexpr bool kCounts = false;
    HWY_INLINE V operator()(D, V a, V b) const { return select_greater(b, a); }
};
struct Sqdiff {
    static constexpr bool kCounts = false;
    HWY_INLINE V operator()(D, V a, V b) const {
        const V t = hn::Sub(a, b);
        return hn::Mul(t, t);
    }
};

template <class Op> HWY_INLINE std::uint32_t binary(float *out, const float *a, const float *b, std::uint32_t n) {
    return run(Op{}, out, Span{a}, Span{b}, n);
}
template <class Op>
HWY_INLINE std::uint32_t binary1111(float *out, const float *x, float s, std::uint32_t n, std::uint32_t scalar_first) {
    const Splat v{hn::Set(D(), s)};
    return scalar_first != 0 ? run(Op{}, out, v, Span{x}, n) : run(Op{}, out, Span{x}, v, n);
}

#define KXN_F32_BINARY_BODY(op, Op)                                                                                    \
    void op##_flat_f32(float *out, const float *a, const float *b, std::uint32_t n) {                                  \
        binary<Op>(out, a, b, n);                                                                                      \
    }                                                                                                                  \
    void op##1111_flat_f32(float *out, const float *x, float s, std::uint32_t n, std::uint32_t scalar_first) {         \
        binary1111<Op>(out, x, s, n, scalar_first);                                                                    \
    }
KXN_F32_BINARY_BODY(add, Add)
KXN_F32_BINARY_BODY(sub, Sub)
KXN_F32_BINARY_BODY(mul, Mul)
KXN_F32_BINARY_BODY(minimum, Minimum)
KXN_F32_BINARY_BODY(maximum, Maximum)
KXN_F32_BINARY_BODY(sqdiff, Sqdiff)
#undef KXN_F32_BINARY_BODY

std::uint32_t div_flat_f32(float *out, const float *a, const float *b, std::uint32_t n) {
    return binary<Div>(out, a, b, n);
}
std::uint32_t div1111_flat_f32(float *out, const float *x, float s, std::uint32_t n, std::uint32_t scalar_first) {
    return binary1111<Div>(out, x, s, n, scalar_first);
}

// The one-operand kernels run as binary ones whose second operand is ignored.
template <class F> struct Unary {
    static constexpr bool kCounts = false;
    F f;
    HWY_INLINE V operator()(D d, V x, V) const { return f(d, x); }
};
template <class F> HWY_INLINE void unary(const F &f, float *out, const float *in, std::uint32_t n) {
    run(Unary<F>{f}, out, Span{in}, Splat{hn::Zero(D())}, n);
}

struct Relu {
    HWY_INLINE V operator()(D d, V x) const { return select_greater(x, hn::Zero(d)); }
};
struct ReluMinmax {
    V lower, upper;
    HWY_INLINE V operator()(D, V x) const { return select_less(select_greater(x, lower), upper); }
};
struct Sqrt {
    HWY_INLINE V operator()(D, V x) const { return hn::Sqrt(x); }
};

struct Clamp {
    V lo, hi;
    HWY_INLINE V operator()(D, V x) const {
        // The lower limit tests x itself, not the minimum: x = -0 against lo = +0 stays -0.
        return hn::IfThenElse(hn::Lt(x, lo), lo, select_less(x, hi));
    }
};

void relu_flat_f32(float *out, const float *in, std::uint32_t n) {
    unary(Relu{}, out, in, n);
}
void relu_minmax_flat_f32(float *out, const float *in, std::uint32_t n, float lower, float upper) {
    const D d;
    unary(ReluMinmax{hn::Set(d, lower), hn::Set(d, upper)}, out, in, n);
}
void sqrt_flat_f32(float *out, const float *in, std::uint32_t n) {
    unary(Sqrt{}, out, in, n);
}
void clamp_flat_f32(float *out, const float *in, std::uint32_t n, float lo, float hi) {
    const D d;
    unary(Clamp{hn::Set(d, lo), hn::Set(d, hi)}, out, in, n);
}

} // namespace kxn::eltwise_f32::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
