// Test hooks of the host platform and the state they share with the stand-ins.

#include "host/fakes.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "internal.h"

namespace host {
namespace {

struct Hooks {
    std::mutex mutex;
    DebugSink sink;
    std::optional<FakeDriver> driver;
    std::vector<PowerEvent> powerEvents;
};

Hooks &hooks() {
    static Hooks *h = new Hooks; // never destroyed: exit-time destructors still log
    return *h;
}

std::atomic<unsigned> g_failing_creates{0};
std::atomic<unsigned> g_creates_before_failing{0};
std::atomic<int> g_power_result{0};
std::atomic<int> g_destroy_result{0};
std::atomic<int> g_grow_result{0};
PowerRecord g_power;
CallCounts g_counts;

} // namespace

DebugSink set_debug_sink(DebugSink sink) {
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    // After the swap the parameter holds the previous sink, which is returned so that a caller can
    // put it back later.
    std::swap(h.sink, sink);
    return sink;
}

// Hands out the record itself, with no lock. KAP_power_set updates its fields through atomic_ref,
// so a read made while other threads still call it needs the same.
PowerRecord &power_record() {
    return g_power;
}
void set_power_set_result(int result) {
    g_power_result.store(result, std::memory_order_relaxed);
}

void set_power_destroy_result(int result) {
    g_destroy_result.store(result, std::memory_order_relaxed);
}
void set_grow_size_result(int result) {
    g_grow_result.store(result, std::memory_order_relaxed);
}

std::vector<PowerEvent> power_events() {
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.powerEvents;
}
void clear_power_events() {
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.powerEvents.clear();
}

CallCounts &call_counts() {
    return g_counts;
}

void fail_next_thread_creates(unsigned n) {
    // Clears a skip count left by an earlier fail_thread_creates_after, otherwise the failures
    // would start late.
    g_creates_before_failing.store(0, std::memory_order_relaxed);
    g_failing_creates.store(n, std::memory_order_relaxed);
}

// With successes 2 and n 3, the next two attempts pass, the three after them are refused, and
// later ones pass again.
void fail_thread_creates_after(unsigned successes, unsigned n) {
    g_creates_before_failing.store(successes, std::memory_order_relaxed);
    g_failing_creates.store(n, std::memory_order_relaxed);
}

void install_driver(FakeDriver driver) {
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.driver = std::move(driver);
}

void remove_driver() {
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.driver.reset();
}

void reset_fakes() {
    {
        Hooks &h = hooks();
        std::lock_guard<std::mutex> lock(h.mutex);
        h.sink = nullptr;
        h.driver.reset();
        h.powerEvents.clear();
    }
    g_destroy_result.store(0, std::memory_order_relaxed);
    g_grow_result.store(0, std::memory_order_relaxed);
    g_failing_creates.store(0, std::memory_order_relaxed);
    g_creates_before_failing.store(0, std::memory_order_relaxed);
    g_power_result.store(0, std::memory_order_relaxed);
    // This and the next line are plain assignments, unlike the atomic updates in the platform
    // calls, so no other thread may be using those calls during a reset.
    g_power = PowerRecord{};
    g_counts = CallCounts{};
    fail_next_page_maps(0);
    detail::reset_kap_pointers();
    detail::reset_pmu();
}

namespace detail {

bool take_thread_create_failure() {
    unsigned n = g_failing_creates.load(std::memory_order_relaxed);
    // Checked before the skip count, so attempts made while no failure is pending do not use up
    // skips.
    if (n == 0) return false;
    for (unsigned skip = g_creates_before_failing.load(std::memory_order_relaxed); skip != 0;) {
        // A failed exchange reloads skip. If other threads bring it to 0 meanwhile, the loop ends
        // and this attempt competes for a failure below.
        if (g_creates_before_failing.compare_exchange_weak(skip, skip - 1, std::memory_order_relaxed)) return false;
    }
    while (n != 0) {
        // Each successful exchange uses up exactly one failure, so concurrent creators cannot be
        // refused more often than was asked.
        if (g_failing_creates.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

DebugSink debug_sink() {
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.sink;
}

int power_set_result() {
    return g_power_result.load(std::memory_order_relaxed);
}
int power_destroy_result() {
    return g_destroy_result.load(std::memory_order_relaxed);
}
int grow_size_result() {
    return g_grow_result.load(std::memory_order_relaxed);
}

void log_power_event(const PowerEvent &event) {
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    // The engine votes on every run: keep the recent events only, so a long-running process does not grow.
    constexpr std::size_t kMaxEvents = 4096;
    // At 4096 entries the oldest 2048 go in one step, and the push below makes 2049. Dropping half
    // at a time avoids shifting the whole list on every later event.
    if (h.powerEvents.size() >= kMaxEvents)
        h.powerEvents.erase(h.powerEvents.begin(), h.powerEvents.begin() + kMaxEvents / 2);
    try {
        h.powerEvents.push_back(event);
    } catch (...) {
        // A record that cannot grow loses the event; the call itself still answers.
    }
}

bool driver_named(const char *name) {
    Hooks &h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!h.driver) return false;
    // A null name asks only whether some driver is installed, as u2g_client_close does.
    return name == nullptr || h.driver->name == name;
}

// When it returns false, *result is left untouched, which is why the ostra_qdi_qhi calls preset it
// to -1.
bool driver_invoke(int handle, int method, void *arg0, void *arg1, int *result) {
    std::function<int(int, void *, void *)> invoke;
    {
        Hooks &h = hooks();
        std::lock_guard<std::mutex> lock(h.mutex);
        if (handle != kDriverHandle || !h.driver || !h.driver->invoke) return false;
        // The copy keeps the callable alive even if remove_driver runs on another thread during
        // the call.
        invoke = h.driver->invoke;
    }
    // Called outside the lock: a driver may log, and logging takes the same lock.
    try {
        *result = invoke(method, arg0, arg1);
    } catch (...) {
        *result = -1;
    }
    return true;
}

} // namespace detail
} // namespace host
