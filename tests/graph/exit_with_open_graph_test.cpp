// A client that exits with a restored graph still registered: the process ends normally, the engine's own
// static state outliving the graphs whose destructors still use it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "nyra/kestrel_nn.h"
#include "support/fuzz_seeds.h"
#include "support/graph_writer.h"

namespace {

[[noreturn]] void restore_and_exit() {
    std::uint64_t env = 0;
    if (kestrel_nn_open("&kesnn_workers=0", &env) != 0) std::_Exit(2);
    const fx::graph::WordStream s = fx::fuzz::check_waiting_on(0, false);
    const fx::graph::ExactBuffer buf(s);
    std::uint32_t graph = 0;
    if (kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()), buf.length(),
                               nullptr, 0) != 0)
        std::_Exit(3);
    // The environment is closed (an open one would be the client's own leak); the graph stays registered
    // and is destroyed among the static objects.
    kestrel_nn_close(env);
    std::exit(0);
}

TEST(ExitWithOpenGraph, TheProcessEndsNormally) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(restore_and_exit(), ::testing::ExitedWithCode(0), "");
}

} // namespace
