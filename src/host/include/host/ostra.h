#ifndef HOST_OSTRA_H
#define HOST_OSTRA_H

// Host stand-in for the Ostra real-time OS calls the engine makes. Threads are pthreads, futexes are the
// Linux futex call, signals are a mutex and condition variable. Priorities are recorded, not applied.

#include <cstddef>
#include <cstdint>

using OstraThread = std::uint64_t; // 0 is never a valid thread id

// Thread attributes. Callers start from ostra_thread_attr_init (empty name, priority 254, no stack) and
// set the stack they own and, where wanted, a priority and a name.
struct OstraThreadAttr {
    char name[16];
    int priority;
    std::size_t stack_size;
    void *stack_addr;
};

// Host threads never run on less than this, whatever stack the caller offers.
inline constexpr std::size_t kOstraMinStackSize = 256 * 1024;

void ostra_thread_attr_init(OstraThreadAttr *attr);
void ostra_thread_attr_set_name(OstraThreadAttr *attr, const char *name);
void ostra_thread_attr_set_priority(OstraThreadAttr *attr, int priority);
void ostra_thread_attr_set_stack(OstraThreadAttr *attr, void *addr, std::size_t size);

// 0 when the thread was started.
int ostra_thread_create(OstraThread *id, const OstraThreadAttr *attr, void (*fn)(void *), void *arg);
[[noreturn]] void ostra_thread_exit(int status);
// 0 when the thread has ended (status receives its exit status); non-zero for an unknown id.
int ostra_thread_join(OstraThread id, int *status);
OstraThread ostra_thread_get_id();
int ostra_thread_get_priority(OstraThread id);
int ostra_thread_set_priority(OstraThread id, int priority);
// The name the thread was created with ("" for threads Ostra did not create).
const char *ostra_thread_get_name(OstraThread id);

// Blocks while *word == expected (or until woken); returns 0.
int ostra_futex_wait(volatile std::uint32_t *word, std::uint32_t expected);
// The same for at most timeout_us microseconds: OSTRA_TIMEOUT when they passed, else 0.
int ostra_futex_wait_timed(volatile std::uint32_t *word, std::uint32_t expected, std::uint64_t timeout_us);
// Wakes up to n waiters of word; returns the number woken.
int ostra_futex_wake(volatile std::uint32_t *word, int n);

struct OstraMutex {
    alignas(8) unsigned char opaque[64];
};
void ostra_mutex_init(OstraMutex *m);
void ostra_mutex_lock(OstraMutex *m);
int ostra_mutex_trylock(OstraMutex *m); // 0 when taken
void ostra_mutex_unlock(OstraMutex *m);
void ostra_mutex_destroy(OstraMutex *m);

struct OstraCond {
    alignas(8) unsigned char opaque[64];
};
void ostra_cond_init(OstraCond *c);
void ostra_cond_wait(OstraCond *c, OstraMutex *m);
// 0 when signalled, OSTRA_TIMEOUT when the timeout (microseconds) expired.
int ostra_cond_wait_timed(OstraCond *c, OstraMutex *m, std::uint64_t timeout_us);
void ostra_cond_signal(OstraCond *c);
void ostra_cond_broadcast(OstraCond *c);
void ostra_cond_destroy(OstraCond *c);

// Result of a timed wait whose timeout expired.
inline constexpr int OSTRA_TIMEOUT = 47;

struct OstraSignal {
    alignas(8) unsigned char opaque[160];
};
inline constexpr int OSTRA_SIGNAL_WAIT_ANY = 0;
inline constexpr int OSTRA_SIGNAL_WAIT_ALL = 1;
void ostra_signal_init(OstraSignal *s);
void ostra_signal_set(OstraSignal *s, std::uint32_t mask);
void ostra_signal_clear(OstraSignal *s, std::uint32_t mask);
void ostra_signal_destroy(OstraSignal *s);
// Waits for any (or all) bits of mask. Returns 0 with the set bits of mask in *bits, or OSTRA_TIMEOUT
// (with *bits = 0) when timeout_us microseconds passed first.
int ostra_signal_wait_timed(OstraSignal *s, std::uint32_t mask, int mode, std::uint32_t *bits,
                            std::uint64_t timeout_us);

// Vector units: lock returns when the calling thread holds one of them.
int ostra_vexa_lock(int mode);
int ostra_vexa_unlock();
// Bits 8-15: the number of vector units.
std::uint32_t ostra_vexa_get_units();
int ostra_sysenv_get_max_hw_threads(unsigned *count);

// Cache maintenance: there is nothing to keep coherent on the host; the calls are counted.
inline constexpr int OSTRA_CACHE_INVALIDATE = 1;
inline constexpr int OSTRA_CACHE_CLEAN_INVALIDATE = 2;
inline constexpr int OSTRA_CACHE_DATA = 1;
int ostra_mem_cache_clean(void *addr, std::size_t len, int op, int cache);
int ostra_mem_cache_phys_clean(std::uintptr_t addr, std::size_t len, int op);

// PMU registers: a register file of 16 words. Counters are free-running fake values.
inline constexpr int OSTRA_PMUCFG = 4;
inline constexpr int OSTRA_PMUEVTCFG = 5;
inline constexpr int OSTRA_PMUEVTCFG1 = 10;
std::uint32_t ostra_pmu_get(int reg);
void ostra_pmu_set(int reg, std::uint32_t value);

// Processor cycle counter (the host's TSC) and the 19.2 MHz user timer.
std::uint64_t ostra_get_pcycles();
// The packet counter: the host has none, so it counts one packet per two cycles (host::packets_at) in every
// packet-count mode.
std::uint64_t ostra_get_pktcount();
// The user status register; bits 10-12 select what the packet counter counts. A register file word.
inline constexpr std::uint32_t OSTRA_USR_PKTCNT_MASK = 0x1C00u;
std::uint32_t ostra_usr_get();
void ostra_usr_set(std::uint32_t value);
std::uint64_t ostra_timer_get_ticks();

// Driver invocation. No driver exists on the host unless a test installs one (host/fakes.h).
int ostra_qdi_qhi3(int zero, int handle, int method);
int ostra_qdi_qhi4(int zero, int handle, int method, void *arg0);
int ostra_qdi_qhi5(int zero, int handle, int method, void *arg0, void *arg1);
int u2g_client_open(const char *name);
int u2g_client_close(int handle);

#endif
