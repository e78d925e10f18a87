#ifndef KXN_OPS_SPACE_SPACE_TO_BATCH_H
#define KXN_OPS_SPACE_SPACE_TO_BATCH_H

// Which space-to-batch kernel serves a crouton input: by element size, block and the input's top and left
// pad offsets inside its first block (ph mod 8, and pw mod 8 or mod 4).

#include <cstdint>

namespace kxn::space_ops {

enum class S2bKernel { general_b, two_b, general_h, two_h, square4, square8, square16, square24 };

// The origin code of the input's first valid element inside its block.
constexpr std::uint32_t s2b_start(unsigned element_bytes, unsigned ph, unsigned pw) {
    return element_bytes == 1 ? (ph % 8) * 8 + pw % 8 : (ph % 8) * 4 + pw % 4;
}

constexpr S2bKernel s2b_kernel_for(unsigned element_bytes, unsigned bh, unsigned bw, unsigned ph, unsigned pw) {
    const bool two = bh == 2 && bw == 2;
    if (element_bytes == 1)
        return two && (pw % 8 >= 4 || (ph % 8 == 0 && pw % 8 == 0)) ? S2bKernel::two_b : S2bKernel::general_b;
    const std::uint32_t start = s2b_start(2, ph, pw);
    if (two) return start == 0 || pw % 4 == 3 ? S2bKernel::two_h : S2bKernel::general_h;
    if (bh == bw && start == 0) switch (bh) {
        case 4:
            return S2bKernel::square4;
        case 8:
            return S2bKernel::square8;
        case 16:
            return S2bKernel::square16;
        case 24:
            return S2bKernel::square24;
        default:
            break;
        }
    return S2bKernel::general_h;
}

} // namespace kxn::space_ops

#endif
