// A tensor's storage references: single block pointers in both encodings, block-table records with their
// counts and links, and the fixup codes a segment reader stores for tables of earlier segments.

#include <gtest/gtest.h>

#include "kxn/tensor.h"
#include "support/tensor_writer.h"
#include "tensor_test_util.h"

namespace {

using tt::addr;

// Gives each test five restored pools of known size, so that an expected address is a pool's base
// plus an offset. Pool 4 has just 256 bytes and serves the bounds checks; pool 3, with 65536, has
// room for the long table.
class TensorBlocks : public ::testing::Test {
protected:
    TensorBlocks() {
        fx::tensor::PoolTableSpec spec;
        spec.pools = {{4096, 256, fx::tensor::kClassTcm, {}},
                      {4096, 256, fx::tensor::kClassMain, {}},
                      {65536, 256, fx::tensor::kClassMain, {}},
                      {256, 256, fx::tensor::kClassMain, {}},
                      {8192, 256, fx::tensor::kClassMain, {}}};
        fx::graph::WordStream s;
        fx::tensor::pool_table(s, spec);
        // An ASSERT macro cannot be used in a constructor, because it returns from the function on
        // failure. A failed restore is therefore reported while the setup goes on.
        EXPECT_EQ(f.restore(s), 0);
        for (unsigned p = 1; p <= 5; ++p)
            P[p] = addr(f.pool(p).address);
    }

    // class_index selects the encoding, compact when true and older when false. It also decides
    // whether a table record carries its own count.
    kxn::Deserializer &reader(const fx::graph::WordStream &s, bool class_index) {
        kxn::Deserializer &r = f.reader(s);
        r.class_index_present = class_index;
        // Eight slots allow link indexes 0 to 7; MalformedTablesThrow uses 8 as the first index
        // beyond them.
        r.blocktable_links.resize(8);
        return r;
    }

    tt::AllocFixture f;
    std::uintptr_t P[6] = {};
};

TEST_F(TensorBlocks, BlockPointersInBothEncodings) {
    struct Case {
        const char *name;
        bool class_index;
        std::vector<std::uint32_t> words;
        unsigned pool; // 0: null expected
        std::uint32_t offset;
    };
    // In the first case 3 in the high half is the pool and 2 in the low half gives 2 * 64 = 128
    // bytes. The same pool and unit count in the older encoding give 2 * 256 = 512.
    const Case cases[] = {
        {"compact: pool in the high half, 64-byte units in the low", true, {3u << 16 | 2u}, 3, 128},
        {"compact: pool and a full offset word", true, {0x40000000u + 5, 4096}, 5, 4096},
        {"compact: null", true, {0}, 0, 0},
        {"compact: pool number 0 is no pool", true, {1}, 0, 0},
        {"older: pool and 256-byte units, one word skipped", false, {3u << 22 | 2u << 2, 0xFFFFFFFFu}, 3, 512},
        {"older: null, one word skipped", false, {1, 0xFFFFFFFFu}, 0, 0},
        {"older: pool, offset word, skipped word", false, {0x1A, 700, 0xFFFFFFFFu}, 3, 700},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fx::graph::WordStream s;
        s.words(c.words);
        kxn::Deserializer &r = reader(s, c.class_index);
        void *p = Tensor::deserialize_block_pointer(r);
        EXPECT_EQ(addr(p), c.pool == 0 ? 0 : P[c.pool] + c.offset);
        // Skipped words count as well; one left unread would be taken for the start of the next
        // field.
        EXPECT_EQ(f.consumed_words(), c.words.size());
        EXPECT_EQ(r.pending_error, nullptr);
    }
}

TEST_F(TensorBlocks, BlockPointerThatDoesNotFitFailsTheRestore) {
    struct Case {
        const char *name;
        std::vector<std::uint32_t> words;
        std::uint64_t span;
    };
    // Pool 4 ends at 256: an offset of 256 leaves no room for even 1 byte, and 64 + 193 = 257 is
    // one too many.
    const Case cases[] = {
        {"offset at the pool's end", fx::tensor::bp_compact(4, 256), 1},
        {"storage reaching past the pool", fx::tensor::bp_compact(4, 64), 193},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fx::graph::WordStream s;
        s.words(c.words);
        kxn::Deserializer &r = reader(s, true);
        tt::LogCapture log;
        EXPECT_EQ(Tensor::deserialize_block_pointer(r, c.span), nullptr);
        EXPECT_TRUE(log.contains("runtime_alloc:810::ERROR:bad offset\n"));
        // Nothing is thrown: the call returns null and leaves the error on the reader, so a caller
        // has to look at pending_error.
        EXPECT_STREQ(r.pending_error, "bad block reference");
    }
    fx::graph::WordStream s;
    // The largest storage that fits from offset 64: 64 + 192 = 256 ends exactly at the pool's end.
    s.words(fx::tensor::bp_compact(4, 64));
    EXPECT_EQ(addr(Tensor::deserialize_block_pointer(reader(s, true), 192)), P[4] + 64);
}

// Reads n entries without a bounds check, so n must not exceed the length of the table.
std::vector<std::uintptr_t> entries(void **t, unsigned n) {
    std::vector<std::uintptr_t> v;
    for (unsigned i = 0; i < n; ++i)
        v.push_back(addr(t[i]));
    return v;
}

TEST_F(TensorBlocks, TableRecordCounts) {
    struct Case {
        const char *name;
        fx::tensor::BlockTableSpec spec;
        unsigned n; // entries the caller addresses
        std::vector<std::uintptr_t> expect;
    };
    // The last entry lies at 299 * 64 = 19136, well inside the 65536 bytes of pool 3.
    std::vector<std::uintptr_t> long_run;
    for (unsigned k = 0; k < 300; ++k)
        long_run.push_back(P[3] + 64 * k);
    // One absolute entry and two runs make 1 + 255 + 44 = 300. The second run goes on from the
    // last address of the first.
    const std::vector<std::vector<std::uint32_t>> long_blocks = {
        fx::tensor::blk_pool256(3, 0), fx::tensor::blk_strided(255, 64), fx::tensor::blk_strided(44, 64)};
    const Case cases[] = {
        {"count in the word",
         fx::tensor::bt_table(
             3, {fx::tensor::blk_pool256(2, 0), fx::tensor::blk_offset(256), fx::tensor::blk_offset(512)}),
         3,
         {P[2], P[2] + 256, P[2] + 512}},
        {"count in the next word", fx::tensor::bt_table(300, long_blocks).escaped(), 300, long_run},
        {"a word skipped before the count", fx::tensor::bt_table(300, long_blocks).escaped().skipping(), 300, long_run},
        {"more entries than the caller needs", fx::tensor::bt_table(2, {fx::tensor::blk_twos(2)}), 1, {2, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fx::graph::WordStream s;
        fx::tensor::blocktable_record(s, c.spec);
        kxn::Deserializer &r = reader(s, true);
        void **table = nullptr;
        Tensor::deserialize_blocktable_generic(r, &table, c.n);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(entries(table, static_cast<unsigned>(c.expect.size())), c.expect);
        // The record is consumed whole, even when the caller needs fewer entries than it holds.
        EXPECT_EQ(f.consumed_words(), s.size_words());
        EXPECT_EQ(r.pending_error, nullptr);
    }
}

TEST_F(TensorBlocks, TableWithoutClassIndexTakesTheCallersCount) {
    fx::graph::WordStream s;
    // No count is stored here, so the 2 passed in decides how many block words are read. The
    // offset 2048 counts from the base of pool 5, not from the entry before it.
    fx::tensor::block_words(s, {fx::tensor::blk_pool256(5, 1024), fx::tensor::blk_offset(2048)});
    s.word(0xFFFFFFFFu); // skipped after the table
    kxn::Deserializer &r = reader(s, false);
    void **table = nullptr;
    Tensor::deserialize_blocktable_generic(r, &table, 2);
    EXPECT_EQ(entries(table, 2), (std::vector<std::uintptr_t>{P[5] + 1024, P[5] + 2048}));
    EXPECT_EQ(f.consumed_words(), 3u);
}

TEST_F(TensorBlocks, EmptyTableIsNull) {
    fx::graph::WordStream s;
    fx::tensor::blocktable_record(s, {});
    // Starts out non-null, so the check shows that the call really writes null.
    void **table = reinterpret_cast<void **>(&s);
    Tensor::deserialize_blocktable_generic(reader(s, true), &table, 0);
    EXPECT_EQ(table, nullptr);
}

TEST_F(TensorBlocks, LinkedTablesShareEntries) {
    fx::graph::WordStream s2;
    fx::tensor::blocktable_record(
        s2, fx::tensor::bt_table(4, {fx::tensor::blk_pool256(2, 0), fx::tensor::blk_strided(3, 64)}, 2));
    // Starts at entry 1 of link 2, so the 3 entries asked for end at 1 + 3 = 4, the length of that
    // table. The next reference, 2 + 2 = 4, also just fits.
    fx::tensor::blocktable_record(s2, fx::tensor::bt_ref(2, 1));
    fx::tensor::blocktable_record(s2, fx::tensor::bt_ref(2, 2, true));
    kxn::Deserializer &r2 = reader(s2, true);
    void **a = nullptr, **b = nullptr, **c = nullptr;
    Tensor::deserialize_blocktable_generic(r2, &a, 4);
    const std::size_t after_first = f.consumed_words();
    Tensor::deserialize_blocktable_generic(r2, &b, 3);
    EXPECT_EQ(f.consumed_words(), after_first + 2); // a reference reads no block words
    Tensor::deserialize_blocktable_generic(r2, &c, 2);
    EXPECT_EQ(f.consumed_words(), s2.size_words());
    EXPECT_EQ(r2.blocktable_links[2], a);
    // The results point into the first table itself, not to copies: b[0] is a[1], and c[0] is
    // a[2].
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    EXPECT_EQ(entries(a, 4), (std::vector<std::uintptr_t>{P[2], P[2] + 64, P[2] + 128, P[2] + 192}));
}

TEST_F(TensorBlocks, MalformedTablesThrow) {
    struct Case {
        const char *name;
        std::vector<fx::tensor::BlockTableSpec> records; // all but the last read without fault
        unsigned n;
        const char *what;
    };
    // Slot 3 exists but holds no table, which gives a different message from slot 8, past the end.
    // In the fourth case entry 1 plus 2 entries reaches 3 in a table of 2.
    const Case cases[] = {
        {"link index beyond the link table", {fx::tensor::bt_table(1, {fx::tensor::blk_twos(1)}, 8)}, 1, "link index"},
        {"link to a table nobody defined", {fx::tensor::bt_ref(3)}, 1, "link sequence"},
        {"table shorter than the caller's count",
         {fx::tensor::bt_table(2, {fx::tensor::blk_twos(2)})},
         3,
         "bad block table"},
        {"link reaching past the linked table",
         {fx::tensor::bt_table(2, {fx::tensor::blk_twos(2)}, 1), fx::tensor::bt_ref(1, 1)},
         2,
         "link index"},
        {"count the stream cannot hold",
         {fx::tensor::bt_table(0xFFFFFFF0u, {fx::tensor::blk_twos(1)}).escaped()},
         1,
         "bad block table"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fx::graph::WordStream s;
        for (const auto &rec : c.records)
            fx::tensor::blocktable_record(s, rec);
        kxn::Deserializer &r = reader(s, true);
        void **t = nullptr;
        // Earlier records are read outside the try block, so an exception from them is not
        // mistaken for the expected one.
        for (std::size_t i = 0; i + 1 < c.records.size(); ++i)
            Tensor::deserialize_blocktable_generic(r, &t, 1);
        try {
            Tensor::deserialize_blocktable_generic(r, &t, c.n);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

TEST_F(TensorBlocks, BadBlockWordInsideATableFailsTheRestore) {
    fx::graph::WordStream s;
    // Offset 5000 lies past the 4096 bytes of pool 2, while the first entry with its 2048 bytes
    // fits.
    fx::tensor::blocktable_record(
        s, fx::tensor::bt_table(2, {fx::tensor::blk_pool256(2, 0), fx::tensor::blk_offset(5000)}));
    kxn::Deserializer &r = reader(s, true);
    void **t = nullptr;
    tt::LogCapture log;
    Tensor::deserialize_blocktable_generic(r, &t, 2, 2048);
    ASSERT_NE(t, nullptr);
    // A bad block word leaves a null entry in a table that is still returned, and the error waits
    // in pending_error. Faults in the count or the links throw instead.
    EXPECT_EQ(entries(t, 2), (std::vector<std::uintptr_t>{P[2], 0}));
    EXPECT_STREQ(r.pending_error, "bad block table");
}

// --- segment readers ---

class SegmentFixups : public TensorBlocks {
protected:
    // A segment reader of the owner's stream whose links below `limit` belong to earlier segments.
    kxn::Deserz &segment(const fx::graph::WordStream &s, std::uint32_t limit, std::size_t links = 8) {
        owner_stream = std::make_unique<fx::graph::ExactBuffer>(s);
        owner = std::make_unique<kxn::Deserializer>(owner_stream->data(), owner_stream->length(), &f.graph);
        owner->class_index_present = true;
        // The link table is sized on the owner, which is also where a segment's own tables are
        // recorded.
        owner->blocktable_links.resize(links);
        seg = std::make_unique<kxn::Deserz>(owner.get(), owner_stream->data(), owner_stream->length(), &f.graph);
        seg->class_index_present = true;
        seg->fixups_enabled = true;
        seg->fixup_state = &state;
        seg->blocktable_link_limit = limit;
        return *seg;
    }

    // Declared in this order so that seg is destroyed first, then owner, then the words both of
    // them refer to.
    std::unique_ptr<fx::graph::ExactBuffer> owner_stream;
    std::unique_ptr<kxn::Deserializer> owner;
    std::unique_ptr<kxn::Deserz> seg;
    kxn::runlist_fixup_state state;
};

// Keeps the low 32 bits, which hold the whole code; in a 64-bit field the upper half is sign
// extension.
std::uint32_t code_of(void **p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

TEST_F(SegmentFixups, ShortFormLinksThroughItsLowBits) {
    fx::graph::WordStream s;
    fx::tensor::blocktable_record(s, fx::tensor::bt_ref(3, 2));
    fx::tensor::blocktable_record(s, fx::tensor::bt_ref(9, 252));
    // Link 9 needs more than the default 8 slots. Links are coded as their distance from the
    // limit: 10 - 3 = 7 and 10 - 9 = 1.
    kxn::Deserz &d = segment(s, 10, 16);
    void **fields[2] = {};
    Tensor::deserialize_blocktable_generic(d, &fields[0], 1);
    // First fixup: no earlier one, so the chain end goes to the buffer as a plain link 0.
    EXPECT_EQ(code_of(fields[0]), 0x80000000u | 2u << 23 | 7u << 12);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(fields[0]), static_cast<std::int32_t>(code_of(fields[0])));
    ASSERT_EQ(state.buffered, 1u);
    EXPECT_EQ(state.buffer[0], 0u);
    // Second: the link to the first field (8 bytes back, two words) sits in the low bits.
    Tensor::deserialize_blocktable_generic(d, &fields[1], 1);
    EXPECT_EQ(code_of(fields[1]), 0x80000000u | 252u << 23 | 1u << 12 | 2u);
    EXPECT_EQ(state.buffered, 1u);
    // The next fixup measures its link back from this field, so the location must move on with
    // each one.
    EXPECT_EQ(d.last_fixup_location, &fields[1]);
}

TEST_F(SegmentFixups, LongFormsPushTheirOperands) {
    fx::graph::WordStream s;
    fx::tensor::blocktable_record(s, fx::tensor::bt_ref(3, 253));
    fx::tensor::blocktable_record(s, fx::tensor::bt_ref(70000, 5, true));
    // Link 70000 must lie inside the link table, which the default of 8 slots would not allow.
    kxn::Deserz &d = segment(s, 100000, 100001);
    void **fields[2] = {};
    Tensor::deserialize_blocktable_generic(d, &fields[0], 1);
    ASSERT_EQ(state.buffered, 2u);
    // Link 3 sits in the low half and entry 253 in the high half. The low bits of the word after
    // it are 0 because there is no earlier fixup to link to.
    EXPECT_EQ(state.buffer[0], 3u | 253u << 16);
    EXPECT_EQ(state.buffer[1], 0xC0000000u);
    // The field holds the position of the last word pushed, shifted left by 12: buffer[1] gives 1
    // here, and buffer[4] gives 4 below.
    EXPECT_EQ(code_of(fields[0]), 1u << 12);
    Tensor::deserialize_blocktable_generic(d, &fields[1], 1);
    ASSERT_EQ(state.buffered, 5u);
    EXPECT_EQ(state.buffer[2], 5u);
    // 70000 does not fit in 16 bits, so entry and link take a word each. The low bits of the third
    // word say that the previous field is two words back.
    EXPECT_EQ(state.buffer[3], 70000u);
    EXPECT_EQ(state.buffer[4], 0xE0000000u | 2u);
    EXPECT_EQ(code_of(fields[1]), 4u << 12);
}

TEST_F(SegmentFixups, LongFormFlushesAFullBuffer) {
    fx::graph::WordStream s;
    fx::tensor::blocktable_record(s, fx::tensor::bt_ref(3, 253));
    kxn::Deserz &d = segment(s, 10);
    state.buffered = 62;
    void **field = nullptr;
    Tensor::deserialize_blocktable_generic(d, &field, 1);
    EXPECT_EQ(state.flushed, 62u);
    EXPECT_EQ(state.buffered, 2u);
    // Positions keep counting across a flush: 62 flushed words plus index 1 in the emptied buffer
    // make 63.
    EXPECT_EQ(code_of(field), 63u << 12);
}

TEST_F(SegmentFixups, NoFixupWithoutALinkOfAnEarlierSegment) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        fx::graph::WordStream s;
        // With fixups on, link 5 is not below the limit; with them off, link 3 is resolved at once
        // although it is. Neither slot holds a table, so both reads throw.
        fx::tensor::blocktable_record(s, fx::tensor::bt_ref(enabled ? 5u : 3u));
        kxn::Deserz &d = segment(s, 5); // link 5 is this segment's own
        d.fixups_enabled = enabled;
        void **field = nullptr;
        EXPECT_THROW(Tensor::deserialize_blocktable_generic(d, &field, 1), std::runtime_error);
    }
}

TEST_F(SegmentFixups, SegmentTablesGoToThePreReservedArea) {
    fx::graph::WordStream s;
    fx::tensor::blocktable_record(s, fx::tensor::bt_table(2, {fx::tensor::blk_twos(2)}, 6));
    kxn::Deserz &d = segment(s, 5);
    alignas(16) unsigned char area[256];
    d.setup_dcrate_out(area, sizeof area);
    const std::size_t records = kxn::graph_crate(f.graph)->record_count();
    void **t = nullptr;
    Tensor::deserialize_blocktable_generic(d, &t, 2);
    EXPECT_GE(addr(t), addr(area));
    // t + 2 is the end of the second entry, so the two bounds together place the whole table
    // inside the area.
    EXPECT_LE(addr(t + 2), addr(area + sizeof area));
    EXPECT_EQ(kxn::graph_crate(f.graph)->record_count(), records);
    // Link 6 is not below the limit of 5, so the table is recorded as this segment's own, in the
    // owner's slot 6.
    EXPECT_EQ(owner->blocktable_links[6], t);
}

} // namespace
