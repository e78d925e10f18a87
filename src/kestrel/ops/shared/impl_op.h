#ifndef KXN_OPS_SHARED_IMPL_OP_H
#define KXN_OPS_SHARED_IMPL_OP_H

// An operator of one output over an implementation function Impl(OutT &, const InT &...) -> int: the
// restored tensors are checked to be of the signature's classes before the implementation sees them typed
// (7 when one is not), prepare does nothing, the flag word is Flags (ImplOp: 4) and the description "".

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kxn/deserz.h"
#include "kxn/op_graph.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"

namespace kxn::ops {

inline constexpr int kUnsupported = 7;

// Impl over the operator's restored tensors once each is known to be of its signature's class (kUnsupported
// otherwise). An exception escaping the implementation unwinds to the executor, which fails the node with it.
// An implementation that also takes the graph last (OpGraph *, null outside an execution) receives it: the
// one that spreads its work over the environment's vector workers.
template <auto Impl, typename OutT, typename... InT, std::size_t... I>
int invoke_typed(OutT &out, const std::tuple<const InT *...> &in, std::index_sequence<I...>, kxn::OpGraph *graph) {
    if constexpr (std::is_invocable_v<decltype(Impl), OutT &, const InT &..., kxn::OpGraph *>)
        return Impl(out, *std::get<I>(in)..., graph);
    else
        return Impl(out, *std::get<I>(in)...);
}

template <auto Impl, typename OutT, typename... InT, std::size_t NI, std::size_t... I>
int run_typed(const kxn::TensorPtr &output, const std::array<Tensor const *, NI> &inputs, std::index_sequence<I...> seq,
              kxn::OpGraph *graph = nullptr) {
    auto *out = tensor_cast<OutT>(output.get());
    const std::tuple<const InT *...> in{tensor_cast<const InT>(inputs[I])...};
    if (out == nullptr || ((std::get<I>(in) == nullptr) || ...)) return kUnsupported;
    return invoke_typed<Impl>(*out, in, seq, graph);
}

// The operands as compile found them, each restored tensor beside its typed pointer when every one is of its
// signature's class. An execution that finds the same tensors in place takes the typed pointers instead of
// asking each tensor its class again; any other (an operator run before compile, an operand exchanged
// since) is checked as before.
template <typename OutT, typename... InT> class KnownOperands {
public:
    static constexpr std::size_t NI = sizeof...(InT);

    template <std::size_t... I>
    void learn(const kxn::TensorPtr &output, const std::array<Tensor const *, NI> &inputs, std::index_sequence<I...>) {
        out_raw_ = nullptr;
        out_ = tensor_cast<OutT>(output.get());
        in_ = {tensor_cast<const InT>(inputs[I])...};
        if (out_ == nullptr || ((std::get<I>(in_) == nullptr) || ...)) return;
        in_raw_ = inputs;
        out_raw_ = output.get();
    }
    // Pointer by pointer: the arrays' own comparison may call memcmp, which costs more than the class checks.
    bool holds(const kxn::TensorPtr &output, const std::array<Tensor const *, NI> &inputs) const {
        if (out_raw_ == nullptr || out_raw_ != output.get()) return false;
        for (std::size_t i = 0; i < NI; ++i)
            if (in_raw_[i] != inputs[i]) return false;
        return true;
    }
    template <auto Impl> int run(kxn::OpGraph *graph) const {
        return invoke_typed<Impl>(*out_, in_, std::index_sequence_for<InT...>{}, graph);
    }

private:
    const Tensor *out_raw_ = nullptr; // null: nothing known
    std::array<Tensor const *, NI> in_raw_{};
    OutT *out_ = nullptr;
    std::tuple<const InT *...> in_{};
};

template <auto Impl, unsigned Flags, typename OutT, typename... InT>
class FlaggedImplOp : public kxn::TypicalOpIoBase<1, sizeof...(InT)> {
public:
    explicit FlaggedImplOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<1, sizeof...(InT)>(d) {}
    int execute(kxn::OpGraph *graph, kxn::OsS /*context*/) const override {
        if (known_.holds(this->outputs[0], this->inputs)) return known_.template run<Impl>(graph);
        return run_typed<Impl, OutT, InT...>(this->outputs[0], this->inputs, std::index_sequence_for<InT...>{}, graph);
    }
    kxn::Executable::ExecType compile(kxn::OpGraph &graph) const override {
        known_.learn(this->outputs[0], this->inputs, std::index_sequence_for<InT...>{});
        return kxn::TypicalOpIoBase<1, sizeof...(InT)>::compile(graph);
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return Flags; }
    const char *get_description() const override { return ""; }

private:
    mutable KnownOperands<OutT, InT...> known_;
};

// An operator of two implementations that give the same codes wherever Admits(out, in...) holds: compile
// binds the run-list entry to Fast when Admits holds for the operands as the graph is compiled (what it
// tests must not change between executions: shapes, placement), to General otherwise; an execution outside
// a compiled run list runs General. Fast still answers for whatever may change after compile (parameter
// tensors a patch replaces) by handing such operands to General itself.
template <auto General, auto Fast, auto Admits, unsigned Flags, typename OutT, typename... InT>
class ChosenImplOp final : public kxn::TypicalOpIoBase<1, sizeof...(InT)> {
public:
    explicit ChosenImplOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<1, sizeof...(InT)>(d) {}
    int execute(kxn::OpGraph *graph, kxn::OsS /*context*/) const override {
        if (known_.holds(this->outputs[0], this->inputs)) return known_.template run<General>(graph);
        return run_typed<General, OutT, InT...>(this->outputs[0], this->inputs, std::index_sequence_for<InT...>{},
                                                graph);
    }
    kxn::Executable::ExecType compile(kxn::OpGraph &graph) const override {
        known_.learn(this->outputs[0], this->inputs, std::index_sequence_for<InT...>{});
        if (run_typed<&admits, OutT, InT...>(this->outputs[0], this->inputs, std::index_sequence_for<InT...>{}) == 1)
            return {&run_fast, this};
        return kxn::TypicalOpIoBase<1, sizeof...(InT)>::compile(graph);
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return Flags; }
    const char *get_description() const override { return ""; }

private:
    static int admits(OutT &out, const InT &...in) { return Admits(out, in...) ? 1 : 0; }
    static int run_fast(void const *data, kxn::OpGraph *graph, kxn::OsS /*context*/) {
        const auto *op = static_cast<const ChosenImplOp *>(data);
        if (op->known_.holds(op->outputs[0], op->inputs)) return op->known_.template run<Fast>(graph);
        return run_typed<Fast, OutT, InT...>(op->outputs[0], op->inputs, std::index_sequence_for<InT...>{}, graph);
    }
    mutable KnownOperands<OutT, InT...> known_;
};

// A generic form's road onto a typed one: Typed when the output and every input are of class C, General
// otherwise, for operators whose two forms give the same results and log lines wherever both apply.
template <typename C, typename... In> bool all_of_class(Tensor &out, const In &...in) {
    return tensor_cast<C>(&out) != nullptr && ((tensor_cast<const C>(&in) != nullptr) && ...);
}
template <auto General, auto Typed, typename C, typename... In> int typed_when_all(Tensor &out, const In &...in) {
    if (!all_of_class<C>(out, in...)) return General(out, in...);
    return Typed(*tensor_cast<C>(&out), *tensor_cast<const C>(&in)...);
}
// The generic operator over General (operands of any class) whose run-list entry takes Typed when the graph
// is compiled on tensors all of class C (a class does not change after restore).
template <auto General, auto Typed, typename C, unsigned Flags, typename... In>
using GenericOnClassOp =
    ChosenImplOp<General, &typed_when_all<General, Typed, C, In...>, &all_of_class<C, In...>, Flags, Tensor, In...>;

// An operator whose implementation also receives the Graph (a type signature ending in "."):
// Impl(OutT &, const InT &..., OpGraph &) -> int.
template <auto Impl, typename OutT, typename... InT, std::size_t NI, std::size_t... I>
int run_typed_graph(const kxn::TensorPtr &output, const std::array<Tensor const *, NI> &inputs, kxn::OpGraph &graph,
                    std::index_sequence<I...>) {
    auto *out = tensor_cast<OutT>(output.get());
    const std::tuple<const InT *...> in{tensor_cast<const InT>(inputs[I])...};
    if (out == nullptr || ((std::get<I>(in) == nullptr) || ...)) return kUnsupported;
    return Impl(*out, *std::get<I>(in)..., graph);
}

template <auto Impl, unsigned Flags, typename OutT, typename... InT>
class GraphImplOp final : public kxn::TypicalOpIoBase<1, sizeof...(InT)> {
public:
    explicit GraphImplOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<1, sizeof...(InT)>(d) {}
    int execute(kxn::OpGraph *graph, kxn::OsS /*context*/) const override {
        if (graph == nullptr) return -1;
        return run_typed_graph<Impl, OutT, InT...>(this->outputs[0], this->inputs, *graph,
                                                   std::index_sequence_for<InT...>{});
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return Flags; }
    const char *get_description() const override { return ""; }
};

template <auto Impl, typename OutT, typename... InT> using ImplOp = FlaggedImplOp<Impl, 4, OutT, InT...>;

// An operator of NOut outputs over Impl(Out &... (the first NOut of T), const In &... (the rest)) -> int: every
// restored tensor checked to be of its signature's class before the implementation sees them typed (7 when
// one is not), prepare does nothing, the flag word 4 and the description "".
template <auto Impl, std::size_t NOut, typename... T>
class MultiImplOp final : public kxn::TypicalOpIoBase<NOut, sizeof...(T) - NOut> {
    static constexpr std::size_t NIn = sizeof...(T) - NOut;
    using Types = std::tuple<T...>;

public:
    explicit MultiImplOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<NOut, NIn>(d) {}
    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override {
        return run(std::make_index_sequence<NOut>{}, std::make_index_sequence<NIn>{});
    }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    template <std::size_t... O, std::size_t... I> int run(std::index_sequence<O...>, std::index_sequence<I...>) const {
        const std::tuple<std::tuple_element_t<O, Types> *...> out{
            tensor_cast<std::tuple_element_t<O, Types>>(this->outputs[O].get())...};
        const std::tuple<const std::tuple_element_t<NOut + I, Types> *...> in{
            tensor_cast<const std::tuple_element_t<NOut + I, Types>>(this->inputs[I])...};
        if (((std::get<O>(out) == nullptr) || ...) || ((std::get<I>(in) == nullptr) || ...)) return kUnsupported;
        return Impl(*std::get<O>(out)..., *std::get<I>(in)...);
    }
};

// The four dims of a rank-4 tensor; false for another rank.
inline bool rank4_dims(const Tensor &t, unsigned (&d)[4]) {
    if (t.rank() != 4) return false;
    for (unsigned i = 0; i < 4; ++i)
        d[i] = t.dim(i);
    return true;
}

// The product of the terms, saturated at UINT64_MAX, which no tensor's storage reaches: a count taken from
// outside input and checked against storage this way is refused when its true product is too large,
// however the 64-bit product would have wrapped. A zero term gives 0 wherever it stands.
inline std::uint64_t saturated_product(std::initializer_list<std::uint64_t> terms) {
    for (const std::uint64_t t : terms)
        if (t == 0) return 0;
    std::uint64_t p = 1;
    for (const std::uint64_t t : terms)
        if (__builtin_mul_overflow(p, t, &p)) return UINT64_MAX;
    return p;
}

} // namespace kxn::ops

#endif
