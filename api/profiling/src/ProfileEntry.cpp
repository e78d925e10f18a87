#include "nyra/profiling/ProfileEntry.h"

#include <string>

#include "log/ApiLog.h"
#include "nyra/profiling/OpTraceDump.h"

namespace nyra::nyra_profile {

namespace {

// The event's name, or "Core <n>: <name>" (and "Device <d>/" before it for the extended record) written into
// the event and handed out from there.
const char *identifierOf(ProfileEvent &event, bool withDevice) {
    if (event.core < 0 && !(withDevice && event.device >= 0)) return event.name.c_str();
    std::string text;
    if (withDevice && event.device >= 0) text = "Device " + std::to_string(event.device) + "/";
    if (event.core >= 0) text += "Core " + std::to_string(event.core) + ": ";
    text += event.name;
    event.decoratedName = std::move(text);
    return event.decoratedName.c_str();
}

// The event an event-data reader reads, with the readers' own checks.
Status eventForReader(uint64_t eventId, const void *out, ProfileEvent **event) {
    if (out == nullptr) {
        apiLog(kApiLogError, " <E> Invalid profile event data\n");
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    if (getProfileEventData(eventId, event) != status::kSuccess || *event == nullptr) {
        apiLog(kApiLogError, " <E> Invalid profile handle\n");
        return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    }
    return status::kSuccess;
}

} // namespace

Status profileCreateEntry(uint32_t backend, uint32_t level, ProfileHandle *profile) {
    if (profile == nullptr) return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    return createProfileRecord(profile, backend, level);
}

Status profileFreeEntry(ProfileHandle profile) {
    ProfileHandle holder = profile;
    return freeProfileRecord(&holder);
}

Status profileGetEventsEntry(ProfileHandle profile, const uint64_t **events, uint32_t *count) {
    if (events == nullptr || count == nullptr) {
        apiLog(kApiLogError, " <E> Invalid profile event\n");
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    ProfileHandle holder = 0;
    if (findProfileHandle(&holder, profile) != status::kSuccess) {
        apiLog(kApiLogError, " <E> Invalid profile handle\n");
        return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    }
    return getProfileEventIds(&holder, events, count);
}

Status profileGetSubEventsEntry(uint64_t eventId, const uint64_t **events, uint32_t *count) {
    if (events == nullptr || count == nullptr) {
        apiLog(kApiLogError, " <E> Invalid profile event\n");
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    if (getProfileSubEventIds(eventId, events, count) != status::kSuccess) {
        apiLog(kApiLogError, " <E> Invalid profile handle\n");
        return NYRA_PROFILE_ERROR_INVALID_HANDLE;
    }
    return status::kSuccess;
}

Status profileGetEventDataEntry(uint64_t eventId, NyraProfile_EventData_t *data) {
    ProfileEvent *event = nullptr;
    if (const Status st = eventForReader(eventId, data, &event); st != status::kSuccess) return st;
    data->type = event->type;
    data->unit = event->unit;
    data->value = event->value;
    data->identifier = identifierOf(*event, false);
    return status::kSuccess;
}

Status profileGetExtendedEventDataEntry(uint64_t eventId, NyraProfile_ExtendedEventData_t *data) {
    ProfileEvent *event = nullptr;
    if (const Status st = eventForReader(eventId, data, &event); st != status::kSuccess) return st;
    *data = NyraProfile_ExtendedEventData_t{};
    data->version = 1;
    data->type = event->type;
    data->unit = event->unit;
    if (event->unit == kUnitObject) {
        data->timestamp = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(event->blob.get()));
        data->value = event->blobSize;
        data->text = event->blobTypeName.c_str();
    } else {
        data->timestamp = event->extendedWord;
        data->value = event->value;
    }
    data->identifier = identifierOf(*event, true);
    return status::kSuccess;
}

Status profileSetConfigEntry(ProfileHandle profile, const NyraProfile_Config_t **config) {
    if (config == nullptr) return status::kSuccess;
    for (const NyraProfile_Config_t **c = config; *c != nullptr; ++c) {
        switch ((*c)->option) {
        case NYRA_PROFILE_CONFIG_OPTION_ENABLE_OPTRACE:
            if (const Status st = configureOptraceProfiling(profile, true); st != status::kSuccess) return st;
            break;
        case NYRA_PROFILE_CONFIG_OPTION_CUSTOM:
        case NYRA_PROFILE_CONFIG_OPTION_MAX_EVENTS:
            return NYRA_COMMON_ERROR_NOT_SUPPORTED;
        default:
            return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
        }
    }
    return status::kSuccess;
}

ProfileHandle profileOfEventEntry(uint64_t eventId) {
    return findEventOwner(eventId);
}

} // namespace nyra::nyra_profile
