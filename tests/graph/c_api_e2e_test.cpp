// The engine library as a client sees it: loaded with dlopen and driven only through its exported
// kestrel_nn_* functions.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/check_graph.h"
#include "support/engine_client.h"

namespace {

TEST(CApiE2E, EnvironmentAndRefusedRestoreThroughTheLoadedLibrary) {
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    std::uint64_t env = 0;
    ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    ASSERT_NE(env, 0u);
    // Eight bytes cannot hold a serialized graph: the registry's invalid-buffer status, no graph.
    const std::uint32_t tiny[2] = {0x7309F72B, 0};
    std::uint32_t graph = 123;
    EXPECT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(tiny), sizeof tiny, nullptr, 0), 95);
    EXPECT_EQ(graph, 0u);
    // A buffer that is not a serialized graph at all.
    std::vector<std::uint32_t> junk(64, 0xDEADBEEF);
    EXPECT_NE(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(junk.data()),
                            static_cast<std::uint32_t>(4 * junk.size()), nullptr, 0),
              0);
    EXPECT_EQ(graph, 0u);
    // No graph exists: every graph entry answers as for a missing graph.
    EXPECT_EQ(e.execute(env, 256, nullptr, 0, nullptr, 0), -1);
    std::uint32_t id = 0;
    EXPECT_EQ(e.id_from_graph(env, &id, 256), -1);
    EXPECT_EQ(e.del(env, 0), 0);
    EXPECT_EQ(e.close(env), 0);
}

using fx::pickle::check_graph;
using fx::pickle::check_input;

TEST(CApiE2E, CheckGraphRestoresRunsAndIsDeleted) {
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    std::uint64_t env = 0;
    ASSERT_EQ(e.open("&kesnn_env_priority=192", &env), 0);

    const float expected[4] = {1.5f, -2.0f, 0.25f, 8.0f};
    const fx::graph::WordStream p = check_graph(expected);
    const fx::graph::ExactBuffer buf(p);
    std::uint32_t graph = 0;
    ASSERT_EQ(
        e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()), buf.length(), nullptr, 0), 0);
    ASSERT_NE(graph, 0u);
    std::uint32_t id = 0, again = 0;
    EXPECT_EQ(e.id_from_graph(env, &id, graph), 0);
    EXPECT_EQ(e.graph_from_id(env, &again, id), 0);
    EXPECT_EQ(again, graph);

    kestrel_nn_iodef in_def{};
    e.defs_for_inputs(env, graph, &in_def);
    EXPECT_EQ(in_def.rank, 4u);
    EXPECT_EQ(in_def.max_sizes[3], 4u);
    EXPECT_EQ(in_def.elementtype, 4u); // Float32
    EXPECT_EQ(in_def.stepsize, 1.0f);
    kestrel_nn_iodef out_def;
    std::memset(&out_def, 0xAB, sizeof out_def);
    e.defs_for_outputs(env, graph, &out_def);
    EXPECT_EQ(out_def.rank, 0xABABABABu); // no outputs: nothing written

    float data[4];
    std::memcpy(data, expected, sizeof data);
    kestrel_nn_tensordef in = check_input(data);
    EXPECT_EQ(e.execute(env, graph, &in, 1, nullptr, 0), 0);
    EXPECT_EQ(e.execute_novalidate(env, graph, &in, 1, nullptr, 0), 0);
    data[2] = 0.5f;
    EXPECT_EQ(e.execute(env, graph, &in, 1, nullptr, 0), 3);
    EXPECT_EQ(e.execute_novalidate(env, graph, &in, 1, nullptr, 0), 3);
    data[2] = expected[2];
    EXPECT_EQ(e.execute(env, graph, &in, 1, nullptr, 0), 0);
    // One byte short: refused before the run.
    in.data_len = sizeof data - 1;
    EXPECT_EQ(e.execute(env, graph, &in, 1, nullptr, 0), 6);

    EXPECT_EQ(e.del(env, graph), 0);
    EXPECT_EQ(e.execute(env, graph, &in, 1, nullptr, 0), -1);
    EXPECT_EQ(e.del(env, graph), -1);
    EXPECT_EQ(e.close(env), 0);
}

// Two environments execute at once in two threads: they share the one VTCM, so each asks the other to yield
// while it runs. An input that differs from the constant fails the Check in every run, whatever yield was
// asked for meanwhile; afterwards the matching input still passes.
TEST(CApiE2E, AFailingCheckIsRefusedInEveryRunWhileTwoEnvironmentsShareTheVtcm) {
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    const float expected[4] = {1.5f, -2.0f, 0.25f, 8.0f};
    const fx::graph::WordStream p = check_graph(expected);
    const fx::graph::ExactBuffer buf(p);
    constexpr int kRuns = 200;
    constexpr int kMismatchStatus = 3; // the Check's status for a difference in a rank-4 tensor

    struct Client {
        std::uint64_t env = 0;
        std::uint32_t graph = 0;
        std::vector<int> statuses;
        int matching = -1;
    };
    Client clients[2];
    for (Client &c : clients) {
        ASSERT_EQ(e.open("&kesnn_workers=1", &c.env), 0);
        ASSERT_EQ(e.deserialize(c.env, &c.graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()), buf.length(),
                                nullptr, 0),
                  0);
    }
    auto execute = [&](Client &c, float(&data)[4]) {
        const kestrel_nn_tensordef in = check_input(data);
        return e.execute(c.env, c.graph, &in, 1, nullptr, 0);
    };
    auto client_runs = [&](Client &c, int which) {
        float data[4];
        for (int k = 0; k < kRuns; ++k) {
            // A different element and amount each run: the graph sees a new input every time.
            std::memcpy(data, expected, sizeof data);
            data[(k + which) % 4] += static_cast<float>(1 + k);
            c.statuses.push_back(execute(c, data));
        }
        std::memcpy(data, expected, sizeof data);
        c.matching = execute(c, data);
    };
    std::thread other([&] { client_runs(clients[1], 1); });
    client_runs(clients[0], 0);
    other.join();

    for (Client &c : clients) {
        int refused = 0;
        for (int s : c.statuses)
            refused += s == kMismatchStatus ? 1 : 0;
        EXPECT_EQ(refused, kRuns) << "runs answered otherwise: " << ::testing::PrintToString(c.statuses);
        EXPECT_EQ(c.matching, 0);
        EXPECT_EQ(e.del(c.env, c.graph), 0);
        EXPECT_EQ(e.close(c.env), 0);
    }
}

} // namespace
