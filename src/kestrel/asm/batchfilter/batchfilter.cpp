// The batch filter's block kernels: per unit, the lanes' sums stay in one 32- or 64-lane accumulator, each
// tap adding its exact products (unsigned, so the sums wrap as the device's do), then the lanes are
// requantized together. The scale's Q15 product is split so that it needs no 64-bit lanes: with
// acc1 = hi x 2^15 + lo (0 <= lo < 2^15), floor(acc1 M / 2^15) = hi M + floor(lo M / 2^15), which fits 32 bits
// but for acc1 = -2^31, M = -2^15 (the one saturating case); the final rounding shift adds bit R - 1 of acc2
// to acc2 >> R, which equals the exact rounding without the add's overflow. Plain loops for the compiler to
// vectorise.

#include <cstdint>

#include "batchfilter/batchfilter.h"
#include "dispatch/dispatch.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "batchfilter/batchfilter.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::batchfilter::HWY_NAMESPACE {

namespace {

using u32 = std::uint32_t;

template <unsigned L> struct Words {
    u32 shift[L];
    std::int32_t mult[L];
};

template <unsigned L> void split_words(const kxn::batch_filter_lanes &lanes, Words<L> &w) {
    for (unsigned j = 0; j < L; ++j) {
        const u32 s = static_cast<u32>(lanes.scale[j]);
        w.shift[j] = (s & 0xFFFFu) >= 32 ? 32u : (s & 0xFFFFu);
        w.mult[j] = static_cast<std::int16_t>(s >> 16);
    }
}

// One tap's exact products added to the lanes' sums.
template <typename T, unsigned L, int Bias>
inline void add_tap(u32 *__restrict acc, const T *__restrict x, const std::int16_t *__restrict t) {
    for (unsigned j = 0; j < L; ++j)
        acc[j] += static_cast<u32>((static_cast<std::int32_t>(x[j]) - Bias) * static_cast<std::int32_t>(t[j]));
}

template <typename T, unsigned L, int Bias, int Max>
void rows(T *__restrict out, const T *const *in, u32 taps, u32 units, const kxn::batch_filter_lanes &lanes, u32 r) {
    Words<L> w;
    split_words<L>(lanes, w);
    const std::int16_t *__restrict tap = lanes.taps;
    for (std::uint64_t u = 0; u < units; ++u) {
        const std::uint64_t base = u * L;
        u32 acc[L];
        for (unsigned j = 0; j < L; ++j)
            acc[j] = static_cast<u32>(lanes.bias[j]);
        for (u32 k = 0; k < taps; ++k)
            add_tap<T, L, Bias>(acc, in[k] + base, tap + std::uint64_t{k} * L);
        T *__restrict o = out + base;
        for (unsigned j = 0; j < L; ++j) {
            const u32 a1 = w.shift[j] >= 32 ? 0u : acc[j] << w.shift[j];
            const std::int32_t m = w.mult[j];
            const std::int32_t hi = static_cast<std::int32_t>(a1) >> 15;
            const std::int32_t lo = static_cast<std::int32_t>(a1 & 0x7FFFu);
            u32 a2 = static_cast<u32>(hi) * static_cast<u32>(m) + static_cast<u32>((lo * m) >> 15);
            if (a1 == 0x80000000u && m == -32768) a2 = 0x7FFFFFFFu;
            std::int32_t v = static_cast<std::int32_t>(a2);
            if (r != 0) v = (v >> r) + ((v >> (r - 1)) & 1);
            v = v < 0 ? 0 : v;
            v = v > Max ? Max : v;
            o[j] = static_cast<T>(v);
        }
    }
}

} // namespace

// Built once per dispatch target: the baseline has neither the 32-bit lane multiply nor the per-lane shift.
// g++'s unroll-and-jam would fuse pairs of taps into one scalar loop, which its vectoriser then leaves alone:
// the file is built without it (src/kestrel/CMakeLists.txt).

void batch_filter_rows_u8(std::uint8_t *out, const std::uint8_t *const *in, std::uint32_t taps, std::uint32_t units,
                          const kxn::batch_filter_lanes *lanes, std::uint32_t shift) {
    rows<std::uint8_t, kxn::kBatchFilterLanesU8, 0, 255>(out, in, taps, units, *lanes, shift);
}

void batch_filter_rows_u16(std::uint16_t *out, const std::uint16_t *const *in, std::uint32_t taps, std::uint32_t units,
                           const kxn::batch_filter_lanes *lanes, std::uint32_t shift) {
    rows<std::uint16_t, kxn::kBatchFilterLanesU16, 32768, 65535>(out, in, taps, units, *lanes, shift);
}

} // namespace kxn::batchfilter::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
