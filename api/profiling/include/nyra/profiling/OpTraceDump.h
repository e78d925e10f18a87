#ifndef NYRA_PROFILING_OPTRACEDUMP_H
#define NYRA_PROFILING_OPTRACEDUMP_H

// Operator traces outside the profile events: the switch that turns op tracing on for a detailed profile,
// the op-trace section of the execute profiling buffer, and the op-trace and run-trace JSON files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nyra/profiling/OpProfiling.h"

namespace nyra::nyra_profile {

// Per run: timer ticks, then cycles, at b, e, vab, vae, rpob, rpoe, eb, ee.
struct RunTraceRecord {
    uint64_t ticks[8];
    uint64_t cycles[8];
    uint32_t numYields;
    uint32_t numRun;
    uint32_t numReschds;
    uint32_t unused;
};
static_assert(sizeof(RunTraceRecord) == 144);

// Per yield: timer ticks, then cycles, at b, sync, vs, va, vr.
struct YieldTraceRecord {
    uint64_t ticks[5];
    uint64_t cycles[5];
};
static_assert(sizeof(YieldTraceRecord) == 80);

inline constexpr float kNsPerTick = 52.083332f;

float ticksToNs(uint64_t ticks);

Status configureOptraceProfiling(ProfileHandle handle, bool enable);

// The caller words go to words 0, 1 and 2 of the op-trace header; the first also into the section.
Status writeOptraceFlatData(void *executeFlatData, const std::vector<OpExecRecord> &ops,
                            const std::vector<YieldTraceRecord> &lastRunYields, const std::vector<RunTraceRecord> &runs,
                            const uint32_t (&callerWords)[3], uint64_t callerValue, const std::string &graphName);

// 0, or 1003 when the file cannot be made.
Status writeOpTraceJson(const std::string &path, bool omitAddresses, uint32_t mainThreadId, uintptr_t traceFunction,
                        uintptr_t referenceText, const std::vector<OpExecRecord> &ops);
Status writeRunTraceJson(const std::string &path, const std::vector<RunTraceRecord> &runs,
                         const std::vector<YieldTraceRecord> &yields);

} // namespace nyra::nyra_profile

#endif
