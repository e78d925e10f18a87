#ifndef KXN_OPS_CONV_FP16_CONV_H
#define KXN_OPS_CONV_FP16_CONV_H

// The fp16 convolution layer's kernel table: the entries the operators reach, resolved by name through the
// active table. Tests put a recording table in place; the engine's is the fp16 kernel family's own.

#include <cstddef>
#include <string_view>

#include "teml/teml_f16.h"

class Op;

namespace kxn::conv {

struct Fp16KernelTable {
    const teml_f16_entry *entries = nullptr;
    std::size_t count = 0;
};
const Fp16KernelTable &active_fp16_kernel_table();
// Replaces the active table (null: the family's own) and answers the previous one.
const Fp16KernelTable *set_active_fp16_kernel_table(const Fp16KernelTable *t);

// The fp16 convolution operators' parameter block (null for any other operator).
const fp16::conv_params *fp16_conv_parameter_block(const ::Op &op);

} // namespace kxn::conv

#endif
