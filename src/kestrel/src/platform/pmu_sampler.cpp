#include "kxn/pmu_sampler.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "host/cpu.h"
#include "kxn/graph_core.h"
#include "kxn/log.h"

namespace {
constexpr const char *kFile = "pmu_sampler";
} // namespace

PmuSampler::PmuSampler(kxn::GraphCore *graph, std::uint32_t period) : period_(period), graph_(graph) {
    nn_barrier_init(&start_barrier_, 2);
}

PmuSampler::~PmuSampler() {
    stop();
}

bool PmuSampler::add_event(int event, int counter) {
    if (events_.size() >= kMaxEvents) {
        NN_LOG_ERROR("%s:16::ERROR:Exceeded maximum allowed number of PMU events (%d)\n", kFile,
                     static_cast<int>(kMaxEvents));
        return false;
    }
    events_.push_back({event, counter});
    return true;
}

void PmuSampler::set_num_samples(unsigned n) {
    num_samples_ = n;
    const std::uint64_t words = (std::uint64_t{events_.size()} + 1) * n;
    try {
        samples_.reserve(static_cast<std::size_t>(words));
    } catch (const std::exception &) {
        // A count beyond memory: the run then grows the array as it goes and ends where memory does.
    }
}

void PmuSampler::start() {
    // A second thread on this object would share its words and its stack with the first, and the first
    // would never be joined.
    stop();
    if (events_.empty()) return;

    stop_.store(false, std::memory_order_release);
    thread_id_ = 0;
    owner_at_barrier_ = false;

    OstraThreadAttr attr;
    ostra_thread_attr_init(&attr);
    ostra_thread_attr_set_stack(&attr, stack_, kStackSize);
    OstraThread id = 0;
    if (nn_os_thread_create(&id, &attr, sampler_thread, this) != 0) {
        // thread_id_ stays 0, so the executing thread does not wait for a partner that never comes.
        NN_LOG_ERROR("%s:51::ERROR:Unable to start the PMU sampler thread.\n", kFile);
        return;
    }
    thread_id_ = id;
}

void PmuSampler::stop() {
    if (thread_id_ == 0) return;
    stop_.store(true, std::memory_order_release);
    if (!owner_at_barrier_) {
        // The execution never reached the start: the thread waits there for it, so give its half.
        owner_at_barrier_ = true;
        nn_barrier_wait(&start_barrier_);
    }
    (void)ostra_thread_join(thread_id_, nullptr);
    thread_id_ = 0;
}

void PmuSampler::barrier_wait() {
    if (thread_id_ == 0 || owner_at_barrier_) return;
    owner_at_barrier_ = true;
    nn_barrier_wait(&start_barrier_);
}

void PmuSampler::get_samples(std::uint32_t *dst, std::size_t n) const {
    const std::size_t count = std::min(n, samples_.size());
    if (count != 0) std::memcpy(dst, samples_.data(), count * sizeof(std::uint32_t));
}

void PmuSampler::sampler_thread(void *arg) {
    static_cast<PmuSampler *>(arg)->run();
}

void PmuSampler::run() {
    (void)nn_os_set_current_thread_priority(kThreadPriority);
    NN_LOG(3, "%s:69:Sampler started\n", kFile);

    const std::uint64_t period = period_;
    kxn::GraphCore *const graph = graph_;
    const std::uint32_t n = num_samples_;
    const std::uint64_t t0 = ostra_get_pcycles();
    samples_.clear();

    nn_barrier_wait(&start_barrier_);

    try {
        if (!stop_requested() && n != 0) {
            for (std::uint32_t k = 1;; ++k) {
                // In 64 bits: the cycle words wrap at 2^32, the deadlines must not.
                const std::uint64_t deadline = t0 + std::uint64_t{k} * period;
                std::uint64_t now;
                while ((now = ostra_get_pcycles()) < deadline)
                    host::cpu_relax();
                samples_.push_back(static_cast<std::uint32_t>(now));
                for (const Event &e : events_) {
                    const std::uint64_t value =
                        graph->get_perfinfo_event(static_cast<std::uint32_t>(e.event), e.counter, false);
                    samples_.push_back(static_cast<std::uint32_t>(value));
                }
                if (stop_requested() || k == n) break;
            }
        }
    } catch (const std::bad_alloc &) {
        // Out of memory for more words: keep the whole samples taken so far.
        const std::size_t group = events_.size() + 1;
        samples_.resize(samples_.size() - samples_.size() % group);
    }

    NN_LOG(3, "%s:109:Sampler stopped (%zu items)\n", kFile, samples_.size());
}
