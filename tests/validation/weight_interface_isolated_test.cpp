// The seven weight-carrying validators through the interface table on the process-wide provider: the
// registry's validation of a configuration that each accepts, and of one that each refuses, answers as a
// direct validateNativeOps call does, the core stage's lines before the backend's. This suite runs in a process
// of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/lumo/provider/Provider.h"
#include "nyra/validation/NativeOpValidator.h"
#include "support/interface_log.h"
#include "support/weight_op_configs.h"

namespace nv = nyra::validation;
using support::OpConfigBuilder;
using support::WeightOp;

namespace {

constexpr Nyra_DataType_t F16 = NYRA_DATATYPE_FLOAT_16, F32 = NYRA_DATATYPE_FLOAT_32, U8 = NYRA_DATATYPE_UFIXED_POINT_8,
                          U16 = NYRA_DATATYPE_UFIXED_POINT_16, S8 = NYRA_DATATYPE_SFIXED_POINT_8,
                          S32 = NYRA_DATATYPE_SFIXED_POINT_32;

std::vector<std::string> taken() {
    return support::InterfaceLog::taken();
}

size_t indexOf(const std::vector<std::string> &all, const std::string &line) {
    return static_cast<size_t>(std::find(all.begin(), all.end(), line) - all.begin());
}

// The direct call's lines appear, in order and together, among the registry's.
bool within(const std::vector<std::string> &viaRegistry, const std::vector<std::string> &direct) {
    return !direct.empty() &&
           std::search(viaRegistry.begin(), viaRegistry.end(), direct.begin(), direct.end()) != viaRegistry.end();
}

struct Case {
    WeightOp op;
    const char *error; // the backend's refusal line ("" for a silent one); null when it accepts
};

const Case kCases[] = {
    {{"Conv2d", F16, F16, F16, F16, false}, nullptr},
    {{"Conv2d", U16, U8, U16, U8, true}, " <E> Conv2d: Block expansion encoding not supported\n"},
    {{"Conv3d", U8, U8, U8, S32, false}, nullptr},
    {{"Conv3d", F16, F16, F16, U8, false}, ""}, // row 1 left for its bias, silently
    {{"DepthWiseConv2d", U16, S8, U16, S32, false}, nullptr},
    {{"DepthWiseConv2d", S8, S8, S8, U16, false}, " <E> None of the combinations match the provided case\n"},
    {{"FullyConnected", U16, U8, U16, S32, true}, nullptr}, // block expansion logged, yet accepted
    {{"FullyConnected", F32, F32, F32, F16, false}, " <E> None of the combinations match the provided case\n"},
    {{"MatMul", U8, U8, U8, U8, false}, nullptr},
    {{"MatMul", U16, U16, U16, U8, true}, nullptr}, // block expansion logged, yet accepted
    {{"MatMul", S8, S8, S8, F16, false}, " <E> None of the combinations match the provided case\n"},
    {{"TransposeConv2d", F16, F16, F16, F16, false}, nullptr},
    {{"TransposeConv2d", S8, S8, S8, U16, false}, " <E> None of the combinations match the provided case\n"},
    {{"TransposeConv3d", U16, S8, U16, S32, false}, nullptr},
    {{"TransposeConv3d", U16, S8, U16, U16, false}, " <E> None of the combinations match the provided case\n"},
};

class WeightValidatorsThroughTheInterface : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(t.logCreate(support::InterfaceLog::callback, NYRA_LOG_LEVEL_VERBOSE, &log), 0u);
        ASSERT_EQ(t.backendCreate(log, nullptr, &backend), 0u);
        taken();
    }
    void TearDown() override {
        nv::nativeOpValidatorSocModel().store(0);
        EXPECT_EQ(t.backendFree(backend), 0u);
        EXPECT_EQ(t.logFree(log), 0u);
        taken();
    }
    const NyraInterface_Table_t &t = support::interfaceTable();
    Nyra_LogHandle_t log = nullptr;
    Nyra_BackendHandle_t backend = nullptr;
};

} // namespace

TEST_F(WeightValidatorsThroughTheInterface, TheRegistryAnswersAsTheDirectCall) {
    nyra::lumo::OpValidatorRegistry &registry = nyra::lumo::getSingletonProvider().validators;
    ASSERT_EQ(registry.count("vosk.corvex"), 1u);
    // The backend's own validate call sets the core validation's logger up (and validates nothing).
    {
        OpConfigBuilder b(kCases[0].op.type);
        support::configure(b, kCases[0].op);
        EXPECT_EQ(t.backendValidateOpConfig(backend, b.config()), 0u);
        taken();
        ASSERT_TRUE(nv::NativeOpValidatorRegistry::instance().logCreated);
    }
    // A chip with FP16 and architecture 73, set after the registry exists (its construction writes 0).
    const int32_t model = support::socModelWith(true, 73);
    ASSERT_GT(model, 0);
    nv::nativeOpValidatorSocModel().store(static_cast<uint32_t>(model));

    for (const Case &c : kCases) {
        const bool accepted = c.error == nullptr;
        SCOPED_TRACE(std::string(c.op.type) + (accepted ? " accepted" : " refused"));
        OpConfigBuilder b(c.op.type);
        support::configure(b, c.op);
        const uint64_t status = accepted ? 0u : 3110u;
        EXPECT_EQ(registry.validate(b.config()), status);
        const auto viaRegistry = taken();
        EXPECT_EQ(nv::validateNativeOps(b.config()), status);
        const auto direct = taken();
        const std::string coreFirst = std::string("Validating Op Type ") + c.op.type + " == " + c.op.type + ".\n";
        const std::string backendFirst = " <V> Validating Op Config op0.\n";
        const std::string verdict = accepted ? std::string(" <V> validateNativeOps supplement op validator success.\n")
                                             : std::string(" <V> validateNativeOps op0:vosk.corvex:") + c.op.type +
                                                   " lumo op validator failed 3110\n";
        for (const auto *lines : {&viaRegistry, &direct}) {
            EXPECT_GT(support::coreLines(*lines), 0u) << "the core stage's progress lines";
            EXPECT_LT(indexOf(*lines, coreFirst), indexOf(*lines, backendFirst));
            EXPECT_LT(indexOf(*lines, backendFirst), lines->size());
            EXPECT_TRUE(support::has(*lines, verdict));
            if (!accepted && *c.error != '\0') {
                EXPECT_TRUE(support::has(*lines, c.error));
            }
        }
        EXPECT_TRUE(within(viaRegistry, direct));
    }
}
