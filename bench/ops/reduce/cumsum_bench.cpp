// Cumulative sums on a 1x56x56x256 tensor: the 8-bit crouton scan along width, the Int32 crouton scan along
// height and the fp16 flat scan along height, as the vector paths run them (single thread) and through their
// operators (on whole tensors and, for the croutons, on pieces split over the vector workers: block rows for
// the scan along width, chunks of 32 channels for the scan along height), beside their scalar references and
// a memcpy of the same bytes (one thread and split over the vector workers). XNNPACK has no cumulative sum.
// Rates are input bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench_allocator.h"
#include "bench_memcpy.h"
#include "bench_pieces.h"
#include "bench_tensor.h"
#include "bench_workers.h"
#include "cumsum/cumsum.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/graph.h"
#include "ops/reduce/cumsum.h"

namespace {

// Times each cumulative sum at two levels over the same random inputs, which are built once on
// first use and then shared. The kernel benchmarks call the vector function or its scalar
// reference directly on hand-built block tables. The operator benchmarks copy those inputs into
// graph tensors, then time the operator on whole tensors and, for the croutons, on pieces that
// share the tensors' blocks. Setup happens before each timed loop, so the rates cover the scans
// alone. The memcpy rows give a bound to read the rates against.
constexpr unsigned kH = 56, kW = 56, kD = 256;
constexpr std::size_t kElems = std::size_t(kH) * kW * kD;

// Blocks of one batch of a crouton of element size e (block width 8 for bytes, 2 for words).
struct Blocks {
    std::vector<std::uint8_t> bytes;
    std::vector<void *> tab;
    kxn::CroutonView view{};
    std::uint32_t batch_blocks = 0;
    explicit Blocks(unsigned e) {
        // A block is 2048 bytes in both cases: 8 x 8 x 32 bytes, or 8 x 2 x 32 words of four
        // bytes. Bytes need 7 x 7 x 8 = 392 blocks, words 7 x 28 x 8 = 1568.
        const unsigned bw = e == 1 ? 8 : 2, hb = kH / 8, wb = (kW + bw - 1) / bw, db = kD / 32;
        batch_blocks = hb * wb * db;
        bytes.resize(std::size_t(batch_blocks) * 2048 + 128);
        std::mt19937 rng(3);
        for (auto &x : bytes)
            x = static_cast<std::uint8_t>(rng() & (e == 1 ? 0xFFu : 0x0Fu));
        // Rounds up to a multiple of 128, so an address ending in 0x10 moves to 0x80. The 128
        // spare bytes allocated above keep the last block inside the buffer after this shift.
        const auto base = (reinterpret_cast<std::uintptr_t>(bytes.data()) + 127) & ~std::uintptr_t(127);
        for (std::size_t i = 0; i < batch_blocks; ++i)
            tab.push_back(reinterpret_cast<void *>(base + 2048 * i));
        // Taken only once the table is full, since push_back may move its storage. Depth varies
        // fastest in the table: the next block along width is 8 entries on, and the next block row
        // 56 entries on for bytes or 224 for words. The view points into this object's own table,
        // so a copied Blocks would still refer to the original's.
        view = {tab.data(), db, wb * db, kW, kH, kD};
    }
};

struct Case {
    Blocks in8{1}, out8{1}, in32{4}, out32{4};
    // The parenthesised size matters: with braces, kElems would be read as a single element's
    // value.
    std::vector<std::uint16_t> half = std::vector<std::uint16_t>(kElems), half_out = std::vector<std::uint16_t>(kElems);
    kxn::CumsumQuant q{0.05f, 0.5f, 2.0f, 3, 10};
    Case() {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (auto &x : half)
            x = Float16(u(rng)).bits;
    }
};
Case &the_case() {
    // Built on the first call, which each benchmark makes before its loop, so the random fill is
    // never timed.
    static Case c;
    return c;
}

template <bool Ref> void BM_ScanWidthU8(benchmark::State &state) {
    Case &c = the_case();
    const auto f = Ref ? kxn::ref::vexa_cumsum_u8_tiles : vexa_cumsum_u8_tiles;
    for (auto _ : state) {
        // The arguments are one batch, the blocks per batch of output and input, then the axis: 2
        // is width, and the height scan below passes 1.
        f(&c.out8.view, &c.in8.view, 1, c.out8.batch_blocks, c.in8.batch_blocks, 2, &c.q);
        // Makes the compiler treat the output as read, so the repeated identical scans are not
        // dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kElems));
}
BENCHMARK(BM_ScanWidthU8<false>)->Name("cumsum_w_u8_crouton/kernel")->UseRealTime();
BENCHMARK(BM_ScanWidthU8<true>)->Name("cumsum_w_u8_crouton/ref")->UseRealTime();

template <bool Ref> void BM_ScanHeightI32(benchmark::State &state) {
    Case &c = the_case();
    const auto f = Ref ? kxn::ref::vexa_cumsum_i32_blocks : vexa_cumsum_i32_blocks;
    for (auto _ : state) {
        f(&c.out32.view, &c.in32.view, 1, c.out32.batch_blocks, c.in32.batch_blocks, 1, &c.q);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(4 * kElems));
}
BENCHMARK(BM_ScanHeightI32<false>)->Name("cumsum_h_i32_crouton/kernel")->UseRealTime();
BENCHMARK(BM_ScanHeightI32<true>)->Name("cumsum_h_i32_crouton/ref")->UseRealTime();

template <bool Ref> void BM_ScanHeightF16(benchmark::State &state) {
    Case &c = the_case();
    const auto f = Ref ? kxn::ref::vexa_cumsum_f16_height : vexa_cumsum_f16_height;
    for (auto _ : state) {
        // One outer slice of 56 rows, each 56 x 256 = 14336 halves long; a step along height is
        // therefore a whole row apart in the flat layout.
        f(c.half_out.data(), c.half.data(), 1, kH, std::size_t(kW) * kD);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(2 * kElems));
}
BENCHMARK(BM_ScanHeightF16<false>)->Name("cumsum_h_f16/kernel")->UseRealTime();
BENCHMARK(BM_ScanHeightF16<true>)->Name("cumsum_h_f16/ref")->UseRealTime();

// --- Through the operators. ---

using U8C = ConcreteTensor<Tdefs::QUint8Crouton>;
using I32C = ConcreteTensor<Tdefs::Int32Crouton>;
using F16 = ConcreteTensor<Tdefs::PlainFloat16>;
using I32 = ConcreteTensor<Tdefs::Int32>;
using Flag = ConcreteTensor<Tdefs::QuantUint8>;

struct OperatorCase {
    // The graph and allocator are declared before the tensors, so they are destroyed after them.
    Graph g;
    BenchAllocator alloc{g, 0x3C};
    std::unique_ptr<U8C> in8, out8;
    std::unique_ptr<I32C> in32, out32;
    std::unique_ptr<F16> half, half_out;
    std::unique_ptr<I32> width, height;
    std::unique_ptr<Flag> clear;
    std::vector<CroutonPiece<U8C>> rows8;
    std::vector<CroutonPiece<I32C>> chunks32;
    template <typename T> std::unique_ptr<T> make(const char *type, const unsigned (&d)[4], float s, std::int32_t o) {
        // The downcast is unchecked: T must be the tensor class that the type string names.
        return std::unique_ptr<T>(static_cast<T *>(bench_tensor(g, type, d, s, o, &alloc).release()));
    }
    OperatorCase() {
        const Case &c = the_case();
        in8 = make<U8C>("QUint8Crouton", {1, kH, kW, kD}, c.q.in_scale, c.q.in_offset);
        out8 = make<U8C>("QUint8Crouton", {1, kH, kW, kD}, c.q.out_scale, c.q.out_offset);
        in32 = make<I32C>("Int32Crouton", {1, kH, kW, kD}, 1.0f, 0);
        out32 = make<I32C>("Int32Crouton", {1, kH, kW, kD}, 1.0f, 0);
        // Block k is copied to block k, which relies on the tensor's table having the same length
        // and order as the one in Blocks.
        for (unsigned k = 0; k < in8->blocktab_len(); ++k)
            std::memcpy(in8->blocktab_ptr()[k], c.in8.tab[k], 2048);
        for (unsigned k = 0; k < in32->blocktab_len(); ++k)
            std::memcpy(in32->blocktab_ptr()[k], c.in32.tab[k], 2048);
        half = make<F16>("PlainFloat16", {1, kH, kW, kD}, 1.0f, 0);
        half_out = make<F16>("PlainFloat16", {1, kH, kW, kD}, 1.0f, 0);
        std::memcpy(half->raw_data(), c.half.data(), 2 * kElems);
        width = make<I32>("Int32", {1, 1, 1, 1}, 1.0f, 0);
        height = make<I32>("Int32", {1, 1, 1, 1}, 1.0f, 0);
        static_cast<std::int32_t *>(width->raw_data())[0] = 2;
        static_cast<std::int32_t *>(height->raw_data())[0] = 1;
        // A single zero flag serves both flag arguments of the crouton operators.
        clear = make<Flag>("QuantUint8", {1, 1, 1, 1}, 1.0f, 0);
        static_cast<std::uint8_t *>(clear->raw_data())[0] = 0;
        // 392 / 7 = 56 blocks per block row, so piece r starts at block 56r. A width scan never
        // carries from one row to another, which lets each block row run alone.
        const std::size_t row8 = in8->blocktab_len() / (kH / 8);
        for (unsigned r = 0; r < kH / 8; ++r)
            rows8.push_back(crouton_piece(g, "QUint8Crouton", *in8, *out8, {1, 8, kW, kD}, {1, 8, kW, kD}, r * row8,
                                          r * row8, row8, in8->blocktab_len()));
        // A height scan carries through all 56 rows, so it is cut by depth instead. With 8 depth
        // blocks per position, chunk k takes blocks k, k + 8, k + 16 and so on.
        for (unsigned k = 0; k < kD / 32; ++k)
            chunks32.push_back(
                crouton_piece(g, "Int32Crouton", *in32, *out32, {1, kH, kW, 32}, {1, kH, kW, 32}, k, k, 1, kD / 32));
    }
};
OperatorCase &operator_case() {
    static OperatorCase c;
    return c;
}

namespace rd = kxn::ops::reduce;

void BM_OpScanWidthU8(benchmark::State &state) {
    OperatorCase &c = operator_case();
    // Whole tensors and pieces go through the same call, so the two runs differ only in how the
    // work is divided.
    const auto run = [&c](U8C &o, const U8C &i) { return rd::vexa_cumsum_u8(o, i, *c.width, *c.clear, *c.clear); };
    // Argument 0 times the whole tensor and argument 1 the seven block rows over the workers. The
    // pieces' return values are dropped; only the whole run hands its result back.
    time_operator_pieces(
        state, [&] { return run(*c.out8, *c.in8); }, [&](unsigned k) { run(*c.rows8[k].out, *c.rows8[k].in); }, kH / 8,
        std::int64_t(kElems));
}
BENCHMARK(BM_OpScanWidthU8)->Name("cumsum_w_u8_crouton/operator")->DenseRange(0, 1)->UseRealTime();

void BM_OpScanHeightI32(benchmark::State &state) {
    OperatorCase &c = operator_case();
    const auto run = [&c](I32C &o, const I32C &i) { return rd::vexa_cumsum_i32(o, i, *c.height, *c.clear, *c.clear); };
    time_operator_pieces(
        state, [&] { return run(*c.out32, *c.in32); }, [&](unsigned k) { run(*c.chunks32[k].out, *c.chunks32[k].in); },
        kD / 32, std::int64_t(4 * kElems));
}
BENCHMARK(BM_OpScanHeightI32)->Name("cumsum_h_i32_crouton/operator")->DenseRange(0, 1)->UseRealTime();

void BM_OpScanHeightF16(benchmark::State &state) {
    OperatorCase &c = operator_case();
    // Runs on whole tensors only, hence no argument range in the registration. This operator takes
    // the axis but no flags.
    time_operator_alone(
        state, [&] { return rd::cumsum_fp16_opt(*c.half_out, *c.half, *c.height); }, std::int64_t(2 * kElems));
}
BENCHMARK(BM_OpScanHeightF16)->Name("cumsum_h_f16/operator")->UseRealTime();

// Copies of the 8-bit, 16-bit and 32-bit inputs' bytes (in and out), one thread or split.
void BM_Memcpy(benchmark::State &state) {
    const std::size_t bytes = std::size_t(state.range(1)) * kElems;
    // The bound is given the bytes read plus those written, while the rate counts the input alone,
    // as in the scans. For 4-byte elements that is 6422528 against 3211264.
    bench_memcpy_bound(state, 2 * bytes, state.range(0) != 0);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
// Six runs: the first argument chooses one thread or split, the second is the element size in
// bytes.
BENCHMARK(BM_Memcpy)->Name("memcpy_input")->ArgsProduct({{0, 1}, {1, 2, 4}})->UseRealTime();

} // namespace

BENCHMARK_MAIN();
