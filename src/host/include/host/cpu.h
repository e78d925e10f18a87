#ifndef HOST_CPU_H
#define HOST_CPU_H

// The two processor hooks the engine's hot loops need: a cheap monotonic cycle count and a spin-wait hint.
// Both are inline: the executors read the counter twice per run-list entry.

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <chrono>
#endif

namespace host {

// A free-running count that only goes up on one core; x86 counts TSC ticks, AArch64 the virtual counter,
// anything else nanoseconds of the steady clock.
inline std::uint64_t cycles() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#elif defined(__aarch64__)
    std::uint64_t v;
    __asm__ __volatile__("mrs %0, cntvct_el0" : "=r"(v));
    return v;
#else
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
#endif
}

// The same count, read only once the instructions before it are done: what a clock read that other threads
// compare with needs (an unordered read may be taken ahead of the lock or load that orders it after theirs).
inline std::uint64_t cycles_ordered() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_lfence();
    return __rdtsc();
#elif defined(__aarch64__)
    std::uint64_t v;
    __asm__ __volatile__("isb\n\tmrs %0, cntvct_el0" : "=r"(v)::"memory");
    return v;
#else
    return cycles();
#endif
}

// The host's packet counter is a function of the cycle count (one packet per two cycles): the executors
// derive both words of a profile record from the one counter reading they take.
inline std::uint64_t packets_at(std::uint64_t cycle_count) {
    return cycle_count >> 1;
}
inline std::uint64_t packets() {
    return packets_at(cycles());
}

// Tells the core that this thread spins, so a sibling hyper-thread gets the pipeline meanwhile.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#else
    __asm__ __volatile__("" ::: "memory");
#endif
}

} // namespace host

#endif
