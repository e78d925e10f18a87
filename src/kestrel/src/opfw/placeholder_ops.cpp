// Placeholder operators: they compute nothing and only own outputs, which get memory like the outputs of
// any other operator. They are registered with the block zapper.

#include "kxn/block_zap.h"
#include "kxn/deserz.h"

namespace kxn {

DummyOpBase::DummyOpBase(Deserz &reader) : MetaOpBase(reader), output0(deserialize_tensor(reader)) {}

int DummyOpBase::execute(OpGraph *, OsS) const {
    return 0;
}
Executable::ExecType DummyOpBase::compile(OpGraph &) const {
    return {&Executable::no_op_function, nullptr};
}
std::pair<unsigned, unsigned> DummyOpBase::num_inputs_outputs() const {
    return {0, 1};
}
unsigned DummyOpBase::get_op_flags() const {
    return 4096;
}
void DummyOpBase::serialize(SerOpsInterface &s) const {
    Tensor const *const outputs[1] = {output0.get()};
    s.serialize_outputs(1, outputs);
}
Tensor const *DummyOpBase::get_input_output(unsigned index, bool is_input) const {
    return !is_input && index == 0 ? output0.get() : nullptr;
}
int DummyOpBase::swap_output(unsigned, TensorPtr &) {
    return 0;
}

template <unsigned N> DummyOp<N>::DummyOp(Deserz &reader) : DummyOpBase(reader) {
    for (TensorPtr &t : more_outputs)
        t = deserialize_tensor(reader);
}

template <unsigned N> std::pair<unsigned, unsigned> DummyOp<N>::num_inputs_outputs() const {
    return {0, N};
}

template <unsigned N> void DummyOp<N>::serialize(SerOpsInterface &s) const {
    Tensor const *outputs[N] = {output0.get()};
    for (unsigned i = 1; i < N; ++i)
        outputs[i] = more_outputs[i - 1].get();
    s.serialize_outputs(N, outputs);
}

template <unsigned N> Tensor const *DummyOp<N>::get_input_output(unsigned index, bool is_input) const {
    if (is_input || index >= N) return nullptr;
    return index == 0 ? output0.get() : more_outputs[index - 1].get();
}

template class DummyOp<2>;
template class DummyOp<3>;

} // namespace kxn
