// Concurrent restore of a segmented graph. The restoring thread dispatches three jobs per segment (restore,
// fix up, compile) to a pool of workers through one job pipe and collects the answers from another: any
// segments are restored side by side, a segment is fixed up once it and every lower segment are restored,
// and compiled once it and every lower segment are fixed up. The first failed job stops the dispatch; the
// jobs in flight are awaited and the restore ends with that job's code.

#include "kxn/deser_concurrent.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "host/ostra.h"
#include "kxn/aux_records.h"
#include "kxn/deserz.h"
#include "kxn/graph.h"
#include "kxn/log.h"
#include "kxn/os_services.h"
#include "kxn/os_sync.h"
#include "kxn/runlists.h"
#include "kxn/status.h"

namespace {

using Desc = kxn::runlist_auxdata_seg_desc;

constexpr const char *kFile = "deser_concurrent";
constexpr unsigned kPipeItems = 1024;
constexpr unsigned kInFlightAllowance = 2;
// A host bound on threads of one restore; the pipes also bound the jobs in flight.
constexpr unsigned kMaxWorkers = 256;
constexpr unsigned kMaxInFlight = kPipeItems - 8;
constexpr unsigned kFixupReserveWords = 512;
constexpr std::uintptr_t kPreloadAlign = 32;
constexpr std::uintptr_t kPreloadLine = 512;
constexpr int kNoTable = 100;
constexpr int kFailed = kxn::kStatusFailed;

Graph &graph_of(kxn::Deserializer &d) {
    return *static_cast<Graph *>(d.graph);
}

// Every descriptor must lie inside the totals and after the one before it, so that segments restore into
// disjoint slices of the arena, the lists and the object tables.
bool descriptors_fit(const kxn::Deserializer &d) {
    const unsigned n = d.segment_count();
    const std::vector<Desc> &s = d.segments;
    const std::uint64_t base = s[0].w[Desc::kArenaOffset];
    const std::uint64_t end = s[n].w[Desc::kArenaOffset];
    // The graph's own tensors and shared objects were appended before the segments.
    if (s[0].w[Desc::kTensorBase] < d.tensors.size() + 1 || s[0].w[Desc::kSharedObjBase] < d.shared_objects.size() + 1)
        return false;
    for (unsigned i = 0; i < n; ++i) {
        const Desc &a = s[i];
        const Desc &b = s[i + 1];
        const std::uint64_t lo = a.w[Desc::kArenaOffset];
        const std::uint64_t hi = lo + a.w[Desc::kArenaBytes];
        if (lo < base || hi > end || (i + 1 < n && hi > b.w[Desc::kArenaOffset])) return false;
        for (unsigned w :
             {unsigned(Desc::kTensorBase), unsigned(Desc::kBlockTableBase), unsigned(Desc::kSharedObjBase)})
            if (a.w[w] > b.w[w]) return false;
        for (unsigned l = 0; l < GraphData::kNumLists; ++l)
            if (a.w[Desc::kFirstOp + l] > b.w[Desc::kFirstOp + l] ||
                a.w[Desc::kFirstExec + l] > b.w[Desc::kFirstExec + l])
                return false;
    }
    return true;
}

// --- jobs ---

int run_job(kxn::Deserializer &d, std::uint32_t kind, unsigned segment, unsigned worker) {
    try {
        switch (kind) {
        case kxn::kJobRestore:
            return graph_of(d).segmentjob_deserialize_ops(d, segment, worker);
        case kxn::kJobFixup:
            return segmentjob_apply_fixups(d, segment, worker);
        case kxn::kJobCompile:
            return segmentjob_compile(d, segment, worker);
        default:
            return kFailed;
        }
    } catch (const std::exception &e) {
        // Nothing may leave a worker thread: the job fails with the exception's text in the log.
        NN_LOG_ERROR("%s:3446::ERROR:Segment %d error : %s\n", "graph", static_cast<int>(segment), e.what());
    } catch (...) {
        NN_LOG_ERROR("%s:3446::ERROR:Segment %d error : %s\n", "graph", static_cast<int>(segment), "exception");
    }
    return kFailed;
}

// --- workers ---

struct SegmentWorker {
    nn_pipe *jobs = nullptr;
    OstraThread tid = 0;
    std::unique_ptr<unsigned char[]> stack;
    unsigned index = 0;
};

// A job: answer pipe, reader, kind, segment. An answer: status, reader, kind, segment.
void segment_worker_main(void *arg) {
    SegmentWorker &wk = *static_cast<SegmentWorker *>(arg);
    while (true) {
        NnPipeItem job{};
        nn_pipe_recv_fastpath(wk.jobs, &job);
        const std::uint32_t kind = static_cast<std::uint32_t>(job.w[2] & 0xFFu);
        if (kind == kxn::kJobExit) return;
        if (kind < kxn::kJobRestore || kind > kxn::kJobCompile) {
            std::printf("undefined segment type; threadID: %lu\n", static_cast<unsigned long>(wk.index));
            return;
        }
        auto &d = *reinterpret_cast<kxn::Deserializer *>(job.w[1]);
        const unsigned segment = static_cast<unsigned>(job.w[3]);
        // Fix-up and compile jobs use no segment reader.
        const int rc = run_job(d, kind, segment, kind == kxn::kJobRestore ? wk.index : 0);
        const NnPipeItem answer{{static_cast<std::uintptr_t>(rc), job.w[1], kind, job.w[3]}};
        nn_pipe_send(reinterpret_cast<nn_pipe *>(job.w[0]), answer);
    }
}

class SegmentWorkerPool {
public:
    explicit SegmentWorkerPool(unsigned n)
        : job_items_(new NnPipeItem[kPipeItems]), answer_items_(new NnPipeItem[kPipeItems]) {
        nn_pipe_init(&jobs, job_items_.get(), kPipeItems);
        nn_pipe_init(&answers, answer_items_.get(), kPipeItems);
        for (unsigned i = 0; i < n; ++i) {
            auto w = std::make_unique<SegmentWorker>();
            w->jobs = &jobs;
            w->index = i;
            w->stack.reset(new unsigned char[kOstraMinStackSize]);
            OstraThreadAttr attr;
            ostra_thread_attr_init(&attr);
            ostra_thread_attr_set_stack(&attr, w->stack.get(), kOstraMinStackSize);
            if (nn_os_thread_create(&w->tid, &attr, &segment_worker_main, w.get()) != 0) {
                NN_LOG_ERROR("%s:85::ERROR:nn_thread_create failed\n", "os_worker_thread");
                w->tid = 0;
            } else {
                ++started;
            }
            workers.push_back(std::move(w));
        }
    }
    ~SegmentWorkerPool() {
        for (auto it = workers.rbegin(); it != workers.rend(); ++it) {
            if ((*it)->tid == 0) continue;
            int status = 0;
            ostra_thread_join((*it)->tid, &status);
        }
    }
    SegmentWorkerPool(const SegmentWorkerPool &) = delete;
    SegmentWorkerPool &operator=(const SegmentWorkerPool &) = delete;

    nn_pipe jobs;
    nn_pipe answers;
    std::vector<std::unique_ptr<SegmentWorker>> workers;
    unsigned started = 0;

private:
    std::unique_ptr<NnPipeItem[]> job_items_;
    std::unique_ptr<NnPipeItem[]> answer_items_;
};

// --- scheduling ---

struct SegmentJobControl {
    unsigned next_restore = 0;
    unsigned next_fixup = 0;
    unsigned next_compile = 0;
    unsigned compiled = 0;
    unsigned n = 0;
    unsigned t = 0;
    unsigned in_flight = 0;
    unsigned allowance = kInFlightAllowance;
    std::vector<bool> done; // bit s: restored; bit n + s: fixed up
    unsigned restored_through = 0;
    unsigned fixed_through = 0;
    // The first failed job.
    int failure = 0;
    std::uint32_t failed_kind = 0;
    unsigned failed_segment = 0;

    unsigned in_flight_limit() const { return std::min(t + allowance, kMaxInFlight); }

    // The next job by preference (compile, fix up, restore), or 0 for none.
    std::uint32_t take(unsigned &segment) {
        if (failure != 0 || in_flight >= in_flight_limit()) return 0;
        if (next_compile < n && fixed_through > next_compile) {
            segment = next_compile++;
            return kxn::kJobCompile;
        }
        if (next_fixup < n && restored_through > next_fixup) {
            segment = next_fixup++;
            return kxn::kJobFixup;
        }
        if (next_restore < n) {
            segment = next_restore++;
            return kxn::kJobRestore;
        }
        return 0;
    }

    void answered(std::uint32_t kind, unsigned segment, int status) {
        --in_flight;
        if (status != 0) {
            if (failure == 0) {
                failure = status;
                failed_kind = kind;
                failed_segment = segment;
            }
            return;
        }
        if (segment >= n) return;
        if (kind == kxn::kJobCompile) {
            ++compiled;
            return;
        }
        const unsigned offset = kind == kxn::kJobRestore ? 0 : n;
        unsigned &mark = kind == kxn::kJobRestore ? restored_through : fixed_through;
        done[offset + segment] = true;
        if (segment == mark)
            while (mark < n && done[offset + mark])
                ++mark;
    }

    bool finished() const { return failure != 0 ? in_flight == 0 : compiled == n; }
};

void set_reader_error(kxn::Deserializer &d, std::uint32_t kind) {
    d.set_pending_error(kind == kxn::kJobRestore ? "Error deserializing segment"
                        : kind == kxn::kJobFixup ? "Error processing fixups"
                                                 : "Error compiling segment");
}

void finish_restore(kxn::Deserializer &d) {
    finish_chunk_preloads(d);
    d.skip_to_after_span(d.segments[d.segment_count() - 1].span);
}

// The jobs on the calling thread in a fixed order: restores in passes of t segments from the highest down
// (so that later segments meet their references unresolved), then fix-ups, then compiles.
int run_single_thread(kxn::Deserializer &d, unsigned t, bool print) {
    const unsigned n = d.segment_count();
    const unsigned passes = std::max(1u, (n + t - 1) / t);
    unsigned worker = 0;
    for (unsigned r = 0; r < passes; ++r) {
        for (unsigned k = t; k-- > 0;) {
            const unsigned s = r * t + k;
            if (s >= n) continue;
            if (print) std::printf("deserialize(iseg=%d, ithread=%d)\n", static_cast<int>(s), static_cast<int>(worker));
            const int rc = run_job(d, kxn::kJobRestore, s, worker);
            worker = worker + 1 == t ? 0 : worker + 1;
            if (rc != 0) {
                NN_LOG_ERROR("%s:225::ERROR:Error %d deserializing segment %d\n", kFile, 1, static_cast<int>(s));
                set_reader_error(d, kxn::kJobRestore);
                return rc;
            }
        }
    }
    for (unsigned s = 1; s < n; ++s) {
        const int rc = run_job(d, kxn::kJobFixup, s, worker);
        worker = worker + 1 == t ? 0 : worker + 1;
        if (rc != 0) {
            NN_LOG_ERROR("%s:237::ERROR:Error %d processing fixups, segment %d\n", kFile, 1, static_cast<int>(s));
            set_reader_error(d, kxn::kJobFixup);
            return kFailed;
        }
    }
    for (unsigned s = 0; s < n; ++s) {
        const int rc = run_job(d, kxn::kJobCompile, s, 0);
        if (rc != 0) {
            NN_LOG_ERROR("%s:247::ERROR:Error %d compiling segment %d\n", kFile, 1, static_cast<int>(s));
            set_reader_error(d, kxn::kJobCompile);
            return rc;
        }
    }
    finish_restore(d);
    return 0;
}

int run_threaded(kxn::Deserializer &d, unsigned t) {
    const unsigned n = d.segment_count();
    SegmentWorkerPool pool(t);
    if (pool.started == 0) {
        // Nothing would answer a job: the calling thread does the work itself.
        return run_single_thread(d, t, false);
    }
    SegmentJobControl ctl;
    ctl.n = n;
    ctl.t = pool.started;
    ctl.done.assign(2 * std::size_t(n), false);
    d.segment_job_control = &ctl;
    struct Unpublish {
        kxn::Deserializer &d;
        ~Unpublish() { d.segment_job_control = nullptr; }
    } unpublish{d};

    auto dispatch = [&]() -> bool {
        unsigned segment = 0;
        while (const std::uint32_t kind = ctl.take(segment)) {
            ++ctl.in_flight;
            const NnPipeItem job{
                {reinterpret_cast<std::uintptr_t>(&pool.answers), reinterpret_cast<std::uintptr_t>(&d), kind, segment}};
            nn_pipe_send(&pool.jobs, job);
        }
        if (!ctl.finished()) return true;
        for (const auto &w : pool.workers) {
            if (w->tid == 0) continue;
            const NnPipeItem exit{{0, reinterpret_cast<std::uintptr_t>(&d), kxn::kJobExit, 0}};
            nn_pipe_send(&pool.jobs, exit);
        }
        return false;
    };
    while (dispatch()) {
        NnPipeItem answer{};
        nn_pipe_recv_fastpath(&pool.answers, &answer);
        ctl.answered(static_cast<std::uint32_t>(answer.w[2]), static_cast<unsigned>(answer.w[3]),
                     static_cast<int>(answer.w[0]));
    }
    if (ctl.failure != 0) {
        // The message of the job that failed, as the single-thread order gives it.
        const int seg = static_cast<int>(ctl.failed_segment);
        if (ctl.failed_kind == kxn::kJobFixup)
            NN_LOG_ERROR("%s:237::ERROR:Error %d processing fixups, segment %d\n", kFile, 1, seg);
        else if (ctl.failed_kind == kxn::kJobCompile)
            NN_LOG_ERROR("%s:247::ERROR:Error %d compiling segment %d\n", kFile, 1, seg);
        else
            NN_LOG_ERROR("%s:225::ERROR:Error %d deserializing segment %d\n", kFile, 1, seg);
        set_reader_error(d, ctl.failed_kind);
        return ctl.failure;
    }
    finish_restore(d);
    return 0;
}

} // namespace

namespace kxn {

unsigned segment_worker_count(long long v, unsigned units, unsigned n) {
    unsigned long long t;
    if (v > 1)
        t = static_cast<unsigned long long>(v);
    else if (v < 0)
        t = static_cast<unsigned long long>(-v);
    else
        t = units == 0 ? 1 : units + 2ull;
    t = std::min<unsigned long long>(t, n);
    return static_cast<unsigned>(std::min<unsigned long long>(t, kMaxWorkers));
}

bool size_runlists_from_segments(Graph &g, const Deserializer &d) {
    const unsigned n = d.segment_count();
    if (n == 0) return false;
    const Desc &closing = d.segments[n];
    // Every operator record takes at least two words of what is left of the stream, and one of them yields
    // at most four exec entries (a sliced operator); object records take at least a word each.
    const std::uint64_t words = d.remaining_bytes() / 4;
    std::uint64_t ops = 0;
    for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
        const std::uint64_t k = closing.w[Desc::kFirstOp + l];
        const std::uint64_t e = closing.w[Desc::kFirstExec + l];
        if (e > 4 * k) return false;
        ops += k;
    }
    if (ops * 2 > words || closing.w[Desc::kTensorBase] > words + d.tensors.size() + 1 ||
        closing.w[Desc::kSharedObjBase] > words + d.shared_objects.size() + 1 ||
        closing.w[Desc::kBlockTableBase] > words + d.blocktable_links.size() + 1)
        return false;
    for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
        const std::uint32_t k = closing.w[Desc::kFirstOp + l];
        const std::uint32_t e = closing.w[Desc::kFirstExec + l];
        GraphData::RunListSet &set = g.run_lists.sets[l];
        if (k == 0) {
            g.run_lists.set_list_size(static_cast<GraphData::ListType>(l), 0);
            set.exec.clear();
            continue;
        }
        g.run_lists.set_list_size(static_cast<GraphData::ListType>(l), k);
        set.exec.clear();
        set.exec.reserve(std::size_t(e) + 16);
        set.exec.resize(e);
    }
    return true;
}

} // namespace kxn

int Graph::segmentjob_deserialize_ops(kxn::Deserializer &d, unsigned s, unsigned w) {
    if (w >= d.segment_workers || w >= d.segment_readers.size() || s >= d.segment_count()) {
        NN_LOG_ERROR("%s:3424::ERROR:bad params\n", "graph");
        return kFailed;
    }
    kxn::Deserz &r = *d.segment_readers[w];
    Desc &desc = d.segments[s];
    const Desc &next = d.segments[s + 1];
    r.load_fixup_state(desc.fixup);
    desc.fixup.last_fixup = nullptr;
    // The next descriptor's bases end this segment's own ranges of the shared tables.
    r.bounded_segment = true;
    r.tensor_end = next.w[Desc::kTensorBase];
    r.shared_obj_end = next.w[Desc::kSharedObjBase];
    r.blocktable_link_end = next.w[Desc::kBlockTableBase];
    r.pending_error = nullptr;
    kxn::SegmentSlices slices;
    for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
        slices.begin[l] = desc.w[Desc::kFirstOp + l];
        slices.end[l] = next.w[Desc::kFirstOp + l];
    }
    slices.arena_begin = reinterpret_cast<std::uintptr_t>(desc.fixup.out_pos);
    slices.arena_end = slices.arena_begin + desc.w[Desc::kArenaBytes];
    slices.self = &desc;
    slices.next = &d.segments[s + 1];
    desc.region_end = 0;

    const char *failure = nullptr;
    try {
        r.setup_source_span(desc.span);
        r.setup_dcrate_out(desc.fixup.out_pos, desc.w[Desc::kArenaBytes]);
        deserialize_runlist<kRunlistSegment>(r, nullptr, ~0ul, 0, &slices);
        failure = r.pending_error;
    } catch (const std::exception &e) {
        NN_LOG_ERROR("%s:3446::ERROR:Segment %d error : %s\n", "graph", static_cast<int>(s), e.what());
        failure = "exception";
    }
    r.store_fixup_state(desc.fixup);
    r.bounded_segment = false;
    r.setup_dcrate_out(nullptr, 0);
    if (failure != nullptr && r.pending_error != nullptr)
        NN_LOG_ERROR("%s:3446::ERROR:Segment %d error : %s\n", "graph", static_cast<int>(s), r.pending_error);
    r.pending_error = nullptr;
    return failure != nullptr ? kFailed : 0;
}

int segmentjob_apply_fixups(kxn::Deserializer &d, unsigned s, unsigned w) {
    if (w >= d.segment_workers || s >= d.segment_count()) {
        NN_LOG_ERROR("%s:390::ERROR:bad params\n", kFile);
        return kFailed;
    }
    kxn::SegmentFixupState &st = d.segments[s].fixup;
    if (st.last_fixup == nullptr) return 0;
    if (!d.apply_segment_fixups(st)) {
        NN_LOG_ERROR("%s:403::ERROR:failed in apply_segment_fixups, segment %d\n", kFile, static_cast<int>(s));
        return kFailed;
    }
    return 0;
}

int segmentjob_compile(kxn::Deserializer &d, unsigned s, unsigned w) {
    if (w >= d.segment_workers || s >= d.segment_count()) {
        NN_LOG_ERROR("%s:415::ERROR:bad params\n", kFile);
        return kFailed;
    }
    Graph &g = graph_of(d);
    const Desc &a = d.segments[s];
    const Desc &b = d.segments[s + 1];
    for (unsigned l = 0; l < GraphData::kNumLists; ++l) {
        const int rc = g.run_lists.compile_segment_slice(g, static_cast<GraphData::ListType>(l), s,
                                                         a.w[Desc::kFirstOp + l], b.w[Desc::kFirstOp + l],
                                                         a.w[Desc::kFirstExec + l], b.w[Desc::kFirstExec + l]);
        if (rc != 0) return rc;
    }
    return 0;
}

namespace {

std::uint32_t preload_lines(std::uintptr_t start, std::uintptr_t end) {
    return static_cast<std::uint32_t>((end - start + kPreloadLine - 1) / kPreloadLine);
}

} // namespace

void finish_chunk_preloads(kxn::Deserializer &d) {
    // Each segment left its last preload region open in the descriptor above it. Walking down, a region
    // ends where the next segment with a preload record of its own starts its first one; segments without
    // any are covered by the region below them (the carry), the last one reaches the end of the block.
    const unsigned n = d.segment_count();
    std::uintptr_t carry = d.chunk_preload_end;
    for (unsigned i = n; i >= 1; --i) {
        const Desc &desc = d.segments[i];
        const Desc::PreloadLink &link = desc.preload_link;
        if (link.address != nullptr) {
            const std::uintptr_t end = carry != 0 ? carry : desc.region_end;
            if (end > link.start) {
                *link.address = link.start;
                *link.lines = preload_lines(link.start, end);
            }
            carry = 0;
        } else if (desc.region_end != 0) {
            carry = desc.region_end;
        }
    }
    const std::uintptr_t end = d.segments[0].region_end != 0 ? d.segments[0].region_end : carry;
    const std::uintptr_t start = d.chunk_preload_start;
    if (end == 0 || start == 0 || end <= start) return;
    Graph &g = graph_of(d);
    g.run_lists.l2_preload.address = start;
    g.run_lists.l2_preload.rows = preload_lines(start, end);
}

int do_multiseg_deser(kxn::Deserializer &d, unsigned start_offset) {
    const unsigned n = d.segment_count();
    if (n == 0 || d.graph == nullptr) return kNoTable;
    Graph &g = graph_of(d);
    const long long v = g.options.concurrent_deserialize_enable;
    const unsigned t = kxn::segment_worker_count(v, get_vexa_units(), n);
    NN_LOG(3, "%s:291:Running concurrent deserialization with %d threads\n\n", kFile, static_cast<int>(t));

    const unsigned base = d.segments[0].w[Desc::kArenaOffset];
    const unsigned end = d.segments[n].w[Desc::kArenaOffset];
    if (!descriptors_fit(d)) {
        NN_LOG_ERROR("%s:300::ERROR:segment descriptors do not fit together\n", kFile);
        return kNoTable;
    }
    kxn::Crate *crate = kxn::graph_crate(g);
    void *block = crate != nullptr ? crate->allocate_bulk(base, end) : nullptr;
    if (block == nullptr) {
        NN_LOG_ERROR("%s:307::ERROR:could not allocate [0x%zx .. 0x%zx) within crate\n", kFile, std::size_t(base),
                     std::size_t(end));
        return kNoTable;
    }

    for (unsigned i = 0; i <= n; ++i) {
        Desc &s = d.segments[i];
        s.fixup = kxn::SegmentFixupState{};
        s.fixup.segment = i;
        s.fixup.out_pos = static_cast<char *>(block) + (s.w[Desc::kArenaOffset] - base);
        s.fixup.descriptor = &s;
        s.fixup.tensor_base = s.w[Desc::kTensorBase];
        s.fixup.blocktable_base = s.w[Desc::kBlockTableBase];
        s.fixup.shared_obj_base = s.w[Desc::kSharedObjBase];
        s.fixup.table = &s.supplemental;
        s.preload_link = {};
        s.region_end = 0;
        if (i < n) {
            s.span =
                d.get_forward_span(start_offset, s.w[Desc::kStreamOffset], d.segments[i + 1].w[Desc::kStreamOffset]);
            if (i > 0) s.supplemental.words.reserve(kFixupReserveWords);
        }
    }
    const kxn::Crate::chunkhdr *chunk = crate->current_chunk();
    d.chunk_preload_start = chunk != nullptr ? reinterpret_cast<std::uintptr_t>(chunk) & ~(kPreloadAlign - 1) : 0;
    const Desc &last = d.segments[n - 1];
    d.chunk_preload_end =
        (reinterpret_cast<std::uintptr_t>(last.fixup.out_pos) + last.w[Desc::kArenaBytes] + kPreloadAlign - 1) &
        ~(kPreloadAlign - 1);

    d.resize_object_tables(d.segments[n]);
    d.segment_workers = t;
    d.segment_readers.resize(t);
    for (auto &r : d.segment_readers)
        if (!r) r = std::make_unique<kxn::Deserz>(static_cast<const kxn::Deserz &>(d));

    if (v < 0) {
        NN_LOG(1, "%s:365:WARNING:Running concurrent deserialization in debug mode with %d threads\n\n", kFile,
               static_cast<int>(t));
        return run_single_thread(d, t, true);
    }
    return run_threaded(d, t);
}

void Graph::restore_segments_concurrently(KestrelNNEnv &env, kxn::Deserializer &d, std::uint64_t t_start) {
    constexpr const char *kGraphFile = "graph";
    run_lists.read_checkpoints(d);
    // The segments' stream offsets count from here, the run-list size words included.
    const unsigned offset = static_cast<unsigned>(d.read_pos - d.stream_start);
    (void)d.deserialize_uint32_x3();
    if (!kxn::size_runlists_from_segments(*this, d)) {
        NN_LOG_ERROR("%s:3405::ERROR:segment table totals do not fit the serialized graph\n", kGraphFile);
        state = kxn::kGraphStateMalformed;
        return;
    }
    if (!set_teml_type_during_deser(env, static_cast<unsigned>(run_lists.sets[GraphData::kMatrixList].ops.size())))
        return;
    if (d.pending_error != nullptr) {
        NN_LOG_ERROR("%s:3355::ERROR:Decode error: %s\n", kGraphFile, d.pending_error);
        state = kxn::kGraphStateMalformed;
        return;
    }
    const std::uint64_t t_upper = ostra_get_pcycles();
    const int rc = do_multiseg_deser(d, offset);
    if (rc != 0 || d.pending_error != nullptr) {
        if (d.pending_error != nullptr) NN_LOG_ERROR("%s:3366::ERROR:Decode error: %s\n", kGraphFile, d.pending_error);
        NN_LOG_ERROR("%s:3368::ERROR:do_multiseg_deser error %d\n", kGraphFile, rc != 0 ? 1 : 0);
        state = kxn::kGraphStateMalformed;
        return;
    }
    if (chkpt_tag_table.size() < chkpt_tag_table_required) chkpt_tag_table.resize(chkpt_tag_table_required);
    run_lists.compile_error.clear();
    perf.optrace_decoder.clear();
    run_lists.compile_finish(env, *this);
    if (!checkpoints_sound(env)) {
        state = kxn::kGraphStateMalformed;
        return;
    }
    const std::uint64_t t_inner = ostra_get_pcycles();

    NN_LOG(11, "%s:3309:Deserialization successful, fixing up pointers...\n", kGraphFile);
    const std::uint32_t w = d.next_word();
    if (w != kxn::kAuxTrailingSectionEnd && (handle_auxdata_deser(d, w, kxn::kAuxTrailingSectionEnd) & 0xFF) != 0) {
        state = kxn::kGraphStateMalformed;
        return;
    }
    std::uint64_t ops = 0;
    for (const GraphData::RunListSet &set : run_lists.sets)
        ops += set.ops.size();
    finish_restore(t_start, t_upper, t_inner, static_cast<unsigned>(ops));
}
