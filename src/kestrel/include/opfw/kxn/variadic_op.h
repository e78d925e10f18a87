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

    int allocate(GraphCore &graph) override;                           // 255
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

// A variadic operator of exactly one output and at least K inputs: the first K are the fixed operands of its
// implementation, the rest a list of any length. Other counts record "VariadicOp inputs/outputs mismatch"
// on the reader (unless an earlier error is recorded there), which fails the restore.
template <unsigned K> class VariadicOpIO : public VariadicOpBase {
public:
    explicit VariadicOpIO(Deserz &d) : VariadicOpBase(d) {
        deserialize_helper(d, K);
        if (n_inputs < K || n_outputs != 1) d.set_pending_error("VariadicOp inputs/outputs mismatch");
    }

    // The inputs after the first K.
    vector_view<Tensor const *const> rest() const {
        return n_inputs < K ? vector_view<Tensor const *const>()
                            : vector_view<Tensor const *const>(inputs + K, n_inputs - K);
    }
};

// A variadic operator over Impl(OutT &, const InT &... (the first K inputs), vector_view<Tensor const *const>):
// the output and the first K inputs must be of the classes given and every further input of RestT, else
// execute answers 7 without calling Impl; Impl may then take each of the rest as a RestT. Execute returns
// Impl's status; an exception escaping it ends the process rather than unwinding through the executor. The
// in-place forms derive from it for their allocation step.
template <auto Impl, typename OutT, typename RestT, typename... InT>
class VariadicOp : public VariadicOpIO<sizeof...(InT)> {
    static constexpr unsigned K = sizeof...(InT);

public:
    explicit VariadicOp(Deserz &d) : VariadicOpIO<K>(d) {}
    int execute(GraphCore * /*graph*/, OsS /*context*/) const override {
        return run(std::index_sequence_for<InT...>{});
    }
    int prepare(OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    template <std::size_t... I> int run(std::index_sequence<I...>) const noexcept {
        constexpr int kUnsupported = 7;
        if (this->n_outputs != 1 || this->n_inputs < K) return kUnsupported;
        auto *out = dynamic_cast<OutT *>(this->outputs[0].get());
        const std::tuple<const InT *...> in{dynamic_cast<const InT *>(this->inputs[I])...};
        if (out == nullptr || ((std::get<I>(in) == nullptr) || ...)) return kUnsupported;
        const auto rest = this->rest();
        for (Tensor const *t : rest)
            if (dynamic_cast<const RestT *>(t) == nullptr) return kUnsupported;
        return Impl(*out, *std::get<I>(in)..., rest);
    }
};

} // namespace kxn

#endif
