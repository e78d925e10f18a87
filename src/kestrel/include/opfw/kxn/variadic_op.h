#ifndef KXN_VARIADIC_OP_H
#define KXN_VARIADIC_OP_H

// The input/output base of operators whose numbers of inputs and outputs come from the operator record
// (a concatenation over a trailing list of tensors, a split into a list of outputs). It owns the counts,
// an array of borrowed input pointers and an array of owned outputs; both arrays live in the record arena
// or the reader's pre-reserved area and are never freed on their own. The signature-typed classes that
// derive from it check the counts against their signature.
//
// The generic I/O questions of the operator interface get fixed answers here (no inputs or outputs),
// so code that walks operators through them sees none on a variadic operator; the fields are the way in.

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kxn/deserz.h"
#include "kxn/op.h"
#include "kxn/typical_op.h"
#include "kxn/vector_view.h"

namespace kxn {

class Deserz;
class OpIoPtrs;

class VariadicOpBase : public Op {
public:
    // Reads the operator header only; the derived constructor then calls deserialize_helper.
    explicit VariadicOpBase(Deserz &d) : Op(d) {}
    // Releases the outputs, last to first, each through its deleter.
    ~VariadicOpBase() override;

    int allocate(OpGraph &graph) override;                             // 255
    int set_input(unsigned i, Tensor const *t) override;               // 0, stores nothing
    bool is_valid() const override;                                    // false
    std::pair<unsigned, unsigned> num_inputs_outputs() const override; // (0, 0)
    void enumerate_blocks(MemBlockEnumerator &e, bool inputs_side) const override;
    void serialize(SerOpsInterface &s) const override;
    Tensor const *get_input_output(unsigned i, bool is_input) const override; // null
    int swap_output(unsigned i, TensorPtr &other) override;                   // 0, exchanges nothing

    // The I/O part of the record: the count word (inputs in the low half, outputs in the high half),
    // the input references, the output tensor records. n_fixed, the signature's fixed inputs, is for the
    // derived classes' checks. A count that the rest of the stream cannot hold throws the reader's
    // over-read error before anything is reserved.
    void deserialize_helper(Deserz &d, unsigned long n_fixed);
    int assign_input_pointers(OpIoPtrs const &io); // 255
    void output_allocate_fixed(OpIoPtrs const &io, unsigned n, OutputFactoryFn const *factories);

    Tensor const **inputs = nullptr;
    std::uint32_t n_inputs = 0;
    TensorPtr *outputs = nullptr;
    std::uint32_t n_outputs = 0;
};

// The operand groups of a variadic implementation: a fixed run of operands of the classes given, and after
// it either a list of any length whose entries are each of class T, or nothing.
template <typename... T> struct Fixed {};
template <typename T> struct ListOf {};
struct NoList {};

// The list views an implementation receives: the outputs after the fixed ones and the inputs after theirs.
using OutputList = vector_view<const TensorPtr>;
using InputList = vector_view<Tensor const *const>;

// The count check of a variadic operator: NO fixed outputs (exactly NO unless a list of outputs follows,
// then at least NO) and NI fixed inputs (at least NI when a list of inputs follows, else exactly NI). Other
// counts record "VariadicOp inputs/outputs mismatch" on the reader (unless an earlier error is recorded
// there), which fails the restore. The default is one output over K inputs and a list.
template <unsigned NI, unsigned NO = 1, bool OutList = false, bool InList = true>
class VariadicOpIO : public VariadicOpBase {
public:
    explicit VariadicOpIO(Deserz &d) : VariadicOpBase(d) {
        deserialize_helper(d, NI);
        if (!counts_fit()) d.set_pending_error("VariadicOp inputs/outputs mismatch");
    }

    bool counts_fit() const {
        return (OutList ? n_outputs >= NO : n_outputs == NO) && (InList ? n_inputs >= NI : n_inputs == NI);
    }
    // The inputs after the first NI.
    InputList rest() const { return n_inputs < NI ? InputList() : InputList(inputs + NI, n_inputs - NI); }
    // The outputs after the first NO.
    OutputList rest_outputs() const { return n_outputs < NO ? OutputList() : OutputList(outputs + NO, n_outputs - NO); }
};

template <auto Impl, typename Outs, typename OutRest, typename Ins, typename InRest> class VariadicOpOver;

// A variadic operator over Impl(O &... (the fixed outputs), [OutputList], const I &... (the fixed inputs),
// [InputList]) -> int, a list view passed where its group is a ListOf. Every fixed operand must be of the
// class given and every listed one of its list's class, else execute answers 7 without calling Impl; Impl
// may then take each listed entry as that class. An Impl that takes one more parameter, the graph (OpGraph *,
// null when execute had none), gets it after the operands. Execute returns Impl's status; an exception escaping it
// ends the process rather than unwinding through the executor. Prepare does nothing, the flag word is 4 and
// the description "". The in-place forms derive from it for their allocation step.
template <auto Impl, typename... O, typename OutRest, typename... I, typename InRest>
class VariadicOpOver<Impl, Fixed<O...>, OutRest, Fixed<I...>, InRest>
    : public VariadicOpIO<sizeof...(I), sizeof...(O), !std::is_same_v<OutRest, NoList>,
                          !std::is_same_v<InRest, NoList>> {
    static constexpr unsigned NO = sizeof...(O), NI = sizeof...(I);
    using IO = VariadicOpIO<NI, NO, !std::is_same_v<OutRest, NoList>, !std::is_same_v<InRest, NoList>>;

public:
    explicit VariadicOpOver(Deserz &d) : IO(d) {}
    int execute(OpGraph *graph, OsS /*context*/) const override {
        return run(graph, std::index_sequence_for<O...>{}, std::index_sequence_for<I...>{});
    }
    int prepare(OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    static Tensor const *raw(Tensor const *t) { return t; }
    static Tensor const *raw(const TensorPtr &t) { return t.get(); }
    template <typename L> static bool list_fits(L list, NoList) { return list.empty(); }
    template <typename L, typename T> static bool list_fits(L list, ListOf<T>) {
        for (const auto &t : list)
            if (dynamic_cast<const T *>(raw(t)) == nullptr) return false;
        return true;
    }

    template <typename... Args> static int call(OpGraph *graph, Args &...operands) {
        if constexpr (std::is_invocable_r_v<int, decltype(Impl), Args &..., OpGraph *>)
            return Impl(operands..., graph);
        else
            return Impl(operands...);
    }

    template <std::size_t... A, std::size_t... B>
    int run(OpGraph *graph, std::index_sequence<A...>, std::index_sequence<B...>) const {
        constexpr int kUnsupported = 7;
        if (!this->counts_fit()) return kUnsupported;
        const std::tuple<O *...> out{dynamic_cast<O *>(this->outputs[A].get())...};
        const std::tuple<const I *...> in{dynamic_cast<const I *>(this->inputs[B])...};
        if (((std::get<A>(out) == nullptr) || ...) || ((std::get<B>(in) == nullptr) || ...)) return kUnsupported;
        const OutputList more_out = this->rest_outputs();
        const InputList more_in = this->rest();
        if (!list_fits(more_out, OutRest{}) || !list_fits(more_in, InRest{})) return kUnsupported;
        if constexpr (std::is_same_v<OutRest, NoList>) {
            if constexpr (std::is_same_v<InRest, NoList>)
                return call(graph, *std::get<A>(out)..., *std::get<B>(in)...);
            else
                return call(graph, *std::get<A>(out)..., *std::get<B>(in)..., more_in);
        } else {
            if constexpr (std::is_same_v<InRest, NoList>)
                return call(graph, *std::get<A>(out)..., more_out, *std::get<B>(in)...);
            else
                return call(graph, *std::get<A>(out)..., more_out, *std::get<B>(in)..., more_in);
        }
    }
};

// One output over the K inputs InT and a list of RestT: Impl(OutT &, const InT &..., InputList).
template <auto Impl, typename OutT, typename RestT, typename... InT>
using VariadicOp = VariadicOpOver<Impl, Fixed<OutT>, NoList, Fixed<InT...>, ListOf<RestT>>;

} // namespace kxn

#endif
