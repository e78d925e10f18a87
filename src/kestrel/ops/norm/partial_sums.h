#ifndef KXN_OPS_NORM_PARTIAL_SUMS_H
#define KXN_OPS_NORM_PARTIAL_SUMS_H

// The partial-sums tensor of the quantized instance and group normalizations: per batch b, row t and
// channel d the 64-bit sum of raw codes (S1) and of their squares (S2), each as a low and a high 32-bit
// word at width positions 0-3 of row (b, t). Every tensor is addressed with its own dims, so a reader
// checks that the positions it reads or writes lie inside each one: the counts come with the graph.

#include <cstdint>

#include "code_op.h"
#include "kxn/log.h"

namespace kxn::instnorm {

struct Sums {
    std::uint64_t s1 = 0, s2 = 0;
};

// Flat element (b, h, w, d) of a tensor of current dims D.
template <typename T>
std::uint64_t flat_at(const T &t, std::uint64_t b, std::uint64_t h, std::uint64_t w, std::uint64_t d) {
    return ((b * t.dim(1) + h) * t.dim(2) + w) * t.dim(3) + d;
}

// t holds `width` positions of `rows` rows of `depth` channels for `batches` batches inside its storage.
template <typename T>
bool holds_rows(const char *file, const char *what, const T &t, std::uint64_t batches, std::uint64_t rows,
                std::uint64_t width, std::uint64_t depth) {
    if (batches == 0 || rows == 0 || depth == 0) return true;
    const bool ok = t.dim(0) >= batches && t.dim(1) >= rows && t.dim(2) >= width && t.dim(3) >= depth &&
                    kxn::codeop::current_elements(t) <= kxn::codeop::storage_elements(t);
    if (!ok)
        NN_LOG_ERROR("%s:%d::ERROR:%s of dims %ux%ux%ux%u cannot hold %llu batches x %llu rows x %llu x %llu\n", file,
                     __LINE__, what, t.dim(0), t.dim(1), t.dim(2), t.dim(3), static_cast<unsigned long long>(batches),
                     static_cast<unsigned long long>(rows), static_cast<unsigned long long>(width),
                     static_cast<unsigned long long>(depth));
    return ok;
}

template <typename T> Sums read_sums(const T &t, std::uint64_t b, std::uint64_t row, std::uint64_t d) {
    const auto *w = static_cast<const std::uint32_t *>(t.storage);
    const auto word = [&](unsigned k) { return std::uint64_t(w[flat_at(t, b, row, k, d)]); };
    return {word(0) | word(1) << 32, word(2) | word(3) << 32};
}
template <typename T> void write_sums(T &t, std::uint64_t b, std::uint64_t d, const Sums &s) {
    auto *w = static_cast<std::uint32_t *>(t.storage);
    w[flat_at(t, b, 0, 0, d)] = static_cast<std::uint32_t>(s.s1);
    w[flat_at(t, b, 0, 1, d)] = static_cast<std::uint32_t>(s.s1 >> 32);
    w[flat_at(t, b, 0, 2, d)] = static_cast<std::uint32_t>(s.s2);
    w[flat_at(t, b, 0, 3, d)] = static_cast<std::uint32_t>(s.s2 >> 32);
}

} // namespace kxn::instnorm

#endif
