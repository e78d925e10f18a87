// Region-of-interest align (one step and the Pre/Post pair) and max pooling, the channel maximum, the
// partial-sum step of a split global average and the volume pools, through the operators' entry points on
// their typed operands, single thread, beside a memcpy of the bytes each moves. Rates are output elements
// per second. RoiAlign: 1x38x38x256 u8 crouton features, 100 boxes, a 7 x 7 output, 2 x 2 samples; the
// channel maximum: 1x56x56x256 u8 croutons; the partial sums: 1x16x1x1024; the volumes: 16x32x32x32 u8.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_tensor.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "ops/pool/pool_entry.h"

namespace {

using namespace kxn::pool_entry;
using U8F = ConcreteTensor<Tdefs::QuantUint8>;

// Shared by the three region benchmarks. One iteration produces 100 x 7 x 7 x 256 = 1254400 output
// elements, the item count they all report.
constexpr unsigned kBoxes = 100, kOut = 7, kMap = 38, kDepth = 256;

// Bundles what a benchmark needs to create and fill tensors. The graph is declared first because
// the allocator is built from it, and a tensor made here must be destroyed before its Env, so
// callers declare the Env ahead of their tensors.
struct Env {
    Graph g;
    BenchAllocator alloc{g, 0x5A};
    std::mt19937 rng{7};
    template <typename T>
    std::unique_ptr<T> make(const char *type, std::array<unsigned, 4> d, float s = 0.1f, int o = 10) {
        // The cast is unchecked, so the type string and T have to name the same tensor type.
        return std::unique_ptr<T>(static_cast<T *>(bench_tensor(g, type, d, s, o, &alloc).release()));
    }
    // Block tensors are reached through their table, so the random bytes go in block by block,
    // 2048 at a time. This also fills the padding inside blocks that the extents do not cover.
    void fill_blocks(U8C &t) {
        for (unsigned k = 0; k < t.blocktab_len(); ++k)
            for (unsigned j = 0; j < 2048; ++j)
                static_cast<std::uint8_t *>(t.storage[k])[j] = static_cast<std::uint8_t>(rng());
    }
    // For tensors with contiguous storage. The caller supplies the size, which must not exceed the
    // allocation; nothing here checks it.
    template <typename T> void fill(T &t, std::size_t bytes) {
        auto *p = static_cast<std::uint8_t *>(t.raw_data());
        for (std::size_t i = 0; i < bytes; ++i)
            p[i] = static_cast<std::uint8_t>(rng());
    }
};

// Wraps four extents as the shape operand that the volume pools take for window, stride, padding
// and size.
TensorShape<4> shape(Graph &g, std::array<unsigned, 4> v) {
    OutputDef d{};
    d.rank = 4;
    for (unsigned i = 0; i < 4; ++i)
        d.dims[i] = v[i];
    return TensorShape<4>(nullptr, d, g);
}

// The RoiAlign operands: boxes spread over the map in image coordinates at ratio 1.
struct RoiCase {
    // Must stay the first member: the initializers below call e.make, and members are initialized
    // in declaration order.
    Env e;
    std::unique_ptr<U8C> feat = e.make<U8C>("QUint8Crouton", {1, kMap, kMap, kDepth});
    // The output gets offset 12 while the features keep the default 10, so input and output codes
    // differ in their encoding.
    std::unique_ptr<U8C> out = e.make<U8C>("QUint8Crouton", {kBoxes, kOut, kOut, kDepth}, 0.1f, 12);
    std::unique_ptr<ConcreteTensor<Tdefs::PlainFloat>> boxes =
        e.make<ConcreteTensor<Tdefs::PlainFloat>>("PlainFloat", {1, 1, kBoxes, 4});
    std::unique_ptr<ConcreteTensor<Tdefs::PlainFloat>> ratio =
        e.make<ConcreteTensor<Tdefs::PlainFloat>>("PlainFloat", {1, 1, 1, 2});
    std::unique_ptr<Ints> batch = e.make<Ints>("Int32", {1, 1, 1, kBoxes});
    std::unique_ptr<Ints> two = e.make<Ints>("Int32", {1, 1, 1, 1});
    // The table passes data from the Pre step to the Post step. It holds 8 x 7 x 7 x 4 = 1568
    // words per box, or 156800 words for 100 boxes.
    std::unique_ptr<Ints> table = e.make<Ints>("Int32", {kBoxes, 1, 1, 8 * kOut *kOut * 4});
    std::unique_ptr<ConcreteTensor<Tdefs::PlainFloat>> seven =
        e.make<ConcreteTensor<Tdefs::PlainFloat>>("PlainFloat", {1, 1, 1, 1});
    std::unique_ptr<ConcreteTensor<Tdefs::PlainFloat>> minus1 =
        e.make<ConcreteTensor<Tdefs::PlainFloat>>("PlainFloat", {1, 1, 1, 1});
    RoiCase() {
        e.fill_blocks(*feat);
        auto *b = static_cast<float *>(boxes->raw_data());
        for (unsigned k = 0; k < kBoxes; ++k) {
            // Corners start at 0..23 and the sides are 4..13 long, so the far corner is at most 23
            // + 4 + 9 = 36 and the box stays within the 38-wide map.
            const float x = float(e.rng() % 24), y = float(e.rng() % 24);
            b[4 * k] = x;
            b[4 * k + 1] = y;
            b[4 * k + 2] = x + 4 + float(e.rng() % 10);
            b[4 * k + 3] = y + 4 + float(e.rng() % 10);
        }
        static_cast<float *>(ratio->raw_data())[0] = static_cast<float *>(ratio->raw_data())[1] = 1.0f;
        // The feature tensor has a batch of one, so index 0 is the only valid image for each box.
        std::memset(batch->raw_data(), 0, 4 * kBoxes);
        // A single tensor serves as both sampling operands in the calls, which gives 2 x 2
        // samples; seven is likewise passed twice, for the output height and width.
        static_cast<std::int32_t *>(two->raw_data())[0] = 2;
        static_cast<float *>(seven->raw_data())[0] = float(kOut);
        static_cast<float *>(minus1->raw_data())[0] = -1.0f;
    }
};

void BM_RoiAlign_u8(benchmark::State &state) {
    RoiCase c;
    for (auto _ : state)
        benchmark::DoNotOptimize(roi_align_u8(*c.out, *c.feat, *c.boxes, *c.batch, *c.ratio, *c.two, *c.two));
    state.SetItemsProcessed(state.iterations() * kBoxes * kOut * kOut * kDepth);
}
void BM_RoiAlignPrePost_u8(benchmark::State &state) {
    RoiCase c;
    for (auto _ : state) {
        // The Pre call has to come first in each iteration, because the Post call reads the table
        // it fills. Both are timed, so the result compares with the one-step version.
        benchmark::DoNotOptimize(
            roi_align_pre_u8(*c.table, *c.feat, *c.boxes, *c.ratio, *c.two, *c.two, *c.seven, *c.seven));
        benchmark::DoNotOptimize(
            roi_align_post_u8(*c.out, *c.feat, *c.boxes, *c.batch, *c.ratio, *c.two, *c.two, *c.minus1, *c.table));
    }
    state.SetItemsProcessed(state.iterations() * kBoxes * kOut * kOut * kDepth);
}
// Uses flat 8-bit tensors and 16-bit box coordinates, so it builds its own operands instead of
// taking a RoiCase. The box ranges are the same as there.
void BM_RoiPooling_u8(benchmark::State &state) {
    Env e;
    auto feat = e.make<U8F>("QuantUint8", {1, kMap, kMap, kDepth});
    auto out = e.make<U8F>("QuantUint8", {kBoxes, kOut, kOut, kDepth});
    auto boxes = e.make<ConcreteTensor<Tdefs::QuantUint16>>("QuantUint16", {1, 1, kBoxes, 4});
    auto batch = e.make<Ints>("Int32", {1, 1, 1, kBoxes});
    auto ratio = e.make<ConcreteTensor<Tdefs::PlainFloat>>("PlainFloat", {1, 1, 1, 2});
    e.fill(*feat, std::size_t{kMap} * kMap * kDepth);
    auto *b = static_cast<std::uint16_t *>(boxes->raw_data());
    for (unsigned k = 0; k < kBoxes; ++k) {
        const unsigned x = e.rng() % 24, y = e.rng() % 24;
        // Coordinates are stored as eight times the map position: 5 becomes 40. The largest, 8 x
        // 36 = 288, fits easily in 16 bits.
        b[4 * k] = std::uint16_t(8 * x), b[4 * k + 1] = std::uint16_t(8 * y);
        b[4 * k + 2] = std::uint16_t(8 * (x + 4 + e.rng() % 10)),
                  b[4 * k + 3] = std::uint16_t(8 * (y + 4 + e.rng() % 10));
    }
    std::memset(batch->raw_data(), 0, 4 * kBoxes);
    static_cast<float *>(ratio->raw_data())[0] = static_cast<float *>(ratio->raw_data())[1] = 1.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize(roi_pooling_u8(*out, *feat, *boxes, *batch, *ratio));
    state.SetItemsProcessed(state.iterations() * kBoxes * kOut * kOut * kDepth);
}
void BM_RoiAlign_memcpy(benchmark::State &state) {
    // Counts the output size twice, once read and once written: 2 x 1254400 = 2508800 bytes. The
    // feature map is not included.
    bench_memcpy_bound(state, 2 * std::size_t{kBoxes} * kOut * kOut * kDepth, false);
}

void BM_ChannelMax_u8(benchmark::State &state) {
    Env e;
    auto in = e.make<U8C>("QUint8Crouton", {1, 56, 56, 256});
    auto out = e.make<U8C>("QUint8Crouton", {1, 56, 56, 32});
    e.fill_blocks(*in);
    for (auto _ : state)
        benchmark::DoNotOptimize(channel_max_u8(*out, *in));
    // There is one maximum per position, so the items are 56 x 56 = 3136 and the depth does not
    // enter.
    state.SetItemsProcessed(state.iterations() * 56 * 56);
}
void BM_ChannelMax_memcpy(benchmark::State &state) {
    // Input and output depths are added, then doubled: 3136 x 288 x 2 = 1806336 bytes.
    bench_memcpy_bound(state, std::size_t{56} * 56 * (256 + 32) * 2, false);
}

void BM_AccumPartials_u8(benchmark::State &state) {
    Env e;
    auto partials = e.make<Ints>("Int32", {1, 16, 1, 1024});
    auto out = e.make<U8C>("QUint8Crouton", {1, 1, 1, 1024});
    // The size is in bytes: 16 x 1024 words of 4 bytes make 65536. The random bytes give partial
    // sums over the whole Int32 range, negative ones included.
    e.fill(*partials, 4 * 16 * 1024);
    const TensorSclrDT<DType::Float32> scale(nullptr, 1.0f / 4096);
    // The offset of 10 repeats the default that make gave the output tensor, so the two have to be
    // changed together.
    const TensorSclrDT<DType::Int32> zero(nullptr, 10), count(nullptr, 49);
    for (auto _ : state)
        benchmark::DoNotOptimize(accum_partials_u8(*out, *partials, scale, zero, count));
    state.SetItemsProcessed(state.iterations() * 1024);
}
void BM_AccumPartials_memcpy(benchmark::State &state) {
    // Partial sums of 65536 bytes plus 1024 output bytes, doubled, make 133120.
    bench_memcpy_bound(state, 2 * (4 * 16 * 1024 + 1024), false);
}

void BM_Pool3d_u8(benchmark::State &state) {
    Env e;
    // Argument 0 selects the maximum and 1 the average. The argument is registered under the name
    // avg, so avg:0 in the results is the maximum pool.
    const bool max = state.range(0) == 0;
    auto in = e.make<U8F>("QuantUint8", {16, 32, 32, 32});
    auto out = e.make<U8F>("QuantUint8", {8, 16, 16, 32});
    e.fill(*in, std::size_t{16} * 32 * 32 * 32);
    // Window and stride are both 2 in the three spatial axes, so windows do not overlap and 16 x
    // 32 x 32 shrinks to 8 x 16 x 16. Both padding operands are zero, and t repeats the input
    // extents.
    const TensorShape<4> w = shape(e.g, {2, 2, 2, 1}), s = shape(e.g, {2, 2, 2, 1}), z = shape(e.g, {0, 0, 0, 0}),
                         t = shape(e.g, {16, 32, 32, 32});
    for (auto _ : state)
        benchmark::DoNotOptimize(max ? maxpool3d_u8(*out, *in, w, s) : avgpool3d_pad_u8(*out, *in, w, s, z, z, t));
    state.SetItemsProcessed(state.iterations() * 8 * 16 * 16 * 32);
}
void BM_Pool3d_memcpy(benchmark::State &state) {
    // Input of 524288 bytes plus output of 65536, doubled, is 1179648.
    bench_memcpy_bound(state, 2 * (std::size_t{16} * 32 * 32 * 32 + 8 * 16 * 16 * 32), false);
}

BENCHMARK(BM_RoiAlign_u8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoiAlignPrePost_u8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoiPooling_u8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoiAlign_memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelMax_u8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelMax_memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AccumPartials_u8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AccumPartials_memcpy)->Unit(benchmark::kMicrosecond);
// Registers both variants of the volume pool; the copy bound below needs no argument because they
// move the same amount of data.
BENCHMARK(BM_Pool3d_u8)->Arg(0)->Arg(1)->ArgName("avg")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pool3d_memcpy)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
