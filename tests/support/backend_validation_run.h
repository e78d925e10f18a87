#ifndef TESTS_SUPPORT_BACKEND_VALIDATION_RUN_H
#define TESTS_SUPPORT_BACKEND_VALIDATION_RUN_H

// Backend op validation as a suite drives it: the API log captured at every level, the validators' SoC model
// set for the run and put back to 0 after it (the registry is made first, so that its construction cannot
// overwrite a model the run set), and SoC models chosen by what their record's first core says.

#include <cstdint>
#include <string>
#include <vector>

#include "nyra/soc/SocInfo.h"
#include "nyra/validation/NativeOpValidator.h"
#include "support/level_log_capture.h"
#include "support/op_config_builder.h"

namespace support {

// Lines of the frame that many cases expect.
namespace backend_lines {
inline const std::string kNull = " <E> Received NULL for mandatory  at index 4294967295.\n";
inline const std::string kUpdateable = " <E> Tensor is updateable but LUMO doesn't support the op being so\n\n";
inline const std::string kStatic = " <E> Tensor can only have static dimensions\n\n";
inline const std::string kNoCombination = " <E> None of the combinations match the provided case\n";
inline const std::string kFp16Refused = " <E> The SocModel doesn't support FP16\n";
inline const std::string kFp16Query = " <V> check if SocModel support FP16\n";
} // namespace backend_lines

class BackendValidationRun {
public:
    BackendValidationRun() {
        nyra::validation::NativeOpValidatorRegistry::instance();
        capture_.install();
    }
    ~BackendValidationRun() { setModel(0); }
    BackendValidationRun(const BackendValidationRun &) = delete;
    BackendValidationRun &operator=(const BackendValidationRun &) = delete;

    static void setModel(uint32_t model) { nyra::validation::nativeOpValidatorSocModel().store(model); }

    uint64_t call(nyra::validation::OpValidatorFn fn, OpConfigBuilder &b) {
        const Nyra_OpConfig_t &c = b.config();
        capture_.clear();
        return fn(&c);
    }
    // A record the test changed after the builder laid it out.
    uint64_t call(nyra::validation::OpValidatorFn fn, const Nyra_OpConfig_t &c) {
        capture_.clear();
        return fn(&c);
    }
    uint64_t native(OpConfigBuilder &b) {
        const Nyra_OpConfig_t &c = b.config();
        capture_.clear();
        return nyra::validation::validateNativeOps(c);
    }
    std::vector<std::string> lines(int level = 0) const { return capture_.texts(level); }
    std::vector<LevelLine> all() const { return capture_.lines(); }
    void clear() { capture_.clear(); }

private:
    LevelLogCapture capture_;
};

// The first model of the SoC table whose record's first core has these fields; -1 when none has.
inline int32_t socModelWith(bool fp16, uint32_t arch) {
    for (const auto &[model, record] : nyra::socInfoInstance().table.records()) {
        if (model == 0 || model == 30 || record.dspInfos.empty()) continue;
        const nyra::DspInfo &core = record.dspInfos.front();
        if (core.fp16Supported() == fp16 && core.arch == arch) return model;
    }
    return -1;
}

} // namespace support

#endif
