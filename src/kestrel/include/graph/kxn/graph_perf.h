#ifndef KXN_GRAPH_PERF_H
#define KXN_GRAPH_PERF_H

// What a graph keeps for its measurement queries: the performance events measured over each execution, the
// active event measured over each graph run, the compression-engine statistics, the map from exec entries
// back to their operators, and the PMU sampler. The Graph operations that use it are graph_perf.cpp.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "kxn/pmu_sampler.h"

class Op;

namespace kxn {

// Event codes with a meaning of their own; every other code is a PMU event numbered by its low 10 bits.
inline constexpr std::uint32_t kEventCycles = 0;
inline constexpr std::uint32_t kEventGraphValue = 1;
inline constexpr std::uint32_t kEventPackets = 2;      // packet-count mode 0x400
inline constexpr std::uint32_t kEventPacketsMode2 = 5; // 0x800
inline constexpr std::uint32_t kEventPacketsMode3 = 6; // 0x1000
inline constexpr std::uint32_t kEventWaitCycles = 9;
inline constexpr std::uint32_t kEventDeserCycles = 0x400;
inline constexpr std::uint32_t kEventCompressionEnable = 0x401;
inline constexpr std::uint32_t kEventCompressionStat2 = 0x402;
inline constexpr std::uint32_t kEventCompressionStat1 = 0x403;
inline constexpr std::uint32_t kPmuEventMask = 0x3FF;

inline constexpr std::int32_t kNoCounter = -1;
inline constexpr std::int32_t kCounterClobbered = -2;

// At most 4 PMU events are counted with 64-bit counters, 8 with 32-bit ones.
inline constexpr unsigned kMaxPmuCounters64 = 4;
inline constexpr unsigned kMaxPmuCounters32 = 8;

// An operator whose flag word has this bit has no exec entry (and no op information).
inline constexpr unsigned kOpFlagNoExecEntry = 0x1000;

// One configured event: its counter (kNoCounter for an event without one, kCounterClobbered after the
// counter was found reprogrammed) and value (the start value before a run, the change after it).
struct PerfInfo {
    std::uint32_t code = 0;
    std::int32_t counter = kNoCounter;
    std::uint64_t value = 0;
};

// The compression engine's statistics as its driver reports them; a marker of -1 means that they are
// fetched from the driver before they are next read.
struct CompressionStats {
    std::uint64_t stat1 = 0;
    std::uint64_t stat2 = 0;
    float marker = 0.0f;
};
inline constexpr float kCompressionStatsStale = -1.0f;

struct GraphPerf {
    std::uint32_t active_event = kEventCycles;
    std::vector<PerfInfo> perf_infos;
    std::uint8_t pmu_64bit = 0;
    // The graph value event code 1 reports; nothing in this engine writes it.
    std::uint64_t graph_value = 0;
    CompressionStats compression_stats;
    // Non-zero for each spill-fill compression aperture that the graph holds.
    std::uint32_t dlbc_aperture_words[3] = {0, 0, 0};
    // Exec entry address -> operator, built on first use.
    std::map<std::uintptr_t, Op *> optrace_decoder;
    std::unique_ptr<PmuSampler> sampler;
};

// The packet-count mode of events 2, 5 and 6 (bits 10-12 of the user status register).
void set_packet_count_mode(std::uint32_t code);
// PMU counter c in the given counter mode; 0 beyond the mode's last counter.
std::uint64_t read_pmu_counter(bool use_64bit, std::int32_t counter);

} // namespace kxn

#endif
