// The router's section operations, as the engine router answers them.

#include "GraphPipelineInternal.h"
#include "nyra/lumo/pipeline/SectionPipeline.h"

namespace nyra::lumo::pipeline {

bool SectionRouter::isUpdateBinaryGenerationSupported() {
    return router_.returnsZero();
}

Status SectionRouter::getGraphSectionSize(LumoGraph &, uint32_t, uint64_t, uint64_t *) {
    return router_.adapterSectionUnsupportedB();
}

Status SectionRouter::getGraphSection(LumoGraph &, uint32_t, uint64_t, uint8_t *, uint64_t, uint64_t *) {
    return router_.adapterSectionUnsupportedA();
}

Status SectionRouter::getConsolidatedGraphSize(LumoGraph &, uint32_t, uint64_t, uint64_t *) {
    return router_.sectionUnsupportedD();
}

Status SectionRouter::getConsolidatedGraphSection(LumoGraph &, uint32_t, uint64_t, uint8_t *, uint64_t, uint64_t *) {
    return router_.sectionUnsupportedC();
}

Status SectionRouter::getQuantParamsHash(LumoGraph &, uint64_t, uint64_t *) {
    return router_.getQuantParamsHashUnsupported();
}

Status SectionRouter::measureAdapterPatch(LumoGraph &, uint32_t, const uint8_t *, uint64_t, uint64_t, uint64_t *) {
    return router_.adapterPatchSizeUnsupported();
}

Status SectionRouter::refinalizePrerequisites(LumoGraph &, const std::set<uint32_t> &, uint64_t) {
    return router_.refinalizeUnsupportedA();
}

Status SectionRouter::rePrepare(LumoGraph &, uint64_t) {
    return router_.refinalizeUnsupportedB();
}

Status SectionRouter::finalizeGraph(LumoGraph &, uint64_t) {
    return NYRA_COMMON_ERROR_NOT_SUPPORTED;
}

bool SectionRouter::areUpdatableTensorsSupported() {
    (void)router_.updatableTensorsUnsupported();
    return false;
}

Status SectionRouter::applyAdapter(LumoContext &, LumoGraph &, uint32_t, uint64_t, const uint8_t *, uint64_t,
                                   Nyra_ProfileHandle_t) {
    return router_.applyAdapterUnsupportedB();
}

Status SectionRouter::applyFullAdapterFromSharedWeights(LumoContext &, LumoGraph &, uint32_t, uint64_t, const uint8_t *,
                                                        uint64_t, const uint8_t *, uint64_t, Nyra_ProfileHandle_t) {
    return router_.applyAdapterUnsupportedA();
}

bool SectionRouter::isGraphSwitchSupported() {
    // The engine router's answer is a flag word: 0, no.
    return router_.isGraphSwitchSupported() != 0;
}

Status SectionRouter::reloadGraph(LumoContext &, LumoGraph &) {
    return router_.graphReloadUnsupported();
}

std::pair<Status, uint32_t> SectionRouter::constTrackingRecord(const std::string &) {
    GraphOptionRecord record;
    RouterKestrel::defaultGraphOptionRecord(record);
    return {record.status, record.value};
}

bool SectionRouter::constTrackingSetting() {
    return router_.returnsTrueA();
}

Status SectionRouter::writeConstTrackingReport(LumoGraph &) {
    return NYRA_SUCCESS;
}

SectionRouter &sectionRouter(Bundle &bundle) {
    if (auto *own = dynamic_cast<SectionRouter *>(bundle.router)) return *own;
    // The engine router's section answers keep no state, so one engine router answers for every provider.
    static RouterKestrel fixed;
    static SectionRouter engine(fixed);
    return engine;
}

} // namespace nyra::lumo::pipeline
