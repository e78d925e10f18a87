#ifndef KXN_OPS_SHARED_TWIN_OP_H
#define KXN_OPS_SHARED_TWIN_OP_H

// One operator class for a main-memory type and its TCM twin: the output and the first input are both of
// the main type or both of its twin, the further inputs of the classes given, and the implementation is
// instantiated for each. 7 when the restored tensors are of neither; prepare does nothing, the flag word
// is Flags (TwinImplOp: 4) and the description "".

#include <cstddef>
#include <tuple>
#include <utility>

#include "impl_op.h"

namespace kxn::ops {

template <unsigned Flags, template <typename> class Impl, typename Main, typename Tcm, typename... Rest>
class FlaggedTwinImplOp final : public kxn::TypicalOpIoBase<1, 1 + sizeof...(Rest)> {
public:
    explicit FlaggedTwinImplOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<1, 1 + sizeof...(Rest)>(d) {}
    int execute(kxn::OpGraph *graph, kxn::OsS /*context*/) const override {
        const int r = run<Main>(graph, std::index_sequence_for<Rest...>{});
        return r != kUnsupported ? r : run<Tcm>(graph, std::index_sequence_for<Rest...>{});
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return Flags; }
    const char *get_description() const override { return ""; }

private:
    // An implementation that takes the graph last (to share its work out over the environment's workers) gets
    // it, null when the executor gives none.
    template <typename T, std::size_t... I> int run(kxn::OpGraph *graph, std::index_sequence<I...>) const {
        auto *out = tensor_cast<T>(this->outputs[0].get());
        const auto *in = tensor_cast<const T>(this->inputs[0]);
        const std::tuple<const Rest *...> rest{tensor_cast<const Rest>(this->inputs[1 + I])...};
        if (out == nullptr || in == nullptr || ((std::get<I>(rest) == nullptr) || ...)) return kUnsupported;
        if constexpr (requires { Impl<T>::run(*out, *in, *std::get<I>(rest)..., graph); }) {
            return Impl<T>::run(*out, *in, *std::get<I>(rest)..., graph);
        } else {
            // One written for the full record would silently run without its graph.
            static_assert(
                !requires(kxn::GraphCore * full) { Impl<T>::run(*out, *in, *std::get<I>(rest)..., full); },
                "an implementation takes the graph as kxn::OpGraph * (kxn/op_graph.h), not kxn::GraphCore *");
            return Impl<T>::run(*out, *in, *std::get<I>(rest)...);
        }
    }
};

template <template <typename> class Impl, typename Main, typename Tcm, typename... Rest>
using TwinImplOp = FlaggedTwinImplOp<4, Impl, Main, Tcm, Rest...>;

} // namespace kxn::ops

#endif
