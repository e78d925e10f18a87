// Reading the operator records of a serialized graph into its run lists.

#include <mutex>
#include <stdexcept>

#include "kxn/arena_place.h"
#include "kxn/crate.h"
#include "kxn/deserz.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/graph_directory.h"
#include "kxn/log.h"
#include "kxn/op.h"
#include "kxn/runlists.h"
#include "kxn/runtime_allocator.h"
#include "kxn/slice_dispatch.h"

namespace {

using kxn::ChunkPreloadOp;
using kxn::Crate;

constexpr const char *kBadExtended = "bad extended attribute encoding";

std::uintptr_t addr_of(const void *p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// The end of a chunk's used space, its header included.
std::uintptr_t used_end(const Crate::chunkhdr *c) {
    return addr_of(c) + sizeof(Crate::chunkhdr) + c->used;
}

// What the extended attribute words of one record asked for.
struct ExtendedAttrs {
    std::uint32_t slices = 0; // a taken slice count (2 to 4), 0 for none
    bool predicated = false;
    std::uint32_t predicate_offset = 0; // in words
    bool polarity = false;
    bool malformed = false;
};

// The address of the predicate word: offset words into the graph's first pool of memory class 0; null when
// there is no such pool or the word does not lie inside it.
const int *predicate_address(Graph &g, std::uint32_t offset_words) {
    const auto *ra = dynamic_cast<const fa::RuntimeAllocator *>(g.allocator.get());
    if (ra == nullptr) return nullptr;
    const std::vector<fa::PoolDesc> &pools = ra->pools();
    for (std::size_t i = 0; i < pools.size(); ++i) {
        if (pools[i].mem_class != 0) continue;
        return static_cast<const int *>(
            ra->map_block_reference(static_cast<unsigned>(i + 1), offset_words * 4u, sizeof(std::uint32_t)));
    }
    return nullptr;
}

template <int Mode> ExtendedAttrs read_extended(kxn::Deserz &d, bool self_slicing) {
    ExtendedAttrs x;
    bool more = true;
    while (more) {
        const std::uint32_t w = d.next_word();
        more = (w >> 31) != 0;
        const std::uint32_t tag = (w >> 24) & 0x7Fu;
        const std::uint32_t value = w & 0xFFFFFFu;
        if (tag == 1) {
            const std::uint32_t c = value & 0xFFu;
            if (Mode == 2 || self_slicing) {
                // Four slice records exist: a larger count would have the dispatcher write past them.
                if (c < 2 || c > kxn::SliceDispatchOp::kMaxSlices) {
                    x.malformed = true;
                    return x;
                }
                // The later of predicate and slice count wins; in a segment the predicate always does.
                if (Mode == 2 && x.predicated) continue;
                x.slices = c;
                x.predicated = false;
            } else if (!x.predicated) {
                // Without self-slicing a slice count is only tolerated behind a predicate, and ignored.
                x.malformed = true;
                return x;
            }
        } else if (tag == 2) {
            x.predicated = true;
            x.polarity = (value & 1u) != 0;
            x.predicate_offset = value >> 1;
            x.slices = 0;
        } else {
            x.malformed = true;
            return x;
        }
    }
    return x;
}

// The preload bookkeeping of one restore.
struct PreloadState {
    // Mode 0.
    ChunkPreloadOp *current = nullptr;
    ChunkPreloadOp *next = nullptr;
    std::size_t chunks_seen = 1;
    Crate::chunkhdr *recorded = nullptr;
    // Modes 1 and 2.
    kxn::PreloadRegion receiving;
    kxn::PreloadRegion previous;
    std::uintptr_t assigned_to = 0;
    Crate::chunkhdr *chunk_seen = nullptr;
};

void set_region(kxn::PreloadRegion r, std::uintptr_t address, std::uint64_t lines) {
    if (r.address == nullptr || lines == 0) return;
    *r.address = address;
    *r.rows = static_cast<std::uint32_t>(lines);
}

void set_chunk_region(ChunkPreloadOp *op, const Crate::chunkhdr *c) {
    if (op == nullptr || c == nullptr) return;
    op->address = addr_of(c);
    op->lines = (c->used + 527u) / 512u;
}

// Where each list's next operator goes, within [begin, end) of its vectors.
struct Cursors {
    std::size_t at[GraphData::kNumLists] = {0, 0, 0, 0};
    std::size_t begin[GraphData::kNumLists] = {0, 0, 0, 0};
    std::size_t end[GraphData::kNumLists] = {0, 0, 0, 0};
    std::size_t handed[GraphData::kNumLists] = {0, 0, 0, 0};
};

} // namespace

template <int Mode>
void Graph::deserialize_runlist(kxn::Deserz &d, kxn::OSInitWorkerThread *worker, unsigned long n_records,
                                unsigned long n_listless, const kxn::SegmentSlices *slices) {
    static_assert(Mode >= 0 && Mode <= 2);
    Crate &crate = kxn::reader_crate(d);
    kxn::RunLists &rl = run_lists;
    if (Mode == 2) {
        if (slices == nullptr) throw std::invalid_argument("segment slices");
        worker = nullptr;
        n_listless = 0;
    }
    Cursors cur;
    for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
        const std::size_t size = rl.sets[l].ops.size();
        if (rl.sets[l].attrs.size() != size) throw std::runtime_error("runlist accounting");
        cur.begin[l] = Mode == 2 ? slices->begin[l] : 0;
        cur.end[l] = Mode == 2 ? slices->end[l] : size;
        if (cur.begin[l] > cur.end[l] || cur.end[l] > size) throw std::runtime_error("runlist fill");
        cur.at[l] = cur.begin[l];
    }
    const bool self_slicing = options.op_self_slice_enable != 0;

    std::unique_lock<std::recursive_mutex> arena_lock(kxn::crate_fallback_mutex(), std::defer_lock);
    auto lock_arena = [&] {
        if (!d.is_owner() && !arena_lock.owns_lock()) arena_lock.lock();
    };
    auto unlock_arena = [&] {
        if (arena_lock.owns_lock()) arena_lock.unlock();
    };

    auto append = [&](unsigned list, Op *op, const GraphData::RunListAttr &attr) {
        if (cur.at[list] >= cur.end[list]) throw std::runtime_error("runlist_overflow");
        rl.sets[list].ops[cur.at[list]] = op;
        rl.sets[list].attrs[cur.at[list]] = attr;
        ++cur.at[list];
    };
    auto make_preload = [&]() -> ChunkPreloadOp * {
        lock_arena();
        ChunkPreloadOp *p = ChunkPreloadOp::emplace_in_graph(d);
        unlock_arena();
        const std::uint32_t id = next_id++;
        GraphData::RunListAttr a;
        a.id_lo = 0;
        a.id_hi = id;
        a.wait = 0;
        a.signal = 0;
        append(GraphData::kMainList, p, a);
        return p;
    };

    PreloadState pre;
    if (Mode != 0) {
        pre.receiving = {&rl.l2_preload.address, &rl.l2_preload.rows};
        pre.chunk_seen = crate.current_chunk();
        pre.assigned_to = pre.chunk_seen != nullptr ? used_end(pre.chunk_seen) & ~std::uintptr_t{255} : 0;
    }

    // Mode 0: after each operator, the preload operator of a full chunk gets its region and the next one
    // takes over.
    auto automatic_preload = [&] {
        for (int round = 0; round < 2; ++round) {
            const std::size_t k = crate.chunk_count();
            if (k > pre.chunks_seen) {
                set_chunk_region(pre.current, pre.recorded);
                pre.current = pre.next != nullptr ? pre.next : make_preload();
                pre.next = nullptr;
                pre.recorded = crate.current_chunk();
                pre.chunks_seen = k;
                return;
            }
            const Crate::chunkhdr *last = crate.current_chunk();
            if (pre.next != nullptr || last == nullptr || last->free_room() > 4095) return;
            pre.next = make_preload();
            // Making it may itself have started a new chunk.
        }
    };
    auto close_old_chunk = [&](std::uintptr_t e) {
        if (e > pre.assigned_to) set_region(pre.receiving, pre.assigned_to, (e + 511 - pre.assigned_to) / 512);
        if (e < pre.assigned_to && pre.previous.address != nullptr && *pre.previous.address != 0) {
            if (*pre.previous.address < e)
                *pre.previous.rows = static_cast<std::uint32_t>((e + 511 - *pre.previous.address) / 512);
            else
                *pre.previous.address = 0;
        }
    };
    auto explicit_preload = [&] {
        ChunkPreloadOp *p = make_preload();
        const std::uintptr_t a = addr_of(p) + 8204;
        if (crate.current_chunk() == pre.chunk_seen) {
            std::uintptr_t t = a & ~std::uintptr_t{255};
            if (((pre.assigned_to ^ a) >> 8) & 1u) t += 256;
            if (pre.assigned_to < t) {
                set_region(pre.receiving, pre.assigned_to, (t + 511 - pre.assigned_to) / 512);
                pre.assigned_to = t;
            }
            pre.previous = pre.receiving;
        } else {
            if (pre.chunk_seen != nullptr) close_old_chunk((used_end(pre.chunk_seen) + 255) & ~std::uintptr_t{255});
            pre.previous = {};
            pre.chunk_seen = crate.current_chunk();
            pre.assigned_to = used_end(pre.chunk_seen) & ~std::uintptr_t{255};
        }
        pre.receiving = {&p->address, &p->lines};
    };

    auto abort_requested = [&]() -> bool {
        if (!kxn::graph_directory().init_abort_triggered(get_graph_id())) return false;
        NN_LOG(3, "%s:3544:[InitAbort] Init abort triggered\n", "graph");
        state = 10;
        d.set_pending_error("graph_init_aborted");
        return true;
    };

    for (unsigned long i = 0; i < n_records; ++i) {
        const std::uint32_t prefix = d.next_word();
        ExtendedAttrs x;
        if (Mode != 0) {
            if (prefix & 0x80000000u) explicit_preload();
            if (prefix & 0x40000000u) x = read_extended<Mode>(d, self_slicing);
            if (x.malformed) {
                d.set_pending_error(kBadExtended);
                break;
            }
        }
        kxn::SliceDispatchOp *dispatch = nullptr;
        kxn::PredicatedOp *predicated = nullptr;
        if (x.slices != 0) {
            lock_arena();
            dispatch = kxn::SliceDispatchOp::emplace_in_graph(d, x.slices);
            unlock_arena();
        } else if (x.predicated) {
            const int *word = predicate_address(*this, x.predicate_offset);
            if (word == nullptr) {
                d.set_pending_error(kBadExtended);
                break;
            }
            lock_arena();
            predicated = kxn::PredicatedOp::emplace_in_graph(d);
            unlock_arena();
            predicated->run.predicate = word;
            predicated->run_when_set = x.polarity;
        }

        // The operator word: attribute nibble and type index.
        const std::uint32_t opw = d.next_word();
        const std::uint32_t nibble = opw >> 28;
        const std::uint32_t idx = opw & 0x0FFFFFFFu;
        d.op_flags = nibble;
        std::vector<const kxn::op_registry_entry *> &types = d.owner->op_types;
        if (idx >= types.size()) {
            if (!d.is_owner()) throw std::runtime_error("Op deserialization failed");
            kxn::deserialize_op_idx_slow(d, idx);
        }
        const kxn::op_registry_entry *type = types[idx];
        if (type->fn.ctor == nullptr) throw std::runtime_error("Op deserialization failed");

        // Construct it: in the reader's raw output area when it fits there, else as an arena record.
        const kxn::size_align_code_t code = type->fn.size_align;
        Op *op;
        if (void *place = kxn::take_dcrate_out(d, kxn::size_from_code(code), kxn::align_from_code(code))) {
            op = static_cast<Op *>(type->fn.ctor(place, d));
        } else {
            lock_arena();
            op = static_cast<Op *>(crate.emplace_explicit(d, type->fn.ctor, type->fn.dtor, code));
            unlock_arena();
        }
        if (Mode == 0) automatic_preload();
        if (d.pending_error != nullptr) break;

        bool appended = false;
        if (i >= n_listless) {
            const unsigned list = (nibble >> 2) & 3u;
            GraphData::RunListAttr a;
            a.id_lo = d.op_id_lo;
            a.id_hi = d.op_id_hi;
            a.wait = static_cast<std::int32_t>(d.op_checkpoint_first);
            a.signal = static_cast<std::int32_t>(d.op_checkpoint_second);
            a.registry_word = code;
            if (dispatch != nullptr) {
                dispatch->wrapped = op;
                for (std::uint32_t k = 0; k < dispatch->slice_count; ++k)
                    append(list, dispatch, a);
                if (a.signal > 0) {
                    if (static_cast<std::size_t>(a.signal) >= rl.initial_checkpoints.size())
                        throw std::out_of_range("vector");
                    rl.initial_checkpoints[static_cast<std::size_t>(a.signal)] += dispatch->slice_count - 1;
                }
            } else if (predicated != nullptr) {
                predicated->wrapped = op;
                append(list, predicated, a);
            } else {
                append(list, op, a);
            }
            appended = true;
        }
        d.op_id_lo = 0;
        d.op_id_hi = 0;

        if (appended && i % 8 == 0 && worker != nullptr) {
            bool stop = false;
            for (unsigned l = 0; l < GraphData::kNumLists && !stop; ++l) {
                if (cur.at[l] - cur.handed[l] <= 100) continue;
                if (abort_requested()) {
                    stop = true;
                    break;
                }
                worker->post_compile(this, static_cast<int>(l), static_cast<int>(cur.handed[l]),
                                     static_cast<int>(cur.at[l]));
                cur.handed[l] = cur.at[l];
            }
            if (stop) break;
        }
    }

    if (d.pending_error == nullptr) {
        if (Mode == 0) {
            set_chunk_region(pre.current, pre.recorded);
            if (const Crate::chunkhdr *first = crate.first_chunk()) {
                rl.l2_preload.address = addr_of(first);
                rl.l2_preload.rows = (first->used + 527u) / 512u;
            }
        } else if (const Crate::chunkhdr *last = crate.current_chunk()) {
            close_old_chunk((used_end(last) + 255) & ~std::uintptr_t{255});
        }
        if (Mode == 2) {
            bool filled = true;
            for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
                if (cur.at[l] == cur.end[l]) continue;
                NN_LOG_ERROR("%s:2993::ERROR:Segment of runlist %d did not fill: %p, expected %p\n", "graph", l,
                             static_cast<void *>(rl.sets[l].ops.data() + cur.end[l]),
                             static_cast<void *>(rl.sets[l].ops.data() + cur.at[l]));
                filled = false;
            }
            if (!filled) throw std::runtime_error("runlist fill");
        } else {
            for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
                GraphData::RunListSet &set = rl.sets[l];
                if (set.ops.size() != cur.end[l] || cur.at[l] > cur.end[l] || set.attrs.size() != cur.end[l])
                    throw std::runtime_error("runlist accounting");
                set.ops.resize(cur.at[l]);
                set.attrs.resize(cur.at[l]);
            }
        }
    }
    if (Mode == 2) return;

    if (abort_requested()) {
        if (worker != nullptr) worker->sync();
        return;
    }
    if (worker == nullptr) return;
    for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
        if (cur.at[l] <= cur.handed[l]) continue;
        if (abort_requested()) {
            worker->sync();
            return;
        }
        worker->post_compile(this, static_cast<int>(l), static_cast<int>(cur.handed[l]), static_cast<int>(cur.at[l]));
        cur.handed[l] = cur.at[l];
    }
    worker->sync();
}

template void Graph::deserialize_runlist<0>(kxn::Deserz &, kxn::OSInitWorkerThread *, unsigned long, unsigned long,
                                            const kxn::SegmentSlices *);
template void Graph::deserialize_runlist<1>(kxn::Deserz &, kxn::OSInitWorkerThread *, unsigned long, unsigned long,
                                            const kxn::SegmentSlices *);
template void Graph::deserialize_runlist<2>(kxn::Deserz &, kxn::OSInitWorkerThread *, unsigned long, unsigned long,
                                            const kxn::SegmentSlices *);
