#ifndef KXN_SHAPE_H
#define KXN_SHAPE_H

// A layout tensor keeps its extents in two shared objects. Its Shape gives the largest extent of each dim,
// the storage (padded) extents and where the valid region starts inside them; it never changes after
// restore and is shared by every tensor the stream gives the same shape index. Its dynamic shape gives the
// current extents of a tensor whose size may change between executions; the operator producing the
// tensor changes it through the two const setters, which act only on a real DynamicShape. When a graph has
// no dynamic shapes, a tensor's dynamic-shape pointer is its Shape itself, so the setters leave it alone.

#include <array>
#include <cstdint>

struct OutputDef;

namespace kxn {
class Deserz;
class GraphCore;

enum class ShapeFlag : unsigned {};

class ShapeFlags {
public:
    explicit ShapeFlags(std::uint32_t f = 0) : flags(f) {}
    ShapeFlags(const ShapeFlags &) = default;
    ShapeFlags &operator=(const ShapeFlags &) = default;
    virtual ~ShapeFlags() = default;

    std::uint32_t flags; // from the stream's marker word, else 0
};
} // namespace kxn

// The state of a dynamic shape.
enum class DynamicStatus : std::uint8_t {
    Full = 0,    // every current dim equals its largest extent
    Partial = 1, // some current dim is below its largest extent
    Empty = 2,   // some current dim is 0
};

template <unsigned N> class ShapeInterface : public kxn::ShapeFlags {
    static_assert(N >= 1 && N <= 6, "ranks 1 to 6");

public:
    // The state when this is a dynamic shape, else Full.
    DynamicStatus get_state() const;
    // Both act only on a dynamic shape (dynamic != 0); a static shape is left alone.
    void set_state(DynamicStatus s) const;
    void set_dims(const std::array<unsigned, N> &d) const {
        if (dynamic == 0) return;
        for (unsigned i = 0; i < N; ++i)
            dims[i] = d[i];
    }

    // Largest extents in a Shape, current extents in a DynamicShape.
    mutable unsigned dims[N] = {};
    unsigned dynamic = 0;

protected:
    ShapeInterface() = default;
    ShapeInterface(const ShapeInterface &) = default;
    ShapeInterface &operator=(const ShapeInterface &) = default;
};

template <unsigned N> class Shape : public ShapeInterface<N> {
public:
    Shape() = default;
    Shape(const Shape &) = default;
    Shape &operator=(const Shape &) = default;

    // Reads a shape reference and, for a new shape, its record. where is the tensor field that receives the
    // result (a segment reader may answer with a fixup code for it).
    static const Shape *deserialize(kxn::Deserz &d, const Shape **where);
    // A copy in the graph's record arena, destroyed with it.
    static const Shape *crated_shape(kxn::GraphCore &g, const Shape &s);
    // The shape a tensor built at run time keeps: a new arena copy (equal shapes are not shared).
    static const Shape *canonical_shape(kxn::GraphCore &g, const Shape &s) { return crated_shape(g, s); }
    static const Shape *canonical_shape(kxn::GraphCore &, const Shape &, kxn::ShapeFlag) { return nullptr; }
    static const Shape *canonical_shape(kxn::GraphCore &, const OutputDef &) { return nullptr; }

    // Total storage is their product.
    unsigned padded_dims[N] = {};
    std::uint8_t pad_offsets[N] = {};
};

template <unsigned N> class DynamicShape : public ShapeInterface<N> {
public:
    DynamicShape() { this->dynamic = 1; }
    DynamicShape(const DynamicShape &) = default;
    DynamicShape &operator=(const DynamicShape &) = default;

    // Without the graph's dynamic shapes, reads nothing and answers shape itself; otherwise reads a
    // reference, and a new dynamic shape starts with shape's dims and state Full. shape is taken as the
    // static shape's own type: a segment reader may hold it as a fixup code, which is no object to convert.
    static const ShapeInterface<N> *deserialize(kxn::Deserz &d, const ShapeInterface<N> **where, const Shape<N> *shape);
    static const DynamicShape *crated_shape(kxn::GraphCore &g, const DynamicShape &s);

    mutable DynamicStatus state = DynamicStatus::Full;
};

template <unsigned N> DynamicStatus ShapeInterface<N>::get_state() const {
    return dynamic != 0 ? static_cast<const DynamicShape<N> *>(this)->state : DynamicStatus::Full;
}

template <unsigned N> void ShapeInterface<N>::set_state(DynamicStatus s) const {
    if (dynamic != 0) static_cast<const DynamicShape<N> *>(this)->state = s;
}

extern template class Shape<1>;
extern template class Shape<2>;
extern template class Shape<3>;
extern template class Shape<4>;
extern template class Shape<5>;
extern template class Shape<6>;
extern template class DynamicShape<1>;
extern template class DynamicShape<2>;
extern template class DynamicShape<3>;
extern template class DynamicShape<4>;
extern template class DynamicShape<5>;
extern template class DynamicShape<6>;

#endif
