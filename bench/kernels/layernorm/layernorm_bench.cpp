// The quantized layer-norm chains on 196 tokens of 768 channels (1x1x196x768 crouton codes): the 8-bit
// chain (moments, normalization values, normalize) and the 16-bit chain (reshaped-order moments, values,
// normalize), each as the operators walk their blocks, single thread, split by groups of 32 positions
// over the environment's vector workers, and in shares of one block column through run_shares (the caller
// computing too); beside each the same walk over the scalar references and the
// memory-bandwidth bound (a memcpy moving the bytes the chain must: the input read twice and the output
// written once, on as many threads), and the same traffic over the blocks' rows where the chain finds them.
// The RMS-norm chains on 128 tokens of a 4096-wide hidden state (1x1x128x4096) likewise, single thread and
// over the workers, beside their scalar references and the copy bound. XNNPACK has no layer or RMS
// normalization to compare with. Rates are elements per second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench_workers.h"
#include "layernorm/layernorm.h"

namespace {

constexpr unsigned kW = 196, kC = 768, kDB = kC / 32;
constexpr std::size_t kElems = std::size_t(kW) * kC;

// The kernels of one form: dispatched (fast) or the scalar references.
struct Kernels {
    decltype(&layernorm_moments_u8_row) moments8;
    decltype(&layernorm_normvals_u8) values8;
    decltype(&layernorm_normalize_u8_rows) normalize8;
    decltype(&layernorm_moments_u16_row) moments16;
    decltype(&layernorm_normvals_u16) values16;
    decltype(&layernorm_normalize_u16_rows) normalize16;
};
constexpr Kernels kFast{&layernorm_moments_u8_row,  &layernorm_normvals_u8,  &layernorm_normalize_u8_rows,
                        &layernorm_moments_u16_row, &layernorm_normvals_u16, &layernorm_normalize_u16_rows};
constexpr Kernels kRef{&kxn::ref::layernorm_moments_u8_row,    &kxn::ref::layernorm_normvals_u8,
                       &kxn::ref::layernorm_normalize_u8_rows, &kxn::ref::layernorm_moments_u16_row,
                       &kxn::ref::layernorm_normvals_u16,      &kxn::ref::layernorm_normalize_u16_rows};
// Depth blocks per normalize call, as the operators take them.
constexpr unsigned kChunk = 16;

// Blocks of 2048 bytes in crouton table order (column block, then depth block), one row of positions; or,
// dense, the same rows 256 bytes apart (as if the blocks held only the row the chain reads), where no two
// rows share cache sets: the chain's arithmetic and its traffic without the blocks' spread.
// The blocks start 4096-aligned, as the engine's tensor blocks start at least block-aligned (a vector's
// storage, 16-aligned, would split every other 32-byte access across two cache lines).
template <typename E> struct Image {
    static constexpr unsigned BW = sizeof(E) == 1 ? 8 : 4;
    static constexpr unsigned kWB = (kW + BW - 1) / BW;
    struct Free {
        void operator()(E *p) const { std::free(p); }
    };
    std::size_t elems;
    std::unique_ptr<E[], Free> bytes;
    std::vector<E *> table;
    Image(std::mt19937 &rng, std::size_t block_bytes)
        : elems(std::size_t(kWB) * kDB * (block_bytes / sizeof(E))),
          bytes(static_cast<E *>(std::aligned_alloc(4096, (elems * sizeof(E) + 4095) / 4096 * 4096))) {
        for (std::size_t i = 0; i < elems; ++i)
            bytes[i] = static_cast<E>(rng() % (sizeof(E) == 1 ? 256 : 65536));
        for (std::size_t k = 0; k < std::size_t(kWB) * kDB; ++k)
            table.push_back(bytes.get() + k * (block_bytes / sizeof(E)));
    }
};

struct Case {
    explicit Case(std::size_t block_bytes = 2048)
        : rng(5), x8(rng, block_bytes), y8(rng, block_bytes), x16(rng, block_bytes), y16(rng, block_bytes) {
        for (unsigned c = 0; c < kC; ++c) {
            g[c] = static_cast<std::int16_t>(int(rng() % 256) - 128);
            b[c] = std::int32_t(rng() % 256);
        }
        // The normalize step's parameters of every position, for the rows that time it alone.
        for (unsigned wb = 0; wb < Image<std::uint8_t>::kWB; ++wb)
            chain8(kFast, wb, 1);
        for (unsigned wb = 0; wb < Image<std::uint16_t>::kWB; ++wb)
            chain16(kFast, wb, 1);
    }
    std::mt19937 rng;
    Image<std::uint8_t> x8, y8;
    Image<std::uint16_t> x16, y16;
    std::int16_t g[kC];
    std::int32_t b[kC];
    const kxn::LayerNormConsts8 k8 = kxn::layernorm_consts8(kC, 1e-5f, 0.05f, 0.02f, 0.01f);
    const kxn::LayerNormConsts16 k16 = kxn::layernorm_consts16(kC, 1e-5f, 0.001f, 0.0005f, 0.0002f);
    // The steps that run: the whole chain, the moments and values alone, or normalize alone (on the
    // parameters the last values step left).
    static constexpr unsigned kMoments = 1, kNormalize = 2;
    unsigned steps = kMoments | kNormalize;
    // Normalize parameters (mean term, multiplier, shift) by position.
    struct Params {
        std::int32_t a[256], m[256], s[256];
    } p8, p16;

    // The positions of block columns wb0 .. wb1 - 1 of a chain, blocks of eight columns (8-bit) or four
    // (16-bit): moments block column by block column, the values of them all, then normalize over the blocks.
    template <typename E, typename S2, typename Moments, typename Values, typename Normalize, typename Consts>
    void chain(const Image<E> &x, const Image<E> &y, Moments moments, Values values, Normalize normalize,
               const Consts &kc, Params &p, unsigned wb0, unsigned wb1) {
        constexpr unsigned BW = Image<E>::BW;
        std::int32_t *a = p.a + BW * wb0, *m = p.m + BW * wb0, *s = p.s + BW * wb0;
        if ((steps & kMoments) != 0) {
            std::uint32_t s1[256] = {};
            S2 s2[256] = {};
            for (unsigned wb = wb0; wb < wb1; ++wb)
                moments(x.table.data() + wb * kDB, kDB, 0, kC, s1 + BW * (wb - wb0), s2 + BW * (wb - wb0));
            values(a, m, s, s1, s2, BW * (wb1 - wb0), &kc);
        }
        for (unsigned d = 0; d < kDB && (steps & kNormalize) != 0; d += kChunk) {
            const kxn::LayerNormRows<E> r{y.table.data() + wb0 * kDB + d,
                                          kDB,
                                          0,
                                          x.table.data() + wb0 * kDB + d,
                                          kDB,
                                          0,
                                          wb1 - wb0,
                                          std::min(kChunk, kDB - d),
                                          BW,
                                          BW,
                                          a,
                                          m,
                                          s,
                                          BW,
                                          1,
                                          g + 32 * d,
                                          b + 32 * d};
            normalize(&r);
        }
    }
    // Positions 32 g .. 32 g + 31 when per is 32 / BW, or the block columns per g .. per g + per - 1.
    void chain8(const Kernels &k, unsigned group, unsigned per = 4) {
        const unsigned wb0 = per * group, wb1 = std::min(wb0 + per, Image<std::uint8_t>::kWB);
        chain<std::uint8_t, std::uint32_t>(x8, y8, k.moments8, k.values8, k.normalize8, k8, p8, wb0, wb1);
    }
    void chain16(const Kernels &k, unsigned group, unsigned per = 8) {
        const unsigned wb0 = per * group, wb1 = std::min(wb0 + per, Image<std::uint16_t>::kWB);
        chain<std::uint16_t, std::uint64_t>(x16, y16, k.moments16, k.values16, k.normalize16, k16, p16, wb0, wb1);
    }
};

Case &the_case() {
    static Case c;
    return c;
}
Case &dense_case() {
    static Case c(256);
    return c;
}

constexpr unsigned kGroups = (kW + 31) / 32;

void finish(benchmark::State &state, std::size_t element_bytes) {
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kElems));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(3 * kElems * element_bytes));
}

template <unsigned Bits, bool Fast, bool Dense = false, unsigned Steps = Case::kMoments | Case::kNormalize>
void BM_chain(benchmark::State &state) {
    Case &c = Dense ? dense_case() : the_case();
    c.steps = Steps;
    const Kernels &k = Fast ? kFast : kRef;
    for (auto _ : state) {
        for (unsigned g = 0; g < kGroups; ++g)
            Bits == 8 ? c.chain8(k, g) : c.chain16(k, g);
        benchmark::ClobberMemory();
    }
    finish(state, Bits / 8);
}

template <unsigned Bits> void BM_chain_workers(benchmark::State &state) {
    Case &c = the_case();
    c.steps = Case::kMoments | Case::kNormalize;
    BenchSplit s;
    s.items = kGroups;
    s.item = [&c](unsigned g) { Bits == 8 ? c.chain8(kFast, g) : c.chain16(kFast, g); };
    for (auto _ : state) {
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, Bits / 8);
}

// A step (or the chain) on two block columns of rows 256 bytes apart, the same rows every time: their 24
// KiB stay in the first-level cache, so this is the arithmetic's own cost. Rates are elements per second.
template <unsigned Bits, unsigned Steps> void BM_in_cache(benchmark::State &state) {
    Case &c = dense_case();
    c.steps = Steps;
    for (auto _ : state) {
        Bits == 8 ? c.chain8(kFast, 0, 2) : c.chain16(kFast, 0, 2);
        benchmark::ClobberMemory();
    }
    const std::int64_t elems = std::int64_t(2) * (Bits == 8 ? 8 : 4) * kC;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * elems);
}

// The same split with one position group per worker, the block columns shared out evenly (7 groups of 32
// positions leave one worker with two groups and another with one), beside the bound split the same way.
template <unsigned Bits> unsigned block_columns() {
    return Bits == 8 ? Image<std::uint8_t>::kWB : Image<std::uint16_t>::kWB;
}
template <unsigned Bits> void BM_chain_workers_even(benchmark::State &state) {
    Case &c = the_case();
    c.steps = Case::kMoments | Case::kNormalize;
    const unsigned n = bench_workers() == 0 ? 1 : bench_workers();
    time_on_workers(state, n, [&c, n](unsigned i) {
        const unsigned wb0 = i * block_columns<Bits>() / n, wb1 = (i + 1) * block_columns<Bits>() / n;
        Bits == 8 ? c.chain<std::uint8_t, std::uint32_t>(c.x8, c.y8, kFast.moments8, kFast.values8, kFast.normalize8,
                                                         c.k8, c.p8, wb0, wb1)
                  : c.chain<std::uint16_t, std::uint64_t>(c.x16, c.y16, kFast.moments16, kFast.values16,
                                                          kFast.normalize16, c.k16, c.p16, wb0, wb1);
    });
    finish(state, Bits / 8);
}

// The same chain in shares of one block column through run_shares, where the caller computes shares too
// and idle workers take the rest as they come (the split the convolutions use), beside the bound copied in
// as many shares the same way.
template <unsigned Bits> void BM_chain_shares(benchmark::State &state) {
    Case &c = the_case();
    c.steps = Case::kMoments | Case::kNormalize;
    const auto share = [](void *arg, std::uint32_t k) {
        auto &cs = *static_cast<Case *>(arg);
        Bits == 8 ? cs.chain8(kFast, k, 1) : cs.chain16(kFast, k, 1);
    };
    const unsigned shares = Bits == 8 ? Image<std::uint8_t>::kWB : Image<std::uint16_t>::kWB;
    for (auto _ : state) {
        bench_env().run_shares(shares, share, &c);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = bench_env().share_threads();
    finish(state, Bits / 8);
}

// The bandwidth bound: a copy of half the bytes moved (it reads and writes each).
struct Copy {
    explicit Copy(std::size_t n)
        : n(n), src(static_cast<std::uint8_t *>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096))),
          dst(static_cast<std::uint8_t *>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096))) {
        std::memset(src, 1, n);
        std::memset(dst, 2, n);
    }
    ~Copy() {
        std::free(src);
        std::free(dst);
    }
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;
    std::size_t n;
    std::uint8_t *src, *dst;
};

template <unsigned Bits> void BM_memcpy_bound(benchmark::State &state) {
    Copy c(3 * kElems * (Bits / 8) / 2);
    for (auto _ : state) {
        std::memcpy(c.dst, c.src, c.n);
        benchmark::ClobberMemory();
    }
    finish(state, Bits / 8);
}

template <unsigned Bits> void BM_memcpy_bound_workers(benchmark::State &state) {
    Copy c(3 * kElems * (Bits / 8) / 2);
    BenchSplit s;
    const std::size_t piece = (c.n + kGroups - 1) / kGroups;
    s.items = kGroups;
    s.item = [&c, piece](unsigned k) {
        const std::size_t at = k * piece;
        if (at < c.n) std::memcpy(c.dst + at, c.src + at, std::min(piece, c.n - at));
    };
    for (auto _ : state) {
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    finish(state, Bits / 8);
}

template <unsigned Bits> void BM_memcpy_bound_workers_even(benchmark::State &state) {
    Copy c(3 * kElems * (Bits / 8) / 2);
    const unsigned n = bench_workers() == 0 ? 1 : bench_workers();
    time_on_workers(state, n, [&c, n](unsigned i) {
        const std::size_t at = i * c.n / n, end = (i + 1) * c.n / n;
        std::memcpy(c.dst + at, c.src + at, end - at);
    });
    finish(state, Bits / 8);
}

template <unsigned Bits> void BM_memcpy_bound_shares(benchmark::State &state) {
    Copy c(3 * kElems * (Bits / 8) / 2);
    const std::uint32_t shares = Bits == 8 ? Image<std::uint8_t>::kWB : Image<std::uint16_t>::kWB;
    struct Ctx {
        Copy *c;
        std::size_t piece;
    } ctx{&c, (c.n + shares - 1) / shares};
    const auto share = [](void *arg, std::uint32_t k) {
        auto &x = *static_cast<Ctx *>(arg);
        const std::size_t at = k * x.piece;
        if (at < x.c->n) std::memcpy(x.c->dst + at, x.c->src + at, std::min(x.piece, x.c->n - at));
    };
    for (auto _ : state) {
        bench_env().run_shares(shares, share, &ctx);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = bench_env().share_threads();
    finish(state, Bits / 8);
}

// The same bytes where the chain finds them: each block's one row of positions (its 256 bytes) read twice,
// summed and then copied, and written once, block by block; the blocks' other rows are never touched, so
// the rows lie 2048 bytes apart and share few cache sets.
template <unsigned Bits> void BM_rows_bound(benchmark::State &state) {
    Case &c = the_case();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        const auto walk = [&](auto &x, auto &y) {
            for (std::size_t k = 0; k < x.table.size(); ++k) {
                const auto *src = reinterpret_cast<const std::uint64_t *>(x.table[k]);
                for (unsigned i = 0; i < 32; ++i)
                    sum += src[i];
                std::memcpy(y.table[k], x.table[k], 256);
            }
        };
        if constexpr (Bits == 8)
            walk(c.x8, c.y8);
        else
            walk(c.x16, c.y16);
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
    finish(state, Bits / 8);
}

// --- the RMS norms on 128 tokens of a 4096-wide hidden state (1x1x128x4096) ---
//
// The chain as its operators walk the blocks: per block column the squares of offset-corrected codes over
// the depth blocks of row 0, one reciprocal RMS per position, then the apply step over chunks of 16 depth
// blocks; with the kernels or their scalar references, single thread or by block columns over the
// environment's vector workers, beside the copy bound of the bytes the chain must move (the input read
// twice, the output written once).
constexpr unsigned kRmsW = 128, kRmsC = 4096, kRmsDB = kRmsC / 32;
constexpr std::size_t kRmsElems = std::size_t(kRmsW) * kRmsC;

struct RmsKernels {
    decltype(&rmsnorm_sumsq_u8_row) sumsq8;
    decltype(&rmsnorm_apply_u8_rows) apply8;
    decltype(&rmsnorm_sumsq_u16_row) sumsq16;
    decltype(&rmsnorm_apply_u16_rows) apply16;
};
constexpr RmsKernels kRmsFast{&rmsnorm_sumsq_u8_row, &rmsnorm_apply_u8_rows, &rmsnorm_sumsq_u16_row,
                              &rmsnorm_apply_u16_rows};
constexpr RmsKernels kRmsRef{&kxn::ref::rmsnorm_sumsq_u8_row, &kxn::ref::rmsnorm_apply_u8_rows,
                             &kxn::ref::rmsnorm_sumsq_u16_row, &kxn::ref::rmsnorm_apply_u16_rows};

template <typename E> struct RmsImage {
    static constexpr unsigned BW = sizeof(E) == 1 ? 8 : 4;
    static constexpr unsigned kWB = kRmsW / BW;
    struct Free {
        void operator()(E *p) const { std::free(p); }
    };
    std::unique_ptr<E[], Free> bytes;
    std::vector<E *> table;
    explicit RmsImage(std::mt19937 &rng)
        : bytes(static_cast<E *>(std::aligned_alloc(4096, std::size_t(kWB) * kRmsDB * 2048))) {
        const std::size_t n = std::size_t(kWB) * kRmsDB * (2048 / sizeof(E));
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<E>(rng() % (sizeof(E) == 1 ? 256 : 65536));
        for (std::size_t k = 0; k < std::size_t(kWB) * kRmsDB; ++k)
            table.push_back(bytes.get() + k * (2048 / sizeof(E)));
    }
};

struct RmsCase {
    RmsCase() : rng(9), x8(rng), y8(rng), x16(rng), y16(rng) {
        for (unsigned c = 0; c < kRmsC; ++c) {
            g[c] = float(int(rng() % 200) - 100) / 50.0f;
            b[c] = float(rng() % 200);
        }
    }
    std::mt19937 rng;
    RmsImage<std::uint8_t> x8, y8;
    RmsImage<std::uint16_t> x16, y16;
    float g[kRmsC], b[kRmsC];
    // The reciprocal RMS of every position (32 per block column, as the 16-bit chain holds them).
    float r[32 * kRmsW];

    template <typename E, typename Sumsq, typename Apply>
    void column(const RmsImage<E> &x, const RmsImage<E> &y, Sumsq sumsq, Apply apply, unsigned wb, std::uint32_t z) {
        constexpr unsigned BW = RmsImage<E>::BW;
        std::uint64_t s[8];
        sumsq(x.table.data() + wb * kRmsDB, kRmsDB, 0, kRmsC, z, s);
        float *rc = r + 32 * wb;
        for (unsigned c = 0; c < BW; ++c) {
            const float v = float(s[c]) * (1.0f / kRmsC) + 1e-5f;
            rc[c] = 1.0f / std::sqrt(v);
        }
        const float zs[8] = {float(z), float(z), float(z), float(z), float(z), float(z), float(z), float(z)};
        for (unsigned d = 0; d < kRmsDB; d += kChunk) {
            const kxn::FloatNormRows<E> rows{y.table.data() + wb * kRmsDB + d,
                                             0,
                                             x.table.data() + wb * kRmsDB + d,
                                             0,
                                             std::min(kChunk, kRmsDB - d),
                                             BW,
                                             zs,
                                             rc,
                                             g + 32 * d,
                                             b + 32 * d};
            apply(&rows);
        }
    }
    void column8(const RmsKernels &k, unsigned wb) { column(x8, y8, k.sumsq8, k.apply8, wb, 128); }
    void column16(const RmsKernels &k, unsigned wb) { column(x16, y16, k.sumsq16, k.apply16, wb, 32768); }
};

RmsCase &rms_case() {
    static RmsCase c;
    return c;
}

void rms_finish(benchmark::State &state, std::size_t element_bytes) {
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kRmsElems));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(3 * kRmsElems * element_bytes));
}

template <unsigned Bits, bool Fast> void BM_rms_chain(benchmark::State &state) {
    RmsCase &c = rms_case();
    const RmsKernels &k = Fast ? kRmsFast : kRmsRef;
    const unsigned columns = Bits == 8 ? RmsImage<std::uint8_t>::kWB : RmsImage<std::uint16_t>::kWB;
    for (auto _ : state) {
        for (unsigned wb = 0; wb < columns; ++wb)
            Bits == 8 ? c.column8(k, wb) : c.column16(k, wb);
        benchmark::ClobberMemory();
    }
    rms_finish(state, Bits / 8);
}

template <unsigned Bits, bool Fast> void BM_rms_chain_workers(benchmark::State &state) {
    RmsCase &c = rms_case();
    BenchSplit s;
    s.items = Bits == 8 ? RmsImage<std::uint8_t>::kWB : RmsImage<std::uint16_t>::kWB;
    s.item = [&c](unsigned wb) {
        const RmsKernels &k = Fast ? kRmsFast : kRmsRef;
        Bits == 8 ? c.column8(k, wb) : c.column16(k, wb);
    };
    for (auto _ : state) {
        s.run();
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = bench_workers();
    rms_finish(state, Bits / 8);
}

template <unsigned Bits, bool Split> void BM_rms_memcpy_bound(benchmark::State &state) {
    Copy c(3 * kRmsElems * (Bits / 8) / 2);
    BenchSplit s;
    const unsigned pieces = 32;
    const std::size_t piece = (c.n + pieces - 1) / pieces;
    s.items = pieces;
    s.item = [&c, piece](unsigned k) {
        const std::size_t at = k * piece;
        if (at < c.n) std::memcpy(c.dst + at, c.src + at, std::min(piece, c.n - at));
    };
    for (auto _ : state) {
        if (Split)
            s.run();
        else
            std::memcpy(c.dst, c.src, c.n);
        benchmark::ClobberMemory();
    }
    if (Split) state.counters["workers"] = bench_workers();
    rms_finish(state, Bits / 8);
}

BENCHMARK(BM_rms_chain<16, true>)->Name("rmsnorm16/1x1x128x4096/chain");
BENCHMARK(BM_rms_chain<16, false>)->Name("rmsnorm16/1x1x128x4096/scalar_reference");
BENCHMARK(BM_rms_memcpy_bound<16, false>)->Name("rmsnorm16/1x1x128x4096/memcpy_bound");
BENCHMARK(BM_rms_chain_workers<16, true>)->Name("rmsnorm16/1x1x128x4096/chain_workers")->UseRealTime();
BENCHMARK(BM_rms_chain_workers<16, false>)->Name("rmsnorm16/1x1x128x4096/scalar_reference_workers")->UseRealTime();
BENCHMARK(BM_rms_memcpy_bound<16, true>)->Name("rmsnorm16/1x1x128x4096/memcpy_bound_workers")->UseRealTime();
BENCHMARK(BM_rms_chain<8, true>)->Name("rmsnorm8/1x1x128x4096/chain");
BENCHMARK(BM_rms_chain<8, false>)->Name("rmsnorm8/1x1x128x4096/scalar_reference");
BENCHMARK(BM_rms_memcpy_bound<8, false>)->Name("rmsnorm8/1x1x128x4096/memcpy_bound");
BENCHMARK(BM_rms_chain_workers<8, true>)->Name("rmsnorm8/1x1x128x4096/chain_workers")->UseRealTime();
BENCHMARK(BM_rms_chain_workers<8, false>)->Name("rmsnorm8/1x1x128x4096/scalar_reference_workers")->UseRealTime();
BENCHMARK(BM_rms_memcpy_bound<8, true>)->Name("rmsnorm8/1x1x128x4096/memcpy_bound_workers")->UseRealTime();

BENCHMARK(BM_chain<8, true>)->Name("layernorm8/1x1x196x768/chain");
BENCHMARK(BM_chain<8, false>)->Name("layernorm8/1x1x196x768/scalar_reference");
BENCHMARK(BM_chain<8, true, true>)->Name("layernorm8/1x1x196x768/chain_dense_rows");
BENCHMARK(BM_chain<8, true, true, Case::kMoments>)->Name("layernorm8/1x1x196x768/moments_values_dense_rows");
BENCHMARK(BM_chain<8, true, true, Case::kNormalize>)->Name("layernorm8/1x1x196x768/normalize_dense_rows");
BENCHMARK(BM_in_cache<8, Case::kMoments>)->Name("layernorm8/1x1x196x768/moments_values_in_cache");
BENCHMARK(BM_in_cache<8, Case::kNormalize>)->Name("layernorm8/1x1x196x768/normalize_in_cache");
BENCHMARK(BM_memcpy_bound<8>)->Name("layernorm8/1x1x196x768/memcpy_bound");
BENCHMARK(BM_rows_bound<8>)->Name("layernorm8/1x1x196x768/rows_bound");
BENCHMARK(BM_chain_workers<8>)->Name("layernorm8/1x1x196x768/chain_workers")->UseRealTime();
BENCHMARK(BM_memcpy_bound_workers<8>)->Name("layernorm8/1x1x196x768/memcpy_bound_workers")->UseRealTime();
BENCHMARK(BM_chain_workers_even<8>)->Name("layernorm8/1x1x196x768/chain_workers_even")->UseRealTime();
BENCHMARK(BM_memcpy_bound_workers_even<8>)->Name("layernorm8/1x1x196x768/memcpy_bound_workers_even")->UseRealTime();
BENCHMARK(BM_chain_shares<8>)->Name("layernorm8/1x1x196x768/chain_shares")->UseRealTime();
BENCHMARK(BM_memcpy_bound_shares<8>)->Name("layernorm8/1x1x196x768/memcpy_bound_shares")->UseRealTime();
BENCHMARK(BM_chain<16, true>)->Name("layernorm16/1x1x196x768/chain");
BENCHMARK(BM_chain<16, false>)->Name("layernorm16/1x1x196x768/scalar_reference");
BENCHMARK(BM_chain<16, true, true>)->Name("layernorm16/1x1x196x768/chain_dense_rows");
BENCHMARK(BM_chain<16, true, true, Case::kMoments>)->Name("layernorm16/1x1x196x768/moments_values_dense_rows");
BENCHMARK(BM_chain<16, true, true, Case::kNormalize>)->Name("layernorm16/1x1x196x768/normalize_dense_rows");
BENCHMARK(BM_in_cache<16, Case::kMoments>)->Name("layernorm16/1x1x196x768/moments_values_in_cache");
BENCHMARK(BM_in_cache<16, Case::kNormalize>)->Name("layernorm16/1x1x196x768/normalize_in_cache");
BENCHMARK(BM_memcpy_bound<16>)->Name("layernorm16/1x1x196x768/memcpy_bound");
BENCHMARK(BM_rows_bound<16>)->Name("layernorm16/1x1x196x768/rows_bound");
BENCHMARK(BM_chain_workers<16>)->Name("layernorm16/1x1x196x768/chain_workers")->UseRealTime();
BENCHMARK(BM_memcpy_bound_workers<16>)->Name("layernorm16/1x1x196x768/memcpy_bound_workers")->UseRealTime();
BENCHMARK(BM_chain_workers_even<16>)->Name("layernorm16/1x1x196x768/chain_workers_even")->UseRealTime();
BENCHMARK(BM_memcpy_bound_workers_even<16>)->Name("layernorm16/1x1x196x768/memcpy_bound_workers_even")->UseRealTime();
BENCHMARK(BM_chain_shares<16>)->Name("layernorm16/1x1x196x768/chain_shares")->UseRealTime();
BENCHMARK(BM_memcpy_bound_shares<16>)->Name("layernorm16/1x1x196x768/memcpy_bound_shares")->UseRealTime();

} // namespace

// --- every kernel of the family's list ---
//
// Each kernel of the list on each target, its reference and a memcpy of the same bytes, over `bytes` bytes
// of input: the moments and the many-row normalize over row 0 of bytes / 256 depth blocks (their rows laid
// one after another), the one-row normalize over the same bytes a row at a time, the reshaped moments over
// all rows of one block column of bytes / 2048 depth blocks, the normalization values over bytes / 8
// positions of random sums. A kernel is called by the names of its arguments in the list, each bound below
// to one value that every kernel taking it accepts. Bytes are input bytes.

#include "bench_list.h"

namespace {

// The constants of 768 channels, the reshaped moments' record and the rows record of each width, by the
// names the list gives them.
struct LnConsts {
    kxn::LayerNormConsts8 k8 = kxn::layernorm_consts8(768, 1e-5f, 0.05f, 0.02f, 0.01f);
    kxn::LayerNormConsts16 k16 = kxn::layernorm_consts16(768, 1e-5f, 0.001f, 0.0005f, 0.0002f);
    operator const kxn::LayerNormConsts8 *() const { return &k8; }
    operator const kxn::LayerNormConsts16 *() const { return &k16; }
};
struct LnRecord {
    kxn::LayerNormMomentsRecord r{};
    operator const kxn::LayerNormMomentsRecord *() const { return &r; }
};
struct LnRows {
    kxn::LayerNormRows8 r8{};
    kxn::LayerNormRows16 r16{};
    kxn::FloatNormRows8 f8{};
    kxn::FloatNormRows16 f16{};
    operator const kxn::LayerNormRows8 *() const { return &r8; }
    operator const kxn::LayerNormRows16 *() const { return &r16; }
    operator const kxn::FloatNormRows8 *() const { return &f8; }
    operator const kxn::FloatNormRows16 *() const { return &f16; }
};

// Every argument name of the list, for `bytes` bytes of input of `element`-byte codes. A normalize row
// holds one block's row (8 columns of 8-bit codes, 4 of 16-bit ones): those kernels take one call a row.
struct LnArgs : ListArgs {
    static constexpr std::size_t kRowBytes = 256;
    LnArgs(std::size_t bytes, std::size_t element, std::string_view name)
        : in(bytes, 1, kRowBytes), out(bytes, 2, kRowBytes), blocks(bytes, 1, kRowBytes), wide(bytes, 1),
          sums(bytes, 3), squares(2 * bytes, 4), squares_lo(bytes, 5), squares_hi(bytes, 6), s1(bytes, 7),
          s2(2 * bytes, 8), neg_mean(bytes, 9), mult(bytes, 10), shift(bytes, 11), g(bytes, 12), b(bytes, 13),
          fg(bytes, 14), fb(bytes, 15), n_blocks(static_cast<std::uint32_t>(bytes / kRowBytes)), depth(32 * n_blocks),
          n(static_cast<std::uint32_t>(bytes / 8)), cols(static_cast<std::uint32_t>(kRowBytes / (32 * element))) {
        if (name.starts_with("layernorm_normalize") && name.ends_with("_row")) calls = bytes / kRowBytes;
        // Parameters a normalize step meets in a graph: the mean near mid-range, gains below one.
        for (std::size_t i = 0; i < bytes / 4; ++i) {
            static_cast<std::int32_t *>(neg_mean)[i] = element == 1 ? -(128 << 6) : -(1 << 30);
            static_cast<std::int32_t *>(mult)[i] = 20000;
            static_cast<std::int32_t *>(shift)[i] = 2;
            static_cast<std::int32_t *>(b)[i] = 1000;
        }
        for (std::size_t i = 0; i < bytes / 2; ++i)
            static_cast<std::int16_t *>(g)[i] = 12000;
        // The float steps' parameters: gains near one, betas mid-range, positions near the middle code.
        for (std::size_t i = 0; i < bytes / 4; ++i) {
            static_cast<float *>(fg)[i] = 0.75f;
            static_cast<float *>(fb)[i] = element == 1 ? 100.0f : 30000.0f;
        }
        for (unsigned c = 0; c < 8; ++c) {
            fmean[c] = element == 1 ? 128.0f : 32768.0f;
            fr[c] = element == 1 ? 0.02f : 0.0002f;
        }
        const auto depth_blocks = static_cast<std::uint32_t>(bytes / 2048);
        rec.r = {wide.blocks.data(), depth_blocks, depth_blocks, 4, 8, 32 * depth_blocks};
        const auto e8 = [](ListOperand &o) { return reinterpret_cast<std::uint8_t *const *>(o.blocks.data()); };
        const auto e16 = [](ListOperand &o) { return reinterpret_cast<std::uint16_t *const *>(o.blocks.data()); };
        rows.r8 = {e8(out), 0, 0, e8(in), 0, 0, 1, n_blocks, 8, 8, neg_mean, mult, shift, 8, 1, g, b};
        rows.r16 = {e16(out), 0, 0, e16(in), 0, 0, 1, n_blocks, 4, 4, neg_mean, mult, shift, 4, 1, g, b};
        rows.f8 = {e8(out), 0, e8(in), 0, n_blocks, 8, fmean, fr, fg, fb};
        rows.f16 = {e16(out), 0, e16(in), 0, n_blocks, 4, fmean, fr, fg, fb};
    }
    void at(std::size_t r) { in.at = out.at = r * kRowBytes; }
    ListOperand in, out, blocks, wide, sums, squares, squares_lo, squares_hi, s1, s2, neg_mean, mult, shift, g, b;
    ListOperand fg, fb;
    float fmean[8], fr[8];
    std::uint32_t n_blocks, depth, n, cols, row = 0, zero = 100;
    LnRecord rec;
    LnConsts k;
    LnRows rows;
};

[[maybe_unused]] const bool listed = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(::, kxn::ref::, name, types, args, LnArgs)
#include "layernorm/layernorm_kernels.inc"
#undef KXN_KERNEL
    return register_list_memcpy("BM_memcpy_layernorm_input");
}();

} // namespace

BENCHMARK_MAIN();
