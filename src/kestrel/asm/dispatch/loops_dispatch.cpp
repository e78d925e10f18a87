// The kernel dispatch of the lists whose lines are all loops: each family's source builds its loops once per
// target of dispatch.h's set (dispatch/loop_targets-inl.h), and this file, compiled once per target too,
// declares them and chooses among them at run time as for the Highway bodies.

#include <cstddef>
#include <cstdint>

#include "batchfilter/batchfilter.h"
#include "cast/cast.h"
#include "common/vstore.h"
#include "compare/compare.h"
#include "crouton/crouton.h"
#include "cumsum/cumsum.h"
#include "dispatch/dispatch.h"
#include "dispatch/kernel_list.h"
#include "dwconv/dwconv.h"
#include "instnorm/instnorm.h"
#include "lowbit/lowbit.h"
#include "slice/slice.h"
#include "transpose/transpose.h"
#include "unary_16/unary_16.h"
#include "wexpand/wexpand.h"

#undef HWY_TARGET_INCLUDE
// Has to be this file's own path as the include root sees it, since foreach_target.h includes
// whatever it names for the further targets; renaming the file means changing this too.
#define HWY_TARGET_INCLUDE "dispatch/loops_dispatch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"

#define KXN_KERNEL_LIST "batchfilter/batchfilter_kernels.inc"
// Must be the namespace in which the family's source defines its loops: the declarations made here
// are matched to them only at link time.
#define KXN_KERNEL_BODIES kxn::batchfilter
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "cast/cast_kernels.inc"
#define KXN_KERNEL_BODIES kxn::cast
// Pasted before the kernel's name, giving "ret kxn::name params"; a qualified definition needs its
// earlier declaration, hence the family header above.
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "compare/compare_kernels.inc"
#define KXN_KERNEL_BODIES kxn::compare
#define KXN_KERNEL_SCOPE kxn::compare::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "cumsum/cumsum_kernels.inc"
#define KXN_KERNEL_BODIES kxn::cumsum
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "crouton/crouton_kernels.inc"
#define KXN_KERNEL_BODIES kxn::crouton
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "dwconv/dwconv_kernels.inc"
#define KXN_KERNEL_BODIES kxn::dwconv
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "instnorm/instnorm_kernels.inc"
#define KXN_KERNEL_BODIES kxn::instnorm
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "lowbit/lowbit_kernels.inc"
// HWY_EXPORT names its table after the loop, so overloads in one namespace need distinct body
// columns: (foo, foo_u8) yields foo_u8, (foo, ) yields foo.
#define KXN_KERNEL_BODIES kxn::lowbit
// Shares kxn:: with the cast list, so the same name and signature in both would be defined twice.
#define KXN_KERNEL_SCOPE kxn::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "slice/slice_kernels.inc"
#define KXN_KERNEL_BODIES kxn::slice
#define KXN_KERNEL_SCOPE kxn::slice::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "transpose/transpose_kernels.inc"
#define KXN_KERNEL_BODIES kxn::transpose
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "unary_16/unary_16_kernels.inc"
// Spelled without the folder's underscore, here and in the scope.
#define KXN_KERNEL_BODIES kxn::unary16
#define KXN_KERNEL_SCOPE kxn::unary16::
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "common/vstore_kernels.inc"
// Follows the loops' namespace, not the list's folder, common.
#define KXN_KERNEL_BODIES kxn::vstore
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"

#define KXN_KERNEL_LIST "wexpand/wexpand_kernels.inc"
#define KXN_KERNEL_BODIES kxn::wexpand
#define KXN_KERNEL_SCOPE
#include "dispatch/kernel_dispatch.inc"
