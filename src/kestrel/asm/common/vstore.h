#ifndef KXN_ASM_VSTORE_H
#define KXN_ASM_VSTORE_H

// The exact-length store of a vector pair: the tails of kernels whose rows are not whole vectors end with
// it, so that nothing past a row (the next tensor, the end of a buffer) is ever written.
//
// vexa_store_bytes_unaligned(dst, n, v0, v1): with n >= 128, v0 is stored whole at dst and n falls by 128;
// if 128 or more remain, v1 is stored whole at dst + 128 and nothing more (at most 256 bytes are ever
// written); otherwise the first n bytes of v1 go to dst + 128. With n < 128 the first n bytes of v0 go to
// dst. No byte outside [dst, dst + min(n, 256)) is touched, at any alignment of dst.

#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

// One 128-byte vector register.
struct alignas(128) VexaVector {
    std::uint8_t bytes[128];
};

} // namespace kxn

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "common/vstore_kernels.inc"
}
// Byte by byte, as two rotated byte-masked stores of 128-byte lines would place them.
namespace kxn::ref {
#include "common/vstore_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
