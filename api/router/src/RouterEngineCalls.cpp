// Engine calls that need no API object: graph creation for graphs built through the API, graph options,
// identity and I/O definitions, and the deinit time of a context free.

#include <cstdint>

#include "log/ApiLog.h"
#include "nyra/lumo/router/OpTranslation.h"
#include "nyra/lumo/router/ProfileRecorder.h"
#include "nyra/lumo/router/Router.h"

namespace nyra::lumo {

Status RouterKestrel::recordDeinitTime(uint64_t startUs, uint64_t endUs, ProfileHandle profile,
                                       ProfileRecorder *recorder) {
    const uint64_t elapsedUs = endUs - startUs;
    apiLog(kApiLogDebug, " <%c> %s time: %lu (ms)\n\n", 'D', "Accelerator (deinit) time",
           static_cast<unsigned long>(elapsedUs / 1000));
    if (profile == 0) return status::kSuccess;
    if (recorder == nullptr || recorder->setEventValue(kProfilePhaseDeinit, kEventAcceleratorDeinitTime, elapsedUs,
                                                       kProfileUnitMicroseconds) != 0)
        return NYRA_CONTEXT_ERROR_SET_PROFILE;
    return status::kSuccess;
}

Status RouterKestrel::createEngineGraph(const std::string &name, uint32_t &engineGraph, uint64_t env) {
    apiLog(kApiLogVerbose, " <V> RouterKestrel call KesNN graph create\n");
    engineGraph = 0;
    if (kestrel_nn_init(env, &engineGraph, 0, nullptr, 0) != 0) {
        engineGraph = 0;
        apiLog(kApiLogError, " <%c> RouterKestrel graphCreate failed for graph %s\n", 'E', name.c_str());
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    return status::kSuccess;
}

Status RouterKestrel::createGraphRecorder(const std::string &name, uint64_t env) {
    apiLog(kApiLogVerbose, " <V> RouterKestrel call KesNN graph api recorder create\n");
    if (kestrel_nn_create_graph_recorder(env) != 0) {
        apiLog(kApiLogError, " <%c> RouterKestrel graphApiRecorderCreate failed for graph %s\n", 'E', name.c_str());
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    return status::kSuccess;
}

Status RouterKestrel::initInputDef(const Nyra_Tensor_t &tensor, kestrel_nn_inputdef &out, OpTranslation *translation) {
    out = kestrel_nn_inputdef{};
    return translation != nullptr ? translation->initInputDef(tensor, out) : status::kNotSupported;
}

Status RouterKestrel::setGraphOption(uint32_t engineGraph, const char *name, const char *value, uint64_t env) {
    return static_cast<Status>(static_cast<int64_t>(kestrel_nn_set_option(env, engineGraph, name, value)));
}

uint64_t RouterKestrel::getEngineGraphId(uint32_t engineGraph, uint64_t env) {
    uint32_t id = 0;
    return kestrel_nn_get_id_from_graph(env, &id, engineGraph) == 0 ? id : 0;
}

namespace {

// The engine fills one definition per graph input (output) and takes no count: the caller's count must be
// the graph's, or the engine would write past the array.
using DefsFn = void (*)(uint64_t, uint32_t, kestrel_nn_iodef *);
using TensorFn = Tensor *(*)(unsigned int, int);

Status fillDefs(DefsFn fill, TensorFn tensor, uint32_t engineGraph, kestrel_nn_iodef *defs, uint32_t count,
                uint64_t env) {
    if (engineGraph == 0 || (count != 0 && defs == nullptr)) return status::kGeneralError;
    const bool countFits = (count == 0 || tensor(engineGraph, static_cast<int>(count - 1)) != nullptr) &&
                           tensor(engineGraph, static_cast<int>(count)) == nullptr;
    if (!countFits || count > INT32_MAX) return status::kGeneralError;
    if (count != 0) fill(env, engineGraph, defs);
    return status::kSuccess;
}

} // namespace

Status RouterKestrel::getInputDefs(uint32_t engineGraph, kestrel_nn_iodef *defs, uint32_t count, uint64_t env) {
    return fillDefs(&kestrel_nn_get_defs_for_inputs, &kestrel_nn_get_input_tensor, engineGraph, defs, count, env);
}

Status RouterKestrel::getOutputDefs(uint32_t engineGraph, kestrel_nn_iodef *defs, uint32_t count, uint64_t env) {
    return fillDefs(&kestrel_nn_get_defs_for_outputs, &kestrel_nn_get_output_tensor, engineGraph, defs, count, env);
}

} // namespace nyra::lumo
