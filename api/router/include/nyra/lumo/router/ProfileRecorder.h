#ifndef NYRA_LUMO_ROUTER_PROFILERECORDER_H
#define NYRA_LUMO_ROUTER_PROFILERECORDER_H

// What the router asks of the profiling back end around restores and executions: one recorder per phase,
// bound to a client profile, that takes event values and turns the engine's run, yield, trace and operator
// records into profile events. The profiling back end implements it; the router only calls it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nyra/foundation/StatusCodes.h"
#include "nyra/lumo/router/Router.h"

namespace nyra::lumo {

// Profiling levels as the router sees them; no profile counts as basic.
inline constexpr uint32_t kProfilingBasic = 1;
inline constexpr uint32_t kProfilingDetailed = 2;
inline constexpr uint32_t kProfilingLinting = 7001;

// Recorder kinds of setEventValue.
inline constexpr uint32_t kProfilePhaseInit = 0;
inline constexpr uint32_t kProfilePhaseExecute = 1;
inline constexpr uint32_t kProfilePhaseDeinit = 2;

// Unit codes of an event value.
inline constexpr uint32_t kProfileUnitMicroseconds = 1;
inline constexpr uint32_t kProfileUnitCount = 4;

// Event codes the router records.
inline constexpr uint32_t kEventAcceleratorLoadBinaryTime = 1004;
inline constexpr uint32_t kEventAcceleratorExecuteTime = 3004;
inline constexpr uint32_t kEventAcceleratorDeinitTime = 4003;
inline constexpr uint32_t kEventVexaThreadCount = 8001;

class ProfileRecorder {
public:
    virtual ~ProfileRecorder() = default;

    // Clears the events already recorded for the profile; non-zero on failure.
    virtual Status resetProfile(ProfileHandle profile) = 0;
    // Binds the recorder to the client profile; non-zero on failure.
    virtual Status attach(ProfileHandle profile) = 0;
    // The level of the bound profile (1, 2 or 7001), 0 when unbound.
    virtual uint32_t level() = 0;
    // Records one event value through the recorder of that kind; 0, 12000 or 1004.
    virtual Status setEventValue(uint32_t phase, uint32_t eventType, uint64_t value, uint32_t unit) = 0;

    // The per-run yield events of the last run.
    virtual Status addYieldEvents(const YieldRecord *yields, size_t count, bool detailed) = 0;
    // The resource power-on events of a run.
    virtual Status addLoadTimeEvents(const RunRecord &run) = 0;
    // Per-operator statistics kept by the recorder until setOpProfileEvents or discardOpStats.
    virtual Status collectDetailedOpStats(const TraceInfo &trace, size_t capacity) = 0;
    virtual Status collectLintingOpStats(const TraceInfo &trace, const std::vector<opinfo> &ops, const RunInfo &runs,
                                         size_t capacity, uint32_t traceParameter) = 0;
    virtual Status setOpProfileEvents(const std::map<uint32_t, std::string> &opNames, const TraceInfo &trace,
                                      uint32_t level, int64_t parent) = 0;
    virtual void discardOpStats() = 0;
};

} // namespace nyra::lumo

#endif
