#ifndef NYRA_LUMO_PROVIDER_PROFILERECORDS_H
#define NYRA_LUMO_PROVIDER_PROFILERECORDS_H

// Profile records and their events as the profile calls see them: a record per client profile handle, kept
// in a process-wide list, and the registry of the events recorded for it.

#include <cstdint>
#include <string>
#include <vector>

#include "nyra/lumo/provider/RouterPort.h"

namespace nyra::lumo {

struct ProfileEvent {
    std::string name;
    std::string display; // written by the event-data fills; lives as long as the event
    uint32_t type = 0;
    uint64_t startTime = 0;
    uint64_t value = 0;
    uint32_t value32 = 0;
    uint64_t value64 = 0;
    std::string text;
    uint32_t unit = 0;
    int32_t coreId = -1;
    int32_t deviceId = -1;
    std::vector<uint64_t> subEvents;
};

struct ProfileRecord {
    uint32_t handle = 0;
    uint32_t backend = 0;
    uint32_t level = 0;
    bool optrace = false;
    std::vector<uint64_t> events;
};

// Status, and the new record in *out (null when none could be made).
Status createProfileRecord(ProfileRecord **out, uint32_t backend, uint32_t level);
// 12000 for no record.
Status freeProfileRecord(ProfileRecord *record);
// 12000 with a warning when the handle has no record.
Status findProfileHandle(ProfileRecord **out, uint32_t handle);
Status getProfileEventIds(ProfileRecord *record, const uint64_t **events, uint32_t *count);
// 1004 for an unknown event id.
Status getProfileSubEventIds(uint64_t eventId, const uint64_t **events, uint32_t *count);
Status getProfileEventData(uint64_t eventId, ProfileEvent **out);
// 0 when no profile owns the event.
uint32_t findProfileHandleOfEvent(uint64_t eventId);
// Only profiles of the detailed level take operator traces; 1004 otherwise.
Status configureOptraceProfiling(uint32_t handle, bool enable);
// Records an event for a profile (recorders call this); the new event id, 0 for an unknown profile.
uint64_t addProfileEvent(uint32_t handle, ProfileEvent event);

} // namespace nyra::lumo

#endif
