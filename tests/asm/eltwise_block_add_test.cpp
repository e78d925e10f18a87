// The same-shape crouton add kernels, the masking multiply and the 32-bit division kernels: fast forms
// against their references bit for bit on every target, and the stated values of the models.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "eltwise/eltwise.h"
#include "kernel_test_util.h"

namespace {

using kernel_test::seeded_rng;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using i32 = std::int32_t;

// n aligned blocks of random codes behind a block table; the blocks lie in reverse order in memory so that a
// kernel walking memory instead of the table is caught.
template <class T> struct Table {
    // C11 aligned_alloc expects a size that is a multiple of the alignment, so the block size has
    // to stay a multiple of 128. One draw is cut down to T for each element, so tables built one
    // after another from the same generator start with different codes.
    Table(std::size_t n, std::mt19937 &rng)
        : mem(static_cast<T *>(std::aligned_alloc(128, n * kxn::kEltBlockBytes))), n(n) {
        for (std::size_t i = 0; i < n * kxn::kEltBlockBytes / sizeof(T); ++i)
            mem[i] = static_cast<T>(rng());
        // The product is in bytes and the division turns it into elements. With n = 5, u16 codes
        // and 2048-byte blocks, table[0] is mem + 4 * 2048 / 2 = mem + 4096, and table[4] is mem
        // itself.
        for (std::size_t k = 0; k < n; ++k)
            table.push_back(mem + (n - 1 - k) * kxn::kEltBlockBytes / sizeof(T));
    }
    ~Table() { std::free(mem); }
    // The object owns mem, so a member-wise copy would free it twice and its table would still
    // point into the first object's blocks.
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    // The result is in memory order, not table order. Two images compare block for block because
    // tables with the same n are reversed alike.
    std::vector<T> image() const { return std::vector<T>(mem, mem + n * kxn::kEltBlockBytes / sizeof(T)); }
    // Only the codes move; the pointers in table keep naming this object's own blocks. The other
    // table must hold at least n blocks.
    void copy_from(const Table &o) { std::memcpy(mem, o.mem, n * kxn::kEltBlockBytes); }
    T *mem;
    std::size_t n;
    std::vector<T *> table;
};

KERNEL_TARGET_SUITE(EltwiseBlockAdd);

TEST_P(EltwiseBlockAdd, EightBitAgainstReference) {
    std::mt19937 rng = seeded_rng();
    struct Case {
        i32 ma, mb;
        unsigned shift;
        i32 offset;
        std::uint32_t height;
    };
    // Heights 1 and 3 end partway through a block's eight 256-byte rows, and 16 goes past them.
    // The offset 0x10020 does not fit in 16 bits.
    std::vector<Case> cases = {
        {4096, 4096, 4, -200, 8}, {33, 33, 7, 6000, 1},  {16383, 0, 7, 0, 3},
        {8191, 8192, 0, 12, 1},   {-300, 900, 2, 77, 0}, {128, 128, 0, 0x10020, 16},
    };
    for (int i = 0; i < 20; ++i) {
        // The remainder is cast to i32 before 32768 is subtracted, since the unsigned difference
        // would wrap. Offsets thus span -32768..32767, and the height runs from 0 to 8.
        const i32 ma = static_cast<i32>(rng() % 8192), mb = static_cast<i32>(rng() % 8192);
        cases.push_back({ma, mb, static_cast<unsigned>(rng() % 8), static_cast<i32>(rng() % 65536) - 32768,
                         static_cast<std::uint32_t>(rng() % 9)});
    }
    const std::size_t n = 5;
    Table<u8> a(n, rng), b(n, rng), got(n, rng), want(n, rng);
    for (const Case &c : cases) {
        // Rows beyond the height keep their old bytes, so both outputs must start equal or the
        // whole-image comparison would fail on bytes that were not written. Repeating the copy
        // also keeps a mismatch in one case from spreading to the next.
        want.copy_from(got);
        elementwise_add_crouton_u8(got.table.data(), a.table.data(), b.table.data(), n, c.ma, c.mb, c.shift, c.offset,
                                   c.height);
        kxn::ref::elementwise_add_crouton_u8(want.table.data(), a.table.data(), b.table.data(), n, c.ma, c.mb, c.shift,
                                             c.offset, c.height);
        EXPECT_EQ(got.image(), want.image()) << "ma " << c.ma << " mb " << c.mb << " height " << c.height;
    }
}

// Height 1: row 0 of every block is written, bytes 256..2047 keep what they held.
TEST_P(EltwiseBlockAdd, EightBitHeightOneWritesRowZero) {
    std::mt19937 rng = seeded_rng();
    Table<u8> a(3, rng), b(3, rng), out(3, rng);
    const std::vector<u8> before = out.image();
    elementwise_add_crouton_u8(out.table.data(), a.table.data(), b.table.data(), 3, 4096, 4096, 4, 0, 1);
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t j = 0; j < kxn::kEltBlockBytes; ++j) {
            // Turns byte j of table block k into an index in memory order, the order of the saved
            // image. For k = 0 and j = 5 this is 2 * 2048 + 5 = 4101.
            const std::size_t at = out.table[k] - out.mem + j;
            if (j < 256)
                EXPECT_EQ(out.mem[at], kxn::elt_model::add_u8(a.table[k][j], b.table[k][j], 4096, 4096, 4, 0)) << j;
            else
                ASSERT_EQ(out.mem[at], before[at]) << "block " << k << " byte " << j;
        }
}

TEST_P(EltwiseBlockAdd, SixteenBitAgainstReference) {
    std::mt19937 rng = seeded_rng();
    struct Case {
        std::uint32_t ma, mb, shift;
        i32 offset;
    };
    std::vector<Case> cases = {
        {32767, 32767, 15, 0},
        {16384, 16384, 14, -7},
        {1, 0, 0, INT32_MAX},
        {20000, 30000, 3, INT32_MIN},
    };
    for (int i = 0; i < 20; ++i)
        cases.push_back({static_cast<std::uint32_t>(rng() % 32768), static_cast<std::uint32_t>(rng() % 32768),
                         static_cast<std::uint32_t>(rng() % 16), static_cast<i32>(rng())});
    const std::size_t n = 4;
    Table<u16> a(n, rng), b(n, rng), got(n, rng), want(n, rng);
    for (const Case &c : cases) {
        // The outputs start with different random codes and are not synchronised first, so the
        // comparison also demands that every element of every block is written.
        elementwise_add_crouton_u16(got.table.data(), a.table.data(), b.table.data(), n, c.ma, c.mb, c.shift, c.offset);
        kxn::ref::elementwise_add_crouton_u16(want.table.data(), a.table.data(), b.table.data(), n, c.ma, c.mb, c.shift,
                                              c.offset);
        EXPECT_EQ(got.image(), want.image()) << "ma " << c.ma << " mb " << c.mb << " shift " << c.shift;
    }
    // Each element is the flat add of its two codes: the sum of the products is halved in 33 bits.
    const u16 x = 65535, y = 65535;
    // 1024 codes of two bytes make one block. The address of a single pointer then serves as a
    // block table of length 1.
    std::vector<u16> ob(1024), ab(1024, x), bb(1024, y);
    u16 *ot = ob.data();
    const u16 *at = ab.data(), *bt = bb.data();
    elementwise_add_crouton_u16(&ot, &at, &bt, 1, 32767, 32767, 15, 0);
    EXPECT_EQ(ob[0], kxn::elt_model::add_flat_u16(x, y, 32767, 32767, 15, 0));
    // Each product is 2147385345, so their sum, 4294770690, is beyond the signed 32-bit range;
    // halving brings it back to 2147385345 before the rounding shift.
    EXPECT_EQ(ob[1023], 65533); // (65535 * 32767 + 2^14) >> 15
}

TEST_P(EltwiseBlockAdd, MaskingMultiply) {
    std::mt19937 rng = seeded_rng();
    // The stated codes: scales 1/255, offsets 0, shift 5, m15 16448.
    {
        const u8 in[12] = {255, 0, 0, 255, 100, 0, 0, 200, 1, 0, 0, 255};
        u8 out[12] = {};
        // The exact values would be 255 * 255 / 255 = 255, 100 * 200 / 255 = 78.4 and 1 * 255 /
        // 255 = 1. The expected 253, 78 and 0 are the fixed-point results, which fall below them.
        kxn::masking_mul_flat_u8(out, in, 12, 0, 0, 16448, 5);
        EXPECT_EQ(out[0], 253);
        EXPECT_EQ(out[4], 78);
        EXPECT_EQ(out[8], 0);
    }
    struct Case {
        i32 in_offset, out_offset, m15;
        std::uint32_t shift;
    };
    const Case cases[] = {
        {0, 0, 16448, 5}, {128, 17, 30000, 0}, {255, 255, 16384, 9}, {3, -40, 32767, 15}, {0, 0, 20000, 31}};
    // The count is a whole number of four-code groups but not a multiple of 128, so a kernel that
    // works in wide steps also meets a tail.
    const std::size_t n = 4 * 333;
    std::vector<u8> in8(n);
    std::vector<u16> in16(n);
    for (std::size_t i = 0; i < n; ++i) {
        in8[i] = static_cast<u8>(rng());
        in16[i] = static_cast<u16>(rng());
    }
    for (const Case &c : cases) {
        // Both outputs start at zero, so an element that neither kernel writes would still compare
        // equal.
        std::vector<u8> g8(n), w8(n);
        kxn::masking_mul_flat_u8(g8.data(), in8.data(), n, c.in_offset, c.out_offset, c.m15, c.shift);
        kxn::ref::masking_mul_flat_u8(w8.data(), in8.data(), n, c.in_offset, c.out_offset, c.m15, c.shift);
        EXPECT_EQ(g8, w8) << "8-bit, m15 " << c.m15 << " shift " << c.shift;
        std::vector<u16> g16(n), w16(n);
        // Scaling by 200 spreads the same table over the 16-bit codes: 255 becomes 51000 and -40
        // becomes -8000.
        const i32 off16 = c.in_offset * 200, out16 = c.out_offset * 200;
        kxn::masking_mul_flat_u16(g16.data(), in16.data(), n, off16, out16, c.m15, c.shift);
        kxn::ref::masking_mul_flat_u16(w16.data(), in16.data(), n, off16, out16, c.m15, c.shift);
        EXPECT_EQ(g16, w16) << "16-bit, m15 " << c.m15 << " shift " << c.shift;
    }
}

TEST_P(EltwiseBlockAdd, IntegerDivisionAndShift) {
    struct Case {
        i32 a, b, q;
    };
    // Quotients round toward zero, so -7 / 2 is -3, not -4. The two cases that plain C++ division
    // leaves undefined have fixed answers here: a zero divisor gives 0, and INT32_MIN / -1 wraps
    // to INT32_MIN.
    const Case cases[] = {
        {7, 2, 3},
        {-7, 2, -3},
        {7, -2, -3},
        {-7, -2, 3},
        {5, 0, 0},
        {INT32_MIN, -1, INT32_MIN},
        {INT32_MIN, 1, INT32_MIN},
        {INT32_MAX, -1, -INT32_MAX},
        {INT32_MAX, INT32_MAX, 1},
        {INT32_MIN, INT32_MAX, -1},
        {INT32_MAX - 1, INT32_MAX, 0},
        {0, 0, 0},
        {-1, INT32_MIN, 0},
    };
    for (const Case &c : cases) {
        // Starting at 1 exposes a missing write wherever the expected quotient differs from 1, the
        // zero divisor included.
        i32 q = 1;
        kxn::divide_flat_i32_trunc(&q, &c.a, &c.b, 1);
        EXPECT_EQ(q, c.q) << c.a << " / " << c.b;
        EXPECT_EQ(kxn::elt_model::div_i32(c.a, c.b), c.q) << c.a << " / " << c.b;
    }
    std::mt19937 rng = seeded_rng();
    const std::size_t n = 1001;
    std::vector<i32> a(n), b(n), got(n), want(n);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = static_cast<i32>(rng());
        // Every seventh divisor is drawn from -2..2, so 0 and -1 turn up often. The others are
        // shifted right by 0 to 30 bits to vary their size; full-width divisors alone would give
        // mostly tiny quotients.
        b[i] = i % 7 == 0 ? static_cast<i32>(rng() % 5) - 2 : static_cast<i32>(rng()) >> (rng() % 31);
    }
    kxn::divide_flat_i32_trunc(got.data(), a.data(), b.data(), n);
    kxn::ref::divide_flat_i32_trunc(want.data(), a.data(), b.data(), n);
    EXPECT_EQ(got, want);
    // Shifts 0 and 31 are the two ends of the valid range for a 32-bit value.
    for (std::uint32_t s : {0u, 1u, 3u, 31u}) {
        kxn::shift_right_flat_i32(got.data(), a.data(), n, s);
        kxn::ref::shift_right_flat_i32(want.data(), a.data(), n, s);
        EXPECT_EQ(got, want) << "shift " << s;
    }
}

} // namespace
