#ifndef NYRA_LUMO_PIPELINE_CONTEXTPIPELINE_H
#define NYRA_LUMO_PIPELINE_CONTEXTPIPELINE_H

// Contexts: creation (empty, or from a context binary with its graphs restored in the engine), configuration,
// properties, serialization to a context binary, finalize and free.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nyra/NyraContext.h"
#include "nyra/NyraSystemContext.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/pipeline/Pipeline.h"

namespace nyra {
class NyraLumoBinaryBuffer;
class ContextRecordView;
} // namespace nyra

namespace nyra::lumo {

namespace object {
class LumoContext;
}

namespace pipeline {

using LumoFeatureRecord = object::LumoFeatures;
using OpPackageSet = std::set<std::pair<std::string, std::string>>;

// Context configuration appliers: who is applying the list.
inline constexpr uint32_t kConfigFromSetConfig = 0;
inline constexpr uint32_t kConfigFromRestore = 1;
inline constexpr uint32_t kConfigFromCreate = 2;

// --- empty contexts and configuration ---
Status contextCreate(Bundle &bundle, Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                     const NyraContext_Config_t **config, Nyra_ContextHandle_t *context);
Status registerContextWithDevice(Bundle &bundle, object::LumoContext &ctx, uint32_t context, uint32_t &backend,
                                 uint32_t &device, OpPackageSet &opPackages, bool createdDirectly,
                                 const std::vector<LumoFeatureRecord> &requested,
                                 const std::vector<LumoFeatureRecord> &configured);
Status registerContextWithBackend(Bundle &bundle, uint32_t backend, uint32_t device, uint32_t context,
                                  object::LumoContext &ctx, bool defaultDevice, OpPackageSet &opPackages,
                                  bool createdDirectly);
Status applyContextConfigs(Bundle &bundle, uint32_t context, object::LumoContext &ctx,
                           const NyraContext_Config_t **config, uint32_t flag);
Status setContextPriority(Bundle &bundle, uint32_t context, object::LumoContext &ctx, uint32_t priority,
                          bool skipGroupCheck);
Status contextApplyPriorityConfig(Bundle &bundle, uint32_t context, object::LumoContext &ctx,
                                  const NyraContext_Config_t **config);
Status applyAdditionalContextConfigs(Bundle &bundle, uint32_t context, const NyraContext_Config_t **config,
                                     object::LumoContext &ctx);
Status applyContextConfigsBeforeLoad(Bundle &bundle, uint32_t context, object::LumoContext &ctx,
                                     const NyraContext_Config_t **config);
Status contextGetProperty(Bundle &bundle, Nyra_ContextHandle_t context, const NyraContext_Property_t **property);

// --- creation from a context binary ---
Status contextCreateFromBinary(Bundle &bundle, Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                               const NyraContext_Config_t **config, const void *binary, uint64_t binarySize,
                               Nyra_ContextHandle_t *context, Nyra_ProfileHandle_t profile);
Status contextCreateFromBinaryWithSignal(Bundle &bundle, Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                         const NyraContext_Config_t **config, const void *binary, uint64_t binarySize,
                                         Nyra_ContextHandle_t *context, Nyra_ProfileHandle_t profile,
                                         Nyra_SignalHandle_t signal);
Status contextCreateFromBinaryListAsync(Bundle &bundle, Nyra_BackendHandle_t backend, Nyra_DeviceHandle_t device,
                                        const NyraContext_Params_t **params, const NyraContext_Config_t **listConfig,
                                        Nyra_SignalHandle_t signal);

// What the context blob of a binary says before anything is created.
struct ContextBlobMetaInfo {
    const uint8_t *blob = nullptr;
    uint64_t blobSize = 0;
    bool legacy = false;
    uint64_t graphCount = 0;
    uint32_t priority = 100;
    bool extendedUdma = false;
    std::vector<uint64_t> sharedWeightOffsets;
    std::vector<uint64_t> sharedWeightSizes;
    std::vector<bool> sharedWeightNearFar;
    // The blob's verified record, read by every later step of the creation; null for a legacy blob.
    std::shared_ptr<const ContextRecordView> record;
};
struct ContextBlobMetaResult {
    Status status = 0;
    Nyra_Version_t apiVersion{};
};
ContextBlobMetaResult getContextBlobMetaInfo(RouterPort &router, const void *binary, uint64_t binarySize,
                                             ContextBlobMetaInfo &out);
Status contextReadEncryptionInfo(const uint8_t *blob, uint64_t blobSize, object::LumoContext &ctx, uint64_t recordCount,
                                 bool selector);
// The same from the context record a creation verified.
Status contextReadEncryptionInfo(const ContextRecordView &record, object::LumoContext &ctx, uint64_t recordCount);
void initFeatureRecords(std::vector<LumoFeatureRecord> &records, uint64_t count);
void logStageTime(uint64_t startUs, uint64_t endUs, const char *stage);
// Deleter of the creation guard: clears the context's create-in-progress mark while the slot holds a handle.
void releaseCreateGuard(Nyra_ContextHandle_t *slot, object::LumoContext *ctx);
bool isGraphNameEnabled(const std::string &name, const std::vector<std::string> &enabled);

// The graph restoration of a context created from a binary; runs at once or is kept for finalize.
class ContextRestoreTask {
public:
    object::LumoContext *context = nullptr;
    Nyra_ContextHandle_t *outSlot = nullptr;
    Bundle bundle;
    uint32_t contextHandle = 0;
    Status status = 0;
    uint64_t graphCount = 0;
    bool legacy = false;
    // The blob's verified record (null for a legacy blob, which is read through buffer).
    std::shared_ptr<const ContextRecordView> record;
    std::shared_ptr<NyraLumoBinaryBuffer> buffer;
    std::vector<LumoFeatureRecord> requested;
    std::vector<LumoFeatureRecord> configured;
    const NyraContext_Config_t **config = nullptr;

    Status run(uint64_t startUs, Nyra_ProfileHandle_t profile);
};

// --- serialization ---
Status contextGetBinarySize(Bundle &bundle, Nyra_ContextHandle_t context, uint64_t *size);
Status contextGetBinary(Bundle &bundle, Nyra_ContextHandle_t context, void *buffer, uint64_t bufferSize,
                        uint64_t *writtenSize);
Status getSerializedBinary(Bundle &bundle, uint32_t context, object::LumoContext &ctx, void *buffer,
                           uint64_t bufferSize, uint64_t *size, bool write);
Status contextGetBinaryInfo(Bundle &bundle, object::LumoContext &ctx, NyraSystemContext_BinaryInfo_t *info,
                            uint64_t blobSize, const std::vector<object::LumoGraph *> *updatedGraphs, uint32_t version);
void freeContextBinaryInfo(NyraSystemContext_BinaryInfo_t *info);
Status contextToBinary(Bundle &bundle, object::LumoContext &ctx, uint8_t *buffer, uint64_t *size, bool write);
Status writeContextBlob(Bundle &bundle, object::LumoContext &ctx, uint8_t *blob, uint64_t blobSize);
Status getContextMetadata(Bundle &bundle, object::LumoContext &ctx, NyraSystemContext_BinaryInfo_t *info);

// --- finalize, configuration, free, validation ---
Status contextFinalize(Bundle &bundle, Nyra_ContextHandle_t context, Nyra_ProfileHandle_t profile);
Status contextSetConfig(Bundle &bundle, Nyra_ContextHandle_t context, const NyraContext_Config_t **config,
                        bool creation);
Status contextFree(Bundle &bundle, Nyra_ContextHandle_t context, Nyra_ProfileHandle_t profile);
Status contextValidateBinary(Bundle &bundle);

} // namespace pipeline
} // namespace nyra::lumo

#endif
