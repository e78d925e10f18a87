// Profile slots of the interface table.

#include <string>

#include "EntryPointsCommon.h"
#include "nyra/NyraProfile.h"
#include "nyra/lumo/provider/ProfileRecords.h"

using namespace nyra;
using namespace nyra::lumo;
using namespace nyra::lumo::entry;

namespace nyra::lumo {

namespace {

void *asPointer(uint64_t key) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(key));
}

Nyra_ErrorHandle_t neverInitialized(const char *name) {
    apiLog(kApiLogError, " <%c> %s - Provider initialization never called\n", 'E', name);
    return NYRA_COMMON_ERROR_GENERAL;
}

Nyra_ErrorHandle_t nullProfile() {
    apiLog(kApiLogError, " <E> event handle is null\n");
    return NYRA_PROFILE_ERROR_INVALID_HANDLE;
}

// The router's profile hooks: this router keeps nothing per profile.
Status routerProfileCreateHook(RouterPort &, uint32_t) {
    return NYRA_SUCCESS;
}
Status routerProfileFreeHook(RouterPort &, uint32_t) {
    return NYRA_SUCCESS;
}

// "Core <id>: <name>", and "Device <id>/" in front for the extended record; the name alone without a core.
const char *eventIdentifier(ProfileEvent &event, bool withDevice) {
    if (event.coreId < 0) return event.name.c_str();
    std::string text;
    if (withDevice && event.deviceId >= 0) text = "Device " + std::to_string(event.deviceId) + "/";
    text += "Core " + std::to_string(event.coreId) + ": " + event.name;
    event.display = std::move(text);
    return event.display.c_str();
}

// The three event calls: the profile that owns the event gives the scope.
template <typename F> Nyra_ErrorHandle_t onEvent(const char *name, uint64_t eventId, F &&body) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        Bundle *b = providerBundle();
        if (b == nullptr) return neverInitialized(name);
        Bundle bundle = *b;
        const uint32_t owner = findProfileHandleOfEvent(eventId);
        if (owner == 0) {
            apiLog(kApiLogError, " <%c> Failed to find profile handle associated with the provided event ID\n", 'E');
            return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
        }
        return inScope(bundle, HandleType::Profile, owner, false, body);
    });
}

template <typename Out, typename Fill> Nyra_ErrorHandle_t eventData(uint64_t eventId, Out *out, Fill fill) {
    if (out == nullptr) {
        apiLog(kApiLogError, " <E> Invalid profile event data\n");
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    ProfileEvent *event = nullptr;
    if (getProfileEventData(eventId, &event) != NYRA_SUCCESS || event == nullptr) {
        apiLog(kApiLogError, " <E> Invalid profile handle\n");
        return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    }
    fill(*event, *out);
    return NYRA_SUCCESS;
}

} // namespace

void fillProfileEventData(ProfileEvent &event, NyraProfile_EventData_t &out) {
    out.type = event.type;
    out.unit = event.unit;
    out.value = event.value;
    out.identifier = eventIdentifier(event, false);
}

void fillProfileExtendedEventData(ProfileEvent &event, NyraProfile_ExtendedEventData_t &out) {
    constexpr uint32_t kObjectUnit = 5;
    out = NyraProfile_ExtendedEventData_t{};
    out.version = 1;
    out.type = event.type;
    out.unit = event.unit;
    if (event.unit == kObjectUnit) {
        out.timestamp = event.value32;
        out.value = event.value64;
        out.text = event.text.c_str();
    } else {
        out.timestamp = event.startTime;
        out.value = event.value;
    }
    out.identifier = eventIdentifier(event, true);
}

} // namespace nyra::lumo

extern "C" {

Nyra_ErrorHandle_t NyraProfile_create(Nyra_BackendHandle_t backend, Nyra_ProfileLevel_t level,
                                      Nyra_ProfileHandle_t *profile) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        Bundle *b = providerBundle();
        if (b == nullptr) return neverInitialized("NyraProfile_create");
        Bundle bundle = *b;
        const uint32_t key = handleKey(backend);
        return inScope(bundle, HandleType::Backend, key, false, [&]() -> Nyra_ErrorHandle_t {
            bool known = false;
            {
                std::lock_guard lock(bundle.backends->mutex());
                known = bundle.backends->isValidBackend(key) != nullptr;
            }
            if (!known) {
                apiLog(kApiLogError, " <E> Invalid backend handle, Handle = 0x%x\n", key);
                return NYRA_PROFILE_ERROR_INVALID_HANDLE;
            }
            if (profile == nullptr) {
                apiLog(kApiLogError, " <E> Invalid profile handle passed\n");
                return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
            }
            ProfileRecord *record = nullptr;
            const Status created = createProfileRecord(&record, key, level);
            if (created == NYRA_SUCCESS) {
                if (record == nullptr) {
                    apiLog(kApiLogError, " <E> fail to assign profile handle\n");
                    return NYRA_COMMON_ERROR_MEM_ALLOC;
                }
                *profile = keyHandle<Nyra_ProfileHandle_t>(record->handle);
            }
            const Status hook = routerProfileCreateHook(*bundle.router, record ? record->handle : 0);
            if (hook != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> fail to insert profile handle\n");
                freeProfileRecord(record);
                *profile = nullptr;
            }
            apiLog(kApiLogInfo, " <I> NyraProfile_create %p\n", *profile);
            return hook;
        });
    });
}

Nyra_ErrorHandle_t NyraProfile_setConfig(Nyra_ProfileHandle_t profile, const NyraProfile_Config_t **config) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        const uint32_t key = handleKey(profile);
        if (key == 0) return NYRA_PROFILE_ERROR_INVALID_HANDLE;
        if (config == nullptr) return NYRA_SUCCESS;
        Bundle *b = providerBundle();
        if (b == nullptr) return neverInitialized("NyraProfile_setConfig");
        Bundle bundle = *b;
        return inScope(bundle, HandleType::Profile, key, false, [&]() -> Nyra_ErrorHandle_t {
            for (const NyraProfile_Config_t **c = config; *c != nullptr; ++c) {
                switch ((*c)->option) {
                case NYRA_PROFILE_CONFIG_OPTION_ENABLE_OPTRACE: {
                    const Status st = configureOptraceProfiling(key, true);
                    if (st != NYRA_SUCCESS) return st;
                    break;
                }
                case NYRA_PROFILE_CONFIG_OPTION_CUSTOM:
                case NYRA_PROFILE_CONFIG_OPTION_MAX_EVENTS:
                    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
                default:
                    return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
                }
            }
            return NYRA_SUCCESS;
        });
    });
}

Nyra_ErrorHandle_t NyraProfile_getEvents(Nyra_ProfileHandle_t profile, const Nyra_ProfileEventId_t **events,
                                         uint32_t *numEvents) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        const uint32_t key = handleKey(profile);
        if (key == 0) return nullProfile();
        Bundle *b = providerBundle();
        if (b == nullptr) return neverInitialized("NyraProfile_getEvents");
        Bundle bundle = *b;
        return inScope(bundle, HandleType::Profile, key, false, [&]() -> Nyra_ErrorHandle_t {
            if (events == nullptr || numEvents == nullptr) {
                apiLog(kApiLogError, " <E> Invalid profile event\n");
                return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
            }
            ProfileRecord *record = nullptr;
            const Status found = findProfileHandle(&record, key);
            if (found != NYRA_SUCCESS) return found;
            return getProfileEventIds(record, events, numEvents);
        });
    });
}

Nyra_ErrorHandle_t NyraProfile_getSubEvents(Nyra_ProfileEventId_t eventId, const Nyra_ProfileEventId_t **subEvents,
                                            uint32_t *numSubEvents) {
    return onEvent("NyraProfile_getSubEvents", eventId, [&]() -> Nyra_ErrorHandle_t {
        if (subEvents == nullptr || numSubEvents == nullptr) {
            apiLog(kApiLogError, " <E> Invalid profile event\n");
            return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
        }
        if (getProfileSubEventIds(eventId, subEvents, numSubEvents) != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> Invalid profile handle\n");
            return NYRA_PROFILE_ERROR_INVALID_HANDLE;
        }
        return NYRA_SUCCESS;
    });
}

Nyra_ErrorHandle_t NyraProfile_getEventData(Nyra_ProfileEventId_t eventId, NyraProfile_EventData_t *eventData) {
    return onEvent("NyraProfile_getEventData", eventId,
                   [&] { return nyra::lumo::eventData(eventId, eventData, fillProfileEventData); });
}

Nyra_ErrorHandle_t NyraProfile_getExtendedEventData(Nyra_ProfileEventId_t eventId,
                                                    NyraProfile_ExtendedEventData_t *eventData) {
    return onEvent("NyraProfile_getExtendedEventData", eventId,
                   [&] { return nyra::lumo::eventData(eventId, eventData, fillProfileExtendedEventData); });
}

Nyra_ErrorHandle_t NyraProfile_free(Nyra_ProfileHandle_t profile) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        const uint32_t key = handleKey(profile);
        if (key == 0) return nullProfile();
        Bundle *b = providerBundle();
        if (b == nullptr) return notInitialized();
        Bundle bundle = *b;
        return inScope(bundle, HandleType::Profile, key, false, [&]() -> Nyra_ErrorHandle_t {
            const Status hook = routerProfileFreeHook(*bundle.router, key);
            if (hook != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> Failed to remove profile handle %p\n", profile);
                return hook;
            }
            ProfileRecord *record = nullptr;
            findProfileHandle(&record, key);
            const Status st = freeProfileRecord(record);
            if (st != NYRA_SUCCESS) apiLog(kApiLogError, " <E> Failed to free profile handle %p\n", profile);
            apiLog(kApiLogInfo, " <I> NyraProfile_free %p\n", asPointer(key));
            return st;
        });
    });
}

} // extern "C"
