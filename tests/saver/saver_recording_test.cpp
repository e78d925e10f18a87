// What the backend, context, context-binary and device calls become in the generated program: the blocks
// the recorders write, the data file beside them, and the program compiled against the public headers.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <set>

#include "nyra/NyraContext.h"
#include "saver_child.h"
#include "support/test_names.h"

namespace {

using savertest::Client;
using savertest::freadBytes;
using savertest::freshDirectory;
using savertest::handle;
using savertest::readFile;
using savertest::recordedLines;
using savertest::runSaverChild;
using Lines = std::vector<std::string>;

// The syntax check of a generated program against the public headers; the compiler's output when it fails.
std::string compileErrors(const std::string &source) {
    std::string messages;
    return saver_test::compileProgram(source, "", messages) == 0 ? std::string() : messages;
}

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

Nyra_BackendHandle_t createBackend(Client &c, const NyraBackend_Config_t **config = nullptr) {
    Nyra_BackendHandle_t backend = nullptr;
    c.expectEq(c.t->backendCreate(nullptr, config, &backend), 0u, "backendCreate");
    return backend;
}

struct Golden {
    const char *what;
    std::function<void(Client &)> calls;
    Lines expected;   // the recorded lines, between header and footer
    size_t dataBytes; // the data file's length; it must also equal what the freads read
};

void checkGolden(const Golden &row) {
    const std::string dir = freshDirectory("golden");
    const auto run = runSaverChild(dir, row.calls);
    EXPECT_EQ(run.failures, "") << row.what;
    const std::string program = readFile(dir + "/saver_output.c");
    EXPECT_EQ(recordedLines(program), row.expected) << row.what;
    const std::string data = readFile(dir + "/params.bin");
    EXPECT_EQ(data.size(), row.dataBytes) << row.what;
    EXPECT_EQ(freadBytes(program), data.size()) << row.what;
    EXPECT_EQ(compileErrors(dir + "/saver_output.c"), "") << row.what << "\n" << program;
}

class SaverGolden : public testing::TestWithParam<Golden> {};

TEST_P(SaverGolden, BlocksDataAndCompile) {
    checkGolden(GetParam());
}

std::string goldenName(const testing::TestParamInfo<Golden> &info) {
    return support::test_name_of(info.param.what, info.index);
}

NyraBackend_Config_t errorReporting(int32_t level, uint32_t limit) {
    NyraBackend_Config_t c{};
    c.option = NYRA_BACKEND_CONFIG_OPTION_ERROR_REPORTING;
    std::memcpy(&c.errorConfig.reportingLevel, &level, sizeof level); // any 32-bit value, as from C
    c.errorConfig.storageLimit = limit;
    return c;
}

const Golden kBackendRows[] = {
    {"backendCreate with an error-reporting record",
     [](Client &c) {
         const NyraBackend_Config_t record = errorReporting(1, 0);
         const NyraBackend_Config_t *config[] = {&record, nullptr};
         c.expect(createBackend(c, config) == handle(1), "handle 1");
         c.expect(createBackend(c) == handle(2), "handle 2");
     },
     {"",
      "   NyraBackend_Config_t backendConfig_errorConfig_0 = {NYRA_BACKEND_CONFIG_OPTION_ERROR_REPORTING, "
      ".errorConfig={(Nyra_ErrorReportingLevel_t)1, 0}};",
      "", "   const NyraBackend_Config_t* backend_0_config_0[] = {&backendConfig_errorConfig_0, NULL};",
      "   Nyra_BackendHandle_t backend_0;",
      "   VALIDATE(error, interface.backendCreate(loghandle, backend_0_config_0, &backend_0));", "", "",
      "   const NyraBackend_Config_t* backend_1_config_0[] = {NULL};", "   Nyra_BackendHandle_t backend_1;",
      "   VALIDATE(error, interface.backendCreate(loghandle, backend_1_config_0, &backend_1));", ""},
     0},
    {"backendSetConfig of the NULL backend; a refused record uses up its name",
     [](Client &c) {
         c.expectEq(c.t->backendSetConfig(nullptr, nullptr), 0u, "set config");
         NyraBackend_Config_t bad{};
         bad.option = 5;
         const NyraBackend_Config_t first = errorReporting(-1, 4294967295u);
         const NyraBackend_Config_t *refused[] = {&first, &bad, nullptr};
         Nyra_BackendHandle_t backend = handle(42);
         c.expectEq(c.t->backendCreate(nullptr, refused, &backend), 4004u, "option 5");
         c.expect(backend == handle(42), "no handle on refusal");
         const NyraBackend_Config_t *again[] = {&first, nullptr};
         c.expectEq(c.t->backendSetConfig(nullptr, again), 0u, "set config again");
     },
     {"", "   const NyraBackend_Config_t* NULL_config_0[] = {NULL};",
      "   VALIDATE(error, interface.backendSetConfig(NULL, NULL_config_0));", "", "",
      "   NyraBackend_Config_t backendConfig_errorConfig_1 = {NYRA_BACKEND_CONFIG_OPTION_ERROR_REPORTING, "
      ".errorConfig={(Nyra_ErrorReportingLevel_t)-1, 4294967295}};",
      "", "   const NyraBackend_Config_t* NULL_config_1[] = {&backendConfig_errorConfig_1, NULL};",
      "   VALIDATE(error, interface.backendSetConfig(NULL, NULL_config_1));", ""},
     0},
    {"a custom block without a backend id is skipped; platform and custom records",
     [](Client &c) {
         c.captureLog();
         int block = 0;
         NyraBackend_Config_t custom{}, platform{}, plain{};
         custom.option = NYRA_BACKEND_CONFIG_OPTION_CUSTOM;
         custom.customConfig = &block;
         platform.option = NYRA_BACKEND_CONFIG_OPTION_PLATFORM;
         plain.option = NYRA_BACKEND_CONFIG_OPTION_CUSTOM;
         const NyraBackend_Config_t *config[] = {&custom, &platform, &plain, nullptr};
         createBackend(c, config);
         c.expect(c.logged("2:Custom config provided without specifying backend ID, provide a backend ID via "
                           "NyraSaver_Initialize() to record custom configs."),
                  "warning");
         platform.platformOption = "opt \"q\" \\";
         const NyraBackend_Config_t *second[] = {&platform, nullptr};
         c.expectEq(c.t->backendSetConfig(handle(1), second), 0u, "platform text");
     },
     {"", "",
      "   NyraBackend_Config_t backendConfig_platformOption_0 = {NYRA_BACKEND_CONFIG_OPTION_PLATFORM, "
      ".platformOption=NULL};",
      "",
      "   NyraBackend_Config_t backendConfig_customConfig_0 = {NYRA_BACKEND_CONFIG_OPTION_CUSTOM, "
      ".customConfig=NULL};",
      "",
      "   const NyraBackend_Config_t* backend_0_config_0[] = {&backendConfig_platformOption_0, "
      "&backendConfig_customConfig_0, NULL};",
      "   Nyra_BackendHandle_t backend_0;",
      "   VALIDATE(error, interface.backendCreate(loghandle, backend_0_config_0, &backend_0));", "", "",
      "   NyraBackend_Config_t backendConfig_platformOption_1 = {NYRA_BACKEND_CONFIG_OPTION_PLATFORM, "
      ".platformOption=\"opt \\\"q\\\" \\\\\"};",
      "", "   const NyraBackend_Config_t* backend_0_config_1[] = {&backendConfig_platformOption_1, NULL};",
      "   VALIDATE(error, interface.backendSetConfig(backend_0, backend_0_config_1));", ""},
     0},
    {"op packages, supported operations and frees",
     [](Client &c) {
         const Nyra_BackendHandle_t b = createBackend(c);
         c.expectEq(c.t->backendRegisterOpPackage(b, "pkg/a\"b\\c.so", "provide", nullptr), 0u, "register");
         uint32_t count = 77;
         const NyraBackend_OperationName_t *names = reinterpret_cast<const NyraBackend_OperationName_t *>(&count);
         c.expectEq(c.t->backendGetSupportedOperations(b, nullptr, nullptr), 4950u, "query without outputs");
         c.expectEq(c.t->backendGetSupportedOperations(b, &count, &names), 4950u, "query");
         c.expect(count == 77 && names == reinterpret_cast<const NyraBackend_OperationName_t *>(&count),
                  "outputs untouched");
         c.expectEq(c.t->backendFree(b), 0u, "free");
         c.expectEq(c.t->backendFree(b), 4011u, "second free");
         c.expect(createBackend(c) == handle(2), "handles are not reused");
         c.expectEq(c.t->backendFree(nullptr), 4999u, "free of NULL");
     },
     {"",
      "   const NyraBackend_Config_t* backend_0_config_0[] = {NULL};",
      "   Nyra_BackendHandle_t backend_0;",
      "   VALIDATE(error, interface.backendCreate(loghandle, backend_0_config_0, &backend_0));",
      "",
      "   VALIDATE(error, interface.backendRegisterOpPackage(backend_0, \"pkg/a\\\"b\\\\c.so\", \"provide\", NULL));",
      "",
      "   VALIDATE(error, interface.backendGetSupportedOperations(backend_0, NULL, NULL));",
      "",
      "   uint32_t numOperations_0;",
      "   const NyraBackend_OperationName_t* operations_0;",
      "   VALIDATE(error, interface.backendGetSupportedOperations(backend_0, &numOperations_0, &operations_0));",
      "",
      "   VALIDATE(error, interface.backendFree(backend_0));",
      "",
      "",
      "   const NyraBackend_Config_t* backend_1_config_0[] = {NULL};",
      "   Nyra_BackendHandle_t backend_1;",
      "   VALIDATE(error, interface.backendCreate(loghandle, backend_1_config_0, &backend_1));",
      "",
      "   VALIDATE(error, interface.backendFree(NULL));",
      ""},
     0},
};
INSTANTIATE_TEST_SUITE_P(Backend, SaverGolden, testing::ValuesIn(kBackendRows), goldenName);

NyraContext_Config_t contextRecord(NyraContext_ConfigOption_t option) {
    NyraContext_Config_t c{};
    c.option = option;
    return c;
}

const std::vector<uint8_t> kBinary1024 = pattern(1024);

const Golden kContextRows[] = {
    {"contextCreate with a backend, configuration records and set config",
     [](Client &c) {
         const Nyra_BackendHandle_t b = createBackend(c);
         Nyra_ContextHandle_t context = handle(5);
         NyraContext_Config_t priority = contextRecord(NYRA_CONTEXT_CONFIG_OPTION_PRIORITY);
         priority.priority = NYRA_PRIORITY_NORMAL;
         NyraContext_Config_t errors = contextRecord(NYRA_CONTEXT_CONFIG_OPTION_ERROR_REPORTING);
         errors.errorConfig.reportingLevel = NYRA_ERROR_REPORTING_LEVEL_BRIEF;
         const NyraContext_Config_t *config[] = {&priority, &errors, nullptr};
         c.expectEq(c.t->contextCreate(b, nullptr, config, &context), 0u, "contextCreate");
         Nyra_ContextHandle_t refused = handle(5);
         c.expectEq(c.t->contextCreate(handle(9), nullptr, nullptr, &refused), 4011u, "unknown backend");
         c.expect(refused == nullptr, "the output is zeroed first");
         const int32_t lowest = -1;
         std::memcpy(&priority.priority, &lowest, sizeof lowest); // a value outside the enumeration, as from C
         const NyraContext_Config_t *later[] = {&priority, nullptr};
         c.expectEq(c.t->contextSetConfig(context, later), 0u, "set config");
     },
     {"", "   const NyraBackend_Config_t* backend_0_config_0[] = {NULL};", "   Nyra_BackendHandle_t backend_0;",
      "   VALIDATE(error, interface.backendCreate(loghandle, backend_0_config_0, &backend_0));", "",
      "   NyraContext_Config_t context_0_priority_0 = {NYRA_CONTEXT_CONFIG_OPTION_PRIORITY, "
      ".priority=(Nyra_Priority_t)100};",
      "",
      "   NyraContext_Config_t context_0_errorConfig_0 = {NYRA_CONTEXT_CONFIG_OPTION_ERROR_REPORTING, "
      ".errorConfig={(Nyra_ErrorReportingLevel_t)1, 0}};",
      "",
      "   const NyraContext_Config_t* context_0_config_0[] = {&context_0_priority_0, &context_0_errorConfig_0, NULL};",
      "   Nyra_ContextHandle_t context_0;",
      "   VALIDATE(error, interface.contextCreate(backend_0, NULL, context_0_config_0, &context_0));", "",
      "   NyraContext_Config_t context_0_priority_1 = {NYRA_CONTEXT_CONFIG_OPTION_PRIORITY, "
      ".priority=(Nyra_Priority_t)-1};",
      "", "   const NyraContext_Config_t* context_0_config_1[] = {&context_0_priority_1, NULL};",
      "   VALIDATE(error, interface.contextSetConfig(context_0, context_0_config_1));", ""},
     0},
    {"every context option",
     [](Client &c) {
         Nyra_ContextHandle_t context = nullptr;
         c.expectEq(c.t->contextCreate(nullptr, nullptr, nullptr, &context), 0u, "contextCreate");
         NyraContext_Config_t depth = contextRecord(NYRA_CONTEXT_CONFIG_ASYNC_EXECUTION_QUEUE_DEPTH);
         depth.asyncExeQueueDepth.depth = 4;
         NyraContext_Config_t graphs = contextRecord(NYRA_CONTEXT_CONFIG_ENABLE_GRAPHS);
         const char *const names[] = {"a", "b", nullptr};
         graphs.enableGraphs = names;
         NyraContext_Config_t noGraphs = contextRecord(NYRA_CONTEXT_CONFIG_ENABLE_GRAPHS);
         NyraContext_Config_t hint = contextRecord(NYRA_CONTEXT_CONFIG_MEMORY_LIMIT_HINT);
         hint.memoryLimitHint = 18446744073709551615ull;
         NyraContext_Config_t persistent = contextRecord(NYRA_CONTEXT_CONFIG_PERSISTENT_BINARY);
         persistent.isPersistentBinary = 1;
         NyraContext_Config_t oem = contextRecord(NYRA_CONTEXT_CONFIG_OPTION_OEM_STRING);
         oem.oemString = "ab\"c\n";
         NyraContext_Config_t noOem = contextRecord(NYRA_CONTEXT_CONFIG_OPTION_OEM_STRING);
         NyraContext_Config_t custom = contextRecord(NYRA_CONTEXT_CONFIG_OPTION_CUSTOM);
         const NyraContext_Config_t *config[] = {&depth, &graphs, &noGraphs, &hint,  &persistent,
                                                 &oem,   &noOem,  &custom,   nullptr};
         c.expectEq(c.t->contextSetConfig(context, config), 0u, "set config");
         depth.asyncExeQueueDepth.type = static_cast<NyraContext_AsyncExecutionQueueDepthType_t>(1);
         NyraContext_Config_t eight = contextRecord(NYRA_CONTEXT_CONFIG_BINARY_COMPATIBILITY);
         const NyraContext_Config_t *badDepth[] = {&depth, nullptr};
         const NyraContext_Config_t *badOption[] = {&custom, &eight, nullptr};
         c.expectEq(c.t->contextSetConfig(context, badDepth), 5000u, "depth type 1");
         c.expectEq(c.t->contextSetConfig(context, badOption), 5000u, "option 8");
     },
     {"   const NyraContext_Config_t* context_0_config_0[] = {NULL};",
      "   Nyra_ContextHandle_t context_0;",
      "   VALIDATE(error, interface.contextCreate(NULL, NULL, context_0_config_0, &context_0));",
      "",
      "   NyraContext_Config_t context_0_asyncExeQueueDepth_0 = {NYRA_CONTEXT_CONFIG_ASYNC_EXECUTION_QUEUE_DEPTH, "
      ".asyncExeQueueDepth={NYRA_CONTEXT_ASYNC_EXECUTION_QUEUE_DEPTH_TYPE_NUMERIC, .depth=4}};",
      "",
      "   const char* const context_0_enableGraphs_0_array[] = {\"a\", \"b\", NULL};",
      "   NyraContext_Config_t context_0_enableGraphs_0 = {NYRA_CONTEXT_CONFIG_ENABLE_GRAPHS, "
      ".enableGraphs=context_0_enableGraphs_0_array};",
      "",
      "   NyraContext_Config_t context_0_enableGraphs_1 = {NYRA_CONTEXT_CONFIG_ENABLE_GRAPHS, .enableGraphs=NULL};",
      "",
      "   NyraContext_Config_t context_0_memoryLimitHint_0 = {NYRA_CONTEXT_CONFIG_MEMORY_LIMIT_HINT, "
      ".memoryLimitHint=18446744073709551615};",
      "",
      "   NyraContext_Config_t context_0_isPersistentBinary_0 = {NYRA_CONTEXT_CONFIG_PERSISTENT_BINARY, "
      ".isPersistentBinary=1};",
      "",
      "   NyraContext_Config_t context_0_oemString_0 = {NYRA_CONTEXT_CONFIG_OPTION_OEM_STRING, "
      ".oemString=\"ab\\\"c\\012\"};",
      "",
      "   NyraContext_Config_t context_0_oemString_1 = {NYRA_CONTEXT_CONFIG_OPTION_OEM_STRING, .oemString=NULL};",
      "",
      "   NyraContext_Config_t context_0_customConfig_0 = {NYRA_CONTEXT_CONFIG_OPTION_CUSTOM, .customConfig=NULL};",
      "",
      "   const NyraContext_Config_t* context_0_config_1[] = {&context_0_asyncExeQueueDepth_0, "
      "&context_0_enableGraphs_0, &context_0_enableGraphs_1, &context_0_memoryLimitHint_0, "
      "&context_0_isPersistentBinary_0, &context_0_oemString_0, &context_0_oemString_1, "
      "&context_0_customConfig_0, NULL};",
      "   VALIDATE(error, interface.contextSetConfig(context_0, context_0_config_1));",
      ""},
     0},
    {"the binary queries",
     [](Client &c) {
         Nyra_ContextHandle_t context = nullptr;
         c.expectEq(c.t->contextCreate(nullptr, nullptr, nullptr, &context), 0u, "contextCreate");
         uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         uint64_t size = 3, written = 4;
         c.expectEq(c.t->contextGetBinary(context, buffer, 1048576, nullptr), 4950u, "binary by literal size");
         c.expectEq(c.t->contextGetBinarySize(context, nullptr), 4950u, "size without output");
         c.expectEq(c.t->contextGetBinarySize(context, &size), 4950u, "size");
         c.expectEq(c.t->contextGetBinary(context, buffer, 8, &written), 4950u, "binary");
         c.expect(size == 3 && written == 4 && buffer[0] == 1 && buffer[7] == 8, "client outputs untouched");
     },
     {"   const NyraContext_Config_t* context_0_config_0[] = {NULL};",
      "   Nyra_ContextHandle_t context_0;",
      "   VALIDATE(error, interface.contextCreate(NULL, NULL, context_0_config_0, &context_0));",
      "",
      "   uint8_t* context_0_buffer = (uint8_t*)malloc(1048576);",
      "   VALIDATE(error, interface.contextGetBinary(context_0, context_0_buffer, 1048576, NULL));",
      "   FILE* context_0_fp = fopen(\"context_0.bin\", \"wb\");",
      "   if (!context_0_fp) {",
      "      printf(\"ERROR: File open of context_0.bin failed on line: %d\\n\", __LINE__);",
      "      return -1;",
      "   }",
      "   fwrite(context_0_buffer, 1, 1048576, context_0_fp);",
      "   fclose(context_0_fp);",
      "   free(context_0_buffer);",
      "",
      "   VALIDATE(error, interface.contextGetBinarySize(context_0, NULL));",
      "",
      "   Nyra_ContextBinarySize_t context_0_binaryBufferSize;",
      "   VALIDATE(error, interface.contextGetBinarySize(context_0, &context_0_binaryBufferSize));",
      "",
      "   Nyra_ContextBinarySize_t context_0_writtenBufferSize;",
      "   uint8_t* context_0_buffer_1 = (uint8_t*)malloc(context_0_binaryBufferSize);",
      "   VALIDATE(error, interface.contextGetBinary(context_0, context_0_buffer_1, context_0_binaryBufferSize, "
      "&context_0_writtenBufferSize));",
      "   FILE* context_0_fp_1 = fopen(\"context_0.bin\", \"wb\");",
      "   if (!context_0_fp_1) {",
      "      printf(\"ERROR: File open of context_0.bin failed on line: %d\\n\", __LINE__);",
      "      return -1;",
      "   }",
      "   fwrite(context_0_buffer_1, 1, context_0_binaryBufferSize, context_0_fp_1);",
      "   fclose(context_0_fp_1);",
      "   free(context_0_buffer_1);",
      ""},
     0},
    {"contextCreateFromBinary, its signal twin, validateBinary and free",
     [](Client &c) {
         const Nyra_BackendHandle_t b = createBackend(c);
         Nyra_ContextHandle_t context = nullptr;
         c.expectEq(c.t->contextCreateFromBinary(b, nullptr, nullptr, kBinary1024.data(), 1024, &context, handle(66)),
                    0u, "from binary");
         Nyra_ContextHandle_t second = nullptr;
         c.expectEq(c.t->contextCreateFromBinaryWithSignal(b, nullptr, nullptr, nullptr, 4294967296ull + 5, &second,
                                                           nullptr, handle(3)),
                    0u, "with signal, NULL binary");
         c.expectEq(c.t->contextValidateBinary(b, nullptr, nullptr, kBinary1024.data() + 512, 512), 0u, "validate");
         c.expectEq(c.t->contextValidateBinary(handle(9), nullptr, nullptr, kBinary1024.data(), 16), 5002u,
                    "validate, unknown backend");
         c.expectEq(c.t->contextFree(context, nullptr), 0u, "free");
         c.expectEq(c.t->contextFree(context, nullptr), 5002u, "second free");
     },
     {"",
      "   const NyraBackend_Config_t* backend_0_config_0[] = {NULL};",
      "   Nyra_BackendHandle_t backend_0;",
      "   VALIDATE(error, interface.backendCreate(loghandle, backend_0_config_0, &backend_0));",
      "",
      "   Nyra_ContextHandle_t context_0;",
      "   static uint8_t context_0_binary[1024];",
      "   fread(context_0_binary, 1, 1024, fp);",
      "   const NyraContext_Config_t* context_0_config_0[] = {NULL};",
      "   VALIDATE(error, interface.contextCreateFromBinary(backend_0, NULL, context_0_config_0, context_0_binary, "
      "1024, &context_0, NULL));",
      "",
      "   Nyra_ContextHandle_t context_1;",
      "   const NyraContext_Config_t* context_1_config_0[] = {NULL};",
      "   VALIDATE(error, interface.contextCreateFromBinaryWithSignal(backend_0, NULL, context_1_config_0, NULL, "
      "4294967301, &context_1, NULL, NULL));",
      "",
      "   static uint8_t binaryBuffer_0[512];",
      "   fread(binaryBuffer_0, 1, 512, fp);",
      "   const NyraContext_Config_t* context_config_0[] = {NULL};",
      "   VALIDATE(error, interface.contextValidateBinary(backend_0, NULL, context_config_0, binaryBuffer_0, 512));",
      "",
      "   VALIDATE(error, interface.contextFree(context_0, NULL));",
      ""},
     1024 + 512},
    {"graph retrieval declares the handle once; names that clash with declared ones are set apart",
     [](Client &c) {
         Nyra_ContextHandle_t context = nullptr;
         c.expectEq(c.t->contextCreateFromBinary(nullptr, nullptr, nullptr, kBinary1024.data(), 4, &context, nullptr),
                    0u, "from binary");
         Nyra_GraphHandle_t first = nullptr, second = nullptr, clash = nullptr, other = nullptr;
         c.expectEq(c.t->graphRetrieve(context, "resnet-50", &first), 0u, "retrieve");
         c.expectEq(c.t->graphRetrieve(context, "resnet.50", &second), 0u, "retrieve the same identifier");
         c.expect(first != nullptr && first == second, "the same graph");
         c.expectEq(c.t->graphRetrieve(context, "binary", &clash), 0u, "a name whose variable is declared");
         c.expectEq(c.t->graphRetrieve(context, "a\"b\n", &other), 0u, "quoted name");
         c.expect(clash != first && other != first && other != clash, "distinct graphs");
     },
     {"   Nyra_ContextHandle_t context_0;", "   static uint8_t context_0_binary[4];",
      "   fread(context_0_binary, 1, 4, fp);", "   const NyraContext_Config_t* context_0_config_0[] = {NULL};",
      "   VALIDATE(error, interface.contextCreateFromBinary(NULL, NULL, context_0_config_0, context_0_binary, 4, "
      "&context_0, NULL));",
      "", "   Nyra_GraphHandle_t context_0_resnet_50;",
      "   VALIDATE(error, interface.graphRetrieve(context_0, \"resnet-50\", &context_0_resnet_50));", "",
      "   VALIDATE(error, interface.graphRetrieve(context_0, \"resnet.50\", &context_0_resnet_50));", "",
      "   Nyra_GraphHandle_t context_0_binary_1;",
      "   VALIDATE(error, interface.graphRetrieve(context_0, \"binary\", &context_0_binary_1));", "",
      "   Nyra_GraphHandle_t context_0_ab;",
      "   VALIDATE(error, interface.graphRetrieve(context_0, \"a\\\"b\\012\", &context_0_ab));", ""},
     4},
};
INSTANTIATE_TEST_SUITE_P(Context, SaverGolden, testing::ValuesIn(kContextRows), goldenName);

const Golden kDeviceRows[] = {
    {"device calls",
     [](Client &c) {
         Nyra_DeviceHandle_t device = nullptr;
         c.expectEq(c.t->deviceCreate(nullptr, nullptr, &device), 0u, "deviceCreate");
         const NyraDevice_PlatformInfo_t *info = reinterpret_cast<const NyraDevice_PlatformInfo_t *>(&device);
         c.expectEq(c.t->deviceGetInfo(device, nullptr), 4950u, "info without output");
         c.expectEq(c.t->deviceGetInfo(device, &info), 4950u, "info");
         c.expectEq(c.t->deviceGetPlatformInfo(nullptr, &info), 4950u, "platform info");
         c.expect(info == reinterpret_cast<const NyraDevice_PlatformInfo_t *>(&device), "output untouched");
         NyraDevice_Infrastructure_t infra = nullptr;
         c.expectEq(c.t->deviceGetInfrastructure(&infra), 4950u, "infrastructure");
         c.expectEq(c.t->deviceGetInfrastructure(nullptr), 4950u, "infrastructure without output");
         c.expectEq(c.t->deviceFree(device), 0u, "free");
         c.expectEq(c.t->deviceSetConfig(device, nullptr), 0u, "the handle stays usable");
     },
     {"   const NyraDevice_Config_t* device_0_config_0[] = {NULL};",
      "   Nyra_DeviceHandle_t device_0;",
      "   VALIDATE(error, interface.deviceCreate(loghandle, device_0_config_0, &device_0));",
      "",
      "   VALIDATE(error, interface.deviceGetInfo(device_0, NULL));",
      "",
      "   const NyraDevice_PlatformInfo_t* platformInfo_0;",
      "   VALIDATE(error, interface.deviceGetInfo(device_0, &platformInfo_0));",
      "",
      "   const NyraDevice_PlatformInfo_t* platformInfo_1;",
      "   VALIDATE(error, interface.deviceGetPlatformInfo(loghandle, &platformInfo_1));",
      "",
      "   // Saver does not record calls to backend-specific APIs via device infrastructure, they must be manually "
      "inserted if desired.",
      "   NyraDevice_Infrastructure_t deviceInfra_0;",
      "   VALIDATE(error, interface.deviceGetInfrastructure(&deviceInfra_0));",
      "",
      "   VALIDATE(error, interface.deviceGetInfrastructure(NULL));",
      "",
      "   VALIDATE(error, interface.deviceFree(device_0));",
      "",
      "   const NyraDevice_Config_t* device_0_config_1[] = {NULL};",
      "   VALIDATE(error, interface.deviceSetConfig(device_0, device_0_config_1));",
      ""},
     0},
    {"a platform description with a device and its core; custom records",
     [](Client &c) {
         c.captureLog();
         int extension = 0;
         NyraDevice_CoreInfo_t core{};
         core.version = NYRA_DEVICE_CORE_INFO_VERSION_1;
         core.v1.coreType = 2;
         NyraDevice_HardwareDeviceInfo_t hw{};
         hw.version = NYRA_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1;
         hw.v1.deviceType = 1;
         hw.v1.numCores = 1;
         hw.v1.cores = &core;
         hw.v1.deviceInfoExtension = &extension;
         NyraDevice_PlatformInfo_t platform{};
         platform.version = NYRA_DEVICE_PLATFORM_INFO_VERSION_1;
         platform.v1.numHwDevices = 1;
         platform.v1.hwDevices = &hw;
         NyraDevice_Config_t info{}, noInfo{}, custom{}, skipped{};
         info.option = NYRA_DEVICE_CONFIG_OPTION_PLATFORM_INFO;
         info.hardwareInfo = &platform;
         noInfo.option = NYRA_DEVICE_CONFIG_OPTION_PLATFORM_INFO;
         custom.option = NYRA_DEVICE_CONFIG_OPTION_CUSTOM;
         skipped.option = NYRA_DEVICE_CONFIG_OPTION_CUSTOM;
         skipped.customConfig = &extension;
         const NyraDevice_Config_t *config[] = {&info, &noInfo, &skipped, &custom, nullptr};
         Nyra_DeviceHandle_t device = nullptr;
         c.expectEq(c.t->deviceCreate(nullptr, config, &device), 0u, "deviceCreate");
         c.expect(c.logged("1:Parsing of backend-specific deviceInfo extensions not supported"), "extension");
         core.version = 2;
         const NyraDevice_Config_t *refused[] = {&info, nullptr};
         c.expectEq(c.t->deviceSetConfig(device, refused), 1000u, "core version 2");
         c.expect(c.logged("1:Unsupported coreInfo version: 2"), "version message");
         NyraDevice_Config_t unknown{};
         unknown.option = 7;
         const NyraDevice_Config_t *badOption[] = {&unknown, nullptr};
         c.expectEq(c.t->deviceSetConfig(device, badOption), 1004u, "option 7");
     },
     {"   NyraDevice_CoreInfoV1_t device_0_hardwareInfo_0_hwDevice_0_core_0_v1 = {0, 2, NULL};",
      "   NyraDevice_CoreInfo_t device_0_hardwareInfo_0_hwDevice_0_core_0 = {(NyraDevice_CoreInfoVersion_t)1, .v1 = "
      "device_0_hardwareInfo_0_hwDevice_0_core_0_v1};",
      "   NyraDevice_CoreInfo_t device_0_hardwareInfo_0_hwDevice_0_cores[] = "
      "{device_0_hardwareInfo_0_hwDevice_0_core_0};",
      "   NyraDevice_HardwareDeviceInfoV1_t device_0_hardwareInfo_0_hwDevice_0_v1 = {0, 1, 1, "
      "device_0_hardwareInfo_0_hwDevice_0_cores, NULL};",
      "   NyraDevice_HardwareDeviceInfo_t device_0_hardwareInfo_0_hwDevice_0 = "
      "{(NyraDevice_HardwareDeviceInfoVersion_t)1, .v1 = device_0_hardwareInfo_0_hwDevice_0_v1};",
      "   NyraDevice_HardwareDeviceInfo_t device_0_hardwareInfo_0_hwDevices[] = {device_0_hardwareInfo_0_hwDevice_0};",
      "   NyraDevice_PlatformInfoV1_t device_0_hardwareInfo_0_v1 = {1, device_0_hardwareInfo_0_hwDevices};",
      "   NyraDevice_PlatformInfo_t device_0_hardwareInfo_0 = {(NyraDevice_PlatformInfoVersion_t)1, .v1 = "
      "device_0_hardwareInfo_0_v1};",
      "   NyraDevice_Config_t device_0_hardwareInfo_0_config = {NYRA_DEVICE_CONFIG_OPTION_PLATFORM_INFO, "
      ".hardwareInfo = &device_0_hardwareInfo_0};",
      "",
      "   NyraDevice_Config_t device_0_hardwareInfo_1_config = {NYRA_DEVICE_CONFIG_OPTION_PLATFORM_INFO, "
      ".hardwareInfo = NULL};",
      "", "",
      "   NyraDevice_Config_t device_0_customConfig_1 = {NYRA_DEVICE_CONFIG_OPTION_CUSTOM, .customConfig = NULL};", "",
      "   const NyraDevice_Config_t* device_0_config_0[] = {&device_0_hardwareInfo_0_config, "
      "&device_0_hardwareInfo_1_config, &device_0_customConfig_1, NULL};",
      "   Nyra_DeviceHandle_t device_0;",
      "   VALIDATE(error, interface.deviceCreate(loghandle, device_0_config_0, &device_0));", ""},
     0},
};
INSTANTIATE_TEST_SUITE_P(Device, SaverGolden, testing::ValuesIn(kDeviceRows), goldenName);

} // namespace
