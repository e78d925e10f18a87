#include "EntryChecks.h"

namespace nyra::saver {
namespace {

// The handle check every family shares: the NULL handle, then the registry lookup.
template <typename T, typename Lookup>
Nyra_ErrorHandle_t checkHandle(const void *handle, const char *nullText, const char *unknownText,
                               Nyra_ErrorHandle_t nullStatus, Nyra_ErrorHandle_t unknownStatus, Lookup lookup,
                               std::shared_ptr<T> *object) {
    if (handle == nullptr) {
        saverError(nullText);
        return nullStatus;
    }
    *object = lookup(keyOf(handle));
    if (!*object) {
        saverError(unknownText);
        return unknownStatus;
    }
    return kSuccess;
}

} // namespace

Nyra_ErrorHandle_t checkContext(Saver &saver, Nyra_ContextHandle_t handle, Nyra_ErrorHandle_t nullStatus,
                                Nyra_ErrorHandle_t unknownStatus, std::shared_ptr<SaverContext> *context) {
    return checkHandle(
        handle, "Provided context handle is NULL", "No context associated with the provided handle", nullStatus,
        unknownStatus, [&](uint32_t k) { return saver.getContext(k); }, context);
}

Nyra_ErrorHandle_t checkGraph(Saver &saver, Nyra_GraphHandle_t handle, std::shared_ptr<SaverGraph> *graph) {
    return checkHandle(
        handle, "Provided graph handle is NULL", "No graph associated with the provided handle", kGraphInvalidHandle,
        kGraphInvalidHandle, [&](uint32_t k) { return saver.getGraph(k); }, graph);
}

Nyra_ErrorHandle_t checkProfile(Saver &saver, Nyra_ProfileHandle_t handle, std::shared_ptr<SaverProfile> *profile) {
    return checkHandle(
        handle, "Provided profile handle is NULL", "No profile associated with the provided handle",
        kProfileInvalidHandle, kProfileInvalidHandle, [&](uint32_t k) { return saver.getProfile(k); }, profile);
}

Nyra_ErrorHandle_t checkDevice(Saver &saver, Nyra_DeviceHandle_t handle, std::shared_ptr<SaverDevice> *device) {
    return checkHandle(
        handle, "Provided device handle is NULL", "No device associated with the provided handle", kDeviceInvalidHandle,
        kDeviceInvalidHandle, [&](uint32_t k) { return saver.getDevice(k); }, device);
}

} // namespace nyra::saver
