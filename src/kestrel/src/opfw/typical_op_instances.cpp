// The members of the fixed-arity I/O base and its instances.

#include <stdexcept>

#include "kxn/typical_op.h"

namespace kxn {

template <unsigned NO, unsigned NI> TypicalOpIoBase<NO, NI>::TypicalOpIoBase(Deserz &d) : TypicalOpUtil(d) {
    // If a record fails half-way, the outputs read so far are released by the members' destructors.
    do_deserialize(d, NI, inputs.data(), NO, outputs.data());
}

template <unsigned NO, unsigned NI> TypicalOpIoBase<NO, NI>::~TypicalOpIoBase() {
    for (unsigned k = NO; k-- > 0;)
        outputs[k].reset();
}

template <unsigned NO, unsigned NI> int TypicalOpIoBase<NO, NI>::allocate(OpGraph &graph) {
    if constexpr (NO == 0) {
        return 0;
    } else {
        return do_allocate(graph, NO, outputs.data());
    }
}

template <unsigned NO, unsigned NI> int TypicalOpIoBase<NO, NI>::set_input(unsigned i, Tensor const *t) {
    // The texts are those of the array's own range check, without the index details.
    if constexpr (NI == 0) {
        (void)i;
        (void)t;
        throw std::out_of_range("array<T, 0>::at");
    } else {
        if (i >= NI) throw std::out_of_range("array::at");
        inputs[i] = t;
        return 1;
    }
}

template <unsigned NO, unsigned NI> bool TypicalOpIoBase<NO, NI>::is_valid() const {
    return true;
}

template <unsigned NO, unsigned NI> std::pair<unsigned, unsigned> TypicalOpIoBase<NO, NI>::num_inputs_outputs() const {
    return {NI, NO};
}

template <unsigned NO, unsigned NI>
void TypicalOpIoBase<NO, NI>::enumerate_blocks(MemBlockEnumerator &e, bool inputs_side) const {
    if (inputs_side)
        enumerate_op_input_blocks(e, inputs.data(), NI);
    else
        enumerate_op_output_blocks(e, outputs.data(), NO);
}

template <unsigned NO, unsigned NI> void TypicalOpIoBase<NO, NI>::serialize(SerOpsInterface &s) const {
    s.serialize_io(this, NI, inputs.data(), NO, outputs.data(), 0);
}

template <unsigned NO, unsigned NI>
Tensor const *TypicalOpIoBase<NO, NI>::get_input_output(unsigned i, bool is_input) const {
    // Callers are meant to stay below the counts; one that does not gets "none" rather than a read past
    // the arrays.
    if (is_input) {
        if constexpr (NI > 0)
            if (i < NI) return inputs[i];
    } else {
        if constexpr (NO > 0)
            if (i < NO) return outputs[i].get();
    }
    return nullptr;
}

template <unsigned NO, unsigned NI> int TypicalOpIoBase<NO, NI>::swap_output(unsigned i, TensorPtr &other) {
    if constexpr (NO == 0) {
        (void)i;
        (void)other;
        return 0;
    } else {
        if (i >= NO) return 0;
        TensorPtr &mine = outputs[i];
        // Only an empty side may be exchanged: two live tensors stay where they are.
        if (other != nullptr && mine != nullptr) return 0;
        mine.swap(other);
        return 1;
    }
}

} // namespace kxn

#define KXN_TYPICAL_OP_INSTANTIATE(no, ni) template class kxn::TypicalOpIoBase<no, ni>;
KXN_TYPICAL_OP_INSTANCES(KXN_TYPICAL_OP_INSTANTIATE)
#undef KXN_TYPICAL_OP_INSTANTIATE
