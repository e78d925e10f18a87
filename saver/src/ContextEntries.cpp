// The context, context-binary and device entries of the saver's table, and the retrieval of a graph from a
// context.

#include "EntryChecks.h"
#include "SaverEntries.h"
#include "SaverRecorders.h"

namespace nyra::saver {
namespace {

// The context create calls: a new context, the recorder, and its handle written only when the recording
// succeeded. contextCreate zeroes the output first; the create-from-binary calls leave it as it was.
template <typename Record>
Nyra_ErrorHandle_t createContextWith(Nyra_ContextHandle_t *context, bool zeroFirst, Record &&record) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        if (context == nullptr) {
            saverError("Provided context handle pointer is NULL");
            return kContextInvalidArgument;
        }
        if (zeroFirst) *context = nullptr;
        const uint32_t handle = saver.createContext();
        const std::shared_ptr<SaverContext> made = saver.getContext(handle);
        if (!made) {
            saverError("Could not create a new context");
            return kMemAlloc;
        }
        const Nyra_ErrorHandle_t status = record(*made);
        if (status == kSuccess) *context = handleOf(handle);
        return status;
    });
}

Nyra_ErrorHandle_t createFromBinary(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                    const NyraContext_Config_t **config, const void *binaryBuffer,
                                    uint64_t binaryBufferSize, Nyra_ContextHandle_t *context,
                                    Nyra_ProfileHandle_t profile, bool withSignal) {
    return createContextWith(context, false, [&](SaverContext &made) {
        return recordContextCreateFromBinary(made, backend, device, config, binaryBuffer, binaryBufferSize, profile,
                                             withSignal);
    });
}

} // namespace

Nyra_ErrorHandle_t contextCreate(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                 const NyraContext_Config_t **config, Nyra_ContextHandle_t *context) {
    return createContextWith(context, true,
                             [&](SaverContext &made) { return recordContextCreate(made, backend, device, config); });
}

Nyra_ErrorHandle_t contextSetConfig(Nyra_ContextHandle_t context, const NyraContext_Config_t **config) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        std::shared_ptr<SaverContext> c;
        const Nyra_ErrorHandle_t checked =
            checkContext(saver, context, kContextInvalidHandle, kContextInvalidHandle, &c);
        return checked != kSuccess ? checked : recordContextSetConfig(*c, config);
    });
}

Nyra_ErrorHandle_t contextGetBinarySize(Nyra_ContextHandle_t context, uint64_t *binaryBufferSize) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        std::shared_ptr<SaverContext> c;
        const Nyra_ErrorHandle_t checked =
            checkContext(saver, context, kContextInvalidHandle, kContextInvalidHandle, &c);
        return checked != kSuccess ? checked : recordContextGetBinarySize(*c, binaryBufferSize);
    });
}

Nyra_ErrorHandle_t contextGetBinary(Nyra_ContextHandle_t context, void *binaryBuffer, uint64_t bufferSize,
                                    uint64_t *writtenBufferSize) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        std::shared_ptr<SaverContext> c;
        const Nyra_ErrorHandle_t checked =
            checkContext(saver, context, kContextInvalidHandle, kContextInvalidHandle, &c);
        return checked != kSuccess ? checked : recordContextGetBinary(*c, binaryBuffer, bufferSize, writtenBufferSize);
    });
}

Nyra_ErrorHandle_t contextCreateFromBinary(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                           const NyraContext_Config_t **config, const void *binaryBuffer,
                                           uint64_t binaryBufferSize, Nyra_ContextHandle_t *context,
                                           Nyra_ProfileHandle_t profile) {
    return createFromBinary(backend, device, config, binaryBuffer, binaryBufferSize, context, profile, false);
}

Nyra_ErrorHandle_t contextCreateFromBinaryWithSignal(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                                     const NyraContext_Config_t **config, const void *binaryBuffer,
                                                     uint64_t binaryBufferSize, Nyra_ContextHandle_t *context,
                                                     Nyra_ProfileHandle_t profile, Nyra_SignalHandle_t) {
    return createFromBinary(backend, device, config, binaryBuffer, binaryBufferSize, context, profile, true);
}

Nyra_ErrorHandle_t contextValidateBinary(Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                         const NyraContext_Config_t **config, const void *binaryBuffer,
                                         uint64_t binaryBufferSize) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        return recordContextValidateBinary(backend, device, config, binaryBuffer, binaryBufferSize);
    });
}

Nyra_ErrorHandle_t contextFree(Nyra_ContextHandle_t context, Nyra_ProfileHandle_t profile) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        if (context == nullptr) {
            saverError("Provided context handle is NULL");
            return kContextInvalidHandle;
        }
        return saver.releaseContext(keyOf(context), profile);
    });
}

Nyra_ErrorHandle_t graphRetrieve(Nyra_ContextHandle_t context, const char *graphName, Nyra_GraphHandle_t *graph) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        std::shared_ptr<SaverContext> c;
        const Nyra_ErrorHandle_t checked = checkContext(saver, context, kContextInvalidHandle, kGraphInvalidHandle, &c);
        if (checked != kSuccess) return checked;
        if (graphName == nullptr || graph == nullptr) {
            saverError("Provided graph handle or graph name is NULL");
            return kGraphInvalidArgument;
        }
        uint32_t handle = c->getGraphHandleByName(c->graphVariableName(graphName));
        std::shared_ptr<SaverGraph> g = c->getGraph(handle);
        if (!g) {
            handle = c->createGraph(graphName);
            g = c->getGraph(handle);
        }
        if (!g) {
            saverError("Could not create a new graph");
            return kMemAlloc;
        }
        *graph = handleOf(handle);
        saver.registerGraph(handle, keyOf(context));
        return recordGraphRetrieve(*c, graphName, *g);
    });
}

Nyra_ErrorHandle_t deviceCreate(Nyra_LogHandle_t, const NyraDevice_Config_t **config, Nyra_DeviceHandle_t *device) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        if (device == nullptr) {
            saverError("Provided device handle pointer is NULL");
            return kInvalidArgument;
        }
        const uint32_t handle = saver.createDevice();
        const std::shared_ptr<SaverDevice> made = saver.getDevice(handle);
        if (!made) {
            saverError("Could not create a new device");
            return kMemAlloc;
        }
        const Nyra_ErrorHandle_t status = recordDeviceCreate(*made, config);
        if (status == kSuccess) *device = handleOf(handle);
        return status;
    });
}

Nyra_ErrorHandle_t deviceSetConfig(Nyra_DeviceHandle_t device, const NyraDevice_Config_t **config) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        std::shared_ptr<SaverDevice> d;
        const Nyra_ErrorHandle_t checked = checkDevice(saver, device, &d);
        return checked != kSuccess ? checked : recordDeviceSetConfig(*d, config);
    });
}

Nyra_ErrorHandle_t deviceGetInfo(Nyra_DeviceHandle_t device, const NyraDevice_PlatformInfo_t **platformInfo) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        std::shared_ptr<SaverDevice> d;
        const Nyra_ErrorHandle_t checked = checkDevice(saver, device, &d);
        return checked != kSuccess ? checked : recordDeviceGetInfo(*d, platformInfo);
    });
}

Nyra_ErrorHandle_t deviceFree(Nyra_DeviceHandle_t device) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        std::shared_ptr<SaverDevice> d;
        const Nyra_ErrorHandle_t checked = checkDevice(saver, device, &d);
        // The device stays registered: its handle remains usable.
        return checked != kSuccess ? checked : recordDeviceFree(*d);
    });
}

Nyra_ErrorHandle_t deviceGetPlatformInfo(Nyra_LogHandle_t, const NyraDevice_PlatformInfo_t **platformInfo) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        return recordDeviceGetPlatformInfo(platformInfo);
    });
}

Nyra_ErrorHandle_t deviceGetInfrastructure(const NyraDevice_Infrastructure_t *deviceInfra) {
    return runEntry([&](Saver &saver) {
        if (start(saver) != kSuccess) return kCannotStart;
        return recordDeviceGetInfrastructure(deviceInfra);
    });
}

} // namespace nyra::saver
