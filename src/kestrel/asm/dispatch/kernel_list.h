#ifndef KXN_ASM_KERNEL_LIST_H
#define KXN_ASM_KERNEL_LIST_H

// Each kernel family keeps its kernels in a list, "<family>/<name>_kernels.inc", one line per kernel:
//
//   KXN_KERNEL(ret, name, (out type, in type), targets, body, (parameters), (arguments))
//
// - name: the fast form's name; its scalar reference has the same name and signature in the nested ref
//   namespace.
// - (out type, in type): the element types the kernel writes and reads, for the tests and benchmarks.
// - targets: HWY, built once per processor target from the Highway body `body` of the family's "-inl.h"; or
//   LOOPS, plain loops that g++ vectorises (body left empty), in the family's source, which includes itself
//   once per processor target (hwy/foreach_target.h) and defines each such kernel by its own name in the
//   per-target namespace of the list's bodies (KXN_KERNEL_BODIES::HWY_NAMESPACE), between
//   HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE so that the loops are built with the target's instructions.
//   A LOOPS line may name its loop in the body column instead, where kernels share a name (overloads).
//   Either way the kernel dispatch chooses the build at run time, the same one for every line of every list.
// - (parameters) is the signature; (arguments) its names in order, by which the dispatch forwards the call.
//
// A line KXN_KERNEL_PART(...), with the same columns, is a dispatched piece that has no reference of its
// own (the kernels built on it, or another form it must equal, are its check): lists that hold such lines
// say so, and whoever includes them defines KXN_KERNEL_PART too.
//
// A list holds the kernels of one namespace (C linkage, or one C++ namespace): a family whose kernels live
// in two keeps two lists.
//
// The family header, the kernel dispatch, the kernel tests and the benchmarks each define KXN_KERNEL and
// include the list, so that a new kernel is one new line (and its bodies). The macros below are the ones
// the header and the dispatch (through dispatch/kernel_dispatch.inc) use.

// A declaration of the fast form or, inside the ref namespace, of the reference.
#define KXN_KERNEL_DECLARE(ret, name, types, targets, body, params, args) ret name params;

// Nothing, for the lines a consumer has no use for (a reference of a piece).
#define KXN_KERNEL_SKIP(ret, name, types, targets, body, params, args)

// The per-target declarations of the loops, inside KXN_KERNEL_BODIES::HWY_NAMESPACE (LOOPS lines only: the
// Highway bodies are the "-inl.h"'s).
#define KXN_KERNEL_DECLARE_TARGET(ret, name, types, targets, body, params, args)                                       \
    KXN_KERNEL_DECLARE_TARGET_##targets(ret, name, body, params)
#define KXN_KERNEL_DECLARE_TARGET_HWY(ret, name, body, params)
#define KXN_KERNEL_DECLARE_TARGET_LOOPS(ret, name, body, params) ret KXN_KERNEL_LOOPS_BODY(name, body) params;

// The dispatch tables, in the namespace of the bodies.
#define KXN_KERNEL_EXPORT(ret, name, types, targets, body, params, args) KXN_KERNEL_EXPORT_##targets(name, body)
#define KXN_KERNEL_EXPORT_HWY(name, body) HWY_EXPORT(body);
#define KXN_KERNEL_EXPORT_LOOPS(name, body) HWY_EXPORT(KXN_KERNEL_LOOPS_BODY(name, body));

// The fast forms' definitions (see kernel_dispatch.inc for KXN_KERNEL_SCOPE and KXN_KERNEL_BODIES).
#define KXN_KERNEL_DEFINE(ret, name, types, targets, body, params, args)                                               \
    KXN_KERNEL_DEFINE_##targets(ret, name, body, params, args)
#define KXN_KERNEL_DEFINE_HWY(ret, name, body, params, args)                                                           \
    ret KXN_KERNEL_SCOPE name params {                                                                                 \
        return HWY_DYNAMIC_DISPATCH(KXN_KERNEL_BODIES::body) args;                                                     \
    }
#define KXN_KERNEL_DEFINE_LOOPS(ret, name, body, params, args)                                                         \
    ret KXN_KERNEL_SCOPE name params {                                                                                 \
        return HWY_DYNAMIC_DISPATCH(KXN_KERNEL_BODIES::KXN_KERNEL_LOOPS_BODY(name, body)) args;                        \
    }

// A LOOPS line's per-target loop: the body column where the line gives one (an overloaded kernel name needs a
// name of its own per form), the kernel's name otherwise.
#define KXN_KERNEL_LOOPS_BODY(name, ...) KXN_KERNEL_FIRST(__VA_ARGS__ __VA_OPT__(, ) name)
#define KXN_KERNEL_FIRST(first, ...) first

// The element types of a line: KXN_KERNEL_OUT types, KXN_KERNEL_IN types.
#define KXN_KERNEL_OUT(out, in) out
#define KXN_KERNEL_IN(out, in) in

#endif
