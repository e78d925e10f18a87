#ifndef KXN_WAKE_WORD_H
#define KXN_WAKE_WORD_H

// Waiting for words that other threads change, without taking the core they may need.
//
// A waiter spins for a short while and then sleeps on a wake word's futex until the condition it tests
// holds. A thread that changes a tested word does so with a sequentially consistent store or
// read-modify-write and then calls wake_sleepers: while nobody sleeps that costs one load. The sleeper
// counts itself in before it tests its condition a last time, so either the changer sees the count or the
// sleeper sees the change. Sleeps are bounded: a change made by code that does not wake (a test, another
// graph's stop) is seen within kWakeWordNapMicros.

#include <atomic>
#include <cstdint>

#include "host/cpu.h"

namespace kxn {

struct WakeWord {
    std::uint32_t generation = 0; // the futex word: moves on at each wake that finds sleepers
    std::uint32_t sleepers = 0;
};

// The longest sleep before a waiter tests its condition again.
inline constexpr std::uint64_t kWakeWordNapMicros = 2000;
// About how long a waiter spins before it sleeps, in cycle-counter ticks (a few microseconds).
inline constexpr std::uint64_t kWakeWordSpinTicks = 8192;

void wake_sleepers_slow(WakeWord &w);

// True when there were sleepers to wake (a system call was made).
inline bool wake_sleepers(WakeWord &w) {
    if (std::atomic_ref<std::uint32_t>(w.sleepers).load(std::memory_order_seq_cst) == 0) return false;
    wake_sleepers_slow(w);
    return true;
}

// One sleep on w: returns when woken, after nap_us, or at once when a wake came after `seen` was read.
void wake_word_sleep(WakeWord &w, std::uint32_t seen, std::uint64_t nap_us);

// Returns once ready() holds. ready() is tested with sequentially consistent loads of the words it reads.
// Each sleep lasts at most nap_us.
template <class Ready> void wait_until(WakeWord &w, Ready ready, std::uint64_t nap_us = kWakeWordNapMicros) {
    if (ready()) return;
    const std::uint64_t spin_end = host::cycles() + kWakeWordSpinTicks;
    do {
        host::cpu_relax();
        if (ready()) return;
    } while (host::cycles() < spin_end);
    std::atomic_ref<std::uint32_t> sleepers(w.sleepers);
    std::atomic_ref<std::uint32_t> generation(w.generation);
    for (;;) {
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        const std::uint32_t seen = generation.load(std::memory_order_seq_cst);
        if (ready()) {
            sleepers.fetch_sub(1, std::memory_order_seq_cst);
            return;
        }
        wake_word_sleep(w, seen, nap_us);
        sleepers.fetch_sub(1, std::memory_order_seq_cst);
        if (ready()) return;
    }
}

} // namespace kxn

#endif
