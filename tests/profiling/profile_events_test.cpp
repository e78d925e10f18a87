// Profile handles, the event registry and the recorders: key recycling, the level filter, the execute
// recorder's event tree, and the execute events of yields and resource acquisition.

#include <gtest/gtest.h>

#include <cstring>

#include "nyra/profiling/ExecuteProfileEvents.h"
#include "profile_tree.h"
#include "support/api_log_capture.h"

namespace {

using namespace proftest;

// Keys are handed out smallest free first: b takes the key after a, and once a is freed the next
// profile gets a's key although b is still in use.
TEST(ProfileHandles, KeysAndEventIdsAreRecycledSmallestFirst) {
    ProfileHandle a = 0, b = 0;
    ASSERT_EQ(createProfileRecord(&a, 1, 1), 0u);
    ASSERT_EQ(createProfileRecord(&b, 1, 1), 0u);
    EXPECT_NE(a, 0u);
    EXPECT_EQ(b, a + 1);
    // Freeing sets the caller's handle to 0, so the key is saved first for the comparison.
    const ProfileHandle freed = a;
    ASSERT_EQ(freeProfileRecord(&a), 0u);
    EXPECT_EQ(a, 0u);
    ProfileHandle c = 0;
    ASSERT_EQ(createProfileRecord(&c, 1, 1), 0u);
    EXPECT_EQ(c, freed);

    // Event ids: a reset releases them and the next events take them again.
    {
        // The inner scope ends this recorder before the reset, so the events are complete and
        // nothing is bound to the profile when they are released.
        ScopedRecorder rec(kRecorderInit, c);
        ASSERT_EQ(rec.set(100, 1, kUnitMicroseconds), 0u);
        ASSERT_EQ(rec.set(1004, 2, kUnitMicroseconds), 0u);
    }
    const std::vector<EventNode> first = profileTree(c);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(nyraProfileReset(c), 0u);
    support::ApiLogCapture log;
    ProfileEvent *e = nullptr;
    EXPECT_EQ(getProfileEventData(first[0].id, &e), 1004u);
    EXPECT_TRUE(log.contains(" <E> eventId " + std::to_string(first[0].id) + " not found in registry\n"));
    ScopedRecorder rec(kRecorderInit, c);
    ASSERT_EQ(rec.set(300, 3, kUnitMicroseconds), 0u);
    // Two ids were released and one event is recorded, so it must get the smaller of the two.
    EXPECT_EQ(profileTree(c).at(0).id, std::min(first[0].id, first[1].id));
    EXPECT_EQ(freeProfileRecord(&b), 0u);
    EXPECT_EQ(freeProfileRecord(&c), 0u);
}

TEST(ProfileHandles, UnknownAndNullHandles) {
    support::ApiLogCapture log;
    const ProfileHandle never = 0xdead0000;
    // Resetting an unknown handle, or 0, counts as success; the unknown one logs a warning. The
    // functions below refuse a null handle with 12000.
    EXPECT_EQ(nyraProfileReset(never), 0u);
    EXPECT_TRUE(log.contains(" <W> fail to find profile handle 0xdead0000\n"));
    EXPECT_TRUE(log.contains(" <V> nyraProfileReset 0xdead0000\n"));
    EXPECT_EQ(nyraProfileReset(0), 0u);

    ProfileHandle none = 0;
    EXPECT_EQ(freeProfileRecord(&none), 12000u);
    EXPECT_EQ(clearProfileEvents(&none), 12000u);
    EXPECT_EQ(setProfileOpTrace(&none, true), 12000u);
    const uint64_t *ids = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(getProfileEventIds(&none, &ids, &count), 12000u);

    // A handle that was freed (or never made) is refused instead of being freed again.
    ProfileHandle stale = 0;
    ASSERT_EQ(createProfileRecord(&stale, 1, 1), 0u);
    // Freeing sets stale to 0, so a second variable is needed to present the old value again.
    ProfileHandle copy = stale;
    ASSERT_EQ(freeProfileRecord(&stale), 0u);
    EXPECT_EQ(freeProfileRecord(&copy), 12000u);
    ProfileHandle forged = never;
    EXPECT_EQ(freeProfileRecord(&forged), 12000u);
}

TEST(ProfileHandles, EmptyProfileAndOwnersOfSubEvents) {
    ScopedProfile p(kLevelDetailed);
    // Values that cannot be a result are put in first, so the checks prove that an empty profile
    // sets both outputs. The pointer is never read through.
    const uint64_t *ids = reinterpret_cast<const uint64_t *>(1);
    uint32_t count = 7;
    ASSERT_EQ(getProfileEventIds(&p.handle, &ids, &count), 0u);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(count, 0u);

    ScopedRecorder rec(kRecorderExecute, p.handle);
    // The operator event waits in the recorder until the 3003 summary arrives and takes it as a
    // sub-event, which is why one top-level event is expected.
    ASSERT_EQ(rec.set(404, 10, kUnitCycles, "conv:OpId_12 (cycles)"), 0u);
    ASSERT_EQ(rec.set(3003, 10), 0u);
    const std::vector<EventNode> tree = profileTree(p.handle);
    ASSERT_EQ(tree.size(), 1u);
    ASSERT_EQ(tree[0].subs.size(), 1u);
    // An owner is found for sub-events too, not just for the ids listed by the profile itself.
    EXPECT_EQ(findEventOwner(tree[0].subs[0].id), p.handle);
    EXPECT_EQ(findEventOwner(tree[0].id), p.handle);

    const uint64_t subId = tree[0].subs[0].id;
    ASSERT_EQ(nyraProfileReset(p.handle), 0u);
    support::ApiLogCapture log;
    // The reset released the sub-events along with their parent. A failing lookup also clears both
    // outputs, which still held other values.
    EXPECT_EQ(getProfileSubEventIds(subId, &ids, &count), 1004u);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(findEventOwner(subId), 0u);
}

TEST(ProfileEventTypes, NamesAndLevelFilter) {
    EXPECT_STREQ(profileEventTypeName(3009), "Num times yield occured");
    EXPECT_STREQ(profileEventTypeName(6001), "Accelerator (critical path execute) time (cycles)");
    // Having no name and not being recorded are separate matters: 600, 5005 and 5006 lack a name
    // here but pass the filter at some level below.
    for (uint32_t t : {3006u, 3007u, 3008u, 5005u, 5006u, 600u, 7u})
        EXPECT_STREQ(profileEventTypeName(t), "Unknown event type") << t;

    struct Case {
        uint32_t type;
        bool basic, detailed, linting;
    };
    // The levels are not simply nested: detailed takes 3003 and 600, which linting leaves out,
    // while linting takes the 5000s and 6001. Type 12 is taken at none of the three.
    const Case cases[] = {
        {400, true, true, true},    {8001, true, true, true},   {3009, true, true, true},  {404, false, true, true},
        {3005, false, true, true},  {3003, false, true, false}, {600, false, true, false}, {5001, false, false, true},
        {5006, false, false, true}, {6001, false, false, true}, {12, false, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(profileLevelRecords(1, c.type), c.basic) << c.type;
        EXPECT_EQ(profileLevelRecords(kLevelDetailed, c.type), c.detailed) << c.type;
        EXPECT_EQ(profileLevelRecords(kLevelLinting, c.type), c.linting) << c.type;
    }
}

TEST(ProfileHandles, MaintenanceOfTheHandleRegistry) {
    support::ApiLogCapture log;
    EXPECT_EQ(adoptProfileHandle(0), 12000u);
    EXPECT_EQ(removeProfileHandle(0), 12000u);
    // Removing a handle that is not registered succeeds with a warning, whereas 0 is refused.
    EXPECT_EQ(removeProfileHandle(0xabc0000), 0u);
    EXPECT_TRUE(log.contains(" <W> Profile handle not found during remove\n"));
    ASSERT_EQ(adoptProfileHandle(0xabc0000), 0u);
    // The output vector has to be empty on entry, so a caller that reuses one must clear it first.
    std::vector<ProfileHandle> all{1};
    EXPECT_EQ(listProfileHandles(all), 1004u);
    EXPECT_TRUE(log.contains(" <E> output vector for getting all profile handles is not empty!\n"));
    all.clear();
    ASSERT_EQ(listProfileHandles(all), 0u);
    // The list is searched rather than compared as a whole, so handles left by other tests do not
    // matter.
    EXPECT_NE(std::find(all.begin(), all.end(), 0xabc0000u), all.end());
    EXPECT_EQ(findProfileHandle(nullptr, 0xabc0000), 0u);
    EXPECT_EQ(removeProfileHandle(0xabc0000), 0u);
    EXPECT_EQ(findProfileHandle(nullptr, 0xabc0000), 12000u);
}

TEST(ProfileRecorders, BindingAndKindRefusals) {
    support::ApiLogCapture log;
    RecorderHolder holder = nullptr;
    ASSERT_EQ(newInitProfileRecorder(&holder), 0u);
    EXPECT_EQ(attachInitProfileRecorder(&holder, 0), 12000u);
    EXPECT_TRUE(log.contains(" <E> invalid profile handle\n"));
    ProfileHandle freed = 0;
    ASSERT_EQ(createProfileRecord(&freed, 1, 2), 0u);
    // Keeps the value of the freed handle, since freeing sets the variable to 0. Attaching then
    // tells a null handle from an unknown one by its message, with the same code 12000.
    const ProfileHandle stale = freed;
    ASSERT_EQ(freeProfileRecord(&freed), 0u);
    EXPECT_EQ(attachInitProfileRecorder(&holder, stale), 12000u);
    EXPECT_TRUE(log.contains(" <E> fail to find profile object\n"));
    // Unbound: recording fails.
    EXPECT_EQ(setProfileEventValue(&holder, kRecorderInit, 100, 1, 1, nullptr, -1), 1004u);
    EXPECT_EQ(setProfileEventValue(nullptr, kRecorderInit, 100, 1, 1, nullptr, -1), 12000u);
    EXPECT_TRUE(log.contains(" <E> Invalid profile pointer\n"));
    // Kind 3 is refused for values, while kind 2 is refused for blobs with a message of its own.
    EXPECT_EQ(setProfileEventValue(&holder, 3, 100, 1, 1, nullptr, -1), 1004u);
    EXPECT_TRUE(log.contains(" <E> Invalid profile type 3\n"));
    EXPECT_EQ(setProfileEventBlob(&holder, 2, 600, "x", 1, nullptr, nullptr, -1), 1004u);
    EXPECT_TRUE(log.contains(" <E> Unsupported or invalid profile type 2\n"));
    // An unbound recorder reports level 0 and no op trace instead of failing.
    EXPECT_EQ(profileRecorderLevel(&holder), 0u);
    EXPECT_FALSE(initProfileRecorderOptraceEnabled(&holder));
    deleteInitProfileRecorder(&holder);
    EXPECT_EQ(holder, nullptr);

    ScopedProfile p(kLevelDetailed);
    // The switch is set on the profile before the recorder is attached, and the recorder then
    // reports it.
    ASSERT_EQ(setProfileOpTrace(&p.handle, true), 0u);
    ScopedRecorder init(kRecorderInit, p.handle);
    EXPECT_EQ(initProfileRecorderLevel(&init.holder), 2u);
    EXPECT_TRUE(initProfileRecorderOptraceEnabled(&init.holder));
    ScopedRecorder deinit(kRecorderDeinit, p.handle);
    ASSERT_EQ(deinit.set(4003, 5, kUnitMicroseconds), 0u);
    ASSERT_EQ(deinit.set(500, 6, kUnitMicroseconds), 0u);
    EXPECT_EQ(typesOf(profileTree(p.handle)), (std::vector<uint32_t>{4003, 500}));
    EXPECT_TRUE(log.contains(" <V> event added and value set for event type 500\n\n"));
}

TEST(ProfileRecorders, ExecutePlacementBuildsTheNodeTree) {
    ScopedProfile p(kLevelLinting);
    ScopedRecorder rec(kRecorderExecute, p.handle);
    support::ApiLogCapture log;
    // Node data needs an operator event queued before it; without one the call fails and records
    // nothing.
    EXPECT_EQ(rec.set(5001, 1), 1004u);
    EXPECT_TRUE(log.contains(" <E> no parent node for additional node data\n"));
    EXPECT_EQ(rec.set(5005, 1), 1004u);
    EXPECT_EQ(rec.set(100, 1), 1004u); // recorded at every level, but not an execute event
    EXPECT_TRUE(log.contains(" <E> invalid event type\n"));

    ASSERT_EQ(rec.set(8001, 4, kUnitCount), 0u);
    // A 404 opens a node, and the types in the 5000s that follow go to the latest one until the
    // next 404.
    ASSERT_EQ(rec.set(404, 100, kUnitCycles, "a:OpId_4 (cycles)"), 0u);
    ASSERT_EQ(rec.set(5001, 1), 0u);
    ASSERT_EQ(rec.set(5002, 2), 0u);
    ASSERT_EQ(rec.set(5003, 3), 0u);
    ASSERT_EQ(rec.set(5004, 4), 0u);
    ASSERT_EQ(rec.set(5006, 7, kUnitCycles, "OpId_7 "), 0u);
    // The parent is chosen by type and not by what was recorded last: 5005 goes under 5002 even
    // though 5006 has just gone under 5003.
    ASSERT_EQ(rec.set(5005, 8, kUnitCycles, "OpId_8 "), 0u);
    ASSERT_EQ(rec.set(404, 50, kUnitCycles, "b:OpId_5 (cycles)"), 0u);
    ASSERT_EQ(rec.set(5005, 9, kUnitCycles, "OpId_9 "), 0u); // no 5002 yet: under the node itself
    // The summary takes both waiting nodes as its sub-events in the order they were queued, so no
    // 404 is left at the top level.
    ASSERT_EQ(rec.set(6001, 150), 0u);
    ASSERT_EQ(rec.set(3004, 0, kUnitMicroseconds), 0u);

    const std::vector<EventNode> top = profileTree(p.handle);
    ASSERT_EQ(typesOf(top), (std::vector<uint32_t>{8001, 6001, 3004}));
    EXPECT_EQ(top[1].name, "Accelerator (critical path execute) time (cycles)");
    EXPECT_EQ(top[1].value, 150u);
    const auto &nodes = top[1].subs;
    ASSERT_EQ(namesOf(nodes), (std::vector<std::string>{"a:OpId_4 (cycles)", "b:OpId_5 (cycles)"}));
    ASSERT_EQ(typesOf(nodes[0].subs), (std::vector<uint32_t>{5001, 5002, 5003, 5004}));
    EXPECT_EQ(typesOf(nodes[0].subs[1].subs), (std::vector<uint32_t>{5005}));
    EXPECT_EQ(nodes[0].subs[1].subs[0].value, 8u);
    EXPECT_EQ(typesOf(nodes[0].subs[2].subs), (std::vector<uint32_t>{5006}));
    EXPECT_EQ(typesOf(nodes[1].subs), (std::vector<uint32_t>{5005}));
}

TEST(ProfileRecorders, LevelsFilterAndTheAcceleratorTimeDropsPendingNodes) {
    // Basic: 404 and the summaries are not recorded.
    {
        // A type that the level leaves out is still reported as success, so callers need not check
        // the level first.
        ScopedProfile p(1);
        ScopedRecorder rec(kRecorderExecute, p.handle);
        ASSERT_EQ(rec.set(8001, 1, kUnitCount), 0u);
        ASSERT_EQ(rec.set(404, 5), 0u);
        ASSERT_EQ(rec.set(3003, 5), 0u);
        ASSERT_EQ(rec.set(6001, 5), 0u);
        ASSERT_EQ(rec.set(3004, 0, kUnitMicroseconds), 0u);
        ASSERT_EQ(rec.set(400, 9, kUnitMicroseconds), 0u);
        EXPECT_EQ(typesOf(profileTree(p.handle)), (std::vector<uint32_t>{8001, 3004, 400}));
    }
    // Queued nodes (with sub-events already registered) are dropped by 3004 and leave no event behind. An
    // event of another profile keeps the registry from emptying (which would restart its ids).
    ScopedProfile keeper(1);
    ScopedRecorder keep(kRecorderInit, keeper.handle);
    ASSERT_EQ(keep.set(100, 1, kUnitMicroseconds), 0u);
    ScopedProfile p(kLevelLinting);
    ScopedRecorder rec(kRecorderExecute, p.handle);
    // No 6001 follows, so this node is still waiting when 3004 arrives.
    ASSERT_EQ(rec.set(404, 5), 0u);
    ASSERT_EQ(rec.set(5002, 1), 0u);
    ASSERT_EQ(rec.set(5005, 1), 0u);
    // The sub-events took the smallest free ids; the keeper's next event takes one above them.
    ASSERT_EQ(keep.set(300, 1, kUnitMicroseconds), 0u);
    // Marks a bound: ids handed out before this one are lower, so a lower id for 3004 can only be
    // one that was given back.
    const uint64_t above = profileTree(keeper.handle).back().id;
    ASSERT_EQ(rec.set(3004, 0, kUnitMicroseconds), 0u);
    const std::vector<EventNode> top = profileTree(p.handle);
    ASSERT_EQ(typesOf(top), (std::vector<uint32_t>{3004}));
    // Released with their node, the sub-events' ids are free again: 3004 took one of them.
    EXPECT_LT(top[0].id, above);
    EXPECT_EQ(findEventOwner(top[0].id), p.handle);
}

TEST(ProfileRecorders, ObjectEventsCopyTheirData) {
    ScopedProfile p(kLevelDetailed);
    ScopedRecorder rec(kRecorderExecute, p.handle);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    // Data and size are passed together and the bytes copied, so the caller's buffer need not
    // outlive the call. The final argument is the core; for core 2 the event reports DSP as its
    // source.
    ASSERT_EQ(setProfileEventBlob(&rec.holder, kRecorderExecute, 600, data, sizeof data, "optrace", nullptr, 2), 0u);
    const auto top = profileTree(p.handle);
    ASSERT_EQ(top.size(), 1u);
    ProfileEvent *e = nullptr;
    ASSERT_EQ(getProfileEventData(top[0].id, &e), 0u);
    EXPECT_EQ(e->unit, kUnitObject);
    EXPECT_EQ(e->blobSize, 5u);
    EXPECT_EQ(std::memcmp(e->blob.get(), data, 5), 0);
    EXPECT_EQ(e->blobTypeName, "optrace");
    EXPECT_EQ(e->core, 2);
    EXPECT_EQ(e->source, "DSP");
    EXPECT_EQ(e->extendedWord, 356u);
    EXPECT_EQ(e->device, -1);
}

TEST(ExecuteProfileEvents, YieldCountAndAcquisitionTimes) {
    struct Case {
        const char *what;
        uint32_t level;
        uint32_t yieldCount;
        size_t records;
        uint32_t forced;
        std::vector<uint32_t> types;
        uint64_t value;
    };
    // The value comes from yieldCount and not from the number of records: 3 with 40 records gives
    // 3. A count of 0 is recorded at the detailed level when bit 0 of forced is set; a forced
    // value of 2 has that bit clear.
    const Case cases[] = {
        {"no yields, not forced", 1, 0, 0, 0, {}, 0},
        {"no yields, forced", kLevelDetailed, 0, 0, 1, {3009}, 0},
        {"forced flag reads bit 0 only", kLevelDetailed, 0, 0, 2, {}, 0},
        {"forty records, count as given", 1, 3, 40, 0, {3009}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedProfile p(c.level);
        ScopedRecorder rec(kRecorderExecute, p.handle);
        std::vector<YieldTimestamps> yields(c.records, YieldTimestamps{1, 2, 4, 8});
        // Success is expected even when nothing is recorded.
        EXPECT_EQ(recordYieldCountEvent(&rec.holder, c.yieldCount, yields.data(), yields.size(), c.forced), 0u);
        const auto top = profileTree(p.handle);
        EXPECT_EQ(typesOf(top), c.types);
        if (!top.empty()) {
            EXPECT_EQ(top[0].value, c.value);
            EXPECT_EQ(top[0].unit, kUnitCount);
            EXPECT_EQ(top[0].name, "Num times yield occured");
        }
    }

    ScopedProfile p(kLevelDetailed);
    ScopedRecorder rec(kRecorderExecute, p.handle);
    // The stamps work as two begin and end pairs: 10 - 10 = 0 for 3010 and 35 - 20 = 15 for 3011.
    // A time of 0 is still recorded.
    ASSERT_EQ(recordAcquireTimeEvents(&rec.holder, ExecuteTimestamps{10, 10, 20, 35}), 0u);
    const auto top = profileTree(p.handle);
    ASSERT_EQ(typesOf(top), (std::vector<uint32_t>{3010, 3011}));
    EXPECT_EQ(top[0].value, 0u);
    EXPECT_EQ(top[1].value, 15u);
    EXPECT_EQ(top[1].unit, kUnitMicroseconds);
    EXPECT_EQ(top[1].name, "Time for Vexa + Teml power on and acquire");

    RecorderHolder unbound = nullptr;
    // Failures of the recorder come back from these helpers as 6006, for an unbound holder and a
    // null one alike.
    EXPECT_EQ(recordAcquireTimeEvents(&unbound, ExecuteTimestamps{}), 6006u);
    EXPECT_EQ(recordYieldCountEvent(nullptr, 1, nullptr, 0, 0), 6006u);
}

} // namespace
