// The placeholder operators restored from a serialized graph and run: whatever their outputs' types and
// layouts, the outputs are there with the shape and type of their records, and the run ends well.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/op_tester.h"

namespace {

class PlaceholderVariant : public ::testing::TestWithParam<std::string> {
protected:
    // "@DummyOpN" owns N outputs.
    unsigned outputs() const { return static_cast<unsigned>(GetParam().back() - '0'); }
};

TEST_P(PlaceholderVariant, OwnsItsOutputsAndRunsToTheEnd) {
    const std::vector<fx::TensorArg> kinds = {
        fx::TensorArg("fi", {1, 1, 2, 3}),
        fx::TensorArg("cB", {1, 8, 8, 32}).quant(0.5f, 3),
        fx::TensorArg("Fh", {1, 2, 1, 5}).quant(0.125f, -4),
    };
    ASSERT_LE(outputs(), kinds.size());
    fx::OpTester t(GetParam());
    t.form(fx::OpTester::Form::outputs_only);
    for (unsigned i = 0; i < outputs(); ++i)
        t.output(kinds[i]);
    EXPECT_TRUE(t.run());
}

TEST_P(PlaceholderVariant, ARecordShortOfAnOutputIsRefused) {
    fx::OpTester t(GetParam());
    t.form(fx::OpTester::Form::outputs_only);
    for (unsigned i = 1; i < outputs(); ++i)
        t.output(fx::TensorArg("fi", {1, 1, 1, 4}));
    const ::testing::AssertionResult r = t.run();
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("restore answered"), std::string::npos) << r.message();
}

INSTANTIATE_TEST_SUITE_P(Registered, PlaceholderVariant,
                         ::testing::ValuesIn(fx::registered_keys_with_prefix("@DummyOp")), fx::variant_test_name);

TEST(PlaceholderVariants, AllThreeAreRegistered) {
    EXPECT_EQ(fx::registered_keys_with_prefix("@DummyOp").size(), 3u);
}

} // namespace
