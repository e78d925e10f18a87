// The reductions and Shape that have a core validator but no backend one: their configurations pass the
// core stage and are then refused by the backend's map.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/backend_validation_run.h"

using support::BackendValidationRun;
using support::OpConfigBuilder;

namespace {

TEST(CoreOnlyShapeTypes, PassTheCoreStageThenFindNoBackendValidator) {
    struct Case {
        const char *type;
        std::function<void(OpConfigBuilder &)> build;
    };
    const Case cases[] = {
        {"ReduceProd",
         [](OpConfigBuilder &b) {
             b.input(NYRA_DATATYPE_FLOAT_32, {2, 3, 4});
             b.output(NYRA_DATATYPE_FLOAT_32, {2, 4});
             b.tensorU32("axes", {1});
         }},
        {"ReduceSumSquare",
         [](OpConfigBuilder &b) {
             b.input(NYRA_DATATYPE_FLOAT_32, {5});
             b.output(NYRA_DATATYPE_FLOAT_32, {});
             b.tensorU32("axes", {0});
         }},
        {"Shape",
         [](OpConfigBuilder &b) {
             b.input(NYRA_DATATYPE_FLOAT_32, {2, 3, 4, 5});
             b.output(NYRA_DATATYPE_UINT_32, {4});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        BackendValidationRun run;
        OpConfigBuilder b(c.type);
        c.build(b);
        EXPECT_EQ(run.native(b), 3110u);
        const auto lines = run.lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
                  (std::vector<std::string>{" <E> OpValidator not found op0.\n",
                                            std::string(" <V> validateNativeOps op0:vosk.corvex:") + c.type +
                                                " lumo op validator failed 3110\n"}));
        // The core stage refusing the same type answers before the map is consulted.
        OpConfigBuilder refused(c.type);
        c.build(refused);
        refused.outputAt(0).v1.dataType = NYRA_DATATYPE_FLOAT_16;
        EXPECT_EQ(run.native(refused), 3110u);
        EXPECT_EQ(run.lines().back(), std::string(" <E> validateNativeOps master op validator op0:vosk.corvex:") +
                                          c.type + " failed 3110\n");
    }
}

} // namespace
