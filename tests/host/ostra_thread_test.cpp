// Ostra threads on the host: ids, exit status, names, recorded priorities and stack sizes.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/fakes.h"
#include "host/ostra.h"

namespace {

class OstraThreadTest : public ::testing::Test {
protected:
    void TearDown() override { host::reset_fakes(); }
};

OstraThreadAttr make_attr(const char *name = nullptr, int priority = -1) {
    OstraThreadAttr attr;
    ostra_thread_attr_init(&attr);
    if (name) ostra_thread_attr_set_name(&attr, name);
    if (priority >= 0) ostra_thread_attr_set_priority(&attr, priority);
    return attr;
}

struct Flag {
    bool *set;
    ~Flag() { *set = true; }
};

struct ExitProbe {
    int status;
    bool unwound = false;
    bool after_exit = false;
};

void exit_with_status(void *p) {
    auto *probe = static_cast<ExitProbe *>(p);
    {
        Flag flag{&probe->unwound};
        ostra_thread_exit(probe->status);
    }
    probe->after_exit = true;
}

void return_normally(void *p) {
    *static_cast<int *>(p) = 1;
}

TEST_F(OstraThreadTest, JoinGivesTheExitStatus) {
    for (int status : {0, 7, -3}) {
        SCOPED_TRACE(status);
        ExitProbe probe{status};
        OstraThreadAttr attr = make_attr();
        OstraThread id = 0;
        ASSERT_EQ(ostra_thread_create(&id, &attr, exit_with_status, &probe), 0);
        EXPECT_NE(id, 0u);
        int got = 12345;
        ASSERT_EQ(ostra_thread_join(id, &got), 0);
        EXPECT_EQ(got, status);
        EXPECT_TRUE(probe.unwound) << "the exiting thread's frames are unwound";
        EXPECT_FALSE(probe.after_exit);
    }

    int ran = 0;
    OstraThreadAttr attr = make_attr();
    OstraThread id = 0;
    ASSERT_EQ(ostra_thread_create(&id, &attr, return_normally, &ran), 0);
    int got = 12345;
    ASSERT_EQ(ostra_thread_join(id, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(ran, 1);
}

TEST_F(OstraThreadTest, JoinOfAnUnknownIdFails) {
    int ran = 0;
    OstraThreadAttr attr = make_attr();
    OstraThread id = 0;
    ASSERT_EQ(ostra_thread_create(&id, &attr, return_normally, &ran), 0);
    ASSERT_EQ(ostra_thread_join(id, nullptr), 0);

    int status = 0;
    EXPECT_NE(ostra_thread_join(id, &status), 0) << "joined twice";
    EXPECT_NE(ostra_thread_join(0, &status), 0);
    EXPECT_NE(ostra_thread_join(id + 1000000, &status), 0);
    // A thread that Ostra did not start has an id but is not Ostra's to join.
    EXPECT_NE(ostra_thread_join(ostra_thread_get_id(), &status), 0);
}

struct Seen {
    OstraThread id = 0;
    std::string name;
    std::string os_name;
    int priority = -1;
    int priority_after_set = -1;
    std::size_t stack_size = 0;
    char *local = nullptr;
};

void observe(void *p) {
    auto *seen = static_cast<Seen *>(p);
    char local = 0;
    seen->local = &local;
    seen->id = ostra_thread_get_id();
    seen->name = ostra_thread_get_name(seen->id);
    char os_name[16] = {};
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    seen->os_name = os_name;
    seen->priority = ostra_thread_get_priority(seen->id);
    ostra_thread_set_priority(seen->id, 100);
    seen->priority_after_set = ostra_thread_get_priority(seen->id);

    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &seen->stack_size);
        pthread_attr_destroy(&attr);
    }
}

TEST_F(OstraThreadTest, NamesAndPrioritiesAreRecorded) {
    struct Case {
        const char *name;
        int priority;
        const char *expected;
    };
    const Case cases[] = {
        {"LUMO_PERF", 209, "LUMO_PERF"},
        {"nn_0123456789abcdef", 254, "nn_0123456789ab"}, // 15 characters are kept
        {nullptr, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        Seen seen;
        OstraThreadAttr attr = make_attr(c.name, c.priority);
        OstraThread id = 0;
        ASSERT_EQ(ostra_thread_create(&id, &attr, observe, &seen), 0);
        ASSERT_EQ(ostra_thread_join(id, nullptr), 0);
        EXPECT_EQ(seen.id, id);
        EXPECT_EQ(seen.name, c.expected);
        if (c.name) {
            EXPECT_EQ(seen.os_name, c.expected);
        }
        EXPECT_EQ(seen.priority, c.priority < 0 ? 254 : c.priority);
        EXPECT_EQ(seen.priority_after_set, 100);
    }
}

TEST_F(OstraThreadTest, StacksAreAtLeastTheHostMinimum) {
    static char small_stack[8192];
    struct Case {
        void *addr;
        std::size_t size;
        std::size_t at_least;
    };
    const Case cases[] = {
        {small_stack, sizeof small_stack, kOstraMinStackSize},
        {nullptr, 0, kOstraMinStackSize},
        {nullptr, 1u << 20, 1u << 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        Seen seen;
        OstraThreadAttr attr = make_attr("stack");
        ostra_thread_attr_set_stack(&attr, c.addr, c.size);
        OstraThread id = 0;
        ASSERT_EQ(ostra_thread_create(&id, &attr, observe, &seen), 0);
        ASSERT_EQ(ostra_thread_join(id, nullptr), 0);
        EXPECT_GE(seen.stack_size, c.at_least);
        EXPECT_FALSE(seen.local >= small_stack && seen.local < small_stack + sizeof small_stack)
            << "the thread ran on the caller's small buffer";
    }
}

void use_deep_stack(void *p) {
    volatile char big[64 * 1024];
    std::memset(const_cast<char *>(big), 1, sizeof big);
    *static_cast<int *>(p) = big[sizeof big - 1];
}

TEST_F(OstraThreadTest, SmallStackRequestStillRunsDeepCode) {
    static char small_stack[8192];
    int result = 0;
    OstraThreadAttr attr = make_attr();
    ostra_thread_attr_set_stack(&attr, small_stack, sizeof small_stack);
    OstraThread id = 0;
    ASSERT_EQ(ostra_thread_create(&id, &attr, use_deep_stack, &result), 0);
    ASSERT_EQ(ostra_thread_join(id, nullptr), 0);
    EXPECT_EQ(result, 1);
}

TEST_F(OstraThreadTest, RefusedCreationsAnswerNonZero) {
    host::fail_next_thread_creates(2);
    int ran = 0;
    OstraThreadAttr attr = make_attr();
    for (int i = 0; i < 2; ++i) {
        OstraThread id = 0;
        EXPECT_NE(ostra_thread_create(&id, &attr, return_normally, &ran), 0);
        EXPECT_EQ(id, 0u);
    }
    EXPECT_EQ(ran, 0);
    OstraThread id = 0;
    ASSERT_EQ(ostra_thread_create(&id, &attr, return_normally, &ran), 0);
    ASSERT_EQ(ostra_thread_join(id, nullptr), 0);
    EXPECT_EQ(ran, 1);

    host::fail_next_thread_creates(1);
    host::reset_fakes();
    ASSERT_EQ(ostra_thread_create(&id, &attr, return_normally, &ran), 0) << "reset_fakes clears refusals";
    ASSERT_EQ(ostra_thread_join(id, nullptr), 0);
}

TEST_F(OstraThreadTest, ThreadsNotStartedByOstraGetStableIds) {
    const OstraThread main_id = ostra_thread_get_id();
    EXPECT_NE(main_id, 0u);
    EXPECT_EQ(ostra_thread_get_id(), main_id);

    OstraThread first = 0, second = 0;
    int priority = -1, after_set = -1;
    std::string name = "unset";
    std::thread t([&] {
        first = ostra_thread_get_id();
        second = ostra_thread_get_id();
        name = ostra_thread_get_name(first);
        priority = ostra_thread_get_priority(first);
        ostra_thread_set_priority(first, 209);
        after_set = ostra_thread_get_priority(first);
    });
    t.join();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, main_id);
    EXPECT_EQ(name, "");
    EXPECT_EQ(priority, 254);
    EXPECT_EQ(after_set, 209);
    // The adopted id goes away with its thread.
    EXPECT_EQ(ostra_thread_set_priority(first, 1), -1);
}

void count_up(void *p) {
    static_cast<std::atomic<int> *>(p)->fetch_add(1);
}

TEST_F(OstraThreadTest, ConcurrentCreateAndJoinKeepIdsUnique) {
    constexpr int kCreators = 8;
    constexpr int kEach = 25;
    std::atomic<int> ran{0};
    std::atomic<int> failures{0};
    std::vector<std::vector<OstraThread>> ids(kCreators);
    std::vector<std::thread> creators;
    for (int c = 0; c < kCreators; ++c) {
        creators.emplace_back([&, c] {
            OstraThreadAttr attr = make_attr("worker");
            std::vector<OstraThread> later;
            for (int i = 0; i < kEach; ++i) {
                OstraThread id = 0;
                if (ostra_thread_create(&id, &attr, count_up, &ran) != 0) {
                    failures.fetch_add(1);
                    continue;
                }
                ids[c].push_back(id);
                if (i % 2 == 1) {
                    later.push_back(id);
                } else if (ostra_thread_join(id, nullptr) != 0) {
                    failures.fetch_add(1);
                }
            }
            for (OstraThread id : later)
                if (ostra_thread_join(id, nullptr) != 0) failures.fetch_add(1);
        });
    }
    for (auto &t : creators)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ran.load(), kCreators * kEach);
    std::set<OstraThread> unique;
    for (const auto &v : ids)
        unique.insert(v.begin(), v.end());
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kCreators * kEach));
}

} // namespace
