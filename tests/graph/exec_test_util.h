#ifndef TESTS_GRAPH_EXEC_TEST_UTIL_H
#define TESTS_GRAPH_EXEC_TEST_UTIL_H

// Shared by the run-list, execution and yield/abort suites: small test operators registered through the
// operator registry, a recorder of what ran where, and a fixture that restores a composed run-list part
// into a graph with an environment and VTCM behind it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/crm.h"
#include "host/fakes.h"
#include "kxn/deserz.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/graph_exec.h"
#include "kxn/op.h"
#include "kxn/op_registration.h"
#include "support/graph_writer.h"
#include "support/log_capture.h"
#include "support/op_writer.h"
#include "support/poll.h"
#include "support/runlist_writer.h"

namespace exec_test {

using GraphData::kMainList;
using GraphData::kMatrixList;
using GraphData::kVectorList;

// What the test operator does when it runs; its record body is {action, param}. Unless the action says
// otherwise, the operator records its run and returns param.
enum Action : std::uint32_t {
    kRecord = 0,        // only records the run
    kThrowStd = 1,      // throws std::runtime_error
    kThrowOther = 2,    // throws an int
    kAwaitAbort = 3,    // says it started, then waits until the graph's abort bit is set
    kTriggerAbort = 4,  // aborts its graph
    kAskRelease = 5,    // writes a pattern into the graph's VTCM, then has the manager ask for the VTCM
    kCheckVtcm = 6,     // records whether the pattern is still there, returns 0
    kGateWait = 7,      // waits until a kGateOpen has run
    kGateOpen = 8,      // opens the gate, returns 0
    kPushSubgraph = 9,  // queues subgraph (graph id + param), returns 0
    kRequestYield = 10, // asks its graph to yield
    kAwaitStop = 11,    // says it started, waits until the workers are told to stop or the gate opens, and
                        // records whether the run had returned by then (value 1)
};

struct RunRecord {
    std::uint32_t id;
    std::uintptr_t context;
    std::thread::id thread;
    std::uint32_t value; // kCheckVtcm: 1 when the pattern survived; the manager's cached releases by then
    std::uint32_t releases;
};

struct Recorder {
    std::mutex mutex;
    std::vector<RunRecord> runs;
    std::atomic<bool> started{false};
    std::atomic<bool> gate{false};
    std::atomic<bool> run_returned{false};
    const std::uint32_t *worker_stop = nullptr; // the environment's stop word, for kAwaitStop

    void reset() {
        std::lock_guard<std::mutex> l(mutex);
        runs.clear();
        started = false;
        gate = false;
        run_returned = false;
        worker_stop = nullptr;
    }
    void add(const RunRecord &r) {
        std::lock_guard<std::mutex> l(mutex);
        runs.push_back(r);
    }
    std::vector<RunRecord> snapshot() {
        std::lock_guard<std::mutex> l(mutex);
        return runs;
    }
    std::vector<std::uint32_t> ids() {
        std::vector<std::uint32_t> v;
        for (const RunRecord &r : snapshot())
            v.push_back(r.id);
        return v;
    }
};
inline Recorder &recorder() {
    static Recorder r;
    return r;
}

// Waits inside the executors: yields rather than sleeps, so that a run is not stretched by the wait.
template <typename F> bool eventually(F f) {
    return support::eventually(f, std::chrono::nanoseconds::zero());
}

// Collects the engine log while alive, also lines that background workers write.
class SafeLog {
public:
    explicit SafeLog(int level = 2) : saved_level_(GetLogPriorityLevel()) {
        SetLogCallbackFunc(nullptr);
        SetLogPriorityLevel(level);
        host::set_debug_sink([this](const host::DebugLine &l) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(l.text);
        });
    }
    ~SafeLog() {
        host::set_debug_sink(nullptr);
        SetLogPriorityLevel(saved_level_);
    }
    SafeLog(const SafeLog &) = delete;
    SafeLog &operator=(const SafeLog &) = delete;
    bool contains(const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string &l : lines_)
            if (l == text) return true;
        return false;
    }
    // The number of lines that hold part somewhere.
    std::size_t count_holding(const std::string &part) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const std::string &l : lines_)
            n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    int saved_level_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline constexpr std::uint32_t kPattern = 0x5A17C0DEu;

struct TestOp : kxn::MetaOpBase {
    explicit TestOp(kxn::Deserz &d) : MetaOpBase(d) {
        id_lo = d.op_id_lo;
        const auto w = d.deserialize_uint32_x2();
        action = w[0];
        param = w[1];
    }
    int execute(kxn::OpGraph *core, kxn::OsS context) const override {
        Graph *const g = static_cast<Graph *>(core);
        Recorder &r = recorder();
        switch (action) {
        case kThrowStd:
            throw std::runtime_error("test operator failed");
        case kThrowOther:
            throw 17;
        case kAwaitAbort:
            r.started = true;
            if (!eventually([&] { return (__atomic_load_n(&g->exec_flags, __ATOMIC_ACQUIRE) & 4u) != 0; })) return 77;
            break;
        case kTriggerAbort:
            g->trigger_abort();
            break;
        case kAskRelease: {
            auto *w = reinterpret_cast<std::uint32_t *>(g->vtcm_base);
            if (w != nullptr) *w = kPattern;
            if (!host::crm_request_release(g->vtcm_wrapper.window.context_id)) return 78;
            break;
        }
        case kCheckVtcm: {
            auto *w = reinterpret_cast<std::uint32_t *>(g->vtcm_base);
            r.add({id_lo, context, std::this_thread::get_id(), w != nullptr && *w == kPattern ? 1u : 0u,
                   host::crm_record().release_cached_calls});
            return 0;
        }
        case kGateWait:
            if (!eventually([&] { return r.gate.load(); })) return 79;
            break;
        case kGateOpen:
            // Recorded before the gate opens, so that the waiter's record always comes after this one.
            r.add({id_lo, context, std::this_thread::get_id(), 0, 0});
            r.gate = true;
            return 0;
        case kPushSubgraph:
            g->run_lists.subgraph_stack.push_back({param, 1});
            break;
        case kRequestYield:
            g->request_yield();
            break;
        case kAwaitStop:
            r.started = true;
            if (!eventually([&] { return __atomic_load_n(r.worker_stop, __ATOMIC_ACQUIRE) != 0 || r.gate.load(); }))
                return 80;
            r.add({id_lo, context, std::this_thread::get_id(), r.run_returned ? 1u : 0u, 0});
            return 0;
        default:
            break;
        }
        r.add({id_lo, context, std::this_thread::get_id(), 0, 0});
        return action == kPushSubgraph ? 0 : static_cast<int>(param);
    }
    std::uint32_t id_lo = 0;
    std::uint32_t action = 0;
    std::uint32_t param = 0;
};

// An operator with nothing to run: its entry is dropped.
struct NopTestOp : kxn::MetaOpBase {
    explicit NopTestOp(kxn::Deserz &d) : MetaOpBase(d) {}
    int execute(kxn::OpGraph *, kxn::OsS) const override { return 0; }
    ExecType compile(kxn::OpGraph &) const override { return {&no_op_function, nullptr}; }
};

inline constexpr const char *kTestKey = "RlTest@";
inline constexpr const char *kNopKey = "RlNop@";

inline constexpr kxn::OpImplDef kExecTestOps[] = {kxn::op_entry<TestOp>("v::RlTest", "RlTest@"),
                                                  kxn::op_entry<NopTestOp>("v::RlNop", "RlNop@")};

} // namespace exec_test

namespace exec_test {

inline void register_test_ops() {
    static const kxn::OpFileRecordGetter files[] = {&kxn::op_file_record_of<kExecTestOps, "test/graph_exec_test">};
    kxn::register_op_files(files);
}

// One test operator record.
inline fx::runlist::RecordSpec op(std::uint32_t id, std::uint32_t list, std::int32_t wait, std::int32_t signal,
                                  Action action = kRecord, std::uint32_t param = 0) {
    fx::runlist::RecordSpec r;
    r.key = kTestKey;
    r.list = list;
    r.header.id = id;
    r.header.mode = fx::op::CheckpointMode::both;
    r.header.wait = static_cast<std::uint32_t>(wait);
    r.header.signal = static_cast<std::uint32_t>(signal);
    r.body = {action, param};
    return r;
}

// A run-list part: checkpoint table, size words, records (the first `listless` belong to no list).
struct RunListPart {
    std::vector<std::uint32_t> checkpoints{0, 0};
    std::vector<fx::runlist::RecordSpec> records;
    unsigned listless = 0;

    fx::graph::WordStream stream() const {
        fx::graph::WordStream s;
        fx::op::StreamState st;
        fx::runlist::checkpoint_table(s, checkpoints);
        std::uint32_t b = 0, c = 0;
        for (std::size_t i = listless; i < records.size(); ++i) {
            if (records[i].list == kMainList) ++b;
            if (records[i].list == kVectorList) ++c;
        }
        fx::runlist::runlist_sizes(s, static_cast<std::uint32_t>(records.size()), b, c);
        for (const fx::runlist::RecordSpec &r : records)
            fx::runlist::op_record(s, st, r);
        s.fill(4, 0); // what follows the records stays unread
        return s;
    }
};

// A graph with an environment, its VTCM window, and the lists of a run-list part restored and compiled.
class ExecFixture : public ::testing::Test {
protected:
    void SetUp() override {
        register_test_ops();
        recorder().reset();
        host::crm_reset();
        env.reset(KestrelNNEnv::create(true, 0));
        ASSERT_NE(env, nullptr);
        ASSERT_TRUE(env->set_num_vexa_threads(vexa_threads()));
        graph = std::make_unique<Graph>();
        graph->graph_id = 300;
    }
    void TearDown() override {
        for (Graph *g : {graph.get(), sub.get()})
            if (g != nullptr) g->sync_bkgrnd_workers(*env);
        sub.reset();
        graph.reset();
        env.reset();
        host::crm_reset();
    }
    virtual unsigned vexa_threads() const { return 2; }

    // Restores and compiles part into g (mode 0 or 1 of the reader); the reader's pending error, or "".
    std::string load(Graph &g, const RunListPart &part, bool raw_mode = false, kxn::OSInitWorkerThread *w = nullptr) {
        const fx::graph::WordStream s = part.stream();
        fx::graph::ExactBuffer buf(s);
        kxn::Deserializer d(buf.data(), buf.length(), &g);
        g.run_lists.read_checkpoints(d);
        unsigned main = 0, a = 0, b = 0, c = 0, m = 0, e = 0;
        if (g.setup_runlists(*env, d, main, a, b, c, m, e) == 0) return "setup_runlists";
        if (w != nullptr) g.run_lists.compile_init(*env, g, b, main, c, m, e);
        if (raw_mode)
            g.deserialize_runlist<1>(d, w, a, a - (b + c + m + e));
        else
            g.deserialize_runlist<0>(d, w, a, a - (b + c + m + e));
        if (d.pending_error != nullptr) return d.pending_error;
        if (w != nullptr)
            g.run_lists.compile_finish(*env, g);
        else
            g.compile(*env, g.run_lists);
        g.state = 3;
        return "";
    }
    void ready(Graph &g) {
        ASSERT_EQ(g.vtcm_wrapper.init(*env, 1u << 20, 1u << 20, 0, 0, false, {}, Graph::request_yield_callback, &g,
                                      kestrel_nn_wide_iovec_t{0, 0}),
                  0);
    }
    int run(Graph &g) { return g.execute(*env); }

    std::unique_ptr<KestrelNNEnv> env;
    std::unique_ptr<Graph> graph;
    std::unique_ptr<Graph> sub;
};

} // namespace exec_test

#endif
