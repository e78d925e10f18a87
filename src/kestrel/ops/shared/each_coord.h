#ifndef KXN_OPS_SHARED_EACH_COORD_H
#define KXN_OPS_SHARED_EACH_COORD_H

// The element walk of the reference paths: every coordinate of four extents, handed to a callback, so that
// no operator writes the nest of four loops again.

#include <algorithm>
#include <type_traits>

namespace kxn::codeop {

// A walk's coordinate array is this long and zero past what it sets, so that a tensor of higher rank than
// the walk is addressed at 0 in its further dims and never from uninitialised values.
inline constexpr unsigned kMaxRefRank = 8;

// fn(coords) for every coordinate of extents e (b, h, w, d: any four counts), d innermost. Each coordinate
// counts from origin's (kMaxRefRank of them; all 0 without one), and coords past the fourth are origin's, so
// a walk inside a walk (a row from its first element) continues the outer coordinates. A walk whose fn
// answers bool stops at the first false. Always inlined: as a call of its own it would reach the caller's
// locals through the callback's captures, reloading them for every element.
template <typename E, typename Fn>
[[gnu::always_inline]] inline void each_coord(const E &e, Fn &&fn, const long *origin = nullptr) {

    long c[kMaxRefRank] = {};
    if (origin != nullptr) std::copy_n(origin, kMaxRefRank, c);
    long lo[4], hi[4];
    for (unsigned k = 0; k < 4; ++k) {
        lo[k] = c[k];
        hi[k] = c[k] + static_cast<long>(e[k]);
    }
    const long *p = c;
    for (c[0] = lo[0]; c[0] < hi[0]; ++c[0])
        for (c[1] = lo[1]; c[1] < hi[1]; ++c[1])
            for (c[2] = lo[2]; c[2] < hi[2]; ++c[2])
                for (c[3] = lo[3]; c[3] < hi[3]; ++c[3]) {
                    if constexpr (std::is_same_v<std::invoke_result_t<Fn &, const long *>, bool>) {
                        if (!fn(p)) return;
                    } else {
                        fn(p);
                    }
                }
}

} // namespace kxn::codeop

#endif
