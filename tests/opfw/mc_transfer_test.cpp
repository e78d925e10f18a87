// Doorbell mailboxes and the transfer operators between two in-process cores: records restored through
// the registry, malformed ones refused, and a buffer sent from one core's VTCM into the other's mailbox.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "host/mc_shm.h"
#include "kxn/deser_registry.h"
#include "kxn/mailbox.h"
#include "kxn/mc_transfer.h"
#include "kxn/status.h"
#include "opfw/opfw_test_util.h"

namespace {

using opfw_test::LogCapture;
using opfw_test::ReaderFixture;
using opfw_test::what_of;

// At 4 bytes a word a mailbox holds 1024 bytes. The doorbells used here go up to index 7, bytes 0
// to 31, and the copies that run land at byte 256 or later, so data and doorbells do not overlap.
// A new case has to keep destination offset plus length within 1024.
constexpr std::size_t kMailboxWords = 256; // doorbells first, then room for data

// The shared memory of a barrel: one mailbox per core, each starting with that core's doorbells.
struct Barrel {
    explicit Barrel(unsigned cores) : boxes(cores, std::vector<std::uint32_t>(kMailboxWords, 0)) {}
    // Makes mb the view that core mc_id has of the barrel: it can reach every box, and its own
    // doorbells are the start of box mc_id. Raw addresses are stored, so the barrel must outlive
    // the mailbox and no box may be resized after this. mc_id indexes boxes unchecked and must be
    // below the core count.
    void attach(kxn::Mailbox &mb, std::uint32_t mc_id) {
        mb.mc_id = mc_id;
        for (std::uint32_t m = 0; m < boxes.size(); ++m)
            mb.set_mailbox(m, reinterpret_cast<std::uintptr_t>(boxes[m].data()));
        mb.doorbells = boxes[mc_id].data();
    }
    std::vector<std::vector<std::uint32_t>> boxes;
};

// Builds the operator through its registry entry, as a record in a run list would be, reading its
// words from the fixture's reader. The object is placed in the fixture graph's crate, so the
// fixture has to stay alive while the pointer is used. The cast is unchecked: T must be the
// registered class or a base of it.
template <typename T> T *restore(ReaderFixture &f, const char *key) {
    const kxn::OpRegistryEntry &e = kxn::op_deser_registry().at(key);
    return static_cast<T *>(f.graph.own_crate.emplace_explicit(f.reader, e.fn.ctor, e.fn.dtor, e.fn.size_align));
}

// A send record is one 64-bit value (two words), the block's length in bytes, then the block. The
// length is derived from the block, so records whose length disagrees with their content have to
// be written by hand.
fx::graph::WordStream send_record(const std::vector<std::uint32_t> &block) {
    fx::graph::WordStream s;
    s.u64(0x51);
    s.word(static_cast<std::uint32_t>(4 * block.size())).words(block);
    return s;
}

fx::graph::WordStream recv_record(std::initializer_list<std::uint32_t> params) {
    fx::graph::WordStream s;
    s.u64(0x52);
    s.words(params);
    return s;
}

// Compiles the operator against g and calls the resulting entry once on this thread. A doorbell
// wait blocks here, so the awaited value must already be posted, come from another thread, or be
// cut short by the abort flag.
int run(const Op &op, kxn::GraphCore &g) {
    const kxn::Executable::ExecType e = op.compile(g);
    return e.func(e.data, &g, 0);
}

// Acts as both the operator-level interface and the word writer: get_writer returns the object
// itself, so whatever an operator writes collects in words. The tensor callbacks do nothing, which
// leaves just the operator's own parameters to compare.
class RecordingSerializer : public kxn::SerOpsInterface, public kxn::Serializer {
public:
    void serialize_io(const Op *, unsigned, Tensor const *const *, unsigned, kxn::TensorPtr const *, int) override {}
    void serialize_outputs(unsigned, Tensor const *const *) override {}
    kxn::Serializer &get_writer() override { return *this; }
    void write_words(const std::uint32_t *w, unsigned n) override { words.insert(words.end(), w, w + n); }
    std::vector<std::uint32_t> words;
};

// --- the mailbox ---

TEST(Mailbox, LookupRefusesUnknownMcIdInBothForms) {
    kxn::Mailbox mb;
    // Setting entry 2 of an empty table grows it to three entries, with the skipped ones filled
    // with 0.
    mb.set_mailbox(2, 0x1000);
    EXPECT_EQ(mb.mailboxes, (std::vector<std::uintptr_t>{0, 0, 0x1000}));
    mb.set_mailbox(0, 0x2000); // a longer table is not shrunk
    EXPECT_EQ(mb.mailboxes.size(), 3u);
    EXPECT_EQ(mb.get_mailbox(2), 0x1000u);
    LogCapture log;
    EXPECT_EQ(mb.get_mailbox(3), 0u);
    // Starts nonzero so that the failed lookup is seen to write 0 rather than leave the variable
    // alone.
    std::uintptr_t out = 7;
    mb.get_mailbox(9, out);
    EXPECT_EQ(out, 0u);
    EXPECT_NE(log.all().find(":22::ERROR:Invalid MCID specified:  3, valid range: 0-3"), std::string::npos);
    EXPECT_NE(log.all().find(":34::ERROR:Invalid MCID specified:  9, valid range: 0-3"), std::string::npos);
}

TEST(Mailbox, WaitEndsByValueOrAbort) {
    Barrel b(1);
    kxn::Mailbox mb;
    b.attach(mb, 0);
    std::uint32_t flags = 0;
    // The word is still 0 and the awaited value is 0, so the wait is over at once. Reaching the
    // value is enough; it need not be exceeded.
    EXPECT_EQ(mb.wait(3, 0, &flags), 0);
    b.boxes[0][3] = 5;
    EXPECT_EQ(mb.wait(3, 5, nullptr), 0);
    flags = kxn::kExecFlagAbort;
    // Word 3 holds 5, so a wait for 6 can end just through the abort flag, reported as -1.
    EXPECT_EQ(mb.wait(3, 6, &flags), -1);

    // A value posted by another thread ends a wait in progress.
    std::thread poster([&] { std::atomic_ref<std::uint32_t>(b.boxes[0][3]).store(6, std::memory_order_release); });
    std::uint32_t none = 0;
    // Passes in either order: if the poster has already stored 6 the wait returns at once,
    // otherwise it picks the value up while waiting.
    EXPECT_EQ(mb.wait(3, 6, &none), 0);
    poster.join();
}

// A post of value v first waits until the core's own word for that doorbell reaches v - 1, then
// writes v to the target's word and to its own. The own word thus records progress and keeps the
// posts on one doorbell in sequence.
TEST(Mailbox, PostReachesTargetAndRecordsOwnWord) {
    Barrel b(2);
    kxn::Mailbox mb;
    b.attach(mb, 0);
    std::uint32_t flags = 0;
    EXPECT_EQ(mb.post(1, 4, 1, &flags), 0); // value 1 never waits
    EXPECT_EQ(b.boxes[1][4], 1u);
    EXPECT_EQ(b.boxes[0][4], 1u);
    b.boxes[0][5] = 2;
    EXPECT_EQ(mb.post(1, 5, 3, &flags), 0); // the own word already reached 2
    EXPECT_EQ(b.boxes[1][5], 3u);

    // A post of 3 before 2 was posted waits; an abort ends it with nothing posted.
    flags = kxn::kExecFlagAbort;
    EXPECT_EQ(mb.post(1, 6, 3, &flags), -1);
    EXPECT_EQ(b.boxes[1][6], 0u);
    EXPECT_EQ(b.boxes[0][6], 0u);

    LogCapture log;
    // Core 7 is not in the two-entry table, so the post answers -2, distinct from the -1 of an
    // abort.
    EXPECT_EQ(mb.post(7, 4, 1, nullptr), -2);
    EXPECT_NE(log.all().find("Invalid MCID specified:  7"), std::string::npos);
}

// --- restoring the operators ---

TEST(McTransferRestore, ReceiversReadTheirWordsAndWriteThemBack) {
    struct Case {
        const char *key;
        std::initializer_list<std::uint32_t> params;
        unsigned flags;
    } cases[] = {{"@McRecvRdy", {3, 9}, 0x80400}, {"@McRecvDone", {4}, 0x80800}, {"@McRecvDone2", {5, 2}, 0x80800}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        ReaderFixture f(recv_record(c.params), 1);
        Op *op = restore<Op>(f, c.key);
        // Two words for the leading 64-bit value plus the parameters: the restore must take
        // exactly its record, or the next operator would start at a shifted position.
        EXPECT_EQ(f.words_read(), 2 + c.params.size());
        EXPECT_EQ(op->get_op_flags(), c.flags);
        RecordingSerializer ser;
        op->serialize(ser);
        EXPECT_EQ(ser.words, std::vector<std::uint32_t>(c.params));
    }
}

// A block is a wait list, a copy count, a post count, four words per copy and two per post. A wait
// item packs the doorbell index from bit 21 and the value below it; bit 31 says another item
// follows, and a 0 word also ends the list. An item with nothing from bit 21 up, such as 7, is a
// bare index whose value is the next word, 9. counts_at is the position of the copy count: 2 for
// {7, 9, 0, 0}.
TEST(McTransferRestore, SendKeepsItsBlockAndFindsTheCounts) {
    struct Case {
        const char *what;
        std::vector<std::uint32_t> block;
        std::uint32_t counts_at;
    } cases[] = {
        {"no wait", {0, 0, 0}, 1},
        {"chained item ended by 0", {0x80000000u | (1u << 21) | 5, 0, 0, 0}, 2},
        {"two-word item", {7, 9, 0, 0}, 2},
        {"two chained items", {0x80000000u | (2u << 21) | 1, (3u << 21) | 4, 0, 0}, 2},
        {"one copy and one post", {0, 1, 1, 1, 64, 0, 32, 0, 2}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReaderFixture f(send_record(c.block), 1);
        auto *op = restore<kxn::McSendOp>(f, "@McSend");
        EXPECT_EQ(f.words_read(), 3 + c.block.size());
        EXPECT_EQ(op->counts_at, c.counts_at);
        EXPECT_EQ(op->get_op_flags(), 4u);
        RecordingSerializer ser;
        op->serialize(ser);
        // The byte count is written back ahead of the block, but the leading 64-bit value is not
        // among the operator's own words.
        std::vector<std::uint32_t> expect{static_cast<std::uint32_t>(4 * c.block.size())};
        expect.insert(expect.end(), c.block.begin(), c.block.end());
        EXPECT_EQ(ser.words, expect);
    }
}

TEST(McTransferRestore, MalformedSendRecordsAreRefused) {
    struct Case {
        const char *what;
        fx::graph::WordStream stream;
        const char *error;
    };
    fx::graph::WordStream odd;
    // Six bytes is one and a half words.
    odd.u64(1).word(6).words({0, 0});
    fx::graph::WordStream beyond;
    // Claims 400 bytes, which is 100 words, with three in the stream. This one fails in the
    // reader, hence the different error text.
    beyond.u64(1).word(400).words({0, 0, 0});
    // The later blocks each end inside one part of the layout. For example, {0, 1, 0, 1, 0, 0} has
    // an empty wait list and announces one copy, which needs four words, but three remain; {0, 0,
    // 1, 3} announces one post, which needs two words, and has one.
    Case cases[] = {
        {"byte count not whole words", odd, "bad multi-core send record"},
        {"byte count past the stream", beyond, "deserialize underflow"},
        {"empty block", send_record({}), "bad multi-core send record"},
        {"wait list without its end", send_record({0x80000000u | (1u << 21) | 5}), "bad multi-core send record"},
        {"two-word item cut short", send_record({7}), "bad multi-core send record"},
        {"post count missing", send_record({0, 0}), "bad multi-core send record"},
        {"copy runs past", send_record({0, 1, 0, 1, 0, 0}), "bad multi-core send record"},
        {"post runs past", send_record({0, 0, 1, 3}), "bad multi-core send record"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReaderFixture f(c.stream, 1);
        LogCapture log;
        EXPECT_EQ(what_of([&] { restore<kxn::McSendOp>(f, "@McSend"); }), c.error);
    }
}

// --- running them ---

class McTransferRun : public ::testing::Test {
protected:
    Barrel barrel{4};
    // Parentheses give 1024 zero bytes; in braces the number would be taken as an element.
    std::vector<unsigned char> vtcm = std::vector<unsigned char>(1024);

    // Gives a graph its core identity and its VTCM range. Several graphs may hold the same barrel,
    // which is how separate operators see each other's doorbells. The address of vtcm is recorded,
    // so the vector must not reallocate afterwards.
    void hold(kxn::GraphCore &g, std::uint32_t mc_id) {
        barrel.attach(g.mailbox, mc_id);
        g.vtcm_base = reinterpret_cast<std::uintptr_t>(vtcm.data());
        g.vtcm_held_bytes = vtcm.size();
    }
};

TEST_F(McTransferRun, SendWaitsCopiesAndPostsInOrder) {
    // Wait for [1] >= 5 and [7] >= 9, copy 8 bytes to MC 3 offset 512, post 3 on doorbell 4 of MC 3.
    ReaderFixture f(send_record({0x80000000u | (1u << 21) | 5, 7, 9, 1, 1, 3, 512, 16, 8, 3 | (2u << 8), 4}), 1);
    // In the post words, the low byte of 3 | (2 << 8) is the target core 3, and the 2 above it is
    // one less than the value posted, 3. The second word, 4, is the doorbell.
    auto *op = restore<kxn::McSendOp>(f, "@McSend");
    hold(f.graph, 0);
    for (unsigned i = 0; i < 8; ++i)
        vtcm[16 + i] = static_cast<unsigned char>(0xA0 + i);
    // Both awaited values and the predecessor of the post are set before the run, because nothing
    // else would post them while this thread waits.
    barrel.boxes[0][1] = 5;
    barrel.boxes[0][7] = 9;
    barrel.boxes[0][4] = 2; // 2 already posted on doorbell 4
    LogCapture log(5);
    EXPECT_EQ(run(*op, f.graph), 0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<unsigned char *>(barrel.boxes[3].data()) + 512, vtcm.data() + 16, 8), 0);
    EXPECT_EQ(barrel.boxes[3][4], 3u);
    EXPECT_EQ(barrel.boxes[0][4], 3u);
    const std::string all = log.all();
    for (const char *line :
         {"Waiting on progress [1] >= 5", "Waiting on progress [7] >= 9", "Starting copies (1 cpy, 1 done)",
          "Done with copies.", "Posting to doorbell (mcid=3,idx=4) := 3", "Send ("})
        EXPECT_NE(all.find(line), std::string::npos) << line;
}

TEST_F(McTransferRun, EmptySendOnlyLogs) {
    ReaderFixture f(send_record({0, 0, 0}), 1);
    auto *op = restore<kxn::McSendOp>(f, "@McSend");
    hold(f.graph, 0);
    const auto before = barrel.boxes;
    EXPECT_EQ(run(*op, f.graph), 0);
    EXPECT_EQ(barrel.boxes, before);
}

TEST_F(McTransferRun, AbortedSendCopiesAndPostsNothing) {
    // Waits for doorbell 1 to reach 1, which it never does here, so the abort alone ends the wait.
    // The copy and post that follow are well formed and would show in the boxes if they ran.
    ReaderFixture f(send_record({(1u << 21) | 1, 1, 1, 1, 512, 0, 8, 1, 2}), 1);
    auto *op = restore<kxn::McSendOp>(f, "@McSend");
    hold(f.graph, 0);
    // Same size, so the storage and the address recorded by hold stay valid. The 0xEE bytes differ
    // from the zeroed boxes, which makes a stray copy visible.
    vtcm.assign(vtcm.size(), 0xEE);
    f.graph.exec_flags = kxn::kExecFlagAbort;
    const auto before = barrel.boxes;
    LogCapture log(11);
    // An aborted send still answers 0, unlike a bad copy.
    EXPECT_EQ(run(*op, f.graph), 0);
    EXPECT_EQ(barrel.boxes, before);
    EXPECT_NE(log.all().find(":102:wait in McSend cancelled due to abort"), std::string::npos);
}

// In each block the first copy is valid and the second is not: 1020 + 8 = 1028 passes the 1024
// bytes held, and core 9 is not among the four registered. Unchanged boxes show that all copies
// are checked before the first one moves.
TEST_F(McTransferRun, BadCopiesFailBeforeAnythingMoves) {
    struct Case {
        const char *what;
        std::vector<std::uint32_t> block;
    } cases[] = {
        {"source beyond the VTCM held", {0, 2, 1, 1, 512, 0, 8, 1, 512, 1020, 8, 1, 2}},
        {"unregistered destination", {0, 2, 1, 1, 512, 0, 8, 9, 512, 0, 8, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReaderFixture f(send_record(c.block), 1);
        auto *op = restore<kxn::McSendOp>(f, "@McSend");
        hold(f.graph, 0);
        vtcm.assign(vtcm.size(), 0xEE);
        const auto before = barrel.boxes;
        LogCapture log;
        EXPECT_EQ(run(*op, f.graph), kxn::kStatusFailed);
        EXPECT_EQ(barrel.boxes, before);
    }
}

TEST_F(McTransferRun, ReceiversSignalAndWait) {
    ReaderFixture rdy(recv_record({2, 1}), 1);
    ReaderFixture done(recv_record({3}), 1);
    ReaderFixture done2(recv_record({3, 4}), 1);
    Op *ops[] = {restore<Op>(rdy, "@McRecvRdy"), restore<Op>(done, "@McRecvDone"), restore<Op>(done2, "@McRecvDone2")};
    hold(rdy.graph, 1);
    hold(done.graph, 1);
    hold(done2.graph, 1);
    EXPECT_EQ(run(*ops[0], rdy.graph), 0);
    EXPECT_EQ(barrel.boxes[0][2], 1u); // readiness goes to MC ID 0
    // One value serves both receivers: the single-parameter form names just the doorbell, 3, while
    // the other also names the value to reach, 4.
    barrel.boxes[1][3] = 4;
    EXPECT_EQ(run(*ops[1], done.graph), 0);
    EXPECT_EQ(run(*ops[2], done2.graph), 0);
    // An abort ends the wait and the operator still answers 0.
    barrel.boxes[1][3] = 0;
    done2.graph.exec_flags = kxn::kExecFlagAbort;
    LogCapture log(5);
    EXPECT_EQ(run(*ops[2], done2.graph), 0);
    EXPECT_NE(log.all().find("RecvDone:  Waiting on doorbell 3 >= 4"), std::string::npos);
    EXPECT_NE(log.all().find(":439:MC ID 1: RecvDone:  Proceeding"), std::string::npos);
}

TEST_F(McTransferRun, TwoCoresExchangeABuffer) {
    // Core 1 announces readiness on doorbell 2 of MC 0 and waits on its doorbell 1; core 0 waits for the
    // readiness, copies 128 bytes of its VTCM into core 1's mailbox at byte 256 and posts doorbell 1.
    ReaderFixture send(send_record({(2u << 21) | 1, 1, 1, 1, 256, 64, 128, 1, 1}), 1);
    ReaderFixture ready(recv_record({2, 1}), 1);
    ReaderFixture done(recv_record({1}), 1);
    auto *send_op = restore<kxn::McSendOp>(send, "@McSend");
    auto *ready_op = restore<Op>(ready, "@McRecvRdy");
    auto *done_op = restore<Op>(done, "@McRecvDone");
    hold(send.graph, 0);
    // The receivers touch mailboxes only, so they get no VTCM.
    barrel.attach(ready.graph.mailbox, 1);
    barrel.attach(done.graph.mailbox, 1);
    // Since 13 is odd, any 256 consecutive bytes are distinct, so data copied from a shifted
    // source offset would not compare equal.
    for (std::size_t i = 0; i < vtcm.size(); ++i)
        vtcm[i] = static_cast<unsigned char>(i * 13 + 1);

    std::atomic<int> send_status{-1};
    std::thread core0([&] { send_status = run(*send_op, send.graph); });
    std::thread core1([&] {
        // Readiness has to be announced before waiting for the data: core 0 sends nothing until
        // doorbell 2 is posted, so the reverse order would leave both cores waiting.
        EXPECT_EQ(run(*ready_op, ready.graph), 0);
        EXPECT_EQ(run(*done_op, done.graph), 0);
        // The posted doorbell guarantees the data has landed.
        EXPECT_EQ(std::memcmp(reinterpret_cast<unsigned char *>(barrel.boxes[1].data()) + 256, vtcm.data() + 64, 128),
                  0);
    });
    core0.join();
    core1.join();
    EXPECT_EQ(send_status.load(), 0);
}

TEST(McTransferShared, CoresAttachedToHostMailboxesExchangeABuffer) {
    ReaderFixture send(send_record({(2u << 21) | 1, 1, 1, 1, 256, 0, 64, 1, 1}), 1);
    ReaderFixture ready(recv_record({2, 1}), 1);
    ReaderFixture done(recv_record({1}), 1);
    auto *send_op = restore<kxn::McSendOp>(send, "@McSend");
    auto *ready_op = restore<Op>(ready, "@McRecvRdy");
    auto *done_op = restore<Op>(done, "@McRecvDone");
    // The host mailboxes are shared by the whole process; doorbells left over from an earlier use
    // could end a wait before its post.
    host::mc_mailbox_reset();
    ASSERT_TRUE(send.graph.mailbox.attach_shared(0, 2));
    ASSERT_TRUE(ready.graph.mailbox.attach_shared(1, 2));
    ASSERT_TRUE(done.graph.mailbox.attach_shared(1, 2));
    // With two cores the valid IDs are 0 and 1, so ID 2 is refused.
    EXPECT_FALSE(kxn::Mailbox().attach_shared(2, 2));
    std::vector<unsigned char> vtcm(64);
    for (std::size_t i = 0; i < vtcm.size(); ++i)
        vtcm[i] = static_cast<unsigned char>(200 - i);
    send.graph.vtcm_base = reinterpret_cast<std::uintptr_t>(vtcm.data());
    send.graph.vtcm_held_bytes = vtcm.size();

    std::thread core0([&] { EXPECT_EQ(run(*send_op, send.graph), 0); });
    // This thread plays core 1, while core 0 waits in its own thread for the readiness posted
    // here.
    EXPECT_EQ(run(*ready_op, ready.graph), 0);
    EXPECT_EQ(run(*done_op, done.graph), 0);
    core0.join();
    EXPECT_EQ(std::memcmp(reinterpret_cast<unsigned char *>(host::mc_mailbox(1)) + 256, vtcm.data(), vtcm.size()), 0);
    host::mc_mailbox_reset();
}

} // namespace
