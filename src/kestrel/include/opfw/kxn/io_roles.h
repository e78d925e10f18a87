#ifndef KXN_IO_ROLES_H
#define KXN_IO_ROLES_H

// What an operator class promises about its operands, for the executor's fusion of a graph input's whole
// copy into the operator that reads the copy, and of a graph output's copy into the operator that writes
// what is copied. Classes enter their roles through their registration hook;
// the executor asks by the operator's dynamic class.

#include <typeinfo>

class Op;

namespace kxn {

enum class IoRole : unsigned {
    // Copies graph input k (its selector operand 0) whole into output 0; code for code when the two tensors
    // have one type, quantization and dims.
    whole_input_copy = 1u,
    // Reads its flat inputs through their storage pointer and current dims only, never writes them, and
    // keeps no pointer to them between executions.
    flat_reader = 2u,
    // Copies its flat input 0 whole into graph output k (selector operand 2): the input's current dims'
    // bytes, from the start of the caller's buffer.
    whole_output_copy = 4u,
    // Writes every element of its flat output 0, and nothing else, when its input 0 has as many elements;
    // reads its inputs only; fails only before it writes.
    whole_flat_writer = 8u,
};

void register_io_role(const std::type_info &type, IoRole role);
bool has_io_role(const Op &op, IoRole role);

// A registration hook (op_entry's third argument) that enters class T with role R.
template <typename T, IoRole R> int io_role_hook() {
    register_io_role(typeid(T), R);
    return 0;
}

} // namespace kxn

#endif
