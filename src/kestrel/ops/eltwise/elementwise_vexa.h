#ifndef KXN_OPS_ELTWISE_ELEMENTWISE_VEXA_H
#define KXN_OPS_ELTWISE_ELEMENTWISE_VEXA_H

// The vector forms of the elementwise operators: the quantized crouton add (compiled block streaming, the
// per-run weighted add with its tile path and reference fallback), its dynamic-shape form, the weighted
// sum, the masking multiply and the 32-bit integer arithmetic. Implementations are explicitly
// instantiated for the tensor types their registrations name.

#include <cstdint>

#include "kxn/concrete_tensor.h"
#include "kxn/executable.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"

class Op;

namespace kxn::elementwise {

template <typename T> using CT = ConcreteTensor<T>;
using Crouton8 = CT<Tdefs::QUint8Crouton>;
using Crouton8Tcm = CT<Tdefs::QUint8Crouton_TCM>;
using Crouton16Tcm = CT<Tdefs::QUint16Crouton_TCM>;

// What the compiled crouton add runs with: the three block tables, the block count and the fixed-point
// parameters of the block kernel.
struct eltwiseAdd_params {
    const void *const *a_blocks;
    const void *const *b_blocks;
    void *const *out_blocks;
    std::uint32_t block_count;
    std::int32_t multiplier_a;
    std::int32_t multiplier_b;
    std::int32_t shift;
    std::int32_t offset;
    std::uint32_t out_height;
};

// The compile record of a crouton add: the recompile link (the operator, then the next link), then its
// parameters. The compiled execute receives its address.
struct AddCompileRecord {
    Op *op;
    void *next;
    eltwiseAdd_params params;
};

// T is Crouton8, Crouton8Tcm or Crouton16Tcm.
//
// out = a_weight a + b_weight b in real values; answers 0.
template <typename T> int weighted_add_crouton_u8(T &out, const T &a, const T &b, float a_weight, float b_weight);
template <typename T> int weighted_add_crouton_u16(T &out, const T &a, const T &b, float a_weight, float b_weight);
// The add with both weights 1.
template <typename T> int vexa_add(T &out, const T &a, const T &b);
// The compile step: fills rec and answers the compiled execute with rec, when the block kernel applies,
// else the operator's ordinary execute entry; enrols the operator for recompilation either way (once).
template <typename T>
Executable::ExecType compile_crouton_add(Op &op, AddCompileRecord &rec, OpGraph &graph, T &out, const T &a, const T &b);

// The dynamic-shape add: the output's dims and state from the inputs' current dims.
template <typename T> unsigned validate_add_tcm_op(T &out, const T &a, const T &b);
// The fallback over the output's current dims, each input addressed with its own shape.
template <typename T, typename Func, typename InA, typename InB>
int elementwise_masked_impl(T &out, const InA &a, const InB &b);

// The weighted sum: the weights are the real values at (0, 0, 0, 0) of weight_a and weight_b.
template <typename T, typename Func>
int vexa_wsum(T &out, const T &a, const T &b, const Tensor &weight_a, const Tensor &weight_b);

// The flat 8-bit add or subtract with run-time scaling of weighted inputs over the output's element count.
// False, with the warning and nothing written, when no kernel parameters exist for the ratios and offsets.
bool addsub_flat_u8_with_scaling(LayoutTensor<Ldefs::Flat_8> &out, const LayoutTensor<Ldefs::Flat_8> &a,
                                 const LayoutTensor<Ldefs::Flat_8> &b, bool subtract, float w_a, float w_b);

// The masking multiply: every channel times channel m = shape dim 3 of its pixel. T is a flat 8- or 16-bit
// quantized tensor class, or Tensor.
template <typename T> int fancymul_impl(T &out, const T &in, const TensorShape<4u> &shape);

// 32-bit integer arithmetic on flat tensors over the output's element count.
using Flat32 = LayoutTensor<Ldefs::Flat_32>;
int add_int32_flat(Flat32 &out, const Flat32 &a, const Flat32 &b);
int sub_int32_flat(Flat32 &out, const Flat32 &a, const Flat32 &b);
int mul_int32_flat(Flat32 &out, const Flat32 &a, const Flat32 &b);
int mul_int32_flat_with_scaling(Flat32 &out, const Flat32 &a, const Flat32 &b, const Flat32 &c);
// Truncating division of Int32 values (a zero divisor gives 0).
int div_int32_flat(Flat32 &out, const Flat32 &a, const Flat32 &b);
// The QuantInt32 division through the vector divide kernel.
int div_qint32_flat(Flat32 &out, const Flat32 &a, const Flat32 &b);
int div_int32_flat_scalar_shift(Flat32 &out, const Flat32 &a, const Flat32 &b);

} // namespace kxn::elementwise

#endif
