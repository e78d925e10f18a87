#ifndef KXN_OPS_SOFTMAX_SOFTMAX_OPS_H
#define KXN_OPS_SOFTMAX_SOFTMAX_OPS_H

// What the softmax operator files share, and the implementations that callers outside them (the
// benchmarks) run directly.

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "crouton_grid.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/executable.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"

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
// The reference forms: the float one through the float kernel, the generic one walking the elements.
template <typename T> int softmax_impl(T &out, const T &in, const Tensor &beta, kxn::OsS slice);
extern template int softmax_impl(ConcreteTensor<Tdefs::PlainFloat> &, const ConcreteTensor<Tdefs::PlainFloat> &,
                                 const Tensor &, kxn::OsS);
extern template int softmax_impl(Tensor &, const Tensor &, const Tensor &, kxn::OsS);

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

// The masked forms (masked_softmax), instantiated for their TCM types, for the benchmarks: the chunk-range
// lists of a validity mask, the 8-bit form with its scratch output and the 16-bit form.
template <typename O, typename M> int process_mask_impl(O &list, const M &mask, kxn::OsS);
template <typename O, typename S, typename I, typename L>
int maskedsoftmax_crouton_impl(O &out, S &scratch, const I &in, const I &mask, const L &list, const Tensor &beta,
                               kxn::OsS);
template <typename O, typename I, typename L>
int maskedsoftmax_crouton_impl(O &out, const I &in, const I &mask, const L &list, const Tensor &beta, kxn::OsS slice);
extern template int process_mask_impl(ConcreteTensor<Tdefs::QUint16Crouton_TCM> &,
                                      const ConcreteTensor<Tdefs::QUint8Crouton_TCM> &, kxn::OsS);
extern template int process_mask_impl(ConcreteTensor<Tdefs::QUint16Crouton_TCM> &,
                                      const ConcreteTensor<Tdefs::QUint16Crouton_TCM> &, kxn::OsS);
extern template int maskedsoftmax_crouton_impl(ConcreteTensor<Tdefs::QUint8Crouton_TCM> &,
                                               ConcreteTensor<Tdefs::Int32_TCM> &,
                                               const ConcreteTensor<Tdefs::QUint8Crouton_TCM> &,
                                               const ConcreteTensor<Tdefs::QUint8Crouton_TCM> &,
                                               const ConcreteTensor<Tdefs::QUint16Crouton_TCM> &, const Tensor &,
                                               kxn::OsS);
extern template int maskedsoftmax_crouton_impl(ConcreteTensor<Tdefs::QUint16Crouton_TCM> &,
                                               const ConcreteTensor<Tdefs::QUint16Crouton_TCM> &,
                                               const ConcreteTensor<Tdefs::QUint16Crouton_TCM> &,
                                               const ConcreteTensor<Tdefs::QUint16Crouton_TCM> &, const Tensor &,
                                               kxn::OsS);

// An operator over Impl(outputs..., inputs..., slice word): the outputs and inputs of the signature's classes
// (7 when one is not), prepare doing nothing, the flag word Flags.
template <auto Impl, unsigned Flags, typename Outs, typename Ins> class SoftmaxOp;
template <auto Impl, unsigned Flags, typename... O, typename... I>
class SoftmaxOp<Impl, Flags, std::tuple<O...>, std::tuple<I...>> final
    : public kxn::TypicalOpIoBase<sizeof...(O), sizeof...(I)> {
    using Base = kxn::TypicalOpIoBase<sizeof...(O), sizeof...(I)>;

public:
    explicit SoftmaxOp(kxn::Deserz &d) : Base(d) {}
    int execute(kxn::OpGraph *graph, kxn::OsS context) const override {
        return run(context, graph, std::index_sequence_for<O...>{}, std::index_sequence_for<I...>{});
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return Flags; }
    const char *get_description() const override { return ""; }

private:
    template <std::size_t... A, std::size_t... B>
    int run(kxn::OsS context, kxn::OpGraph *graph, std::index_sequence<A...>, std::index_sequence<B...>) const {
        const std::tuple<O *...> outs{dynamic_cast<O *>(this->outputs[A].get())...};
        const std::tuple<const I *...> ins{dynamic_cast<const I *>(this->inputs[B])...};
        if (((std::get<A>(outs) == nullptr) || ...) || ((std::get<B>(ins) == nullptr) || ...)) return kUnsupported;
        // Forms that split over the environment's workers take the graph after the slice word.
        if constexpr (std::is_invocable_v<decltype(Impl), O &..., const I &..., kxn::OsS, kxn::OpGraph *>)
            return Impl(*std::get<A>(outs)..., *std::get<B>(ins)..., context, graph);
        else
            return Impl(*std::get<A>(outs)..., *std::get<B>(ins)..., context);
    }
};
// The log-softmax forms (logsoftmax), the fast one instantiated for the main-memory types.
template <typename T> int logsoftmax_approx_impl(T &out, const T &in, const Tensor &beta);
extern template int logsoftmax_approx_impl(ConcreteTensor<Tdefs::QuantUint8> &,
                                           const ConcreteTensor<Tdefs::QuantUint8> &, const Tensor &);
extern template int logsoftmax_approx_impl(ConcreteTensor<Tdefs::QuantUint16> &,
                                           const ConcreteTensor<Tdefs::QuantUint16> &, const Tensor &);

} // namespace kxn::ops::softmax

#endif
