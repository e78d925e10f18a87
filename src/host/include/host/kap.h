#ifndef HOST_KAP_H
#define HOST_KAP_H

// Host stand-in for the KAP platform services. Calls that an older platform may lack are function
// pointers here: the engine tests them before each use, and a test can clear one to take the fallback.

#include <cstddef>
#include <cstdint>

// Debug channel. Lines go to stderr as given (a newline added when missing) unless a sink is installed
// (host::set_debug_sink); file and line reach only the sink.
using KAP_debug_v2_fn = int (*)(int level, const char *file, int line, const char *format, ...);
extern KAP_debug_v2_fn KAP_debug_v2; // possibly absent
int KAP_debug(const char *message, int level, const char *file, int line);

// Shared buffers given by file descriptor: mmap with the protection word mapped to PROT_* bits.
// Results are the mapped address, or (uint64_t)-1 on failure.
std::uint64_t KAP_mmap(void *addr, std::size_t size, std::uint32_t prot, std::uint32_t flags, int fd,
                       std::int64_t offset);
int KAP_munmap(std::uint64_t addr, std::size_t size);
using KAP_mmap2_fn = std::uint64_t (*)(void *addr, std::size_t size, std::uint32_t prot, std::uint32_t flags, int fd,
                                       std::int64_t offset);
using KAP_munmap2_fn = int (*)(std::uint64_t addr, std::size_t size);
extern KAP_mmap2_fn KAP_mmap2;     // possibly absent
extern KAP_munmap2_fn KAP_munmap2; // possibly absent

void KAP_mem_set_grow_size(std::uint64_t min_grow, std::uint64_t max_grow);

// Power requests: recorded; they succeed unless a test says otherwise.
struct KAP_power_request_t {
    int type;
    int power_up;
};
inline constexpr int KAP_POWER_TEML = 13;
int KAP_power_set(void *context, const KAP_power_request_t *request);
using KAP_power_destroy_client_fn = int (*)(void *context);
extern KAP_power_destroy_client_fn KAP_power_destroy_client; // possibly absent

// The chip family id of this device: the setting host::settings().chip_family_id.
std::uint32_t KAP_get_chip_family_id();

void KAP_timer_sleep(std::uint64_t microseconds);

#endif
