// The padding kernels against their scalar references, byte for byte over whole block arenas (padding,
// untouched blocks and block-table order included), and the pad-zap position map against the padding
// positions counted from the tensor's geometry.

#include "padding/padding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "kernel_test_util.h"

namespace {

using u8 = unsigned char;
// A block is 8 rows of 256 bytes, whatever the element size. A row holds 32 channels of 8 / es
// columns, so 8 columns of bytes, 4 of two-byte elements or 2 of four-byte elements.
constexpr std::size_t kBlock = 2048;

// Blocks in an arena, reached through a table that visits them in a shuffled order, so that a kernel
// that steps through memory instead of the table is caught.
struct Blocks {
    std::vector<u8> arena;
    std::vector<void *> table;
    // order[i] is the arena block that table slot i points to. With order {2, 0, 1}, slot 0 starts
    // at byte 4096 of the arena and slot 1 at byte 0.
    std::vector<std::size_t> order;
    Blocks(std::size_t n, std::mt19937 &rng) : arena(n * kBlock), table(n), order(n) {
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::shuffle(order.begin(), order.end(), rng);
        for (auto &b : arena)
            b = static_cast<u8>(rng());
        // The table can be filled in only now, since it needs both the allocated arena and the
        // shuffled order.
        point();
    }
    // The pointers are rebuilt rather than copied, because copied ones would still lead into the
    // other object's arena. Keeping the same order puts a given slot at the same arena offset in
    // both objects, which is what lets the tests compare two arenas byte by byte.
    Blocks(const Blocks &o) : arena(o.arena), table(o.table.size()), order(o.order) { point(); }
    void point() {
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = arena.data() + order[i] * kBlock;
    }
};

::testing::AssertionResult same(const std::vector<u8> &got, const std::vector<u8> &want, const char *what) {
    // The loop runs over the size of got, so want must be at least as long; the callers pass
    // vectors of equal size. The block number in the message is an index into the arena; the table
    // slot is the i for which order[i] equals it.
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << what << ": byte " << i << " (block slot " << i / kBlock << ", row " << i % kBlock / 256
                   << ", byte " << i % 256 << ") is " << int(got[i]) << ", the reference gives " << int(want[i]);
    return ::testing::AssertionSuccess();
}

// --- pad zapping ---

struct ZapShape {
    // es is the element size in bytes, h and w the extent of the data, ph and pw the padding rows
    // and columns before it. Padding after the data is not stored: it is whatever fills up the
    // last block.
    unsigned es, h, w, ph, pw;
};

// Whether stored (row, column) of a batch element of stored extent rows x cols holds padding: rows 0 to
// ph - 1; rows (ph + h) mod 8 to 7 of the last block row when that is not 0; columns 0 to pw - 1; columns
// (pw + w) mod BW to BW - 1 of the last block column when that is not 0.
bool pad_position(const ZapShape &s, unsigned rows, unsigned cols, unsigned r, unsigned c) {
    const unsigned bw = 8 / s.es;
    const unsigned last_row_start = rows - 8, last_col_start = cols - bw;
    // A remainder of 0 means the data ends exactly on a block boundary, with no padding after it.
    // For {1, 5, 6, 0, 0}, rb is 5 and cb is 6, so rows 5 to 7 and columns 6 and 7 are padding.
    // For {1, 13, 19, 3, 5} the sums are 16 and 24, both remainders are 0, and just the leading 3
    // rows and 5 columns count.
    const unsigned rb = (s.ph + s.h) % 8, cb = (s.pw + s.w) % bw;
    return r < s.ph || (rb != 0 && r >= last_row_start + rb) || c < s.pw || (cb != 0 && c >= last_col_start + cb);
}

// Byte offset of (row, column, channel) in a block, written from the layout's description.
unsigned byte_in_block(unsigned es, unsigned r, unsigned c, unsigned ch) {
    const unsigned row = r * 256;
    // Two-byte elements interleave a pair of columns: the pair takes 128 bytes, and a channel's
    // two values lie side by side in 4 of them. Row 2, column 3, channel 5 is at 512 + 128 + 20 +
    // 2 = 662.
    if (es == 1) return row + c * 32 + ch;
    if (es == 2) return row + (c >> 1) * 128 + ch * 4 + (c & 1) * 2;
    return row + c * 128 + ch * 4;
}

TEST(PadZapKernel, WritesExactlyThePadPositionsWithTheFill) {
    auto rng = kernel_test::seeded_rng();
    // The shapes include some with no padding at all, such as {1, 8, 8, 0, 0}, where no byte may
    // change, and {1, 1, 1, 7, 7}, where a single position of the block is data.
    const ZapShape shapes[] = {
        {1, 5, 6, 0, 0},  {1, 6, 5, 1, 0},   {1, 8, 8, 0, 0},   {1, 16, 24, 0, 0}, {1, 13, 19, 3, 5},
        {1, 1, 1, 7, 7},  {1, 9, 17, 7, 1},  {2, 5, 3, 0, 1},   {2, 6, 6, 1, 1},   {2, 8, 4, 0, 0},
        {2, 11, 9, 2, 3}, {2, 12, 2, 4, 2},  {4, 5, 3, 0, 1},   {4, 9, 2, 0, 0},   {4, 10, 5, 6, 1},
        {4, 7, 1, 1, 0},  {1, 20, 40, 1, 1}, {2, 20, 13, 1, 1}, {4, 3, 7, 5, 1},
    };
    for (const ZapShape &s : shapes)
        for (unsigned depth_blocks : {1u, 3u})
            for (bool same_table : {true, false}) {
                const unsigned bw = 8 / s.es;
                // Both counts round up to whole blocks: {1, 13, 19, 3, 5} gives 2 block rows and 3
                // block columns.
                const unsigned hb = (s.ph + s.h + 7) / 8, wb = (s.pw + s.w + bw - 1) / bw;
                const std::size_t n = std::size_t(hb) * wb * depth_blocks;
                // The copy gives out the same bytes and the same table order as in. When the
                // kernel runs in place on out, in still holds the original bytes for the map check
                // below.
                Blocks in(n, rng), out = in;
                // With two tables, out gets bytes of its own, so that a block copied from the
                // input can be told from a block left alone.
                if (!same_table)
                    for (auto &b : out.arena)
                        b = static_cast<u8>(rng());
                const Blocks before_out = out;
                Blocks ref_out = out;
                std::vector<u8> fill(128);
                const std::uint32_t v = static_cast<std::uint32_t>(rng());
                // The fill repeats one element of es bytes, low byte of v first: for es = 2 it is
                // bytes 0 and 1 of v in turn, 64 times over.
                for (unsigned i = 0; i < 128; ++i)
                    fill[i] = static_cast<u8>(v >> (8 * (i % s.es)));
                const void *const *src = same_table ? out.table.data() : in.table.data();
                // The outer modulo in the trailing counts turns a full block into none: with ph +
                // h = 5 there are 3 rows after the data, with 16 the inner expression gives 8 and
                // the outer one 0.
                padzap_desc d{out.table.data(),
                              src,
                              s.es,
                              hb,
                              wb,
                              depth_blocks,
                              s.ph,
                              (8 - (s.ph + s.h) % 8) % 8,
                              s.pw,
                              (bw - (s.pw + s.w) % bw) % bw};
                padzap_crouton_edges(&d, fill.data());
                padzap_desc r = d;
                r.out_blocks = ref_out.table.data();
                // In place, the reference has to read its own arena, since the kernel has already
                // written to out's.
                r.in_blocks = same_table ? ref_out.table.data() : in.table.data();
                kxn::ref::padzap_crouton_edges(&r, fill.data());
                SCOPED_TRACE(::testing::Message()
                             << "es " << s.es << " h " << s.h << " w " << s.w << " ph " << s.ph << " pw " << s.pw
                             << " depth blocks " << depth_blocks << (same_table ? " in place" : " two tables"));
                ASSERT_TRUE(same(out.arena, ref_out.arena, "vector form against the reference"));
                // The map: pad positions hold the fill; other bytes of blocks holding padding are the
                // input's; blocks without padding are untouched.
                const unsigned rows = hb * 8, cols = wb * bw;
                for (unsigned br = 0; br < hb; ++br)
                    for (unsigned bc = 0; bc < wb; ++bc)
                        for (unsigned k = 0; k < depth_blocks; ++k) {
                            // The table runs over depth blocks fastest, then block columns, then
                            // block rows. With wb = 3 and 3 depth blocks, block (1, 2, 0) is slot
                            // (3 + 2) * 3 = 15.
                            const std::size_t slot = (std::size_t(br) * wb + bc) * depth_blocks + k;
                            bool edge = false;
                            // One padding position anywhere in the block makes it an edge block.
                            // The channel plays no part, so the depth blocks of one grid position
                            // share the answer.
                            for (unsigned r0 = 0; r0 < 8; ++r0)
                                for (unsigned c0 = 0; c0 < bw; ++c0)
                                    edge = edge || pad_position(s, rows, cols, br * 8 + r0, bc * bw + c0);
                            const u8 *o = static_cast<const u8 *>(out.table[slot]);
                            const u8 *i = static_cast<const u8 *>(in.table[slot]);
                            const u8 *b0 = static_cast<const u8 *>(before_out.table[slot]);
                            for (unsigned r0 = 0; r0 < 8; ++r0)
                                for (unsigned c0 = 0; c0 < bw; ++c0)
                                    for (unsigned ch = 0; ch < 32; ++ch) {
                                        const unsigned at = byte_in_block(s.es, r0, c0, ch);
                                        const bool pad = pad_position(s, rows, cols, br * 8 + r0, bc * bw + c0);
                                        for (unsigned e = 0; e < s.es; ++e) {
                                            // The expected fill is taken from v directly, not from
                                            // the fill vector. In place, i and b0 hold equal
                                            // bytes, so it is the runs with two tables that
                                            // separate copied blocks from untouched ones.
                                            const u8 want = pad    ? static_cast<u8>(v >> (8 * e))
                                                            : edge ? i[at + e]
                                                                   : b0[at + e];
                                            ASSERT_EQ(o[at + e], want)
                                                << "block (" << br << "," << bc << "," << k << ") row " << r0
                                                << " column " << c0 << " channel " << ch << " pad " << pad;
                                        }
                                    }
                        }
            }
}

// --- column moves ---

// Random maps into the input grid, with runs (the common case the fast form copies whole) and jumps.
std::vector<std::int32_t> random_map(std::uint32_t n, std::uint32_t limit, std::mt19937 &rng) {
    std::vector<std::int32_t> m(n);
    // The entries stay within 0 to limit - 1, so limit must not be 0. About one entry in four
    // draws a new position; the others follow their predecessor by one and wrap at the end, as in
    // 6, 7, 0, 1 for a limit of 8.
    std::int32_t at = std::int32_t(rng() % limit);
    for (auto &x : m) {
        if (rng() % 4 == 0) at = std::int32_t(rng() % limit);
        x = at;
        at = (at + 1) % std::int32_t(limit);
    }
    return m;
}

TEST(CroutonRemapKernels, MatchTheReferenceOnOddWindows) {
    auto rng = kernel_test::seeded_rng();
    struct Case {
        unsigned es, out_rows, out_cols, in_rows, in_cols, db, row0, col0, rows, cols;
    };
    // The grid extents are multiples of 8 rows and 8 / es columns, so the block counts below
    // divide exactly, and a window's start plus its length stays inside the output grid. Several
    // windows begin or end inside a block.
    const Case cases[] = {
        {1, 16, 16, 8, 8, 1, 0, 0, 16, 16},   {1, 24, 24, 16, 16, 2, 1, 1, 20, 19}, {1, 8, 8, 8, 8, 1, 3, 5, 5, 3},
        {1, 32, 40, 24, 24, 3, 7, 2, 25, 37}, {2, 16, 8, 8, 8, 1, 0, 0, 16, 8},     {2, 16, 12, 8, 8, 2, 1, 1, 15, 11},
        {2, 8, 4, 8, 4, 1, 0, 1, 8, 3},       {2, 24, 20, 16, 12, 1, 2, 3, 21, 14}, {2, 8, 8, 8, 8, 2, 0, 0, 8, 7},
    };
    for (const Case &c : cases)
        for (bool zero : {false, true}) {
            const unsigned bw = 8 / c.es;
            // These are table entries per row of blocks, depth blocks included: 24 byte columns
            // with db = 2 make 3 * 2 = 6.
            const unsigned orb = (c.out_cols / bw) * c.db, irb = (c.in_cols / bw) * c.db;
            Blocks out(std::size_t(c.out_rows / 8) * orb, rng), in(std::size_t(c.in_rows / 8) * irb, rng);
            Blocks ref = out;
            const auto rows = random_map(c.rows, c.in_rows, rng), cols = random_map(c.cols, c.in_cols, rng);
            crouton_remap_desc d{
                out.table.data(), in.table.data(), orb,    c.db,   irb,         c.db,        c.db,
                c.row0,           c.rows,          c.col0, c.cols, rows.data(), cols.data(), zero ? 1u : 0u};
            crouton_remap_desc r = d;
            r.out_blocks = ref.table.data();
            if (c.es == 1) {
                crouton_remap_b(&d);
                kxn::ref::crouton_remap_b(&r);
            } else {
                crouton_remap_h(&d);
                kxn::ref::crouton_remap_h(&r);
            }
            SCOPED_TRACE(::testing::Message() << "es " << c.es << " rows " << c.rows << " cols " << c.cols << " from ("
                                              << c.row0 << "," << c.col0 << ") zero " << zero);
            // The whole arena is compared, so the output bytes outside the window must also match
            // what the reference leaves there.
            ASSERT_TRUE(same(out.arena, ref.arena, "column moves"));
        }
}

TEST(MirrorShiftKernel, MatchesTheReferenceAndCarriesTheLastColumn) {
    auto rng = kernel_test::seeded_rng();
    struct Case {
        unsigned width, height, ph, db;
    };
    const Case cases[] = {{8, 8, 0, 1}, {8, 8, 1, 1}, {16, 5, 1, 2}, {13, 9, 0, 1}, {7, 3, 1, 3}, {24, 16, 1, 1}};
    for (const Case &c : cases) {
        // The output is one column wider than the input and gets a further block column beyond
        // what that needs: width 8 takes 1 input block column and 3 output ones. The arena
        // comparison covers the spare column too.
        const unsigned icb = (c.width + 7) / 8, ocb = (c.width + 1 + 7) / 8 + 1;
        const unsigned ih = (c.height + 7) / 8, oh = (c.height + c.ph + 7) / 8;
        Blocks in(std::size_t(ih) * icb * c.db, rng), out(std::size_t(oh) * ocb * c.db, rng);
        Blocks ref = out;
        shift1_desc d{out.table.data(), in.table.data(), ocb * c.db, icb * c.db, c.db, c.db, c.db,
                      c.width,          c.height,        c.ph};
        mirrorpad_crt_shift1(&d);
        shift1_desc r = d;
        r.out_blocks = ref.table.data();
        kxn::ref::mirrorpad_crt_shift1(&r);
        SCOPED_TRACE(::testing::Message() << "width " << c.width << " height " << c.height << " ph " << c.ph);
        ASSERT_TRUE(same(out.arena, ref.arena, "shift"));
        // Output column w + 1 holds input column w; the first column holds zeros.
        for (unsigned k = 0; k < c.db; ++k)
            for (unsigned row = 0; row < c.height; ++row)
                for (unsigned w = 0; w <= c.width; ++w) {
                    // Output rows lie ph below their input rows. With ph = 1, input row 7 lands in
                    // row 0 of the next row of blocks.
                    const unsigned R = row + c.ph;
                    const u8 *o = static_cast<const u8 *>(out.table[(R / 8) * ocb * c.db + (w / 8) * c.db + k]);
                    // Channels 0, 7, 14, 21 and 28 are sampled here; the comparison with the
                    // reference has covered the rest.
                    for (unsigned ch = 0; ch < 32; ch += 7) {
                        u8 want = 0;
                        if (w > 0) {
                            // For w = 8 the source is column 7 of the first input block, while the
                            // target is column 0 of the second output block, so this checks the
                            // carry from one block to the next.
                            const unsigned s = w - 1;
                            want = static_cast<const u8 *>(in.table[(row / 8) * icb * c.db + (s / 8) * c.db +
                                                                    k])[(row % 8) * 256 + (s % 8) * 32 + ch];
                        }
                        ASSERT_EQ(o[(R % 8) * 256 + (w % 8) * 32 + ch], want) << "row " << row << " column " << w;
                    }
                }
    }
}

TEST(FlatRemapKernel, MatchesTheReferenceForEachElementSize) {
    auto rng = kernel_test::seeded_rng();
    struct Case {
        unsigned in[4], before[4], after[4];
    };
    const Case cases[] = {
        {{1, 3, 4, 5}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {{2, 3, 4, 5}, {1, 2, 3, 2}, {1, 1, 2, 3}},
        {{1, 1, 1, 1}, {0, 2, 2, 0}, {0, 3, 1, 2}}, {{3, 5, 2, 7}, {2, 0, 1, 0}, {0, 4, 0, 1}},
        {{1, 6, 7, 3}, {0, 1, 1, 2}, {0, 0, 5, 0}},
    };
    for (const Case &c : cases)
        for (unsigned es : {1u, 2u, 4u}) {
            unsigned od[4];
            std::vector<std::int32_t> maps[4];
            std::size_t in_n = 1, out_n = 1;
            for (unsigned k = 0; k < 4; ++k) {
                od[k] = c.in[k] + c.before[k] + c.after[k];
                in_n *= c.in[k];
                out_n *= od[k];
                // Inside: the input's own index; outside: any index of the input.
                for (unsigned o = 0; o < od[k]; ++o)
                    maps[k].push_back(o >= c.before[k] && o - c.before[k] < c.in[k] ? std::int32_t(o - c.before[k])
                                                                                    : std::int32_t(rng() % c.in[k]));
            }
            // Both outputs start as zeros, so a byte that one form skips and the other writes
            // shows up unless the written value is 0.
            std::vector<u8> in(in_n * es), got(out_n * es), want(out_n * es);
            for (auto &b : in)
                b = static_cast<u8>(rng());
            flat_remap_desc d{};
            d.in = in.data();
            d.element_bytes = es;
            for (unsigned k = 0; k < 4; ++k) {
                d.in_dims[k] = c.in[k];
                d.out_dims[k] = od[k];
                d.before[k] = c.before[k];
                // The descriptor keeps a bare pointer into the map, so it is taken once the map is
                // complete, as a later push_back could move the storage.
                d.src[k] = maps[k].data();
            }
            // The copy shares the input, extents and maps; the output pointers are set afterwards
            // so that the two forms write to separate buffers.
            flat_remap_desc r = d;
            d.out = got.data();
            r.out = want.data();
            flat_remap(&d);
            kxn::ref::flat_remap(&r);
            SCOPED_TRACE(::testing::Message() << "element bytes " << es);
            ASSERT_TRUE(same(got, want, "flat remap"));
        }
}

} // namespace
