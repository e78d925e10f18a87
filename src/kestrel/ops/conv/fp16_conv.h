#ifndef KXN_OPS_CONV_FP16_CONV_H
#define KXN_OPS_CONV_FP16_CONV_H

// The fp16 convolution layer's kernel table: the entries the operators reach, resolved by name through the
// active table. Tests put a recording table in place; the engine's is the fp16 kernel family's own.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kxn/concrete_tensor.h"
#include "teml/teml_f16.h"

class Op;

namespace kxn {
class OpGraph;
}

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

// The pieces the fp16 convolutions share (the plain layer and the dilated one).
using F16Act = ConcreteTensor<Tdefs::F16Crouton_TCM>;
// The entry of that name in the active table, or null.
const teml_f16_entry *fp16_kernel_entry(const char *name);
// One image through e; where graph runs in an environment with vector workers and e is the family's own, the
// image's output block rows are spread over them.
int call_fp16_kernel(const teml_f16_entry &e, const conv_out_desc *out, const conv_in_desc *in, std::uintptr_t weights,
                     std::uintptr_t bias, const teml_params *params, const std::int32_t *controls,
                     const std::int32_t *taps, OpGraph *graph);
// The descriptors of one image from the tables' first entries: at stride 1 the input's columns and rows count
// from its first block's origin and its depth is rounded up to 32; at stride 2 the valid extent as it is.
void fill_fp16_descriptors(conv_in_desc &id, conv_out_desc &od, const F16Act &out, const F16Act &in, bool stride2);
// The host record the fp16 kernels read after the teml words: geometry, weight form (packed or blocked, the
// fold width, the group width G of a grouped convolution, 0 for none), and the sizes of the streams from the
// addresses given.
struct Fp16Streams {
    std::uintptr_t weights = 0, bias = 0, controls = 0;
};
void fill_fp16_host_record(teml_params &t, const F16Act &out, const F16Act &in, const Tensor &w, bool packed,
                           std::uint32_t fold, const Tensor &bias, const Tensor *controls, const Fp16Streams &s,
                           std::uint32_t stride, std::uint32_t group);

} // namespace kxn::conv

#endif
