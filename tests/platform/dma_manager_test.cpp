/*
 * Tests for the DMA ring code, run against a simulated engine from the host headers. The fixture
 * builds a Graph, takes its DMA_Manager and registers two recorders: the engine appends each
 * transfer to a trace, and log output is collected as lines. A test issues copies, looks at how
 * they were cut into descriptors, waits on the returned id, then compares memory byte by byte. The
 * same checks follow for the small ring of OverlappedDMABase, and the last test drives the engine
 * without a ring. Engine state is global, so it is reset around each test.
 */
#include "kxn/dma_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "host/dma.h"
#include "kxn/graph.h"
#include "kxn/log.h"

namespace {

using kxn::DMA_Manager;
using kxn::OverlappedDMABase;

// The log callback has no parameter for user data, so the running test's line buffer is reached
// through this global. It is null outside a fixture test, and capture_log then drops the text.
std::vector<std::string> *g_lines = nullptr;
void capture_log(int, const char *format, va_list args) {
    // Longer messages are cut to 511 characters, which is enough here because the tests match
    // prefixes and short fragments.
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    if (g_lines) g_lines->push_back(buf);
}

// A byte pattern that differs at every offset, so misplaced or overlong copies show.
std::vector<unsigned char> pattern(std::size_t n, unsigned seed = 1) {
    std::vector<unsigned char> v(n);
    // The i >> 8 term keeps bytes 256 apart from being equal, since 131 * 256 is 0 modulo 256.
    // With seed 1, offset 0 holds 17 and offset 256 holds 18.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    return v;
}

// Owns the two recorders and the graph. The engine writes to trace and the callback to lines
// through plain pointers, so both vectors must stay in place while a test runs.
class DmaTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::dma_reset_engine();
        host::dma_set_trace(&trace);
        g_lines = &lines;
        SetLogCallbackFunc(capture_log);
        // Created after the recorders are in place; clearing the trace at the end of SetUp means a
        // test counts only its own transfers.
        graph = std::make_unique<Graph>();
        dma = &graph->dma;
        trace.clear();
    }
    void TearDown() override {
        // The graph goes first, while the engine and the log callback it may still use are in
        // their test state. From here on dma dangles.
        graph.reset();
        host::dma_reset_engine();
        SetLogCallbackFunc(nullptr);
        SetLogPriorityLevel(2);
        g_lines = nullptr;
    }
    // True if a line starts with the prefix. Messages end in values that vary, such as addresses,
    // so tests give only the stable beginning.
    bool logged(const std::string &prefix) const {
        for (const std::string &l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::size_t count_logged(const std::string &prefix) const {
        std::size_t n = 0;
        for (const std::string &l : lines)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }

    std::vector<host::DmaTraceEntry> trace;
    std::vector<std::string> lines;
    std::unique_ptr<Graph> graph;
    DMA_Manager *dma = nullptr;
};

TEST(DmaSlots, IdAndOrdinalToSlot) {
    struct Case {
        std::uint32_t id;
        unsigned slot;
    };
    // Consecutive ids lie four slots apart, and each further group of 64 ids starts one slot
    // later: id 63 gives 63 * 4 = 252, id 64 gives 1, id 65 gives 4 + 1 = 5. The pattern repeats
    // after 256 ids, so id 256 is back at slot 0.
    for (const Case c : {Case{0, 0}, Case{1, 4}, Case{2, 8}, Case{63, 252}, Case{64, 1}, Case{65, 5}, Case{255, 255},
                         Case{256, 0}, Case{0xFFFFFFFF, 255}})
        EXPECT_EQ(DMA_Manager::slot_of(c.id), c.slot) << c.id;
    // The same scheme with 16 slots: the step is still four, but the shift by one comes after four
    // ids, so id 3 gives 12 and id 4 gives 1.
    for (const Case c : {Case{0, 0}, Case{1, 4}, Case{3, 12}, Case{4, 1}, Case{15, 15}, Case{16, 0}, Case{17, 4}})
        EXPECT_EQ(OverlappedDMABase::slot_of(c.id), c.slot) << c.id;
    // Every slot is used once per 256 ids (16 for the overlapped ring).
    std::vector<int> seen(256);
    for (std::uint32_t id = 0; id < 256; ++id)
        ++seen[DMA_Manager::slot_of(id)];
    // 256 increments spread over 256 counters can leave every counter at 1 only if no slot is hit
    // twice.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 256);
}

TEST_F(DmaTest, FreshManagerAndDescriptorTaking) {
    EXPECT_EQ(dma->graph, graph.get());
    EXPECT_EQ(dma->next_id, 0u);
    // last_id is next_id - 1 in 32-bit arithmetic, so before the first descriptor it wraps to
    // 0xFFFFFFFF. That id maps to slot 255, which is why the tail starts there.
    EXPECT_EQ(dma->last_id, 0xFFFFFFFFu);
    EXPECT_EQ(dma->tail, &dma->ring[255].head);
    // Taking a slot waits for its previous transfer, so unused slots must already read as done or
    // the first lap round the ring would wait for transfers that were never issued.
    for (const auto &s : dma->ring)
        EXPECT_TRUE(kxn::dma_desc_done(&s.head));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(dma->ring) % 128, 0u);

    // The descriptor message checked below is a verbose one; TearDown puts the level back to 2.
    SetLogPriorityLevel(12);
    for (std::uint32_t id = 0; id < 3; ++id) {
        kxn::PortableDMA *d = dma->new_dma_desc();
        EXPECT_EQ(d, &dma->ring[DMA_Manager::slot_of(id)].head);
        EXPECT_EQ(dma->last_id, id);
        EXPECT_EQ(dma->next_id, id + 1);
        EXPECT_EQ(d->next, 0u);
        // A zero-length transfer touches no memory, so null addresses are acceptable and the
        // descriptor can still be linked and completed like any other.
        kxn::DMA_Manager::fill_linear(d, nullptr, nullptr, 0, 0);
        dma->link(d);
        EXPECT_EQ(dma->tail, d);
    }
    EXPECT_TRUE(logged("portable_dma:620:new_dma_desc -> 2 (done flag = 1)"));
}

TEST_F(DmaTest, LinearCopiesCarryOnlyFlagBitsInTheLengthWord) {
    // Flag bits 0-3 belong to 2-D descriptors and bit 31 is the done bit: in a linear length word they
    // would lengthen the copy or mark it done before it ran.
    enum Path { kFast, kSlow, kRows };
    struct Case {
        Path path;
        std::uint32_t len, flags;
    };
    // The flag words deliberately carry bits that must be dropped. In the third case all 32 bits
    // are set with a length of 1, so one leaked low bit would change the length. The slow-path
    // case is three bytes over a chunk, so the flags are checked on both pieces.
    const Case cases[] = {
        {kFast, 100, 0},
        {kFast, 100, 0x1000000F},
        {kFast, 1, 0xFFFFFFFF},
        {kSlow, 100, 0x2000000F},
        {kSlow, 0xFFFF00 + 3, 0x7C00000F},
        {kRows, 70000, 0x1000000F}, // width above 0xFFFF: one linear descriptor per row
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("path " + std::to_string(c.path) + " len " + std::to_string(c.len));
        // The extra 64 bytes hold real source data, so a copy that runs too long would overwrite
        // the 0xEE guard bytes behind the destination.
        const auto src = pattern(c.len + 64);
        std::vector<unsigned char> dst(c.len + 64, 0xEE);
        trace.clear();
        DMA_Manager::dma_id id = 0;
        switch (c.path) {
        case kFast:
            id = dma->do_memcpy(dst.data(), src.data(), c.len, c.flags);
            break;
        case kSlow:
            id = dma->do_memcpy_slowpath(dst.data(), src.data(), c.len, c.flags);
            break;
        case kRows:
            // With a single row the pitches are never stepped over, so 0 will do for both.
            id = dma->do_memcpy2d_slowpath(dst.data(), src.data(), c.len, 1, 0, 0, c.flags);
            break;
        }
        EXPECT_TRUE(dma->wait_for(id));
        EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + c.len, src.begin()));
        for (std::size_t i = c.len; i < dst.size(); ++i)
            ASSERT_EQ(dst[i], 0xEE) << "overlong copy at " << i;
        ASSERT_FALSE(trace.empty());
        for (const auto &t : trace) {
            EXPECT_EQ(t.ctrl & ~host::kDmaLengthMask, c.flags & host::kDmaFlagMask);
            EXPECT_FALSE(t.two_d);
        }
    }
}

// The engine moves mid-sized transfers itself and hands the rest to the C library: every size on either side
// of those bounds, at page offsets a few bytes apart and overlapping inside one buffer (moved as memmove
// moves), lands exactly its bytes.
TEST_F(DmaTest, LinearCopiesMoveExactlyTheirBytesAtEverySizeAndPlacement) {
    struct Case {
        std::uint32_t len;
        std::ptrdiff_t dst_from_src; // destination minus source, both inside one buffer
    };
    std::vector<Case> cases;
    // The first four distances leave the ranges apart, with varying low address bits; 8 and -8
    // make them overlap in either direction, where a plain forward or backward copy would read
    // bytes it had already overwritten.
    for (const std::uint32_t len : {2047u, 2048u, 2049u, 4099u, 65536u + 17, (512u << 10) - 1, 512u << 10})
        for (const std::ptrdiff_t apart :
             {std::ptrdiff_t(len) + 4096 * 3, std::ptrdiff_t(len) + 4096 * 3 + 1, std::ptrdiff_t(len) + 4096 * 3 + 8,
              std::ptrdiff_t(len) + 4096 * 3 + 31, std::ptrdiff_t(8), std::ptrdiff_t(-8)})
            cases.push_back({len, apart});
    for (const Case &c : cases) {
        SCOPED_TRACE("len " + std::to_string(c.len) + " destination at source + " + std::to_string(c.dst_from_src));
        // A negative distance needs room in front of the source. For length 2047 and distance -8
        // the source starts at 4096, the destination at 4088, and the buffer has 4096 + 2047 + 64
        // = 6207 bytes.
        const std::size_t src_at = c.dst_from_src < 0 ? 4096 : 0;
        const std::size_t dst_at = static_cast<std::size_t>(std::ptrdiff_t(src_at) + c.dst_from_src);
        const std::size_t size = std::max(src_at, dst_at) + c.len + 64;
        std::vector<unsigned char> buf = pattern(size, 3);
        // The expected result is built in a second buffer from the untouched source, which is what
        // memmove semantics give. Comparing whole buffers also catches writes outside the
        // destination.
        std::vector<unsigned char> expected = buf;
        std::copy(buf.begin() + std::ptrdiff_t(src_at), buf.begin() + std::ptrdiff_t(src_at + c.len),
                  expected.begin() + std::ptrdiff_t(dst_at));
        EXPECT_TRUE(dma->wait_for(dma->do_memcpy(buf.data() + dst_at, buf.data() + src_at, c.len, 0)));
        ASSERT_TRUE(buf == expected) << "first difference at "
                                     << std::mismatch(buf.begin(), buf.end(), expected.begin()).first - buf.begin();
    }
}

TEST_F(DmaTest, ZeroLengthCopies) {
    unsigned char b = 0;
    // The 0 returned here looks just like the first valid id, so only next_id shows that nothing
    // was issued.
    EXPECT_EQ(dma->do_memcpy_slowpath(&b, &b, 0, 0), 0u);
    EXPECT_EQ(dma->next_id, 0u) << "the slow path issues nothing for 0 bytes";
    EXPECT_EQ(dma->do_memcpy(&b, &b, 0, 0), 0u) << "the fast path still issues a descriptor";
    EXPECT_EQ(dma->next_id, 1u);
    EXPECT_EQ(dma->do_memcpy2d_slowpath(&b, &b, 70000, 0, 0, 0, 0), 0u) << "row by row, no rows";
    EXPECT_EQ(dma->next_id, 1u);
    // A width of 16 fits the 2-D form, which cuts off full blocks of rows and then issues the
    // remainder even if it has no rows. Hence a new id, 1, is used up.
    EXPECT_EQ(dma->do_memcpy2d_slowpath(&b, &b, 16, 0, 16, 16, 0), 1u) << "2-D form issues its 0-row tail";
    EXPECT_TRUE(dma->wait_all());
}

TEST_F(DmaTest, LongLinearCopyIsSplitInto0xFFFF00Chunks) {
    // Two full chunks and one byte, so the ids are 0, 1 and 2. The call returns the last one, and
    // waiting for it covers the earlier pieces because the engine works through the chain in
    // order.
    const std::uint32_t len = 2 * 0xFFFF00 + 1;
    const auto src = pattern(len);
    std::vector<unsigned char> dst(len + 16, 0xEE);
    const DMA_Manager::dma_id id = dma->do_memcpy(dst.data(), src.data(), len, 0x10000000);
    EXPECT_EQ(id, 2u);
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].length, 0xFFFF00u);
    EXPECT_EQ(trace[1].length, 0xFFFF00u);
    EXPECT_EQ(trace[2].length, 1u);
    EXPECT_EQ(trace[1].src, trace[0].src + 0xFFFF00);
    EXPECT_EQ(trace[2].dst, trace[0].dst + 2 * 0xFFFF00);
    EXPECT_TRUE(dma->wait_for(id));
    EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin()));
    EXPECT_EQ(dst[len], 0xEE);
}

// Checks a 2-D copy: each row of width bytes lands at its pitch, and the bytes between rows stay untouched.
void expect_rows(const std::vector<unsigned char> &dst, const std::vector<unsigned char> &src, std::uint32_t width,
                 std::uint32_t rows, std::uint64_t dst_pitch, std::uint64_t src_pitch) {
    // Marks the bytes that belong to a row, so that everything else can be checked for stray
    // writes. The caller must have filled dst with 0xEE beforehand. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    std::vector<bool> written(dst.size());
    for (std::uint64_t r = 0; r < rows; ++r)
        for (std::uint32_t x = 0; x < width; ++x) {
            ASSERT_EQ(dst[r * dst_pitch + x], src[r * src_pitch + x]) << "row " << r << " byte " << x;
            written[r * dst_pitch + x] = true;
        }
    for (std::size_t i = 0; i < dst.size(); ++i)
        if (!written[i]) {
            ASSERT_EQ(dst[i], 0xEE) << "stray write at " << i;
        }
}

TEST_F(DmaTest, TwoDimensionalCopies) {
    struct Case {
        const char *what;
        std::uint32_t width, rows, dst_pitch, src_pitch, flags;
        std::size_t descriptors;
        bool two_d;
    };
    // Width, row count and both pitches must each fit 16 bits for the 2-D form. 70000 rows can be
    // cut into 65535 + 4465, but a width or pitch that is too large forces one linear descriptor
    // per row.
    const Case cases[] = {
        {"one descriptor", 40, 10, 64, 48, 0x10000002, 1, true},
        {"rows above 65535 split", 64, 70000, 128, 128, 0, 2, true},
        {"width above 65535 row by row", 70000, 3, 70001, 70000, 0, 3, false},
        {"dst pitch 65536 row by row", 16, 5, 65536, 16, 0, 5, false},
        {"src pitch 65536 row by row", 16, 5, 16, 65536, 0, 5, false},
        {"pitch 65535 still 2-D", 16, 3, 65535, 65535, 0, 1, true},
        {"source pitch 0 repeats a row", 32, 4, 32, 0, 0, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The last row needs only its width, not a full pitch, so the source ends exactly where
        // reading should stop. With source pitch 0 this is a single row of 32 bytes.
        const auto src = pattern(std::uint64_t(c.rows - 1) * c.src_pitch + c.width);
        std::vector<unsigned char> dst(std::uint64_t(c.rows - 1) * c.dst_pitch + c.width + 32, 0xEE);
        trace.clear();
        // The manager is shared by all cases and ids keep counting, so the expected id is
        // relative: three descriptors starting at id 7 would return 9.
        const DMA_Manager::dma_id first = dma->next_id;
        const DMA_Manager::dma_id id =
            dma->do_memcpy2d(dst.data(), src.data(), c.width, c.rows, c.dst_pitch, c.src_pitch, c.flags);
        EXPECT_EQ(id, first + c.descriptors - 1);
        ASSERT_EQ(trace.size(), c.descriptors);
        for (const auto &t : trace)
            EXPECT_EQ(t.two_d, c.two_d);
        if (c.two_d) {
            // Some fields are not in the trace entry, so they are read from the descriptor it
            // points to. For the first case, flags 0x10000002 give flags2 = 2 << 24, and pitches
            // 64 and 48 give 64 << 16 | 48 = 0x400030.
            const auto *d2 = reinterpret_cast<const kxn::PortableDMA2D *>(trace.back().desc);
            EXPECT_EQ(d2->flags2, (c.flags & 3) << 24);
            EXPECT_EQ(d2->pitch, c.dst_pitch << 16 | c.src_pitch);
            EXPECT_EQ(trace[0].ctrl & ~host::kDmaDone, (c.flags & host::kDmaFlagMask) | host::kDmaType2D);
        }
        EXPECT_TRUE(dma->wait_for(id));
        expect_rows(dst, src, c.width, c.rows, c.dst_pitch, c.src_pitch);
    }
}

TEST_F(DmaTest, RowSplitCounts) {
    // Source and destination are the same buffer because only the cut matters here: 65535 + 4465 =
    // 70000 rows, the second part starting 65535 pitches further on.
    std::vector<unsigned char> buf(70000 * 128);
    dma->do_memcpy2d_slowpath(buf.data(), buf.data(), 64, 70000, 128, 128, 0);
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].rows, 65535u);
    EXPECT_EQ(trace[1].rows, 4465u);
    EXPECT_EQ(trace[1].dst, trace[0].dst + 65535u * 128);
}

TEST_F(DmaTest, StaleAndUnissuedIdsReturnAtOnce) {
    unsigned char a[8] = {}, b[8] = {};
    SetLogPriorityLevel(12);
    EXPECT_TRUE(dma->wait_for(0xFFFFFFFF)) << "right after reset it looks at slot 255, which is done";
    EXPECT_TRUE(logged("portable_dma:79:wait_for FFFFFFFF done; next=0;"));
    // After 300 copies next_id is 300 (0x12C) and last_id 299. Id 5 is then 299 - 5 = 294 (0x126)
    // ids old, and its slot has since been taken by id 261, so its descriptor can no longer tell
    // anything about it.
    for (int i = 0; i < 300; ++i)
        dma->do_memcpy(a, b, 8, 0);
    lines.clear();
    EXPECT_TRUE(dma->wait_for(5));
    EXPECT_TRUE(logged("portable_dma:57:wait_for 5; next=12C; staleness = 126; pending =0"));
    EXPECT_FALSE(logged("portable_dma:79:")) << "a stale id is not waited for";
    // The age is unsigned: 299 - 1000 wraps to a huge number, which reads as very old. Waiting on
    // such an id would otherwise never end.
    EXPECT_TRUE(dma->wait_for(1000)) << "an id never issued counts as stale";
    EXPECT_TRUE(dma->wait_for(299));
    EXPECT_TRUE(logged("portable_dma:79:wait_for 12B done"));
}

TEST_F(DmaTest, WaitsPollUntilTheEngineIsDone) {
    // In this mode linking a descriptor moves nothing; the transfer runs only when the engine is
    // polled. That makes the state between issue and completion visible.
    host::dma_set_execute_on_poll(true);
    const auto src = pattern(256);
    std::vector<unsigned char> dst(256, 0);
    const DMA_Manager::dma_id id = dma->do_memcpy(dst.data(), src.data(), 256, 0);
    EXPECT_FALSE(kxn::dma_desc_done(&dma->ring[DMA_Manager::slot_of(id)].head));
    EXPECT_EQ(dst[0], 0);
    const std::uint64_t cycles = graph->dma_wait_cycles;
    EXPECT_TRUE(dma->wait_for(id));
    EXPECT_EQ(dst, src);
    // The time spent polling is added to a counter on the graph, not on the manager.
    EXPECT_GT(graph->dma_wait_cycles, cycles);
}

TEST_F(DmaTest, ReusingASlotWaitsForTheTransfer256IdsOlder) {
    host::dma_set_execute_on_poll(true);
    std::vector<unsigned char> src(257, 0), dst(257, 0);
    // The first source bytes are 1, 2, 3 and so on, so a copied byte can be told from the zeros in
    // dst. The value wraps, leaving src[255] at 0.
    std::iota(src.begin(), src.end(), 1);
    for (std::uint32_t i = 0; i < 256; ++i)
        dma->do_memcpy(&dst[i], &src[i], 1, 0);
    EXPECT_EQ(dst[0], 0) << "nothing carried out yet";
    dma->do_memcpy(&dst[256], &src[256], 1, 0); // id 256 takes slot 0: waits for id 0 first
    EXPECT_EQ(dma->last_id, 256u);
    EXPECT_EQ(dst[0], src[0]);
    EXPECT_EQ(dst[1], 0) << "only as far as id 0";
    EXPECT_TRUE(dma->wait_all());
    EXPECT_EQ(dst, src);
}

TEST_F(DmaTest, ErrorsReachTheCaller) {
    SetLogPriorityLevel(2);
    unsigned char a[64] = {}, b[64] = {};
    const DMA_Manager::dma_id good = dma->do_memcpy(a, b, 64, 0);
    const DMA_Manager::dma_id bad = dma->do_memcpy(a, nullptr, 64, 0);
    // The engine halts on the bad descriptor: what follows never runs.
    const DMA_Manager::dma_id after = dma->do_memcpy(a, b, 64, 0);
    // A wait judges its own descriptor first: this one finished before the halt, so it still
    // succeeds although the engine is now in error.
    EXPECT_TRUE(dma->wait_for(good));
    EXPECT_FALSE(dma->wait_for(bad));
    ASSERT_TRUE(logged("portable_dma:223::ERROR:dma is in error state, dmpoll return 0x2, dm4 0x"));
    EXPECT_NE(lines.back().find("dm5 0x1"), std::string::npos) << lines.back();
    EXPECT_FALSE(dma->wait_for(after));
    EXPECT_FALSE(dma->wait_all());
    EXPECT_EQ(dma->ring_dirty, 1) << "unfinished descriptors remain to be re-marked";
    // Each of the three failing waits above counts at least one error.
    EXPECT_GE(dma->errors, 3u);

    // A reset abandons the halted chain; the manager works again.
    dma->reset();
    // Dropping the earlier messages lets the last check show that nothing is reported after the
    // reset.
    lines.clear();
    unsigned char c[4] = {1, 2, 3, 4}, d[4] = {};
    EXPECT_TRUE(dma->wait_for(dma->do_memcpy(d, c, 4, 0)));
    EXPECT_EQ(d[3], 4);
    EXPECT_TRUE(dma->wait_all());
    EXPECT_TRUE(lines.empty());
}

TEST_F(DmaTest, ErrorSeenOnSlotReuseMakesStaleWaitsFail) {
    unsigned char a[4] = {}, b[4] = {};
    host::dma_fail_next(1);
    dma->do_memcpy(a, b, 4, 0); // id 0 fails
    host::dma_clear_error();    // someone else cleared the engine: the failure was seen by nobody yet
    for (int i = 1; i <= 256; ++i)
        dma->do_memcpy(a, b, 4, 0); // id 256 reuses slot 0 and sees the failure
    // The failure is counted once, by the call that had to wait for slot 0. Id 0 is stale by then,
    // so its wait can rely only on this count.
    EXPECT_EQ(dma->errors, 1u);
    EXPECT_FALSE(dma->wait_for(0)) << "stale, but an error was seen since the reset";
}

TEST_F(DmaTest, IdleEngineWithUnfinishedDescriptorIsAnError) {
    unsigned char a[4] = {}, b[4] = {};
    host::dma_fail_next(1);
    dma->do_memcpy(a, b, 4, 0);
    // The halted engine does not pick this descriptor up, and clearing the error does not restart
    // the chain. The engine is then idle with the descriptor still open, so a wait that stopped
    // only on an error status would poll forever.
    const DMA_Manager::dma_id queued = dma->do_memcpy(a, b, 4, 0); // linked while halted
    host::dma_clear_error();
    EXPECT_FALSE(dma->wait_for(queued));
    EXPECT_TRUE(logged("portable_dma:223::ERROR:dma is in error state, dmpoll return 0x0"));
}

TEST_F(DmaTest, ResetRestartsIdsAndWaitAllCleansTheRing) {
    unsigned char a[4] = {}, b[4] = {};
    for (int i = 0; i < 10; ++i)
        dma->do_memcpy(a, b, 4, 0);
    EXPECT_TRUE(dma->wait_all());
    // A successful wait_all leaves the ring clean, while reset marks it dirty again, restarts the
    // ids at 0 and moves the tail back to slot 255.
    EXPECT_EQ(dma->ring_dirty, 0);
    dma->reset();
    EXPECT_EQ(dma->next_id, 0u);
    EXPECT_EQ(dma->last_id, 0xFFFFFFFFu);
    EXPECT_EQ(dma->pending, 0u);
    EXPECT_EQ(dma->ring_dirty, 1);
    EXPECT_EQ(dma->tail, &dma->ring[255].head);
    EXPECT_EQ(dma->do_memcpy(a, b, 4, 0), 0u);
}

TEST_F(DmaTest, GraphSetupCopy) {
    const auto src = pattern(5000);
    std::vector<unsigned char> dst(5000);
    // The source is given as begin and end pointers, so the length is their difference, 5000,
    // which fits one descriptor. The copy keeps only a pointer to this range, so the range must
    // stay alive while the copy is set up.
    const kxn::GraphDmaSource range{src.data(), src.data() + src.size()};
    kxn::GraphDmaCopy copy{&range, dst.data()};
    kxn::graph_dma_memcpy(*dma, copy);
    EXPECT_EQ(copy.id, dma->last_id);
    EXPECT_TRUE(kxn::graph_dma_wait(*dma, copy));
    EXPECT_EQ(dst, src);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].ctrl & ~(host::kDmaDone | host::kDmaLengthMask), 0u) << "flags 0";
}

// --- overlapped ring ---

TEST_F(DmaTest, OverlappedRingWaitsBeforeReusingASlot) {
    host::dma_set_execute_on_poll(true);
    std::vector<unsigned char> src(17), dst(17, 0);
    std::iota(src.begin(), src.end(), 1);
    OverlappedDMABase ring;
    EXPECT_EQ(ring.tail, &ring.ring[15].head);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ring.ring) % 128, 0u);
    // Sixteen one-byte copies fill every slot without a wait, so nothing has moved yet.
    for (int i = 0; i < 16; ++i)
        ring.memcpy_linear(&dst[i], &src[i], 1);
    EXPECT_EQ(dst[0], 0);
    ring.memcpy_linear(&dst[16], &src[16], 1); // the 17th descriptor reuses slot 0
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[1], 0);
    // count is the number of descriptors issued since the last full wait, not the number of slots
    // in use, so it can exceed 16. wait_last sets it back to 0 and the tail to slot 15, ready for
    // another round.
    EXPECT_EQ(ring.count, 17u);
    EXPECT_TRUE(ring.wait_last());
    EXPECT_EQ(ring.count, 0u);
    EXPECT_EQ(ring.tail, &ring.ring[15].head);
    EXPECT_EQ(dst, src);
}

TEST_F(DmaTest, OverlappedLinearSplitsAbove0xFFFFFF) {
    struct Case {
        std::uint32_t len;
        std::vector<std::uint32_t> pieces;
    };
    // A length up to 0xFFFFFF goes out whole. One byte more is cut into 0xFFFFC0, a multiple of
    // 64, and the remaining 0x40.
    const Case cases[] = {
        {0, {}},
        {0xFFFFFF, {0xFFFFFF}},
        {0x1000000, {0xFFFFC0, 0x40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        // The one extra byte is the guard at dst[c.len], and it also keeps both buffers from being
        // empty in the zero-length case.
        const auto src = pattern(c.len + 1);
        std::vector<unsigned char> dst(c.len + 1, 0xEE);
        trace.clear();
        OverlappedDMABase ring(0x20000003); // low bits of the flag word must not reach the length
        ring.memcpy_linear(dst.data(), src.data(), c.len);
        ASSERT_EQ(trace.size(), c.pieces.size());
        for (std::size_t i = 0; i < trace.size(); ++i) {
            EXPECT_EQ(trace[i].length, c.pieces[i]);
            EXPECT_EQ(trace[i].ctrl & ~host::kDmaLengthMask, 0x20000000u);
        }
        EXPECT_TRUE(ring.wait_last());
        EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + c.len, src.begin()));
        EXPECT_EQ(dst[c.len], 0xEE);
    }
}

TEST_F(DmaTest, OverlappedTwoDimensional) {
    struct Case {
        const char *what;
        std::uint32_t width, rows, dst_pitch, src_pitch;
        std::size_t descriptors;
        bool two_d;
    };
    const Case cases[] = {
        {"one descriptor", 40, 10, 64, 48, 1, true},
        {"rows above 65535", 8, 70000, 8, 16, 2, true},
        {"width above 65535", 70000, 2, 70000, 70000, 2, false},
        {"pitch 65536", 8, 3, 65536, 8, 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto src = pattern(std::uint64_t(c.rows - 1) * c.src_pitch + c.width);
        std::vector<unsigned char> dst(std::uint64_t(c.rows - 1) * c.dst_pitch + c.width + 32, 0xEE);
        // Both entry points must cut a copy into the same number of descriptors and give the same
        // bytes. Each pass gets a new ring and a refilled dst, because expect_rows relies on the
        // 0xEE background.
        for (bool chunked : {true, false}) {
            std::fill(dst.begin(), dst.end(), 0xEE);
            trace.clear();
            OverlappedDMABase ring(0x1C000000); // bits 26-27 are not 2-D flags
            if (chunked) {
                kxn::dma_memcpy2d_chunked(ring, dst.data(), src.data(), c.width, c.rows, c.dst_pitch, c.src_pitch);
            } else {
                kxn::dma_submit_desc(ring, dst.data(), src.data(), c.width, c.rows, c.dst_pitch, c.src_pitch);
            }
            ASSERT_EQ(trace.size(), c.descriptors);
            if (c.two_d) {
                EXPECT_EQ(trace[0].ctrl, 0x10000000u | host::kDmaType2D);
            }
            EXPECT_TRUE(ring.wait_last());
            expect_rows(dst, src, c.width, c.rows, c.dst_pitch, c.src_pitch);
        }
    }
}

TEST_F(DmaTest, OverlappedErrorsReachTheCaller) {
    std::vector<unsigned char> a(64), b(64);
    {
        OverlappedDMABase ring;
        host::dma_fail_next(1);
        ring.memcpy_linear(a.data(), b.data(), 64);
        // Calls the inner wait directly with the ring, its slot count and the descriptor to wait
        // for. Even when it fails it sets count back to 0.
        EXPECT_FALSE(ring.wait_inner(ring.ring, 16, &ring.ring[0].head));
        EXPECT_TRUE(logged("portable_dma:223::ERROR:"));
        EXPECT_EQ(ring.count, 0u);
    }
    // The engine stays halted after a failure, so the error must be cleared before the next block
    // can start from a working engine.
    host::dma_clear_error();
    {
        // A failure seen while waiting for a slot to reuse is reported by the final wait.
        OverlappedDMABase ring;
        host::dma_fail_next(1);
        for (int i = 0; i < 16; ++i)
            ring.memcpy_linear(a.data(), b.data(), 4);
        host::dma_clear_error();
        ring.memcpy_linear(a.data(), b.data(), 4); // slot 0 reuse: its descriptor never completed
        // The failure is found in the middle of issuing, where memcpy_linear is not checked for a
        // result, so it is kept in this flag. wait_last reports it and clears it, and the ring can
        // be used again.
        EXPECT_TRUE(ring.failed);
        EXPECT_FALSE(ring.wait_last());
        EXPECT_FALSE(ring.failed);
    }
    host::dma_clear_error();
    host::dma_fail_next(1);
    EXPECT_FALSE(kxn::deser_dma_copy(a.data(), b.data(), 64));
}

TEST_F(DmaTest, DeserCopyUses2MiBPieces) {
    struct Case {
        std::uint32_t len;
        std::vector<std::uint32_t> pieces;
    };
    // Cutting does not begin right at 2 MiB: 0x20FFFF is 2 MiB plus 65535 bytes and still goes out
    // in one piece. 5 MiB becomes 2 + 2 + 1. A length of 0 succeeds without a descriptor.
    const Case cases[] = {
        {0, {}},
        {1025, {1025}},
        {0x20FFFF, {0x20FFFF}},
        {5u << 20, {2u << 20, 2u << 20, 1u << 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        const auto src = pattern(c.len);
        std::vector<unsigned char> dst(c.len);
        trace.clear();
        EXPECT_TRUE(kxn::deser_dma_copy(dst.data(), src.data(), c.len));
        ASSERT_EQ(trace.size(), c.pieces.size());
        for (std::size_t i = 0; i < trace.size(); ++i)
            EXPECT_EQ(trace[i].length, c.pieces[i]);
        EXPECT_EQ(dst, src);
    }
}

TEST(HostDmaEngine, RejectsBadAddressesAndTypes) {
    // This test has no fixture, so it resets the shared engine itself, here and again at the end.
    host::dma_reset_engine();
    unsigned char buf[32] = {};
    struct Case {
        const char *what;
        std::uintptr_t src, dst;
        std::uint32_t ctrl;
        std::uint32_t cause;
    };
    const auto ok = reinterpret_cast<std::uintptr_t>(buf);
    // Address 64 shows that the whole first page is refused, not just null. In the wrapping case,
    // UINTPTR_MAX - 4 plus 16 bytes overflows to 11. The type sits in the bits from 24 up, above
    // the length of 16.
    const Case cases[] = {
        {"null source", 0, ok, 16, host::kDmaCauseBadAddress},
        {"null-page destination", ok, 64, 16, host::kDmaCauseBadAddress},
        {"wrapping range", UINTPTR_MAX - 4, ok, 16, host::kDmaCauseBadAddress},
        {"type 2", ok, ok, 2u << 24 | 16, host::kDmaCauseBadType},
        {"type 3", ok, ok, 3u << 24 | 16, host::kDmaCauseBadType},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        alignas(16) host::DmaDescriptor d{0, c.ctrl, 0, c.src, c.dst};
        // No previous descriptor is given, so this one starts a chain of its own.
        host::dma_link(nullptr, &d);
        EXPECT_EQ(d.ctrl & host::kDmaDone, 0u);
        EXPECT_EQ(host::dma_poll(), host::kDmaError);
        // After an error, register 4 holds the low 32 bits of the failing descriptor's address and
        // register 5 the cause. The descriptor itself stays unmarked, and the engine is idle again
        // only after the error is cleared.
        EXPECT_EQ(host::dma_read_reg(4), static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&d)));
        EXPECT_EQ(host::dma_read_reg(5), c.cause);
        host::dma_clear_error();
        EXPECT_EQ(host::dma_poll(), host::kDmaIdle);
    }
    // Zero-length transfers touch nothing and need no valid address.
    alignas(16) host::DmaDescriptor z{0, 0, 0, 0, 0};
    host::dma_link(nullptr, &z);
    EXPECT_NE(z.ctrl & host::kDmaDone, 0u);
    host::dma_reset_engine();
}

} // namespace
