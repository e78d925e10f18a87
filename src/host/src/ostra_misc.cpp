// The smaller Ostra services: vector-unit lock, hardware description, cache maintenance, PMU registers,
// clocks and driver invocation.

#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "host/cpu.h"
#include "host/ostra.h"
#include "host/settings.h"
#include "internal.h"

namespace {

// The vector units form a counting semaphore, one word per unit on a line of its own. Every work item of a
// vector worker takes a unit and gives it back, so a thread tries the unit it held last first: while nobody
// else took that unit meanwhile, its line is still in the thread's cache and neither step moves a line
// between cores (one shared count would move at every step of every worker). Only a thread that finds every
// unit held takes the mutex and waits.
struct VexaPool {
    // Units beyond this are not counted: the device reports its count in eight bits.
    static constexpr unsigned kMaxUnits = 256;
    struct alignas(64) Unit {
        std::atomic<unsigned> held{0};
    };
    Unit unit[kMaxUnits];
    // The largest count any attempt has read. Tests change the setting; while it is below this, units
    // taken under the larger count may still be held, and a new holder counts them so that no more than
    // the current count are held at once.
    alignas(64) std::atomic<unsigned> highest{0};
    std::atomic<unsigned> waiters{0};
    std::atomic<unsigned> next_first{0}; // spreads the threads' first choices over the units
    std::mutex mutex;
    std::condition_variable freed;

    static unsigned units() { return std::clamp(host::settings().vexa_units, 1u, kMaxUnits); }

    unsigned held_count(unsigned below) const {
        unsigned n = 0;
        for (unsigned i = 0; i < below; ++i)
            n += unit[i].held.load(std::memory_order_seq_cst);
        return n;
    }

    // Takes a free unit, trying `first` before the others; the unit's index, or kMaxUnits when none was free.
    // `locked`: the caller holds the mutex.
    unsigned try_take(unsigned first, bool locked);
    void release(unsigned i, bool locked = false);
};

unsigned VexaPool::try_take(unsigned first, bool locked) {
    const unsigned n = units();
    unsigned top = highest.load(std::memory_order_relaxed);
    while (top < n && !highest.compare_exchange_weak(top, n, std::memory_order_relaxed)) {
    }
    for (unsigned k = 0; k < n; ++k) {
        const unsigned i = (first + k) % n;
        std::atomic<unsigned> &h = unit[i].held;
        unsigned free = 0;
        if (h.load(std::memory_order_seq_cst) != 0 || !h.compare_exchange_strong(free, 1, std::memory_order_seq_cst))
            continue;
        if (top > n && held_count(top) > n) {
            release(i, locked); // over the smaller count: units taken under the larger one are still held
            return kMaxUnits;
        }
        return i;
    }
    return kMaxUnits;
}

void VexaPool::release(unsigned i, bool locked) {
    unit[i].held.store(0, std::memory_order_seq_cst);
    // A waiter counts itself in before its last attempt, under the mutex: it either saw this release or is
    // waiting by the time the mutex is ours.
    if (waiters.load(std::memory_order_seq_cst) != 0) {
        if (!locked) {
            const std::lock_guard<std::mutex> lock(mutex);
        }
        freed.notify_one();
    }
}

VexaPool &vexa_pool() {
    static VexaPool *pool = new VexaPool; // never destroyed: threads may end after static destruction
    return *pool;
}

struct VexaHolding {
    static constexpr unsigned kNone = VexaPool::kMaxUnits;
    unsigned unit = kNone; // the unit held, or kNone
    unsigned last = kNone; // the unit held last, tried first
    ~VexaHolding() {
        if (unit != kNone) vexa_pool().release(unit);
    }
};
thread_local VexaHolding t_vexa;

constexpr int kPmuRegisters = 16;
std::atomic<std::uint32_t> g_pmu[kPmuRegisters];
std::atomic<std::uint32_t> g_usr{0};

} // namespace

namespace host::detail {
void reset_pmu() {
    for (auto &r : g_pmu)
        r.store(0, std::memory_order_relaxed);
    g_usr.store(0, std::memory_order_relaxed);
}
} // namespace host::detail

int ostra_vexa_lock(int /*mode*/) {
    if (t_vexa.unit != VexaHolding::kNone) return 0;
    VexaPool &pool = vexa_pool();
    if (t_vexa.last == VexaHolding::kNone)
        t_vexa.last = pool.next_first.fetch_add(1, std::memory_order_relaxed) % VexaPool::kMaxUnits;
    unsigned got = pool.try_take(t_vexa.last, false);
    if (got == VexaPool::kMaxUnits) {
        std::unique_lock<std::mutex> lock(pool.mutex);
        pool.waiters.fetch_add(1, std::memory_order_seq_cst);
        pool.freed.wait(lock, [&] { return (got = pool.try_take(t_vexa.last, true)) != VexaPool::kMaxUnits; });
        pool.waiters.fetch_sub(1, std::memory_order_seq_cst);
    }
    t_vexa.unit = got;
    t_vexa.last = got;
    return 0;
}

int ostra_vexa_unlock() {
    if (t_vexa.unit == VexaHolding::kNone) return -1;
    const unsigned i = t_vexa.unit;
    t_vexa.unit = VexaHolding::kNone;
    vexa_pool().release(i);
    return 0;
}

std::uint32_t ostra_vexa_get_units() {
    return (host::settings().vexa_units & 0xFFu) << 8;
}

int ostra_sysenv_get_max_hw_threads(unsigned *count) {
    if (!count) return -1;
    *count = host::settings().hw_threads;
    return 0;
}

int ostra_mem_cache_clean(void * /*addr*/, std::size_t /*len*/, int op, int /*cache*/) {
    host::CallCounts &c = host::call_counts();
    std::atomic_ref<unsigned>(c.cache_clean).fetch_add(1, std::memory_order_relaxed);
    std::atomic_ref<int>(c.last_cache_op).store(op, std::memory_order_relaxed);
    return 0;
}

int ostra_mem_cache_phys_clean(std::uintptr_t /*addr*/, std::size_t /*len*/, int op) {
    host::CallCounts &c = host::call_counts();
    std::atomic_ref<unsigned>(c.cache_phys_clean).fetch_add(1, std::memory_order_relaxed);
    std::atomic_ref<int>(c.last_cache_op).store(op, std::memory_order_relaxed);
    return 0;
}

std::uint32_t ostra_pmu_get(int reg) {
    if (reg < 0 || reg >= kPmuRegisters) return 0;
    return g_pmu[reg].load(std::memory_order_relaxed);
}

void ostra_pmu_set(int reg, std::uint32_t value) {
    if (reg < 0 || reg >= kPmuRegisters) return;
    g_pmu[reg].store(value, std::memory_order_relaxed);
}

std::uint64_t ostra_get_pcycles() {
    return __rdtsc();
}

std::uint64_t ostra_get_pktcount() {
    return host::packets();
}

std::uint32_t ostra_usr_get() {
    return g_usr.load(std::memory_order_relaxed);
}

void ostra_usr_set(std::uint32_t value) {
    g_usr.store(value, std::memory_order_relaxed);
}

int ostra_qdi_qhi3(int /*zero*/, int handle, int method) {
    int result = -1;
    host::detail::driver_invoke(handle, method, nullptr, nullptr, &result);
    return result;
}

int ostra_qdi_qhi4(int /*zero*/, int handle, int method, void *arg0) {
    int result = -1;
    host::detail::driver_invoke(handle, method, arg0, nullptr, &result);
    return result;
}

int ostra_qdi_qhi5(int /*zero*/, int handle, int method, void *arg0, void *arg1) {
    int result = -1;
    host::detail::driver_invoke(handle, method, arg0, arg1, &result);
    return result;
}

int u2g_client_open(const char *name) {
    return host::detail::driver_named(name) ? host::detail::kDriverHandle : -1;
}

int u2g_client_close(int handle) {
    return handle == host::detail::kDriverHandle && host::detail::driver_named(nullptr) ? 0 : -1;
}
