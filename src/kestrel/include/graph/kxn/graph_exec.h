#ifndef KXN_GRAPH_EXEC_H
#define KXN_GRAPH_EXEC_H

// The executors of compiled run lists, and the graph runtime's other entry points of an execution.
//
// continue_execution_fast runs one list in order on the calling thread; continue_execution_bkgrnd_thread
// lets several threads claim the entries of one list, each claim one compare-and-swap on the list's next
// index. Entries order themselves through checkpoint words: an entry runs once its wait word reads 0, and
// signals its signal word when done (the main executor stores 0, the background executors decrement).
// A null wait word does not wait and a null signal word is not signalled.

#include <cstdint>

#include "kxn/executable.h"
#include "kxn/runlists.h"

class Graph;
class KestrelNNEnv;
class Tensor;

namespace kxn {

// Thread tags of the executors' profile records.
inline constexpr std::uint32_t kMainThreadTag = 256;
inline constexpr std::uint32_t kVectorTagBase = 512;
inline constexpr std::uint32_t kMatrixTagBase = 768;
inline constexpr std::uint32_t kEltwiseTagBase = 1024;

// Runs entries from *next while they succeed and *stop reads 0; the first entry runs before any comparison
// with count. Stores the index reached in *next and returns the last entry's status (0 when stopped).
int continue_execution_fast(Graph *graph, OpTraceBuffer &buffer, const Executable::ExecType *entries,
                            std::uint32_t count, std::uint32_t *next, const std::uint32_t *stop, std::uint64_t *waited,
                            std::uint32_t tag);
// The same from a counter reading the caller has just taken (start, the first entry's start), giving back
// the last reading the executor took (*end, the moment it returns): a caller that times the whole list
// reads the counter no more than the executor does.
int continue_execution_fast_from(Graph *graph, OpTraceBuffer &buffer, const Executable::ExecType *entries,
                                 std::uint32_t count, std::uint32_t *next, const std::uint32_t *stop,
                                 std::uint64_t *waited, std::uint32_t tag, std::uint64_t start, std::uint64_t *end);
// Claims and runs entries of a shared list until it is exhausted, *stop is set or an entry fails.
int continue_execution_bkgrnd_thread(Graph *graph, OpTraceBuffer &buffer, const Executable::ExecType *entries,
                                     std::uint32_t count, std::uint32_t *next, const std::uint32_t *stop,
                                     std::uint32_t tag);
// One thread serving the lists of two graphs; a failing entry does not stop it.
int continue_execution_bkgrnd_thread_dual(Graph *graph_a, OpTraceBuffer &buffer_a,
                                          const Executable::ExecType *entries_a, std::uint32_t count_a,
                                          std::uint32_t *next_a, Graph *graph_b, OpTraceBuffer &buffer_b,
                                          const Executable::ExecType *entries_b, std::uint32_t count_b,
                                          std::uint32_t *next_b, const std::uint32_t *stop, std::uint32_t tag);

// The functions of the entries compilation adds behind the lists.
Executable::ExecuteFn end_entry_function();
Executable::ExecuteFn sentinel_entry_function();

// The debug op hook that compilation puts in place of every entry of a debugging run: its data is the
// GraphData::DebugHookRecord of the entry it wraps.
Executable::ExecuteFn debug_op_hook_function();
// Writes output `index` of an operator as two files in dir: "<prefix>meta_<id>_<index>.py", a description
// of its first four dimensions, and "<prefix>data_<id>_<index>.raw", its real values as 32-bit floats in
// row-major order. Files that cannot be opened are skipped.
void dump_op_output(const char *dir, const char *prefix, unsigned long long id, int index, const Tensor &t);

// Hooks around every execution and every background worker's part of it; empty on this platform.
void exec_begin_hook();
void exec_end_hook();
// True when the thread entered a region that exec_region_leave must close.
bool exec_region_enter(const void *user_context);
void exec_region_leave(const void *user_context);

// The status of a graph state: 1 to 3 as success, the failure states as their restore statuses, 0 and
// unknown states as kStatusStateFailed.
int status_of_state(std::uint32_t state);

// Worker entries, called by the environment's pools as fn(env, graph, packed index word).
int exec_vec_worker(void *env, void *graph, std::uintptr_t oss);
int exec_mtx_worker(void *env, void *graph, std::uintptr_t oss);
int exec_elt_worker(void *env, void *graph, std::uintptr_t oss);
int exec_vec_worker_rest(void *env, void *graph, std::uintptr_t oss);
int exec_bkgrnd_worker(KestrelNNEnv &env, Graph *graph, GraphData::ListType list, OsS oss);

void start_bkgrnd_workers(Graph &graph, KestrelNNEnv &env);
// Applies the graph's worker-count options to the environment; false at the first count it refuses.
bool update_bkgrnd_worker_counts(Graph &graph, KestrelNNEnv &env);
// The matrix unit for a VTCM context: 0, or 25 (not locked) / 32 (not unlocked).
int do_teml_lock(std::uint32_t &ctx);
int do_teml_unlock(std::uint32_t ctx);
// Identifies the calling thread (its user context) while it holds the matrix unit.
const void *thread_token();
int do_yield(Graph &graph, KestrelNNEnv &env);
// What a stop of the main list means for the run: the entry's failure, else a yield that
// asks to resume (only while the end entry has not run), else an abort, else the entry's status.
int main_list_outcome(int status, std::uint32_t flags);
// Stops every background executor of the environment at its next check.
void request_bkgrnd_yield(Graph &graph, KestrelNNEnv &env);
// A background failure: the run ends with status once the main list sees the stop.
void handle_bkgrnd_error(Graph *graph, int status);
// The op-delay generator's reseed at each execution, and one delay of 0 to 100 pauses.
void reseed_op_delay(Graph &graph);
void do_random_op_delay(Graph &graph);
// Creates the op-delay generator when op_delay_seed asks for one and there is none yet.
void make_op_delay_gen(Graph &graph);

} // namespace kxn

#endif
