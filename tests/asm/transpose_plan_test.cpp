// The transpose planner and executor: golden plans, the planner's refusals, the strategy it picks, and the
// executor against a permutation computed from coordinates (and the fast strategies against the plan's
// byte-by-byte reference) over every permutation of ranks 2 to 4 and samples of ranks 5 and 6.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel_test_util.h"
#include "support/log_capture.h"
#include "transpose/transpose.h"

namespace {

namespace W = kxn::plan_word;
using Words = std::vector<std::uint32_t>;
using Ints = std::vector<std::int32_t>;

// Tests a transpose in two stages: a planner turns element size, dims and permutation into a flat
// array of words, and an executor moves bytes from those words alone. The planner tests compare
// words, strategy codes and log lines. The executor tests run the resulting plan through the fast
// form and the reference form and compare both outputs, and the fast one also with a permutation
// worked out from coordinates, which shares nothing with the planner. The last tests change words
// of good plans to check refusals and buffer bounds, and check the in-place tile swap by itself.
KERNEL_TARGET_SUITE(TransposePlan);

// What one setup call left behind. The tests expect status 0 for a plan that can be run and 255
// for a refusal, and in a refusal the strategy word must be 0.
struct Planned {
    int status;
    Words plan;
    Ints out_dims;
};
// Both output arrays start with values no expected plan holds, 0xEEEEEEEE and -7, so a word the
// planner never wrote differs from one it set to 0. The refusal test and the check on the caller's
// words both rely on this fill.
Planned plan_of(unsigned es, const Ints &dims, const Ints &perm) {
    Planned p{0, Words(kxn::kTransposePlanWords, 0xEEEEEEEEu), Ints(dims.size(), -7)};
    p.status = gentranspose_setup(p.plan.data(), static_cast<std::int32_t>(es), static_cast<std::int32_t>(dims.size()),
                                  dims.data(), perm.data(), p.out_dims.data());
    return p;
}

// The permuted array computed from coordinates: output element o takes input element c, c[perm[k]] = o[k].
std::vector<std::uint8_t> naive(const std::vector<std::uint8_t> &in, unsigned es, const Ints &dims, const Ints &perm) {
    const std::size_t n = dims.size();
    std::vector<std::size_t> od(n), istride(n);
    std::size_t s = 1;
    // Row-major strides counted in elements, not bytes; es comes in at the copy. For dims (2,3)
    // istride becomes (3,1) and s ends as 6, the element count that bounds the main loop.
    for (std::size_t k = n; k-- > 0;) {
        istride[k] = s;
        s *= static_cast<std::size_t>(dims[k]);
    }
    for (std::size_t k = 0; k < n; ++k)
        od[k] = static_cast<std::size_t>(dims[static_cast<std::size_t>(perm[k])]);
    std::vector<std::uint8_t> out(in.size());
    std::vector<std::size_t> o(n, 0);
    // Here lin is the output position and o its coordinates, advanced in step. With dims (2,3) and
    // perm (1,0) the output is 3 by 2; at lin 1, o is (0,1), so src = 0*1 + 1*3 = 3, the first
    // element of the second input row.
    for (std::size_t lin = 0; lin < s; ++lin) {
        std::size_t src = 0;
        for (std::size_t k = 0; k < n; ++k)
            src += o[k] * istride[static_cast<std::size_t>(perm[k])];
        std::copy_n(in.begin() + std::ptrdiff_t(src * es), es, out.begin() + std::ptrdiff_t(lin * es));
        // The last output dim turns fastest, matching lin. With output dims (3,2), stepping from
        // (0,1) brings the last digit to 2, which resets to 0 and carries, giving (1,0); the break
        // stops at the first digit that needs no carry.
        for (std::size_t k = n; k-- > 0;) // odometer over the output dims
            if (++o[k] < od[k])
                break;
            else
                o[k] = 0;
    }
    return out;
}

std::vector<std::uint8_t> random_bytes(std::size_t n, std::mt19937 &rng) {
    std::vector<std::uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<std::uint8_t>(rng());
    return v;
}

std::string text(const Ints &v) {
    std::string s;
    for (auto x : v)
        s += (s.empty() ? "" : ",") + std::to_string(x);
    return "(" + s + ")";
}

// Pins the plan word for word, since the executor gets nothing else. A change in merging, loop
// order or row layout shows here even if the transposed bytes would still be right.
TEST_P(TransposePlan, ReproducesTheGoldenPlans) {
    struct Golden {
        unsigned es;
        Ints dims, perm;
        Words words; // 0 .. 20
        Ints out;
    };
    // From word 6 on, rows are triples of size, input stride and output stride, the strides in
    // bytes. In the second case 4,1,1 is the 4-byte element; 256,12,4 is the merged 16 by 16, 12
    // bytes apart in the input and 4 in the output; 3,4,1024 is the channel loop, whose output
    // planes are 16*16*4 = 1024 bytes apart. Five triples reach word 20, the last one compared.
    const Golden cases[] = {
        {1,
         {1, 2, 3, 64},
         {0, 1, 3, 2},
         {6, 3, 2, 192, 192, 192, 1, 1, 1, 3, 64, 1, 64, 1, 3, 0, 0, 0, 0, 0, 0},
         {1, 2, 64, 3}},
        {4,
         {1, 16, 16, 3},
         {0, 3, 1, 2},
         {5, 3, 1, 3072, 0, 0, 4, 1, 1, 256, 12, 4, 3, 4, 1024, 0, 0, 0, 0, 0, 0},
         {1, 3, 16, 16}},
        // Height and width merge into one row, depth gives the other; the missing outer loop becomes row 3.
        {1,
         {1, 8, 8, 64},
         {0, 3, 1, 2},
         {4, 4, 1, 4096, 0, 0, 1, 1, 1, 64, 64, 1, 64, 1, 64, 1, 0, 0, 0, 0, 0},
         {1, 64, 8, 8}},
    };
    for (const Golden &g : cases) {
        SCOPED_TRACE(text(g.dims) + " perm " + text(g.perm));
        const Planned p = plan_of(g.es, g.dims, g.perm);
        ASSERT_EQ(p.status, 0);
        EXPECT_EQ(Words(p.plan.begin(), p.plan.begin() + W::out_dims), g.words);
        EXPECT_EQ(p.plan[W::out_dims], 0xEEEEEEEEu) << "words 21 to 24 are the caller's";
        EXPECT_EQ(p.out_dims, g.out);
    }
}

TEST_P(TransposePlan, PicksTheStrategyOfTheShape) {
    struct Case {
        unsigned es;
        Ints dims, perm;
        std::uint32_t strategy;
    };
    // Strategy 1 is a plain copy, 5 de-interleaves and 6 interleaves. When both dims lie in 2 to 4
    // the even one supplies the factor: {4,3} interleaves 4 runs of 3, while {3,4} de-interleaves
    // by 4. Trailing dims that stay in place widen the element, so {4,5,64} with 3-byte elements
    // moves units of 64*3 = 192 bytes.
    const Case cases[] = {
        {1, {3, 5, 7}, {0, 1, 2}, 1},
        {2, {1, 1, 9, 4}, {0, 1, 2, 3}, 1},
        {3, {5, 7}, {1, 0}, 2},        // odd element, strides not multiples of 64
        {3, {4, 5, 64}, {1, 0, 2}, 3}, // odd element widened to 192 bytes, strides multiples of 64
        {1, {300, 200}, {1, 0}, 4},    // tiles with partial edges
        {4, {1, 128, 128, 64}, {0, 2, 1, 3}, 3},
        {1, {2, 3}, {1, 0}, 6},
        {1, {3, 2}, {1, 0}, 5},
        {1, {4, 3}, {1, 0}, 6},
        {1, {3, 4}, {1, 0}, 5},
        {2, {40, 3}, {1, 0}, 5},
        {1, {2, 5, 3}, {1, 0, 2}, 2}, // widened element of 3 bytes
        {1, {3, 100}, {1, 0}, 6},
        {1, {9, 3, 9}, {2, 1, 0}, 4}, // the row of the innermost input dim moves to row 2
        {1, {9, 9, 3}, {2, 1, 0}, 2}, // the innermost input dim is short
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.es) + "-byte " + text(c.dims) + " perm " + text(c.perm));
        const Planned p = plan_of(c.es, c.dims, c.perm);
        ASSERT_EQ(p.status, 0);
        EXPECT_EQ(p.plan[W::strategy], c.strategy);
        // An identity permutation must collapse to one run over the whole array: {1,1,9,4} with
        // 2-byte elements gives 72 bytes in a single row.
        if (c.strategy == 1) {
            std::uint64_t total = c.es;
            for (auto d : c.dims)
                total *= std::uint64_t(d);
            EXPECT_EQ(p.plan[W::bytes], total);
            EXPECT_EQ(p.plan[W::rows], 1u);
        }
    }
}

TEST_P(TransposePlan, RefusesWhatItCannotPlan) {
    struct Case {
        Ints dims, perm;
        const char *line;
    };
    // The first three maps hold a duplicate, an index equal to the rank and a negative index.
    // Ranks 7 and 1 lie just outside the accepted 2 to 6. Reversing five dims larger than 1 lets
    // no neighbours merge, so five loops and the element row make 6, one more than the plan has
    // triples for.
    const Case cases[] = {
        {{2, 3, 4, 5}, {0, 0, 1, 2}, "gentranspose:86::ERROR:bad dimension map in gentranspose\n"},
        {{2, 3, 4, 5}, {0, 1, 2, 4}, "gentranspose:86::ERROR:bad dimension map in gentranspose\n"},
        {{2, 3, 4, 5}, {0, -1, 2, 3}, "gentranspose:86::ERROR:bad dimension map in gentranspose\n"},
        {{2, 2, 2, 2, 2, 2, 2}, {0, 1, 2, 3, 4, 5, 6}, "gentranspose:55::ERROR:bad ndims\n"},
        {{5}, {0}, "gentranspose:55::ERROR:bad ndims\n"},
        {{2, 3, 4, 5, 6}, {4, 3, 2, 1, 0}, "gentranspose:154::ERROR:?? 6 rows in gentranspose\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(text(c.dims) + " perm " + text(c.perm));
        // Must exist before the setup call, whose log line it catches; being local to the loop, it
        // keeps the cases' messages apart.
        support::LogCapture log;
        const Planned p = plan_of(1, c.dims, c.perm);
        EXPECT_EQ(p.status, 255);
        // The fill was 0xEEEEEEEE, so the planner has to write this 0 itself. The executor refuses
        // strategy 0, so a caller that ignores the status still cannot run the plan.
        EXPECT_EQ(p.plan[W::strategy], 0u);
        EXPECT_TRUE(log.contains(c.line)) << log.all();
    }
}

// Every permutation of n dims.
std::vector<Ints> permutations(std::size_t n) {
    // std::next_permutation reaches all n! orders only from the sorted one, and returns false when
    // it wraps back to it. The identity therefore comes first, and rank 4 yields 24 entries.
    Ints p(n);
    std::iota(p.begin(), p.end(), 0);
    std::vector<Ints> all;
    do
        all.push_back(p);
    while (std::next_permutation(p.begin(), p.end()));
    return all;
}

TEST_P(TransposePlan, ExecutesEveryPermutationAsTheCoordinatesSay) {
    std::mt19937 rng = kernel_test::seeded_rng();
    const std::vector<Ints> shapes = {{3, 5},       {1, 7},         {33, 17},       {3, 5, 7},      {1, 9, 2},
                                      {5, 1, 3},    {19, 3, 21},    {3, 5, 2, 7},   {1, 3, 1, 5},   {2, 3, 5, 1},
                                      {5, 7, 3, 3}, {2, 17, 1, 33}, {1, 40, 3, 18}, {3, 2, 35, 17}, {70, 40},
                                      {40, 70},     {1, 33, 2, 65}, {300, 200}};
    // Collects the strategies actually used, so the final check fails if a change in the planner's
    // choices leaves one of the six without an execution here.
    std::set<std::uint32_t> strategies;
    for (unsigned es : {1u, 2u, 3u, 4u, 8u, 16u})
        for (const Ints &dims : shapes)
            for (const Ints &perm : permutations(dims.size())) {
                SCOPED_TRACE(std::to_string(es) + "-byte " + text(dims) + " perm " + text(perm));
                const Planned p = plan_of(es, dims, perm);
                ASSERT_EQ(p.status, 0);
                strategies.insert(p.plan[W::strategy]);
                std::size_t n = es;
                for (auto d : dims)
                    n *= std::size_t(d);
                const auto in = random_bytes(n, rng);
                // The 0xA5 fill makes skipped output bytes stand out against random input.
                // Comparing with naive catches a wrong plan as well as a wrong move; comparing
                // with the reference checks the fast code on the same plan.
                std::vector<std::uint8_t> fast(n, 0xA5), ref(n, 0xA5);
                ASSERT_EQ(execute_transpose(p.plan.data(), fast.data(), in.data()), 0);
                ASSERT_EQ(kxn::ref::execute_transpose(p.plan.data(), ref.data(), in.data()), 0);
                ASSERT_EQ(fast, naive(in, es, dims, perm)) << "strategy " << p.plan[W::strategy];
                ASSERT_EQ(fast, ref) << "strategy " << p.plan[W::strategy];
            }
    EXPECT_EQ(strategies, (std::set<std::uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_P(TransposePlan, ExecutesSampledPermutationsOfRanksFiveAndSix) {
    std::mt19937 rng = kernel_test::seeded_rng();
    const std::vector<Ints> shapes = {{2, 3, 1, 4, 5}, {3, 2, 5, 2, 17}, {2, 1, 3, 2, 2, 5}, {2, 3, 2, 1, 3, 19}};
    for (unsigned es : {1u, 2u, 4u, 3u})
        for (const Ints &dims : shapes) {
            auto all = permutations(dims.size());
            std::shuffle(all.begin(), all.end(), rng);
            // Takes 24 of the 120 or 720 orders after the shuffle; every shape here has rank 5 or
            // 6, so the index stays in range.
            for (std::size_t s = 0; s < 24; ++s) {
                const Ints &perm = all[s];
                SCOPED_TRACE(std::to_string(es) + "-byte " + text(dims) + " perm " + text(perm));
                const Planned p = plan_of(es, dims, perm);
                // A refusal is a legitimate result at these ranks: {3,2,5,2,17} reversed has five
                // loops that cannot merge. The strategy word must still be 0 before the sample is
                // skipped.
                if (p.status != 0) {
                    // Only a permutation that leaves six loops is refused.
                    EXPECT_EQ(p.plan[W::strategy], 0u);
                    continue;
                }
                std::size_t n = es;
                for (auto d : dims)
                    n *= std::size_t(d);
                const auto in = random_bytes(n, rng);
                std::vector<std::uint8_t> fast(n, 0xA5), ref(n, 0xA5);
                ASSERT_EQ(execute_transpose(p.plan.data(), fast.data(), in.data()), 0);
                ASSERT_EQ(kxn::ref::execute_transpose(p.plan.data(), ref.data(), in.data()), 0);
                ASSERT_EQ(fast, naive(in, es, dims, perm));
                ASSERT_EQ(fast, ref);
            }
        }
}

TEST_P(TransposePlan, RefusesPlansItCannotRunAndWritesNothing) {
    // Each case below starts from a plan the planner really made and changes one word, so the
    // refusal can be put down to that word.
    const Words bulk = plan_of(1, {1, 40, 3, 18}, {0, 3, 1, 2}).plan; // 4-row bulk transpose
    ASSERT_EQ(bulk[W::strategy], 4u);
    const Words deal = plan_of(4, {1, 16, 16, 3}, {0, 3, 1, 2}).plan; // de-interleave by 3
    const Words weave = plan_of(1, {1, 2, 3, 64}, {0, 1, 3, 2}).plan; // interleave by 3
    struct Case {
        const char *what;
        Words plan;
        unsigned word;
        std::uint32_t value;
        bool logged;
    };
    // Row 0 holds the element size. In the bulk plan, word 1 of row 2 is the input stride of the
    // innermost run, which must equal the element size; 2 would leave gaps between 1-byte
    // elements. Row 2 of the de-interleave plan and row 1 of the interleave plan hold their
    // factors. Only a bad strategy code is expected to log the line.
    const Case cases[] = {
        {"strategy 0", bulk, W::strategy, 0, true},
        {"strategy 7", bulk, W::strategy, 7, true},
        {"bulk element of 3 bytes", bulk, W::row(0, 0), 3, false},
        {"bulk element of 32 bytes", bulk, W::row(0, 0), 32, false},
        {"bulk source run not one element", bulk, W::row(2, 1), 2, false},
        {"de-interleave by 5", deal, W::row(2, 0), 5, false},
        {"interleave by 1", weave, W::row(1, 0), 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Words plan = c.plan;
        plan[c.word] = c.value;
        // Input bytes of 1 differ from the 0xA5 fill, so any copied byte shows. 8192 bytes exceed
        // what the unchanged plans cover, 3072 at most.
        std::vector<std::uint8_t> in(8192, 1), out(8192, 0xA5);
        support::LogCapture log;
        EXPECT_EQ(execute_transpose(plan.data(), out.data(), in.data()), 255);
        EXPECT_EQ(kxn::ref::execute_transpose(plan.data(), out.data(), in.data()), 255);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xA5; }));
        const std::string line =
            "gentranspose:325::ERROR:Bad strategy code " + std::to_string(c.value) + " for execute_transpose\n";
        EXPECT_EQ(log.contains(line), c.logged) << log.all();
        // With both sizes at the 64-bit maximum, space cannot be the reason for the refusal; the
        // check has to reject the plan's form, just as the executor does.
        EXPECT_FALSE(kxn::transpose_plan_fits(plan.data(), ~0ull, ~0ull));
    }
}

TEST_P(TransposePlan, BoundsAStoredPlanByBothBuffers) {
    const Ints dims{2, 3, 5, 7};
    for (const Ints &perm : permutations(4))
        for (unsigned es : {1u, 2u, 4u}) {
            SCOPED_TRACE(std::to_string(es) + "-byte perm " + text(perm));
            const Words plan = plan_of(es, dims, perm).plan;
            // The reach must be exact, not merely an upper bound: 210 elements give 210, 420 or
            // 840 bytes, and one byte less in either buffer has to fail by itself.
            const std::uint64_t n = 2 * 3 * 5 * 7 * es;
            kxn::TransposeReach r;
            ASSERT_TRUE(kxn::transpose_plan_reach(plan.data(), r));
            EXPECT_EQ(r.in_bytes, n);
            EXPECT_EQ(r.out_bytes, n);
            EXPECT_TRUE(kxn::transpose_plan_fits(plan.data(), n, n));
            EXPECT_FALSE(kxn::transpose_plan_fits(plan.data(), n - 1, n));
            EXPECT_FALSE(kxn::transpose_plan_fits(plan.data(), n, n - 1));
        }
    Words big = plan_of(1, {1, 8, 8, 64}, {0, 3, 1, 2}).plan;
    // Row 1 has an input stride of 64, so this size spans 2^30 * 64 = 2^36 bytes. That product is
    // 0 in 32 bits, so the bound has to be worked out in wider arithmetic.
    big[W::row(1, 0)] = 0x40000000u; // a row size from outside
    EXPECT_FALSE(kxn::transpose_plan_fits(big.data(), 4096, 4096));
    // Six rows would run past the five triples into word 21, so the plan is refused whatever the
    // buffer sizes.
    big[W::rows] = 6;
    EXPECT_FALSE(kxn::transpose_plan_fits(big.data(), ~0ull, ~0ull));
}

TEST_P(TransposePlan, TileTransposeSwapsTheSquareCorner) {
    std::mt19937 rng = kernel_test::seeded_rng();
    struct Case {
        std::uint32_t elem, rows, cols;
    };
    const Case cases[] = {{1, 3, 5},   {1, 8, 8},  {1, 9, 100}, {1, 128, 128}, {2, 17, 3},
                          {2, 64, 64}, {4, 32, 7}, {8, 16, 16}, {16, 8, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.elem) + "-byte " + std::to_string(c.rows) + "x" + std::to_string(c.cols));
        // The tile is always 128 rows of 128 bytes, whatever the element size. The original is
        // kept, because the kernel works in place and the expected bytes are read from it.
        const auto tile = random_bytes(128 * 128, rng);
        auto fast = tile, ref = tile;
        transpose_tile_vexa(fast.data(), c.elem, c.rows, c.cols);
        kxn::ref::transpose_tile_vexa(ref.data(), c.elem, c.rows, c.cols);
        EXPECT_EQ(fast, ref);
        // The kernel swaps a whole square whose side is the smallest power of two, at least 8,
        // that covers both rows and cols: 17 by 3 gives 32, 9 by 100 gives 128. Elements inside
        // the square but beyond rows or cols move too, so a caller must not expect them to stay.
        unsigned n = 8;
        while (n < c.rows || n < c.cols)
            n *= 2;
        for (unsigned i = 0; i < 128; ++i)
            for (unsigned j = 0; j < 128 / c.elem; ++j)
                for (unsigned e = 0; e < c.elem; ++e) {
                    // Inside the square, element (i,j) comes from (j,i); elsewhere it must be
                    // unchanged. With 2-byte elements, i = 1 and j = 3, the bytes at 128 + 6 = 134
                    // come from 3*128 + 2 = 386.
                    const bool inside = i < n && j < n;
                    const std::uint8_t want = tile[(inside ? j * 128 + i * c.elem : i * 128 + j * c.elem) + e];
                    ASSERT_EQ(fast[i * 128 + j * c.elem + e], want) << i << "," << j;
                }
    }
}

} // namespace
