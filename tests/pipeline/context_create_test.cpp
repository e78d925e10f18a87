// Empty contexts: creation with a default device, configuration records, properties, writing them as context
// binaries, and the calls this backend refuses.

#include <gtest/gtest.h>

#include "nyra/lumo/device/DevicePipeline.h"
#include "pipeline/context_pipeline_fixture.h"
#include "support/api_log_capture.h"

using namespace pipeline_test;
using nyra::lumo::handleKey;
namespace cs = nyra::lumo::object::context_setting;
namespace pl = nyra::lumo::pipeline;

namespace {

NyraContext_Config_t option(NyraContext_ConfigOption_t o) {
    NyraContext_Config_t c{};
    c.option = o;
    return c;
}
NyraContext_Config_t priority(uint32_t p) {
    NyraContext_Config_t c = option(NYRA_CONTEXT_CONFIG_OPTION_PRIORITY);
    c.priority = static_cast<Nyra_Priority_t>(p);
    return c;
}

class ContextCreateTest : public ContextPipelineTest {
protected:
    Status createEmpty(std::vector<NyraContext_Config_t> records, Nyra_ContextHandle_t *out,
                       Nyra_DeviceHandle_t device = nullptr) {
        std::vector<const NyraContext_Config_t *> list;
        for (const auto &r : records_ = std::move(records))
            list.push_back(&r);
        list.push_back(nullptr);
        return pl::contextCreate(bundle_, backend_, device, records_.empty() ? nullptr : list.data(), out);
    }
    std::vector<NyraContext_Config_t> records_;
};

} // namespace

TEST_F(ContextCreateTest, DefaultDeviceIsMadeAndFreedWithTheContext) {
    Nyra_ContextHandle_t ctx = nullptr;
    ASSERT_EQ(createEmpty({}, &ctx), 0u);
    auto *c = context(ctx);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->settings.getBool(cs::kOwnsDefaultDevice));
    EXPECT_FALSE(c->settings.getBool(cs::kCreatedFromBinary));
    EXPECT_FALSE(c->isCreateInProgress());
    EXPECT_EQ(bundle_.devices->size(), 1u);
    EXPECT_EQ(c->getAsyncQueueDepth(), 0u);
    ASSERT_EQ(free(ctx), 0u);
    expectEmpty();
}

TEST_F(ContextCreateTest, ContextOnAClientDeviceLeavesTheDevice) {
    Nyra_DeviceHandle_t dev = nullptr;
    ASSERT_EQ(nyra::lumo::pipeline::deviceCreate(bundle_, 0, nullptr, &dev), 0u);
    Nyra_ContextHandle_t ctx = nullptr;
    ASSERT_EQ(createEmpty({}, &ctx, dev), 0u);
    EXPECT_FALSE(context(ctx)->settings.getBool(cs::kOwnsDefaultDevice));
    EXPECT_EQ(nyra::lumo::pipeline::deviceFree(bundle_, dev), NYRA_DEVICE_ERROR_ASSOCIATED_TO_CONTEXT);
    ASSERT_EQ(free(ctx), 0u);
    EXPECT_EQ(bundle_.devices->size(), 1u);
    EXPECT_EQ(nyra::lumo::pipeline::deviceFree(bundle_, dev), 0u);
    expectEmpty();
}

TEST_F(ContextCreateTest, ConfigurationRecords) {
    NyraContext_Config_t report = option(NYRA_CONTEXT_CONFIG_OPTION_ERROR_REPORTING);
    report.errorReportingLevel = 2;
    NyraContext_Config_t defer = option(NYRA_CONTEXT_CONFIG_DEFER_GRAPH_INIT);
    defer.deferGraphInit = 1;
    struct Case {
        const char *what;
        std::vector<NyraContext_Config_t> records;
        Status expected;
        std::vector<const char *> lines;
    };
    const Case cases[] = {
        {"priority high", {priority(200)}, 0, {}},
        {"priority 201",
         {priority(201)},
         NYRA_CONTEXT_ERROR_INVALID_CONFIG,
         {" <E> Failed to set the graph config options. Passed invalid priority value: 201. Valid range: 0-200.\n",
          " <E> Failed to set NyraContext config\n"}},
        // The walk goes on after a failed priority: a later success clears it, another record does not.
        {"bad priority then report", {priority(201), report}, NYRA_CONTEXT_ERROR_INVALID_CONFIG, {}},
        {"bad priority then good", {priority(201), priority(100)}, 0, {}},
        {"oem string",
         {option(NYRA_CONTEXT_CONFIG_OPTION_OEM_STRING)},
         NYRA_COMMON_ERROR_NOT_SUPPORTED,
         {" <E> Unsupported Nyra Context config option type: 3\n"}},
        {"memory limit hint",
         {option(NYRA_CONTEXT_CONFIG_MEMORY_LIMIT_HINT)},
         NYRA_COMMON_ERROR_NOT_SUPPORTED,
         {" <E> Setting memory limit hint is not supported\n"}},
        {"deferred init",
         {defer},
         NYRA_COMMON_ERROR_NOT_SUPPORTED,
         {" <E> Setting defer graph init is not supported\n", " <E> Unable to set additional configs\n"}},
    };
    for (const Case &k : cases) {
        support::ApiLogCapture log;
        Nyra_ContextHandle_t ctx = nullptr;
        EXPECT_EQ(createEmpty(k.records, &ctx), k.expected) << k.what;
        for (const char *line : k.lines)
            EXPECT_TRUE(log.contains(line)) << k.what << ": " << line;
        // A refused additional record leaves the context bound and registered for the client to free; every
        // other failure takes it away again.
        const bool kept = k.expected == 0 || k.records.front().option == NYRA_CONTEXT_CONFIG_DEFER_GRAPH_INIT;
        EXPECT_EQ(ctx != nullptr, kept) << k.what;
        if (ctx != nullptr) {
            EXPECT_EQ(free(ctx), 0u) << k.what;
        }
        expectEmpty();
    }
}

TEST_F(ContextCreateTest, SetConfigAfterCreation) {
    Nyra_ContextHandle_t ctx = nullptr;
    ASSERT_EQ(createEmpty({}, &ctx), 0u);
    NyraContext_Config_t report = option(NYRA_CONTEXT_CONFIG_OPTION_ERROR_REPORTING);
    report.errorReportingLevel = 3;
    NyraContext_Config_t oem = option(NYRA_CONTEXT_CONFIG_OPTION_OEM_STRING);
    NyraContext_Config_t high = priority(150);
    NyraContext_Config_t hint = option(NYRA_CONTEXT_CONFIG_MEMORY_LIMIT_HINT);
    const NyraContext_Config_t *a[] = {&high, nullptr};
    EXPECT_EQ(pl::contextSetConfig(bundle_, ctx, a, false), 0u);
    EXPECT_EQ(context(ctx)->getPriority(), 150u);
    const NyraContext_Config_t *b[] = {&report, &oem, nullptr};
    EXPECT_EQ(pl::contextSetConfig(bundle_, ctx, b, false), NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(context(ctx)->getErrorReportingLevel(), 3u);
    const NyraContext_Config_t *c[] = {&hint, nullptr};
    EXPECT_EQ(pl::contextSetConfig(bundle_, ctx, c, false), NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(pl::contextSetConfig(bundle_, nullptr, c, false), NYRA_CONTEXT_ERROR_INVALID_HANDLE);
    context(ctx)->markInvalid();
    EXPECT_EQ(pl::contextSetConfig(bundle_, ctx, a, false), NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION);
    ASSERT_EQ(free(ctx), 0u);
    expectEmpty();
}

TEST_F(ContextCreateTest, PropertiesAnswerOnlyForDeferredContexts) {
    Nyra_ContextHandle_t ctx = nullptr;
    ASSERT_EQ(createEmpty({}, &ctx), 0u);
    NyraContext_CustomProperty_t value{3, 0};
    NyraContext_Property_t prop{NYRA_CONTEXT_PROPERTY_OPTION_CUSTOM, &value};
    const NyraContext_Property_t *list[] = {&prop, nullptr};
    EXPECT_EQ(pl::contextGetProperty(bundle_, ctx, list), NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(pl::contextGetProperty(bundle_, ctx, nullptr), NYRA_GRAPH_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(pl::contextGetProperty(bundle_, nullptr, list), NYRA_CONTEXT_ERROR_INVALID_HANDLE);
    ASSERT_EQ(free(ctx), 0u);
}

TEST_F(ContextCreateTest, EmptyContextWritesABinaryOfExactlyItsSize) {
    Nyra_ContextHandle_t ctx = nullptr;
    ASSERT_EQ(createEmpty({}, &ctx), 0u);
    uint64_t size = 0;
    ASSERT_EQ(pl::contextGetBinarySize(bundle_, ctx, &size), 0u);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(pl::contextGetBinarySize(bundle_, ctx, nullptr), NYRA_CONTEXT_ERROR_INVALID_ARGUMENT);

    std::vector<uint8_t> exact(size), larger(size + 1), smaller(size - 1);
    uint64_t written = 0;
    ASSERT_EQ(pl::contextGetBinary(bundle_, ctx, exact.data(), size, &written), 0u);
    EXPECT_EQ(written, size);
    {
        support::ApiLogCapture log;
        EXPECT_EQ(pl::contextGetBinary(bundle_, ctx, larger.data(), larger.size(), &written),
                  NYRA_CONTEXT_ERROR_GET_BINARY_FAILED);
        EXPECT_TRUE(log.contains(" <E> Context was changed from when binary size was obtained.\n"));
        EXPECT_EQ(pl::contextGetBinary(bundle_, ctx, smaller.data(), smaller.size(), &written),
                  NYRA_CONTEXT_ERROR_GET_BINARY_FAILED);
        EXPECT_TRUE(log.contains("Context binary buffer size provided is insufficient."));
        EXPECT_EQ(pl::contextGetBinary(bundle_, ctx, nullptr, size, &written), NYRA_CONTEXT_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(pl::contextGetBinary(bundle_, ctx, exact.data(), 0, &written), NYRA_CONTEXT_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(pl::contextGetBinary(bundle_, ctx, exact.data(), size, nullptr), NYRA_CONTEXT_ERROR_INVALID_ARGUMENT);
    }
    ASSERT_EQ(free(ctx), 0u);

    // What was written reads back as a context without graphs.
    Nyra_ContextHandle_t back = nullptr;
    ASSERT_EQ(create(Exact(exact), &back), 0u);
    EXPECT_EQ(context(back)->getGraphCount(), 0u);
    ASSERT_EQ(free(back), 0u);
    expectEmpty();
}

TEST_F(ContextCreateTest, RefusedCallsTouchNothing) {
    const Exact binary(binaryOf({{"g"}}));
    support::ApiLogCapture log;
    EXPECT_EQ(pl::contextCreateFromBinaryListAsync(bundle_, backend_, nullptr, nullptr, nullptr, nullptr),
              NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(log.contains(" <E> Backend does not support NyraContext_createFromBinaryListAsync\n"));
    log.clear();
    EXPECT_EQ(pl::contextFinalize(bundle_, nyra::lumo::keyHandle<Nyra_ContextHandle_t>(5), nullptr),
              NYRA_COMMON_ERROR_NOT_SUPPORTED);
    Nyra_ContextHandle_t ctx = nullptr;
    EXPECT_EQ(pl::contextCreateFromBinaryWithSignal(bundle_, backend_, nullptr, nullptr, binary.data(), binary.size(),
                                                    &ctx, nullptr, nullptr),
              NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(log.lines().empty()) << log.all();
    EXPECT_EQ(pl::contextValidateBinary(bundle_), NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(log.contains(" <E> Backend does not support NyraContext_validateBinary\n"));
    expectEmpty();
}

TEST_F(ContextCreateTest, BinaryInformationVersionFollowsTheBackend) {
    for (uint32_t version : {3u, 1u}) {
        {
            std::lock_guard lock(bundle_.backends->mutex());
            bundle_.backends->records().get(handleKey(backend_))->binaryInfoVersion = version;
        }
        Nyra_ContextHandle_t ctx = nullptr;
        ASSERT_EQ(createEmpty({}, &ctx), 0u);
        uint64_t size = 0;
        ASSERT_EQ(pl::contextGetBinarySize(bundle_, ctx, &size), 0u);
        std::vector<uint8_t> buffer(size);
        uint64_t written = 0;
        ASSERT_EQ(pl::contextGetBinary(bundle_, ctx, buffer.data(), size, &written), 0u);
        nyra::Serializer reader;
        ASSERT_EQ(reader.parseContextBinary(buffer.data(), buffer.size()), 0u);
        const NyraSystemContext_BinaryInfo_t *info = nullptr;
        uint64_t infoSize = 0;
        ASSERT_EQ(reader.getBinaryInfo(&info, &infoSize), 0u);
        EXPECT_EQ(static_cast<uint32_t>(info->version), version);
        EXPECT_EQ(version == 1 ? info->contextBinaryInfoV1.numGraphs : info->contextBinaryInfoV3.numGraphs, 0u);
        EXPECT_EQ(free(ctx), 0u);
    }
    expectEmpty();
}
