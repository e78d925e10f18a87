// Building the requantize words from quantization parameters, and the rule for skipping the kernel.

#include <bit>
#include <cstdint>

#include "common/requant.h"

namespace kxn {

std::uint32_t requant_scale_word(float r) {
    // Adding 0x100 to the bits rounds the fraction to 14 bits, half up; a carry raises the exponent.
    const std::uint32_t b = std::bit_cast<std::uint32_t>(r) + 0x100u;
    const int e = static_cast<int>((b >> 23) & 0xFFu);
    unsigned lsh = 0, rsh = 0;
    if (e > 126) {
        lsh = static_cast<unsigned>(e - 126);
    } else if (e < 126) {
        lsh = static_cast<unsigned>(e - 119 < 0 ? 0 : (e - 119 > 6 ? 6 : e - 119));
        rsh = lsh + static_cast<unsigned>(126 - e);
    }
    const std::uint32_t mant = 0x4000u | ((b >> 9) & 0x3FFFu);
    return mant | (rsh & 0xFFu) << 16 | (lsh & 0xFFu) << 24;
}

RequantWords make_requant_words(float in_scale, std::int32_t in_offset, float out_scale_recip,
                                std::int32_t out_offset) {
    const float r = in_scale * out_scale_recip;
    return {requant_scale_word(r), requant_offset_word(out_offset, in_offset)};
}

bool requant_should_skip(float r, std::int32_t in_offset, std::int32_t out_offset, bool sixteen_bit) {
    if (in_offset != out_offset) return false;
    return sixteen_bit ? (r > 0.99995f && r < 1.00005f) : (r > 0.995f && r < 1.005f);
}

bool requant_words_exact(RequantWords w, bool sixteen_bit) {
    const requant_detail::Parms p = requant_detail::decode(w.scale, w.offset, sixteen_bit);
    if (p.lsh > 6) return false;
    if (p.rsh >= 31) return p.out_offset == 0;
    const std::int64_t o = p.out_offset * (std::int64_t(1) << p.rsh);
    return sixteen_bit ? o < (std::int64_t(1) << 31) : o < (std::int64_t(1) << 15);
}

} // namespace kxn
