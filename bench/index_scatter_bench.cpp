// The index and scatter operators' hot loops at the shapes of token-streaming graphs, each beside its
// scalar reference and a memcpy of the bytes it moves (ratios: fast / memcpy and fast / reference), single
// thread. Rates are bytes moved per second. XNNPACK has no gather-nd, one-hot, non-zero, lookup or scatter
// operator to run beside them.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_memcpy.h"
#include "gather/gather.h"
#include "index/index.h"
#include "scatter/scatter.h"

namespace {

namespace kg = kxn::gather;
namespace ki = kxn::index;
namespace ks = kxn::scatter;

// A repeatable index list in [0, d), with repeats possible; d must not be zero. The same seed
// gives the same list, so the fast and reference runs see equal indices.
std::vector<std::int32_t> spread(std::size_t n, std::uint32_t d, std::uint32_t seed = 12345) {
    std::vector<std::int32_t> v(n);
    std::uint32_t x = seed;
    for (auto &i : v) {
        // The unsigned product wraps modulo 2^32 by design. The low bits of such a generator
        // repeat with short periods, so the low 8 are dropped before the remainder: the default
        // seed first gives x = 3554416254, then 13884438 after the shift, and 22 for d = 64.
        x = x * 1103515245u + 12345u;
        i = static_cast<std::int32_t>((x >> 8) % d);
    }
    return v;
}

// Call it after the timed loop, when the iteration count is final. The count is one-way: bytes
// produced or scanned, not read plus written.
void done(benchmark::State &state, std::size_t bytes) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// GatherNd: 1024 sets selecting 256-byte rows of a [4096, 256] u8 table.
template <bool Ref> void BM_gather_nd(benchmark::State &state) {
    std::vector<std::uint8_t> table(4096 * 256, 3), out(1024 * 256);
    const std::vector<std::int32_t> idx = spread(1024, 4096);
    kg::gather_nd_plan p;
    p.in_dims[0] = p.in_dims[1] = p.sets[0] = p.sets[1] = 1;
    // The [4096, 256] table sits in the last two of four dims, with ones in front. Depth 1 means
    // one index per set, so the 1024 values of idx serve 1024 sets.
    p.in_dims[2] = 4096, p.in_dims[3] = 256, p.sets[2] = 1024, p.depth = 1, p.src[2] = 3, p.slice_elems = 256;
    std::int32_t c[4];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Ref ? kg::ref::gather_nd_copy_sets(table.data(), out.data(), idx.data(), p, 0, c)
                                     : kg::gather_nd_copy_sets(table.data(), out.data(), idx.data(), p, 0, c));
        benchmark::ClobberMemory();
    }
    done(state, out.size());
}

// GatherElements along the depth of a 1x56x56x64 u16 TCM tensor.
template <bool Ref> void BM_gather_elements(benchmark::State &state) {
    const std::size_t n = 56 * 56 * 64;
    std::vector<std::uint16_t> in(n, 5), out(n);
    // One index per output element, all below the depth of 64 that axis 3 spans.
    const std::vector<std::int32_t> idx = spread(n, 64);
    kg::gather_elements_geom g;
    const std::uint32_t d[4] = {1, 56, 56, 64};
    for (unsigned k = 0; k < 4; ++k)
        g.out_dims[k] = g.in_dims[k] = d[k];
    g.axis = 3, g.in_elem_bytes = 2, g.in_bytes = n * 2;
    const auto *src = reinterpret_cast<const unsigned char *>(in.data());
    for (auto _ : state) {
        if (Ref)
            kg::ref::gather_elements_units(out.data(), src, idx.data(), g, n);
        else
            kg::gather_elements_units(out.data(), src, idx.data(), g, n);
        benchmark::ClobberMemory();
    }
    done(state, n * 2);
}

// NonZero of a 1x1x256x1024 u8 TCM tensor with 10 % non-zeros, the scatter form's positions and decode.
template <bool Ref> void BM_nonzero(benchmark::State &state) {
    const std::size_t n = 256 * 1024;
    std::vector<std::uint8_t> in(n, 0);
    // 26214 draws that may repeat, so the share of non-zeros ends slightly below 10 %.
    for (const std::int32_t i : spread(n / 10, static_cast<std::uint32_t>(n)))
        in[static_cast<std::size_t>(i)] = 1;
    // Sized for the worst case of an input with no zeros: n positions, and two coordinates for
    // each of them.
    std::vector<std::uint32_t> lin(n);
    std::vector<std::int32_t> out(2 * n);
    const std::uint32_t dims[4] = {1, 1, 256, 1024};
    for (auto _ : state) {
        // The scan returns how many positions it found, and the decode must take that count, since
        // entries of lin past it hold no result of this scan.
        const std::size_t c = Ref ? ki::ref::nonzero_positions_u8(lin.data(), n, in.data(), n, 0)
                                  : ki::nonzero_positions_u8(lin.data(), n, in.data(), n, 0);
        if (Ref)
            ki::ref::nonzero_decode_general(out.data(), 2, 1, lin.data(), c, dims, 2);
        else
            ki::nonzero_decode_general(out.data(), 2, 1, lin.data(), c, dims, 2);
        benchmark::ClobberMemory();
    }
    // The rate counts the scanned input, as the output length depends on the data.
    done(state, n);
}

// Onehot.opt of 1024 indices into 32 classes.
template <bool Ref> void BM_onehot(benchmark::State &state) {
    const std::vector<std::int32_t> idx = spread(1024, 32);
    std::vector<std::uint16_t> out(1024 * 32);
    ki::onehot_geom g;
    g.p = 3, g.depth = 32;
    for (auto _ : state) {
        if (Ref) {
            // The fill has to come first: it sets all 32768 codes to the off value 7, and would
            // wipe the 200s if it ran after the scatter.
            ki::ref::onehot_fill_u16(out.data(), out.size(), 7);
            ki::ref::onehot_scatter_u16(out.data(), out.size(), idx.data(), idx.size(), g, 200);
        } else {
            ki::onehot_fill_u16(out.data(), out.size(), 7);
            ki::onehot_scatter_u16(out.data(), out.size(), idx.data(), idx.size(), g, 200);
        }
        benchmark::ClobberMemory();
    }
    done(state, out.size() * 2);
}

// Row-major pitches in elements. Dims {1, 64, 64, 256} give pitches {1048576, 16384, 256, 1}. The
// array reference accepts exactly four dims.
ks::scatternd_tables tables(const std::int32_t (&d)[4]) {
    ks::scatternd_tables t;
    for (unsigned k = 0; k < 4; ++k)
        t.dims[k] = d[k];
    t.pitches[3] = 1;
    // Runs from the inner dim outwards because a pitch is built from the one after it.
    for (int k = 2; k >= 0; --k)
        t.pitches[k] = t.pitches[k + 1] * t.dims[k + 1];
    return t;
}

// ScatterNd of 512 row tuples of 256 bytes into 1x64x64x256 u8 (offset groups and slice copies).
template <bool Ref> void BM_scatternd_rows(benchmark::State &state) {
    const ks::scatternd_tables t = tables({1, 64, 64, 256});
    std::vector<std::uint8_t> out(64 * 64 * 256), upd(512 * 256, 9);
    std::vector<std::int32_t> idx(512 * 2);
    // Both coordinates of a tuple index a dim of 64, so one bound fits all draws. Tuple (3, 5)
    // names the row at 3 * 16384 + 5 * 256 = 50432. Tuples may repeat, but all update bytes are 9,
    // so the order of writes does not change the output.
    const std::vector<std::int32_t> r = spread(1024, 64);
    for (std::size_t i = 0; i < idx.size(); ++i)
        idx[i] = r[i];
    std::int32_t off[32];
    for (auto _ : state) {
        // 16 groups of 32 tuples. The offsets of a group must be ready before its copy, and off is
        // reused by the next group.
        for (std::size_t g = 0; g < 512; g += 32) {
            if (Ref) {
                ks::ref::scatternd_tuple_offsets_x32(idx.data() + g * 2, 32, 2, 1, t, off);
                ks::ref::scatternd_slice_copy(out.data(), out.size(), off, 32, upd.data() + g * 256, 256, 256, 1);
            } else {
                ks::scatternd_tuple_offsets_x32(idx.data() + g * 2, 32, 2, 1, t, off);
                ks::scatternd_slice_copy(out.data(), out.size(), off, 32, upd.data() + g * 256, 256, 256, 1);
            }
        }
        benchmark::ClobberMemory();
    }
    done(state, upd.size());
}

// The 16-bit fast path: 4096 one-element tuples into a 1x64x64x16 u16 output.
template <bool Ref> void BM_scatternd_halfwords(benchmark::State &state) {
    const ks::scatternd_tables t = tables({1, 64, 64, 16});
    std::vector<std::uint16_t> out(64 * 64 * 16), upd(4096, 9);
    std::vector<std::int32_t> idx(4096 * 3);
    // The last coordinate spans just 16, so 16 bounds all three; the scatter therefore stays
    // within the first 16 rows and columns of the 64 x 64 plane.
    const std::vector<std::int32_t> r = spread(idx.size(), 16);
    for (std::size_t i = 0; i < idx.size(); ++i)
        idx[i] = r[i];
    std::int32_t off[64];
    for (auto _ : state) {
        // The offset kernel handles 32 tuples a call and the scatter takes 64, so two calls fill
        // the halves of off before one scatter.
        for (std::size_t g = 0; g < 4096; g += 64) {
            if (Ref) {
                ks::ref::scatternd_tuple_offsets_x32(idx.data() + g * 3, 32, 3, 0, t, off);
                ks::ref::scatternd_tuple_offsets_x32(idx.data() + (g + 32) * 3, 32, 3, 0, t, off + 32);
                ks::ref::scatternd_halfword_scatter(out.data(), out.size(), off, 64, upd.data() + g);
            } else {
                ks::scatternd_tuple_offsets_x32(idx.data() + g * 3, 32, 3, 0, t, off);
                ks::scatternd_tuple_offsets_x32(idx.data() + (g + 32) * 3, 32, 3, 0, t, off + 32);
                ks::scatternd_halfword_scatter(out.data(), out.size(), off, 64, upd.data() + g);
            }
        }
        benchmark::ClobberMemory();
    }
    done(state, upd.size() * 2);
}

// ScatterInverse over 4096 rows of 256 bytes: runs of seven data rows and one update row.
template <bool Ref> void BM_scatter_inverse(benchmark::State &state) {
    std::vector<std::uint8_t> data(4096 * 256, 1), upd(1024 * 256, 2), out(4096 * 256);
    const std::vector<std::int32_t> rows = spread(512, 1024);
    for (auto _ : state) {
        // k counts the runs: 4096 / 8 = 512, the length of rows. For r = 8, k = 1, output rows 8
        // to 14 come from the same data rows and row 15 from update row rows[1].
        for (std::size_t r = 0, k = 0; r < 4096; r += 8, ++k) {
            auto copy = Ref ? &ks::ref::scatter_run_copy : &ks::scatter_run_copy;
            copy(out.data() + r * 256, data.data() + r * 256, 256, 7, 256);
            copy(out.data() + (r + 7) * 256, upd.data() + std::size_t(rows[k]) * 256, 256, 1, 256);
        }
        benchmark::ClobberMemory();
    }
    done(state, out.size());
}

// The 16-bit ScatterElements_opt replace of 65536 updates into 1x1x256x1024.
template <bool Ref> void BM_scatter_elements(benchmark::State &state) {
    std::vector<std::uint16_t> out(256 * 1024), upd(65536, 4);
    const std::vector<std::int32_t> idx = spread(65536, 1024);
    ks::scatterel_geom g;
    g.idx_dims[0] = g.idx_dims[1] = 1, g.idx_dims[2] = 256, g.idx_dims[3] = 256;
    // Pitches of the 1x1x256x1024 output, not of the 256 x 256 index shape. With axis 3, an update
    // in row 2 with index 900 lands at 2 * 1024 + 900 = 2948.
    g.pitches[0] = g.pitches[1] = 256 * 1024, g.pitches[2] = 1024, g.pitches[3] = 1;
    g.axis = 3;
    for (auto _ : state) {
        if (Ref)
            ks::ref::scatterel_replace_u16(out.data(), out.size(), idx.data(), upd.data(), upd.size(), g);
        else
            ks::scatterel_replace_u16(out.data(), out.size(), idx.data(), upd.data(), upd.size(), g);
        benchmark::ClobberMemory();
    }
    done(state, upd.size() * 2);
}

void BM_memcpy(benchmark::State &state, std::size_t bytes) {
    // The bound takes read plus written bytes, hence the doubling. The call to done comes last so
    // that the reported rate is one-way like that of the kernels, which makes the ratios direct.
    bench_memcpy_bound(state, 2 * bytes, false);
    done(state, bytes);
}

// The bytes argument reaches the memcpy row alone, so it must equal what fn passes to done;
// otherwise the two rates describe different amounts of work. The last line has no semicolon
// because the use supplies it.
#define KXN_BENCH_ROW(fn, bytes)                                                                                       \
    BENCHMARK(fn<false>)->Name(#fn "/fast_1t");                                                                        \
    BENCHMARK(fn<true>)->Name(#fn "/ref_1t");                                                                          \
    BENCHMARK_CAPTURE(BM_memcpy, fn##_1t, bytes)

KXN_BENCH_ROW(BM_gather_nd, std::size_t{1024 * 256});
KXN_BENCH_ROW(BM_gather_elements, std::size_t{56 * 56 * 64 * 2});
// Input bytes here, matching the scan's own count; the gather and one-hot rows use output bytes,
// the scatternd and scatter_elements rows update bytes.
KXN_BENCH_ROW(BM_nonzero, std::size_t{256 * 1024});
KXN_BENCH_ROW(BM_onehot, std::size_t{1024 * 32 * 2});
KXN_BENCH_ROW(BM_scatternd_rows, std::size_t{512 * 256});
KXN_BENCH_ROW(BM_scatternd_halfwords, std::size_t{4096 * 2});
KXN_BENCH_ROW(BM_scatter_inverse, std::size_t{4096 * 256});
KXN_BENCH_ROW(BM_scatter_elements, std::size_t{65536 * 2});

} // namespace

BENCHMARK_MAIN();
