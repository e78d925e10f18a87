// Which waits of compiled lists can ever end: lists run in order, the main executor stores 0 into its
// signal words, background executors count them down, and lists that no worker runs signal nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "kxn/runlists.h"

namespace {

using GraphData::kEltwiseList;
using GraphData::kMainList;
using GraphData::kMatrixList;
using GraphData::kVectorList;

int entry_fn(void const *, kxn::OpGraph *, kxn::OsS) {
    return 0;
}

// Order matters only among entries of the same list: vector, main, main gives vector entry 0 and
// main entries 0 and 1, and an expected result uses those numbers.
struct Entry {
    unsigned list;
    int wait;   // checkpoint index, negative for none
    int signal; // the same
};

// Compiled lists as compilation leaves them: for an empty main list only its end entry, which waits on the
// last checkpoint and signals the first.
void build(kxn::RunLists &rl, const std::vector<std::uint32_t> &initial, const std::vector<Entry> &entries) {
    // The start values live here, while the live words are all 0: a case such as "nothing signals
    // the word" expects a stuck wait only because of the 1 in this array.
    rl.initial_checkpoints = initial;
    // Sized before any address is taken: the entries point into this vector, and growing it later
    // could move the words and leave those pointers dangling.
    rl.live_checkpoints.assign(initial.size(), 0);
    for (const Entry &e : entries) {
        std::uint32_t *w = e.wait < 0 ? nullptr : &rl.live_checkpoints[static_cast<std::size_t>(e.wait)];
        std::uint32_t *s = e.signal < 0 ? nullptr : &rl.live_checkpoints[static_cast<std::size_t>(e.signal)];
        rl.sets[e.list].exec.push_back({&entry_fn, nullptr, w, s});
    }
    for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
        std::vector<kxn::Executable::ExecType> &x = rl.sets[l].exec;
        // Counted before the end entry is added, so an empty main list has count 0 and still one
        // entry to read at index 0.
        rl.lists[l].count = static_cast<std::uint32_t>(x.size());
        // Needs at least one checkpoint, since it takes the last and the first word. With initial
        // values {0, 0, 1} the end entry waits on word 2, hence the expected {0, 0, 2}.
        if (l == kMainList) x.push_back({&entry_fn, nullptr, &rl.live_checkpoints.back(), &rl.live_checkpoints[0]});
        // Read after the push, which may have reallocated the array. A list other than main that
        // has no entries gets null.
        rl.lists[l].entries = x.empty() ? nullptr : x.data();
    }
}

struct Case {
    const char *what;
    std::vector<std::uint32_t> initial;
    std::vector<Entry> entries;
    bool vector_runs = true;
    // Selects whether a matrix entry stores 0 or counts down by one: on a word starting at 3, a
    // single entry leaves 0 or 2.
    bool matrix_stores = false;
    std::optional<kxn::CheckpointUse> expected; // list, entry, checkpoint
};

using Finder = std::optional<kxn::CheckpointUse> (*)(const kxn::RunLists &, const bool[GraphData::kNumLists],
                                                     const bool[GraphData::kNumLists]);

// Builds each case's lists and compares what find reports with the expected entry.
void expect_found(Finder find, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kxn::RunLists rl;
        build(rl, c.initial, c.entries);
        // Both arrays are indexed by list number, in the order main, vector, matrix, element-wise,
        // so the position of a value decides which list it describes.
        const bool runs[GraphData::kNumLists] = {true, c.vector_runs, true, true};
        const bool stores[GraphData::kNumLists] = {true, false, c.matrix_stores, false};
        const std::optional<kxn::CheckpointUse> found = find(rl, runs, stores);
        // A mismatch returns from this function, so the cases after it do not run; it also keeps
        // the reads below off an empty optional.
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (!found) continue;
        EXPECT_EQ(found->list, c.expected->list);
        EXPECT_EQ(found->entry, c.expected->entry);
        EXPECT_EQ(found->checkpoint, c.expected->checkpoint);
    }
}

// In "lists taking turns" words 1 to 3 start at 1: main entry 0 stores 0 into word 1, the vector
// entry counts word 2 down to 0, main entry 1 stores 0 into word 3, and the element-wise entry can
// run. Where main and vector wait on each other neither starts, and the main entry is the one
// expected.
TEST(CheckpointReach, RefusesOnlyWaitsThatNoScheduleEnds) {
    const std::vector<Case> cases = {
        {"a wait on a word that starts at 0", {0, 0}, {{kMainList, 1, -1}}, true, false, std::nullopt},
        {"no checkpoints used", {0, 3}, {{kMainList, -1, -1}, {kMainList, -1, 1}}, true, false, std::nullopt},
        {"nothing signals the word", {0, 1}, {{kMainList, 1, -1}}, true, false, kxn::UnreachableWait{0, 0, 1}},
        {"an earlier main entry stores 0", {0, 4}, {{kMainList, -1, 1}, {kMainList, 1, -1}}, true, false, std::nullopt},
        {"only a later entry of the same list signals",
         {0, 1},
         {{kMainList, 1, -1}, {kMainList, -1, 1}},
         true,
         false,
         kxn::UnreachableWait{0, 0, 1}},
        {"two vector entries count down two",
         {0, 2},
         {{kVectorList, -1, 1}, {kVectorList, -1, 1}, {kMainList, 1, -1}},
         true,
         false,
         std::nullopt},
        {"one vector entry cannot count down two",
         {0, 2},
         {{kVectorList, -1, 1}, {kMainList, -1, -1}, {kMainList, 1, -1}},
         true,
         false,
         kxn::UnreachableWait{0, 1, 1}},
        {"a vector list that no worker runs signals nothing",
         {0, 1},
         {{kVectorList, -1, 1}, {kMainList, 1, -1}},
         false,
         false,
         kxn::UnreachableWait{0, 0, 1}},
        {"a sole matrix worker stores 0", {0, 3}, {{kMatrixList, -1, 1}, {kMainList, 1, -1}}, true, true, std::nullopt},
        {"matrix workers that count down",
         {0, 3},
         {{kMatrixList, -1, 1}, {kMainList, 1, -1}},
         true,
         false,
         kxn::UnreachableWait{0, 0, 1}},
        {"two lists waiting on each other",
         {0, 1, 1},
         {{kMainList, 1, 2}, {kVectorList, 2, 1}},
         true,
         false,
         kxn::UnreachableWait{0, 0, 1}},
        {"lists taking turns",
         {0, 1, 1, 1},
         {{kMainList, -1, 1}, {kVectorList, 1, 2}, {kMainList, 2, 3}, {kEltwiseList, 3, -1}},
         true,
         false,
         std::nullopt},
        {"an empty main list waits for the last word", {0, 1}, {{kVectorList, -1, 1}}, true, false, std::nullopt},
        {"an empty main list whose last word nothing signals",
         {0, 0, 1},
         {{kVectorList, -1, 1}},
         true,
         false,
         kxn::UnreachableWait{0, 0, 2}},
    };
    expect_found(&kxn::find_unreachable_wait, cases);
}

// A background entry counts its word down by one; more of them than the word's initial value wrap it to a
// large count in every schedule, since a main entry's stored 0 only lowers it further.
TEST(CheckpointReach, RefusesSignalsThatCountAWordBelowZero) {
    // The expected entry is the first one past the start value, taking the lists by number: from
    // 2, vector entry 0 and element-wise entry 0 reach 0, and element-wise entry 1 goes below,
    // giving {3, 1, 1}. From 1, the main entry's store still leaves room for one decrement only,
    // so vector entry 1 is expected.
    const std::vector<Case> cases = {
        {"an empty main list waits for the last word, which starts at 0",
         {0, 0},
         {{kVectorList, -1, 1}},
         true,
         false,
         kxn::CheckpointUse{1, 0, 1}},
        {"as many decrements as the initial value",
         {0, 2},
         {{kVectorList, -1, 1}, {kEltwiseList, -1, 1}},
         true,
         false,
         std::nullopt},
        {"one decrement more, from another list",
         {0, 2},
         {{kVectorList, -1, 1}, {kEltwiseList, -1, 1}, {kEltwiseList, -1, 1}},
         true,
         false,
         kxn::CheckpointUse{3, 1, 1}},
        {"a main entry's stored 0 does not make room",
         {0, 1},
         {{kMainList, -1, 1}, {kVectorList, -1, 1}, {kVectorList, -1, 1}},
         true,
         false,
         kxn::CheckpointUse{1, 1, 1}},
        {"main entries store, however many",
         {0, 0},
         {{kMainList, -1, 1}, {kMainList, -1, 1}},
         true,
         false,
         std::nullopt},
        {"a sole matrix worker stores", {0, 0}, {{kMatrixList, -1, 1}, {kMatrixList, -1, 1}}, true, true, std::nullopt},
        {"a vector list that no worker runs", {0, 0}, {{kVectorList, -1, 1}}, false, false, std::nullopt},
        {"an entry that signals nothing", {0, 0}, {{kVectorList, -1, -1}}, true, false, std::nullopt},
    };
    expect_found(&kxn::find_signal_below_zero, cases);
}

} // namespace
