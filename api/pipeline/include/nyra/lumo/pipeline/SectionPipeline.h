#ifndef NYRA_LUMO_PIPELINE_SECTIONPIPELINE_H
#define NYRA_LUMO_PIPELINE_SECTIONPIPELINE_H

// Binary sections: producing a section (an adapter) of a context's graphs, applying one to a graph, and the
// graph-side operations sections need (re-finalize, quant-params hash, adapter patch size, updatable tensors,
// const tracking), with the binary information of a section's graphs. The engine work is the router's; the
// router of this system answers that it cannot do it.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nyra/NyraContext.h"
#include "nyra/NyraSystemContext.h"
#include "nyra/context/SectionBlob.h"
#include "nyra/lumo/object/LumoContext.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/pipeline/Pipeline.h"

namespace nyra {
class DeviceRecord;
}

namespace nyra::lumo {

class RouterKestrel;

namespace pipeline {

inline constexpr uint32_t kSectionWhole = NYRA_CONTEXT_SECTION_TYPE_WHOLE_ADAPTER;
inline constexpr uint32_t kSectionWeightsOnly = NYRA_CONTEXT_SECTION_TYPE_WEIGHTS_ONLY;
inline constexpr uint32_t kSectionQuantOnly = NYRA_CONTEXT_SECTION_TYPE_QUANT_PARAMS_ONLY;
// Builder modes.
inline constexpr uint32_t kSectionSizeMode = 0;
inline constexpr uint32_t kSectionWriteMode = 1;
// Profile event of an application's duration.
inline constexpr uint32_t kEventApplyBinarySectionTime = 9001;

// The router's section operations. By default each asks the engine router, which in this system answers
// that it cannot; a router port that also derives from this class answers them itself.
class SectionRouter {
public:
    explicit SectionRouter(RouterKestrel &router) : router_(router) {}
    virtual ~SectionRouter() = default;

    virtual bool isUpdateBinaryGenerationSupported();
    virtual Status getGraphSectionSize(object::LumoGraph &graph, uint32_t type, uint64_t env, uint64_t *size);
    virtual Status getGraphSection(object::LumoGraph &graph, uint32_t type, uint64_t env, uint8_t *dest,
                                   uint64_t capacity, uint64_t *written);
    virtual Status getConsolidatedGraphSize(object::LumoGraph &graph, uint32_t type, uint64_t env, uint64_t *size);
    virtual Status getConsolidatedGraphSection(object::LumoGraph &graph, uint32_t type, uint64_t env, uint8_t *dest,
                                               uint64_t capacity, uint64_t *written);
    virtual Status getQuantParamsHash(object::LumoGraph &graph, uint64_t env, uint64_t *hash);
    virtual Status measureAdapterPatch(object::LumoGraph &graph, uint32_t type, const uint8_t *section, uint64_t size,
                                       uint64_t env, uint64_t *patchSize);
    virtual Status refinalizePrerequisites(object::LumoGraph &graph, const std::set<uint32_t> &updates, uint64_t env);
    virtual Status rePrepare(object::LumoGraph &graph, uint64_t env);
    // The engine finalize of a re-finalize; this system finalizes no graph.
    virtual Status finalizeGraph(object::LumoGraph &graph, uint64_t env);
    virtual bool areUpdatableTensorsSupported();
    virtual Status applyAdapter(object::LumoContext &context, object::LumoGraph &graph, uint32_t type, uint64_t env,
                                const uint8_t *payload, uint64_t size, Nyra_ProfileHandle_t profile);
    virtual Status applyFullAdapterFromSharedWeights(object::LumoContext &context, object::LumoGraph &graph,
                                                     uint32_t type, uint64_t env, const uint8_t *shared,
                                                     uint64_t sharedSize, const uint8_t *payload, uint64_t size,
                                                     Nyra_ProfileHandle_t profile);
    virtual bool isGraphSwitchSupported();
    // Reloads a switched-out graph with its pending adapter (where graph switching exists).
    virtual Status reloadGraph(object::LumoContext &context, object::LumoGraph &graph);
    // The graph option record of a const-tracking path: status, id.
    virtual std::pair<Status, uint32_t> constTrackingRecord(const std::string &path);
    virtual bool constTrackingSetting();
    virtual Status writeConstTrackingReport(object::LumoGraph &graph);

protected:
    RouterKestrel &router_;
};

// The section operations of the bundle's router.
SectionRouter &sectionRouter(Bundle &bundle);

// --- the three API calls ---
Status contextGetBinarySectionSize(Bundle &bundle, Nyra_ContextHandle_t context, Nyra_GraphHandle_t graph,
                                   uint32_t sectionType, uint64_t *size);
Status contextGetBinarySection(Bundle &bundle, Nyra_ContextHandle_t context, Nyra_GraphHandle_t graph,
                               uint32_t sectionType, const NyraContext_Buffer_t *buffer, uint64_t *writtenSize,
                               Nyra_SignalHandle_t signal, Nyra_ProfileHandle_t profile);
Status contextApplyBinarySection(Bundle &bundle, Nyra_ContextHandle_t context, Nyra_GraphHandle_t graph,
                                 uint32_t sectionType, const NyraContext_Buffer_t *buffer, Nyra_ProfileHandle_t profile,
                                 Nyra_SignalHandle_t signal);

// --- application ---
Status checkBinarySectionType(uint32_t sectionType);
Status applyBinarySectionToGraph(Bundle &bundle, object::LumoContext &context, object::LumoGraph &graph,
                                 uint32_t sectionType, const NyraContext_Buffer_t *buffer,
                                 Nyra_ProfileHandle_t profile);
uint32_t sectionTypeFromRecord(uint32_t recordType);
Status checkAdapterCompatibility(object::LumoContext &context, object::LumoGraph &graph,
                                 const SectionDescription &section, uint64_t entry, uint32_t sectionType);
struct SectionGraphIndex {
    Status status = 0;
    uint64_t index = 0;
};
SectionGraphIndex findSectionGraphIndex(const object::LumoGraph &graph, const SectionDescription &section);

// --- generation and graph updates ---
Status buildUpdatableSection(Bundle &bundle, object::LumoContext &context, object::LumoGraph &graph,
                             const NyraContext_Buffer_t *buffer, uint64_t *size, uint32_t mode, uint32_t sectionType);
Status buildConsolidatedSection(Bundle &bundle, object::LumoContext &context, const NyraContext_Buffer_t *buffer,
                                uint64_t *size, uint32_t mode, uint32_t sectionType);
Status reFinalizeGraph(Bundle &bundle, object::LumoGraph &graph, object::LumoContext &context, DeviceRecord *device);
Status getQuantParamsHash(Bundle &bundle, object::LumoContext &context, object::LumoGraph &graph);
Status estimateAdapterPatchSize(Bundle &bundle, object::LumoContext &context, object::LumoGraph &graph,
                                uint64_t *fullSize, uint64_t *patchSize, uint32_t sectionType);
Status registerUpdatableStaticTensor(object::LumoGraph &graph, object::LumoTensor &tensor, Nyra_Tensor_t description);
void prepareConstTracking(Bundle &bundle, object::LumoGraph &graph, uint32_t wordA, uint32_t wordB);

// --- binary information of a section's graphs ---
Status addContextGraphsToBinaryInfo(Bundle &bundle, NyraSystemContext_BinaryInfo_t *info, uint64_t graph);
Status addContextGraphsToBinaryInfoV3(Bundle &bundle, NyraSystemContext_BinaryInfo_t *info, uint64_t graph);
Status addGraphListToBinaryInfo(const std::vector<object::LumoGraph *> &graphs, NyraSystemContext_BinaryInfo_t *info);
Status addGraphListToBinaryInfoV3(const std::vector<object::LumoGraph *> &graphs, NyraSystemContext_BinaryInfo_t *info);
// Releases the graph descriptions those four added (the arrays only: names and dimensions stay the graphs'),
// leaving none behind for the general release of the structure.
void releaseSectionGraphs(NyraSystemContext_BinaryInfo_t *info);

} // namespace pipeline
} // namespace nyra::lumo

#endif
