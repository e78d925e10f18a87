#ifndef KXN_OPS_CONV_CONV_KERNEL_CHOICE_H
#define KXN_OPS_CONV_CONV_KERNEL_CHOICE_H

// Which matrix-unit kernel a convolution calls: one choice for the compile step and the per-batch worker
// alike, from the operator's class, the weight-format flag word and what the setup wrote.

#include <cstdint>
#include <string_view>

namespace kxn::conv {

// The six implementations of the convolution family.
enum class ConvImplKind : std::uint8_t {
    quant,       // stride 1, earlier-generation kernels, flag tensor
    quant_v73,   // stride 1, v73 kernels, flag tensor and controls
    quant_lp,    // low-precision 1x1 with an auxiliary 16-bit input
    stride2,     // stride 2 without a flag tensor
    stride2_v68, // stride 2 with a flag tensor
    stride2_v73, // stride 2, v73 kernels, flag tensor and controls
};

constexpr bool is_stride2(ConvImplKind k) {
    return k == ConvImplKind::stride2 || k == ConvImplKind::stride2_v68 || k == ConvImplKind::stride2_v73;
}
constexpr bool has_flag_input(ConvImplKind k) {
    return k != ConvImplKind::stride2;
}
constexpr bool has_controls(ConvImplKind k) {
    return k == ConvImplKind::quant_v73 || k == ConvImplKind::quant_lp || k == ConvImplKind::stride2_v73;
}

struct KernelChoiceArgs {
    ConvImplKind kind = ConvImplKind::quant;
    bool sixteen_bit = false;        // 16-bit activations
    bool sparse = false;             // bit 4 of weights_addr
    std::uint32_t flags = 0;         // the weight-format flag word F
    unsigned fh = 1, fw = 1;         // filter height and width
    std::uint32_t top_pad_phase = 0; // stride-1 setups: (-top pad) mod 8
    std::uint32_t kernel_flags = 0;  // teml word 12
};

// The name of the kernel the class calls; empty for the low-precision class, whose kernels its own compile
// step names.
std::string_view choose_kernel(const KernelChoiceArgs &a);

} // namespace kxn::conv

#endif
