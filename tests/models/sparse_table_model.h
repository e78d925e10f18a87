#ifndef TESTS_SUPPORT_SPARSE_TABLE_MODEL_H
#define TESTS_SUPPORT_SPARSE_TABLE_MODEL_H

// The point-cloud site tables as the tests model them: the home slot and step of a key in S slots, and the
// table built by placing keys in order, each at the first empty slot of its probe sequence — what every table
// builder must give. Written from the table's rules, not from the operators' code.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fx::sparse {

inline std::uint32_t home(std::int32_t k, std::uint32_t S) {
    unsigned log2s = 0;
    while ((1u << log2s) < S)
        ++log2s;
    return log2s == 0 ? 0 : (std::uint32_t(k) * 0x9E3779B1u) >> (32 - log2s);
}

// longest, when given, receives the largest distance of a key from its home slot.
inline std::vector<std::int32_t> placed(const std::vector<std::int32_t> &keys, std::uint32_t S,
                                        std::uint32_t *longest = nullptr) {
    std::vector<std::int32_t> t(S, -1);
    std::uint32_t far = 0;
    for (std::int32_t k : keys) {
        if (k == -1 || std::find(t.begin(), t.end(), k) != t.end()) continue;
        std::uint32_t s = home(k, S), d = 0;
        while (t[s] != -1) {
            s = (s + (home(k, S) | 1)) % S;
            ++d;
        }
        t[s] = k;
        far = std::max(far, d);
    }
    if (longest) *longest = far;
    return t;
}

} // namespace fx::sparse

#endif
