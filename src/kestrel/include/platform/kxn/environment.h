#ifndef KXN_ENVIRONMENT_H
#define KXN_ENVIRONMENT_H

// The execution environment: the process-level context in which graphs are restored and executed. It owns
// the background workers of the three unit groups (Vexa vector, Teml matrix, Sarn element-wise), each fed
// through a bounded pipe of work items, the configured thread counts, the multicore information, the
// environment-wide VTCM request and the cached VTCM operations with which graphs take turns on VTCM.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/cpu.h"
#include "host/ostra.h"
#include "kxn/os_sync.h"
#include "kxn/vtcm.h"
#include "kxn/wake_word.h"

namespace kxn {
class Executable;
class GraphCore;
} // namespace kxn

// A worker's call: fn(first argument, second argument, third), where third is the packed index word
// shifted right by one ((index << 16) | count) or 1 for an item that carries a completion record.
using NnWorkerFn = int (*)(void *first, void *second, std::uintptr_t third);

// Filled by a worker for an item that carries it: busy is set by the poster and cleared once the call has
// returned; result is 1 when the low byte of the call's result was non-zero.
struct NnCompletionRecord {
    std::uint32_t busy;
    std::uint32_t result;
};

namespace kxn {

// The worker threads the hardware allows, per group; filled once at start-up.
struct HwThreadMaxima {
    unsigned vexa = 0;
    unsigned teml = 0;
    unsigned sarn = 0;
};
HwThreadMaxima &hw_thread_maxima();

// The packed index word of a parallel post: bit 0 set, bits 1-16 the number of workers, bits 17-31 the
// index of the item.
constexpr std::uintptr_t pack_worker_index(unsigned index, unsigned count) {
    return (static_cast<std::uintptr_t>(index) << 17) | (static_cast<std::uintptr_t>(count & 0xFFFFu) << 1) | 1u;
}

inline constexpr unsigned kDefaultThreadCount = 1001; // selects the platform's maximum
inline constexpr std::uint16_t kDefaultWorkerPriority = 193;

} // namespace kxn

class KestrelNNEnv {
public:
    // A new environment, or null when its construction failed.
    static KestrelNNEnv *create(bool with_workers, unsigned priority);

    virtual ~KestrelNNEnv() = default;

    virtual unsigned get_max_vexa_threads() const = 0;
    virtual unsigned get_max_teml_threads() const = 0;
    virtual unsigned get_max_sarn_threads() const = 0;
    virtual unsigned get_num_vexa_threads() const = 0;
    virtual unsigned get_num_teml_threads() const = 0;
    virtual unsigned get_num_sarn_threads() const = 0;
    virtual bool set_num_vexa_threads(unsigned n) = 0;
    virtual bool set_num_teml_threads(unsigned n) = 0;
    virtual bool set_num_sarn_threads(unsigned n) = 0;
    // The thread counts as the C interface names them: Vexa, Teml and Sarn (element-wise) workers. A setter
    // answers false, having logged why, for a count it refuses; kxn::kDefaultThreadCount selects the maximum.
    bool set_vexa_threads(unsigned n) { return set_num_vexa_threads(n); }
    bool set_teml_threads(unsigned n) { return set_num_teml_threads(n); }
    bool set_sarn_threads(unsigned n) { return set_num_sarn_threads(n); }
    unsigned vexa_threads() const { return get_num_vexa_threads(); }
    unsigned teml_threads() const { return get_num_teml_threads(); }
    unsigned elt_threads() const { return get_num_sarn_threads(); }
    virtual void set_mc_info(bool enabled, std::uint32_t core_id, std::uint32_t num_cores, std::uint32_t extra) = 0;
    virtual bool is_mc_enabled() const = 0;
    virtual std::uint32_t get_core_id() const = 0;
    virtual std::uint32_t get_num_cores() const = 0;
    virtual std::uint32_t get_mc_extra() const = 0;
    virtual bool has_release_acquire() const = 0;
    virtual void run_on_vexa_worker(kxn::GraphCore *graph, kxn::Executable *op, NnCompletionRecord *record) = 0;
    virtual void post_vexa_item(std::uintptr_t first, std::uintptr_t fn, std::uintptr_t second,
                                std::uintptr_t tail) = 0;
    virtual unsigned run_on_remaining_vexa_workers(NnWorkerFn fn, void *arg) = 0;
    virtual void set_first_remaining_vexa_worker(unsigned index) = 0;
    virtual unsigned run_on_vexa_workers(NnWorkerFn fn, void *arg, unsigned first, unsigned count) = 0;
    virtual unsigned run_on_all_vexa_workers(NnWorkerFn fn, void *arg) = 0;
    virtual unsigned run_on_all_teml_workers(NnWorkerFn fn, void *arg) = 0;
    virtual unsigned run_on_all_sarn_workers(NnWorkerFn fn, void *arg) = 0;
    virtual void run_on_vexa_worker_and_wait(kxn::GraphCore *graph, kxn::Executable *op) = 0;
    // One piece of work split into shares: fn(arg, k) computes share k. It must not throw or wait for
    // anything.
    using ShareFn = void (*)(void *arg, std::uint32_t share);
    // Runs fn(arg, k) once for every k < shares and returns when all have returned: on the calling thread,
    // with the help of whichever of the environment's vector workers are idle (see KestrelEnvImpl).
    // The shares are cut into share_runs(shares) runs of consecutive shares, run j being
    // [share_run_start(shares, runs, j), share_run_start(shares, runs, j + 1)): the caller owns run 0 and the
    // same vector worker owns run j at every call, and takes it first whenever it is idle. Two calls whose
    // shares cover the same bytes run by run (a producer and its consumer) thus mostly find them in one core.
    // Runs differ by at most one share, the longer ones first: the caller starts its run at once, a worker
    // only once it has seen the offer.
    virtual void run_shares(std::uint32_t shares, ShareFn fn, void *arg) = 0;
    std::uint32_t share_runs(std::uint32_t shares) const {
        return shares == 0 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(share_threads(), shares));
    }
    static constexpr std::uint32_t share_run_start(std::uint32_t shares, std::uint32_t runs, std::uint32_t j) {
        return j * (shares / runs) + std::min(j, shares % runs);
    }
    // The threads run_shares may spread over at once: the caller and the vector workers it offers work to.
    virtual unsigned share_threads() const = 0;
    virtual nn_mutex &get_mutex() = 0;
    virtual std::shared_ptr<VtcmReq> make_vtcm_request(std::uint32_t total_size, std::uint32_t page_size,
                                                       bool multicore) = 0;
    virtual void adopt_vtcm_request(const VtcmWrapper &wrapper) = 0;
    virtual int vtcm_cached_acquire(kxn::GraphCore *graph, VtcmData *data) = 0;
    virtual int vtcm_cached_release(kxn::GraphCore *graph, VtcmData *data) = 0;
    virtual int vtcm_release_and_reacquire(kxn::GraphCore *graph, VtcmData *data) = 0;
    virtual kxn::GraphCore **get_active_graph_ref() = 0;
    virtual void set_active_graph(kxn::GraphCore *graph) = 0;
    virtual std::uint32_t *get_reserved_word_ref() = 0;
    virtual nn_mutex *get_worker_mutex() = 0;
    virtual std::uint32_t get_cached_context_id() const = 0;
    virtual std::uint32_t *get_yield_flag() = 0;
    // Where a thread waiting for a graph's background workers to finish sleeps; each worker wakes it as it
    // finishes. It lives in the environment, which outlives the workers, because the graph may be gone as
    // soon as its last worker has counted itself out.
    virtual kxn::WakeWord *get_worker_wake() = 0;
    // Work items queued for background workers (each starts one worker on a run list) since the start.
    virtual std::uint64_t get_worker_items_queued() const = 0;
    virtual std::size_t get_num_thread_ids() const = 0;
    virtual void get_thread_ids(std::uint32_t *ids) const = 0;
};

struct OfferBoard;

// One worker thread: its group's pipe, its thread and stack, its priority, and its hand-off.
struct WorkerSlot {
    nn_pipe *pipe = nullptr;
    OstraThread thread_id = 0; // 0 while not started
    std::unique_ptr<std::uint64_t[]> own_stack;
    void *stack_address = nullptr;
    std::uint32_t stack_size = 0; // 0 means kDefaultStackSize
    std::uint16_t priority = kxn::kDefaultWorkerPriority;
    // Its group's count of sleepers, which a poster reads before it looks for sleepers to wake (see
    // KestrelEnvImpl::anyone_asleep).
    kxn::WakeWord *wake = nullptr;

    // The direct hand-off. A poster that finds the worker idle claims it (kIdle -> kClaimed), writes the item
    // and marks it handed; the worker runs it next, unless an idle worker of the group that finds it still
    // handed takes it first (so an item never waits for a worker that is not running while another is idle).
    // Work that finds no idle worker waits in the group's pipe, which idle workers watch too. The word holds
    // the state in bits 0-1 and, above them, the number of claims: a taker's compare-exchange fails when the
    // item it copied was taken and another one handed in between. On its own cache line: idle workers poll it.
    enum Hand : std::uint32_t { kBusy = 0, kIdle = 1, kClaimed = 2, kHanded = 3 };
    static constexpr std::uint32_t hand_state(std::uint32_t word) { return word & 3u; }
    alignas(64) std::uint32_t hand = kBusy;
    std::atomic<std::uint32_t> asleep{0}; // 1 while it sleeps on its own word (or is about to)
    // The futex word the worker sleeps on, its own so that a post wakes only the workers it gives work to:
    // moves on at every wake.
    std::uint32_t own_wake = 0;
    std::atomic<std::uint32_t> woken{0}; // sleeps that a wake ended before their bound
    std::uintptr_t handed[4] = {};       // the item's words, moved with relaxed atomics: a taker may copy them
                                         // while a poster writes the next item, and then fails its claim
    WorkerSlot *peers = nullptr;         // the group's workers, this one among them
    unsigned num_peers = 0;
    // Items handed and not taken yet in the group: idle peers look at each other's hand words only while
    // there are any, so that a worker's word stays in its own cache.
    std::atomic<std::uint32_t> *group_handed = nullptr;
    OfferBoard *offers = nullptr; // the group's published offers, if it has them

    // The worker's own progress through the offers, on a line only it touches: the last generation whose
    // own item it has tried, the last one seen when it last looked at its peers' items, the last one it
    // found every item of taken, and the last one after which it made its claim word for the next one its
    // own.
    struct alignas(64) OfferProgress {
        std::uint64_t seen = 0;
        std::uint64_t looked = 0;
        std::uint64_t checked = 0;
        std::uint64_t primed = 0;
    } progress;

    static constexpr std::uint32_t kDefaultStackSize = 0x12000;
};

// Indexed items published to a group's idle workers at once. A poster writes one board line: the words of
// the items (item k carries the packed index (first + k, total)) and a generation; idle workers poll it,
// and item k belongs to whoever claims it first on its claim word, which is worker lead + k's: that worker
// tries it as soon as it sees the board, its idle peers take it over after a while, so nobody waits for a
// busy or sleeping worker while another is idle. Claim words live on their owners' lines, one per board, so
// a claim moves no line between cores when its owner makes it: posting costs the poster one line written,
// where handing each item to one worker in turn moved a line per worker.
//
// A claim word holds the last generation of its board whose item was claimed (or withdrawn); an item is
// free while its word is below the generation. The boards take turns; each post withdraws what is still
// free on the board the next post will write, so no item outlives its board: withdrawn items go to the
// group's pipe, or, for a board marked `withdraw` (run_shares' offers), are dropped.
struct OfferBoard {
    static constexpr unsigned kBoards = 4;
    static constexpr unsigned kMaxItems = 32; // larger posts go through the pipe
    struct alignas(64) Board {
        std::atomic<std::uint64_t> gen{0}; // 0: never written
        std::atomic<std::uintptr_t> first_word{0}, fn{0}, second_word{0};
        std::atomic<std::uint32_t> first{0}, total{0}, count{0}, lead{0}, withdraw{0};
    };
    struct alignas(64) Claim {
        std::atomic<std::uint64_t> gen{0};
    };
    Board board[kBoards];
    std::unique_ptr<Claim[]> claims;                   // kBoards x capacity: board b, worker w at b * capacity + w
    unsigned capacity = 0;                             // the group's workers
    alignas(64) std::atomic<std::uint32_t> posting{0}; // held by the poster writing a board
    std::uint64_t last_gen = 0;                        // the last generation written; under `posting`
    std::uint64_t withdrawn = 0;                       // every generation up to this one was withdrawn; under `posting`

    Claim &claim(std::uint64_t gen, unsigned worker) { return claims[(gen % kBoards) * capacity + worker]; }
};

// One run_shares call's work, as the vector workers see it. Offers are published on the offer board, taken
// only by idle workers, and name the slot; the slot is reused only once the call and every offer have let go
// of it (refs: a taken offer when its helper returns, one nobody took when a later post withdraws it), so a
// helper that starts after the last share was taken finds none left and returns.
//
// The shares are cut into one run of consecutive shares per participant (the caller is 0, the j-th offer's
// helper j). A participant takes its own run from the front, then helps the others by taking theirs from the
// back: a split that recurs over the same data then finds most of each participant's bytes in the cache of
// the core that last touched them, where shares taken in arrival order would move between cores on every
// call, and a participant that comes late or runs slower only loses the end of its run to the others (all
// but the last share once it has started: it is computing and takes that one next, bytes and all).
struct ShareSlot {
    static constexpr unsigned kMaxRuns = 9; // the caller and at most KestrelEnvImpl::kShareHelpers helpers
    // The call's words, read by every helper. Written only where they change, so that a split that recurs
    // with the same function, argument and count finds them still in its helpers' caches.
    KestrelNNEnv::ShareFn fn = nullptr;
    void *arg = nullptr;
    std::uint32_t count = 0;
    std::uint32_t runs = 0; // participants, each owning one run
    // Per run: the call the word belongs to (its top 8 bits), the shares taken from the run's front (bits
    // 0-27) and from its back (bits 28-55). A word of an earlier call reads as nothing taken, so the caller
    // never writes the runs' lines and each owner finds its own in its cache. On its own line: its owner
    // claims there at every share, its helpers only once it is theirs to take from.
    static constexpr unsigned kBackShift = 28, kCallShift = 56;
    static constexpr std::uint32_t kMaxRunLength = (1u << kBackShift) - 1;
    struct alignas(64) Run {
        std::atomic<std::uint64_t> taken{0};
    };
    Run run[kMaxRuns];
    alignas(64) std::atomic<std::uint32_t> done{0}; // shares returned
    std::atomic<std::uint32_t> refs{0};             // the call and its helpers still using the slot; 0: free
    std::uint32_t calls = 0;                        // the slot's calls, modulo 256 the tag of its run words
    kxn::WakeWord finished;                         // where the caller sleeps for the last shares
};

class KestrelEnvImpl final : public KestrelNNEnv {
public:
    static constexpr unsigned kPipeSlots = 128;
    // At most this many run_shares calls spread at once, each over at most kShareHelpers workers.
    static constexpr unsigned kShareSlots = 8;
    static constexpr unsigned kShareHelpers = 8;
    // An idle worker polls for work this long, pausing between looks, before it sleeps, so that
    // back-to-back splits find it awake; microseconds. It keeps its core meanwhile: a yield lets any
    // runnable thread of the machine have it for a whole time slice, which a split posted during that
    // slice would wait for.
    static constexpr unsigned kIdleSpinMicros = 64;
    // The same in ticks of the user timer (19.2 MHz).
    static constexpr std::uint64_t kIdleSpinTicks = std::uint64_t{kIdleSpinMicros} * 192 / 10;
    // Tests ready(), pausing between looks, for that long: true once it holds, false when the time is up first
    // (a waiter then sleeps on its wake word).
    template <class Ready> static bool poll_while_idle(Ready ready) {
        const std::uint64_t end = ostra_timer_get_ticks() + kIdleSpinTicks;
        for (unsigned k = 1; !ready(); ++k) {
            host::cpu_relax();
            if (k % 16 == 0 && ostra_timer_get_ticks() >= end) return false;
        }
        return true;
    }
    enum Group : unsigned { kVexa = 0, kTeml = 1, kSarn = 2 };

    KestrelEnvImpl(bool with_workers, unsigned priority);
    ~KestrelEnvImpl() override;
    KestrelEnvImpl(const KestrelEnvImpl &) = delete;
    KestrelEnvImpl &operator=(const KestrelEnvImpl &) = delete;

    unsigned get_max_vexa_threads() const override;
    unsigned get_max_teml_threads() const override;
    unsigned get_max_sarn_threads() const override;
    unsigned get_num_vexa_threads() const override { return thread_counts[kVexa]; }
    unsigned get_num_teml_threads() const override { return thread_counts[kTeml]; }
    unsigned get_num_sarn_threads() const override { return thread_counts[kSarn]; }
    bool set_num_vexa_threads(unsigned n) override;
    bool set_num_teml_threads(unsigned n) override;
    bool set_num_sarn_threads(unsigned n) override;
    void set_mc_info(bool enabled, std::uint32_t core_id, std::uint32_t num_cores, std::uint32_t extra) override;
    bool is_mc_enabled() const override { return mc_enabled != 0; }
    std::uint32_t get_core_id() const override { return core_id; }
    std::uint32_t get_num_cores() const override { return num_cores; }
    std::uint32_t get_mc_extra() const override { return mc_extra; }
    bool has_release_acquire() const override { return release_acquire_supported != 0; }
    void run_on_vexa_worker(kxn::GraphCore *graph, kxn::Executable *op, NnCompletionRecord *record) override;
    void post_vexa_item(std::uintptr_t first, std::uintptr_t fn, std::uintptr_t second, std::uintptr_t tail) override;
    unsigned run_on_remaining_vexa_workers(NnWorkerFn fn, void *arg) override;
    void set_first_remaining_vexa_worker(unsigned index) override { first_remaining_vexa = index; }
    unsigned run_on_vexa_workers(NnWorkerFn fn, void *arg, unsigned first, unsigned count) override;
    unsigned run_on_all_vexa_workers(NnWorkerFn fn, void *arg) override;
    unsigned run_on_all_teml_workers(NnWorkerFn fn, void *arg) override;
    unsigned run_on_all_sarn_workers(NnWorkerFn fn, void *arg) override;
    void run_on_vexa_worker_and_wait(kxn::GraphCore *graph, kxn::Executable *op) override;
    void run_shares(std::uint32_t shares, ShareFn fn, void *arg) override;
    unsigned share_threads() const override;
    nn_mutex &get_mutex() override { return env_mutex; }
    std::shared_ptr<VtcmReq> make_vtcm_request(std::uint32_t total_size, std::uint32_t page_size,
                                               bool multicore) override;
    void adopt_vtcm_request(const VtcmWrapper &wrapper) override;
    int vtcm_cached_acquire(kxn::GraphCore *graph, VtcmData *data) override;
    int vtcm_cached_release(kxn::GraphCore *graph, VtcmData *data) override;
    int vtcm_release_and_reacquire(kxn::GraphCore *graph, VtcmData *data) override;
    kxn::GraphCore **get_active_graph_ref() override { return &active_graph; }
    void set_active_graph(kxn::GraphCore *graph) override;
    std::uint32_t *get_reserved_word_ref() override { return &reserved_word; }
    nn_mutex *get_worker_mutex() override { return &worker_mutex; }
    std::uint32_t get_cached_context_id() const override;
    std::uint32_t *get_yield_flag() override { return &yield_request; }
    kxn::WakeWord *get_worker_wake() override { return &worker_wake; }
    std::uint64_t get_worker_items_queued() const override {
        return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t &>(worker_items_queued))
            .load(std::memory_order_relaxed);
    }
    std::size_t get_num_thread_ids() const override { return thread_ids.size(); }
    void get_thread_ids(std::uint32_t *ids) const override;

    // The stack sizes that make consecutive stacks start at different offsets modulo 2048.
    static std::uint32_t staggered_stack_size(std::uint32_t size, std::uint32_t residue);

    nn_mutex worker_mutex;
    nn_mutex env_mutex;
    std::uint32_t reserved_word = 0;
    std::uint32_t yield_request = 0;
    kxn::WakeWord worker_wake;
    std::uint64_t worker_items_queued = 0;
    std::uint32_t first_remaining_vexa = 0;
    std::uint32_t thread_counts[3] = {0, 0, 0};
    std::uint32_t threads_started = 0;
    std::uint32_t threads_started_per_group[3] = {0, 0, 0};
    std::uint16_t priority = kxn::kDefaultWorkerPriority;
    nn_pipe pipes[3];
    std::unique_ptr<NnPipeItem[]> pipe_arrays[3];
    std::unique_ptr<WorkerSlot[]> slots;
    std::uint32_t num_slots = 0;
    WorkerSlot *first_slot[3] = {nullptr, nullptr, nullptr};
    std::unique_ptr<unsigned char[]> stack_block;
    std::size_t stack_block_size = 0;
    kxn::WakeWord group_wake[3];
    OstraMutex mutex;
    OstraCond cond;
    VtcmData *cached_vtcm_data = nullptr;
    std::shared_ptr<VtcmReq> env_vtcm_request;
    kxn::GraphCore *active_graph = nullptr;
    std::vector<std::uint32_t> thread_ids;
    std::uint8_t mc_enabled = 0;
    std::uint32_t core_id = 0;
    std::uint32_t num_cores = 1;
    std::uint32_t mc_extra = 0;
    std::uint8_t release_acquire_supported = 0;
    ShareSlot share_slots[kShareSlots];
    OfferBoard offers; // the vector workers'
    struct alignas(64) HandedCount {
        std::atomic<std::uint32_t> n{0};
    };
    HandedCount handed_count[3]; // per group, see WorkerSlot::group_handed

private:
    // Hands each item to an idle worker of the group, the rest to its pipe, and wakes the sleepers that got
    // an item, and as many others as items went to the pipe.
    void post_items(Group group, const NnPipeItem *items, unsigned n);
    // After a post: whether any worker of the group sleeps, read so that a sleeper either is seen or sees the
    // post; then wake_workers wakes the sleeping workers [first, first + count) and up to `others` sleeping
    // workers outside them.
    bool anyone_asleep(Group group);
    void wake_workers(Group group, unsigned first, unsigned count, unsigned others);
    // Hands item to the first idle worker of the group from cursor on; false when none was idle.
    bool hand_to_idle(Group group, const NnPipeItem &item, unsigned &cursor);
    // Publishes `count` items {first_word, fn, second_word, packed (first + k, total)} to the vector
    // workers, item k first tried by worker lead + k (see OfferBoard). Without `reap`, the items left free
    // from OfferBoard::kBoards - 1 posts ago stay on their board until the poster calls reap_offers (or the
    // next post needs the board).
    void post_offer(std::uintptr_t first_word, std::uintptr_t fn, std::uintptr_t second_word, unsigned first,
                    unsigned total, unsigned count, unsigned lead, bool withdraw, bool reap = true);
    // Withdraws the oldest board's free items if it is OfferBoard::kBoards - 1 posts old, queueing them into
    // `queued` (their count returned). The caller holds `posting`.
    unsigned withdraw_stale(NnPipeItem *queued);
    // The same under the lock, and the withdrawn items to the pipe with the wake-up they need.
    void reap_offers();
    // Takes every item of generation `gen` still free: items to queue into `queued` (their count returned),
    // run_shares' offers dropped. The caller holds `posting`.
    unsigned withdraw_gen(std::uint64_t gen, NnPipeItem *queued);
    void lock_offers();
    void unlock_offers();
    unsigned post_indexed(Group group, NnWorkerFn fn, void *arg, unsigned first, unsigned count, unsigned total);
    void count_worker_items(unsigned n);
    void layout_stacks(unsigned n);
    void start_thread(WorkerSlot &slot, void (*entry)(void *));
    void stop_workers();
};

namespace kxn {

// The init worker thread: runs graph compile jobs in the background, in posting order.
class OSInitWorkerThread {
public:
    virtual ~OSInitWorkerThread() = default;
    virtual void post_compile(GraphCore *graph, int a, int b, int c) = 0;
    virtual void sync() = 0;
};

class OSInitWorkerThreadImpl final : public OSInitWorkerThread {
public:
    static constexpr unsigned kPipeSlots = 2048;

    OSInitWorkerThreadImpl();
    ~OSInitWorkerThreadImpl() override;
    OSInitWorkerThreadImpl(const OSInitWorkerThreadImpl &) = delete;
    OSInitWorkerThreadImpl &operator=(const OSInitWorkerThreadImpl &) = delete;

    void post_compile(GraphCore *graph, int a, int b, int c) override;
    void sync() override;
    void start();

    nn_pipe pipe;
    std::unique_ptr<NnPipeItem[]> pipe_array;
    WorkerSlot slot;
};

// The init worker, or null when the platform has no vector thread to spare.
OSInitWorkerThread *create_init_worker_thread();

} // namespace kxn

#endif
