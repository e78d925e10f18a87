#ifndef KXN_PMU_SAMPLER_H
#define KXN_PMU_SAMPLER_H

// Samples performance counters at a fixed period while a graph executes.
//
// The sampler thread and the executing thread meet at a two-party barrier; from there the thread takes
// one sample per period: the low word of the cycle counter, then the graph's value of each (event,
// counter) pair. The executing thread gives its half of the start through barrier_wait(), never through
// the barrier itself: the sampler keeps track of whether that half was given, so that stop() can give it
// instead when the execution never got there, and a sampler whose thread did not start is not waited for.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/ostra.h"
#include "kxn/os_sync.h"

namespace kxn {
class GraphCore;
}

class PmuSampler {
public:
    static constexpr unsigned kMaxEvents = 8;
    static constexpr std::size_t kStackSize = 8192;
    static constexpr int kThreadPriority = 209;

    struct Event {
        int event;
        int counter;
    };

    PmuSampler(kxn::GraphCore *graph, std::uint32_t period);
    PmuSampler(const PmuSampler &) = delete;
    PmuSampler &operator=(const PmuSampler &) = delete;
    // Stops and joins a running thread: it reads this object.
    ~PmuSampler();

    // False, with an error line, when kMaxEvents pairs are already held.
    bool add_event(int event, int counter);
    // Reserves room for n samples of the events held now, so that a run does not allocate.
    void set_num_samples(unsigned n);
    // Starts a run when at least one pair is held; a run still going is stopped and joined first.
    void start();
    // Ends the run after the current sample and joins the thread; nothing when no thread runs.
    void stop();
    // The executing thread's half of the start. Returns at once when no thread runs or the half was
    // already given in this run.
    void barrier_wait();
    // Copies min(n, collected words) words of the last run. Not while a thread runs.
    void get_samples(std::uint32_t *dst, std::size_t n) const;

    bool running() const { return thread_id_ != 0; }
    OstraThread thread_id() const { return thread_id_; }
    std::size_t num_words() const { return samples_.size(); }
    std::size_t num_events() const { return events_.size(); }

private:
    static void sampler_thread(void *arg);
    void run();
    bool stop_requested() const { return stop_.load(std::memory_order_acquire); }

    std::uint32_t period_;
    OstraThread thread_id_ = 0;
    // Handed to the OS as the thread's stack; the host gives its threads a larger stack of their own.
    alignas(16) unsigned char stack_[kStackSize];
    NnBarrier start_barrier_;
    std::atomic<bool> stop_{false};
    std::uint32_t num_samples_ = 0;
    std::vector<std::uint32_t> samples_;
    kxn::GraphCore *graph_;
    std::vector<Event> events_;
    // Only the owning thread reads and writes it.
    bool owner_at_barrier_ = false;
};

#endif
