#ifndef TESTS_SUPPORT_FIXED_ANSWER_ROUTER_H
#define TESTS_SUPPORT_FIXED_ANSWER_ROUTER_H

#include <mutex>
#include <vector>

#include "nyra/lumo/backend/RouterPort.h"
#include "nyra/lumo/router/Router.h"

namespace nyra::lumo {

// A platform information block built from per-device core counts: core ids count from 1 within a device,
// every core is a neural DSP core (type 0).
class PlatformInfoBlock {
public:
    PlatformInfoBlock() = default;
    explicit PlatformInfoBlock(const std::vector<uint32_t> &coresPerDevice, uint32_t socModel = 73,
                               uint32_t dspArch = 73, uint32_t vtcmMb = 8);
    PlatformInfoBlock(const PlatformInfoBlock &) = delete;
    PlatformInfoBlock &operator=(const PlatformInfoBlock &) = delete;
    const NyraDevice_PlatformInfo_t *get() const {
        return block_.empty() ? nullptr : reinterpret_cast<const NyraDevice_PlatformInfo_t *>(block_.data());
    }

private:
    std::vector<uint8_t> block_; // laid out by the router, as its own block
};

// A router without an engine behind it, for the pipeline and provider suites: each engine operation gives the
// fixed result a router without an engine gives, and the platform is one single-core architecture-73 device.
// The platform services keep the router's own answers; a test router overrides what its test scripts.
class FixedAnswerRouter : public RouterPort {
public:
    FixedAnswerRouter();

    Status setSsrCallback(ProviderSsrCheck callback) override;
    Status initHook() override { return 0; }
    Status init() override { return 0; }
    Status startup(SupportedFeatures &features) override;
    const NyraDevice_PlatformInfo_t *platformInfo() override { return platform_->get(); }
    Status setLogLevel(int32_t, uint64_t, const LumoDeviceKey *) override { return 0; }
    Status clearOpPackageMaps() override { return 0; }

    // Without an engine no graph gets an engine graph: restores and executions are refused, engine queries
    // answer as the engine does for a graph it does not know.
    Status deserializeGraphs(object::LumoContext &, const std::vector<object::RestoreRecord> &, ProfileRecorder *,
                             GraphEnvPort &, const DeviceSettings *) override {
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Status deleteGraph(object::LumoGraph &, uint64_t) override { return 0; }
    Status applyPriorityBeforeBinary(const std::vector<object::LumoGraph *> &, uint64_t, object::LumoContext *,
                                     const DeviceSettings *) override {
        return 0;
    }
    Status getSerializedGraphSize(object::LumoGraph &, std::vector<uint64_t> &, uint64_t) override {
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    Status serializeGraph(object::LumoGraph &, uint8_t *, uint64_t, uint64_t) override {
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    Status createEngineGraph(const std::string &, uint32_t &engineGraph, uint64_t) override {
        engineGraph = 0;
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
    Status createGraphRecorder(const std::string &, uint64_t) override { return NYRA_COMMON_ERROR_MEM_ALLOC; }
    Status appendOpNode(object::LumoGraph &, const Nyra_OpConfig_t &, uint64_t) override {
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Status appendConstNode(object::LumoGraph &, const Nyra_Tensor_t &, uint64_t) override {
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Status appendQuantizedConstNode(object::LumoGraph &, const Nyra_Tensor_t &, uint64_t) override {
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Status appendBlockQuantConstNode(object::LumoGraph &, const Nyra_Tensor_t &, uint64_t) override {
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Status appendBlockExpansionConstNode(object::LumoGraph &, const Nyra_Tensor_t &, uint64_t) override {
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Status appendVectorQuantConstNode(object::LumoGraph &, const Nyra_Tensor_t &, uint64_t) override {
        return NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Status setGraphOption(uint32_t, const char *, const char *, uint64_t) override { return 0; }
    Status setVtcmRequestTimeout(object::LumoGraph &, uint32_t, uint64_t) override { return 0; }
    Status switchGraphEnvironment(object::LumoGraph &, GraphEnvPort &) override { return 0; }
    uint64_t getEngineGraphId(uint32_t, uint64_t) override { return 0; }
    Status getInputDefs(uint32_t, kestrel_nn_iodef *, uint32_t, uint64_t) override { return NYRA_COMMON_ERROR_GENERAL; }
    Status getOutputDefs(uint32_t, kestrel_nn_iodef *, uint32_t, uint64_t) override {
        return NYRA_COMMON_ERROR_GENERAL;
    }
    Status executeWithProfiling(object::LumoGraph &, uint64_t, std::vector<ExecuteTensor> &,
                                std::vector<ExecuteTensor> &, ProfileHandle, ProfileRecorder *, uint32_t,
                                uint64_t) override {
        return NYRA_COMMON_ERROR_GENERAL;
    }
    Status abortGraph(object::LumoGraph &, uint64_t) override { return 0; }

protected:
    void setPlatform(std::unique_ptr<PlatformInfoBlock> platform) { platform_ = std::move(platform); }

private:
    std::unique_ptr<PlatformInfoBlock> platform_;
};

// Environment registry without an engine: the default environment gets a placeholder handle.
class FixedGraphEnvRegistry : public GraphEnvPort {
public:
    Status openDefaultEnv(RouterPort &) override;
    Status closeDefaultEnv(RouterPort &) override;
    uint64_t getActiveEnvHandle() override;
    uint64_t getEnv(uint32_t) override { return getActiveEnvHandle(); }
    Status releaseEnv(RouterPort &, uint32_t) override { return 0; }
    // Only the one default environment: no graph joins or moves to an environment of its own.
    EnvResult addGraphToEnv(RouterPort &, const GraphEnvConfig &) override { return {NYRA_COMMON_ERROR_GENERAL, 0}; }
    EnvResult switchGraphEnv(RouterPort &, object::LumoGraph &, const GraphEnvConfig &) override {
        return {NYRA_COMMON_ERROR_GENERAL, 0};
    }
    uint32_t openCount() const { return opens_; }

private:
    std::mutex mutex_;
    uint64_t handle_ = 0;
    uint32_t opens_ = 0;
};

} // namespace nyra::lumo

#endif
