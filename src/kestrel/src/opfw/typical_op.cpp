// What every fixed-arity operator shares: reading the I/O part of its record, and the graph-building
// operations that this execute-only engine does not offer.

#include "kxn/typical_op.h"

#include "kxn/deserz.h"

namespace kxn {

namespace {
// What building an operator's outputs answers here: not available.
constexpr int kNotAvailable = 255;
} // namespace

TypicalOpUtil::~TypicalOpUtil() = default;

const char *TypicalOpUtil::get_description() const {
    return "";
}

void TypicalOpUtil::do_deserialize(Deserz &d, unsigned n_in, Tensor const **inputs, unsigned n_out,
                                   TensorPtr *outputs) {
    // Streams without class index carry one word here that nothing reads.
    if (!d.class_index_present) d.next_word();
    d.deserialize_tensor_refs(d.owner->tensors, inputs, n_in);
    // The pointer and the disable flag both move in: the reader decided who owns the tensor.
    for (unsigned k = 0; k < n_out; ++k)
        outputs[k] = deserialize_tensor(d);
}

int TypicalOpUtil::do_allocate(OpGraph &, unsigned, TensorPtr *) {
    return kNotAvailable;
}
int TypicalOpUtil::assign_input_pointers(OpIoPtrs const &, unsigned, Tensor const **) {
    return kNotAvailable;
}
int TypicalOpUtil::output_create(OpIoPtrs const &, unsigned, TensorPtr *, OutputFactoryFn const *) {
    return kNotAvailable;
}
int TypicalOpUtil::output_allocate(OpIoPtrs const &, unsigned, TensorPtr *, OutputFactoryFn const *) {
    return kNotAvailable;
}
int TypicalOpUtil::output_scratch_create(OpGraph &, unsigned, TensorPtr *, OutputFactoryFn const *,
                                         dt_rank_pair const *) {
    return kNotAvailable;
}
int TypicalOpUtil::output_allocate_with_scratch(OpIoPtrs const &, unsigned, unsigned, TensorPtr *,
                                                OutputFactoryFn const *, dt_rank_pair const *) {
    return kNotAvailable;
}

} // namespace kxn
