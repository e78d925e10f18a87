#ifndef TESTS_SUPPORT_CORE_VALIDATION_RUN_H
#define TESTS_SUPPORT_CORE_VALIDATION_RUN_H

// A core validator with a capturing logger of the given level, for suites that validate configurations
// through the core entry or call its validators and routines directly (use() points the shared validation
// context at this logger, as the entry does).

#include <string>
#include <vector>

#include "nyra/corevalidation/CoreOpConfigValidator.h"
#include "support/level_log_capture.h"
#include "support/op_config_builder.h"

namespace support {

class CoreValidationRun {
public:
    explicit CoreValidationRun(int level = 5) {
        nyra::corevalidation::createCoreValidator(&slot_);
        if (level > 0) nyra::corevalidation::coreValidatorLogCreate(&slot_, LevelLogCapture::callback(), level);
    }
    ~CoreValidationRun() {
        nyra::corevalidation::coreValidatorLogFree(&slot_);
        nyra::corevalidation::destroyCoreValidator(&slot_);
        nyra::corevalidation::ValidationContext::instance().setLoggerHandle(0);
    }
    CoreValidationRun(const CoreValidationRun &) = delete;
    CoreValidationRun &operator=(const CoreValidationRun &) = delete;

    // Through the entry.
    uint64_t validate(OpConfigBuilder &b) {
        capture_.clear();
        return nyra::corevalidation::coreValidateOpConfig(&slot_, &b.config());
    }
    // A validator or routine called directly, logging to this run's logger.
    template <typename Fn> uint64_t call(Fn fn, OpConfigBuilder &b) {
        use();
        capture_.clear();
        return fn(&b.config());
    }
    void use() { nyra::corevalidation::ValidationContext::instance().setLoggerHandle(slot_->logHandle()); }

    // The shared context's text since its last clear.
    std::string text() const { return nyra::corevalidation::lastValidationMessage(); }
    std::vector<std::string> lines(int level = 0) const { return capture_.texts(level); }
    std::vector<LevelLine> all() const { return capture_.lines(); }
    nyra::corevalidation::CoreValidatorSlot &slot() { return slot_; }

private:
    LevelLogCapture capture_;
    nyra::corevalidation::CoreValidatorSlot slot_;
};

} // namespace support

#endif
