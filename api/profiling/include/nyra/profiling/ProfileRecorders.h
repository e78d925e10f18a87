#ifndef NYRA_PROFILING_PROFILERECORDERS_H
#define NYRA_PROFILING_PROFILERECORDERS_H

// Recorders bind one API call to the client's profile for the length of the call and turn what the call
// measures into profile events. Kinds: 0 init (load binary, finalize, apply binary section), 1 execute, 2 deinit
// (context free). The caller owns the recorder through a holder: a variable holding the recorder's address.

#include <cstdint>
#include <list>
#include <memory>

#include "nyra/profiling/ProfileEvents.h"

namespace nyra::nyra_profile {

inline constexpr uint32_t kRecorderInit = 0;
inline constexpr uint32_t kRecorderExecute = 1;
inline constexpr uint32_t kRecorderDeinit = 2;

class RecorderBase {
public:
    virtual ~RecorderBase() = default;
    std::shared_ptr<DspProfileWrapper> wrapper; // empty while unbound
};

// The init and execute kinds.
class ProfileRecorder : public RecorderBase {
public:
    ~ProfileRecorder() override;
    std::list<std::unique_ptr<ProfileEvent>> pendingEvents; // held back until a summary event takes them
    int32_t nodeMarker = INT32_MAX;                         // 0 once a node event was queued
};

class DeinitProfileRecorder : public RecorderBase {};

// A holder holds any kind of recorder; the operations of a kind refuse a recorder of another.
using RecorderHolder = RecorderBase *;

Status newInitProfileRecorder(RecorderHolder *holder);
Status attachInitProfileRecorder(RecorderHolder *holder, ProfileHandle handle);
void deleteInitProfileRecorder(RecorderHolder *holder);

// Makes the recorder when the holder holds none.
Status attachExecuteProfileRecorder(RecorderHolder *holder, ProfileHandle handle);
void deleteExecuteProfileRecorder(RecorderHolder *holder);
// Forgets the recorder without freeing it.
void clearExecuteProfileRecorder(RecorderHolder *holder);

Status newDeinitProfileRecorder(RecorderHolder *holder);
Status attachDeinitProfileRecorder(RecorderHolder *holder, ProfileHandle handle);
void deleteDeinitProfileRecorder(RecorderHolder *holder);

// The bound profile's level, 0 when unbound.
uint32_t profileRecorderLevel(const RecorderHolder *holder);
uint32_t initProfileRecorderLevel(const RecorderHolder *holder);
uint32_t deinitProfileRecorderLevel(const RecorderHolder *holder);
bool initProfileRecorderOptraceEnabled(const RecorderHolder *holder);
bool deinitProfileRecorderOptraceEnabled(const RecorderHolder *holder);

// name null: the type's display name; core -1: none.
Status setProfileEventValue(RecorderHolder *holder, uint32_t kind, uint32_t type, uint64_t value, uint32_t unit,
                            const char *name, int32_t core);
Status setProfileEventBlob(RecorderHolder *holder, uint32_t kind, uint32_t type, const void *data, uint64_t size,
                           const char *typeName, const char *name, int32_t core);

// Hooks of the yield events; they do nothing.
void profileNoopHook1(RecorderHolder *holder, uint64_t releaseTime, uint64_t waitTime, uint64_t restoreTime);
void profileNoopHook2();

} // namespace nyra::nyra_profile

#endif
