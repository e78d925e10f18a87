// The local-response chain across channels (radius 2) on the positions of a 1x56x56x96 8-bit activation and
// the flat L2 normalization over depth of 1000 rows of 512 codes, through the sqnorm kernels, on one thread
// and split by positions (rows) over the environment's vector workers; beside the scalar references on the
// same threads and a copy of the bytes each chain moves; and the restored operators themselves (the chain's
// four vector steps on the crouton activation, the flat L2 operator), one thread each as they run. Debian's
// XNNPACK has neither normalization. Rates are elements per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "bench_memcpy.h"
#include "bench_operator.h"
#include "bench_workers.h"
#include "sqnorm/sqnorm.h"

namespace {

// --- local response normalization ---

constexpr unsigned kPositions = 56 * 56, kDepth = 96, kPerItem = 64;

// One buffer per stage of the chain, each holding all 56 x 56 x 96 = 301056 elements, so a stage's
// output stays in place for the next one and the threads need no scratch of their own. The other
// vectors take their size from x, which must therefore stay declared before them: members are
// built in declaration order.
struct Lrn {
    std::vector<std::uint8_t> x, y;
    std::vector<std::uint32_t> sq;
    std::vector<float> s, f;
    kxn::LrnFactorConsts k{0.37f, -0.75f, -1.25f};
    Lrn() : x(kPositions * kDepth), y(x.size()), sq(x.size()), s(x.size()), f(x.size()) {
        std::mt19937 rng(87);
        for (auto &v : x)
            v = static_cast<std::uint8_t>(rng());
    }
    // Positions p0 .. p1: squares, window sums, factors and codes, one position's depth at a time.
    template <bool Fast> void run(unsigned p0, unsigned p1) {
        for (unsigned p = p0; p < p1; ++p) {
            // Every stage is handed the same 96-element stretch of its buffers, so separate ranges
            // of positions work on separate elements and can be split over threads.
            const std::size_t at = std::size_t(p) * kDepth;
            if constexpr (Fast) {
                // The four calls must keep this order, since each reads what an earlier one wrote:
                // sq, then s, then f, and last y from x and f. The 120 has to be the same in the
                // first and last call, as both take the codes in x; it is also the offset the
                // operator rows give their input codes.
                lrn_squares_u8(sq.data() + at, x.data() + at, kDepth, 120);
                lrn_window_sums(s.data() + at, sq.data() + at, kDepth, 2);
                lrn_factors(f.data() + at, s.data() + at, kDepth, &k);
                lrn_apply_u8(y.data() + at, x.data() + at, f.data() + at, kDepth, 120, 128);
            } else {
                kxn::ref::lrn_squares_u8(sq.data() + at, x.data() + at, kDepth, 120);
                kxn::ref::lrn_window_sums(s.data() + at, sq.data() + at, kDepth, 2);
                kxn::ref::lrn_factors(f.data() + at, s.data() + at, kDepth, &k);
                kxn::ref::lrn_apply_u8(y.data() + at, x.data() + at, f.data() + at, kDepth, 120, 128);
            }
        }
    }
};
// Built on first use and shared by the fast, reference and split rows, so they all read the same
// codes and the random fill stays out of the timed loops. Each row overwrites the results of the
// one before.
Lrn &lrn() {
    static Lrn c;
    return c;
}
// Codes in and out, squares, window sums and factors written and read once each.
constexpr std::size_t kLrnBytes = std::size_t(kPositions) * kDepth * (1 + 1 + 3 * 4 * 2);

template <bool Fast, bool Split> void BM_lrn(benchmark::State &state) {
    Lrn &c = lrn();
    BenchSplit sp;
    // The division must be exact or the last positions would go unprocessed while still being
    // counted: 3136 / 64 = 49 items, and item 48 covers positions 3072 up to 3136.
    sp.items = kPositions / kPerItem;
    sp.item = [&c](unsigned i) { c.template run<Fast>(i * kPerItem, (i + 1) * kPerItem); };
    for (auto _ : state) {
        if (Split)
            sp.run();
        else
            c.run<Fast>(0, kPositions);
        // Makes the compiler treat the buffers as observed, so it can't drop or merge stores that
        // no later code reads.
        benchmark::ClobberMemory();
    }
    if (Split) state.counters["workers"] = bench_workers();
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kPositions * kDepth);
}
template <bool Split> void BM_lrn_memcpy(benchmark::State &state) {
    // Copies 26 bytes per element, 7827456 in all, but reports elements, so that the rate stands
    // directly beside the chain's.
    bench_memcpy_bound(state, kLrnBytes, Split);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kPositions * kDepth);
}

// --- L2 over depth ---

constexpr unsigned kRows = 1000, kRow = 512, kRowsPerItem = 25;

struct L2 {
    std::vector<std::uint8_t> x, y;
    L2() : x(kRows * kRow), y(x.size()) {
        std::mt19937 rng(88);
        for (auto &v : x)
            v = static_cast<std::uint8_t>(rng());
    }
    // Two passes over each row: the first gathers the sums in lanes, from which one gain g for the
    // whole row is derived, and the second writes the codes with it. The second pass can't start
    // before the first has seen the full row, so rows, not parts of rows, are the unit of
    // splitting.
    template <bool Fast> void run(unsigned r0, unsigned r1) {
        for (unsigned r = r0; r < r1; ++r) {
            const std::size_t at = std::size_t(r) * kRow;
            // Declared inside the loop so that each row starts from zeros and no sum carries over
            // from the row before.
            std::uint64_t lanes[kxn::sqnorm::kLanes] = {};
            if constexpr (Fast)
                l2_lane_sums_u8(lanes, x.data() + at, kRow, 128);
            else
                kxn::ref::l2_lane_sums_u8(lanes, x.data() + at, kRow, 128);
            // Both variants share this step, so they differ only in the lane sums and the apply
            // kernel. The factor 128 matches the output scale of 1/128 in the operator row: lanes
            // adding up to 16384 give a reciprocal root of about 1/128, and g comes to about 1.
            const float g = kxn::sqnorm::rsqrt_two_steps(kxn::sqnorm::lane_tree_sum(lanes)) * 128.0f;
            if constexpr (Fast)
                l2_apply_u8_half(y.data() + at, x.data() + at, kRow, 128, g, 128);
            else
                kxn::ref::l2_apply_u8_half(y.data() + at, x.data() + at, kRow, 128, g, 128);
        }
    }
};
L2 &l2() {
    static L2 c;
    return c;
}

template <bool Fast, bool Split> void BM_l2(benchmark::State &state) {
    L2 &c = l2();
    BenchSplit sp;
    // 1000 / 25 = 40 items with nothing left over; as in the chain above, a remainder would be
    // skipped but still counted.
    sp.items = kRows / kRowsPerItem;
    sp.item = [&c](unsigned i) { c.template run<Fast>(i * kRowsPerItem, (i + 1) * kRowsPerItem); };
    for (auto _ : state) {
        if (Split)
            sp.run();
        else
            c.run<Fast>(0, kRows);
        benchmark::ClobberMemory();
    }
    if (Split) state.counters["workers"] = bench_workers();
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kRows * kRow);
}
// Codes read twice (sums, then codes) and written once.
template <bool Split> void BM_l2_memcpy(benchmark::State &state) {
    // 1000 x 512 x 3 = 1536000 bytes per iteration.
    bench_memcpy_bound(state, std::size_t(kRows) * kRow * 3, Split);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kRows * kRow);
}

// --- the restored operators ---

fx::TensorArg codes8(const char *code, const std::vector<std::uint32_t> &d, float scale, std::int32_t offset,
                     unsigned seed) {
    // Starting from 1 makes an empty shape count as one element.
    std::size_t n = 1;
    for (auto v : d)
        n *= v;
    std::vector<std::uint8_t> c(n);
    std::mt19937 rng(seed);
    for (auto &v : c)
        v = static_cast<std::uint8_t>(rng());
    return fx::TensorArg(code, d).quant(scale, offset).data(c);
}
fx::TensorArg scalar_f(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({v});
}

enum class LrnStep { square, sum, factors, apply };
// Each step gets made-up inputs instead of the previous step's output, so it can be timed alone.
// The operator names spell out the tensors, output first and then the parameters in order:
// "ff*5.nf*2" is one ff output, four ff parameters and two nf ones. The param calls have to follow
// that order.
template <LrnStep Step> void BM_lrn_op(benchmark::State &state) {
    const std::vector<std::uint32_t> d = {1, 56, 56, 96};
    const std::size_t n = std::size_t(kPositions) * kDepth;
    // Left empty until the switch knows which operator name to build the tester with.
    std::optional<fx::OpTester> t;
    switch (Step) {
    case LrnStep::square:
        t.emplace("LRN.Square@fi.cB");
        t->param(codes8("cB", d, 0.05f, 120, 1)).output(fx::TensorArg("fi", d));
        break;
    case LrnStep::sum:
        t.emplace("LRN.Sum@ff.fi*2");
        t->param(fx::TensorArg("fi", d).data(std::vector<std::int32_t>(n, 900)))
            .param(fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({2}))
            .output(fx::TensorArg("ff", d));
        break;
    case LrnStep::factors:
        t.emplace("LRN.ReduceParams@ff*5.nf*2");
        // 4500 is what a full window of radius 2 adds up to over the sum step's input: 5 channels
        // x 900.
        t->param(fx::TensorArg("ff", d).data(std::vector<float>(n, 4500.0f)))
            .param(scalar_f(1e-4f))
            .param(scalar_f(1.0f))
            .param(scalar_f(0.75f))
            .param(fx::TensorArg("nf", {}).data<float>({0.02f}))
            .param(fx::TensorArg("nf", {}).data<float>({0.05f}))
            .output(fx::TensorArg("ff", d));
        break;
    case LrnStep::apply:
        t.emplace("LRN.Apply_q8@cB*2.ff");
        t->param(codes8("cB", d, 0.05f, 120, 2))
            .param(fx::TensorArg("ff", d).data(std::vector<float>(n, 0.8f)))
            .output(fx::TensorArg("cB", d).quant(0.02f, 128));
        break;
    }
    // No rate is reported when time_operator returns false.
    if (time_operator(state, *t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * n);
}

void BM_l2_op(benchmark::State &state) {
    const std::vector<std::uint32_t> d = {1, 1, kRows, kRow};
    std::vector<std::int32_t> plan(12, 0);
    // The first four words repeat the shape in d and use the same constants, so a change of kRows
    // or kRow reaches both. Words not set here stay zero.
    plan[0] = 1, plan[1] = 1, plan[2] = kRows, plan[3] = kRow, plan[4] = 1, plan[5] = 8, plan[7] = 3, plan[11] = 1;
    fx::OpTester t("L2Norm_opt_flat@fB*2.fi.ff");
    t.param(codes8("fB", d, 0.1f, 128, 3))
        .param(fx::TensorArg("fi", {1, 1, 1, 12}).data(plan))
        .param(scalar_f(0.0f))
        .output(fx::TensorArg("fB", d).quant(1 / 128.0f, 128));
    if (time_operator(state, t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * kRows * kRow);
}

} // namespace

BENCHMARK(BM_lrn<true, false>)->Name("lrn8/1x56x56x96/r2/chain");
BENCHMARK(BM_lrn<false, false>)->Name("lrn8/1x56x56x96/r2/scalar_reference");
BENCHMARK(BM_lrn_memcpy<false>)->Name("lrn8/1x56x56x96/r2/memcpy_bound");
// The split rows are measured in wall-clock time because CPU time covers the main thread alone by
// default and would leave out the work done by the other workers.
BENCHMARK(BM_lrn<true, true>)->Name("lrn8/1x56x56x96/r2/chain_workers")->UseRealTime();
BENCHMARK(BM_lrn<false, true>)->Name("lrn8/1x56x56x96/r2/scalar_reference_workers")->UseRealTime();
BENCHMARK(BM_lrn_memcpy<true>)->Name("lrn8/1x56x56x96/r2/memcpy_bound_workers")->UseRealTime();
// To set the operators against the chain row, add up the times of these four rows; their rates
// can't be added, as each one counts the same 301056 elements.
BENCHMARK(BM_lrn_op<LrnStep::square>)->Name("lrn8/1x56x56x96/r2/op_square");
BENCHMARK(BM_lrn_op<LrnStep::sum>)->Name("lrn8/1x56x56x96/r2/op_sum");
BENCHMARK(BM_lrn_op<LrnStep::factors>)->Name("lrn8/1x56x56x96/r2/op_reduce_params");
BENCHMARK(BM_lrn_op<LrnStep::apply>)->Name("lrn8/1x56x56x96/r2/op_apply");
BENCHMARK(BM_l2<true, false>)->Name("l2norm8/1000x512/depth");
BENCHMARK(BM_l2<false, false>)->Name("l2norm8/1000x512/scalar_reference");
BENCHMARK(BM_l2_memcpy<false>)->Name("l2norm8/1000x512/memcpy_bound");
BENCHMARK(BM_l2_op)->Name("l2norm8/1000x512/op");
BENCHMARK(BM_l2<true, true>)->Name("l2norm8/1000x512/depth_workers")->UseRealTime();
BENCHMARK(BM_l2<false, true>)->Name("l2norm8/1000x512/scalar_reference_workers")->UseRealTime();
BENCHMARK(BM_l2_memcpy<true>)->Name("l2norm8/1000x512/memcpy_bound_workers")->UseRealTime();

BENCHMARK_MAIN();
