#ifndef TESTS_SUPPORT_LAYOUT_MOVES_H
#define TESTS_SUPPORT_LAYOUT_MOVES_H

// What the tests of layout-changing operators (format conversions, flattens, reshapes) expect: the codes
// of the input, in row-major order, under the output's code and dims.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/op_tester.h"

namespace fx {

inline std::size_t element_count(const std::vector<std::uint32_t> &dims) {
    std::size_t n = 1;
    for (std::uint32_t v : dims)
        n *= v;
    return n;
}

// t's codes under another code and dims, with t's quantization where the code has one.
inline TensorArg moved(const TensorArg &t, const std::string &code, const std::vector<std::uint32_t> &dims) {
    TensorArg o(code, dims);
    if (o.facts().quantized) o.quant(t.scale(), t.offset());
    return o.bytes(t.raw());
}

} // namespace fx

#endif
