#ifndef KXN_TYPICAL_OP_H
#define KXN_TYPICAL_OP_H

// The input/output base of operators with a fixed number of outputs and inputs (NO, NI), known from their
// type signature. It holds borrowed input pointers and owned outputs, restores both from an operator
// record, and answers the I/O questions of the operator interface. Concrete operator classes derive from
// it and add execution.
//
// This engine only restores prepared graphs: the operations that would build an operator's outputs from
// definitions answer 255, and the deserializing constructor is the only way such an operator is made.
//
// The instances are compiled once, in the engine (explicit instantiation over the list below); an
// operator that needs another (NO, NI) adds it to the list.

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "kxn/op.h"
#include "kxn/tensor.h"

namespace kxn {

class Deserz;
class OpIoPtrs;
struct dt_rank_pair;

// Makes one output tensor of an operator built from definitions.
using OutputFactoryFn = std::unique_ptr<Tensor> (*)(Op const *op, OutputDef const &def, GraphCore &graph);

// What all instances share; no data of its own.
class TypicalOpUtil : public Op {
public:
    using Op::Op;
    ~TypicalOpUtil() override;

    const char *get_description() const override;

    // The I/O part of a record after the operator header: the word of streams without class index,
    // n_in input references, then n_out output tensor records. Reader failures propagate.
    static void do_deserialize(Deserz &d, unsigned n_in, Tensor const **inputs, unsigned n_out, TensorPtr *outputs);

    // Building outputs is not available in this engine: these answer 255 and touch nothing.
    static int do_allocate(OpGraph &graph, unsigned n_out, TensorPtr *outputs);
    static int assign_input_pointers(OpIoPtrs const &io, unsigned n, Tensor const **inputs);
    static int output_create(OpIoPtrs const &io, unsigned n, TensorPtr *outputs, OutputFactoryFn const *factories);
    static int output_allocate(OpIoPtrs const &io, unsigned n, TensorPtr *outputs, OutputFactoryFn const *factories);
    static int output_scratch_create(OpGraph &graph, unsigned n, TensorPtr *outputs, OutputFactoryFn const *factories,
                                     dt_rank_pair const *scratch);
    static int output_allocate_with_scratch(OpIoPtrs const &io, unsigned n, unsigned n_scratch, TensorPtr *outputs,
                                            OutputFactoryFn const *factories, dt_rank_pair const *scratch);
};

template <unsigned NO, unsigned NI> class TypicalOpIoBase : public TypicalOpUtil {
public:
    // Reads the operator header and the I/O part of the record.
    explicit TypicalOpIoBase(Deserz &d);
    // Releases the outputs, last to first, each through its deleter; inputs are borrowed.
    ~TypicalOpIoBase() override;

    // 0 without outputs, else 255.
    int allocate(OpGraph &graph) override;
    // Stores input i and answers 1; i >= NI throws std::out_of_range ("array::at", "array<T, 0>::at" for
    // NI = 0) and stores nothing.
    int set_input(unsigned i, Tensor const *t) override;
    bool is_valid() const override;
    // (NI, NO)
    std::pair<unsigned, unsigned> num_inputs_outputs() const override;
    void enumerate_blocks(MemBlockEnumerator &e, bool inputs_side) const override;
    void serialize(SerOpsInterface &s) const override;
    // Input i or output i (the op keeps the output); null past the last one.
    Tensor const *get_input_output(unsigned i, bool is_input) const override;
    // Exchanges output i with other, pointer and deleter flag, when at least one of the two is empty;
    // answers 1 when it exchanged, 0 otherwise (also for i >= NO).
    int swap_output(unsigned i, TensorPtr &other) override;

    bool check_szal_base() const { return true; }

    std::array<Tensor const *, NI> inputs{};
    std::array<TensorPtr, NO> outputs{};
};

} // namespace kxn

// The instances the engine provides, as (NO, NI).
// clang-format off
#define KXN_TYPICAL_OP_INSTANCES(X)                                                               \
    X(0, 1) X(0, 2) X(0, 3) X(0, 4) X(0, 5) X(0, 10)                                              \
    X(1, 0) X(1, 1) X(1, 2) X(1, 3) X(1, 4) X(1, 5) X(1, 6) X(1, 7) X(1, 8) X(1, 9)               \
    X(2, 1) X(2, 2) X(2, 3) X(2, 4) X(2, 5) X(2, 6) X(2, 7) X(2, 8) X(2, 9) X(2, 11) X(2, 12) X(2, 14) \
    X(3, 2) X(3, 7)                                                                               \
    X(4, 2) X(4, 7) X(4, 9)
// clang-format on

#define KXN_TYPICAL_OP_COUNT_ONE(no, ni) +1
static_assert(0 KXN_TYPICAL_OP_INSTANCES(KXN_TYPICAL_OP_COUNT_ONE) == 33, "the typical I/O base has 33 instances");
#undef KXN_TYPICAL_OP_COUNT_ONE

#define KXN_TYPICAL_OP_EXTERN(no, ni) extern template class kxn::TypicalOpIoBase<no, ni>;
KXN_TYPICAL_OP_INSTANCES(KXN_TYPICAL_OP_EXTERN)
#undef KXN_TYPICAL_OP_EXTERN

#endif
