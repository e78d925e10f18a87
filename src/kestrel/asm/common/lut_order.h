#ifndef KXN_ASM_COMMON_LUT_ORDER_H
#define KXN_ASM_COMMON_LUT_ORDER_H

// The byte order of a 256-entry code table as the vector unit's byte lookup reads it: two 128-byte halves
// (codes 0-127, 128-255), each 64 halfwords whose low byte serves code half base + j and high byte code half
// base + j + 64. The lookup kernels and the families that read such a table directly share it.

namespace kxn {

// The byte of code c's entry.
constexpr unsigned lut_byte_of(unsigned code) {
    return (code & 0x80u) | ((code & 0x3Fu) << 1) | ((code >> 6) & 1u);
}

} // namespace kxn

#endif
