#ifndef NYRA_PROFILING_PROFILEEVENTS_H
#define NYRA_PROFILING_PROFILEEVENTS_H

// The profile back end: the profile handles that clients create, the events recorded into them, and the two
// process-wide registries that hold both under 64-bit keys.
//
// A profile handle is an opaque 64-bit value (0 is none). Handles made by createProfileRecord are the keys
// of their registry entries; every operation finds the record behind a handle by searching the registry, so
// a stale or forged handle is refused instead of being dereferenced.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nyra/foundation/StatusCodes.h"

namespace nyra::nyra_profile {

using ProfileHandle = uint64_t;

// Event units.
inline constexpr uint32_t kUnitMicroseconds = 1;
inline constexpr uint32_t kUnitCycles = 3;
inline constexpr uint32_t kUnitCount = 4;
inline constexpr uint32_t kUnitObject = 5;

// Profile levels with a meaning of their own; every other level records only what all levels record.
inline constexpr uint32_t kLevelDetailed = 2;
inline constexpr uint32_t kLevelLinting = 7001;

inline constexpr uint64_t kExtendedWordDefault = 356;

struct ProfileRecord {
    uint32_t backend = 0;
    std::vector<uint64_t> eventIds; // guarded by the profile list mutex
    uint32_t level = 0;
    bool opTrace = false;
};

struct ProfileEvent {
    std::string name;
    std::string decoratedName;
    std::string source = "DSP";
    uint32_t type = 0;
    std::vector<uint64_t> subEventIds;
    uint64_t extendedWord = kExtendedWordDefault;
    uint64_t value = 0;
    std::shared_ptr<uint8_t[]> blob;
    uint64_t blobSize = 0;
    std::string blobTypeName;
    uint32_t unit = kUnitMicroseconds;
    int32_t core = -1;
    int32_t device = -1;
    ProfileHandle owner = 0;        // set for a top-level event
    ProfileEvent *parent = nullptr; // set for a sub-event; events keep their address once made
};

// --- the profile API's back end ---
Status createProfileRecord(ProfileHandle *holder, uint32_t backend, uint32_t level);
Status freeProfileRecord(ProfileHandle *holder);
Status findProfileHandle(ProfileHandle *holder, ProfileHandle handle);
Status nyraProfileReset(ProfileHandle handle);
Status clearProfileEvents(const ProfileHandle *holder);
// The pointer stays valid until the profile's events next change.
Status getProfileEventIds(const ProfileHandle *holder, const uint64_t **ids, uint32_t *count);
Status getProfileEventData(uint64_t eventId, ProfileEvent **event);
Status getProfileSubEventIds(uint64_t eventId, const uint64_t **ids, uint32_t *count);
ProfileHandle findEventOwner(uint64_t eventId);
Status setProfileOpTrace(const ProfileHandle *holder, bool flag);

// The level and op-trace flag of a live profile; false for a handle that has no record.
bool profileLevelOf(ProfileHandle handle, uint32_t *level);
bool profileOpTraceOf(ProfileHandle handle, bool *opTrace);

// --- adding events (the recorders) ---
// The profile a recorder is bound to: the handle value only.
struct DspProfileWrapper {
    ProfileHandle handle = 0;
};
// Adds at the top level of the wrapper's profile: 0, or 12000 when the profile is gone (the event stays with
// the caller).
Status addProfileEvent(const DspProfileWrapper &wrapper, std::unique_ptr<ProfileEvent> &event);
// Adds under a parent that the caller's recorder holds; 1002 when no id is left (the event stays with the
// caller).
Status addProfileSubEvent(ProfileEvent &parent, std::unique_ptr<ProfileEvent> &event);
// Releases an event and all its descendants from the event registry.
void releaseEventTree(uint64_t eventId);
// Releases the registered descendants of an event that is not itself in the registry.
void releaseSubEventTrees(const ProfileEvent &event);
// Null when out of memory.
std::unique_ptr<ProfileEvent> makeProfileEvent(uint32_t type, const char *name);
Status addNewProfileEvent(const DspProfileWrapper &wrapper, const char *name, uint32_t type, const char *source);

const char *profileEventTypeName(uint32_t type);
bool profileLevelRecords(uint32_t level, uint32_t type);

// --- registry maintenance ---
// An adopted handle (a flat record's address, say) gets a record of its own at the given level.
Status adoptProfileHandle(ProfileHandle handle, uint32_t level = 0);
Status removeProfileHandle(ProfileHandle handle);
void clearProfileHandles();
Status listProfileHandles(std::vector<ProfileHandle> &out);

// The version tags kept with the back end.
const std::vector<std::string> &profileVersionTags();

} // namespace nyra::nyra_profile

#endif
