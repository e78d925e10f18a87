// Reading the operator records of a serialized graph into its run lists.

#include <algorithm>
#include <mutex>
#include <new>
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
#include "kxn/status.h"

namespace {

using kxn::ChunkPreloadOp;
using kxn::Crate;

constexpr const char *kBadExtended = "bad extended attribute encoding";

// The reader's modes (Graph::deser_runlist_mode).
constexpr int kModePlain = Graph::kRunlistPlain;
constexpr int kModeSegment = Graph::kRunlistSegment;

// Record prefix word (modes 1 and 2): an explicit preload operator comes first; extended attribute words
// follow.
constexpr std::uint32_t kPrefixPreload = 0x80000000u;
constexpr std::uint32_t kPrefixExtended = 0x40000000u;
// Extended attribute word: more words follow, the tag, its value.
constexpr std::uint32_t kExtendedMoreShift = 31;
constexpr unsigned kExtendedTagShift = 24;
constexpr std::uint32_t kExtendedTagMask = 0x7Fu;
constexpr std::uint32_t kExtendedValueMask = 0xFFFFFFu;
constexpr std::uint32_t kTagSliceCount = 1;
constexpr std::uint32_t kTagPredicate = 2;
// Operator word: attribute nibble above the type index; bits 2-3 of the nibble name the run list.
constexpr unsigned kNibbleShift = 28;
constexpr std::uint32_t kOpIndexMask = 0x0FFFFFFFu;
constexpr unsigned kNibbleListShift = 2;
constexpr std::uint32_t kNibbleListMask = 3u;

// Preload regions are counted in lines and start on 256-byte boundaries.
constexpr std::uint32_t kPreloadLine = ChunkPreloadOp::kLineBytes;
constexpr std::uintptr_t kPreloadAlign = 256;
constexpr std::uintptr_t kPreloadAlignMask = kPreloadAlign - 1;
constexpr std::uint32_t kChunkLinesRoundUp = sizeof(Crate::chunkhdr) + kPreloadLine - 1;
static_assert(kPreloadLine == 512 && kChunkLinesRoundUp == 527);
// How far past an explicit preload operator the region before it reaches.
constexpr std::uintptr_t kExplicitPreloadReach = 8204;
// Mode 0 makes the next preload operator once the current chunk has no more than this much room left.
constexpr std::uint64_t kChunkNearlyFullRoom = 4095;
// The init worker is handed a list once it has grown by more than kHandOffEntries, checked every
// kHandOffEvery records.
constexpr std::size_t kHandOffEntries = 100;
constexpr unsigned long kHandOffEvery = 8;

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
        more = (w >> kExtendedMoreShift) != 0;
        const std::uint32_t tag = (w >> kExtendedTagShift) & kExtendedTagMask;
        const std::uint32_t value = w & kExtendedValueMask;
        if (tag == kTagSliceCount) {
            const std::uint32_t c = value & 0xFFu;
            if (Mode == kModeSegment || self_slicing) {
                // Four slice records exist: a larger count would have the dispatcher write past them.
                if (c < 2 || c > kxn::SliceDispatchOp::kMaxSlices) {
                    x.malformed = true;
                    return x;
                }
                // The later of predicate and slice count wins; in a segment the predicate always does.
                if (Mode == kModeSegment && x.predicated) continue;
                x.slices = c;
                x.predicated = false;
            } else if (!x.predicated) {
                // Without self-slicing a slice count is only tolerated behind a predicate, and ignored.
                x.malformed = true;
                return x;
            }
        } else if (tag == kTagPredicate) {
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

// Preload lines covering a chunk: its header and its used bytes.
std::uint32_t chunk_lines(const Crate::chunkhdr *c) {
    return (c->used + kChunkLinesRoundUp) / kPreloadLine;
}

void set_chunk_region(ChunkPreloadOp *op, const Crate::chunkhdr *c) {
    if (op == nullptr || c == nullptr) return;
    op->address = addr_of(c);
    op->lines = chunk_lines(c);
}

// Lines from start up to end, the last one partly.
std::uint64_t lines_between(std::uintptr_t start, std::uintptr_t end) {
    return (end + kPreloadLine - 1 - start) / kPreloadLine;
}

std::uintptr_t align_down(std::uintptr_t a) {
    return a & ~kPreloadAlignMask;
}
std::uintptr_t align_up(std::uintptr_t a) {
    return (a + kPreloadAlignMask) & ~kPreloadAlignMask;
}

// Where each list's next operator goes, within [begin, end) of its vectors.
struct Cursors {
    std::size_t at[GraphData::kNumLists] = {0, 0, 0, 0};
    std::size_t begin[GraphData::kNumLists] = {0, 0, 0, 0};
    std::size_t end[GraphData::kNumLists] = {0, 0, 0, 0};
    std::size_t handed[GraphData::kNumLists] = {0, 0, 0, 0};
};

// The wrapper a record's extended attributes put around its operator, if any.
struct Wrapper {
    kxn::SliceDispatchOp *dispatch = nullptr;
    kxn::PredicatedOp *predicated = nullptr;
};

// Reads the operator records of one restore into the graph's run lists. Mode 0 reads a stream without raw
// arena and sets the preload regions itself as chunks fill; mode 1 reads one with a raw arena, whose
// records carry explicit preload and extended-attribute flags; mode 2 reads one segment of a concurrent
// restore into the given slices of the lists, without a worker. In modes 0 and 1 the lists are handed to
// the init worker, when there is one, in stretches as they grow.
template <int Mode> class RunlistReader {
    static_assert(Mode >= kModePlain && Mode <= kModeSegment);

public:
    RunlistReader(Graph &g, kxn::Deserz &d, kxn::OSInitWorkerThread *worker, unsigned long n_records,
                  unsigned long n_listless, const kxn::SegmentSlices *slices)
        : g_(g), d_(d), crate_(kxn::reader_crate(d)), rl_(g.run_lists), worker_(worker), n_records_(n_records),
          n_listless_(n_listless), arena_lock_(kxn::crate_fallback_mutex(), std::defer_lock) {
        if (Mode == kModeSegment) {
            if (slices == nullptr) throw std::invalid_argument("segment slices");
            worker_ = nullptr;
            n_listless_ = 0;
        }
        init_cursors(slices);
        self_slicing_ = g.options.op_self_slice_enable != 0;
        if (Mode == kModeSegment) {
            // Segments run side by side over one arena block: the stretch before the segment's first
            // preload record belongs to a lower segment's open region, which the restore closes once all
            // segments are in.
            seg_ = slices;
            pre_.assigned_to = align_down(slices->arena_begin);
        } else if (Mode != kModePlain) {
            pre_.receiving = {&rl_.l2_preload.address, &rl_.l2_preload.rows};
            pre_.chunk_seen = crate_.current_chunk();
            pre_.assigned_to = pre_.chunk_seen != nullptr ? align_down(used_end(pre_.chunk_seen)) : 0;
        }
    }

    void run() {
        for (unsigned long i = 0; i < n_records_; ++i) {
            // A segment's records fill its span.
            if (Mode == kModeSegment && d_.remaining_bytes() == 0) break;
            if (!read_record(i)) break;
        }
        const bool complete = d_.pending_error == nullptr;
        if (complete) finish_lists();
        if (Mode != kModeSegment) hand_off_rest();
        // Only once the worker is synchronised: it reads the lists' lengths as it compiles its stretches.
        if (complete && Mode != kModeSegment) trim_lists();
    }

private:
    void init_cursors(const kxn::SegmentSlices *slices) {
        for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
            const std::size_t size = rl_.sets[l].ops.size();
            if (rl_.sets[l].attrs.size() != size) throw std::runtime_error("runlist accounting");
            cur_.begin[l] = Mode == kModeSegment ? slices->begin[l] : 0;
            cur_.end[l] = Mode == kModeSegment ? slices->end[l] : size;
            if (cur_.begin[l] > cur_.end[l] || cur_.end[l] > size) throw std::runtime_error("runlist fill");
            cur_.at[l] = cur_.begin[l];
        }
    }

    // A reader that does not own its arena shares it with other segments' readers.
    void lock_arena() {
        if (!d_.is_owner() && !arena_lock_.owns_lock()) arena_lock_.lock();
    }
    void unlock_arena() {
        if (arena_lock_.owns_lock()) arena_lock_.unlock();
    }

    void append(unsigned list, Op *op, const GraphData::RunListAttr &attr) {
        if (cur_.at[list] >= cur_.end[list]) throw std::runtime_error("runlist_overflow");
        rl_.sets[list].ops[cur_.at[list]] = op;
        rl_.sets[list].attrs[cur_.at[list]] = attr;
        ++cur_.at[list];
    }

    ChunkPreloadOp *make_preload() {
        ChunkPreloadOp *p = nullptr;
        // A segment's preload records go to its own slice while it has room.
        if (Mode == kModeSegment)
            if (void *place = kxn::take_dcrate_out(d_, sizeof(ChunkPreloadOp), alignof(ChunkPreloadOp)))
                p = ::new (place) ChunkPreloadOp();
        if (p == nullptr) {
            lock_arena();
            p = ChunkPreloadOp::emplace_in_graph(d_);
            unlock_arena();
        }
        // Segment readers take ids side by side.
        const std::uint32_t id =
            Mode == kModeSegment ? __atomic_fetch_add(&g_.next_id, 1u, __ATOMIC_RELAXED) : g_.next_id++;
        GraphData::RunListAttr a;
        a.id_lo = 0;
        a.id_hi = id;
        a.wait = 0;
        a.signal = 0;
        append(GraphData::kMainList, p, a);
        return p;
    }

    // Mode 0: after each operator, the preload operator of a full chunk gets its region and the next one
    // takes over.
    void automatic_preload() {
        for (int round = 0; round < 2; ++round) {
            const std::size_t k = crate_.chunk_count();
            if (k > pre_.chunks_seen) {
                set_chunk_region(pre_.current, pre_.recorded);
                pre_.current = pre_.next != nullptr ? pre_.next : make_preload();
                pre_.next = nullptr;
                pre_.recorded = crate_.current_chunk();
                pre_.chunks_seen = k;
                return;
            }
            const Crate::chunkhdr *last = crate_.current_chunk();
            if (pre_.next != nullptr || last == nullptr || last->free_room() > kChunkNearlyFullRoom) return;
            pre_.next = make_preload();
            // Making it may itself have started a new chunk.
        }
    }

    void close_old_chunk(std::uintptr_t e) {
        if (e > pre_.assigned_to) set_region(pre_.receiving, pre_.assigned_to, lines_between(pre_.assigned_to, e));
        if (e < pre_.assigned_to && pre_.previous.address != nullptr && *pre_.previous.address != 0) {
            if (*pre_.previous.address < e)
                *pre_.previous.rows = static_cast<std::uint32_t>(lines_between(*pre_.previous.address, e));
            else
                *pre_.previous.address = 0;
        }
    }

    // Modes 1 and 2: a preload operator the stream placed; the region so far goes to the one before it.
    void explicit_preload() {
        ChunkPreloadOp *p = make_preload();
        const std::uintptr_t a = addr_of(p) + kExplicitPreloadReach;
        if (Mode == kModeSegment) {
            segment_preload(p, a);
            return;
        }
        if (crate_.current_chunk() == pre_.chunk_seen) {
            std::uintptr_t t = align_down(a);
            if ((pre_.assigned_to ^ a) & kPreloadAlign) t += kPreloadAlign;
            if (pre_.assigned_to < t) {
                set_region(pre_.receiving, pre_.assigned_to, lines_between(pre_.assigned_to, t));
                pre_.assigned_to = t;
            }
            pre_.previous = pre_.receiving;
        } else {
            if (pre_.chunk_seen != nullptr) close_old_chunk(align_up(used_end(pre_.chunk_seen)));
            pre_.previous = {};
            pre_.chunk_seen = crate_.current_chunk();
            pre_.assigned_to = align_down(used_end(pre_.chunk_seen));
        }
        pre_.receiving = {&p->address, &p->lines};
    }

    // Mode 2: as mode 1 within one arena block, but no region reaches past the segment's slice. The
    // first record's predecessor region lies in a lower segment: only its end is recorded.
    void segment_preload(ChunkPreloadOp *p, std::uintptr_t a) {
        std::uintptr_t t = align_down(a);
        if ((pre_.assigned_to ^ a) & kPreloadAlign) t += kPreloadAlign;
        t = std::min(t, std::max(seg_->arena_end, pre_.assigned_to));
        if (pre_.assigned_to < t) {
            set_region(pre_.receiving, pre_.assigned_to, lines_between(pre_.assigned_to, t));
            pre_.assigned_to = t;
        }
        if (pre_.receiving.address == nullptr) seg_->self->region_end = pre_.assigned_to;
        pre_.previous = pre_.receiving;
        pre_.receiving = {&p->address, &p->lines};
    }

    bool abort_requested() {
        if (!kxn::graph_directory().init_abort_triggered(g_.get_graph_id())) return false;
        NN_LOG(3, "%s:3544:[InitAbort] Init abort triggered\n", "graph");
        g_.state = kxn::kGraphStateInitAborted;
        d_.set_pending_error("graph_init_aborted");
        return true;
    }

    // The wrapper the extended attributes ask for; false (with the reader's error set) when they are not
    // usable.
    bool make_wrapper(const ExtendedAttrs &x, Wrapper &w) {
        if (x.slices != 0) {
            lock_arena();
            w.dispatch = kxn::SliceDispatchOp::emplace_in_graph(d_, x.slices);
            unlock_arena();
        } else if (x.predicated) {
            const int *word = predicate_address(g_, x.predicate_offset);
            if (word == nullptr) {
                d_.set_pending_error(kBadExtended);
                return false;
            }
            lock_arena();
            w.predicated = kxn::PredicatedOp::emplace_in_graph(d_);
            unlock_arena();
            w.predicated->run.predicate = word;
            w.predicated->run_when_set = x.polarity;
        }
        return true;
    }

    // The operator word (attribute nibble and type index) and the operator it constructs: in the reader's
    // raw output area when it fits there, else as an arena record.
    Op *read_op(std::uint32_t &nibble, kxn::size_align_code_t &code) {
        const std::uint32_t opw = d_.next_word();
        nibble = opw >> kNibbleShift;
        const std::uint32_t idx = opw & kOpIndexMask;
        d_.op_flags = nibble;
        std::vector<const kxn::OpRegistryEntry *> &types = d_.owner->op_types;
        if (idx >= types.size()) {
            if (!d_.is_owner()) throw std::runtime_error("Op deserialization failed");
            kxn::deserialize_op_idx_slow(d_, idx);
        }
        const kxn::OpRegistryEntry *type = types[idx];
        if (type->fn.ctor == nullptr) throw std::runtime_error("Op deserialization failed");
        code = type->fn.size_align;
        if (void *place = kxn::take_dcrate_out(d_, kxn::size_from_code(code), kxn::align_from_code(code)))
            return static_cast<Op *>(type->fn.ctor(place, d_));
        lock_arena();
        Op *op = static_cast<Op *>(crate_.emplace_explicit(d_, type->fn.ctor, type->fn.dtor, code));
        unlock_arena();
        return op;
    }

    // Enters op, or its wrapper once per slice, in the list its attribute nibble names.
    void append_op(Op *op, std::uint32_t nibble, kxn::size_align_code_t code, const Wrapper &w) {
        const unsigned list = (nibble >> kNibbleListShift) & kNibbleListMask;
        GraphData::RunListAttr a;
        a.id_lo = d_.op_id_lo;
        a.id_hi = d_.op_id_hi;
        a.wait = static_cast<std::int32_t>(d_.op_checkpoint_first);
        a.signal = static_cast<std::int32_t>(d_.op_checkpoint_second);
        a.registry_word = code;
        if (w.dispatch != nullptr) {
            w.dispatch->wrapped = op;
            for (std::uint32_t k = 0; k < w.dispatch->slice_count; ++k)
                append(list, w.dispatch, a);
            // Every slice signals: the checkpoint waits for all of them.
            if (a.signal > 0) {
                if (static_cast<std::size_t>(a.signal) >= rl_.initial_checkpoints.size())
                    throw std::out_of_range("vector");
                __atomic_fetch_add(&rl_.initial_checkpoints[static_cast<std::size_t>(a.signal)],
                                   w.dispatch->slice_count - 1, __ATOMIC_RELAXED);
            }
        } else if (w.predicated != nullptr) {
            w.predicated->wrapped = op;
            append(list, w.predicated, a);
        } else {
            append(list, op, a);
        }
    }

    // Hands every list that has grown enough since its last hand-off to the worker; false when an init
    // abort stopped the restore.
    bool hand_off_grown() {
        for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
            if (cur_.at[l] - cur_.handed[l] <= kHandOffEntries) continue;
            if (abort_requested()) return false;
            post(l);
        }
        return true;
    }

    void post(unsigned l) {
        worker_->post_compile(&g_, static_cast<int>(l), static_cast<int>(cur_.handed[l]), static_cast<int>(cur_.at[l]));
        cur_.handed[l] = cur_.at[l];
    }

    // Record i; false when reading stops.
    bool read_record(unsigned long i) {
        const std::uint32_t prefix = d_.next_word();
        ExtendedAttrs x;
        if (Mode != kModePlain) {
            if (prefix & kPrefixPreload) explicit_preload();
            if (prefix & kPrefixExtended) x = read_extended<Mode>(d_, self_slicing_);
            if (x.malformed) {
                d_.set_pending_error(kBadExtended);
                return false;
            }
        }
        Wrapper w;
        if (!make_wrapper(x, w)) return false;

        std::uint32_t nibble = 0;
        kxn::size_align_code_t code{};
        Op *op = read_op(nibble, code);
        if (Mode == kModePlain) automatic_preload();
        if (d_.pending_error != nullptr) return false;

        const bool appended = i >= n_listless_;
        if (appended) append_op(op, nibble, code, w);
        d_.op_id_lo = 0;
        d_.op_id_hi = 0;

        if (appended && i % kHandOffEvery == 0 && worker_ != nullptr) return hand_off_grown();
        return true;
    }

    // The last preload regions, then the lists: a segment must have filled its slices exactly; a whole
    // restore's lists are checked here and trimmed to what it read by trim_lists.
    void finish_lists() {
        if (Mode == kModePlain) {
            set_chunk_region(pre_.current, pre_.recorded);
            if (const Crate::chunkhdr *first = crate_.first_chunk()) {
                rl_.l2_preload.address = addr_of(first);
                rl_.l2_preload.rows = chunk_lines(first);
            }
        } else if (Mode == kModeSegment) {
            // The last region stays open into the segments above; the restore ends it.
            if (pre_.receiving.address != nullptr)
                seg_->next->preload_link = {pre_.receiving.address, pre_.receiving.rows, pre_.assigned_to};
        } else if (const Crate::chunkhdr *last = crate_.current_chunk()) {
            close_old_chunk(align_up(used_end(last)));
        }
        if (Mode == kModeSegment) {
            bool filled = true;
            for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
                if (cur_.at[l] == cur_.end[l]) continue;
                NN_LOG_ERROR("%s:2993::ERROR:Segment of runlist %d did not fill: %p, expected %p\n", "graph", l,
                             static_cast<void *>(rl_.sets[l].ops.data() + cur_.end[l]),
                             static_cast<void *>(rl_.sets[l].ops.data() + cur_.at[l]));
                filled = false;
            }
            if (!filled) throw std::runtime_error("runlist fill");
        } else {
            for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
                GraphData::RunListSet &set = rl_.sets[l];
                if (set.ops.size() != cur_.end[l] || cur_.at[l] > cur_.end[l] || set.attrs.size() != cur_.end[l])
                    throw std::runtime_error("runlist accounting");
            }
        }
    }

    void trim_lists() {
        for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
            rl_.sets[l].ops.resize(cur_.at[l]);
            rl_.sets[l].attrs.resize(cur_.at[l]);
        }
    }

    // Modes 0 and 1: what the worker has not been given yet, unless an init abort came; the worker is
    // synchronised either way.
    void hand_off_rest() {
        if (abort_requested()) {
            if (worker_ != nullptr) worker_->sync();
            return;
        }
        if (worker_ == nullptr) return;
        for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
            if (cur_.at[l] <= cur_.handed[l]) continue;
            if (abort_requested()) {
                worker_->sync();
                return;
            }
            post(l);
        }
        worker_->sync();
    }

    Graph &g_;
    kxn::Deserz &d_;
    Crate &crate_;
    kxn::RunLists &rl_;
    kxn::OSInitWorkerThread *worker_;
    unsigned long n_records_;
    unsigned long n_listless_;
    bool self_slicing_ = false;
    Cursors cur_;
    PreloadState pre_;
    const kxn::SegmentSlices *seg_ = nullptr;
    std::unique_lock<std::recursive_mutex> arena_lock_;
};

} // namespace

template <int Mode>
void Graph::deserialize_runlist(kxn::Deserz &d, kxn::OSInitWorkerThread *worker, unsigned long n_records,
                                unsigned long n_listless, const kxn::SegmentSlices *slices) {
    RunlistReader<Mode>(*this, d, worker, n_records, n_listless, slices).run();
}

template void Graph::deserialize_runlist<0>(kxn::Deserz &, kxn::OSInitWorkerThread *, unsigned long, unsigned long,
                                            const kxn::SegmentSlices *);
template void Graph::deserialize_runlist<1>(kxn::Deserz &, kxn::OSInitWorkerThread *, unsigned long, unsigned long,
                                            const kxn::SegmentSlices *);
template void Graph::deserialize_runlist<2>(kxn::Deserz &, kxn::OSInitWorkerThread *, unsigned long, unsigned long,
                                            const kxn::SegmentSlices *);
