#ifndef HOST_TIMER_H
#define HOST_TIMER_H

// The 19.2 MHz platform timer, read from the cycle counter (host/cpu.h) instead of the kernel's clock: a
// clock_gettime costs about three counter reads here, and an execution stamps several moments of its run
// record. The counter's rate is measured against CLOCK_MONOTONIC and the line from counter to time is
// re-anchored to that clock every fraction of a second, so the timer keeps the monotonic clock's rate and
// never runs backwards. ostra_timer_get_ticks() is timer_ticks_at(cycles_ordered()).

#include <cstddef>
#include <cstdint>

namespace host {

// The timer's value at a cycle count read on this machine (recently: the line is anchored near now). A
// caller that also records the cycle count of the same moment reads the counter once for both.
std::uint64_t timer_ticks_at(std::uint64_t cycle_count);

// The timer's values at n cycle counts read a moment ago, through one line: what a record of several
// moments costs once, when it is complete, instead of at each moment.
void timer_ticks_at(const std::uint64_t *counts, std::uint64_t *ticks, std::size_t n);

// Nanoseconds of the same line, at a cycle count.
std::uint64_t timer_ns_at(std::uint64_t cycle_count);

} // namespace host

#endif
