// Profile slots of the interface table.

#include <string>

#include "nyra/NyraProfile.h"
#include "nyra/lumo/backend/EntryPrologue.h"
#include "nyra/lumo/provider/EntryPoints.h"
#include "nyra/profiling/ProfileEntry.h"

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

// The three event calls: the profile that owns the event gives the scope.
template <typename F> Nyra_ErrorHandle_t onEvent(const char *name, uint64_t eventId, F &&body) {
    return guarded([&]() -> Nyra_ErrorHandle_t {
        Bundle *b = providerBundle();
        if (b == nullptr) return neverInitialized(name);
        Bundle bundle = *b;
        const uint64_t owner = nyra_profile::profileOfEventEntry(eventId);
        if (owner == 0) {
            apiLog(kApiLogError, " <%c> Failed to find profile handle associated with the provided event ID\n", 'E');
            return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
        }
        return inScope(bundle, HandleType::Profile, owner, false, body);
    });
}

} // namespace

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
            nyra_profile::ProfileHandle created = 0;
            if (const Status st = nyra_profile::profileCreateEntry(key, level, &created); st != NYRA_SUCCESS) {
                if (st == NYRA_COMMON_ERROR_MEM_ALLOC) apiLog(kApiLogError, " <E> fail to assign profile handle\n");
                return st;
            }
            *profile = keyHandle<Nyra_ProfileHandle_t>(created);
            const Status hook = routerProfileCreateHook(*bundle.router, static_cast<uint32_t>(created));
            if (hook != NYRA_SUCCESS) {
                apiLog(kApiLogError, " <E> fail to insert profile handle\n");
                nyra_profile::profileFreeEntry(created);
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
        return inScope(bundle, HandleType::Profile, key, false,
                       [&]() -> Nyra_ErrorHandle_t { return nyra_profile::profileSetConfigEntry(key, config); });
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
            return nyra_profile::profileGetEventsEntry(key, events, numEvents);
        });
    });
}

Nyra_ErrorHandle_t NyraProfile_getSubEvents(Nyra_ProfileEventId_t eventId, const Nyra_ProfileEventId_t **subEvents,
                                            uint32_t *numSubEvents) {
    return onEvent("NyraProfile_getSubEvents", eventId, [&]() -> Nyra_ErrorHandle_t {
        return nyra_profile::profileGetSubEventsEntry(eventId, subEvents, numSubEvents);
    });
}

Nyra_ErrorHandle_t NyraProfile_getEventData(Nyra_ProfileEventId_t eventId, NyraProfile_EventData_t *eventData) {
    return onEvent("NyraProfile_getEventData", eventId,
                   [&] { return nyra_profile::profileGetEventDataEntry(eventId, eventData); });
}

Nyra_ErrorHandle_t NyraProfile_getExtendedEventData(Nyra_ProfileEventId_t eventId,
                                                    NyraProfile_ExtendedEventData_t *eventData) {
    return onEvent("NyraProfile_getExtendedEventData", eventId,
                   [&] { return nyra_profile::profileGetExtendedEventDataEntry(eventId, eventData); });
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
            const Status st = nyra_profile::profileFreeEntry(key);
            if (st != NYRA_SUCCESS) apiLog(kApiLogError, " <E> Failed to free profile handle %p\n", profile);
            apiLog(kApiLogInfo, " <I> NyraProfile_free %p\n", asPointer(key));
            return st;
        });
    });
}

} // extern "C"
