// The backend's op validation end to end through the interface table on the process-wide provider and the
// engine router: the validation function it registers for the default op package, the log set-up that
// drives the core validation's logger, and the backend's own validate call, which runs no validator. This
// suite runs in a process of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/lumo/provider/Provider.h"
#include "nyra/validation/NativeOpValidator.h"
#include "support/interface_log.h"
#include "support/op_config_builder.h"

namespace nv = nyra::validation;
using support::OpConfigBuilder;

namespace {

using support::coreLines;
using support::has;
std::vector<std::string> taken() {
    return support::InterfaceLog::taken();
}

void argmax(OpConfigBuilder &b, std::vector<uint32_t> out) {
    b.input(NYRA_DATATYPE_UFIXED_POINT_8, {1, 2, 3, 4});
    b.scalarU32("axis", 3);
    b.output(NYRA_DATATYPE_INT_32, out);
}

} // namespace

TEST(NativeValidationThroughTheInterface, RegistrySetUpAndTheBackendCall) {
    const NyraInterface_Table_t &t = support::interfaceTable();
    Nyra_LogHandle_t log = nullptr;
    ASSERT_EQ(t.logCreate(support::InterfaceLog::callback, NYRA_LOG_LEVEL_VERBOSE, &log), 0u);
    Nyra_BackendHandle_t backend = nullptr;
    ASSERT_EQ(t.backendCreate(log, nullptr, &backend), 0u);
    nyra::lumo::OpValidatorRegistry &registry = nyra::lumo::getSingletonProvider().validators;
    EXPECT_EQ(registry.count("vosk.corvex"), 1u);
    EXPECT_TRUE(has(taken(), " <V> RouterKestrel getNativeOpValidator\n"));

    OpConfigBuilder valid("Argmax"), coreRefuses("Argmax"), unknown("NoSuchOp");
    argmax(valid, {1, 2, 3});
    argmax(coreRefuses, {1, 2});
    argmax(unknown, {1, 2, 3});

    // The backend's call runs the extended log set-up (which creates the core logger with the handle's
    // callback and level) and the router's disabled validation: 0 for valid and invalid alike.
    for (OpConfigBuilder *b : {&valid, &coreRefuses}) {
        EXPECT_EQ(t.backendValidateOpConfig(backend, b->config()), 0u);
        const auto all = taken();
        EXPECT_TRUE(has(all, " <V> RouterKestrel validateOpConfig Disabled\n"));
        EXPECT_FALSE(has(all, " <V> Validating Native Op op0:vosk.corvex:Argmax\n"));
        EXPECT_EQ(coreLines(all), 0u);
        // The SoC-model setting only logs: the validators keep model 0.
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string &l) {
            return l.rfind(" <V> RouterKestrel setOpValidatorSocModel Disabled, socModel ", 0) == 0;
        }));
        EXPECT_EQ(nv::nativeOpValidatorSocModel().load(), 0u);
    }
    ASSERT_TRUE(nv::NativeOpValidatorRegistry::instance().logCreated);

    // The registry's road gives what the entry gives, and the core lines reach the client's callback.
    nv::nativeOpValidatorSocModel().store(0);
    struct Case {
        OpConfigBuilder *b;
        uint64_t status;
        std::string line;
    };
    const Case cases[] = {
        {&valid, 0, " <V> validateNativeOps supplement op validator success.\n"},
        {&coreRefuses, 3110, " <E> validateNativeOps master op validator op0:vosk.corvex:Argmax failed 3110\n"},
        {&unknown, 4005, " <E> validateNativeOps master op validator op0:vosk.corvex:NoSuchOp failed 4005\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(registry.validate(c.b->config()), c.status);
        const auto viaRegistry = taken();
        EXPECT_TRUE(has(viaRegistry, c.line));
        EXPECT_EQ(nv::validateNativeOps(c.b->config()), c.status);
        const auto direct = taken();
        EXPECT_TRUE(has(direct, c.line));
        EXPECT_EQ(coreLines(viaRegistry), coreLines(direct));
        if (c.status == 3110) {
            EXPECT_GT(coreLines(direct), 0u);
        }
    }

    // A later level change reaches the core logger at the next set-up: at level 1 only its errors remain.
    ASSERT_EQ(t.logSetLogLevel(log, NYRA_LOG_LEVEL_ERROR), 0u);
    EXPECT_EQ(t.backendValidateOpConfig(backend, valid.config()), 0u);
    taken();
    nv::validateNativeOps(valid.config());
    EXPECT_EQ(coreLines(taken()), 0u) << "the valid configuration's core lines are all above level 1";
    nv::validateNativeOps(coreRefuses.config());
    EXPECT_GT(coreLines(taken()), 0u);

    // The last backend's free frees the core logger.
    EXPECT_EQ(t.backendFree(backend), 0u);
    EXPECT_FALSE(nv::NativeOpValidatorRegistry::instance().logCreated);
    nv::validateNativeOps(coreRefuses.config());
    EXPECT_EQ(coreLines(taken()), 0u);
    EXPECT_EQ(t.logFree(log), 0u);
}
