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

void KAP_mem_set_grow_size(std::uint64_t min_grow, std::uint64_t max_grow);

// Power requests: recorded; they succeed unless a test says otherwise.
struct KapPowerRequest {
    int type;
    int power_up;
};
inline constexpr int KAP_POWER_TEML = 13;
int KAP_power_set(void *context, const KapPowerRequest *request);
using KapPowerDestroyClientFn = int (*)(void *context);
extern KapPowerDestroyClientFn KAP_power_destroy_client; // possibly absent

// The chip family id of this device: the setting host::settings().chip_family_id.
std::uint32_t KAP_get_chip_family_id();

void KAP_timer_sleep(std::uint64_t microseconds);

#endif
