// An op package's library against the graphs restored with its operators, through the C interface: the
// package (tests/fakelibs/modules/pkg_scale_add.cpp) stays loaded while a graph holds its operators, whose
// code runs until the graph is deleted.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kxn/graph_registry.h"
#include "nyra/kestrel_nn.h"
#include "support/engine_client.h"
#include "support/op_tester.h"

namespace {

std::string module_path() {
    // Without the environment variable the module is looked up in the working directory; SetUp
    // prints the path if loading fails.
    const char *dir = std::getenv("NYRA_TEST_FAKELIB_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/libpkg_scale_add.so";
}

bool is_mapped(const std::string &path) {
    // RTLD_NOLOAD yields a handle only if the library is already loaded, so asking does not load
    // it. A successful call still adds a reference, which has to be closed again or the check
    // itself would keep the library mapped.
    void *h = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h == nullptr) return false;
    ::dlclose(h);
    return true;
}

fx::TensorArg floats(std::vector<float> v) {
    return fx::TensorArg("ff", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data<float>(v);
}

// out = 2 a + b over one graph input and one constant.
fx::OpTester scale_add_case() {
    fx::OpTester t("ScaleAdd@ff*3");
    // 2 * 1 + 0.5 = 2.5, 2 * 2 + 0 = 4, 2 * 3 - 1 = 5 and 2 * -4 + 10 = 2. execute() passes the
    // same four inputs.
    t.input(floats({1, 2, 3, -4})).param(floats({0.5f, 0, -1, 10})).output(floats({2.5f, 4, 5, 2}));
    return t;
}

// Every test starts with the package loaded and no graph of its own. Graphs restored through the
// helpers are recorded in graphs_, so a test that stops early still releases the package.
class PackageLifetime : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env_), 0);
        char name[64] = {};
        ASSERT_EQ(kestrel_nn_load_op_pkg(env_, name, sizeof name, module_path().c_str()), 0) << module_path();
        // The package reports its own name, and that name, not the path, is what unloading and the
        // use count go by.
        ASSERT_EQ(std::string(name), "scale");
        ASSERT_TRUE(is_mapped(module_path()));
    }
    void TearDown() override {
        // Graphs go first, since a live one would make the unload refuse. Results are ignored:
        // most tests have already unloaded the package, and a second unload does nothing.
        for (std::uint32_t g : graphs_)
            kestrel_nn_delete(env_, g);
        kestrel_nn_unload_op_pkg(env_, "scale");
        kestrel_nn_close(env_);
    }

    // 0, or the status of a restore that failed.
    int restore(const fx::graph::WordStream &s, std::uint32_t &graph) {
        const fx::graph::ExactBuffer buf(s);
        // Cleared first, so that a non-zero value afterwards means this restore produced a graph
        // to record for TearDown.
        graph = 0;
        const int st = kestrel_nn_deserialize(env_, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                              buf.length(), nullptr, 0);
        if (graph != 0) graphs_.push_back(graph);
        return st;
    }
    // Returns a value, so it can't use the ASSERT macros; callers assert a non-zero graph
    // themselves before going on.
    std::uint32_t restore_scale_add() {
        std::uint32_t graph = 0;
        EXPECT_EQ(restore(scale_add_case().stream(), graph), 0);
        EXPECT_NE(graph, 0u);
        return graph;
    }
    int execute(std::uint32_t graph) {
        std::vector<float> in = {1, 2, 3, -4};
        const kestrel_nn_tensordef def = fx::tensordef({1, 1, 1, 4}, in);
        // No output tensor is passed, so callers judge the run by its status alone.
        return kestrel_nn_execute(env_, graph, &def, 1, nullptr, 0);
    }
    void remove(std::uint32_t graph) {
        EXPECT_EQ(kestrel_nn_delete(env_, graph), 0);
        // Forgets the graph so that TearDown does not delete it a second time.
        std::erase(graphs_, graph);
    }
    static bool op_registered() {
        std::uint32_t registered = 0;
        // Operators are registered under the package's name, while the pickle's key has no such
        // prefix.
        EXPECT_EQ(kestrel_nn_query_op(0, "scale::ScaleAdd", &registered), 0);
        return registered != 0;
    }
    // Reads the registry in this process directly, not through the C interface.
    static unsigned uses() { return kxn::graph_id_registry().op_packages().graph_uses("scale"); }

    std::uint64_t env_ = 0;
    std::vector<std::uint32_t> graphs_;
};

TEST_F(PackageLifetime, UnloadIsRefusedWhileARestoredGraphHoldsItsOperators) {
    const std::uint32_t graph = restore_scale_add();
    ASSERT_NE(graph, 0u);
    EXPECT_EQ(uses(), 1u) << "one use per package, however many of its operators the graph holds";

    EXPECT_NE(kestrel_nn_unload_op_pkg(env_, "scale"), 0) << "a refused unload is not reported as done";
    ASSERT_TRUE(is_mapped(module_path()));
    EXPECT_TRUE(op_registered());
    EXPECT_EQ(execute(graph), 0) << "the graph still runs the package's code";

    remove(graph); // the package operator's destructor runs in the library
    EXPECT_EQ(uses(), 0u);
    EXPECT_TRUE(is_mapped(module_path()));
    EXPECT_EQ(kestrel_nn_unload_op_pkg(env_, "scale"), 0);
    EXPECT_FALSE(is_mapped(module_path()));
    EXPECT_FALSE(op_registered());
    EXPECT_EQ(kestrel_nn_unload_op_pkg(env_, "scale"), 0) << "a name without a package stays a quiet no-op";
}

TEST_F(PackageLifetime, EachGraphHoldsThePackageUntilItIsDeleted) {
    const std::uint32_t first = restore_scale_add();
    const std::uint32_t second = restore_scale_add();
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(uses(), 2u);

    // Two graphs of the same operator count as two uses, and the unload succeeds only once both
    // are gone.
    EXPECT_NE(kestrel_nn_unload_op_pkg(env_, "scale"), 0);
    remove(first);
    EXPECT_EQ(uses(), 1u);
    EXPECT_NE(kestrel_nn_unload_op_pkg(env_, "scale"), 0) << "the second graph still holds the package";
    ASSERT_TRUE(is_mapped(module_path()));
    EXPECT_EQ(execute(second), 0);

    remove(second);
    EXPECT_EQ(kestrel_nn_unload_op_pkg(env_, "scale"), 0);
    EXPECT_FALSE(is_mapped(module_path()));
}

TEST_F(PackageLifetime, AFailedRestoreLeavesNoUseBehind) {
    // The operator is constructed, then refused for an input reference outside the tensor table: the
    // restore fails after the package's code has run.
    fx::OpTester bad("ScaleAdd@ff*3");
    // Input reference 9 lies outside the table of this small graph.
    bad.body({0, 1, 9}).output(floats({0, 0}));
    std::uint32_t graph = 0;
    EXPECT_NE(restore(bad.stream(), graph), 0);
    EXPECT_EQ(graph, 0u);
    EXPECT_EQ(uses(), 0u);

    EXPECT_EQ(kestrel_nn_unload_op_pkg(env_, "scale"), 0);
    EXPECT_FALSE(is_mapped(module_path()));
}

TEST_F(PackageLifetime, AGraphWithoutPackageOperatorsDoesNotHoldThePackage) {
    std::uint32_t graph = 0;
    ASSERT_EQ(restore(fx::OpTester("Check").input(floats({1, 2})).param(floats({1, 2})).stream(), graph), 0);
    EXPECT_EQ(uses(), 0u);
    // The graph is still alive here. Deleting it after the unload also shows that it needs nothing
    // from the library.
    EXPECT_EQ(kestrel_nn_unload_op_pkg(env_, "scale"), 0);
    EXPECT_FALSE(is_mapped(module_path()));
    remove(graph);
}

TEST_F(PackageLifetime, GraphsRestoredAndDeletedOnSeveralThreadsGiveBackEveryUse) {
    const fx::graph::ExactBuffer buf(scale_add_case().stream());
    constexpr int kThreads = 4, kRounds = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // The threads call the C interface directly because restore() appends to graphs_, which has no
    // lock. They share one read-only buffer and make 4 * 8 = 32 restore and delete pairs in the
    // same environment.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                std::uint32_t graph = 0;
                // A failed restore skips the delete, so each round adds at most one failure.
                if (kestrel_nn_deserialize(env_, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                           buf.length(), nullptr, 0) != 0 ||
                    kestrel_nn_delete(env_, graph) != 0)
                    ++failures;
            }
        });
    // The count is meaningful only after the join, when no graph is still being restored or
    // deleted.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(uses(), 0u);
    EXPECT_EQ(kestrel_nn_unload_op_pkg(env_, "scale"), 0);
    EXPECT_FALSE(is_mapped(module_path()));
}

} // namespace
