// Validating a 1000-node graph's operations, as building the graph does once per node: validateNativeOps
// (core stage, then the backend's validator) over a list cycling the op types the backend validates, at the
// default log level and at level 4 into a client callback that drops its lines, beside the core stage alone.
// Time per node is the figure (target: under 10 us at the default level).

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <memory>
#include <vector>

#include "log/ApiLog.h"
#include "nyra/corevalidation/CoreOpConfigValidator.h"
#include "nyra/validation/NativeOpValidator.h"
#include "support/backend_validation_run.h"
#include "support/native_op_configs.h"

namespace {

namespace nv = nyra::validation;
namespace cv = nyra::corevalidation;

constexpr size_t kNodes = 1000;

// The configurations of the backend's types, repeated to kNodes; they stay alive for the whole run.
struct NodeList {
    std::vector<std::unique_ptr<support::OpConfigBuilder>> builders;
    std::vector<Nyra_OpConfig_t> configs;
    NodeList() {
        const nv::NativeOpValidatorSlot &map = nv::NativeOpValidatorRegistry::instance().validatorMap;
        std::vector<std::pair<std::string, support::ConfigFill>> types;
        for (const auto &[type, fill] : support::validOpConfigs())
            if (nv::findOpValidator(&map, type.c_str()) != nullptr) types.emplace_back(type, fill);
        for (size_t i = 0; i < kNodes && !types.empty(); ++i) {
            const auto &[type, fill] = types[i % types.size()];
            auto &b = *builders.emplace_back(std::make_unique<support::OpConfigBuilder>(type));
            fill(b);
            configs.push_back(b.config());
        }
    }
};
const NodeList &nodes() {
    static const NodeList list;
    return list;
}

void dropLine(const char *, NyraLog_Level_t, uint64_t, va_list) {}

// The validators' SoC model: a chip of architecture 73 with FP16, as a graph for it would be validated.
struct SocModel {
    SocModel() {
        const int32_t model = support::socModelWith(true, 73);
        nv::nativeOpValidatorSocModel().store(model > 0 ? static_cast<uint32_t>(model) : nv::kSocModelFp16Exempt);
    }
    ~SocModel() { nv::nativeOpValidatorSocModel().store(0); }
};

void perNode(benchmark::State &state, size_t refused) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nodes().configs.size()));
    state.counters["ns_per_node"] = benchmark::Counter(static_cast<double>(state.iterations() * nodes().configs.size()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["refused"] = static_cast<double>(refused);
    state.counters["nodes"] = static_cast<double>(nodes().configs.size());
}

void BM_ValidateNativeOps_DefaultLevel(benchmark::State &state) {
    const NodeList &list = nodes();
    SocModel soc;
    size_t refused = 0;
    for (auto _ : state)
        for (const Nyra_OpConfig_t &c : list.configs)
            refused += nv::validateNativeOps(c) != 0;
    perNode(state, refused);
}
BENCHMARK(BM_ValidateNativeOps_DefaultLevel)->Unit(benchmark::kMicrosecond);

void BM_ValidateNativeOps_Level4Dropped(benchmark::State &state) {
    const NodeList &list = nodes();
    SocModel soc;
    const nyra::ApiLogCallback savedCallback = nyra::getLogCallback();
    const int32_t savedLevel = nyra::getMaxLogLevel();
    nyra::setLogCallback(&dropLine);
    nyra::setMaxLogLevel(nyra::kApiLogVerbose);
    nv::nativeOpValidatorLogCreate(&dropLine, nyra::kApiLogVerbose);
    size_t refused = 0;
    for (auto _ : state)
        for (const Nyra_OpConfig_t &c : list.configs)
            refused += nv::validateNativeOps(c) != 0;
    nv::nativeOpValidatorLogFree();
    nyra::setLogCallback(savedCallback);
    nyra::setMaxLogLevel(savedLevel);
    perNode(state, refused);
}
BENCHMARK(BM_ValidateNativeOps_Level4Dropped)->Unit(benchmark::kMicrosecond);

void BM_CoreStageAlone(benchmark::State &state) {
    const NodeList &list = nodes();
    cv::CoreValidatorSlot slot;
    cv::createCoreValidator(&slot);
    size_t refused = 0;
    for (auto _ : state)
        for (const Nyra_OpConfig_t &c : list.configs)
            refused += cv::coreValidateOpConfig(&slot, &c) != 0;
    cv::destroyCoreValidator(&slot);
    perNode(state, refused);
}
BENCHMARK(BM_CoreStageAlone)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
