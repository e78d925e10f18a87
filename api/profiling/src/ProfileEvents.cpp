#include "nyra/profiling/ProfileEvents.h"

#include <algorithm>
#include <list>
#include <new>

#include "log/ApiLog.h"
#include "nyra/foundation/DspMutex.h"
#include "nyra/foundation/HandleKeys.h"

namespace nyra::nyra_profile {

namespace {

// One registered handle with its record.
struct HandleEntry {
    ProfileHandle handle = 0;
    std::unique_ptr<ProfileRecord> record;
};

using HandleRegistryType = HandleRegistry<HandleEntry, RecyclingKeyManager<uint64_t>>;
using EventRegistryType = HandleRegistry<ProfileEvent, RecyclingKeyManager<uint64_t>>;

HandleRegistryType &profileHandleRegistry() {
    static HandleRegistryType registry(uint64_t{1});
    return registry;
}

EventRegistryType &profileEventRegistry() {
    static EventRegistryType registry(uint64_t{1});
    return registry;
}

// The keys of live profiles in creation order and the mutex over it and every record's event list; taken
// before a registry's mutex, never while one is held.
struct ProfileList {
    ProfileList() { mutex.init(); }
    DspMutex mutex;
    std::list<uint64_t> keys;
};

ProfileList &profileList() {
    static ProfileList list;
    return list;
}

// Made at load, as the list is.
[[maybe_unused]] const bool kListMadeAtLoad = (profileList(), true);

// Under the list mutex: the registry key whose value is the handle, 0 when none.
uint64_t findKeyLocked(ProfileHandle handle) {
    for (uint64_t key : profileList().keys) {
        const HandleEntry *e = profileHandleRegistry().get(key);
        if (e != nullptr && e->handle == handle) return key;
    }
    return 0;
}

ProfileRecord *findRecordLocked(ProfileHandle handle) {
    if (handle == 0) return nullptr;
    const uint64_t key = findKeyLocked(handle);
    if (key == 0) return nullptr;
    HandleEntry *e = profileHandleRegistry().get(key);
    return e == nullptr ? nullptr : e->record.get();
}

void logUnknownEvent(uint64_t eventId) {
    apiLog(kApiLogError, " <%c> eventId %llu not found in registry\n", 'E', static_cast<unsigned long long>(eventId));
}

void releaseDescendants(const std::vector<uint64_t> &ids) {
    for (uint64_t id : ids)
        releaseEventTree(id);
}

struct TypeName {
    uint32_t type;
    const char *name;
};

constexpr TypeName kTypeNames[] = {
    {100, "Nyra (load binary) time"},
    {300, "Nyra (finalize) time"},
    {400, "Nyra (execute) time"},
    {404, "Node time"},
    {405, "Queue wait time"},
    {500, "Nyra (deinit) time"},
    {1002, "RPC (load binary) time"},
    {1003, "Nyra accelerator (load binary) time"},
    {1004, "Accelerator (load binary) time"},
    {2001, "RPC (finalize) time"},
    {2002, "Nyra accelerator (finalize) time"},
    {2003, "Accelerator (finalize) time"},
    {3001, "RPC (execute) time"},
    {3002, "Nyra accelerator (execute) time"},
    {3003, "Accelerator (execute) time (cycles)"},
    {3004, "Accelerator (execute) time"},
    {3005, "Misc accelerator time"},
    {3009, "Num times yield occured"},
    {3010, "Time for initial VTCM acquire"},
    {3011, "Time for Vexa + Teml power on and acquire"},
    {3012, "Accelerator (execute excluding wait) time"},
    {4001, "RPC (deinit) time"},
    {4002, "Nyra Accelerator (deinit) time"},
    {4003, "Accelerator (deinit) time"},
    {5001, "Wait (Scheduler) time"},
    {5002, "Overlap time"},
    {5003, "Overlap (wait) time"},
    {5004, "Resources"},
    {6001, "Accelerator (critical path execute) time (cycles)"},
    {8001, "Number of Vexa threads used"},
    {9001, "Nyra (ApplyBinarySection) time"},
    {9002, "RPC (ApplyBinarySection) time"},
    {9003, "Nyra accelerator (ApplyBinarySection) time"},
    {9004, "Accelerator (ApplyBinarySection) time"},
};
static_assert(sizeof kTypeNames / sizeof kTypeNames[0] == 34);

} // namespace

const char *profileEventTypeName(uint32_t type) {
    for (const TypeName &t : kTypeNames)
        if (t.type == type) return t.name;
    return "Unknown event type";
}

bool profileLevelRecords(uint32_t level, uint32_t type) {
    switch (type) {
    case 100:
    case 300:
    case 400:
    case 405:
    case 500:
    case 1002:
    case 1003:
    case 1004:
    case 2001:
    case 2002:
    case 2003:
    case 3001:
    case 3002:
    case 3004:
    case 3006:
    case 3007:
    case 3008:
    case 3009:
    case 3010:
    case 3011:
    case 3012:
    case 4001:
    case 4002:
    case 4003:
    case 8001:
    case 9001:
    case 9002:
    case 9003:
    case 9004:
        return true;
    case 404:
    case 3005:
        return level == kLevelDetailed || level == kLevelLinting;
    case 3003:
    case 600:
        return level == kLevelDetailed;
    case 5001:
    case 5002:
    case 5003:
    case 5004:
    case 5005:
    case 5006:
    case 6001:
        return level == kLevelLinting;
    default:
        return false;
    }
}

Status createProfileRecord(ProfileHandle *holder, uint32_t backend, uint32_t level) {
    if (holder == nullptr) return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    std::unique_ptr<HandleEntry> entry(new (std::nothrow) HandleEntry);
    std::unique_ptr<ProfileRecord> record(new (std::nothrow) ProfileRecord);
    if (entry == nullptr || record == nullptr) {
        *holder = 0;
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    record->backend = backend;
    record->level = level;
    entry->record = std::move(record);
    ProfileList &list = profileList();
    DspLockGuard lock(list.mutex);
    HandleEntry *made = entry.get();
    const uint64_t key = profileHandleRegistry().adopt(entry);
    if (key == 0) {
        *holder = 0;
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    made->handle = key;
    list.keys.push_back(key);
    *holder = key;
    return status::kSuccess;
}

Status freeProfileRecord(ProfileHandle *holder) {
    if (holder == nullptr || *holder == 0) return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    // Only a registered profile is freed: a stale or forged handle must not reach another profile's events.
    ProfileList &list = profileList();
    DspLockGuard lock(list.mutex);
    const uint64_t key = findKeyLocked(*holder);
    if (key == 0) return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    HandleEntry *e = profileHandleRegistry().get(key);
    if (e != nullptr && e->record != nullptr) {
        for (uint64_t id : e->record->eventIds)
            releaseEventTree(id);
        e->record->eventIds.clear();
    }
    list.keys.remove(key);
    profileHandleRegistry().remove(key);
    *holder = 0;
    return status::kSuccess;
}

Status findProfileHandle(ProfileHandle *holder, ProfileHandle handle) {
    bool found;
    {
        DspLockGuard lock(profileList().mutex);
        found = handle != 0 && findKeyLocked(handle) != 0;
    }
    if (!found) {
        apiLog(kApiLogWarning, " <%c> fail to find profile handle %p\n", 'W',
               reinterpret_cast<void *>(static_cast<uintptr_t>(handle)));
        return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    }
    if (holder != nullptr) *holder = handle;
    return status::kSuccess;
}

Status nyraProfileReset(ProfileHandle handle) {
    if (handle == 0) return status::kSuccess;
    ProfileHandle found = 0;
    if (findProfileHandle(&found, handle) == status::kSuccess) clearProfileEvents(&found);
    apiLog(kApiLogVerbose, " <%c> nyraProfileReset %p\n", 'V',
           reinterpret_cast<void *>(static_cast<uintptr_t>(handle)));
    return status::kSuccess;
}

Status clearProfileEvents(const ProfileHandle *holder) {
    if (holder == nullptr || *holder == 0) return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    DspLockGuard lock(profileList().mutex);
    ProfileRecord *record = findRecordLocked(*holder);
    if (record == nullptr) return status::kSuccess;
    for (uint64_t id : record->eventIds)
        releaseEventTree(id);
    record->eventIds.clear();
    return status::kSuccess;
}

Status getProfileEventIds(const ProfileHandle *holder, const uint64_t **ids, uint32_t *count) {
    if (holder == nullptr || *holder == 0) return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    if (ids == nullptr || count == nullptr) return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    DspLockGuard lock(profileList().mutex);
    const ProfileRecord *record = findRecordLocked(*holder);
    if (record == nullptr) return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    *ids = record->eventIds.empty() ? nullptr : record->eventIds.data();
    *count = static_cast<uint32_t>(record->eventIds.size());
    return status::kSuccess;
}

Status getProfileEventData(uint64_t eventId, ProfileEvent **event) {
    ProfileEvent *e = profileEventRegistry().get(eventId);
    if (e == nullptr) {
        logUnknownEvent(eventId);
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    if (event != nullptr) *event = e;
    return status::kSuccess;
}

Status getProfileSubEventIds(uint64_t eventId, const uint64_t **ids, uint32_t *count) {
    if (ids != nullptr) *ids = nullptr;
    if (count != nullptr) *count = 0;
    const ProfileEvent *e = profileEventRegistry().get(eventId);
    if (e == nullptr) {
        logUnknownEvent(eventId);
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    if (ids != nullptr) *ids = e->subEventIds.empty() ? nullptr : e->subEventIds.data();
    if (count != nullptr) *count = static_cast<uint32_t>(e->subEventIds.size());
    return status::kSuccess;
}

ProfileHandle findEventOwner(uint64_t eventId) {
    const ProfileEvent *e = profileEventRegistry().get(eventId);
    if (e == nullptr) {
        logUnknownEvent(eventId);
        return 0;
    }
    while (e != nullptr && e->owner == 0)
        e = e->parent;
    return e == nullptr ? 0 : e->owner;
}

Status setProfileOpTrace(const ProfileHandle *holder, bool flag) {
    if (holder == nullptr || *holder == 0) return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    DspLockGuard lock(profileList().mutex);
    ProfileRecord *record = findRecordLocked(*holder);
    if (record == nullptr) return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    record->opTrace = flag;
    return status::kSuccess;
}

bool profileLevelOf(ProfileHandle handle, uint32_t *level) {
    DspLockGuard lock(profileList().mutex);
    const ProfileRecord *record = findRecordLocked(handle);
    if (record == nullptr) return false;
    if (level != nullptr) *level = record->level;
    return true;
}

bool profileOpTraceOf(ProfileHandle handle, bool *opTrace) {
    DspLockGuard lock(profileList().mutex);
    const ProfileRecord *record = findRecordLocked(handle);
    if (record == nullptr) return false;
    if (opTrace != nullptr) *opTrace = record->opTrace;
    return true;
}

Status addProfileEvent(const DspProfileWrapper &wrapper, std::unique_ptr<ProfileEvent> &event) {
    if (event == nullptr) return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    // The profile is looked up again under the list mutex: it may have been freed since the recorder was bound.
    DspLockGuard lock(profileList().mutex);
    ProfileRecord *record = findRecordLocked(wrapper.handle);
    if (record == nullptr) return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    event->owner = wrapper.handle;
    event->parent = nullptr;
    ProfileEvent *raw = event.get();
    const uint64_t id = profileEventRegistry().adopt(event);
    if (id == 0) {
        raw->owner = 0;
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    try {
        record->eventIds.push_back(id);
    } catch (const std::bad_alloc &) {
        profileEventRegistry().remove(id);
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    return status::kSuccess;
}

Status addProfileSubEvent(ProfileEvent &parent, std::unique_ptr<ProfileEvent> &event) {
    if (event == nullptr) return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    event->parent = &parent;
    event->owner = 0;
    const uint64_t id = profileEventRegistry().adopt(event);
    if (id == 0) return NYRA_COMMON_ERROR_MEM_ALLOC;
    try {
        parent.subEventIds.push_back(id);
    } catch (const std::bad_alloc &) {
        profileEventRegistry().remove(id);
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    return status::kSuccess;
}

void releaseEventTree(uint64_t eventId) {
    ProfileEvent *e = profileEventRegistry().get(eventId);
    if (e == nullptr) return;
    releaseDescendants(e->subEventIds);
    profileEventRegistry().remove(eventId);
}

void releaseSubEventTrees(const ProfileEvent &event) {
    releaseDescendants(event.subEventIds);
}

std::unique_ptr<ProfileEvent> makeProfileEvent(uint32_t type, const char *name) {
    try {
        auto event = std::make_unique<ProfileEvent>();
        event->type = type;
        event->name = name != nullptr ? name : profileEventTypeName(type);
        return event;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

Status addNewProfileEvent(const DspProfileWrapper &wrapper, const char *name, uint32_t type, const char *source) {
    std::unique_ptr<ProfileEvent> event = makeProfileEvent(type, name);
    if (event == nullptr) return NYRA_COMMON_ERROR_MEM_ALLOC;
    if (source != nullptr) event->source = source;
    return addProfileEvent(wrapper, event);
}

Status adoptProfileHandle(ProfileHandle handle, uint32_t level) {
    if (handle == 0) return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    std::unique_ptr<HandleEntry> entry(new (std::nothrow) HandleEntry);
    if (entry == nullptr) return NYRA_COMMON_ERROR_MEM_ALLOC;
    entry->record.reset(new (std::nothrow) ProfileRecord);
    if (entry->record == nullptr) return NYRA_COMMON_ERROR_MEM_ALLOC;
    entry->record->level = level;
    entry->handle = handle;
    ProfileList &list = profileList();
    DspLockGuard lock(list.mutex);
    const uint64_t key = profileHandleRegistry().adopt(entry);
    if (key == 0) return NYRA_COMMON_ERROR_MEM_ALLOC;
    list.keys.push_back(key);
    return status::kSuccess;
}

Status removeProfileHandle(ProfileHandle handle) {
    if (handle == 0) return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    ProfileList &list = profileList();
    DspLockGuard lock(list.mutex);
    const uint64_t key = findKeyLocked(handle);
    if (key == 0) {
        apiLog(kApiLogWarning, " <W> Profile handle not found during remove\n");
        return status::kSuccess;
    }
    HandleEntry *e = profileHandleRegistry().get(key);
    if (e != nullptr && e->record != nullptr)
        for (uint64_t id : e->record->eventIds)
            releaseEventTree(id);
    list.keys.remove(key);
    profileHandleRegistry().remove(key);
    return status::kSuccess;
}

void clearProfileHandles() {
    ProfileList &list = profileList();
    DspLockGuard lock(list.mutex);
    for (uint64_t key : list.keys) {
        HandleEntry *e = profileHandleRegistry().get(key);
        if (e != nullptr && e->record != nullptr)
            for (uint64_t id : e->record->eventIds)
                releaseEventTree(id);
    }
    list.keys.clear();
    profileHandleRegistry().clear();
}

Status listProfileHandles(std::vector<ProfileHandle> &out) {
    if (!out.empty()) {
        apiLog(kApiLogError, " <E> output vector for getting all profile handles is not empty!\n");
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    DspLockGuard lock(profileList().mutex);
    for (uint64_t key : profileList().keys) {
        const HandleEntry *e = profileHandleRegistry().get(key);
        if (e != nullptr) out.push_back(e->handle);
    }
    return status::kSuccess;
}

const std::vector<std::string> &profileVersionTags() {
    static const std::vector<std::string> tags{"Corvex_VERSION: 2.36.1"};
    return tags;
}

} // namespace nyra::nyra_profile
