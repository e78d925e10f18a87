#include "nyra/lumo/object/LumoGraph.h"

#include "log/ApiLog.h"
#include "nyra/NyraError.h"
#include "nyra/lumo/object/Priority.h"

namespace nyra::lumo::object {

namespace gs = graph_setting;

LumoFeatures LumoFeatures::makeDefault() {
    LumoFeatures f;
    for (uint32_t id = 0; id < kCount; ++id)
        f.features[id] = {id, id == 6 ? 1u : 0u};
    return f;
}

GraphExecutionGuard::GraphExecutionGuard(uint32_t maximum) : maximum_(maximum) {
    mutex_.init();
    cond_.create();
    cond_.init();
}

GraphExecutionGuard::~GraphExecutionGuard() {
    reset();
    mutex_.destroy();
}

uint32_t GraphExecutionGuard::acquireKey() {
    DspLockGuard lock(mutex_);
    for (;;) {
        if (!released_.empty()) {
            const uint32_t key = *released_.begin();
            released_.erase(released_.begin());
            return key;
        }
        if (uint64_t{counter_} + 1 <= maximum_) return counter_++;
        cond_.wait(mutex_);
    }
}

void GraphExecutionGuard::releaseKey(uint32_t key) {
    DspLockGuard lock(mutex_);
    released_.insert(key);
    cond_.signal();
}

void GraphExecutionGuard::reset() {
    DspLockGuard lock(mutex_);
    released_.clear();
    counter_ = start_;
    cond_.broadcast();
}

LumoGraph::LumoGraph() {
    executionMutex.init();
    keyMutex.init();
    initDefaultSettings();
}

LumoGraph::LumoGraph(const char *graphName, size_t nameLength, uint64_t engineGraph, uint32_t asyncQueueDepth) {
    executionMutex.init();
    keyMutex.init();
    if (graphName != nullptr) name.assign(graphName, nameLength);
    engineGraphHandle = engineGraph;
    if (asyncQueueDepth != 0) executionGuard = std::make_unique<GraphExecutionGuard>(asyncQueueDepth);
    initDefaultSettings();
}

LumoGraph::~LumoGraph() {
    executionMutex.destroy();
    keyMutex.destroy();
}

void LumoGraph::initDefaultSettings() {
    for (const SettingFacts &row : gs::kFacts)
        writeDefault(settings, row);
}

uint32_t LumoGraph::getPriority() const {
    return enginePriorityOf(settings.getUint32(gs::kPriority));
}

void LumoGraph::setPriority(uint32_t apiPriority) {
    settings.setUint32(gs::kPriority, apiPriority, kSettingOverride, kKeepMark);
}

void LumoGraph::setEnabled(bool value) {
    settings.setBool(gs::kEnabled, value, kSettingOverride, kKeepMark);
}

void LumoGraph::setLoadRequested(bool value) {
    if (value && !isEnabled()) {
        apiLog(kApiLogWarning, " <W> Graph is not enabled. Unable to set load to true, setting it to false\n");
        value = false;
    }
    settings.setBool(gs::kLoadRequested, value, kSettingOverride, kKeepMark);
}

void LumoGraph::setEngineGraphHandle(uint64_t handle) {
    previousEngineGraphHandle = engineGraphHandle;
    engineGraphHandle = handle;
}

void LumoGraph::restoreEngineGraphHandle() {
    engineGraphHandle = previousEngineGraphHandle;
    previousEngineGraphHandle = 0;
}

void LumoGraph::setInfo(const GraphInfo &info) {
    name = info.name;
    contextHandle = info.contextHandle;
    engineGraphHandle = info.engineGraphHandle;
    if (info.engineGraphHandle != 0) engineGraphId = info.engineGraphId;
    graphHandle = info.graphHandle;
    deviceKey = info.deviceKey;
    infoWord = info.word;
}

void LumoGraph::initBindings(uint32_t keyCount) {
    const uint32_t keys = keyCount == 0 ? 1 : keyCount;
    inputBindings.assign(keys, {});
    outputBindings.assign(keys, {});
    for (uint32_t k = 0; k < keys; ++k) {
        auto &in = inputBindings[k];
        in.reserve(inputs.size());
        for (const LumoTensor *t : inputs)
            in.push_back(t->description);
        auto &out = outputBindings[k];
        out.reserve(outputs.size());
        for (const LumoTensor *t : outputs)
            out.push_back(t->description);
    }
}

uint64_t LumoGraph::getIoBufferSize() const {
    uint64_t total = 0;
    for (const LumoTensor *t : inputs)
        total += t->getDataSizeBytes();
    for (const LumoTensor *t : outputs)
        total += t->getDataSizeBytes();
    return total;
}

Status LumoGraph::checkAddNodeAllowed() const {
    if (isInvalid()) {
        apiLog(kApiLogError, " <%c> graph %zu is invalid\n", 'E', static_cast<size_t>(graphHandle));
        return NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
    }
    if (isFinalized()) {
        apiLog(kApiLogError, " <%c> Unable to add node, a finalized graph cannot be modified\n", 'E');
        return NYRA_GRAPH_ERROR_ABORTED;
    }
    return NYRA_SUCCESS;
}

Status LumoGraph::checkFinalizeAllowed() const {
    if (isInvalid()) {
        apiLog(kApiLogError, " <%c> graph %zu is invalid\n", 'E', static_cast<size_t>(graphHandle));
        return NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
    }
    if (nodeNames.empty()) {
        apiLog(kApiLogError, " <%c> Graph has zero node. Unable to finalize\n", 'E');
        return NYRA_GRAPH_ERROR_FINALIZE_FAILED;
    }
    if (isFinalized()) {
        apiLog(kApiLogError, " <%c> Graph %llu was finalized already, skipping finalize\n", 'E',
               static_cast<unsigned long long>(engineGraphId));
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    return NYRA_SUCCESS;
}

bool LumoGraph::isQuantParamsHashSet() const {
    return (quantParamsHash & 1) != 0 || quantParamsHash == kQuantHashNuq || quantParamsHash == kQuantHashNone;
}

void LumoGraph::setNoneQuantParamsHash() {
    apiLog(kApiLogVerbose, " <V> Setting Graph %s quant params hash from %llu to none hash %llu\n", name.c_str(),
           static_cast<unsigned long long>(quantParamsHash), static_cast<unsigned long long>(kQuantHashNone));
    quantParamsHash = kQuantHashNone;
}

Status LumoGraph::setNuqQuantParamsHash(bool force) {
    if (!settings.getBool(gs::kUpdateableParams)) {
        if (!force) {
            apiLog(kApiLogError, " <E> Graph %s - it's not NUQ graph but trying to set NUQ quant params hash!\n",
                   name.c_str());
            return NYRA_COMMON_ERROR_GENERAL;
        }
        apiLog(kApiLogWarning, " <W> Graph %s - it's not NUQ graph but force to set NUQ quant params hash.\n",
               name.c_str());
    }
    quantParamsHash = kQuantHashNuq;
    return NYRA_SUCCESS;
}

uint64_t LumoGraph::acquireExecutionId() {
    DspLockGuard lock(keyMutex);
    return executionIds.acquire();
}

void LumoGraph::releaseExecutionId(uint64_t id) {
    DspLockGuard lock(keyMutex);
    executionIds.release(id);
}

} // namespace nyra::lumo::object
