/*
 * Supplies the graph pipelines with profile recorders from one replaceable factory, with the
 * features of a device's core type, and with setters for engine graph options.
 */
#include "GraphPipelineInternal.h"

#include <string>

#include "nyra/profiling/RouterProfileRecorder.h"

namespace nyra::lumo::pipeline {

ProfileRecorderFactory &recorderFactory() {
    // The profiling back end's recorder; its phase comes with each value recorded.
    static ProfileRecorderFactory factory = [] {
        return nyra_profile::makeRouterProfileRecorder(nyra_profile::kRecorderExecute);
    };
    return factory;
}

void setProfileRecorderFactory(ProfileRecorderFactory factory) {
    recorderFactory() = std::move(factory);
}

std::unique_ptr<ProfileRecorder> makeProfileRecorder() {
    const ProfileRecorderFactory &f = recorderFactory();
    // An empty factory yields null, so callers must cope with having no recorder.
    return f ? f() : nullptr;
}

object::LumoFeatures coreTypeFeatures(Bundle &b, uint32_t device) {
    object::LumoFeatures out = object::LumoFeatures::makeDefault();
    if (b.supportedFeatures == nullptr) return out;
    const uint32_t coreType = b.devices->getDeviceCoreType(device);
    const auto it = b.supportedFeatures->find(coreType);
    // A core type missing from the table gets the defaults, as does a bundle without a table.
    return it == b.supportedFeatures->end() ? out : it->second;
}

object::GraphOptionSetter optionSetter(Bundle &b, LumoGraph &graph, uint64_t env) {
    // The bundle and graph are captured by reference and must outlive the returned setter; env is
    // copied.
    return [&b, &graph, env](const char *name, const char *value) -> Status {
        return b.router->setGraphOption(static_cast<uint32_t>(graph.engineGraphHandle), name, value, env);
    };
}

} // namespace nyra::lumo::pipeline
