// The block-zap kernel against a scalar reference, and the block zapper and placeholder operators
// restored through the registry and run against a fake VTCM.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kxn/block_zap.h"
#include "kxn/deser_registry.h"
#include "opfw/opfw_test_util.h"
#include "support/rng.h"

namespace {

using opfw_test::LogCapture;
using opfw_test::what_of;

// A block is 8 rows of 256 bytes, and each row is two 128-byte halves; the row and lane arithmetic
// below rests on this layout.
constexpr std::size_t kBlock = 2048;

// A VTCM stand-in: 128-byte aligned, filled with a recognisable pattern.
class FakeVtcm {
public:
    explicit FakeVtcm(std::size_t blocks) : bytes_(blocks * kBlock) {
        mem_ = static_cast<unsigned char *>(std::aligned_alloc(128, bytes_));
        reset();
    }
    ~FakeVtcm() { std::free(mem_); }
    FakeVtcm(const FakeVtcm &) = delete;
    FakeVtcm &operator=(const FakeVtcm &) = delete;

    void reset() {
        // i * 7 repeats every 256 bytes, so on its own it would make all rows look the same.
        // Adding the row number i >> 8 shifts each row by one: byte 0 holds 0 and byte 256 holds 1
        // (1792 + 1 modulo 256), so a copy from the wrong row is seen.
        for (std::size_t i = 0; i < bytes_; ++i)
            mem_[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
    }
    std::vector<unsigned char> snapshot() const { return {mem_, mem_ + bytes_}; }
    unsigned char *data() const { return mem_; }
    std::size_t size() const { return bytes_; }
    // Lends the memory to the graph. This has to happen before an operator that touches blocks
    // runs, and this object must outlive the run.
    void hold(Graph &g) const {
        g.vtcm_base = reinterpret_cast<std::uintptr_t>(mem_);
        g.vtcm_held_bytes = bytes_;
    }

private:
    std::size_t bytes_;
    unsigned char *mem_;
};

// Index of the first differing byte, or -1.
long first_difference(const std::vector<unsigned char> &a, const unsigned char *b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

// --- the kernel ---

void kernel_reference(const std::uint32_t *offsets, std::uint32_t n, std::uint32_t select, unsigned char *a,
                      unsigned char *b, const unsigned char *pattern, const unsigned char *fill) {
    for (std::uint32_t k = 0; k < n; ++k) {
        for (unsigned r = 0; r < 8; ++r) {
            if (b != nullptr)
                for (unsigned i = 0; i < 128; ++i)
                    b[offsets[k] + 256 * r + i] = fill[i];
            // The shift binds tighter than the mask, so this picks byte i % 4 of select and tests
            // it against the lane's pattern byte. With select 0x00FF0001 and pattern 0x81, lane 0
            // gives 0x01 and lane 2 gives 0x81, so both are written; lanes 1 and 3 give 0 and keep
            // their bytes.
            for (unsigned i = 0; i < 128; ++i)
                if ((pattern[i] & (select >> (8 * (i % 4)) & 0xFF)) != 0) a[offsets[k] + 256 * r + i] = fill[i];
        }
    }
}

struct KernelCase {
    std::vector<std::uint32_t> offsets;
    std::uint32_t select;
    bool other_half;
    unsigned char pattern[128];
    unsigned char fill[128];
};

// Both sides start from the same reset memory: the reference works on the copy, the kernel on the
// aligned buffer itself. All bytes are compared, so writes outside the listed blocks are found
// too.
void check_kernel(const KernelCase &c, FakeVtcm &vtcm) {
    vtcm.reset();
    std::vector<unsigned char> expect = vtcm.snapshot();
    kernel_reference(c.offsets.data(), static_cast<std::uint32_t>(c.offsets.size()), c.select, expect.data(),
                     c.other_half ? expect.data() + 128 : nullptr, c.pattern, c.fill);
    blockzap_normal_inplace_LR(c.offsets.data(), static_cast<std::uint32_t>(c.offsets.size()), c.select, vtcm.data(),
                               c.other_half ? vtcm.data() + 128 : nullptr, c.pattern, c.fill);
    const long at = first_difference(expect, vtcm.data());
    // Byte 2436, for example, is reported as block 2048, row 1 (388 / 256) and lane 132; lanes
    // from 128 up are in the second half.
    EXPECT_EQ(at, -1) << "byte " << at << " (block offset " << (at / 2048) * 2048 << ", row " << (at % 2048) / 256
                      << ", lane " << at % 256 << ")";
}

// With one pattern byte for the whole row, the select word alone decides which lanes change. The
// fill starts at 0xA0 and wraps to 0 at lane 96, giving 128 different values, so a fill shifted by
// some lanes is noticed.
KernelCase kernel_case(std::vector<std::uint32_t> offsets, std::uint32_t select, bool other,
                       unsigned char pattern_byte) {
    KernelCase c{std::move(offsets), select, other, {}, {}};
    for (unsigned i = 0; i < 128; ++i) {
        c.pattern[i] = pattern_byte;
        c.fill[i] = static_cast<unsigned char>(0xA0 + i);
    }
    return c;
}

TEST(BlockZapKernel, EdgeCases) {
    FakeVtcm vtcm(4);
    // No lane selected and no second region: nothing is written.
    KernelCase none = kernel_case({0, 2048}, 0, false, 0xFF);
    // Also the baseline for the next call: the first one must write nothing, so memory still
    // matches before when the every-lane case starts without a reset.
    const std::vector<unsigned char> before = vtcm.snapshot();
    blockzap_normal_inplace_LR(none.offsets.data(), 2, none.select, vtcm.data(), nullptr, none.pattern, none.fill);
    EXPECT_EQ(first_difference(before, vtcm.data()), -1);

    // Every lane selected: the first region of every row takes the fill, the rest keeps its bytes.
    KernelCase all = kernel_case({2048}, 0x01010101, false, 0xFF);
    blockzap_normal_inplace_LR(all.offsets.data(), 1, all.select, vtcm.data(), nullptr, all.pattern, all.fill);
    for (unsigned r = 0; r < 8; ++r) {
        EXPECT_EQ(std::memcmp(vtcm.data() + 2048 + 256 * r, all.fill, 128), 0) << r;
        EXPECT_EQ(std::memcmp(vtcm.data() + 2048 + 256 * r + 128, before.data() + 2048 + 256 * r + 128, 128), 0) << r;
    }
    check_kernel(all, vtcm);

    // The second region is filled whatever the predicate says.
    check_kernel(kernel_case({0, 4096}, 0, true, 0xFF), vtcm);
    // Select bytes apply by lane modulo 4.
    check_kernel(kernel_case({6144}, 0x00FF0001, false, 0x81), vtcm);
    // A block listed twice is written twice, in order.
    check_kernel(kernel_case({2048, 2048}, 0x10101010, true, 0x10), vtcm);
}

TEST(BlockZapKernel, RandomCasesMatchReference) {
    support::Rng rng(0x5eed);
    FakeVtcm vtcm(16);
    for (int iter = 0; iter < 200; ++iter) {
        SCOPED_TRACE(iter);
        KernelCase c{{}, static_cast<std::uint32_t>(rng()), (rng() & 1) != 0, {}, {}};
        // 1 to 12 blocks picked from the first 15 of 16, so duplicates can occur and the last
        // block has to stay untouched.
        const unsigned n = 1 + rng() % 12;
        for (unsigned k = 0; k < n; ++k)
            c.offsets.push_back(static_cast<std::uint32_t>((rng() % 15) * kBlock));
        for (unsigned i = 0; i < 128; ++i) {
            c.pattern[i] = static_cast<unsigned char>(rng() & rng()); // sparse bits
            c.fill[i] = static_cast<unsigned char>(rng());
        }
        check_kernel(c, vtcm);
    }
}

// --- the zapper ---

constexpr std::uint32_t kPaired = 1u << 15;
// In a lane command this is also bit 2 of the width, so width 13 (8 + 4 + 1) carries it; in a row
// command it is the top bit of the row count k.
constexpr std::uint32_t kOther = 1u << 18;
constexpr std::uint32_t kFromEnd = 1u << 22;
constexpr std::uint32_t kRowCmd = 1u << 23;

// k has to stay in 0 to 7 and count below 0x8000, or they run into the neighbouring bits. Three
// rows from the end for one block is 0xC30001: bits 23 and 22, k = 3 and count = 1.
std::uint32_t row_cmd(unsigned k, std::uint32_t count, bool paired = false, bool from_end = false) {
    return kRowCmd | k << 16 | count | (paired ? kPaired : 0) | (from_end ? kFromEnd : 0);
}
// Width w in bits 16-21 (bit 18 other half and bit 20 alternate lanes lie inside it); extra sets bit 22.
std::uint32_t lane_cmd(unsigned w, std::uint32_t count, bool paired = false, std::uint32_t extra = 0) {
    // Width 9 with one block gives 0x90001. With width 0 and no flags, a count of 0 gives the word
    // that ends the list and a count of 1 the word that sets the fill.
    return w << 16 | count | (paired ? kPaired : 0) | extra;
}

// The commands as the description reads, byte by byte.
class ZapModel {
public:
    explicit ZapModel(std::vector<unsigned char> &mem) : m_(mem) {}

    // list[0] is the starting fill. After it, word 0 ends the list, word 1 takes the next word as
    // the new fill, and any other word is a command followed by its operands. There is no bounds
    // check here, so the list must be well formed, and a shortened one must end on a command
    // boundary.
    void run(const std::vector<std::uint32_t> &list) {
        if (list.empty()) return;
        std::uint32_t fill = list[0];
        for (std::size_t i = 1; i < list.size();) {
            const std::uint32_t w = list[i++];
            if (w == 0) return;
            if (w == 1) {
                fill = list[i++];
                continue;
            }
            const std::uint32_t n = w & 0x7FFF;
            const bool paired = (w & kPaired) != 0;
            const std::uint32_t *ops = list.data() + i;
            // Moves past the operands, which the loop reads through ops: n words, or 2n when each
            // block has a source and a destination. {F, 0x830002, 0, 4096} therefore fills rows 0
            // to 2 of the blocks at 0 and 4096.
            i += paired ? 2 * n : n;
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t src = ops[paired ? 2 * k : k], dst = ops[paired ? 2 * k + 1 : k];
                if (w > 0x7FFFFF)
                    row(w, paired, src, dst, fill);
                else
                    lanes(w, paired, src, dst, fill);
            }
        }
    }

private:
    unsigned char fill_byte(std::uint32_t fill, unsigned i) const {
        // Low byte first, repeated every four lanes: 0x11223344 lays down 44 33 22 11.
        return static_cast<unsigned char>(fill >> (8 * (i % 4)));
    }

    // A source row is read whole before the destination row is written (blocks may overlap).
    std::vector<unsigned char> row_of(std::uint32_t block, unsigned r) const {
        return {m_.begin() + block + 256 * r, m_.begin() + block + 256 * r + 256};
    }

    void row(std::uint32_t w, bool paired, std::uint32_t src, std::uint32_t dst, std::uint32_t fill) {
        const unsigned k = (w >> 16) & 7;
        const bool from_end = (w & kFromEnd) != 0;
        // With k = 3 this is rows 0 to 2, or rows 5 to 7 from the end. k = 0 fills no row in
        // either direction, so a paired command then copies all eight.
        auto filled = [&](unsigned r) { return from_end ? r >= 8 - k : r < k; };
        // Paired: the rows that are not filled are copied first, then the others are filled.
        if (paired)
            for (unsigned r = 0; r < 8; ++r)
                if (!filled(r)) {
                    // Rows are copied in ascending order, which shows when blocks overlap: for
                    // source 0 and destination 1024, writing row 1 changes source row 5 before row
                    // 5 is read.
                    const std::vector<unsigned char> tmp = row_of(src, r);
                    std::copy(tmp.begin(), tmp.end(), m_.begin() + dst + 256 * r);
                }
        // Filling has to come last for overlapping pairs. With source 0, destination 1024 and k =
        // 1, destination row 0 is source row 4, which must be copied before the fill covers it.
        for (unsigned r = 0; r < 8; ++r)
            if (filled(r))
                for (unsigned i = 0; i < 256; ++i)
                    m_[dst + 256 * r + i] = fill_byte(fill, i);
    }

    void lanes(std::uint32_t w, bool paired, std::uint32_t src, std::uint32_t dst, std::uint32_t fill) {
        const unsigned width = (w >> 16) & 0x3F;
        const bool neg = (w & kFromEnd) != 0, alt = (w & (1u << 20)) != 0, other = (w & kOther) != 0;
        // Negating the width changes both the lane count and the half. Width 9 gives s = 1 in half
        // 0; -9 ends in the bits 10111, so s = 3 and half = 1.
        const std::uint32_t v = neg ? 0u - width : width;
        const unsigned s = v & 3;
        const unsigned half = (v >> 4) & 1;
        for (unsigned r = 0; r < 8; ++r) {
            // Starts as a copy of the source row, so lanes not overwritten below arrive at the
            // destination unchanged, in both halves.
            std::vector<unsigned char> out = row_of(paired ? src : dst, r);
            for (unsigned i = 0; i < 128; ++i) {
                bool sel = alt ? (i % 4) < 2 : i / 32 < s;
                // Negation takes the complement: with s = 3 only lanes 96 to 127 remain. s = 0
                // without alternate lanes is left out, since the complement of nothing would
                // select the whole half.
                if (neg && (alt || s != 0)) sel = !sel;
                if (sel) out[128 * half + i] = fill_byte(fill, i);
                if (other) out[128 * (1 - half) + i] = fill_byte(fill, i);
            }
            std::copy(out.begin(), out.end(), m_.begin() + dst + 256 * r);
        }
    }

    std::vector<unsigned char> &m_;
};

// An operator record: the header (op flags 1: id only), then [L][L bytes].
fx::graph::WordStream zap_record(const std::vector<std::uint32_t> &list) {
    fx::graph::WordStream s;
    s.u64(0x1234);
    s.word(static_cast<std::uint32_t>(4 * list.size())).words(list);
    return s;
}

const kxn::OpRegistryEntry &registry_entry(const char *key) {
    return kxn::op_deser_registry().at(key);
}

// Restores an operator record through the registry into the graph's arena.
template <typename T> T *restore(opfw_test::ReaderFixture &f, const char *key) {
    // The arena gets the constructor, destructor and size from the registry entry. The cast is
    // unchecked, so T has to fit the operator that key builds.
    const kxn::OpRegistryEntry &e = registry_entry(key);
    return static_cast<T *>(f.graph.own_crate.emplace_explicit(f.reader, e.fn.ctor, e.fn.dtor, e.fn.size_align));
}

struct ZapRun {
    // Stays -1 when the run throws, since the assignment is then not reached.
    int status = -1;
    std::string error; // of a throwing run
};

class BlockZapper : public ::testing::Test {
protected:
    FakeVtcm vtcm{8};

    // Restores the list, runs it once on the fake VTCM and compares with the model.
    ZapRun run_and_compare(const std::vector<std::uint32_t> &list, std::size_t model_commands_words = SIZE_MAX) {
        opfw_test::ReaderFixture f(zap_record(list), 1);
        kxn::BlockZapOp *op = restore<kxn::BlockZapOp>(f, "@BlockZap");
        // The id takes two words and the length one; the rest is the list, and nothing may be left
        // unread.
        EXPECT_EQ(f.words_read(), list.size() + 3);
        vtcm.reset();
        vtcm.hold(f.graph);
        std::vector<unsigned char> expect = vtcm.snapshot();
        // Only a prefix of the list goes to the model when a later command is expected to throw,
        // because the model does not refuse unsupported widths.
        ZapModel(expect).run(
            std::vector<std::uint32_t>(list.begin(), list.begin() + std::min(list.size(), model_commands_words)));
        const kxn::Executable::ExecType e = op->compile(f.graph);
        ZapRun r;
        try {
            r.status = e.func(e.data, &f.graph, 0);
        } catch (const std::exception &ex) {
            r.error = ex.what();
        }
        // Compared after a throw as well, so the effects of the commands before it are checked
        // too.
        const long at = first_difference(expect, vtcm.data());
        EXPECT_EQ(at, -1) << "byte " << at << " (block offset " << (at / 2048) * 2048 << ", row " << (at % 2048) / 256
                          << ", byte in row " << at % 256 << ")";
        return r;
    }
};

TEST_F(BlockZapper, RestoredRecord) {
    opfw_test::ReaderFixture f(zap_record({0xAB, row_cmd(2, 1), 0, 0}), 1);
    kxn::BlockZapOp *op = restore<kxn::BlockZapOp>(f, "@BlockZap");
    ASSERT_NE(op->list, nullptr);
    EXPECT_EQ(op->list[0], 16u + 4); // L + 4
    EXPECT_EQ(op->list[1], 0xABu);
    EXPECT_EQ(op->list[5], 0u); // terminator added after the data
    // The end of the furthest block the list names: offset 0 plus 2048.
    EXPECT_EQ(op->extent, 2048u);
    EXPECT_EQ(op->get_op_flags(), 0x400004u);
    EXPECT_STREQ(op->get_description(),
                 "Executes 'edge zapping' of blocks in TCM; these are generated in place of PadZap operations.");
    EXPECT_EQ(op->allocate(f.graph), 255);
    EXPECT_EQ(op->num_inputs_outputs(), (std::pair<unsigned, unsigned>(0, 0)));
    EXPECT_EQ(op->get_input_output(0, false), nullptr);
    EXPECT_EQ(op->compile(f.graph).func, &kxn::block_zap_execute);
    EXPECT_EQ(op->compile(f.graph).data, op);
    EXPECT_EQ(f.reader.op_id_lo, 0x1234u);
}

TEST_F(BlockZapper, RowCommands) {
    const std::uint32_t F = 0x11223344;
    // A 0 within a command's operand count is an offset, not the end. In the last case the first 0
    // belongs to row_cmd(1, 1) and the second one ends the list, so block 2048 stays unchanged.
    struct Case {
        const char *what;
        std::vector<std::uint32_t> list;
    } cases[] = {
        {"empty list", {}},
        {"fill value only", {F}},
        {"k = 0 writes nothing", {F, row_cmd(0, 2), 0, 2048}},
        {"first 3 rows of two blocks", {F, row_cmd(3, 2), 0, 4096}},
        {"bit 22: rows 5, 6, 7", {F, row_cmd(3, 1, false, true), 2048}},
        {"all 7 rows from the end", {F, row_cmd(7, 1, false, true), 6144}},
        {"paired k = 0 copies all 8 rows", {F, row_cmd(0, 1, true), 2048, 4096}},
        {"paired k = 2: copy rows 2-7, fill 0-1", {F, row_cmd(2, 1, true), 0, 8192}},
        {"paired from the end", {F, row_cmd(4, 2, true, true), 0, 2048, 6144, 4096}},
        {"overlapping pair", {F, row_cmd(1, 1, true), 0, 1024}},
        {"fill changes later commands only", {F, row_cmd(1, 1), 0, 1, 0x55667788, row_cmd(2, 1), 2048}},
        {"count 0", {F, row_cmd(3, 0), row_cmd(1, 1), 4096}},
        {"a 0 word ends the list", {F, row_cmd(1, 1), 0, 0, row_cmd(8 - 1, 1), 2048}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ZapRun r = run_and_compare(c.list);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "");
    }
}

// The expected lanes are written out by hand, so this test does not depend on ZapModel decoding
// the width the same way.
TEST_F(BlockZapper, LaneMasksOfTheDescription) {
    // Single lane commands on block 2048 with fill 0xEE..: which lanes of which half change.
    struct Case {
        const char *what;
        std::uint32_t cmd;
        unsigned half;
        unsigned first_lane, end_lane; // masked lanes [first, end) in the half, or alternating when end is 0
    } cases[] = {
        {"w = 9: first group of the first half", lane_cmd(9, 1), 0, 0, 32},
        {"w = 11: first three groups", lane_cmd(11, 1), 0, 0, 96},
        {"w = 9, bit 22: last group of the second half", lane_cmd(9, 1, false, kFromEnd), 1, 96, 128},
        {"w = 24: alternating lanes of the second half", lane_cmd(24, 1), 1, 0, 0},
        {"w = 8: s = 0 masks nothing", lane_cmd(8, 1), 0, 0, 0xFFFF},
        {"w = 8, bit 22: still nothing (v = -8, s = 0)", lane_cmd(8, 1, false, kFromEnd), 1, 0, 0xFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        opfw_test::ReaderFixture f(zap_record({0xEEEEEEEE, c.cmd, 2048}), 1);
        kxn::BlockZapOp *op = restore<kxn::BlockZapOp>(f, "@BlockZap");
        vtcm.reset();
        vtcm.hold(f.graph);
        const std::vector<unsigned char> orig = vtcm.snapshot();
        ASSERT_EQ(kxn::block_zap_execute(op, &f.graph, 0), 0);
        for (unsigned row = 0; row < 8; ++row) {
            for (unsigned h = 0; h < 2; ++h) {
                for (unsigned lane = 0; lane < 128; ++lane) {
                    bool masked = false;
                    // 0xFFFF stands for a case that masks nothing, and 0 for the alternating
                    // pattern, lanes 0 and 1 of every four.
                    if (h == c.half && c.end_lane != 0xFFFF)
                        masked = c.end_lane == 0 ? lane % 4 < 2 : lane >= c.first_lane && lane < c.end_lane;
                    const std::size_t at = 2048 + 256 * row + 128 * h + lane;
                    ASSERT_EQ(vtcm.data()[at], masked ? 0xEE : orig[at])
                        << "row " << row << " half " << h << " lane " << lane;
                }
            }
        }
    }
}

TEST_F(BlockZapper, LaneCommandsAgainstModel) {
    const std::uint32_t F = 0xA1B2C3D4;
    struct Case {
        const char *what;
        std::vector<std::uint32_t> list;
    } cases[] = {
        {"bit 18 fills the other half", {F, lane_cmd(13, 2, false, 0) | kOther, 0, 4096}},
        {"paired, other half copied", {F, lane_cmd(10, 1, true), 2048, 6144}},
        {"paired, bit 18", {F, lane_cmd(14, 1, true) | kOther, 2048, 6144}},
        {"paired, alternate lanes, negated", {F, lane_cmd(40, 2, true, kFromEnd), 0, 2048, 4096, 8192}},
        {"paired onto itself", {F, lane_cmd(33, 1, true), 4096, 4096}},
        {"single count 0", {F, lane_cmd(9, 0), lane_cmd(9, 1), 0}},
        {"widths 8 and 47", {F, lane_cmd(8, 1) | kOther, 0, lane_cmd(47, 1, false, kFromEnd), 2048}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_and_compare(c.list).status, 0);
    }
}

TEST_F(BlockZapper, RandomListsAgainstModel) {
    support::Rng rng(20240611);
    // Steps of 128 bytes let blocks overlap partly. 16384 / 128 - 15 = 113 choices make the
    // largest offset 112 * 128 = 14336, where the last full block starts.
    auto offset = [&] { return static_cast<std::uint32_t>(rng() % (vtcm.size() / 128 - 15)) * 128; };
    for (int iter = 0; iter < 60; ++iter) {
        SCOPED_TRACE(iter);
        std::vector<std::uint32_t> list{static_cast<std::uint32_t>(rng())};
        const unsigned commands = 1 + rng() % 6;
        for (unsigned c = 0; c < commands; ++c) {
            const bool paired = rng() % 2;
            const std::uint32_t n = rng() % 4;
            switch (rng() % 3) {
            case 0:
                list.push_back(1);
                list.push_back(static_cast<std::uint32_t>(rng()));
                // Goes on with the loop over commands and not just past the switch, since a fill
                // change has no block offsets to add.
                continue;
            case 1:
                // Bit 24 is set at random: it plays no part in decoding a row command, and the
                // result must not change with it.
                list.push_back(row_cmd(rng() % 8, n, paired, rng() % 2) | (rng() % 2) << 24);
                break;
            default:
                // 8 plus 0 to 39 keeps the width within 8 to 47; widths just outside that range
                // throw.
                list.push_back(lane_cmd(8 + rng() % 40, n, paired, rng() % 2 ? kFromEnd : 0));
                break;
            }
            for (std::uint32_t k = 0; k < (paired ? 2 * n : n); ++k)
                list.push_back(offset());
        }
        EXPECT_EQ(run_and_compare(list).status, 0);
    }
}

// Each case expects a different log line, one for too small and one for too large a width,
// unpaired and paired. Width 0 is tried as a pair because, unpaired with a count of 1, it would be
// the word that sets the fill.
TEST_F(BlockZapper, UnsupportedWidthsThrowAfterEarlierCommands) {
    struct Case {
        unsigned width;
        bool paired;
        const char *line;
    } cases[] = {
        {7, false, "block_zapper:153:About to throw crouton unsupported\n\n"},
        {48, false, "block_zapper:187:About to throw crouton unsupported\n\n"},
        {0, true, "block_zapper:259:About to throw crouton unsupported\n\n"},
        {63, true, "block_zapper:335:About to throw crouton unsupported\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log(3);
        // The row command before the bad one is applied; the one after is not.
        std::vector<std::uint32_t> list{0x99, row_cmd(2, 1), 0, lane_cmd(c.width, 1, c.paired), 2048};
        if (c.paired) list.push_back(4096);
        // Would fill seven rows of block 2048 if execution went on after the bad command, and the
        // comparison would find them.
        list.insert(list.end(), {row_cmd(7, 1), 2048});
        // 3 words cover the fill, the row command and its offset, the part that takes effect
        // before the throw.
        const ZapRun r = run_and_compare(list, 3);
        EXPECT_EQ(r.error, "wide crouton not supported");
        EXPECT_TRUE(log.contains(c.line));
    }
    // Below level 3 the line is not logged.
    LogCapture quiet(2);
    EXPECT_EQ(run_and_compare({0x99, lane_cmd(7, 1), 0}, 1).error, "wide crouton not supported");
    for (const std::string &line : quiet.lines())
        EXPECT_EQ(line.find("About to throw"), std::string::npos) << line;
}

TEST_F(BlockZapper, ListBeyondTheHeldVtcmIsRefused) {
    // The last block of the fake VTCM is fine; one 128 bytes further is not.
    const std::uint32_t last = static_cast<std::uint32_t>(vtcm.size() - kBlock);
    // 14336 + 2048 = 16384, exactly the bytes held, so the limit is inclusive.
    EXPECT_EQ(run_and_compare({0x1, row_cmd(1, 1), last}).status, 0);

    struct Case {
        const char *what;
        std::vector<std::uint32_t> list;
        // The byte count the graph reports. Block 2048 ends at 4096, so 4095 is one byte short.
        // For the offset near 4 GiB, 0xFFFFFF80 + 2048 wraps to 1920 in 32 bits and would seem to
        // fit, so the end has to be computed in a wider type.
        std::size_t held;
    } cases[] = {
        {"block past the end", {0x5, row_cmd(1, 2), 0, last + 128}, vtcm.size()},
        {"paired destination past the end", {0x5, lane_cmd(9, 1, true), 0, 0x100000}, vtcm.size()},
        {"offset near 4 GiB", {0x5, row_cmd(1, 1), 0xFFFFFF80u}, vtcm.size()},
        {"less VTCM held than the list needs", {0x5, row_cmd(1, 1), 2048}, 4095},
        {"no VTCM held", {0x5, row_cmd(1, 1), 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        opfw_test::ReaderFixture f(zap_record(c.list), 1);
        kxn::BlockZapOp *op = restore<kxn::BlockZapOp>(f, "@BlockZap");
        vtcm.reset();
        vtcm.hold(f.graph);
        // Only the graph's figure shrinks; the buffer keeps its full size, so an unwanted write
        // within it lands in owned memory and shows in the comparison.
        f.graph.vtcm_held_bytes = c.held;
        if (c.held == 0) f.graph.vtcm_base = 0;
        const std::vector<unsigned char> before = vtcm.snapshot();
        LogCapture log;
        EXPECT_EQ(kxn::block_zap_execute(op, &f.graph, 0), 255);
        EXPECT_EQ(first_difference(before, vtcm.data()), -1); // refused before any write
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("block_zapper:112::ERROR:"), std::string::npos);
    }
    // A list that names no block needs no VTCM.
    opfw_test::ReaderFixture f(zap_record({0x5, 1, 7}), 1);
    kxn::BlockZapOp *op = restore<kxn::BlockZapOp>(f, "@BlockZap");
    EXPECT_EQ(kxn::block_zap_execute(op, &f.graph, 0), 0);
}

TEST_F(BlockZapper, MalformedRecordsAreRefusedAtRestore) {
    struct Case {
        const char *what;
        // Records with a wrong length are built by hand, because zap_record writes a matching one.
        // 0xFFFFFFFC is a multiple of 4, but L + 4 is 0 in 32 bits, so the length has to be held
        // against the stream before that sum is used.
        fx::graph::WordStream record;
        const char *error;
    } cases[] = {
        {"length not a multiple of 4", fx::graph::WordStream().u64(1).word(6).words({1, 2}), "bad block zap list"},
        {"length past the stream", fx::graph::WordStream().u64(1).word(64).words({1, 2}), "deserialize underflow"},
        {"length near 4 GiB", fx::graph::WordStream().u64(1).word(0xFFFFFFFC).words({1, 2}), "deserialize underflow"},
        {"operands past the list", zap_record({0x5, row_cmd(1, 3), 0, 2048}), "bad block zap list"},
        {"paired operands past the list", zap_record({0x5, row_cmd(1, 2, true), 0, 2048, 4096}), "bad block zap list"},
        {"fill command without value", zap_record({0x5, 1}), "bad block zap list"},
        {"offset not a multiple of 128", zap_record({0x5, lane_cmd(9, 1), 2048 + 64}), "bad block zap list"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        opfw_test::ReaderFixture f(c.record, 1);
        EXPECT_EQ(what_of([&] { restore<kxn::BlockZapOp>(f, "@BlockZap"); }), c.error);
    }
    // Words after the end of the list are not commands.
    opfw_test::ReaderFixture f(zap_record({0x5, 0, row_cmd(1, 9), 77}), 1);
    // The nine operands are not there and 77 is not a multiple of 128, yet the record is accepted:
    // checking stops at the 0, as running does.
    EXPECT_EQ(restore<kxn::BlockZapOp>(f, "@BlockZap")->extent, 0u);
}

// --- placeholders ---

class RecordingSerializer : public kxn::SerOpsInterface, public kxn::Serializer {
public:
    void serialize_io(const Op *, unsigned, Tensor const *const *, unsigned, kxn::TensorPtr const *, int) override {}
    void serialize_outputs(unsigned n, Tensor const *const *outputs) override { outs.assign(outputs, outputs + n); }
    // The object is its own writer, so what an operator sends to the writer ends up in words.
    kxn::Serializer &get_writer() override { return *this; }
    void write_words(const std::uint32_t *w, unsigned n) override { words.assign(w, w + n); }

    std::vector<Tensor const *> outs;
    std::vector<std::uint32_t> words;
};

TEST(Placeholders, RestoreOwnOutputsAndRunNothing) {
    opfw_test::register_test_tensor_code();
    struct Case {
        const char *key;
        unsigned n;
    } cases[] = {{"@DummyOp1", 1}, {"@DummyOp2", 2}, {"@DummyOp3", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        fx::graph::WordStream s;
        s.u64(77);
        opfw_test::TensorRecords t;
        // Each output gets its own shape, 10 x 20, then 11 x 21, so swapped or repeated outputs
        // are found.
        for (unsigned i = 0; i < c.n; ++i)
            t.shape2(s, 10 + i, 20 + i);
        opfw_test::ReaderFixture f(s, 1);
        kxn::DummyOpBase *op = restore<kxn::DummyOpBase>(f, c.key);
        EXPECT_EQ(f.words_read(), s.size_words());
        EXPECT_EQ(op->num_inputs_outputs(), (std::pair<unsigned, unsigned>(0, c.n)));
        EXPECT_EQ(op->get_op_flags(), 4096u);
        EXPECT_STREQ(op->get_description(), "");
        EXPECT_EQ(op->compile(f.graph).func, &kxn::Executable::no_op_function);
        EXPECT_EQ(op->execute(&f.graph, 0), 0);
        for (unsigned i = 0; i < c.n; ++i) {
            const Tensor *out = op->get_input_output(i, false);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->dim(0), 10 + i);
            EXPECT_EQ(out->dim(1), 20 + i);
            EXPECT_EQ(op->get_input_output(i, true), nullptr);
            EXPECT_EQ(f.reader.tensors.at(i), out); // entered in the reader's tensor table
        }
        // One past the end and far past it both give null instead of reading beyond the outputs.
        EXPECT_EQ(op->get_input_output(c.n, false), nullptr);
        EXPECT_EQ(op->get_input_output(100, false), nullptr);
        kxn::TensorPtr other;
        // The swap is declined without an error: status 0, other still null and the output still
        // in place.
        EXPECT_EQ(op->swap_output(0, other), 0);
        EXPECT_EQ(other, nullptr);
        EXPECT_NE(op->get_input_output(0, false), nullptr);
        EXPECT_EQ(op->allocate(f.graph), 0);

        RecordingSerializer ser;
        op->serialize(ser);
        // Has to stop here on a mismatch, because the loop indexes outs up to c.n.
        ASSERT_EQ(ser.outs.size(), c.n);
        for (unsigned i = 0; i < c.n; ++i)
            EXPECT_EQ(ser.outs[i], op->get_input_output(i, false));
    }
}

TEST(Placeholders, ZapperHandsOverItsList) {
    const std::vector<std::uint32_t> list{0x5, row_cmd(1, 1), 2048, 0};
    opfw_test::ReaderFixture f(zap_record(list), 1);
    const kxn::OpRegistryEntry &e = registry_entry("@BlockZap");
    auto *op = static_cast<kxn::BlockZapOp *>(
        f.graph.own_crate.emplace_explicit(f.reader, e.fn.ctor, e.fn.dtor, e.fn.size_align));
    RecordingSerializer ser;
    op->serialize(ser);
    // The words come back as they were in the record: neither the length kept in front nor the
    // added terminator is included, and the 0 at the end is the list's own.
    EXPECT_EQ(ser.words, list);
}

} // namespace
