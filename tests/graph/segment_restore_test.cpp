// Restoring segmented graphs: the same pickle restored on the calling thread, by segment workers and in
// the single-thread debug order gives the same run lists and the same execution results; a malformed
// segment table or a failing segment ends the restore as malformed.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graph/segment_fixture.h"
#include "host/crm.h"
#include "host/fakes.h"
#include "kxn/deser_concurrent.h"
#include "kxn/deserz.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/graph_registry.h"
#include "kxn/op.h"
#include "kxn/status.h"
#include "support/log_capture.h"
#include "support/segment_specs.h"
#include "support/threads.h"

namespace {

constexpr std::uint32_t kGraphId = 310;
constexpr std::uint32_t kConstPool = 2;
constexpr std::uint32_t kSegments = 8;
// Constant regions: 0 and 64 hold the same bytes, 128 others.
constexpr std::uint32_t kRegionA = 0, kRegionB = 64, kRegionC = 128;

using fx::segments::check_record;

fx::op::TensorSpec flat(bool define, std::uint32_t offset) {
    return fx::segments::flat_tensor(kConstPool, offset, define);
}

// Segment 0 restores tensors 1-3 (regions A, B and C) and the shared interface 1 and shape 2. Every later
// segment k restores tensor 3 + k over region A (or C for the segment named by `differs`), using the
// shared objects of segment 0, and checks it against tensor 1, and tensor 1 against tensor 2: all but its
// own tensor are references to segment 0, resolved by fixups.
fx::segments::SegmentedSpec checks_spec(std::uint32_t differs = 0) {
    fx::segments::SegmentedSpec s;
    fx::pickle::PickleSpec &p = s.base;
    fx::tensor::PoolSpec consts = fx::segments::const_pool(256, 0);
    for (std::uint32_t i = 0; i < 4; ++i) {
        consts.data[kRegionA + i] = static_cast<std::uint8_t>(1 + i);
        consts.data[kRegionB + i] = static_cast<std::uint8_t>(1 + i);
        consts.data[kRegionC + i] = 9;
    }
    p.pools.pools.push_back(consts);
    fx::segments::check_classes(p, {"fB"});

    fx::segments::SegmentSpec first;
    first.records = {fx::pickle::const_record(10, flat(true, kRegionA)),
                     fx::pickle::const_record(11, flat(false, kRegionB)),
                     fx::pickle::const_record(12, flat(false, kRegionC))};
    first.shared_objects = 2;
    s.segments.push_back(first);
    for (std::uint32_t k = 1; k < kSegments; ++k) {
        fx::segments::SegmentSpec seg;
        const std::uint32_t own = 3 + k;
        seg.records = {fx::pickle::const_record(100 + k, flat(false, k == differs ? kRegionC : kRegionA)),
                       check_record(200 + k, own, 1), check_record(300 + k, 1, 2)};
        s.segments.push_back(seg);
    }
    return s;
}

class SegmentRestore : public segment_test::SegmentGraphTest {
public:
    SegmentRestore() : SegmentGraphTest(kGraphId) {}

    // What a restore built: per list the exec functions in order, and for every operator of the main
    // list its inputs as tensor-table positions (0 for a pointer that is not in the table).
    struct Shape {
        std::vector<std::vector<std::uintptr_t>> funcs;
        std::vector<std::vector<std::size_t>> inputs;
        bool operator==(const Shape &) const = default;
    };
    Shape shape() const {
        Shape s;
        for (const GraphData::RunListSet &set : graph->run_lists.sets) {
            std::vector<std::uintptr_t> f;
            for (const auto &e : set.exec)
                f.push_back(reinterpret_cast<std::uintptr_t>(e.func));
            s.funcs.push_back(f);
        }
        for (Op *op : graph->run_lists.sets[GraphData::kMainList].ops) {
            std::vector<std::size_t> in;
            const unsigned n = op->num_inputs_outputs().first;
            for (unsigned i = 0; i < n; ++i) {
                const Tensor *t = op->get_input_output(i, true);
                std::size_t pos = 0;
                for (std::size_t k = 0; k < reader->tensors.size(); ++k)
                    if (reader->tensors[k] == t) pos = k + 1;
                in.push_back(pos);
            }
            s.inputs.push_back(in);
        }
        return s;
    }

    // A restored graph taken out of the fixture, destroyed before its reader and buffer.
    struct Kept {
        std::unique_ptr<fx::graph::ExactBuffer> buffer;
        std::unique_ptr<kxn::Deserializer> reader;
        std::unique_ptr<Graph> graph;
    };
    Kept keep(const fx::graph::WordStream &s) {
        restore(s, "");
        EXPECT_EQ(graph->state, kxn::kGraphStatePrepared);
        return Kept{std::move(buffer), std::move(reader), std::move(graph)};
    }
};

TEST_F(SegmentRestore, EveryModeBuildsTheSameGraphAndRunsItAlike) {
    for (std::uint32_t differs : {0u, 5u}) {
        SCOPED_TRACE(differs);
        const fx::graph::WordStream s = fx::segments::segmented_pickle(checks_spec(differs));
        restore(s, "");
        ASSERT_EQ(graph->state, kxn::kGraphStatePrepared);
        ASSERT_FALSE(reader->segments.empty());
        const Shape single = shape();
        const int single_result = graph->execute(*env);
        EXPECT_EQ(single_result != 0, differs != 0);
        // The checks' inputs are the segment-0 tensors and each segment's own.
        ASSERT_EQ(single.inputs.size(), 3u + 3u * (kSegments - 1));
        EXPECT_EQ(single.inputs[4], (std::vector<std::size_t>{4, 1}));
        EXPECT_EQ(single.inputs[5], (std::vector<std::size_t>{1, 2}));

        // Option value and the workers it gives for eight segments (0: as many as the vector units allow).
        const std::pair<const char *, int> modes[] = {{"3", 3}, {"1", 0}, {"12", 8}, {"-4", 4}, {"-1", 1}};
        for (const auto &[mode, workers] : modes) {
            SCOPED_TRACE(mode);
            support::LogCapture log(4);
            testing::internal::CaptureStdout();
            restore(s, mode);
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(graph->state, kxn::kGraphStatePrepared);
            const std::string line = "deser_concurrent:291:Running concurrent deserialization with " +
                                     (workers != 0 ? std::to_string(workers) + " threads" : std::string());
            EXPECT_NE(log.all().find(line), std::string::npos) << log.all();
            EXPECT_EQ(shape(), single);
            EXPECT_EQ(graph->execute(*env), single_result);
            EXPECT_EQ(graph->execute(*env), single_result);
        }
    }
}

TEST_F(SegmentRestore, DebugModeRestoresInPassesFromTheTop) {
    fx::segments::SegmentedSpec spec = checks_spec();
    // Ten segments: two more like segment 1.
    spec.segments.push_back(spec.segments[1]);
    spec.segments.push_back(spec.segments[1]);
    spec.segments[8].records[0].op.header.id = 900;
    spec.segments[9].records[0].op.header.id = 901;
    const fx::graph::WordStream s = fx::segments::segmented_pickle(spec);
    support::LogCapture log(2);
    testing::internal::CaptureStdout();
    restore(s, "-4");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(graph->state, kxn::kGraphStatePrepared);
    std::string expected;
    const int order[][2] = {{3, 0}, {2, 1}, {1, 2}, {0, 3}, {7, 0}, {6, 1}, {5, 2}, {4, 3}, {9, 0}, {8, 1}};
    for (const auto &o : order)
        expected += "deserialize(iseg=" + std::to_string(o[0]) + ", ithread=" + std::to_string(o[1]) + ")\n";
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(log.contains(
        "deser_concurrent:365:WARNING:Running concurrent deserialization in debug mode with 4 threads\n\n"));
    EXPECT_EQ(graph->execute(*env), 0);
}

TEST(SegmentWorkers, CountFollowsTheOptionAndTheSegments) {
    struct Case {
        long long option;
        unsigned units, segments, workers;
    } cases[] = {{3, 4, 10, 3}, {12, 4, 10, 10}, {1, 4, 10, 6},  {0, 4, 5, 5},
                 {1, 0, 10, 1}, {-4, 4, 10, 4},  {-20, 4, 9, 9}, {2, 0, 8, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(kxn::segment_worker_count(c.option, c.units, c.segments), c.workers)
            << c.option << " " << c.units << " " << c.segments;
}

TEST_F(SegmentRestore, TablesTheReaderSkipsLeaveTheSinglePath) {
    struct Case {
        const char *name;
        std::function<void(fx::segments::SegmentedSpec &)> change;
    } cases[] = {
        {"seven segments", [](auto &s) { s.segments.pop_back(); }},
        {"format 0x237c", [](auto &s) { s.format = 0x237C; }},
        {"payload of 137 words", [](auto &s) { s.edit_payload = [](auto &p) { p.resize(137); }; }},
        {"payload shorter than its descriptors", [](auto &s) { s.edit_payload = [](auto &p) { p[1] = 9; }; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fx::segments::SegmentedSpec spec = checks_spec();
        c.change(spec);
        support::LogCapture log(2);
        restore(fx::segments::segmented_pickle(spec), "3");
        EXPECT_TRUE(reader->segments.empty());
        EXPECT_EQ(reader->crate_size_according_to_segments(), 0u);
        EXPECT_TRUE(log.contains("deser_concurrent:79:WARNING:Bad AuxTag_deserializeSegments(Ds) found!\n"));
        EXPECT_EQ(graph->state, kxn::kGraphStatePrepared);
        EXPECT_EQ(graph->execute(*env), 0);
    }
}

TEST_F(SegmentRestore, DynamicTensorsKeepTheRestoreOnTheCallingThread) {
    const fx::graph::WordStream s = fx::segments::segmented_pickle(checks_spec());
    for (const char *option : {"dynamic_graph_input", "dynamic_graph_output"}) {
        SCOPED_TRACE(option);
        support::LogCapture log(4);
        restore(s, "1", {{option, "1"}});
        ASSERT_EQ(graph->state, kxn::kGraphStatePrepared);
        EXPECT_TRUE(log.contains("graph:3259::ERROR:Concurrent deserialization not supported with Dynamic Tensor.\n"));
        EXPECT_EQ(log.all().find("Running concurrent deserialization"), std::string::npos);
    }
}

TEST_F(SegmentRestore, MalformedSegmentsFailTheRestore) {
    using D = std::vector<fx::segments::Descriptor>;
    // What a failed job leaves: its own message, the kind's line, the reader's error text and the restore's.
    auto failed = [](const char *job, std::string kind_line, const char *text) {
        return std::vector<std::string>{job, std::move(kind_line),
                                        std::string("graph:3366::ERROR:Decode error: ") + text,
                                        "graph:3368::ERROR:do_multiseg_deser error 1\n"};
    };
    const std::string restore_line = "deser_concurrent:225::ERROR:Error 1 deserializing segment ";
    struct Case {
        const char *name;
        std::function<void(fx::segments::SegmentedSpec &)> change;
        std::uint32_t state;
        std::vector<std::string> logs;
    } cases[] = {
        {"span past the stream",
         [](auto &s) { s.edit = [](D &d) { d[8][0] = 0x7FFFFFF0; }; },
         kxn::kGraphStateFailed,
         {"bad get_forward_span"}},
        {"empty span",
         [](auto &s) { s.edit = [](D &d) { d[3][0] = d[2][0]; }; },
         kxn::kGraphStateFailed,
         {"bad get_forward_span"}},
        {"arena slice past the total",
         [](auto &s) { s.edit = [](D &d) { d[7][2] = d[8][1]; }; },
         kxn::kGraphStateMalformed,
         {"deser_concurrent:300::ERROR:segment descriptors do not fit together\n",
          "graph:3368::ERROR:do_multiseg_deser error 1\n"}},
        {"overlapping tensor ranges",
         [](auto &s) { s.edit = [](D &d) { d[4][12] = d[5][12] + 1; }; },
         kxn::kGraphStateMalformed,
         {"segment descriptors do not fit together"}},
        {"tensor base over the graph's own tensors",
         [](auto &s) { s.edit = [](D &d) { d[0][12] = 0; }; },
         kxn::kGraphStateMalformed,
         {"segment descriptors do not fit together"}},
        {"operator counts the stream cannot hold",
         [](auto &s) { s.edit = [](D &d) { d[8][3] = 0x10000000; }; },
         kxn::kGraphStateMalformed,
         {"graph:3405::ERROR:segment table totals do not fit the serialized graph\n"}},
        // The arena was sized for the stream: a block ending far beyond it cannot be had.
        {"arena block beyond the arena",
         [](auto &s) { s.edit = [](D &d) { d[8][1] = 0x40000000; }; },
         kxn::kGraphStateMalformed,
         {"deser_concurrent:307::ERROR:could not allocate [0x", "graph:3368::ERROR:do_multiseg_deser error 1\n"}},
        // Segment 2 overflows its slice; segment 3 does not fill its own.
        {"records beyond the operator slice", [](auto &s) { s.edit = [](D &d) { d[3][3] -= 1; }; },
         kxn::kGraphStateMalformed,
         failed("graph:3446::ERROR:Segment 2 error : runlist_overflow\n", restore_line, "Error deserializing segment")},
        {"a reference to a later segment",
         [](auto &s) {
             s.segments[2].records[1].op.body = {5, 9};
         },
         kxn::kGraphStateMalformed,
         failed("graph:3446::ERROR:Segment 2 error : can't make tensor fixup\n", restore_line + "2\n",
                "Error deserializing segment")},
        {"a reference beyond the tensors",
         [](auto &s) {
             s.segments[2].records[1].op.body = {5, 90};
         },
         kxn::kGraphStateMalformed,
         failed("graph:3446::ERROR:Segment 2 error : vector\n", restore_line + "2\n", "Error deserializing segment")},
        {"a tensor past the segment's range", [](auto &s) { s.edit = [](D &d) { d[3][12] -= 1; }; },
         kxn::kGraphStateMalformed, failed("error : vector\n", restore_line, "Error deserializing segment")},
        // Tensor 4 falls between segments 0 and 1: segment 1's reference to it cannot be fixed up.
        {"a fixup to a tensor no segment restores",
         [](auto &s) {
             s.edit = [](D &d) {
                 for (std::size_t i = 1; i < d.size(); ++i)
                     d[i][12] += 1;
             };
         },
         kxn::kGraphStateMalformed,
         failed("deser_concurrent:403::ERROR:failed in apply_segment_fixups, segment 1\n",
                "deser_concurrent:237::ERROR:Error 1 processing fixups, segment 1\n", "Error processing fixups")},
        {"fewer entries than the operators need", [](auto &s) { s.edit = [](D &d) { d[4][7] += 1; }; },
         kxn::kGraphStateMalformed,
         failed("deser_concurrent:444::ERROR:too many ops dropped in segment 3\n",
                "deser_concurrent:247::ERROR:Error 1 compiling segment ", "Error compiling segment")},
        // Segment 3 is given more entries than it has operators; the segments above keep theirs.
        {"more entries than operators",
         [](auto &s) {
             s.edit = [](D &d) {
                 for (std::size_t i = 4; i < d.size(); ++i)
                     d[i][7] += 2;
             };
         },
         kxn::kGraphStateMalformed,
         failed("deser_concurrent:430::ERROR:Bad op/execlist sizes, seg 3 list 0\n",
                "deser_concurrent:247::ERROR:Error 1 compiling segment 3\n", "Error compiling segment")},
    };
    // A graph kept alive keeps the threads every graph shares running, so that the count shows the restore's.
    const Kept kept = keep(fx::segments::segmented_pickle(checks_spec()));
    for (const char *mode : {"3", "12", "-3"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " mode " + mode);
            fx::segments::SegmentedSpec spec = checks_spec();
            c.change(spec);
            const unsigned threads = support::baseline_thread_count();
            support::LogCapture log(2);
            testing::internal::CaptureStdout();
            restore(fx::segments::segmented_pickle(spec), mode);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(graph->state, c.state);
            for (const std::string &m : c.logs)
                EXPECT_NE(log.all().find(m), std::string::npos) << m << "\nlogged:\n" << log.all();
            EXPECT_NE(graph->execute(*env), 0);
            // However the restore ended, every worker it started is gone.
            EXPECT_TRUE(support::thread_count_settles_at(threads)) << support::thread_count() << " > " << threads;
        }
    }
}

// Jobs called for a segment or a worker the restore does not have.
TEST_F(SegmentRestore, JobsRefuseSegmentsAndWorkersTheRestoreDoesNotHave) {
    restore(fx::segments::segmented_pickle(checks_spec()), "3");
    ASSERT_EQ(graph->state, kxn::kGraphStatePrepared);
    kxn::Deserializer &d = *reader;
    const unsigned n = d.segment_count(), t = d.segment_workers;
    struct Case {
        const char *what;
        std::function<int()> job;
        const char *log;
    } cases[] = {
        {"restore, worker", [&] { return graph->segmentjob_deserialize_ops(d, 0, t); },
         "graph:3424::ERROR:bad params\n"},
        {"restore, segment", [&] { return graph->segmentjob_deserialize_ops(d, n, 0); },
         "graph:3424::ERROR:bad params\n"},
        {"fix-up, worker", [&] { return segmentjob_apply_fixups(d, 1, t); },
         "deser_concurrent:390::ERROR:bad params\n"},
        {"fix-up, segment", [&] { return segmentjob_apply_fixups(d, n, 0); },
         "deser_concurrent:390::ERROR:bad params\n"},
        {"compile, worker", [&] { return segmentjob_compile(d, 0, t); }, "deser_concurrent:415::ERROR:bad params\n"},
        {"compile, segment", [&] { return segmentjob_compile(d, n, 0); }, "deser_concurrent:415::ERROR:bad params\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        EXPECT_EQ(c.job(), kxn::kStatusFailed);
        EXPECT_TRUE(log.contains(c.log)) << log.all();
    }
}

// Workers whose threads cannot be started: the others (or the calling thread) take their jobs, and the
// restore builds the same graph.
TEST_F(SegmentRestore, WorkersThatCannotStartLeaveTheirJobsToTheOthers) {
    const fx::graph::WordStream s = fx::segments::segmented_pickle(checks_spec());
    restore(s, "");
    ASSERT_EQ(graph->state, kxn::kGraphStatePrepared);
    const Shape single = shape();
    // The workers are then the only threads the restore starts.
    const Kept kept = keep(s);
    for (unsigned failing : {1u, 3u}) {
        SCOPED_TRACE(failing);
        const unsigned threads = support::baseline_thread_count();
        support::LogCapture log(2);
        host::fail_next_thread_creates(failing);
        restore(s, "3");
        host::fail_next_thread_creates(0);
        ASSERT_EQ(graph->state, kxn::kGraphStatePrepared) << log.all();
        EXPECT_EQ(shape(), single);
        EXPECT_EQ(graph->execute(*env), 0);
        EXPECT_NE(log.all().find("os_worker_thread:85::ERROR:nn_thread_create failed\n"), std::string::npos)
            << log.all();
        EXPECT_TRUE(support::thread_count_settles_at(threads));
    }
}

} // namespace
