// The answers this build gives without calling the engine: refusals with their log line, silent answers,
// capability gates, the custom configuration option ids and the unsupported-option record.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "log/ApiLog.h"
#include "nyra/lumo/router/Router.h"
#include "support/api_log_capture.h"

namespace {

using nyra::Status;
using nyra::lumo::CustomConfigOption;
using nyra::lumo::RouterKestrel;

// One row of the refusal table. The lambda in `call` brings methods with different signatures and
// return types to the single form Status(RouterKestrel &), so one loop can drive them all.
struct Refusal {
    // Feeds only the failure trace, so it can be reworded without changing what is checked.
    const char *name;
    std::function<Status(RouterKestrel &)> call;
    Status result;
    // It is compared as a whole string, so the leading space, the bracketed letter and the closing
    // newline all count.
    const char *line; // exactly one line, at the level the letter names
};

// Each row is called three times on the same router: twice with the exact status and line
// compared, then once with the log limited to errors. The level letter in the expected text
// therefore has to agree with the level the router really logs at, not just with the characters it
// prints.
TEST(RouterFixedAnswers, RefusalsLogTheirLineAndGiveTheirStatusEveryTime) {
    // The level and the status vary independently, so neither can be derived from the other.
    // "performance estimates" logs an error and still returns 0, while "multi-core" returns 1000
    // with only a verbose line. The result is not a status in every row either: the 1 of
    // "finalize-time core count" is the number of cores fallen back to, and the 0 of "subgraph
    // support" is the answer no.
    const Refusal cases[] = {
        {"graph prepare", [](RouterKestrel &r) { return r.refuseGraphPrepare(); }, 1000,
         " <E> NonRPC cannot construct graph as it does not support graph prepare\n"},
        {"on-device prepare", [](RouterKestrel &r) { return r.refuseOnDevicePrepare(); }, 1000,
         " <E> On device prepare for non-rpc usecase is not supported.\n"},
        {"performance estimates", [](RouterKestrel &r) { return r.performanceEstimatesUnsupported(); }, 0,
         " <E> Performance Estimates not supported.\n"},
        {"updatable tensors", [](RouterKestrel &r) { return r.updatableTensorsUnsupported(); }, 0,
         " <V> Updatable tensors not supported.\n"},
        {"weight sharing", [](RouterKestrel &r) { return r.weightSharingUnavailable(); }, 1000,
         " <E> Weight sharing is unavailable\n"},
        {"file I/O stream", [](RouterKestrel &r) { return r.setFileIoStreamUnsupported(); }, 1000,
         " <E> Setting file I/O stream is not supported on this platform.\n"},
        {"prepare execution environment", [](RouterKestrel &r) { return r.prepareExecutionEnvironmentUnsupported(); },
         1000, " <E> NyraGraph Prepare Execution Environment is not supported\n"},
        {"release execution environment", [](RouterKestrel &r) { return r.releaseExecutionEnvironmentUnsupported(); },
         1000, " <E> NyraGraph Release Execution Environment is not supported\n"},
        {"subgraph support", [](RouterKestrel &r) { return static_cast<Status>(r.isSubgraphSupported()); }, 0,
         " <E> Kestrel does not support subgraphs\n"},
        {"subgraph mapping", [](RouterKestrel &r) { return r.mapSubgraphUnsupported(); }, 1000,
         " <E> Kestrel does not support subgraphs. Cannot map NYRA and Kestrel Graphs\n"},
        {"subgraph unmapping",
         [](RouterKestrel &r) {
             // This row takes nothing from the call itself. The lambda supplies the 0 that is
             // compared later, so here only the logged line tests the router.
             r.unmapSubgraphUnsupported();
             return Status{0};
         },
         0, " <E> Kestrel does not support subgraphs. Cannot unmap NYRA and Kestrel Graphs\n"},
        {"memory registration", [](RouterKestrel &r) { return r.memApisUnsupported(); }, 1000,
         " <E> NyraMem APIs are not supported\n"},
        {"multi-core abort", [](RouterKestrel &r) { return r.multicoreAbortUnsupported(); }, 1000,
         " <E> Multicore Abort currently not supported\n"},
        {"VDSP state check", [](RouterKestrel &r) { return r.vdspStateCheckUnsupported(); }, 1000,
         " <E> VDSP state / connection check not supported\n"},
        {"platform termination", [](RouterKestrel &r) { return r.platformTerminateForSsrUnsupported(); }, 1000,
         " <E> platform termination for SSR not supported\n"},
        {"platform re-initialisation", [](RouterKestrel &r) { return r.platformReinitForSsrUnsupported(); }, 1000,
         " <E> platform reinit for SSR not supported\n"},
        {"VA unreserve", [](RouterKestrel &r) { return r.vaUnreserveUnsupported(); }, 1000,
         " <E> VA reservation not supported, hence cannot unreserve\n"},
        {"multi-core", [](RouterKestrel &r) { return r.multicoreUnavailable(); }, 1000,
         " <V> Multicore support is unavailable\n"},
        {"finalize-time core count", [](RouterKestrel &r) { return Status{r.finalizeNumCores()}; }, 1,
         " <E> Number of cores custom graph config is not supported. Defaulting to 1 core.\n"},
        {"load prepare", [](RouterKestrel &r) { return r.tryLoadPrepare(); }, 0,
         " <V> RouterKestrel tryLoadPrepare Disabled\n"},
        {"unload prepare", [](RouterKestrel &r) { return r.tryUnLoadPrepare(); }, 0,
         " <V> RouterKestrel tryUnLoadPrepare Disabled\n"},
    };
    // One router serves all rows and rounds, so an answer that changed because of an earlier call
    // would show up as a mismatch.
    RouterKestrel router;
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        // The second round catches a line that is logged only the first time: its capture would
        // then be empty and differ from the one-element vector.
        for (int round = 0; round < 2; ++round) {
            // Built anew in each round because captured lines accumulate. A capture shared by both
            // rounds would hold two lines in the second one, and the comparison expects exactly
            // one.
            support::ApiLogCapture log;
            EXPECT_EQ(c.call(router), c.result);
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
        }
        // The line's level: an error line is kept at the error level, a verbose one is not.
        support::ApiLogCapture log;
        // Set after the capture exists and before the call it is meant to filter. Nothing in this
        // test raises the level again, yet later rows expect their verbose lines in full, so the
        // loop relies on the capture object to bring the level back between rows.
        nyra::setMaxLogLevel(nyra::kApiLogError);
        (void)c.call(router);
        // Only the number of lines matters here, as the text was compared in the rounds above. The
        // test for 0 ties the match to the start of the string: " <V> Multicore support is
        // unavailable\n" is found at 0 and must leave no line, while for " <E> Weight sharing is
        // unavailable\n" find returns npos and one line must remain.
        EXPECT_EQ(log.lines().size(), std::string(c.line).find(" <V> ") == 0 ? 0u : 1u);
    }
}

// Covers the overload that takes a pointer to the handle. It gives the same status as the one
// without arguments, but also writes through the pointer, so a caller never goes on with an old
// handle value after the refusal.
TEST(RouterFixedAnswers, TheMemoryRefusalVariantClearsTheCallersHandle) {
    RouterKestrel router;
    support::ApiLogCapture log;
    // Any nonzero start value would do. It makes the later zero proof that the call wrote it.
    uint64_t handle = 77;
    EXPECT_EQ(router.memApisUnsupported(&handle), 1000u);
    EXPECT_EQ(handle, 0u);
    // A null pointer is accepted: the write is skipped, while the status and the log line stay the
    // same.
    EXPECT_EQ(router.memApisUnsupported(nullptr), 1000u);
    // One line for each of the two calls, which shows that the null case is logged too.
    EXPECT_EQ(log.lines().size(), 2u);
}

// Rows are called twice each under a single capture, and the log is examined once at the end. A
// new method that answers without logging belongs in this table; one that logs belongs in the
// refusal table, where its text is compared.
TEST(RouterFixedAnswers, SilentAnswersLogNothing) {
    // Local counterpart of the refusal row without a log line, since the expected log is the same
    // for the whole table: empty.
    struct Case {
        const char *name;
        // The 64-bit return type is wide enough for the statuses, yes/no answers and 64-bit
        // results alike. A bool converts to 0 or 1, which is why the capability rows expect those
        // numbers.
        std::function<uint64_t(RouterKestrel &)> call;
        uint64_t result;
    };
    // The rows run in three blocks by expected value: 1000 for refusals, then 0, then 1. What 0
    // means depends on the method: success for a hook, no for an is...Supported question, and a
    // null pointer for defaultDeviceConfigs, whose lambda compares with nullptr first. In the last
    // block 1 is a yes. A capability that gets switched on has to move from expecting 0 to
    // expecting 1.
    const Case cases[] = {
        {"returnsNotSupported", [](RouterKestrel &r) { return r.returnsNotSupported(); }, 1000},
        {"applyAdapterUnsupportedA", [](RouterKestrel &r) { return r.applyAdapterUnsupportedA(); }, 1000},
        {"applyAdapterUnsupportedB", [](RouterKestrel &r) { return r.applyAdapterUnsupportedB(); }, 1000},
        {"adapterPatchSizeUnsupported", [](RouterKestrel &r) { return r.adapterPatchSizeUnsupported(); }, 1000},
        {"adapterSectionUnsupportedA", [](RouterKestrel &r) { return r.adapterSectionUnsupportedA(); }, 1000},
        {"adapterSectionUnsupportedB", [](RouterKestrel &r) { return r.adapterSectionUnsupportedB(); }, 1000},
        {"sectionUnsupportedC", [](RouterKestrel &r) { return r.sectionUnsupportedC(); }, 1000},
        {"sectionUnsupportedD", [](RouterKestrel &r) { return r.sectionUnsupportedD(); }, 1000},
        {"getQuantParamsHashUnsupported", [](RouterKestrel &r) { return r.getQuantParamsHashUnsupported(); }, 1000},
        {"refinalizeUnsupportedA", [](RouterKestrel &r) { return r.refinalizeUnsupportedA(); }, 1000},
        {"refinalizeUnsupportedB", [](RouterKestrel &r) { return r.refinalizeUnsupportedB(); }, 1000},
        {"contextFreeUnsupportedStep", [](RouterKestrel &r) { return r.contextFreeUnsupportedStep(); }, 1000},
        {"graphSwitchUnsupported", [](RouterKestrel &r) { return r.graphSwitchUnsupported(); }, 1000},
        {"graphReloadUnsupported", [](RouterKestrel &r) { return r.graphReloadUnsupported(); }, 1000},
        {"contextCreateFromBinaryUnsupportedStep",
         [](RouterKestrel &r) { return r.contextCreateFromBinaryUnsupportedStep(); }, 1000},
        {"sharedResourceSetupUnsupported", [](RouterKestrel &r) { return r.sharedResourceSetupUnsupported(); }, 1000},
        {"multicoreDeviceKeyUnsupported", [](RouterKestrel &r) { return r.multicoreDeviceKeyUnsupported(); }, 1000},
        {"isGraphSwitchSupported", [](RouterKestrel &r) { return r.isGraphSwitchSupported(); }, 0},
        {"supportedOpsStub", [](RouterKestrel &r) { return r.supportedOpsStub(); }, 0},
        {"contextCreateStep", [](RouterKestrel &r) { return r.contextCreateStep(); }, 0},
        {"contextFreeStep", [](RouterKestrel &r) { return r.contextFreeStep(); }, 0},
        {"executeHook", [](RouterKestrel &r) { return r.executeHook(); }, 0},
        {"deviceCreateHook", [](RouterKestrel &r) { return r.deviceCreateHook(); }, 0},
        {"deviceFreeHook", [](RouterKestrel &r) { return r.deviceFreeHook(); }, 0},
        {"deviceConfigHook", [](RouterKestrel &r) { return r.deviceConfigHook(); }, 0},
        {"profileCreateHook", [](RouterKestrel &r) { return r.profileCreateHook(); }, 0},
        {"profileFreeHook", [](RouterKestrel &r) { return r.profileFreeHook(); }, 0},
        {"defaultDeviceSettingsHook", [](RouterKestrel &r) { return r.defaultDeviceSettingsHook(); }, 0},
        {"traceLoggerSetupHook", [](RouterKestrel &r) { return r.traceLoggerSetupHook(); }, 0},
        {"cleanupDeviceTransport", [](RouterKestrel &r) { return r.cleanupDeviceTransport(); }, 0},
        {"defaultDeviceConfigs", [](RouterKestrel &r) { return uint64_t{r.defaultDeviceConfigs() != nullptr}; }, 0},
        {"signalHook", [](RouterKestrel &r) { return r.signalHook(); }, 0},
        {"memoryHook", [](RouterKestrel &r) { return r.memoryHook(); }, 0},
        {"returnsZero64", [](RouterKestrel &r) { return r.returnsZero64(); }, 0},
        {"noopSuccess", [](RouterKestrel &r) { return r.noopSuccess(); }, 0},
        {"setAdaptivePollingTime", [](RouterKestrel &r) { return r.setAdaptivePollingTime(); }, 0},
        {"terminateStubA", [](RouterKestrel &r) { return r.terminateStubA(); }, 0},
        {"terminateStubB", [](RouterKestrel &r) { return r.terminateStubB(); }, 0},
        {"returnsZeroB", [](RouterKestrel &r) { return r.returnsZeroB(); }, 0},
        {"initHook", [](RouterKestrel &r) { return r.initHook(); }, 0},
        {"setSsrCallback", [](RouterKestrel &r) { return r.setSsrCallback(nullptr); }, 0},
        {"isExtendedVtcmConfigSupported", [](RouterKestrel &r) { return r.isExtendedVtcmConfigSupported(); }, 0},
        {"isDeferredPreemptionSupported", [](RouterKestrel &r) { return r.isDeferredPreemptionSupported(); }, 0},
        {"isFinalizeConfigSupported", [](RouterKestrel &r) { return r.isFinalizeConfigSupported(); }, 0},
        {"isUpdateableConfigSupported", [](RouterKestrel &r) { return r.isUpdateableConfigSupported(); }, 0},
        {"returnsZero", [](RouterKestrel &r) { return r.returnsZero(); }, 0},
        {"isContextCreateFromListSupported", [](RouterKestrel &r) { return r.isContextCreateFromListSupported(); }, 0},
        {"isCreateFromBinaryListAsyncSupported",
         [](RouterKestrel &r) { return r.isCreateFromBinaryListAsyncSupported(); }, 0},
        {"isContextCapability217Supported", [](RouterKestrel &r) { return r.isContextCapability217Supported(); }, 0},
        {"isSharedResourceSupported", [](RouterKestrel &r) { return r.isSharedResourceSupported(); }, 0},
        {"isOpPackageTargetCpuSupported", [](RouterKestrel &r) { return r.isOpPackageTargetCpuSupported(); }, 1},
        {"returnsTrueA", [](RouterKestrel &r) { return r.returnsTrueA(); }, 1},
        {"returnsTrueB", [](RouterKestrel &r) { return r.returnsTrueB(); }, 1},
        {"isPerfInfrastructureSupported", [](RouterKestrel &r) { return r.isPerfInfrastructureSupported(); }, 1},
        {"isPlatformInfoSupported", [](RouterKestrel &r) { return r.isPlatformInfoSupported(); }, 1},
        {"isDeviceInfrastructureSupported", [](RouterKestrel &r) { return r.isDeviceInfrastructureSupported(); }, 1},
        {"isSignalSupported", [](RouterKestrel &r) { return r.isSignalSupported(); }, 1},
        {"isContextCreateSupported", [](RouterKestrel &r) { return r.isContextCreateSupported(); }, 1},
        {"isSpillFillGroupSupported", [](RouterKestrel &r) { return r.isSpillFillGroupSupported(); }, 1},
        {"isContextBinaryInfoSupported", [](RouterKestrel &r) { return r.isContextBinaryInfoSupported(); }, 1},
        {"isGraphCreateSupported", [](RouterKestrel &r) { return r.isGraphCreateSupported(); }, 1},
    };
    RouterKestrel router;
    // Has to exist before the first call, and stays alive over the whole loop so that a line from
    // any row is caught.
    support::ApiLogCapture log;
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(router), c.result) << c.name;
        // The repeat must give the same value, so no answer may depend on having been asked
        // before.
        EXPECT_EQ(c.call(router), c.result) << c.name << ", asked again";
    }
    // The check covers all rows together and cannot name the one that logged, so the captured text
    // is printed to help find it.
    EXPECT_TRUE(log.lines().empty()) << log.all();
}

// The mapping does not run backwards. OptimizationLevel and VtcmSizeMb both give 3, so an id alone
// does not tell which option was meant.
TEST(RouterFixedAnswers, CustomConfigurationOptionIds) {
    struct Case {
        CustomConfigOption option;
        uint32_t id;
    };
    // NumCores and FinalizeConfig are real enumerators but get the same 0x7fffffff as Undefined,
    // so a caller that sees this value cannot tell them apart. The ids also do not follow the
    // order of the rows: VtcmWindow gives 9 and FoldReluOff after it gives 4.
    const Case cases[] = {
        {CustomConfigOption::Undefined, 0x7fffffff},
        {CustomConfigOption::Optimization, 1},
        {CustomConfigOption::OptimizationLevel, 3},
        {CustomConfigOption::VtcmSizeMb, 3},
        {CustomConfigOption::VtcmWindow, 9},
        {CustomConfigOption::FoldReluOff, 4},
        {CustomConfigOption::ShortDepthConvOnTemlOff, 5},
        {CustomConfigOption::NumVexaThreads, 6},
        {CustomConfigOption::VtcmSizeBytes, 10},
        {CustomConfigOption::TemlOpBounding, 11},
        {CustomConfigOption::NumCores, 0x7fffffff},
        {CustomConfigOption::FinalizeConfig, 0x7fffffff},
    };
    // The number printed on failure is the option's own value, which still identifies the row
    // where several rows share an expected id.
    for (const Case &c : cases)
        EXPECT_EQ(RouterKestrel::customConfigOptionId(c.option), c.id) << static_cast<uint32_t>(c.option);
}

// Both functions are called on the class without a router, so their results cannot depend on any
// instance state.
TEST(RouterFixedAnswers, ConfigurationPassThroughAndUnsupportedOptionRecord) {
    int config = 5;
    // The addresses are compared, not the contents: the function must hand back the very pointer
    // it was given. That is why a plain int can stand in for a configuration.
    EXPECT_EQ(RouterKestrel::asLumoGraphConfig(&config), &config);
    // None of the four start values equals an expected one, so a field that the call left
    // untouched would fail its check.
    nyra::lumo::GraphOptionRecord record{1, 2, 3, 4};
    RouterKestrel::defaultGraphOptionRecord(record);
    EXPECT_EQ(record.status, 4003u);
    EXPECT_EQ(record.value, 0u);
    // The index is signed, and -1 cannot be confused with a real position, whereas 0 could.
    EXPECT_EQ(record.index, -1);
    EXPECT_EQ(record.reserved, 0u);
}

// Two separate predicates are asked about the same numbers, because their answers agree for most
// architectures and are easily taken for one rule.
TEST(RouterFixedAnswers, ArchitectureQuestions) {
    struct Case {
        uint32_t arch;
        bool not68or69, powerFeature;
    };
    // The row for 73 is what separates them: it is neither 68 nor 69, yet has no power feature.
    // The row for 66 shows that the power feature is not a plain lower limit either, since 66 has
    // it while 68, 69 and 73 do not, and 75 and 81 have it again.
    const Case cases[] = {{66, true, true},  {68, false, false}, {69, false, false},
                          {73, true, false}, {75, true, true},   {81, true, true}};
    for (const Case &c : cases) {
        EXPECT_EQ(RouterKestrel::isArchNot68or69(c.arch), c.not68or69) << c.arch;
        EXPECT_EQ(RouterKestrel::archSupportsPowerFeature(c.arch), c.powerFeature) << c.arch;
    }
}

} // namespace
