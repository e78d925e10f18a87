#ifndef BENCH_COMMON_BENCH_CYCLES_H
#define BENCH_COMMON_BENCH_CYCLES_H

// The host's cycle counter against the steady clock from its construction: the counter's rate over a timed
// loop, which turns the differences of cycle words (an operator trace's, say) into microseconds.

#include <chrono>
#include <cstdint>

#include "host/cpu.h"

namespace bench {

class CycleRate {
public:
    CycleRate() : cycles_(host::cycles()), start_(std::chrono::steady_clock::now()) {}
    // Counter steps per microsecond since construction.
    double per_us() const {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
        return static_cast<double>(host::cycles() - cycles_) / static_cast<double>(ns.count()) * 1000.0;
    }

private:
    std::uint64_t cycles_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace bench

#endif
