/*
 * Drives context, graph and signal objects, and the registries that hand out their handles, by
 * direct calls, then compares returned statuses, setting slots and logged lines. Settings live in
 * numbered slots, each with a typed value, a status (unset, default or override) and a mark. An
 * ApiLogCapture declared in a test gathers what the later calls log. Many expectations rest on
 * state left by the lines above them, so the statements of a test can't be reordered freely. The
 * guard and timeout tests also involve real threads, where joining or releasing comes before the
 * shared result is read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "nyra/NyraError.h"
#include "nyra/lumo/object/DeviceRecord.h"
#include "nyra/lumo/object/GraphRegistry.h"
#include "nyra/lumo/object/GraphSettings.h"
#include "nyra/lumo/object/LumoContext.h"
#include "nyra/lumo/object/SignalObject.h"
#include "support/api_log_capture.h"

using namespace nyra::lumo::object;
namespace gs = graph_setting;

TEST(LumoContext, DefaultsAndPriorityValidation) {
    LumoContext c;
    EXPECT_EQ(c.settings.getUint32(context_setting::kPriority), 100u);
    EXPECT_EQ(c.settings.getStatus(context_setting::kPriority), nyra::kSettingDefault);
    EXPECT_EQ(c.getPriority(), 100u);
    EXPECT_EQ(c.getMemoryLimitHint(), 0u);
    EXPECT_FALSE(c.isPersistentBinary());
    for (uint32_t slot = 0; slot < context_setting::kCount; ++slot)
        EXPECT_EQ(c.settings.getStatus(slot), nyra::kSettingDefault) << slot;

    // The slot stores 120 as an override, yet getPriority answers 0x7fffffff for it. A reader of
    // the raw slot therefore sees a number that the getter does not accept.
    c.setPriority(120);
    EXPECT_EQ(c.settings.getUint32(context_setting::kPriority), 120u);
    EXPECT_EQ(c.settings.getStatus(context_setting::kPriority), nyra::kSettingOverride);
    EXPECT_EQ(c.getPriority(), 0x7fffffffu);
}

TEST(LumoContext, CanAddGraphChecksInvalidFirst) {
    support::ApiLogCapture log;
    LumoContext c;
    EXPECT_EQ(c.canAddGraph(5), 0u);
    // A context made from a binary is closed to new graphs, whatever handle is passed; the 5 is
    // only echoed in log text.
    c.settings.setBool(context_setting::kCreatedFromBinary, true, nyra::kSettingOverride, nyra::kKeepMark);
    EXPECT_EQ(c.canAddGraph(5), NYRA_GRAPH_ERROR_ABORTED);
    EXPECT_TRUE(log.contains(" <E> Unable to add graph, a deserialized context cannot be modified\n"));
    // The binary flag is still set here, so the changed status proves that the invalid check runs
    // before the binary one.
    c.markInvalid();
    // Without clearing, the exact comparison with all() below would also see the earlier refusal
    // line.
    log.clear();
    EXPECT_EQ(c.canAddGraph(5), NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION);
    EXPECT_EQ(log.all(), " <E> context 5 is invalid\n");
}

TEST(LumoContext, StateWordsAndLists) {
    LumoContext c;
    // The result tells whether a free was already running: false means this caller has claimed it,
    // true means somebody else did. Clearing the flag lets the next caller claim it again.
    EXPECT_FALSE(c.tryBeginFree());
    EXPECT_TRUE(c.tryBeginFree());
    c.clearFreeInProgress();
    EXPECT_FALSE(c.tryBeginFree());

    // startCreate reports whether an abort came first. On a fresh context it answers false and
    // moves the state to 1; after requestCreateAbort it answers true, so creation can stop before
    // it begins.
    EXPECT_FALSE(c.startCreate()) << "no abort before";
    EXPECT_EQ(c.createAbortState.load(), 1u);
    LumoContext aborted;
    EXPECT_EQ(aborted.requestCreateAbort(), 0u);
    EXPECT_TRUE(aborted.startCreate());

    const uint32_t handles[] = {7, 3, 7};
    c.addMemHandles(3, handles);
    // A count of 0 appends nothing even with a usable array. The list keeps order and repeats, so
    // 7 stays in twice.
    c.addMemHandles(0, handles);
    EXPECT_EQ(c.getMemHandles(), (std::vector<uint32_t>{7, 3, 7}));

    c.setDeviceKeys({{1, 2, 3}});
    EXPECT_TRUE(c.hasDeviceKey(1, 2, 3));
    EXPECT_FALSE(c.hasDeviceKey(1, 2, 4));
    EXPECT_FALSE(c.hasDeviceKey(0, 2, 3));
    // Passes the context's own list back to its setter; the one key must survive being source and
    // target at once.
    c.setDeviceKeys(c.deviceKeys);
    EXPECT_EQ(c.getDeviceKeys().size(), 1u);

    // The second argument ends up in segmentsB and the third in segmentsA, both in call order. The
    // flag chooses between two separate records, so the one for true stays empty.
    c.addSegmentInfo(9, 1, 2, false);
    c.addSegmentInfo(9, 3, 4, false);
    EXPECT_EQ(c.securityInfo(false).segmentsA.at(9), (std::vector<uint64_t>{2, 4}));
    EXPECT_EQ(c.securityInfo(false).segmentsB.at(9), (std::vector<uint64_t>{1, 3}));
    EXPECT_TRUE(c.securityInfo(true).segmentsA.empty());
}

TEST(ContextRegistry, AddLookupAndTheTeardownView) {
    ContextRegistry r;
    uint32_t h = 0;
    const ContextAddResult made = r.add(&h);
    ASSERT_TRUE(made.found);
    EXPECT_EQ(made.handle, 1u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(r.lookup(1).first, made.context);
    EXPECT_FALSE(r.lookup(2).second);
    EXPECT_FALSE(r.lookup(0).second);
    // Cut to 32 bits this value would be 1, the live handle, so the range has to be checked before
    // narrowing.
    EXPECT_FALSE(r.lookup(0x100000001ull).second) << "handles beyond 32 bits name no context";

    // Graph handles come back sorted and without repeats: adding 4, 2, 4 yields {2, 4}, unlike the
    // memory handles of a context.
    made.context->addGraphHandle(4);
    made.context->addGraphHandle(2);
    made.context->addGraphHandle(4);
    made.context->setDeviceKeys({{0, 1, 0}});
    // The same registry seen through its base interface, which addresses contexts by handle alone;
    // changes made through made.context show up here.
    nyra::lumo::ContextObjects &view = r;
    EXPECT_EQ(view.graphHandles(1), (std::vector<uint32_t>{2, 4}));
    EXPECT_FALSE(view.ownsDevice(1));
    // Holding a device key does not make the context an owner; ownsDevice follows this setting.
    made.context->settings.setBool(context_setting::kOwnsDefaultDevice, true, nyra::kSettingOverride, nyra::kKeepMark);
    EXPECT_TRUE(view.ownsDevice(1));
    view.markInvalid(1);
    EXPECT_TRUE(view.isInvalid(1));
    view.clearDeviceKeys(1);
    EXPECT_TRUE(view.deviceKeys(1).empty());
    view.remove(1);
    EXPECT_EQ(view.size(), 0u);
}

TEST(LumoGraph, DefaultSettingsAndMarks) {
    LumoGraph g("net", 3, 0, 0);
    EXPECT_EQ(g.name, "net");
    EXPECT_EQ(g.settings.getUint32(gs::kPriority), 100u);
    EXPECT_EQ(g.settings.getStatus(gs::kPriority), nyra::kSettingDefault);
    EXPECT_TRUE(g.isEnabled());
    EXPECT_EQ(g.settings.getStatus(27), nyra::kSettingUnset);
    EXPECT_EQ(g.settings.getUint64(44), 1001u);
    EXPECT_EQ(g.settings.getUint32(35), 4194304u);
    for (uint32_t slot = 0; slot < gs::kCount; ++slot) {
        // These slots start marked. On a finalized graph marks decide which options applyAll still
        // sends, so a change here alters what reaches the engine after finalization.
        const bool marked = slot == 21 || slot == 22 || slot == 25 || slot == 34 || slot == 52;
        EXPECT_EQ(g.settings.getMark(slot), marked ? 1u : 0u) << slot;
    }
    // getPriority translates the stored number to a scale that runs the other way: 100 gives 192
    // and 150 gives 189. getApiPriority returns the number as it was set.
    EXPECT_EQ(g.getPriority(), 192u);
    g.setPriority(150);
    EXPECT_EQ(g.getPriority(), 189u);
    EXPECT_EQ(g.getApiPriority(), 150u);
    // The initial hash counts as not set, whereas the "none" hash, checked in StateChecks, counts
    // as set.
    EXPECT_EQ(g.quantParamsHash, kQuantHashInitial);
    EXPECT_FALSE(g.isQuantParamsHashSet());
}

namespace {

// Checks every slot of a fresh table against a model written as "slot:type value" words: b bool, u 32-bit,
// w 64-bit, "-" for a slot that starts unset. A read in the wrong type logs, so a clean log pins the type.
template <typename Table> void expectFreshSlots(const Table &table, const std::string &model) {
    support::ApiLogCapture log;
    std::istringstream words(model);
    std::string word;
    uint32_t count = 0;
    while (words >> word) {
        // stoul stops at the colon, so "25:u100" gives slot 25; the part after the colon is
        // "u100", a type letter followed by the value.
        const uint32_t slot = static_cast<uint32_t>(std::stoul(word));
        const std::string fact = word.substr(word.find(':') + 1);
        // Comparing with a running count makes a skipped or repeated slot fail at once. A failed
        // ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(slot, count++) << "the model lists every slot in order";
        if (fact == "-") {
            EXPECT_EQ(table.getStatus(slot), nyra::kSettingUnset) << slot;
            // An unset slot has no default to compare, so no getter is called on it.
            continue;
        }
        EXPECT_EQ(table.getStatus(slot), nyra::kSettingDefault) << slot;
        const uint64_t value = std::stoull(fact.substr(1));
        switch (fact[0]) {
        case 'b':
            EXPECT_EQ(table.getBool(slot), value != 0) << slot;
            break;
        case 'u':
            EXPECT_EQ(table.getUint32(slot), value) << slot;
            break;
        // Takes the 64-bit slots, for example "44:w1001".
        default:
            EXPECT_EQ(table.getUint64(slot), value) << slot;
            break;
        }
    }
    // Catches a model that ends early, such as when a slot is added to the table but not to the
    // string.
    EXPECT_EQ(count, Table::size());
    EXPECT_FALSE(log.contains("<E>")) << "a slot read in a type it does not hold";
}

} // namespace

TEST(SettingsFamilies, FreshObjectsHoldTheirDefaultsInTheirTypes) {
    const LumoGraph g;
    expectFreshSlots(g.settings, "0:b0 1:b0 2:u0 3:b0 4:b0 5:b0 6:b1 7:b0 8:u0 9:u0 10:b0 11:b0 12:b0 13:b1 14:b0 "
                                 "15:b0 16:u0 17:b0 18:b0 19:- 20:- 21:b0 22:b0 23:- 24:- 25:u100 26:- 27:- "
                                 "28:u2048 29:b0 30:b0 31:- 32:- 33:- 34:b0 35:u4194304 36:u0 37:u0 38:- 39:- 40:- "
                                 "41:- 42:- 43:w0 44:w1001 45:u1 46:b0 47:b0 48:- 49:- 50:- 51:- 52:u0");
    LumoContext c;
    // No context slot starts unset, unlike the graph table. A graph slot that inherits from a
    // context therefore finds at least a default when a context is given.
    expectFreshSlots(c.settings, "0:b0 1:b0 2:w0 3:b0 4:b0 5:b0 6:b0 7:b0 8:u100 9:b0 10:w0 11:w0 12:b0 13:b0 "
                                 "14:b0 15:b0 16:u0 17:b0 18:b0");
    const nyra::DeviceRecord d;
    expectFreshSlots(d.settings, "0:u0 1:u0 2:u0 3:- 4:- 5:- 6:u0 7:- 8:- 9:u0 10:-");
}

TEST(SettingsFamilies, GraphSlotsInheritFromTheirContextAndDeviceSlots) {
    // (context slot, device slot) of every graph slot with an option rule; 19 and 11 stand for none.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> expected{{8, {19, 11}}};
    // Gives 20 to 52 the pair for none first, then the lines below replace those that do inherit.
    // The whole maps are compared, so a slot missing here, such as 5, must have no rule at all.
    for (uint32_t slot = 20; slot <= 52; ++slot)
        expected[slot] = {19, 11};
    expected[20] = {19, 3};
    expected[21] = {7, 11};
    expected[23] = {19, 6};
    expected[24] = {19, 5};
    expected[25] = {8, 11};
    expected[26] = {19, 4};
    expected[31] = {19, 7};
    expected[32] = {19, 8};
    expected[33] = {19, 9};
    // Three graph slots share device slot 10, so one device value feeds them all.
    expected[35] = expected[36] = expected[37] = {19, 10};
    expected[38] = {9, 11};
    expected[51] = {18, 11};
    EXPECT_EQ(graphSlotMap(), expected);
}

TEST(LumoGraph, StateChecks) {
    support::ApiLogCapture log;
    LumoGraph g("g", 1, 0, 0);
    g.setEnabled(false);
    // A disabled graph refuses the request: the flag stays false and a log line tells why.
    g.setLoadRequested(true);
    EXPECT_FALSE(g.isLoadRequested());
    EXPECT_TRUE(log.contains("Unable to set load to true, setting it to false"));

    // The graph is now both finalized and empty, and the empty check answers first. Once a node is
    // named, the same call reports the finalized state instead.
    g.settings.setBool(gs::kFinalized, true, nyra::kSettingOverride, nyra::kKeepMark);
    EXPECT_EQ(g.checkFinalizeAllowed(), NYRA_GRAPH_ERROR_FINALIZE_FAILED) << "no node before the finalized check";
    g.setNodeName(1, "conv");
    EXPECT_EQ(g.checkFinalizeAllowed(), NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(g.checkAddNodeAllowed(), NYRA_GRAPH_ERROR_ABORTED);
    // Being invalid outranks being finalized, so the status of checkAddNodeAllowed changes
    // although the finalized flag is still set.
    g.markInvalid();
    EXPECT_EQ(g.checkAddNodeAllowed(), NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION);
    EXPECT_EQ(g.name, "g") << "restart recovery leaves the name to its readers";

    EXPECT_EQ(g.setNuqQuantParamsHash(false), NYRA_COMMON_ERROR_GENERAL);
    EXPECT_EQ(g.setNuqQuantParamsHash(true), 0u);
    EXPECT_EQ(g.quantParamsHash, kQuantHashNuq);
    g.setNoneQuantParamsHash();
    EXPECT_EQ(g.quantParamsHash, kQuantHashNone);
    EXPECT_TRUE(g.isQuantParamsHashSet());

    // The setter remembers the handle it replaces, so after 10 and then 20 a restore brings back
    // 10.
    g.setEngineGraphHandle(10);
    g.setEngineGraphHandle(20);
    g.restoreEngineGraphHandle();
    EXPECT_EQ(g.getEngineGraphHandle(), 10u);
}

TEST(LumoGraph, BindingsCopyEveryDefinitionPerKey) {
    LumoGraph g;
    LumoTensor in, out;
    in.description.v1.id = 1;
    out.description.v1.id = 2;
    g.inputs = {&in};
    g.outputs = {&out};
    // Zero keys still produce one set, under key 0. Asking for 3 leaves exactly keys 0 to 2, not
    // four sets, each holding every input and output definition.
    g.initBindings(0);
    ASSERT_EQ(g.inputBindings.size(), 1u);
    EXPECT_EQ(g.inputBindings.at(0)[0].v1.id, 1u);
    g.initBindings(3);
    EXPECT_EQ(g.outputBindings.size(), 3u);
    EXPECT_EQ(g.outputBindings.at(2)[0].v1.id, 2u);
}

TEST(GraphRegistry, NamesHandlesAndIds) {
    support::ApiLogCapture log;
    GraphRegistry r;
    // createGraph accepts repeated and empty names; uniqueness is left to checkDuplicateName,
    // which the caller runs first.
    const GraphCreateResult a = r.createGraph(0, "net", 0);
    const GraphCreateResult b = r.createGraph(0, "", 0);
    const GraphCreateResult c = r.createGraph(0, "net", 0);
    ASSERT_TRUE(a.found && b.found && c.found);
    // The registry compares names only within the handles passed in, so the caller decides which
    // graphs belong to one context.
    const std::set<uint32_t> contextA{a.handle, b.handle};
    EXPECT_EQ(r.checkDuplicateName(contextA, "net"), NYRA_GRAPH_ERROR_INVALID_NAME);
    EXPECT_TRUE(log.contains(" <E> Graph name is a duplicate. Aborting creation of graph net\n"));
    EXPECT_EQ(r.checkDuplicateName(contextA, ""), NYRA_GRAPH_ERROR_INVALID_NAME) << "empty equals empty";
    EXPECT_EQ(r.checkDuplicateName({c.handle}, "other"), 0u);
    EXPECT_EQ(r.checkDuplicateName({}, "net"), 0u) << "the same name in another context";

    // Only this graph is marked as restored. The other handle is valid but adds no id, whereas an
    // unknown handle such as 99 fails the call.
    a.graph->engineGraphId = 11;
    a.graph->settings.setBool(gs::kRestored, true, nyra::kSettingOverride, nyra::kKeepMark);
    std::vector<uint64_t> ids;
    EXPECT_EQ(r.collectEngineGraphIds({a.handle, b.handle}, ids), 0u);
    EXPECT_EQ(ids, (std::vector<uint64_t>{11}));
    EXPECT_EQ(r.collectEngineGraphIds({a.handle, 99}, ids), NYRA_GRAPH_ERROR_INVALID_ARGUMENT);

    EXPECT_EQ(r.removeGraph(b.handle), 0u);
    EXPECT_EQ(r.removeGraph(b.handle), NYRA_GRAPH_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains(" <E> Unable to delete non-existent graph handle 2\n"));
    // Handle 2 was freed above and comes back in place of a new number, so a stored handle may
    // later name a different graph.
    EXPECT_EQ(r.createGraph(0, "again", 0).handle, b.handle) << "a released handle is reused first";
}

TEST(GraphExecutionGuard, HandsOutKeysThenBlocks) {
    GraphExecutionGuard pool(2);
    EXPECT_EQ(pool.acquireKey(), 0u);
    EXPECT_EQ(pool.acquireKey(), 1u);
    // Keys are 0 and 1, so -1 can only mean that the waiter has received nothing yet.
    std::atomic<int> got{-1};
    std::thread waiter([&] { got = static_cast<int>(pool.acquireKey()); });
    // Gives the waiter time to block. A slow start cannot break the check, since got stays at -1
    // either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(got.load(), -1) << "both keys are out";
    pool.releaseKey(1);
    waiter.join();
    EXPECT_EQ(got.load(), 1);

    // Key 0 was never released and the waiter ended while holding key 1, so this thread finds none
    // free until the reset.
    std::thread afterReset([&] { got = static_cast<int>(pool.acquireKey()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pool.reset();
    afterReset.join();
    EXPECT_EQ(got.load(), 0) << "a reset starts the keys again and wakes the waiter";

    // The last constructor argument sizes the pool; 0 creates no guard at all, so users of
    // executionGuard must allow for null.
    LumoGraph withPool("q", 1, 0, 2);
    ASSERT_NE(withPool.executionGuard, nullptr);
    EXPECT_EQ(withPool.executionGuard->maximum(), 2u);
    EXPECT_EQ(LumoGraph("q", 1, 0, 0).executionGuard, nullptr);
}

namespace {

std::atomic<int> timeoutRuns{0};
nyra::lumo::object::SignalObject *timeoutSignal = nullptr;

// The thread body gets no useful argument, hence the file-level signal pointer. Counting after
// timedTrigger returns means the counter shows a finished wait, not merely a started thread.
void timeoutBody(void *) {
    timeoutSignal->timedTrigger();
    ++timeoutRuns;
}

} // namespace

TEST(SignalObject, ConfigurationBindingAndRelease) {
    support::ApiLogCapture log;
    SignalObject s(3);
    EXPECT_EQ(s.getOption(), kSignalOptionNone);
    EXPECT_EQ(s.setConfig(nullptr), NYRA_SIGNAL_ERROR_INVALID_ARGUMENT);
    const SignalConfig abort{kSignalOptionAbort, 0, 0};
    // Configuration lists end with a null pointer instead of carrying a length.
    const SignalConfig *list[] = {&abort, nullptr};
    EXPECT_EQ(s.setConfig(list), 0u);
    EXPECT_EQ(s.timedTrigger(), NYRA_SIGNAL_ERROR_INCOMPATIBLE_SIGNAL_TYPE);
    EXPECT_EQ(s.checkTrigger(), NYRA_SIGNAL_ERROR_SIGNAL_IDLE);
    EXPECT_EQ(s.release(), NYRA_SIGNAL_ERROR_SIGNAL_IDLE);
    EXPECT_TRUE(log.contains(" <E> Failed to release signal, not in use\n"));

    LumoGraph g;
    ASSERT_EQ(s.bindToGraph(&g), 0u);
    EXPECT_EQ(g.getExecuteStatus(), 0x7fffffffu);
    EXPECT_EQ(s.checkTrigger(), 0u);
    const SignalConfig timeout{kSignalOptionTimeout, 0, 50};
    const SignalConfig *other[] = {&timeout, nullptr};
    EXPECT_EQ(s.setConfig(other), NYRA_SIGNAL_ERROR_SIGNAL_IN_USE);
    EXPECT_EQ(s.getOption(), kSignalOptionAbort) << "a signal in use keeps its configuration";
    EXPECT_EQ(s.bindToGraph(&g), NYRA_SIGNAL_ERROR_SIGNAL_IN_USE);
    EXPECT_EQ(s.tryGetControl(), NYRA_SIGNAL_ERROR_SIGNAL_IN_USE);
    // Acts as an abort raised during the binding. Release has to clear it, or the graph would
    // carry the abort beyond this signal's use.
    g.abortFlag = 1;
    EXPECT_EQ(s.release(), 0u);
    EXPECT_EQ(g.abortFlag.load(), 0u);
    EXPECT_EQ(s.getBoundGraph(), nullptr);

    // The signal is free again here, so the refusal comes from the option value and not from the
    // signal being in use.
    const SignalConfig unknown{7, 0, 0};
    const SignalConfig *bad[] = {&unknown, nullptr};
    EXPECT_EQ(s.setConfig(bad), NYRA_SIGNAL_ERROR_INVALID_ARGUMENT);
}

TEST(SignalObject, FailedTimeoutBindingLeavesTheSignalFree) {
    support::ApiLogCapture log;
    SignalObject s(1);
    const SignalConfig timeout{kSignalOptionTimeout, 0, 1000};
    const SignalConfig *list[] = {&timeout, nullptr};
    ASSERT_EQ(s.setConfig(list), 0u);
    LumoGraph g;
    // Any recognisable value would do: a failed binding must leave the graph's status as it found
    // it. No thread body was set, so binding a timeout signal cannot succeed.
    g.setExecuteStatus(5);
    EXPECT_EQ(s.bindToGraph(&g), NYRA_SIGNAL_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains(" <E> Invalid argument: timeout function pointer can't be null\n"));
    EXPECT_FALSE(s.isInUse());
    EXPECT_EQ(s.getBoundGraph(), nullptr);
    EXPECT_EQ(g.getExecuteStatus(), 5u);
    EXPECT_EQ(s.tryGetControl(), 0u) << "the signal can be taken again";
}

TEST(SignalObject, TimeoutThreadIsWokenByRelease) {
    SignalObject s(1);
    const SignalConfig timeout{kSignalOptionTimeout, 0, 60u * 1000u * 1000u};
    const SignalConfig *list[] = {&timeout, nullptr};
    ASSERT_EQ(s.setConfig(list), 0u);
    // Both globals must be ready before bindToGraph, because the thread body reads the pointer.
    timeoutSignal = &s;
    timeoutRuns = 0;
    s.setThreadBody(&timeoutBody, 1);
    LumoGraph g;
    ASSERT_EQ(s.bindToGraph(&g), 0u);
    uint32_t option = 0, micros = 0;
    // Returns the timeout itself in microseconds, 60,000,000 here, and not a status.
    EXPECT_EQ(s.getTimeoutConfig(&option, &micros), 60u * 1000u * 1000u);
    EXPECT_EQ(option, kSignalOptionTimeout);
    // Release wakes the waiting body and returns after it has finished; otherwise the count of 1
    // read next would be a race.
    EXPECT_EQ(s.release(), 0u) << "returns long before the minute is up";
    EXPECT_EQ(timeoutRuns.load(), 1);
}
