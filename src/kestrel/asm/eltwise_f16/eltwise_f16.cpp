// The fp16 binary element loops: the conversions are branch-free integer and float steps (selects, no
// table), each element function is inlined into its loop, and the block kernels run one 1024-code loop per
// block. They serve the targets without half-precision conversion instructions and the others' tails.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/f16_convert.h"
#include "eltwise_f16/eltwise_f16.h"

namespace kxn::f16bin {

namespace {

using half::convert::max_of;
using half::convert::min_of;
using half::convert::narrow;
using half::convert::widen;

// One unsigned compare covers three cases, because the codes above 0x7C00 (+inf) are the positive
// NaNs followed by every code with the sign bit set. So 0x7E00, 0x8000 (-0) and 0xBC00 (-1) become
// 0, while 0x7C00 and the finite positive codes pass through.
inline std::uint16_t clamp0(std::uint16_t h) {
    return h > 0x7C00u ? std::uint16_t(0) : h;
}

// Op is a template argument, so if constexpr leaves one formula in each instantiation and the
// loops carry no per-element test of the operation. An operation added to BinOp needs a branch
// here, since without one the function would end with no return value.
template <BinOp Op> inline std::uint16_t apply(std::uint16_t a, std::uint16_t b) {
    if constexpr (Op == BinOp::add) return narrow(widen(a) + widen(b));
    if constexpr (Op == BinOp::sub) return narrow(widen(a) - widen(b));
    // The clamp works on the half code, so it has to follow narrow: inf plus -inf has by then
    // become 0x7E00, which clamp0 turns into 0.
    if constexpr (Op == BinOp::add_relu) return clamp0(narrow(widen(a) + widen(b)));
    if constexpr (Op == BinOp::sub_relu) return clamp0(narrow(widen(a) - widen(b)));
    // The significands of two halves have at most 11 bits each, so their product fits the 24 bits
    // of a float and narrow does the sole rounding.
    if constexpr (Op == BinOp::mul) return narrow(widen(a) * widen(b));
    if constexpr (Op == BinOp::min) return min_of(a, b);
    if constexpr (Op == BinOp::max) return max_of(a, b);
    if constexpr (Op == BinOp::squarediff) {
        // The difference stays in float32 until it is squared. Operands 300 and 0 give 90000,
        // which float32 holds but which is past the half range, so narrow answers 0x7C00.
        const float d = widen(a) - widen(b);
        return narrow(d * d);
    }
}

// __restrict promises that nothing written through out is read through a or b, which lets the
// compiler vectorise without an overlap check. The two inputs may be the same array, since neither
// is written.
template <BinOp Op>
void run(std::uint16_t *__restrict out, const std::uint16_t *__restrict a, const std::uint16_t *__restrict b,
         std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = apply<Op>(a[i], b[i]);
}
// In-place calls (out equal to an input) take the aliasing loop.
template <BinOp Op> void run_any(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::size_t n) {
    // Just the start addresses are compared. Arrays that overlap with different starts would reach
    // run and break its __restrict promise, so out must either begin exactly at an input or share
    // no element with it.
    if (out == a || out == b) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = apply<Op>(a[i], b[i]);
    } else {
        run<Op>(out, a, b, n);
    }
}
// The scalar is the left operand, which matters for subtraction: s = 0x3C00 (1) and x[i] = 0x4000
// (2) give 0xBC00 (-1). The pointers carry no __restrict, so out may equal x.
template <BinOp Op> void first(std::uint16_t *out, std::uint16_t s, const std::uint16_t *x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = apply<Op>(s, x[i]);
}
// The scalar is the right operand here, so the same two codes give 2 - 1, which is 0x3C00.
template <BinOp Op> void second(std::uint16_t *out, const std::uint16_t *x, std::uint16_t s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = apply<Op>(x[i], s);
}

// The tables hold one pointer per block, so blocks need not be adjacent in memory. run_any chooses
// its loop again for each block, and a table may therefore mix in-place and separate blocks.
template <BinOp Op> void blocks(void *const *out, void *const *a, void *const *b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        run_any<Op>(static_cast<std::uint16_t *>(out[i]), static_cast<const std::uint16_t *>(a[i]),
                    static_cast<const std::uint16_t *>(b[i]), kBlockCodes);
}

// Turns the run-time op into a template argument: call names a function-like macro that expands in
// each case with that enumerator. The switch is taken once per call, outside the element loop.
// With no default, an op outside the enumerators runs no loop and leaves the output as it was.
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
    // Bit 15 alone decides: 0xBC00 has it and selects add, 0x3C00 lacks it and selects sub. The
    // other bits of the word are ignored.
    if ((sign & 0x8000u) != 0)
        blocks<BinOp::add>(out, a, b, n);
    else
        blocks<BinOp::sub>(out, a, b, n);
}
void addsub_relu_fp16_crouton(void *const *out, void *const *a, void *const *b, unsigned n, std::uint32_t sign) {
    if ((sign & 0x8000u) != 0)
        blocks<BinOp::add_relu>(out, a, b, n);
    else
        blocks<BinOp::sub_relu>(out, a, b, n);
}
void mul_fp16_crouton(void *const *out, void *const *a, void *const *b, int n) {
    // n is signed here, and the test must come before the cast: -1 as std::size_t would be the
    // largest value, and the loop would run off the tables.
    if (n > 0) blocks<BinOp::mul>(out, a, b, static_cast<std::size_t>(n));
}
void squarediff_fp16_crouton(void *const *out, void *const *a, void *const *b, unsigned n) {
    blocks<BinOp::squarediff>(out, a, b, n);
}
void add_fp16_flat(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, unsigned n) {
    run_any<BinOp::add>(out, a, b, n);
}
void mul_fp16_flat(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, unsigned n) {
    run_any<BinOp::mul>(out, a, b, n);
}
void binary_fp16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::size_t n, BinOp op) {
// The macro body uses this function's own parameter names, so it is defined here and dropped after
// the switch; the scalar forms below give the same name another body.
#define KXN_CALL(o) run_any<o>(out, a, b, n)
    KXN_F16BIN_SWITCH(op, KXN_CALL)
#undef KXN_CALL
}
void binary_fp16_first_scalar(std::uint16_t *out, std::uint16_t s, const std::uint16_t *x, std::size_t n, BinOp op) {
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

int addsub_fp16_crouton_entry(void const *data, OpGraph * /*graph*/, OsS /*context*/) {
    const auto *p = static_cast<const addsubf16_param *>(data);
    // The unqualified name finds the kernel declared in kxn::f16bin, not the one defined above,
    // which would need the loops:: prefix.
    addsub_fp16_crouton(p->out_table, p->a_table, p->b_table, p->n, p->sign);
    return 0;
}
int addsub_relu_fp16_crouton_entry(void const *data, OpGraph * /*graph*/, OsS /*context*/) {
    const auto *p = static_cast<const addsubf16_param *>(data);
    addsub_relu_fp16_crouton(p->out_table, p->a_table, p->b_table, p->n, p->sign);
    return 0;
}

} // namespace kxn::f16bin
