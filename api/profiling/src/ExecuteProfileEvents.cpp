/*
 * Turns the measurements of one execute call into values on its recorder through
 * setProfileEventValue. Any failure there comes back as the single set-profile error, whatever the
 * cause was.
 */
#include "nyra/profiling/ExecuteProfileEvents.h"

#include <algorithm>

namespace nyra::nyra_profile {

Status recordYieldCountEvent(RecorderHolder *holder, uint32_t yieldCount, const YieldTimestamps *yields,
                             size_t yieldRecords, uint32_t forced) {
    profileNoopHook2();
    // Caps only the hook calls: with 40 yields the loop stops at 32, while the event still carries
    // yieldCount.
    const size_t hooked = yields == nullptr ? 0 : std::min(yieldRecords, kMaxYieldHooks);
    for (size_t i = 0; i < hooked; ++i) {
        const YieldTimestamps &y = yields[i];
        profileNoopHook1(holder, y.releaseEnd - y.releaseStart, y.waitEnd - y.releaseEnd, y.restoreEnd - y.waitEnd);
    }
    // A zero count is recorded only on request: forced 1 or 3 records 0, forced 2 records nothing.
    if (yieldCount == 0 && (forced & 1u) == 0) return status::kSuccess;
    if (setProfileEventValue(holder, kRecorderExecute, 3009, yieldCount, kUnitCount, nullptr, -1) != status::kSuccess)
        return NYRA_GRAPH_ERROR_SET_PROFILE;
    return status::kSuccess;
}

Status recordAcquireTimeEvents(RecorderHolder *holder, const ExecuteTimestamps &times) {
    if (setProfileEventValue(holder, kRecorderExecute, 3010, times.vtcmAcquireEnd - times.vtcmAcquireStart,
                             kUnitMicroseconds, nullptr, -1) != status::kSuccess)
        return NYRA_GRAPH_ERROR_SET_PROFILE;
    // Runs only once 3010 is recorded; a failure here leaves that event in place.
    if (setProfileEventValue(holder, kRecorderExecute, 3011, times.powerOnEnd - times.powerOnStart, kUnitMicroseconds,
                             nullptr, -1) != status::kSuccess)
        return NYRA_GRAPH_ERROR_SET_PROFILE;
    return status::kSuccess;
}

} // namespace nyra::nyra_profile
