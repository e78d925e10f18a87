#ifndef KXN_LAYOUT_TRAITS_H
#define KXN_LAYOUT_TRAITS_H

// What tells one tensor layout from another, as compile-time data: rank, element size, how the storage is
// reached (one block, or a table of 2048-byte blocks) and how coordinates become an address. The
// LayoutTensor template (kxn/layouts.h) is written once against these traits; each kind of layout has its
// own header with its Ldefs structs.

#include <cstddef>
#include <cstdint>

namespace Ldefs {

enum class Family : unsigned {
    Flat,     // one contiguous block, row-major over the current dims
    Crouton,  // 2048-byte blocks reached through a per-tensor block table
    Weights,  // one block, grouped in the order the convolution kernels stream it
    Singular, // one element, whatever the coordinates
};

// The layout kind as bits 2 to 5 of the format code's third byte carry it.
constexpr unsigned format_kind(Family f) {
    switch (f) {
    case Family::Flat:
        return 0;
    case Family::Weights:
        return 6;
    case Family::Crouton:
        return 7;
    case Family::Singular:
        return 12;
    }
    return 0;
}

} // namespace Ldefs

#endif
