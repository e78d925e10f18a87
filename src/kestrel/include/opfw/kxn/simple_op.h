#ifndef KXN_SIMPLE_OP_H
#define KXN_SIMPLE_OP_H

// Simple ops: the plain operator interface that op packages implement, and the wrapper that makes one an
// engine operator.
//
// A package's operator class derives from SimpleOpBase. The order of SimpleOpBase's virtual operations is
// the package interface, since packages are compiled apart from the engine: destructor, deleting
// destructor, dynamic type, num_inputs, num_outputs, a package slot, setup, a package slot, execute. The
// engine calls only the dynamic type, the counts, setup and execute, and deletes simple ops only through
// their deleting destructor.
//
// A package restores its operator with a record constructor that makes its simple op and hands it to
// deserialize_simple_op_wrapper; the graph then owns the simple op and the wrapper forwards execution.

#include <cstdint>
#include <memory>
#include <typeinfo>
#include <utility>

#include "kxn/op.h"
#include "nyra/visibility.h"

struct OutputDef;

namespace kxn {

class Deserz;

// What an operator is built from when a graph is built from definitions; this engine only restores, so
// nothing but the simple-op wrapper factory reads it.
class OpIoPtrs {
public:
    GraphCore *graph = nullptr;
    ::Graph *full_graph = nullptr; // the same graph, as package factories take it
    unsigned n_inputs = 0;
    Tensor const *const *inputs = nullptr;
    unsigned n_outputs = 0;
    OutputDef const *const *outputs = nullptr;
};

class NYRA_EXPORT SimpleOpBase {
public:
    SimpleOpBase() = default;
    SimpleOpBase(const SimpleOpBase &) = delete;
    SimpleOpBase &operator=(const SimpleOpBase &) = delete;
    // Releases the rest of the chain without recursing.
    virtual ~SimpleOpBase();

    virtual const std::type_info &dynamic_type() const = 0;
    virtual unsigned num_inputs() const = 0;
    virtual unsigned num_outputs() const = 0;
    virtual void package_slot_a() {}
    // Called once when a wrapper is built from definitions, after its arrays exist.
    virtual void setup() {}
    virtual void package_slot_b() {}
    // Its result is the operator's result.
    virtual int execute(Tensor const **inputs, unsigned n_in, TensorPtr *outputs, unsigned n_out) = 0;

    // Deletes every op of the chain that starts at head, iteratively; head is left null.
    static void release_chain(std::unique_ptr<SimpleOpBase> &head);

    std::unique_ptr<SimpleOpBase> next; // the next simple op of the graph's chain
};

// An array in the record arena with its element count; never freed on its own.
template <typename T> struct CrateVec {
    T *data = nullptr;
    std::uint32_t count = 0;
};

class SimpleOpWrapper final : public Op {
public:
    // From the word stream: the op header, one word that is always present, the input references and the
    // output tensor records; the counts are the simple op's. The graph takes the simple op.
    SimpleOpWrapper(Deserz &d, std::unique_ptr<SimpleOpBase> op);
    // From definitions: the arrays are reserved in the graph's arena, the inputs left unset, then the
    // simple op's setup runs.
    SimpleOpWrapper(OpIoPtrs const &io, unsigned long long id, std::unique_ptr<SimpleOpBase> op);
    // Outputs last to first through their deleters; the simple op belongs to the graph.
    ~SimpleOpWrapper() override;

    int execute(OpGraph *graph, OsS context) const override;
    int prepare(OpIoPtrs const &io, bool flag) override;
    int allocate(OpGraph &graph) override;
    // Throws std::range_error("cratevec") for i at or above the input count.
    int set_input(unsigned i, Tensor const *t) override;
    bool is_valid() const override;
    std::pair<unsigned, unsigned> num_inputs_outputs() const override;
    // The flag word registered for the simple op's class; 0 when none is.
    unsigned get_op_flags() const override;
    const char *get_description() const override;
    void enumerate_blocks(MemBlockEnumerator &e, bool inputs_side) const override;
    void serialize(SerOpsInterface &s) const override;
    // Not checked against the counts.
    Tensor const *get_input_output(unsigned i, bool is_input) const override;
    int swap_output(unsigned i, TensorPtr &other) override;

    SimpleOpBase *simple_op = nullptr;
    CrateVec<Tensor const *> inputs;
    CrateVec<TensorPtr> outputs;
};

// What a package's record constructor calls: a wrapper at place, restored from d, around op.
NYRA_EXPORT void *deserialize_simple_op_wrapper(void *place, Deserz &d, std::unique_ptr<SimpleOpBase> op);

// The operator factory entered for every package simple op: calls the package's factory with the
// bundle's counts, inputs, output definitions and graph, and wraps what it makes (on the ordinary heap,
// deleter enabled); empty when the package makes nothing.
OpPtr simple_op_wrapper_factory(OpIoPtrs const &io, unsigned long long id, SimpleOpFactoryFn factory);

} // namespace kxn

#endif
