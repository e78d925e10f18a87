// The fixed-ratio nearest-neighbour kernels against their scalar references on every compiled target, and
// both against a model of what lands where: out[r, c] = in[s + r / f, c0 + c / f] over the rows and columns
// the kernel writes, every other byte of the output's blocks left as it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_util.h"
#include "resize/resize_shuffle.h"
#include "support/crouton_blocks.h"

namespace {

using fx::CroutonBlocks;
using kernel_test::seeded_rng;

struct Kernel {
    const char *name;
    unsigned factor, bytes;
    void (*fast)(const kxn::crouton_desc *, const kxn::crouton_desc *, std::int32_t, std::int32_t);
    void (*ref)(const kxn::crouton_desc *, const kxn::crouton_desc *, std::int32_t, std::int32_t);
};
template <void (*K)(const kxn::crouton_desc *, const kxn::crouton_desc *, std::int32_t)>
void rows_only(const kxn::crouton_desc *o, const kxn::crouton_desc *i, std::int32_t s, std::int32_t) {
    K(o, i, s);
}
const Kernel kKernels[] = {
    {"b_x2", 2, 1, rows_only<resizenear_b_x2>, rows_only<kxn::ref::resizenear_b_x2>},
    {"b_x4", 4, 1, rows_only<resizenear_b_x4>, rows_only<kxn::ref::resizenear_b_x4>},
    {"b_x8", 8, 1, resizenear_b_x8, kxn::ref::resizenear_b_x8},
    {"h_x2", 2, 2, rows_only<resizenear_h_x2>, rows_only<kxn::ref::resizenear_h_x2>},
};

struct Call {
    std::uint32_t in_h, in_w, depth, ho, wo;
    std::int32_t start_row = 0, start_col = 0;
};

// The output blocks after the call: the output is exactly as large as its extent needs, plus spare block
// rows and columns that must stay as they were.
CroutonBlocks run(const Kernel &k, bool fast, const CroutonBlocks &in, const Call &c) {
    CroutonBlocks out(k.bytes, c.ho + 8, c.wo + 8, c.depth, 0xA5);
    const kxn::crouton_desc od = out.desc(c.wo, c.ho, c.depth), id = in.desc(c.in_w, c.in_h, c.depth);
    (fast ? k.fast : k.ref)(&od, &id, c.start_row, c.start_col);
    return out;
}

// The kernels' landing table, position by position: the rows and columns written, and their source.
CroutonBlocks model(const Kernel &k, const CroutonBlocks &in, const Call &c) {
    CroutonBlocks out(k.bytes, c.ho + 8, c.wo + 8, c.depth, 0xA5);
    if (c.ho == 0 || c.wo == 0) return out;
    const std::uint32_t row_unit = k.bytes == 2 ? 2 : k.factor == 2 ? 4 : 8, col_unit = k.bytes == 2 ? 4 : 8;
    const std::uint32_t rows = (c.ho + row_unit - 1) / row_unit * row_unit;
    const std::uint32_t cols = (c.wo + col_unit - 1) / col_unit * col_unit;
    const std::uint32_t c0 = k.factor == 8 ? std::uint32_t(c.start_col) / 4 * 4 : 0;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t col = 0; col < cols; ++col)
            for (std::uint32_t ch = 0; ch < (c.depth + 31) / 32 * 32; ++ch)
                out.set(r, col, ch, in.get(std::uint32_t(c.start_row) + r / k.factor, c0 + col / k.factor, ch));
    return out;
}

CroutonBlocks random_input(std::mt19937 &rng, const Kernel &k, const Call &c) {
    CroutonBlocks in(k.bytes, c.in_h, c.in_w, c.depth, 0);
    const std::uint32_t top = k.bytes == 1 ? 255 : 65535;
    for (std::uint32_t r = 0; r < in.rows(); ++r)
        for (std::uint32_t col = 0; col < in.cols(); ++col)
            for (std::uint32_t ch = 0; ch < in.chans(); ++ch)
                in.set(r, col, ch, std::uniform_int_distribution<std::uint32_t>(0, top)(rng));
    return in;
}

KERNEL_TARGET_SUITE(ResizeShuffleKernels);

// Random extents (partial blocks on both axes, one channel group or several), start rows and columns that
// the kernels take.
TEST_P(ResizeShuffleKernels, EqualTheirReferencesAndTheModel) {
    std::mt19937 rng = seeded_rng();
    auto any = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    for (const Kernel &k : kKernels) {
        SCOPED_TRACE(k.name);
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE(round);
            Call c{0, 0, round % 3 == 0 ? 40u : round % 3 == 1 ? 3u : 64u, any(1, 40), any(1, 40)};
            const bool pairs = k.bytes == 1 && k.factor != 8;
            c.start_row = std::int32_t(pairs ? 2 * any(0, 4) : any(0, 9));
            c.start_col = k.factor == 8 ? std::int32_t(4 * any(0, 5)) : 0;
            c.in_h = std::uint32_t(c.start_row) + (c.ho - 1) / k.factor + 1 + any(0, 3);
            c.in_w = (k.factor == 8 ? std::uint32_t(c.start_col) : 0) + (c.wo - 1) / k.factor + 1 + any(0, 3);
            const CroutonBlocks in = random_input(rng, k, c);
            const CroutonBlocks fast = run(k, true, in, c), ref = run(k, false, in, c);
            ASSERT_EQ(fast.bytes(), ref.bytes());
            ASSERT_EQ(fast.bytes(), model(k, in, c).bytes());
        }
    }
}

// The cases the kernels' table names: 8 x 8 inputs blown up into squares of the factor's side (x8: one
// whole block per input pixel), the x8 start column, extents rounded up only inside the output's blocks,
// and 2-byte codes (fp16 bit patterns among them) moved unchanged.
TEST_P(ResizeShuffleKernels, NamedCases) {
    std::mt19937 rng = seeded_rng();
    struct Case {
        const char *what;
        unsigned kernel;
        Call c;
    };
    const Case cases[] = {
        {"8x8 x2 gives 2x2 squares", 0, {8, 8, 32, 16, 16}},
        {"8x8 x4 gives 4x4 squares", 1, {8, 8, 32, 32, 32}},
        {"8x8 x8 fills whole blocks", 2, {8, 8, 32, 64, 64}},
        {"x8 from start column 4", 2, {8, 16, 64, 16, 24, 0, 4}},
        {"x8 from start column 8", 2, {8, 16, 64, 16, 24, 0, 8}},
        {"x8 from start row 3", 2, {8, 8, 32, 16, 16, 3, 0}},
        {"x2 Ho 6 writes 8 rows, Wo 12 writes 16 columns", 0, {4, 8, 40, 6, 12}},
        {"x4 Ho 6 writes 8 rows, Wo 12 writes 16 columns", 1, {2, 4, 40, 6, 12}},
        {"x2 from start row 6 reads rows 6 and 7 of one block", 0, {12, 8, 32, 12, 16, 6, 0}},
        {"16-bit x2 over a column pair", 3, {8, 8, 40, 16, 16}},
        {"16-bit x2 Ho 5 writes 6 rows, Wo 6 writes 8 columns", 3, {4, 4, 40, 5, 6, 1, 0}},
    };
    for (const Case &cs : cases) {
        const Kernel &k = kKernels[cs.kernel];
        SCOPED_TRACE(std::string(k.name) + ": " + cs.what);
        CroutonBlocks in = random_input(rng, k, cs.c);
        if (k.bytes == 2) { // NaN payloads, signed zeros, infinities, subnormals
            const std::uint32_t specials[] = {0x7E01, 0xFC00, 0x8000, 0x0000, 0x7C00, 0x0001, 0xFE55, 0x3C00};
            for (std::uint32_t ch = 0; ch < in.chans(); ++ch)
                in.set(0, 0, ch, specials[ch % 8]);
        }
        const CroutonBlocks want = model(k, in, cs.c);
        EXPECT_EQ(run(k, true, in, cs.c).bytes(), want.bytes());
        EXPECT_EQ(run(k, false, in, cs.c).bytes(), want.bytes());
    }
}

// Nothing to produce: not a byte written.
TEST_P(ResizeShuffleKernels, EmptyExtentWritesNothing) {
    std::mt19937 rng = seeded_rng();
    for (const Kernel &k : kKernels)
        for (const Call c : {Call{8, 8, 32, 0, 16}, Call{8, 8, 32, 16, 0}}) {
            SCOPED_TRACE(k.name);
            const CroutonBlocks in = random_input(rng, k, c);
            EXPECT_EQ(run(k, true, in, c).bytes(), CroutonBlocks(k.bytes, c.ho + 8, c.wo + 8, 32, 0xA5).bytes());
        }
}

} // namespace
