// The executors of compiled run lists: per entry one wait-word test, the call, a cycle read, the profile
// record (cycles and packets) while its buffer has room and the signal. Nothing on this path allocates, locks or logs.

#include <cstdint>

#include "host/cpu.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/graph_exec.h"
#include "kxn/wake_word.h"

namespace kxn {

namespace {

inline std::uint64_t cycles() {
    return host::cycles();
}

inline std::uint32_t load_acquire(const std::uint32_t *w) {
    return __atomic_load_n(w, __ATOMIC_ACQUIRE);
}

inline std::uint32_t load_seq(const std::uint32_t *w) {
    return __atomic_load_n(w, __ATOMIC_SEQ_CST);
}

// Executors run without a graph only in benchmarks and tests of the loops themselves: nobody wakes their
// sleeps, which end by their bound.
WakeWord g_graphless_wake;

inline WakeWord &wake_of(Graph *graph) {
    return graph != nullptr ? graph->checkpoint_wake : g_graphless_wake;
}

// A checkpoint completed by this thread: a sleeper of the graph may be waiting for it. True when one was woken.
inline bool wake_checkpoint_sleepers(Graph *graph) {
    return graph != nullptr && wake_sleepers(graph->checkpoint_wake);
}

// Waits until *word reads 0; false when *stop became non-zero first. The waiter polls, pausing between looks,
// for as long as an idle vector worker polls for work, and then sleeps, so that the thread that completes the
// word gets the core also where threads outnumber cores. A checkpoint inside a run typically completes within
// a few steps' time: a sleep there would add a wake-up, several microseconds on a loaded host, to the run.
__attribute__((noinline)) bool wait_for_zero(Graph *graph, const std::uint32_t *word, const std::uint32_t *stop) {
    bool stopped = false;
    const auto ready = [&] {
        if (load_seq(stop) != 0) {
            stopped = true;
            return true;
        }
        return load_seq(word) == 0;
    };
    if (!KestrelEnvImpl::poll_while_idle(ready)) wait_until(wake_of(graph), ready);
    return !stopped;
}

// The packet words come from the cycle readings: on the host the packet counter is a function of the cycle
// counter, so a second pair of counter reads per entry would only cost time.
inline Event make_event(std::uint64_t c0, std::uint32_t tag, std::uint64_t c1, const Executable::ExecType *e) {
    return Event{static_cast<std::uint32_t>(c0),
                 tag,
                 static_cast<std::uint32_t>(c1),
                 reinterpret_cast<std::uintptr_t>(e),
                 static_cast<std::uint32_t>(host::packets_at(c0)),
                 static_cast<std::uint32_t>(host::packets_at(c1))};
}

// A background entry completes its share of a checkpoint; the last share wakes the graph's sleepers.
inline void signal_bkgrnd(Graph *graph, std::uint32_t *signal) {
    if (signal != nullptr && __atomic_sub_fetch(signal, 1u, __ATOMIC_SEQ_CST) == 0) wake_checkpoint_sleepers(graph);
}

} // namespace

int continue_execution_fast(Graph *graph, OpTraceBuffer &buffer, const Executable::ExecType *entries,
                            std::uint32_t count, std::uint32_t *next, const std::uint32_t *stop, std::uint64_t *waited,
                            std::uint32_t tag) {
    std::uint64_t end = 0;
    return continue_execution_fast_from(graph, buffer, entries, count, next, stop, waited, tag, cycles(), &end);
}

int continue_execution_fast_from(Graph *graph, OpTraceBuffer &buffer, const Executable::ExecType *entries,
                                 std::uint32_t count, std::uint32_t *next, const std::uint32_t *stop,
                                 std::uint64_t *waited, std::uint32_t tag, std::uint64_t start, std::uint64_t *end) {
    std::uint32_t i = *next;
    Event *rec = buffer.first;
    Event *const rec_end = buffer.end;
    std::uint64_t wait_total = 0;
    int r = 0;
    // An entry starts where the one before it ended: between them lie only its record, its signal and the
    // loop's test, so one counter read serves both moments. A signal that wakes a sleeper makes a system
    // call: after one the next start is read again.
    std::uint64_t c0 = start;
    // A checkpoint word that no other thread reads needs neither the store's ordering against a sleeper's
    // count nor the look at that count: a plain store completes it.
    const bool local = graph != nullptr && graph->run_lists.main_signals_local != 0 &&
                       entries == graph->run_lists.lists[GraphData::kMainList].entries;
    for (;;) {
        const Executable::ExecType *e = entries + i;
        __builtin_prefetch(e + 3);
        const std::uint32_t *w = e->wait_word;
        if (w != nullptr && __builtin_expect(load_acquire(w) != 0, 0)) {
            if (!wait_for_zero(graph, w, stop)) {
                r = 0;
                break;
            }
            const std::uint64_t c = cycles();
            wait_total += c - c0;
            c0 = c;
        }
        r = e->func(e->data, graph, 1);
        const std::uint64_t c1 = cycles();
        if (rec < rec_end) *rec++ = make_event(c0, tag, c1, e);
        c0 = c1;
        if (e->signal_word != nullptr) {
            if (local) {
                __atomic_store_n(e->signal_word, 0u, __ATOMIC_RELEASE);
            } else {
                __atomic_store_n(e->signal_word, 0u, __ATOMIC_SEQ_CST);
                if (wake_checkpoint_sleepers(graph)) c0 = cycles();
            }
        }
        ++i;
        if (i >= count || r != 0 || load_acquire(stop) != 0) break;
    }
    *next = i;
    *waited += wait_total;
    *end = c0;
    return r;
}

int continue_execution_bkgrnd_thread(Graph *graph, OpTraceBuffer &buffer, const Executable::ExecType *entries,
                                     std::uint32_t count, std::uint32_t *next, const std::uint32_t *stop,
                                     std::uint32_t tag) {
    Event *const records = buffer.first;
    const std::size_t n_records = buffer.size();
    for (;;) {
        std::uint32_t i = __atomic_load_n(next, __ATOMIC_ACQUIRE);
        if (i >= count) return 0;
        const Executable::ExecType *e = entries + i;
        const std::uint32_t *w = e->wait_word;
        if (w != nullptr && load_acquire(w) != 0 && !wait_for_zero(graph, w, stop)) return 0; // left unclaimed
        if (!__atomic_compare_exchange_n(next, &i, i + 1, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) continue;
        const std::uint64_t c0 = cycles();
        const int r = e->func(e->data, graph, 1);
        __builtin_prefetch(e + 3);
        const std::uint64_t c1 = cycles();
        if (i < n_records) records[i] = make_event(c0, tag, c1, e);
        signal_bkgrnd(graph, e->signal_word);
        if (r != 0 || load_acquire(stop) != 0) return r;
    }
}

namespace {

// Claims entry i of a list when it is ready and runs it; false when the claim did not happen.
inline bool try_run_one(Graph *graph, OpTraceBuffer &buffer, const Executable::ExecType *entries, std::uint32_t count,
                        std::uint32_t *next, std::uint32_t tag, int &last) {
    std::uint32_t i = __atomic_load_n(next, __ATOMIC_ACQUIRE);
    if (i >= count) return false;
    const Executable::ExecType *e = entries + i;
    if (e->wait_word != nullptr && load_acquire(e->wait_word) != 0) return false;
    if (!__atomic_compare_exchange_n(next, &i, i + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return false;
    const std::uint64_t c0 = cycles();
    last = e->func(e->data, graph, 1);
    const std::uint64_t c1 = cycles();
    if (buffer.first != nullptr && i < buffer.size()) buffer.first[i] = make_event(c0, tag, c1, e);
    signal_bkgrnd(graph, e->signal_word);
    return true;
}

// Entry *next of a list exists and may be claimed now.
inline bool entry_ready(const Executable::ExecType *entries, std::uint32_t count, const std::uint32_t *next) {
    const std::uint32_t i = load_seq(next);
    if (i >= count) return false;
    const std::uint32_t *w = entries[i].wait_word;
    return w == nullptr || load_seq(w) == 0;
}

} // namespace

int continue_execution_bkgrnd_thread_dual(Graph *graph_a, OpTraceBuffer &buffer_a,
                                          const Executable::ExecType *entries_a, std::uint32_t count_a,
                                          std::uint32_t *next_a, Graph *graph_b, OpTraceBuffer &buffer_b,
                                          const Executable::ExecType *entries_b, std::uint32_t count_b,
                                          std::uint32_t *next_b, const std::uint32_t *stop, std::uint32_t tag) {
    int last = 0;
    const auto exhausted = [&] { return load_seq(next_a) >= count_a && load_seq(next_b) >= count_b; };
    while (load_acquire(stop) == 0) {
        const bool ran_a = try_run_one(graph_a, buffer_a, entries_a, count_a, next_a, tag, last);
        const bool ran_b = try_run_one(graph_b, buffer_b, entries_b, count_b, next_b, tag, last);
        if (exhausted()) break;
        // Sleeps on the first graph's word: a checkpoint of the second one is seen by the sleep's bound.
        if (!ran_a && !ran_b)
            wait_until(wake_of(graph_a), [&] {
                return load_seq(stop) != 0 || entry_ready(entries_a, count_a, next_a) ||
                       entry_ready(entries_b, count_b, next_b) || exhausted();
            });
    }
    return last;
}

} // namespace kxn
