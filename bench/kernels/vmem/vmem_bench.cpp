// Throughput of the vector copies and fills beside plain memcpy / memset.
//
// Placement matters on this machine (AMD EPYC, glibc 2.36). For copies of about 4 KiB to 256 KiB glibc's
// memcpy uses a string move that runs some 30 times slower (2.7 GB/s instead of 75) when the destination lies
// 1 to 31 bytes past the source's offset within its 4 KiB page; exactly equal page offsets are not slow, and
// other distances cost up to a third. Copies are therefore measured with both buffers page-aligned ("same4k"),
// the destination 2 KiB further into its page ("skew2k"), the odd offsets 3 and 100 ("unaligned"), and the
// destination 16 bytes ahead ("ahead16"); BM_*_skew sweeps the distance.
//
// The scalar references (BM_ref_*) run on fewer sizes, in one placement: they are the floor, not the study.
// The dispatched target is in the context block at the top of the output.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dispatch/dispatch.h"
#include "vmem/vmem.h"

namespace {

using u8 = unsigned char;

const bool g_target_in_context = [] {
    benchmark::AddCustomContext("kernel target", kxn::dispatch::target_name());
    return true;
}();

struct Placement {
    std::size_t src_off, dst_off;
    const char *name;
};
constexpr Placement kPlacements[] = {{0, 0, "same4k"}, {0, 2048, "skew2k"}, {3, 100, "unaligned"}, {0, 16, "ahead16"}};

// Page-aligned memory, touched once so that page faults stay out of the measurement.
class PageBuffer {
public:
    explicit PageBuffer(std::size_t n) : size_((n + 8192 + 4095) & ~std::size_t(4095)) {
        data_ = static_cast<u8 *>(std::aligned_alloc(4096, size_));
        for (std::size_t i = 0; i < size_; ++i)
            data_[i] = static_cast<u8>(i * 131 + 7);
    }
    ~PageBuffer() { std::free(data_); }
    PageBuffer(const PageBuffer &) = delete;
    PageBuffer &operator=(const PageBuffer &) = delete;
    u8 *at(std::size_t off) { return data_ + off; }

private:
    std::size_t size_;
    u8 *data_;
};

struct CopyBuffers {
    CopyBuffers(std::size_t n, const Placement &p)
        : src_mem(n), dst_mem(n), src(src_mem.at(p.src_off)), dst(dst_mem.at(p.dst_off)) {}
    PageBuffer src_mem, dst_mem;
    const u8 *src;
    u8 *dst;
};

void copy_args(benchmark::internal::Benchmark *b) {
    b->ArgNames({"bytes", "placement"});
    for (std::int64_t p = 0; p < std::int64_t(std::size(kPlacements)); ++p)
        for (std::int64_t n : {64, 200, 1024, 4096, 64 << 10, 1 << 20, 16 << 20})
            b->Args({n, p});
}

template <class Copy> void run_copy(benchmark::State &state, Copy copy) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Placement &p = kPlacements[state.range(1)];
    CopyBuffers b(n, p);
    for (auto _ : state) {
        copy(b.dst, b.src, n);
        benchmark::ClobberMemory();
    }
    state.SetLabel(p.name);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void BM_memcpy(benchmark::State &state) {
    run_copy(state, [](u8 *d, const u8 *s, std::size_t n) { std::memcpy(d, s, n); });
}
BENCHMARK(BM_memcpy)->Apply(copy_args);

void BM_vmemcpy_h(benchmark::State &state) {
    run_copy(state, [](u8 *d, const u8 *s, std::size_t n) { vmemcpy_h(d, s, static_cast<std::int32_t>(n)); });
}
BENCHMARK(BM_vmemcpy_h)->Apply(copy_args);

void ref_copy_args(benchmark::internal::Benchmark *b) {
    b->ArgNames({"bytes", "placement"});
    for (std::int64_t n : {200, 4096, 1 << 20})
        b->Args({n, 0});
}

void BM_ref_vmemcpy_h(benchmark::State &state) {
    run_copy(state, [](u8 *d, const u8 *s, std::size_t n) { kxn::ref::vmemcpy_h(d, s, static_cast<std::int32_t>(n)); });
}
BENCHMARK(BM_ref_vmemcpy_h)->Apply(ref_copy_args);

// The 4K-aliasing effect itself: 4 KiB and 64 KiB copies with the destination `skew` bytes further into its
// page than the source (negative: the source is further in).
void skew_args(benchmark::internal::Benchmark *b) {
    b->ArgNames({"bytes", "skew"});
    for (std::int64_t n : {4096, 256 << 10})
        for (std::int64_t skew : {0, 1, 16, 31, 32, 33, 97, 2048, 4095, -1, -97})
            b->Args({n, skew});
}

template <class Copy> void run_skew(benchmark::State &state, Copy copy) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::int64_t skew = state.range(1);
    PageBuffer src_mem(n), dst_mem(n);
    const u8 *src = src_mem.at(skew < 0 ? std::size_t(-skew) : 0);
    u8 *dst = dst_mem.at(skew > 0 ? std::size_t(skew) : 0);
    for (auto _ : state) {
        copy(dst, src, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void BM_memcpy_skew(benchmark::State &state) {
    run_skew(state, [](u8 *d, const u8 *s, std::size_t n) { std::memcpy(d, s, n); });
}
BENCHMARK(BM_memcpy_skew)->Apply(skew_args);

void BM_vmemcpy_h_skew(benchmark::State &state) {
    run_skew(state, [](u8 *d, const u8 *s, std::size_t n) { vmemcpy_h(d, s, static_cast<std::int32_t>(n)); });
}
BENCHMARK(BM_vmemcpy_h_skew)->Apply(skew_args);

// 2-D: a slice of rows out of a wider source (source pitch = width + 64) into a packed destination, 256 KiB
// in all. Packed pitches that are not multiples of 128 make the general form split its rows into groups.
void copy_2d_args(benchmark::internal::Benchmark *b) {
    b->ArgNames({"width"});
    for (std::int64_t w : {32, 96, 200, 1000, 4096})
        b->Arg(w);
}

template <class Copy> void run_copy_2d(benchmark::State &state, Copy copy) {
    const auto width = static_cast<std::int32_t>(state.range(0));
    const std::int32_t rows = (256 << 10) / width;
    const std::int32_t src_pitch = width + 64;
    PageBuffer src_mem(std::size_t(src_pitch) * rows), dst_mem(std::size_t(width) * rows);
    const u8 *src = src_mem.at(0);
    u8 *dst = dst_mem.at(2048);
    for (auto _ : state) {
        copy(width, rows, dst, width, src, src_pitch);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * width * rows);
}

void BM_memcpy_rows(benchmark::State &state) {
    run_copy_2d(state, [](std::int32_t w, std::int32_t rows, u8 *d, std::int32_t dp, const u8 *s, std::int32_t sp) {
        for (std::int32_t r = 0; r < rows; ++r)
            std::memcpy(d + std::int64_t(r) * dp, s + std::int64_t(r) * sp, std::size_t(w));
    });
}
BENCHMARK(BM_memcpy_rows)->Apply(copy_2d_args);

void BM_vmemcpy_2d_general_asm(benchmark::State &state) {
    run_copy_2d(state, [](std::int32_t w, std::int32_t rows, u8 *d, std::int32_t dp, const u8 *s, std::int32_t sp) {
        vmemcpy_2d_general_asm(w, rows, d, dp, s, sp);
    });
}
BENCHMARK(BM_vmemcpy_2d_general_asm)->Apply(copy_2d_args);

void BM_ref_vmemcpy_2d_general_asm(benchmark::State &state) {
    run_copy_2d(state, [](std::int32_t w, std::int32_t rows, u8 *d, std::int32_t dp, const u8 *s, std::int32_t sp) {
        kxn::ref::vmemcpy_2d_general_asm(w, rows, d, dp, s, sp);
    });
}
BENCHMARK(BM_ref_vmemcpy_2d_general_asm)->Arg(96)->Arg(1000)->ArgNames({"width"});

void BM_vmemcpy_2d_short_general(benchmark::State &state) {
    run_copy_2d(state, [](std::int32_t w, std::int32_t rows, u8 *d, std::int32_t dp, const u8 *s, std::int32_t sp) {
        vmemcpy_2d_short_general(w, rows, d, dp, s, sp);
    });
}
BENCHMARK(BM_vmemcpy_2d_short_general)->Arg(32)->Arg(96)->Arg(200)->ArgNames({"width"});

// Fills of one row at a 128-aligned address plus 4 (so the 32-bit pattern is not at an aligned phase).
void fill_args(benchmark::internal::Benchmark *b) {
    b->ArgNames({"bytes"});
    for (std::int64_t n : {64, 200, 1024, 4096, 64 << 10, 1 << 20, 16 << 20})
        b->Arg(n);
}

template <class Fill> void run_fill(benchmark::State &state, Fill fill) {
    const auto n = static_cast<std::size_t>(state.range(0));
    PageBuffer mem(n);
    u8 *dst = mem.at(4);
    for (auto _ : state) {
        fill(dst, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void BM_memset(benchmark::State &state) {
    run_fill(state, [](u8 *d, std::size_t n) { std::memset(d, 0x5A, n); });
}
BENCHMARK(BM_memset)->Apply(fill_args);

void BM_vmemset_h(benchmark::State &state) {
    run_fill(state, [](u8 *d, std::size_t n) { vmemset_h(d, 0x5A, static_cast<std::int32_t>(n)); });
}
BENCHMARK(BM_vmemset_h)->Apply(fill_args);

void BM_ref_vmemset_h(benchmark::State &state) {
    run_fill(state, [](u8 *d, std::size_t n) { kxn::ref::vmemset_h(d, 0x5A, static_cast<std::int32_t>(n)); });
}
BENCHMARK(BM_ref_vmemset_h)->Arg(200)->Arg(4096)->Arg(1 << 20)->ArgNames({"bytes"});

void BM_vmemset_32_2d_asm(benchmark::State &state) {
    run_fill(state,
             [](u8 *d, std::size_t n) { vmemset_32_2d_asm(d, 0x3F800000u, static_cast<std::int32_t>(n), 1, 0); });
}
BENCHMARK(BM_vmemset_32_2d_asm)->Apply(fill_args);

void BM_ref_vmemset_32_2d_asm(benchmark::State &state) {
    run_fill(state, [](u8 *d, std::size_t n) {
        kxn::ref::vmemset_32_2d_asm(d, 0x3F800000u, static_cast<std::int32_t>(n), 1, 0);
    });
}
BENCHMARK(BM_ref_vmemset_32_2d_asm)->Arg(200)->Arg(4096)->Arg(1 << 20)->ArgNames({"bytes"});

void BM_vmemset_2d_h_16bit(benchmark::State &state) {
    run_fill(state, [](u8 *d, std::size_t n) { vmemset_2d_h(d, 0x1234u, 0, static_cast<std::int32_t>(n / 2), 1, 2); });
}
BENCHMARK(BM_vmemset_2d_h_16bit)->Apply(fill_args);

// 2-D fill of short rows (a padded border): rows of 96 bytes, 160 apart, 256 KiB written.
void BM_vmemset_32_2d_general_rows(benchmark::State &state) {
    const std::int32_t width = 96, pitch = 160, rows = (256 << 10) / width;
    PageBuffer mem(std::size_t(pitch) * rows);
    u8 *dst = mem.at(0);
    for (auto _ : state) {
        vmemset_32_2d_general_asm(dst, 0x3F800000u, width, rows, pitch);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * width * rows);
}
BENCHMARK(BM_vmemset_32_2d_general_rows);

void BM_memset_rows(benchmark::State &state) {
    const std::int32_t width = 96, pitch = 160, rows = (256 << 10) / width;
    PageBuffer mem(std::size_t(pitch) * rows);
    u8 *dst = mem.at(0);
    for (auto _ : state) {
        for (std::int32_t r = 0; r < rows; ++r)
            std::memset(dst + std::int64_t(r) * pitch, 0x5A, width);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * width * rows);
}
BENCHMARK(BM_memset_rows);

} // namespace
BENCHMARK_MAIN();
