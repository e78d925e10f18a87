#ifndef KXN_OPS_SHARED_CODE_TABLE_H
#define KXN_OPS_SHARED_CODE_TABLE_H

// The code-to-code rule over every code of an 8-bit input at once, for operators that requantize whole
// buffers of 8-bit codes: an input code can take only 256 values, so its output code is looked up instead of
// computed per element. Entry k is the code for the input code whose byte is k:
//   clamp(nearest(fma(in_scale x float(q - in_offset), out_recip, float(out_offset)))), ties to even,
// a NaN taken as -1 before the clamp (so 0 for unsigned codes), which is the element rule of the
// requantizing copies. The products are formed as the element loops form them; the fused quantizer gives
// the element path's codes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "quant/fma_quantize.h"

namespace kxn::ops {

template <typename Out> struct CodeTable {
    static_assert(sizeof(Out) == 1, "8-bit output codes");
    Out code[256];
    bool identity = false; // every code maps to itself: the values need no change

    // Out and In are the stored element types (signed or unsigned bytes).
    template <typename In>
    void build(float in_scale, std::int32_t in_offset, float out_recip, std::int32_t out_offset) {
        static_assert(sizeof(In) == 1, "8-bit input codes");
        alignas(64) float real[256];
        for (unsigned k = 0; k < 256; ++k) {
            const auto q = static_cast<std::int32_t>(static_cast<In>(static_cast<std::uint8_t>(k)));
            real[k] = in_scale * static_cast<float>(q - in_offset);
        }
        if constexpr (std::is_signed_v<Out>)
            kxn::quantize_f32_to_i8(code, real, 256, out_recip, out_offset);
        else
            kxn::quantize_f32_to_u8(code, real, 256, out_recip, out_offset);
        identity = true;
        for (unsigned k = 0; k < 256; ++k)
            identity = identity && static_cast<std::uint8_t>(code[k]) == k;
    }

    // dst[i] = the code of src[i], for n elements; dst may be src.
    template <typename In> void map(Out *dst, const In *src, std::size_t n) const {
        if (identity) {
            if (static_cast<const void *>(dst) != static_cast<const void *>(src)) std::memcpy(dst, src, n);
            return;
        }
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = code[static_cast<std::uint8_t>(src[i])];
    }
};

} // namespace kxn::ops

#endif
