// Mutex, semaphore, barrier and pipe on 32-bit words and futexes, and the wake words of waits on other words.
//
// The algorithms are written once over a "word" that is either a plain 32-bit word or one half of a
// pipe's 64-bit pair. A half is read and changed only through 64-bit atomics on the whole pair, so a
// compare-exchange on a half retries while that half still holds the expected value and the other half
// moved underneath; the futex calls get the half's own address.

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/cpu.h"
#include "kxn/os_sync.h"
#include "kxn/wake_word.h"

static_assert(std::endian::native == std::endian::little, "pipe pairs keep their first field in the low half");
static_assert(alignof(nn_pipe) >= 8 && offsetof(nn_pipe, recv_pair) % 8 == 0 && offsetof(nn_pipe, send_pair) % 8 == 0);
static_assert(std::atomic_ref<std::uint64_t>::required_alignment <= 8);

namespace {

constexpr std::uint32_t kWaiterOne = 0x10000;
constexpr unsigned kPipeSpinAttempts = 128;

inline void cpu_pause() {
    host::cpu_relax();
}

inline void powernap() {
    cpu_pause();
    cpu_pause();
}

inline std::uint32_t count_of(std::uint32_t v) {
    return v & 0xFFFFu;
}
inline std::uint32_t waiters_of(std::uint32_t v) {
    return v >> 16;
}

class SoloWord {
public:
    explicit SoloWord(std::uint32_t *word) : word_(word) {}
    std::uint32_t load() const { return ref().load(std::memory_order_acquire); }
    // On failure expected receives the current value.
    bool cas(std::uint32_t &expected, std::uint32_t desired) const {
        return ref().compare_exchange_strong(expected, desired, std::memory_order_acq_rel, std::memory_order_acquire);
    }
    // The value after the add.
    std::uint32_t add(std::uint32_t n) const { return ref().fetch_add(n, std::memory_order_acq_rel) + n; }
    volatile std::uint32_t *futex() const { return word_; }

private:
    std::atomic_ref<std::uint32_t> ref() const { return std::atomic_ref<std::uint32_t>(*word_); }
    std::uint32_t *word_;
};

class HalfWord {
public:
    HalfWord(std::uint64_t *pair, bool high) : pair_(pair), shift_(high ? 32 : 0) {}
    std::uint32_t load() const { return half(ref().load(std::memory_order_acquire)); }
    bool cas(std::uint32_t &expected, std::uint32_t desired) const {
        auto r = ref();
        std::uint64_t cur = r.load(std::memory_order_acquire);
        for (;;) {
            const std::uint32_t h = half(cur);
            if (h != expected) {
                expected = h;
                return false;
            }
            const std::uint64_t next =
                (cur & ~(std::uint64_t{0xFFFFFFFFu} << shift_)) | (std::uint64_t{desired} << shift_);
            if (r.compare_exchange_weak(cur, next, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
        }
    }
    // Counts and waiter numbers stay below 65536, so adding to the low half never carries into the high one.
    std::uint32_t add(std::uint32_t n) const {
        return half(ref().fetch_add(std::uint64_t{n} << shift_, std::memory_order_acq_rel)) + n;
    }
    volatile std::uint32_t *futex() const {
        return reinterpret_cast<volatile std::uint32_t *>(reinterpret_cast<unsigned char *>(pair_) + shift_ / 8);
    }

private:
    std::uint32_t half(std::uint64_t v) const { return static_cast<std::uint32_t>(v >> shift_); }
    std::atomic_ref<std::uint64_t> ref() const { return std::atomic_ref<std::uint64_t>(*pair_); }
    std::uint64_t *pair_;
    unsigned shift_;
};

// ---- mutex ----

template <class W> void mutex_lock_slow(W w) {
    for (;;) {
        std::uint32_t v = w.load();
        while (!w.cas(v, 2)) {
        }
        if (v == 0) return; // ours, and the word stays 2: an unlock may have waiters to wake
        ostra_futex_wait(w.futex(), 2);
    }
}

template <class W> void mutex_lock_fast(W w) {
    std::uint32_t v = 0;
    if (w.cas(v, 1)) return;
    mutex_lock_slow(w);
}

template <class W> void mutex_unlock_slow(W w) {
    std::uint32_t v = w.load();
    while (!w.cas(v, 0)) {
    }
    if (v > 1) ostra_futex_wake(w.futex(), 1);
}

template <class W> void mutex_unlock_fast(W w) {
    std::uint32_t v = 1;
    if (w.cas(v, 0)) return;
    mutex_unlock_slow(w);
}

// ---- semaphore ----

template <class W> void sem_add_slow(W w, std::uint32_t n) {
    // Decided on the value the add saw: once the count is visible a waiter may return and free the word,
    // so it is not read again (the wake only names its address).
    if (waiters_of(w.add(n)) != 0) ostra_futex_wake(w.futex(), static_cast<int>(std::max(n, 4u)));
}

template <class W> void sem_add_fast(W w, std::uint32_t n) {
    std::uint32_t v = w.load();
    while (waiters_of(v) == 0) {
        if (w.cas(v, v + n)) return;
    }
    sem_add_slow(w, n);
}

template <class W> void sem_sub_slow(W w, std::uint32_t n) {
    while (n > 0) {
        std::uint32_t v = w.load();
        if (count_of(v) != 0) {
            const std::uint32_t t = std::min(n, count_of(v));
            if (w.cas(v, v - t)) n -= t;
            continue;
        }
        // Register, then wait on exactly the value that holds our registration: an add in between
        // changes the word and the wait returns at once.
        if (!w.cas(v, v + kWaiterOne)) continue;
        std::uint32_t seen = v + kWaiterOne;
        for (;;) {
            ostra_futex_wait(w.futex(), seen);
            std::uint32_t cur = w.load();
            while (count_of(cur) != 0) {
                // Drop the registration and take one unit in one step.
                if (w.cas(cur, cur - (kWaiterOne + 1))) break;
            }
            if (count_of(cur) != 0) break; // the CAS above succeeded (cur kept its pre-image)
            seen = cur;
        }
        n -= 1;
    }
}

template <class W> void sem_sub_fast(W w, std::uint32_t n) {
    std::uint32_t v = w.load();
    while (count_of(v) >= static_cast<std::uint16_t>(n)) {
        if (w.cas(v, v - n)) return;
    }
    sem_sub_slow(w, n);
}

// ---- pipe ----

inline HalfWord items_of(nn_pipe *p) {
    return HalfWord(&p->recv_pair, false);
}
inline HalfWord read_index_of(nn_pipe *p) {
    return HalfWord(&p->recv_pair, true);
}
inline HalfWord free_slots_of(nn_pipe *p) {
    return HalfWord(&p->send_pair, false);
}
inline HalfWord send_mutex_of(nn_pipe *p) {
    return HalfWord(&p->send_pair, true);
}

// A receiver copies a slot out before it claims it (that is what makes the copy valid once the claim
// succeeds), so a slot may be rewritten by a sender while a losing receiver reads it. Item words are
// therefore moved with relaxed atomics; on x86-64 these are plain moves.
inline NnPipeItem load_item(const NnPipeItem &slot) {
    NnPipeItem out;
    for (int i = 0; i < 4; ++i)
        out.w[i] =
            std::atomic_ref<std::uintptr_t>(const_cast<std::uintptr_t &>(slot.w[i])).load(std::memory_order_relaxed);
    return out;
}

inline void store_item(NnPipeItem &slot, const NnPipeItem &item) {
    for (int i = 0; i < 4; ++i)
        std::atomic_ref<std::uintptr_t>(slot.w[i]).store(item.w[i], std::memory_order_relaxed);
}

// The read-index half after claiming the slot it names: the next slot, counting a wrap to 0.
inline std::uint32_t next_read_index(std::uint32_t r, std::uint32_t capacity) {
    const std::uint32_t slot = r & 0xFFFFu;
    return slot + 1 < capacity ? r + 1 : (r & 0xFFFF0000u) + 0x10000u;
}

// Caller holds the send mutex and has taken n free slots.
inline void copy_in(nn_pipe *p, const NnPipeItem *src, unsigned n) {
    std::uint32_t w = p->write_index;
    const std::uint32_t cap = p->capacity;
    for (unsigned i = 0; i < n; ++i) {
        store_item(p->array[w], src[i]);
        if (++w == cap) w = 0;
    }
    p->write_index = w;
}

} // namespace

// ---- public entry points ----

void nn_mutex_lock_fastpath(nn_mutex *m) {
    mutex_lock_fast(SoloWord(&m->word));
}
void nn_mutex_unlock_fastpath(nn_mutex *m) {
    mutex_unlock_fast(SoloWord(&m->word));
}
void nn_mutex_lock_slowpath(nn_mutex *m) {
    mutex_lock_slow(SoloWord(&m->word));
}
void nn_mutex_unlock_slowpath(nn_mutex *m) {
    mutex_unlock_slow(SoloWord(&m->word));
}

int nn_mutex_trylock_fastpath(nn_mutex *m) {
    std::uint32_t v = 0;
    return SoloWord(&m->word).cas(v, 1) ? 0 : 1;
}

void nn_sem_add_fastpath(nn_sem *s, unsigned n) {
    sem_add_fast(SoloWord(&s->word), n);
}
void nn_sem_sub_fastpath(nn_sem *s, unsigned n) {
    sem_sub_fast(SoloWord(&s->word), n);
}
void nn_sem_add_slowpath(nn_sem *s, unsigned n) {
    sem_add_slow(SoloWord(&s->word), n);
}
void nn_sem_sub_slowpath(nn_sem *s, unsigned n) {
    sem_sub_slow(SoloWord(&s->word), n);
}

int nn_barrier_wait(NnBarrier *b) {
    const SoloWord w(&b->state);
    std::uint32_t v = w.load();
    for (;;) {
        if (count_of(v) == 1) {
            const std::uint32_t opened = (((v >> 16) + 1) << 16) | b->size; // the generation wraps at 65536
            if (!w.cas(v, opened)) continue;
            ostra_futex_wake(w.futex(), b->size);
            return 0;
        }
        if (w.cas(v, v - 1)) break;
    }
    // Wait until the generation half moves on.
    std::uint32_t s = w.load();
    while ((s ^ v) <= 0xFFFFu) {
        ostra_futex_wait(w.futex(), s);
        s = w.load();
    }
    return 0;
}

void nn_pipe_init(nn_pipe *pipe, NnPipeItem *array, std::uint32_t capacity) {
    std::memset(static_cast<void *>(array), 0, sizeof(NnPipeItem) * capacity);
    pipe->array = array;
    pipe->capacity = capacity;
    pipe->write_index = 0;
    pipe->recv_pair = 0;                                 // items 0, read index 0
    pipe->send_pair = std::uint64_t{capacity & 0xFFFFu}; // free slots = capacity, send mutex 0
}

namespace {

// One attempt at the item that the receive pair cur names; cur receives the pair's value on failure.
inline bool claim_item(nn_pipe *p, std::uint64_t &cur, NnPipeItem *dst) {
    std::atomic_ref<std::uint64_t> pair(p->recv_pair);
    const std::uint32_t items = static_cast<std::uint32_t>(cur);
    const std::uint32_t r = static_cast<std::uint32_t>(cur >> 32);
    const NnPipeItem item = load_item(p->array[r & 0xFFFFu]);
    const std::uint64_t claimed = (std::uint64_t{next_read_index(r, p->capacity)} << 32) | (items - 1);
    if (!pair.compare_exchange_weak(cur, claimed, std::memory_order_acq_rel, std::memory_order_acquire)) return false;
    *dst = item;
    sem_add_fast(free_slots_of(p), 1);
    return true;
}

} // namespace

void nn_pipe_recv_fastpath(nn_pipe *p, NnPipeItem *dst) {
    std::atomic_ref<std::uint64_t> pair(p->recv_pair);
    std::uint64_t cur = pair.load(std::memory_order_acquire);
    unsigned empty = 0;
    while (empty < kPipeSpinAttempts) {
        if (count_of(static_cast<std::uint32_t>(cur)) == 0) {
            powernap();
            ++empty;
            cur = pair.load(std::memory_order_acquire);
            continue;
        }
        if (claim_item(p, cur, dst)) return;
    }
    nn_pipe_recv_slowpath(p, dst);
}

bool nn_pipe_try_recv(nn_pipe *p, NnPipeItem *dst) {
    std::uint64_t cur = std::atomic_ref<std::uint64_t>(p->recv_pair).load(std::memory_order_acquire);
    while (count_of(static_cast<std::uint32_t>(cur)) != 0)
        if (claim_item(p, cur, dst)) return true;
    return false;
}

void nn_pipe_recv_slowpath(nn_pipe *p, NnPipeItem *dst) {
    sem_sub_fast(items_of(p), 1);
    const HalfWord index = read_index_of(p);
    std::uint32_t r = index.load();
    NnPipeItem item;
    for (;;) {
        item = load_item(p->array[r & 0xFFFFu]);
        if (index.cas(r, next_read_index(r, p->capacity))) break; // a lost race leaves the fresh index in r
    }
    *dst = item;
    sem_add_fast(free_slots_of(p), 1);
}

void nn_pipe_send_multi_fastpath(nn_pipe *p, const NnPipeItem *items, unsigned n) {
    if (n == 0) return;
    std::atomic_ref<std::uint64_t> pair(p->send_pair);
    std::uint64_t cur = pair.load(std::memory_order_acquire);
    unsigned attempts = 0;
    for (;;) {
        if (attempts == kPipeSpinAttempts) {
            nn_pipe_send_multi_slowpath(p, items, n);
            return;
        }
        const std::uint32_t free_slots = static_cast<std::uint32_t>(cur);
        if (count_of(free_slots) >= n && (cur >> 32) == 0) {
            // Take the slots and the send mutex in one step.
            const std::uint64_t taken = (std::uint64_t{1} << 32) | (free_slots - n);
            if (pair.compare_exchange_weak(cur, taken, std::memory_order_acq_rel, std::memory_order_acquire)) break;
            continue;
        }
        cpu_pause();
        ++attempts;
        cur = pair.load(std::memory_order_acquire);
    }
    copy_in(p, items, n);
    // Release the send mutex; a slow sender that queued behind us has turned it into 2 and needs a wake.
    cur = pair.load(std::memory_order_acquire);
    for (;;) {
        if ((cur >> 32) != 1) {
            mutex_unlock_slow(send_mutex_of(p));
            break;
        }
        if (pair.compare_exchange_weak(cur, cur & 0xFFFFFFFFu, std::memory_order_acq_rel, std::memory_order_acquire))
            break;
    }
    sem_add_fast(items_of(p), n);
}

void nn_pipe_send_multi_slowpath(nn_pipe *p, const NnPipeItem *items, unsigned n) {
    // Chunks of at most half the pipe let receivers drain it while a large request goes in.
    //
    // The send mutex is taken before the free slots: a semaphore sub takes what it can and waits for
    // the rest, so slow senders waiting side by side could hold every free slot between them, each
    // short of its chunk, with nothing published for receivers to drain. Under the mutex only one
    // sender at a time holds a partial claim, and a fast sender never holds one (it takes its slots
    // together with the mutex, all or nothing).
    const unsigned max_chunk = (p->capacity + 1) / 2;
    while (n > 0) {
        const unsigned chunk = std::min(n, max_chunk);
        mutex_lock_fast(send_mutex_of(p));
        sem_sub_fast(free_slots_of(p), chunk);
        copy_in(p, items, chunk);
        mutex_unlock_fast(send_mutex_of(p));
        sem_add_fast(items_of(p), chunk);
        items += chunk;
        n -= chunk;
    }
}

void nn_os_cpu_powernap() {
    powernap();
}

// ---- wake words ----

void kxn::wake_sleepers_slow(WakeWord &w) {
    std::atomic_ref<std::uint32_t>(w.generation).fetch_add(1, std::memory_order_seq_cst);
    ostra_futex_wake(&w.generation, INT_MAX);
}

void kxn::wake_word_sleep(WakeWord &w, std::uint32_t seen, std::uint64_t nap_us) {
    (void)ostra_futex_wait_timed(&w.generation, seen, nap_us);
}
