// The plan executor and the tile transpose. Every strategy walks the plan's loop nest; they differ in what
// the innermost step moves: the whole array (1), runs of the element width with the destination-contiguous
// row innermost (2, 3, and the factor-2-to-4 interleaves 5 and 6 with the factor fixed at compile time),
// or square blocks of small elements transposed in vector registers (4).

#include <cstdint>
#include <cstring>

#include "dispatch/dispatch.h"
#include "kxn/log.h"
#include "transpose/transpose.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "transpose/transpose.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::transpose::HWY_NAMESPACE {

namespace {

namespace W = kxn::plan_word;
using u8 = std::uint8_t;
using u64 = std::uint64_t;

struct Loop {
    u64 size, in, out;
};

// The plan's rows 1 onward (rows past the count run once) and its outer loop.
struct Nest {
    u64 E;
    Loop row[5];
    Loop outer;
    explicit Nest(const std::uint32_t *plan) {
        const unsigned n = plan[W::rows];
        E = plan[W::row(0, 0)];
        for (unsigned r = 1; r < 5; ++r)
            row[r] = r < n ? Loop{plan[W::row(r, 0)], plan[W::row(r, 1)], plan[W::row(r, 2)]} : Loop{1, 0, 0};
        outer = {plan[W::outer_count], plan[W::outer_in], plan[W::outer_out]};
    }
    // f(out, in) for every (outer, row 4, row 3) position.
    template <typename F> void planes(u8 *out, const u8 *in, F &&f) const {
        for (u64 o = 0; o < outer.size; ++o)
            for (u64 i4 = 0; i4 < row[4].size; ++i4)
                for (u64 i3 = 0; i3 < row[3].size; ++i3)
                    f(out + o * outer.out + i4 * row[4].out + i3 * row[3].out,
                      in + o * outer.in + i4 * row[4].in + i3 * row[3].in);
    }
};

// Rows 2 and 1 of one plane, row 1 innermost, N-byte pieces (N = 0: the nest's element width at run time).
template <unsigned N> void copy_plane(const Nest &n, u8 *out, const u8 *in) {
    const Loop &a = n.row[2], &b = n.row[1];
    const u64 e = N != 0 ? N : n.E;
    for (u64 i2 = 0; i2 < a.size; ++i2) {
        u8 *o = out + i2 * a.out;
        const u8 *s = in + i2 * a.in;
        for (u64 i1 = 0; i1 < b.size; ++i1)
            std::memcpy(o + i1 * b.out, s + i1 * b.in, N != 0 ? N : e);
    }
}

// Interleave (row 1 of K source rows into one destination run) and de-interleave (row 2 of K), E bytes
// each, K and E fixed so that the inner loop is a fixed-width move.
template <unsigned E, unsigned K> void interleave_plane(const Nest &n, u8 *out, const u8 *in) {
    const Loop &a = n.row[2], &b = n.row[1];
    for (u64 i2 = 0; i2 < a.size; ++i2) {
        u8 *o = out + i2 * a.out;
        const u8 *s = in + i2 * a.in;
        for (unsigned j = 0; j < K; ++j)
            std::memcpy(o + j * b.out, s + j * b.in, E);
    }
}
template <unsigned E, unsigned K> void deinterleave_plane(const Nest &n, u8 *out, const u8 *in) {
    const Loop &a = n.row[2], &b = n.row[1];
    for (unsigned j = 0; j < K; ++j) {
        u8 *o = out + j * a.out;
        const u8 *s = in + j * a.in;
        for (u64 i1 = 0; i1 < b.size; ++i1)
            std::memcpy(o + i1 * b.out, s + i1 * b.in, E);
    }
}

using PlaneFn = void (*)(const Nest &, u8 *, const u8 *);

template <unsigned K, bool Inter> PlaneFn factor_fn(u64 E) {
    switch (E) {
    case 1:
        return Inter ? &interleave_plane<1, K> : &deinterleave_plane<1, K>;
    case 2:
        return Inter ? &interleave_plane<2, K> : &deinterleave_plane<2, K>;
    case 4:
        return Inter ? &interleave_plane<4, K> : &deinterleave_plane<4, K>;
    case 8:
        return Inter ? &interleave_plane<8, K> : &deinterleave_plane<8, K>;
    case 16:
        return Inter ? &interleave_plane<16, K> : &deinterleave_plane<16, K>;
    default:
        return nullptr;
    }
}
template <bool Inter> PlaneFn factor_plane(u64 k, u64 E) {
    switch (k) {
    case 2:
        return factor_fn<2, Inter>(E);
    case 3:
        return factor_fn<3, Inter>(E);
    case 4:
        return factor_fn<4, Inter>(E);
    default:
        return nullptr;
    }
}

void bulk_plane(const Nest &n, u8 *out, const u8 *in) {
    kxn::transpose_detail::transpose_blocks(out, n.row[2].out, in, n.row[1].in, n.row[1].size, n.row[2].size,
                                            static_cast<std::uint32_t>(n.E));
}

PlaneFn bulk_fn(u64 E) {
    return E == 1 || E == 2 || E == 4 || E == 8 || E == 16 ? &bulk_plane : nullptr;
}

PlaneFn nest_fn(u64 E) {
    switch (E) {
    case 1:
        return &copy_plane<1>;
    case 2:
        return &copy_plane<2>;
    case 4:
        return &copy_plane<4>;
    case 8:
        return &copy_plane<8>;
    case 16:
        return &copy_plane<16>;
    default:
        return &copy_plane<0>;
    }
}

} // namespace

int execute_transpose(const std::uint32_t *plan, void *out, const void *in) {
    const std::uint32_t s = plan[W::strategy];
    NN_LOG(11, "%s:321:execute transpose: strat = %d; rows = %d; out_shape = [%d .. %d %d %d]\n", "gentranspose",
           static_cast<int>(s), static_cast<int>(plan[W::rows]), static_cast<int>(plan[W::outer_count]),
           static_cast<int>(plan[W::row(2, 0)]), static_cast<int>(plan[W::row(1, 0)]),
           static_cast<int>(plan[W::row(0, 0)]));
    if (s < 1 || s > 6) {
        NN_LOG_ERROR("%s:325::ERROR:Bad strategy code %d for execute_transpose\n", "gentranspose", static_cast<int>(s));
        return kxn::kTransposeFailed;
    }
    auto *o = static_cast<u8 *>(out);
    const auto *i = static_cast<const u8 *>(in);
    if (s == 1) {
        std::memcpy(o, i, plan[W::bytes]);
        return 0;
    }
    const Nest n(plan);
    PlaneFn f = nullptr;
    switch (s) {
    case 2:
    case 3:
        f = nest_fn(n.E);
        break;
    case 4:
        if (n.row[1].out == n.E && n.row[2].in == n.E) f = bulk_fn(n.E);
        break;
    case 5:
        f = factor_plane<false>(n.row[2].size, n.E);
        break;
    case 6:
        f = factor_plane<true>(n.row[1].size, n.E);
        break;
    }
    if (f == nullptr) {
        // The general nest serves the factors of 2 to 4 at any other width.
        const bool factor_ok = (s == 5 && n.row[2].size >= 2 && n.row[2].size <= 4) ||
                               (s == 6 && n.row[1].size >= 2 && n.row[1].size <= 4);
        if (!factor_ok) return kxn::kTransposeFailed;
        f = &copy_plane<0>;
    }
    n.planes(o, i, [&](u8 *po, const u8 *pi) { f(n, po, pi); });
    return 0;
}

void transpose_tile_vexa(void *tile, std::uint32_t elem, std::uint32_t rows, std::uint32_t cols) {
    unsigned n = 8;
    while (n < rows || n < cols)
        n *= 2;
    u8 *t = static_cast<u8 *>(tile);
    if (elem == 0 || n * elem > 128) return;
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = i + 1; j < n; ++j) {
            u8 tmp[16];
            u8 *a = t + i * 128 + j * elem, *b = t + j * 128 + i * elem;
            std::memcpy(tmp, a, elem);
            std::memcpy(a, b, elem);
            std::memcpy(b, tmp, elem);
        }
}

} // namespace kxn::transpose::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
