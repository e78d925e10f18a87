// The reduce-sum kernels against their scalar references, bit for bit, on awkward extents: partial block
// rows, columns and depth chunks with random codes in the padding (which must not count), many batches of
// the largest code, random words. Output buffers start filled with a pattern, so that the bytes a kernel
// must leave alone are compared too.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kernel_test_util.h"
#include "reduce/reduce.h"

namespace {

KERNEL_TARGET_SUITE(ReduceKernels);

using Dims = std::vector<std::uint32_t>;

// A crouton of valid extents d (pad offsets 0), every byte of its blocks random.
struct Crouton {
    // Height, width and depth extents counted in blocks. A block is 2048 bytes, 8 rows by bw
    // columns by 32 depth codes: 8 x 8 x 32 one-byte codes or 8 x 4 x 32 two-byte ones.
    unsigned bw, hb, wb, db;
    // Owns the storage. The table and the view hold raw pointers into it, so it must not be
    // resized once they are built, and a copied Crouton would still refer to the blocks of the one
    // it came from.
    std::vector<std::uint8_t> bytes;
    std::vector<void *> table;
    kxn::CroutonView view{};
    std::uint32_t batch_blocks = 0;

    // An elem of 1 gives the 8-column block, and any other value is laid out as two-byte codes.
    // The generator is drawn from only when random is set, so a pattern-filled Crouton leaves the
    // test's random sequence where it was.
    Crouton(const Dims &d, unsigned elem, std::mt19937 &rng, bool random, std::uint8_t fill = 0xA5) {
        bw = elem == 1 ? 8 : 4;
        // Each extent rounds up to whole blocks. {3, 9, 13, 40} with one-byte codes gives hb 2, wb
        // 2 and db 2, so 8 blocks a batch and 24 in all; with two-byte codes wb is 4 and a batch
        // takes 16.
        hb = (d[1] + 7) / 8;
        wb = (d[2] + bw - 1) / bw;
        db = (d[3] + 31) / 32;
        batch_blocks = hb * wb * db;
        const std::size_t blocks = std::size_t(d[0]) * batch_blocks;
        // The 128 spare bytes leave room for moving the first block up to an aligned address, a
        // shift of at most 127.
        bytes.resize(blocks * 2048 + 128);
        std::uniform_int_distribution<int> u(0, 255);
        for (auto &b : bytes)
            b = random ? static_cast<std::uint8_t>(u(rng)) : fill;
        // Blocks 128-byte aligned, as the tensors hand them out.
        auto base = reinterpret_cast<std::uintptr_t>(bytes.data());
        // Rounds up to the next multiple of 128, and an address already on one stays put. Blocks
        // are 2048 bytes apart, so aligning the first aligns them all.
        base = (base + 127) & ~std::uintptr_t(127);
        for (std::size_t i = 0; i < blocks; ++i)
            table.push_back(reinterpret_cast<void *>(base + i * 2048));
        // The counts db and wb * db are those of one block column and one block row, which lets a
        // kernel walk the table. The valid extents go with them because the block counts alone do
        // not tell where padding starts.
        view = {table.data(), db, wb * db, d[2], d[1], d[3]};
    }
    // The blocks' bytes in table order.
    std::vector<std::uint8_t> blocks() const {
        // Copies whole blocks, padding included, and leaves out the alignment slack. Two Croutons
        // of equal extents can then be compared although their storage starts at different
        // addresses.
        std::vector<std::uint8_t> v;
        for (void *p : table)
            v.insert(v.end(), static_cast<const std::uint8_t *>(p), static_cast<const std::uint8_t *>(p) + 2048);
        return v;
    }
    // Overwrites padding as well as valid codes, and keeps the table and the view as they are.
    void fill_all(std::uint8_t v) {
        for (void *p : table)
            std::memset(p, v, 2048);
    }
};

// One reduction over the axes in mask, in its fast and reference forms. The two share a signature,
// so a test can pass both the same arguments apart from the output.
struct CaseKernel {
    unsigned mask;
    bool wide;
    void (*fast)(const kxn::CroutonView *, const kxn::CroutonView *, std::uint32_t, std::uint32_t, std::uint32_t,
                 std::uint32_t, std::uint32_t);
    void (*ref)(const kxn::CroutonView *, const kxn::CroutonView *, std::uint32_t, std::uint32_t, std::uint32_t,
                std::uint32_t, std::uint32_t);
};

// Mask 2 reduces height, 4 width, 6 both and 8 depth. Mask 1, the batch, is absent because its
// kernels also take the output's row and depth block counts and so do not fit these function
// pointers.
const CaseKernel kCaseKernels[] = {
    {2, false, vexa_reduce_sum_u8_case_2, kxn::ref::vexa_reduce_sum_u8_case_2},
    {4, false, vexa_reduce_sum_u8_case_4, kxn::ref::vexa_reduce_sum_u8_case_4},
    {6, false, vexa_reduce_sum_u8_case_6, kxn::ref::vexa_reduce_sum_u8_case_6},
    {8, false, vexa_reduce_sum_u8_case_8, kxn::ref::vexa_reduce_sum_u8_case_8},
    {2, true, vexa_reduce_sum_u16_case_2, kxn::ref::vexa_reduce_sum_u16_case_2},
    {4, true, vexa_reduce_sum_u16_case_4, kxn::ref::vexa_reduce_sum_u16_case_4},
    {6, true, vexa_reduce_sum_u16_case_6, kxn::ref::vexa_reduce_sum_u16_case_6},
    {8, true, vexa_reduce_sum_u16_case_8, kxn::ref::vexa_reduce_sum_u16_case_8},
};

// Chosen around the block size of 8 rows, 8 or 4 columns and 32 depth codes. {1, 8, 8, 32} fills
// one-byte blocks exactly, {2, 1, 1, 1} is nearly all padding, and {2, 17, 4, 33} has a single row
// and a single depth code in its last blocks.
const Dims kExtents[] = {{3, 9, 13, 40}, {1, 8, 8, 32}, {2, 1, 1, 1}, {1, 5, 3, 70}, {2, 17, 4, 33}};

// Gives the output extents: an axis whose bit is set shrinks to 1 and the others stay. Bit 0 is
// the batch and bit 3 the depth, so mask 6 turns {3, 9, 13, 40} into {3, 1, 1, 40}. The fp16
// crouton tests number the bits the other way round, with 8 for the batch.
Dims keep(const Dims &d, unsigned mask) {
    Dims o = d;
    for (unsigned a = 0; a < 4; ++a)
        if ((mask >> a) & 1) o[a] = 1;
    return o;
}

// Returns the scale word and hands the offset word back through the reference. n is the number of
// codes summed into one output and must not be 0, since the ratio is divided by it.
std::uint32_t random_words(std::mt19937 &rng, bool wide, std::uint32_t n, std::uint32_t &offset_word) {
    std::uniform_int_distribution<std::int32_t> off(0, wide ? 65535 : 255);
    offset_word = kxn::reduce_offset_word(off(rng), off(rng));
    // Dividing by n makes the drawn factor, 0.05 to 4, apply to the mean and not to the sum, so
    // its range means the same for a reduction of 3 codes as for one of thousands.
    const float ratio = std::uniform_real_distribution<float>(0.05f, 4.0f)(rng) / static_cast<float>(n);
    return kxn::reduce_scale_word(ratio, n, wide);
}

TEST_P(ReduceKernels, CroutonCasesMatchReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const CaseKernel &k : kCaseKernels)
        for (const Dims &d : kExtents) {
            const unsigned elem = k.wide ? 2 : 1;
            // The padding is random too, so a kernel that counted it would differ from a reference
            // that does not.
            Crouton in(d, elem, rng, true);
            const Dims od = keep(d, k.mask);
            Crouton a(od, elem, rng, false), b(od, elem, rng, false);
            // The product of the reduced extents, taken from the valid sizes and not from the
            // blocks: mask 6 on {3, 9, 13, 40} gives 9 x 13 = 117.
            std::uint32_t n = 1;
            for (unsigned x = 0; x < 4; ++x)
                if ((k.mask >> x) & 1) n *= d[x];
            std::uint32_t ow;
            const std::uint32_t sw = random_words(rng, k.wide, n, ow);
            k.fast(&a.view, &in.view, d[0], a.batch_blocks, in.batch_blocks, ow, sw);
            k.ref(&b.view, &in.view, d[0], b.batch_blocks, in.batch_blocks, ow, sw);
            // Compares every byte of every output block. Both outputs began with the same fill, so
            // a stray write into padding by just one form shows up as well.
            EXPECT_EQ(a.blocks(), b.blocks()) << "mask " << k.mask << " wide " << k.wide << " dims " << d[0] << "x"
                                              << d[1] << "x" << d[2] << "x" << d[3];
        }
}

TEST_P(ReduceKernels, CroutonCasesHoldLargeSums) {
    // Many blocks of the largest code, averaged at the exact ratio: a narrow partial that wrapped would give
    // a smaller mean than the reference's.
    std::mt19937 rng = kernel_test::seeded_rng();
    // With mask 6 an output sums 41 x 43 = 1763 codes. At 255 each that is 449565, far beyond 16
    // bits; at 65535 each it is 115538205, which still fits 32.
    const Dims d = {2, 41, 43, 70};
    for (const CaseKernel &k : kCaseKernels) {
        const unsigned elem = k.wide ? 2 : 1;
        // Bytes of 0xFF read as 255 or as 65535, the largest code at either element size.
        Crouton in(d, elem, rng, false, 0xFF);
        const Dims od = keep(d, k.mask);
        Crouton a(od, elem, rng, false), b(od, elem, rng, false);
        std::uint32_t n = 1;
        for (unsigned x = 0; x < 4; ++x)
            if ((k.mask >> x) & 1) n *= d[x];
        // Zero offsets and a ratio of 1/n ask for the plain mean of equal codes, so a lost carry
        // is not hidden by a shift or by a different scale.
        const std::uint32_t ow = kxn::reduce_offset_word(0, 0), sw = kxn::reduce_scale_word(1.0f / float(n), n, k.wide);
        k.fast(&a.view, &in.view, d[0], a.batch_blocks, in.batch_blocks, ow, sw);
        k.ref(&b.view, &in.view, d[0], b.batch_blocks, in.batch_blocks, ow, sw);
        EXPECT_EQ(a.blocks(), b.blocks()) << "mask " << k.mask << " wide " << k.wide;
    }
}

// Covers the kernels that reduce the batch axis alone. With 128 batches of 255 a one-byte sum
// reaches 32640, close under the signed 16-bit limit of 32767.
TEST_P(ReduceKernels, BatchCaseMatchesReferenceAndHoldsLargeSums) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const bool wide : {false, true})
        for (const Dims &d : {Dims{3, 9, 13, 40}, Dims{128, 1, 8, 32}, Dims{1, 3, 2, 5}}) {
            const unsigned elem = wide ? 2 : 1;
            Crouton in(d, elem, rng, true);
            if (d[0] == 128) in.fill_all(0xFF); // 128 batches of the largest code
            // Only the batch extent changes, so the output has the same blocks per batch as the
            // input. That is why its own row and depth block counts can be passed on for both.
            const Dims od = keep(d, 1);
            Crouton a(od, elem, rng, false), b(od, elem, rng, false);
            std::uint32_t ow;
            const std::uint32_t sw = random_words(rng, wide, d[0], ow);
            auto fast = wide ? vexa_reduce_sum_u16_case_1 : vexa_reduce_sum_u8_case_1;
            auto ref = wide ? kxn::ref::vexa_reduce_sum_u16_case_1 : kxn::ref::vexa_reduce_sum_u8_case_1;
            fast(&a.view, &in.view, d[0], a.view.row_blocks, a.view.depth_blocks, in.batch_blocks, ow, sw);
            ref(&b.view, &in.view, d[0], b.view.row_blocks, b.view.depth_blocks, in.batch_blocks, ow, sw);
            EXPECT_EQ(a.blocks(), b.blocks()) << "wide " << wide << " batches " << d[0];
            if (d[0] == 128 && !wide) {
                // 32640 at ratio 1 with offsets 0: M = 32767 scales it to 32639, clamped to 255; at a ratio of
                // 1/128 it is 255 (the exact mean) or one below.
                Crouton c(od, 1, rng, false);
                // The comparisons above only show that two forms agree. This one holds the
                // reference to a known mean, so an error common to both forms would not go
                // unnoticed.
                kxn::ref::vexa_reduce_sum_u8_case_1(&c.view, &in.view, 128, c.view.row_blocks, c.view.depth_blocks,
                                                    in.batch_blocks, 0, kxn::reduce_scale_word(1.0f / 128, 128, false));
                const auto *p = static_cast<const std::uint8_t *>(c.table[0]);
                EXPECT_GE(p[0], 254);
            }
        }
}

TEST_P(ReduceKernels, DepthSumMatchesReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    // The kernel is given no batch count, so every case has one batch. A depth of 40 crosses from
    // one 32-code chunk into the next, and the others stay within a single partial chunk.
    for (const Dims &d : {Dims{1, 9, 13, 4}, Dims{1, 9, 13, 1}, Dims{1, 3, 5, 40}, Dims{1, 8, 16, 3}}) {
        Crouton in(d, 1, rng, true);
        // The output is a plain array, one byte for each height and width position, with no block
        // padding.
        const std::size_t n = std::size_t(d[1]) * d[2];
        std::vector<std::uint8_t> a(n + 64, 0xA5), b(n + 64, 0xA5);
        std::uint32_t ow;
        const std::uint32_t sw = random_words(rng, false, d[3], ow);
        vexa_reducesum_depth_u8(a.data(), &in.view, ow, sw);
        kxn::ref::vexa_reducesum_depth_u8(b.data(), &in.view, ow, sw);
        EXPECT_EQ(a, b) << "depth " << d[3];
        // Equality of a and b would also hold if both forms wrote too far, so the guard is checked
        // against the fill itself.
        for (std::size_t i = n; i < a.size(); ++i)
            ASSERT_EQ(a[i], 0xA5) << "byte " << i << " after the output";
    }
}

TEST_P(ReduceKernels, FlatKernelsMatchReferenceAndWriteEachOutputOnce) {
    std::mt19937 rng = kernel_test::seeded_rng();
    // The input is a dense view of these extents. k, ored and ired are summed away, while outer,
    // middle and inner remain as the output.
    struct Case {
        std::int32_t k, outer, ored, middle, ired, inner;
        int fill = -1; // every code this value; random codes when negative
    };
    // rows with 35 and 40 outputs of 200-code rows, a flat view of inner count 130, odd reduction counts;
    // rows long enough that partial sums are folded more than once, of random and of the largest codes;
    // 195 one-row outputs of 37 codes, more than the rows summed at a time.
    const Case cases[] = {{1, 7, 1, 5, 200, 1},        {1, 8, 1, 5, 200, 1},       {1, 1, 3, 4, 5, 130},
                          {1, 1, 2, 3, 3, 64},         {2, 3, 4, 5, 6, 1},         {1, 2, 3, 2, 1, 7},
                          {1, 0, 3, 2, 2, 1},          {1, 1, 3, 0, 2, 5},         {1, 1, 1, 2, 16429, 1},
                          {1, 1, 1, 2, 16429, 1, 255}, {1, 1, 2, 3, 8225, 1, 255}, {1, 65, 1, 3, 37, 1}};
    for (const bool wide : {false, true})
        for (const Case &c : cases) {
            // Zero outer or middle counts give no outputs, and the kernels must then leave the
            // whole buffer alone.
            const std::size_t outs = std::size_t(std::max(c.outer, 0)) * std::max(c.middle, 0) * c.inner;
            // Each output takes k * ored * ired codes: {2, 3, 4, 5, 6, 1} has 15 outputs of 48
            // codes, so 720. The extra element keeps the input from being empty when there are no
            // outputs.
            const std::size_t ins = outs * c.k * c.ored * c.ired + 1;
            std::uniform_int_distribution<std::uint32_t> u(0, wide ? 65535 : 255);
            std::vector<std::uint16_t> in16(ins);
            std::vector<std::uint8_t> in8(ins);
            for (std::size_t i = 0; i < ins; ++i) {
                in16[i] = static_cast<std::uint16_t>(c.fill < 0 ? u(rng) : std::uint32_t(c.fill));
                in8[i] = static_cast<std::uint8_t>(in16[i]);
            }
            std::uint32_t ow;
            const std::uint32_t sw = random_words(rng, wide, std::uint32_t(c.k * c.ored * c.ired), ow);
            // Chooses the kernel family. The rows forms have no inner argument and so need inner
            // to be 1, which also holds for the one case with k above 1.
            const bool rows = c.inner == 1;
            const std::string what = "wide " + std::to_string(wide) + " outer " + std::to_string(c.outer) + " inner " +
                                     std::to_string(c.inner);
            if (wide) {
                std::vector<std::uint16_t> a(outs + 64, 0xA5A5), b(outs + 64, 0xA5A5);
                if (c.k != 1) {
                    vexa_reduce_sum_rows_5d_u16(a.data(), in16.data(), c.k, c.outer, c.ored, c.middle, c.ired, ow, sw);
                    kxn::ref::vexa_reduce_sum_rows_5d_u16(b.data(), in16.data(), c.k, c.outer, c.ored, c.middle, c.ired,
                                                          ow, sw);
                } else if (rows) {
                    vexa_reduce_sum_rows_u16(a.data(), in16.data(), c.outer, c.ored, c.middle, c.ired, ow, sw);
                    kxn::ref::vexa_reduce_sum_rows_u16(b.data(), in16.data(), c.outer, c.ored, c.middle, c.ired, ow,
                                                       sw);
                } else {
                    vexa_reduce_sum_5d_u16(a.data(), in16.data(), c.outer, c.ored, c.middle, c.ired, c.inner, ow, sw);
                    kxn::ref::vexa_reduce_sum_5d_u16(b.data(), in16.data(), c.outer, c.ored, c.middle, c.ired, c.inner,
                                                     ow, sw);
                }
                EXPECT_EQ(a, b) << what;
                for (std::size_t i = outs; i < a.size(); ++i)
                    ASSERT_EQ(a[i], 0xA5A5) << what << ": element " << i << " after the output";
            } else {
                std::vector<std::uint8_t> a(outs + 64, 0xA5), b(outs + 64, 0xA5);
                if (c.k != 1) {
                    vexa_reduce_sum_rows_5d_u8(a.data(), in8.data(), c.k, c.outer, c.ored, c.middle, c.ired, ow, sw);
                    kxn::ref::vexa_reduce_sum_rows_5d_u8(b.data(), in8.data(), c.k, c.outer, c.ored, c.middle, c.ired,
                                                         ow, sw);
                } else if (rows) {
                    vexa_reduce_sum_rows_u8(a.data(), in8.data(), c.outer, c.ored, c.middle, c.ired, ow, sw);
                    kxn::ref::vexa_reduce_sum_rows_u8(b.data(), in8.data(), c.outer, c.ored, c.middle, c.ired, ow, sw);
                } else {
                    vexa_reduce_sum_5d_u8(a.data(), in8.data(), c.outer, c.ored, c.middle, c.ired, c.inner, ow, sw);
                    kxn::ref::vexa_reduce_sum_5d_u8(b.data(), in8.data(), c.outer, c.ored, c.middle, c.ired, c.inner,
                                                    ow, sw);
                }
                EXPECT_EQ(a, b) << what;
                for (std::size_t i = outs; i < a.size(); ++i)
                    ASSERT_EQ(a[i], 0xA5) << what << ": byte " << i << " after the output";
                // The flat form takes the same arguments as the 5d one, here with outer fixed at
                // 1, so on such a view both must give the same buffer, guard included.
                if (c.outer == 1 && !rows) {
                    std::vector<std::uint8_t> f(outs + 64, 0xA5);
                    vexa_reduce_sum_flat_u8(f.data(), in8.data(), 1, c.ored, c.middle, c.ired, c.inner, ow, sw);
                    EXPECT_EQ(f, a) << what << ": the rank-4 flat form";
                }
            }
        }
}

// --- every kernel of the family's list against its reference, on every target ---

// One call of any kernel of the list: the input crouton of its element size (extents d), the flat input and
// its view counts, and what the words are made of; each kernel builds its words for its own count of codes per
// output. The crouton kernels write into blocks of their own (128-byte aligned, pattern-filled), handed back
// whole in table order.
struct ReduceCall {
    Dims d;
    const Crouton *in8, *in16;
    const void *flat;
    std::int32_t k, outer, ored, middle, ired, inner;
    float ratio;
    std::int32_t in_off, out_off;
};
// The offsets are drawn once over the 16-bit range and folded into the code range of each kernel:
// 300 becomes 300 % 256 = 44 for one-byte codes and stays 300 for two-byte ones.
std::uint32_t offsets_of(const ReduceCall &c, bool wide) {
    const std::int32_t top = wide ? 65535 : 255;
    return kxn::reduce_offset_word(c.in_off % (top + 1), c.out_off % (top + 1));
}
// The overloads of reduce_call are told apart by the kernel's function type. This one takes the
// batch kernels, whose list has the two extra block counts.
template <class T>
void reduce_call(void (*f)(const kxn::CroutonView *, const kxn::CroutonView *, std::uint32_t, std::uint32_t,
                           std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t),
                 void *out, const ReduceCall &c) {
    constexpr bool wide = sizeof(T) == 2;
    // Needed only to satisfy the constructor, which draws nothing for a pattern fill.
    std::mt19937 unused;
    const Crouton &in = wide ? *c.in16 : *c.in8;
    Crouton o(keep(c.d, 1), sizeof(T), unused, false);
    f(&o.view, &in.view, c.d[0], o.view.row_blocks, o.view.depth_blocks, in.batch_blocks, offsets_of(c, wide),
      kxn::reduce_scale_word(c.ratio / float(c.d[0]), c.d[0], wide));
    const auto b = o.blocks();
    // The caller's buffer must hold all the output blocks. EveryKernelMatchesItsReference sizes it
    // from the same extents, so the rounding there and in Crouton has to stay in step.
    std::memcpy(out, b.data(), b.size());
}
// The case kernels name the axes they reduce: the mask in the name's last digit.
template <class T>
void reduce_call(void (*f)(const kxn::CroutonView *, const kxn::CroutonView *, std::uint32_t, std::uint32_t,
                           std::uint32_t, std::uint32_t, std::uint32_t),
                 void *out, const ReduceCall &c, unsigned mask) {
    constexpr bool wide = sizeof(T) == 2;
    std::mt19937 unused;
    const Crouton &in = wide ? *c.in16 : *c.in8;
    Crouton o(keep(c.d, mask), sizeof(T), unused, false);
    std::uint32_t n = 1;
    for (unsigned x = 0; x < 4; ++x)
        if ((mask >> x) & 1) n *= c.d[x];
    f(&o.view, &in.view, c.d[0], o.batch_blocks, in.batch_blocks, offsets_of(c, wide),
      kxn::reduce_scale_word(c.ratio / float(n), n, wide));
    const auto b = o.blocks();
    std::memcpy(out, b.data(), b.size());
}
// The depth kernel writes its dense bytes straight into out. T plays no part in its signature and
// is kept so that reduce_erased can call every overload alike.
template <class T>
void reduce_call(void (*f)(std::uint8_t *, const kxn::CroutonView *, std::uint32_t, std::uint32_t), void *out,
                 const ReduceCall &c) {
    f(static_cast<std::uint8_t *>(out), &c.in8->view, offsets_of(c, false),
      kxn::reduce_scale_word(c.ratio / float(c.d[3]), c.d[3], false));
}
// The flat and the rows_5d kernels have the same type but give their five counts different
// meanings: k leads in one and inner ends the other. Overload resolution cannot separate them,
// hence the flag.
template <class T>
void reduce_call(void (*f)(T *, const T *, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                           std::uint32_t, std::uint32_t),
                 void *out, const ReduceCall &c, bool rows_5d) {
    constexpr bool wide = sizeof(T) == 2;
    const auto n = static_cast<std::uint32_t>(rows_5d ? c.k * c.ored * c.ired : c.ored * c.ired);
    const std::uint32_t ow = offsets_of(c, wide), sw = kxn::reduce_scale_word(c.ratio / float(n), n, wide);
    if (rows_5d)
        f(static_cast<T *>(out), static_cast<const T *>(c.flat), c.k, c.outer, c.ored, c.middle, c.ired, ow, sw);
    else
        f(static_cast<T *>(out), static_cast<const T *>(c.flat), c.outer, c.ored, c.middle, c.ired, c.inner, ow, sw);
}
// One count fewer than the flat form. It passes neither k nor inner, so a call is consistent only
// when both are 1, as the list test sets them.
template <class T>
void reduce_call(void (*f)(T *, const T *, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t,
                           std::uint32_t),
                 void *out, const ReduceCall &c) {
    constexpr bool wide = sizeof(T) == 2;
    const auto n = static_cast<std::uint32_t>(c.ored * c.ired);
    f(static_cast<T *>(out), static_cast<const T *>(c.flat), c.outer, c.ored, c.middle, c.ired, offsets_of(c, wide),
      kxn::reduce_scale_word(c.ratio / float(n), n, wide));
}

enum class ReduceForm { batch_case, other_case, depth, flat, rows, rows_5d };
// The branches must be if constexpr, because a call that does not fit F's signature would not
// compile. Batch, depth and rows kernels share the last branch, where the type of F picks the
// overload; mask matters only to other_case.
template <auto F, class T, ReduceForm Form> void reduce_erased(void *out, const ReduceCall &c, unsigned mask) {
    if constexpr (Form == ReduceForm::other_case)
        reduce_call<T>(F, out, c, mask);
    else if constexpr (Form == ReduceForm::flat || Form == ReduceForm::rows_5d)
        reduce_call<T>(F, out, c, Form == ReduceForm::rows_5d);
    else
        reduce_call<T>(F, out, c);
}
// The order of the tests matters. _case_1 also contains _case_, and rows_5d also contains rows, so
// the narrower text comes first. What matches nothing, such as vexa_reduce_sum_5d_u8, counts as
// flat.
constexpr ReduceForm reduce_form(std::string_view name) {
    if (name.find("_case_1") != std::string_view::npos) return ReduceForm::batch_case;
    if (name.find("_case_") != std::string_view::npos) return ReduceForm::other_case;
    if (name.find("depth") != std::string_view::npos) return ReduceForm::depth;
    if (name.find("rows_5d") != std::string_view::npos) return ReduceForm::rows_5d;
    if (name.find("rows") != std::string_view::npos) return ReduceForm::rows;
    return ReduceForm::flat;
}

struct ListedReduce {
    const char *name;
    unsigned elem, mask;
    ReduceForm form;
    void (*fast)(void *, const ReduceCall &);
    void (*ref)(void *, const ReduceCall &);
};
// Fixes the mask as a template argument, which leaves a plain function of two parameters whose
// address fits the table.
template <auto F, class T, ReduceForm Form, unsigned Mask> void reduce_bound(void *out, const ReduceCall &c) {
    reduce_erased<F, T, Form>(out, c, Mask);
}
// Reads one digit, the last character, so _case_6 gives 6. Names without _case_ give 0, which
// their callers ignore.
constexpr unsigned mask_of(std::string_view name) {
    return name.find("_case_") == std::string_view::npos ? 0u : unsigned(name.back() - '0');
}
// Each line of the list becomes one entry, with the fast form taken from the global namespace and
// the reference from kxn::ref. A kernel added to the list is tested without a change here,
// provided its name and signature fit one of the forms above; a mismatched signature fails to
// compile.
const ListedReduce kReduces[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name,                                                                                                            \
     sizeof(KXN_KERNEL_OUT types),                                                                                     \
     mask_of(#name),                                                                                                   \
     reduce_form(#name),                                                                                               \
     &reduce_bound<&::name, KXN_KERNEL_OUT types, reduce_form(#name), mask_of(#name)>,                                 \
     &reduce_bound<&kxn::ref::name, KXN_KERNEL_OUT types, reduce_form(#name), mask_of(#name)>},
#include "reduce/reduce_kernels.inc"
#undef KXN_KERNEL
};

KERNEL_TARGET_SUITE(ReduceList);

// Crouton extents with partial block rows, columns and depth chunks (random codes in the padding), flat views
// whose rows end inside a vector, on its edge and past it, random offsets and ratios; the output blocks (or the
// flat outputs) and the guard past them agree in both forms.
TEST_P(ReduceList, EveryKernelMatchesItsReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (const ListedReduce &k : kReduces)
        for (int round = 0; round < 24; ++round) {
            ReduceCall c{};
            // Cycles through the five extents, so 24 rounds visit each at least four times with
            // new codes, counts and words.
            c.d = kExtents[round % std::size(kExtents)];
            // The depth kernel handles a single batch, and its output size below counts height
            // times width only.
            if (k.form == ReduceForm::depth) c.d[0] = 1;
            const Crouton in8(c.d, 1, rng, true), in16(c.d, 2, rng, true);
            c.in8 = &in8;
            c.in16 = &in16;
            c.k = k.form == ReduceForm::rows_5d ? any(1, 3) : 1;
            // The kernels with flat in their name get an outer count of 1. The others may draw 0,
            // which makes an empty view.
            c.outer = k.form == ReduceForm::flat && std::string_view(k.name).find("flat") != std::string_view::npos
                          ? 1
                          : any(0, 4);
            c.ored = any(1, 4);
            c.middle = any(0, 5);
            // Every fourth round allows long reductions of up to 300 codes, and the rest stay at
            // 40 or fewer.
            c.ired = any(1, round % 4 == 0 ? 300 : 40);
            c.inner = k.form == ReduceForm::flat ? any(1, 140) : 1;
            const std::size_t flat_out = std::size_t(c.outer) * c.middle * c.inner;
            // Sized in 16-bit elements for every kernel; the one-byte kernels read the same memory
            // as bytes and need only half of it. The extra element avoids an empty buffer.
            std::vector<std::uint16_t> flat(flat_out * c.k * c.ored * c.ired + 1);
            for (auto &x : flat)
                x = static_cast<std::uint16_t>(rng());
            c.flat = flat.data();
            c.ratio = std::uniform_real_distribution<float>(0.05f, 4.0f)(rng);
            c.in_off = any(0, 65535);
            c.out_off = any(0, 65535);
            // Correct for the dense outputs; the depth and crouton forms replace it below.
            std::size_t out_bytes = flat_out * k.elem;
            if (k.form == ReduceForm::depth) out_bytes = std::size_t(c.d[1]) * c.d[2];
            if (k.form == ReduceForm::batch_case || k.form == ReduceForm::other_case) {
                const Dims od = keep(c.d, k.form == ReduceForm::batch_case ? 1u : k.mask);
                // The same rounding to blocks as in Crouton. For {3, 9, 13, 40} and mask 6 the
                // output is {3, 1, 1, 40}, so 3 x 1 x 1 x 2 blocks, or 12288 bytes.
                out_bytes = std::size_t(od[0]) * ((od[1] + 7) / 8) *
                            ((od[2] + (k.elem == 1 ? 7 : 3)) / (k.elem == 1 ? 8 : 4)) * ((od[3] + 31) / 32) * 2048;
            }
            // The size is rounded up to units of four bytes, with 64 more units as the guard: 117
            // output bytes give 30 + 64 = 94.
            ASSERT_TRUE(kernel_test::forms_agree(k.fast, k.ref, c, (out_bytes + 3) / 4 + 64))
                << k.name << " extents " << c.d[0] << "x" << c.d[1] << "x" << c.d[2] << "x" << c.d[3] << " flat " << c.k
                << "/" << c.outer << "/" << c.ored << "/" << c.middle << "/" << c.ired << "/" << c.inner << " ratio "
                << c.ratio << " offsets " << c.in_off << "/" << c.out_off;
        }
}

} // namespace
