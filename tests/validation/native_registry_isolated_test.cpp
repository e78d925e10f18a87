// The validators' SoC model before the registry exists: this suite runs in a process of its own, so that its
// first validation is the registry's first use.

#include <gtest/gtest.h>

#include "nyra/validation/NativeOpValidator.h"
#include "support/fresh_process.h"
#include "support/level_log_capture.h"
#include "support/op_config_builder.h"

namespace nv = nyra::validation;

TEST(NativeOpValidatorRegistry, AModelSetBeforeTheFirstUseIsReplacedByZero) {
    // The registry is made once for the process.
    support::in_fresh_process([] {
        support::LevelLogCapture capture;
        capture.install();
        nv::setNativeOpValidatorSocModel(30);
        EXPECT_EQ(nv::nativeOpValidatorSocModel().load(), 30u);
        support::OpConfigBuilder b("Argmax");
        b.input(NYRA_DATATYPE_FLOAT_16, {1, 2, 3, 4});
        b.scalarU32("axis", 3);
        b.output(NYRA_DATATYPE_INT_32, {1, 2, 3});
        // Under 30 this would pass; the registry's construction wrote 0 first.
        EXPECT_EQ(nv::validateNativeOps(b.config()), 3110u);
        EXPECT_EQ(nv::nativeOpValidatorSocModel().load(), 0u);
        EXPECT_EQ(capture.texts(1), (std::vector<std::string>{" <E> The SocModel doesn't support FP16\n"}));
    });
}
