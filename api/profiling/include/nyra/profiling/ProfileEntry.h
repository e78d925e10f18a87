#ifndef NYRA_PROFILING_PROFILEENTRY_H
#define NYRA_PROFILING_PROFILEENTRY_H

// The profile back end's half of the profile slots of the interface table: what each slot calls once it
// has checked the provider and opened its logging scope. Handles are the back end's 64-bit profile keys.

#include <cstdint>

#include "nyra/NyraInterface.h"
#include "nyra/NyraProfile.h"
#include "nyra/profiling/ProfileEvents.h"

namespace nyra::nyra_profile {

// NyraProfile_create (slot 28): the router's creation hook runs after it, and a failing hook frees the profile.
Status profileCreateEntry(uint32_t backend, uint32_t level, ProfileHandle *profile);
// NyraProfile_free (slot 34).
Status profileFreeEntry(ProfileHandle profile);
// NyraProfile_getEvents (slot 30).
Status profileGetEventsEntry(ProfileHandle profile, const uint64_t **events, uint32_t *count);
// NyraProfile_getSubEvents (slot 31).
Status profileGetSubEventsEntry(uint64_t eventId, const uint64_t **events, uint32_t *count);
// NyraProfile_getEventData (slot 32).
Status profileGetEventDataEntry(uint64_t eventId, NyraProfile_EventData_t *data);
// NyraProfile_getExtendedEventData (slot 33).
Status profileGetExtendedEventDataEntry(uint64_t eventId, NyraProfile_ExtendedEventData_t *data);
// NyraProfile_setConfig (slot 29): a null-terminated list of configuration records.
Status profileSetConfigEntry(ProfileHandle profile, const NyraProfile_Config_t **config);
// The profile that owns an event (the event slots open their scope for it); 0 when none.
ProfileHandle profileOfEventEntry(uint64_t eventId);

} // namespace nyra::nyra_profile

#endif
