// Compare-and-select loops over stored codes, written so that the compiler turns each into vector compares
// and blends.

#include "codesel/codesel.h"

namespace {

// The rule receives whether each input equals its zero code, meaning false. The result is a plain
// 0 or 1, not a code scaled to an output quantization.
template <typename Rule>
void logical_codes(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n_vec,
                   const std::int32_t *za, const std::int32_t *zb, Rule rule) {
    // Only the low byte of each zero code is kept, so 261 compares as 5. Both are read before the
    // loop, so writes to out cannot change them.
    const auto z1 = static_cast<std::uint8_t>(*za), z2 = static_cast<std::uint8_t>(*zb);
    // The length is given in groups of 128 codes: n_vec = 2 handles 256, and all buffers must hold
    // whole groups.
    const std::uint32_t n = n_vec * 128u;
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = rule(a[i] == z1, b[i] == z2) ? 1 : 0;
}

template <typename T> void sign_codes(T *out, const T *in, std::uint32_t n, T zero, T pos, T neg, T zero_code) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const T q = in[i];
        // zero is the input code to compare with, zero_code the output code for equality. With
        // zero = 128, code 130 gives pos, 5 gives neg and 128 gives zero_code.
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
    // Codes are compared as stored, without rescaling, so a and b need the same quantization for
    // the result to be the smaller value.
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = b[i] < a[i] ? b[i] : a[i];
}
void max_u8_kernel(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = a[i] < b[i] ? b[i] : a[i];
}

void clamp_i16_kernel(std::int16_t *out, const std::int16_t *in, std::uint32_t n, std::int16_t lo, std::int16_t hi) {
    for (std::uint32_t i = 0; i < n; ++i) {
        // The upper limit applies first, so lo > hi gives lo everywhere, the opposite of
        // clamp_codes_u8.
        const std::int16_t v = in[i] < hi ? in[i] : hi;
        out[i] = v < lo ? lo : v;
    }
}

void logical_not_u8_kernel(std::uint8_t *out, const std::uint8_t *in, std::uint32_t n, std::uint8_t zero,
                           std::uint8_t false_code) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = in[i] == zero ? 1 : false_code;
}
// The rules take (a is false, b is false).
void logical_and_u8_kernel(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n_vec,
                           const std::int32_t *za, const std::int32_t *zb) {
    // The bitwise | evaluates both flags without a short-circuit branch; the result is true only
    // if neither input is false.
    logical_codes(out, a, b, n_vec, za, zb, [](bool fa, bool fb) { return !(fa | fb); });
}
void logical_xor_u8_kernel(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n_vec,
                           const std::int32_t *za, const std::int32_t *zb) {
    // Both flags are inverted truth values, and inverting both sides leaves an exclusive or
    // unchanged.
    logical_codes(out, a, b, n_vec, za, zb, [](bool fa, bool fb) { return fa != fb; });
}
void logical_or_u8_kernel(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n_vec,
                          const std::int32_t *za, const std::int32_t *zb) {
    logical_codes(out, a, b, n_vec, za, zb, [](bool fa, bool fb) { return !(fa & fb); });
}

void select_u8_kernel(std::uint8_t *out, const std::uint8_t *con, const std::uint8_t *a, const std::uint8_t *b,
                      std::uint32_t n) {
    // Both codes loaded and blended by a mask, so that the loop vectorises.
    for (std::uint32_t i = 0; i < n; ++i) {
        // The comparison gives 0 or 1, and negating it gives a mask of 0x00 or 0xFF, so a
        // condition code of 0 picks b and any other picks a.
        const std::uint8_t x = a[i], y = b[i], m = static_cast<std::uint8_t>(-(con[i] > 0));
        out[i] = static_cast<std::uint8_t>((x & m) | (y & ~m));
    }
}
void select_u16_row_kernel(std::uint16_t *out, const std::uint8_t *con, const std::uint16_t *a,
                           const std::uint16_t *b) {
    // Columns 2h and 2h + 1 of the condition interleave into halfwords 64h + 2k and 64h + 2k + 1.
    const auto pick = [](std::uint8_t c, std::uint16_t x, std::uint16_t y) {
        const auto m = static_cast<std::uint16_t>(-(c > 0));
        return static_cast<std::uint16_t>((x & m) | (y & ~m));
    };
    // Covers one row of 4 columns by 32 channels: 128 condition bytes against 128 halfwords. For h
    // = 1 and k = 3, condition bytes 67 and 99 decide halfwords 70 and 71.
    for (unsigned h = 0; h < 2; ++h) {
        const std::uint8_t *c0 = con + 64 * h, *c1 = c0 + 32;
        const unsigned base = 64 * h;
        for (unsigned k = 0; k < 32; ++k) {
            const unsigned j = base + 2 * k;
            // Both sources are loaded whatever the condition says, so a and b must be readable
            // over the whole row.
            const std::uint16_t a0 = a[j], a1 = a[j + 1], b0 = b[j], b1 = b[j + 1];
            out[j] = pick(c0[k], a0, b0);
            out[j + 1] = pick(c1[k], a1, b1);
        }
    }
}
}
