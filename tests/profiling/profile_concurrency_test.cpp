// Several client threads each record into their own profile at once, through the shared registries: every
// profile ends up with exactly its own events (run under ThreadSanitizer by `make tsan`).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "nyra/profiling/OpProfiling.h"
#include "profile_tree.h"

namespace {

using namespace proftest;

// Six threads run 40 rounds each, so 240 profiles are created and dropped while the others are in
// use.
TEST(ProfileConcurrency, ThreadsRecordIntoTheirOwnProfiles) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    // The workers count failures and the main thread checks the total once after the joins, which
    // keeps test assertions out of the threads.
    std::atomic<int> failures{0};
    const auto worker = [&failures](int t) {
        for (int round = 0; round < kRounds; ++round) {
            ProfileHandle handle = 0;
            if (createProfileRecord(&handle, 1, kLevelLinting) != 0) {
                ++failures;
                continue;
            }
            RecorderHolder holder = nullptr;
            // The chain of ok stops further recording after the first failing step, and a round
            // adds at most one to the count from here on.
            bool ok = attachExecuteProfileRecorder(&holder, handle) == 0;
            ok = ok && setProfileEventValue(&holder, kRecorderExecute, 8001, t, kUnitCount, nullptr, -1) == 0;
            OpProfileObjs objs;
            for (uint64_t id : {4u, 5u}) {
                auto o = std::make_unique<NyraLumoOpLintingProfileObj>();
                o->opId = id;
                // The thread number goes into the times, so an event from another thread's profile
                // would carry a wrong sum: (40 + t) + (50 + t) = 90 + 2t.
                o->nodeTime = 10 * id + t;
                o->runNeighbours = {2};
                objs.push_back(std::move(o));
            }
            const OpNames names{{4, "a"}, {5, "b"}};
            ok = ok && setOpProfileEvents(&holder, &names, objs, kLevelLinting, -1) == 0;
            ok = ok && setProfileEventValue(&holder, kRecorderExecute, 3004, 0, kUnitMicroseconds, nullptr, -1) == 0;
            const uint64_t *ids = nullptr;
            uint32_t count = 0;
            // The three top-level events are 8001, 6001 and 3004; operators hang below 6001.
            ok = ok && getProfileEventIds(&handle, &ids, &count) == 0 && count == 3;
            for (uint32_t i = 0; ok && i < count; ++i) {
                ProfileEvent *e = nullptr;
                ok = getProfileEventData(ids[i], &e) == 0 && findEventOwner(ids[i]) == handle;
                if (ok && e->type == 6001) {
                    // Four sub-events: input, the two operators and output.
                    ok = e->value == 90u + 2 * static_cast<uint64_t>(t) && e->subEventIds.size() == 4;
                    for (uint64_t sub : e->subEventIds)
                        ok = ok && findEventOwner(sub) == handle;
                }
            }
            std::vector<ProfileHandle> all;
            ok = ok && listProfileHandles(all) == 0;
            deleteExecuteProfileRecorder(&holder);
            // Even rounds reset the profile before freeing it and odd rounds free it with its
            // events still in place, so both ways of releasing ids run side by side.
            if (round % 2 == 0) ok = ok && nyraProfileReset(handle) == 0;
            ok = ok && freeProfileRecord(&handle) == 0;
            if (!ok) ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(worker, t);
    // The joins must come before the counter is read and before it goes out of scope, as the
    // workers hold a reference to it.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
