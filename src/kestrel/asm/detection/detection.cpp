// The detection kernels on the host. The prefix sum scans 32-word blocks in registers (shifts of 1, 2, 4,
// 8 and 16 words, then the previous block's last word as carry), which g++ vectorises; the counting sort
// clears and prefix-sums its 288-counter histogram with the same whole-block loops.

#include <cstdint>
#include <cstring>

#include "detection/detection.h"

namespace {

constexpr int kBlock = 32;

// One block scanned in place, carry added; returns the block's last word.
inline std::uint32_t scan_block(std::uint32_t *v, std::uint32_t carry) {
    for (int shift = 1; shift < kBlock; shift *= 2) {
        std::uint32_t t[kBlock];
        for (int i = 0; i < kBlock; ++i)
            t[i] = i >= shift ? v[i - shift] : 0u;
        for (int i = 0; i < kBlock; ++i)
            v[i] += t[i];
    }
    for (int i = 0; i < kBlock; ++i)
        v[i] += carry;
    return v[kBlock - 1];
}

} // namespace

extern "C" void vexa_prefix_sum_words(std::int32_t *words, std::int32_t n) {
    if (n <= 0) return;
    std::uint32_t carry = 0;
    std::int32_t i = 0;
    alignas(128) std::uint32_t v[kBlock];
    for (; i + kBlock <= n; i += kBlock) {
        std::memcpy(v, words + i, sizeof v);
        carry = scan_block(v, carry);
        std::memcpy(words + i, v, sizeof v);
    }
    if (i < n) {
        const auto tail = static_cast<std::size_t>(n - i);
        std::memset(v, 0, sizeof v);
        std::memcpy(v, words + i, tail * sizeof(std::int32_t));
        scan_block(v, carry);
        std::memcpy(words + i, v, tail * sizeof(std::int32_t));
    }
}

extern "C" void counting_sort_bytes_desc(std::uint32_t *dst, const std::uint32_t *items, std::int32_t n,
                                         std::uint32_t shift) {
    if (n <= 0) return;
    // Counter 256 - s counts byte s, so that after the inclusive sum counter 255 - s is the number of items
    // of a larger byte: where the first item of byte s goes.
    alignas(128) std::int32_t counters[288];
    std::memset(counters, 0, sizeof counters);
    for (std::int32_t i = 0; i < n; ++i)
        ++counters[256 - ((items[i] >> shift) & 0xFFu)];
    vexa_prefix_sum_words(counters, 257);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t s = (items[i] >> shift) & 0xFFu;
        dst[counters[255 - s]++] = items[i];
    }
}
