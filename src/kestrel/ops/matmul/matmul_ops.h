#ifndef KXN_OPS_MATMUL_MATMUL_OPS_H
#define KXN_OPS_MATMUL_MATMUL_OPS_H

// The implementations of the matrix products, the quantized product's weight repack and the 8-bit rescale that
// callers outside their files (the benchmarks) run directly; the files instantiate the forms named below.

#include "kxn/concrete_tensor.h"
#include "kxn/op_graph.h"
#include "kxn/tensor.h"

// In a graph whose environment has vector workers (graph not null), runs of rows go to the workers.
template <typename Out, typename A, typename W, typename S>
int matmul_qu8xqx8_32_vexa_wrapper(Out &out, const A &act, const W &w, const S &ws, kxn::OpGraph *graph = nullptr);
// The same for runs of the rescale's elements.
template <typename Out, typename In> int rescale_matmul_wrapper(Out &out, const In &in, kxn::OpGraph *graph = nullptr);
template <typename T> int matmul_impl(T &out, const T &A, const T &B);
// The same for runs of the repack's 32-row blocks.
template <typename T> int repack_matmul_weights(T &out, const T &in, kxn::OpGraph *graph = nullptr);

extern template int matmul_qu8xqx8_32_vexa_wrapper(ConcreteTensor<Tdefs::QuantInt32> &,
                                                   const ConcreteTensor<Tdefs::QuantUint8> &,
                                                   const ConcreteTensor<Tdefs::QuantInt8> &,
                                                   const ConcreteTensor<Tdefs::QuantInt32> &, kxn::OpGraph *);
extern template int matmul_qu8xqx8_32_vexa_wrapper(ConcreteTensor<Tdefs::QuantInt32> &,
                                                   const ConcreteTensor<Tdefs::QuantUint8> &,
                                                   const ConcreteTensor<Tdefs::QuantUint8> &,
                                                   const ConcreteTensor<Tdefs::QuantInt32> &, kxn::OpGraph *);
extern template int repack_matmul_weights(ConcreteTensor<Tdefs::QuantInt8> &, const ConcreteTensor<Tdefs::QuantInt8> &,
                                          kxn::OpGraph *);
extern template int rescale_matmul_wrapper(ConcreteTensor<Tdefs::QuantUint8> &,
                                           const ConcreteTensor<Tdefs::QuantInt32> &, kxn::OpGraph *);
extern template int matmul_impl(ConcreteTensor<Tdefs::PlainFloat> &, const ConcreteTensor<Tdefs::PlainFloat> &,
                                const ConcreteTensor<Tdefs::PlainFloat> &);

namespace kxn::ops::matmul {
template <typename T> int matmul_bias_f16_impl_flat(T &out, const T &A, const T &B, const T &bias);
extern template int matmul_bias_f16_impl_flat(ConcreteTensor<Tdefs::PlainFloat16> &,
                                              const ConcreteTensor<Tdefs::PlainFloat16> &,
                                              const ConcreteTensor<Tdefs::PlainFloat16> &,
                                              const ConcreteTensor<Tdefs::PlainFloat16> &);
} // namespace kxn::ops::matmul

#endif
