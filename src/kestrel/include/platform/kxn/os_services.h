#ifndef KXN_OS_SERVICES_H
#define KXN_OS_SERVICES_H

// The engine's own names for what it needs of the OS, the platform services, the dynamic loader and the
// compression-engine driver; nothing else in the engine calls the platform for these. Threads and the
// synchronization primitives are in kxn/os_sync.h.

#include <cstddef>
#include <cstdint>
#include <string>

// A saved copy of the PMU configuration. Event numbers are 10 bits: bits 0-7 go into the counter's event
// slot, bits 8-9 into the counter's 2-bit field of pmucfg. Only write_regs touches the processor.
class PmuRegs {
public:
    PmuRegs(bool sixteen_bit_slots, bool with_evtcfg1);

    void write_regs();
    // The counter's event number, or all ones for an index beyond the last counter.
    std::uint32_t get_event(unsigned idx) const;
    // The index wraps at the number of counters (8, or 4 with 16-bit slots).
    void set_event(unsigned idx, unsigned event);

    bool sixteen_bit_slots;
    bool with_evtcfg1;
    std::uint32_t pmucfg;
    std::uint32_t pmuevtcfg;
    std::uint32_t pmuevtcfg1;
};

// Microseconds since the system timer started.
struct TimePoint {
    TimePoint();
    // Microseconds from earlier to this one; 0 when this one is the earlier.
    std::uint64_t usec_after(const TimePoint &earlier) const;

    std::uint64_t usecs;
};

// Processor cycles; a start of 0 means not started.
struct PcyclePoint {
    explicit PcyclePoint(bool start_now);
    void stop();

    std::uint64_t start;
    std::uint64_t end;
};

// The POSIX nrand48 generator on a caller-owned 48-bit state (three 16-bit words, least significant first).
int os_nrand48(std::uint16_t state[3]);

void os_dcache_cleaninv(void *addr, std::size_t len);
void os_dcache_inv(void *addr, std::size_t len);
void os_cleang();

// Threads the engine may use: vexa = vector units, teml = 1 when more than two hardware threads remain
// beyond them, sarn = 0.
void os_get_thread_counts(unsigned *vexa, unsigned *teml, unsigned *sarn);
unsigned get_vexa_units();
unsigned get_vexa_units_thunk();

// Clock voting is not enabled in this engine: these only warn.
bool nn_os_set_clk_level(std::uint32_t a, std::uint32_t b, std::uint32_t c);
bool nn_os_set_clk_teml(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e,
                        std::uint32_t f);
void os_init();
void os_deinit(void *unused);

// Compression-engine driver ("/dev/ceng"). Results are the driver's, negative on failure; a missing
// driver opens as a negative handle.
using ceng_format_t = std::uint32_t;
// What ceng_configure hands the driver, in this order.
struct CengConfigParams {
    std::uint8_t format;
    std::uint32_t value;
    std::uint32_t size;     // low 32 bits of the aperture size
    std::uintptr_t address; // pointer-width on the host
};
inline constexpr int kCengConfigure = 257;
inline constexpr int kCengReleaseAperture = 258;
inline constexpr int kCengGetVersion = 259;
inline constexpr int kCengGetStats = 260;
inline constexpr int kCengClearStats = 261;

int ceng_open();
int ceng_close(int handle);
// buffer is not read; aperture is the driver's record, which it fills.
int ceng_configure(int handle, ceng_format_t format, const std::uint32_t *value, const void *buffer, std::uint64_t size,
                   const std::uintptr_t *address, void *aperture);
int ceng_release_aperture(int handle, std::uint32_t aperture_id);
// True for a driver newer than 1.0.22.
bool ceng_check_version(int handle);
// out is the caller's statistics record, laid out by the driver.
int ceng_get_compression_stat(int handle, void *out);
void ceng_clear_stats(int handle);

// Maps the shared buffer of a file descriptor; the address, or 0 on failure. Access kinds 1-5 choose the
// protection; any other kind maps read-write.
std::uint64_t nn_dma_mmap(int fd, unsigned size, int access, bool uncached);
int nn_dma_munmap(std::uint64_t addr, unsigned size);

// Lazy binding; a failure is logged with the loader's text and answered with a null handle.
void *os_dlopen(const char *name);
int os_dlclose(void *handle);
void *os_dlsym(void *handle, const char *name);

// Single core, no external VTCM or L2 TCM pointers, no profiling file, no error injection: these take
// whatever the engine's C interface forwards and do nothing.
void os_set_mc_enabled(bool enabled);
void os_set_core_id(unsigned core_id);
void os_set_num_cores(unsigned n_cores);
void os_set_vtcm_pointer(...);
void os_set_l2tcm_pointer(...);
void os_set_mcaddrs_pointer(...);
void os_set_mc_shared_buffer(...);
void os_set_dlsym_func(...);
void nn_os_set_prof_filename(const char *name);
void nn_os_set_error_injection(const std::string &name, int a, int b, int c, bool first);
// There is no compressed-format decoder hardware; callers may pass the decoder handle and clocks.
int os_flarcd_setup_hardware(...);

// Word loads and stores for data shared between threads or cores. Stores publish what was written before
// them; acquire loads order what follows them. Loads zero-extend.
void nn_atomic_store_u8(std::uint8_t *addr, std::uint8_t value);
void nn_atomic_store_u16(std::uint16_t *addr, std::uint16_t value);
void nn_atomic_store_u32(std::uint32_t *addr, std::uint32_t value);
void nn_store_u8(std::uint8_t *addr, std::uint8_t value);
void nn_store_u16(std::uint16_t *addr, std::uint16_t value);
void nn_store_u32(std::uint32_t *addr, std::uint32_t value);
std::uint32_t nn_atomic_load_u8(const std::uint8_t *addr);
std::uint32_t nn_atomic_load_u16(const std::uint16_t *addr);
std::uint32_t nn_atomic_load_u32(const std::uint32_t *addr);
std::uint32_t nn_load_u8(const std::uint8_t *addr);
std::uint32_t nn_load_u16(const std::uint16_t *addr);
std::uint32_t nn_load_u32(const std::uint32_t *addr);
std::uint32_t nn_atomic_load_acquire_u8(const std::uint8_t *addr);
std::uint32_t nn_atomic_load_acquire_u16(const std::uint16_t *addr);
std::uint32_t nn_atomic_load_acquire_u32(const std::uint32_t *addr);

#endif
