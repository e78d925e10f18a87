// Per-operator profiling from synthetic trace records: the detailed sums, the linting timeline (epochs,
// links through checkpoints, overlap and neighbours), and the order of the recorded events.

#include <gtest/gtest.h>

#include <algorithm>

#include "nyra/profiling/OpProfiling.h"
#include "profile_tree.h"
#include "support/api_log_capture.h"

namespace {

using namespace proftest;

// The two thread tags have to differ, since counter epochs are kept per tag, and
// collectLintingOpStats receives kMain as its last argument to tell the main thread's records from
// background ones.
constexpr uint32_t kMain = 256;
constexpr uint32_t kVexa = 512;

// The non-zero exec_addr makes op id 1 count as an operator: rec(1, 0, 3) is summed, while the
// same id with exec_addr 0 is skipped as calibration. Value initialisation leaves the fields not
// set here at 0.
OpExecRecord rec(uint64_t op, uint32_t start, uint32_t end, uint32_t thread = kMain) {
    OpExecRecord r{};
    r.start_cycles = start;
    r.end_cycles = end;
    r.thread_tag = thread;
    r.exec_addr = 0x1000;
    r.op_id = op;
    return r;
}

// A checkpoint of -1 stands for none and is stored as 0xFFFFFFFF, the record's field being
// unsigned. Two operators are linked when the signalCp of one equals the waitCp of the other, as
// with 5 in OverlapWaitAndNeighbours.
OpInfoRecord info(uint64_t op, int32_t waitCp, int32_t signalCp, uint32_t flags) {
    OpInfoRecord i{};
    i.op_id = op;
    i.wait_checkpoint = static_cast<uint32_t>(waitCp);
    i.signal_checkpoint = static_cast<uint32_t>(signalCp);
    i.flags = flags;
    return i;
}

// The reference points into an object owned by objs, so objs has to outlive it. Casting to a
// reference throws std::bad_cast for an object of another class, where a pointer cast would give
// null.
const NyraLumoOpLintingProfileObj &linting(const OpProfileObjs &objs, uint64_t op) {
    for (const auto &o : objs)
        if (o->opId == op) return dynamic_cast<const NyraLumoOpLintingProfileObj &>(*o);
    ADD_FAILURE() << "no object for op " << op;
    // ADD_FAILURE lets the test go on, so something valid must still be returned; static storage
    // keeps it alive after the return.
    static const NyraLumoOpLintingProfileObj none;
    return none;
}

// Objects come out in ascending op id: 7 is recorded first, yet 1 leads. Op 1 has 3 cycles (8 if
// the calibration record counted), op 7 has 50 + 30 = 80, and op 9 has 0x10 - 0xFFFFFFF0 = 0x20 in
// 32-bit arithmetic.
TEST(DetailedOpStats, SumsPerOpIdWithWrapAndFilter) {
    OpExecRecord calibration = rec(1, 0, 5);
    calibration.exec_addr = 0; // op id 1 with word 20 zero: not an operator
    const std::vector<OpExecRecord> records = {
        rec(7, 100, 150),
        rec(7, 200, 230),                   // same op again: summed
        rec(0x500000009, 0xFFFFFFF0, 0x10), // counter wrapped; keyed by the low 32 bits
        rec(0x100000000, 1, 2),             // low 32 bits 0: ignored
        calibration,
        rec(1, 0, 3), // op id 1 with a non-zero word 20 counts
    };
    OpProfileObjs objs;
    ASSERT_EQ(collectDetailedOpStats(records, objs, 10), 0u);
    ASSERT_EQ(objs.size(), 3u);
    const auto cycles = [&](size_t i) { return dynamic_cast<NyraLumoOpDetailedProfileObj &>(*objs[i]).cycles; };
    EXPECT_EQ(objs[0]->opId, 1u);
    EXPECT_EQ(cycles(0), 3u);
    EXPECT_EQ(objs[1]->opId, 7u);
    EXPECT_EQ(cycles(1), 80u);
    EXPECT_EQ(objs[2]->opId, 9u);
    EXPECT_EQ(cycles(2), 0x20u);

    support::ApiLogCapture log;
    OpProfileObjs few;
    // The same records hold three distinct operators, one more than the limit of 2. The call fails
    // and leaves the output empty, so the caller gets no partial list.
    EXPECT_EQ(collectDetailedOpStats(records, few, 2), 6006u);
    EXPECT_TRUE(log.contains(" <E> Incorrect number of op stats were found, more than allocated: 2\n"));
    EXPECT_TRUE(few.empty());
}

// The 32-bit counters are widened to 64 bits by adding 2^32 for each wrap seen on the same thread.
// A wrap is inferred from a value lower than the one before it, so a thread's records have to be
// passed in the order they ran.
TEST(LintingTimeline, EpochsFollowEachThreadsCounter) {
    const std::vector<OpExecRecord> records = {
        rec(4, 0xFFFFFF00, 0x100), // wraps inside the record
        rec(5, 0x200, 0x300),      // after it, same epoch
        rec(6, 0x10, 0x20),        // starts below the last end: the counter wrapped between records
        rec(7, 0x50, 0x60, kVexa), // another thread keeps its own epoch
        rec(8, 0x10, 0x08),        // start below the last end and end below the start: two epochs
    };
    std::map<uint64_t, OpInfoRecord> infos;
    for (uint64_t op : {4, 5, 6, 8})
        infos[op] = info(op, -1, -1, 0);
    infos[7] = info(7, -1, -1, 4);
    std::map<uint64_t, uint8_t> resources;
    // Entries come back in record order, two per record: index 2i is the start and 2i + 1 the end.
    // The resources map is an output, keyed by op id.
    const auto timeline = buildLintingTimeline(records, infos, {}, resources);
    ASSERT_EQ(timeline.size(), 10u);
    const uint64_t e32 = uint64_t{1} << 32;
    // 0xFFFFFF00 is 2^32 - 0x100, and its end 0x100 is lower, so it falls in epoch 1. Op 5 stays
    // there; op 6 starts at 0x10 after an end of 0x300 and opens epoch 2. Op 7 carries the other
    // tag and is still in epoch 0.
    const std::pair<uint64_t, uint64_t> expected[] = {
        {e32 - 0x100, e32 + 0x100},
        {e32 + 0x200, e32 + 0x300},
        {2 * e32 + 0x10, 2 * e32 + 0x20},
        {0x50, 0x60},
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(timeline[2 * i].time, expected[i].first) << i;
        EXPECT_EQ(timeline[2 * i + 1].time, expected[i].second) << i;
    }
    // Op 8: last end 0x20 in epoch 2, two more epochs for the end; the start lies in the epoch before.
    EXPECT_EQ(timeline[9].time, 4 * e32 + 0x08);
    EXPECT_EQ(timeline[8].time, 3 * e32 + 0x10);
    EXPECT_EQ(timeline[6].main, 0);
    // Flag 4 becomes resource bit 1. If op 7 had no entry, operator[] would insert 0 and the check
    // would fail.
    EXPECT_EQ(resources[7], 1);
}

// At equal times ends sort before starts, so an operator ending at 50 does not overlap one that
// begins at 50. Main starts precede background starts and background ends precede main ends, which
// nests a background interval inside a main one with the same bounds.
TEST(LintingTimeline, EqualTimesFollowAStrictOrder) {
    std::vector<LintingTimelineEntry> t(4);
    // main start, background start, main end, background end, all at one time
    t[0].opId = 1, t[0].isStart = 1, t[0].main = 1;
    t[1].opId = 2, t[1].isStart = 1, t[1].main = 0;
    t[2].opId = 3, t[2].isStart = 0, t[2].main = 1;
    t[3].opId = 4, t[3].isStart = 0, t[3].main = 0;
    for (auto &e : t)
        e.time = 50;
    sortLintingTimeline(t);
    std::vector<uint64_t> order;
    for (const auto &e : t)
        order.push_back(e.opId);
    EXPECT_EQ(order, (std::vector<uint64_t>{4, 3, 1, 2}));
}

// The gap between the previous main operator's end and an operator's start is its wait, and its
// own interval is its node time. Background intervals that cross either part add to the matching
// overlap and neighbour set, unless a checkpoint links the two operators.
TEST(LintingOpStats, OverlapWaitAndNeighbours) {
    // Main: A 100..200, C 300..400, D 500..600. Background: B 120..150 during A's run, E 220..260 while C
    // waits, F 520..540 linked to D through checkpoint 5 (so D does not count it), G with no checkpoint.
    const std::vector<OpExecRecord> records = {
        rec(10, 100, 200), rec(11, 120, 150, kVexa), rec(12, 300, 400),        rec(13, 220, 260, kVexa),
        rec(14, 500, 600), rec(15, 520, 540, kVexa), rec(16, 700, 710, kVexa),
    };
    const std::vector<OpInfoRecord> infos = {
        info(10, -1, -1, 0), info(11, -1, -1, 4 | 8),    info(12, -1, -1, 0x20), info(13, -1, -1, 4),
        info(14, 5, -1, 0),  info(15, -1, 5, 4 | 0x200), info(16, -1, -1, 4),
    };
    OpProfileObjs objs;
    ASSERT_EQ(collectLintingOpStats(records, infos, objs, 20, kMain), 0u);
    // Background operators get objects as well, even G, which meets no main operator.
    ASSERT_EQ(objs.size(), 7u);
    EXPECT_TRUE(std::is_sorted(objs.begin(), objs.end(), [](auto &a, auto &b) { return a->opId < b->opId; }));

    // B lies wholly inside A's run, so the overlap is 150 - 120 = 30. A is the first main operator
    // and has no earlier end to wait from.
    const auto &a = linting(objs, 10);
    EXPECT_EQ(a.nodeTime, 100u);
    EXPECT_EQ(a.overlapTime, 30u);
    EXPECT_EQ(a.runNeighbours, (std::unordered_set<uint64_t>{11}));
    EXPECT_TRUE(a.waitNeighbours.empty());

    const auto &c = linting(objs, 12);
    EXPECT_EQ(c.waitTime, 100u); // 200..300
    // E lies wholly in the gap 200..300, giving 260 - 220 = 40. Nothing in the background meets
    // C's own run 300..400.
    EXPECT_EQ(c.overlapWaitTime, 40u);
    EXPECT_EQ(c.waitNeighbours, (std::unordered_set<uint64_t>{13}));
    EXPECT_EQ(c.nodeTime, 100u);
    EXPECT_EQ(c.overlapTime, 0u);
    EXPECT_EQ(c.resources, 4);

    // D waits on F's checkpoint: its wait counts as run time and F is neither overlap nor a neighbour.
    const auto &d = linting(objs, 14);
    EXPECT_EQ(d.waitTime, 0u);
    EXPECT_EQ(d.overlapWaitTime, 0u);
    // The gap 400..500 and the run 500..600 add up to 200. Without the link, F's 520..540 would
    // have counted as 20 cycles of overlap.
    EXPECT_EQ(d.nodeTime, 200u);
    EXPECT_EQ(d.overlapTime, 0u);
    EXPECT_TRUE(d.runNeighbours.empty());
    EXPECT_TRUE(d.waitNeighbours.empty());

    // Flags map to resource bits: 4 gives 1, 8 gives 2, and both 0x20 (op 12) and 0x200 (op 15)
    // give 4.
    EXPECT_EQ(linting(objs, 11).resources, 1 | 2);
    EXPECT_EQ(linting(objs, 15).resources, 1 | 4);
    EXPECT_EQ(linting(objs, 16).nodeTime, 0u);
}

TEST(LintingOpStats, MissingInformationAndCapacity) {
    support::ApiLogCapture log;
    OpProfileObjs objs;
    // A record without its info entry fails with a code of its own, apart from the 6006 for lack
    // of room, and the thread tag decides which of the two messages is logged.
    EXPECT_EQ(collectLintingOpStats({rec(9, 1, 2, kVexa)}, {}, objs, 10, kMain), 2147483647u);
    EXPECT_TRUE(log.contains(" <E> Checkpoint info not found for Vexa thread op with op id: 9\n"));
    EXPECT_EQ(collectLintingOpStats({rec(9, 1, 2)}, {}, objs, 10, kMain), 2147483647u);
    EXPECT_TRUE(log.contains(" <E> Checkpoint info not found for main thread op with op id: 9\n"));
    // Both operators have their info here, so the limit of 1 is the sole reason to fail.
    EXPECT_EQ(
        collectLintingOpStats({rec(9, 1, 2), rec(10, 3, 4)}, {info(9, -1, -1, 0), info(10, -1, -1, 0)}, objs, 1, kMain),
        6006u);
}

// Detailed objects of the given op ids with cycles = 10 x id.
OpProfileObjs detailedObjs(std::initializer_list<uint64_t> ids) {
    OpProfileObjs objs;
    for (uint64_t id : ids) {
        auto o = std::make_unique<NyraLumoOpDetailedProfileObj>();
        o->opId = id;
        // Deriving the cycles from the id exposes a value attached to the wrong operator: op 4
        // must show 40.
        o->cycles = 10 * id;
        objs.push_back(std::move(o));
    }
    return objs;
}

TEST(OpProfileEvents, OrderWithNamesInputAndOutput) {
    struct Case {
        const char *what;
        OpNames names;
        std::vector<uint64_t> ids;
        std::vector<std::string> events;
        std::vector<uint64_t> values;
    };
    // With names given, the events are the union of named operators and objects in ascending id,
    // with input 2 moved to the front and output 3 to the end. A name without an object gives an
    // event of 0, like five:OpId_5, and an object without a name is shown by its id alone.
    const Case cases[] = {
        {"names 5 and 9, objects 2 3 4 9",
         {{5, "five"}, {9, "nine"}},
         {2, 3, 4, 9},
         {"Input OpId_2 (cycles)", "OpId_4 (cycles)", "five:OpId_5 (cycles)", "nine:OpId_9 (cycles)",
          "Output OpId_3 (cycles)"},
         {20, 40, 0, 90, 30}},
        {"no input or output objects",
         {{4, "conv"}},
         {4, 12},
         {"Input OpId_2 (cycles)", "conv:OpId_4 (cycles)", "OpId_12 (cycles)", "Output OpId_3 (cycles)"},
         {0, 40, 120, 0}},
        {"output met before any input event",
         {{8, "relu"}},
         {3, 5},
         {"Input OpId_2 (cycles)", "OpId_5 (cycles)", "relu:OpId_8 (cycles)", "Output OpId_3 (cycles)"},
         {0, 50, 0, 30}},
        {"without names: objects in order, no empty events",
         {},
         {3, 4},
         {"Output OpId_3 (cycles)", "OpId_4 (cycles)"},
         {30, 40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedProfile p(kLevelDetailed);
        ScopedRecorder r(kRecorderExecute, p.handle);
        OpProfileObjs objs;
        for (uint64_t id : c.ids)
            objs.push_back(std::move(detailedObjs({id})[0]));
        ASSERT_EQ(setOpProfileEvents(&r.holder, &c.names, objs, kLevelDetailed, -1), 0u);
        const auto top = profileTree(p.handle);
        ASSERT_EQ(typesOf(top), (std::vector<uint32_t>{3003}));
        EXPECT_EQ(namesOf(top[0].subs), c.events);
        std::vector<uint64_t> values;
        uint64_t sum = 0;
        for (const auto &e : top[0].subs) {
            values.push_back(e.value);
            EXPECT_EQ(e.type, 404u);
            EXPECT_EQ(e.unit, kUnitCycles);
        }
        // The summary adds up the objects, so name-only events leave it unchanged: the first case
        // gives 20 + 30 + 40 + 90 = 180.
        for (uint64_t id : c.ids)
            sum += 10 * id;
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(top[0].value, sum);
    }
}

TEST(OpProfileEvents, LintingEventsNeighboursAndSummary) {
    ScopedProfile p(kLevelLinting);
    ScopedRecorder r(kRecorderExecute, p.handle);
    auto obj = std::make_unique<NyraLumoOpLintingProfileObj>();
    // The times are all different, so a value stored under the wrong sub-event would show. Names
    // and neighbours are chosen so that ops 6 and 9 have a name but no object, and op 2 has
    // neither.
    obj->opId = 4;
    obj->nodeTime = 100;
    obj->waitTime = 20;
    obj->overlapTime = 7;
    obj->overlapWaitTime = 3;
    obj->resources = 5;
    obj->runNeighbours = {2, 9, 11}; // 11 has no name: skipped
    obj->waitNeighbours = {6};
    OpProfileObjs objs;
    objs.push_back(std::move(obj));
    const OpNames names{{4, "conv"}, {6, "pool"}, {9, "add"}};
    ASSERT_EQ(setOpProfileEvents(&r.holder, &names, objs, kLevelLinting, -1), 0u);
    const auto top = profileTree(p.handle);
    ASSERT_EQ(typesOf(top), (std::vector<uint32_t>{6001}));
    EXPECT_EQ(top[0].value, 120u); // node + wait of the one object; empty events add nothing
    const auto &nodes = top[0].subs;
    ASSERT_EQ(namesOf(nodes),
              (std::vector<std::string>{"Input OpId_2 (cycles)", "conv:OpId_4 (cycles)", "pool:OpId_6 (cycles)",
                                        "add:OpId_9 (cycles)", "Output OpId_3 (cycles)"}));
    const auto &conv = nodes[1];
    EXPECT_EQ(conv.value, 100u);
    // Under a node, 5001 carries the wait time, 5002 the overlap with the run neighbours below it,
    // 5003 the overlap during the wait with the wait neighbours below it, and 5004 the resource
    // bits.
    ASSERT_EQ(typesOf(conv.subs), (std::vector<uint32_t>{5001, 5002, 5003, 5004}));
    EXPECT_EQ(conv.subs[0].value, 20u);
    EXPECT_EQ(conv.subs[3].value, 5u);
    EXPECT_EQ(conv.subs[3].name, "Resources");
    std::vector<std::string> run = namesOf(conv.subs[1].subs);
    // runNeighbours is an unordered set, so its events come in no fixed order and are sorted
    // before comparing.
    std::sort(run.begin(), run.end());
    EXPECT_EQ(run, (std::vector<std::string>{"Input OpId_2 ", "add:OpId_9 "}));
    ASSERT_EQ(conv.subs[2].subs.size(), 1u);
    EXPECT_EQ(conv.subs[2].subs[0].type, 5006u);
    // A neighbour event's value is the neighbour's op id, not a time.
    EXPECT_EQ(conv.subs[2].subs[0].value, 6u);
    EXPECT_EQ(conv.subs[2].subs[0].name, "pool:OpId_6 ");
    // An empty operator has its four sub-events at 0.
    EXPECT_EQ(typesOf(nodes[2].subs), (std::vector<uint32_t>{5001, 5002, 5003, 5004}));
    EXPECT_EQ(nodes[2].value, 0u);
}

TEST(OpProfileEvents, FailureStillRecordsInputOutputAndSummary) {
    ScopedProfile p(kLevelDetailed);
    ScopedRecorder r(kRecorderExecute, p.handle);
    // A linting object at the detailed level cannot be recorded.
    OpProfileObjs objs = detailedObjs({4});
    auto wrong = std::make_unique<NyraLumoOpLintingProfileObj>();
    wrong->opId = 5;
    objs.push_back(std::move(wrong));
    // Op 7 is valid but follows the failing op 5. Recording stops at the failure, so it is missing
    // from the events, and the summary holds op 4's 40 cycles alone.
    objs.push_back(std::move(detailedObjs({7})[0]));
    const OpNames names{{4, "a"}, {5, "b"}, {7, "c"}};
    support::ApiLogCapture log;
    EXPECT_EQ(setOpProfileEvents(&r.holder, &names, objs, kLevelDetailed, -1), 6006u);
    EXPECT_TRUE(log.contains(" <E> could not process execute profile for op id 5\n"));
    const auto top = profileTree(p.handle);
    ASSERT_EQ(typesOf(top), (std::vector<uint32_t>{3003}));
    EXPECT_EQ(namesOf(top[0].subs),
              (std::vector<std::string>{"Input OpId_2 (cycles)", "a:OpId_4 (cycles)", "Output OpId_3 (cycles)"}));
    EXPECT_EQ(top[0].value, 40u);

    // A null unit leaves the blank after the id in place, which is why neighbour names end in a
    // space.
    EXPECT_EQ(opDisplayName(nullptr, 12, nullptr), "OpId_12 ");
    const OpNames conv{{12, "conv"}};
    EXPECT_EQ(opDisplayName(&conv, 12, "(cycles)"), "conv:OpId_12 (cycles)");
}

} // namespace
