// The operator base, the constant and shape wrappers and the meta-operator bases.

#include "kxn/op.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "kxn/deserz.h"
#include "kxn/graph_core.h"
#include "kxn/shape_tensor.h"
#include "kxn/status.h"

// --- Op ---

Op::Op(kxn::GraphCore &graph, unsigned long long id) {
    // The id is kept in the graph's extra info under this operator's address, where id() reads it
    // back; the pair beside it starts as -1, -1.
    graph.set_extra_info(this, kxn::OpExtraInfo{id, {-1, -1}});
}

// A restored operator does not write to the graph here; it leaves its id and the two words that
// follow in the reader.
Op::Op(kxn::Deserz &reader) {
    const std::uint64_t id = reader.deserialize_uint64();
    std::uint32_t first = 0, second = 1;
    // The low two flag bits tell which of the two words are in the stream; an absent first is 0
    // and an absent second is 1. Value 0 reads both, 1 none, 2 only the second and 3 only the
    // first. A nested operator must read its words too, or the fields after them would be read
    // from the wrong place.
    switch (reader.op_flags & 3u) {
    case 0: {
        const auto w = reader.deserialize_uint32_x2();
        first = w[0];
        second = w[1];
        break;
    }
    case 1:
        break;
    case 2:
        second = reader.next_word();
        break;
    default:
        first = reader.next_word();
        break;
    }
    // An operator restored inside another operator's record leaves the outer operator's values alone: the
    // run-list reader clears the id words after each record.
    if (reader.op_id_lo == 0 && reader.op_id_hi == 0) {
        // An id of 0 counts as not set yet, so the first operator with a nonzero id keeps its
        // values in the reader.
        reader.op_id_lo = static_cast<std::uint32_t>(id);
        reader.op_id_hi = static_cast<std::uint32_t>(id >> 32);
        reader.op_checkpoint_first = first;
        reader.op_checkpoint_second = second;
    }
}

void Op::clear(kxn::OpGraph *) {}
int Op::set_input(unsigned, Tensor const *) {
    return 0;
}
unsigned Op::get_op_flags() const {
    return 0;
}
const char *Op::get_description() const {
    return "";
}
void Op::enumerate_blocks(kxn::MemBlockEnumerator &, bool) const {}
int Op::swap_output(unsigned, kxn::TensorPtr &) {
    return 0;
}

unsigned long long Op::id(kxn::GraphCore const &graph) const {
    return graph.get_extra_info(this).op_id;
}

bool Op::is_const() const {
    // Compares the exact dynamic class, so a class derived from either wrapper would not count as
    // constant.
    const std::type_info &t = typeid(*this);
    return t == typeid(kxn::ConstWrapperOp) || t == typeid(kxn::ShapeWrapperOp);
}

const char *Op::true_name() const {
    return "Error";
}
const char *Op::true_func() const {
    return typeid(*this).name();
}
const std::type_info &Op::get_type_extended() const {
    return typeid(*this);
}
float Op::cost(kxn::GraphCore const &) const {
    return 100000.0f;
}
kxn::OpPtr Op::clone(kxn::GraphCore &, unsigned long long, op_clonemode, std::type_info const *) const {
    // The result is an empty pointer, so an operator that can be cloned has to override this.
    return {};
}
kxn::TensorPtr Op::steal_output(unsigned) {
    return {};
}
int Op::install_output(unsigned, kxn::TensorPtr &&) {
    return 0;
}
kxn::minObj::hashset Op::input_output_blocks(bool, int) const {
    return {};
}
void Op::enumerate_op_input_blocks(kxn::MemBlockEnumerator &, Tensor const *const *, unsigned) const {}
void Op::enumerate_op_output_blocks(kxn::MemBlockEnumerator &, kxn::TensorPtr const *, unsigned) const {}
void Op::enumerate_blocks_generic(kxn::MemBlockEnumerator &, bool) const {}
int Op::allocate_generic(kxn::Allocator *) {
    // Unlike the hooks around it, this one reports failure, so reaching it without an override is
    // not taken for success.
    return kxn::kStatusFailed;
}
ChkptStoreType Op::get_chkpt_store_type(kxn::GraphCore const &) const {
    return static_cast<ChkptStoreType>(1);
}
int Op::get_op_store_type(kxn::GraphCore const &) const {
    return 0;
}
int Op::get_serialize_flags(kxn::GraphCore const &, ChkptStoreType) const {
    return 0;
}
void Op::set_chkpts(kxn::GraphCore &, std::pair<int, int>) {}
void Op::serialize_internal(kxn::Serializer &, ChkptStoreType) const {}

namespace kxn {

// --- constant wrapper ---

// The graph learns which tensors are constants, so that an operator's compile may prepare data from them.
ConstWrapperOp::ConstWrapperOp(Deserz &reader) : Op(reader), tensor(deserialize_tensor(reader)) {
    // The tensor member is already set when this body runs. The graph receives its raw pointer
    // while the wrapper keeps the tensor; a reader without a graph skips the note.
    if (reader.graph != nullptr) reader.graph->note_constant(tensor.get());
}
// This form and the OutputDef form below leave the tensor unset and do not use the definition they
// are given.
ConstWrapperOp::ConstWrapperOp(GraphCore &graph, unsigned long long id, OpDef const *) : Op(graph, id) {}
ConstWrapperOp::ConstWrapperOp(GraphCore &graph, unsigned long long id, TensorPtr t)
    : Op(graph, id), tensor(std::move(t)) {}
ConstWrapperOp::ConstWrapperOp(GraphCore &graph, unsigned long long id, OutputDef const &, void const *)
    : Op(graph, id) {}

int ConstWrapperOp::execute(OpGraph *, OsS) const {
    return 0;
}
Executable::ExecType ConstWrapperOp::compile(OpGraph &) const {
    // There is nothing to compute, so the compiled entry is the shared no-op and carries no data
    // pointer.
    return {&Executable::no_op_function, nullptr};
}
void ConstWrapperOp::clear(OpGraph *) {}
int ConstWrapperOp::prepare(OpIoPtrs const &, bool) {
    return 0;
}
int ConstWrapperOp::allocate(OpGraph &) {
    return 0;
}
bool ConstWrapperOp::is_valid() const {
    return true;
}
std::pair<unsigned, unsigned> ConstWrapperOp::num_inputs_outputs() const {
    return {0, 1};
}
void ConstWrapperOp::serialize(SerOpsInterface &) const {}
Tensor const *ConstWrapperOp::get_input_output(unsigned, bool is_input) const {
    // The index is not examined: any output index gives the one tensor and any input gives null,
    // in line with the counts from num_inputs_outputs.
    return is_input ? nullptr : tensor.get();
}

// --- shape wrapper ---

namespace {

// With the sequence 0 to 4 that checked_shape passes, the fold tests TensorShape<1> to
// TensorShape<5> and stops at the first match.
template <unsigned... N> bool is_shape_class(const std::type_info &t, std::integer_sequence<unsigned, N...>) {
    // Identity, or the same name: a class seen through two images of the library has two type_infos.
    const std::string_view name = t.name();
    return ((t == typeid(TensorShape<N + 1>) || name == typeid(TensorShape<N + 1>).name()) || ...);
}

// Takes the pointer and hands it back, so the check fits in a constructor's initializer list. The
// tensor's dynamic class decides, and a class that does not match throws before the wrapper's
// member is set.
TensorPtr checked_shape(TensorPtr t) {
    const Tensor *p = t.get();
    // typeid of a null tensor throws std::bad_typeid.
    if (!is_shape_class(typeid(*p), std::make_integer_sequence<unsigned, 5>{}))
        throw std::runtime_error("Bad ShapeWrapper");
    return t;
}

} // namespace

ShapeWrapperOp::ShapeWrapperOp(Deserz &reader) : Op(reader), tensor(deserialize_tensor(reader)) {}
ShapeWrapperOp::ShapeWrapperOp(GraphCore &graph, unsigned long long id, OpDef const *) : Op(graph, id) {}
ShapeWrapperOp::ShapeWrapperOp(GraphCore &graph, unsigned long long id, TensorPtr t)
    : Op(graph, id), tensor(checked_shape(std::move(t))) {}

int ShapeWrapperOp::execute(OpGraph *, OsS) const {
    return 0;
}
Executable::ExecType ShapeWrapperOp::compile(OpGraph &) const {
    return {&Executable::no_op_function, nullptr};
}
int ShapeWrapperOp::prepare(OpIoPtrs const &, bool) {
    return 0;
}
int ShapeWrapperOp::allocate(OpGraph &) {
    return 0;
}
bool ShapeWrapperOp::is_valid() const {
    return true;
}
std::pair<unsigned, unsigned> ShapeWrapperOp::num_inputs_outputs() const {
    return {0, 1};
}
void ShapeWrapperOp::serialize(SerOpsInterface &) const {}
Tensor const *ShapeWrapperOp::get_input_output(unsigned, bool is_input) const {
    return is_input ? nullptr : tensor.get();
}

// --- meta operators ---

int MetaOpBase::prepare(OpIoPtrs const &, bool) {
    return 0;
}

// Works through the virtual num_inputs_outputs and get_input_output, so a derived class that
// overrides those two gets its outputs allocated without an allocate of its own. Without an
// allocator it does nothing and still returns 0, and null outputs are skipped.
int MetaOpBase::allocate(OpGraph &g) {
    const unsigned n_out = num_inputs_outputs().second;
    if (!g.allocator) return 0;
    for (unsigned i = 0; i < n_out; ++i) {
        Tensor const *t = get_input_output(i, false);
        // The outputs are the operator's own; the interface hands them out read-only.
        if (t != nullptr) const_cast<Tensor *>(t)->allocate_func(*g.allocator, 0);
    }
    return 0;
}

bool MetaOpBase::is_valid() const {
    // A derived operator has to override this to be reported as valid.
    return false;
}
std::pair<unsigned, unsigned> MetaOpBase::num_inputs_outputs() const {
    // With no outputs, the loop in allocate has nothing to visit.
    return {0, 0};
}
void MetaOpBase::serialize(SerOpsInterface &) const {}
Tensor const *MetaOpBase::get_input_output(unsigned, bool) const {
    return nullptr;
}
OpPtr MetaOpBase::clone_meta(GraphCore &, unsigned long long) const {
    return {};
}

int SpecialPrepOpBase::get_opdef_name(unsigned long long, string_tag_t &) const {
    // The tag argument is left unwritten, so a caller learns no name from the base version.
    return 0;
}
int SpecialPrepOpBase::special_prep_1() const {
    return 0;
}
int SpecialPrepOpBase::special_prep_2() const {
    return 0;
}
int SpecialPrepOpBase::special_prep_3() const {
    return 0;
}
int SpecialPrepOpBase::special_prep_4() const {
    return 0;
}
int SpecialPrepOpBase::special_prep_5() const {
    return 0;
}

GraphStatus OpHookBase::pre_output_prep(OpIoPtrs const &, Op &) const {
    return 100;
}
GraphStatus OpHookBase::pre_allocate(OpIoPtrs const &, Op &) const {
    return 100;
}

} // namespace kxn
