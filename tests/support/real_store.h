#ifndef TESTS_SUPPORT_REAL_STORE_H
#define TESTS_SUPPORT_REAL_STORE_H

// A model's real result stored as the output's type stores a float: as it is in float outputs, rounded
// to nearest even in fp16 ones, and as the nearest code of the output's quantization (NaN as code 0)
// clamped to the code range in quantized ones.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kxn/float16.h"
#include "support/op_tester.h"

namespace fx {

inline void store_real(TensorArg &out, std::size_t o, double v) {
    const float a = static_cast<float>(v);
    if (out.facts().dtype == DType::Float32) {
        out.set<float>(o, a);
    } else if (out.facts().dtype == DType::Float16) {
        out.set<std::uint16_t>(o, Float16(a).bits);
    } else {
        const double top = out.facts().element_bytes == 1 ? 255 : 65535;
        const double q = std::nearbyint(std::fma(a, 1.0f / out.scale(), float(out.offset())));
        const double code = std::isnan(q) ? 0 : std::min(top, std::max(0.0, q));
        if (out.facts().element_bytes == 1)
            out.set<std::uint8_t>(o, static_cast<std::uint8_t>(code));
        else
            out.set<std::uint16_t>(o, static_cast<std::uint16_t>(code));
    }
}

} // namespace fx

#endif
