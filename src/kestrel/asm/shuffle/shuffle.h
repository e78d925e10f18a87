#ifndef KXN_ASM_SHUFFLE_H
#define KXN_ASM_SHUFFLE_H

// Channel shuffles of crouton tensors: the G groups of K consecutive channels interleaved, output channel
// k G + g taking input channel g K + k, and the even/odd deal and shuffle. Each kernel has its scalar
// reference in kxn::ref with the same arguments; the kernels check nothing.

#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

namespace kxn {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "shuffle/shuffle_kernels.inc"
namespace ref {
#include "shuffle/shuffle_kernels.inc"
} // namespace ref
#undef KXN_KERNEL

// The element walk every group count and depth takes (es: bytes per element; g: 2, 3 or 4), for the depths
// the two-group bodies leave to it.
void chanshuffle_general(const crouton_desc *out, const crouton_desc *in, unsigned es, unsigned g);
} // namespace kxn

#endif
