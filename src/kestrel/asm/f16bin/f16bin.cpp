// The fp16 binary element loops: the conversions are branch-free integer and float steps (selects, no
// table), each element function is inlined into its loop, and the block kernels run one 1024-code loop per
// block. They serve the targets without half-precision conversion instructions and the others' tails.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "f16bin/f16bin.h"

namespace kxn::f16bin {

namespace {

// Branch-free choice (c ? t : f) on 32-bit lanes, so that g++ keeps the loops straight-line and vectorises
// them (a conditional expression around float arithmetic stays a branch under trapping math).
inline std::uint32_t pick(bool c, std::uint32_t t, std::uint32_t f) {
    // True gives 0 - 1, which wraps to 0xFFFFFFFF and lets t through; false gives 0 and lets f
    // through. Both values are computed beforehand, so callers may have a meaningless value in the
    // one not chosen.
    const std::uint32_t m = 0u - static_cast<std::uint32_t>(c);
    return (t & m) | (f & ~m);
}

// Shifting by 13 lines up the half's exponent and mantissa with the float's fields, but the
// exponent biases differ by 127 - 15 = 112, hence the factor 2^112. For 0x3C00 the shifted bits
// are 2^-112 and the product is 1.0. The subnormal 0x0001 becomes 2^-136, itself a float
// subnormal, and scales to 2^-24, so the code must not run in a mode that treats float subnormals
// as zero.
inline float widen(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    const std::uint32_t em = h & 0x7FFFu;
    // Normals and subnormals: the bits shifted into place as a float, rescaled by 2^112 (exact).
    const std::uint32_t finite = std::bit_cast<std::uint32_t>(std::bit_cast<float>(em << 13) * 0x1p112f);
    // Infinity and NaN need the float exponent all ones, which the scaling can't give: 0x7C00
    // would come out as 65536. The OR sets the exponent and keeps the mantissa, so 0x7C00 becomes
    // 0x7F800000 and a NaN stays a NaN.
    const std::uint32_t special = (em << 13) | 0x7F800000u;
    return std::bit_cast<float>(sign | pick(em >= 0x7C00u, special, finite));
}

// All candidate results are computed for every input and then chosen by the range of f. The order
// of the choices matters: overflow replaces the rounded code, the sign is added, and NaN comes
// last.
inline std::uint16_t narrow(float fin) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(fin);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t f = bits & 0x7FFFFFFFu;
    // Below 2^-14 the float sum with 0.5 rounds the value to a multiple of 2^-24 (ties to even): the low
    // bits of the sum are the subnormal code.
    constexpr float kDenormMagic = 0.5f;
    // Floats from 0.5 up to 1 are spaced 2^-24 apart, the step of half subnormals, so subtracting
    // the bits of 0.5 leaves the count of steps. An input of 2^-24 gives 0x3F000001 - 0x3F000000 =
    // 1, and 2^-25 is a tie that goes to 0. A value just below 2^-14 may round up to 0x400, which
    // is correctly the smallest normal code. This relies on the default rounding mode.
    const std::uint32_t sub = std::bit_cast<std::uint32_t>(std::bit_cast<float>(f) + kDenormMagic) -
                              std::bit_cast<std::uint32_t>(kDenormMagic);
    // Normal range: rebias and round at bit 13, ties to even.
    const std::uint32_t norm = (f + 0xC8000FFFu + ((f >> 13) & 1u)) >> 13;
    // 0x38800000 is 2^-14, the smallest normal half. Below it the rebased exponent in norm would
    // be zero or wrap around, so sub is taken.
    std::uint32_t o = pick(f < 0x38800000u, sub, norm);
    // 0x477FF000 is 65520, halfway between the largest half, 65504, and 65536, and the tie goes to
    // infinity. Without this cap 131072 would give 0x8000 in norm and run into the sign bit.
    o = pick(f >= 0x477FF000u, 0x7C00u, o);
    o |= sign;
    // This must follow the sign: a NaN has already been turned into 0x7C00 by the overflow choice,
    // and replacing the whole code here gives 0x7E00 for NaNs of both signs.
    o = pick(f > 0x7F800000u, 0x7E00u, o);
    return static_cast<std::uint16_t>(o);
}

// Seen as unsigned numbers, positive NaNs and all codes with the sign bit lie above +inf, so a
// single compare zeroes them.
inline std::uint16_t clamp0(std::uint16_t h) {
    return h > 0x7C00u ? std::uint16_t(0) : h;
}

// Maps codes to unsigned keys that rise with the value. Inverting a negative code reverses its
// order and clears the top bit, and positive codes get the top bit set. Thus -inf is 0x03FF, -0 is
// 0x7FFF, +0 is 0x8000 and +inf is 0xFC00.
inline std::uint16_t order_key(std::uint16_t h) {
    return (h & 0x8000u) ? static_cast<std::uint16_t>(~h) : static_cast<std::uint16_t>(h | 0x8000u);
}
inline bool is_nan(std::uint16_t h) {
    return (h & 0x7FFFu) > 0x7C00u;
}
inline std::uint16_t min_of(std::uint16_t a, std::uint16_t b) {
    // The comparison is made even for NaN operands, whose keys mean nothing; the next line then
    // overrides m. With two NaNs the result is b.
    const std::uint16_t m = order_key(a) <= order_key(b) ? a : b;
    return is_nan(a) ? b : (is_nan(b) ? a : m);
}
inline std::uint16_t max_of(std::uint16_t a, std::uint16_t b) {
    const std::uint16_t m = order_key(a) >= order_key(b) ? a : b;
    return is_nan(a) ? b : (is_nan(b) ? a : m);
}

// The operation is settled at compile time, and each instantiation holds one formula. The two
// clamped forms narrow first, because clamp0 takes a half code.
template <BinOp Op> inline std::uint16_t apply(std::uint16_t a, std::uint16_t b) {
    if constexpr (Op == BinOp::add) return narrow(widen(a) + widen(b));
    if constexpr (Op == BinOp::sub) return narrow(widen(a) - widen(b));
    if constexpr (Op == BinOp::add_relu) return clamp0(narrow(widen(a) + widen(b)));
    if constexpr (Op == BinOp::sub_relu) return clamp0(narrow(widen(a) - widen(b)));
    if constexpr (Op == BinOp::mul) return narrow(widen(a) * widen(b));
    if constexpr (Op == BinOp::min) return min_of(a, b);
    if constexpr (Op == BinOp::max) return max_of(a, b);
    if constexpr (Op == BinOp::squarediff) {
        // One difference feeds both factors, so the square is never negative; equal infinities
        // give a NaN difference and the code 0x7E00.
        const float d = widen(a) - widen(b);
        return narrow(d * d);
    }
}

// Precondition: out overlaps neither input, as __restrict states. run_any is the caller that sorts
// out equal starts first.
template <BinOp Op>
void run(std::uint16_t *__restrict out, const std::uint16_t *__restrict a, const std::uint16_t *__restrict b,
         std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = apply<Op>(a[i], b[i]);
}
// In-place calls (out equal to an input) take the aliasing loop.
template <BinOp Op> void run_any(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::size_t n) {
    // Equality of the starts is the whole test, so a shifted overlap is not recognised and must
    // not be passed in.
    if (out == a || out == b) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = apply<Op>(a[i], b[i]);
    } else {
        run<Op>(out, a, b, n);
    }
}
template <BinOp Op> void first(std::uint16_t *out, std::uint16_t s, const std::uint16_t *x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = apply<Op>(s, x[i]);
}
template <BinOp Op> void second(std::uint16_t *out, const std::uint16_t *x, std::uint16_t s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = apply<Op>(x[i], s);
}

// n counts blocks, and each table needs n valid pointers. Blocks are handled in index order, so a
// block written at one index and read at a later one is read with its new contents.
template <BinOp Op> void blocks(void *const *out, void *const *a, void *const *b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        run_any<Op>(static_cast<std::uint16_t *>(out[i]), static_cast<const std::uint16_t *>(a[i]),
                    static_cast<const std::uint16_t *>(b[i]), kBlockCodes);
}

// Each case instantiates one loop through the macro passed as call, so the choice costs one switch
// per array. An op that matches no case writes nothing.
#define KXN_F16BIN_SWITCH(op, call)                                                                                    \
    switch (op) {                                                                                                      \
    case BinOp::add:                                                                                                   \
        call(BinOp::add);                                                                                              \
        break;                                                                                                         \
    case BinOp::sub:                                                                                                   \
        call(BinOp::sub);                                                                                              \
        break;                                                                                                         \
    case BinOp::add_relu:                                                                                              \
        call(BinOp::add_relu);                                                                                         \
        break;                                                                                                         \
    case BinOp::sub_relu:                                                                                              \
        call(BinOp::sub_relu);                                                                                         \
        break;                                                                                                         \
    case BinOp::mul:                                                                                                   \
        call(BinOp::mul);                                                                                              \
        break;                                                                                                         \
    case BinOp::min:                                                                                                   \
        call(BinOp::min);                                                                                              \
        break;                                                                                                         \
    case BinOp::max:                                                                                                   \
        call(BinOp::max);                                                                                              \
        break;                                                                                                         \
    case BinOp::squarediff:                                                                                            \
        call(BinOp::squarediff);                                                                                       \
        break;                                                                                                         \
    }

} // namespace

namespace loops {

void addsub_fp16_crouton(void *const *out, void *const *a, void *const *b, unsigned n, std::uint32_t sign) {
    if ((sign & 0x8000u) != 0)
        blocks<BinOp::add>(out, a, b, n);
    else
        blocks<BinOp::sub>(out, a, b, n);
}
void addsub_relu_fp16_crouton(void *const *out, void *const *a, void *const *b, unsigned n, std::uint32_t sign) {
    // The clamp is inside the instantiated element function, so there is no second pass over the
    // blocks.
    if ((sign & 0x8000u) != 0)
        blocks<BinOp::add_relu>(out, a, b, n);
    else
        blocks<BinOp::sub_relu>(out, a, b, n);
}
void mul_fp16_crouton(void *const *out, void *const *a, void *const *b, int n) {
    // The guard keeps a negative count from turning into a huge unsigned one.
    if (n > 0) blocks<BinOp::mul>(out, a, b, static_cast<std::size_t>(n));
}
void squarediff_fp16_crouton(void *const *out, void *const *a, void *const *b, unsigned n) {
    blocks<BinOp::squarediff>(out, a, b, n);
}
// n counts codes and need not be a multiple of a block; out may equal a or b, as run_any allows.
void add_fp16_flat(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, unsigned n) {
    run_any<BinOp::add>(out, a, b, n);
}
void mul_fp16_flat(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, unsigned n) {
    run_any<BinOp::mul>(out, a, b, n);
}
void binary_fp16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::size_t n, BinOp op) {
#define KXN_CALL(o) run_any<o>(out, a, b, n)
    KXN_F16BIN_SWITCH(op, KXN_CALL)
#undef KXN_CALL
}
void binary_fp16_first_scalar(std::uint16_t *out, std::uint16_t s, const std::uint16_t *x, std::size_t n, BinOp op) {
// first keeps s on the left, so for sub the result is s - x[i]; second, used below, gives x[i] -
// s.
#define KXN_CALL(o) first<o>(out, s, x, n)
    KXN_F16BIN_SWITCH(op, KXN_CALL)
#undef KXN_CALL
}
void binary_fp16_second_scalar(std::uint16_t *out, const std::uint16_t *x, std::uint16_t s, std::size_t n, BinOp op) {
#define KXN_CALL(o) second<o>(out, x, s, n)
    KXN_F16BIN_SWITCH(op, KXN_CALL)
#undef KXN_CALL
}

#undef KXN_F16BIN_SWITCH

} // namespace loops

int addsub_fp16_crouton_entry(void const *data, GraphCore * /*graph*/, OsS /*context*/) {
    // data must point to an addsubf16_param, since the cast checks nothing. The tables are read
    // through their addresses at each call.
    const auto *p = static_cast<const addsubf16_param *>(data);
    addsub_fp16_crouton(p->out_table, p->a_table, p->b_table, p->n, p->sign);
    return 0;
}
int addsub_relu_fp16_crouton_entry(void const *data, GraphCore * /*graph*/, OsS /*context*/) {
    const auto *p = static_cast<const addsubf16_param *>(data);
    addsub_relu_fp16_crouton(p->out_table, p->a_table, p->b_table, p->n, p->sign);
    return 0;
}

} // namespace kxn::f16bin
