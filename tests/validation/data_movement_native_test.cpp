// Both stages of the backend's op validation for the data-movement, conversion, sparse, gather and scatter
// operators: a configuration the core stage refuses never reaches the backend's validator map, and the types
// without a backend validator are refused after their core stage.

#include <gtest/gtest.h>

#include "support/backend_validation_run.h"
#include "support/data_movement_cases.h"

namespace nv = nyra::validation;
using support::BackendValidationRun;
using support::OpConfigBuilder;
using support::data_movement::Outcome;

namespace {

size_t count(const std::vector<std::string> &lines, const std::string &line) {
    size_t n = 0;
    for (const auto &l : lines)
        n += l == line;
    return n;
}

TEST(DataMovementNativeValidation, BothStages) {
    for (const auto &c : support::data_movement::nativeCases()) {
        SCOPED_TRACE(std::string(c.type) + ": " + c.what);
        BackendValidationRun run;
        run.setModel(nv::kSocModelFp16Exempt);
        OpConfigBuilder b(c.type);
        c.build(b);
        EXPECT_EQ(run.native(b), c.outcome == Outcome::kAccepted ? 0u : 3110u);
        const auto lines = run.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), std::string(" <V> Validating Native Op op0:vosk.corvex:") + c.type + "\n");
        EXPECT_EQ(lines.back(), support::data_movement::finalLine(c));
        // The backend's map is consulted only after the core stage accepted the configuration.
        EXPECT_EQ(count(lines, " <V> Validating Op Config op0.\n"), c.outcome == Outcome::kCoreRefuses ? 0u : 1u);
        EXPECT_EQ(count(lines, " <E> OpValidator not found op0.\n"),
                  c.outcome == Outcome::kNoBackendValidator ? 1u : 0u);
    }
}

} // namespace
