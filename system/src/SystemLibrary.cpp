// The system provider: system contexts over the context-binary reader, tensor footprints and log handles.

#include <cstdio>
#include <memory>
#include <mutex>

#include "TensorFootprint.h"
#include "internal/CatchAtBoundary.h"
#include "log/Logger.h"
#include "log/PointerHandleMap.h"
#include "nyra/NyraSystemInterface.h"
#include "nyra/context/Serializer.h"
#include "nyra/visibility.h"

namespace nyra::system {
namespace {

constexpr Nyra_ErrorHandle_t kSuccess = 0;
constexpr Nyra_ErrorHandle_t kMemAlloc = 1002;
constexpr Nyra_ErrorHandle_t kInvalidProviderArgument = 1004;
constexpr Nyra_ErrorHandle_t kInvalidHandle = 30000;
constexpr Nyra_ErrorHandle_t kInvalidArgument = 30001;
constexpr Nyra_ErrorHandle_t kFootprintUnknown = 30002;
constexpr Nyra_ErrorHandle_t kMalformedBinary = 30010;
constexpr Nyra_ErrorHandle_t kInvalidLogLevel = 11003;
constexpr Nyra_ErrorHandle_t kInvalidLogHandle = 11004;

// What an exception thrown below one of the library's entries becomes: one error line naming the entry on
// standard error (the library has no log of its own), and 1002 for exhausted memory, 30001 for anything else
// (the entry's own answers for what it catches come first).
struct SystemFailure {
    static Nyra_ErrorHandle_t failed(const char *entry, nyra::boundary::Thrown kind, const char *what) noexcept {
        std::fprintf(stderr, " <E> %s ended by an exception: %s\n", entry, what);
        return kind == nyra::boundary::Thrown::OutOfMemory ? kMemAlloc : kInvalidArgument;
    }
};

// body's answer, or failure for anything it throws (logged as SystemFailure logs).
template <typename R, typename Body> R answering(const char *entry, R failure, Body &&body) {
    return nyra::boundary::catchAll(
        [&](nyra::boundary::Thrown kind, const char *what) noexcept {
            (void)SystemFailure::failed(entry, kind, what);
            return failure;
        },
        body);
}

bool validLevel(int32_t level) {
    return level >= 1 && level <= 5;
}

// The registries outlive every call: made at load, gone at unload with what they still hold.
struct Registries {
    std::mutex apiMutex;
    nyra::log::PointerHandleMap<nyra::Serializer> contexts;
    // Client log handles: the library itself never logs through them.
    nyra::log::PointerHandleMap<nyra::log::Logger> logs;
};

Registries &registries() {
    static Registries r;
    return r;
}
[[maybe_unused]] Registries &kRegistriesAtLoad = registries();

std::shared_ptr<nyra::Serializer> lookUp(NyraSystemContext_Handle_t handle) {
    Registries &r = registries();
    std::lock_guard<std::mutex> lock(r.apiMutex);
    return r.contexts.get(handle);
}

// Reads the binary into the context's serializer; the buffer is read again on every call.
Nyra_ErrorHandle_t readBinary(NyraSystemContext_Handle_t handle, const void *buffer, uint64_t size,
                              const NyraSystemContext_BinaryInfo_t **info, uint64_t *infoSize) {
    const std::shared_ptr<nyra::Serializer> serializer = lookUp(handle);
    if (!serializer) return kInvalidHandle;
    if (serializer->loadBinaryInfo(buffer, size) != 0) return kMalformedBinary;
    uint64_t unpackedSize = 0;
    const NyraSystemContext_BinaryInfo_t *unpacked = nullptr;
    const Nyra_ErrorHandle_t status = serializer->getBinaryInfo(&unpacked, &unpackedSize);
    if (status != kSuccess) return status;
    *info = unpacked;
    if (infoSize != nullptr) *infoSize = unpackedSize;
    return kSuccess;
}

Nyra_ErrorHandle_t systemContextCreate(NyraSystemContext_Handle_t *handle) {
    if (handle == nullptr) return kInvalidArgument;
    return answering(__func__, kMemAlloc, [&] {
        auto serializer = std::make_shared<nyra::Serializer>();
        Registries &r = registries();
        std::lock_guard<std::mutex> lock(r.apiMutex);
        *handle = r.contexts.add(std::move(serializer));
        return kSuccess;
    });
}

Nyra_ErrorHandle_t systemContextGetBinaryInfo(NyraSystemContext_Handle_t handle, const void *buffer, uint64_t size,
                                              const NyraSystemContext_BinaryInfo_t **info, uint64_t *infoSize) {
    if (handle == 0) return kInvalidHandle;
    if (buffer == nullptr || size == 0 || info == nullptr || infoSize == nullptr) return kInvalidArgument;
    return answering(__func__, kMalformedBinary, [&] { return readBinary(handle, buffer, size, info, infoSize); });
}

Nyra_ErrorHandle_t systemContextGetMetadata(NyraSystemContext_Handle_t handle, const void *buffer, uint64_t size,
                                            const NyraSystemContext_BinaryInfo_t **info) {
    if (handle == 0) return kInvalidHandle;
    if (buffer == nullptr || size == 0 || info == nullptr) return kInvalidArgument;
    return answering(__func__, kMalformedBinary, [&] { return readBinary(handle, buffer, size, info, nullptr); });
}

Nyra_ErrorHandle_t systemContextFree(NyraSystemContext_Handle_t handle) {
    if (handle == 0) return kInvalidHandle;
    std::shared_ptr<nyra::Serializer> last;
    {
        Registries &r = registries();
        std::lock_guard<std::mutex> lock(r.apiMutex);
        last = r.contexts.get(handle);
        r.contexts.remove(handle);
    }
    // The serializer goes here, outside the lock, unless a running call still holds it.
    return kSuccess;
}

Nyra_ErrorHandle_t systemTensorGetMemoryFootprint(Nyra_Tensor_t tensor, uint64_t *footprint) {
    if (footprint == nullptr) return kInvalidArgument;
    const Nyra_TensorV1_t &t = tensor.v1;
    uint64_t bytes = 0;
    if (!tensorFootprint(static_cast<uint32_t>(t.dataFormat), static_cast<uint32_t>(t.dataType), t.rank, t.dimensions,
                         &bytes))
        return kFootprintUnknown;
    *footprint = bytes;
    return kSuccess;
}

Nyra_ErrorHandle_t systemLogCreate(NyraLog_Callback_t callback, NyraLog_Level_t level,
                                   NyraSystemLog_Handle_t *logHandle) {
    // No handle to write to: nothing is made.
    if (logHandle == nullptr) return kInvalidLogLevel;
    if (!validLevel(level)) {
        *logHandle = 0;
        return kInvalidLogLevel;
    }
    // A NULL callback selects the default printer.
    *logHandle = answering(__func__, NyraSystemLog_Handle_t{0},
                           [&] { return registries().logs.add(nyra::log::Logger::make(callback, level)); });
    return *logHandle != 0 ? kSuccess : kMemAlloc;
}

Nyra_ErrorHandle_t systemLogSetLogLevel(NyraSystemLog_Handle_t logHandle, NyraLog_Level_t level) {
    const std::shared_ptr<nyra::log::Logger> logger = registries().logs.get(logHandle);
    if (!logger) return kInvalidLogHandle;
    return logger->setLogLevel(level) ? kSuccess : kInvalidLogLevel;
}

Nyra_ErrorHandle_t systemLogFree(NyraSystemLog_Handle_t logHandle) {
    return registries().logs.remove(logHandle) != 0 ? kSuccess : kInvalidLogHandle;
}

const NyraSystemInterface_t kProvider = {
    0,
    "SYSTEM_VOSK_CORVEX",
    {1, 4, 0},
    {NYRA_GUARDED(SystemFailure, systemContextCreate), NYRA_GUARDED(SystemFailure, systemContextGetBinaryInfo),
     NYRA_GUARDED(SystemFailure, systemContextGetMetadata), NYRA_GUARDED(SystemFailure, systemContextFree),
     NYRA_GUARDED(SystemFailure, systemTensorGetMemoryFootprint), NYRA_GUARDED(SystemFailure, systemLogCreate),
     NYRA_GUARDED(SystemFailure, systemLogSetLogLevel), NYRA_GUARDED(SystemFailure, systemLogFree), nullptr, nullptr,
     nullptr, nullptr, nullptr},
};
const NyraSystemInterface_t *const kProviderList[1] = {&kProvider};

} // namespace
} // namespace nyra::system

extern "C" NYRA_EXPORT Nyra_ErrorHandle_t NyraSystemInterface_getProviders(const NyraSystemInterface_t ***providerList,
                                                                           uint32_t *numProviders) {
    // Nothing below can throw: two checks and two stores.
    if (providerList == nullptr || numProviders == nullptr) return nyra::system::kInvalidProviderArgument;
    *providerList = const_cast<const NyraSystemInterface_t **>(nyra::system::kProviderList);
    *numProviders = 1;
    return nyra::system::kSuccess;
}
