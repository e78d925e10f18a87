// The argmax kernels against their scalar references, bit for bit, on odd shapes (partial blocks, chunks and
// groups, padded croutons), and against the exact meaning on the rows that pin the contracts: the first
// index of equal extremes, lanes past the row or the valid depth never winning, and results written to
// exactly their places (output buffers start filled with a pattern that the kernels must leave alone).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "argmax/argmax.h"
#include "argmax/fp16_lanes.h"
#include "kernel_test_util.h"
#include "kxn/float16.h"

namespace {

// Builds inputs as row-major vectors or as Crouton block tables, gives the same input to a kernel
// and to its counterpart in kxn::ref, and compares the two result vectors element by element.
// Result buffers come from pattern(), so a result that one side alone writes shows up in same(),
// and where a buffer has a spare last element it catches a write past the end. Tables of literal
// rows add expected indices, because agreement by itself would pass if both sides shared a
// mistake. The ArgmaxFp16Lanes tests check single multiply and add steps, and the resize tests
// after them run the whole interpolation built on such steps.
KERNEL_TARGET_SUITE(ArgmaxKernels);

using Dims = std::vector<std::uint32_t>;
// Results in these tests are small indices, or a code in the top byte above a small index. None of
// them can equal this value, which as a packed result would need the index 0x5A5A5A.
constexpr std::int32_t kUntouched = 0x5A5A5A5A;

std::vector<std::int32_t> pattern(std::size_t n) {
    return std::vector<std::int32_t>(n, kUntouched);
}

::testing::AssertionResult same(const std::vector<std::int32_t> &a, const std::vector<std::int32_t> &b) {
    // The bound is the size of `a`, so `b` must be at least as long. Spare elements at the end
    // take part too, which makes a stray write there by one side a mismatch.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return ::testing::AssertionFailure() << "element " << i << ": " << a[i] << " against " << b[i];
    return ::testing::AssertionSuccess();
}

std::uint16_t h(float f) {
    return Float16(f).bits;
}

// fp16 patterns from every class: ordinary values, subnormals, zeros of both signs, the largest finite
// values, infinities and (when asked) NaNs.
std::uint16_t random_half(std::mt19937 &rng, bool specials) {
    // Kinds 3 to 6 have no case of their own and fall to the default, so 4 of 7 draws are ordinary
    // values without specials and 4 of 10 with them. Infinities and NaNs need kind 7 or 9, which
    // are drawn only when `specials` is set.
    const unsigned kind = std::uniform_int_distribution<unsigned>(0, specials ? 9 : 6)(rng);
    std::uniform_int_distribution<unsigned> frac(0, 0x3FF), sign(0, 1);
    const std::uint16_t s = static_cast<std::uint16_t>(sign(rng) << 15);
    switch (kind) {
    case 0:
        return static_cast<std::uint16_t>(s | frac(rng)); // subnormal or zero
    case 1:
        // Exponent fields 1 to 3 are the smallest normal values. Scaling them by 1/4 or 1/2 in an
        // interpolation can land in the subnormal range.
        return static_cast<std::uint16_t>(s | (std::uniform_int_distribution<unsigned>(1, 3)(rng) << 10) | frac(rng));
    case 2:
        // Exponent field 30 covers magnitudes from 32768 to 65504, so the sum of two such values
        // with the same sign overflows fp16.
        return static_cast<std::uint16_t>(s | 0x7800u | frac(rng)); // near the top
    case 7:
        return static_cast<std::uint16_t>(s | 0x7C00u); // infinity
    case 8:
        return static_cast<std::uint16_t>(s | 0x7BFFu);
    case 9:
        // The fraction starts at 1 because exponent field 31 with a zero fraction is an infinity,
        // not a NaN.
        return static_cast<std::uint16_t>(s | 0x7C00u | std::uniform_int_distribution<unsigned>(1, 0x3FF)(rng));
    default:
        return h(std::uniform_real_distribution<float>(-8.0f, 8.0f)(rng));
    }
}

// A crouton of element size `elem` with valid dims, padded dims and pad offsets (b, h, w, d), blocks 128-byte
// aligned, every byte random; elements are set and read by valid coordinates through the block rule.
struct Crouton {
    // `bw` is the block width in columns. A block is 8 rows by `bw` columns by 32 channels, which
    // is 2048 bytes for either element size: 8 x 8 x 32 x 1 or 8 x 4 x 32 x 2.
    unsigned elem, bw;
    Dims dims, padded, pads;
    std::vector<std::uint8_t> bytes;
    // The entries point into `bytes`, so `bytes` must not be resized once the constructor is done.
    // A copied Crouton would still point into the buffer of its source; pass it by reference.
    std::vector<void *> table;

    Crouton(unsigned e, Dims d, Dims pad_before, std::mt19937 &rng) : elem(e), bw(e == 1 ? 8 : 4), dims(d) {
        pads = pad_before;
        padded = d;
        const unsigned round[4] = {1, 8, bw, 32};
        // Each dimension grows by its leading pad and is then rounded up to whole blocks. Height 9
        // with pad 3 gives (9 + 3 + 7) / 8 * 8 = 16, and depth 33 with pad 5 gives 38 rounded up
        // to 64.
        for (unsigned k = 0; k < 4; ++k)
            padded[k] = (d[k] + pads[k] + round[k] - 1) / round[k] * round[k];
        // The divisions run from left to right and are exact, since every padded dimension is
        // already a multiple of its block size. Padded 3 x 16 x 8 x 64 with 16-bit elements gives
        // 3 * 2 * 2 * 2 = 24 blocks.
        const std::size_t blocks = std::size_t(padded[0]) * padded[1] / 8 * padded[2] / bw * padded[3] / 32;
        // The 128 extra bytes leave room for moving the first block up to a 128-byte boundary,
        // which shifts it by at most 127 bytes.
        bytes.resize(blocks * 2048 + 128);
        std::uniform_int_distribution<int> u(0, 255);
        // Random bytes also fill the padding, and tests that set only valid elements rely on that:
        // a kernel that lets a padding lane compete can pick up a large code there and return a
        // wrong index.
        for (auto &b : bytes)
            b = static_cast<std::uint8_t>(u(rng));
        auto base = (reinterpret_cast<std::uintptr_t>(bytes.data()) + 127) & ~std::uintptr_t(127);
        // Blocks in a shuffled order, so that only the table says where one is.
        std::vector<std::size_t> order(blocks);
        for (std::size_t i = 0; i < blocks; ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t i = 0; i < blocks; ++i)
            table.push_back(reinterpret_cast<void *>(base + order[i] * 2048));
    }
    // Takes valid coordinates and adds the pad offsets itself. Nothing is checked against the
    // valid dims, so a coordinate past them but inside the padded shape reaches a padding lane;
    // CroutonDepthRows uses this to plant large codes there.
    std::uint8_t *at(std::uint32_t b, std::uint32_t y, std::uint32_t x, std::uint32_t c) {
        const std::size_t pb = b + pads[0], ph = y + pads[1], pw = x + pads[2], pd = c + pads[3];
        // Table entries run through depth blocks fastest, then column blocks, then row blocks,
        // then batches. view() depends on this order when it skips whole batches.
        const std::size_t blk =
            ((pb * (padded[1] / 8) + ph / 8) * (padded[2] / bw) + pw / bw) * (padded[3] / 32) + pd / 32;
        auto *base = static_cast<std::uint8_t *>(table[blk]);
        // With 8-bit elements a block row is 256 bytes: 8 columns of 32 consecutive channels.
        // Channel 0 of position p, counted along the rows of a block, is therefore at byte p * 32.
        if (elem == 1) return base + (ph % 8) * 256 + (pw % 8) * 32 + pd % 32;
        // With 16-bit elements two neighbouring columns are interleaved channel by channel, and a
        // block row holds two such pairs. Row 1, column 3, channel 5 without pads is halfword 128
        // + 64 + 10 + 1 = 203, so byte 406. This is why the 16-bit calls along the batch and
        // height axes step two columns at a time.
        return base + 2 * ((ph % 8) * 128 + ((pw / 2) % 2) * 64 + (pd % 32) * 2 + pw % 2);
    }
    // Only the low 8 or 16 bits of `v` are stored, so fp16 values must be passed as bit patterns,
    // for example through h(), and not as numbers.
    void set(std::uint32_t b, std::uint32_t y, std::uint32_t x, std::uint32_t c, std::uint32_t v) {
        if (elem == 1)
            *at(b, y, x, c) = static_cast<std::uint8_t>(v);
        else
            std::memcpy(at(b, y, x, c), &v, 2); // little-endian low half
    }
    kxn::AxisCrouton axis_view() const {
        kxn::AxisCrouton v{};
        // The view borrows the block table, so the Crouton has to outlive it. Changing an element
        // later through set() is visible through the view, while a later change of `dims` is not,
        // because the dims are copied below.
        v.blocktab = table.data();
        for (unsigned k = 0; k < 4; ++k) {
            v.dims[k] = dims[k];
            v.padded[k] = padded[k];
            v.pads[k] = pads[k];
        }
        return v;
    }
    // Batch b's depth view (pad offsets must be 0).
    kxn::crouton_argminmax_params view(std::uint32_t b) const {
        // `db` is the number of depth blocks at one place and `rb` the number of table entries in
        // one row of blocks. For 16-bit dims 2 x 11 x 17 x 5 the padded shape is 2 x 16 x 20 x 32,
        // so db is 1, rb is 5, and batch 1 starts at entry 1 * 5 * 2 = 10.
        const std::uint32_t db = padded[3] / 32, rb = db * (padded[2] / bw);
        // The braces fill the struct by position, with width before height and then depth. The
        // table pointer moves by whole batches and no pad offset is passed on, hence the need for
        // zero pads.
        return {table.data() + std::size_t(b) * rb * (padded[1] / 8), db, rb, dims[2], dims[1], dims[3]};
    }
};

// ---- strided axes ----

using AxisFlatFn = void (*)(const void *, std::int32_t, std::int32_t, std::int32_t, std::int32_t *, std::int32_t);
// One row of the kernel table. `elem` decides which pair of pointers is usable: 1 means fast8 and
// ref8, 2 means fast16 and ref16, and the other pair is null. `fp16` has no effect on the call; it
// selects the input generator.
struct AxisFlatKernel {
    const char *name;
    unsigned elem;
    bool fp16;
    void (*fast8)(const std::uint8_t *, std::int32_t, std::int32_t, std::int32_t, std::int32_t *, std::int32_t);
    void (*ref8)(const std::uint8_t *, std::int32_t, std::int32_t, std::int32_t, std::int32_t *, std::int32_t);
    void (*fast16)(const std::uint16_t *, std::int32_t, std::int32_t, std::int32_t, std::int32_t *, std::int32_t);
    void (*ref16)(const std::uint16_t *, std::int32_t, std::int32_t, std::int32_t, std::int32_t *, std::int32_t);
};
const AxisFlatKernel kAxisFlat[] = {
    {"flat_b", 1, false, vexa_argminmax_axis_flat_b, kxn::ref::vexa_argminmax_axis_flat_b, nullptr, nullptr},
    {"flat_h", 2, false, nullptr, nullptr, vexa_argminmax_axis_flat_h, kxn::ref::vexa_argminmax_axis_flat_h},
    {"flat_fp16", 2, true, nullptr, nullptr, argminmax_axis_flat_fp16_vexa, kxn::ref::argminmax_axis_flat_fp16_vexa},
};

// Every line of a flat tensor along `axis`, as the operators walk it.
template <typename E, typename Fn>
void walk_flat(const Dims &d, unsigned axis, const std::vector<E> &x, std::vector<std::int32_t> &out, Fn fn) {
    // For each line, `fn` receives its first element, the number of positions, the number of lanes
    // D, the stride between positions in elements, and the place for D results. With dims 3 x 9 x
    // 7 x 33 and axis 1 there are 9 positions at stride 7 * 33 = 231, and the last line writes
    // from (2 * 7 + 6) * 33 = 660 up to the end at 693.
    const std::size_t B = d[0], H = d[1], W = d[2], D = d[3];
    const auto i32 = [](std::size_t v) { return static_cast<std::int32_t>(v); };
    if (axis == 0)
        for (std::size_t y = 0; y < H; ++y)
            for (std::size_t w = 0; w < W; ++w)
                fn(x.data() + (y * W + w) * D, i32(B), i32(D), i32(D * W * H), out.data() + (y * W + w) * D);
    else if (axis == 1)
        for (std::size_t b = 0; b < B; ++b)
            for (std::size_t w = 0; w < W; ++w)
                fn(x.data() + (b * H * W + w) * D, i32(H), i32(D), i32(D * W), out.data() + (b * W + w) * D);
    else
        for (std::size_t b = 0; b < B; ++b)
            for (std::size_t y = 0; y < H; ++y)
                fn(x.data() + (b * H + y) * W * D, i32(W), i32(D), i32(D), out.data() + (b * H + y) * D);
}

TEST_P(ArgmaxKernels, StridedFlatMatchReference) {
    auto rng = kernel_test::seeded_rng();
    // The shapes take the kernels over their inner limits: 300 positions cannot be numbered in one
    // byte, 130 lanes are more than 128, and depths such as 3, 5 and 33 leave partial vectors.
    for (const Dims &d :
         {Dims{1, 5, 13, 40}, Dims{3, 9, 7, 33}, Dims{2, 3, 4, 3}, Dims{3, 2, 300, 5}, Dims{1, 1, 2, 130}})
        for (const AxisFlatKernel &k : kAxisFlat)
            for (unsigned axis = 0; axis < 3; ++axis)
                for (std::int32_t is_max : {1, 0}) {
                    SCOPED_TRACE(std::string(k.name) + " axis " + std::to_string(axis) + " max " +
                                 std::to_string(is_max) + " dims " + std::to_string(d[0]) + "x" + std::to_string(d[1]) +
                                 "x" + std::to_string(d[2]) + "x" + std::to_string(d[3]));
                    const std::size_t n = std::size_t(d[0]) * d[1] * d[2] * d[3];
                    Dims od = d;
                    // The result keeps the shape of the input with the reduced axis set to 1,
                    // which is the size that the output offsets in walk_flat() add up to.
                    od[axis] = 1;
                    const std::size_t on = std::size_t(od[0]) * od[1] * od[2] * od[3];
                    auto a = pattern(on), b = pattern(on);
                    // Few distinct codes, so that ties are common.
                    std::uniform_int_distribution<unsigned> few(0, 3);
                    if (k.elem == 1) {
                        std::vector<std::uint8_t> x(n);
                        // About three values in four fall in 250 to 253 and the rest are random
                        // bytes. Equal extremes are frequent this way, and the index then depends
                        // on the first-wins rule and not just on finding the extreme.
                        for (auto &v : x)
                            v = static_cast<std::uint8_t>(few(rng) == 0 ? rng() : 250 + few(rng));
                        // walk_flat() passes five arguments. The lambda appends the direction, so
                        // the same walk serves both kernels and both directions.
                        walk_flat(d, axis, x, a, [&](auto... args) { k.fast8(args..., is_max); });
                        walk_flat(d, axis, x, b, [&](auto... args) { k.ref8(args..., is_max); });
                    } else {
                        std::vector<std::uint16_t> x(n);
                        // The fp16 kernel gets values from every class, NaNs included. The integer
                        // kernel gets codes close to 65535, where a comparison that treated them
                        // as signed would order them wrongly against small codes.
                        for (auto &v : x)
                            v = k.fp16 ? random_half(rng, true)
                                       : static_cast<std::uint16_t>(few(rng) == 0 ? rng() : 65530 + few(rng));
                        walk_flat(d, axis, x, a, [&](auto... args) { k.fast16(args..., is_max); });
                        walk_flat(d, axis, x, b, [&](auto... args) { k.ref16(args..., is_max); });
                    }
                    ASSERT_TRUE(same(a, b));
                }
}

// Rows of the contract, one lane each unless said: where the largest key first is.
TEST_P(ArgmaxKernels, StridedFlatRows) {
    struct Row {
        const char *what;
        unsigned elem;
        std::int32_t n, is_max;
        std::vector<std::pair<std::int32_t, std::uint32_t>> set; // position, code; others `base`
        std::uint32_t base;
        std::int32_t want;
    };
    // The rows past position 255 show that an index is not cut to 8 bits: 260 would come back as
    // 4. In the rows without a `set` list all codes are equal, and in three of those the code is
    // the weakest possible for the direction, so the result 0 has to come out although no position
    // beats the rest.
    const Row rows[] = {
        {"largest at 260 and 280", 1, 300, 1, {{260, 200}, {280, 200}}, 7, 260},
        {"largest at 10 and 260", 1, 300, 1, {{10, 200}, {260, 200}}, 7, 10},
        {"argmin over 255", 1, 300, 0, {}, 255, 0},
        {"argmin over 65535", 2, 300, 0, {}, 65535, 0},
        {"argmax over zeros", 1, 513, 1, {}, 0, 0},
        {"16-bit largest past a group", 2, 300, 1, {{129, 9}, {299, 9}}, 8, 129},
        {"one position", 1, 1, 1, {}, 9, 0},
        {"no position", 2, 0, 1, {}, 9, 0},
        {"smallest at the last group's end", 1, 512, 0, {{511, 3}}, 4, 511},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::int32_t> out = pattern(2);
        if (r.elem == 1) {
            // At least one element is allocated, so that the row with n = 0 still has an input
            // pointer. That row also shows that an empty line writes the result 0 and does not
            // leave the output alone.
            std::vector<std::uint8_t> x(std::max(r.n, 1), static_cast<std::uint8_t>(r.base));
            for (auto [p, v] : r.set)
                x[p] = static_cast<std::uint8_t>(v);
            vexa_argminmax_axis_flat_b(x.data(), r.n, 1, 1, out.data(), r.is_max);
        } else {
            std::vector<std::uint16_t> x(std::max(r.n, 1), static_cast<std::uint16_t>(r.base));
            for (auto [p, v] : r.set)
                x[p] = static_cast<std::uint16_t>(v);
            vexa_argminmax_axis_flat_h(x.data(), r.n, 1, 1, out.data(), r.is_max);
        }
        EXPECT_EQ(out[0], r.want);
        EXPECT_EQ(out[1], kUntouched);
    }
    // 130 lanes: two chunks' worth, every lane its own winner, nothing past the 130 results.
    std::vector<std::uint8_t> x(3 * 130, 1);
    for (unsigned j = 0; j < 130; ++j)
        x[(j % 3) * 130 + j] = 100;
    std::vector<std::int32_t> out = pattern(131);
    vexa_argminmax_axis_flat_b(x.data(), 3, 130, 130, out.data(), 1);
    for (unsigned j = 0; j < 130; ++j)
        EXPECT_EQ(out[j], static_cast<std::int32_t>(j % 3)) << "lane " << j;
    EXPECT_EQ(out[130], kUntouched);
}

TEST_P(ArgmaxKernels, FlatFp16StartsAtTheLowestFiniteValue) {
    // The expected values follow a running extreme that starts at the lowest finite value for
    // argmax, the highest for argmin, and moves only on a strict improvement. For -inf, -65504
    // neither element exceeds the start, so the answer is 0 although position 1 is larger. -65000
    // does exceed it and gives 1. A NaN fails every comparison, so NaN, 5, 7 gives 2.
    struct Row {
        const char *what;
        std::vector<float> line;
        std::int32_t is_max, want;
    };
    const float inf = INFINITY;
    const Row rows[] = {
        {"argmax over -inf, -65504", {-inf, -65504.0f}, 1, 0},
        {"argmin over +inf, 65504", {inf, 65504.0f}, 0, 0},
        {"argmax over -1, 2, 2", {-1.0f, 2.0f, 2.0f}, 1, 1},
        {"argmax over -65504, -65000", {-65504.0f, -65000.0f}, 1, 1},
        {"argmax NaN first", {NAN, 5.0f, 7.0f}, 1, 2},
        {"both zeros tie", {-0.0f, 0.0f}, 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::uint16_t> x;
        for (float f : r.line)
            x.push_back(h(f));
        std::vector<std::int32_t> a = pattern(1), b = pattern(1);
        argminmax_axis_flat_fp16_vexa(x.data(), static_cast<std::int32_t>(x.size()), 1, 1, a.data(), r.is_max);
        kxn::ref::argminmax_axis_flat_fp16_vexa(x.data(), static_cast<std::int32_t>(x.size()), 1, 1, b.data(),
                                                r.is_max);
        // Both sides are held to the literal value. A comparison between them alone would not
        // notice if both started from an infinity.
        EXPECT_EQ(a[0], r.want);
        EXPECT_EQ(b[0], r.want);
    }
}

// ---- strided axes over croutons ----

struct AxisCroutonKernel {
    const char *name;
    unsigned elem;
    bool pairs;
    bool fp16;
    // The arguments are output, input, axis, batch, row, column, first channel, channel count and
    // direction. The fp16 kernels come as separate argmax and argmin functions without a direction
    // argument, and the wrappers below give them this common signature.
    std::function<void(const kxn::AxisOutput *, const kxn::AxisCrouton *, std::int32_t, std::uint32_t, std::uint32_t,
                       std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t)>
        fast, ref;
};

std::vector<AxisCroutonKernel> axis_crouton_kernels() {
    using namespace kxn;
    return {
        {"crouton_b", 1, false, false, vexa_argminmax_axis_crouton_b, ref::vexa_argminmax_axis_crouton_b},
        {"crouton_h", 2, true, false, vexa_argminmax_axis_crouton_h, ref::vexa_argminmax_axis_crouton_h},
        {"crouton_fp16", 2, true, true,
         [](auto o, auto i, auto a, auto b, auto y, auto w, auto c0, auto n, std::int32_t m) {
             (m ? argmax_axis_crouton_fp16_vexa : argmin_axis_crouton_fp16_vexa)(o, i, a, b, y, w, c0, n);
         },
         [](auto o, auto i, auto a, auto b, auto y, auto w, auto c0, auto n, std::int32_t m) {
             (m ? ref::argmax_axis_crouton_fp16_vexa : ref::argmin_axis_crouton_fp16_vexa)(o, i, a, b, y, w, c0, n);
         }},
    };
}

TEST_P(ArgmaxKernels, StridedCroutonMatchReference) {
    auto rng = kernel_test::seeded_rng();
    struct Shape {
        Dims d, pads;
    };
    // The pads shift valid data against the block edges. With depth pad 5, channels 0 to 31 lie at
    // padded channels 5 to 36 and span two blocks; with height pad 7, row 0 is the last row of its
    // block and row 1 is in the next one.
    const Shape shapes[] = {
        {{1, 5, 13, 40}, {0, 0, 0, 0}},
        {{3, 9, 7, 33}, {0, 3, 1, 5}},
        {{2, 3, 5, 3}, {0, 0, 2, 0}},
        {{2, 10, 3, 64}, {0, 7, 3, 30}},
    };
    for (const AxisCroutonKernel &k : axis_crouton_kernels())
        for (const Shape &s : shapes)
            for (unsigned axis = 0; axis < 3; ++axis)
                for (std::int32_t is_max : {1, 0}) {
                    SCOPED_TRACE(std::string(k.name) + " axis " + std::to_string(axis) + " max " +
                                 std::to_string(is_max) + " pads " + std::to_string(s.pads[1]) + "," +
                                 std::to_string(s.pads[2]) + "," + std::to_string(s.pads[3]));
                    Crouton c(k.elem, s.d, s.pads, rng);
                    // The integer kernels use the random bytes that the constructor left. For fp16
                    // the valid elements are replaced, so that zeros, subnormals, infinities and
                    // NaNs are all common.
                    if (k.fp16)
                        for (std::uint32_t b = 0; b < s.d[0]; ++b)
                            for (std::uint32_t y = 0; y < s.d[1]; ++y)
                                for (std::uint32_t x = 0; x < s.d[2]; ++x)
                                    for (std::uint32_t ch = 0; ch < s.d[3]; ++ch)
                                        c.set(b, y, x, ch, random_half(rng, true));
                    const kxn::AxisCrouton v = c.axis_view();
                    Dims od = s.d;
                    od[axis] = 1;
                    const std::size_t on = std::size_t(od[0]) * od[1] * od[2] * od[3];
                    auto a = pattern(on), r = pattern(on);
                    const kxn::AxisOutput oa{a.data(), {od[0], od[1], od[2], od[3]}};
                    const kxn::AxisOutput orf{r.data(), {od[0], od[1], od[2], od[3]}};
                    const std::uint32_t ws = k.pairs ? 2 : 1;
                    // Each call covers at most 32 channels, counted from a valid channel and not
                    // from a padded one. Depth 33 gives a call for 32 channels and then one for a
                    // single channel.
                    for (std::uint32_t c0 = 0; c0 < s.d[3]; c0 += 32) {
                        const std::uint32_t cnt = std::min<std::uint32_t>(32, s.d[3] - c0);
                        // The reduced axis has just one call, at coordinate 0, since the kernel
                        // itself scans along it. The other two axes are walked in full.
                        const std::uint32_t B = axis == 0 ? 1 : s.d[0], H = axis == 1 ? 1 : s.d[1];
                        const std::uint32_t W = axis == 2 ? 1 : s.d[2];
                        for (std::uint32_t b = 0; b < B; ++b)
                            for (std::uint32_t y = 0; y < H; ++y)
                                for (std::uint32_t x = 0; x < W; x += (axis == 2 ? 1 : ws)) {
                                    // With pairs and an odd width the last call has one valid
                                    // column. For width 13 it starts at column 12, and the kernel
                                    // must take the end of the row from the output dims.
                                    k.fast(&oa, &v, static_cast<std::int32_t>(axis), b, y, x, c0, cnt, is_max);
                                    k.ref(&orf, &v, static_cast<std::int32_t>(axis), b, y, x, c0, cnt, is_max);
                                }
                    }
                    ASSERT_TRUE(same(a, r));
                    // Equality would also hold if both sides skipped the same element, because the
                    // two buffers start with the same pattern. This loop rules that out.
                    for (std::size_t i = 0; i < on; ++i)
                        ASSERT_NE(a[i], kUntouched) << "result " << i << " never written";
                }
}

TEST_P(ArgmaxKernels, StridedCroutonWritesOnlyItsColumns) {
    auto rng = kernel_test::seeded_rng();
    // 16-bit, batch axis, width 5: the call for column 4 has no column 5 to write.
    Crouton c(2, {3, 1, 5, 4}, {0, 0, 0, 0}, rng);
    // The winning batch in column 4 is 2, 1, 0, 2 for channels 0 to 3, so lanes mixed up between
    // channels give a wrong index. The inputs in column 3 hold one code, and that column must not
    // be written at all, being before the start of the call.
    for (std::uint32_t b = 0; b < 3; ++b)
        for (std::uint32_t ch = 0; ch < 4; ++ch) {
            c.set(b, 0, 4, ch, b == 2 - (ch % 3) ? 60000 : 5);
            c.set(b, 0, 3, ch, 1);
        }
    const kxn::AxisCrouton v = c.axis_view();
    auto out = pattern(1 * 1 * 6 * 4); // room for a sixth column that must stay untouched
    // The output is declared 5 columns wide while its storage has 6. A kernel that always stored
    // both columns of a pair would hit the sixth one without leaving the buffer.
    const kxn::AxisOutput o{out.data(), {1, 1, 5, 4}};
    vexa_argminmax_axis_crouton_h(&o, &v, 0, 0, 0, 4, 0, 4, 1);
    for (std::uint32_t ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(out[4 * 4 + ch], static_cast<std::int32_t>(2 - (ch % 3))) << "channel " << ch;
        EXPECT_EQ(out[5 * 4 + ch], kUntouched);
        EXPECT_EQ(out[3 * 4 + ch], kUntouched);
    }
    // Any other axis scans nothing: results 0.
    vexa_argminmax_axis_crouton_h(&o, &v, 3, 0, 0, 0, 0, 4, 1);
    // Channels 0 to 3 of column 0 still hold the pattern before this second call, so reading 0
    // proves that the call wrote them.
    for (std::uint32_t ch = 0; ch < 4; ++ch)
        EXPECT_EQ(out[ch], 0);
}

// ---- depth ----

TEST_P(ArgmaxKernels, FindMaxAndIndexRows) {
    struct Row {
        const char *what;
        // The result is `start` plus the position in the scanned range. With `with_value` set the
        // winning code is packed into the top byte, so 255 at position 130 from start 3 gives
        // 0xFF000000 | 133. For argmin the packed byte is the original code, 3 in the last row,
        // and not a transformed key.
        std::int32_t count, start, is_max, with_value;
        std::vector<std::pair<std::int32_t, std::uint8_t>> set;
        std::uint8_t base;
        std::uint32_t want;
    };
    const Row rows[] = {
        {"255 at 130 and 140", 200, 3, 1, 0, {{130, 255}, {140, 255}}, 17, 3 + 130},
        {"255 at 130 and 140, with the value", 200, 3, 1, 1, {{130, 255}, {140, 255}}, 17, 0xFF000000u | (3 + 130)},
        {"smallest at the last of a partial step", 129, 0, 0, 0, {{128, 0}}, 1, 128},
        {"equal codes", 77, 9, 1, 1, {}, 42, 0x2A000000u | 9},
        {"argmin with the value", 40, 0, 0, 1, {{39, 3}, {20, 3}}, 200, 0x03000000u | 20},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The input ends exactly at start + count. With 129 codes the last one lies alone after a
        // full 128, which is the place of the smallest code in the third row.
        std::vector<std::uint8_t> x(static_cast<std::size_t>(r.start + r.count), r.base);
        for (auto [p, v] : r.set)
            x[static_cast<std::size_t>(r.start + p)] = v;
        auto a = pattern(2), b = pattern(2);
        vexa_find_max_and_index_in_depth_b(a.data(), x.data(), 1, 0, r.start, r.count, r.is_max, r.with_value);
        kxn::ref::vexa_find_max_and_index_in_depth_b(b.data(), x.data(), 1, 0, r.start, r.count, r.is_max,
                                                     r.with_value);
        // The results are compared as unsigned because a packed code of 128 or more makes the
        // signed value negative.
        EXPECT_EQ(static_cast<std::uint32_t>(a[0]), r.want);
        EXPECT_EQ(static_cast<std::uint32_t>(b[0]), r.want);
        EXPECT_EQ(a[1], kUntouched);
    }
}

TEST_P(ArgmaxKernels, FindMaxAndIndexMatchReference) {
    auto rng = kernel_test::seeded_rng();
    for (std::int32_t rows : {1, 3, 5, 33, 70})
        for (std::int32_t count : {1, 7, 128, 129, 300})
            for (std::int32_t with_value : {0, 1}) {
                // The start offset varies from 0 to 3, and three codes follow the scanned range in
                // each row. They come from the same 250 to 255 range as the rest, so a scan that
                // begins too early or runs too far can meet an extreme that is not its own. For 5
                // rows of 129 the start is 1 and the stride 133.
                const std::int32_t start = rows % 4, stride = count + start + 3;
                std::vector<std::uint8_t> x(std::size_t(rows) * stride);
                for (auto &v : x)
                    v = static_cast<std::uint8_t>(250 + rng() % 6);
                auto a = pattern(rows + 1), b = pattern(rows + 1);
                // The argmin pass writes over the argmax results in the same buffers. The element
                // after the last row must survive both passes.
                for (std::int32_t is_max : {1, 0}) {
                    vexa_find_max_and_index_in_depth_b(a.data(), x.data(), rows, stride, start, count, is_max,
                                                       with_value);
                    kxn::ref::vexa_find_max_and_index_in_depth_b(b.data(), x.data(), rows, stride, start, count, is_max,
                                                                 with_value);
                    ASSERT_TRUE(same(a, b)) << rows << " rows of " << count;
                    ASSERT_EQ(a[rows], kUntouched) << "written past " << rows << " rows";
                }
            }
}

TEST_P(ArgmaxKernels, CroutonDepthMatchReference) {
    auto rng = kernel_test::seeded_rng();
    for (const Dims &d :
         {Dims{1, 5, 13, 40}, Dims{3, 9, 7, 33}, Dims{1, 3, 9, 32}, Dims{2, 11, 17, 5}, Dims{1, 8, 40, 100}})
        for (unsigned elem : {1u, 2u})
            for (std::int32_t is_max : {1, 0}) {
                SCOPED_TRACE("elem " + std::to_string(elem) + " depth " + std::to_string(d[3]) + " max " +
                             std::to_string(is_max));
                Crouton c(elem, d, {0, 0, 0, 0}, rng);
                for (std::uint32_t b = 0; b < d[0]; ++b) {
                    // Few distinct codes in the valid channels; the padding holds random codes. Odd batches
                    // hold the weakest code everywhere (every key 0): channel 0 wins.
                    const std::uint32_t top = elem == 1 ? 255 : 65535, weakest = is_max ? 0 : top;
                    for (std::uint32_t y = 0; y < d[1]; ++y)
                        for (std::uint32_t x = 0; x < d[2]; ++x)
                            for (std::uint32_t ch = 0; ch < d[3]; ++ch)
                                c.set(b, y, x, ch, b % 2 ? weakest : top - 2 + rng() % 3);
                    const auto v = c.view(b);
                    // Results are one per valid position in row order, without gaps for padding,
                    // so batch b needs height times width elements and the spare one comes
                    // directly after them.
                    const std::size_t n = std::size_t(d[1]) * d[2];
                    auto a = pattern(n + 1), r = pattern(n + 1);
                    if (elem == 1) {
                        vexa_argminmax_depth_crouton_b(a.data(), &v, 8, is_max);
                        kxn::ref::vexa_argminmax_depth_crouton_b(r.data(), &v, 8, is_max);
                    } else {
                        vexa_argminmax_depth_crouton_h(a.data(), &v, is_max);
                        kxn::ref::vexa_argminmax_depth_crouton_h(r.data(), &v, is_max);
                    }
                    ASSERT_TRUE(same(a, r));
                    ASSERT_EQ(a[n], kUntouched);
                    // The short form is run only where one depth block holds all the channels. Its
                    // output and that of its reference are both compared with `r`, the result of
                    // the general reference, so all the forms have to agree with each other.
                    if (elem == 1 && d[3] <= 32) {
                        auto s = pattern(n + 1), rs = pattern(n + 1);
                        vexa_argminmax_depth_dLE32_crouton_b(s.data(), &v, 8, is_max);
                        kxn::ref::vexa_argminmax_depth_dLE32_crouton_b(rs.data(), &v, 8, is_max);
                        ASSERT_TRUE(same(s, r));
                        ASSERT_TRUE(same(rs, r));
                    }
                }
            }
}

TEST_P(ArgmaxKernels, CroutonDepthRows) {
    auto rng = kernel_test::seeded_rng();
    // Depth 40: the winners 32..39 come from the second depth block; the padding channels 40..63 hold 255
    // and never win.
    {
        Crouton c(1, {1, 3, 9, 40}, {0, 0, 0, 0}, rng);
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 9; ++x)
                for (std::uint32_t ch = 0; ch < 64; ++ch)
                    c.set(0, y, x, ch, ch >= 40 ? 255 : ch == 32 + (y * 9 + x) % 8 ? 200 : 10);
        c.dims[3] = 40;
        const auto v = c.view(0);
        auto out = pattern(3 * 9 + 1);
        vexa_argminmax_depth_crouton_b(out.data(), &v, 8, 1);
        for (std::uint32_t i = 0; i < 27; ++i)
            EXPECT_EQ(out[i], static_cast<std::int32_t>(32 + i % 8)) << "position " << i;
        // Height 3: rows 0, 1 and 2 only; nothing for a row 3.
        EXPECT_EQ(out[27], kUntouched);
    }
    // The short kernel with d = 5: channel 5 and up hold larger codes but do not compete.
    {
        Crouton in(1, {1, 8, 8, 5}, {0, 0, 0, 0}, rng), out(1, {1, 8, 8, 5}, {0, 0, 0, 0}, rng);
        // Two channels share the largest valid code 100 and the lower one must win. Position 4 has
        // it in channels 4 and (4 + 2) % 5 = 1, so the expected index is 1. Channels 5 to 31 hold
        // 250, which only the depth argument of the call keeps out.
        for (std::uint32_t p = 0; p < 64; ++p)
            for (std::uint32_t ch = 0; ch < 32; ++ch)
                in.set(0, p / 8, p % 8, ch, ch >= 5 ? 250 : ch == p % 5 ? 100 : ch == (p + 2) % 5 ? 100 : 3);
        vexa_argminmax_depth_short_b(out.table.data(), in.table.data(), 5, 1, 1);
        // This kernel writes blocks, not a flat vector: the index of each position goes as a byte
        // into channel 0 of the same position in the output block. The other output channels are
        // not looked at here.
        for (std::uint32_t p = 0; p < 64; ++p)
            EXPECT_EQ(*out.at(0, p / 8, p % 8, 0), std::min(p % 5, (p + 2) % 5)) << "position " << p;
        // Against the reference (channel 0 of each position carries the meaning), for d 1 and 32 as well.
        for (std::int32_t d : {1, 5, 32})
            for (std::int32_t is_max : {0, 1}) {
                Crouton big(1, {2, 9, 17, 32}, {0, 0, 0, 0}, rng), oa(1, {2, 9, 17, 32}, {0, 0, 0, 0}, rng),
                    orf(1, {2, 9, 17, 32}, {0, 0, 0, 0}, rng);
                // The kernel works on whole blocks and is given their count. The padded shape 2 x
                // 16 x 24 x 32 makes 2 * 2 * 3 * 1 = 12 blocks.
                const auto nb = static_cast<std::int32_t>(big.table.size());
                vexa_argminmax_depth_short_b(oa.table.data(), big.table.data(), d, nb, is_max);
                kxn::ref::vexa_argminmax_depth_short_b(orf.table.data(), big.table.data(), d, nb, is_max);
                // Each Crouton shuffles its blocks in its own order, so outputs are compared entry
                // by entry through the tables and never by byte position in the buffers. The
                // positions outside the 9 x 17 area count too, since a block kernel fills all 64.
                for (std::int32_t k = 0; k < nb; ++k)
                    for (unsigned p = 0; p < 64; ++p)
                        ASSERT_EQ(static_cast<const std::uint8_t *>(oa.table[k])[p * 32],
                                  static_cast<const std::uint8_t *>(orf.table[k])[p * 32])
                            << "block " << k << " position " << p << " d " << d;
            }
    }
}

TEST_P(ArgmaxKernels, FlatDepth16MatchReference) {
    auto rng = kernel_test::seeded_rng();
    // 64 halfwords make 128 bytes, so the depths lie just below, at and just above one full
    // vector, together with very short rows and a depth of several vectors. The row counts include
    // odd ones, which leave a partial group of results at the end.
    for (std::int32_t d : {1, 3, 5, 63, 64, 65, 200})
        for (std::int32_t rows : {1, 2, 5, 33}) {
            std::vector<std::uint16_t> x(std::size_t(rows) * d);
            for (auto &v : x)
                v = static_cast<std::uint16_t>(65533 + rng() % 3);
            for (std::int32_t is_max : {1, 0}) {
                auto a = pattern(rows + 1), b = pattern(rows + 1);
                vexa_argminmax_depth_flat_h(a.data(), x.data(), is_max, 1, rows, 1, d);
                kxn::ref::vexa_argminmax_depth_flat_h(b.data(), x.data(), is_max, 1, rows, 1, d);
                ASSERT_TRUE(same(a, b)) << "depth " << d << " rows " << rows;
                ASSERT_EQ(a[rows], kUntouched);
            }
        }
    // Depth 65: the second chunk holds one code, the largest.
    std::vector<std::uint16_t> x(65, 40000);
    x[64] = 40001;
    auto out = pattern(2);
    vexa_argminmax_depth_flat_h(out.data(), x.data(), 1, 1, 1, 1, 65);
    // The index has to include the offset of the second chunk: 64 + 0 and not 0. The equal codes
    // in the first 64 channels would give 0 if the last channel were dropped.
    EXPECT_EQ(out[0], 64);
    EXPECT_EQ(out[1], kUntouched);
}

TEST_P(ArgmaxKernels, FlatDepthFp16) {
    struct Row {
        const char *what;
        std::vector<float> row;
        bool is_max;
        std::int32_t want;
    };
    std::vector<float> seventy(70, 1.0f);
    seventy[65] = 3.0f;
    // The flat depth rules in exact values: the first of two equal extremes wins, a negative and a
    // positive zero count as equal, and a NaN neither wins nor stops the later 2 from beating the
    // 1 before it.
    const Row rows[] = {
        {"1, 3, 3, 2", {1.0f, 3.0f, 3.0f, 2.0f}, true, 1},      {"70 values, the largest at 65", seventy, true, 65},
        {"argmin 0.5, -2, -2", {0.5f, -2.0f, -2.0f}, false, 1}, {"depth 3, both zeros", {-0.0f, 0.0f, -1.0f}, true, 0},
        {"NaN does not win", {1.0f, NAN, 2.0f}, true, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::uint16_t> x;
        for (float f : r.row)
            x.push_back(h(f));
        auto a = pattern(2);
        const auto d = static_cast<std::int32_t>(x.size());
        (r.is_max ? argmax_depth_flat_fp16_vexa : argmin_depth_flat_fp16_vexa)(a.data(), x.data(), 1, 1, 1, d);
        EXPECT_EQ(a[0], r.want);
        EXPECT_EQ(a[1], kUntouched);
    }
    auto rng = kernel_test::seeded_rng();
    for (std::int32_t d : {1, 3, 5, 33, 64, 65, 130})
        for (std::int32_t rows_n : {1, 2, 5, 40}) {
            std::vector<std::uint16_t> x(std::size_t(rows_n) * d);
            // The random rows include NaNs and infinities, also in channel 0. What then comes out
            // is defined here by the reference alone; the rows above pin just one NaN case.
            for (auto &v : x)
                v = random_half(rng, true);
            for (bool is_max : {true, false}) {
                auto a = pattern(rows_n + 1), b = pattern(rows_n + 1);
                (is_max ? argmax_depth_flat_fp16_vexa : argmin_depth_flat_fp16_vexa)(a.data(), x.data(), 1, rows_n, 1,
                                                                                     d);
                (is_max ? kxn::ref::argmax_depth_flat_fp16_vexa
                        : kxn::ref::argmin_depth_flat_fp16_vexa)(b.data(), x.data(), 1, rows_n, 1, d);
                ASSERT_TRUE(same(a, b)) << "depth " << d << " rows " << rows_n;
                ASSERT_EQ(a[rows_n], kUntouched) << "5 rows write 20 bytes";
            }
        }
}

TEST_P(ArgmaxKernels, TwoChannelFp16) {
    struct Pair {
        float c0, c1;
        std::int32_t is_max, want;
    };
    // Channel 1 is the answer only when it strictly beats channel 0 in the asked direction. The
    // tie 2, 2 therefore gives 0, and so does a NaN in either channel, because the comparison is
    // false.
    const Pair pairs[] = {{1, 2, 1, 1}, {2, 2, 1, 0}, {1, 2, 0, 0}, {2, 1, 0, 1}, {NAN, 1, 1, 0}, {1, NAN, 1, 0}};
    for (const Pair &p : pairs) {
        const std::uint16_t x[2] = {h(p.c0), h(p.c1)};
        std::int32_t out = kUntouched;
        argminmax_depth2_flat_fp16_vexa(&out, x, 1, p.is_max);
        EXPECT_EQ(out, p.want) << p.c0 << ", " << p.c1 << " max " << p.is_max;
    }
    // 100 rows: the results in row order, 400 bytes and not one more.
    std::vector<std::uint16_t> x(200);
    for (unsigned r = 0; r < 100; ++r) {
        // Channel 0 runs through 0, 1, 2 against a constant 1 in channel 1. Channel 1 wins in rows
        // 0, 3, 6 and so on, while the tie in row 1 and the loss in row 2 give 0. The period of 3
        // fits no power of two, so results stored out of order show.
        x[2 * r] = h(static_cast<float>(r % 3));
        x[2 * r + 1] = h(1.0f);
    }
    auto out = pattern(101), ref = pattern(101);
    argminmax_depth2_flat_fp16_vexa(out.data(), x.data(), 100, 1);
    kxn::ref::argminmax_depth2_flat_fp16_vexa(ref.data(), x.data(), 100, 1);
    for (unsigned r = 0; r < 100; ++r)
        EXPECT_EQ(out[r], r % 3 == 0 ? 1 : 0) << "row " << r;
    EXPECT_EQ(out[100], kUntouched);
    EXPECT_TRUE(same(out, ref));
}

TEST_P(ArgmaxKernels, CroutonDepthFp16) {
    auto rng = kernel_test::seeded_rng();
    using Fn = void (*)(std::int32_t *, const kxn::crouton_argminmax_params *);
    struct K {
        Fn fast, ref;
    };
    // The depth32 kernels are run on all the shapes as well, including those deeper than 32
    // channels. Each kernel is compared with the reference of the same name and not across the two
    // families.
    const K kernels[] = {{argmax_depth32_crouton_fp16_vexa, kxn::ref::argmax_depth32_crouton_fp16_vexa},
                         {argmin_depth32_crouton_fp16_vexa, kxn::ref::argmin_depth32_crouton_fp16_vexa},
                         {argmax_depth_crouton_fp16_vexa, kxn::ref::argmax_depth_crouton_fp16_vexa},
                         {argmin_depth_crouton_fp16_vexa, kxn::ref::argmin_depth_crouton_fp16_vexa}};
    for (const Dims &d : {Dims{1, 5, 13, 32}, Dims{2, 9, 7, 33}, Dims{1, 3, 5, 3}, Dims{1, 10, 6, 70}})
        for (const K &k : kernels) {
            Crouton c(2, d, {0, 0, 0, 0}, rng);
            for (std::uint32_t y = 0; y < d[1]; ++y)
                for (std::uint32_t x = 0; x < d[2]; ++x)
                    for (std::uint32_t ch = 0; ch < d[3]; ++ch)
                        c.set(0, y, x, ch, random_half(rng, true));
            // Only batch 0 is filled and viewed. In the shape with two batches the second keeps
            // its random bytes and is not part of the check.
            const auto v = c.view(0);
            const std::size_t n = std::size_t(d[1]) * d[2];
            auto a = pattern(n + 1), r = pattern(n + 1);
            k.fast(a.data(), &v);
            k.ref(r.data(), &v);
            ASSERT_TRUE(same(a, r)) << "depth " << d[3];
            ASSERT_EQ(a[n], kUntouched);
        }
    // Depth 32 and 33 agree on the same first 32 channels when channel 32 is not the largest.
    Crouton c(2, {1, 4, 6, 33}, {0, 0, 0, 0}, rng);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 6; ++x)
            for (std::uint32_t ch = 0; ch < 33; ++ch)
                c.set(0, y, x, ch, ch == 32 ? h(-100.0f) : h(static_cast<float>((ch * 7 + y * 3 + x) % 11)));
    auto v33 = c.view(0);
    auto v32 = v33;
    // Only the depth changes. The table and its block counts still describe two depth blocks per
    // place, so the depth32 kernel has to step over the second block using the counts in the view
    // and not derive them from the depth.
    v32.depth = 32;
    auto a = pattern(24), b = pattern(24);
    argmax_depth32_crouton_fp16_vexa(a.data(), &v32);
    argmax_depth_crouton_fp16_vexa(b.data(), &v33);
    EXPECT_TRUE(same(a, b));
}

// ---- the interpolation's fp16 steps ----

// Equal as fp16 results: the same bits, any NaN for a NaN, either zero for a zero (no later step tells the
// zeros apart, and the comparisons hold them equal).
bool same_half(float lane, std::uint16_t want) {
    const std::uint16_t got = Float16(lane).bits;
    // The classes are tested in this order because the exact comparison below would reject two
    // NaNs with different payloads, and zeros of opposite sign.
    if (kxn::fp16::is_nan(want)) return kxn::fp16::is_nan(got);
    if (kxn::fp16::is_zero(want)) return kxn::fp16::is_zero(got);
    // Matching bits are not enough. The lane is a float that later steps use as it is, so it must
    // already be exactly the fp16 value; a lane that still carries extra precision would convert
    // to the right bits here and yet change the next sum.
    return got == want && Float16::from_bits(got) == lane;
}

float as_float(std::uint16_t v) {
    return kxn::fp16_lanes::load16(v);
}

TEST(ArgmaxFp16Lanes, ProductsMatchFloat16EverywhereInTheRange) {
    const std::uint16_t factors[] = {0x0000u, 0x3400u, 0x3800u, 0x3A00u}; // 0, 1/4, 1/2, 3/4
    // The counter is wider than 16 bits because a 16-bit one would wrap to 0 and never reach the
    // bound. All 65536 patterns are tried against the four factors.
    for (std::uint32_t x = 0; x < 65536; ++x) {
        const auto v = static_cast<std::uint16_t>(x);
        for (std::uint16_t f : factors) {
            // The factor 3/4 has a lane function of its own, while 0, 1/4 and 1/2 share the
            // general product. Both are held to the same Float16 product.
            const float lane =
                f == 0x3A00u ? kxn::fp16_lanes::mul075(as_float(v)) : kxn::fp16_lanes::mul16(as_float(f), as_float(v));
            ASSERT_TRUE(same_half(lane, kxn::fp16::mul(f, v)))
                << std::hex << "factor 0x" << f << " times 0x" << x << ": 0x" << Float16(lane).bits << " against 0x"
                << kxn::fp16::mul(f, v);
        }
    }
}

TEST(ArgmaxFp16Lanes, SumsMatchFloat16) {
    // The seed is fixed, so the pairs tried are the same in every run.
    std::mt19937 rng(0xADD16u);
    std::uniform_int_distribution<std::uint32_t> any(0, 65535), frac(0, 0x3FF), field(0, 31), sign(0, 1);
    auto check = [](std::uint16_t a, std::uint16_t b) {
        return same_half(kxn::fp16_lanes::add16(as_float(a), as_float(b)), kxn::fp16::add(a, b));
    };
    // Every pair of exponent fields and signs with random fractions (so that operands 11 and 12 binades
    // apart, subnormal sums and overflows all occur), then random patterns.
    for (int rep = 0; rep < 40; ++rep)
        for (std::uint32_t ea = 0; ea < 32; ++ea)
            for (std::uint32_t eb = 0; eb < 32; ++eb)
                for (std::uint32_t s = 0; s < 4; ++s) {
                    // Bit 0 of `s` is the sign of `a` and bit 1 the sign of `b`, so s = 2 adds a
                    // negative `b` to a positive `a`. Exponent field 31 brings infinities and
                    // NaNs, and field 0 subnormals and zeros.
                    const auto a = static_cast<std::uint16_t>((s & 1) << 15 | ea << 10 | frac(rng));
                    const auto b = static_cast<std::uint16_t>((s >> 1) << 15 | eb << 10 | frac(rng));
                    ASSERT_TRUE(check(a, b)) << std::hex << "0x" << a << " + 0x" << b;
                }
    for (int i = 0; i < 2000000; ++i) {
        const auto a = static_cast<std::uint16_t>(any(rng)), b = static_cast<std::uint16_t>(any(rng));
        ASSERT_TRUE(check(a, b)) << std::hex << "0x" << a << " + 0x" << b;
    }
    (void)field;
    (void)sign;
}

// ---- resize and argmax ----

struct ResizeCase {
    Dims in; // 1, h, w, d
    std::uint32_t ho, wo;
    std::int32_t first_row;
};

std::vector<std::int32_t> resize(bool fast, const Crouton &c, const ResizeCase &rc,
                                 const std::vector<std::int32_t> &flags) {
    auto out = pattern(std::size_t(rc.ho) * rc.wo + 1);
    const auto in = c.view(0);
    // The first parameter block carries just the output width and height; its table is null and
    // its other fields are zero. The input shape comes from the view of batch 0.
    kxn::crouton_argminmax_params op{nullptr, 0, 0, rc.wo, rc.ho, 0};
    (fast ? argmax_resize_bilinear_depth_fp16_vexa
          : kxn::ref::argmax_resize_bilinear_depth_fp16_vexa)(&op, out.data(), &in, flags.data(), rc.first_row);
    return out;
}

std::size_t flag_count(const ResizeCase &rc) {
    // There is one flag for each group of 4 output rows and chunk of 32 output columns, with
    // partial ones rounded up. An output of 36 x 44 needs 9 * 2 = 18 flags. They are stored with
    // the chunks of one row group next to each other.
    return std::size_t((rc.ho + 3) / 4) * ((rc.wo + 31) / 32);
}

TEST_P(ArgmaxKernels, ResizeMatchesReference) {
    auto rng = kernel_test::seeded_rng();
    const ResizeCase cases[] = {
        {{1, 9, 11, 21}, 36, 44, 0}, {{1, 5, 8, 32}, 20, 32, 0}, {{1, 12, 9, 1}, 17, 30, 3},
        {{1, 6, 13, 7}, 24, 50, 0},  {{1, 3, 2, 5}, 12, 8, 0},   {{1, 4, 1, 3}, 13, 4, 0},
    };
    for (const ResizeCase &rc : cases)
        for (int spread = 0; spread < 3; ++spread) {
            SCOPED_TRACE("input " + std::to_string(rc.in[1]) + "x" + std::to_string(rc.in[2]) + "x" +
                         std::to_string(rc.in[3]) + " values " + std::to_string(spread));
            Crouton c(2, rc.in, {0, 0, 0, 0}, rng);
            for (std::uint32_t y = 0; y < rc.in[1]; ++y)
                for (std::uint32_t x = 0; x < rc.in[2]; ++x)
                    for (std::uint32_t ch = 0; ch < rc.in[3]; ++ch) {
                        // Close logits, then every fp16 class (subnormal steps, near-overflow sums), then NaN and
                        // infinities too.
                        const std::uint16_t v = spread == 0 ? h(std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng))
                                                            : random_half(rng, spread == 2);
                        c.set(0, y, x, ch, v);
                    }
            // A flag of -1 asks for the interpolation, and a value from 0 up fills the area with
            // that value. Every third flag is a fill, so computed and filled areas alternate. The
            // fill value is not tied to the depth: the case with one channel uses 3.
            std::vector<std::int32_t> flags(flag_count(rc), -1);
            for (std::size_t i = 0; i < flags.size(); i += 3)
                flags[i] = static_cast<std::int32_t>(i % 5);
            ASSERT_TRUE(same(resize(true, c, rc, flags), resize(false, c, rc, flags)));
        }
}

TEST_P(ArgmaxKernels, ResizeRows) {
    auto rng = kernel_test::seeded_rng();
    // d = 2, channel 1 larger at the left column and channel 0 at the right: the four output columns between
    // them go 1, 1, 0 (a tie at the middle: the lower channel), 0.
    {
        const ResizeCase rc{{1, 2, 2, 2}, 8, 8, 0};
        Crouton c(2, rc.in, {0, 0, 0, 0}, rng);
        for (std::uint32_t y = 0; y < 2; ++y) {
            c.set(0, y, 0, 0, h(0.0f));
            c.set(0, y, 0, 1, h(4.0f));
            c.set(0, y, 1, 0, h(4.0f));
            c.set(0, y, 1, 1, h(0.0f));
        }
        const std::vector<std::int32_t> flags(flag_count(rc), -1);
        const auto out = resize(true, c, rc, flags);
        for (std::uint32_t y = 0; y < 8; ++y) {
            // Going from the left column to the right, channel 0 has 0, 1, 2, 3 and channel 1 has
            // 4, 3, 2, 1, so the tie at column 2 goes to channel 0. Columns 4 to 7 interpolate the
            // right pixel with itself, 4 against 0. Both input rows are equal, so the vertical
            // step changes nothing.
            const std::int32_t want[8] = {1, 1, 0, 0, 0, 0, 0, 0};
            for (std::uint32_t x = 0; x < 8; ++x)
                EXPECT_EQ(out[y * 8 + x], want[x]) << "row " << y << " column " << x;
        }
        EXPECT_EQ(out[64], kUntouched);
    }
    // The edge: the last rows and columns interpolate the last pixel with itself and repeat its argmax; a
    // flag of 3 fills only the valid columns of its shorter last chunk; nothing past Ho rows.
    {
        const ResizeCase rc{{1, 3, 10, 6}, 10, 40, 0};
        Crouton c(2, rc.in, {0, 0, 0, 0}, rng);
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 10; ++x)
                for (std::uint32_t ch = 0; ch < 6; ++ch)
                    c.set(0, y, x, ch, h(ch == (y * 10 + x) % 6 ? 8.0f : static_cast<float>(ch) / 4));
        std::vector<std::int32_t> flags(flag_count(rc), -1); // 3 row groups x 2 chunks
        // Flag 1 belongs to row group 0 and chunk 1, that is rows 0 to 3 and columns 32 to 39.
        // Without it, the output at row 0, column 32 would be the winner of pixel (0, 8), which is
        // channel 8 % 6 = 2, so the 3 expected below shows the fill.
        flags[1] = 3;
        const auto out = resize(true, c, rc, flags);
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 32; x < 40; ++x)
                EXPECT_EQ(out[y * 40 + x], 3) << "flagged row " << y << " column " << x;
        // Rows 8 and 9 (group 2) read rows 2 and min(3, 2) = 2; columns 36 to 39 columns 9 and 9.
        for (std::uint32_t y = 8; y < 10; ++y)
            for (std::uint32_t x = 36; x < 40; ++x)
                EXPECT_EQ(out[y * 40 + x], static_cast<std::int32_t>((2 * 10 + 9) % 6)) << "edge " << y << ", " << x;
        EXPECT_EQ(out[400], kUntouched);
        EXPECT_TRUE(same(out, resize(false, c, rc, flags)));
    }
}

// Inputs at the bounds of the wide resize form, against the reference. Two channels whose corners differ in
// the last bit (channel 1 the neighbour of channel 0) tie or split at each output by the exact rounding of
// every step, so that one step rounded otherwise changes the answers: magnitudes around 2^-10 (the form's
// smallest corner value) down to subnormals and zeros of both signs, whose steps produce subnormal
// results; magnitudes around 2^14 (its largest) up to sums that overflow. Then sums of a power of two and
// a value 12 binades below it, which Float16 keeps at the power of two where rounding would not: channel 1
// at 2^e and 2^e - 3 ulp in turn, against channel 0 at the fp16 value just below 2^e; and the same in the
// vertical sums: channel 1 at 2^e on even rows and -1.5 x 2^(e-12) on odd ones, channel 0 at the value just
// below 2^e and 0, so that halfway between the rows channel 1 wins by the rule and ties without it.
TEST_P(ArgmaxKernels, ResizeWideFormBounds) {
    auto rng = kernel_test::seeded_rng();
    const ResizeCase rc{{1, 4, 16, 2}, 16, 64, 0};
    // The zeros of both signs, 2^-10 with the value just below it and its negative, 2^14 with the
    // value just above it, and the smallest subnormal. They put corners exactly on the bounds and
    // one step to either side.
    const std::uint16_t special[] = {0x0000u, 0x8000u, 0x1400u, 0x13FFu, 0x9400u, 0x7400u, 0x7401u, 0x0001u};
    for (int set = 0; set < 4; ++set)
        for (int rep = 0; rep < 20; ++rep) {
            SCOPED_TRACE("values " + std::to_string(set));
            Crouton c(2, rc.in, {0, 0, 0, 0}, rng);
            // These exponents matter for sets 0 and 1 only, since sets 2 and 3 build their bits
            // directly. Set 1 goes up to 2^16.5, which is above the largest finite fp16 value
            // 65504.
            std::uniform_real_distribution<float> expo(set == 0 ? -17.0f : 12.0f, set == 0 ? -7.0f : 16.5f);
            for (std::uint32_t y = 0; y < rc.in[1]; ++y)
                for (std::uint32_t x = 0; x < rc.in[2]; ++x) {
                    if (set == 3) {
                        // Four neighbouring columns share one exponent, so most horizontal steps
                        // meet equal corners and the vertical sums decide the result. Over the 20
                        // repetitions `rep` moves each of the 12 exponents across the columns.
                        const int e = static_cast<int>((x / 4 + rep) % 12) + 2; // 2^2 .. 2^13
                        const auto pow2 = static_cast<std::uint16_t>((e + 15) << 10);
                        // The exponent field e + 3 is 12 below that of 2^e, and 0x200 sets half
                        // the fraction, which gives the factor 1.5. For e = 2 this is -1.5 x 2^-10
                        // against 4.
                        const auto tiny = static_cast<std::uint16_t>(0x8000u | (e + 3) << 10 | 0x200u);
                        c.set(0, y, x, 0, y % 2 ? 0u : pow2 - 1u);
                        c.set(0, y, x, 1, y % 2 ? tiny : pow2);
                        continue;
                    }
                    if (set == 2) {
                        const int e = static_cast<int>((x / 2 + rep) % 16) - 5; // 2^-5 .. 2^10
                        const auto pow2 = static_cast<std::uint16_t>((e + 15) << 10);
                        // Odd rows are negated. There the larger magnitude is the smaller value,
                        // so the order of the two channels flips from row to row and the vertical
                        // steps run through zero.
                        const std::uint16_t sign = y % 2 ? 0x8000u : 0u;
                        c.set(0, y, x, 0, static_cast<std::uint16_t>((pow2 - 1) | sign));
                        c.set(0, y, x, 1, static_cast<std::uint16_t>((x % 2 ? pow2 - 3 : pow2) | sign));
                        continue;
                    }
                    const std::uint16_t v =
                        rng() % 8 == 0 ? special[rng() % 8] : h(std::exp2(expo(rng)) * (rng() % 2 ? 1.0f : -1.0f));
                    c.set(0, y, x, 0, v);
                    // Flipping the last bit gives the neighbouring fp16 pattern, above or below
                    // depending on that bit. A zero becomes the smallest subnormal of the same
                    // sign, so even there the channels differ in bits.
                    c.set(0, y, x, 1, static_cast<std::uint16_t>(v ^ 1u));
                }
            const std::vector<std::int32_t> flags(flag_count(rc), -1);
            ASSERT_TRUE(same(resize(true, c, rc, flags), resize(false, c, rc, flags)));
        }
}

// The channels the wide form skips in a cell: only those whose largest corner is below the largest of the
// channels' smallest corners (M). A channel whose largest corner equals M stays, before or after the
// channel that holds M, and wins the output where the two tie; one just below M never wins. Columns 0 .. 8
// of two rows, set per channel by (row, column); the one marked output (row 0, column 16: the corner at row
// 0, column 4) against the exact answer, every other output against `rest`, and all against the reference.
TEST_P(ArgmaxKernels, ResizeSkipsOnlyChannelsThatCannotWin) {
    auto rng = kernel_test::seeded_rng();
    struct Row {
        const char *name;
        std::uint32_t d;
        float (*value)(std::uint32_t ch, std::uint32_t y, std::uint32_t x);
        std::int32_t marked, rest;
    };
    // The first two rows tie at the marked corner, with M held by the later channel: 1 against 1
    // gives channel 0, so it must not have been skipped. In the third row channel 1 is one fp16
    // step above 1 and wins throughout. In the last row channel 2 stays at 3 and the others never
    // exceed 10 / 4 - 1.25 = 1.25, so both can be skipped in every cell.
    const Row rows[] = {
        {"an earlier channel's largest corner equal to M", 2,
         [](std::uint32_t ch, std::uint32_t y, std::uint32_t x) { return ch == 0 || (y == 0 && x == 4) ? 1.0f : 2.0f; },
         0, 1},
        {"a later channel holds M", 2,
         [](std::uint32_t ch, std::uint32_t y, std::uint32_t x) {
             return ch == 1 || (y == 0 && x == 4) ? 1.0f : -1.0f;
         },
         0, 1},
        {"largest corners just below M", 3,
         [](std::uint32_t ch, std::uint32_t, std::uint32_t) { return ch == 1 ? 1.0009765625f : 1.0f; }, 1, 1},
        {"one channel above the others in every cell", 3,
         [](std::uint32_t ch, std::uint32_t y, std::uint32_t x) {
             return ch == 2 ? 3.0f : static_cast<float>((y * 7 + x * 3 + ch) % 11) / 4.0f - 1.25f;
         },
         2, 2},
    };
    const ResizeCase rc{{1, 2, 9, 3}, 8, 36, 0};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ResizeCase r = rc;
        // The depth is set on the copy before the Crouton is built, because its shape and the
        // depth in its view both come from these dims.
        r.in[3] = row.d;
        Crouton c(2, r.in, {0, 0, 0, 0}, rng);
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < 9; ++x)
                for (std::uint32_t ch = 0; ch < row.d; ++ch)
                    c.set(0, y, x, ch, h(row.value(ch, y, x)));
        const std::vector<std::int32_t> flags(flag_count(r), -1);
        const auto out = resize(true, c, r, flags);
        // The output is 4 times the input in each direction, so output row 0, column 16 falls
        // exactly on the input corner (0, 4) with no share of its neighbours. One column further,
        // channel 1 of the first row is already 0.75 * 1 + 0.25 * 2 = 1.25 and beats the 1 of
        // channel 0.
        for (std::uint32_t y = 0; y < r.ho; ++y)
            for (std::uint32_t x = 0; x < r.wo; ++x)
                EXPECT_EQ(out[y * r.wo + x], y == 0 && x == 16 ? row.marked : row.rest)
                    << "row " << y << " column " << x;
        EXPECT_TRUE(same(out, resize(false, c, r, flags)));
    }
}

} // namespace
