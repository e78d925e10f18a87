#ifndef KXN_OPS_SHARED_IMPL_OP_H
#define KXN_OPS_SHARED_IMPL_OP_H

// An operator of one output over an implementation function Impl(OutT &, const InT &...) -> int: the
// restored tensors are checked to be of the signature's classes before the implementation sees them typed
// (7 when one is not), prepare does nothing, the flag word is Flags (ImplOp: 4) and the description "".

#include <cstddef>
#include <tuple>
#include <utility>

#include "kxn/deserz.h"
#include "kxn/graph_core.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"

namespace kxn::ops {

inline constexpr int kUnsupported = 7;

template <auto Impl, unsigned Flags, typename OutT, typename... InT>
class FlaggedImplOp final : public kxn::TypicalOpIoBase<1, sizeof...(InT)> {
public:
    explicit FlaggedImplOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<1, sizeof...(InT)>(d) {}
    int execute(kxn::GraphCore * /*graph*/, kxn::OsS /*context*/) const override {
        return run(std::index_sequence_for<InT...>{});
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return Flags; }
    const char *get_description() const override { return ""; }

private:
    // An exception escaping the implementation ends the process rather than unwinding through the executor.
    template <std::size_t... I> int run(std::index_sequence<I...>) const noexcept {
        auto *out = dynamic_cast<OutT *>(this->outputs[0].get());
        const std::tuple<const InT *...> in{dynamic_cast<const InT *>(this->inputs[I])...};
        if (out == nullptr || ((std::get<I>(in) == nullptr) || ...)) return kUnsupported;
        return Impl(*out, *std::get<I>(in)...);
    }
};

template <auto Impl, typename OutT, typename... InT> using ImplOp = FlaggedImplOp<Impl, 4, OutT, InT...>;

// The four dims of a rank-4 tensor; false for another rank.
inline bool rank4_dims(const Tensor &t, unsigned (&d)[4]) {
    if (t.rank() != 4) return false;
    for (unsigned i = 0; i < 4; ++i)
        d[i] = t.dim(i);
    return true;
}

} // namespace kxn::ops

#endif
