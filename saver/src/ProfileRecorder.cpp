/*
 * Turns profile and property calls into C statements of the generated program. Each recorder
 * composes its declarations and its call in a local StatementBuffer and hands that buffer to
 * commit as the last step, so an early return drops the whole block. Calls that only act answer 0
 * once written, while queries answer kQueryRecorded, because the saver has no real result to give.
 * Saver::releaseProfile closes the cycle: it records the free and then drops the profile from the
 * registry.
 */
#include <vector>

#include "GraphSideRecorders.h"
#include "SaverLog.h"

namespace nyra::saver {

namespace {

constexpr uint32_t kSaverBackendId = 2;
// Same number as kProfileWriteFailed in Saver.h.
constexpr Nyra_ErrorHandle_t kProfileNotWritten = 12999;
// Same number as kBackendWriteFailed in Saver.h; property calls have no range of their own here.
constexpr Nyra_ErrorHandle_t kPropertyNotWritten = 4999;

// Passes the same failure code for both failure arguments of commitBlock, so the caller cannot
// tell which one applied. Only a 0 is replaced by success: a query passes 4950 there, and a failed
// one still answers 12999 or 4999.
Nyra_ErrorHandle_t commit(Saver &saver, StatementBuffer &buffer, Nyra_ErrorHandle_t failed,
                          Nyra_ErrorHandle_t success) {
    const Nyra_ErrorHandle_t status = commitBlock(saver, buffer, {}, failed, failed);
    return status == 0 ? success : status;
}

// The argument that receives one output of a query: NULL when the client passed none, else the address of a
// variable of the program's own.
std::string outputArgument(Saver &saver, StatementBuffer &buffer, const void *output, const std::string &type,
                           const std::string &prefix, bool dataComment = false) {
    // The client's pointer is only compared with null; the memory behind it is neither read nor
    // filled in.
    if (output == nullptr) return "NULL";
    if (dataComment)
        buffer.writeLine("// The event data will not be used in any way, any usage must be inserted manually if "
                         "desired.");
    // With prefix "numEvents" and a fresh counter, the variable is numEvents_0 and the argument
    // text is "&numEvents_0". The declaration enters the buffer now, ahead of the call that the
    // recorder adds later.
    const std::string name = saver.uniqueName(prefix);
    buffer.declare(type, name);
    return "&" + name;
}

// Event ids are written as plain numbers, so id 7 becomes "(NyraProfile_EventId_t)7"; no variable
// of the generated program is looked up for them.
std::string eventIdText(uint64_t eventId) {
    return "(NyraProfile_EventId_t)" + std::to_string(eventId);
}

} // namespace

// Expects profile.variableName to be set already, as Saver::createProfile does through uniqueName.
// The variable is declared in the same block as the call that fills it.
Nyra_ErrorHandle_t recordProfileCreate(Saver &saver, SaverProfile &profile, Nyra_BackendHandle_t backend,
                                       uint32_t level) {
    StatementBuffer buffer(3);
    buffer.declare("Nyra_ProfileHandle_t", profile.variableName);
    std::string backendArgument;
    // An unknown backend handle ends the recording here with 4011, and the declaration composed
    // above goes away with the buffer.
    if (const Nyra_ErrorHandle_t status = saver.getBackendName(backend, &backendArgument); status != 0) return status;
    recordCall(buffer, "profileCreate",
               {backendArgument, "(NyraProfile_Level_t)" + std::to_string(level), "&" + profile.variableName});
    return commit(saver, buffer, kProfileNotWritten, 0);
}

// Declares one config entry as a variable and adds its address to elements, from which
// recordProfileSetConfig builds the array. A return of 0 does not promise a new element, since a
// custom config can be skipped; any other status makes the caller give up the whole list.
Nyra_ErrorHandle_t writeProfileConfig(Saver &saver, SaverProfile &profile, const NyraProfile_Config_t &config,
                                      std::vector<std::string> &elements, StatementBuffer &buffer) {
    const std::string &p = profile.variableName;
    switch (config.option) {
    case NYRA_PROFILE_CONFIG_OPTION_MAX_EVENTS: {
        const std::string name = saver.uniqueName(p + "_maxEvents");
        // For variable profile_0 and a limit of 100 this declares profile_0_maxEvents_0 with
        // ".numMaxEvents=100ULL"; the suffix makes the literal an unsigned 64-bit one.
        buffer.initializer(
            "NyraProfile_Config_t", name,
            {"NYRA_PROFILE_CONFIG_OPTION_MAX_EVENTS", ".numMaxEvents=" + std::to_string(config.numMaxEvents) + "ULL"});
        elements.push_back("&" + name);
        return 0;
    }
    case NYRA_PROFILE_CONFIG_OPTION_CUSTOM: {
        // A null custom config needs no knowledge of a backend's layout, so it is recorded before
        // the backend id is looked at.
        if (config.customConfig == nullptr) {
            const std::string name = saver.uniqueName(p + "_customConfig");
            buffer.initializer("NyraProfile_Config_t", name,
                               {"NYRA_PROFILE_CONFIG_OPTION_CUSTOM", ".customConfig=NULL"});
            elements.push_back("&" + name);
            return 0;
        }
        const uint32_t backendId = saver.getBackendId();
        if (backendId == kSaverBackendId) {
            saverLog(1, "Saver backend ID was provided and a custom config was passed to NyraBackend_Initialize(). "
                        "Saver does not support custom configs.");
            return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
        }
        // Id 0 is the value backendId_ starts with, meaning none was configured. The entry is left
        // out with a log message and the remaining entries are still recorded.
        if (backendId == 0) {
            saverLog(2, "Custom config provided without specifying backend ID, provide a backend ID via "
                        "NyraSaver_Initialize() to record custom configs.");
            return 0;
        }
        saverLog(1, "Custom profile config parsing not supported for backend ID %ld", static_cast<long>(backendId));
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
    default:
        saverLog(1, "Unknown config option provided: %ld", static_cast<long>(config.option));
        return NYRA_COMMON_ERROR_INVALID_ARGUMENT;
    }
}

// Keeps a null list apart from an empty one: null gives the argument "NULL", while a list holding
// just its terminator gives an array whose only element is NULL.
Nyra_ErrorHandle_t recordProfileSetConfig(Saver &saver, SaverProfile &profile, const NyraProfile_Config_t **config) {
    StatementBuffer buffer(3);
    std::string configArgument = "NULL";
    if (config != nullptr) {
        std::vector<std::string> elements;
        // Walks to the null entry that must end the client's list. The entry variables are
        // declared during the walk, before the array that takes their addresses. If the third
        // entry fails, the first two are not written either.
        for (const NyraProfile_Config_t **entry = config; *entry != nullptr; ++entry) {
            const Nyra_ErrorHandle_t status = writeProfileConfig(saver, profile, **entry, elements, buffer);
            buffer.newLine();
            if (status != 0) return status;
        }
        // The replayed array needs the same terminator as the client's list, because no count is
        // passed with it.
        elements.push_back("NULL");
        configArgument = saver.uniqueName(profile.variableName + "_config");
        buffer.arrayInitializer("const NyraProfile_Config_t*", configArgument, elements);
    }
    recordCall(buffer, "profileSetConfig", {profile.variableName, configArgument});
    return commit(saver, buffer, kProfileNotWritten, 0);
}

// Either output may be null on its own; the call then carries NULL in that place and only the
// other variable is declared.
Nyra_ErrorHandle_t recordProfileGetEvents(Saver &saver, SaverProfile &profile, const void *eventIds,
                                          const void *count) {
    StatementBuffer buffer(3);
    const std::string ids = outputArgument(saver, buffer, eventIds, "const NyraProfile_EventId_t*", "profileEventIds");
    const std::string number = outputArgument(saver, buffer, count, "uint32_t", "numEvents");
    recordCall(buffer, "profileGetEvents", {profile.variableName, ids, number});
    return commit(saver, buffer, kProfileNotWritten, kQueryRecorded);
}

Nyra_ErrorHandle_t recordProfileGetSubEvents(Saver &saver, uint64_t eventId, const void *subEventIds,
                                             const void *count) {
    StatementBuffer buffer(3);
    const std::string ids = outputArgument(saver, buffer, subEventIds, "const NyraProfile_EventId_t*", "subEventIds");
    const std::string number = outputArgument(saver, buffer, count, "uint32_t", "numSubEvents");
    recordCall(buffer, "profileGetSubEvents", {eventIdText(eventId), ids, number});
    return commit(saver, buffer, kProfileNotWritten, kQueryRecorded);
}

// The final true puts a remark about the unused event data above the declaration; with a null
// output neither the remark nor the variable appears.
Nyra_ErrorHandle_t recordProfileGetEventData(Saver &saver, uint64_t eventId, const void *eventData) {
    StatementBuffer buffer(3);
    const std::string data = outputArgument(saver, buffer, eventData, "NyraProfile_EventData_t", "eventData", true);
    recordCall(buffer, "profileGetEventData", {eventIdText(eventId), data});
    return commit(saver, buffer, kProfileNotWritten, kQueryRecorded);
}

Nyra_ErrorHandle_t recordProfileGetExtendedEventData(Saver &saver, uint64_t eventId, const void *eventData) {
    StatementBuffer buffer(3);
    const std::string data =
        outputArgument(saver, buffer, eventData, "NyraProfile_ExtendedEventData_t", "extendedEventData", true);
    recordCall(buffer, "profileGetExtendedEventData", {eventIdText(eventId), data});
    return commit(saver, buffer, kProfileNotWritten, kQueryRecorded);
}

// Records only the call. Removing the profile from the registry is left to Saver::releaseProfile,
// which still needs variableName while this runs.
Nyra_ErrorHandle_t recordProfileFree(Saver &saver, SaverProfile &profile) {
    StatementBuffer buffer(3);
    recordCall(buffer, "profileFree", {profile.variableName});
    return commit(saver, buffer, kProfileNotWritten, 0);
}

// The key is written as a number with a cast, so any value can be replayed, including one without
// a named constant.
Nyra_ErrorHandle_t recordPropertyHasCapability(Saver &saver, uint32_t key) {
    StatementBuffer buffer(3);
    recordCall(buffer, "propertyHasCapability", {"(NyraProperty_Key_t)" + std::to_string(key)});
    return commit(saver, buffer, kPropertyNotWritten, kQueryRecorded);
}

} // namespace nyra::saver

namespace nyra::saver {

// The profile goes whatever its recording answered; a failed recording is still reported.
Nyra_ErrorHandle_t Saver::releaseProfile(uint32_t handle) {
    // This shared pointer keeps the profile alive until the function returns, even after the
    // registry has let go of it.
    const std::shared_ptr<SaverProfile> profile = getProfile(handle);
    if (!profile) {
        saverError("No profile associated with the provided handle.");
        return kProfileInvalidHandle;
    }
    const Nyra_ErrorHandle_t status = recordProfileFree(*this, *profile);
    // A failed removal answers kMemAlloc and hides the recording's status.
    if (!removeProfile(handle)) {
        saverError("Could not deallocate the profile.");
        return kMemAlloc;
    }
    return status;
}

} // namespace nyra::saver
