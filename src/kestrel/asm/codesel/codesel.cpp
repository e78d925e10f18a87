// Compare-and-select loops over stored codes, written so that the compiler turns each into vector compares
// and blends.

#include "codesel/codesel.h"

namespace {

template <typename T> void sign_codes(T *out, const T *in, std::uint32_t n, T zero, T pos, T neg, T zero_code) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const T q = in[i];
        out[i] = q > zero ? pos : q < zero ? neg : zero_code;
    }
}

} // namespace

extern "C" {

void sign_u8_kernel(std::uint8_t *out, const std::uint8_t *in, std::uint32_t n, std::uint8_t zero, std::uint8_t pos,
                    std::uint8_t neg, std::uint8_t zero_code) {
    sign_codes(out, in, n, zero, pos, neg, zero_code);
}
void sign_u16_kernel(std::uint16_t *out, const std::uint16_t *in, std::uint32_t n, std::uint16_t zero,
                     std::uint16_t pos, std::uint16_t neg, std::uint16_t zero_code) {
    sign_codes(out, in, n, zero, pos, neg, zero_code);
}

void min_u8_kernel(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = b[i] < a[i] ? b[i] : a[i];
}
void max_u8_kernel(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = a[i] < b[i] ? b[i] : a[i];
}

void clamp_i16_kernel(std::int16_t *out, const std::int16_t *in, std::uint32_t n, std::int16_t lo, std::int16_t hi) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int16_t v = in[i] < hi ? in[i] : hi;
        out[i] = v < lo ? lo : v;
    }
}
}
