/*
 * Declares free functions that take the output first, by mutable reference, then the operands by
 * const reference, and return an int status. channel_max_u8 and maxpool3d_u8 pass straight through
 * to the templates their operators are registered with, so a direct call does the same work.
 */
#ifndef KXN_OPS_POOL_POOL_ENTRY_H
#define KXN_OPS_POOL_POOL_ENTRY_H

// Entry points of the region-of-interest, channel-maximum, partial-sum and volume pooling operators on
// their typed operands, as their registrations run them: for benchmarks that time the operators without a
// graph around them.

#include "kxn/concrete_tensor.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"

namespace kxn::pool_entry {

using Ints = ConcreteTensor<Tdefs::Int32>;
using U8C = ConcreteTensor<Tdefs::QUint8Crouton>;
using F16C = ConcreteTensor<Tdefs::F16Crouton>;

int roi_align_u8(U8C &out, const U8C &features, const Tensor &boxes, const Ints &batch, const Tensor &ratio,
                 const Ints &samples_y, const Ints &samples_x);
// The output here is an Int32 table, not pixels, so the output height and width come in as
// operands. roi_align_post_u8 takes an Int32 table as its last operand.
int roi_align_pre_u8(Ints &table, const U8C &features, const Tensor &boxes, const Tensor &ratio, const Ints &samples_y,
                     const Ints &samples_x, const Tensor &out_h, const Tensor &out_w);
int roi_align_post_u8(U8C &out, const U8C &features, const Tensor &boxes, const Ints &batch, const Tensor &ratio,
                      const Ints &samples_y, const Ints &samples_x, const Tensor &selector, const Ints &table);
// Batch indices and sample counts are generic tensors here, where the 8-bit form takes Int32 ones.
int roi_align_f16(F16C &out, const F16C &features, const Tensor &boxes, const Tensor &batch, const Tensor &ratio,
                  const Tensor &samples_y, const Tensor &samples_x, const Tensor &aligned);
int roi_pooling_u8(ConcreteTensor<Tdefs::QuantUint8> &out, const ConcreteTensor<Tdefs::QuantUint8> &features,
                   const ConcreteTensor<Tdefs::QuantUint16> &boxes, const Ints &batch,
                   const ConcreteTensor<Tdefs::PlainFloat> &ratio);
// Returns 255 when batch, height or width differ or the output depth is outside 1 to 32, and 0
// otherwise; an input with no batches returns 0 before that check. Each output channel gets the
// same value: 64 input channels into a depth of 32 store one maximum 32 times per position.
int channel_max_u8(U8C &out, const U8C &in);
int accum_partials_u8(U8C &out, const Ints &partials, const TensorSclrDT<DType::Float32> &scale,
                      const TensorSclrDT<DType::Int32> &zero_point, const TensorSclrDT<DType::Int32> &count);
// Returns 0 whatever the dims are, so the status says nothing about whether out has the pooled
// size.
int maxpool3d_u8(ConcreteTensor<Tdefs::QuantUint8> &out, const ConcreteTensor<Tdefs::QuantUint8> &in,
                 const TensorShape<4> &window, const TensorShape<4> &stride);
int avgpool3d_pad_u8(ConcreteTensor<Tdefs::QuantUint8> &out, const ConcreteTensor<Tdefs::QuantUint8> &in,
                     const TensorShape<4> &window, const TensorShape<4> &stride, const TensorShape<4> &before_pad,
                     const TensorShape<4> &start_offset, const TensorShape<4> &total);

} // namespace kxn::pool_entry

#endif
