// The detection kernels on the host. The prefix sum scans 32-word blocks in registers (shifts of 1, 2, 4,
// 8 and 16 words, then the previous block's last word as carry), which g++ vectorises; the counting sort
// clears and prefix-sums its 288-counter histogram with the same whole-block loops.

#include <cstdint>
#include <cstring>

#include "detection/detection.h"
#include "dispatch/dispatch.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "detection/detection.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::detection::HWY_NAMESPACE {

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

void vexa_prefix_sum_words(std::int32_t *words, std::int32_t n) {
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

void counting_sort_bytes_desc(std::uint32_t *dst, const std::uint32_t *items, std::int32_t n, std::uint32_t shift) {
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

// Groups of 16 boxes through lane arrays (the de-interleaved pairs of the vector form), the tail box by
// box; the output is written box by box, so nothing past box n is touched.
void decode_center_size_boxes_vexa(float *out, const float *encodings, const float *anchors, const float *recip_scales,
                                   std::int32_t n) {
    const float r0 = recip_scales[0], r1 = recip_scales[1], r2 = recip_scales[2], r3 = recip_scales[3];
    constexpr int kGroup = 16;
    std::int32_t i = 0;
    for (; i + kGroup <= n; i += kGroup) {
        float x2[kGroup], x3[kGroup], c0[kGroup], c1[kGroup], s0[kGroup], s1[kGroup];
        for (int j = 0; j < kGroup; ++j) {
            const float *e = encodings + 4 * (i + j), *a = anchors + 4 * (i + j);
            const float x0 = e[0] * r0, x1 = e[1] * r1;
            x2[j] = e[2] * r2;
            x3[j] = e[3] * r3;
            const float d0 = x0 * a[2], d1 = x1 * a[3];
            c0[j] = a[0] + d0;
            c1[j] = a[1] + d1;
            s0[j] = a[2];
            s1[j] = a[3];
        }
        for (int j = 0; j < kGroup; ++j) {
            const float h0 = kxn::detection_math::exp_half(x2[j]) * s0[j];
            const float h1 = kxn::detection_math::exp_half(x3[j]) * s1[j];
            float *o = out + 4 * (i + j);
            o[0] = c0[j] - h0;
            o[1] = c1[j] - h1;
            o[2] = c0[j] + h0;
            o[3] = c1[j] + h1;
        }
    }
    for (; i < n; ++i) {
        const float *e = encodings + 4 * i, *a = anchors + 4 * i;
        const float x0 = e[0] * r0, x1 = e[1] * r1, x2 = e[2] * r2, x3 = e[3] * r3;
        const float d0 = x0 * a[2], d1 = x1 * a[3];
        const float c0 = a[0] + d0, c1 = a[1] + d1;
        const float h0 = kxn::detection_math::exp_half(x2) * a[2], h1 = kxn::detection_math::exp_half(x3) * a[3];
        float *o = out + 4 * i;
        o[0] = c0 - h0;
        o[1] = c1 - h1;
        o[2] = c0 + h0;
        o[3] = c1 + h1;
    }
}

} // namespace kxn::detection::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
