#ifndef KXN_OPS_SHARED_VARIADIC_OUTPUTS_OP_H
#define KXN_OPS_SHARED_VARIADIC_OUTPUTS_OP_H

// A variadic operator of exactly K inputs and any number (at least one) of outputs, over
// Impl(Tensor &out0, vector_view<const TensorPtr> more_outs, const Tensor &in...) -> int: the first output,
// a view of the others (count = outputs - 1) and the inputs in signature order. Other counts record
// "VariadicOp inputs/outputs mismatch" on the reader (unless an earlier error is recorded), which fails the
// restore. Prepare does nothing, the flag word is 4 and the description "".

#include <cstddef>
#include <utility>

#include "kxn/deserz.h"
#include "kxn/tensor.h"
#include "kxn/variadic_op.h"
#include "kxn/vector_view.h"

namespace kxn::ops {

using OutputList = kxn::vector_view<const kxn::TensorPtr>;

template <auto Impl, unsigned K> class VariadicOutputsOp final : public kxn::VariadicOpBase {
public:
    explicit VariadicOutputsOp(kxn::Deserz &d) : kxn::VariadicOpBase(d) {
        deserialize_helper(d, K);
        if (n_inputs != K || n_outputs < 1) d.set_pending_error("VariadicOp inputs/outputs mismatch");
    }
    int execute(kxn::GraphCore * /*graph*/, kxn::OsS /*context*/) const override {
        return run(std::make_index_sequence<K>{});
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    // An exception escaping the implementation ends the process rather than unwinding through the executor.
    template <std::size_t... I> int run(std::index_sequence<I...>) const noexcept {
        constexpr int kUnsupported = 7;
        if (n_inputs != K || n_outputs < 1 || outputs[0] == nullptr || ((inputs[I] == nullptr) || ...))
            return kUnsupported;
        for (std::uint32_t i = 1; i < n_outputs; ++i)
            if (outputs[i] == nullptr) return kUnsupported;
        return Impl(*outputs[0], OutputList(outputs + 1, n_outputs - 1), *inputs[I]...);
    }
};

} // namespace kxn::ops

#endif
