/*
 * Checks the vmem copy and fill routines byte for byte against plain loops. The randomised tests
 * pick widths, pitches and offsets, turn them into row sets, and build from these a noise-filled
 * source and a destination held twice. The reference writes the expected copy, the routine under
 * test writes the other, and the whole buffers are compared, so stray writes around and between
 * rows show up as well as wrong bytes. Sizes of zero or below give an empty row set, which makes
 * "nothing written" the expected result. Two further tests record, through a hook, the calls that
 * the general forms make and compare them with a table of splits.
 */
#include "vmem/vmem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "kernel_test_util.h"
#include "support/rng.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VMEM_TEST_POISON(p, n) __asan_poison_memory_region((p), (n))
#define VMEM_TEST_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
// Without ASan the macros only evaluate their arguments, so a read outside the source rows goes
// unnoticed there and the tests judge by what is written.
#define VMEM_TEST_POISON(p, n) ((void)(p), (void)(n))
#define VMEM_TEST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

using u8 = unsigned char;
using kxn::vmem_detail::FixedCall;
using kxn::vmem_detail::FixedKernel;

constexpr std::int64_t kGuard = 256; // bytes checked untouched on each side of a destination

// Both bounds are inclusive and lo must not exceed hi, as the distribution requires. Callers clamp
// computed bounds for this: any_pitch uses max(width, 1), so a width of -2 still gives the range 1
// to 1.
std::int64_t uniform(support::Rng &rng, std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
}

// Row lengths biased towards the sizes where vector code changes path.
std::int32_t pick_width(support::Rng &rng, std::int32_t max_width) {
    static const std::int32_t edges[] = {1,  2,  3,   4,   5,   7,   8,   9,   15,  16,  17,  31,  32,  33,  63,
                                         64, 65, 127, 128, 129, 130, 255, 256, 257, 383, 384, 385, 511, 512, 513};
    std::int32_t w;
    // Of ten equally likely draws, three pick from the edge table, one gives a length of 257 to
    // 5000 and six give 1 to 300.
    switch (uniform(rng, 0, 9)) {
    case 0:
    case 1:
    case 2:
        w = edges[uniform(rng, 0, std::size(edges) - 1)];
        break;
    case 3:
        w = static_cast<std::int32_t>(uniform(rng, 257, 5000));
        break;
    default:
        w = static_cast<std::int32_t>(uniform(rng, 1, 300));
    }
    // Clamping gathers longer draws at the limit: with max_width 256, a drawn 257 and a drawn 4000
    // both become 256.
    return std::min(w, max_width);
}

// The rows of one side of an operation: start offsets relative to the first row, and a common width.
struct RowSet {
    // Offsets may be negative, overlap or repeat. Their order is the row order, which ref_copy
    // uses to pair source and destination.
    std::vector<std::int64_t> starts;
    std::int64_t width = 0;

    // Starts from zero, so the result is never positive: starts 0, -100, -200 give -200, while an
    // empty set or one with only upward rows gives 0.
    std::int64_t lo() const {
        std::int64_t v = 0;
        for (auto s : starts)
            v = std::min(v, s);
        return v;
    }
    // Exclusive end of the highest row: starts 0 and 100 with width 30 give 130. With a negative
    // pitch the first row is the highest, so the result is the width.
    std::int64_t hi() const {
        std::int64_t v = 0;
        for (auto s : starts)
            v = std::max(v, s + width);
        return v;
    }
};

RowSet rows_3d(std::int64_t width, std::int64_t planes, std::int64_t rows, std::int64_t plane_pitch,
               std::int64_t row_pitch) {
    // Rows are listed plane by plane, so two sets built with the same width, planes and rows match
    // index by index whatever their pitches. A width or count of zero or less leaves starts empty,
    // and the references then write nothing.
    RowSet set;
    set.width = std::max<std::int64_t>(width, 0);
    if (width > 0)
        for (std::int64_t p = 0; p < planes; ++p)
            for (std::int64_t r = 0; r < rows; ++r)
                set.starts.push_back(p * plane_pitch + r * row_pitch);
    return set;
}
RowSet rows_2d(std::int64_t width, std::int64_t rows, std::int64_t pitch) {
    return rows_3d(width, 1, rows, 0, pitch);
}

// 128-aligned bytes.
struct AlignedBytes {
    // aligned_alloc wants a multiple of the alignment, so 700 bytes are allocated as 768. The size
    // member keeps the requested n, where the loops over the buffer stop.
    explicit AlignedBytes(std::int64_t n)
        : size(n), data(static_cast<u8 *>(std::aligned_alloc(128, static_cast<std::size_t>((n + 127) & ~127)))) {}
    ~AlignedBytes() { std::free(data); }
    // The destructor frees data, so a copy would free the same block twice. Source and Dest are
    // non-copyable through this as well.
    AlignedBytes(const AlignedBytes &) = delete;
    AlignedBytes &operator=(const AlignedBytes &) = delete;
    std::int64_t size;
    u8 *data;
};

// Where a row set goes in a buffer: first row at offset `off` mod 128, every row at least kGuard bytes from
// either end of the buffer.
struct Placement {
    Placement(const RowSet &rows, int off) {
        // Rounds the reach below the first row up to a multiple of 128, which leaves the offset
        // mod 128 undisturbed. For lo -300 this gives 384; with off 5 the first row is at 256 +
        // 384 + 5 = 645 and the lowest at 345, clear of the lower guard.
        const std::int64_t below = (-rows.lo() + 127) & ~std::int64_t(127);
        first = kGuard + below + off;
        // hi() counts from the first row, so first + hi() is the end of the highest row; the upper
        // guard follows it.
        size = first + rows.hi() + kGuard;
    }
    std::int64_t first, size;
};

// A source whose only readable bytes (under ASan) are those of its rows.
class Source {
public:
    // Members are initialised in declaration order, which matters here: the buffer size comes from
    // at_, and at_ comes from the rows.
    Source(const RowSet &rows, int off, support::Rng &rng) : rows_(rows), at_(rows, off), mem_(at_.size) {
        // The noise goes in before the poisoning, since ASan would report an instrumented write to
        // a poisoned byte.
        for (std::int64_t i = 0; i < mem_.size; ++i)
            mem_.data[i] = static_cast<u8>(rng());
        // Shadow memory marks a prefix of each 8-byte granule, so rows are unpoisoned in address order: a row
        // that ends in the granule where the next one starts must not cut off that start.
        VMEM_TEST_POISON(mem_.data, mem_.size);
        std::vector<std::int64_t> starts = rows_.starts;
        std::sort(starts.begin(), starts.end());
        for (auto s : starts)
            VMEM_TEST_UNPOISON(first() + s, rows_.width);
    }
    // Runs before mem_ is destroyed, so the block goes back to the allocator with none of the
    // marks set by hand.
    ~Source() { VMEM_TEST_UNPOISON(mem_.data, mem_.size); }
    const u8 *first() const { return mem_.data + at_.first; }

private:
    RowSet rows_;
    Placement at_;
    AlignedBytes mem_;
};

// A destination filled with noise, with a copy that the reference writes into; everything outside the rows
// (and the guard bytes around them) must come out as it went in.
class Dest {
public:
    // Both buffers get the same noise, so bytes that neither the routine nor the reference writes
    // compare equal.
    Dest(const RowSet &rows, int off, support::Rng &rng) : at_(rows, off), got_(at_.size), want_(at_.size) {
        for (std::int64_t i = 0; i < got_.size; ++i)
            got_.data[i] = want_.data[i] = static_cast<u8>(rng());
    }
    u8 *first() { return got_.data + at_.first; }
    // The second buffer has the same alignment and first-row offset, so one RowSet serves both.
    u8 *want_first() { return want_.data + at_.first; }

    ::testing::AssertionResult matches() const {
        // Covers the guards and the gaps between rows too. The reported position counts from the
        // first row, so a negative one lies before it, in the lower guard or in rows with a
        // negative pitch.
        for (std::int64_t i = 0; i < got_.size; ++i)
            if (got_.data[i] != want_.data[i])
                return ::testing::AssertionFailure() << "first difference at " << (i - at_.first) << " from dst: got "
                                                     << int(got_.data[i]) << ", want " << int(want_.data[i]);
        return ::testing::AssertionSuccess();
    }

private:
    Placement at_;
    AlignedBytes got_, want_;
};

void ref_copy(u8 *dst, const RowSet &drows, const u8 *src, const RowSet &srows) {
    // Pairs rows by index, so both sets need the same count and width. Source rows may overlap or
    // coincide because they are only read.
    for (std::size_t i = 0; i < drows.starts.size(); ++i)
        for (std::int64_t b = 0; b < drows.width; ++b)
            dst[drows.starts[i] + b] = src[srows.starts[i] + b];
}

// Fills each row; byte_for(address of the byte in the real destination, index within the row).
template <class ByteFor> void ref_fill(u8 *dst, const u8 *real_dst, const RowSet &rows, ByteFor byte_for) {
    // The callback gets the address in the buffer that the tested routine fills, while the byte
    // goes into the expected copy. Fills tied to the address use the first argument, and those
    // that restart at each row use the index.
    for (auto s : rows.starts)
        for (std::int64_t b = 0; b < rows.width; ++b)
            dst[s + b] = byte_for(reinterpret_cast<std::uintptr_t>(real_dst + s + b), b);
}

std::string describe_2d(std::int32_t width, std::int32_t rows, int doff, std::int32_t dpitch, int soff,
                        std::int32_t spitch) {
    std::ostringstream os;
    os << "width " << width << " rows " << rows << " dst offset " << doff << " pitch " << dpitch << " src offset "
       << soff << " pitch " << spitch;
    return os.str();
}

// Every copy and fill test runs on each compiled target of the row loops.
KERNEL_TARGET_SUITE(Vmemcpy);
KERNEL_TARGET_SUITE(Vmemcpy2d);
KERNEL_TARGET_SUITE(Vmemcpy3d);
KERNEL_TARGET_SUITE(Vmemset);
KERNEL_TARGET_SUITE(Vmemset2d);
KERNEL_TARGET_SUITE(Vmemset32);

// ---- vmemcpy_h

void check_vmemcpy_h(int doff, int soff, std::int32_t n, support::Rng &rng) {
    // A plain copy is one row with pitch 0. A negative n gives an empty set, so the destination
    // must keep its noise. On a mismatch ASSERT_TRUE leaves only this helper, and the calling loop
    // goes on with the next case.
    const RowSet rows = rows_2d(n, 1, 0);
    Source src(rows, soff, rng);
    Dest dst(rows, doff, rng);
    ref_copy(dst.want_first(), rows, src.first(), rows);
    vmemcpy_h(dst.first(), src.first(), n);
    ASSERT_TRUE(dst.matches()) << "n " << n << " dst offset " << doff << " src offset " << soff;
}

TEST_P(Vmemcpy, NamedCases) {
    support::Rng rng(0x5EED1111u, support::Rng::test_name_salt());
    struct Case {
        int doff, soff;
        std::int32_t n;
    };
    // Covers zero and negative lengths, equal and different offsets mod 128, and 600000 bytes, far
    // more than pick_width draws.
    for (const Case c : {Case{100, 3, 30}, Case{0, 0, 0}, Case{1, 127, 1000}, Case{64, 64, 128}, Case{5, 9, -7},
                         Case{0, 0, 256}, Case{127, 0, 257}, Case{3, 3, 1}, Case{1, 0, 600000}})
        check_vmemcpy_h(c.doff, c.soff, c.n, rng);
}

TEST_P(Vmemcpy, RandomOffsetsAndLengths) {
    support::Rng rng(0x5EED1111u, support::Rng::test_name_salt());
    // The cap of 1 << 20 never takes effect here, as pick_width draws at most 5000.
    for (int i = 0; i < 3000; ++i)
        check_vmemcpy_h(int(uniform(rng, 0, 127)), int(uniform(rng, 0, 127)), pick_width(rng, 1 << 20), rng);
}

// Copies run forward, so moving a buffer down onto itself works (as in compacting rows in place).
TEST_P(Vmemcpy, ForwardOntoItselfMovesDown) {
    for (std::int32_t n : {40, 200, 1000}) {
        // The source ends at n + 3, so five bytes follow it. Everything from n on is compared as
        // well and must stay as it was.
        std::vector<u8> buf(n + 8), want(n + 8);
        // The factor 7 gives neighbouring bytes different values and a period of 256, so a small
        // wrong shift shows.
        for (std::size_t i = 0; i < buf.size(); ++i)
            buf[i] = static_cast<u8>(i * 7 + 1);
        want = buf;
        std::memmove(want.data(), want.data() + 3, n);
        // The source lies 3 bytes above the destination, so an upward copy that loads before it
        // stores overwrites only bytes it has already read. A backward copy would destroy source
        // bytes still to come.
        vmemcpy_h(buf.data(), buf.data() + 3, n);
        EXPECT_EQ(buf, want) << n;
    }
}

// ---- 2-D and 3-D copies

enum class Copy2d { fixed, general, short_general };

// Width and pitches are in bytes, and the offsets are the positions of the two first rows mod 128.
// Cases run as Copy2d::fixed have pitches that are multiples of 128; the other two kinds take
// pitches of any alignment.
struct Copy2dCase {
    std::int32_t width, rows, dst_pitch, src_pitch;
    int doff, soff;
};

void run_copy_2d(Copy2d kernel, const Copy2dCase &c, support::Rng &rng) {
    const RowSet drows = rows_2d(c.width, c.rows, c.dst_pitch);
    const RowSet srows = rows_2d(c.width, c.rows, c.src_pitch);
    Source src(srows, c.soff, rng);
    Dest dst(drows, c.doff, rng);
    ref_copy(dst.want_first(), drows, src.first(), srows);
    // The three routines take the same arguments in the same order, so one case can go through
    // each of them.
    switch (kernel) {
    case Copy2d::fixed:
        vmemcpy_2d_asm(c.width, c.rows, dst.first(), c.dst_pitch, src.first(), c.src_pitch);
        break;
    case Copy2d::general:
        vmemcpy_2d_general_asm(c.width, c.rows, dst.first(), c.dst_pitch, src.first(), c.src_pitch);
        break;
    case Copy2d::short_general:
        vmemcpy_2d_short_general(c.width, c.rows, dst.first(), c.dst_pitch, src.first(), c.src_pitch);
        break;
    }
    ASSERT_TRUE(dst.matches()) << describe_2d(c.width, c.rows, c.doff, c.dst_pitch, c.soff, c.src_pitch);
}

// A destination pitch whose rows do not overlap, in [width, width + 300], either sign.
std::int32_t disjoint_pitch(support::Rng &rng, std::int32_t width, std::int32_t rows) {
    // With at most one row there is no second row to hit, so half of these draws take any pitch
    // from -300 to 300, zero included.
    if (rows <= 1 && uniform(rng, 0, 1)) return static_cast<std::int32_t>(uniform(rng, -300, 300));
    // The base is at least 1, so rows never coincide, even for a width of 0 or -2. Width 40 gives
    // 40 to 340, made negative in one draw of five.
    const auto p = static_cast<std::int32_t>(std::max<std::int64_t>(width, 1) + uniform(rng, 0, 300));
    return uniform(rng, 0, 4) == 0 ? -p : p;
}

// Any source pitch: zero (one row read repeatedly), overlapping rows, negative, or beyond the width.
std::int32_t any_pitch(support::Rng &rng, std::int32_t width) {
    // Overlap is harmless because the source is only read. For a positive width, one draw in six
    // repeats a row, one takes 1 to width, one goes backwards and three keep the rows apart.
    switch (uniform(rng, 0, 5)) {
    case 0:
        return 0;
    case 1:
        return static_cast<std::int32_t>(uniform(rng, 1, std::max(width, 1)));
    case 2:
        return -static_cast<std::int32_t>(uniform(rng, 1, width + 300));
    default:
        return static_cast<std::int32_t>(width + uniform(rng, 0, 300));
    }
}

TEST_P(Vmemcpy2d, FixedPitchRandom) {
    support::Rng rng(0x5EED1111u, support::Rng::test_name_salt());
    for (int i = 0; i < 1500; ++i) {
        Copy2dCase c{};
        // About one case in 31 has a width of 0, -1 or -2, and rows can be 0 or -1; these cases
        // must write nothing.
        c.width = uniform(rng, 0, 30) == 0 ? static_cast<std::int32_t>(uniform(rng, -2, 0)) : pick_width(rng, 3000);
        c.rows = static_cast<std::int32_t>(uniform(rng, -1, 6));
        // 128 * blocks is strictly greater than the width: 127 gives 1 block and pitch 128, while
        // 128 gives 2 blocks and pitch 256. The destination pitches drawn from it therefore keep
        // rows apart.
        const std::int32_t blocks = std::max(c.width, 1) / 128 + 1;
        c.dst_pitch = 128 * static_cast<std::int32_t>(uniform(rng, blocks, blocks + 3));
        c.src_pitch = 128 * static_cast<std::int32_t>(uniform(rng, -blocks - 2, blocks + 2)); // 0 and overlap too
        if (uniform(rng, 0, 4) == 0) c.dst_pitch = -c.dst_pitch;
        c.doff = int(uniform(rng, 0, 127));
        c.soff = int(uniform(rng, 0, 127));
        run_copy_2d(Copy2d::fixed, c, rng);
    }
}

TEST_P(Vmemcpy2d, GeneralAnyPitchRandom) {
    support::Rng rng(0x5EED1111u, support::Rng::test_name_salt());
    for (int i = 0; i < 2000; ++i) {
        Copy2dCase c{};
        c.width = uniform(rng, 0, 30) == 0 ? static_cast<std::int32_t>(uniform(rng, -2, 0)) : pick_width(rng, 1500);
        // Up to 20 rows, so that a destination pitch aligned to 8, which means 16 groups, can
        // still put two rows in one group.
        c.rows = static_cast<std::int32_t>(uniform(rng, -1, 20));
        c.dst_pitch = disjoint_pitch(rng, c.width, c.rows);
        c.src_pitch = any_pitch(rng, c.width);
        c.doff = int(uniform(rng, 0, 127));
        c.soff = int(uniform(rng, 0, 127));
        run_copy_2d(Copy2d::general, c, rng);
    }
}

// Rows back to back on both sides, rows of a few hundred kilobytes.
TEST_P(Vmemcpy2d, ContiguousAndLongRows) {
    support::Rng rng(0x5EED1111u, support::Rng::test_name_salt());
    // In the first three cases width equals pitch, so rows touch and only the guards must stay
    // untouched. The last leaves 64 bytes between destination rows and 192 between source rows.
    // All pitches are multiples of 128, so both routines can take each case.
    for (const Copy2dCase c :
         {Copy2dCase{128, 5, 128, 128, 0, 0}, Copy2dCase{384, 4, 384, 384, 7, 100},
          Copy2dCase{300032, 3, 300032, 300032, 1, 0}, Copy2dCase{600000, 2, 600064, 600192, 64, 3}}) {
        run_copy_2d(Copy2d::fixed, c, rng);
        run_copy_2d(Copy2d::general, c, rng);
    }
}

TEST_P(Vmemcpy2d, GeneralSourcePitchZeroRepeatsOneRow) {
    support::Rng rng(0x5EED1111u, support::Rng::test_name_salt());
    // All rows of a case must come out equal. The last case has 300 rows at pitch 6, which makes
    // 64 groups with several rows in each.
    for (const Copy2dCase c : {Copy2dCase{30, 10, 32, 0, 2, 5}, Copy2dCase{1000, 7, 1001, 0, 127, 1},
                               Copy2dCase{128, 9, 128, 0, 0, 0}, Copy2dCase{5, 300, 6, 0, 64, 3}})
        run_copy_2d(Copy2d::general, c, rng);
}

TEST_P(Vmemcpy2d, ShortRowsRandom) {
    support::Rng rng(0x5EED1111u, support::Rng::test_name_salt());
    for (int i = 0; i < 2000; ++i) {
        Copy2dCase c{};
        c.width = uniform(rng, 0, 30) == 0 ? static_cast<std::int32_t>(uniform(rng, -2, 0)) : pick_width(rng, 256);
        c.rows = static_cast<std::int32_t>(uniform(rng, -1, 12));
        c.dst_pitch = disjoint_pitch(rng, c.width, c.rows);
        c.src_pitch = any_pitch(rng, c.width);
        c.doff = int(uniform(rng, 0, 127));
        c.soff = int(uniform(rng, 0, 127));
        run_copy_2d(Copy2d::short_general, c, rng);
    }
}

TEST_P(Vmemcpy3d, ShortRowsRandom) {
    support::Rng rng(0x5EED1111u, support::Rng::test_name_salt());
    for (int i = 0; i < 1500; ++i) {
        const std::int32_t width =
            uniform(rng, 0, 30) == 0 ? static_cast<std::int32_t>(uniform(rng, -2, 0)) : pick_width(rng, 256);
        const auto planes = static_cast<std::int32_t>(uniform(rng, -1, 4));
        const auto rows = static_cast<std::int32_t>(uniform(rng, -1, 5));
        // Destination rows and planes disjoint; source pitches anything.
        std::int32_t drp = static_cast<std::int32_t>(std::max(width, 1) + uniform(rng, 0, 200));
        if (uniform(rng, 0, 3) == 0) drp = -drp;
        // A plane pitch of at least rows * |drp| keeps planes apart for either sign of both
        // pitches. With width 50, 3 rows and drp -60, plane 0 spans -120 to 50, and plane 1 at the
        // smallest dpp, 180, starts at 60.
        std::int32_t dpp = static_cast<std::int32_t>(std::max(rows, 1) * std::abs(drp) + uniform(rng, 0, 300));
        if (uniform(rng, 0, 3) == 0) dpp = -dpp;
        const std::int32_t srp = any_pitch(rng, width);
        const std::int32_t spp = uniform(rng, 0, 4) == 0 ? 0 : static_cast<std::int32_t>(uniform(rng, -2000, 2000));
        const int doff = int(uniform(rng, 0, 127)), soff = int(uniform(rng, 0, 127));

        const RowSet drows = rows_3d(width, planes, rows, dpp, drp);
        const RowSet srows = rows_3d(width, planes, rows, spp, srp);
        Source src(srows, soff, rng);
        Dest dst(drows, doff, rng);
        ref_copy(dst.want_first(), drows, src.first(), srows);
        // The order differs from the 2-D calls: pointers first, then plane pitches, row pitches
        // and counts, with the width last. In each pair the destination comes before the source.
        vmemcpy_3d_short_general(dst.first(), src.first(), dpp, spp, drp, srp, planes, rows, width);
        ASSERT_TRUE(dst.matches()) << "planes " << planes << " pitches " << dpp << "/" << spp << "; "
                                   << describe_2d(width, rows, doff, drp, soff, srp);
    }
}

// ---- how the general forms split their rows

std::vector<FixedCall> g_calls;
// Keeps the calls in the order they are made. The list is global because the hook receives nothing
// but the call; the fixture empties it before each test, and the tests empty it again before each
// case.
void record_call(const FixedCall &call) {
    g_calls.push_back(call);
}

// Installs the hook for one test and removes it afterwards, so that other tests in the process do
// not add to g_calls.
class FixedCalls : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        kxn::vmem_detail::set_fixed_call_hook(record_call);
    }
    void TearDown() override { kxn::vmem_detail::set_fixed_call_hook(nullptr); }
};

// Group j takes rows j, j + g, j + 2g and so on, where g is the smallest factor that makes both
// pitches multiples of 128; one row or none goes direct with g = 1. Ten rows at pitch 32 give g =
// 4, a call pitch of 128, and groups 0 4 8, 1 5 9, 2 6 and 3 7.
struct SplitCase {
    std::int32_t rows, dst_pitch, src_pitch;
    std::int64_t g;                  // pitch multiplier of every call
    std::vector<std::int32_t> calls; // rows per call, in call order
};

// Gives na copies of a, then nb copies of b. With 200 rows in 128 groups, 200 - 128 = 72 groups
// get a second row and 56 do not, hence runs(2, 72, 1, 56).
std::vector<std::int32_t> runs(std::int32_t a, int na, std::int32_t b, int nb) {
    std::vector<std::int32_t> v(na, a);
    v.insert(v.end(), nb, b);
    return v;
}

const std::vector<SplitCase> &split_cases() {
    static const std::vector<SplitCase> cases = {
        {10, 32, 32, 4, {3, 3, 2, 2}},
        {10, 32, 0, 4, {3, 3, 2, 2}},    // only the destination pitch decides
        {10, 96, 64, 4, {3, 3, 2, 2}},   // the lower of the two alignments decides
        {10, -32, -32, 4, {3, 3, 2, 2}}, // negative pitches align like positive ones
        {3, 1, 1, 128, {1, 1, 1}},       // fewer rows than groups
        {200, 129, 7, 128, runs(2, 72, 1, 56)},
        {8, 64, 64, 2, {4, 4}},
        {1, 32, 32, 1, {1}},     // one row: direct
        {0, 32, 32, 1, {0}},     // no rows: direct, copies nothing
        {10, 256, 384, 1, {10}}, // already multiples of 128: direct
        {10, 0, 0, 1, {10}},     // zero counts as aligned
    };
    return cases;
}

TEST_F(FixedCalls, GeneralCopySplitsRowsIntoAlignedGroups) {
    support::Rng rng(0x5EED1111u, support::Rng::test_name_salt());
    for (const SplitCase &c : split_cases()) {
        // The width stays within the pitch so that rows do not overlap. At pitch 0 all ten rows
        // land in one place, and as the source pitch is 0 too, they all write the same bytes.
        const std::int32_t width = std::min(40, c.dst_pitch == 0 ? 40 : std::abs(c.dst_pitch));
        SCOPED_TRACE(describe_2d(width, c.rows, 3, c.dst_pitch, 9, c.src_pitch));
        const RowSet drows = rows_2d(width, c.rows, c.dst_pitch);
        const RowSet srows = rows_2d(width, c.rows, c.src_pitch);
        Source src(srows, 9, rng);
        Dest dst(drows, 3, rng);
        ref_copy(dst.want_first(), drows, src.first(), srows);
        g_calls.clear();
        vmemcpy_2d_general_asm(width, c.rows, dst.first(), c.dst_pitch, src.first(), c.src_pitch);
        EXPECT_TRUE(dst.matches());

        // Asserted before the loop because c.calls is indexed up to the number of recorded calls.
        ASSERT_EQ(g_calls.size(), c.calls.size());
        for (std::size_t j = 0; j < g_calls.size(); ++j) {
            const FixedCall &call = g_calls[j];
            EXPECT_EQ(call.kernel, FixedKernel::copy_2d);
            EXPECT_EQ(call.rows, c.calls[j]) << "call " << j;
            EXPECT_EQ(call.width, width);
            EXPECT_EQ(call.dst_pitch, c.g * c.dst_pitch) << "call " << j;
            EXPECT_EQ(call.src_pitch, c.g * c.src_pitch) << "call " << j;
            // Group j begins at row j, so starts advance by the caller's own pitch although the
            // pitch inside a call is g times larger.
            EXPECT_EQ(call.dst, dst.first() + std::int64_t(j) * c.dst_pitch) << "call " << j;
            EXPECT_EQ(call.src, src.first() + std::int64_t(j) * c.src_pitch) << "call " << j;
        }
    }
}

TEST_F(FixedCalls, GeneralFillSplitsRowsIntoAlignedGroups) {
    support::Rng rng(0x5EED1111u, support::Rng::test_name_salt());
    for (const SplitCase &c : split_cases()) {
        // The fill has only the destination pitch; in every case it alone gives the same groups.
        const std::int32_t width = std::min(40, c.dst_pitch == 0 ? 40 : std::abs(c.dst_pitch));
        SCOPED_TRACE(describe_2d(width, c.rows, 3, c.dst_pitch, 0, 0));
        const RowSet rows = rows_2d(width, c.rows, c.dst_pitch);
        Dest dst(rows, 3, rng);
        g_calls.clear();
        vmemset_32_2d_general_asm(dst.first(), 0x04030201u, width, c.rows, c.dst_pitch);
        // The bytes of 0x04030201 from low to high are 1, 2, 3, 4, starting afresh in each row,
        // hence 1 + b % 4.
        ref_fill(dst.want_first(), dst.first(), rows, [](std::uintptr_t, std::int64_t b) { return u8(1 + b % 4); });
        EXPECT_TRUE(dst.matches());

        ASSERT_EQ(g_calls.size(), c.calls.size());
        for (std::size_t j = 0; j < g_calls.size(); ++j) {
            EXPECT_EQ(g_calls[j].kernel, FixedKernel::set_32_2d);
            EXPECT_EQ(g_calls[j].rows, c.calls[j]) << "call " << j;
            EXPECT_EQ(g_calls[j].dst_pitch, c.g * c.dst_pitch) << "call " << j;
            EXPECT_EQ(g_calls[j].dst, dst.first() + std::int64_t(j) * c.dst_pitch) << "call " << j;
        }
    }
}

// ---- fills

TEST_P(Vmemset, BytesAtRandomOffsets) {
    support::Rng rng(0x5EED1111u, support::Rng::test_name_salt());
    auto check = [&](int off, std::int32_t n, int value) {
        const RowSet rows = rows_2d(n, 1, 0);
        Dest dst(rows, off, rng);
        // The conversion keeps the low byte: 0x1AB fills with 0xAB and -1 with 0xFF.
        ref_fill(dst.want_first(), dst.first(), rows, [&](std::uintptr_t, std::int64_t) { return u8(value); });
        vmemset_h(dst.first(), value, n);
        ASSERT_TRUE(dst.matches()) << "n " << n << " offset " << off << " value " << value;
    };
    check(0, 0, 0x55);    // nothing at an aligned address
    check(17, -5, 0x55);  // negative length: nothing
    check(3, 300, 0x1AB); // only the low byte
    check(127, 1, 0xFF);
    check(5, 600000, 0x11);
    for (int i = 0; i < 2000; ++i)
        check(int(uniform(rng, 0, 127)), pick_width(rng, 1 << 20), int(uniform(rng, -1000, 1000)));
}

TEST_P(Vmemset2d, PatternFollowsTheAddress) {
    support::Rng rng(0x5EED1111u, support::Rng::test_name_salt());
    for (int i = 0; i < 2000; ++i) {
        static const std::int32_t sizes[] = {1, 2, 4, 3, 0, 8, -1};
        const std::int32_t size = sizes[uniform(rng, 0, std::size(sizes) - 1)];
        // Sizes other than 2 and 4, including 0 and -1, are expected to fill single bytes.
        const std::int64_t unit = (size == 2 || size == 4) ? size : 1;
        // The fill counts width in elements, so the byte length is divided by the unit. The lower
        // limit of 1 matters for short draws: 3 bytes would make no 4-byte element.
        const std::int32_t width = uniform(rng, 0, 30) == 0
                                       ? static_cast<std::int32_t>(uniform(rng, -2, 0))
                                       : std::max<std::int32_t>(1, pick_width(rng, 2000) / std::int32_t(unit));
        const auto rows = static_cast<std::int32_t>(uniform(rng, -1, 6));
        std::int32_t pitch = static_cast<std::int32_t>(std::max(width, 1) + uniform(rng, 0, 100));
        if (uniform(rng, 0, 4) == 0) pitch = -pitch;
        // Mostly element-aligned starts, the use the fill is made for; sometimes not.
        int off = int(uniform(rng, 0, 127));
        // Clears the low bits of the offset: with unit 4, 103 becomes 100.
        if (uniform(rng, 0, 3) != 0) off &= ~int(unit - 1);
        const std::uint32_t value = static_cast<std::uint32_t>(rng());

        // The row set is in bytes, so width and pitch are both scaled: 5 elements at pitch 12 with
        // size 2 are 10 bytes at pitch 24.
        const RowSet rows_b = rows_2d(std::int64_t(width) * unit, rows, std::int64_t(pitch) * unit);
        Dest dst(rows_b, off, rng);
        const u8 v[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
        // The byte follows from the address modulo the element size, not from the place in the
        // row. For size 2 and value 0xABCD1234, even addresses get 0x34 and odd ones 0x12, so a
        // row at an odd address begins with 0x12.
        ref_fill(dst.want_first(), dst.first(), rows_b,
                 [&](std::uintptr_t addr, std::int64_t) { return v[addr % std::uintptr_t(unit)]; });
        vmemset_2d_h(dst.first(), value, pitch, width, rows, size);
        ASSERT_TRUE(dst.matches()) << "element size " << size << " value " << value << "; "
                                   << describe_2d(width, rows, off, pitch, 0, 0);
    }
}

TEST_P(Vmemset2d, SixteenBitValueAtEvenAddress) {
    alignas(128) u8 buf[64];
    std::memset(buf, 0xEE, sizeof buf);
    // Only the low half, 0x1234, is used. The rows cover bytes 6 to 15 and 30 to 39, and the
    // checks below include the byte on either side of each.
    vmemset_2d_h(buf + 6, 0xABCD1234u, 12, 5, 2, 2); // two rows of 5 halfwords, 24 bytes apart
    const u8 row[10] = {0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12};
    EXPECT_EQ(0, std::memcmp(buf + 6, row, 10));
    EXPECT_EQ(0, std::memcmp(buf + 30, row, 10));
    EXPECT_EQ(buf[5], 0xEE);
    EXPECT_EQ(buf[16], 0xEE);
    EXPECT_EQ(buf[29], 0xEE);
    EXPECT_EQ(buf[40], 0xEE);
}

TEST_P(Vmemset32, PatternStartsAtEachRow) {
    alignas(128) u8 buf[512];
    std::memset(buf, 0xEE, sizeof buf);
    // The rows start at 2 mod 4, where a pattern tied to the address would begin with 3. Here both
    // begin with 1, and the width of 7 cuts the second repeat short.
    vmemset_32_2d_asm(buf + 2, 0x04030201u, 7, 2, 256);
    const u8 row[7] = {1, 2, 3, 4, 1, 2, 3};
    EXPECT_EQ(0, std::memcmp(buf + 2, row, 7));
    EXPECT_EQ(0, std::memcmp(buf + 258, row, 7));
    EXPECT_EQ(buf[1], 0xEE);
    EXPECT_EQ(buf[9], 0xEE);
    EXPECT_EQ(buf[257], 0xEE);
    EXPECT_EQ(buf[265], 0xEE);
}

TEST_P(Vmemset32, LongRows) {
    support::Rng rng(0x5EED1111u, support::Rng::test_name_salt());
    // Zero has four equal bytes and 0x04030201 four different ones; each is run at an aligned and
    // an odd start.
    for (const std::uint32_t value : {0u, 0x04030201u})
        for (const int off : {0, 3}) {
            const RowSet rows = rows_2d(600000, 2, 600064);
            Dest dst(rows, off, rng);
            const u8 v[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
            ref_fill(dst.want_first(), dst.first(), rows, [&](std::uintptr_t, std::int64_t b) { return v[b % 4]; });
            vmemset_32_2d_asm(dst.first(), value, 600000, 2, 600064);
            ASSERT_TRUE(dst.matches()) << "value " << value << " offset " << off;
        }
}

void fill_32_random(bool general) {
    // The flag picks the pitch rule and the routine together, because the fixed form is given only
    // multiples of 128.
    support::Rng rng(0x5EED1111u, support::Rng::test_name_salt());
    for (int i = 0; i < 2000; ++i) {
        const std::int32_t width =
            uniform(rng, 0, 30) == 0 ? static_cast<std::int32_t>(uniform(rng, -2, 0)) : pick_width(rng, 3000);
        const auto rows = static_cast<std::int32_t>(uniform(rng, -1, 12));
        std::int32_t pitch;
        if (general) {
            pitch = disjoint_pitch(rng, width, rows);
        } else {
            const std::int32_t blocks = std::max(width, 1) / 128 + 1;
            pitch = 128 * static_cast<std::int32_t>(uniform(rng, blocks, blocks + 3));
            if (uniform(rng, 0, 4) == 0) pitch = -pitch;
        }
        const int off = int(uniform(rng, 0, 127));
        // Uniform values take another path; give them a fair share.
        std::uint32_t value = static_cast<std::uint32_t>(rng());
        // Multiplying a byte by 0x01010101 repeats it: 0x5A becomes 0x5A5A5A5A. Plain random
        // values would almost never have four equal bytes.
        if (uniform(rng, 0, 3) == 0) value = (value & 0xFF) * 0x01010101u;

        const RowSet rows_b = rows_2d(width, rows, pitch);
        Dest dst(rows_b, off, rng);
        const u8 v[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
        ref_fill(dst.want_first(), dst.first(), rows_b, [&](std::uintptr_t, std::int64_t b) { return v[b % 4]; });
        if (general)
            vmemset_32_2d_general_asm(dst.first(), value, width, rows, pitch);
        else
            vmemset_32_2d_asm(dst.first(), value, width, rows, pitch);
        ASSERT_TRUE(dst.matches()) << "value " << value << "; " << describe_2d(width, rows, off, pitch, 0, 0);
    }
}

TEST_P(Vmemset32, FixedPitchRandom) {
    fill_32_random(false);
}
TEST_P(Vmemset32, GeneralAnyPitchRandom) {
    fill_32_random(true);
}

} // namespace
