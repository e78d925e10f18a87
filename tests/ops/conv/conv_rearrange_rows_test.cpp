// The input rearrangements split into runs of units (output rows for space-to-depth, cutting blocks between
// runs; output block rows for im2col): run by run, every output byte the whole image's call
// writes is written by exactly one run and nothing else is written, and the runs together give the scalar
// reference's bytes over the whole image; through an environment's workers the operators' spread gives the
// same bytes. The inputs start inside their first block (a run's first input row cuts an input block row)
// and the outputs end in partial blocks.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "im2col/im2col.h"
#include "kxn/environment.h"
#include "kxn/graph_core.h"
#include "ops/conv_prep/rearrange_rows.h"
#include "ops/shared/prep_spread.h"
#include "s2d/s2d.h"
#include "support/line_aligned.h"

namespace {

using kxn::crouton_desc;
using kxn::conv::Im2colKernel;
using kxn::conv::Im2colRows;
using kxn::conv::S2dKernel;
using kxn::conv::S2dRows;

// No input byte has this value and the kernels write input bytes and zeros only, so a byte that has it after a
// call was not written by it.
constexpr unsigned char kUnwritten = 0xA5;

unsigned char drawn_byte(std::mt19937 &g) {
    unsigned char b;
    do
        b = static_cast<unsigned char>(g());
    while (b == kUnwritten);
    return b;
}

// A block table over rows x cols positions of d channels (8- or 16-bit blocks of 2048 bytes).
struct Blocks {
    unsigned row_blocks, col_blocks, depth_blocks;
    support::LineBytes bytes; // blocks on cache lines, as tensors place them
    std::vector<void *> tab;
    Blocks(unsigned rows, unsigned cols, unsigned d, bool sixteen)
        : row_blocks((rows + 7) / 8), col_blocks((cols + (sixteen ? 3 : 7)) / (sixteen ? 4 : 8)),
          depth_blocks((d + 31) / 32), bytes(std::size_t{row_blocks} * col_blocks * depth_blocks * 2048, kUnwritten) {
        relink();
    }
    Blocks(const Blocks &b)
        : row_blocks(b.row_blocks), col_blocks(b.col_blocks), depth_blocks(b.depth_blocks), bytes(b.bytes) {
        relink();
    }
    // A moved table keeps pointing into the moved bytes.
    Blocks(Blocks &&) = default;
    Blocks &operator=(Blocks &&) = default;
    void relink() {
        tab.clear();
        for (std::size_t k = 0; k < bytes.size() / 2048; ++k)
            tab.push_back(bytes.data() + k * 2048);
    }
    void draw(std::mt19937 &g) {
        for (auto &b : bytes)
            b = drawn_byte(g);
    }
    void clear() { std::fill(bytes.begin(), bytes.end(), kUnwritten); }
    crouton_desc desc(unsigned w, unsigned h, unsigned d) const {
        return {tab.data(), depth_blocks, col_blocks * depth_blocks, w, h, d};
    }
};

// Partitions of [0, n) into runs: one block row each, and the runs a split into k shares deals (k = 2, 3, 5),
// which cut the image at uneven places.
std::vector<std::vector<std::pair<unsigned, unsigned>>> partitions(unsigned n) {
    std::vector<std::vector<std::pair<unsigned, unsigned>>> all;
    std::vector<std::pair<unsigned, unsigned>> singles;
    for (unsigned k = 0; k < n; ++k)
        singles.push_back({k, k + 1});
    all.push_back(singles);
    for (unsigned shares : {2u, 3u, 5u}) {
        std::vector<std::pair<unsigned, unsigned>> p;
        for (unsigned k = 0; k < shares; ++k)
            p.push_back({n * k / shares, n * (k + 1) / shares});
        all.push_back(p);
    }
    return all;
}

// Runs each run of a partition on its own cleared output; every byte written by at most one run, and the bytes
// they wrote together equal `want` (a whole-image call on a cleared output).
template <typename Call>
::testing::AssertionResult runs_write_once(const Call &call, Blocks &out, const support::LineBytes &want) {
    const unsigned n = call.units();
    if (n < 3) return ::testing::AssertionFailure() << "the case has " << n << " block rows: too few to split";
    for (const auto &parts : partitions(n)) {
        support::LineBytes joined(want.size(), kUnwritten);
        std::vector<unsigned> writers(want.size(), 0);
        for (const auto &[a, b] : parts) {
            out.clear();
            call.run(a, b);
            for (std::size_t i = 0; i < out.bytes.size(); ++i)
                if (out.bytes[i] != kUnwritten) {
                    ++writers[i];
                    joined[i] = out.bytes[i];
                }
        }
        for (std::size_t i = 0; i < want.size(); ++i) {
            const std::size_t block = i / 2048;
            if (writers[i] > 1)
                return ::testing::AssertionFailure() << "byte " << i % 2048 << " of block " << block << " written by "
                                                     << writers[i] << " of " << parts.size() << " runs";
            if (joined[i] != want[i])
                return ::testing::AssertionFailure()
                       << "byte " << i % 2048 << " of block " << block << " is " << int(joined[i]) << " after "
                       << parts.size() << " runs, " << int(want[i]) << " after one call over the image";
        }
    }
    return ::testing::AssertionSuccess();
}

// Whether the spread hands the call's block rows to more than one thread.
template <typename Call> bool spreads(const Call &call) {
    return call.unit_bytes() * call.units() >= 2 * kxn::ops::kPrepShareBytes;
}

// An environment with vector workers and a graph that runs in it.
struct Workers {
    std::unique_ptr<KestrelNNEnv> env{KestrelNNEnv::create(true, kxn::kDefaultWorkerPriority)};
    struct Graph final : kxn::GraphCore {
        void compile(int, int, int) override {}
        void sync_bkgrnd_workers(KestrelNNEnv &) override {}
        Tensor *get_input_output_tensor(int, bool) override { return nullptr; }
        Tensor *get_persistent_state_tensor(int) override { return nullptr; }
    } graph;
    Workers() { graph.run_env = env.get(); }
};

// Each case's fixture (drawn from seed) with the scalar reference's bytes over its whole image.
template <typename Fixture, typename Case, std::size_t N, typename Check>
void each_case(const Case (&cases)[N], std::uint32_t seed, Check check) {
    std::mt19937 g(seed);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c, g);
        const support::LineBytes want = f.reference(c);
        check(f, want);
    }
}

template <typename Fixture> void expect_runs_write_once(Fixture &f, const support::LineBytes &want) {
    EXPECT_TRUE(runs_write_once(f.call, f.out, want));
}

// The operator's spread, a few times over (the workers that take the shares change).
template <typename Fixture> void expect_spread_is_the_call(Workers &w, Fixture &f, const support::LineBytes &want) {
    ASSERT_TRUE(spreads(f.call));
    for (int round = 0; round < 3; ++round) {
        f.out.clear();
        kxn::conv::run_spread(&w.graph, f.call);
        EXPECT_TRUE(f.out.bytes == want) << "round " << round;
    }
}

// --- space-to-depth ---

using S2dRef = void (*)(const crouton_desc *, const crouton_desc *, std::uint32_t, std::uint32_t);

struct S2dCase {
    const char *what;
    S2dKernel kernel;
    bool sixteen;
    std::uint32_t shift;
    S2dRef ref;
    unsigned h, w, d, r0, c0;
};

void ref_1x2_b(const crouton_desc *o, const crouton_desc *i, std::uint32_t s, std::uint32_t e) {
    kxn::ref::space1x2wtTodepth_b_stride2(o, i, s, e, 8);
}
void ref_2x1_b(const crouton_desc *o, const crouton_desc *i, std::uint32_t s, std::uint32_t) {
    kxn::ref::space2x1wtTodepth_b_stride2(o, i, s, 0, 8);
}
void ref_3x3s4_b(const crouton_desc *o, const crouton_desc *i, std::uint32_t s, std::uint32_t) {
    kxn::ref::space3x3todepth_b_stride4(o, i, s);
}
void ref_3x3s4_h(const crouton_desc *o, const crouton_desc *i, std::uint32_t s, std::uint32_t) {
    kxn::ref::space3x3todepth_h_stride4(o, i, s);
}
void ref_wtile_b(const crouton_desc *o, const crouton_desc *i, std::uint32_t s, std::uint32_t) {
    kxn::ref::space2x2todepth_b_stride2_wtile(o, i, s, 0);
}

const S2dCase kS2dCases[] = {
    {"2x2, 37 rows from row 3", S2dKernel::k2x2, false, 0, kxn::ref::space2x2todepth_b_stride2, 37, 21, 64, 3, 5},
    {"2x2, odd width flag", S2dKernel::k2x2, false, 1, kxn::ref::space2x2todepth_b_stride2, 40, 19, 40, 7, 1},
    {"1x2", S2dKernel::k1x2, false, 1, ref_1x2_b, 35, 18, 64, 5, 2},
    {"2x1", S2dKernel::k2x1, false, 0, ref_2x1_b, 33, 17, 64, 1, 7},
    {"tiled", S2dKernel::wtile, false, 0, ref_wtile_b, 45, 29, 32, 4, 3},
    {"3x3 at stride 4, 75 rows", S2dKernel::k3x3s4, false, 0, ref_3x3s4_b, 75, 30, 40, 6, 4},
    {"16-bit 2x2", S2dKernel::k2x2, true, 1, kxn::ref::space2x2todepth_h_stride2, 39, 15, 64, 2, 3},
    {"16-bit 2x1", S2dKernel::k2x1, true, 0,
     [](const crouton_desc *o, const crouton_desc *i, std::uint32_t s, std::uint32_t) {
         kxn::ref::space2x1todepth_h_stride2(o, i, s, 0);
     },
     34, 10, 40, 6, 1},
    {"16-bit 3x3 at stride 4", S2dKernel::k3x3s4, true, 0, ref_3x3s4_h, 81, 14, 32, 3, 2},
    {"16-bit 1x2", S2dKernel::k1x2, true, 1,
     [](const crouton_desc *o, const crouton_desc *i, std::uint32_t s, std::uint32_t e) {
         kxn::ref::space1x2todepth_h_stride2(o, i, s, e);
     },
     30, 17, 64, 1, 2},
    {"16-bit tiled", S2dKernel::wtile, true, 0,
     [](const crouton_desc *o, const crouton_desc *i, std::uint32_t s, std::uint32_t) {
         kxn::ref::space2x2todepth_h_stride2_wtile(o, i, s, 0);
     },
     36, 11, 32, 5, 1},
};

// The operator's call for a case, its input drawn and its output cleared.
struct S2dFixture {
    Blocks in, out;
    S2dRows call;
    S2dFixture(const S2dCase &c, std::mt19937 &g)
        : in(c.r0 + c.h, (c.sixteen ? c.c0 % 4 : c.c0) + c.w, c.d, c.sixteen), out(1, 1, 32, c.sixteen) {
        in.draw(g);
        const bool s4 = c.kernel == S2dKernel::k3x3s4;
        const unsigned phases = s4 ? 9 : c.kernel == S2dKernel::k2x2 || c.kernel == S2dKernel::wtile ? 4 : 2;
        const unsigned e = c.kernel != S2dKernel::k2x1 && c.kernel != S2dKernel::wtile && c.shift != 0 ? 1 : 0;
        const unsigned rows = s4 ? (c.h - 3) / 4 + 1 : (c.h + 1) / 2, cols = s4 ? (c.w - 3) / 4 + 1 : (c.w + e + 1) / 2;
        const unsigned depth = phases * ((c.d + 31) / 32) * 32;
        out = Blocks(rows, cols, depth, c.sixteen);
        const unsigned c0 = c.sixteen ? c.c0 % 4 : c.c0;
        call = {c.kernel,
                c.sixteen,
                out.desc(cols, rows, depth),
                in.desc(c.w, c.h, c.d),
                c.sixteen ? c.r0 * 4 + c0 : c.r0 * 8 + c0,
                c.shift};
    }
    support::LineBytes reference(const S2dCase &c) {
        out.clear();
        c.ref(&call.out, &call.in, call.start, call.shift);
        return out.bytes;
    }
};

// --- im2col ---

struct Im2colCase {
    const char *what;
    Im2colKernel kernel;
    unsigned h, w, din, fh, fw, sh, sw;
    std::function<void(const crouton_desc *, const void *, const Im2colCase &)> ref;
};

template <typename E> const E *as(const void *p) {
    return static_cast<const E *>(p);
}

const Im2colCase kIm2colCases[] = {
    {"3x3x3 at stride 2 (K = 27)", Im2colKernel::b3x3x3s2, 45, 131, 3, 3, 3, 2, 2,
     [](const crouton_desc *o, const void *in, const Im2colCase &c) {
         kxn::ref::im2col_b_3x3x3_stride2(o, as<std::uint8_t>(in), c.w * c.din, c.h);
     }},
    {"3x3x1 at stride 2", Im2colKernel::b3x3x1s2, 41, 140, 1, 3, 3, 2, 2,
     [](const crouton_desc *o, const void *in, const Im2colCase &c) {
         kxn::ref::im2col_b_3x3x1_stride2(o, as<std::uint8_t>(in), c.w, c.h);
     }},
    {"4x4x2 at stride 4", Im2colKernel::b4x4xns4, 83, 262, 2, 4, 4, 4, 4,
     [](const crouton_desc *o, const void *in, const Im2colCase &c) {
         kxn::ref::im2col_b_4x4xn_stride4(o, as<std::uint8_t>(in), c.w * c.din, c.h, c.din);
     }},
    {"3x3x3 at stride 1", Im2colKernel::b3x3x3s1, 21, 70, 3, 3, 3, 1, 1,
     [](const crouton_desc *o, const void *in, const Im2colCase &c) {
         kxn::ref::im2col_b_3x3x3_stride1(o, as<std::uint8_t>(in), c.w * c.din, c.h);
     }},
    {"5x5x1 at stride 1, the general gather", Im2colKernel::u8_one_row, 23, 69, 1, 5, 5, 1, 1,
     [](const crouton_desc *o, const void *in, const Im2colCase &c) {
         kxn::ref::im2col_u8(o, 8, c.h, as<std::uint8_t>(in), c.w, c.din, c.fh, c.fw, c.sh, c.sw);
     }},
    {"7x7x3 at stride 2, the two-row form", Im2colKernel::u8_two_row, 41, 131, 3, 7, 7, 2, 2,
     [](const crouton_desc *o, const void *in, const Im2colCase &c) {
         kxn::ref::im2col_u8_och_gt_32(o, 8, c.h, as<std::uint8_t>(in), c.w, c.din, c.fh, c.fw, 1, 1);
     }},
    {"16-bit 3x3x3 at stride 2", Im2colKernel::h3x3x3s2, 43, 70, 3, 3, 3, 2, 2,
     [](const crouton_desc *o, const void *in, const Im2colCase &c) {
         kxn::ref::im2col_h_3x3x3_stride2(o, as<std::uint16_t>(in), c.w * c.din, c.h);
     }},
    {"16-bit 2x3x2 at stride 1, the general gather", Im2colKernel::u16_one_row, 22, 36, 2, 2, 3, 1, 1,
     [](const crouton_desc *o, const void *in, const Im2colCase &c) {
         kxn::ref::im2col_u16(o, as<std::uint16_t>(in), c.h, c.w, c.din, c.fh, c.fw, c.sh, c.sw);
     }},
};

struct Im2colFixture {
    support::LineBytes in;
    Blocks out;
    Im2colRows call;
    Im2colFixture(const Im2colCase &c, std::mt19937 &g) : out(1, 1, 32, false) {
        const bool sixteen = c.kernel >= Im2colKernel::h3x3x3s2, two_row = c.kernel == Im2colKernel::u8_two_row;
        in.resize(std::size_t{c.h} * c.w * c.din * (sixteen ? 2 : 1));
        for (auto &b : in)
            b = drawn_byte(g);
        const unsigned t = c.din * c.fw <= 16 ? c.fw : 16 / c.din;
        const unsigned rows = two_row ? (c.h + 1) / 2 : (c.h - c.fh) / c.sh + 1;
        const unsigned cols = two_row ? (c.fw + 3 - t) / 2 + (c.w - c.fw) / 2 : (c.w - c.fw) / c.sw + 1;
        out = Blocks(rows, cols, 32, sixteen);
        call = {c.kernel, out.desc(cols, rows, 32), in.data(), c.h, c.w, c.din, c.fh, c.fw, c.sh, c.sw};
    }
    support::LineBytes reference(const Im2colCase &c) {
        out.clear();
        c.ref(&call.out, in.data(), c);
        return out.bytes;
    }
};

// --- both ---

TEST(RearrangeRows, RunsWriteEachByteOnce) {
    each_case<S2dFixture>(kS2dCases, 0x5D70, expect_runs_write_once<S2dFixture>);
    each_case<Im2colFixture>(kIm2colCases, 0x12C8, expect_runs_write_once<Im2colFixture>);
}

TEST(RearrangeRows, OnTheWorkersTheSpreadIsTheOneCall) {
    Workers w;
    ASSERT_GT(w.env->share_threads(), 1u);
    const auto check = [&w](auto &f, const support::LineBytes &want) { expect_spread_is_the_call(w, f, want); };
    each_case<S2dFixture>(kS2dCases, 0x5D71, check);
    each_case<Im2colFixture>(kIm2colCases, 0x12C9, check);
}

} // namespace
