#ifndef TESTS_SUPPORT_REDUCE_MODEL_H
#define TESTS_SUPPORT_REDUCE_MODEL_H

// A model of the quantized Sum and Mean's fixed-point rule, written from the rule's steps in 128-bit
// integers: the scale words derived from the float ratio, then the six requantizing steps of one sum.

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace fx::reduce {

using i128 = __int128;

// The fixed-point words, step by step.
struct Words {
    std::int64_t m;
    int l, r;
};
// The rank-5 Sum and Mean (five_d) put no floor under the headroom term, so that L may be negative.
inline Words words_model(float ratio, std::uint32_t n, bool wide, bool depth, bool five_d = false) {
    float corrected = ratio;
    if (!depth) corrected = ratio * (wide ? 0.9999899864196777f : 0.999969482421875f);
    std::uint32_t bits;
    std::memcpy(&bits, &corrected, 4);
    bits += 0x100;
    const int e = static_cast<int>((bits >> 23) & 0xFF);
    Words w{0x4000 | static_cast<std::int64_t>((bits >> 9) & 0x3FFF), 0, 0};
    if (e > 126) {
        w.l = e - 126;
    } else if (e < 126) {
        int lead = 0;
        while (lead < 32 && ((n >> (31 - lead)) & 1) == 0)
            ++lead;
        const int head = depth ? lead - 9 : five_d ? lead - (wide ? 17 : 9) : std::max(lead - (wide ? 17 : 9), 0);
        w.l = std::min(head, std::max(e - (depth ? 95 : (wide ? 111 : 103)), 0));
        w.r = w.l + 126 - e;
    }
    return w;
}

inline i128 sat(i128 v) {
    return std::clamp<i128>(v, INT32_MIN, INT32_MAX);
}

// The six steps for one sum of n codes.
inline std::int64_t requant_model(std::uint64_t s, std::int64_t n, const Words &w, std::int64_t in_off,
                                  std::int64_t out_off, std::int64_t hi) {
    // A negative L divides the sum, rounding down.
    const i128 p = sat(w.l >= 0 ? i128(s) << w.l : i128(s) >> -w.l);
    const i128 a = sat((p * w.m + 16384) >> 15);
    const i128 x = i128(n) * in_off * w.m;
    const i128 c = sat(i128(out_off) * (i128(1) << w.r) - (w.l >= 15 ? x << (w.l - 15) : x >> (15 - w.l)));
    const i128 b = sat(sat(a + c) + (w.r > 0 ? i128(1) << (w.r - 1) : 0));
    return static_cast<std::int64_t>(std::clamp<i128>(b >> w.r, 0, hi));
}

} // namespace fx::reduce

#endif
