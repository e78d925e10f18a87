// The platform timer on the cycle counter. A line maps counts to nanoseconds of CLOCK_MONOTONIC; readers take
// it through a two-copy sequence latch (a reader never waits for the writer: while one copy is rewritten the
// other is read), so a read costs a counter read, two loads of the sequence word and one multiply.
//
// The first reader draws the first line from two clock readings a fraction of a millisecond apart (readers
// that come meanwhile wait for it). Every span the line is re-anchored: the new one starts where
// the old one stands (plus a nanosecond, so that a reader still on the old copy cannot get ahead of the new one) and
// its slope is chosen to meet the clock at the end of the span, so the timer follows the clock's rate, including its
// slews, and never steps.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "host/cpu.h"
#include "host/ostra.h"
#include "host/timer.h"
#include "internal.h"

namespace {

constexpr std::uint64_t kQuickCalibrateNs = 200'000; // the first line's base, paid once by the first reader
constexpr std::uint64_t kSpanNs = 1ull << 26;        // about 67 ms between anchors

struct Copy {
    std::atomic<std::uint64_t> c0{0}, ns0{0}, mult{0}, span{0}; // mult: ns per count, 32.32; 0: no line yet
};

struct Line {
    std::uint64_t c0, ns0, mult, span;
};

struct Clock {
    std::atomic<std::uint32_t> seq{0};
    Copy copies[2];
    std::mutex update; // writers only
    std::uint64_t first_c = 0, first_ns = 0;
};

Clock g_clock;

Line read_line() {
    for (;;) {
        const std::uint32_t s = g_clock.seq.load(std::memory_order_acquire);
        const Copy &c = g_clock.copies[s & 1];
        const Line l{c.c0.load(std::memory_order_relaxed), c.ns0.load(std::memory_order_relaxed),
                     c.mult.load(std::memory_order_relaxed), c.span.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (g_clock.seq.load(std::memory_order_relaxed) == s) return l;
    }
}

void store_copy(Copy &c, const Line &l) {
    c.c0.store(l.c0, std::memory_order_relaxed);
    c.ns0.store(l.ns0, std::memory_order_relaxed);
    c.mult.store(l.mult, std::memory_order_relaxed);
    c.span.store(l.span, std::memory_order_relaxed);
}

// Caller holds the update mutex.
void publish(const Line &l) {
    // Readers move to copy 1 while copy 0 is written, then back to copy 0 while copy 1 is.
    std::uint32_t s = g_clock.seq.load(std::memory_order_relaxed);
    for (int k = 0; k < 2; ++k) {
        g_clock.seq.store(++s, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        store_copy(g_clock.copies[(s & 1) ^ 1], l);
        std::atomic_thread_fence(std::memory_order_release);
    }
}

std::uint64_t along(const Line &l, std::uint64_t c) {
    if (c >= l.c0) return l.ns0 + static_cast<std::uint64_t>((static_cast<unsigned __int128>(c - l.c0) * l.mult) >> 32);
    const auto back = static_cast<std::uint64_t>((static_cast<unsigned __int128>(l.c0 - c) * l.mult) >> 32);
    return back < l.ns0 ? l.ns0 - back : 0;
}

// A clock reading and the count at that moment: of a few tries, the one whose counter reads lie closest
// together, so that a preemption between the reads does not skew the pair.
struct Pair {
    std::uint64_t c, ns;
};
Pair read_pair() {
    Pair best{0, 0};
    std::uint64_t best_gap = ~0ull;
    for (int k = 0; k < 4; ++k) {
        const std::uint64_t a = host::cycles_ordered();
        const std::uint64_t ns = host::detail::monotonic_ns();
        const std::uint64_t b = host::cycles_ordered();
        if (b - a < best_gap) {
            best_gap = b - a;
            best = Pair{a + (b - a) / 2, ns};
        }
    }
    return best;
}

// ns per count, 32.32, of a stretch of `ns` nanoseconds over `counts` counts.
std::uint64_t rate(std::uint64_t ns, std::uint64_t counts) {
    if (counts == 0) return 0;
    const unsigned __int128 r = (static_cast<unsigned __int128>(ns) << 32) / counts;
    return r > ~0ull ? ~0ull : static_cast<std::uint64_t>(r);
}

std::uint64_t counts_for(std::uint64_t ns, std::uint64_t mult) {
    const unsigned __int128 n = (static_cast<unsigned __int128>(ns) << 32) / (mult != 0 ? mult : 1);
    return n > ~0ull ? ~0ull : (n == 0 ? 1 : static_cast<std::uint64_t>(n));
}

// The first line, drawn by the first reader: two clock readings kQuickCalibrateNs apart give a rate good to a
// few hundred ppm, which the anchors then correct (each aims at the clock, measuring the rate from this base).
// Readers that come meanwhile wait for it, so that every reader maps its own count through a line: answering
// with the clock instead would give a count read earlier a later time.
Line first_line() {
    const std::lock_guard<std::mutex> lock(g_clock.update);
    const Line l = read_line();
    if (l.mult != 0) return l;
    const Pair a = read_pair();
    Pair b = a;
    while (b.ns - a.ns < kQuickCalibrateNs || b.c <= a.c)
        b = read_pair();
    g_clock.first_c = a.c;
    g_clock.first_ns = a.ns;
    const std::uint64_t m = rate(b.ns - a.ns, b.c - a.c);
    const Line first{b.c, b.ns, m != 0 ? m : 1, counts_for(kSpanNs, m != 0 ? m : 1)};
    publish(first);
    return first;
}

// The line's span has passed: a new anchor aimed at where the clock will stand at the end of the next span.
void reanchor(std::uint64_t due_c0) {
    const std::unique_lock<std::mutex> lock(g_clock.update, std::try_to_lock);
    if (!lock.owns_lock()) return; // another thread is at it; the old line serves meanwhile
    const Line old = read_line();
    if (old.c0 != due_c0) return;
    const Pair p = read_pair();
    if (p.c <= old.c0 || p.c <= g_clock.first_c) return;
    const std::uint64_t r = rate(p.ns - g_clock.first_ns, p.c - g_clock.first_c);
    if (r == 0) return;
    const std::uint64_t span = counts_for(kSpanNs, r);
    const std::uint64_t start = along(old, p.c) + 1;
    const __int128 target = static_cast<__int128>(p.ns) + kSpanNs;
    __int128 m =
        ((target - static_cast<__int128>(start)) * (static_cast<__int128>(1) << 32)) / static_cast<__int128>(span);
    const __int128 lo = r / 2, hi = static_cast<__int128>(r) * 2;
    m = m < lo ? lo : (m > hi ? hi : m);
    publish(Line{p.c, start, static_cast<std::uint64_t>(m), span});
}

std::uint64_t ticks_of(std::uint64_t ns) {
    // 19.2 MHz: 192 ticks per 10 microseconds, floor(ns * 12 / 625). A whole second holds a whole number of
    // ticks, so the product needs no split per second until it would overflow (after some 48 years).
    constexpr std::uint64_t kWhole = ~0ull / 12;
    if (__builtin_expect(ns <= kWhole, 1)) return ns * 12u / 625u;
    return ns / 1000000000u * 19200000u + ns % 1000000000u * 192u / 10000u;
}

// The line that maps cycle_count, drawn or re-anchored first where it is due.
Line line_for(std::uint64_t cycle_count) {
    Line l = read_line();
    if (__builtin_expect(l.mult == 0, 0)) l = first_line();
    if (__builtin_expect(cycle_count - l.c0 >= l.span && cycle_count >= l.c0, 0)) {
        reanchor(l.c0);
        l = read_line();
    }
    return l;
}

} // namespace

namespace host {

std::uint64_t timer_ns_at(std::uint64_t cycle_count) {
    return along(line_for(cycle_count), cycle_count);
}

std::uint64_t timer_ticks_at(std::uint64_t cycle_count) {
    return ticks_of(timer_ns_at(cycle_count));
}

void timer_ticks_at(const std::uint64_t *counts, std::uint64_t *ticks, std::size_t n) {
    if (n == 0) return;
    std::uint64_t latest = counts[0];
    for (std::size_t i = 1; i < n; ++i)
        latest = counts[i] > latest ? counts[i] : latest;
    const Line l = line_for(latest);
    for (std::size_t i = 0; i < n; ++i)
        ticks[i] = ticks_of(along(l, counts[i]));
}

} // namespace host

std::uint64_t ostra_timer_get_ticks() {
    return host::timer_ticks_at(host::cycles_ordered());
}
