// Serialized graphs that restore into something an execution cannot survive are refused by the restore:
// operands without storage, pools no 32-bit device could hold, waits that nothing signals. Each faulty
// graph beside the well-formed neighbour that must still restore and run.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/fuzz_seeds.h"
#include "support/graph_writer.h"
#include "support/log_capture.h"

namespace {

// One environment, without workers unless the options say otherwise, and the graph last restored in it.
struct Engine {
    std::uint64_t env = 0;
    std::uint32_t graph = 0;
    explicit Engine(const char *options = "&kesnn_workers=0") { EXPECT_EQ(kestrel_nn_open(options, &env), 0); }
    ~Engine() {
        if (graph != 0) kestrel_nn_delete(env, graph);
        kestrel_nn_close(env);
    }
    int restore(const fx::graph::WordStream &s) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(s.char_data());
        return restore(std::vector<std::uint8_t>(p, p + s.size_bytes()));
    }
    int restore(const std::vector<std::uint8_t> &bytes) {
        const fx::graph::ExactBuffer buf(bytes.data(), bytes.size());
        if (graph != 0) kestrel_nn_delete(env, graph);
        graph = 0;
        return kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()), buf.length(),
                                      nullptr, 0);
    }
    // One execution with inputs of n bytes each.
    int execute(unsigned n_inputs, std::uint32_t bytes) {
        std::vector<std::vector<std::uint8_t>> data(n_inputs, std::vector<std::uint8_t>(bytes, 7));
        std::vector<kestrel_nn_tensordef> in(n_inputs);
        for (unsigned i = 0; i < n_inputs; ++i) {
            in[i].rank = 4;
            in[i].dims[0] = in[i].dims[1] = in[i].dims[2] = 1;
            in[i].dims[3] = bytes;
            in[i].data = data[i].data();
            in[i].data_len = bytes;
        }
        return kestrel_nn_execute(env, graph, in.data(), n_inputs, nullptr, 0);
    }
};

TEST(RestoreRefusals, OperandWithoutStorageIsRefusedBeforeAnyOperatorReadsIt) {
    struct Case {
        const char *what;
        fx::graph::WordStream graph;
    };
    const Case cases[] = {
        {"a constant whose block pointer is null", fx::fuzz::check_of_storageless_constant()},
        // Found by fuzzing: execution binds only single-block graph inputs.
        {"a blocked graph input with a null block", fx::fuzz::check_of_blocked_input_without_blocks()},
    };
    Engine e;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        EXPECT_NE(e.restore(c.graph), 0);
        EXPECT_TRUE(log.contains("graph:3304::ERROR:deserialize failed: tensor without storage\n")) << log.all();
    }
    support::LogCapture log;

    // Graph inputs come without storage and are bound by the execution: that graph restores and runs.
    fx::fuzz::Seed healthy;
    for (const fx::fuzz::Seed &s : fx::fuzz::pickle_seeds())
        if (s.name == "check-of-input-and-constant") healthy = s;
    ASSERT_FALSE(healthy.bytes.empty());
    ASSERT_EQ(e.restore(healthy.bytes), 0) << log.all();
    const int status = e.execute(1, 4);
    EXPECT_TRUE(status == 0 || status == 3) << status; // equal or not, the comparison ran
}

TEST(RestoreRefusals, PoolsBeyondTheAddressSpaceAreRefusedBeforeAllocation) {
    struct Case {
        const char *what;
        std::uint32_t size, align;
        unsigned copies;
        bool restores;
    };
    const Case cases[] = {
        {"a size that rounds up past 32 bits", 0xFFFFFF01u, 65536, 1, false},
        {"two pools that together exceed 4 GiB", 0x90000000u, 256, 2, false},
        {"a small pool", 65536, 4096, 1, true},
        {"two small pools", 4096, 65536, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Engine e;
        support::LogCapture log;
        const int r = e.restore(fx::fuzz::graph_with_pool(c.size, c.align, c.copies));
        EXPECT_EQ(r == 0, c.restores) << log.all();
        if (!c.restores) {
            EXPECT_TRUE(log.contains("runtime_alloc:689::ERROR:error setting up the mempools vector.\n")) << log.all();
            EXPECT_NE(log.all().find("exceeds the address space"), std::string::npos) << log.all();
        }
    }
}

TEST(RestoreRefusals, WaitsThatNothingSignalsAreRefused) {
    struct Case {
        const char *what;
        std::uint32_t initial;
        bool signalled_before;
        bool restores;
    };
    const Case cases[] = {
        {"a wait on a word that starts at 0", 0, false, true},
        {"a wait that an earlier main entry signals", 1, true, true},
        {"a wait that nothing signals", 1, false, false},
        {"a large count that one stored 0 ends", 5, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Engine e;
        support::LogCapture log;
        const int r = e.restore(fx::fuzz::check_waiting_on(c.initial, c.signalled_before));
        ASSERT_EQ(r == 0, c.restores) << log.all();
        if (c.restores) {
            // The run ends by itself: no wait is left that only an abort could end.
            const int status = e.execute(2, 4);
            EXPECT_TRUE(status == 0 || status == 3) << status;
        } else {
            EXPECT_TRUE(log.contains("graph:3412::ERROR:checkpoint 1, waited on by entry 0 of run list 0, is never "
                                     "signalled\n"))
                << log.all();
        }
    }
}

// The vector list's Check counts down the word that the empty main list's end entry waits on. From an
// initial 0 the word wraps: the end entry would spin for ever when the Check comes first, and return while
// the Check still runs when it comes second. Without workers the vector list never runs.
TEST(RestoreRefusals, SignalsThatCountAWordBelowZeroAreRefused) {
    struct Case {
        const char *what;
        const char *options;
        std::uint32_t initial;
        bool restores;
    };
    const Case cases[] = {
        {"a word that starts at 0", "&kesnn_workers=1", 0, false},
        {"a word that the Check brings to 0", "&kesnn_workers=1", 1, true},
        {"a word that starts at 0, without workers", "&kesnn_workers=0", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Engine e(c.options);
        support::LogCapture log;
        const int r = e.restore(fx::fuzz::vector_check_counting_down_the_last_checkpoint(c.initial));
        if (!c.restores) {
            EXPECT_EQ(r, 95);
            EXPECT_EQ(e.graph, 0u);
            EXPECT_TRUE(log.contains("graph:3413::ERROR:checkpoint 1, signalled by entry 0 of run list 1, is counted "
                                     "below its initial value 0\n"))
                << log.all();
            continue;
        }
        ASSERT_EQ(r, 0) << log.all();
        // Each run ends by itself, with the two equal inputs compared or not compared at all.
        for (int k = 0; k < 50; ++k)
            ASSERT_EQ(e.execute(2, 4), 0) << "run " << k;
    }
}

} // namespace
