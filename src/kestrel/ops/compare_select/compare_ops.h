#ifndef KXN_OPS_INT_COMPARE_OPS_H
#define KXN_OPS_INT_COMPARE_OPS_H

// The relations of the comparison operators: the float functors of the reference implementation and the
// tile functors of the tiled one.

#include "compare/compare.h"

template <typename T> struct equal_to_operation {
    static constexpr const char *name = "equal_to";
    bool operator()(T a, T b) const { return a == b; }
};
template <typename T> struct not_equal_to_operation {
    static constexpr const char *name = "not_equal_to";
    bool operator()(T a, T b) const { return a != b; }
};
template <typename T> struct less_operation {
    static constexpr const char *name = "less";
    bool operator()(T a, T b) const { return a < b; }
};
template <typename T> struct less_equal_operation {
    static constexpr const char *name = "less_equal";
    bool operator()(T a, T b) const { return a <= b; }
};
template <typename T> struct greater_operation {
    static constexpr const char *name = "greater";
    bool operator()(T a, T b) const { return a > b; }
};
template <typename T> struct greater_equal_operation {
    static constexpr const char *name = "greater_equal";
    bool operator()(T a, T b) const { return a >= b; }
};

struct Equal_tile_func {
    static constexpr kxn::compare::Rel rel = kxn::compare::Rel::eq;
};
struct NotEqual_tile_func {
    static constexpr kxn::compare::Rel rel = kxn::compare::Rel::ne;
};
struct Less_tile_func {
    static constexpr kxn::compare::Rel rel = kxn::compare::Rel::lt;
};
struct LessEqual_tile_func {
    static constexpr kxn::compare::Rel rel = kxn::compare::Rel::le;
};
struct Greater_tile_func {
    static constexpr kxn::compare::Rel rel = kxn::compare::Rel::gt;
};
struct GreaterEqual_tile_func {
    static constexpr kxn::compare::Rel rel = kxn::compare::Rel::ge;
};

#endif
