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
#include <utility>

#include "kxn/op.h"
#include "kxn/typical_op.h"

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

} // namespace kxn

#endif
