#include "nyra/lumo/provider/ProfileRecords.h"

#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "log/ApiLog.h"
#include "nyra/foundation/HandleKeys.h"

namespace nyra::lumo {

namespace {

struct ProfileStore {
    std::mutex mutex;
    RecyclingKeyManager<uint32_t> keys{1};
    std::list<std::unique_ptr<ProfileRecord>> records;
    std::map<uint64_t, ProfileEvent> events;
    std::map<uint64_t, uint32_t> owners;
    uint64_t nextEvent = 1;
};

ProfileStore &store() {
    static ProfileStore s;
    return s;
}

ProfileRecord *findLocked(ProfileStore &s, uint32_t handle) {
    for (auto &r : s.records)
        if (r->handle == handle) return r.get();
    return nullptr;
}

ProfileEvent *findEventLocked(ProfileStore &s, uint64_t eventId) {
    auto it = s.events.find(eventId);
    if (it != s.events.end()) return &it->second;
    apiLog(kApiLogError, " <%c> eventId %llu not found in registry\n", 'E', static_cast<unsigned long long>(eventId));
    return nullptr;
}

} // namespace

Status createProfileRecord(ProfileRecord **out, uint32_t backend, uint32_t level) {
    ProfileStore &s = store();
    std::lock_guard lock(s.mutex);
    *out = nullptr;
    const uint32_t key = s.keys.acquire();
    if (key == 0) return NYRA_COMMON_ERROR_MEM_ALLOC;
    auto record = std::make_unique<ProfileRecord>();
    record->handle = key;
    record->backend = backend;
    record->level = level;
    *out = record.get();
    s.records.push_back(std::move(record));
    return NYRA_SUCCESS;
}

Status freeProfileRecord(ProfileRecord *record) {
    if (record == nullptr) return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    ProfileStore &s = store();
    std::lock_guard lock(s.mutex);
    for (auto it = s.records.begin(); it != s.records.end(); ++it) {
        if (it->get() != record) continue;
        for (uint64_t id : record->events) {
            s.events.erase(id);
            s.owners.erase(id);
        }
        s.keys.release(record->handle);
        s.records.erase(it);
        return NYRA_SUCCESS;
    }
    return NYRA_PROFILE_ERROR_INVALID_HANDLE;
}

Status findProfileHandle(ProfileRecord **out, uint32_t handle) {
    ProfileStore &s = store();
    std::lock_guard lock(s.mutex);
    *out = findLocked(s, handle);
    if (*out != nullptr) return NYRA_SUCCESS;
    apiLog(kApiLogWarning, " <%c> fail to find profile handle %p\n", 'W',
           reinterpret_cast<void *>(static_cast<uintptr_t>(handle)));
    return NYRA_PROFILE_ERROR_INVALID_HANDLE;
}

Status getProfileEventIds(ProfileRecord *record, const uint64_t **events, uint32_t *count) {
    if (record == nullptr) return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    std::lock_guard lock(store().mutex);
    *events = record->events.empty() ? nullptr : record->events.data();
    *count = static_cast<uint32_t>(record->events.size());
    return NYRA_SUCCESS;
}

Status getProfileSubEventIds(uint64_t eventId, const uint64_t **events, uint32_t *count) {
    ProfileStore &s = store();
    std::lock_guard lock(s.mutex);
    ProfileEvent *e = findEventLocked(s, eventId);
    if (e == nullptr) return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    *events = e->subEvents.empty() ? nullptr : e->subEvents.data();
    *count = static_cast<uint32_t>(e->subEvents.size());
    return NYRA_SUCCESS;
}

Status getProfileEventData(uint64_t eventId, ProfileEvent **out) {
    ProfileStore &s = store();
    std::lock_guard lock(s.mutex);
    *out = findEventLocked(s, eventId);
    return *out == nullptr ? NYRA_COMMON_ERROR_INVALID_ARGUMENT : NYRA_SUCCESS;
}

uint32_t findProfileHandleOfEvent(uint64_t eventId) {
    ProfileStore &s = store();
    std::lock_guard lock(s.mutex);
    auto it = s.owners.find(eventId);
    return it == s.owners.end() ? 0 : it->second;
}

Status configureOptraceProfiling(uint32_t handle, bool enable) {
    ProfileStore &s = store();
    std::lock_guard lock(s.mutex);
    ProfileRecord *r = findLocked(s, handle);
    if (r == nullptr || r->level != 2) return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    r->optrace = enable;
    return NYRA_SUCCESS;
}

uint64_t addProfileEvent(uint32_t handle, ProfileEvent event) {
    ProfileStore &s = store();
    std::lock_guard lock(s.mutex);
    ProfileRecord *r = findLocked(s, handle);
    if (r == nullptr) return 0;
    const uint64_t id = s.nextEvent++;
    s.events.emplace(id, std::move(event));
    s.owners.emplace(id, handle);
    r->events.push_back(id);
    return id;
}

} // namespace nyra::lumo
