#ifndef KXN_RUNLISTS_H
#define KXN_RUNLISTS_H

// A graph's run lists and everything its executions keep between and during runs.
//
// The serialized graph lists every operator in one of four run lists: the main list, run by the caller's
// thread, and the vector, matrix and element-wise lists, run by the environment's background workers. The
// restore reads the operators into the lists' operator vectors with one attribute record each (id and
// checkpoint indices); compilation turns them into exec entries that point at the graph's live checkpoint
// words, through which the lists order themselves while they run.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kxn/dma_manager.h"
#include "kxn/executable.h"
#include "kxn/os_sync.h"

class Graph;
class KestrelNNEnv;
class Op;
class Tensor;

namespace kxn {
class Deserz;
class Deserializer;
struct runlist_auxdata_seg_desc;
class OSInitWorkerThread;
} // namespace kxn

namespace GraphData {

enum ListType : std::uint32_t { kMainList = 0, kVectorList = 1, kMatrixList = 2, kEltwiseList = 3 };
inline constexpr unsigned kNumLists = 4;

// One operator's entry beside the operator vector: its id, the checkpoints it waits on and signals (negative:
// none), the 32-bit value of its type's registry entry, and two 16-bit fields that compilation passes on without
// reading them.
struct RunListAttr {
    std::uint32_t id_lo = 0;
    std::uint32_t id_hi = 0;
    std::int32_t wait = -1;
    std::int32_t signal = -1;
    std::uint32_t registry_word = 0;
    std::uint16_t masked_field = 0; // 0 when restored; its low 10 bits are dropped when copied
    std::uint16_t copied_field = 0; // 0 when restored; copied as it is
};
static_assert(sizeof(RunListAttr) == 24);

struct RunListSet {
    std::vector<kxn::Executable::ExecType> exec; // compiled entries; reserved before they are appended
    std::vector<Op *> ops;                       // execution order
    std::vector<RunListAttr> attrs;              // one per operator
};

// What the debug op hook needs to run the entry it replaced.
struct DebugHookRecord {
    kxn::Executable::ExecuteFn func = nullptr;
    const void *arg = nullptr;
    Op *op = nullptr;
    std::uint8_t list = 0;
};

} // namespace GraphData

namespace kxn {

// A graph input's copy and the one operator that reads it, adjacent on the main list: the pair's entries
// run through this record (see fuse_input_copies).
struct InputFusion {
    Executable::ExecType copy{};         // the input operator's own entry
    Executable::ExecType reader_entry{}; // the reader's own entry
    const Op *reader = nullptr;
    unsigned reader_outputs = 0;
    Tensor *staged = nullptr; // the copy's output, which only the reader reads
    // Whether the staged tensor is dense, when its dims cannot change after the restore (1 or 0); -1 when it
    // has a dynamic shape and each execution looks again.
    std::int8_t staged_dense = -1;
    // Whether graph input k's tensor has the staged tensor's layout, dims and size (flat, dense, rank 4 at
    // most), when neither tensor can change its dims after the restore (1 or 0); -1 when each execution looks
    // again. Types and quantization are compared at every execution: a patch may change them in place.
    std::int8_t input_fits = -1;
    int input_index = -1;
    bool deferred = false;   // this execution's reader takes the caller's buffer
    std::uint64_t taken = 0; // executions whose reader took it
};

// The operator that writes a result and the graph output copy of that result, adjacent on the main list.
struct OutputFusion {
    Executable::ExecType writer_entry{}; // the writer's own entry
    Executable::ExecType copy{};         // the output operator's own entry
    const Op *writer = nullptr;
    unsigned writer_inputs = 0;
    Tensor *staged = nullptr; // the writer's output, which only the copy reads
    // Whether the staged tensor is dense and holds as many elements as the writer's first input, when neither
    // can change its dims after the restore (1 or 0); -1 when each execution looks again.
    std::int8_t staged_fits = -1;
    int output_index = -1;
    bool written = false;    // this execution's writer wrote the caller's buffer
    std::uint64_t taken = 0; // executions whose writer did
};

// A compiled list as the executors see it. The entries behind `count` are the end entry (main list) and
// sentinels, which the look-ahead may read but no executor runs from a correct position.
struct ExecList {
    const Executable::ExecType *entries = nullptr;
    std::uint32_t count = 0;
    std::uint32_t next = 0; // next entry to run; claimed with compare-and-swap in a shared list
};

// The profile record the executors write for each entry they run (pointer-width entry address).
struct Event {
    std::uint32_t start_cycles = 0; // low word, after any wait
    std::uint32_t tag = 0;          // 256 main thread; 512/768/1024 + worker for vector/matrix/element-wise
    std::uint32_t end_cycles = 0;
    std::uintptr_t entry = 0; // address of the exec entry
    std::uint32_t start_packets = 0;
    std::uint32_t end_packets = 0;
};

struct OpTraceBuffer {
    std::unique_ptr<Event[]> records;
    Event *first = nullptr;
    Event *end = nullptr;

    // n zero-filled records (n = 0: none).
    void resize(std::size_t n);
    std::size_t size() const { return static_cast<std::size_t>(end - first); }
};

// Per execution: 19.2 MHz timer ticks, then cycle counts, at the moments b, e, vab, vae, rpob, rpoe, eb, ee.
struct RunTraceRecord {
    enum Moment : unsigned { b = 0, e, vab, vae, rpob, rpoe, eb, ee, kMoments };
    std::uint64_t timer[kMoments];
    std::uint64_t cycles[kMoments];
    std::uint32_t num_yields;
    std::uint32_t num_run;
    std::uint32_t num_reschds;
    std::uint32_t pad_;
};
static_assert(sizeof(RunTraceRecord) == 144);

// Per yield: three cycle differences, then timer ticks and cycles at b, sync, vs, va, vr.
struct YieldStatsRecord {
    enum Moment : unsigned { b = 0, sync, vs, va, vr, kMoments };
    std::uint64_t diffs[3];
    std::uint64_t timer[kMoments];
    std::uint64_t cycles[kMoments];
};
static_assert(sizeof(YieldStatsRecord) == 104);

// A ring of records: the last one written, where the oldest starts once the ring has wrapped.
template <typename T> struct RecordRing {
    std::vector<T> records;
    int last = -1;
    int start = -1;
    bool full = false;

    explicit RecordRing(std::size_t n = 128) : records(n) {}
    // The slot of the next record (the ring needs at least one record).
    T &take_slot() {
        const int c = static_cast<int>(records.size());
        last += 1;
        if (last == c) {
            last = 0;
            start = 0;
            full = true;
            return records[0];
        }
        if (last == c - 1) {
            full = true;
        } else if (full) {
            start = start + 1 == c ? 0 : start + 1;
        }
        return records[static_cast<std::size_t>(last)];
    }
    // Records written so far; the capacity once the ring is full.
    std::size_t used() const { return full ? records.size() : static_cast<std::size_t>(last + 1); }
};

// The random operator delays of a debugging run: one generator draws the next execution's seed, the other
// the delays of the current execution.
struct OpDelayGen {
    explicit OpDelayGen(std::uint32_t s) : seed(s), gen_a(s), gen_b(5489u) {}
    nn_mutex mutex;
    std::uint32_t seed;
    std::mt19937 gen_a;
    std::mt19937 gen_b;
};

// A subgraph queued by a control-flow operator: its id as an offset from the queuing graph's, its pass.
struct SubGraphInfo {
    std::uint32_t id_offset = 0;
    std::uint32_t pass = 1;
};

struct L2Preload {
    std::uintptr_t address = 0;
    std::uint32_t rows = 0; // 512-byte lines
};

// A node of a recompile list.
struct RecompileNode {
    Op *op = nullptr;
    RecompileNode *next = nullptr;
};

// Where the restore left the per-chunk preload bookkeeping (modes 1 and 2: the region that receives the
// next stretch of records).
struct PreloadRegion {
    std::uintptr_t *address = nullptr;
    std::uint32_t *rows = nullptr;
};

// Per-list bounds of one segment of a concurrent restore (mode 2): operators [begin, end) of each list.
struct SegmentSlices {
    std::uint32_t begin[GraphData::kNumLists] = {0, 0, 0, 0};
    std::uint32_t end[GraphData::kNumLists] = {0, 0, 0, 0};
    // The segment's arena slice [arena_begin, arena_end): its preload regions stay inside it. The reader
    // records where the region before its first preload record ends, and hands its last, still open
    // region to the next segment's descriptor.
    std::uintptr_t arena_begin = 0;
    std::uintptr_t arena_end = 0;
    runlist_auxdata_seg_desc *self = nullptr;
    runlist_auxdata_seg_desc *next = nullptr;
};

class RunLists {
public:
    RunLists() = default;
    RunLists(const RunLists &) = delete;
    RunLists &operator=(const RunLists &) = delete;
    ~RunLists();

    // --- lists as restored ---
    GraphData::RunListSet sets[GraphData::kNumLists];
    std::vector<GraphData::DebugHookRecord> debug_hooks;
    std::vector<InputFusion> input_fusions; // entries of the main list point at these
    std::vector<OutputFusion> output_fusions;
    // Extra entries of the vector and element-wise lists when self-slicing is on (auxiliary data "Ss").
    std::uint32_t self_slice_counts[2] = {0, 0};

    // --- checkpoints ---
    std::vector<std::uint32_t> initial_checkpoints;
    std::vector<std::uint32_t> live_checkpoints;
    DMA_Manager::dma_id checkpoint_reload_id = DMA_Manager::kNoId;

    // --- compiled lists ---
    ExecList lists[GraphData::kNumLists]; // main_list, vec_list, mtx_list, elt_list
    OpTraceBuffer trace_buffers[GraphData::kNumLists];
    // The first failure of a slice compiled on the init worker; compile_finish raises it.
    std::string compile_error;
    std::uint8_t recompiling = 0;
    RecompileNode *recompile_lists[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    RecompileNode *recompile_tails[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    nn_mutex recompile_mutex;          // guards the lists and the index below
    std::uint32_t recompile_next = 0;  // the list that receives the next enrolment
    bool recompile_suppressed = false; // no enrolment while set

    // --- execution ---
    std::uint8_t bkgrnd_error = 0;
    std::uint8_t teml_implicit_power = 1;
    std::uint8_t retention_mode = 0;
    std::uint8_t subgraph_fresh = 1;
    // Only the main list has entries: no other thread of the graph ever waits on one of its checkpoint words,
    // so the main executor completes them with plain stores and wakes nobody (set by compile_finish).
    std::uint8_t main_signals_local = 0;
    std::uint32_t teml_ctx = 0;
    const void *teml_mutex = nullptr; // identifies the thread holding the matrix unit; null when none
    std::uint32_t exec_tid = 0;
    std::uint64_t wait_cycles = 0;
    std::uint64_t main_time_us = 0;
    std::uint64_t yield_time_us = 0;
    std::uint64_t stack_count = 0;
    std::deque<SubGraphInfo> subgraph_stack;
    L2Preload l2_preload;
    RecordRing<RunTraceRecord> run_trace;
    // The moments of the current run record whose cycle count is stored and whose timer word is still to be
    // derived from it (one bit per moment; the two bits above them: the setup's and the end's time checks,
    // whose microsecond words wait likewise): the execution converts them all at once as it returns.
    std::uint32_t run_moments_pending = 0;
    RecordRing<YieldStatsRecord> yield_stats;
    std::uint32_t run_count = 0;
    Event setup_event;
    Event end_event;
    std::unique_ptr<OpDelayGen> op_delay_gen;

    // --- restore ---
    // Reads the checkpoint count and initial values; both the initial and the live words take that size.
    void read_checkpoints(Deserz &d);
    // Sizes the operator and attribute vectors of a list (the matrix and element-wise counts come from
    // auxiliary data before the run-list sizes are read).
    void set_list_size(GraphData::ListType list, std::uint32_t n);
    // The auxiliary record "Mo": the first word, when there is one, becomes the modes word; the rest are
    // skipped. Returns the modes word.
    static std::uint32_t decode_auxdata_modes(Deserz &d, unsigned n_words, std::uint32_t modes);

    // --- compilation ---
    int compile_init(KestrelNNEnv &env, Graph &g, std::uint32_t tags, std::uint32_t n_main, std::uint32_t n_vec,
                     std::uint32_t n_mtx, std::uint32_t n_elt);
    int compile_lists(Graph &g);
    void compile_exec_list(Graph &g, GraphData::ListType type, int from, int to);
    int compile_finish(KestrelNNEnv &env, Graph &g);
    void finish_compile_bkgrnd_list(GraphData::RunListSet &set, std::uint32_t n, const std::uint32_t *wait,
                                    ExecList &out);
    void resize_optraces();
    // Pairs each plain graph input copy with the one operator that reads its output, and each flat graph
    // output copy with the operator that writes its input, where the two are adjacent on the main list and
    // their classes promise what the pairing needs; see src/graph/io_fusion.cpp.
    void fuse_io_copies(Graph &g);
    // The operators [o0, o1) of one list into the pre-sized exec entries [e0, e1) of a concurrent restore's
    // segment; entries of no-op operators are dropped, and every drop the sizes allow must be used.
    // 0, or 255.
    int compile_segment_slice(Graph &g, GraphData::ListType type, unsigned segment, std::uint32_t o0, std::uint32_t o1,
                              std::uint32_t e0, std::uint32_t e1);
    int compile_only_marked_for_recompile(Graph &g);
    void purge_recompile_list();

    // The live checkpoint word of an index: null for a negative one; std::out_of_range("vector") beyond.
    std::uint32_t *checkpoint_word(std::int32_t index);
};

// An entry of a compiled list: its list, its index and the checkpoint word in question.
struct CheckpointUse {
    unsigned list;
    std::uint32_t entry;
    std::uint32_t checkpoint;
};
// An entry that would wait for ever on its checkpoint.
using UnreachableWait = CheckpointUse;
// The first such entry, given which lists run and which of them signal by storing 0 (the others decrement).
std::optional<UnreachableWait> find_unreachable_wait(const RunLists &rl, const bool runs[GraphData::kNumLists],
                                                     const bool stores[GraphData::kNumLists]);
// The first entry whose decrement takes its checkpoint word below 0, the same given: the decrementing
// signals that the word receives from the lists that run outnumber its initial value. Stores of 0 only lower
// the word, so it wraps in every schedule, and a wait that reads it then never ends.
std::optional<CheckpointUse> find_signal_below_zero(const RunLists &rl, const bool runs[GraphData::kNumLists],
                                                    const bool stores[GraphData::kNumLists]);

} // namespace kxn

#endif
