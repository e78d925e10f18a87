// The graph environment registry over the router and the engine: one environment per priority, opened
// for its first member and closed after its last; the default environment stays.

#include <gtest/gtest.h>

#include <string>

#include "host/fakes.h"
#include "kxn/c_api.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/router/GraphEnvRegistry.h"
#include "support/api_log_capture.h"

namespace {

using nyra::lumo::GraphEnvConfig;
using nyra::lumo::GraphEnvRegistry;
using nyra::lumo::RouterKestrel;

// Both sizes differ from each other and from the 0x400000 of the default record, so a test that
// reads them back notices swapped fields or values taken from the default.
GraphEnvConfig config(uint32_t priority) {
    GraphEnvConfig c;
    c.priority = priority;
    c.firstVtcmSize = 0x1000;
    c.secondVtcmSize = 0x2000;
    return c;
}

// Asks the engine's own lookup and not the registry, so a test can tell an environment that was
// really closed from one whose record was merely dropped.
bool engineKnows(uint64_t handle) {
    return kxn::c_api_find_env(handle) != nullptr;
}

// Counts captured lines that begin with the prefix. Searching backwards from position 0 can match
// only at position 0, so a line holding the prefix further on adds nothing.
unsigned count(const support::ApiLogCapture &log, const std::string &prefix) {
    unsigned n = 0;
    for (const std::string &l : log.lines())
        n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

class GraphEnvs : public ::testing::Test {
protected:
    void TearDown() override {
        // Runs after every test, including those that never opened the default environment or
        // closed it themselves, so the call has to cope with both.
        registry.closeDefaultEnv(router);
        // Drops a thread failure that a test armed but did not use up; otherwise it would hit the
        // next test that opens an environment.
        host::reset_fakes();
    }
    // Declared before the registry and so destroyed after it.
    RouterKestrel router;
    GraphEnvRegistry registry;
};

TEST_F(GraphEnvs, AFreshRegistryHoldsTheUnopenedDefaultEnvironment) {
    EXPECT_EQ(registry.defaultEnvId(), 1u);
    const GraphEnvConfig *d = registry.findEntry(1);
    ASSERT_NE(d, nullptr);
    // A handle of 0 marks a record without an engine environment. The record and its id 1 exist
    // from the start, before any open.
    EXPECT_EQ(d->handle, 0u);
    EXPECT_EQ(d->priority, 100u);
    EXPECT_EQ(d->firstVtcmSize, 0x400000u);
    EXPECT_EQ(d->secondVtcmSize, 0x400000u);
    EXPECT_EQ(d->vexaThreads, 1001u);
    EXPECT_EQ(d->temlThreads, 1001u);
    // The default record counts one member before any graph has joined. This is its own reference,
    // so the first graph to join brings the count to 2.
    EXPECT_EQ(d->members, 1u);
    EXPECT_EQ(registry.getActiveEnvHandle(), 0u);
}

TEST_F(GraphEnvs, TheDefaultEnvironmentOpensOnceAndUnknownIdsResolveToIt) {
    support::ApiLogCapture log;
    ASSERT_EQ(registry.openDefaultEnv(router), 0u);
    const uint64_t handle = registry.getActiveEnvHandle();
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(engineKnows(handle));
    // The second open must find the handle already set and leave it alone. The single creation
    // line checked below shows that the engine was not asked twice.
    ASSERT_EQ(registry.openDefaultEnv(router), 0u);
    EXPECT_EQ(registry.getActiveEnvHandle(), handle);
    EXPECT_EQ(count(log, " <V> Created graph environment "), 1u);
    EXPECT_TRUE(log.contains(" <V> Set default graph environment 1 remoteHandle " + std::to_string(handle) + "\n"));

    // The two lookups differ for an id nobody holds: getEnv falls back to the handle of the
    // default environment, while find answers null.
    EXPECT_EQ(registry.getEnv(99), handle);
    EXPECT_EQ(registry.find(99), nullptr);

    registry.closeDefaultEnv(router);
    EXPECT_FALSE(engineKnows(handle));
    // Closing also clears the default id, which leaves getEnv with nothing to fall back on for
    // unknown ids.
    EXPECT_EQ(registry.defaultEnvId(), 0u);
    EXPECT_EQ(registry.getEnv(99), 0u) << "no such id and no default environment";
    EXPECT_TRUE(log.contains(" <V> Unset default graph environment 1\n"));
    EXPECT_TRUE(log.contains(" <V> Destroyed default graph environment\n"));

    // Opened again, the default environment is registered again.
    log.clear();
    // The close took away the record as well as the handle, so this open has to create both. The
    // new id is read from the registry and not assumed to be 1 again.
    ASSERT_EQ(registry.openDefaultEnv(router), 0u);
    EXPECT_NE(registry.defaultEnvId(), 0u);
    EXPECT_NE(registry.getActiveEnvHandle(), 0u);
    EXPECT_EQ(registry.findEntry(registry.defaultEnvId())->priority, 100u);
    EXPECT_TRUE(log.contains(" <V> Create and register default graph environment, graphEnvId " +
                             std::to_string(registry.defaultEnvId()) + "\n"));
}

TEST_F(GraphEnvs, GraphsOfOnePriorityShareOneEnvironmentUntilTheLastLeaves) {
    support::ApiLogCapture log;
    const nyra::lumo::EnvResult first = registry.addGraphToEnv(router, config(150));
    // Same priority, so this call joins the record of the first one: one id, one creation line,
    // two members.
    const nyra::lumo::EnvResult second = registry.addGraphToEnv(router, config(150));
    ASSERT_EQ(first.status, 0u);
    ASSERT_EQ(second.status, 0u);
    EXPECT_EQ(first.id, second.id);
    EXPECT_NE(first.id, registry.defaultEnvId());
    EXPECT_EQ(count(log, " <V> Created graph environment "), 1u);
    const GraphEnvConfig *e = registry.findEntry(first.id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->members, 2u);
    // The sizes come from the config that was passed in, not from the 0x400000 of the default
    // record.
    EXPECT_EQ(e->firstVtcmSize, 0x1000u);
    EXPECT_EQ(e->secondVtcmSize, 0x2000u);
    const uint64_t handle = registry.getEnv(first.id);
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(engineKnows(handle));
    const std::string id = std::to_string(first.id);
    EXPECT_TRUE(log.contains(" <V> Registered a new graph environment " + id +
                             " with priority: 150, num vexa threads: 1001, num teml threads: 1001\n"));
    EXPECT_TRUE(log.contains(" <V> Added 1 to registered graph environment " + id + "\n"));

    // Two members: this release takes the count from 2 to 1 and the engine environment stays open.
    // The next takes it to 0, which removes the record and closes the handle.
    registry.releaseEnv(router, first.id);
    EXPECT_TRUE(log.contains(" <V> Removed 1 from graph environment " + id + ", 1 remaining in group\n"));
    EXPECT_TRUE(engineKnows(handle));
    registry.releaseEnv(router, second.id);
    EXPECT_TRUE(log.contains(" <V> Removed graph environment " + id + " from registry\n"));
    EXPECT_TRUE(log.contains(" <V> Closed graph environment, envId " + id + " envRemoteHandle " +
                             std::to_string(handle) + "\n"));
    EXPECT_EQ(registry.findEntry(first.id), nullptr);
    EXPECT_FALSE(engineKnows(handle));
}

TEST_F(GraphEnvs, PrioritiesGetEnvironmentsOfTheirOwn) {
    const nyra::lumo::EnvResult low = registry.addGraphToEnv(router, config(0));
    const nyra::lumo::EnvResult high = registry.addGraphToEnv(router, config(200));
    ASSERT_EQ(low.status, 0u);
    ASSERT_EQ(high.status, 0u);
    EXPECT_NE(low.id, high.id);
    EXPECT_NE(registry.getEnv(low.id), registry.getEnv(high.id));
    EXPECT_EQ(registry.findEnvByPriority(config(200)), high.id);
    // Id 0 is the answer for a priority without a record, so 0 can't serve as the id of an
    // environment.
    EXPECT_EQ(registry.findEnvByPriority(config(150)), 0u);
    registry.releaseEnv(router, low.id);
    registry.releaseEnv(router, high.id);
}

TEST_F(GraphEnvs, AGraphOfNormalPriorityJoinsTheDefaultEnvironmentWhichStays) {
    ASSERT_EQ(registry.openDefaultEnv(router), 0u);
    const uint64_t handle = registry.getActiveEnvHandle();
    // Priority 100 is that of the default record, so the graph joins it and no new environment is
    // opened.
    const nyra::lumo::EnvResult joined = registry.addGraphToEnv(router, config(100));
    ASSERT_EQ(joined.status, 0u);
    EXPECT_EQ(joined.id, registry.defaultEnvId());
    EXPECT_EQ(registry.findEntry(joined.id)->members, 2u);
    // The count runs 2, 1, 0 and then stays 0. Unlike other environments, the default one survives
    // a count of 0 and keeps its record, its handle and its engine environment.
    registry.releaseEnv(router, joined.id);
    registry.releaseEnv(router, joined.id); // its own reference gone: still kept
    registry.releaseEnv(router, joined.id); // below zero: the count stays at zero
    ASSERT_NE(registry.findEntry(joined.id), nullptr);
    EXPECT_EQ(registry.findEntry(joined.id)->members, 0u);
    EXPECT_EQ(registry.getActiveEnvHandle(), handle);
    EXPECT_TRUE(engineKnows(handle));
}

TEST_F(GraphEnvs, AFailedEngineOpenDuringAddLeavesNoEnvironmentBehind) {
    support::ApiLogCapture log;
    // Opening an engine environment creates a thread, so one failed creation is enough to make the
    // open fail.
    host::fail_next_thread_creates(1);
    const nyra::lumo::EnvResult r = registry.addGraphToEnv(router, config(150));
    host::reset_fakes();
    EXPECT_NE(r.status, 0u);
    EXPECT_EQ(r.id, 0u);
    // The record made for this attempt must be gone again; if it stayed, a later graph of priority
    // 150 would join an environment without a handle.
    EXPECT_EQ(registry.findEnvByPriority(config(150)), 0u);
    EXPECT_TRUE(log.contains(" <E> Failed to open graph environment during add to graph env\n"));
    // The default record holds id 1, so the attempt was given id 2.
    EXPECT_TRUE(log.contains(" <E> Failed to open graph enviornment handle, envId 2\n"));
    // The next one opens normally.
    const nyra::lumo::EnvResult again = registry.addGraphToEnv(router, config(150));
    ASSERT_EQ(again.status, 0u);
    // One member, not two: the failed attempt left no count behind.
    EXPECT_EQ(registry.findEntry(again.id)->members, 1u);
    registry.releaseEnv(router, again.id);
}

TEST_F(GraphEnvs, SwitchingMovesTheGraphAndItsSetting) {
    nyra::lumo::object::LumoGraph graph;
    const nyra::lumo::EnvResult joined = registry.addGraphToEnv(router, config(150));
    ASSERT_EQ(joined.status, 0u);
    // addGraphToEnv sees only the config and not the graph, so the graph's setting is filled in by
    // hand. It has to be in place before the switch, which must know the environment being left.
    graph.settings.setUint32(nyra::graph_setting::kEnvId, joined.id, nyra::kSettingOverride, nyra::kKeepMark);
    const uint64_t oldHandle = registry.getEnv(joined.id);

    {
        // The graph is already in the environment of priority 150, so the switch does nothing: no
        // log line, the same id and still one member. The inner scope ends this capture before the
        // next one starts.
        support::ApiLogCapture log;
        const nyra::lumo::EnvResult same = registry.switchGraphEnv(router, graph, config(150));
        EXPECT_EQ(same.status, 0u);
        EXPECT_EQ(same.id, joined.id);
        EXPECT_TRUE(log.lines().empty()) << log.all();
        EXPECT_EQ(registry.findEntry(joined.id)->members, 1u);
    }

    support::ApiLogCapture log;
    const nyra::lumo::EnvResult moved = registry.switchGraphEnv(router, graph, config(200));
    ASSERT_EQ(moved.status, 0u);
    EXPECT_EQ(graph.settings.getUint32(nyra::graph_setting::kEnvId), moved.id);
    EXPECT_EQ(registry.findEntry(moved.id)->priority, 200u);
    EXPECT_EQ(registry.findEntry(moved.id)->members, 1u);
    // The old environment lost its last member: closed (its id may be handed out again at once).
    EXPECT_TRUE(log.contains(" <V> Removed graph environment " + std::to_string(joined.id) + " from registry\n"));
    EXPECT_TRUE(log.contains(" <V> Closed graph environment, envId " + std::to_string(joined.id) + " envRemoteHandle " +
                             std::to_string(oldHandle) + "\n"));
    // Looked up by priority and not by the old id, as that id may by now belong to the new
    // environment.
    EXPECT_EQ(registry.findEnvByPriority(config(150)), 0u);
    EXPECT_TRUE(engineKnows(registry.getEnv(moved.id)));
    EXPECT_TRUE(log.contains(" <V> Switched graph to graph environment, envId " + std::to_string(moved.id) + "\n"));

    // The move from 200 to 0 fails while opening the target. The graph does not fall back to its
    // previous environment: its setting becomes 0, so it belongs to none.
    host::fail_next_thread_creates(1);
    const nyra::lumo::EnvResult failed = registry.switchGraphEnv(router, graph, config(0));
    host::reset_fakes();
    EXPECT_NE(failed.status, 0u);
    EXPECT_EQ(failed.id, 0u);
    EXPECT_EQ(graph.settings.getUint32(nyra::graph_setting::kEnvId), 0u);
    EXPECT_EQ(registry.findEnvByPriority(config(0)), 0u);
    EXPECT_TRUE(log.contains(" <E> Failed to open graph environment during switch graph env\n"));
}

TEST_F(GraphEnvs, ReopenOpensEveryEnvironmentWithoutAHandle) {
    // Neither the default nor a new record has an engine environment yet.
    registry.closeDefaultEnv(router);
    // acquireEnv takes no router and only makes the record, so its handle is still 0. With the
    // default closed above, the 0 from getEnv can't be hiding a fallback either.
    const uint32_t id = registry.acquireEnv(config(150));
    ASSERT_NE(id, 0u);
    EXPECT_EQ(registry.getEnv(id), 0u);
    // Gives an engine environment to records whose handle is 0; the id handed out before stays
    // valid and now resolves to a live handle.
    ASSERT_EQ(registry.reopenEnvs(router), 0u);
    EXPECT_TRUE(engineKnows(registry.getEnv(id)));
    registry.releaseEnv(router, id);
}

} // namespace
