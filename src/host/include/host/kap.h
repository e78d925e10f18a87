#ifndef HOST_KAP_H
#define HOST_KAP_H

// Host stand-in for the KAP platform services. Calls that an older platform may lack are function
// pointers here: the engine tests them before each use, and a test can clear one to take the fallback.

#include <cstddef>
#include <cstdint>

// Debug channel. Lines go to stderr as given (a newline added when missing) unless a sink is installed
// (host::set_debug_sink); file and line reach only the sink.
using KapDebugV2Fn = int (*)(int level, const char *file, int line, const char *format, ...);
extern KapDebugV2Fn KAP_debug_v2; // possibly absent
int KAP_debug(const char *message, int level, const char *file, int line);

// Shared buffers given by file descriptor: mmap with the protection word mapped to PROT_* bits.
// Results are the mapped address, or (uint64_t)-1 on failure.
std::uint64_t KAP_mmap(void *addr, std::size_t size, std::uint32_t prot, std::uint32_t flags, int fd,
                       std::int64_t offset);
int KAP_munmap(std::uint64_t addr, std::size_t size);
using KapMmap2Fn = std::uint64_t (*)(void *addr, std::size_t size, std::uint32_t prot, std::uint32_t flags, int fd,
                                     std::int64_t offset);
using KapMunmap2Fn = int (*)(std::uint64_t addr, std::size_t size);
extern KapMmap2Fn KAP_mmap2;     // possibly absent
extern KapMunmap2Fn KAP_munmap2; // possibly absent

// Recorded; 0 unless a test says otherwise (host::set_grow_size_result).
int KAP_mem_set_grow_size(std::uint64_t min_grow, std::uint64_t max_grow);

// Dynamic clock and voltage scaling votes of a power client (request kind 12, version 3). Flags and corner
// levels are single bytes; corner level 0 leaves the corner unvoted, 255 asks for the maximum.
struct KapDcvsV3 {
    std::uint8_t set_dcvs_enable;
    std::uint8_t dcvs_enable;
    std::uint32_t dcvs_option; // power mode bit: 1, 2, 4, 8, 16 or 32
    std::uint8_t set_latency;
    std::uint32_t latency;
    std::uint8_t set_core_params;
    std::uint8_t core_target_corner;
    std::uint8_t core_min_corner;
    std::uint8_t core_max_corner;
    std::uint8_t set_bus_params;
    std::uint8_t bus_target_corner;
    std::uint8_t bus_min_corner;
    std::uint8_t bus_max_corner;
    std::uint8_t set_sleep_disable;
    std::uint8_t sleep_disable;
};

// Power requests: recorded; they succeed unless a test says otherwise. The votes are read for kind 12 only.
struct KapPowerRequest {
    int type;
    int power_up;
    KapDcvsV3 dcvs_v3{};
};
inline constexpr int KAP_POWER_DCVS_V3 = 12;
inline constexpr int KAP_POWER_TEML = 13;
int KAP_power_set(void *context, const KapPowerRequest *request);
using KapPowerDestroyClientFn = int (*)(void *context);
extern KapPowerDestroyClientFn KAP_power_destroy_client; // possibly absent

// The chip family id of this device: the setting host::settings().chip_family_id.
std::uint32_t KAP_get_chip_family_id();

void KAP_timer_sleep(std::uint64_t microseconds);

#endif
