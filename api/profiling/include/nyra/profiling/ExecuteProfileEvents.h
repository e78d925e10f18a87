#ifndef NYRA_PROFILING_EXECUTEPROFILEEVENTS_H
#define NYRA_PROFILING_EXECUTEPROFILEEVENTS_H

// The events a profiled execution records after its run: how often it yielded, and how long the first
// VTCM acquisition and the vector and matrix units' power-on took.

#include <cstddef>
#include <cstdint>

#include "nyra/profiling/ProfileRecorders.h"

namespace nyra::nyra_profile {

// One yield of the run, in cycles.
struct YieldTimestamps {
    uint64_t releaseStart = 0;
    uint64_t releaseEnd = 0;
    uint64_t waitEnd = 0;
    uint64_t restoreEnd = 0;
};

// The run's resource acquisition, in microseconds.
struct ExecuteTimestamps {
    uint64_t vtcmAcquireStart = 0;
    uint64_t vtcmAcquireEnd = 0;
    uint64_t powerOnStart = 0;
    uint64_t powerOnEnd = 0;
};

inline constexpr size_t kMaxYieldHooks = 32;

// 0 or 6006; only bit 0 of forced counts.
Status recordYieldCountEvent(RecorderHolder *holder, uint32_t yieldCount, const YieldTimestamps *yields,
                             size_t yieldRecords, uint32_t forced);
Status recordAcquireTimeEvents(RecorderHolder *holder, const ExecuteTimestamps &times);

} // namespace nyra::nyra_profile

#endif
