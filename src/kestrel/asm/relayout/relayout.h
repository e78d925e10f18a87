#ifndef KXN_ASM_RELAYOUT_H
#define KXN_ASM_RELAYOUT_H

// Whole-block moves of the layout operators on crouton blocks; each kernel has its scalar reference in
// kxn::ref with the same arguments. The kernels check nothing: their callers have sized the block tables.

#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

namespace kxn {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "relayout/relayout_kernels.inc"
namespace ref {
#include "relayout/relayout_kernels.inc"
} // namespace ref
#undef KXN_KERNEL
} // namespace kxn

#endif
