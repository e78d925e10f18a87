#ifndef KXN_ASM_TEML_CORE_H
#define KXN_ASM_TEML_CORE_H

// The host core behind the integer convolution entries (private to the family).

#include <cstdint>

#include "teml/teml.h"

namespace kxn::teml_core {

enum class generation : std::uint8_t { earlier, v73 };

struct call {
    const char *name;
    teml_body body;
    generation gen;
    const conv_out_desc *out;
    const conv_in_desc *in;
    std::uintptr_t weights;
    std::uintptr_t bias;
    const teml_params *params;
    const std::int32_t *controls; // null for the earlier generation
};

// Computes one image, or refuses: -1 with nothing written and the block's one log line.
int run(const call &c);

// Logs the refusal of an entry once per parameter block and answers -1.
int refuse(const char *name, const teml_params *params, const char *why);

} // namespace kxn::teml_core

#endif
