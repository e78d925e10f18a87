#ifndef KXN_OPS_ELTWISE_Q_MUL_H
#define KXN_OPS_ELTWISE_Q_MUL_H

// The quantized multiply's implementations, for the registrations that run them after a shape
// validation. Each answers 0, or kBadParams for a parameter tensor shorter than its fields. Instantiated
// in q_elementwise_mul.cpp for the tensor types of its registrations.

#include "kxn/concrete_tensor.h"
#include "q_elementwise.h"

namespace kxn::q_mul {

using Params = ConcreteTensor<Tdefs::Int32>;

// Flat 8- or 16-bit codes (QuantUint8, QuantUint16 and their TCM twins).
template <typename To, typename Ta, typename Tb>
int elementwise_flat_impl(To &out, const Ta &a, const Tb &b, const Params &p);
// The same with the graph: large operands of one shape are spread over its environment's vector workers.
template <typename To, typename Ta, typename Tb>
int elementwise_flat_spread_impl(To &out, const Ta &a, const Tb &b, const Params &p, OpGraph *graph);
// 8- or 16-bit crouton codes, same-shape or depth-only (16-bit also one channel per position).
template <typename To, typename Ta, typename Tb>
int elementwise_mul_crouton_impl(To &out, const Ta &a, const Tb &b, const Params &p);

// The tile loop whatever the shapes.
template <typename To, typename Ta, typename Tb>
int elementwise_tile_impl(To &out, const Ta &a, const Tb &b, const Params &p);

} // namespace kxn::q_mul

#endif
