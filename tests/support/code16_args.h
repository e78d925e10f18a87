#ifndef TESTS_SUPPORT_CODE16_ARGS_H
#define TESTS_SUPPORT_CODE16_ARGS_H

// Operands of the suites of operators on 16-bit codes: random codes of a quantization whose first elements
// are the codes where such functions turn, an output of a quantization, and a reference that maps each
// input code to the output code at the same index.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/op_tester.h"
#include "support/rng.h"

namespace fx::code16 {

struct Quant {
    float scale;
    std::int32_t offset;
};

// Random codes; the first are the offset itself and its neighbours, the ends of the range, then `more`.
inline fx::TensorArg random_codes(const std::string &code, const std::vector<std::uint32_t> &dims, Quant q,
                                  support::Rng &rng, std::initializer_list<std::uint16_t> more = {}) {
    fx::TensorArg t(code, dims);
    t.quant(q.scale, q.offset);
    std::vector<std::uint16_t> v(t.elements());
    for (auto &x : v)
        x = static_cast<std::uint16_t>(rng());
    std::vector<std::uint16_t> special = {static_cast<std::uint16_t>(q.offset),
                                          static_cast<std::uint16_t>(q.offset + 1),
                                          static_cast<std::uint16_t>(q.offset - 1), 0, 65535};
    special.insert(special.end(), more);
    for (std::size_t i = 0; i < v.size() && i < special.size(); ++i)
        v[i] = special[i];
    return t.data(v);
}

inline fx::TensorArg out16(const std::string &code, const std::vector<std::uint32_t> &dims, Quant q) {
    return fx::TensorArg(code, dims).quant(q.scale, q.offset);
}

// Each output code from the input code at the same index.
using Lane = std::function<std::uint16_t(std::uint16_t)>;
inline fx::OpTester::Reference lanewise(Lane f) {
    return [f](const std::vector<fx::TensorArg> &in, std::vector<fx::TensorArg> &out) {
        std::vector<std::uint16_t> v(out[0].elements());
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = f(in[0].get<std::uint16_t>(i));
        out[0].data(v);
    };
}

} // namespace fx::code16

#endif
