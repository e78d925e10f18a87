#ifndef NYRA_PROFILING_OPPROFILING_H
#define NYRA_PROFILING_OPPROFILING_H

// Per-operator profiling of a detailed (2) or linting (7001) execution: the engine's trace records become one
// object per operator, ordered by op id, then node events with their sub-events and one summary event.
// At the linting level the main and background threads' timeline is rebuilt to split each main-thread
// operator's time into execution and scheduler wait, with the background work that overlapped either.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "nyra/kestrel_nn_perf.h"
#include "nyra/profiling/ProfileRecorders.h"

namespace nyra::nyra_profile {

using OpExecRecord = traceevent;
using OpInfoRecord = opinfo;
using OpNames = std::map<uint32_t, std::string>;

inline constexpr uint64_t kInputOpId = 2;
inline constexpr uint64_t kOutputOpId = 3;
inline constexpr Status kMissingOpInfo = 2147483647;

class NyraLumoOpProfileObj {
public:
    virtual ~NyraLumoOpProfileObj() = default;
    uint64_t opId = 0;
};

class NyraLumoOpDetailedProfileObj : public NyraLumoOpProfileObj {
public:
    uint64_t cycles = 0;
};

class NyraLumoOpLintingProfileObj : public NyraLumoOpProfileObj {
public:
    NyraLumoOpLintingProfileObj() {
        runNeighbours.max_load_factor(1.0f);
        waitNeighbours.max_load_factor(1.0f);
    }
    uint64_t nodeTime = 0;
    uint64_t waitTime = 0;
    uint64_t overlapTime = 0;
    uint64_t overlapWaitTime = 0;
    uint8_t resources = 0; // bit 0 background operator, bit 1 flag 8, bit 2 flag 0x20 or 0x200
    std::unordered_set<uint64_t> runNeighbours;
    std::unordered_set<uint64_t> waitNeighbours;
};

using OpProfileObjs = std::vector<std::unique_ptr<NyraLumoOpProfileObj>>;

struct LintingTimelineEntry {
    uint64_t opId = 0;
    uint64_t time = 0;
    uint8_t isStart = 0;
    uint8_t main = 1;
    uint8_t noWait = 0;
    std::unordered_set<uint64_t> linked;
};

// Whether a trace record takes part in the statistics.
bool isUsedOpRecord(const OpExecRecord &record);

Status collectDetailedOpStats(const std::vector<OpExecRecord> &records, OpProfileObjs &out, size_t capacity);
Status collectLintingOpStats(const std::vector<OpExecRecord> &records, const std::vector<OpInfoRecord> &infos,
                             OpProfileObjs &out, size_t capacity, uint32_t mainThreadId);

// The timeline steps of the linting collection, open for tests.
std::vector<LintingTimelineEntry> buildLintingTimeline(const std::vector<OpExecRecord> &records,
                                                       const std::map<uint64_t, OpInfoRecord> &infos,
                                                       const std::map<uint64_t, std::unordered_set<uint64_t>> &linked,
                                                       std::map<uint64_t, uint8_t> &resources);
void sortLintingTimeline(std::vector<LintingTimelineEntry> &timeline);

Status setOpProfileEvents(RecorderHolder *holder, const OpNames *names, const OpProfileObjs &objs, uint32_t level,
                          int32_t core);
Status recordOpProfileObj(RecorderHolder *holder, const OpNames *names, const NyraLumoOpProfileObj *obj, uint32_t level,
                          uint64_t *sum, int32_t core);
Status recordEmptyOpProfileObj(RecorderHolder *holder, const OpNames *names, uint32_t level, uint64_t opId);
std::string opDisplayName(const OpNames *names, uint64_t opId, const char *suffix);

} // namespace nyra::nyra_profile

#endif
