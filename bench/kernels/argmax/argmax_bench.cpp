// Argmax kernels on the shapes of classification and segmentation heads: the class index over depth of a
// 1x256x256x21 8-bit crouton (block rows split over the environment's vector workers), the flat 8-bit
// argmax over height of 1x56x56x256 (columns split over the workers), and the fused fp16 4x bilinear resize
// and argmax from 1x64x64x21 to 256x256 (every chunk computed, and a region map whose uniform chunks are
// flagged; bands of row groups split over the workers) with a bound on its arithmetic (plain f32, no
// rounding rule); each
// beside its scalar reference, a memcpy of the input bytes (the bandwidth bound, on as many threads) and,
// for the axis argmax where installed, XNNPACK's float argmax pooling with a window of the whole height over
// as many elements. Rates are input bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "argmax/argmax.h"
#include "bench_memcpy.h"
#include "bench_workers.h"
#include "kxn/float16.h"

#if defined(NYRA_BENCH_XNNPACK)
#include <xnnpack.h>
#ifdef NYRA_BENCH_PTHREADPOOL
#include <pthreadpool.h>
#endif
#endif

namespace {

// Blocks of 2048 bytes, 128-byte aligned, one after another, with their table.
struct Blocks {
    std::uint8_t *bytes;
    std::vector<void *> table;
    explicit Blocks(std::size_t n) : bytes(static_cast<std::uint8_t *>(std::aligned_alloc(4096, n * 2048))) {
        for (std::size_t i = 0; i < n; ++i)
            table.push_back(bytes + i * 2048);
    }
    ~Blocks() { std::free(bytes); }
    Blocks(const Blocks &) = delete;
    Blocks &operator=(const Blocks &) = delete;
};

// ---- class index over depth, 8-bit crouton ----

constexpr unsigned kSegH = 256, kSegW = 256, kSegD = 21;
constexpr std::size_t kSegBlocks = (kSegH / 8) * (kSegW / 8);

struct DepthCase {
    Blocks in{kSegBlocks};
    std::vector<std::int32_t> out = std::vector<std::int32_t>(std::size_t(kSegH) * kSegW);
    kxn::crouton_argminmax_params view{};
    DepthCase() {
        std::mt19937 rng(21);
        for (std::size_t i = 0; i < kSegBlocks * 2048; ++i)
            in.bytes[i] = static_cast<std::uint8_t>(rng());
        view = {in.table.data(), 1, kSegW / 8, kSegW, kSegH, kSegD};
    }
    // Block row k: its own view of 8 rows.
    void block_row(unsigned k) {
        kxn::crouton_argminmax_params v = view;
        v.blocktab += std::size_t(k) * v.row_blocks;
        v.height = 8;
        vexa_argminmax_depth_crouton_b(out.data() + std::size_t(k) * 8 * kSegW, &v, 8, 1);
    }
};

void finish(benchmark::State &state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_depth(benchmark::State &state) {
    static DepthCase c;
    BenchSplit sp;
    sp.items = kSegH / 8;
    sp.item = [&](unsigned k) { c.block_row(k); };
    for (auto _ : state) {
        if (state.range(0) == 0)
            vexa_argminmax_depth_crouton_b(c.out.data(), &c.view, 8, 1);
        else
            sp.run();
        benchmark::DoNotOptimize(c.out.data());
    }
    if (state.range(0) != 0) state.counters["workers"] = bench_workers();
    finish(state, kSegBlocks * 2048);
}
void BM_depth_ref(benchmark::State &state) {
    static DepthCase c;
    for (auto _ : state) {
        kxn::ref::vexa_argminmax_depth_crouton_b(c.out.data(), &c.view, 8, 1);
        benchmark::DoNotOptimize(c.out.data());
    }
    finish(state, kSegBlocks * 2048);
}
void BM_depth_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, 2 * kSegBlocks * 2048, state.range(0) != 0);
    finish(state, kSegBlocks * 2048);
}
BENCHMARK(BM_depth)->Name("BM_argmax_depth_crouton_u8/kernel")->Arg(0)->UseRealTime();
BENCHMARK(BM_depth)->Name("BM_argmax_depth_crouton_u8/kernel_workers")->Arg(1)->UseRealTime();
BENCHMARK(BM_depth_ref)->Name("BM_argmax_depth_crouton_u8/reference")->UseRealTime();
BENCHMARK(BM_depth_memcpy)->Name("BM_argmax_depth_crouton_u8/memcpy")->Arg(0)->UseRealTime();
BENCHMARK(BM_depth_memcpy)->Name("BM_argmax_depth_crouton_u8/memcpy_workers")->Arg(1)->UseRealTime();

// ---- argmax over height, flat 8-bit ----

constexpr unsigned kH = 56, kW = 56, kD = 256;
constexpr std::size_t kAxisBytes = std::size_t(kH) * kW * kD;

struct AxisCase {
    std::vector<std::uint8_t> in = std::vector<std::uint8_t>(kAxisBytes);
    std::vector<std::int32_t> out = std::vector<std::int32_t>(std::size_t(kW) * kD);
    AxisCase() {
        std::mt19937 rng(56);
        for (auto &v : in)
            v = static_cast<std::uint8_t>(rng());
    }
    template <typename K> void column(unsigned w, K kernel) {
        kernel(in.data() + std::size_t(w) * kD, kH, kD, kD * kW, out.data() + std::size_t(w) * kD, 1);
    }
};

void BM_axis(benchmark::State &state) {
    static AxisCase c;
    BenchSplit sp;
    sp.items = kW;
    sp.item = [&](unsigned w) { c.column(w, vexa_argminmax_axis_flat_b); };
    for (auto _ : state) {
        if (state.range(0) == 0)
            for (unsigned w = 0; w < kW; ++w)
                c.column(w, vexa_argminmax_axis_flat_b);
        else
            sp.run();
        benchmark::DoNotOptimize(c.out.data());
    }
    if (state.range(0) != 0) state.counters["workers"] = bench_workers();
    finish(state, kAxisBytes);
}
void BM_axis_ref(benchmark::State &state) {
    static AxisCase c;
    for (auto _ : state) {
        for (unsigned w = 0; w < kW; ++w)
            c.column(w, kxn::ref::vexa_argminmax_axis_flat_b);
        benchmark::DoNotOptimize(c.out.data());
    }
    finish(state, kAxisBytes);
}
void BM_axis_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, 2 * kAxisBytes, state.range(0) != 0);
    finish(state, kAxisBytes);
}
BENCHMARK(BM_axis)->Name("BM_argmax_height_flat_u8/kernel")->Arg(0)->UseRealTime();
BENCHMARK(BM_axis)->Name("BM_argmax_height_flat_u8/kernel_workers")->Arg(1)->UseRealTime();
BENCHMARK(BM_axis_ref)->Name("BM_argmax_height_flat_u8/reference")->UseRealTime();
BENCHMARK(BM_axis_memcpy)->Name("BM_argmax_height_flat_u8/memcpy")->Arg(0)->UseRealTime();
BENCHMARK(BM_axis_memcpy)->Name("BM_argmax_height_flat_u8/memcpy_workers")->Arg(1)->UseRealTime();

#ifdef NYRA_BENCH_XNNPACK
// A 56 x 1 window over 1x56x56x256 floats: the float form of the argmax over height.
void BM_axis_xnnpack(benchmark::State &state) {
    const auto threads = static_cast<std::size_t>(state.range(0) == 0 ? 1 : bench_workers());
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    std::vector<float> in(kAxisBytes), out(std::size_t(kW) * kD);
    std::vector<std::uint32_t> index(out.size());
    std::mt19937 rng(56);
    for (auto &v : in)
        v = static_cast<float>(rng() % 256);
    xnn_operator_t op = nullptr;
    if (xnn_create_argmax_pooling2d_nhwc_f32(0, 0, 0, 0, kH, 1, kD, kD, kD, 0, &op) != xnn_status_success)
        return state.SkipWithError("xnn_create_argmax_pooling2d_nhwc_f32 failed");
    pthreadpool_t pool = nullptr;
#ifdef NYRA_BENCH_PTHREADPOOL
    if (threads > 1) pool = pthreadpool_create(threads);
#endif
    if (xnn_setup_argmax_pooling2d_nhwc_f32(op, 1, kH, kW, in.data(), out.data(), index.data(), pool) !=
        xnn_status_success)
        return state.SkipWithError("xnn_setup_argmax_pooling2d_nhwc_f32 failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
#ifdef NYRA_BENCH_PTHREADPOOL
    if (pool != nullptr) pthreadpool_destroy(pool);
#endif
    state.counters["threads"] = static_cast<double>(pool != nullptr ? threads : 1);
    finish(state, kAxisBytes);
}
BENCHMARK(BM_axis_xnnpack)->Name("BM_argmax_height_flat_u8/xnnpack_f32")->Arg(0)->UseRealTime();
BENCHMARK(BM_axis_xnnpack)->Name("BM_argmax_height_flat_u8/xnnpack_f32_workers")->Arg(1)->UseRealTime();
#endif

// ---- fp16 4x bilinear resize and argmax ----

constexpr unsigned kInH = 64, kInW = 64, kInD = 21, kOutH = 256, kOutW = 256;
constexpr std::size_t kResizeBlocks = (kInH / 8) * (kInW / 4);
constexpr unsigned kChunks = kOutW / 32;
// The place of (row, column, channel) in the input's blocks of 8 rows x 4 columns x 32 channels.
constexpr std::size_t half_index(unsigned y, unsigned x, unsigned c) {
    return ((y / 8) * (kInW / 4) + x / 4) * 1024 + (y % 8) * 128 + ((x / 2) % 2) * 64 + c * 2 + x % 2;
}

struct ResizeCase {
    Blocks in{kResizeBlocks};
    std::vector<std::int32_t> out = std::vector<std::int32_t>(std::size_t(kOutH) * kOutW);
    std::vector<std::int32_t> flags = std::vector<std::int32_t>(std::size_t(kOutH / 4) * kChunks, -1);
    kxn::crouton_argminmax_params view{}, out_view{nullptr, 0, 0, kOutW, kOutH, 0};
    // Random logits with every chunk computed, or a segmentation-like map (regions of one class, 16 pixels
    // wide) whose chunks are flagged as the fused operator flags them: with the class when every input pixel
    // the chunk reads has it.
    explicit ResizeCase(bool regions = false) {
        std::mt19937 rng(64);
        std::uniform_real_distribution<float> logit(-4.0f, 4.0f);
        auto *h = reinterpret_cast<std::uint16_t *>(in.bytes);
        auto cls = [](unsigned y, unsigned x) { return (y / 16 * 5 + x / 16 * 3) % kInD; };
        for (unsigned y = 0; y < kInH; ++y)
            for (unsigned x = 0; x < kInW; ++x)
                for (unsigned c = 0; c < 32; ++c) {
                    const float v = regions ? (c == cls(y, x) ? 6.0f : logit(rng) * 0.5f) : logit(rng);
                    h[half_index(y, x, c)] = Float16(v).bits;
                }
        view = {in.table.data(), 1, kInW / 4, kInW, kInH, kInD};
        if (!regions) return;
        for (unsigned q = 0; q < kOutH / 4; ++q)
            for (unsigned j = 0; j < kChunks; ++j) {
                const unsigned want = cls(q, 8 * j);
                bool same = true;
                for (unsigned y = q; y <= std::min(q + 1, kInH - 1); ++y)
                    for (unsigned x = 8 * j; x <= std::min(8 * j + 8, kInW - 1); ++x)
                        same = same && cls(y, x) == want;
                flags[std::size_t(q) * kChunks + j] = same ? static_cast<std::int32_t>(want) : -1;
            }
    }

    // Row groups q0 .. q1 - 1 in one call.
    void band(unsigned q0, unsigned q1) {
        kxn::crouton_argminmax_params o = out_view;
        o.height = 4 * (q1 - q0);
        argmax_resize_bilinear_depth_fp16_vexa(&o, out.data() + std::size_t(q0) * 4 * kOutW, &view,
                                               flags.data() + std::size_t(q0) * kChunks, static_cast<std::int32_t>(q0));
    }
};

// One band of consecutive row groups per worker, as a split by rows hands them out (the kernel does each
// input row's horizontal step once within a call).
template <class Band> void band_split(BenchSplit &sp, Band band) {
    sp.items = bench_workers();
    sp.item = [band, n = sp.items](unsigned k) { band(kOutH / 4 * k / n, kOutH / 4 * (k + 1) / n); };
}

// A bound on the arithmetic, not an exact form: the same 4x bilinear interpolation and running argmax in
// plain f32 vectors with no rounding rule, from the input already in float planes (one per input row and
// channel). Each input row's horizontal step is done once into output columns; a row group then blends two
// such rows per output row, eight output columns a vector, keeping the largest value and its channel in
// registers over the channels.
typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));
struct ResizeBound {
    static constexpr unsigned kPlane = kInW + 8; // the edge column repeated after the row
    std::vector<float> planes = std::vector<float>(std::size_t(kInH) * kInD * kPlane);
    std::vector<std::int32_t> out = std::vector<std::int32_t>(std::size_t(kOutH) * kOutW);
    explicit ResizeBound(const ResizeCase &c) {
        const auto *h = reinterpret_cast<const std::uint16_t *>(c.in.bytes);
        for (unsigned y = 0; y < kInH; ++y)
            for (unsigned ch = 0; ch < kInD; ++ch)
                for (unsigned x = 0; x < kPlane; ++x) {
                    const unsigned xe = std::min(x, kInW - 1);
                    planes[(std::size_t(y) * kInD + ch) * kPlane + x] =
                        static_cast<float>(Float16::from_bits(h[half_index(y, xe, ch)]));
                }
    }
    // Input row y at the output columns, per channel.
    __attribute__((target("avx2"))) void row(unsigned y, float *hrow) const {
        const F8 w = {0.0f, 0.25f, 0.5f, 0.75f, 0.0f, 0.25f, 0.5f, 0.75f};
        for (unsigned ch = 0; ch < kInD; ++ch) {
            const float *p = planes.data() + (std::size_t(y) * kInD + ch) * kPlane;
            for (unsigned c8 = 0; c8 < kInW / 8; ++c8) {
                F8 l, r;
                std::memcpy(&l, p + 8 * c8, sizeof l);
                std::memcpy(&r, p + 8 * c8 + 1, sizeof r);
                const F8 d = r - l;
                const F8 hs[4] = {__builtin_shufflevector(l, l, 0, 0, 0, 0, 1, 1, 1, 1) +
                                      w * __builtin_shufflevector(d, d, 0, 0, 0, 0, 1, 1, 1, 1),
                                  __builtin_shufflevector(l, l, 2, 2, 2, 2, 3, 3, 3, 3) +
                                      w * __builtin_shufflevector(d, d, 2, 2, 2, 2, 3, 3, 3, 3),
                                  __builtin_shufflevector(l, l, 4, 4, 4, 4, 5, 5, 5, 5) +
                                      w * __builtin_shufflevector(d, d, 4, 4, 4, 4, 5, 5, 5, 5),
                                  __builtin_shufflevector(l, l, 6, 6, 6, 6, 7, 7, 7, 7) +
                                      w * __builtin_shufflevector(d, d, 6, 6, 6, 6, 7, 7, 7, 7)};
                std::memcpy(hrow + std::size_t(ch) * kOutW + 32 * c8, hs, sizeof hs);
            }
        }
    }
    __attribute__((target("avx2"))) void band(unsigned q0, unsigned q1) {
        alignas(32) static thread_local float rows[2][kInD * kOutW];
        int held[2] = {-1, -1};
        auto get = [&](unsigned y, int keep) -> const float * {
            for (unsigned s = 0; s < 2; ++s)
                if (held[s] == static_cast<int>(y)) return rows[s];
            const unsigned s = keep == 0 ? 1 : 0;
            row(y, rows[s]);
            held[s] = static_cast<int>(y);
            return rows[s];
        };
        for (unsigned q = q0; q < q1; ++q) {
            const unsigned y1 = std::min(q + 1, kInH - 1);
            const float *t = get(q, -1);
            const float *u = get(y1, t == rows[0] ? 0 : 1);
            for (unsigned x8 = 0; x8 < kOutW / 8; ++x8) {
                F8 best[4];
                I8 arg[4] = {};
                for (unsigned k = 0; k < 4; ++k)
                    best[k] = F8{} - __builtin_inff();
                for (unsigned ch = 0; ch < kInD; ++ch) {
                    F8 a, b;
                    std::memcpy(&a, t + std::size_t(ch) * kOutW + 8 * x8, sizeof a);
                    std::memcpy(&b, u + std::size_t(ch) * kOutW + 8 * x8, sizeof b);
                    const F8 d = b - a;
                    const F8 v[4] = {a, a + 0.25f * d, a + 0.5f * d, a + 0.75f * d};
                    const I8 chv = I8{} + static_cast<std::int32_t>(ch);
                    for (unsigned k = 0; k < 4; ++k) {
                        const I8 up = v[k] > best[k];
                        best[k] = up ? v[k] : best[k];
                        arg[k] = up ? chv : arg[k];
                    }
                }
                for (unsigned k = 0; k < 4; ++k)
                    std::memcpy(out.data() + std::size_t(4 * q + k) * kOutW + 8 * x8, &arg[k], sizeof arg[k]);
            }
        }
    }
};

void BM_resize_bound(benchmark::State &state) {
    static ResizeCase computed;
    static ResizeBound c(computed);
    BenchSplit sp;
    band_split(sp, [&](unsigned q0, unsigned q1) { c.band(q0, q1); });
    for (auto _ : state) {
        if (state.range(0) == 0)
            c.band(0, kOutH / 4);
        else
            sp.run();
        benchmark::DoNotOptimize(c.out.data());
    }
    if (state.range(0) != 0) state.counters["workers"] = bench_workers();
    // The share of outputs where the bound names the exact form's class (near ties differ).
    argmax_resize_bilinear_depth_fp16_vexa(&computed.out_view, computed.out.data(), &computed.view,
                                           computed.flags.data(), 0);
    std::size_t same = 0;
    for (std::size_t i = 0; i < c.out.size(); ++i)
        same += c.out[i] == computed.out[i] ? 1 : 0;
    state.counters["agreement"] = static_cast<double>(same) / static_cast<double>(c.out.size());
    finish(state, kResizeBlocks * 2048);
}

void BM_resize(benchmark::State &state) {
    static ResizeCase computed, flagged(true);
    ResizeCase &c = state.range(1) != 0 ? flagged : computed;
    BenchSplit sp;
    band_split(sp, [&](unsigned q0, unsigned q1) { c.band(q0, q1); });
    for (auto _ : state) {
        if (state.range(0) == 0)
            argmax_resize_bilinear_depth_fp16_vexa(&c.out_view, c.out.data(), &c.view, c.flags.data(), 0);
        else
            sp.run();
        benchmark::DoNotOptimize(c.out.data());
    }
    if (state.range(0) != 0) state.counters["workers"] = bench_workers();
    finish(state, kResizeBlocks * 2048);
}
void BM_resize_ref(benchmark::State &state) {
    static ResizeCase c;
    for (auto _ : state) {
        kxn::ref::argmax_resize_bilinear_depth_fp16_vexa(&c.out_view, c.out.data(), &c.view, c.flags.data(), 0);
        benchmark::DoNotOptimize(c.out.data());
    }
    finish(state, kResizeBlocks * 2048);
}
void BM_resize_memcpy(benchmark::State &state) {
    bench_memcpy_bound(state, 2 * kResizeBlocks * 2048, state.range(0) != 0);
    finish(state, kResizeBlocks * 2048);
}
// Arguments: workers (0 or 1), flagged chunks (0: all computed, 1: a region map's flags).
BENCHMARK(BM_resize)->Name("BM_argmax_resize_fp16/kernel")->Args({0, 0})->UseRealTime();
BENCHMARK(BM_resize)->Name("BM_argmax_resize_fp16/kernel_workers")->Args({1, 0})->UseRealTime();
BENCHMARK(BM_resize)->Name("BM_argmax_resize_fp16/kernel_flagged")->Args({0, 1})->UseRealTime();
BENCHMARK(BM_resize)->Name("BM_argmax_resize_fp16/kernel_flagged_workers")->Args({1, 1})->UseRealTime();
BENCHMARK(BM_resize_ref)->Name("BM_argmax_resize_fp16/reference")->UseRealTime();
BENCHMARK(BM_resize_bound)->Name("BM_argmax_resize_fp16/f32_no_rounding_bound")->Arg(0)->UseRealTime();
BENCHMARK(BM_resize_bound)->Name("BM_argmax_resize_fp16/f32_no_rounding_bound_workers")->Arg(1)->UseRealTime();
BENCHMARK(BM_resize_memcpy)->Name("BM_argmax_resize_fp16/memcpy")->Arg(0)->UseRealTime();
BENCHMARK(BM_resize_memcpy)->Name("BM_argmax_resize_fp16/memcpy_workers")->Arg(1)->UseRealTime();

} // namespace

// --- every kernel of the family's list ---
//
// Each kernel of the list on each target, its reference and a memcpy of the same bytes, over `bytes` bytes
// of input (argmax over maxima): the strided flat scans over positions of 64 lanes, the strided crouton
// scans down the height of one block column, a call per column; the depth scans over 32 channels of a
// crouton region one block column wide (flat: rows of 64, 32 for the scan with values, 2 for the
// two-channel form; blocks of short depth 16); the resize over a 16-column input into four times its rows and
// columns. A kernel is called by the names of its arguments in the list. Bytes are input bytes.

#include <string_view>

#include "bench_list.h"

namespace {

// The input as the strided crouton scans read it (a tensor through its pad offsets), else as codes.
struct ArgInput : ListOperand {
    using ListOperand::ListOperand;
    kxn::AxisCrouton view{};
    operator const kxn::AxisCrouton *() { return &view; }
};
// The output as the strided crouton scans write it (a tensor of its dims), else as indices.
struct ArgOutput : ListOperand {
    using ListOperand::ListOperand;
    kxn::AxisOutput view{};
    operator const kxn::AxisOutput *() { return &view; }
};

// Every argument name of the list, for `bytes` bytes of input of `element`-byte codes.
struct ArgArgs : ListArgs {
    ArgArgs(std::size_t bytes, std::size_t element, std::string_view name)
        : in(bytes, 1), out(16 * bytes, 2), src(bytes, 1), dst(4096, 2), in_blocks(bytes, 1), out_blocks(bytes, 2),
          bw(static_cast<std::uint32_t>(8 / element)) {
        // One block column of 32 channels: the rows the bytes hold.
        const auto rows_held = static_cast<std::uint32_t>(bytes / (std::size_t{bw} * 32 * element));
        region = {in.blocks.data(), 1, 1, bw, rows_held, 32};
        in.view = {in.blocks.data(), {1, rows_held, bw, 32}, {1, rows_held, bw, 32}, {0, 0, 0, 0}};
        out.view = {static_cast<std::int32_t *>(out), {1, 1, bw, 32}};
        // The resize: 16 columns of the rows the bytes hold, into four times both.
        const auto resize_rows = static_cast<std::uint32_t>(bytes / (16 * 32 * element));
        resize_in = {in.blocks.data(), 1, 16 / bw, 16, resize_rows, 32};
        resize_out = {nullptr, 1, 0, 64, 4 * resize_rows, 32};
        flag_words.assign(std::size_t{resize_rows} * 2, -1);
        flags = flag_words.data();
        n = static_cast<std::int32_t>(bytes / (element * 64));
        nblocks = static_cast<std::int32_t>(bytes / 2048);
        per_column = name.find("axis_crouton") != std::string_view::npos;
        if (per_column) {
            calls = bw; // a position per column, down the height
        } else if (name.find("depth_short") == std::string_view::npos) {
            b = 1, h = static_cast<std::uint32_t>(bytes / (element * 64 * 8)), w = 8, d = 64;
        }
        // Rows of row_stride codes, as many as the bytes hold (16-bit rows are twice as long).
        rows = static_cast<std::int32_t>(name.starts_with("argminmax_depth2") ? bytes / 4 : bytes / (32 * element));
    }
    void at(std::size_t r) {
        if (per_column) w = static_cast<std::uint32_t>(r);
    }
    bool per_column = false;
    ArgInput in;
    ArgOutput out;
    ListOperand src, dst, in_blocks, out_blocks;
    std::uint32_t bw;
    kxn::crouton_argminmax_params region{}, resize_in{}, resize_out{};
    const kxn::crouton_argminmax_params *params = &region, *in_params = &resize_in, *out_params = &resize_out;
    std::vector<std::int32_t> flag_words;
    const std::int32_t *flags = nullptr;
    std::int32_t n = 0, lanes = 64, stride = 64, is_max = 1, axis = 1, rows = 0, row_stride = 32, start = 0,
                 with_value = 1, block_rows = 8, nblocks = 0, first_row = 0;
    std::uint32_t b = 0, h = 0, w = 0, c0 = 0, count = 32;
    std::int32_t d = 16;
};

[[maybe_unused]] const bool listed = [] {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    KXN_BENCH_LISTED(::, kxn::ref::, name, types, args, ArgArgs)
#include "argmax/argmax_kernels.inc"
#undef KXN_KERNEL
    return register_list_memcpy("BM_memcpy_argmax_input");
}();

} // namespace

BENCHMARK_MAIN();
