#ifndef KXN_ASM_DETECTION_H
#define KXN_ASM_DETECTION_H

// The kernels of the detection operators.
//
// vexa_prefix_sum_words(words, n): words[0 .. n) become their inclusive prefix sums, added as 32-bit words
// that wrap; nothing at or past n is written (n <= 0 writes nothing).
//
// counting_sort_bytes_desc(dst, items, n, shift): the n items, ordered by the byte (item >> shift) & 0xFF
// descending, equal bytes in input order (a stable counting sort over 257 counters), written to dst[0 .. n);
// dst and items do not overlap. shift is at most 24.

#include <cstdint>

#include "dispatch/kernel_list.h"

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "detection/detection_kernels.inc"
}
// One word and one item at a time.
namespace kxn::ref {
#include "detection/detection_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
