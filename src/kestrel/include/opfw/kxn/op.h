#ifndef KXN_OP_H
#define KXN_OP_H

// The operator base class and the operators every graph may hold whatever its content: the wrappers of
// constant and shape tensors, the meta-operator bases and the predicated wrapper of the run lists.
//
// An operator object is its virtual-table pointer and the fields of its own class; what the engine
// knows of it besides (its id and checkpoints) lives in the graph, keyed by the operator's address.
// The order of the virtual operations below is the operator interface; classes implement them in
// exactly this order.

#include <cstdint>
#include <memory>
#include <typeinfo>
#include <utility>

#include "kxn/deleter_with_disable.h"
#include "kxn/executable.h"
#include "kxn/op_registry.h"
#include "kxn/tensor.h"

class OpDef;

using GraphStatus = int;
// How an operator's checkpoints are stored in a serialized graph; only passed through here.
enum class ChkptStoreType : int {};

namespace kxn {

class Allocator;
class Deserz;
class GraphCore;
class MemBlockEnumerator;
class OpIoPtrs;

using TensorPtr = std::unique_ptr<Tensor, DeleterWithDisable<Tensor>>;

// What an operator's record is written with. Serializing graphs is not part of this engine: there is no
// implementation of these, and operators only hand over what their records consist of.
class Serializer {
public:
    virtual ~Serializer() = default;
    virtual void write_words(const std::uint32_t *words, unsigned count) = 0;
};

class SerOpsInterface {
public:
    virtual ~SerOpsInterface() = default;
    // An operator with inputs and outputs; kind says which record form it takes.
    virtual void serialize_io(const Op *op, unsigned n_inputs, Tensor const *const *inputs, unsigned n_outputs,
                              TensorPtr const *outputs, int kind) = 0;
    virtual void serialize_outputs(unsigned n_outputs, Tensor const *const *outputs) = 0;
    virtual Serializer &get_writer() = 0;
};

} // namespace kxn

class Op : public kxn::Executable {
public:
    enum class op_clonemode : int {};

    // Registers {id, no checkpoints} as the operator's information in the graph.
    Op(kxn::GraphCore &graph, unsigned long long id);
    // Reads the operator header; the run-list reader takes the id and checkpoints from the reader.
    explicit Op(kxn::Deserz &reader);
    Op(const Op &) = delete;
    Op &operator=(const Op &) = delete;

    // --- the operator interface, after kxn::Executable's five ---
    virtual void clear(kxn::OpGraph *graph);
    virtual int prepare(kxn::OpIoPtrs const &io, bool flag) = 0;
    virtual int allocate(kxn::OpGraph &graph) = 0;
    virtual int set_input(unsigned index, Tensor const *t);
    virtual bool is_valid() const = 0;
    // (inputs, outputs)
    virtual std::pair<unsigned, unsigned> num_inputs_outputs() const = 0;
    virtual unsigned get_op_flags() const;
    virtual const char *get_description() const;
    virtual void enumerate_blocks(kxn::MemBlockEnumerator &e, bool inputs_side) const;
    virtual void serialize(kxn::SerOpsInterface &s) const = 0;
    // Input index when is_input, else output index; null when there is none.
    virtual Tensor const *get_input_output(unsigned index, bool is_input) const = 0;
    virtual int swap_output(unsigned index, kxn::TensorPtr &other);

    // --- non-virtual members ---
    unsigned long long id(kxn::GraphCore const &graph) const;
    // True for the constant and shape wrappers.
    bool is_const() const;
    const char *true_name() const;
    // The mangled name of the dynamic class.
    const char *true_func() const;
    const std::type_info &get_type_extended() const;
    float cost(kxn::GraphCore const &graph) const;
    kxn::OpPtr clone(kxn::GraphCore &graph, unsigned long long id, op_clonemode mode, std::type_info const *as) const;
    kxn::TensorPtr steal_output(unsigned index);
    int install_output(unsigned index, kxn::TensorPtr &&t);
    kxn::minObj::hashset input_output_blocks(bool inputs_side, int which) const;
    void enumerate_op_input_blocks(kxn::MemBlockEnumerator &e, Tensor const *const *inputs, unsigned n) const;
    void enumerate_op_output_blocks(kxn::MemBlockEnumerator &e, kxn::TensorPtr const *outputs, unsigned n) const;
    void enumerate_blocks_generic(kxn::MemBlockEnumerator &e, bool inputs_side) const;
    int allocate_generic(kxn::Allocator *a);
    ChkptStoreType get_chkpt_store_type(kxn::GraphCore const &graph) const;
    int get_op_store_type(kxn::GraphCore const &graph) const;
    int get_serialize_flags(kxn::GraphCore const &graph, ChkptStoreType type) const;
    void set_chkpts(kxn::GraphCore &graph, std::pair<int, int> chkpts);
    void serialize_internal(kxn::Serializer &s, ChkptStoreType type) const;

protected:
    // For wrappers that the run-list reader builds itself: no header, no graph information.
    Op() = default;
};

namespace kxn {

// The holder of a graph constant. Nothing runs for it: its compile entry is the no-op function.
class ConstWrapperOp : public Op {
public:
    explicit ConstWrapperOp(Deserz &reader);
    ConstWrapperOp(GraphCore &graph, unsigned long long id, OpDef const *def);
    ConstWrapperOp(GraphCore &graph, unsigned long long id, TensorPtr t);
    ConstWrapperOp(GraphCore &graph, unsigned long long id, OutputDef const &def, void const *data);

    int execute(OpGraph *graph, OsS context) const override;
    ExecType compile(OpGraph &graph) const override;
    void clear(OpGraph *graph) override;
    int prepare(OpIoPtrs const &io, bool flag) override;
    int allocate(OpGraph &graph) override;
    bool is_valid() const override;
    std::pair<unsigned, unsigned> num_inputs_outputs() const override;
    void serialize(SerOpsInterface &s) const override;
    Tensor const *get_input_output(unsigned index, bool is_input) const override;

    TensorPtr tensor;
};

// The holder of a shape tensor (TensorShape<1> to TensorShape<5>).
class ShapeWrapperOp : public Op {
public:
    explicit ShapeWrapperOp(Deserz &reader);
    ShapeWrapperOp(GraphCore &graph, unsigned long long id, OpDef const *def);
    // Throws std::runtime_error("Bad ShapeWrapper") when t is not a shape tensor, std::bad_typeid when null.
    ShapeWrapperOp(GraphCore &graph, unsigned long long id, TensorPtr t);

    int execute(OpGraph *graph, OsS context) const override;
    ExecType compile(OpGraph &graph) const override;
    int prepare(OpIoPtrs const &io, bool flag) override;
    int allocate(OpGraph &graph) override;
    bool is_valid() const override;
    std::pair<unsigned, unsigned> num_inputs_outputs() const override;
    void serialize(SerOpsInterface &s) const override;
    Tensor const *get_input_output(unsigned index, bool is_input) const override;

    TensorPtr tensor;
};

// The base of the engine's meta operators: no inputs or outputs of their own unless they say so.
class MetaOpBase : public Op {
public:
    using Op::Op;

    int prepare(OpIoPtrs const &io, bool flag) override;
    // Gives every output storage from the graph's allocator.
    int allocate(OpGraph &graph) override;
    bool is_valid() const override;
    std::pair<unsigned, unsigned> num_inputs_outputs() const override;
    void serialize(SerOpsInterface &s) const override;
    Tensor const *get_input_output(unsigned index, bool is_input) const override;

    virtual OpPtr clone_meta(GraphCore &graph, unsigned long long id) const;
};

class SpecialPrepOpBase : public MetaOpBase {
public:
    using MetaOpBase::MetaOpBase;

    virtual int get_opdef_name(unsigned long long id, string_tag_t &name) const;
    // Operations of the graph-building side; the execute-only engine answers 0.
    virtual int special_prep_1() const;
    virtual int special_prep_2() const;
    virtual int special_prep_3() const;
    virtual int special_prep_4() const;
    virtual int special_prep_5() const;
};

// Hooks run before an operator's outputs are prepared and allocated; 100 means "nothing to do".
class OpHookBase {
public:
    virtual GraphStatus pre_output_prep(OpIoPtrs const &io, Op &op) const;
    virtual GraphStatus pre_allocate(OpIoPtrs const &io, Op &op) const;
    virtual ~OpHookBase() = default;
};

// Runs the wrapped operator only when the predicate word allows it: when the word is not 0
// (run_when_set) or when it is 0 (otherwise). The word is read at each execution.
class PredicatedOp : public MetaOpBase {
public:
    // What the execute entry of the wrapper reads: the predicate and the wrapped operator's own entry.
    struct RunRecord {
        const int *predicate = nullptr;
        ExecType wrapped_entry{nullptr, nullptr};
    };

    // A wrapper with every field zero: in the reader's arena output area when it has room, else in a
    // record of the reader's arena (destroyed with it).
    static PredicatedOp *emplace_in_graph(Deserz &reader);

    struct Zeroed {};
    explicit PredicatedOp(Zeroed) {}

    int execute(OpGraph *graph, OsS context) const override;
    ExecType compile(OpGraph &graph) const override;

    Executable *wrapped = nullptr;
    mutable RunRecord run; // the predicate, then the wrapped entry (stored by compile)
    bool run_when_set = false;

private:
    static int run_if_set(void const *data, OpGraph *graph, OsS context);
    static int run_if_clear(void const *data, OpGraph *graph, OsS context);
};

} // namespace kxn

#endif
