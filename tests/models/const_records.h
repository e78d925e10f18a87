#ifndef TESTS_SUPPORT_CONST_RECORDS_H
#define TESTS_SUPPORT_CONST_RECORDS_H

// What the composed convolution graphs share: pool places, words as bytes, and tensor records with an
// optional quantization.

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/op_tester.h"

namespace fx::records {

// Tensors start at 256-byte places in their pools.
inline std::uint32_t round_up(std::size_t n) {
    return static_cast<std::uint32_t>((n + 255) / 256 * 256);
}

inline std::vector<std::uint8_t> bytes_of(const std::vector<std::int32_t> &w) {
    std::vector<std::uint8_t> b(w.size() * 4);
    std::memcpy(b.data(), w.data(), b.size());
    return b;
}

inline fx::op::TensorSpec record_of(fx::TensorArg t, bool quantized, float scale, std::int32_t offset,
                                    std::uint32_t pool, std::uint32_t at) {
    if (quantized) t.quant(scale, offset);
    return fx::tensor_record(t, pool, at);
}

} // namespace fx::records

#endif
