// Key managers recycle freed keys smallest first; registries own their objects and reset when emptied.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "nyra/foundation/HandleKeys.h"
#include "support/api_log_capture.h"

namespace {

using nyra::BoundedRecyclingKeyManager;
using nyra::HandleRegistry;
using nyra::RecyclingKeyManager;

// Tests how keys are handed out and reused, first on the key managers alone and then through
// registries that store Counted objects under those keys. Counted carries a value to recognise an
// entry by and can keep a tally of living objects, which shows when a registry destroys one. Keys
// start at 1; 0 is what acquire and add return when no key is left. Freed keys are used before the
// counter moves on, and the tests differ mainly in which operations also restart that counter.
struct Counted {
    // The tally is optional and not owned; it must outlive the object, whose destructor writes to
    // it.
    explicit Counted(int v, int *alive = nullptr) : value(v), alive_(alive) {
        if (alive_) ++*alive_;
    }
    ~Counted() {
        if (alive_) --*alive_;
    }
    int value;
    int *alive_;
};

// The fixture is empty and exists only to run one test body for each manager type, which must be
// default-constructible.
template <typename M> class KeyManagers : public testing::Test {};
using ManagerTypes =
    testing::Types<RecyclingKeyManager<uint32_t>, RecyclingKeyManager<uint64_t>, BoundedRecyclingKeyManager>;
TYPED_TEST_SUITE(KeyManagers, ManagerTypes);

TYPED_TEST(KeyManagers, FreedKeysComeBackSmallestFirstAndOnce) {
    TypeParam m;
    EXPECT_EQ(m.acquire(), 1u);
    EXPECT_EQ(m.acquire(), 2u);
    EXPECT_EQ(m.acquire(), 3u);
    EXPECT_EQ(m.acquire(), 4u);
    // Keys 1 to 4 are out. These releases leave the set {1, 3}, so the next keys are 1, 3 and then
    // 5 from the counter; a duplicate 3 would come back in place of 5.
    m.release(3);
    m.release(1);
    m.release(3); // already freed: stays in the set once
    EXPECT_EQ(m.acquire(), 1u);
    EXPECT_EQ(m.acquire(), 3u);
    EXPECT_EQ(m.acquire(), 5u);
    // Leaves a freed key for the reset to forget; if it were kept, the next acquire would not be
    // followed by a restarted count.
    m.release(2);
    m.reset();
    EXPECT_EQ(m.acquire(), 1u) << "a reset forgets the freed keys and restarts the counter";
    EXPECT_EQ(m.acquire(), 2u);
}

TEST(BoundedKeyManager, StopsBelowTheReservedBitsUntilAKeyIsFreed) {
    // The counter reaches the bound only by handing out every key below it.
    BoundedRecyclingKeyManager m(4);
    // Reserving 4 of the 32 bits leaves 28, so the keys run from 1 to 0x0FFFFFFF. The loop takes
    // all of them, over 268 million, which makes this test slow.
    uint32_t last = 0;
    for (uint32_t i = 0; i < 0x0FFFFFFFu; ++i)
        last = m.acquire();
    EXPECT_EQ(last, 0x0FFFFFFFu);
    EXPECT_EQ(m.acquire(), 0u);
    EXPECT_EQ(m.acquire(), 0u) << "the counter does not move past the bound";
    // A freed key is handed out even at the bound, but only once.
    m.release(77);
    EXPECT_EQ(m.acquire(), 77u);
    EXPECT_EQ(m.acquire(), 0u);
}

TEST(HandleRegistry, KeysAreRecycledSmallestFirst) {
    HandleRegistry<Counted, BoundedRecyclingKeyManager> r;
    EXPECT_EQ(r.add(10), 1u);
    EXPECT_EQ(r.add(20), 2u);
    EXPECT_EQ(r.add(30), 3u);
    // Two entries remain, so the registry is not emptied and the freed 2 is reused.
    r.remove(2);
    EXPECT_EQ(r.add(21), 2u);
    r.remove(1);
    r.remove(3);
    EXPECT_EQ(r.add(11), 1u);
    EXPECT_EQ(r.add(31), 3u);
    EXPECT_EQ(r.add(40), 4u);
    EXPECT_EQ(r.get(2)->value, 21);
    EXPECT_EQ(r.get(0), nullptr);
    EXPECT_EQ(r.get(99), nullptr);
    auto keys = r.keys();
    // Sorted first, so the check does not depend on the order keys() returns.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(r.size(), 4u);
}

TEST(HandleRegistry, RemoveOfTheLastEntryRestartsAtOneRemoveEntryDoesNot) {
    HandleRegistry<Counted, RecyclingKeyManager<uint32_t>> r;
    r.add(1);
    r.add(2);
    r.remove(1);
    r.remove(2);
    EXPECT_EQ(r.add(3), 1u);

    HandleRegistry<Counted, RecyclingKeyManager<uint32_t>> e;
    e.add(1);
    e.add(2);
    // Unlike remove, removeEntry does not restart the keys when the registry becomes empty. The
    // freed set is {1, 2} and the counter stands past 2, which gives 1, 2 and then 3.
    e.removeEntry(1);
    e.removeEntry(2);
    EXPECT_EQ(e.size(), 0u);
    EXPECT_EQ(e.add(3), 1u) << "freed keys still come first";
    EXPECT_EQ(e.add(4), 2u);
    EXPECT_EQ(e.add(5), 3u) << "then the counter goes on";
}

TEST(HandleRegistry, RemovingDestroysAndAbsentKeysChangeNothing) {
    // Declared before the registry and so destroyed after it, as the entries write to it when they
    // die.
    int alive = 0;
    HandleRegistry<Counted, RecyclingKeyManager<uint64_t>> r;
    r.add(1, &alive);
    r.add(2, &alive);
    EXPECT_EQ(alive, 2);
    // Key 7 was never handed out, so this must neither destroy an entry nor fail.
    r.remove(7);
    EXPECT_EQ(r.size(), 2u);
    r.remove(1);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(r.get(1), nullptr);
    r.clear();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(r.add(3, &alive), 1u) << "clear resets the keys";
    r.remove(1);
}

TEST(HandleRegistry, ExhaustedBoundedRegistryLogsAndInsertsNothing) {
    // A registry whose manager has one key left (reserve 31: keys 1 only).
    HandleRegistry<Counted, BoundedRecyclingKeyManager> r(31u);
    // Reserving 31 bits leaves one, hence the single key 1.
    EXPECT_EQ(r.add(1), 1u);
    support::ApiLogCapture log;
    EXPECT_EQ(r.add(2), 0u);
    EXPECT_EQ(r.size(), 1u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], " <E> No key available\n");
    // Frees the key without restarting the counter, so the next add succeeds from the freed set.
    r.removeEntry(1);
    EXPECT_EQ(r.add(3), 1u) << "a released key makes the next add succeed";
}

} // namespace
