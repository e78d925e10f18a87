// Flat-to-crouton and crouton-to-flat moves of one batch, in bytes of flat data per second, beside the
// scalar references and a memcpy of the same bytes. Shapes are typical activations: depth 32 (one
// depth block), 64 and an odd 48, at 8 and 16 bits, and for 8 bits the odd depths 45, 80 and 100 whose
// last runs are short, and the 1x1 convolution graph's 14x14x256 input. Blocks are 2 KiB-aligned and scattered through
// a table in the order an allocator might hand them out.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_workers.h"
#include "common/block_stream.h"
#include "crouton/crouton.h"
#include "hwy/cache_control.h"

namespace {

struct Case {
    std::uint32_t h, w, d;
    unsigned es;
};

class Batch {
public:
    explicit Batch(const Case &c) : c_(c) {
        const unsigned bw = c.es == 1 ? 8 : 4;
        const std::size_t hb = (c.h + 7) / 8, wb = (c.w + bw - 1) / bw, db = (c.d + 31) / 32;
        n_blocks_ = hb * wb * db;
        blocks_ = static_cast<std::uint8_t *>(std::aligned_alloc(2048, n_blocks_ * 2048));
        std::memset(blocks_, 1, n_blocks_ * 2048);
        // Every other block first, then the rest: neighbours in the table are not neighbours in memory.
        for (std::size_t i = 0; i < n_blocks_; ++i) {
            const std::size_t j = i < (n_blocks_ + 1) / 2 ? 2 * i : 2 * (i - (n_blocks_ + 1) / 2) + 1;
            table_.push_back(blocks_ + j * 2048);
        }
        bytes_ = std::size_t{c.h} * c.w * c.d * c.es;
        // Both flat buffers page-aligned: glibc's memcpy slows down many times over when the destination
        // sits a little past the source's offset within a page.
        flat_ = static_cast<std::uint8_t *>(std::aligned_alloc(4096, (bytes_ + 4095) & ~std::size_t{4095}));
        back_ = static_cast<std::uint8_t *>(std::aligned_alloc(4096, (bytes_ + 4095) & ~std::size_t{4095}));
        std::memset(flat_, 7, bytes_);
        std::memset(back_, 0, bytes_);
        desc_ = {table_.data(), static_cast<std::uint32_t>(db), static_cast<std::uint32_t>(wb * db), c.w, c.h, c.d};
    }
    ~Batch() {
        std::free(blocks_);
        std::free(flat_);
        std::free(back_);
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    std::size_t bytes() const { return bytes_; }
    const kxn::crouton_desc *desc() const { return &desc_; }
    const std::uint8_t *flat() const { return flat_; }
    std::uint8_t *back() { return back_; }
    std::int32_t pitch() const { return static_cast<std::int32_t>(c_.w * c_.d); }
    unsigned es() const { return c_.es; }

private:
    Case c_;
    std::size_t n_blocks_ = 0;
    std::uint8_t *blocks_ = nullptr;
    std::vector<void *> table_;
    std::size_t bytes_ = 0;
    std::uint8_t *flat_ = nullptr, *back_ = nullptr;
    kxn::crouton_desc desc_{};
};

const Case kCases[] = {{64, 64, 32, 1},  {64, 64, 64, 1}, {64, 64, 48, 1}, {64, 64, 45, 1}, {64, 64, 80, 1},
                       {64, 64, 100, 1}, {64, 64, 32, 2}, {64, 64, 64, 2}, {64, 64, 48, 2}, {14, 14, 256, 1}};

void args(benchmark::internal::Benchmark *b) {
    for (std::size_t i = 0; i < std::size(kCases); ++i)
        b->Arg(static_cast<std::int64_t>(i));
}
void label(benchmark::State &s, const Case &c, const Batch &b) {
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * static_cast<std::int64_t>(b.bytes()));
    s.SetLabel(std::to_string(c.h) + "x" + std::to_string(c.w) + "x" + std::to_string(c.d) + " " +
               std::to_string(c.es * 8) + "-bit");
}

template <bool Ref> void BM_to_crouton(benchmark::State &s) {
    const Case &c = kCases[s.range(0)];
    Batch b(c);
    for (auto _ : s) {
        if (c.es == 1)
            Ref ? kxn::ref::convert_to_crouton_b(b.desc(), 8, b.flat()) : convert_to_crouton_b(b.desc(), 8, b.flat());
        else
            Ref ? kxn::ref::convert_to_crouton_h(b.desc(), b.flat()) : convert_to_crouton_h_wrapper(b.desc(), b.flat());
        benchmark::ClobberMemory();
    }
    label(s, c, b);
}

// The 8-bit move with its blocks stored past the caches, as it runs when the workers read them next (here the
// same thread rewrites them, so the row shows the streaming stores' own rate).
void BM_to_crouton_streamed(benchmark::State &s) {
    const Case &c = kCases[s.range(0)];
    if (c.es != 1) return s.SkipWithError("8-bit only");
    Batch b(c);
    const std::uint64_t n = kxn::crouton_blocks_touched(*b.desc(), 8);
    for (auto _ : s) {
        kxn::convert_to_crouton_b_blocks(*b.desc(), b.flat(), 0, n, true);
        benchmark::ClobberMemory();
    }
    label(s, c, b);
}

template <bool Ref> void BM_from_crouton(benchmark::State &s) {
    const Case &c = kCases[s.range(0)];
    Batch b(c);
    for (auto _ : s) {
        if (c.es == 1)
            Ref ? kxn::ref::convert_from_crouton_b(b.back(), b.desc(), 8, b.pitch())
                : convert_from_crouton_b(b.back(), b.desc(), 8, b.pitch());
        else
            Ref ? kxn::ref::convert_from_crouton_h(b.back(), b.desc(), b.pitch())
                : convert_from_crouton_h(b.back(), b.desc(), b.pitch());
        benchmark::ClobberMemory();
    }
    label(s, c, b);
}

// The 8-bit move out of blocks into rows of whole runs, stored past the caches as a worker's share of a
// graph output is; offset: the destination's distance past a page boundary (16: every row starts and ends
// inside a line).
void BM_from_crouton_runs_streamed(benchmark::State &s) {
    const Case &c = kCases[s.range(0)];
    if (c.es != 1 || c.d % 32 != 0) return s.SkipWithError("8-bit whole runs only");
    Batch b(c);
    auto *to = static_cast<std::uint8_t *>(std::aligned_alloc(4096, (b.bytes() + 64 + 4095) & ~std::size_t{4095}));
    for (auto _ : s) {
        kxn::convert_from_crouton_b_runs(to + s.range(1), *b.desc(), b.pitch(), true);
        benchmark::ClobberMemory();
    }
    std::free(to);
    label(s, c, b);
}

void BM_memcpy_same_bytes(benchmark::State &s) {
    const Case &c = kCases[s.range(0)];
    Batch b(c);
    for (auto _ : s) {
        std::memcpy(b.back(), b.flat(), b.bytes());
        benchmark::ClobberMemory();
    }
    label(s, c, b);
}

// The 1x1 convolution graph's input on the workers: 14x14x256 flat codes in the caller's cache converted into
// blocks that five cores read in the previous run (each of fifteen runs of whole output blocks reads the
// eight input blocks of its blocks' place, as the convolution's shares do), timed on the calling thread.
// form 0: the blocks streamed (the operator's choice); 1: plain stores; floors: 2: the blocks' bytes from a
// buffer in this core's cache stored past the caches; 3: the same with plain stores; 4: memcpy of the flat
// bytes into a flat buffer of this core; 5 to 8: the streamed conversion in 2 to 5 shares over the workers.
void BM_to_crouton_after_workers(benchmark::State &state) {
    constexpr std::uint32_t H = 14, W = 14, D = 256, WB = 2, DB = 8, N = 2 * WB * DB;
    KestrelNNEnv &env = bench_env();
    auto *blocks = static_cast<std::uint8_t *>(std::aligned_alloc(2048, N * 2048));
    auto *hot = static_cast<std::uint8_t *>(std::aligned_alloc(2048, N * 2048));
    constexpr std::size_t kFlat = std::size_t{H} * W * D, kFlatPages = (kFlat + 4095) & ~std::size_t{4095};
    auto *flat = static_cast<std::uint8_t *>(std::aligned_alloc(4096, kFlatPages));
    auto *copy = static_cast<std::uint8_t *>(std::aligned_alloc(4096, kFlatPages));
    std::memset(blocks, 0, N * 2048);
    std::memset(hot, 5, N * 2048);
    std::memset(copy, 0, kFlatPages);
    for (std::size_t i = 0; i < kFlat; ++i)
        flat[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<void *> table(N);
    for (std::uint32_t i = 0; i < N; ++i)
        table[i] = blocks + i * 2048;
    const kxn::crouton_desc desc{table.data(), DB, WB * DB, W, H, D};
    // Each run's sum on a line of its own.
    struct Job {
        std::uint8_t *blocks;
        std::uint64_t sums[15 * 8];
    } job{blocks, {}};
    const long form = state.range(0);
    for (auto _ : state) {
        env.run_shares(
            15,
            [](void *a, std::uint32_t k) {
                Job &j = *static_cast<Job *>(a);
                std::uint64_t s = 0;
                for (std::uint32_t u = k * N / 15; u < (k + 1) * N / 15; ++u) {
                    const std::uint8_t *in = j.blocks + std::size_t{u / DB * DB} * 2048;
                    for (std::size_t i = 0; i < DB * 2048; i += 64)
                        s += in[i];
                }
                j.sums[k * 8] += s;
            },
            &job);
        const auto t0 = std::chrono::steady_clock::now();
        switch (form) {
        case 0:
        case 1:
            kxn::convert_to_crouton_b_blocks(desc, flat, 0, N, form == 0);
            break;
        case 2:
            kxn::stream::stream_copy(blocks, hot, N * 2048);
            hwy::FlushStream();
            break;
        case 3:
            std::memcpy(blocks, hot, N * 2048);
            break;
        case 4:
            std::memcpy(copy, flat, kFlat);
            break;
        default: {
            struct Conv {
                const kxn::crouton_desc *desc;
                const std::uint8_t *flat;
                std::uint32_t shares;
            } cj{&desc, flat, static_cast<std::uint32_t>(form - 3)};
            env.run_shares(
                cj.shares,
                [](void *a, std::uint32_t k) {
                    const Conv &c = *static_cast<const Conv *>(a);
                    kxn::convert_to_crouton_b_blocks(*c.desc, c.flat, k * N / c.shares, (k + 1) * N / c.shares, true);
                },
                &cj);
        }
        }
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    benchmark::DoNotOptimize(job.sums);
    std::free(blocks);
    std::free(hot);
    std::free(flat);
    std::free(copy);
}
BENCHMARK(BM_to_crouton_after_workers)->DenseRange(0, 8)->ArgName("form")->MinTime(0.1)->UseManualTime();

BENCHMARK(BM_to_crouton<false>)->Apply(args);
BENCHMARK(BM_to_crouton<true>)->Name("BM_ref_to_crouton")->Apply(args);
BENCHMARK(BM_to_crouton_streamed)->Apply(args);
BENCHMARK(BM_from_crouton<false>)->Apply(args);
BENCHMARK(BM_from_crouton<true>)->Name("BM_ref_from_crouton")->Apply(args);
BENCHMARK(BM_from_crouton_runs_streamed)->ArgsProduct({{0, 1, 9}, {0, 16}});
BENCHMARK(BM_memcpy_same_bytes)->Apply(args);

} // namespace

// --- every kernel of the family's list ---
//
// Each kernel of the list on each target (not its pieces, which have no reference), its reference and a
// memcpy of the same bytes, over `bytes` bytes of one batch: 8 rows of 64 channels, as many columns as the
// bytes hold at the kernel's element width. The conversions take the whole region between the blocks and
// rows of pitch width x depth, the one-position flattening takes position (0, 0) of each pair of blocks (its
// rate counts the blocks' bytes, of which it reads one position), the realignments move the region one
// block column narrower from column 3 (8-bit) or 1 (16-bit). A kernel is called by the names of its
// arguments in the list. Bytes are the batch's bytes.

#include "bench_list.h"

namespace {

// A flat operand or, for the realignments, a region of blocks, by the argument's type.
struct CroutonSide {
    void *flat;
    const kxn::crouton_desc *region;
    operator void *() const { return flat; }
    operator const void *() const { return flat; }
    operator const kxn::crouton_desc *() const { return region; }
};

// Every argument name of the list, for `bytes` bytes of a batch of `element`-byte elements.
struct CroutonArgs : ListArgs {
    static constexpr std::uint32_t kRows = 8, kDepth = 64;
    CroutonArgs(std::size_t bytes, std::size_t element, std::string_view)
        : blocks(bytes, 1), moved(bytes, 2), rows(bytes, 3), out_rows(bytes, 4),
          width(static_cast<std::uint32_t>(bytes / (kRows * kDepth * element))),
          bw(static_cast<std::uint32_t>(8 / element)) {
        const std::uint32_t row_blocks = width / bw * (kDepth / 32);
        region = {blocks.blocks.data(), kDepth / 32, row_blocks, width, kRows, kDepth};
        narrower = {moved.blocks.data(), kDepth / 32, row_blocks, width - bw, kRows, kDepth};
        src = {rows.bytes.p, &region};
        dst = {out_rows.bytes.p, &narrower};
        blocktab = blocks.blocks.data();
        row_pitch = static_cast<std::int32_t>(width * kDepth);
        n = static_cast<std::uint32_t>(bytes / 2048 / 2);
    }
    ListOperand blocks, moved, rows, out_rows;
    std::uint32_t width, bw;
    kxn::crouton_desc region{}, narrower{};
    const kxn::crouton_desc *desc = &region;
    CroutonSide src{}, dst{};
    void *const *blocktab = nullptr;
    int block_width = 8, block_height = 8;
    std::int32_t row_pitch = 0;
    std::uint32_t depth = kDepth, n = 0, start_unit = 3, start_col = 1, start_row = 0;
};

[[maybe_unused]] const bool listed = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(::, kxn::ref::, name, types, args, CroutonArgs)
#define KXN_KERNEL_PART(ret, name, types, targets, body, params, args)
#include "crouton/crouton_kernels.inc"
#undef KXN_KERNEL_PART
#undef KXN_KERNEL
    return register_list_memcpy("BM_memcpy_crouton_batch");
}();

} // namespace

BENCHMARK_MAIN();
