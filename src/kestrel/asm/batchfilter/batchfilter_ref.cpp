// Scalar references of the batch filter's block kernels: every element of the run on its own, its sum in
// 64 bits reduced to 32 where the device's accumulator wraps, the scale's product and the final rounding
// shift in 64 bits.

#include <cstdint>

#include "batchfilter/batchfilter.h"

namespace {

// A 64-bit value reduced to the 32-bit word that holds it modulo 2^32.
std::int32_t wrap32(std::int64_t v) {
    std::uint64_t u = static_cast<std::uint64_t>(v) & 0xFFFFFFFFull;
    return static_cast<std::int32_t>(u >= 0x80000000ull ? static_cast<std::int64_t>(u) - 0x100000000ll
                                                        : static_cast<std::int64_t>(u));
}

std::int64_t requantize(std::int32_t acc, std::int32_t word, std::uint32_t r) {
    const std::uint32_t s = static_cast<std::uint32_t>(word) & 0xFFFFu;
    const std::int64_t m = static_cast<std::int16_t>(static_cast<std::uint32_t>(word) >> 16);
    const std::int32_t acc1 = s >= 32 ? 0 : wrap32(static_cast<std::int64_t>(acc) * (std::int64_t{1} << s));
    std::int64_t prod = static_cast<std::int64_t>(acc1) * m;
    // Floor division by 2^15.
    std::int64_t acc2 = prod >= 0 ? prod / 32768 : -((-prod + 32767) / 32768);
    if (acc2 > INT32_MAX) acc2 = INT32_MAX;
    if (acc2 < INT32_MIN) acc2 = INT32_MIN;
    if (r == 0) return acc2;
    const std::int64_t v = acc2 + (std::int64_t{1} << (r - 1));
    const std::int64_t d = std::int64_t{1} << r;
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}

template <typename T, unsigned L, std::int64_t Bias, std::int64_t Max>
void rows(T *out, const T *const *in, std::uint32_t taps, std::uint32_t units, const kxn::batch_filter_lanes *lanes,
          std::uint32_t shift) {
    for (std::uint64_t u = 0; u < units; ++u)
        for (unsigned j = 0; j < L; ++j) {
            const std::uint64_t at = u * L + j;
            std::int64_t sum = lanes->bias[j];
            for (std::uint32_t k = 0; k < taps; ++k)
                sum += (static_cast<std::int64_t>(in[k][at]) - Bias) * lanes->taps[std::uint64_t{k} * L + j];
            std::int64_t v = requantize(wrap32(sum), lanes->scale[j], shift);
            if (v < 0) v = 0;
            if (v > Max) v = Max;
            out[at] = static_cast<T>(v);
        }
}

} // namespace

namespace kxn::ref {

void batch_filter_rows_u8(std::uint8_t *out, const std::uint8_t *const *in, std::uint32_t taps, std::uint32_t units,
                          const kxn::batch_filter_lanes *lanes, std::uint32_t shift) {
    rows<std::uint8_t, kBatchFilterLanesU8, 0, 255>(out, in, taps, units, lanes, shift);
}
void batch_filter_rows_u16(std::uint16_t *out, const std::uint16_t *const *in, std::uint32_t taps, std::uint32_t units,
                           const kxn::batch_filter_lanes *lanes, std::uint32_t shift) {
    rows<std::uint16_t, kBatchFilterLanesU16, 32768, 65535>(out, in, taps, units, lanes, shift);
}

} // namespace kxn::ref
