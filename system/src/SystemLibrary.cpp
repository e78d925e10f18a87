// The system provider: system contexts over the context-binary reader, tensor footprints and log handles.

#include <memory>
#include <mutex>

#include "TensorFootprint.h"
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
    try {
        auto serializer = std::make_shared<nyra::Serializer>();
        Registries &r = registries();
        std::lock_guard<std::mutex> lock(r.apiMutex);
        *handle = r.contexts.add(std::move(serializer));
        return kSuccess;
    } catch (...) {
        return kMemAlloc;
    }
}

Nyra_ErrorHandle_t systemContextGetBinaryInfo(NyraSystemContext_Handle_t handle, const void *buffer, uint64_t size,
                                              const NyraSystemContext_BinaryInfo_t **info, uint64_t *infoSize) {
    if (handle == 0) return kInvalidHandle;
    if (buffer == nullptr || size == 0 || info == nullptr || infoSize == nullptr) return kInvalidArgument;
    try {
        return readBinary(handle, buffer, size, info, infoSize);
    } catch (...) {
        return kMalformedBinary;
    }
}

Nyra_ErrorHandle_t systemContextGetMetadata(NyraSystemContext_Handle_t handle, const void *buffer, uint64_t size,
                                            const NyraSystemContext_BinaryInfo_t **info) {
    if (handle == 0) return kInvalidHandle;
    if (buffer == nullptr || size == 0 || info == nullptr) return kInvalidArgument;
    try {
        return readBinary(handle, buffer, size, info, nullptr);
    } catch (...) {
        return kMalformedBinary;
    }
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
    try {
        *logHandle = registries().logs.add(nyra::log::Logger::make(callback, level));
    } catch (...) {
        *logHandle = 0;
    }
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
    {systemContextCreate, systemContextGetBinaryInfo, systemContextGetMetadata, systemContextFree,
     systemTensorGetMemoryFootprint, systemLogCreate, systemLogSetLogLevel, systemLogFree, nullptr, nullptr, nullptr,
     nullptr, nullptr},
};
const NyraSystemInterface_t *const kProviderList[1] = {&kProvider};

} // namespace
} // namespace nyra::system

extern "C" NYRA_EXPORT Nyra_ErrorHandle_t NyraSystemInterface_getProviders(const NyraSystemInterface_t ***providerList,
                                                                           uint32_t *numProviders) {
    if (providerList == nullptr || numProviders == nullptr) return nyra::system::kInvalidProviderArgument;
    *providerList = const_cast<const NyraSystemInterface_t **>(nyra::system::kProviderList);
    *numProviders = 1;
    return nyra::system::kSuccess;
}
