// Futexes, mutexes, condition variables and signal objects of Ostra on Linux futexes and pthreads. The
// pthread objects live inside the callers' opaque storage.

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <new>

#include "host/ostra.h"
#include "internal.h"

namespace host::detail {

// Maps Ostra's blocking primitives onto Linux futexes and pthreads. Mutexes, condition variables
// and signal objects are built in place in the caller's storage, so each needs its init call
// before use and its destroy call after the last use. Timed waits on condition variables and
// signals turn their relative timeout into one absolute monotonic deadline, so wake-ups do not
// lengthen them and changes to the wall clock do not matter. Signals combine a mutex, a condition
// variable and a word of bits.
std::uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

timespec monotonic_deadline(std::uint64_t timeout_us) {
    // About 136 years: anything longer means "no timeout" to every caller, and deadlines stay well inside
    // what the kernel accepts.
    constexpr std::uint64_t kMaxSeconds = std::uint64_t{1} << 32;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t seconds = timeout_us / 1000000u;
    std::uint64_t nanos = (timeout_us % 1000000u) * 1000u;
    // The clamp comes before the cast and the addition, so neither can overflow.
    if (seconds > kMaxSeconds) {
        seconds = kMaxSeconds;
        nanos = 0;
    }
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(seconds);
    long ns = now.tv_nsec + static_cast<long>(nanos);
    // Both parts are below one second, so one carry is enough. A timeout of 2500000 us at a clock
    // reading of 10.7 s gives 12 s and 1200000000 ns, which becomes 13 s and 200000000 ns.
    if (ns >= 1000000000L) {
        ns -= 1000000000L;
        ++deadline.tv_sec;
    }
    deadline.tv_nsec = ns;
    return deadline;
}

} // namespace host::detail

namespace {

using host::detail::monotonic_deadline;

pthread_mutex_t *as_mutex(OstraMutex *m) {
    return reinterpret_cast<pthread_mutex_t *>(m->opaque);
}
pthread_cond_t *as_cond(OstraCond *c) {
    return reinterpret_cast<pthread_cond_t *>(c->opaque);
}

// The casts above rely on these checks: a platform whose pthread types outgrow the opaque storage
// fails to build instead of overwriting its neighbours.
static_assert(sizeof(pthread_mutex_t) <= sizeof(OstraMutex::opaque));
static_assert(alignof(pthread_mutex_t) <= alignof(OstraMutex));
static_assert(sizeof(pthread_cond_t) <= sizeof(OstraCond::opaque));
static_assert(alignof(pthread_cond_t) <= alignof(OstraCond));

void init_monotonic_cond(pthread_cond_t *c) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Condition variables measure deadlines on the realtime clock by default. Without this, the
    // deadlines from monotonic_deadline would be compared with the wrong clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(c, &attr);
    pthread_condattr_destroy(&attr);
}

// Lives inside OstraSignal::opaque. The mutex guards bits, and cond is broadcast when bits are
// set.
struct Signal {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::uint32_t bits;
};
static_assert(sizeof(Signal) <= sizeof(OstraSignal::opaque));
static_assert(alignof(Signal) <= alignof(OstraSignal));

Signal *as_signal(OstraSignal *s) {
    return std::launder(reinterpret_cast<Signal *>(s->opaque));
}

// With bits 2 and mask 6, a wait for any bit is satisfied and a wait for all is not. An empty mask
// satisfies "all" at once and "any" never.
bool satisfied(std::uint32_t bits, std::uint32_t mask, int mode) {
    const std::uint32_t seen = bits & mask;
    return mode == OSTRA_SIGNAL_WAIT_ALL ? seen == mask : seen != 0;
}

} // namespace

int ostra_futex_wait(volatile std::uint32_t *word, std::uint32_t expected) {
    // EAGAIN (the word had changed) and EINTR are ordinary returns: callers re-read the word.
    syscall(SYS_futex, const_cast<std::uint32_t *>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
    return 0;
}

int ostra_futex_wait_timed(volatile std::uint32_t *word, std::uint32_t expected, std::uint64_t timeout_us) {
    // A relative timeout: FUTEX_WAIT measures it on the monotonic clock.
    timespec rel{};
    rel.tv_sec = static_cast<time_t>(timeout_us / 1000000u);
    rel.tv_nsec = static_cast<long>((timeout_us % 1000000u) * 1000u);
    const long rc =
        syscall(SYS_futex, const_cast<std::uint32_t *>(word), FUTEX_WAIT_PRIVATE, expected, &rel, nullptr, 0);
    // errno is read only after a failure. A changed word or an interruption returns 0 just like a
    // wake-up, so callers must check the word again.
    return rc != 0 && errno == ETIMEDOUT ? OSTRA_TIMEOUT : 0;
}

// Wakes at most n waiters and returns how many were woken. The private futex flag must match the
// one used by the waits, and it limits both to threads of this process.
int ostra_futex_wake(volatile std::uint32_t *word, int n) {
    if (n <= 0) return 0;
    const long woken =
        syscall(SYS_futex, const_cast<std::uint32_t *>(word), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
    return woken < 0 ? 0 : static_cast<int>(woken);
}

void ostra_mutex_init(OstraMutex *m) {
    pthread_mutex_init(as_mutex(m), nullptr);
}
void ostra_mutex_lock(OstraMutex *m) {
    pthread_mutex_lock(as_mutex(m));
}
// Returns 0 when the lock was taken and 1 for any failure.
int ostra_mutex_trylock(OstraMutex *m) {
    return pthread_mutex_trylock(as_mutex(m)) == 0 ? 0 : 1;
}
void ostra_mutex_unlock(OstraMutex *m) {
    pthread_mutex_unlock(as_mutex(m));
}
void ostra_mutex_destroy(OstraMutex *m) {
    pthread_mutex_destroy(as_mutex(m));
}

void ostra_cond_init(OstraCond *c) {
    init_monotonic_cond(as_cond(c));
}
// The caller must hold m, and holds it again on return. Wake-ups can be spurious, so the condition
// has to be tested in a loop.
void ostra_cond_wait(OstraCond *c, OstraMutex *m) {
    pthread_cond_wait(as_cond(c), as_mutex(m));
}

int ostra_cond_wait_timed(OstraCond *c, OstraMutex *m, std::uint64_t timeout_us) {
    const timespec deadline = monotonic_deadline(timeout_us);
    int rc;
    do {
        // Retries reuse the same absolute deadline, so they do not extend the wait.
        rc = pthread_cond_timedwait(as_cond(c), as_mutex(m), &deadline);
    } while (rc == EINTR);
    return rc == ETIMEDOUT ? OSTRA_TIMEOUT : 0;
}

void ostra_cond_signal(OstraCond *c) {
    pthread_cond_signal(as_cond(c));
}
void ostra_cond_broadcast(OstraCond *c) {
    pthread_cond_broadcast(as_cond(c));
}
void ostra_cond_destroy(OstraCond *c) {
    pthread_cond_destroy(as_cond(c));
}

void ostra_signal_init(OstraSignal *s) {
    // Starts the object's lifetime in the raw storage, which as_signal relies on. The members are
    // still uninitialised until the lines below.
    Signal *sig = new (s->opaque) Signal;
    pthread_mutex_init(&sig->mutex, nullptr);
    init_monotonic_cond(&sig->cond);
    sig->bits = 0;
}

void ostra_signal_set(OstraSignal *s, std::uint32_t mask) {
    Signal *sig = as_signal(s);
    pthread_mutex_lock(&sig->mutex);
    sig->bits |= mask;
    // Broadcast and not signal, because waiters may have different masks and waking a single one
    // could pick a thread these bits do not satisfy.
    pthread_cond_broadcast(&sig->cond);
    pthread_mutex_unlock(&sig->mutex);
}

// Waiting does not consume bits. They stay set until cleared here, so a later wait for the same
// bits returns at once. No wake-up is needed, since clearing cannot satisfy a waiter.
void ostra_signal_clear(OstraSignal *s, std::uint32_t mask) {
    Signal *sig = as_signal(s);
    pthread_mutex_lock(&sig->mutex);
    sig->bits &= ~mask;
    pthread_mutex_unlock(&sig->mutex);
}

// No thread may still be waiting on or using the signal.
void ostra_signal_destroy(OstraSignal *s) {
    Signal *sig = as_signal(s);
    pthread_cond_destroy(&sig->cond);
    pthread_mutex_destroy(&sig->mutex);
    sig->~Signal();
}

int ostra_signal_wait_timed(OstraSignal *s, std::uint32_t mask, int mode, std::uint32_t *bits,
                            std::uint64_t timeout_us) {
    Signal *sig = as_signal(s);
    const timespec deadline = monotonic_deadline(timeout_us);
    pthread_mutex_lock(&sig->mutex);
    int result = 0;
    // Tested before the first wait, so bits that are already set succeed even with a timeout of 0.
    while (!satisfied(sig->bits, mask, mode)) {
        const int rc = pthread_cond_timedwait(&sig->cond, &sig->mutex, &deadline);
        // Any failure other than a wake-up counts as expiry, so a wait can never spin.
        if (rc != 0 && !satisfied(sig->bits, mask, mode)) {
            result = OSTRA_TIMEOUT;
            break;
        }
    }
    // Read while the mutex is still held, so the reported bits are the ones that ended the wait.
    // On a timeout the caller gets 0, even if part of an "all" mask was set.
    const std::uint32_t seen = result == 0 ? sig->bits & mask : 0;
    pthread_mutex_unlock(&sig->mutex);
    if (bits) *bits = seen;
    return result;
}
