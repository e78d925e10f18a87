#include "kxn/os_services.h"

#include <atomic>
#include <dlfcn.h>

#include "host/kap.h"
#include "host/ostra.h"
#include "kxn/log.h"

namespace {

constexpr const char *kFile = "os_ostra";

constexpr std::uint64_t kRandMultiplier = 0x5DEECE66Dull;
constexpr std::uint64_t kRandAddend = 11;
constexpr std::uint64_t kRandMask = (1ull << 48) - 1;

constexpr std::uint64_t kMemGrowMin = 0x400000;
constexpr std::uint64_t kMemGrowMax = ~0ull;

} // namespace

int os_nrand48(std::uint16_t state[3]) {
    std::uint64_t x = std::uint64_t{state[0]} | std::uint64_t{state[1]} << 16 | std::uint64_t{state[2]} << 32;
    x = (kRandMultiplier * x + kRandAddend) & kRandMask;
    state[0] = static_cast<std::uint16_t>(x);
    state[1] = static_cast<std::uint16_t>(x >> 16);
    state[2] = static_cast<std::uint16_t>(x >> 32);
    return static_cast<int>(x >> 17);
}

void os_dcache_cleaninv(void *addr, std::size_t len) {
    NN_LOG(11, "%s:719:Flushing %p\n", kFile, addr);
    ostra_mem_cache_clean(addr, len, OSTRA_CACHE_CLEAN_INVALIDATE, OSTRA_CACHE_DATA);
}

void os_dcache_inv(void *addr, std::size_t len) {
    ostra_mem_cache_clean(addr, len, OSTRA_CACHE_INVALIDATE, OSTRA_CACHE_DATA);
}

void os_cleang() {
    ostra_mem_cache_phys_clean(0, 0, OSTRA_CACHE_CLEAN_INVALIDATE);
}

// The user timer runs at 19.2 MHz.
TimePoint::TimePoint() : usecs(ostra_timer_get_ticks() * 10 / 192) {}

std::uint64_t TimePoint::usec_after(const TimePoint &earlier) const {
    return usecs > earlier.usecs ? usecs - earlier.usecs : 0;
}

PcyclePoint::PcyclePoint(bool start_now) : start(start_now ? ostra_get_pcycles() : 0), end(0) {}

void PcyclePoint::stop() {
    if (start != 0) end = ostra_get_pcycles();
}

unsigned get_vexa_units() {
    return (ostra_vexa_get_units() >> 8) & 0xFFu;
}

unsigned get_vexa_units_thunk() {
    return get_vexa_units();
}

void os_get_thread_counts(unsigned *vexa, unsigned *teml, unsigned *sarn) {
    *sarn = 0;
    unsigned total = 0;
    ostra_sysenv_get_max_hw_threads(&total);
    *vexa = get_vexa_units();
    *teml = total - *vexa > 2 ? 1 : 0;
    KAP_mem_set_grow_size(kMemGrowMin, kMemGrowMax);
    NN_LOG(3, "%s:990:Total threads: %d, vexa threads: %d, teml threads: %d, sarn threads: %d\n", kFile,
           static_cast<int>(total), static_cast<int>(*vexa), static_cast<int>(*teml), static_cast<int>(*sarn));
    // Nothing a user can act on: the engine's debug level (11), not every program's standard error.
    NN_LOG(11, "%s:995:WARNING:Using cooperative preemption\n", kFile);
}

bool nn_os_set_clk_level(std::uint32_t, std::uint32_t, std::uint32_t) {
    NN_LOG(1, "%s:851:WARNING:Voting for clocks is not enabled by default\n", kFile);
    return false;
}

bool nn_os_set_clk_teml(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    NN_LOG(1, "%s:902:WARNING:Voting for clocks is not enabled by default\n", kFile);
    return false;
}

void os_init() {
    NN_LOG(1, "%s:918:WARNING:Voting for clocks and mem_grow_size is not enabled by default\n", kFile);
}

void os_deinit(void *) {
    NN_LOG(1, "%s:944:WARNING:Voting for clocks and mem_grow_size is not enabled by default, no need to deinit\n",
           kFile);
}

void *os_dlopen(const char *name) {
    void *handle = dlopen(name, RTLD_LAZY);
    if (!handle) {
        const char *why = dlerror();
        NN_LOG_ERROR("%s:1279::ERROR:Error attempting to load dynamic library %s: %s\n", kFile, name ? name : "(null)",
                     why ? why : "");
    }
    return handle;
}

int os_dlclose(void *handle) {
    return dlclose(handle);
}

void *os_dlsym(void *handle, const char *name) {
    return dlsym(handle, name);
}

void os_set_mc_enabled(bool) {}
void os_set_core_id(unsigned) {}
void os_set_num_cores(unsigned) {}
void os_set_vtcm_pointer(...) {}
void os_set_l2tcm_pointer(...) {}
void os_set_mcaddrs_pointer(...) {}
void os_set_mc_shared_buffer(...) {}
void os_set_dlsym_func(...) {}
void nn_os_set_prof_filename(const char *) {}
void nn_os_set_error_injection(const std::string &, int, int, int, bool) {}
int os_flarcd_setup_hardware(...) {
    return -1;
}

// Stores are release stores so that what the writer wrote before is visible to an acquiring reader; on
// the host this is an ordinary store instruction.
void nn_atomic_store_u8(std::uint8_t *addr, std::uint8_t value) {
    std::atomic_ref<std::uint8_t>(*addr).store(value, std::memory_order_release);
}
void nn_atomic_store_u16(std::uint16_t *addr, std::uint16_t value) {
    std::atomic_ref<std::uint16_t>(*addr).store(value, std::memory_order_release);
}
void nn_atomic_store_u32(std::uint32_t *addr, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(*addr).store(value, std::memory_order_release);
}
void nn_store_u8(std::uint8_t *addr, std::uint8_t value) {
    nn_atomic_store_u8(addr, value);
}
void nn_store_u16(std::uint16_t *addr, std::uint16_t value) {
    nn_atomic_store_u16(addr, value);
}
void nn_store_u32(std::uint32_t *addr, std::uint32_t value) {
    nn_atomic_store_u32(addr, value);
}

namespace {
template <typename T> std::uint32_t load_word(const T *addr, std::memory_order order) {
    // atomic_ref needs a non-const referent; the load does not write.
    return std::atomic_ref<T>(*const_cast<T *>(addr)).load(order);
}
} // namespace

std::uint32_t nn_atomic_load_u8(const std::uint8_t *addr) {
    return load_word(addr, std::memory_order_relaxed);
}
std::uint32_t nn_atomic_load_u16(const std::uint16_t *addr) {
    return load_word(addr, std::memory_order_relaxed);
}
std::uint32_t nn_atomic_load_u32(const std::uint32_t *addr) {
    return load_word(addr, std::memory_order_relaxed);
}
std::uint32_t nn_load_u8(const std::uint8_t *addr) {
    return nn_atomic_load_u8(addr);
}
std::uint32_t nn_load_u16(const std::uint16_t *addr) {
    return nn_atomic_load_u16(addr);
}
std::uint32_t nn_load_u32(const std::uint32_t *addr) {
    return nn_atomic_load_u32(addr);
}
// The narrow forms load just their own bytes: on a little-endian host that is the low part of the aligned
// word, without reading past the object.
std::uint32_t nn_atomic_load_acquire_u8(const std::uint8_t *addr) {
    return load_word(addr, std::memory_order_acquire);
}
std::uint32_t nn_atomic_load_acquire_u16(const std::uint16_t *addr) {
    return load_word(addr, std::memory_order_acquire);
}
std::uint32_t nn_atomic_load_acquire_u32(const std::uint32_t *addr) {
    return load_word(addr, std::memory_order_acquire);
}
