#ifndef KXN_ASM_F16BIN_H
#define KXN_ASM_F16BIN_H

// Binary arithmetic on IEEE half-precision codes: add, subtract (with their clamp at +0), multiply,
// minimum, maximum and squared difference, over whole crouton blocks, flat arrays and tiles.
//
// Arithmetic: each operand widens exactly to float32; a sum, difference or product is formed in float32
// (one rounding; a product of two halves is exact), the squared difference squares the float32
// difference (a second rounding), and the result narrows to half with round to nearest even, subnormal
// results rounded (not flushed), overflow to signed infinity, and every NaN result the quiet NaN 0x7E00
// (which operand's NaN the float arithmetic propagates depends on the compiled operand order, so the code
// does not). The clamp follows the narrowing: every negative result, -0 and NaN become +0.
// Minimum and maximum compare the halves without widening: a NaN operand gives the other operand, -0
// orders below +0, equal codes give that code.
// The scalar references define these results; the fast forms equal them bit for bit.

#include <cstddef>
#include <cstdint>

#include "common/f16_convert.h"
#include "dispatch/kernel_list.h"
#include "kxn/executable.h"

namespace kxn::f16bin {

enum class BinOp : unsigned { add, sub, add_relu, sub_relu, mul, min, max, squarediff };

// Sign words of the block add and subtract kernels: the half that multiplies b before the subtraction.
inline constexpr std::uint32_t kSignAdd = 0xBC00u;
inline constexpr std::uint32_t kSignSub = 0x3C00u;

// Bytes and codes of a crouton block.
inline constexpr std::size_t kBlockBytes = 2048;
inline constexpr std::size_t kBlockCodes = 1024;

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "eltwise_f16/eltwise_f16_kernels.inc"
#undef KXN_KERNEL

// The argument block of a compiled block add or subtract: the three block tables (bound by address, so
// the kernel reads whatever blocks they hold when it runs), the block count and the sign word.
struct addsubf16_param {
    void *const *out_table;
    void *const *a_table;
    void *const *b_table;
    std::uint32_t n;
    std::uint32_t sign;
};
// Run-list entries over such a block (data is its address): each calls its kernel and answers 0.
int addsub_fp16_crouton_entry(void const *data, OpGraph *graph, OsS context);
int addsub_relu_fp16_crouton_entry(void const *data, OpGraph *graph, OsS context);

// The element loops, compiled once for the baseline: the bodies of the targets without hardware half
// conversions, and the tails of the others.
namespace loops {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "eltwise_f16/eltwise_f16_kernels.inc"
#undef KXN_KERNEL
} // namespace loops

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "eltwise_f16/eltwise_f16_kernels.inc"
#undef KXN_KERNEL
// One element of each function, as the references compute it.
std::uint16_t element(BinOp op, std::uint16_t a, std::uint16_t b);
} // namespace ref

} // namespace kxn::f16bin

#endif
