// Spill, fill, DMA checkpoint and sync operators, restored from composed records and run through the
// operator tester; descriptors are read back from the graph's DMA ring.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/dma.h"
#include "kxn/arena_place.h"
#include "kxn/graph.h"
#include "kxn/op_registration.h"
#include "kxn/runtime_allocator.h"
#include "kxn/spill_fill.h"
#include "nyra/kestrel_nn.h"
#include "support/op_tester.h"

namespace {

// One transfer block. `flags` is ORed into the same word as `length`, so a length must leave the
// flag bits clear: 112 with flags 2 goes out as 114.
struct Block {
    std::uint32_t tcm, length, flags;
};
// Pool numbers count from 1, with pool 1 being the TCM, so the first pool a test adds is 2 and
// sits at `pool_table[1]`. Number 0 selects the default spill area.
struct Group {
    std::uint32_t pool, offset;
    std::vector<Block> blocks;
};

// N, then the N bytes: tag, group count, groups.
std::vector<std::uint32_t> transfer_record(std::uint32_t tag, const std::vector<Group> &groups) {
    // N starts as a placeholder because the record's size is known only once all groups are
    // written.
    std::vector<std::uint32_t> w{0, tag, static_cast<std::uint32_t>(groups.size())};
    for (const Group &g : groups) {
        // Block count in the low half, pool number in the high half: one block in pool 2 gives
        // 0x00020001.
        w.push_back(static_cast<std::uint32_t>(g.blocks.size()) | g.pool << 16);
        w.push_back(g.offset);
        for (const Block &b : g.blocks) {
            w.push_back(b.tcm);
            w.push_back(b.length | b.flags);
        }
    }
    // N leaves out its own word. One group with one block makes seven words, so N is 24; with no
    // groups it is 8.
    w[0] = static_cast<std::uint32_t>(4 * (w.size() - 1));
    return w;
}

using fx::runlist::record;

fx::tensor::PoolSpec spill_pool(std::uint32_t size = 4096) {
    return {size, 256, fx::tensor::kClassSpill, {}};
}
fx::tensor::PoolSpec const_pool(std::vector<std::uint8_t> data) {
    // Rounds up to a multiple of 256, so 64 bytes of data still declare a 256-byte pool. The size
    // has to be taken before `data` is moved from on the next line.
    const auto size = static_cast<std::uint32_t>((data.size() + 255) / 256 * 256);
    return {size, 256, fx::tensor::kClassConst, std::move(data)};
}

// The step of 7 is odd, so values repeat only after 256 bytes and neighbours always differ; a copy
// from a shifted offset therefore fails the comparison.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(seed + 7 * i);
    return v;
}

// Ids keep counting while ring slots are reused, so the reference describes `id` only until a
// later transfer takes the same slot.
const kxn::PortableDMA2D &descriptor(const Graph &g, std::uint32_t id) {
    return g.dma.ring[kxn::DMA_Manager::slot_of(id)];
}

// Restores the stream without executing anything and returns the status of the deserialize call,
// or -1000 when no environment could be opened.
int restore_status(const fx::OpTester &t) {
    const fx::graph::ExactBuffer buf(t.stream());
    std::uint64_t env = 0;
    std::uint32_t graph = 0;
    if (kestrel_nn_open("&kesnn_workers=0", &env) != 0) return -1000;
    const int s = kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                         buf.length(), nullptr, 0);
    // `graph` stays 0 unless the restore hands out an id, so a refused restore may have nothing to
    // delete. The graph has to go before the environment that owns it is closed.
    if (graph != 0) kestrel_nn_delete(env, graph);
    kestrel_nn_close(env);
    return s;
}

// One group of blocks of lengths 16, 112 and 64 at TCM 0x000, 0x100 (cache flags 2) and 0x200, spilled to
// pool 2 at offset 128.
const std::vector<Group> kThreeBlocks = {{2, 128, {{0x000, 16, 0}, {0x100, 112, 2}, {0x200, 64, 0}}}};

// Expected descriptor words for the three blocks of `kThreeBlocks`, in order. Entries of
// `two_d_flags2` are compared only where the descriptor is 2-D; for the others the 0 is just a
// filler.
struct DescriptorCase {
    const char *name;
    const char *key;
    std::vector<std::pair<std::string, std::string>> options;
    std::uint32_t address_mask;    // block 1's address word carries bit 3 when set
    std::uint32_t ctrl[3];         // word 1 without the done bit
    std::uint32_t two_d_flags2[3]; // word 4 of the 2-D descriptors
};

TEST(SpillFillDescriptors, FormsFlagsAndOffsets) {
    const DescriptorCase cases[] = {
        {"spill", "@Spill", {}, 0, {0x10000010, 0x11000000, 0x10000040}, {0, 0x02000000, 0}},
        {"fill", "@Fill", {}, 0, {0x20000010, 0x21000000, 0x20000040}, {0, 0x02000000, 0}},
        {"caching off",
         "@Spill",
         {{"slc_disable_spillfill_caching", "1"}},
         0,
         {0x10000010, 0x10000070, 0x10000040},
         {0, 0, 0}},
        {"all cacheable",
         "@Spill",
         {{"slc_alloc_all_spills", "1"}},
         0,
         {0x11000000, 0x11000000, 0x11000000},
         {0x01000000, 0x01000000, 0x01000000}},
        {"marked spill", "@Spill", {}, 0x8, {0x10000010, 0x14000070, 0x10000040}, {0, 0, 0}},
        {"marked fill", "@Fill", {}, 0x8, {0x20000010, 0x28000070, 0x20000040}, {0, 0, 0}},
    };
    for (const DescriptorCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Group> groups = kThreeBlocks;
        // Turns block 1's address 0x100 into 0x108. The offset check below still expects 0x100, so
        // the mark must be stripped from the address before the descriptor is built.
        if (c.address_mask != 0) groups[0].blocks[1].tcm |= c.address_mask;
        const bool fill = std::string(c.key) == "@Fill";
        fx::OpTester t(c.key);
        t.body(transfer_record(3, groups)).pool(spill_pool());
        for (const auto &[n, v] : c.options)
            t.option(n, v);
        // The mask is set on the restored graph, ahead of the run that builds the descriptors.
        t.before_execution([&](Graph &g) { g.address_mask = c.address_mask; });
        // The lambda captures `groups`, `c` and `fill` by reference, which holds because `t.run()`
        // is called within the same iteration.
        t.check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
            if (op.get_op_flags() != 0x20) return ::testing::AssertionFailure() << "flags " << op.get_op_flags();
            if (g.chkpt_tag_table.size() < 4) return ::testing::AssertionFailure() << "table too small";
            // The tag holds the id of the operator's last descriptor. With one descriptor per
            // block, blocks 0, 1 and 2 are `last - 2`, `last - 1` and `last`.
            const std::uint32_t last = g.chkpt_tag_table[3];
            if (last != g.dma.last_id) return ::testing::AssertionFailure() << "tag 3 holds " << last;
            const auto pool = reinterpret_cast<std::uintptr_t>(g.pool_table[1].address);
            // Blocks are packed from offset 128, each starting at the next multiple of 64: 128 +
            // 16 = 144 becomes 192, and 192 + 112 = 304 becomes 320.
            const std::uint64_t spill_at[3] = {128, 192, 320};
            // Block 0 lies at TCM offset 0, so its address serves as the base for the other two.
            const std::uintptr_t tcm0 = fill ? descriptor(g, last - 2).head.dst : descriptor(g, last - 2).head.src;
            for (unsigned k = 0; k < 3; ++k) {
                const kxn::PortableDMA2D &d = descriptor(g, last - 2 + k);
                // The done bit depends on how far the transfer has got, so it is left out of the
                // comparison.
                const std::uint32_t ctrl = d.head.ctrl & ~host::kDmaDone;
                if (ctrl != c.ctrl[k]) return ::testing::AssertionFailure() << k << ": ctrl " << std::hex << ctrl;
                // A fill reads from the pool and a spill writes to it, so source and destination
                // swap roles.
                const std::uintptr_t spill = fill ? d.head.src : d.head.dst;
                const std::uintptr_t tcm = fill ? d.head.dst : d.head.src;
                if (spill - pool != spill_at[k])
                    return ::testing::AssertionFailure() << k << ": spill " << spill - pool;
                if (tcm - tcm0 != 0x100u * k) return ::testing::AssertionFailure() << k << ": tcm " << tcm - tcm0;
                // A 1-D descriptor carries its length in the control word, already compared above;
                // the size and pitch words exist only in the 2-D form.
                if ((ctrl & host::kDmaTypeMask) != host::kDmaType2D) continue;
                const std::uint32_t len = groups[0].blocks[k].length;
                // The block is a single row with both pitches equal to its length: for 112 bytes,
                // size is 0x00010070 and pitch 0x00700070.
                if (d.flags2 != c.two_d_flags2[k] || d.size != (1u << 16 | len) || d.pitch != (len << 16 | len))
                    return ::testing::AssertionFailure()
                           << k << ": 2-D words " << std::hex << d.flags2 << " " << d.size << " " << d.pitch;
            }
            return ::testing::AssertionSuccess();
        });
        EXPECT_TRUE(t.run());
    }
}

TEST(SpillFill, DataGoesToTcmAndBack) {
    // Fill 256 bytes from a constant pool (pool 2) into TCM, spill them to a spill pool (pool 3).
    const std::vector<std::uint8_t> data = pattern(256, 3);
    fx::OpTester t("@Spill");
    t.pool(const_pool(data)).pool(spill_pool());
    // The fill has to run first, since the spill below reads the same TCM range, 0x400 to 0x500,
    // and that is the only path from the constant pool to the spill pool.
    t.precede(record("@Fill", 50, transfer_record(1, {{2, 0, {{0x400, 256, 0}}}})));
    t.body(transfer_record(2, {{3, 64, {{0x400, 256, 0}}}}));
    t.check_graph([&](Graph &g, const Op &) -> ::testing::AssertionResult {
        // Pool 3 is `pool_table[2]`, and 64 is the group's offset.
        const auto *spilled = static_cast<const std::uint8_t *>(g.pool_table[2].address) + 64;
        if (std::memcmp(spilled, data.data(), data.size()) != 0) return ::testing::AssertionFailure() << "data";
        return ::testing::AssertionSuccess();
    });
    EXPECT_TRUE(t.run());
}

TEST(SpillFill, DefaultSpillAreaIsPoolZero) {
    const std::vector<std::uint8_t> data = pattern(64, 9);
    fx::OpTester t("@Spill");
    t.pool(const_pool(data)).pool(spill_pool());
    t.precede(record("@Fill", 50, transfer_record(0, {{2, 0, {{0, 64, 0}}}})));
    // Pool number 0 here names no table entry; the offset 256 counts from the default spill base.
    t.body(transfer_record(0, {{0, 256, {{0, 64, 0}}}}));
    t.check_graph([&](Graph &g, const Op &) -> ::testing::AssertionResult {
        const auto *spilled = reinterpret_cast<const std::uint8_t *>(g.default_spill_base) + 256;
        // The constant pool was added first, so this also shows that the default is picked by the
        // pool's class and not by its position.
        if (g.default_spill_base != reinterpret_cast<std::uintptr_t>(g.pool_table[2].address))
            return ::testing::AssertionFailure() << "default spill base is not the spill pool";
        return std::memcmp(spilled, data.data(), data.size()) == 0 ? ::testing::AssertionSuccess()
                                                                   : ::testing::AssertionFailure() << "data";
    });
    EXPECT_TRUE(t.run());
}

// An operator that queues nothing still has to write its tag, so that a later wait on it covers
// the transfers queued before.
TEST(SpillFill, NoGroupsKeepsTheLastDescriptorNumber) {
    fx::OpTester t("@Spill");
    t.pool(spill_pool());
    t.precede(record("@Fill", 50, transfer_record(1, {{2, 0, {{0, 64, 0}}}})));
    t.body(transfer_record(2, {}));
    t.check_graph([](Graph &g, const Op &) -> ::testing::AssertionResult {
        // Equality with `last_id` shows that the empty spill added no descriptor of its own after
        // the fill.
        if (g.chkpt_tag_table[2] != g.chkpt_tag_table[1] || g.chkpt_tag_table[2] != g.dma.last_id)
            return ::testing::AssertionFailure() << g.chkpt_tag_table[1] << " " << g.chkpt_tag_table[2];
        return ::testing::AssertionSuccess();
    });
    EXPECT_TRUE(t.run());
}

TEST(SpillFill, MalformedRecordsAreRefusedAtRestore) {
    struct Case {
        const char *name;
        std::vector<std::uint32_t> body;
    };
    // The intact record has nine words and N = 32. Dropping the last block's two words and
    // lowering N to 24 keeps N consistent with the data, so only the announced block count is
    // wrong.
    std::vector<std::uint32_t> short_blocks = transfer_record(0, {{2, 0, {{0, 64, 0}, {64, 64, 0}}}});
    short_blocks.resize(short_blocks.size() - 2);
    short_blocks[0] -= 8; // N covers one block of the two announced
    // Numbers behind the range cases: the pools are 1 (TCM) and 2 (spill), so 9 does not exist;
    // 4032 + 128 = 4160 runs past the 4096-byte pool; 4080 + 32 = 4112 runs past the TCM.
    const Case cases[] = {
        {"no group count", {4, 0}},
        {"N not whole words", {6, 0, 0, 0}},
        {"blocks past N", short_blocks},
        {"groups past N", {8, 0, 2}},
        {"pool beyond the pools", transfer_record(0, {{9, 0, {{0, 64, 0}}}})},
        {"pool of another kind (TCM)", transfer_record(0, {{1, 0, {{0, 64, 0}}}})},
        {"spill area past its pool", transfer_record(0, {{2, 4096 - 64, {{0, 128, 0}}}})},
        {"block past the TCM", transfer_record(0, {{2, 0, {{4096 - 16, 32, 0}}}})},
        {"N past the stream", {0x100000}},
    };
    for (const char *key : {"@Spill", "@Fill"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(key) + " " + c.name);
            fx::OpTester t(key);
            t.body(c.body).pool(spill_pool());
            EXPECT_NE(restore_status(t), 0);
        }
}

// Reads, when it runs, what a consumer of the transfer recorded under its tag would see: whether that
// descriptor and the next are done, and whether TCM holds the first transfer's bytes.
struct Observation {
    // The defaults are the opposite of what the waiting test expects, and `next_done` also
    // contradicts the test without the wait, so both fail if the probe never runs.
    bool recorded_done = false;
    bool next_done = true;
    bool tcm_holds_data = false;
};
// Globals, because the probe is built from the stream by the deserializer and its `execute` is
// const, leaving a test no object to pass in or read back.
Observation g_seen;
std::vector<std::uint8_t> g_expected;

struct ProbeOp : kxn::MetaOpBase {
    // Consumes exactly one word, the tag, matching the one-word body given in `run`.
    explicit ProbeOp(kxn::Deserz &d) : MetaOpBase(d), tag(d.next_word()) {}
    int execute(kxn::OpGraph *view, kxn::OsS) const override {
        kxn::GraphCore *const g = kxn::graph_core_of(view);
        const std::uint32_t id = g->chkpt_tag_table.at(tag);
        g_seen.recorded_done = kxn::dma_desc_done(&g->dma.ring[kxn::DMA_Manager::slot_of(id)].head);
        // The second fill has a single block, so its only descriptor is the one numbered right
        // after the recorded id.
        g_seen.next_done = kxn::dma_desc_done(&g->dma.ring[kxn::DMA_Manager::slot_of(id + 1)].head);
        // Fill A targets TCM offset 0, so its bytes are looked for at the very start of TCM.
        g_seen.tcm_holds_data =
            std::memcmp(reinterpret_cast<const void *>(g->vtcm_base), g_expected.data(), g_expected.size()) == 0;
        return 0;
    }
    std::uint32_t tag;
};
constexpr kxn::OpImplDef kProbeOps[] = {kxn::op_entry<ProbeOp>("v::SfProbe", "SfProbe@")};

class DeferredDma : public ::testing::Test {
protected:
    void SetUp() override {
        static const kxn::OpFileRecordGetter files[] = {&kxn::op_file_record_of<kProbeOps, "test/spill_fill_test">};
        kxn::register_op_files(files);
        // Transfers are now carried out only when something polls them, which keeps them visibly
        // pending until a wait asks.
        host::dma_set_execute_on_poll(true);
        // Puts the defaults back so that one test's observation cannot satisfy the next.
        g_seen = {};
    }
    // A run without the wait leaves its last transfer queued, pointing into the graph it freed: drop it so the
    // next test's polls do not carry it out.
    void TearDown() override { host::dma_reset_engine(); }

    // Fill A (TCM 0..64), set tag 5, fill B (TCM 256..320), [wait for tag 5], probe tag 5.
    ::testing::AssertionResult run(bool wait) {
        const std::vector<std::uint8_t> data = pattern(128, 0x40);
        // Only the first 64 bytes belong to fill A; the other half is the source of fill B. This
        // must be set before `t.run()`, when the probe compares against it.
        g_expected.assign(data.begin(), data.begin() + 64);
        fx::OpTester t("SfProbe@");
        t.pool(const_pool(data));
        t.precede(record("@Fill", 50, transfer_record(0, {{2, 0, {{0, 64, 0}}}})));
        // Has to sit between the two fills: it records the latest descriptor, which here is A's.
        // Both fills write tag 0 themselves, so tag 5 is what still points at A after B is queued.
        t.precede(record("@DmaCheckpointSet", 51, {5}));
        t.precede(record("@Fill", 52, transfer_record(0, {{2, 64, {{256, 64, 0}}}})));
        if (wait) t.precede(record("@DmaCheckpointWait", 53, {5}));
        t.body({5});
        return t.run();
    }
};

TEST_F(DeferredDma, WaitCompletesExactlyTheRecordedTransfer) {
    ASSERT_TRUE(run(true));
    EXPECT_TRUE(g_seen.recorded_done);
    EXPECT_TRUE(g_seen.tcm_holds_data);
    // Transfers complete in order as they are polled, so a pending B shows that the wait stopped
    // polling once A was done.
    EXPECT_FALSE(g_seen.next_done) << "the wait went past the recorded transfer";
}

TEST_F(DeferredDma, WithoutTheWaitTheReaderSeesNothing) {
    ASSERT_TRUE(run(false));
    EXPECT_FALSE(g_seen.recorded_done);
    EXPECT_FALSE(g_seen.next_done);
}

// With nothing recorded under tag 9 the wait must not block; the run finishing is part of the
// check.
TEST(DmaCheckpoint, WaitOnATagNothingSetSizesTheTableAndReturns) {
    fx::OpTester t("@DmaCheckpointWait");
    t.body({9});
    t.check_graph([](Graph &g, const Op &op) -> ::testing::AssertionResult {
        // Tag 9 indexes the tenth entry, so the table needs at least 10.
        if (g.chkpt_tag_table.size() < 10) return ::testing::AssertionFailure() << g.chkpt_tag_table.size();
        // Comparing the position with 0 requires the description to begin with this text, not
        // merely contain it.
        if (std::string(op.get_description()).find("Waits for a previously started DMA") != 0)
            return ::testing::AssertionFailure() << op.get_description();
        return ::testing::AssertionSuccess();
    });
    EXPECT_TRUE(t.run());
}

TEST(SyncOpMarker, StaysInTheListAndAnswersItsFlag) {
    fx::OpTester t("@SyncOp");
    t.body({});
    t.check_graph([](Graph &g, const Op &op) -> ::testing::AssertionResult {
        if (op.get_op_flags() != 0x20000) return ::testing::AssertionFailure() << op.get_op_flags();
        // Its compiled entry is not the no-op function, so compilation keeps it.
        if (op.compile(g).func == &kxn::Executable::no_op_function) return ::testing::AssertionFailure() << "no-op";
        // Calls the operator directly, outside the graph run, to see its own return value.
        if (op.execute(&g, 0) != 255) return ::testing::AssertionFailure() << "execute";
        return ::testing::AssertionSuccess();
    });
    EXPECT_TRUE(t.run());
}

} // namespace
