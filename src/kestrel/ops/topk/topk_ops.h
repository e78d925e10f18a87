/*
 * Declares the top-k templates and names, as extern templates, the type combinations that other
 * files may call. The template bodies stay in their source files, so a file that includes this
 * header gets a declaration alone, and a combination without an explicit instantiation in a source
 * file fails at link time. The int results are status codes, while the results proper go to the
 * output tensors passed by reference.
 */
#ifndef KXN_OPS_TOPK_TOPK_OPS_H
#define KXN_OPS_TOPK_TOPK_OPS_H

// The top-k implementations that callers outside their files (the benchmarks) run directly.

#include "kxn/concrete_tensor.h"
#include "kxn/tensor.h"

namespace kxn::ops::topk {

template <bool Largest>
int topk_heap_impl(Tensor &values, ConcreteTensor<Tdefs::Int32> &indices, const Tensor &data,
                   const ConcreteTensor<Tdefs::Int32> &k);
// Largest and Bits cannot be deduced from the arguments and must be spelled at the call; V and X
// follow from the tensors.
template <bool Largest, unsigned Bits, typename V, typename X>
int topk_heap_packed(V &values, ConcreteTensor<Tdefs::Int32> &indices, const X &data,
                     const ConcreteTensor<Tdefs::Int32> &k);

extern template int topk_heap_impl<true>(Tensor &, ConcreteTensor<Tdefs::Int32> &, const Tensor &,
                                         const ConcreteTensor<Tdefs::Int32> &);
extern template int topk_heap_packed<true, 24>(ConcreteTensor<Tdefs::QuantUint8> &, ConcreteTensor<Tdefs::Int32> &,
                                               const ConcreteTensor<Tdefs::QuantUint8> &,
                                               const ConcreteTensor<Tdefs::Int32> &);

// The 8-bit top-k up to 256 in its three depth ranges.
enum class Tile { top256, n256, n128 };
// Form sets the accepted rows at compile time: top256 takes depths 256 to 65,536 and k up to 256,
// so a row of 200 codes is refused there but fits n256.
template <bool Largest, Tile Form, typename V, typename I, typename X, typename KT>
int topk_planes(V &values, I &indices, const X &data, const KT &k);
extern template int topk_planes<true, Tile::top256>(ConcreteTensor<Tdefs::QuantUint8> &, ConcreteTensor<Tdefs::Int32> &,
                                                    const ConcreteTensor<Tdefs::QuantUint8> &,
                                                    const ConcreteTensor<Tdefs::Int32> &);

// The 16-bit top-64.
template <bool Largest, typename V, typename I, typename X> int topk_16_k64(V &values, I &positions, const X &data);
extern template int topk_16_k64<true>(ConcreteTensor<Tdefs::QuantUint16> &, ConcreteTensor<Tdefs::Int32> &,
                                      const ConcreteTensor<Tdefs::QuantUint16> &);

// The fp16 work-tensor stages: a piece into a work tensor, and the slice of its first k results.
template <typename W, typename V, typename I>
int bitonic_topk_mk(W &work, const V &values, const I &indices, const Tensor &param);
template <typename V, typename I, typename W>
int bitonic_topk_mk_slice_int32(V &values, I &indices, const W &work, const Tensor &param);
// Indices enter this stage as 16-bit codes; the slice below gives them out as Int32.
extern template int bitonic_topk_mk(ConcreteTensor<Tdefs::PlainFloat16> &, const ConcreteTensor<Tdefs::PlainFloat16> &,
                                    const ConcreteTensor<Tdefs::QuantUint16> &, const Tensor &);
extern template int bitonic_topk_mk_slice_int32(ConcreteTensor<Tdefs::PlainFloat16> &, ConcreteTensor<Tdefs::Int32> &,
                                                const ConcreteTensor<Tdefs::PlainFloat16> &, const Tensor &);

} // namespace kxn::ops::topk

#endif
