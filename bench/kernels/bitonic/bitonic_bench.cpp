// The kept-list sorts over one row of 8400 keys (a detector's scores with their positions): 131 calls of
// 64 keys into two kept lists, the host form beside the pair-by-pair reference and a memcpy of the keys.
// No peer keeps running best-32 lists: the ratios are reported, with no target.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_memcpy.h"
#include "bench_targets.h"
#include "bitonic/bitonic.h"

namespace {

// Times sorting and merging kernels for running best-key lists against their references and a
// memcpy bound. A shared driver per kernel family builds pseudo-random input from a fixed seed
// outside the timed loop, so kernel and reference get the same data. The word sorts register
// through the BENCHMARK macros, the others from a static initialiser that runs before main. 8400 /
// 64 rounds down to 131 calls, which leaves the last 16 keys out.
constexpr std::size_t kKeys = 8400, kCalls = kKeys / 64;

using Kernel = void (*)(std::uint32_t *, std::uint32_t *, std::int32_t, const kxn::VexaVector *,
                        const kxn::VexaVector *);

void run(benchmark::State &state, Kernel fn) {
    // Two vectors of 32 keys make the 64 keys of one call, so call c reads row[2c] and row[2c +
    // 1].
    std::vector<kxn::VexaVector> row(2 * kCalls);
    std::mt19937 rng(3);
    for (auto &v : row)
        for (std::uint32_t i = 0; i < 32; ++i)
            kxn::bitonic::set_key(v, i, std::uint32_t(rng()));
    // Both lists share this array, 32 words each. It has no initial value and keeps the previous
    // iteration's result, so the call with flag 0 must start the lists without reading them.
    alignas(128) std::uint32_t kept[64];
    for (auto _ : state) {
        for (std::size_t c = 0; c < kCalls; ++c)
            fn(kept, kept + 32, c == 0 ? 0 : 1, &row[2 * c], &row[2 * c + 1]);
        benchmark::DoNotOptimize(kept);
        benchmark::ClobberMemory();
    }
}

void BM_bitonic_sort_words(benchmark::State &s) {
    run(s, bitonic_sort_words);
}
void BM_bitonic_sort_words_ref(benchmark::State &s) {
    run(s, kxn::ref::bitonic_sort_words);
}
void BM_bitonic_sort_words_alt(benchmark::State &s) {
    run(s, bitonic_sort_words_alt);
}
void BM_bitonic_memcpy_bound(benchmark::State &s) {
    // 262 vectors of 128 bytes, 33536 bytes in all, the same keys the sorts read.
    bench_memcpy_bound(s, 2 * kCalls * 128, false);
}

// The 16-bit top-64's cascade over the same row as 16-bit codes with positions: two kept lists, each half of
// 64 keys merged into the first and its rejects into the second; the fp16 forms on the keys read as fp16.
using Merge = void (*)(std::uint32_t *, std::uint32_t *);
void run_cascade(benchmark::State &state, Merge fn) {
    std::vector<std::uint32_t> row(kKeys);
    std::mt19937 rng(5);
    // The key sits in the high half and the position in the low half, which holds every index up
    // to 8399. The mask clears the sign and the lowest exponent bit, so no key is an fp16 infinity
    // or NaN and the same row suits both merges.
    for (std::size_t i = 0; i < kKeys; ++i)
        row[i] = (rng() & 0x7BFF0000u) | std::uint32_t(i);
    alignas(128) std::uint32_t kept[2][32], fresh[32];
    for (auto _ : state) {
        std::fill(kept[0], kept[0] + 64, 0u);
        // 8400 keys give 262 full runs of 32; the last 16 keys are skipped.
        for (std::size_t c = 0; c + 32 <= kKeys; c += 32) {
            // The merges write to fresh, so each run is copied out of row first. The copy is timed
            // in the kernel and reference forms alike.
            std::copy(row.begin() + c, row.begin() + c + 32, fresh);
            fn(fresh, kept[0]);
            fn(fresh, kept[1]);
        }
        benchmark::DoNotOptimize(kept);
        benchmark::ClobberMemory();
    }
}

// The fp16 pairs passes over one work row of 8448 pairs (33 runs of 256), each on its own.
constexpr std::uint32_t kPairs = 8448;
enum class PassKind { sort64, within64, across256, reduce512 };
// Ref picks the reference or the kernel at compile time, while kind is switched on once per
// iteration, outside the work on the pairs.
template <bool Ref> void run_pass(benchmark::State &state, PassKind kind) {
    std::vector<std::uint16_t> sv(kPairs), si(kPairs), dv(kPairs), di(kPairs);
    std::mt19937 rng(6);
    for (std::uint32_t i = 0; i < kPairs; ++i)
        sv[i] = std::uint16_t(rng() & 0x7BFF), si[i] = std::uint16_t(i);
    for (auto _ : state) {
        switch (kind) {
        case PassKind::sort64:
            (Ref ? kxn::ref::bitonic_sort64_f16 : bitonic_sort64_f16)(sv.data(), si.data(), dv.data(), di.data(),
                                                                      kPairs);
            break;
        case PassKind::within64:
            (Ref ? kxn::ref::bitonic_merge_within64 : bitonic_merge_within64)(sv.data(), si.data(), dv.data(),
                                                                              di.data(), kPairs);
            break;
        case PassKind::across256:
            (Ref ? kxn::ref::bitonic_merge_across : bitonic_merge_across)(sv.data(), si.data(), dv.data(), di.data(),
                                                                          256, kPairs);
            break;
        // 8448 / 512 rounds down to 16, so this pass gets 8192 pairs and leaves the odd run of 256
        // out.
        case PassKind::reduce512:
            (Ref ? kxn::ref::bitonic_reduce_2k_to_k : bitonic_reduce_2k_to_k)(sv.data(), si.data(), dv.data(),
                                                                              di.data(), 512, kPairs / 512 * 512);
            break;
        }
        benchmark::ClobberMemory();
    }
}

// The Top256 tiles of the same row as 8-bit codes: 33 tiles of three byte planes, each sorted and merged into
// the running tile.
template <bool Ref> void run_planes(benchmark::State &state) {
    std::vector<std::uint8_t> codes(kKeys);
    std::mt19937 rng(7);
    for (auto &c : codes)
        c = std::uint8_t(rng());
    // Three planes of 256 bytes: code, low position byte, high position byte. Here run is a buffer
    // that hides the function of that name.
    alignas(128) std::uint8_t run[768], fresh[768];
    const auto sort = Ref ? kxn::ref::topk_sort_planes3 : topk_sort_planes3;
    const auto merge = Ref ? kxn::ref::topk_merge_planes3 : topk_merge_planes3;
    for (auto _ : state) {
        for (std::size_t t = 0; t * 256 < kKeys; ++t) {
            // The first tile is built straight in run, which restarts the running result each
            // iteration and needs no merge.
            std::uint8_t *tile = t == 0 ? run : fresh;
            for (std::size_t i = 0; i < 256; ++i) {
                // The 33rd tile starts at 8192 and has 208 real keys; its other 48 entries are
                // zero in all three planes. Position 8200 is stored as low byte 8 and high byte
                // 32.
                const bool real = t * 256 + i < kKeys;
                tile[i] = real ? codes[t * 256 + i] : 0;
                tile[256 + i] = real ? std::uint8_t(i) : 0;
                tile[512 + i] = real ? std::uint8_t(t) : 0;
            }
            // Each plane is passed as two 128-byte halves. Filling the tile is timed along with
            // the sort and merge.
            sort(tile, tile + 128, tile + 256, tile + 384, tile + 512, tile + 640, 8);
            if (t > 0) merge(run, fresh);
        }
        benchmark::DoNotOptimize(run);
        benchmark::ClobberMemory();
    }
}

// The value only gives the lambda a reason to run during static initialisation.
[[maybe_unused]] const bool listed_registered = [] {
    const auto plain = [](benchmark::internal::Benchmark *b) { b->UseRealTime(); };
    struct M {
        const char *name;
        Merge fast, ref;
    };
    for (const M &m : {M{"bitonic_merge_keep32_u16", bitonic_merge_keep32_u16, kxn::ref::bitonic_merge_keep32_u16},
                       M{"bitonic_merge_keep32_f16", bitonic_merge_keep32_f16, kxn::ref::bitonic_merge_keep32_f16}}) {
        // The function pointer is captured by value because the benchmark runs after this loop's
        // table is gone.
        register_on_each_target(
            std::string(m.name) + "/kernel", [f = m.fast](benchmark::State &s) { run_cascade(s, f); }, plain);
        plain(benchmark::RegisterBenchmark((std::string(m.name) + "/ref").c_str(),
                                           [f = m.ref](benchmark::State &s) { run_cascade(s, f); }));
    }
    plain(benchmark::RegisterBenchmark("bitonic_merge_keep32/memcpy",
                                       [](benchmark::State &s) { bench_memcpy_bound(s, 2 * 4 * kKeys, false); }));
    struct P {
        const char *name;
        PassKind kind;
    };
    // The 256 and 512 in these names repeat literals in run_pass, so change both together.
    for (const P &p :
         {P{"bitonic_sort64_f16", PassKind::sort64}, P{"bitonic_merge_within64", PassKind::within64},
          P{"bitonic_merge_across_256", PassKind::across256}, P{"bitonic_reduce_2k_to_k_512", PassKind::reduce512}}) {
        register_on_each_target(
            std::string(p.name) + "/kernel", [k = p.kind](benchmark::State &s) { run_pass<false>(s, k); }, plain);
        plain(benchmark::RegisterBenchmark((std::string(p.name) + "/ref").c_str(),
                                           [k = p.kind](benchmark::State &s) { run_pass<true>(s, k); }));
    }
    // A pair is two 16-bit words; doubled, 8448 pairs come to 67584 bytes. This one bound stands
    // beside all four passes, though reduce512 takes fewer pairs.
    plain(benchmark::RegisterBenchmark("bitonic_pairs_pass/memcpy",
                                       [](benchmark::State &s) { bench_memcpy_bound(s, 2 * 4 * kPairs, false); }));
    register_on_each_target("topk_planes3_row/kernel", run_planes<false>, plain);
    plain(benchmark::RegisterBenchmark("topk_planes3_row/ref", run_planes<true>));
    plain(benchmark::RegisterBenchmark("topk_planes3_row/memcpy",
                                       [](benchmark::State &s) { bench_memcpy_bound(s, 2 * kKeys, false); }));
    return true;
}();

BENCHMARK(BM_bitonic_sort_words);
BENCHMARK(BM_bitonic_sort_words_ref);
BENCHMARK(BM_bitonic_sort_words_alt);
BENCHMARK(BM_bitonic_memcpy_bound);

} // namespace

BENCHMARK_MAIN();
