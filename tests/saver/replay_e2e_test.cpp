// A client's calls recorded by libNyraSaver, the recorded program compiled against the public headers and
// replayed beside libNyraLumoV73 through a provider that forwards every slot to it and notes each call: the
// replay makes the calls the client made directly against libNyraLumoV73, with the same statuses.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nyra/NyraContext.h"
#include "nyra/NyraInterface.h"
#include "nyra/NyraSaver.h"
#include "saver_test_util.h"

namespace {

using Call = std::pair<int, uint64_t>;

std::string fakelibDir() {
    const char *dir = std::getenv("NYRA_TEST_FAKELIB_DIR");
    char *absolute = dir != nullptr ? realpath(dir, nullptr) : nullptr;
    const std::string out = absolute != nullptr ? absolute : "";
    std::free(absolute);
    return out;
}

struct Library {
    explicit Library(const std::string &path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle != nullptr) dlclose(handle);
    }
    const NyraInterface_Table_t *table() const {
        auto get = reinterpret_cast<NyraInterface_GetProvidersFn_t>(dlsym(handle, "NyraInterface_getProviders"));
        const NyraInterface_t **list = nullptr;
        uint32_t count = 0;
        if (get == nullptr || get(&list, &count) != 0 || count == 0) return nullptr;
        return &list[0]->table;
    }
    void *handle;
};

// The calls of a client, made one after the other. Gated, a call is made only while every earlier one
// answered 0 or 1000, as the recorded program's VALIDATE does; a recording makes every call.
class Client {
public:
    Client(const NyraInterface_Table_t &table, bool gated) : t(table), gated_(gated) {}

    template <typename F> void call(int slot, F &&f) {
        if (gated_ && status_ != 0 && status_ != NYRA_COMMON_ERROR_NOT_SUPPORTED) return;
        const Nyra_ErrorHandle_t status = f();
        calls.push_back({slot, status});
        status_ = status;
    }

    const NyraInterface_Table_t &t;
    std::vector<Call> calls;

private:
    bool gated_;
    Nyra_ErrorHandle_t status_ = 0;
};

// A device with platform information, a context with configuration records, a profile with its queries, a
// graph built through the API from tensors and a node with scalar and tensor parameters and quantized tensors,
// its finalize; then the frees.
void buildAGraph(Client &c, uint32_t coreType) {
    static NyraDevice_CoreInfo_t core{};
    core.version = NYRA_DEVICE_CORE_INFO_VERSION_1;
    core.v1 = {1, coreType, nullptr};
    static NyraDevice_HardwareDeviceInfo_t hw{};
    hw.version = NYRA_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1;
    hw.v1 = {0, 0, 1, &core, nullptr};
    static NyraDevice_PlatformInfo_t platform{};
    platform.version = NYRA_DEVICE_PLATFORM_INFO_VERSION_1;
    platform.v1 = {1, &hw};
    NyraDevice_Config_t platformConfig{};
    platformConfig.option = NYRA_DEVICE_CONFIG_OPTION_PLATFORM_INFO;
    platformConfig.hardwareInfo = &platform;
    const NyraDevice_Config_t *deviceConfig[] = {&platformConfig, nullptr};

    NyraContext_Config_t priority{};
    priority.option = NYRA_CONTEXT_CONFIG_OPTION_PRIORITY;
    priority.priority = NYRA_PRIORITY_NORMAL_HIGH;
    const NyraContext_Config_t *contextConfig[] = {&priority, nullptr};

    NyraGraph_Config_t graphPriority{};
    graphPriority.option = NYRA_GRAPH_CONFIG_OPTION_PRIORITY;
    graphPriority.priority = NYRA_PRIORITY_HIGH;
    const NyraGraph_Config_t *graphConfig[] = {&graphPriority, nullptr};

    NyraProfile_Config_t maxEvents{};
    maxEvents.option = NYRA_PROFILE_CONFIG_OPTION_MAX_EVENTS;
    maxEvents.numMaxEvents = 64;
    const NyraProfile_Config_t *profileConfig[] = {&maxEvents, nullptr};

    static uint32_t dims[] = {1, 2, 2, 4};
    static uint32_t weightDims[] = {4};
    static uint8_t weights[4] = {1, 2, 3, 250};
    static Nyra_ScaleOffset_t perChannel[4] = {{0.5f, 0}, {0.25f, 0}, {0.125f, 0}, {1.0f / 255.0f, 0}};
    auto tensor = [](const char *name, Nyra_TensorType_t type, uint32_t rank, uint32_t *d) {
        Nyra_Tensor_t t = saver_test::rawTensor(name, NYRA_DATATYPE_UFIXED_POINT_8, d, rank, nullptr, 0);
        t.v1.type = type;
        t.v1.quantizeParams.encodingDefinition = NYRA_DEFINITION_DEFINED;
        t.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_SCALE_OFFSET;
        t.v1.quantizeParams.scaleOffsetEncoding = {0.0625f, -128};
        return t;
    };
    Nyra_Tensor_t input = tensor("input", NYRA_TENSOR_TYPE_APP_WRITE, 4, dims);
    Nyra_Tensor_t bias = tensor("bias", NYRA_TENSOR_TYPE_STATIC, 1, weightDims);
    bias.v1.quantizeParams.quantizationEncoding = NYRA_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
    bias.v1.quantizeParams.axisScaleOffsetEncoding = {0, 4, perChannel};
    bias.v1.clientBuf = {weights, sizeof weights};
    Nyra_Tensor_t output = tensor("output", NYRA_TENSOR_TYPE_APP_READ, 4, dims);

    Nyra_BackendHandle_t backend = nullptr;
    Nyra_DeviceHandle_t device = nullptr;
    Nyra_ContextHandle_t context = nullptr;
    Nyra_GraphHandle_t graph = nullptr;
    Nyra_ProfileHandle_t profile = nullptr;
    c.call(1, [&] { return c.t.backendCreate(nullptr, nullptr, &backend); });
    c.call(40, [&] { return c.t.deviceCreate(nullptr, deviceConfig, &device); });
    c.call(9, [&] { return c.t.contextCreate(backend, device, contextConfig, &context); });
    c.call(28, [&] { return c.t.profileCreate(backend, NYRA_PROFILE_LEVEL_BASIC, &profile); });
    c.call(29, [&] { return c.t.profileSetConfig(profile, profileConfig); });
    const Nyra_ProfileEventId_t *events = nullptr;
    uint32_t numEvents = 0;
    c.call(30, [&] { return c.t.profileGetEvents(profile, &events, &numEvents); });
    c.call(15, [&] { return c.t.graphCreate(context, "built graph", graphConfig, &graph); });
    c.call(24, [&] { return c.t.tensorCreateGraphTensor(graph, &input); });
    c.call(24, [&] { return c.t.tensorCreateGraphTensor(graph, &bias); });
    c.call(24, [&] { return c.t.tensorCreateGraphTensor(graph, &output); });

    Nyra_Param_t params[2]{};
    params[0].paramType = NYRA_PARAMTYPE_SCALAR;
    params[0].name = "operation";
    params[0].scalarParam.dataType = NYRA_DATATYPE_UINT_32;
    params[0].scalarParam.uint32Value = 0;
    params[1].paramType = NYRA_PARAMTYPE_TENSOR;
    params[1].name = "bias";
    params[1].tensorParam = bias;
    Nyra_Tensor_t inputs[] = {input, bias};
    Nyra_Tensor_t outputs[] = {output};
    Nyra_OpConfig_t op{};
    op.version = NYRA_OPCONFIG_VERSION_1;
    op.v1 = {"add-1", "nyra.aisw", "ElementWiseBinary", 2, params, 2, inputs, 1, outputs};
    c.call(18, [&] { return c.t.graphAddNode(graph, op); });
    c.call(19, [&] { return c.t.graphFinalize(graph, profile, nullptr); });

    c.call(34, [&] { return c.t.profileFree(profile); });
    c.call(14, [&] { return c.t.contextFree(context, nullptr); });
    c.call(43, [&] { return c.t.deviceFree(device); });
    c.call(8, [&] { return c.t.backendFree(backend); });
    c.call(0, [&] { return c.t.propertyHasCapability(1); });
}

std::vector<Call> readCalls(const std::string &path) {
    std::vector<Call> calls;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("out ", 0) == 0) continue;
        std::istringstream fields(line);
        Call c{};
        fields >> c.first >> c.second;
        calls.push_back(c);
    }
    return calls;
}

std::string describe(const std::vector<Call> &calls) {
    std::ostringstream out;
    for (const Call &c : calls)
        out << c.first << ":" << c.second << " ";
    return out.str();
}

// The type of the first core the backend's platform reports, which a device configuration must repeat.
uint32_t firstCoreType() {
    Library lumo(NYRA_LUMO_LIB_PATH);
    const NyraDevice_PlatformInfo_t *info = nullptr;
    if (lumo.table() == nullptr || lumo.table()->deviceGetPlatformInfo(nullptr, &info) != 0 || info == nullptr ||
        info->v1.numHwDevices == 0 || info->v1.hwDevices[0].v1.numCores == 0)
        return 0;
    const uint32_t type = info->v1.hwDevices[0].v1.cores[0].v1.coreType;
    lumo.table()->deviceFreePlatformInfo(nullptr, info);
    return type;
}

TEST(SaverReplay, AGraphBuiltThroughTheApiReplaysWithTheDirectStatuses) {
    const uint32_t coreType = firstCoreType();
    const std::string dir = testing::TempDir() + "/saver_replay_built";
    mkdir(dir.c_str(), 0755);
    const std::string forwarder = fakelibDir() + "/libforwarding_provider.so";

    // The direct run, through the forwarding provider so that both runs are noted alike.
    const std::string directLog = dir + "/direct.log";
    std::remove(directLog.c_str());
    setenv("NYRA_FORWARD_LIB", NYRA_LUMO_LIB_PATH, 1);
    setenv("NYRA_FORWARD_LOG", directLog.c_str(), 1);
    std::vector<Call> direct;
    {
        Library lumo(forwarder);
        ASSERT_NE(lumo.table(), nullptr) << dlerror();
        Client client(*lumo.table(), true);
        buildAGraph(client, coreType);
        direct = client.calls;
    }
    EXPECT_EQ(readCalls(directLog), direct);

    // The recording.
    {
        Library saver(NYRA_SAVER_LIB_PATH);
        ASSERT_NE(saver.table(), nullptr) << dlerror();
        auto initialize = reinterpret_cast<Nyra_ErrorHandle_t (*)(const NyraSaver_Config_t **)>(
            dlsym(saver.handle, "NyraSaver_initialize"));
        ASSERT_NE(initialize, nullptr);
        NyraSaver_Config_t directory{};
        directory.option = NYRA_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY;
        directory.outputDirectory = dir.c_str();
        const NyraSaver_Config_t *config[] = {&directory, nullptr};
        ASSERT_EQ(initialize(config), 0u);
        Client client(*saver.table(), false);
        buildAGraph(client, coreType);
        for (const Call &call : client.calls)
            EXPECT_TRUE(call.second == 0 || call.second == 4950) << describe(client.calls);
        // Switching to other files finishes the program with its footer.
        NyraSaver_Config_t files{};
        files.option = NYRA_SAVER_CONFIG_OPTION_FILE_CONFIG;
        files.fileConfig = {"after.c", "after.bin"};
        const NyraSaver_Config_t *finish[] = {&directory, &files, nullptr};
        ASSERT_EQ(initialize(finish), 0u);
    }

    // The replay.
    const std::string program = dir + "/replay";
    std::string messages;
    ASSERT_EQ(saver_test::compileProgram(dir + "/saver_output.c", program, messages,
                                         "-L" + fakelibDir() + " -lforwarding_provider -Wl,-rpath," + fakelibDir()),
              0)
        << messages;
    // The recording holds every call, the data file exactly what its reads take.
    const std::string recorded = saver_test::readFile(dir + "/saver_output.c");
    for (const char *member : {"graphCreate(", "tensorCreateGraphTensor(", "graphAddNode(", "graphFinalize(",
                               "profileGetEvents(", "profileFree(", "propertyHasCapability("})
        EXPECT_NE(recorded.find(std::string("interface.") + member), std::string::npos) << member;
    EXPECT_EQ(saver_test::readFile(dir + "/params.bin").size(), saver_test::freadBytes(recorded));

    const std::string replayLog = dir + "/replay.log";
    std::remove(replayLog.c_str());
    std::string output;
    saver_test::runCommand("cd " + dir + " && NYRA_FORWARD_LOG=" + replayLog + " ./replay", output);
    EXPECT_EQ(describe(readCalls(replayLog)), describe(direct)) << output;
}

// The lines of a forwarding log that hold an execution's output bytes, in order.
std::vector<std::string> readOutputs(const std::string &path) {
    std::vector<std::string> outputs;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("out ", 0) == 0) outputs.push_back(line);
    return outputs;
}

// The slots the saver answers without recording: version and build queries, the log handles, the
// execute-async, memory, platform-info release, signal, error, execution-environment and graph-property
// calls, the list-async create and the tensor updates.
bool recordedSlot(int slot) {
    static const std::vector<int> unrecorded = {3,  4,  22, 25, 26, 27, 35, 36, 38, 44, 45,
                                                46, 47, 48, 49, 50, 51, 52, 53, 56, 57, 58};
    return std::find(unrecorded.begin(), unrecorded.end(), slot) == unrecorded.end();
}

// The example client of `make run`, pointed at the saver, records the demo model's run (backend, device, the
// context from the demo binary, its graph, three executions, the profile and the frees); the recorded program,
// compiled and run in its output directory beside libNyraLumoV73, makes the calls the client made, with the
// statuses of the client's direct run, and its executions give the direct run's output bytes.
TEST(SaverReplay, TheDemoRunReplaysWithTheDirectStatusesAndOutputs) {
    const std::string dir = testing::TempDir() + "/saver_replay_demo";
    const std::string recording = dir + "/recording";
    std::string output;
    ASSERT_EQ(saver_test::runCommand("rm -rf " + dir + " && mkdir -p " + recording, output), 0) << output;
    ASSERT_EQ(saver_test::runCommand(std::string(NYRA_DEMO_MAKER_PATH) + " " + dir, output), 0) << output;
    std::string args = saver_test::readFile(dir + "/demo_run.args");
    while (!args.empty() && (args.back() == '\n' || args.back() == ' '))
        args.pop_back();
    const std::string forwarder = fakelibDir() + "/libforwarding_provider.so";
    const auto client = [&](const std::string &where, const char *target, const std::string &log) {
        std::string printed;
        saver_test::runCommand("cd " + where + " && NYRA_FORWARD_LIB=" + target + " NYRA_FORWARD_LOG=" + log + " " +
                                   NYRA_RUN_PATH + " " + args + " --iterations 1 --lib " + forwarder +
                                   " --system-lib " + NYRA_SYSTEM_LIB_PATH,
                               printed);
        return printed;
    };

    // The client against the saver (the saver writes into its working directory), then directly.
    const std::string recordingLog = dir + "/recording.log", directLog = dir + "/direct.log";
    const std::string recorded = client(recording, NYRA_SAVER_LIB_PATH, recordingLog);
    EXPECT_NE(recorded.find("provider SAVER_VOSK_CORVEX"), std::string::npos) << recorded;
    const std::string printed = client(dir, NYRA_LUMO_LIB_PATH, directLog);
    EXPECT_NE(printed.find("agreement: 8192 of 8192"), std::string::npos) << printed;

    std::vector<Call> expected;
    for (const Call &c : readCalls(recordingLog))
        if (recordedSlot(c.first) && (c.second == 0 || c.second == 4950)) expected.push_back(c);
    EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [](const Call &c) { return c.first == 21; }), 3)
        << describe(expected);

    const std::string program = recording + "/saver_output.c";
    std::string messages;
    ASSERT_EQ(saver_test::compileProgram(program, recording + "/replay", messages,
                                         "-L" + fakelibDir() + " -lforwarding_provider -Wl,-rpath," + fakelibDir()),
              0)
        << messages;
    EXPECT_EQ(saver_test::readFile(recording + "/params.bin").size(),
              saver_test::freadBytes(saver_test::readFile(program)));
    const std::string replayLog = dir + "/replay.log";
    std::string replayed;
    EXPECT_EQ(saver_test::runCommand("cd " + recording + " && NYRA_FORWARD_LIB=" + NYRA_LUMO_LIB_PATH +
                                         " NYRA_FORWARD_LOG=" + replayLog + " ./replay",
                                     replayed),
              0)
        << replayed;

    // The replay makes the recorded calls in their order, each answered as in the direct run; the direct run
    // also holds the calls the client made only there (log handles, the profile's event data).
    const std::vector<Call> replay = readCalls(replayLog), direct = readCalls(directLog);
    std::vector<int> replaySlots, expectedSlots;
    for (const Call &c : replay)
        replaySlots.push_back(c.first);
    for (const Call &c : expected)
        expectedSlots.push_back(c.first);
    EXPECT_EQ(replaySlots, expectedSlots) << describe(replay) << "\nrecorded: " << describe(expected);
    size_t at = 0;
    for (const Call &c : replay) {
        while (at < direct.size() && direct[at].first != c.first)
            ++at;
        ASSERT_LT(at, direct.size()) << "slot " << c.first << " is not in the direct run: " << describe(direct);
        EXPECT_EQ(c.second, direct[at].second) << "slot " << c.first;
        ++at;
    }
    const std::vector<std::string> replayOutputs = readOutputs(replayLog);
    EXPECT_EQ(replayOutputs.size(), 3u);
    EXPECT_TRUE(replayOutputs == readOutputs(directLog)) << "the executions' output bytes differ";
}

} // namespace
