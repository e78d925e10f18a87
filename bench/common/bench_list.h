#ifndef NYRA_BENCH_BENCH_LIST_H
#define NYRA_BENCH_BENCH_LIST_H

// What the benchmarks registered from a kernel family's list share: page-aligned operands of seeded random
// bytes, the registration of each kernel's fast form on every target beside its scalar reference, and the
// memcpy of as many bytes as a kernel reads (the memory-bandwidth bound).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bench_targets.h"

// n random bytes (and a page of slack past them), page-aligned (glibc's memcpy is slow when the destination
// sits just past the source within a page, which would make the bound meaningless).
struct ListBytes {
    explicit ListBytes(std::size_t n, std::uint32_t seed = 7)
        : n(n), p(static_cast<unsigned char *>(std::aligned_alloc(4096, (n + 2 * 4096 - 1) / 4096 * 4096))) {
        std::mt19937 rng(seed);
        for (std::size_t i = 0; i < n + 4096; ++i)
            p[i] = static_cast<unsigned char>(rng());
    }
    ~ListBytes() { std::free(p); }
    ListBytes(const ListBytes &) = delete;
    ListBytes &operator=(const ListBytes &) = delete;
    template <class T> T *as() const { return reinterpret_cast<T *>(p); }
    std::size_t n;
    unsigned char *p;
};

// An operand as a listed kernel takes it: a pointer to its bytes from `at` on as elements of any type or,
// for a pointer to pointers, to the table of its blocks, `stride` bytes apart.
struct ListOperand {
    ListOperand(std::size_t n, std::uint32_t seed, std::size_t stride = 2048) : bytes(n, seed) {
        for (std::size_t o = 0; o + stride <= n; o += stride)
            blocks.push_back(bytes.p + o);
    }
    template <class T> operator T *() {
        if constexpr (std::is_pointer_v<std::remove_cv_t<T>>)
            return static_cast<T *>(static_cast<void *>(blocks.data()));
        else
            return reinterpret_cast<T *>(bytes.p + at);
    }
    ListBytes bytes;
    std::vector<void *> blocks;
    std::size_t at = 0;
};

// The base of a family's argument names: a kernel over `bytes` takes `calls` calls, call r with the
// arguments at(r) binds (one call by default).
struct ListArgs {
    std::size_t calls = 1;
    void at(std::size_t) {}
};

// Operands in L1, in L2, and beyond the caches.
inline void bench_list_sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"bytes"})->Arg(16 << 10)->Arg(256 << 10)->Arg(16 << 20);
}

// "BM_<name>/<target>" for the fast form on each runnable target, "BM_<name>_ref" for the reference.
template <class Fast, class Ref, class Configure>
void register_listed(const char *name, Fast fast, Ref ref, Configure configure) {
    const std::string bm = std::string("BM_") + name;
    register_on_each_target(bm, fast, configure);
    configure(benchmark::RegisterBenchmark((bm + "_ref").c_str(), ref));
}

// Call(bytes, element bytes, kernel name) made once, then its run(ref) timed (the reference form when ref);
// bytes processed are the benchmark's argument.
template <class Call, std::size_t Element>
void bench_listed_call(benchmark::State &state, std::string_view name, bool ref) {
    Call call(static_cast<std::size_t>(state.range(0)), Element, name);
    for (auto _ : state) {
        call.run(ref);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

// One list line, its kernel called by the names of its listed arguments: the fast form `scope name` and the
// reference `ref_scope name`, each called as `name args` from a class derived from Args (a ListArgs), whose
// members carry every argument name of the family's lists (Args(bytes, element bytes, kernel name) binds
// them for `bytes` bytes of operands), at the sizes of bench_list_sizes. A new line whose arguments carry
// known names is benchmarked with no new code. (The call loop's own names, list_call and list_ref, are no
// argument's.)
#define KXN_BENCH_LISTED(scope, ref_scope, name, types, args, Args)                                                    \
    {                                                                                                                  \
        struct Call : Args {                                                                                           \
            using Args::Args;                                                                                          \
            void run(bool list_ref) {                                                                                  \
                for (std::size_t list_call = 0; list_call < this->calls; ++list_call) {                                \
                    this->at(list_call);                                                                               \
                    if (list_ref)                                                                                      \
                        ref_scope name args;                                                                           \
                    else                                                                                               \
                        scope name args;                                                                               \
                }                                                                                                      \
            }                                                                                                          \
        };                                                                                                             \
        constexpr std::size_t element = sizeof(KXN_KERNEL_IN types);                                                   \
        register_listed(                                                                                               \
            #name, [](benchmark::State &s) { bench_listed_call<Call, element>(s, #name, false); },                     \
            [](benchmark::State &s) { bench_listed_call<Call, element>(s, #name, true); }, bench_list_sizes);          \
    }

// A copy of the first state.range(0) bytes of one operand into another; register_list_memcpy registers it
// at the list sizes under name (true, for the initializer that registers a list).
inline void bench_list_memcpy(benchmark::State &state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    ListBytes src(n, 1), dst(n, 2);
    for (auto _ : state) {
        std::memcpy(dst.p, src.p, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}
inline bool register_list_memcpy(const char *name) {
    bench_list_sizes(benchmark::RegisterBenchmark(name, bench_list_memcpy));
    return true;
}

#endif
