// A package operator restored and run through the simple-op wrapper: the package is a real loadable
// module (tests/fakelibs/modules/pkg_scale_add.cpp), opened by path.

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "kxn/graph.h"
#include "kxn/op_package.h"
#include "kxn/simple_op.h"
#include "nyra/kestrel_nn.h"
#include "support/op_tester.h"

namespace {

std::string module_path() {
    const char *dir = std::getenv("NYRA_TEST_FAKELIB_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/libpkg_scale_add.so";
}

class PackageSimpleOp : public ::testing::Test {
protected:
    void SetUp() override {
        registry.queue_file(module_path());
        const auto loaded = registry.load();
        ASSERT_TRUE(loaded.has_value()) << module_path();
        ASSERT_EQ(*loaded, std::vector<std::string>{"scale"});
    }
    kxn::OpPackageRegistry registry; // unloads the package when the test ends
};

fx::TensorArg floats(std::vector<float> v) {
    return fx::TensorArg("ff", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data<float>(v);
}

TEST_F(PackageSimpleOp, RestoresAndRunsThePackageResult) {
    const fx::OpTester::GraphCheck wrapped = [](Graph &, const Op &op) {
        const auto *w = dynamic_cast<const kxn::SimpleOpWrapper *>(&op);
        if (w == nullptr) return ::testing::AssertionFailure() << "not a simple-op wrapper";
        if (w->num_inputs_outputs() != std::pair<unsigned, unsigned>{2, 1})
            return ::testing::AssertionFailure() << "counts " << w->num_inputs_outputs().first;
        // The flag word registered with the package's class.
        if (w->get_op_flags() != 0x40) return ::testing::AssertionFailure() << "flags " << w->get_op_flags();
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(fx::OpTester("ScaleAdd@ff*3")
                    .input(floats({1, 2, 3, -4}))
                    .param(floats({0.5f, 0, -1, 10}))
                    .output(floats({2.5f, 4, 5, 2}))
                    .check_graph(wrapped)
                    .executions(2)
                    .run());
}

TEST_F(PackageSimpleOp, AnInputReferenceOutsideTheTableIsRefusedAtRestore) {
    fx::OpTester t("ScaleAdd@ff*3");
    t.body({0, 1, 9}).output(floats({0, 0}));
    const fx::graph::ExactBuffer buf(t.stream());
    std::uint64_t env = 0;
    std::uint32_t graph = 0;
    ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0);
    EXPECT_NE(kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()), buf.length(),
                                     nullptr, 0),
              0);
    if (graph != 0) kestrel_nn_delete(env, graph);
    kestrel_nn_close(env);
}

// A simple op the engine side defines, to look at the wrapper and the chain without a package.
struct CountedOp : kxn::SimpleOpBase {
    static inline int alive = 0;
    CountedOp() { ++alive; }
    ~CountedOp() override { --alive; }
    const std::type_info &dynamic_type() const override { return typeid(*this); }
    unsigned num_inputs() const override { return 1; }
    unsigned num_outputs() const override { return 0; }
    int execute(Tensor const **, unsigned, kxn::TensorPtr *, unsigned) override { return 0; }
};

TEST(SimpleOpChain, ThousandsAreReleasedWithoutRecursion) {
    std::unique_ptr<kxn::SimpleOpBase> head;
    for (int i = 0; i < 200000; ++i) {
        auto op = std::make_unique<CountedOp>();
        op->next = std::move(head);
        head = std::move(op);
    }
    kxn::SimpleOpBase::release_chain(head);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(CountedOp::alive, 0);
    // The destructor of a node releases the rest of its chain the same way.
    auto first = std::make_unique<CountedOp>();
    for (int i = 0; i < 200000; ++i) {
        auto op = std::make_unique<CountedOp>();
        op->next = std::move(first->next);
        first->next = std::move(op);
    }
    first.reset();
    EXPECT_EQ(CountedOp::alive, 0);
}

TEST(SimpleOpChain, GraphOwnsRetainedOpsNewestFirst) {
    {
        Graph g;
        auto a = std::make_unique<CountedOp>();
        auto *pa = a.get();
        g.simpleop_retain(std::move(a));
        auto b = std::make_unique<CountedOp>();
        auto *pb = b.get();
        g.simpleop_retain(std::move(b));
        EXPECT_EQ(g.simple_ops.get(), pb);
        EXPECT_EQ(pb->next.get(), pa);
        EXPECT_EQ(CountedOp::alive, 2);
    }
    EXPECT_EQ(CountedOp::alive, 0);
}

} // namespace
