/*
 * Turns the values and blobs measured during init, execute and deinit calls into profile events
 * and hands them to the profile bound to a recorder. A caller owns the recorder through a
 * RecorderHolder slot, which has to be filled and then attached to a profile handle before
 * anything can be recorded. From there a measurement passes the profile level's filter, becomes an
 * event, and is added to the profile. Execute values take a longer path: some event types wait in
 * the recorder's pending list, collect sub-events there, and are later adopted or dropped when a
 * closing event type arrives.
 */
#include "nyra/profiling/ProfileRecorders.h"

#include <new>

#include "log/ApiLog.h"
#include "nyra/foundation/BoundedCopy.h"

namespace nyra::nyra_profile {

namespace {

// Pending events own their sub-events' registry entries: an event dropped unrecorded takes them along, so
// that no registered event is left pointing at a freed parent.
void destroyPending(std::list<std::unique_ptr<ProfileEvent>> &pending) {
    // The null check lets the list hold slots that have already been emptied. The trees are
    // released before the clear because clear() destroys the events whose sub-event ids are needed
    // for the release.
    for (const auto &e : pending)
        if (e != nullptr) releaseSubEventTrees(*e);
    pending.clear();
}

// Overwrites the slot without deleting what it held, so the slot must not still own a recorder. On
// allocation failure the slot is left null and the memory error is returned.
template <typename R> Status makeInto(RecorderHolder *holder) {
    if (holder == nullptr) return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    *holder = new (std::nothrow) R;
    return *holder == nullptr ? Status{NYRA_COMMON_ERROR_MEM_ALLOC} : status::kSuccess;
}

// Looks the handle up into a fresh wrapper and assigns that to the recorder as the last step, so a
// failed bind leaves an earlier binding as it was. A failed lookup of whatever cause is reported
// as an invalid handle.
Status bind(RecorderBase &recorder, ProfileHandle handle) {
    if (handle == 0) {
        apiLog(kApiLogError, " <E> invalid profile handle\n");
        return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    }
    std::shared_ptr<DspProfileWrapper> wrapper;
    try {
        wrapper = std::make_shared<DspProfileWrapper>();
    } catch (const std::bad_alloc &) {
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    if (findProfileHandle(&wrapper->handle, handle) != status::kSuccess) {
        apiLog(kApiLogError, " <E> fail to find profile object\n");
        return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    }
    recorder.wrapper = std::move(wrapper);
    return status::kSuccess;
}

// Needs a slot that already holds a recorder; the functions that create one run first. Init and
// execute both use ProfileRecorder, so the cast below tells those two apart from a deinit recorder
// but not from each other.
template <typename R> Status attachKind(RecorderHolder *holder, ProfileHandle handle) {
    if (holder == nullptr || *holder == nullptr) {
        apiLog(kApiLogError, " <E> invalid profile handle\n");
        return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    }
    R *recorder = dynamic_cast<R *>(*holder);
    if (recorder == nullptr) return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    return bind(*recorder, handle);
}

// Sets the slot to null after the delete, so a second call on the same slot does nothing.
void destroy(RecorderHolder *holder) {
    if (holder == nullptr) return;
    delete *holder;
    *holder = nullptr;
}

// Answers 0 for a null slot, an empty slot, an unbound recorder or a failed lookup, so a caller
// cannot tell these cases from a real level of 0.
uint32_t levelOf(const RecorderHolder *holder) {
    if (holder == nullptr || *holder == nullptr || (*holder)->wrapper == nullptr) return 0;
    uint32_t level = 0;
    return profileLevelOf((*holder)->wrapper->handle, &level) ? level : 0;
}

// True needs both a successful lookup and a set flag; a failed lookup counts as disabled.
bool opTraceOf(const RecorderHolder *holder) {
    if (holder == nullptr || *holder == nullptr || (*holder)->wrapper == nullptr) return false;
    bool flag = false;
    return profileOpTraceOf((*holder)->wrapper->handle, &flag) && flag;
}

// The execute recorder's placement by event type.
Status placeExecuteEvent(ProfileRecorder &recorder, std::unique_ptr<ProfileEvent> &event) {
    // The wrapper is dereferenced unchecked here; prepareEvent has already refused a recorder
    // without one.
    const DspProfileWrapper &wrapper = *recorder.wrapper;
    auto &pending = recorder.pendingEvents;
    // Moves the waiting events below the current one, in the order they were queued. After the
    // first failure the loop adds nothing more, and destroyPending then releases what is left, so
    // the list is empty afterwards on success and on failure alike.
    const auto adoptPending = [&]() -> Status {
        Status st = status::kSuccess;
        for (auto &p : pending)
            if (st == status::kSuccess) st = addProfileSubEvent(*event, p);
        destroyPending(pending);
        return st;
    };
    // An example of the flow: 404 is queued, 5002 is hung below it, and 5005 goes below that 5002.
    // When 3003 arrives with nodeMarker at 0, it adopts the queued 404 with its whole tree and is
    // added to the profile itself.
    switch (event->type) {
    case 400:
    case 405:
    case 3001:
    case 3002:
    case 3010:
    case 3011:
    case 8001:
        // These types go straight to the profile and leave the pending list alone. Nothing has
        // been hung below them here, so a failure has no tree to release.
        return addProfileEvent(wrapper, event);
    case 404:
        // Clearing the marker makes the next 3003 or 6001 adopt the pending events instead of
        // dropping them. The other queued types below leave the marker as it is.
        recorder.nodeMarker = 0;
        [[fallthrough]];
    case 3005:
    case 3006:
    case 3007:
    case 3008:
        try {
            // If the list node cannot be allocated, push_back throws before the move and the
            // caller still owns the event. After success the caller's pointer is null and must not
            // be used.
            pending.push_back(std::move(event));
        } catch (const std::bad_alloc &) {
            return NYRA_COMMON_ERROR_MEM_ALLOC;
        }
        return status::kSuccess;
    case 3003:
    case 6001: {
        // Marker 0 means adopt; any other value means the waiting events are discarded and this
        // event is added without sub-events.
        if (recorder.nodeMarker == 0) {
            if (const Status st = adoptPending(); st != status::kSuccess) {
                // Some pending events may already hang below this one when adoption stops half
                // way. The caller will destroy the event, so its registered sub-events have to be
                // released first.
                releaseSubEventTrees(*event);
                return st;
            }
        } else {
            destroyPending(pending);
        }
        const Status st = addProfileEvent(wrapper, event);
        // The event is passed by reference and may have been taken, hence the null test. If it is
        // still here, it carries the adopted trees and is about to be destroyed by the caller.
        if (st != status::kSuccess && event != nullptr) releaseSubEventTrees(*event);
        return st;
    }
    // Differs from 3003 and 6001 in that it adopts the pending events whatever nodeMarker says.
    case 3009: {
        if (const Status st = adoptPending(); st != status::kSuccess) {
            releaseSubEventTrees(*event);
            return st;
        }
        const Status st = addProfileEvent(wrapper, event);
        if (st != status::kSuccess && event != nullptr) releaseSubEventTrees(*event);
        return st;
    }
    case 3004:
    case 3012:
        // These types end the wait without adopting: what is pending is thrown away before the
        // event is added.
        destroyPending(pending);
        return addProfileEvent(wrapper, event);
    case 5001:
    case 5002:
    case 5003:
    case 5004:
        // Sub-events belong to the most recently queued event, so one of the queued types has to
        // come first. With an empty list the value is refused, not stored at top level.
        if (pending.empty()) {
            apiLog(kApiLogError, " <E> no parent node for additional node data\n");
            return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
        }
        return addProfileSubEvent(*pending.back(), event);
    case 5005:
    case 5006: {
        if (pending.empty()) {
            apiLog(kApiLogError, " <E> no parent node for additional node data\n");
            return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
        }
        ProfileEvent &node = *pending.back();
        // 5005 belongs below a 5002 and 5006 below a 5003.
        const uint32_t wanted = event->type == 5005 ? 5002 : 5003;
        // The queued node itself is the fallback parent. If it has sub-events 5001 and 5002, a
        // 5005 goes below the 5002, while a 5006 finds no 5003 and goes directly below the node.
        // The first match wins.
        ProfileEvent *parent = &node;
        for (uint64_t id : node.subEventIds) {
            ProfileEvent *sub = nullptr;
            // The node stores ids, not pointers, so each one examined is resolved through the
            // event registry; an id that does not resolve fails the call.
            if (getProfileEventData(id, &sub) != status::kSuccess) return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
            if (sub->type == wanted) {
                parent = sub;
                break;
            }
        }
        return addProfileSubEvent(*parent, event);
    }
    default:
        apiLog(kApiLogError, " <E> invalid event type\n");
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
}

// Steps shared by values and blobs: the recorder bound, the level's filter, the event made. Answers 0 with
// a null event when the level does not record the type.
Status prepareEvent(RecorderHolder *holder, uint32_t type, const char *name, std::unique_ptr<ProfileEvent> &event) {
    // The slot pointer itself is not checked, so callers must have refused a null holder before
    // this.
    if (*holder == nullptr || (*holder)->wrapper == nullptr) {
        apiLog(kApiLogError, " <E> invalid profile handle\n");
        return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    }
    if (!profileLevelRecords(levelOf(holder), type)) return status::kSuccess;
    event = makeProfileEvent(type, name);
    if (event == nullptr) {
        apiLog(kApiLogError, " <E> fail to create event handle for event type %d\n", static_cast<int>(type));
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    return status::kSuccess;
}

// Makes one event and routes it by kind: execute events go through placeExecuteEvent, the others
// straight to the bound profile. A type filtered out by the level ends early with success and
// nothing recorded.
Status recordValue(RecorderHolder *holder, uint32_t kind, uint32_t type, uint64_t value, uint32_t unit,
                   const char *name, int32_t core) {
    std::unique_ptr<ProfileEvent> event;
    if (const Status st = prepareEvent(holder, type, name, event); st != status::kSuccess || event == nullptr)
        return st;
    // The fields are filled in before placement because placing hands the event over and may leave
    // this pointer null.
    event->value = value;
    event->unit = unit;
    event->core = core;
    Status st;
    if (kind == kRecorderExecute) {
        // The kind argument alone does not prove what the slot holds; a deinit recorder passed
        // with the execute kind fails this cast and gives an invalid-argument error.
        auto *recorder = dynamic_cast<ProfileRecorder *>(*holder);
        st = recorder == nullptr ? Status{NYRA_COMMON_ERROR_INVALID_ARGUMENT} : placeExecuteEvent(*recorder, event);
    } else {
        st = addProfileEvent(*(*holder)->wrapper, event);
    }
    if (st != status::kSuccess) return st;
    if (kind == kRecorderInit)
        apiLog(kApiLogVerbose, " <%c> event added and value set for event type %d\n", 'V', static_cast<int>(type));
    else
        apiLog(kApiLogVerbose, " <%c> event added and value set for event type %d\n\n", 'V', static_cast<int>(type));
    return status::kSuccess;
}

} // namespace

// Events still waiting at this point were never added to a profile, yet their sub-events may be
// registered, so the trees are released here as well.
ProfileRecorder::~ProfileRecorder() {
    destroyPending(pendingEvents);
}

Status newInitProfileRecorder(RecorderHolder *holder) {
    return makeInto<ProfileRecorder>(holder);
}
Status attachInitProfileRecorder(RecorderHolder *holder, ProfileHandle handle) {
    return attachKind<ProfileRecorder>(holder, handle);
}
void deleteInitProfileRecorder(RecorderHolder *holder) {
    destroy(holder);
}

// Creates the recorder on first use, which is why execute has no separate creation function. If
// binding then fails, the new recorder stays in the slot, ready for another attach, and still has
// to be deleted.
Status attachExecuteProfileRecorder(RecorderHolder *holder, ProfileHandle handle) {
    if (holder == nullptr) {
        apiLog(kApiLogError, " <E> invalid profile handle\n");
        return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    }
    if (*holder == nullptr)
        if (const Status st = makeInto<ProfileRecorder>(holder); st != status::kSuccess) return st;
    return attachKind<ProfileRecorder>(holder, handle);
}
void deleteExecuteProfileRecorder(RecorderHolder *holder) {
    destroy(holder);
}
// Empties the slot without deleting the recorder, unlike the delete function above. Whoever calls
// it must hold the recorder by another pointer.
void clearExecuteProfileRecorder(RecorderHolder *holder) {
    if (holder != nullptr) *holder = nullptr;
}

Status newDeinitProfileRecorder(RecorderHolder *holder) {
    return makeInto<DeinitProfileRecorder>(holder);
}
Status attachDeinitProfileRecorder(RecorderHolder *holder, ProfileHandle handle) {
    return attachKind<DeinitProfileRecorder>(holder, handle);
}
void deleteDeinitProfileRecorder(RecorderHolder *holder) {
    destroy(holder);
}

uint32_t profileRecorderLevel(const RecorderHolder *holder) {
    return levelOf(holder);
}
uint32_t initProfileRecorderLevel(const RecorderHolder *holder) {
    return levelOf(holder);
}
uint32_t deinitProfileRecorderLevel(const RecorderHolder *holder) {
    return levelOf(holder);
}
bool initProfileRecorderOptraceEnabled(const RecorderHolder *holder) {
    return opTraceOf(holder);
}
bool deinitProfileRecorderOptraceEnabled(const RecorderHolder *holder) {
    return opTraceOf(holder);
}

// Callers see an invalid-argument error for any failure inside recordValue, including a lack of
// memory or an unbound recorder; the log lines written deeper down tell the cause.
Status setProfileEventValue(RecorderHolder *holder, uint32_t kind, uint32_t type, uint64_t value, uint32_t unit,
                            const char *name, int32_t core) {
    if (holder == nullptr) {
        apiLog(kApiLogError, " <E> Invalid profile pointer\n");
        return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    }
    if (kind > kRecorderDeinit) {
        apiLog(kApiLogError, " <E> Invalid profile type %d\n", static_cast<int>(kind));
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    if (recordValue(holder, kind, type, value, unit, name, core) != status::kSuccess) {
        apiLog(kApiLogError, " <E> Fail to set event value for event type %u\n", type);
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    return status::kSuccess;
}

// Stores a copy of the data, so the caller may release its buffer after the call. Only init and
// execute kinds are accepted, and the event goes straight to the profile even for execute, past
// the pending list.
Status setProfileEventBlob(RecorderHolder *holder, uint32_t kind, uint32_t type, const void *data, uint64_t size,
                           const char *typeName, const char *name, int32_t core) {
    if (holder == nullptr) {
        apiLog(kApiLogError, " <E> Invalid profile pointer\n");
        return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    }
    if (kind != kRecorderInit && kind != kRecorderExecute) {
        apiLog(kApiLogError, " <E> Unsupported or invalid profile type %d\n", static_cast<int>(kind));
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    const auto fail = [type] {
        apiLog(kApiLogError, " <E> Fail to set event value for event type %u\n", type);
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    };
    std::unique_ptr<ProfileEvent> event;
    if (prepareEvent(holder, type, name, event) != status::kSuccess) return fail();
    if (event == nullptr) return status::kSuccess;
    // Checked after the level filter, so a null pointer with a nonzero size still succeeds for a
    // type the level does not record. A size of 0 is valid with or without data.
    if (size != 0 && data == nullptr) return fail();
    try {
        // An empty blob still gets one byte, so the event's blob pointer is not null even when
        // size is 0.
        event->blob = std::shared_ptr<uint8_t[]>(new uint8_t[size == 0 ? 1 : size]);
    } catch (const std::bad_alloc &) {
        return fail();
    }
    event->blobSize = boundedMemcpy(event->blob.get(), size, data, size);
    event->unit = kUnitObject;
    event->value = 0;
    // std::string cannot be assigned from a null pointer, so a missing type name leaves the field
    // as the event was made.
    if (typeName != nullptr) event->blobTypeName = typeName;
    event->core = core;
    if (addProfileEvent(*(*holder)->wrapper, event) != status::kSuccess) return fail();
    apiLog(kApiLogVerbose, " <%c> event added and value set for event type %d\n", 'V', static_cast<int>(type));
    return status::kSuccess;
}

void profileNoopHook1(RecorderHolder *, uint64_t, uint64_t, uint64_t) {}
void profileNoopHook2() {}

} // namespace nyra::nyra_profile
