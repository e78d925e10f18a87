// The saver library as its clients see it: its provider and table, the statuses its entries answer before
// anything is recorded, and its configuration call.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "nyra/NyraContext.h"
#include "nyra/NyraGlobalConfig.h"
#include "nyra/NyraGraph.h"
#include "saver_child.h"

namespace {

using savertest::Client;
using savertest::fileExists;
using savertest::freshDirectory;
using savertest::handle;
using savertest::readFile;
using savertest::runSaverChild;

TEST(SaverProvider, OneProviderWithSlotsZeroToFiftyEight) {
    const std::string dir = freshDirectory("provider");
    const auto run = runSaverChild(dir, [](Client &c) {
        c.expectEq(c.provider->backendId, 2u, "backend id");
        c.expectEq(std::string(c.provider->providerName), std::string("SAVER_VOSK_CORVEX"), "name");
        const Nyra_Version_t core = c.provider->coreApiVersion, backend = c.provider->backendApiVersion;
        c.expect(core.major == 2 && core.minor == 27 && core.patch == 0, "core API 2.27.0");
        c.expect(backend.major == 1 && backend.minor == 1 && backend.patch == 0, "backend API 1.1.0");
        void *const *slots = reinterpret_cast<void *const *>(c.t);
        for (int i = 0; i < NYRA_INTERFACE_SLOT_COUNT; ++i)
            c.expect((slots[i] != nullptr) == (i <= 58), "slot " + std::to_string(i));
        const NyraInterface_t **list = nullptr;
        uint32_t count = 0;
        void *lib = dlopen(NYRA_SAVER_LIB_PATH, RTLD_NOW | RTLD_NOLOAD);
        auto libGet = reinterpret_cast<NyraInterface_GetProvidersFn_t>(dlsym(lib, "NyraInterface_getProviders"));
        c.expectEq(libGet(nullptr, &count), 1004u, "NULL list");
        c.expectEq(libGet(&list, nullptr), 1004u, "NULL count");
    });
    EXPECT_EQ(run.failures, "");
}

// Calls that neither record nor start: no output file appears.
TEST(SaverProvider, QueriesAndUnrecordedEntriesCreateNoFile) {
    const std::string dir = freshDirectory("nofile");
    const auto run = runSaverChild(dir, [](Client &c) {
        const NyraInterface_Table_t &t = *c.t;
        Nyra_ApiVersion_t version{};
        c.expectEq(t.backendGetApiVersion(&version), 0u, "api version");
        c.expect(version.coreApiVersion.minor == 27 && version.backendApiVersion.major == 1, "version values");
        c.expectEq(t.backendGetApiVersion(nullptr), 4004u, "api version NULL");
        const char *id = nullptr;
        c.expectEq(t.backendGetBuildId(&id), 0u, "build id");
        c.expect(id != nullptr && id[0] == 'v', "build id text");
        c.expectEq(t.backendGetBuildId(nullptr), 4004u, "build id NULL");
        const struct {
            const char *what;
            Nyra_ErrorHandle_t status;
        } rows[] = {
            {"graphExecuteAsync",
             t.graphExecuteAsync(handle(1), nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr)},
            {"memRegister", t.memRegister(handle(1), nullptr, 0, nullptr)},
            {"memDeRegister", t.memDeRegister(nullptr, 0)},
            {"deviceFreePlatformInfo", t.deviceFreePlatformInfo(nullptr, nullptr)},
            {"signalCreate", t.signalCreate(nullptr, nullptr, nullptr)},
            {"signalSetConfig", t.signalSetConfig(nullptr, nullptr)},
            {"signalTrigger", t.signalTrigger(nullptr)},
            {"signalFree", t.signalFree(nullptr)},
            {"contextCreateFromBinaryListAsync",
             t.contextCreateFromBinaryListAsync(nullptr, nullptr, nullptr, nullptr, nullptr)},
            {"tensorUpdateGraphTensors", t.tensorUpdateGraphTensors(handle(1), nullptr, 0)},
            {"tensorUpdateContextTensors", t.tensorUpdateContextTensors(handle(1), nullptr, 0)},
        };
        for (const auto &row : rows)
            c.expectEq(row.status, 1000u, row.what);
        // Checks made before the start: these answer without touching the files.
        c.expectEq(t.backendCreate(nullptr, nullptr, nullptr), 4004u, "backendCreate without a handle pointer");
        Nyra_LogHandle_t log = nullptr;
        c.expectEq(t.logCreate(nullptr, NYRA_LOG_LEVEL_ERROR, &log), 0u, "log create");
        c.expectEq(t.logFree(log), 0u, "log free");
        NyraGraph_ExecutionEnvironment_t env{};
        env.option = static_cast<NyraGraph_ExecutionEnvironmentOption_t>(1);
        const NyraGraph_ExecutionEnvironment_t *envs[] = {&env, nullptr};
        c.expectEq(t.graphPrepareExecutionEnvironment(handle(5), envs, 1), 1000u, "environment option 1");
        c.expectEq(t.graphPrepareExecutionEnvironment(handle(5), envs, 0), 6000u, "environment count 0");
        c.expectEq(t.graphReleaseExecutionEnvironment(nullptr, envs, 1), 6001u, "environment NULL graph");
        env.option = static_cast<NyraGraph_ExecutionEnvironmentOption_t>(2);
        c.expectEq(t.graphReleaseExecutionEnvironment(handle(5), envs, 1), 6000u, "environment option 2");
        const NyraGraph_ExecutionEnvironment_t *noEnv[] = {nullptr};
        c.expectEq(t.graphPrepareExecutionEnvironment(handle(5), noEnv, 1), 6000u, "environment list without record");
    });
    EXPECT_EQ(run.failures, "");
    EXPECT_FALSE(fileExists(dir + "/saver_output.c"));
    EXPECT_FALSE(fileExists(dir + "/params.bin"));
}

// The entries' own checks, in the order the table gives, with their messages.
TEST(SaverProvider, EntryChecksAnswerTheirStatuses) {
    const std::string dir = freshDirectory("checks");
    const auto run = runSaverChild(dir, [](Client &c) {
        const NyraInterface_Table_t &t = *c.t;
        c.captureLog();
        const auto expectLine = [&](const std::string &line) { c.expect(c.logged("1:" + line), "logged " + line); };
        Nyra_ContextHandle_t context = handle(77);
        c.expectEq(t.contextCreate(nullptr, nullptr, nullptr, &context), 0u, "contextCreate");
        const void *unknown = handle(0x1234);
        struct Row {
            const char *what;
            Nyra_ErrorHandle_t status, expected;
        };
        uint64_t size = 0;
        Nyra_GraphHandle_t graph = nullptr;
        Nyra_DeviceHandle_t device = handle(9);
        NyraGraph_Property_t *noProperties[] = {nullptr};
        NyraGraph_Property_t property{};
        NyraGraph_Property_t *zeroProperty[] = {&property, nullptr};
        const Row rows[] = {
            {"contextSetConfig 0", t.contextSetConfig(nullptr, nullptr), 5002},
            {"contextSetConfig unknown", t.contextSetConfig(const_cast<void *>(unknown), nullptr), 5002},
            {"contextGetBinarySize 0", t.contextGetBinarySize(nullptr, &size), 5002},
            {"contextGetBinary unknown", t.contextGetBinary(const_cast<void *>(unknown), nullptr, 0, nullptr), 5002},
            {"contextFree 0", t.contextFree(nullptr, nullptr), 5002},
            {"contextFree unknown", t.contextFree(const_cast<void *>(unknown), nullptr), 5002},
            {"graphRetrieve 0", t.graphRetrieve(nullptr, "g", &graph), 5002},
            {"graphRetrieve unknown", t.graphRetrieve(const_cast<void *>(unknown), "g", &graph), 6001},
            {"graphRetrieve NULL name", t.graphRetrieve(context, nullptr, &graph), 6000},
            {"graphRetrieve NULL output", t.graphRetrieve(context, "g", nullptr), 6000},
            {"contextCreate NULL output", t.contextCreate(nullptr, nullptr, nullptr, nullptr), 5000},
            {"contextCreateFromBinary NULL output",
             t.contextCreateFromBinary(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr), 5000},
            {"deviceCreate NULL output", t.deviceCreate(nullptr, nullptr, nullptr), 1004},
            {"deviceSetConfig 0", t.deviceSetConfig(nullptr, nullptr), 14000},
            {"deviceGetInfo unknown", t.deviceGetInfo(const_cast<void *>(unknown), nullptr), 14000},
            {"deviceFree unknown", t.deviceFree(const_cast<void *>(unknown)), 14000},
            {"backendSetConfig unknown", t.backendSetConfig(handle(7), nullptr), 4011},
            {"backendFree unknown", t.backendFree(handle(7)), 4011},
            {"graphGetProperty NULL graph", t.graphGetProperty(nullptr, noProperties), 6001},
            {"graphGetProperty unknown graph, empty list", t.graphGetProperty(handle(99), noProperties), 0},
            {"graphGetProperty NULL list", t.graphGetProperty(handle(99), nullptr), 6000},
            {"graphGetProperty option 0", t.graphGetProperty(handle(99), zeroProperty), 1000},
            {"errorGetMessage once started", t.errorGetMessage(0, nullptr), 1000},
            {"errorGetVerboseMessage", t.errorGetVerboseMessage(0, nullptr), 1000},
            {"errorReservedA", t.errorReservedA(0, nullptr), 1000},
        };
        for (const auto &row : rows)
            c.expectEq(row.status, row.expected, row.what);
        property.option = 5;
        c.expectEq(t.graphGetProperty(handle(99), zeroProperty), 6000u, "graphGetProperty option 5");
        // A failed device create leaves the client's output as it was.
        c.expect(device == handle(9), "device output untouched");
        expectLine("Provided context handle is NULL");
        expectLine("No context associated with the provided handle");
        expectLine("No context associated with the provided handle.");
        expectLine("Provided graph handle or graph name is NULL");
        expectLine("Provided context handle pointer is NULL");
        expectLine("Provided device handle pointer is NULL");
        expectLine("Provided device handle is NULL");
        expectLine("No device associated with the provided handle");
        expectLine("No backend associated with the provided handle");
        expectLine("Provided graph handle is NULL");
        // Graph handles name one graph across contexts: the same name in two contexts gives two graphs.
        Nyra_ContextHandle_t other = nullptr;
        c.expectEq(t.contextCreate(nullptr, nullptr, nullptr, &other), 0u, "second context");
        Nyra_GraphHandle_t g1 = nullptr, g2 = nullptr, again = nullptr;
        c.expectEq(t.graphRetrieve(context, "g", &g1), 0u, "retrieve in the first");
        c.expectEq(t.graphRetrieve(other, "g", &g2), 0u, "retrieve in the second");
        c.expectEq(t.graphRetrieve(other, "g", &again), 0u, "retrieve again");
        c.expect(g1 != nullptr && g1 != g2 && again == g2, "one handle per graph");
        c.expectEq(t.contextFree(context, nullptr), 0u, "free the first");
        c.expectEq(t.graphSetConfig(g1, nullptr), 6001u, "a freed context's graph is unknown");
        c.expectEq(t.graphRetrieve(other, "g", &again), 0u, "the second context's graph lives on");
        c.expect(again == g2, "same handle after the other context went");
        // A handle wider than 32 bits is unknown, not the key its low word spells.
        c.expectEq(t.contextSetConfig(
                       reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(context) | (uintptr_t{1} << 32)), nullptr),
                   5002u, "wide handle");
    });
    EXPECT_EQ(run.failures, "");
}

// When the saver cannot start, every recording entry and the error entries answer 4000; the checks placed
// before the start still answer their own statuses.
TEST(SaverProvider, EntriesAnswer4000WhenTheSaverCannotStart) {
    const std::string dir = freshDirectory("nostart");
    const auto run = runSaverChild(dir, [](Client &c) {
        const NyraInterface_Table_t &t = *c.t;
        NyraSaver_Config_t where{};
        where.option = NYRA_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY;
        where.outputDirectory = "missing_directory";
        c.expectEq(c.initialize({where}), 0u, "directory");
        Nyra_BackendHandle_t backend = nullptr;
        Nyra_ContextHandle_t context = nullptr;
        Nyra_DeviceHandle_t device = nullptr;
        c.expectEq(t.backendCreate(nullptr, nullptr, &backend), 4000u, "backendCreate");
        c.expectEq(t.backendCreate(nullptr, nullptr, nullptr), 4004u, "backendCreate NULL pointer");
        c.expectEq(t.contextCreate(nullptr, nullptr, nullptr, &context), 4000u, "contextCreate");
        c.expectEq(t.deviceCreate(nullptr, nullptr, &device), 4000u, "deviceCreate");
        c.expectEq(t.errorGetMessage(0, nullptr), 4000u, "errorGetMessage");
        c.expectEq(t.graphGetProperty(nullptr, nullptr), 4000u, "graphGetProperty");
        c.expect(backend == nullptr && context == nullptr && device == nullptr, "no handle given");
    });
    EXPECT_EQ(run.failures, "");
}

NyraSaver_Config_t fileConfig(const char *model, const char *data) {
    NyraSaver_Config_t c{};
    c.option = NYRA_SAVER_CONFIG_OPTION_FILE_CONFIG;
    c.fileConfig.modelFileName = model;
    c.fileConfig.dataFileName = data;
    return c;
}

NyraSaver_Config_t option(uint32_t which, uint32_t value) {
    NyraSaver_Config_t c{};
    c.option = which;
    if (which == NYRA_SAVER_CONFIG_OPTION_BACKEND_ID)
        c.backendId = value;
    else
        c.appendTimestamp = static_cast<uint8_t>(value); // the 8-bit flags share the union's first byte
    return c;
}

// Starts the saver by recording one call.
void startSaver(Client &c) {
    Nyra_DeviceHandle_t device = nullptr;
    c.expectEq(c.t->deviceCreate(nullptr, nullptr, &device), 0u, "deviceCreate");
}

// The configuration's scan, ordering rules and file names, each row in a fresh process.
TEST(SaverInitialize, RulesAndFileNames) {
    struct Row {
        const char *what;
        std::function<void(Client &)> body;
        std::vector<std::string> files; // expected in the directory afterwards
        std::vector<std::string> absent;
    };
    const std::string orderText = "NYRA_SAVER_CONFIG_OPTION_FILE_CONFIG";
    const Row rows[] = {
        {"NULL and empty arrays reset the names",
         [](Client &c) {
             c.expectEq(c.initialize({fileConfig("a.c", "a.bin")}), 0u, "file config");
             c.expectEq(c.initializeFn(nullptr), 0u, "NULL array");
             startSaver(c);
         },
         {"saver_output.c", "params.bin"},
         {"a.c", "a.bin"}},
        {"empty array after a file config",
         [](Client &c) {
             c.expectEq(c.initialize({fileConfig("a.c", "a.bin")}), 0u, "file config");
             c.expectEq(c.initialize({}), 0u, "empty array");
             startSaver(c);
         },
         {"saver_output.c", "params.bin"},
         {"a.c"}},
        {"a later call with only a backend id sets the default names",
         [](Client &c) {
             c.expectEq(c.initialize({fileConfig("a.c", "a.bin")}), 0u, "file config");
             c.expectEq(c.initialize({option(NYRA_SAVER_CONFIG_OPTION_BACKEND_ID, 2)}), 0u, "backend id");
             startSaver(c);
         },
         {"saver_output.c", "params.bin"},
         {"a.c"}},
        {"file config names are used",
         [](Client &c) {
             c.expectEq(c.initialize({fileConfig("a.c", "a.bin")}), 0u, "file config");
             startSaver(c);
         },
         {"a.c", "a.bin"},
         {"saver_output.c"}},
        {"an unknown option after valid ones applies none of them",
         [](Client &c) {
             c.captureLog();
             c.expectEq(c.initialize({fileConfig("a.c", "a.bin"), option(6, 0)}), 1004u, "option 6");
             c.expect(c.logged("1:Unknown Saver config option provided: 6"), "message");
             startSaver(c);
         },
         {"saver_output.c", "params.bin"},
         {"a.c"}},
        {"slashes in either name",
         [](Client &c) {
             c.captureLog();
             c.expectEq(c.initialize({fileConfig("x/a.c", "a.bin")}), 1004u, "slash in the model name");
             c.expectEq(c.initialize({fileConfig("a.c", "a\\b.bin")}), 1004u, "backslash in the data name");
             c.expectEq(c.initialize({fileConfig("a.c", nullptr)}), 1004u, "NULL data name");
             c.expect(c.logged("1:Model filename or data filename contain slashes"), "slash message");
             c.expect(c.logged("1:Model filename or data filename are NULL"), "NULL message");
         },
         {},
         {"a.c"}},
        {"header or footer without file config, before any call",
         [orderText](Client &c) {
             c.captureLog();
             c.expectEq(c.initialize({option(NYRA_SAVER_CONFIG_WRITE_OUTPUT_HEADER, 0)}), 4951u, "header");
             c.expectEq(c.initialize({option(NYRA_SAVER_CONFIG_WRITE_OUTPUT_FOOTER, 0)}), 4951u, "footer");
             c.expect(
                 c.logged("1:NYRA_SAVER_CONFIG_WRITE_OUTPUT_HEADER must be provided concurrently with " + orderText),
                 "header message");
             c.expect(
                 c.logged("1:NYRA_SAVER_CONFIG_WRITE_OUTPUT_FOOTER must be provided concurrently with " + orderText),
                 "footer message");
         },
         {},
         {}},
        {"after the start: timestamp, backend id and directory alone",
         [orderText](Client &c) {
             c.captureLog();
             startSaver(c);
             c.expectEq(c.initialize({option(NYRA_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP, 0)}), 0u, "timestamp 0");
             c.expectEq(c.initialize({option(NYRA_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP, 1)}), 4951u, "timestamp 1");
             c.expectEq(c.initialize({option(NYRA_SAVER_CONFIG_OPTION_BACKEND_ID, 2)}), 4951u, "backend id");
             NyraSaver_Config_t where{};
             where.option = NYRA_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY;
             where.outputDirectory = ".";
             c.expectEq(c.initialize({where}), 4951u, "directory");
             c.expect(c.logged("1:NYRA_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP must be provided before any other NYRA "
                               "APIs are called"),
                      "timestamp message");
             c.expect(c.logged("1:NYRA_SAVER_CONFIG_OPTION_BACKEND_ID must be provided concurrently with " + orderText +
                               " if provided after any other NYRA APIs have been called"),
                      "backend id message");
             c.expect(c.logged("1:NYRA_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY must be provided concurrently with " +
                               orderText + " if provided after any other NYRA APIs have been called"),
                      "directory message");
             // The rules come in order: the timestamp's is reported when both are broken.
             c.expectEq(c.initialize({option(NYRA_SAVER_CONFIG_OPTION_BACKEND_ID, 2),
                                      option(NYRA_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP, 1)}),
                        4951u, "two rules");
             c.expectEq(c.initialize({option(NYRA_SAVER_CONFIG_OPTION_BACKEND_ID, 2), fileConfig("b.c", "b.bin")}), 0u,
                        "backend id with file config");
         },
         {"saver_output.c", "params.bin", "b.c", "b.bin"},
         {}},
    };
    for (const Row &row : rows) {
        const std::string dir = freshDirectory("init");
        const auto run = runSaverChild(dir, row.body);
        EXPECT_EQ(run.failures, "") << row.what;
        for (const auto &f : row.files)
            EXPECT_TRUE(fileExists(dir + "/" + f)) << row.what << ": " << f;
        for (const auto &f : row.absent)
            EXPECT_FALSE(fileExists(dir + "/" + f)) << row.what << ": " << f;
    }
}

TEST(SaverInitialize, TimestampReplacesTheFileConfigNames) {
    const std::string dir = freshDirectory("stamp");
    const auto run = runSaverChild(dir, [](Client &c) {
        c.expectEq(c.initialize({option(NYRA_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP, 1), fileConfig("a.c", "a.bin")}), 0u,
                   "timestamp");
        startSaver(c);
    });
    EXPECT_EQ(run.failures, "");
    EXPECT_FALSE(fileExists(dir + "/a.c"));
    std::unique_ptr<FILE, int (*)(FILE *)> list(popen(("ls " + dir).c_str(), "r"), pclose);
    std::string names;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, list.get()) != nullptr)
        names += chunk;
    int month = 0, day = 0, year = 0, h = 0, m = 0, s = 0;
    const size_t at = names.find("saver_output_");
    ASSERT_NE(at, std::string::npos) << names;
    EXPECT_EQ(
        std::sscanf(names.c_str() + at, "saver_output_%2d-%2d-%4d_%2d:%2d:%2d.c", &month, &day, &year, &h, &m, &s), 6)
        << names;
    EXPECT_NE(names.find("params_"), std::string::npos) << names;
}

// A switch after the start with the header off: the old file gets its footer, the new files are opened for
// appending and get no header.
TEST(SaverInitialize, SwitchWithHeaderOffAppends) {
    const std::string dir = freshDirectory("switch");
    std::ofstream(dir + "/next.c") << "// kept\n";
    std::ofstream(dir + "/next.bin") << "KEEP";
    const auto run = runSaverChild(dir, [](Client &c) {
        startSaver(c);
        c.expectEq(c.initialize({fileConfig("next.c", "next.bin"), option(NYRA_SAVER_CONFIG_WRITE_OUTPUT_HEADER, 0)}),
                   0u, "switch");
        Nyra_DeviceHandle_t device = nullptr;
        c.expectEq(c.t->deviceCreate(nullptr, nullptr, &device), 0u, "deviceCreate after the switch");
    });
    EXPECT_EQ(run.failures, "");
    const std::string old = readFile(dir + "/saver_output.c");
    EXPECT_NE(old.find("device_0"), std::string::npos);
    EXPECT_EQ(old.substr(old.size() - 2), "}\n") << "the old file ends with its footer";
    const std::string next = readFile(dir + "/next.c");
    EXPECT_EQ(next.rfind("// kept\n", 0), 0u) << next;
    EXPECT_EQ(next.find("#include"), std::string::npos) << next;
    EXPECT_NE(next.find("device_1"), std::string::npos) << next;
    EXPECT_EQ(readFile(dir + "/next.bin"), "KEEP");
}

} // namespace
