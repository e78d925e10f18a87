// Word protocols of the mutex, semaphore, barrier and pipe, and the engine's thread creation.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/fakes.h"
#include "host/ostra.h"
#include "kxn/log.h"
#include "kxn/os_sync.h"
#include "support/poll.h"

namespace {

// Reads a word that other threads change atomically; a plain read would be a data race. atomic_ref
// needs a non-const object, hence the cast, but load writes nothing.
std::uint32_t peek(const std::uint32_t &word) {
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t &>(word)).load();
}

using support::eventually;

// All four words depend on k, so a torn, stale or misplaced item shows. For k = 7 they are 7, ~7,
// 22 and 0xA5A5A5A2.
NnPipeItem make_item(std::uintptr_t k) {
    return {{k, ~k, k * 3 + 1, std::uintptr_t{0xA5A5A5A5u} ^ k}};
}

void expect_item(const NnPipeItem &got, std::uintptr_t k) {
    const NnPipeItem want = make_item(k);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(got.w[i], want.w[i]) << "item " << k << " word " << i;
}

// ---- mutex ----

TEST(NnMutex, TrylockTakesOnlyAFreeWord) {
    // The word is 0 when free, 1 when held and 2 when held with possible waiters. A failed trylock
    // answers 1 and must leave the word alone: turning 2 into 1 would lose the mark that makes the
    // owner wake a sleeper.
    struct Case {
        std::uint32_t before, result, after;
    } cases[] = {{0, 0, 1}, {1, 1, 1}, {2, 1, 2}};
    for (const Case &c : cases) {
        nn_mutex m;
        m.word = c.before;
        EXPECT_EQ(nn_mutex_trylock_fastpath(&m), static_cast<int>(c.result)) << "word " << c.before;
        EXPECT_EQ(m.word, c.after) << "word " << c.before;
    }
}

TEST(NnMutex, UncontendedLockAndUnlockMoveBetweenZeroAndOne) {
    nn_mutex m;
    nn_mutex_lock_fastpath(&m);
    EXPECT_EQ(m.word, 1u);
    nn_mutex_unlock_fastpath(&m);
    EXPECT_EQ(m.word, 0u);
    // A word left at 2 by an earlier contention is cleared by the unlock (there is nobody to wake).
    m.word = 2;
    nn_mutex_unlock_fastpath(&m);
    EXPECT_EQ(m.word, 0u);
}

// Follows the word through a handover: 1 for the first owner, 2 once the waiter has queued, still
// 2 while the former waiter owns it, and 0 after its unlock.
TEST(NnMutex, ContendedLockIsHandedOverThroughTwo) {
    nn_mutex m;
    nn_mutex_lock_fastpath(&m);
    std::atomic<bool> acquired{false}, release{false};
    std::thread waiter([&] {
        nn_mutex_lock_fastpath(&m);
        acquired = true;
        // Keeps the mutex held until the main thread has looked at the word.
        while (!release)
            std::this_thread::yield();
        nn_mutex_unlock_fastpath(&m);
    });
    // Seeing 2 proves that the waiter has reached the contended path, so the unlock below has
    // somebody to hand over to.
    ASSERT_TRUE(eventually([&] { return peek(m.word) == 2; }));
    EXPECT_FALSE(acquired);
    nn_mutex_unlock_fastpath(&m);
    ASSERT_TRUE(eventually([&] { return acquired.load(); }));
    // The slow-path owner keeps 2 so that its own unlock wakes whoever queued meanwhile.
    EXPECT_EQ(peek(m.word), 2u);
    release = true;
    waiter.join();
    EXPECT_EQ(m.word, 0u);
}

TEST(NnMutex, EachUnlockAdmitsOneOfSeveralWaiters) {
    nn_mutex m;
    nn_mutex_lock_fastpath(&m);
    // Atomic so that the counts stay right even if the mutex lets two threads in together.
    std::atomic<int> inside{0}, done{0}, overlap{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            nn_mutex_lock_fastpath(&m);
            if (inside.fetch_add(1) != 0) ++overlap;
            // Holding the mutex for a while gives the other threads time to queue, so that most
            // handovers are contended.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            inside.fetch_sub(1);
            ++done;
            nn_mutex_unlock_fastpath(&m);
        });
    // A 2 proves that at least one thread has queued, not all three; the checks below hold either
    // way.
    ASSERT_TRUE(eventually([&] { return peek(m.word) == 2; }));
    nn_mutex_unlock_fastpath(&m);
    for (auto &t : waiters)
        t.join();
    EXPECT_EQ(done, 3);
    EXPECT_EQ(overlap, 0);
    EXPECT_EQ(m.word, 0u);
}

// ---- semaphore ----

TEST(NnSem, SingleThreadedWordChanges) {
    // The low 16 bits of the word count the units and the high 16 bits the registered waiters, so
    // 0x20005 is five units and two waiters. Each sub in the table finds enough units, because
    // with a single thread nobody could end a wait. In the last case 0x3FFFF holds 65535 units and
    // three waiters, and taking all the units leaves 0x30000.
    enum Op { AddFast, AddSlow, SubFast, SubSlow };
    struct Case {
        const char *what;
        std::uint32_t before;
        Op op;
        unsigned n;
        std::uint32_t after;
    } cases[] = {
        {"add without waiters", 5, AddFast, 3, 8},
        {"add with a stale waiter registration", 0x10000, AddFast, 2, 0x10002},
        {"slow add", 0, AddSlow, 4, 4},
        {"sub from enough count", 5, SubFast, 3, 2},
        {"sub ignores registered waiters", 0x20005, SubFast, 5, 0x20000},
        {"sub of zero", 7, SubFast, 0, 7},
        {"slow sub of zero", 0, SubSlow, 0, 0},
        {"slow sub from enough count", 7, SubSlow, 3, 4},
        {"counts compare as 16 bits", 0x3FFFF, SubFast, 0xFFFF, 0x30000},
    };
    for (const Case &c : cases) {
        nn_sem s;
        s.word = c.before;
        switch (c.op) {
        case AddFast:
            nn_sem_add_fastpath(&s, c.n);
            break;
        case AddSlow:
            nn_sem_add_slowpath(&s, c.n);
            break;
        case SubFast:
            nn_sem_sub_fastpath(&s, c.n);
            break;
        case SubSlow:
            nn_sem_sub_slowpath(&s, c.n);
            break;
        }
        EXPECT_EQ(s.word, c.after) << c.what;
    }
}

TEST(NnSem, SubTakesWhatThereIsAndWaitsForTheRest) {
    nn_sem s;
    // One unit for a request of three, so the taker has to collect the rest from two later adds.
    nn_sem_init(&s, 1);
    std::atomic<bool> returned{false};
    std::thread taker([&] {
        nn_sem_sub_fastpath(&s, 3);
        returned = true;
    });
    // It took the one unit and registered as a waiter.
    ASSERT_TRUE(eventually([&] { return peek(s.word) == 0x10000; }));
    // This add makes the word 0x10001 until the taker takes the unit, so a reading of 0x10000
    // afterwards cannot be left over from before the add.
    nn_sem_add_fastpath(&s, 1);
    // Took that unit too (dropping its registration) and registered again for the last one.
    ASSERT_TRUE(eventually([&] { return peek(s.word) == 0x10000 && !returned; }));
    EXPECT_FALSE(returned);
    nn_sem_add_fastpath(&s, 1);
    taker.join();
    EXPECT_TRUE(returned);
    // The taker's last registration is gone as well as the units.
    EXPECT_EQ(s.word, 0u);
}

// An add of n must wake enough sleepers to hand out all n units.
TEST(NnSem, AddWakesEnoughWaitersForItsUnits) {
    // In each case the adds sum to the number of waiters, so everybody can return and the word
    // ends at 0. The units come in one add, in single adds and in uneven parts, as a wake-up can
    // get lost in different ways.
    struct Case {
        unsigned waiters;
        std::vector<unsigned> adds;
    } cases[] = {{4, {4}}, {6, {6}}, {6, {1, 1, 1, 1, 1, 1}}, {8, {3, 5}}};
    for (const Case &c : cases) {
        nn_sem s;
        std::atomic<unsigned> returned{0};
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < c.waiters; ++i)
            threads.emplace_back([&] {
                nn_sem_sub_fastpath(&s, 1);
                ++returned;
            });
        // All waiters registered and no units: four waiters give 0x40000. Adding earlier would let
        // some threads take a unit without ever waiting.
        ASSERT_TRUE(eventually([&] { return peek(s.word) == (c.waiters << 16); })) << c.waiters << " waiters";
        for (unsigned n : c.adds)
            nn_sem_add_fastpath(&s, n);
        const bool all = eventually([&] { return returned == c.waiters; });
        if (!all) nn_sem_add_slowpath(&s, c.waiters); // free the stragglers so that they can be joined
        for (auto &t : threads)
            t.join();
        EXPECT_TRUE(all) << c.waiters << " waiters, " << c.adds.size() << " adds";
        // After the rescue add above, units may be left over, so the word is checked only when
        // everybody returned unaided.
        if (all) {
            EXPECT_EQ(s.word, 0u);
        }
    }
}

// ---- barrier ----

TEST(NnBarrier, PairOpensOnTheSecondArrival) {
    // The low 16 bits of the state count the arrivals still missing and the high 16 bits the
    // generation. For a size of 2 the state goes from 2 to 1 on the first arrival. The second one
    // opens the barrier, raises the generation and restores the count, giving 0x10002.
    NnBarrier b;
    nn_barrier_init(&b, 2);
    std::atomic<int> first_result{-1};
    std::thread first([&] { first_result = nn_barrier_wait(&b); });
    // A state of 1 means that the first thread has arrived and cannot pass yet.
    ASSERT_TRUE(eventually([&] { return peek(b.state) == 1; }));
    EXPECT_EQ(first_result, -1);
    EXPECT_EQ(nn_barrier_wait(&b), 0);
    first.join();
    EXPECT_EQ(first_result, 0);
    EXPECT_EQ(b.state, (1u << 16) | 2u);
    EXPECT_EQ(b.size, 2u);
}

TEST(NnBarrier, GenerationWrapsWithoutDisturbingTheCount) {
    NnBarrier b;
    nn_barrier_init(&b, 1);
    // Last generation, one arrival missing. The next wait carries out of the top of the word and
    // leaves generation 0 with the count still 1.
    b.state = 0xFFFF0001u;
    EXPECT_EQ(nn_barrier_wait(&b), 0);
    EXPECT_EQ(b.state, 1u);
    EXPECT_EQ(nn_barrier_wait(&b), 0);
    EXPECT_EQ(b.state, 0x10001u);
}

// ---- pipe ----

struct PipeFixture {
    // Fills the slots with a nonzero pattern before the init, so that InitialState can tell that
    // nn_pipe_init clears them. The pipe works on the vector's memory, so the vector must not be
    // resized afterwards.
    explicit PipeFixture(std::uint32_t capacity) : slots(capacity) {
        for (auto &s : slots)
            s = make_item(0xDEAD);
        nn_pipe_init(&pipe, slots.data(), capacity);
    }
    std::vector<NnPipeItem> slots;
    nn_pipe pipe;
};

TEST(NnPipe, InitialState) {
    PipeFixture f(5);
    EXPECT_EQ(f.pipe.items(), 0u);
    EXPECT_EQ(f.pipe.read_index(), 0u);
    // Free places and items are counted by two semaphore words, the first starting at the capacity
    // and the second at 0. Waiters show in their high halves, as in any nn_sem.
    EXPECT_EQ(f.pipe.free_slots(), 5u);
    EXPECT_EQ(f.pipe.send_mutex(), 0u);
    EXPECT_EQ(f.pipe.write_index, 0u);
    EXPECT_EQ(f.pipe.capacity, 5u);
    for (const auto &s : f.slots)
        for (auto w : s.w)
            EXPECT_EQ(w, 0u);
}

enum class Path { Fast, Slow };
struct PathCase {
    const char *name;
    Path send, recv;
};
// Every pairing of entries, since fast and slow paths share the same words and each must leave
// them as the other expects. The names become test name suffixes, so they have to be unique and
// use only letters, digits and underscores.
const PathCase kPathCases[] = {
    {"fast_fast", Path::Fast, Path::Fast},
    {"slow_slow", Path::Slow, Path::Slow},
    {"fast_slow", Path::Fast, Path::Slow},
    {"slow_fast", Path::Slow, Path::Fast},
};

void send(nn_pipe *p, Path path, const NnPipeItem *items, unsigned n) {
    if (path == Path::Fast)
        nn_pipe_send_multi_fastpath(p, items, n);
    else
        nn_pipe_send_multi_slowpath(p, items, n);
}
NnPipeItem recv(nn_pipe *p, Path path) {
    NnPipeItem out{};
    if (path == Path::Fast)
        nn_pipe_recv_fastpath(p, &out);
    else
        nn_pipe_recv_slowpath(p, &out);
    return out;
}

// Each TEST_P below runs once for every entry of kPathCases.
class NnPipePaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(NnPipePaths, IndexesWrapAtTheCapacity) {
    const PathCase &c = GetParam();
    PipeFixture f(4);
    // Ten items through four slots take both indexes round the end twice; after the last one they
    // stand at 10 % 4 = 2.
    for (std::uintptr_t k = 0; k < 10; ++k) {
        const NnPipeItem item = make_item(k);
        send(&f.pipe, c.send, &item, 1);
        EXPECT_EQ(f.pipe.write_index, (k + 1) % 4) << k;
        EXPECT_EQ(f.pipe.items(), 1u);
        EXPECT_EQ(f.pipe.free_slots(), 3u);
        expect_item(recv(&f.pipe, c.recv), k);
        EXPECT_EQ(f.pipe.read_index(), (k + 1) % 4) << k;
        EXPECT_EQ(f.pipe.items(), 0u);
        EXPECT_EQ(f.pipe.free_slots(), 4u);
    }
    EXPECT_EQ(f.pipe.send_mutex(), 0u);
}

TEST_P(NnPipePaths, MultiSendWrapsAcrossTheEnd) {
    const PathCase &c = GetParam();
    PipeFixture f(4);
    std::vector<NnPipeItem> batch;
    for (std::uintptr_t k = 0; k < 3; ++k)
        batch.push_back(make_item(k));
    send(&f.pipe, c.send, batch.data(), 3);
    for (std::uintptr_t k = 0; k < 3; ++k)
        expect_item(recv(&f.pipe, c.recv), k);
    // Indexes at 3: the next three items go to slots 3, 0, 1.
    for (std::uintptr_t k = 0; k < 3; ++k)
        batch[k] = make_item(100 + k);
    send(&f.pipe, c.send, batch.data(), 3);
    // (3 + 3) % 4 = 2.
    EXPECT_EQ(f.pipe.write_index, 2u);
    EXPECT_EQ(f.pipe.items(), 3u);
    EXPECT_EQ(f.pipe.free_slots(), 1u);
    // Looks into the slots before anything is received: the receives below would show a wrong
    // order, but not a wrong place.
    expect_item(f.slots[3], 100);
    expect_item(f.slots[0], 101);
    expect_item(f.slots[1], 102);
    for (std::uintptr_t k = 100; k < 103; ++k)
        expect_item(recv(&f.pipe, c.recv), k);
    EXPECT_EQ(f.pipe.read_index(), 2u);
    EXPECT_EQ(f.pipe.free_slots(), 4u);
    EXPECT_EQ(f.pipe.send_mutex(), 0u);
    // Sending nothing changes nothing.
    send(&f.pipe, c.send, batch.data(), 0);
    EXPECT_EQ(f.pipe.write_index, 2u);
    EXPECT_EQ(f.pipe.items(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, NnPipePaths, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

TEST(NnPipe, LargeSendGoesInChunksOfHalfThePipe) {
    PipeFixture f(128);
    std::vector<NnPipeItem> batch;
    for (std::uintptr_t k = 0; k < 200; ++k)
        batch.push_back(make_item(k));
    // The send blocks once the pipe is full, so it needs a thread of its own. The 200 items go as
    // 64 + 64 + 64 + 8.
    std::thread sender([&] { nn_pipe_send_multi_fastpath(&f.pipe, batch.data(), 200); });
    // Two chunks of 64 fill the pipe; the third waits for 64 free slots.
    ASSERT_TRUE(eventually([&] { return f.pipe.items() == 128; }));
    std::uintptr_t next = 0;
    // After 63 receives there are 63 free slots, one too few for the next chunk. The item count
    // must therefore fall by exactly one each time, from 127 down to 65; a rise would mean that
    // part of a chunk had been sent.
    for (; next < 63; ++next) {
        expect_item(recv(&f.pipe, Path::Fast), next);
        EXPECT_EQ(f.pipe.items(), 128 - (next + 1)) << "a partial chunk was published";
    }
    // Frees the 64th slot. The waiting chunk goes in and the count returns from 64 to 128.
    expect_item(recv(&f.pipe, Path::Fast), next++);
    ASSERT_TRUE(eventually([&] { return f.pipe.items() == 128; }));
    // Draining the rest lets the last chunk of 8 through.
    for (; next < 200; ++next)
        expect_item(recv(&f.pipe, Path::Fast), next);
    sender.join();
    EXPECT_EQ(f.pipe.items(), 0u);
    EXPECT_EQ(f.pipe.free_slots(), 128u);
    // Both indexes end at 72.
    EXPECT_EQ(f.pipe.write_index, 200u % 128);
    EXPECT_EQ(f.pipe.read_index(), 200u % 128);
}

TEST(NnPipe, ReceiverWaitsForAnItem) {
    PipeFixture f(4);
    NnPipeItem got{};
    // The receiver thread writes got, so it is read only after the join.
    std::thread receiver([&] { nn_pipe_recv_fastpath(&f.pipe, &got); });
    // After its spins it registers on the items semaphore (the waiter half of the low word).
    ASSERT_TRUE(eventually([&] { return f.pipe.items() == 0x10000; }));
    const NnPipeItem item = make_item(7);
    nn_pipe_send(&f.pipe, item);
    receiver.join();
    expect_item(got, 7);
    // The receiver took the item and also dropped its registration, otherwise 0x10000 would
    // remain.
    EXPECT_EQ(f.pipe.items(), 0u);
    EXPECT_EQ(f.pipe.free_slots(), 4u);
}

TEST(NnPipe, SenderWaitsForAFreeSlot) {
    PipeFixture f(2);
    const NnPipeItem first[2] = {make_item(1), make_item(2)};
    nn_pipe_send_multi_fastpath(&f.pipe, first, 2);
    const NnPipeItem third = make_item(3);
    std::thread sender([&] { nn_pipe_send(&f.pipe, third); });
    // No free slots and one registered waiter.
    ASSERT_TRUE(eventually([&] { return f.pipe.free_slots() == 0x10000; }));
    EXPECT_EQ(f.pipe.send_mutex(), 1u) << "a waiting slow sender holds the send mutex";
    // Frees the slot the sender is waiting for. Its item goes into slot 0, behind item 2, so the
    // order stays 1, 2, 3.
    expect_item(recv(&f.pipe, Path::Fast), 1);
    sender.join();
    expect_item(recv(&f.pipe, Path::Fast), 2);
    expect_item(recv(&f.pipe, Path::Fast), 3);
    EXPECT_EQ(f.pipe.free_slots(), 2u);
}

// ---- threads ----

struct Seen {
    std::string name;
    void *arg = nullptr;
    int priority = -1;
    int set_result = -1;
    int eltwise_result = -1;
    unsigned a = 0xFFFF, b = 0xFFFF;
    int vector_token = -1;
    std::atomic<bool> ran{false};
};

OstraThreadAttr default_attr() {
    OstraThreadAttr attr;
    ostra_thread_attr_init(&attr);
    return attr;
}

TEST(NnThread, NameIsNnAndTheLowCycleWordInHex) {
    Seen seen;
    // Read before and after the creation, these two values bracket the cycle count that goes into
    // the thread's name.
    const std::uint32_t before = static_cast<std::uint32_t>(ostra_get_pcycles());
    OstraThread id = 0;
    const OstraThreadAttr attr = default_attr();
    ASSERT_EQ(nn_os_thread_create(
                  &id, &attr,
                  [](void *p) {
                      auto *s = static_cast<Seen *>(p);
                      s->name = ostra_thread_get_name(ostra_thread_get_id());
                      s->arg = p;
                      s->ran = true;
                  },
                  &seen),
              0);
    const std::uint32_t after = static_cast<std::uint32_t>(ostra_get_pcycles());
    ASSERT_NE(id, 0u);
    int status = -1;
    // The join comes before any look at seen, which the thread may still be writing until then.
    ASSERT_EQ(ostra_thread_join(id, &status), 0);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.arg, &seen);

    // The prefix of three characters and one to eight hex digits for a 32-bit value.
    ASSERT_GE(seen.name.size(), 4u);
    ASSERT_LE(seen.name.size(), 11u);
    EXPECT_EQ(seen.name.substr(0, 3), "nn_");
    const std::string hex = seen.name.substr(3);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << seen.name;
    const std::uint32_t stamp = static_cast<std::uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
    // Prints the parsed number again and compares. A name such as nn_00ab would parse as 0xab and
    // print as nn_ab, so padding shows.
    EXPECT_EQ(
        std::string(seen.name), "nn_" +
                                    [&] {
                                        char buf[16];
                                        std::snprintf(buf, sizeof buf, "%x", stamp);
                                        return std::string(buf);
                                    }())
        << "no leading zeros";
    // The low cycle word can wrap between the two readings; the range says nothing then and is not
    // checked.
    if (before <= after) {
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
    }
}

TEST(NnThread, CallerNameIsReplacedAndOtherAttributesKept) {
    Seen seen;
    OstraThreadAttr attr = default_attr();
    ostra_thread_attr_set_name(&attr, "caller_chosen");
    ostra_thread_attr_set_priority(&attr, 180);
    // The thread runs on this buffer, so it has to live until the join below.
    std::vector<unsigned char> stack(kOstraMinStackSize + 4096);
    ostra_thread_attr_set_stack(&attr, stack.data(), stack.size());
    OstraThread id = 0;
    ASSERT_EQ(nn_os_thread_create(
                  &id, &attr,
                  [](void *p) {
                      auto *s = static_cast<Seen *>(p);
                      s->name = ostra_thread_get_name(ostra_thread_get_id());
                      nn_os_get_current_thread_priority(&s->priority);
                      s->ran = true;
                  },
                  &seen),
              0);
    int status = -1;
    ASSERT_EQ(ostra_thread_join(id, &status), 0);
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.name.substr(0, 3), "nn_");
    EXPECT_EQ(seen.priority, 180);
    EXPECT_EQ(std::string(attr.name), "caller_chosen") << "the caller's record is not written";
}

// A global, because the log callback is a plain function that receives no context pointer.
std::string g_logged;
void capture_log(int, const char *format, va_list args) {
    char buf[512];
    // Messages longer than the buffer are cut, but still end in a null. Appending keeps the text
    // of several calls together.
    std::vsnprintf(buf, sizeof buf, format, args);
    g_logged += buf;
}

TEST(NnThread, RefusedCreationLogsAndAnswersMinusOne) {
    host::fail_next_thread_creates(1);
    g_logged.clear();
    SetLogCallbackFunc(capture_log);
    Seen seen;
    OstraThread id = 0;
    const OstraThreadAttr attr = default_attr();
    const int ret = nn_os_thread_create(
        &id, &attr, [](void *p) { static_cast<Seen *>(p)->ran = true; }, &seen);
    // The callback and the fakes are put back before the checks, because a failed ASSERT leaves
    // the test at once and would carry them into later tests.
    SetLogCallbackFunc(nullptr);
    host::reset_fakes();
    EXPECT_EQ(ret, -1);
    EXPECT_FALSE(seen.ran);
    const std::string prefix = "os_ostra:765::ERROR:Can't create ostra thread ret=";
    ASSERT_EQ(g_logged.compare(0, prefix.size(), prefix), 0) << g_logged;
    // What follows the prefix is the error code in hex and a newline. strtoul stops at the
    // newline, and the code must not be 0, which would mean success.
    const std::string hex = g_logged.substr(prefix.size());
    ASSERT_FALSE(hex.empty());
    EXPECT_EQ(hex.back(), '\n');
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef\n"), std::string::npos) << g_logged;
    EXPECT_NE(std::strtoul(hex.c_str(), nullptr, 16), 0u);
}

TEST(NnThread, PriorityAndVectorLockOfTheCallingThread) {
    Seen seen;
    OstraThread id = 0;
    const OstraThreadAttr attr = default_attr();
    ASSERT_EQ(nn_os_thread_create(
                  &id, &attr,
                  [](void *p) {
                      auto *s = static_cast<Seen *>(p);
                      // Only the low 16 bits of a priority reach the OS.
                      s->set_result = nn_os_set_current_thread_priority(0x30000 + 209);
                      // 0x30000 + 209 is 0x300D1, whose low 16 bits are 0xD1, so 209 is read back.
                      nn_os_get_current_thread_priority(&s->priority);
                      s->vector_token = os_vector_acquire();
                      os_vector_release(s->vector_token);
                      // Both outputs start at 0xFFFF, so the zeros checked below can only come
                      // from this call.
                      s->eltwise_result = os_eltwise_acquire(&s->a, &s->b);
                      os_eltwise_release(s->a, s->b);
                      s->ran = true;
                  },
                  &seen),
              0);
    int status = -1;
    ASSERT_EQ(ostra_thread_join(id, &status), 0);
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.set_result, 0);
    EXPECT_EQ(seen.priority, 209);
    EXPECT_EQ(seen.vector_token, 0);
    EXPECT_EQ(seen.eltwise_result, 0);
    EXPECT_EQ(seen.a, 0u);
    EXPECT_EQ(seen.b, 0u);
}

} // namespace
