#ifndef KXN_ASM_TEML_DIL_CONV_PARAMS_H
#define KXN_ASM_TEML_DIL_CONV_PARAMS_H

// The parameter block of the dilated convolutions (quantized and fp16): what the dilated kernels read, in
// this order. Addresses are pointer-width, the other fields 32-bit words.

#include <cstdint>

#include "teml/teml.h"

namespace kxn {

// Tap entries the table holds (column entries, then row entries).
inline constexpr unsigned dil_conv_tap_entries = 128;

struct dil_conv_params {
    std::uintptr_t weights_addr; // weight element (0, 0, 0, 0), padding offsets applied
    std::uintptr_t bias_addr;    // data of the bias-and-scale tensor
    conv_in_desc in;             // its word 5 holds the valid input depth
    conv_out_desc out;
    teml_params teml;
    std::uint32_t reserved0;
    std::uintptr_t controls_addr; // the v73 forms' controls, else 0
    std::uint32_t reserved1;
    // The tap table: fw column entries, fh row entries, then room up to 128 entries of two words each.
    std::int32_t taps[2 + 2 * dil_conv_tap_entries];
};

} // namespace kxn

#endif
