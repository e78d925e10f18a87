// Per-target bodies of the fp16 binary kernels; included only by the kernel dispatch, once per target.
// On the wide x86 targets the halves widen and narrow with the processor's conversions (round to nearest
// even, subnormals kept, overflow to infinity), which give the references' codes: a float32 sum,
// difference or product of two halves rounded once more to half is the correctly rounded half result, as
// float32 carries more than twice the half's precision plus two bits. NaN results become 0x7E00 and the
// clamp works on the narrowed codes, as in the references. Targets without such conversions, and every
// tail shorter than a vector, run the element loops.

#if defined(KXN_ASM_F16BIN_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_F16BIN_INL_H_
#undef KXN_ASM_F16BIN_INL_H_
#else
#define KXN_ASM_F16BIN_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "eltwise_f16/eltwise_f16.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::f16bin::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
#define KXN_F16BIN_WIDE 1

// Where the operands come from: both arrays, a single first operand, a single second operand.
enum class Form { arrays, first_scalar, second_scalar };

template <BinOp Op, class DU> HWY_INLINE hn::Vec<DU> apply(DU du, hn::Vec<DU> a, hn::Vec<DU> b) {
    if constexpr (Op == BinOp::min || Op == BinOp::max) {
        // Codes in the order of their values: negative codes reversed below the positive ones.
        const hn::RebindToSigned<DU> di;
        const auto top = hn::Set(du, 0x8000);
        const auto ka = hn::Xor(a, hn::Or(hn::BitCast(du, hn::BroadcastSignBit(hn::BitCast(di, a))), top));
        const auto kb = hn::Xor(b, hn::Or(hn::BitCast(du, hn::BroadcastSignBit(hn::BitCast(di, b))), top));
        const auto pick_a = Op == BinOp::min ? hn::Not(hn::Gt(ka, kb)) : hn::Not(hn::Lt(ka, kb));
        const auto m = hn::IfThenElse(pick_a, a, b);
        const auto inf = hn::Set(du, 0x7C00), mag = hn::Set(du, 0x7FFF);
        const auto r = hn::IfThenElse(hn::Gt(hn::And(b, mag), inf), a, m);
        return hn::IfThenElse(hn::Gt(hn::And(a, mag), inf), b, r);
    } else {
        const hn::Rebind<float, DU> df;
        const hn::Rebind<hwy::float16_t, DU> dh;
        const auto fa = hn::PromoteTo(df, hn::BitCast(dh, a)), fb = hn::PromoteTo(df, hn::BitCast(dh, b));
        hn::Vec<decltype(df)> r;
        if constexpr (Op == BinOp::add || Op == BinOp::add_relu) r = hn::Add(fa, fb);
        if constexpr (Op == BinOp::sub || Op == BinOp::sub_relu) r = hn::Sub(fa, fb);
        if constexpr (Op == BinOp::mul) r = hn::Mul(fa, fb);
        if constexpr (Op == BinOp::squarediff) {
            const auto d = hn::Sub(fa, fb);
            r = hn::Mul(d, d);
        }
        auto h = hn::BitCast(du, hn::DemoteTo(dh, r));
        const auto inf = hn::Set(du, 0x7C00);
        h = hn::IfThenElse(hn::Gt(hn::And(h, hn::Set(du, 0x7FFF)), inf), hn::Set(du, 0x7E00), h);
        if constexpr (Op == BinOp::add_relu || Op == BinOp::sub_relu) h = hn::IfThenZeroElse(hn::Gt(h, inf), h);
        return h;
    }
}

// The whole vectors of n elements; returns how many were done (the caller's element loop does the rest).
template <BinOp Op, Form F>
HWY_INLINE std::size_t wide(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::uint16_t s,
                            std::size_t n) {
    // Eight halves widen to one full float vector of the AVX2 target.
    const hn::FixedTag<std::uint16_t, 8> du;
    constexpr std::size_t N = 8;
    const auto sv = hn::Set(du, s);
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        const auto x = F == Form::first_scalar ? sv : hn::LoadU(du, a + i);
        const auto y = F == Form::second_scalar ? sv : hn::LoadU(du, b + i);
        hn::StoreU(apply<Op>(du, x, y), du, out + i);
    }
    return i;
}

template <BinOp Op> HWY_INLINE void blocks(void *const *out, void *const *a, void *const *b, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        wide<Op, Form::arrays>(static_cast<std::uint16_t *>(out[k]), static_cast<const std::uint16_t *>(a[k]),
                               static_cast<const std::uint16_t *>(b[k]), 0, kBlockCodes);
}

template <Form F>
HWY_INLINE std::size_t wide_op(BinOp op, std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b,
                               std::uint16_t s, std::size_t n) {
    switch (op) {
    case BinOp::add:
        return wide<BinOp::add, F>(out, a, b, s, n);
    case BinOp::sub:
        return wide<BinOp::sub, F>(out, a, b, s, n);
    case BinOp::add_relu:
        return wide<BinOp::add_relu, F>(out, a, b, s, n);
    case BinOp::sub_relu:
        return wide<BinOp::sub_relu, F>(out, a, b, s, n);
    case BinOp::mul:
        return wide<BinOp::mul, F>(out, a, b, s, n);
    case BinOp::min:
        return wide<BinOp::min, F>(out, a, b, s, n);
    case BinOp::max:
        return wide<BinOp::max, F>(out, a, b, s, n);
    case BinOp::squarediff:
        return wide<BinOp::squarediff, F>(out, a, b, s, n);
    }
    return 0;
}
#endif

inline void addsub_fp16_crouton_body(void *const *out, void *const *a, void *const *b, unsigned n, std::uint32_t sign) {
#ifdef KXN_F16BIN_WIDE
    if ((sign & 0x8000u) != 0)
        blocks<BinOp::add>(out, a, b, n);
    else
        blocks<BinOp::sub>(out, a, b, n);
#else
    loops::addsub_fp16_crouton(out, a, b, n, sign);
#endif
}
inline void addsub_relu_fp16_crouton_body(void *const *out, void *const *a, void *const *b, unsigned n,
                                          std::uint32_t sign) {
#ifdef KXN_F16BIN_WIDE
    if ((sign & 0x8000u) != 0)
        blocks<BinOp::add_relu>(out, a, b, n);
    else
        blocks<BinOp::sub_relu>(out, a, b, n);
#else
    loops::addsub_relu_fp16_crouton(out, a, b, n, sign);
#endif
}
inline void mul_fp16_crouton_body(void *const *out, void *const *a, void *const *b, int n) {
#ifdef KXN_F16BIN_WIDE
    if (n > 0) blocks<BinOp::mul>(out, a, b, static_cast<std::size_t>(n));
#else
    loops::mul_fp16_crouton(out, a, b, n);
#endif
}
inline void squarediff_fp16_crouton_body(void *const *out, void *const *a, void *const *b, unsigned n) {
#ifdef KXN_F16BIN_WIDE
    blocks<BinOp::squarediff>(out, a, b, n);
#else
    loops::squarediff_fp16_crouton(out, a, b, n);
#endif
}
inline void binary_fp16_body(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::size_t n,
                             BinOp op) {
    std::size_t i = 0;
#ifdef KXN_F16BIN_WIDE
    i = wide_op<Form::arrays>(op, out, a, b, 0, n);
#endif
    if (i < n) loops::binary_fp16(out + i, a + i, b + i, n - i, op);
}
inline void add_fp16_flat_body(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, unsigned n) {
    binary_fp16_body(out, a, b, n, BinOp::add);
}
inline void mul_fp16_flat_body(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, unsigned n) {
    binary_fp16_body(out, a, b, n, BinOp::mul);
}
inline void binary_fp16_first_scalar_body(std::uint16_t *out, std::uint16_t s, const std::uint16_t *x, std::size_t n,
                                          BinOp op) {
    std::size_t i = 0;
#ifdef KXN_F16BIN_WIDE
    i = wide_op<Form::first_scalar>(op, out, nullptr, x, s, n);
#endif
    if (i < n) loops::binary_fp16_first_scalar(out + i, s, x + i, n - i, op);
}
inline void binary_fp16_second_scalar_body(std::uint16_t *out, const std::uint16_t *x, std::uint16_t s, std::size_t n,
                                           BinOp op) {
    std::size_t i = 0;
#ifdef KXN_F16BIN_WIDE
    i = wide_op<Form::second_scalar>(op, out, x, nullptr, s, n);
#endif
    if (i < n) loops::binary_fp16_second_scalar(out + i, x + i, s, n - i, op);
}

#undef KXN_F16BIN_WIDE

} // namespace kxn::f16bin::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
