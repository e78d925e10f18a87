/*
 * Builds the surroundings a graph pipeline test needs and takes them down again. SetUp points the
 * bundle at the fixture's own members, starts the router and links a backend, a device and a
 * context by key. A test then registers graphs with addGraph and runs them with execute, while
 * EngineRouterPort counts and records the calls that arrive at the bundle's router. Log callbacks
 * and signal time-out threads carry no fixture pointer, so they find their target through two
 * process-wide pointers. Those pointers hold one LogLines and one fixture at a time.
 */
#ifndef TESTS_PIPELINE_PIPELINE_FIXTURE_H
#define TESTS_PIPELINE_PIPELINE_FIXTURE_H

// A bundle of its own per test: real registries, a backend, a device and a context, the engine's default
// environment, and a router port that executes through the engine router (or a script the test gives).
// Graphs are made the way context restoration makes them: registered, finalized, with their input and output
// definitions, and restored in the engine from a serialized graph.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/ApiLog.h"
#include "nyra/kestrel_nn.h"
#include "nyra/lumo/object/DeviceRegistry.h"
#include "nyra/lumo/object/GraphRegistry.h"
#include "nyra/lumo/object/LumoContext.h"
#include "nyra/lumo/object/SignalObject.h"
#include "nyra/lumo/pipeline/GraphPipeline.h"
#include "nyra/lumo/pipeline/SignalPipeline.h"
#include "nyra/lumo/provider/KestrelRouterPort.h"
#include "nyra/lumo/router/Router.h"
#include "support/fixed_answer_router.h"
#include "support/pickle_writer.h"

namespace pipeline_test {

using nyra::lumo::Status;
using nyra::lumo::object::LumoGraph;
using nyra::lumo::object::LumoTensor;
namespace gs = nyra::lumo::object::graph_setting;

// Formatted API log lines from every thread.
class LogLines {
public:
    // The object publishes itself before the callback is installed, because record drops lines
    // while no capture is active. The previous callback and level are read first so the destructor
    // can put them back.
    LogLines() : savedCallback_(nyra::getLogCallback()), savedLevel_(nyra::getMaxLogLevel()) {
        active() = this;
        nyra::setLogCallback(&LogLines::record);
        nyra::setMaxLogLevel(nyra::kApiLogDebug);
    }
    ~LogLines() {
        nyra::setLogCallback(savedCallback_);
        nyra::setMaxLogLevel(savedLevel_);
        active() = nullptr;
    }
    // The static pointer refers to this very object and the destructor restores global logging, so
    // a copy would restore it twice.
    LogLines(const LogLines &) = delete;
    LogLines &operator=(const LogLines &) = delete;

    bool contains(const std::string &text) {
        std::lock_guard lock(mutex_);
        for (const auto &l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Counts lines, not occurrences: a line that holds the text twice adds one.
    size_t count(const std::string &text) {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto &l : lines_)
            n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // Lines are joined with no separator, so the end of one runs straight into the start of the
    // next.
    std::string all() {
        std::lock_guard lock(mutex_);
        std::string s;
        for (const auto &l : lines_)
            s += l;
        return s;
    }
    // Drops the captured lines only; an action armed with onLine stays armed.
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Runs the action once, on the logging thread, when a line holding the text is logged: a point of a
    // call's own road where a test can act while the call waits.
    void onLine(std::string text, std::function<void()> action) {
        // One action can be armed at a time: a second call before the first has fired replaces
        // both text and action.
        std::lock_guard lock(mutex_);
        hookText_ = std::move(text);
        hook_ = std::move(action);
    }

private:
    // The callback has no user argument, so this static is its way to the object. The destructor
    // sets it to null rather than to an earlier capture, so captures must not be nested.
    static LogLines *&active() {
        static LogLines *a = nullptr;
        return a;
    }
    static void record(const char *format, NyraLog_Level_t, uint64_t, va_list args) {
        char text[2048];
        // Formatting happens before the lock, on the logging thread's own stack. At most 2047
        // characters are kept, so text further along a line can't be matched.
        std::vsnprintf(text, sizeof text, format, args);
        LogLines *l = active();
        if (l == nullptr) return;
        std::function<void()> hook;
        {
            // The line is stored before the action runs, so the action already finds it through
            // contains.
            std::lock_guard lock(l->mutex_);
            l->lines_.emplace_back(text);
            // Taking the action out under the lock makes it fire once: a second thread logging the
            // same text finds hook_ empty.
            if (l->hook_ && std::string_view(text).find(l->hookText_) != std::string_view::npos)
                hook = std::exchange(l->hook_, nullptr);
        }
        // Outside the lock: the action may log from other threads and wait for them.
        if (hook) hook();
    }

    nyra::ApiLogCallback savedCallback_;
    int32_t savedLevel_;
    // Guards lines_, hookText_ and hook_, which logging threads and the test both touch.
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::string hookText_;
    std::function<void()> hook_;
};

// The router port of the tests: execution, abort and graph options through the engine router; a test may
// script the execution instead.
class EngineRouterPort : public nyra::lumo::FixedAnswerRouter {
public:
    using Script =
        std::function<Status(LumoGraph &, uint64_t, std::vector<Nyra_Tensor_t> &, std::vector<Nyra_Tensor_t> &)>;

    Status executeWithProfiling(LumoGraph &graph, uint64_t batches, std::vector<Nyra_Tensor_t> &inputs,
                                std::vector<Nyra_Tensor_t> &outputs, nyra::lumo::ProfileHandle profile,
                                nyra::lumo::ProfileRecorder *recorder, uint32_t level, uint64_t env) override {
        // Counted before the work, so scripted and failing executions count too, and a script
        // already sees its own call in the total.
        ++executions;
        lastBatches = batches;
        // A script replaces the engine entirely and its status is returned as is; the profile,
        // recorder, level and environment are not passed to it.
        if (script) return script(graph, batches, inputs, outputs);
        return kestrel.executeWithProfiling(graph, batches, inputs, outputs, profile, recorder, level, env);
    }
    // Counted once the engine holds the abort.
    Status abortGraph(LumoGraph &graph, uint64_t env) override {
        (void)kestrel_nn_trigger_graph_abort(env, static_cast<uint32_t>(graph.engineGraphHandle));
        // The trigger's result is discarded, so the count rises and 0 is returned whatever the
        // engine answers.
        ++aborts;
        return 0;
    }
    // Only recorded: the engine is not told, and the call succeeds.
    Status setVtcmRequestTimeout(LumoGraph &, uint32_t timeout, uint64_t) override {
        std::lock_guard lock(mutex);
        vtcmTimeouts.push_back(timeout);
        return 0;
    }
    Status setGraphOption(uint32_t engineGraph, const char *name, const char *value, uint64_t env) override {
        {
            // Stored as "name=value" even for a graph without an engine handle. The lock ends
            // before the engine call, so it is not held while the engine runs.
            std::lock_guard lock(mutex);
            options.emplace_back(std::string(name) + "=" + value);
        }
        // Handle 0 is what addGraph leaves when no serialized graph is given; such a graph has
        // nothing to configure in the engine, so the option just succeeds.
        return engineGraph == 0 ? 0 : kestrel.setGraphOption(engineGraph, name, value, env);
    }
    Status createEngineGraph(const std::string &name, uint32_t &engineGraph, uint64_t env) override {
        return kestrel.createEngineGraph(name, engineGraph, env);
    }
    uint64_t getEngineGraphId(uint32_t engineGraph, uint64_t env) override {
        return kestrel.getEngineGraphId(engineGraph, env);
    }
    // Does not switch anything: it counts the call and gives the answer the test has set, 0 by
    // default.
    Status switchGraphEnvironment(LumoGraph &, nyra::lumo::GraphEnvPort &) override {
        ++switches;
        return switchAnswer;
    }
    Status appendOpNode(LumoGraph &, const Nyra_OpConfig_t &, uint64_t) override { return appendAnswer; }

    nyra::lumo::RouterKestrel kestrel;
    // Not guarded, like the two answers below, so set it before starting calls on other threads.
    Script script;
    // The counters are atomic so that a test can poll them while a call runs on another thread.
    std::atomic<int> executions{0};
    std::atomic<uint64_t> lastBatches{0};
    std::atomic<int> aborts{0};
    std::atomic<int> switches{0};
    Status switchAnswer = 0;
    Status appendAnswer = 0;
    // Guards vtcmTimeouts and options; hold it when reading them while calls may still be running.
    std::mutex mutex;
    std::vector<uint32_t> vtcmTimeouts;
    std::vector<std::string> options;
};

// The copy graph's tensors: int32, 1x1x2x3 per batch.
inline const std::vector<uint32_t> kPreparedDims{1, 1, 2, 3};
// 4 bytes per int32 times 1*1*2*3 = 6 elements gives 24 bytes; two batches need 48.
inline constexpr uint32_t kBatchBytes = 4 * 6;

// The bundle of the test that runs; the time-out thread body reads it.
inline nyra::lumo::Bundle *&currentBundle() {
    // Handed out by reference so that SetUp and TearDown can assign it.
    static nyra::lumo::Bundle *b = nullptr;
    return b;
}

// The argument is an integer carried in a pointer, so it is cast back and not dereferenced. The
// bundle is used without a null check, so this body may run only between SetUp and TearDown.
inline void timeoutThreadBody(void *argument) {
    nyra::lumo::signalTimeoutBody(*currentBundle(), reinterpret_cast<uintptr_t>(argument));
}

// A tensor description the caller hands to execute.
struct CallerTensor {
    // The byte count sizes the int32 storage, 24 bytes giving 6 zeroed values. Pass a multiple of
    // 4 so that dataSize matches what is allocated.
    CallerTensor(uint32_t id, std::vector<uint32_t> dims, uint32_t bytes, uint32_t type = NYRA_TENSOR_TYPE_APP_WRITE)
        : dims(std::move(dims)), data(bytes / 4, 0) {
        t.version = NYRA_TENSOR_VERSION_1;
        t.v1.id = id;
        t.v1.name = "t";
        t.v1.type = static_cast<Nyra_TensorType_t>(type);
        t.v1.dataFormat = NYRA_TENSOR_DATA_FORMAT_FLAT_BUFFER;
        t.v1.dataType = NYRA_DATATYPE_INT_32;
        // The parameter of the same name has been moved from; without this-> the rank would come
        // from the emptied vector.
        t.v1.rank = static_cast<uint32_t>(this->dims.size());
        // The description points into this object's own vectors. A copied CallerTensor would still
        // point at the original's, which is why execute takes pointers.
        t.v1.dimensions = this->dims.data();
        t.v1.memType = NYRA_TENSORMEMTYPE_RAW;
        t.v1.clientBuf.data = data.data();
        t.v1.clientBuf.dataSize = bytes;
    }
    std::vector<uint32_t> dims;
    std::vector<int32_t> data;
    Nyra_Tensor_t t{};
};

// Members are public: table cases arrange the fixture through them.
class PipelineTest : public ::testing::Test {
public:
    // A failed ASSERT ends SetUp at that point, leaving the keys not yet assigned at 0.
    void SetUp() override {
        bundle.router = &router;
        bundle.backends = &backends;
        bundle.devices = &devices;
        bundle.deviceKeys = &deviceKeys;
        bundle.contexts = &contexts;
        bundle.graphs = &graphs;
        bundle.signals = &signals;
        bundle.supportedFeatures = &features;
        bundle.graphEnvs = &envs;
        bundle.ssrInProgress = &ssrInProgress;
        bundle.ssrMutex = &ssrMutex;
        bundle.ssrCondition = &ssrCondition;
        currentBundle() = &bundle;
        ASSERT_EQ(router.startup(features), 0u);
        // Opened through the same engine router that the port executes with; TearDown closes it
        // through that router too.
        ASSERT_EQ(envs.registry().openDefaultEnv(router.kestrel), 0u);
        backendKey = backends.records().add();
        deviceKey = devices.add();
        // An architecture-73 chip, as the provider's default device has.
        nyra::DeviceRecord *device = devices.getDevice(deviceKey);
        ASSERT_NE(device, nullptr);
        device->settings.setUint32(nyra::device_setting::kArch, 73, nyra::kSettingOverride, nyra::kKeepMark);
        device->settings.setUint32(nyra::device_setting::kSocModel, 73, nyra::kSettingOverride, nyra::kKeepMark);
        uint32_t key = 0;
        nyra::lumo::object::LumoContext *c = contexts.add(&key).context;
        ASSERT_NE(c, nullptr);
        contextKey = key;
        // The registry key doubles as the context's handle, so contextHandle can be rebuilt from
        // contextKey alone.
        c->contextHandle = key;
        c->setBackendHandle(backendKey);
        c->setDeviceHandle(deviceKey);
        // The same device key that addGraph gives its graphs.
        c->setDeviceKeys({nyra::LumoDeviceKey{0, 0, 0}});
    }
    // Engine graphs are deleted while their environments are still open; the registry is emptied
    // next and the default environment closed last.
    void TearDown() override {
        for (const uint32_t key : graphs.snapshotKeys()) {
            LumoGraph *g = graphs.find(key);
            if (g != nullptr && g->engineGraphHandle != 0)
                (void)kestrel_nn_delete(envs.getEnv(g->settings.getUint32(gs::kEnvId)),
                                        static_cast<uint32_t>(g->engineGraphHandle));
            // Only a graph with an environment set on itself has one to release here; the default
            // environment is closed once, below.
            if (g != nullptr && g->settings.getStatus(gs::kEnvId) == nyra::kSettingOverride)
                envs.registry().releaseEnv(router.kestrel, g->settings.getUint32(gs::kEnvId));
        }
        graphs.handles().clear();
        envs.registry().closeDefaultEnv(router.kestrel);
        currentBundle() = nullptr;
    }

    // A registered, finalized graph of the context with the given definitions, restored from the serialized
    // graph when one is given.
    uint32_t addGraph(const std::string &name, const std::vector<Nyra_Tensor_t> &inputs,
                      const std::vector<Nyra_Tensor_t> &outputs, const fx::graph::WordStream *pickle = nullptr) {
        uint32_t engineGraph = 0;
        if (pickle != nullptr) {
            // Kept in the fixture so the serialized bytes outlive this call; each buffer sits
            // behind its own pointer, so growing the vector does not move it.
            pickles.push_back(std::make_unique<fx::graph::ExactBuffer>(*pickle));
            // EXPECT rather than ASSERT, since gtest's fatal assertions need a function returning
            // void.
            EXPECT_EQ(kestrel_nn_deserialize(envs.getActiveEnvHandle(), &engineGraph, 0,
                                             reinterpret_cast<const uint8_t *>(pickles.back()->data()),
                                             static_cast<uint32_t>(pickles.back()->length()), nullptr, 0),
                      0);
            EXPECT_NE(engineGraph, 0u);
        }
        const nyra::lumo::object::GraphCreateResult made = graphs.createGraph(engineGraph, name, 0);
        EXPECT_NE(made.graph, nullptr);
        LumoGraph &g = *made.graph;
        g.graphHandle = made.handle;
        g.contextHandle = contextKey;
        g.deviceKey = nyra::LumoDeviceKey{0, 0, 0};
        g.settings.setBool(gs::kFinalized, true, nyra::kSettingOverride, nyra::kKeepMark);
        g.settings.setBool(gs::kRestored, true, nyra::kSettingOverride, nyra::kKeepMark);
        // The tensors map owns each definition, while the input and output lists keep raw pointers
        // in the order given. Ids must differ across both lists: a repeated id would replace the
        // owner and leave the earlier pointer dangling.
        auto define = [&g](const std::vector<Nyra_Tensor_t> &list, std::vector<LumoTensor *> &into) {
            for (const Nyra_Tensor_t &t : list) {
                auto tensor = std::make_unique<LumoTensor>(t);
                into.push_back(tensor.get());
                g.tensors[t.v1.id] = std::move(tensor);
            }
        };
        define(inputs, g.inputs);
        define(outputs, g.outputs);
        g.initBindings(0);
        context().addGraphHandle(made.handle);
        return made.handle;
    }
    // Dereferenced unchecked, so the handle must come from addGraph and still be registered.
    LumoGraph &graph(uint32_t handle) { return *bundle.graphs->find(handle); }
    nyra::lumo::object::LumoContext &context() { return *bundle.contexts->lookup(contextKey).first; }
    Nyra_GraphHandle_t handle(uint32_t key) { return nyra::lumo::keyHandle<Nyra_GraphHandle_t>(key); }
    Nyra_ContextHandle_t contextHandle() { return nyra::lumo::keyHandle<Nyra_ContextHandle_t>(contextKey); }
    Nyra_BackendHandle_t backendHandle() { return nyra::lumo::keyHandle<Nyra_BackendHandle_t>(backendKey); }

    // A signal of the backend with an option and value; its time-out thread runs the signal pipeline's body.
    Nyra_SignalHandle_t makeSignal(uint32_t option, uint32_t value) {
        const nyra::lumo::object::SignalConfig config{option, 0, value};
        // The configuration list ends with a null pointer, which marks its length.
        const nyra::lumo::object::SignalConfig *list[] = {&config, nullptr};
        Nyra_SignalHandle_t signal = nullptr;
        EXPECT_EQ(nyra::lumo::pipeline::signalCreate(bundle, backendHandle(),
                                                     reinterpret_cast<const NyraSignal_Config_t **>(list), &signal,
                                                     &timeoutThreadBody),
                  0u);
        return signal;
    }

    Status execute(uint32_t graphKey, const std::vector<CallerTensor *> &in, const std::vector<CallerTensor *> &out,
                   Nyra_SignalHandle_t signal = nullptr) {
        // The descriptions are copied but their data pointers are shared, so results land in each
        // CallerTensor's data. Changes to a description's own fields stay in the copies and don't
        // reach the caller's t.
        std::vector<Nyra_Tensor_t> inputs, outputs;
        for (CallerTensor *c : in)
            inputs.push_back(c->t);
        for (CallerTensor *c : out)
            outputs.push_back(c->t);
        // The status is returned unchecked, so a test can expect a failure as well as success.
        const Status st = nyra::lumo::pipeline::graphExecute(bundle, handle(graphKey), inputs.data(),
                                                             static_cast<uint32_t>(inputs.size()), outputs.data(),
                                                             static_cast<uint32_t>(outputs.size()), nullptr, signal);
        // Dimension write-backs reach the caller's arrays through the copies' pointers.
        return st;
    }

    EngineRouterPort router;
    nyra::lumo::KestrelGraphEnvPort envs;
    nyra::lumo::BackendRegistry backends;
    nyra::DeviceRegistry devices;
    nyra::DeviceKeyRegistry deviceKeys;
    nyra::lumo::object::ContextRegistry contexts;
    nyra::lumo::object::GraphRegistry graphs;
    nyra::lumo::object::SignalRegistry signals;
    nyra::lumo::SupportedFeatures features;
    // The bundle holds pointers to this flag, mutex and condition, so a change made here is what
    // the pipeline sees.
    std::atomic<bool> ssrInProgress{false};
    std::mutex ssrMutex;
    std::condition_variable ssrCondition;
    // Declared after the members it points to, so it is destroyed before them.
    nyra::lumo::Bundle bundle;

    uint32_t backendKey = 0;
    uint32_t deviceKey = 0;
    uint32_t contextKey = 0;
    std::vector<std::unique_ptr<fx::graph::ExactBuffer>> pickles;
};

} // namespace pipeline_test

#endif
