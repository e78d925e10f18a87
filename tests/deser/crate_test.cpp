#include "kxn/crate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "kxn/graph.h"

namespace {

using kxn::Crate;

constexpr std::uint64_t kEntry = sizeof(Crate::IndexEntry);

// The arena only hands the reader to constructors; these never touch it.
kxn::Deserz &dummy_reader() {
    alignas(16) static unsigned char storage[64];
    return *reinterpret_cast<kxn::Deserz *>(storage);
}

std::uint64_t offset_in(const Crate::recposn &p) {
    return static_cast<unsigned char *>(p.addr) - p.chunk->data();
}

// Records which objects were destroyed, in order, and with which graph.
struct DtorLog {
    std::vector<int> ids;
    std::vector<kxn::GraphCore *> graphs;
};
DtorLog *g_log = nullptr;

void logging_dtor(kxn::GraphCore *g, void *p) {
    g_log->ids.push_back(*static_cast<int *>(p));
    g_log->graphs.push_back(g);
}

Crate::recposn add_logged(Crate &c, int id, unsigned size = 16, unsigned align = 4) {
    Crate::recposn p = c.add_record_slot(size, align);
    *static_cast<int *>(p.addr) = id;
    c.install_dtor(p, logging_dtor);
    return p;
}

class CrateTest : public ::testing::Test {
protected:
    void SetUp() override { g_log = &log; }
    void TearDown() override { g_log = nullptr; }
    DtorLog log;
    Crate crate;
};

TEST_F(CrateTest, PlacementFollowsAlignmentAndWordRounding) {
    struct Req {
        unsigned size, align;
        std::uint64_t offset; // expected data offset
    };
    // One sequence in a fresh chunk: each offset depends on the requests before it.
    const Req seq[] = {
        {12, 8, 0},   // 12-byte object, 8-aligned, fresh chunk
        {12, 8, 16},  // next one rounds up to 16
        {1, 1, 28},   // alignments below 4 are treated as 4 and sizes rounded to 4
        {2, 2, 32},   //
        {4, 4, 36},   //
        {24, 16, 48}, //
        {8, 8, 72},   //
    };
    for (const Req &r : seq) {
        const Crate::recposn p = crate.add_record_slot(r.size, r.align);
        SCOPED_TRACE("size " + std::to_string(r.size) + " align " + std::to_string(r.align));
        EXPECT_EQ(offset_in(p), r.offset);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.addr) % std::max(r.align, 4u), 0u);
        EXPECT_EQ(p.chunk, crate.current_chunk());
    }
    const Crate::chunkhdr *c = crate.current_chunk();
    EXPECT_EQ(c->data_size, Crate::kMinChunkBytes);
    EXPECT_EQ(c->record_count, std::size(seq));
    EXPECT_EQ(c->used, 80u);
    EXPECT_EQ(crate.record_count(), std::size(seq));
    EXPECT_EQ(crate.completed_count(), 0u); // slots reserved, none completed
    // Index entries grow down from the data end, each reserved with no destructor.
    for (unsigned r = 0; r < std::size(seq); ++r) {
        const Crate::IndexEntry *e = crate.current_chunk()->entry(r);
        EXPECT_EQ(reinterpret_cast<const unsigned char *>(e), c->data() + c->data_size - kEntry * (r + 1));
        EXPECT_EQ(e->offset, seq[r].offset);
        EXPECT_EQ(e->dtor, Crate::kReservedDtor);
    }
}

TEST_F(CrateTest, LargeAlignmentIsAppliedToTheAddress) {
    crate.add_record_slot(4, 4);
    for (unsigned align : {32u, 64u, 128u, 4096u}) {
        const std::uint32_t used = crate.current_chunk()->used;
        const Crate::recposn p = crate.add_record_slot(8, align);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.addr) % align, 0u) << align;
        EXPECT_LT(offset_in(p) - used, align) << align;
    }
}

TEST_F(CrateTest, SizeAlignCodes) {
    EXPECT_EQ(kxn::size_from_code(50), 12u);
    EXPECT_EQ(kxn::align_from_code(50), 4u);
    EXPECT_EQ(kxn::make_size_align_code(12, 4), 50u);
    struct alignas(16) Obj {
        char b[48];
    };
    constexpr kxn::size_align_code_t code = kxn::size_align_code_of<Obj>();
    EXPECT_EQ(kxn::size_from_code(code), sizeof(Obj));
    EXPECT_EQ(kxn::align_from_code(code), alignof(Obj));
}

TEST_F(CrateTest, ChunkIsFullAtExactlyItsIndexedCapacity) {
    // A 16-byte, 4-aligned record costs 16 bytes of data and one index entry; a 64 KiB chunk therefore
    // holds exactly 65536 / (16 + entry) of them and the next goes to a new chunk.
    const unsigned fit = Crate::kMinChunkBytes / (16 + kEntry);
    Crate::chunkhdr *first = nullptr;
    for (unsigned i = 0; i < fit; ++i) {
        const Crate::recposn p = crate.add_record_slot(16, 4);
        if (i == 0) first = p.chunk;
        ASSERT_EQ(p.chunk, first) << "record " << i;
    }
    EXPECT_EQ(first->free_room(), 0u);
    const Crate::recposn next = crate.add_record_slot(16, 4);
    EXPECT_NE(next.chunk, first);
    EXPECT_EQ(next.index, 0);
    EXPECT_EQ(offset_in(next), 0u);
    EXPECT_EQ(crate.chunk_count(), 2u);
    EXPECT_EQ(crate.record_count(), fit + 1);
}

TEST_F(CrateTest, BigRequestGetsChunkOfExactlyTheNeededRoom) {
    crate.add_record_slot(16, 4);
    struct Case {
        unsigned size, align;
    };
    for (const Case k : {Case{100000, 8}, Case{70001, 2}, Case{65536, 4}, Case{80000, 128}}) {
        const Crate::recposn p = crate.add_record_slot(k.size, k.align);
        const std::uint64_t a = std::max(k.align, 4u);
        const std::uint64_t size = (k.size + 3) & ~3u;
        const std::uint64_t needed = size + a - 4 + kEntry;
        SCOPED_TRACE(k.size);
        EXPECT_EQ(p.chunk, crate.current_chunk());
        EXPECT_EQ(p.chunk->data_size, (needed + 7) & ~std::uint64_t(7));
        EXPECT_EQ(p.index, 0);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.addr) % a, 0u);
    }
    EXPECT_EQ(crate.chunk_count(), 5u);
}

TEST_F(CrateTest, SizesThatOverflowTheChunkFieldsFail) {
    EXPECT_THROW(crate.add_record_slot(0xFFFFFFF0u, 8), std::bad_alloc);
    // A code can describe far more than 4 GiB: 2^27 units of 2^15 bytes.
    const kxn::size_align_code_t huge = (1u << 27) << 4 | 15;
    EXPECT_THROW(crate.emplace_explicit(
                     dummy_reader(), [](void *p, kxn::Deserz &) { return p; }, nullptr, huge),
                 std::bad_alloc);
    EXPECT_THROW(crate.enable_raw_mode(0xFFFFFFFFu), std::bad_alloc);
    EXPECT_EQ(crate.record_count(), 0u);
    EXPECT_EQ(crate.chunk_count(), 0u);
    EXPECT_FALSE(crate.raw_mode());
}

// Constructors used through emplace_explicit: they read nothing, write an id and may throw.
int g_next_id = 0;
void *ctor_ok(void *place, kxn::Deserz &) {
    *static_cast<int *>(place) = g_next_id;
    return place;
}
void *ctor_throws(void *, kxn::Deserz &) {
    throw std::runtime_error("bad record");
}

TEST_F(CrateTest, ConstructorThrowingForTheFirstRecordLeavesTheChunkEmpty) {
    EXPECT_THROW(crate.emplace_explicit(dummy_reader(), ctor_throws, logging_dtor, kxn::make_size_align_code(24, 8)),
                 std::runtime_error);
    ASSERT_EQ(crate.chunk_count(), 1u);
    EXPECT_EQ(crate.current_chunk()->record_count, 0u);
    EXPECT_EQ(crate.current_chunk()->used, 0u);
    EXPECT_EQ(crate.record_count(), 0u);
    EXPECT_EQ(crate.completed_count(), 0u);
    // The room is handed out again.
    const Crate::recposn p = crate.add_record_slot(24, 8);
    EXPECT_EQ(offset_in(p), 0u);
    EXPECT_EQ(p.index, 0);
}

TEST_F(CrateTest, ConstructorThrowingForALaterRecordKeepsTheEarlierOnes) {
    const kxn::size_align_code_t code = kxn::make_size_align_code(12, 4);
    for (int id = 1; id <= 2; ++id) {
        g_next_id = id;
        crate.emplace_explicit(dummy_reader(), ctor_ok, logging_dtor, code);
    }
    const std::uint32_t used_before = crate.current_chunk()->used;
    EXPECT_THROW(crate.emplace_explicit(dummy_reader(), ctor_throws, logging_dtor, kxn::make_size_align_code(16, 16)),
                 std::runtime_error);
    Crate::chunkhdr *c = crate.current_chunk();
    EXPECT_EQ(c->record_count, 2u);
    // Used bytes go back to the failed object's offset: the alignment gap before it stays used.
    EXPECT_EQ(c->used, 32u);
    EXPECT_GE(c->used, used_before);
    EXPECT_EQ(crate.record_count(), 2u);
    EXPECT_EQ(crate.completed_count(), 2u);

    Graph graph;
    crate.clear(&graph);
    EXPECT_EQ(log.ids, (std::vector<int>{2, 1}));
    EXPECT_EQ(log.graphs, (std::vector<kxn::GraphCore *>{&graph, &graph}));
}

TEST_F(CrateTest, FailedRecordThatIsNotTheLastBecomesADeadSlot) {
    // A constructor that placed records of its own before it failed: those keep their destructors.
    static Crate *arena = nullptr;
    arena = &crate;
    auto nested_then_throw = [](void *, kxn::Deserz &) -> void * {
        add_logged(*arena, 7);
        throw std::runtime_error("late failure");
    };
    EXPECT_THROW(crate.emplace_explicit(dummy_reader(), nested_then_throw, logging_dtor, 50), std::runtime_error);
    Crate::chunkhdr *c = crate.current_chunk();
    EXPECT_EQ(c->record_count, 2u);
    EXPECT_EQ(c->entry(0)->dtor, Crate::kNoDtor);
    crate.clear(nullptr);
    EXPECT_EQ(log.ids, (std::vector<int>{7}));
}

TEST_F(CrateTest, NullDestructorStillCountsAsCompleted) {
    g_next_id = 3;
    void *obj = crate.emplace_explicit(dummy_reader(), ctor_ok, nullptr, 50);
    EXPECT_EQ(*static_cast<int *>(obj), 3);
    EXPECT_EQ(crate.completed_count(), 1u);
    EXPECT_EQ(crate.current_chunk()->entry(0)->dtor, Crate::kReservedDtor);
    crate.clear(nullptr);
    EXPECT_TRUE(log.ids.empty());
}

TEST_F(CrateTest, ClearDestroysInExactReverseOrderAcrossChunks) {
    // 30000-byte records: two per 64 KiB chunk, so seven records span four chunks; then a big chunk that
    // is full with its one record, and a sixth chunk.
    for (int id = 0; id < 7; ++id)
        add_logged(crate, id, 30000);
    add_logged(crate, 7, 200000);
    add_logged(crate, 8, 16);
    EXPECT_EQ(crate.chunk_count(), 6u);
    EXPECT_EQ(crate.record_count(), 9u);
    EXPECT_EQ(crate.completed_count(), 9u);

    struct Counted {
        int id;
        ~Counted() { g_log->ids.push_back(100 + id); }
    };
    crate.emplace<Counted>(9);

    Graph graph;
    crate.clear(&graph);
    EXPECT_EQ(log.ids, (std::vector<int>{109, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(crate.chunk_count(), 0u);
    EXPECT_EQ(crate.free_chunk_count(), 6u);
    EXPECT_EQ(crate.record_count(), 0u);
    EXPECT_EQ(crate.completed_count(), 0u);
}

TEST_F(CrateTest, ClearOnAnEmptyArenaOnlyResetsCounts) {
    crate.clear(nullptr);
    EXPECT_EQ(crate.chunk_count(), 0u);
    EXPECT_EQ(crate.free_chunk_count(), 0u);
    EXPECT_EQ(crate.record_count(), 0u);
    crate.clear(nullptr); // and again
    EXPECT_TRUE(log.ids.empty());
}

TEST_F(CrateTest, RestoreAfterClearReusesTheLastFreedChunk) {
    const Crate::recposn a = add_logged(crate, 1, 1000);
    add_logged(crate, 2, 200000); // second, big chunk
    Crate::chunkhdr *first = a.chunk;
    crate.clear(nullptr);
    ASSERT_EQ(crate.free_chunk_count(), 2u);

    // The last freed chunk is the arena's first one: it is reused, nothing new is allocated.
    const Crate::recposn again = crate.add_record_slot(1000, 4);
    EXPECT_EQ(again.chunk, first);
    EXPECT_EQ(offset_in(again), 0u);
    EXPECT_EQ(again.index, 0);
    EXPECT_EQ(crate.free_chunk_count(), 1u);

    // The big chunk is the last free one now, and it holds a request the current chunk cannot.
    const Crate::recposn big = crate.add_record_slot(100000, 4);
    EXPECT_NE(big.chunk, first);
    EXPECT_EQ(crate.free_chunk_count(), 0u);
    EXPECT_EQ(big.chunk->data_size, 200000 + kEntry);

    // Free list now: [big, first]. Only the last one is tried: "first" is too small, and the big chunk
    // before it is not searched for, so a new chunk is allocated.
    crate.clear(nullptr);
    const Crate::recposn miss = crate.add_record_slot(100000, 4);
    EXPECT_NE(miss.chunk, first);
    EXPECT_NE(miss.chunk, big.chunk);
    EXPECT_EQ(crate.free_chunk_count(), 2u);
}

TEST_F(CrateTest, ReentrantClearThrows) {
    static Crate *arena = nullptr;
    static std::string message;
    arena = &crate;
    message.clear();
    Crate::recposn p = crate.add_record_slot(8, 4);
    crate.install_dtor(p, [](kxn::GraphCore *g, void *) {
        try {
            arena->clear(g);
        } catch (const std::runtime_error &e) {
            message = e.what();
        }
    });
    add_logged(crate, 1);
    crate.clear(nullptr);
    EXPECT_EQ(message, "Crate::clear reenters!");
    EXPECT_EQ(log.ids, (std::vector<int>{1}));
    // The outer clear finished normally and the arena can be cleared again.
    EXPECT_NO_THROW(crate.clear(nullptr));
}

TEST_F(CrateTest, ThrowingDestructorLeavesTheArenaClearable) {
    add_logged(crate, 1);
    Crate::recposn p = crate.add_record_slot(8, 4);
    crate.install_dtor(p, [](kxn::GraphCore *, void *) { throw std::runtime_error("dtor failed"); });
    EXPECT_THROW(crate.clear(nullptr), std::runtime_error);
    crate.clear(nullptr); // the failed destructor is not called again
    EXPECT_EQ(log.ids, (std::vector<int>{1}));
    EXPECT_EQ(crate.chunk_count(), 0u);
}

TEST_F(CrateTest, RawModeAreaAndSlots) {
    EXPECT_FALSE(crate.enable_raw_mode()) << "no chunk yet";
    Crate::chunkhdr *c = crate.enable_raw_mode(1000);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(crate.raw_mode());
    EXPECT_EQ(c->data_size, 1088u); // 1000 + 64, rounded up to 64
    EXPECT_TRUE(crate.enable_raw_mode());

    // Raw slots have no index entry and are not counted; no destructor is installed.
    const Crate::recposn a = crate.add_record_slot(12, 8);
    EXPECT_EQ(a.index, -1);
    EXPECT_EQ(offset_in(a), 0u);
    crate.install_dtor(a, logging_dtor);
    const Crate::recposn b = crate.add_record_slot(12, 8);
    EXPECT_EQ(offset_in(b), 16u);
    EXPECT_EQ(crate.record_count(), 0u);
    EXPECT_EQ(crate.completed_count(), 0u);
    EXPECT_EQ(c->record_count, 0u);

    // A raw slot that no longer fits moves to a new chunk of raw room (no index entry counted).
    const Crate::recposn big = crate.add_record_slot(70000, 4);
    EXPECT_NE(big.chunk, c);
    EXPECT_EQ(big.index, -1);
    EXPECT_EQ(big.chunk->data_size, 70000u);

    crate.clear(nullptr);
    EXPECT_TRUE(log.ids.empty());
}

TEST_F(CrateTest, RawModeKeepsACurrentChunkWithEnoughRoom) {
    add_logged(crate, 1);
    Crate::chunkhdr *cur = crate.current_chunk();
    EXPECT_EQ(crate.enable_raw_mode(4096), cur);
    // Too big for what is left: a new chunk of exactly the raw size.
    Crate::chunkhdr *fresh = crate.enable_raw_mode(65536);
    EXPECT_NE(fresh, cur);
    EXPECT_EQ(fresh->data_size, 65536u + 64u);
    EXPECT_EQ(crate.chunk_count(), 2u);
}

TEST_F(CrateTest, AllocateBulkBounds) {
    EXPECT_EQ(crate.allocate_bulk(0, 16), nullptr) << "raw mode off, no chunk";
    add_logged(crate, 1); // one indexed record: 16 bytes used, one entry at the end
    Crate::chunkhdr *c = crate.current_chunk();
    EXPECT_EQ(crate.allocate_bulk(16, 32), nullptr) << "raw mode off";

    crate.enable_raw_mode(1024);
    ASSERT_EQ(crate.current_chunk(), c);
    const unsigned size = c->data_size;
    struct Case {
        unsigned start, end;
        bool ok;
    };
    const Case cases[] = {
        {8, 64, false},                           // starts below the used bytes
        {64, 32, false},                          // runs backwards
        {64, size, false},                        // would overwrite the record index
        {64, unsigned(size - kEntry + 1), false}, //
        {64, unsigned(size - kEntry), true},      // up to the index
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.start) + ".." + std::to_string(k.end));
        const std::uint32_t used = c->used;
        void *p = crate.allocate_bulk(k.start, k.end);
        if (k.ok) {
            EXPECT_EQ(p, c->data() + k.start);
            EXPECT_EQ(c->used, k.end);
        } else {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(c->used, used);
        }
    }
    // Everything is claimed now: a further raw slot goes to a new chunk.
    const Crate::recposn p = crate.add_record_slot(4, 4);
    EXPECT_NE(p.chunk, c);
    crate.clear(nullptr);
    EXPECT_EQ(log.ids, (std::vector<int>{1}));
}

TEST(GraphCrate, OwnOrShared) {
    Graph own;
    EXPECT_EQ(kxn::graph_crate(own), &own.own_crate);

    kxn::GraphSharedContext ctx;
    Graph a(&ctx), b(&ctx);
    EXPECT_EQ(kxn::graph_crate(a), &ctx.crate);
    EXPECT_EQ(kxn::graph_crate(b), &ctx.crate);

    Graph orphan(nullptr);
    EXPECT_EQ(kxn::graph_crate(orphan), nullptr);
}

} // namespace
