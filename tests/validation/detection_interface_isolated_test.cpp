// The validation of every configuration of the shared table through a backend made with the interface
// table: the registry's road gives the statuses and lines of validateNativeOps, core lines included. This
// suite runs in a process of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/lumo/provider/Provider.h"
#include "nyra/validation/NativeOpValidator.h"
#include "support/backend_validation_run.h"
#include "support/interface_log.h"
#include "support/native_op_configs.h"

namespace nv = nyra::validation;
using support::OpConfigBuilder;

namespace {

// The registry's own lines: its lookup of the package, and the failure it reports after the validator's.
std::vector<std::string> withoutRegistryLines(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l.rfind(" <V> key found in multimap: ", 0) != 0 && l.rfind(" <V> registered validator failed => ", 0) != 0)
            out.push_back(l);
    return out;
}

} // namespace

TEST(DetectionThroughTheInterface, TheRegistryAnswersAsTheEntry) {
    const NyraInterface_Table_t &t = support::interfaceTable();
    Nyra_LogHandle_t log = nullptr;
    ASSERT_EQ(t.logCreate(support::InterfaceLog::callback, NYRA_LOG_LEVEL_VERBOSE, &log), 0u);
    Nyra_BackendHandle_t backend = nullptr;
    ASSERT_EQ(t.backendCreate(log, nullptr, &backend), 0u);
    nyra::lumo::OpValidatorRegistry &registry = nyra::lumo::getSingletonProvider().validators;
    ASSERT_EQ(registry.count("vosk.corvex"), 1u);
    const int32_t model = support::socModelWith(true, 73);
    ASSERT_GT(model, 0);

    for (const auto &[type, fill] : support::validOpConfigs()) {
        SCOPED_TRACE(type);
        uint64_t statuses[2] = {};
        size_t k = 0;
        OpConfigBuilder valid(type), refused(type);
        fill(valid);
        fill(refused);
        refused.unnamedParam(); // a parameter without a name: the core stage refuses every type
        for (OpConfigBuilder *b : {&valid, &refused}) {
            // The backend's call sets the core logger up with the client's callback and level.
            EXPECT_EQ(t.backendValidateOpConfig(backend, b->config()), 0u);
            support::InterfaceLog::taken();
            nv::nativeOpValidatorSocModel().store(static_cast<uint32_t>(model));
            const uint64_t viaRegistry = registry.validate(b->config());
            const auto registryLines = support::InterfaceLog::taken();
            const uint64_t direct = nv::validateNativeOps(b->config());
            const auto directLines = support::InterfaceLog::taken();
            nv::nativeOpValidatorSocModel().store(0);
            EXPECT_EQ(viaRegistry, direct);
            statuses[k++] = direct;
            EXPECT_EQ(withoutRegistryLines(registryLines), directLines);
            EXPECT_GT(support::coreLines(directLines), 0u);
        }
        EXPECT_EQ(statuses[1], 3110u);
    }
    EXPECT_EQ(t.backendFree(backend), 0u);
    EXPECT_EQ(t.logFree(log), 0u);
}
