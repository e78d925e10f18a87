// The fp16 softmax element loops: the scalar forms with the branch-free conversions, for the targets
// without half-precision conversion instructions.

#include <cstdint>

#include "softmax_f16/softmax_f16.h"

namespace kxn::f16smax::loops {

void softmax_hf_row(std::uint16_t *out, const std::uint16_t *in, float beta, std::uint32_t depth) {
    softmax_row<LoopConvert>(out, in, beta, depth);
}
void logsoftmax_hf_row(std::uint16_t *out, const std::uint16_t *in, float beta, std::uint32_t depth) {
    logsoftmax_row<LoopConvert>(out, in, beta, depth);
}
void softmax_hf_crouton(void *const *out_pos, void *const *in_pos, float beta_log2e, std::uint32_t depth,
                        std::uint32_t row_sel) {
    crouton_row<LoopConvert>(out_pos, in_pos, beta_log2e, depth, row_sel);
}
void softmax_hf_crouton_d4(void *out_block, const void *in_block, float beta_log2e, std::uint32_t depth,
                           std::uint32_t rows) {
    crouton_d4<LoopConvert>(out_block, in_block, beta_log2e, depth, rows);
}

} // namespace kxn::f16smax::loops
