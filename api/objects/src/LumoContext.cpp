#include "nyra/lumo/object/LumoContext.h"

#include "log/ApiLog.h"
#include "nyra/lumo/object/Priority.h"

namespace nyra::lumo::object {

namespace cs = context_setting;

LumoContext::LumoContext() {
    mutex.init();
    mutex.checkHandle();
    // Each default under the object mutex.
    for (const SettingFacts &row : cs::kFacts) {
        DspLockGuard lock(mutex);
        writeDefault(settings, row);
    }
    setApiVersion(0, 0, 0);
}

LumoContext::~LumoContext() {
    mutex.destroy();
}

void LumoContext::setBackendHandle(uint32_t handle) {
    DspLockGuard lock(mutex);
    backendHandle = handle;
}

void LumoContext::setDeviceHandle(uint32_t handle) {
    DspLockGuard lock(mutex);
    deviceHandle = handle;
}

void LumoContext::setApiVersion(uint32_t major, uint32_t minor, uint32_t patch) {
    DspLockGuard lock(mutex);
    apiVersion = {major, minor, patch};
}

uint64_t LumoContext::getErrorReportingLevel() {
    DspLockGuard lock(mutex);
    return errorReportingLevel;
}

void LumoContext::setErrorReportingLevel(uint64_t level) {
    DspLockGuard lock(mutex);
    errorReportingLevel = level;
}

void LumoContext::addGraphHandle(uint32_t graph) {
    DspLockGuard lock(mutex);
    graphHandles.insert(graph);
}

void LumoContext::removeGraphHandle(uint32_t graph) {
    DspLockGuard lock(mutex);
    graphHandles.erase(graph);
}

std::set<uint32_t> LumoContext::getGraphHandles() {
    DspLockGuard lock(mutex);
    return graphHandles;
}

size_t LumoContext::getGraphCount() {
    DspLockGuard lock(mutex);
    return graphHandles.size();
}

void LumoContext::addPendingGraph(const RestoreRecord &record) {
    DspLockGuard lock(mutex);
    pendingGraphs.push_back(record);
}

std::vector<RestoreRecord> &LumoContext::getPendingGraphs() {
    { DspLockGuard lock(mutex); }
    return pendingGraphs;
}

Status LumoContext::canAddGraph(uint64_t handle) {
    if (isInvalid()) {
        apiLog(kApiLogError, " <E> context %llu is invalid\n", static_cast<unsigned long long>(handle));
        return NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
    }
    bool fromBinary = false;
    {
        DspLockGuard lock(mutex);
        fromBinary = settings.getBool(cs::kCreatedFromBinary);
    }
    if (fromBinary) {
        apiLog(kApiLogError, " <E> Unable to add graph, a deserialized context cannot be modified\n");
        return NYRA_GRAPH_ERROR_ABORTED;
    }
    return status::kSuccess;
}

void LumoContext::setDeviceKeys(const std::vector<LumoDeviceKey> &keys) {
    DspLockGuard lock(mutex);
    if (&keys != &deviceKeys) deviceKeys = keys;
}

bool LumoContext::hasDeviceKey(uint32_t deviceId, uint32_t coreId, uint32_t pdId) const {
    for (const LumoDeviceKey &k : deviceKeys)
        if (k.deviceId == deviceId && k.coreId == coreId && k.pdId == pdId) return true;
    return false;
}

void LumoContext::clearDeviceKeys() {
    DspLockGuard lock(mutex);
    deviceKeys.clear();
}

void LumoContext::setAsyncQueueDepth(uint32_t depth) {
    DspLockGuard lock(mutex);
    asyncQueueDepthSet = true;
    asyncQueueDepth = depth;
}

bool LumoContext::isAsyncQueueDepthSet() {
    DspLockGuard lock(mutex);
    return asyncQueueDepthSet;
}

uint32_t LumoContext::getAsyncQueueDepth() {
    DspLockGuard lock(mutex);
    return asyncQueueDepth;
}

void LumoContext::setProcessDomainId(uint64_t id) {
    DspLockGuard lock(mutex);
    processDomainId = id;
}

uint64_t LumoContext::getProcessDomainId() {
    DspLockGuard lock(mutex);
    return processDomainId;
}

bool LumoContext::exchangeEngineGraphsReleased(bool released) {
    DspLockGuard lock(mutex);
    const bool old = engineGraphsReleased != 0;
    engineGraphsReleased = released ? 1 : 0;
    return old;
}

bool LumoContext::isSharedResourceEnabled() {
    DspLockGuard lock(mutex);
    return sharedResourceEnabled != 0;
}

uint32_t LumoContext::getPriority() {
    DspLockGuard lock(mutex);
    return validatePriorityValue(settings.getUint32(cs::kPriority));
}

void LumoContext::setPriority(uint32_t priority) {
    DspLockGuard lock(mutex);
    settings.setUint32(cs::kPriority, priority, kSettingOverride, kKeepMark);
}

bool LumoContext::isPersistentBinary() {
    DspLockGuard lock(mutex);
    return settings.getBool(cs::kPersistentBinary);
}

uint64_t LumoContext::getMemoryLimitHint() {
    DspLockGuard lock(mutex);
    return settings.getUint64(cs::kMemoryLimitHint);
}

uint64_t LumoContext::getSlot10() {
    DspLockGuard lock(mutex);
    return settings.getUint64(cs::kSlot10);
}

bool LumoContext::isContextProfilingEnabled() {
    DspLockGuard lock(mutex);
    return settings.getBool(cs::kContextProfiling);
}

bool LumoContext::isInitAccelerationEnabled() {
    DspLockGuard lock(mutex);
    return settings.getBool(cs::kInitAcceleration);
}

bool LumoContext::isCreatedWithConfig() {
    DspLockGuard lock(mutex);
    return settings.getBool(cs::kCreatedWithConfig);
}

void LumoContext::setCreatedWithConfig(bool value) {
    DspLockGuard lock(mutex);
    settings.setBool(cs::kCreatedWithConfig, value, kSettingOverride, kKeepMark);
}

bool LumoContext::isPrepareOnly() {
    DspLockGuard lock(mutex);
    return settings.getBool(cs::kPrepareOnly);
}

void LumoContext::setPrepareOnly(bool value) {
    DspLockGuard lock(mutex);
    settings.setBool(cs::kPrepareOnly, value, kSettingOverride, kKeepMark);
}

bool LumoContext::getSlot18() {
    DspLockGuard lock(mutex);
    return settings.getBool(cs::kExtendedUdma);
}

void LumoContext::setSlot18(bool value) {
    DspLockGuard lock(mutex);
    settings.setBool(cs::kExtendedUdma, value, kSettingOverride, kKeepMark);
}

void LumoContext::addMemHandles(uint32_t count, const uint32_t *handles) {
    DspLockGuard lock(mutex);
    if (handles == nullptr) return;
    memHandles.insert(memHandles.end(), handles, handles + count);
}

std::vector<uint32_t> &LumoContext::getMemHandles() {
    { DspLockGuard lock(mutex); }
    return memHandles;
}

void LumoContext::addSharedWeightsBuffer(const std::string &n, uint64_t a, uint64_t b, bool flag) {
    DspLockGuard lock(mutex);
    sharedWeightsBuffers.push_back({n, a, b, flag});
}

std::vector<SharedWeightsBuffer> &LumoContext::getSharedWeightsBuffers() {
    { DspLockGuard lock(mutex); }
    return sharedWeightsBuffers;
}

void LumoContext::setSecurityMetadata(const void *blob, uint64_t size, bool encrypted, uint64_t value, bool section) {
    SecurityRecord &r = section ? sectionSecurityInfo : binarySecurityInfo;
    r.metadata = blob;
    r.metadataSize = size;
    r.encrypted = encrypted;
    if (!section) r.value = value;
}

void LumoContext::addSegmentInfo(uint64_t segment, uint64_t valueA, uint64_t valueB, bool section) {
    SecurityRecord &r = section ? sectionSecurityInfo : binarySecurityInfo;
    r.segmentsA[segment].push_back(valueB);
    r.segmentsB[segment].push_back(valueA);
}

ContextAddResult ContextRegistry::add(uint32_t *handle) {
    std::lock_guard lock(outer_);
    const uint32_t key = handles_.add();
    if (handle != nullptr) *handle = key;
    if (key == 0) return {};
    LumoContext *c = handles_.get(key);
    return {c, c != nullptr, key};
}

std::pair<LumoContext *, bool> ContextRegistry::lookup(uint64_t handle) {
    if (handle == 0 || handle > UINT32_MAX) return {nullptr, false};
    LumoContext *c = handles_.get(static_cast<uint32_t>(handle));
    return {c, c != nullptr};
}

bool ContextRegistry::isInvalid(uint32_t handle) {
    LumoContext *c = handles_.get(handle);
    return c != nullptr && c->isInvalid();
}

void ContextRegistry::markInvalid(uint32_t handle) {
    if (LumoContext *c = handles_.get(handle)) c->markInvalid();
}

std::vector<LumoDeviceKey> ContextRegistry::deviceKeys(uint32_t handle) {
    LumoContext *c = handles_.get(handle);
    return c == nullptr ? std::vector<LumoDeviceKey>{} : c->getDeviceKeys();
}

std::vector<uint32_t> ContextRegistry::graphHandles(uint32_t context) {
    LumoContext *c = handles_.get(context);
    if (c == nullptr) return {};
    const std::set<uint32_t> g = c->getGraphHandles();
    return {g.begin(), g.end()};
}

uint32_t ContextRegistry::deviceHandle(uint32_t context) {
    LumoContext *c = handles_.get(context);
    return c == nullptr ? 0 : c->getDeviceHandle();
}

bool ContextRegistry::ownsDevice(uint32_t context) {
    LumoContext *c = handles_.get(context);
    if (c == nullptr) return false;
    DspLockGuard lock(c->mutex);
    return c->settings.getBool(cs::kOwnsDefaultDevice);
}

void ContextRegistry::clearDeviceKeys(uint32_t context) {
    if (LumoContext *c = handles_.get(context)) c->clearDeviceKeys();
}

} // namespace nyra::lumo::object
