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

// The vector units form a counting semaphore. A thread holds at most one; it gives it back when it
// unlocks or ends. Every work item of a vector worker takes one and gives it back, so while units are free
// that is one compare-exchange each way; only a thread that finds them all held takes the mutex and waits.
struct VexaPool {
    std::atomic<unsigned> held{0};
    std::atomic<unsigned> waiters{0};
    std::mutex mutex;
    std::condition_variable freed;

    // Read at each attempt: tests change the setting; a device always has at least one unit.
    bool try_take() {
        const unsigned units = std::max(host::settings().vexa_units, 1u);
        unsigned h = held.load(std::memory_order_relaxed);
        while (h < units)
            if (held.compare_exchange_weak(h, h + 1, std::memory_order_seq_cst)) return true;
        return false;
    }
};

VexaPool &vexa_pool() {
    static VexaPool *pool = new VexaPool; // never destroyed: threads may end after static destruction
    return *pool;
}

void release_vexa_unit() {
    VexaPool &pool = vexa_pool();
    unsigned h = pool.held.load(std::memory_order_relaxed);
    while (h > 0 && !pool.held.compare_exchange_weak(h, h - 1, std::memory_order_seq_cst)) {
    }
    // A waiter counts itself in before its last attempt, under the mutex: it either saw this release or is
    // waiting by the time the mutex is ours.
    if (pool.waiters.load(std::memory_order_seq_cst) != 0) {
        { const std::lock_guard<std::mutex> lock(pool.mutex); }
        pool.freed.notify_one();
    }
}

struct VexaHolding {
    bool holds = false;
    ~VexaHolding() {
        if (holds) release_vexa_unit();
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
    if (t_vexa.holds) return 0;
    VexaPool &pool = vexa_pool();
    if (!pool.try_take()) {
        std::unique_lock<std::mutex> lock(pool.mutex);
        pool.waiters.fetch_add(1, std::memory_order_seq_cst);
        pool.freed.wait(lock, [&] { return pool.try_take(); });
        pool.waiters.fetch_sub(1, std::memory_order_seq_cst);
    }
    t_vexa.holds = true;
    return 0;
}

int ostra_vexa_unlock() {
    if (!t_vexa.holds) return -1;
    t_vexa.holds = false;
    release_vexa_unit();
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

std::uint64_t ostra_timer_get_ticks() {
    // 19.2 MHz: 192 ticks per 10 microseconds, computed per whole second so nothing overflows.
    const std::uint64_t ns = host::detail::monotonic_ns();
    return ns / 1000000000u * 19200000u + ns % 1000000000u * 192u / 10000u;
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
