#ifndef KXN_OPS_SOFTMAX_SOFTMAX_OPS_H
#define KXN_OPS_SOFTMAX_SOFTMAX_OPS_H

// What the softmax operator files share, and the implementations that callers outside them (the
// benchmarks) run directly.

#include <cstdint>

#include "crouton_grid.h"
#include "kxn/concrete_tensor.h"
#include "kxn/executable.h"
#include "kxn/tensor.h"

namespace kxn::ops::softmax {

// Operands the walks cannot take (shapes, a depth beyond the scratch, empty parameters): logged, refused.
inline constexpr int kRefused = 255;

// The crouton operands the block walks take: equal dims and placement, the valid region at the origin
// of its blocks, and every block of the valid batches in both tables.
template <typename T> bool crouton_fits(const T &out, const T &in) {
    constexpr unsigned bw = sizeof(typename T::element_type) == 1 ? 8 : 4;
    const unsigned *P = in.shape_ptr->padded_dims;
    for (unsigned k = 0; k < 4; ++k)
        if (in.shape_ptr->pad_offsets[k] != 0 || in.dim(k) > P[k]) return false;
    if (!same_grid(out, in)) return false;
    const std::uint64_t blocks = std::uint64_t(in.dim(0)) * (P[1] / 8) * (P[2] / bw) * (P[3] / 32);
    return P[1] % 8 == 0 && P[2] % bw == 0 && P[3] % 32 == 0 && blocks <= in.blocktab_len();
}

template <typename T> int softmax_crouton_impl(T &out, const T &in, const Tensor &beta, kxn::OsS slice);
template <typename Out, typename In> int softmax_fast_impl(Out &out, const In &in, const Tensor &beta, kxn::OsS slice);

extern template int softmax_crouton_impl(ConcreteTensor<Tdefs::QUint8Crouton> &,
                                         const ConcreteTensor<Tdefs::QUint8Crouton> &, const Tensor &, kxn::OsS);
extern template int softmax_crouton_impl(ConcreteTensor<Tdefs::QUint16Crouton> &,
                                         const ConcreteTensor<Tdefs::QUint16Crouton> &, const Tensor &, kxn::OsS);
extern template int softmax_fast_impl(ConcreteTensor<Tdefs::PlainFloat> &, const ConcreteTensor<Tdefs::QuantUint8> &,
                                      const Tensor &, kxn::OsS);

// The half-precision forms (fp16_softmax, fp16_logsoftmax), instantiated for the main-memory types.
template <typename T> int softmax_fp_impl(T &out, const T &in, const Tensor &beta);
template <typename T> int softmax_fp_crouton_impl(T &out, const T &in, const Tensor &beta);
template <typename T> int logsoftmax_fp_impl(T &out, const T &in, const Tensor &beta);
extern template int softmax_fp_impl(ConcreteTensor<Tdefs::PlainFloat16> &, const ConcreteTensor<Tdefs::PlainFloat16> &,
                                    const Tensor &);
extern template int softmax_fp_crouton_impl(ConcreteTensor<Tdefs::F16Crouton> &,
                                            const ConcreteTensor<Tdefs::F16Crouton> &, const Tensor &);
extern template int logsoftmax_fp_impl(ConcreteTensor<Tdefs::PlainFloat16> &,
                                       const ConcreteTensor<Tdefs::PlainFloat16> &, const Tensor &);

// The log-softmax forms (logsoftmax), the fast one instantiated for the main-memory types.
template <typename T> int logsoftmax_approx_impl(T &out, const T &in, const Tensor &beta);
extern template int logsoftmax_approx_impl(ConcreteTensor<Tdefs::QuantUint8> &,
                                           const ConcreteTensor<Tdefs::QuantUint8> &, const Tensor &);
extern template int logsoftmax_approx_impl(ConcreteTensor<Tdefs::QuantUint16> &,
                                           const ConcreteTensor<Tdefs::QuantUint16> &, const Tensor &);

} // namespace kxn::ops::softmax

#endif
