// The execution environment and the init worker thread.

#include "kxn/environment.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/cpu.h"
#include "host/ostra.h"
#include "kxn/executable.h"
#include "kxn/graph_core.h"
#include "kxn/log.h"
#include "kxn/op_failure.h"
#include "kxn/os_services.h"
#include "kxn/status.h"

namespace {

constexpr const char *kEnvFile = "kestrel_nn_env";
// A sleeping idle worker is woken by every post to its group; the bound only limits the cost of a wake that
// went astray.
constexpr std::uint64_t kIdleNapMicros = 1000000;

kxn::HwThreadMaxima read_hw_thread_maxima() {
    kxn::HwThreadMaxima m;
    os_get_thread_counts(&m.vexa, &m.teml, &m.sarn);
    return m;
}

// Written by this file's static initialiser, before any environment exists.
kxn::HwThreadMaxima g_hw_thread_maxima = read_hw_thread_maxima();

void finish_record(NnCompletionRecord *record, int result) {
    if (!record) return;
    record->result = (result & 0xFF) != 0 ? 1 : 0;
    std::atomic_ref<std::uint32_t>(record->busy).store(0, std::memory_order_release);
}

// The work-item rule: a tail with bit 0 set carries the packed index word, any other tail a completion
// record (or null).
// An item with a completion record (an operator run on a worker) that throws ends with kStatusException in
// its record, so that its waiter goes on and the worker keeps serving. Items without one are the graph's
// background lists, which catch for themselves, and spread shares, which never throw.
void run_item(const NnPipeItem &item) {
    auto fn = reinterpret_cast<NnWorkerFn>(item.w[1]);
    void *first = reinterpret_cast<void *>(item.w[0]);
    void *second = reinterpret_cast<void *>(item.w[2]);
    const std::uintptr_t tail = item.w[3];
    if (tail & 1u) {
        (void)fn(first, second, tail >> 1);
        return;
    }
    const int result = kxn::run_caught([&] { return fn(first, second, 1); });
    finish_record(reinterpret_cast<NnCompletionRecord *>(tail), result);
}

// Several environments live in one process, each with its own workers, and the vector units are shared
// among all of them: a worker holds a unit only while it runs an item, so an idle environment never keeps
// another one's workers waiting.
struct NoUnit {
    static void acquire() {}
    static void release() {}
};
struct VectorUnit {
    static void acquire() { (void)os_vector_acquire(); }
    static void release() { (void)os_vector_release(0); }
};
struct EltwiseUnit {
    static void acquire() {
        unsigned a = 0, b = 0;
        (void)os_eltwise_acquire(&a, &b);
    }
    static void release() { (void)os_eltwise_release(0, 0); }
};

bool holds_items(const nn_pipe &pipe) {
    return (pipe.items() & 0xFFFFu) != 0;
}

std::atomic_ref<std::uint32_t> hand_of(WorkerSlot &slot) {
    return std::atomic_ref<std::uint32_t>(slot.hand);
}

constexpr std::uint32_t with_state(std::uint32_t word, std::uint32_t state) {
    return (word & ~3u) | state;
}

NnPipeItem copy_handed(WorkerSlot &slot) {
    NnPipeItem item;
    for (int i = 0; i < 4; ++i)
        item.w[i] = std::atomic_ref<std::uintptr_t>(slot.handed[i]).load(std::memory_order_relaxed);
    return item;
}

// Takes the item handed to `from`, whose hand word read `seen` (handed), leaving `from` in `state`: busy when
// it is the worker's own item, idle when another worker takes it over. False when someone else took it first.
bool take_handed(WorkerSlot &from, std::uint32_t seen, std::uint32_t state, NnPipeItem &item) {
    const NnPipeItem copy = copy_handed(from);
    if (!hand_of(from).compare_exchange_strong(seen, with_state(seen, state), std::memory_order_seq_cst)) return false;
    from.group_handed->fetch_sub(1, std::memory_order_seq_cst);
    item = copy;
    return true;
}

// Whether an item handed to some worker of the group may still wait for it.
bool handed_items_wait(const WorkerSlot &slot) {
    return slot.group_handed->load(std::memory_order_seq_cst) != 0;
}

// An idle worker takes over an item handed to a group peer that has not started it. The worker marks itself
// busy first, so that nothing is handed to it meanwhile; false (and idle again) when there was none.
bool take_over(WorkerSlot &slot, std::uint32_t own, NnPipeItem &item) {
    for (unsigned k = 0; k < slot.num_peers; ++k) {
        WorkerSlot &peer = slot.peers[k];
        const std::uint32_t seen = hand_of(peer).load(std::memory_order_acquire);
        if (&peer == &slot || WorkerSlot::hand_state(seen) != WorkerSlot::kHanded) continue;
        if (!hand_of(slot).compare_exchange_strong(own, with_state(own, WorkerSlot::kBusy), std::memory_order_seq_cst))
            return false; // handed an item of its own meanwhile
        if (take_handed(peer, seen, WorkerSlot::kIdle, item)) return true;
        hand_of(slot).store(own, std::memory_order_seq_cst); // idle again, as it was
    }
    return false;
}

// An idle worker's next item, if any: the one handed to it, else one from the pipe, else (with `peers`) one
// handed to a peer that has not started it. Loads are sequentially consistent: a sleeper's last test and a
// poster's wake decision see each other's stores.
bool take_item(WorkerSlot &slot, NnPipeItem &item, bool peers = true) {
    for (unsigned spins = 0;; ++spins) {
        std::uint32_t h = hand_of(slot).load(std::memory_order_seq_cst);
        switch (WorkerSlot::hand_state(h)) {
        case WorkerSlot::kIdle:
            if (holds_items(*slot.pipe)) {
                // Busy before it takes from the pipe, so that nobody hands it an item meanwhile.
                if (!hand_of(slot).compare_exchange_strong(h, with_state(h, WorkerSlot::kBusy),
                                                           std::memory_order_seq_cst))
                    continue; // a poster claimed it first: its item comes next
                if (nn_pipe_try_recv(slot.pipe, &item)) return true;
                hand_of(slot).store(h, std::memory_order_seq_cst);
            }
            return peers && handed_items_wait(slot) && take_over(slot, h, item);
        case WorkerSlot::kHanded:
            if (take_handed(slot, h, WorkerSlot::kBusy, item)) return true;
            continue;              // taken over by a peer: idle again
        case WorkerSlot::kClaimed: // the poster is writing the item
            if (spins < 64)
                host::cpu_relax();
            else
                std::this_thread::yield();
            continue;
        default:
            return false; // not reached: an idle worker is never busy but by its own hand
        }
    }
}

bool peer_item_waits(WorkerSlot &slot) {
    if (!handed_items_wait(slot)) return false;
    for (unsigned k = 0; k < slot.num_peers; ++k)
        if (WorkerSlot::hand_state(hand_of(slot.peers[k]).load(std::memory_order_seq_cst)) == WorkerSlot::kHanded)
            return true;
    return false;
}

// --- published offers, as the workers see them (see OfferBoard) ---

struct Offer {
    std::uintptr_t first_word, fn, second_word;
    std::uint32_t first, total, count, lead;
    bool withdraw;
};

NnPipeItem offer_item(const Offer &o, unsigned k) {
    return NnPipeItem{{o.first_word, o.fn, o.second_word, kxn::pack_worker_index(o.first + k, o.total)}};
}

void write_offer(OfferBoard::Board &b, std::uint64_t gen, const Offer &o) {
    // Marked as being written first, and each word released after the mark: a reader that saw any new word
    // sees the generation change when it looks again.
    constexpr auto order = std::memory_order_release;
    b.gen.store(0, std::memory_order_relaxed);
    b.first_word.store(o.first_word, order);
    b.fn.store(o.fn, order);
    b.second_word.store(o.second_word, order);
    b.first.store(o.first, order);
    b.total.store(o.total, order);
    b.count.store(o.count, order);
    b.lead.store(o.lead, order);
    b.withdraw.store(o.withdraw ? 1u : 0u, order);
    b.gen.store(gen, std::memory_order_seq_cst);
}

Offer read_words(const OfferBoard::Board &b) {
    constexpr auto order = std::memory_order_acquire;
    return Offer{b.first_word.load(order), b.fn.load(order),    b.second_word.load(order), b.first.load(order),
                 b.total.load(order),      b.count.load(order), b.lead.load(order),        b.withdraw.load(order) != 0};
}

// The words of generation `gen` of board b, whose generation word read `gen`; false when the board was
// written again meanwhile (that generation was withdrawn before).
bool read_offer(const OfferBoard::Board &b, std::uint64_t gen, Offer &o) {
    o = read_words(b);
    return b.gen.load(std::memory_order_relaxed) == gen;
}

// Claims an item of generation `gen` on its claim word; false when someone claimed or withdrew it first.
bool claim_offer(OfferBoard::Claim &c, std::uint64_t gen) {
    std::uint64_t v = c.gen.load(std::memory_order_acquire);
    while (v < gen)
        if (c.gen.compare_exchange_weak(v, gen, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
    return false;
}

// An idle worker becomes busy before it claims a published item, so that nobody hands it one meanwhile;
// false when a poster got there first (its item comes next).
bool mark_busy(WorkerSlot &slot) {
    std::uint32_t h = hand_of(slot).load(std::memory_order_seq_cst);
    return WorkerSlot::hand_state(h) == WorkerSlot::kIdle &&
           hand_of(slot).compare_exchange_strong(h, with_state(h, WorkerSlot::kBusy), std::memory_order_seq_cst);
}

void mark_idle(WorkerSlot &slot) {
    hand_of(slot).store(with_state(hand_of(slot).load(std::memory_order_relaxed), WorkerSlot::kIdle),
                        std::memory_order_seq_cst);
}

unsigned worker_index(const WorkerSlot &slot) {
    return static_cast<unsigned>(&slot - slot.peers);
}

// Claims item k of `o` for the idle worker; false (and idle again) when it was taken first or the worker was
// handed an item meanwhile.
bool take_published(WorkerSlot &slot, OfferBoard::Claim &c, std::uint64_t gen, const Offer &o, unsigned k,
                    NnPipeItem &item) {
    if (!mark_busy(slot)) return false;
    if (claim_offer(c, gen)) {
        item = offer_item(o, k);
        return true;
    }
    mark_idle(slot);
    return false;
}

// An idle worker's next published item: its own item of every board it has not seen yet, in order; with
// `others`, any item still free on the boards it has seen (a peer busy or asleep).
bool take_offer(WorkerSlot &slot, NnPipeItem &item, bool others) {
    OfferBoard *ob = slot.offers;
    if (ob == nullptr) return false;
    WorkerSlot::OfferProgress &p = slot.progress;
    const unsigned me = worker_index(slot);
    for (;;) {
        const std::uint64_t next = p.seen + 1;
        const OfferBoard::Board &b = ob->board[next % OfferBoard::kBoards];
        const std::uint64_t gen = b.gen.load(std::memory_order_seq_cst);
        if (gen < next) break; // nothing new, or being written
        if (gen > next) {      // written again since: the generations up to its previous one were withdrawn
            p.seen = gen - OfferBoard::kBoards;
            continue;
        }
        Offer o;
        if (read_offer(b, gen, o) && me - o.lead < o.count) {
            if (take_published(slot, ob->claim(gen, me), gen, o, me - o.lead, item)) {
                p.seen = gen;
                return true;
            }
            if (WorkerSlot::hand_state(hand_of(slot).load(std::memory_order_relaxed)) != WorkerSlot::kIdle)
                return false; // handed an item: that one first, this board again after it
        }
        p.seen = gen;
    }
    if (!others) return false;
    // Only generations seen before the last look, so that each owner had that long to claim its item.
    const std::uint64_t upto = p.looked;
    p.looked = p.seen;
    const std::uint64_t oldest = p.seen >= OfferBoard::kBoards ? p.seen - OfferBoard::kBoards + 1 : 1;
    for (std::uint64_t gen = std::max(p.checked + 1, oldest); gen <= upto; ++gen) {
        const OfferBoard::Board &b = ob->board[gen % OfferBoard::kBoards];
        Offer o;
        if (b.gen.load(std::memory_order_seq_cst) == gen && read_offer(b, gen, o)) {
            for (unsigned k = 0; k < o.count; ++k) {
                OfferBoard::Claim &c = ob->claim(gen, o.lead + k);
                if (c.gen.load(std::memory_order_acquire) >= gen) continue;
                if (take_published(slot, c, gen, o, k, item)) return true;
                if (WorkerSlot::hand_state(hand_of(slot).load(std::memory_order_relaxed)) != WorkerSlot::kIdle)
                    return false;
            }
        }
        p.checked = gen;
    }
    return false;
}

// Published items the idle worker has not looked at yet.
bool offers_wait(const WorkerSlot &slot) {
    const OfferBoard *ob = slot.offers;
    if (ob == nullptr) return false;
    const WorkerSlot::OfferProgress &p = slot.progress;
    return p.checked < p.seen ||
           ob->board[(p.seen + 1) % OfferBoard::kBoards].gen.load(std::memory_order_seq_cst) > p.seen;
}

// Makes the worker's claim word for the next board its own while it is idle: the poster read it when it
// withdrew that board's last generation, and the claim would otherwise wait for the line to come back.
void prime_claim(WorkerSlot &slot) {
    WorkerSlot::OfferProgress &p = slot.progress;
    if (slot.offers == nullptr || p.primed == p.seen) return;
    slot.offers->claim(p.seen + 1, worker_index(slot)).gen.fetch_add(0, std::memory_order_relaxed);
    p.primed = p.seen;
}

// Waits, idle, for the worker's next item: polls for a while, pausing between looks, and then sleeps on its
// own word until a post that gives it work wakes it.
void next_item(WorkerSlot &slot, NnPipeItem &item) {
    if (nn_pipe_try_recv(slot.pipe, &item)) return;
    // Only this worker moves its word away from busy.
    hand_of(slot).store(with_state(hand_of(slot).load(std::memory_order_relaxed), WorkerSlot::kIdle),
                        std::memory_order_seq_cst);
    prime_claim(slot);
    const std::uint64_t spin_end = ostra_timer_get_ticks() + KestrelEnvImpl::kIdleSpinTicks;
    // Its own hand word and the next board at every turn, its peers' words only at every 16th: every poller
    // that holds a copy of a line makes the next write to it wait for the copies to go.
    for (unsigned k = 1;; ++k) {
        if (take_item(slot, item, k % 16 == 0) || take_offer(slot, item, k % 16 == 0)) return;
        if (k % 16 != 0) {
            host::cpu_relax();
            continue;
        }
        if (ostra_timer_get_ticks() >= spin_end) break;
    }
    std::atomic_ref<std::uint32_t> sleepers(slot.wake->sleepers);
    std::atomic_ref<std::uint32_t> own(slot.own_wake);
    for (;;) {
        // The flag before the count-in: a poster whose read of the count comes after the count-in sees the
        // flag (see KestrelEnvImpl::anyone_asleep).
        slot.asleep.store(1, std::memory_order_seq_cst);
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        const std::uint32_t seen = own.load(std::memory_order_seq_cst);
        const bool ready = WorkerSlot::hand_state(hand_of(slot).load(std::memory_order_seq_cst)) != WorkerSlot::kIdle ||
                           holds_items(*slot.pipe) || peer_item_waits(slot) || offers_wait(slot);
        if (!ready && ostra_futex_wait_timed(&slot.own_wake, seen, kIdleNapMicros) == 0)
            slot.woken.fetch_add(1, std::memory_order_relaxed);
        sleepers.fetch_sub(1, std::memory_order_seq_cst);
        slot.asleep.store(0, std::memory_order_relaxed);
        if (take_item(slot, item) || take_offer(slot, item, true)) return;
    }
}

// Wakes the worker if it sleeps (or is about to); false when it does not.
bool wake_slot(WorkerSlot &slot) {
    if (slot.asleep.load(std::memory_order_seq_cst) == 0) return false;
    // Moved on first: a sleeper that read the word before sleeps no more, one that reads it after sees the post.
    std::atomic_ref<std::uint32_t>(slot.own_wake).fetch_add(1, std::memory_order_seq_cst);
    ostra_futex_wake(&slot.own_wake, 1);
    return true;
}

template <typename Unit> void run_items(WorkerSlot *slot) {
    NnPipeItem item;
    for (;;) {
        next_item(*slot, item);
        if (item.w[1] == 0) return;
        Unit::acquire();
        run_item(item);
        Unit::release();
    }
}

void vexa_worker_main(void *arg) {
    run_items<VectorUnit>(static_cast<WorkerSlot *>(arg));
}

void teml_worker_main(void *arg) {
    run_items<NoUnit>(static_cast<WorkerSlot *>(arg));
}

void sarn_worker_main(void *arg) {
    run_items<EltwiseUnit>(static_cast<WorkerSlot *>(arg));
}

// Starts the slot's thread; throws when the OS refuses it.
void start_worker_thread(WorkerSlot &slot, void (*entry)(void *)) {
    if (slot.stack_size == 0) slot.stack_size = WorkerSlot::kDefaultStackSize;
    if (!slot.stack_address) {
        slot.own_stack.reset(new std::uint64_t[slot.stack_size / 8 + 1]());
        slot.stack_address = slot.own_stack.get();
    }
    OstraThreadAttr attr;
    ostra_thread_attr_init(&attr);
    ostra_thread_attr_set_stack(&attr, slot.stack_address, slot.stack_size);
    ostra_thread_attr_set_priority(&attr, slot.priority);
    const int ret = nn_os_thread_create(&slot.thread_id, &attr, entry, &slot);
    if (ret != 0) {
        slot.thread_id = 0;
        throw std::runtime_error("Error creating thread: " + std::to_string(ret));
    }
}

void send_items(nn_pipe *pipe, const NnPipeItem *items, unsigned n) {
    if (n > 0) nn_pipe_send_multi_fastpath(pipe, items, n);
}

} // namespace

static_assert(ShareSlot::kMaxRuns == KestrelEnvImpl::kShareHelpers + 1, "a run for the caller and each helper");

kxn::HwThreadMaxima &kxn::hw_thread_maxima() {
    return g_hw_thread_maxima;
}

KestrelNNEnv *KestrelNNEnv::create(bool with_workers, unsigned priority) {
    try {
        return new KestrelEnvImpl(with_workers, priority);
    } catch (const std::exception &) {
        return nullptr;
    }
}

std::uint32_t KestrelEnvImpl::staggered_stack_size(std::uint32_t size, std::uint32_t residue) {
    if (size == 0) size = WorkerSlot::kDefaultStackSize;
    return ((size + 2047u - residue) & ~2047u) + residue;
}

KestrelEnvImpl::KestrelEnvImpl(bool with_workers, unsigned requested_priority) {
    for (unsigned g = 0; g < 3; ++g) {
        pipe_arrays[g].reset(new NnPipeItem[kPipeSlots]());
        nn_pipe_init(&pipes[g], pipe_arrays[g].get(), kPipeSlots);
    }
    ostra_mutex_init(&mutex);
    ostra_cond_init(&cond);
    if (!with_workers) return;

    const kxn::HwThreadMaxima &hw = kxn::hw_thread_maxima();
    thread_counts[kVexa] = hw.vexa;
    thread_counts[kTeml] = hw.teml;
    thread_counts[kSarn] = hw.sarn;

    const std::uint16_t p = static_cast<std::uint16_t>(requested_priority);
    if (p != 0) {
        if (p >= 96 && p <= 253) {
            priority = static_cast<std::uint16_t>(p + 1);
        } else {
            NN_LOG(1,
                   "%s:455:WARNING:Specified priority %x is outside the acceptable range. Switching to default "
                   "priority\n",
                   kEnvFile, requested_priority);
        }
    }

    offers.capacity = hw.vexa;
    offers.claims.reset(new OfferBoard::Claim[OfferBoard::kBoards * hw.vexa]);
    const unsigned n = hw.vexa + hw.teml + hw.sarn;
    slots.reset(new WorkerSlot[n]);
    num_slots = n;
    const unsigned group_sizes[3] = {hw.vexa, hw.teml, hw.sarn};
    for (unsigned g = 0, i = 0; g < 3; ++g) {
        first_slot[g] = slots.get() + i;
        for (unsigned k = 0; k < group_sizes[g]; ++k, ++i) {
            slots[i].pipe = &pipes[g];
            slots[i].wake = &group_wake[g];
            slots[i].group_handed = &handed_count[g].n;
            slots[i].offers = g == kVexa ? &offers : nullptr;
            slots[i].peers = first_slot[g];
            slots[i].num_peers = group_sizes[g];
            slots[i].stack_size = WorkerSlot::kDefaultStackSize;
            slots[i].priority = kxn::kDefaultWorkerPriority;
        }
    }
    layout_stacks(n);
    thread_ids.reserve(n);
    NN_LOG(3, "%s:501:Num VEXA threads: %d, Num TEML threads: %d, Num SARN threads: %d\n", kEnvFile, hw.vexa, hw.teml,
           hw.sarn);

    void (*const entries[3])(void *) = {vexa_worker_main, teml_worker_main, sarn_worker_main};
    try {
        for (unsigned g = 0; g < 3; ++g) {
            for (unsigned k = 0; k < group_sizes[g]; ++k) {
                WorkerSlot &slot = first_slot[g][k];
                slot.priority = priority;
                start_thread(slot, entries[g]);
                thread_ids.push_back(static_cast<std::uint32_t>(slot.thread_id));
                ++threads_started;
                ++threads_started_per_group[g];
            }
        }
    } catch (...) {
        // The threads already running read pipes of this object: end and join them before it goes away.
        stop_workers();
        ostra_cond_destroy(&cond);
        ostra_mutex_destroy(&mutex);
        throw;
    }
}

KestrelEnvImpl::~KestrelEnvImpl() {
    stop_workers();
    slots.reset();
    stack_block.reset();
    env_vtcm_request.reset();
    ostra_cond_destroy(&cond);
    ostra_mutex_destroy(&mutex);
}

void KestrelEnvImpl::layout_stacks(unsigned n) {
    if (n == 0) return;
    const kxn::HwThreadMaxima &hw = kxn::hw_thread_maxima();
    const std::uint32_t residue = hw.vexa + hw.sarn > 4 ? 768 : 512;
    std::size_t total = 0;
    for (unsigned i = 0; i < n; ++i) {
        slots[i].stack_size = staggered_stack_size(slots[i].stack_size, residue);
        total += slots[i].stack_size;
    }
    stack_block_size = total + 24;
    stack_block.reset(new unsigned char[stack_block_size]);
    auto base = (reinterpret_cast<std::uintptr_t>(stack_block.get()) + 31u) & ~std::uintptr_t{31u};
    for (unsigned i = 0; i < n; ++i) {
        slots[i].stack_address = reinterpret_cast<void *>(base);
        base += slots[i].stack_size;
    }
}

void KestrelEnvImpl::start_thread(WorkerSlot &slot, void (*entry)(void *)) {
    start_worker_thread(slot, entry);
}

void KestrelEnvImpl::stop_workers() {
    // Through the pipes, behind every item already there; items handed to a worker run before it looks there,
    // and published ones still free go to the pipe first.
    if (offers.capacity != 0) {
        NnPipeItem queued[OfferBoard::kMaxItems];
        for (;;) {
            lock_offers();
            const bool more = offers.withdrawn < offers.last_gen;
            const unsigned n = more ? withdraw_gen(++offers.withdrawn, queued) : 0;
            unlock_offers();
            if (!more) break;
            send_items(&pipes[kVexa], queued, n);
        }
    }
    for (unsigned g = 0; g < 3; ++g) {
        const NnPipeItem stop{};
        const unsigned n = threads_started_per_group[g];
        for (unsigned k = 0; k < n; ++k)
            nn_pipe_send(&pipes[g], stop);
        if (anyone_asleep(static_cast<Group>(g))) wake_workers(static_cast<Group>(g), 0, n, 0);
    }
    for (unsigned i = 0; slots && i < num_slots; ++i) {
        if (slots[i].thread_id != 0) {
            int status = 0;
            (void)ostra_thread_join(slots[i].thread_id, &status);
            slots[i].thread_id = 0;
        }
        slots[i].own_stack.reset();
    }
    for (unsigned g = 0; g < 3; ++g)
        threads_started_per_group[g] = 0;
    threads_started = 0;
}

unsigned KestrelEnvImpl::get_max_vexa_threads() const {
    return kxn::hw_thread_maxima().vexa;
}
unsigned KestrelEnvImpl::get_max_teml_threads() const {
    return kxn::hw_thread_maxima().teml;
}
unsigned KestrelEnvImpl::get_max_sarn_threads() const {
    return kxn::hw_thread_maxima().sarn;
}

// Counts are bounded by the threads that were started as well as by the hardware: work posted for a count
// the started threads cannot serve would never run, and its poster would wait for ever.
bool KestrelEnvImpl::set_num_vexa_threads(unsigned n) {
    const unsigned max = kxn::hw_thread_maxima().vexa;
    if (max == 0) return true;
    const unsigned usable = std::min(max, threads_started_per_group[kVexa]);
    if (n == kxn::kDefaultThreadCount) {
        thread_counts[kVexa] = usable;
        return true;
    }
    if (n == 0 || n > usable) {
        NN_LOG_ERROR("%s:850::ERROR:Invalid number of VEXA thread config: %d. Must be less or equal to %d and greater "
                     "than 0.\n",
                     kEnvFile, n, (n == 0 || n > max) ? max : usable);
        return false;
    }
    thread_counts[kVexa] = n;
    return true;
}

bool KestrelEnvImpl::set_num_teml_threads(unsigned n) {
    const kxn::HwThreadMaxima &hw = kxn::hw_thread_maxima();
    if (hw.teml != 0) {
        const unsigned usable = std::min(hw.teml, threads_started_per_group[kTeml]);
        if (n == kxn::kDefaultThreadCount) {
            thread_counts[kTeml] = usable;
            return true;
        }
        if (n > usable) {
            NN_LOG_ERROR("%s:870::ERROR:Invalid number of TEML thread config: %d. Must be less or equal to %d\n",
                         kEnvFile, n, n > hw.teml ? hw.teml : usable);
            return false;
        }
        thread_counts[kTeml] = n;
        return true;
    }
    // Without Teml threads, Teml work runs on the Vexa workers.
    if (n == kxn::kDefaultThreadCount) n = 0;
    if (n > 1) {
        NN_LOG_ERROR("%s:881::ERROR:Invalid number of TEML thread config: %d. Maximum of 1 is allowed.\n", kEnvFile, n);
        return false;
    }
    const unsigned usable = std::min(hw.vexa, threads_started_per_group[kVexa]);
    if (thread_counts[kVexa] + n > usable) {
        NN_LOG_ERROR("%s:886::ERROR:Invalid number of TEML thread config: %d. Total threads must be less or equal to "
                     "%d\n",
                     kEnvFile, n, thread_counts[kVexa] + n > hw.vexa ? hw.vexa : usable);
        return false;
    }
    thread_counts[kTeml] = n;
    return true;
}

bool KestrelEnvImpl::set_num_sarn_threads(unsigned n) {
    const kxn::HwThreadMaxima &hw = kxn::hw_thread_maxima();
    const bool by_default = n == kxn::kDefaultThreadCount;
    if (by_default) n = hw.teml; // what the default has always selected; harmless, Sarn work needs a Sarn maximum
    if (n > hw.sarn && !by_default) {
        NN_LOG_ERROR("%s:900::ERROR:Invalid number of SARN thread config: %d. Must be less or equal to %d.\n", kEnvFile,
                     n, hw.sarn);
        return false;
    }
    if (hw.sarn != 0 && n > threads_started_per_group[kSarn]) {
        if (by_default) {
            n = threads_started_per_group[kSarn];
        } else {
            NN_LOG_ERROR("%s:900::ERROR:Invalid number of SARN thread config: %d. Must be less or equal to %d.\n",
                         kEnvFile, n, threads_started_per_group[kSarn]);
            return false;
        }
    }
    thread_counts[kSarn] = n;
    return true;
}

void KestrelEnvImpl::set_mc_info(bool enabled, std::uint32_t core, std::uint32_t cores, std::uint32_t extra) {
    mc_enabled = enabled ? 1 : 0;
    core_id = core;
    num_cores = cores;
    mc_extra = extra;
}

namespace {

// An operator's execute behind a function of the work item's own type: calling the operator's execute
// entry, whose type differs, through the item's pointer type would be undefined.
int execute_on_worker(void *op, void *graph, std::uintptr_t context) {
    return static_cast<const kxn::Executable *>(op)->execute(static_cast<kxn::GraphCore *>(graph), context);
}

} // namespace

void KestrelEnvImpl::run_on_vexa_worker(kxn::GraphCore *graph, kxn::Executable *op, NnCompletionRecord *record) {
    // A null op has nothing to run; posted, its null function would end a worker instead.
    if (!op) {
        finish_record(record, 0);
        return;
    }
    if (thread_counts[kVexa] == 0) {
        finish_record(record, kxn::run_caught([&] { return op->execute(graph, 1); }));
        return;
    }
    const NnPipeItem item{{reinterpret_cast<std::uintptr_t>(op), reinterpret_cast<std::uintptr_t>(&execute_on_worker),
                           reinterpret_cast<std::uintptr_t>(graph), reinterpret_cast<std::uintptr_t>(record)}};
    post_items(kVexa, &item, 1);
}

void KestrelEnvImpl::run_on_vexa_worker_and_wait(kxn::GraphCore *graph, kxn::Executable *op) {
    NnCompletionRecord record{1, 0};
    run_on_vexa_worker(graph, op, &record);
    while (std::atomic_ref<std::uint32_t>(record.busy).load(std::memory_order_acquire) != 0)
        nn_os_cpu_powernap();
}

namespace {

// The first share of run j.
std::uint32_t run_start(const ShareSlot &s, std::uint32_t j) {
    return KestrelNNEnv::share_run_start(s.count, s.runs, j);
}

// Takes the next share of run j from its front (its owner) or its back (a helper) in the slot's call `call`;
// false once every share of the run is taken. The claim only has to be exclusive: what the share reads was
// published with the offer, and a word left by an earlier call reads as nothing taken (no call after it
// could start before its helpers had let go of the slot).
bool claim(ShareSlot &s, std::uint32_t j, bool front, std::uint64_t call, std::uint32_t &share) {
    constexpr std::uint64_t kCount = ShareSlot::kMaxRunLength;
    const std::uint32_t first = run_start(s, j), length = run_start(s, j + 1) - first;
    std::atomic<std::uint64_t> &taken = s.run[j].taken;
    std::uint64_t seen = taken.load(std::memory_order_relaxed);
    for (;;) {
        const bool current = seen >> ShareSlot::kCallShift == call;
        const auto from_front = current ? static_cast<std::uint32_t>(seen & kCount) : 0u;
        const auto from_back = current ? static_cast<std::uint32_t>(seen >> ShareSlot::kBackShift & kCount) : 0u;
        if (from_front + from_back >= length) return false;
        // The last share of a run whose owner has started stays its owner's: the owner is computing and takes
        // it next, with its bytes in its cache.
        if (!front && from_front != 0 && from_front + from_back + 1 == length) return false;
        const std::uint64_t next = call << ShareSlot::kCallShift |
                                   std::uint64_t{from_back + (front ? 0u : 1u)} << ShareSlot::kBackShift |
                                   (from_front + (front ? 1u : 0u));
        if (taken.compare_exchange_weak(seen, next, std::memory_order_relaxed)) {
            share = front ? first + from_front : first + length - 1 - from_back;
            return true;
        }
    }
}

// Counts n returned shares in; whoever brings the count to the total wakes the caller. True once every
// share of the call is done.
bool count_in(ShareSlot &s, std::uint32_t n) {
    if (n == 0) return false;
    if (s.done.fetch_add(n, std::memory_order_seq_cst) + n != s.count) return false;
    kxn::wake_sleepers(s.finished);
    return true;
}

// Participant `own`'s part: its own run from the front, then every other run from the back, the next
// participant's first, until no share is left. Its own run is counted in once, as soon as it is done (a
// count per share would move the line the caller waits on between the participants at every share, and
// one after the look at the others' runs would keep the last participant's count waiting for it); a share
// taken from another run is counted in as it is done. The one whose count completes the call has nothing
// left to look for.
void work_shares(ShareSlot &s, std::uint32_t own, std::uint64_t call) {
    std::uint32_t k = 0, ran = 0;
    if (own < s.runs)
        for (; claim(s, own, true, call, k); ++ran)
            s.fn(s.arg, k);
    if (count_in(s, ran)) return;
    for (std::uint32_t i = 1; i <= s.runs; ++i) {
        const std::uint32_t j = (own + i) % s.runs;
        if (j == own) continue;
        while (claim(s, j, false, call, k)) {
            s.fn(s.arg, k);
            if (count_in(s, 1)) return;
        }
    }
}

// A vector worker's part in a run_shares call: its own share and whatever else is left. The offer's second
// word is the call's tag.
int share_offer(void *slot, void *call, std::uintptr_t index) {
    auto &s = *static_cast<ShareSlot *>(slot);
    work_shares(s, static_cast<std::uint32_t>(index >> 16), reinterpret_cast<std::uintptr_t>(call));
    s.refs.fetch_sub(1, std::memory_order_acq_rel);
    return 0;
}

// The shares of a call with more than a run word counts, in turns of fewer (far more than any split has).
struct SharePart {
    KestrelNNEnv::ShareFn fn;
    void *arg;
    std::uint32_t base;
    static void run(void *part, std::uint32_t k) {
        const auto &p = *static_cast<const SharePart *>(part);
        p.fn(p.arg, p.base + k);
    }
};

template <typename T> void set_if_changed(T &word, T value) {
    if (word != value) word = value;
}

} // namespace

// Who may be handed a share. The caller is typically the matrix list's worker, and every list's entries may
// wait on a checkpoint that the caller's operator signals only when it returns; the vector workers
// running their lists are exactly such threads, and so is the main thread. So no share is ever given to a
// particular thread: offers of the work go only to vector workers that are idle, and a share belongs to
// whoever takes it first. The caller takes shares as well, and once none is left it waits only for the
// shares already taken, which are being computed by a thread that is inside the kernel and waits on nothing.
// A worker that is busy, or that waits on the caller, takes no offer and is never waited for; an offer taken
// late finds the work done and returns. The matrix and element-wise workers get no offers: the caller
// is one of the former, and both run lists of their own that may wait on it.
void KestrelEnvImpl::run_shares(std::uint32_t shares, ShareFn fn, void *arg) {
    if (shares == 0) return;
    if (shares > ShareSlot::kMaxRunLength) {
        SharePart part{fn, arg, 0};
        while (part.base < shares) {
            const std::uint32_t n = std::min(ShareSlot::kMaxRunLength, shares - part.base);
            run_shares(n, &SharePart::run, &part);
            part.base += n;
        }
        return;
    }
    const unsigned helpers = share_runs(shares) - 1;
    ShareSlot *slot = nullptr;
    for (unsigned i = 0; helpers != 0 && slot == nullptr && i < kShareSlots; ++i) {
        // The call's reference and one per offer, given back by the worker that takes it or by the post that
        // withdraws it: one read-modify-write of a line the last call's helpers wrote.
        std::uint32_t free = 0;
        if (share_slots[i].refs.compare_exchange_strong(free, 1 + helpers, std::memory_order_acquire))
            slot = &share_slots[i];
    }
    // No worker to offer the work to, or every slot in use: the caller does it all.
    if (slot == nullptr) {
        for (std::uint32_t k = 0; k < shares; ++k)
            fn(arg, k);
        return;
    }
    set_if_changed(slot->fn, fn);
    set_if_changed(slot->arg, arg);
    set_if_changed(slot->count, shares);
    set_if_changed(slot->runs, helpers + 1);
    // The call's tag, 1 to 255; the run words go back to nothing taken once per 255 calls, so that no word
    // still holds the tag of the call that had it last.
    slot->calls = slot->calls % 255 + 1;
    if (slot->calls == 1)
        for (ShareSlot::Run &r : slot->run)
            r.taken.store(0, std::memory_order_relaxed);
    const std::uint64_t call = slot->calls;
    slot->done.store(0, std::memory_order_relaxed);
    // The board publishes the work with the offers. Worker k owns run k + 1, whichever workers are idle, so
    // that a recurring split gives each worker the same shares every time.
    post_offer(reinterpret_cast<std::uintptr_t>(slot), reinterpret_cast<std::uintptr_t>(&share_offer), call, 1,
               helpers + 1, helpers, 0, true, false);
    const auto all_done = [slot] { return slot->done.load(std::memory_order_seq_cst) == slot->count; };
    // The caller's run, then whatever the others have not taken, the runs of workers that were not idle
    // among it.
    work_shares(*slot, 0, call);
    // The stale offers' withdrawal reads claim words their workers own: done while the workers compute, not
    // between the post and the caller's first share.
    reap_offers();
    // What is left are shares being computed, each about as long as the caller's own: it polls for them as an
    // idle worker polls for work, since a sleep would add a wake-up to every split.
    if (!poll_while_idle(all_done)) kxn::wait_until(slot->finished, all_done);
    slot->refs.fetch_sub(1, std::memory_order_acq_rel);
}

unsigned KestrelEnvImpl::share_threads() const {
    // Without started workers an offer would run on the poster's own thread.
    if (threads_started_per_group[kVexa] == 0) return 1;
    return 1 + std::min(thread_counts[kVexa], kShareHelpers);
}

void KestrelEnvImpl::post_vexa_item(std::uintptr_t first, std::uintptr_t fn, std::uintptr_t second,
                                    std::uintptr_t tail) {
    const NnPipeItem item{{first, fn, second, tail}};
    // Nobody would ever take it from the pipe: run it here (a null function has nothing to run).
    if (threads_started_per_group[kVexa] == 0) {
        if (fn != 0) run_item(item);
        return;
    }
    post_items(kVexa, &item, 1);
}

bool KestrelEnvImpl::hand_to_idle(Group group, const NnPipeItem &item, unsigned &cursor) {
    const unsigned n = threads_started_per_group[group];
    WorkerSlot *const workers = first_slot[group];
    // A whole round from the cursor: a worker passed over may be idle again, having given its item to a peer.
    for (unsigned tried = 0; tried < n; ++tried) {
        const unsigned k = (cursor + tried) % n;
        WorkerSlot &w = workers[k];
        std::atomic_ref<std::uint32_t> hand(w.hand);
        std::uint32_t idle = hand.load(std::memory_order_relaxed);
        if (WorkerSlot::hand_state(idle) != WorkerSlot::kIdle ||
            !hand.compare_exchange_strong(idle, with_state(idle + 4u, WorkerSlot::kClaimed), std::memory_order_acquire))
            continue;
        for (int i = 0; i < 4; ++i)
            std::atomic_ref<std::uintptr_t>(w.handed[i]).store(item.w[i], std::memory_order_relaxed);
        // Counted before it can be taken: the taker counts it out.
        handed_count[group].n.fetch_add(1, std::memory_order_seq_cst);
        // A release store: every hand-off is followed by the wake decision, a sequentially consistent
        // read-modify-write that a sleeper's count-in either precedes or reads from, so the sleeper sees it.
        hand.store(with_state(idle + 4u, WorkerSlot::kHanded), std::memory_order_release);
        cursor = k + 1;
        return true;
    }
    return false;
}

void KestrelEnvImpl::post_items(Group group, const NnPipeItem *items, unsigned n) {
    unsigned cursor = 0, k = 0;
    // The worker handed an item is the one woken for it: an idle peer still takes it over when it comes first.
    for (; k < n && hand_to_idle(group, items[k], cursor); ++k)
        if (anyone_asleep(group)) wake_workers(group, cursor - 1, 1, 0);
    if (k == n) return;
    send_items(&pipes[group], items + k, n - k);
    if (anyone_asleep(group)) wake_workers(group, 0, 0, n - k);
}

bool KestrelEnvImpl::anyone_asleep(Group group) {
    // A read-modify-write after the post, as a sleeper's count-in is one after its flag: either this reads from
    // a count-in (or a later change) and then sees the sleeper's flag, or the count-in reads from this and the
    // sleeper then sees the post (the pipe's own count is not a sequentially consistent word, so a plain load
    // would not do).
    return std::atomic_ref<std::uint32_t>(group_wake[group].sleepers).fetch_add(0, std::memory_order_seq_cst) != 0;
}

void KestrelEnvImpl::wake_workers(Group group, unsigned first, unsigned count, unsigned others) {
    WorkerSlot *const workers = first_slot[group];
    const unsigned n = threads_started_per_group[group];
    for (unsigned k = first; k < first + count && k < n; ++k)
        (void)wake_slot(workers[k]);
    for (unsigned k = 0; k < n && others != 0; ++k)
        if ((k < first || k >= first + count) && wake_slot(workers[k])) --others;
}

void KestrelEnvImpl::lock_offers() {
    for (unsigned spins = 0;; ++spins) {
        std::uint32_t free = 0;
        if (offers.posting.load(std::memory_order_relaxed) == 0 &&
            offers.posting.compare_exchange_weak(free, 1, std::memory_order_acquire))
            return;
        // Another poster writes a board: a few stores and claims, it never waits on anything.
        if (spins < 64)
            host::cpu_relax();
        else
            std::this_thread::yield();
    }
}

void KestrelEnvImpl::unlock_offers() {
    offers.posting.store(0, std::memory_order_release);
}

unsigned KestrelEnvImpl::withdraw_gen(std::uint64_t gen, NnPipeItem *queued) {
    const OfferBoard::Board &b = offers.board[gen % OfferBoard::kBoards];
    if (b.gen.load(std::memory_order_relaxed) != gen) return 0; // never written (gen 0 and below)
    const Offer o = read_words(b);
    unsigned n = 0;
    for (unsigned k = 0; k < o.count; ++k) {
        if (!claim_offer(offers.claim(gen, o.lead + k), gen)) continue;
        if (o.withdraw)
            reinterpret_cast<ShareSlot *>(o.first_word)->refs.fetch_sub(1, std::memory_order_acq_rel);
        else
            queued[n++] = offer_item(o, k);
    }
    return n;
}

void KestrelEnvImpl::post_offer(std::uintptr_t first_word, std::uintptr_t fn, std::uintptr_t second_word,
                                unsigned first, unsigned total, unsigned count, unsigned lead, bool withdraw,
                                bool reap) {
    NnPipeItem queued[2 * OfferBoard::kMaxItems];
    unsigned n = 0;
    lock_offers();
    const std::uint64_t gen = ++offers.last_gen;
    // Each post withdraws the board the next one writes (or leaves that to its poster's reap_offers), so this
    // one is free unless a poster between them has not got that far.
    if (offers.withdrawn + OfferBoard::kBoards < gen) n += withdraw_gen(++offers.withdrawn, queued + n);
    write_offer(offers.board[gen % OfferBoard::kBoards], gen,
                Offer{first_word, fn, second_word, first, total, count, lead, withdraw});
    if (reap) n += withdraw_stale(queued + n);
    unlock_offers();
    send_items(&pipes[kVexa], queued, n);
    if (!anyone_asleep(kVexa)) return;
    // The items' own workers that sleep, and for each one that is busy a sleeper outside the post that takes
    // its item over; the withdrawn items need as many more. Workers that get no item stay asleep.
    unsigned others = n;
    for (unsigned k = lead; k < lead + count; ++k) {
        WorkerSlot &slot = first_slot[kVexa][k];
        if (slot.asleep.load(std::memory_order_seq_cst) == 0 &&
            WorkerSlot::hand_state(std::atomic_ref<std::uint32_t>(slot.hand).load(std::memory_order_seq_cst)) !=
                WorkerSlot::kIdle)
            ++others;
    }
    wake_workers(kVexa, lead, count, others);
}

unsigned KestrelEnvImpl::withdraw_stale(NnPipeItem *queued) {
    // Items still free from OfferBoard::kBoards - 1 posts ago: their workers were busy or asleep, and the
    // idle ones have had time to take them over.
    if (offers.withdrawn + OfferBoard::kBoards >= offers.last_gen + 1) return 0;
    return withdraw_gen(++offers.withdrawn, queued);
}

void KestrelEnvImpl::reap_offers() {
    NnPipeItem queued[OfferBoard::kMaxItems];
    lock_offers();
    const unsigned n = withdraw_stale(queued);
    unlock_offers();
    if (n == 0) return;
    send_items(&pipes[kVexa], queued, n);
    if (anyone_asleep(kVexa)) wake_workers(kVexa, 0, 0, n);
}

unsigned KestrelEnvImpl::post_indexed(Group group, NnWorkerFn fn, void *arg, unsigned first, unsigned count,
                                      unsigned total) {
    count_worker_items(count);
    if (group == kVexa && count <= OfferBoard::kMaxItems && first + count <= offers.capacity &&
        threads_started_per_group[kVexa] == offers.capacity) {
        post_offer(reinterpret_cast<std::uintptr_t>(this), reinterpret_cast<std::uintptr_t>(fn),
                   reinterpret_cast<std::uintptr_t>(arg), first, total, count, first, false);
        return count;
    }
    NnPipeItem items[32];
    for (unsigned k = 0; k < count;) {
        const unsigned batch = std::min(count - k, 32u);
        for (unsigned j = 0; j < batch; ++j, ++k)
            items[j] = NnPipeItem{{reinterpret_cast<std::uintptr_t>(this), reinterpret_cast<std::uintptr_t>(fn),
                                   reinterpret_cast<std::uintptr_t>(arg), kxn::pack_worker_index(first + k, total)}};
        post_items(group, items, batch);
    }
    return count;
}

unsigned KestrelEnvImpl::run_on_vexa_workers(NnWorkerFn fn, void *arg, unsigned first, unsigned count) {
    const unsigned total = thread_counts[kVexa];
    if (count == 0 || std::uint64_t{first} + count > total) return 0;
    return post_indexed(kVexa, fn, arg, first, count, total);
}

void KestrelEnvImpl::count_worker_items(unsigned n) {
    std::atomic_ref<std::uint64_t>(worker_items_queued).fetch_add(n, std::memory_order_relaxed);
}

unsigned KestrelEnvImpl::run_on_remaining_vexa_workers(NnWorkerFn fn, void *arg) {
    const unsigned total = thread_counts[kVexa];
    const unsigned first = first_remaining_vexa;
    return run_on_vexa_workers(fn, arg, first, first > total ? 0 : total - first);
}

unsigned KestrelEnvImpl::run_on_all_vexa_workers(NnWorkerFn fn, void *arg) {
    return run_on_vexa_workers(fn, arg, 0, thread_counts[kVexa]);
}

unsigned KestrelEnvImpl::run_on_all_teml_workers(NnWorkerFn fn, void *arg) {
    const unsigned count = thread_counts[kTeml];
    return post_indexed(kxn::hw_thread_maxima().teml == 0 ? kVexa : kTeml, fn, arg, 0, count, count);
}

unsigned KestrelEnvImpl::run_on_all_sarn_workers(NnWorkerFn fn, void *arg) {
    if (kxn::hw_thread_maxima().sarn == 0) return 0;
    const unsigned count = thread_counts[kSarn];
    return post_indexed(kSarn, fn, arg, 0, count, count);
}

std::shared_ptr<VtcmReq> KestrelEnvImpl::make_vtcm_request(std::uint32_t total_size, std::uint32_t page_size,
                                                           bool /*multicore*/) {
    return std::make_shared<VtcmReq>(total_size, page_size);
}

void KestrelEnvImpl::adopt_vtcm_request(const VtcmWrapper &wrapper) {
    if (!env_vtcm_request) env_vtcm_request = wrapper.request;
}

int KestrelEnvImpl::vtcm_cached_acquire(kxn::GraphCore * /*graph*/, VtcmData *data) {
    cached_vtcm_data = data;
    return nn_os_vtcm_teml_cached_acquire(*data, *this);
}

int KestrelEnvImpl::vtcm_cached_release(kxn::GraphCore *graph, VtcmData *data) {
    if (graph) graph->sync_bkgrnd_workers(*this);
    active_graph = nullptr;
    cached_vtcm_data = nullptr;
    return nn_os_vtcm_teml_cached_release(*data);
}

int KestrelEnvImpl::vtcm_release_and_reacquire(kxn::GraphCore *graph, VtcmData *data) {
    if (!release_acquire_supported) {
        NN_LOG(3, "%s:812:Releasing VTCM\n", kEnvFile);
        (void)vtcm_cached_release(graph, data);
        NN_LOG(3, "%s:814:Re-Acquiring VTCM\n", kEnvFile);
        return vtcm_cached_acquire(graph, data);
    }
    if (graph) graph->sync_bkgrnd_workers(*this);
    active_graph = nullptr;
    cached_vtcm_data = nullptr;
    const int r = nn_os_vtcm_cached_release_acquire(*data);
    if (r != 0) NN_LOG_ERROR("%s:826::ERROR:Failed to release and re-acquire vtcm\n", kEnvFile);
    cached_vtcm_data = data;
    return r;
}

void KestrelEnvImpl::set_active_graph(kxn::GraphCore *graph) {
    active_graph = graph;
    NN_LOG(3, "%s:738:%lu: Slot Selection: slot=%d (%p)\n", kEnvFile, graph ? graph->get_graph_id() : 0ul, 0,
           static_cast<void *>(graph));
}

std::uint32_t KestrelEnvImpl::get_cached_context_id() const {
    return cached_vtcm_data ? cached_vtcm_data->context_id : 0;
}

void KestrelEnvImpl::get_thread_ids(std::uint32_t *ids) const {
    std::copy(thread_ids.begin(), thread_ids.end(), ids);
}

// --- init worker thread ---

namespace kxn {

namespace {

void init_worker_main(void *arg) {
    auto *slot = static_cast<WorkerSlot *>(arg);
    NnPipeItem item;
    for (;;) {
        nn_pipe_recv_fastpath(slot->pipe, &item);
        auto *graph = reinterpret_cast<GraphCore *>(item.w[0]);
        if (graph) {
            graph->compile(static_cast<int>(item.w[3]), static_cast<int>(item.w[1]), static_cast<int>(item.w[2]));
        } else if (item.w[1] != 0) {
            nn_sem_add_fastpath(reinterpret_cast<nn_sem *>(item.w[1]), 1);
        } else {
            return;
        }
    }
}

std::uintptr_t int_word(int v) {
    return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(v));
}

} // namespace

OSInitWorkerThreadImpl::OSInitWorkerThreadImpl() : pipe_array(new NnPipeItem[kPipeSlots]()) {
    nn_pipe_init(&pipe, pipe_array.get(), kPipeSlots);
    slot.pipe = &pipe;
    slot.priority = kDefaultWorkerPriority;
    slot.stack_size = 0;
}

OSInitWorkerThreadImpl::~OSInitWorkerThreadImpl() {
    if (slot.thread_id != 0) {
        nn_pipe_send(&pipe, NnPipeItem{});
        int status = 0;
        (void)ostra_thread_join(slot.thread_id, &status);
        slot.thread_id = 0;
    }
    slot.own_stack.reset();
}

void OSInitWorkerThreadImpl::start() {
    start_worker_thread(slot, init_worker_main);
}

void OSInitWorkerThreadImpl::post_compile(GraphCore *graph, int a, int b, int c) {
    nn_pipe_send(&pipe, NnPipeItem{{reinterpret_cast<std::uintptr_t>(graph), int_word(b), int_word(c), int_word(a)}});
}

void OSInitWorkerThreadImpl::sync() {
    nn_sem done;
    nn_sem_init(&done, 0);
    nn_pipe_send(&pipe, NnPipeItem{{0, reinterpret_cast<std::uintptr_t>(&done), 0, 0}});
    nn_sem_sub_fastpath(&done, 1);
}

OSInitWorkerThread *create_init_worker_thread() {
    if (hw_thread_maxima().vexa == 0) return nullptr;
    auto *worker = new OSInitWorkerThreadImpl;
    try {
        worker->start();
    } catch (...) {
        NN_LOG_ERROR("%s:1174::ERROR:OSInitWorkerThreadImpl init failed\n", kEnvFile);
        delete worker;
        throw;
    }
    return worker;
}

} // namespace kxn
