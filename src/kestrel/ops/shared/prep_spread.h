#ifndef KXN_OPS_SHARED_PREP_SPREAD_H
#define KXN_OPS_SHARED_PREP_SPREAD_H

// The share of the environment's vector workers for the nodes that run serially before a spread kernel
// (weight preparation, layout conversion): a node whose work splits into independent units (32-channel
// groups, crouton blocks: bytes no other unit writes) hands runs of them to the workers that run_shares finds
// idle, instead of leaving them waiting for the convolution. Small work stays on the calling thread: a split
// costs a few microseconds.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "crouton/crouton.h"
#include "kxn/environment.h"
#include "kxn/op_graph.h"

namespace kxn::ops {

// Bytes a share should have to be worth its hand-over.
inline constexpr std::size_t kPrepShareBytes = 16384;
// One thread's time a share of computation should carry to be worth its hand-over: the hand-off itself and the
// caller's reading back, from the workers' caches, what the shares wrote.
inline constexpr std::size_t kPrepShareNanos = 4000;

// Where share k of `shares` over `units` units starts (share k ends where share k + 1 starts).
constexpr std::uint32_t share_start(std::uint32_t units, std::uint32_t shares, std::uint32_t k) {
    return KestrelNNEnv::share_run_start(units, shares, k);
}

// Calls f(k, shares, first + share_start(units, shares, k), first + share_start(units, shares, k + 1)) for
// every k < shares, over `shares` runs of the units [first, end) that together cover it once, each run on
// whichever thread takes it (a share per run of run_shares: share k is run k, owned by the same worker at
// every call); returns when all have returned. f must neither throw nor wait.
template <typename F>
void spread_indexed_shares(OpGraph *graph, std::uint32_t first, std::uint32_t end, std::size_t want, F &&f) {
    KestrelNNEnv *env = graph != nullptr ? graph->run_env : nullptr;
    const std::uint32_t units = end > first ? end - first : 0;
    // One unit, or work worth one share, runs here whatever the environment offers: a tiny graph's operators
    // pass without asking for it.
    const std::uint32_t shares =
        env == nullptr || units <= 1 || want <= 1
            ? 1u
            : static_cast<std::uint32_t>(std::min<std::size_t>({env->share_threads(), units, want}));
    if (shares <= 1) {
        if (units != 0) f(0u, 1u, first, end);
        return;
    }
    struct Job {
        std::remove_reference_t<F> *f;
        std::uint32_t first, units, shares;
    } job{&f, first, units, shares};
    env->run_shares(
        shares,
        [](void *arg, std::uint32_t k) {
            const Job &j = *static_cast<const Job *>(arg);
            const std::uint32_t a = share_start(j.units, j.shares, k), b = share_start(j.units, j.shares, k + 1);
            if (b > a) (*j.f)(k, j.shares, j.first + a, j.first + b);
        },
        &job);
}

// Calls f(first, end) over `shares` runs of the units [first, end) that together cover it once, each run on
// whichever thread takes it; returns when all have returned. f must neither throw nor wait.
template <typename F>
void spread_shares(OpGraph *graph, std::uint32_t first, std::uint32_t end, std::size_t want, F &&f) {
    spread_indexed_shares(graph, first, end, want,
                          [&f](std::uint32_t, std::uint32_t, std::uint32_t a, std::uint32_t b) { f(a, b); });
}

// Work that moves bytes: as many shares as kPrepShareBytes fit in the units' bytes.
template <typename F>
void spread_units(OpGraph *graph, std::uint32_t first, std::uint32_t end, std::size_t unit_bytes, F &&f) {
    const std::size_t units = end > first ? end - first : 0;
    spread_shares(graph, first, end, unit_bytes * units / kPrepShareBytes, std::forward<F>(f));
}

// Work that computes: as many shares as kPrepShareNanos fit in the units' time on one thread (unit_nanos each,
// as measured on this host).
template <typename F>
void spread_work(OpGraph *graph, std::uint32_t first, std::uint32_t end, std::size_t unit_nanos, F &&f) {
    const std::size_t units = end > first ? end - first : 0;
    spread_shares(graph, first, end, unit_nanos * units / kPrepShareNanos, std::forward<F>(f));
}

// Work that computes over n independent elements: runs of whole units of `unit` elements (unit_nanos each on
// one thread) as by spread_work, f(first, count) for each run's elements. In 64 bits: the last unit's end may
// pass 2^32 where n lies within a unit of it.
template <typename F>
void spread_elements(OpGraph *graph, std::uint64_t n, std::uint32_t unit, std::size_t unit_nanos, F &&f) {
    // A single unit is never split: it runs here without the split's arithmetic.
    if (n <= unit) {
        if (n != 0) f(std::uint64_t{0}, n);
        return;
    }
    const auto units = static_cast<std::uint32_t>((n + unit - 1) / unit);
    spread_work(graph, 0, units, unit_nanos, [&](std::uint32_t u0, std::uint32_t u1) {
        const std::uint64_t first = std::uint64_t{u0} * unit;
        f(first, std::min<std::uint64_t>(n, std::uint64_t{u1} * unit) - first);
    });
}

// Work that computes, dealt unit by unit: where the units' time fills every thread of the spread
// (kPrepShareNanos of it each), each unit is a share of its own, so run_shares cuts them into one run of
// consecutive units per thread and a thread whose run is done takes units from the back of the others' runs:
// a worker that starts late or runs slower leaves its last units to the others instead of making them wait.
// Less work goes by spread_work. f(u, u + 1) for each unit; f must neither throw nor wait.
template <typename F>
void spread_work_by_unit(OpGraph *graph, std::uint32_t first, std::uint32_t end, std::size_t unit_nanos, F &&f) {
    KestrelNNEnv *env = graph != nullptr ? graph->run_env : nullptr;
    const std::uint32_t units = end > first ? end - first : 0;
    if (env == nullptr || units < 2 || std::size_t{units} * unit_nanos / kPrepShareNanos < env->share_threads()) {
        spread_work(graph, first, end, unit_nanos, std::forward<F>(f));
        return;
    }
    struct Job {
        std::remove_reference_t<F> *f;
        std::uint32_t first;
    } job{&f, first};
    env->run_shares(
        units,
        [](void *arg, std::uint32_t k) {
            const Job &j = *static_cast<const Job *>(arg);
            (*j.f)(j.first + k, j.first + k + 1);
        },
        &job);
}

// The tiles of an image of height x width cells cut into tiles of 8 rows and tile_w columns (its crouton blocks'
// places), dealt over `runs` threads the way the convolution deals its output blocks when it cuts them into runs
// by cost: block rows walked alternately from the first and from the last column, each tile to the run that holds
// the middle of its cells within the image's, run j on the thread that owns run j of every split. A run's tiles
// in one block row are neighbours in the walk, so one span of columns. A conversion that deals an image's blocks
// so leaves each block, for the most part, in the cache of the thread whose share of the convolution after it
// reads the block next.
struct tile_grid {
    std::uint32_t height, width, tile_w;
    std::uint32_t rows() const { return (height + 7) / 8; }
    std::uint32_t cols() const { return (width + tile_w - 1) / tile_w; }
    // Calls f(r, c0, c1) for each block row r in which run k of `runs` holds tiles, those of columns [c0, c1).
    template <typename F> void run(std::uint32_t k, std::uint32_t runs, F &&f) const {
        const std::uint64_t total = std::uint64_t{height} * width;
        std::uint64_t before = 0;
        for (std::uint32_t r = 0; r < rows(); ++r) {
            const std::uint64_t h = std::min<std::uint32_t>(8, height - 8 * r);
            std::uint32_t c0 = cols(), c1 = 0;
            for (std::uint32_t i = 0, n = cols(); i < n; ++i) {
                const std::uint32_t c = r % 2 == 0 ? i : n - 1 - i;
                const std::uint64_t cost = h * std::min<std::uint32_t>(tile_w, width - tile_w * c),
                                    owner = (2 * before + cost) * runs / (2 * total);
                before += cost;
                if (owner == k) c0 = std::min(c0, c), c1 = std::max(c1, c + 1);
                if (owner > k) break;
            }
            if (c0 < c1) f(r, c0, c1);
            if (2 * before * runs >= 2 * total * (k + 1)) return;
        }
    }
};

// Calls f(r, c0, c1) over the spans of the grid's tiles, as tile_grid::run gives them to as many threads as `want`
// asks (at most one per thread and tile); returns when all have returned. f must neither throw nor wait.
template <typename F> void spread_tile_runs(OpGraph *graph, const tile_grid &grid, std::size_t want, F &&f) {
    if (grid.height == 0 || grid.width == 0) return;
    KestrelNNEnv *env = graph != nullptr ? graph->run_env : nullptr;
    const std::uint64_t tiles = std::uint64_t{grid.rows()} * grid.cols();
    const auto shares = env == nullptr ? 1u
                                       : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                             {env->share_threads(), tiles, std::max<std::size_t>(want, 1)}));
    if (shares <= 1) {
        grid.run(0, 1, f);
        return;
    }
    struct Job {
        const tile_grid *grid;
        std::remove_reference_t<F> *f;
        std::uint32_t shares;
    } job{&grid, &f, shares};
    env->run_shares(
        shares,
        [](void *arg, std::uint32_t k) {
            const Job &j = *static_cast<const Job *>(arg);
            j.grid->run(k, j.shares, *j.f);
        },
        &job);
}

// A crouton-to-crouton move whose block rows are independent (each writes only its own output blocks) over the
// batches of o and i (their first batch; out_batch and in_batch table entries apart, block columns bw wide): runs
// of (batch, block row) units on the workers, f(po, pi) once per batch a run touches, with both descriptors
// starting at the run's first block row of that batch and holding its valid rows.
template <typename F>
void spread_crouton_rows(OpGraph *graph, const kxn::crouton_desc &o, const kxn::crouton_desc &i, std::uint32_t batches,
                         std::uint64_t out_batch, std::uint64_t in_batch, unsigned bw, F &&f) {
    const std::uint32_t rows = (o.height + 7) / 8;
    const std::size_t row_bytes = std::size_t{2048} * ((o.width + bw - 1) / bw) * ((o.depth + 31) / 32);
    spread_units(graph, 0, batches * rows, row_bytes, [&](std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t u = first; u < end;) {
            const std::uint32_t b = u / rows, r0 = u % rows, r1 = std::min(rows, r0 + (end - u));
            kxn::crouton_desc po = o, pi = i;
            po.blocktab += b * out_batch + r0 * std::uint64_t{o.row_blocks};
            pi.blocktab += b * in_batch + r0 * std::uint64_t{i.row_blocks};
            po.height = pi.height = std::min(o.height, 8 * r1) - 8 * r0;
            f(po, pi);
            u += r1 - r0;
        }
    });
}

} // namespace kxn::ops

#endif
