// A client that exits with a restored graph still registered: the process ends normally, the engine's own
// static state outliving the graphs whose destructors still use it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/fuzz_seeds.h"
#include "support/graph_writer.h"
#include "support/op_tester.h"

namespace {

// Loads the op package at package_path (when given), restores the graph that stream writes and exits.
[[noreturn]] void restore_and_exit(const std::function<fx::graph::WordStream()> &stream,
                                   const std::string &package_path = {}) {
    std::uint64_t env = 0;
    if (kestrel_nn_open("&kesnn_workers=0", &env) != 0) std::_Exit(2);
    char name[64] = {};
    if (!package_path.empty() && kestrel_nn_load_op_pkg(env, name, sizeof name, package_path.c_str()) != 0)
        std::_Exit(4);
    const fx::graph::ExactBuffer buf(stream());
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
    EXPECT_EXIT(restore_and_exit([] { return fx::fuzz::check_waiting_on(0, false); }), ::testing::ExitedWithCode(0),
                "");
}

// The package (tests/fakelibs/modules/pkg_scale_add.cpp) ends the process when it is unloaded under one of
// its operators: the graph must be destroyed before the package's unload function runs and its library
// closes.
TEST(ExitWithOpenGraph, AGraphOfPackageOperatorsEndsBeforeThePackage) {
    const char *dir = std::getenv("NYRA_TEST_FAKELIB_DIR");
    const std::string path = std::string(dir != nullptr ? dir : ".") + "/libpkg_scale_add.so";
    const auto scale_add = [] {
        const auto floats = [] { return fx::TensorArg("ff", {1, 1, 1, 2}).data<float>({1, -2}); };
        fx::OpTester t("ScaleAdd@ff*3");
        t.input(floats()).param(floats()).output(floats());
        return t.stream();
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(restore_and_exit(scale_add, path), ::testing::ExitedWithCode(0), "");
}

} // namespace
