#include "kxn/shape.h"

#include <cstdint>
#include <stdexcept>

#include "kxn/arena_place.h"
#include "kxn/deserz.h"
#include "kxn/graph_core.h"

namespace {

constexpr std::uint32_t kFlagsMarker = 0xCCCCu; // high half of the optional word before the descriptor

// A code that a segment reader stored instead of an object of an earlier segment: a 32-bit value,
// sign-extended into the pointer.
bool is_fixup_code(const void *p) {
    const auto v = reinterpret_cast<std::intptr_t>(p);
    return v == static_cast<std::intptr_t>(static_cast<std::int32_t>(v));
}

kxn::Crate &crate_of(kxn::GraphCore &g) {
    kxn::Crate *c = kxn::graph_crate(g);
    if (c == nullptr) throw std::logic_error("graph without a record arena");
    return *c;
}

// The record after a new shape's reference: [0xCCCC << 16 | flags], the descriptor (a nibble per dim: kind
// in bits 0-1, bit 2 an explicit padded dim follows, bit 3 an explicit pad offset follows), then each
// dim's words.
template <unsigned N> void read_shape_record(kxn::Deserz &d, Shape<N> &s) {
    std::uint32_t h = d.next_word();
    if ((h >> 16) == kFlagsMarker) {
        s.flags = h & 0xFFFFu;
        h = d.next_word();
    }
    std::uint64_t storage = 1;
    for (unsigned i = 0; i < N; ++i) {
        const unsigned nib = (h >> (4 * i)) & 15u;
        std::uint32_t dim = 1, padded = 1, pad = 0;
        switch (nib & 3u) {
        case 0:
            break;
        case 1: {
            const std::uint32_t x = d.next_word();
            dim = x & 0xFFFFu;
            padded = dim + ((x >> 16) & 0xFFu);
            pad = x >> 24;
            break;
        }
        case 2: {
            const std::uint32_t x = d.next_word();
            dim = padded = x & 0xFFFFFFu;
            pad = x >> 24;
            break;
        }
        default:
            dim = padded = d.next_word();
            break;
        }
        if (nib & 4u) padded = d.next_word();
        if (nib & 8u) pad = d.next_word() & 0xFFu;
        s.dims[i] = dim;
        s.padded_dims[i] = padded;
        s.pad_offsets[i] = static_cast<std::uint8_t>(pad);
        // Storage is sized by the padded dims and addressed up to the dims: a padded dim below its dim, or
        // a storage size beyond 32 bits, would let addressing run past the storage.
        storage *= padded;
        if (padded < dim || storage > 0xFFFFFFFFu) throw std::runtime_error("bad shape");
    }
}

} // namespace

template <unsigned N> const Shape<N> *Shape<N>::deserialize(kxn::Deserz &d, const Shape **where) {
    const auto [obj, slot] =
        d.deserialize_shared_obj_func(reinterpret_cast<const void **>(where), kxn::shared_object_kind<Shape>());
    if (slot == nullptr) return static_cast<const Shape *>(obj);
    Shape tmp;
    read_shape_record(d, tmp);
    const Shape *s = kxn::place_restored<Shape>(d, true, tmp);
    kxn::Deserz::publish_shared_obj(slot, s);
    return s;
}

template <unsigned N> const Shape<N> *Shape<N>::crated_shape(kxn::GraphCore &g, const Shape &s) {
    return crate_of(g).emplace<Shape>(s);
}

template <unsigned N>
const ShapeInterface<N> *DynamicShape<N>::deserialize(kxn::Deserz &d, const ShapeInterface<N> **where,
                                                      const Shape<N> *shape) {
    if (!d.owner->dynamic_shapes_present) {
        // The static shape serves as the dynamic one: a fixup code for it is owed to both fields.
        if (d.fixups_enabled && is_fixup_code(shape))
            return static_cast<const ShapeInterface<N> *>(
                d.repeat_shared_obj_fixup(reinterpret_cast<const void **>(where)));
        return shape;
    }
    const auto [obj, slot] =
        d.deserialize_shared_obj_func(reinterpret_cast<const void **>(where), kxn::shared_object_kind<DynamicShape>(),
                                      kxn::shared_object_kind<Shape<N>>());
    if (slot == nullptr) return static_cast<const ShapeInterface<N> *>(obj);
    // The dims come from the static shape, which a segment reader may hold only as a fixup code.
    if (d.fixups_enabled && is_fixup_code(shape)) throw std::runtime_error("object failed to resolve");
    DynamicShape tmp;
    for (unsigned i = 0; i < N; ++i)
        tmp.dims[i] = shape->dims[i];
    const ShapeInterface<N> *s = kxn::place_restored<DynamicShape>(d, true, tmp);
    kxn::Deserz::publish_shared_obj(slot, s);
    return s;
}

template <unsigned N> const DynamicShape<N> *DynamicShape<N>::crated_shape(kxn::GraphCore &g, const DynamicShape &s) {
    return crate_of(g).emplace<DynamicShape>(s);
}

template class Shape<1>;
template class Shape<2>;
template class Shape<3>;
template class Shape<4>;
template class Shape<5>;
template class Shape<6>;
template class DynamicShape<1>;
template class DynamicShape<2>;
template class DynamicShape<3>;
template class DynamicShape<4>;
template class DynamicShape<5>;
template class DynamicShape<6>;
