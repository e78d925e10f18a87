// The graph environment registry: one engine environment per priority, shared by its graphs.

#include "nyra/lumo/router/GraphEnvRegistry.h"

#include <atomic>

#include "log/ApiLog.h"
#include "nyra/lumo/object/LumoGraph.h"

namespace nyra::lumo {

namespace {

using ull = unsigned long long;
using ul = unsigned long;

// The count stays a plain integer, so a record can still be copied and assigned, which a
// std::atomic field would prevent. The reference must not outlive the record, so it is used here
// only as a temporary while registryMutex_ is held.
std::atomic_ref<uint32_t> membersOf(GraphEnvConfig &e) {
    return std::atomic_ref<uint32_t>(e.members);
}

// The count starts at 1 although no graph has joined yet. The first graph of kPriorityNormal
// therefore raises it to 2, and brings it back to 1 when it leaves.
GraphEnvConfig defaultRecord() {
    GraphEnvConfig c;
    c.priority = kPriorityNormal;
    c.firstVtcmSize = kDefaultEnvSize;
    c.secondVtcmSize = kDefaultEnvSize;
    c.members = 1;
    return c;
}

void logRegistered(uint32_t id, uint32_t priority) {
    apiLog(kApiLogVerbose,
           " <V> Registered a new graph environment %lu with priority: %lu, num vexa threads: %lu, num teml threads: "
           "%lu\n",
           static_cast<ul>(id), static_cast<ul>(priority), static_cast<ul>(kEnvThreadCount),
           static_cast<ul>(kEnvThreadCount));
}

} // namespace

// Both mutexes must be initialised before the guard takes one of them. The default entry is only
// registered here; its engine handle is stored later, by openDefaultEnv or by the first graph that
// joins it.
GraphEnvRegistry::GraphEnvRegistry() {
    operationMutex_.init();
    registryMutex_.init();
    DspLockGuard lock(registryMutex_);
    defaultEnvId_ = registerDefaultLocked();
}

// Engine handles are not closed here, since no router is at hand; closeDefaultEnv and releaseEnv
// do that beforehand. The inner scope ends the guard before registryMutex_ is destroyed.
GraphEnvRegistry::~GraphEnvRegistry() {
    {
        DspLockGuard lock(registryMutex_);
        if (defaultEnvId_ != 0 && environments_.get(defaultEnvId_) != nullptr) {
            apiLog(kApiLogVerbose, " <V> Unset default graph environment %llu\n", static_cast<ull>(defaultEnvId_));
            environments_.removeEntry(defaultEnvId_);
        }
        defaultEnvId_ = 0;
        environments_.clear();
    }
    apiLog(kApiLogVerbose, " <V> Cleared graph environments registry\n");
    registryMutex_.destroy();
    operationMutex_.destroy();
}

// The caller must hold registryMutex_. A result of 0 means that no entry was added.
uint32_t GraphEnvRegistry::registerDefaultLocked() {
    const uint32_t id = environments_.add(defaultRecord());
    if (id != 0) logRegistered(id, kPriorityNormal);
    return id;
}

// Joins the first entry with the same priority, or adds one with a count of 1. Priority alone
// decides the match: when an entry is found, the handle and VTCM sizes in config are ignored and
// the entry keeps its own.
uint32_t GraphEnvRegistry::acquireEnv(const GraphEnvConfig &config) {
    DspLockGuard lock(registryMutex_);
    for (const uint32_t id : environments_.keys()) {
        GraphEnvConfig *e = environments_.get(id);
        if (e == nullptr || e->priority != config.priority) continue;
        membersOf(*e).fetch_add(1);
        apiLog(kApiLogVerbose, " <V> Added 1 to registered graph environment %lu\n", static_cast<ul>(id));
        return id;
    }
    GraphEnvConfig record;
    // A handle already present in config is adopted by the new entry, so addGraphToEnv then finds
    // it nonzero and opens nothing.
    record.handle = config.handle;
    record.priority = config.priority;
    record.firstVtcmSize = config.firstVtcmSize;
    record.secondVtcmSize = config.secondVtcmSize;
    record.members = 1;
    const uint32_t id = environments_.add(record);
    if (id != 0) logRegistered(id, config.priority);
    return id;
}

// The result tells the caller whether to close the engine handle. It is 1 when the last member
// left and the entry was removed, the count before leaving when others remain, and 0 for an
// unknown id or the default environment.
uint32_t GraphEnvRegistry::leaveEnv(uint32_t id) {
    DspLockGuard lock(registryMutex_);
    GraphEnvConfig *e = environments_.get(id);
    if (e == nullptr) return 0;
    if (id == defaultEnvId_) {
        // The default environment outlives its members; its count stops at zero.
        if (e->members != 0) membersOf(*e).fetch_sub(1);
        return 0;
    }
    // fetch_sub returns the old value: with 3 members it stores 2 and returns 3, so the entry
    // stays and the log reports 2 remaining.
    const uint32_t before = membersOf(*e).fetch_sub(1);
    if (before > 1) {
        apiLog(kApiLogVerbose, " <V> Removed 1 from graph environment %lu, %lu remaining in group\n",
               static_cast<ul>(id), static_cast<ul>(before - 1));
        return before;
    }
    apiLog(kApiLogVerbose, " <V> Removed graph environment %lu from registry\n", static_cast<ul>(id));
    environments_.removeEntry(id);
    return 1;
}

// The lock is released before the pointer is used, so switchGraphEnv and reopenEnvs hold
// operationMutex_ while they read through it. Unlike getEnv, an unknown id gives null and not the
// default entry.
GraphEnvConfig *GraphEnvRegistry::findEntry(uint32_t id) {
    DspLockGuard lock(registryMutex_);
    return environments_.get(id);
}

uint32_t GraphEnvRegistry::findEnvByPriority(const GraphEnvConfig &config) {
    DspLockGuard lock(registryMutex_);
    for (const uint32_t id : environments_.keys()) {
        const GraphEnvConfig *e = environments_.get(id);
        if (e != nullptr && e->priority == config.priority) return id;
    }
    return 0;
}

void GraphEnvRegistry::setRemoteHandle(uint32_t id, uint64_t handle) {
    DspLockGuard lock(registryMutex_);
    if (GraphEnvConfig *e = environments_.get(id)) e->handle = handle;
    apiLog(kApiLogVerbose, " <V> Set graph environment %lu remote handle\n", static_cast<ul>(id));
}

void GraphEnvRegistry::setDefaultEnvRemoteHandle(uint64_t handle) {
    DspLockGuard lock(registryMutex_);
    // After closeDefaultEnv the default id is 0 and its entry is gone, so a new default is
    // registered before the handle is stored.
    if (environments_.get(defaultEnvId_) == nullptr) {
        defaultEnvId_ = registerDefaultLocked();
        apiLog(kApiLogVerbose, " <V> Create and register default graph environment, graphEnvId %llu\n",
               static_cast<ull>(defaultEnvId_));
    }
    if (GraphEnvConfig *e = environments_.get(defaultEnvId_)) e->handle = handle;
    apiLog(kApiLogVerbose, " <V> Set default graph environment %llu remoteHandle %llu\n",
           static_cast<ull>(defaultEnvId_), static_cast<ull>(handle));
}

uint64_t GraphEnvRegistry::getActiveEnvHandle() {
    DspLockGuard lock(registryMutex_);
    const GraphEnvConfig *e = environments_.get(defaultEnvId_);
    return e != nullptr ? e->handle : 0;
}

// An id with no entry falls back to the default environment's handle. An entry that exists but is
// not yet open gives 0 without falling back, and callers use that 0 as the sign to open it.
uint64_t GraphEnvRegistry::getEnv(uint32_t id) {
    DspLockGuard lock(registryMutex_);
    const GraphEnvConfig *e = find(id);
    if (e == nullptr) e = find(defaultEnvId_);
    return e != nullptr ? e->handle : 0;
}

uint32_t GraphEnvRegistry::defaultEnvId() {
    DspLockGuard lock(registryMutex_);
    return defaultEnvId_;
}

Status GraphEnvRegistry::openEnvHandle(RouterKestrel &router, uint32_t id, uint32_t priority) {
    const OpenedEnvironment opened = router.openEnvironment(priority);
    if (opened.status != status::kSuccess) {
        apiLog(kApiLogError, " <E> Failed to open graph enviornment handle, envId %llu\n", static_cast<ull>(id));
        return opened.status;
    }
    if (opened.handle != 0) {
        // The handle is stored before the thread counts are set, so that if setting them fails, a
        // caller that rolls back with releaseEnvUnlocked can find the handle and close it.
        setRemoteHandle(id, opened.handle);
        for (const uint32_t unit : {kUnitVexa, kUnitTeml}) {
            const Status s = router.setEnvironmentThreadCount(opened.handle, unit, kEnvThreadCount);
            if (s != status::kSuccess) {
                apiLog(kApiLogError, " <E> Failed to set graph environment num threads with err: %d, envId\n",
                       static_cast<int>(s));
                return s;
            }
        }
    }
    apiLog(kApiLogVerbose, " <V> Successfully opened graph environment handle, envId %llu envRemoteHandle %llu\n",
           static_cast<ull>(id), static_cast<ull>(opened.handle));
    return status::kSuccess;
}

// The caller must hold operationMutex_, which lets addGraphToEnv and switchGraphEnv roll back
// under the lock they already have.
void GraphEnvRegistry::releaseEnvUnlocked(RouterKestrel &router, uint32_t id) {
    // The handle must be read first, because leaveEnv may remove the entry. For an unknown id this
    // yields the default handle, but leaveEnv then returns 0, so the default environment is not
    // closed by mistake.
    const uint64_t handle = getEnv(id);
    if (leaveEnv(id) == 1 && handle != 0) {
        router.closeEnvironment(handle);
        apiLog(kApiLogVerbose, " <V> Closed graph environment, envId %llu envRemoteHandle %llu\n", static_cast<ull>(id),
               static_cast<ull>(handle));
    }
}

// The first graph of a priority creates the entry and opens its handle; the next one finds the
// handle nonzero and only raises the count. operationMutex_ spans both steps, so two graphs added
// this way cannot both open the same entry.
EnvResult GraphEnvRegistry::addGraphToEnv(RouterKestrel &router, const GraphEnvConfig &config) {
    DspLockGuard lock(operationMutex_);
    const uint32_t id = acquireEnv(config);
    if (getEnv(id) == 0) {
        const Status s = openEnvHandle(router, id, config.priority);
        if (s != status::kSuccess) {
            releaseEnvUnlocked(router, id);
            apiLog(kApiLogError, " <E> Failed to open graph environment during add to graph env\n");
            return {s, 0};
        }
    }
    apiLog(kApiLogVerbose, " <V> Registered graph to graph environment, envId %llu\n", static_cast<ull>(id));
    return {status::kSuccess, id};
}

EnvResult GraphEnvRegistry::switchGraphEnv(RouterKestrel &router, object::LumoGraph &graph,
                                           const GraphEnvConfig &config) {
    const uint32_t current = graph.settings.getUint32(graph_setting::kEnvId);
    DspLockGuard lock(operationMutex_);
    // A graph already in an environment of the wanted priority keeps its id, and the member count
    // is left alone.
    if (const GraphEnvConfig *e = findEntry(current); e != nullptr && e->priority == config.priority)
        return {status::kSuccess, current};
    // The old membership is given up before the new one is taken, so if this graph was the last
    // member, the old handle is closed before another is opened.
    releaseEnvUnlocked(router, current);
    const uint32_t id = acquireEnv(config);
    if (getEnv(id) == 0) {
        const Status s = openEnvHandle(router, id, config.priority);
        if (s != status::kSuccess) {
            releaseEnvUnlocked(router, id);
            // The graph has left its old environment and the new membership was rolled back, so
            // its stored id is reset to 0 to keep a later release from counting it out again.
            graph.settings.setUint32(graph_setting::kEnvId, 0, kSettingOverride, kKeepMark);
            apiLog(kApiLogError, " <E> Failed to open graph environment during switch graph env\n");
            return {s, 0};
        }
    }
    apiLog(kApiLogVerbose, " <V> Switched graph to graph environment, envId %llu\n", static_cast<ull>(id));
    graph.settings.setUint32(graph_setting::kEnvId, id, kSettingOverride, kKeepMark);
    return {status::kSuccess, id};
}

void GraphEnvRegistry::releaseEnv(RouterKestrel &router, uint32_t id) {
    DspLockGuard lock(operationMutex_);
    releaseEnvUnlocked(router, id);
}

Status GraphEnvRegistry::openDefaultEnv(RouterKestrel &router) {
    DspLockGuard lock(operationMutex_);
    // A nonzero handle means the default is already open, so repeated calls succeed without
    // opening a second one.
    if (getActiveEnvHandle() != 0) return status::kSuccess;
    const OpenedEnvironment opened = router.openEnvironment(kPriorityNormal);
    setDefaultEnvRemoteHandle(opened.handle);
    apiLog(kApiLogVerbose, " <V> Opened default graph environment, envRemoteHandle %llu\n",
           static_cast<ull>(opened.handle));
    return opened.status;
}

// The default entry is removed whatever its member count. Ids still held by its graphs then
// resolve through getEnv's fallback: to 0 for now, and to the new default's handle once one is
// opened.
void GraphEnvRegistry::closeDefaultEnv(RouterKestrel &router) {
    DspLockGuard lock(operationMutex_);
    if (const uint64_t handle = getActiveEnvHandle(); handle != 0) {
        router.closeEnvironment(handle);
        apiLog(kApiLogVerbose, " <V> Closed default graph environment, envRemoteHandle %llu\n",
               static_cast<ull>(handle));
    }
    {
        // registryMutex_ is taken only after the router call, and always inside operationMutex_;
        // taking them in the opposite order elsewhere could deadlock.
        DspLockGuard registry(registryMutex_);
        if (environments_.get(defaultEnvId_) != nullptr) {
            apiLog(kApiLogVerbose, " <V> Unset default graph environment %llu\n", static_cast<ull>(defaultEnvId_));
            environments_.removeEntry(defaultEnvId_);
            defaultEnvId_ = 0;
        }
    }
    apiLog(kApiLogVerbose, " <V> Destroyed default graph environment\n");
}

// Opens just the entries whose handle is 0, leaving member counts unchanged. The first failure
// ends the loop, and entries opened before it stay open.
Status GraphEnvRegistry::reopenEnvs(RouterKestrel &router) {
    DspLockGuard lock(operationMutex_);
    for (const uint32_t id : environments_.keys()) {
        if (getEnv(id) != 0) continue;
        const GraphEnvConfig *e = findEntry(id);
        if (e == nullptr) continue;
        const Status s = openEnvHandle(router, id, e->priority);
        if (s != status::kSuccess) {
            apiLog(kApiLogError, " <E> Failed to open graph environment during open existing graph env\n");
            return s;
        }
        apiLog(kApiLogVerbose, " <V> Successfully opened graph environment, envId %llu\n", static_cast<ull>(id));
    }
    return status::kSuccess;
}

} // namespace nyra::lumo
