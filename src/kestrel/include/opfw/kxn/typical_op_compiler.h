#ifndef KXN_TYPICAL_OP_COMPILER_H
#define KXN_TYPICAL_OP_COMPILER_H

// A typical operator over one implementation Impl(Out &, const In &...) -> int with a compile step: the
// object holds a Params block after its operands, zeroed at construction. When the run list is built,
// compile asks Params::compile<Impl>(params, out, in...) (or, for a step that needs them, with the operator
// and the graph after params) for an entry; a non-null function is called
// with its data on every execution instead of execute, a null one (or operands of other classes) keeps
// the framework's default entry, so the operator then runs as a plain typical operator. The check before
// a recompilation is the framework's default, and a recompilation asks again.

#include <cstddef>
#include <tuple>
#include <utility>

#include "kxn/deserz.h"
#include "kxn/op_graph.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"

namespace kxn {

namespace typical_compiler_detail {
template <typename F> struct impl_traits;
template <typename R, typename O, typename... I> struct impl_traits<R (*)(O &, const I &...)> {
    using out = O;
    using ins = std::tuple<I...>;
    static constexpr unsigned n_inputs = sizeof...(I);
};
} // namespace typical_compiler_detail

template <auto Impl, typename Params, unsigned Flags = 4>
class TypicalOpWithCompiler final
    : public TypicalOpIoBase<1, typical_compiler_detail::impl_traits<decltype(Impl)>::n_inputs> {
    using Traits = typical_compiler_detail::impl_traits<decltype(Impl)>;
    using Base = TypicalOpIoBase<1, Traits::n_inputs>;
    using OutT = typename Traits::out;
    static constexpr std::size_t NI = Traits::n_inputs;

public:
    explicit TypicalOpWithCompiler(Deserz &d) : Base(d) {}
    int execute(OpGraph * /*graph*/, OsS /*context*/) const override {
        return with_operands([](OutT &out, const auto &...in) { return Impl(out, in...); }, 7);
    }
    Executable::ExecType compile(OpGraph &graph) const override {
        Executable::ExecType entry{nullptr, nullptr};
        auto *self = const_cast<TypicalOpWithCompiler *>(this);
        if constexpr (requires(Params & p, OutT & o) { compile_call(p, o, std::make_index_sequence<NI>{}); }) {
            with_operands(
                [&](OutT &out, const auto &...in) {
                    entry = Params::template compile<Impl>(self->params, out, in...);
                    return 0;
                },
                0);
        } else if constexpr (requires(Params & p, Op & op, OpGraph & g, OutT & o) {
                                 compile_call_graph(p, op, g, o, std::make_index_sequence<NI>{});
                             }) {
            with_operands(
                [&](OutT &out, const auto &...in) {
                    entry = Params::template compile<Impl>(self->params, *self, graph, out, in...);
                    return 0;
                },
                0);
        } else {
            // Operators see the graph as OpGraph: a step written for the full record would silently never run.
            static_assert(
                !requires(Params & p, Op & op, GraphCore & g, OutT & o) {
                    compile_call_graph(p, op, g, o, std::make_index_sequence<NI>{});
                },
                "a compile step takes the graph as kxn::OpGraph & (kxn/op_graph.h), not as kxn::GraphCore &");
        }
        if (entry.func == nullptr) return Base::compile(graph);
        return entry;
    }
    int prepare(OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return Flags; }
    const char *get_description() const override { return ""; }

    // The block the compile step fills (for inspection).
    const Params &compiled_params() const { return params; }

private:
    template <typename P, std::size_t... I>
    static auto compile_call(P &p, OutT &o, std::index_sequence<I...>) -> decltype(P::template compile<Impl>(
        p, o, std::declval<const std::tuple_element_t<I, typename Traits::ins> &>()...));

    // The form of a compile step that also needs the operator (its ordinary entry) and the graph (to enrol
    // the operator for recompilation).
    template <typename P, typename G, std::size_t... I>
    static auto compile_call_graph(P &p, Op &op, G &g, OutT &o, std::index_sequence<I...>)
        -> decltype(P::template compile<Impl>(
            p, op, g, o, std::declval<const std::tuple_element_t<I, typename Traits::ins> &>()...));

    // f over the operands typed by the signature's classes; otherwise (another class restored) fail.
    // An exception escaping the implementation ends the process rather than unwinding through the executor.
    template <typename F> int with_operands(F &&f, int fail) const {
        return typed(std::forward<F>(f), fail, std::make_index_sequence<NI>{});
    }
    template <typename F, std::size_t... I> int typed(F &&f, int fail, std::index_sequence<I...>) const {
        auto *out = dynamic_cast<OutT *>(this->outputs[0].get());
        const std::tuple<const std::tuple_element_t<I, typename Traits::ins> *...> in{
            dynamic_cast<const std::tuple_element_t<I, typename Traits::ins> *>(this->inputs[I])...};
        if (out == nullptr || ((std::get<I>(in) == nullptr) || ...)) return fail;
        return f(*out, *std::get<I>(in)...);
    }

    Params params{};
};

} // namespace kxn

#endif
