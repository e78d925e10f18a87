// Package simple ops and the wrapper that runs them as engine operators.

#include "kxn/simple_op.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>
#include <stdexcept>
#include <typeindex>

#include "kxn/arena_place.h"
#include "kxn/deserz.h"
#include "kxn/graph_core.h"
#include "kxn/tensor.h"

namespace kxn {

namespace {

// An array of bytes at align: from the reader's pre-reserved area when it fits there, else a plain-data
// slot of the arena (it goes with the arena).
void *reserve_array(Deserz &d, std::size_t bytes, std::size_t align) {
    if (void *p = take_dcrate_out(d, bytes, align)) return p;
    Crate &c = reader_crate(d);
    std::unique_lock<std::recursive_mutex> lock(crate_fallback_mutex(), std::defer_lock);
    if (!d.is_owner()) lock.lock();
    const Crate::recposn pos = c.add_record_slot(static_cast<unsigned>(bytes), static_cast<unsigned>(align));
    c.install_dtor(pos, nullptr);
    return pos.addr;
}

void *reserve_graph_array(GraphCore &g, std::size_t bytes, std::size_t align) {
    Crate *c = graph_crate(g);
    if (c == nullptr) throw std::logic_error("graph without a record arena");
    const Crate::recposn pos = c->add_record_slot(static_cast<unsigned>(bytes), static_cast<unsigned>(align));
    c->install_dtor(pos, nullptr);
    return pos.addr;
}

template <typename Reserve>
void make_arrays(CrateVec<Tensor const *> &inputs, CrateVec<TensorPtr> &outputs, unsigned n, unsigned m,
                 Reserve reserve) {
    if (n > 0) {
        auto *a = static_cast<Tensor const **>(reserve(sizeof(Tensor const *) * std::size_t(n), alignof(Tensor *)));
        std::fill_n(a, n, nullptr);
        inputs = {a, n};
    }
    if (m > 0) {
        auto *a = static_cast<TensorPtr *>(reserve(sizeof(TensorPtr) * std::size_t(m), alignof(TensorPtr)));
        for (unsigned k = 0; k < m; ++k)
            ::new (static_cast<void *>(a + k)) TensorPtr();
        outputs = {a, m};
    }
}

void release_outputs(CrateVec<TensorPtr> &outputs) {
    for (std::uint32_t k = outputs.count; k-- > 0;)
        outputs.data[k].reset();
}

} // namespace

// --- SimpleOpBase ---

SimpleOpBase::~SimpleOpBase() {
    release_chain(next);
}

void SimpleOpBase::release_chain(std::unique_ptr<SimpleOpBase> &head) {
    while (head != nullptr) {
        std::unique_ptr<SimpleOpBase> node = std::move(head);
        head = std::move(node->next);
        node.reset(); // its own next is null now: no recursion
    }
}

// --- SimpleOpWrapper ---

SimpleOpWrapper::SimpleOpWrapper(Deserz &d, std::unique_ptr<SimpleOpBase> op) : Op(d) {
    if (op == nullptr) throw std::invalid_argument("no simple op to wrap");
    if (d.graph == nullptr) throw std::logic_error("reader without a graph");
    simple_op = op.get();
    d.graph->simpleop_retain(std::move(op));
    const unsigned n = simple_op->num_inputs();
    const unsigned m = simple_op->num_outputs();
    // The always-present word, a reference per input and at least a word per output record: counts the
    // stream cannot hold are refused before they size anything.
    if (4 * (1 + std::uint64_t(n) + m) > d.remaining_bytes()) Deserz::throw_underflow();
    make_arrays(inputs, outputs, n, m, [&d](std::size_t b, std::size_t a) { return reserve_array(d, b, a); });
    (void)d.next_word();
    try {
        d.deserialize_tensor_refs(d.owner->tensors, inputs.data, n);
        for (unsigned k = 0; k < m; ++k)
            outputs.data[k] = deserialize_tensor(d);
    } catch (...) {
        release_outputs(outputs);
        throw;
    }
}

SimpleOpWrapper::SimpleOpWrapper(OpIoPtrs const &io, unsigned long long id, std::unique_ptr<SimpleOpBase> op)
    : Op(*io.graph, id) {
    if (op == nullptr) throw std::invalid_argument("no simple op to wrap");
    simple_op = op.get();
    io.graph->simpleop_retain(std::move(op));
    GraphCore &g = *io.graph;
    make_arrays(inputs, outputs, simple_op->num_inputs(), simple_op->num_outputs(),
                [&g](std::size_t b, std::size_t a) { return reserve_graph_array(g, b, a); });
    simple_op->setup();
}

SimpleOpWrapper::~SimpleOpWrapper() {
    release_outputs(outputs);
}

int SimpleOpWrapper::execute(OpGraph *, OsS) const {
    return simple_op->execute(inputs.data, inputs.count, outputs.data, outputs.count);
}

int SimpleOpWrapper::prepare(OpIoPtrs const &, bool) {
    return 0;
}

int SimpleOpWrapper::allocate(OpGraph &graph) {
    if (graph.allocator == nullptr) return 0;
    for (std::uint32_t k = 0; k < outputs.count; ++k)
        if (outputs.data[k] != nullptr) outputs.data[k]->allocate_func(*graph.allocator, 0);
    return 0;
}

int SimpleOpWrapper::set_input(unsigned i, Tensor const *t) {
    if (i >= inputs.count) throw std::range_error("cratevec");
    inputs.data[i] = t;
    return 1;
}

bool SimpleOpWrapper::is_valid() const {
    return true;
}

std::pair<unsigned, unsigned> SimpleOpWrapper::num_inputs_outputs() const {
    return {inputs.count, outputs.count};
}

unsigned SimpleOpWrapper::get_op_flags() const {
    const OpInfoRecord *r = op_info_map_lookup(std::type_index(simple_op->dynamic_type()));
    return r != nullptr ? static_cast<unsigned>(r->flags) : 0;
}

const char *SimpleOpWrapper::get_description() const {
    return "";
}

void SimpleOpWrapper::enumerate_blocks(MemBlockEnumerator &e, bool inputs_side) const {
    if (inputs_side)
        enumerate_op_input_blocks(e, inputs.data, inputs.count);
    else
        enumerate_op_output_blocks(e, outputs.data, outputs.count);
}

void SimpleOpWrapper::serialize(SerOpsInterface &s) const {
    s.serialize_io(this, inputs.count, inputs.data, outputs.count, outputs.data, 3);
}

Tensor const *SimpleOpWrapper::get_input_output(unsigned i, bool is_input) const {
    // Past the counts answers "none" rather than reading beyond the arrays.
    if (is_input) return i < inputs.count ? inputs.data[i] : nullptr;
    return i < outputs.count ? outputs.data[i].get() : nullptr;
}

int SimpleOpWrapper::swap_output(unsigned i, TensorPtr &other) {
    if (i >= outputs.count) return 0;
    TensorPtr &mine = outputs.data[i];
    if (other != nullptr && mine != nullptr) return 0;
    mine.swap(other);
    return 1;
}

void *deserialize_simple_op_wrapper(void *place, Deserz &d, std::unique_ptr<SimpleOpBase> op) {
    return ::new (place) SimpleOpWrapper(d, std::move(op));
}

OpPtr simple_op_wrapper_factory(OpIoPtrs const &io, unsigned long long id, SimpleOpFactoryFn factory) {
    if (factory == nullptr || io.graph == nullptr || io.full_graph == nullptr) return OpPtr(nullptr);
    std::unique_ptr<SimpleOpBase> op = factory(io.n_inputs, io.n_outputs, io.inputs, io.outputs, *io.full_graph);
    if (op == nullptr) return OpPtr(nullptr);
    return OpPtr(new SimpleOpWrapper(io, id, std::move(op)), DeleterWithDisable<Op>(false));
}

} // namespace kxn
