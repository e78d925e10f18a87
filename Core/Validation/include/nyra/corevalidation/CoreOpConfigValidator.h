#ifndef NYRA_COREVALIDATION_COREOPCONFIGVALIDATOR_H
#define NYRA_COREVALIDATION_COREOPCONFIGVALIDATOR_H

// The core validation entry: the configuration's well-formedness, then the core validator of its type from
// the validator map, with the core validator's own logger.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nyra/NyraTypes.h"
#include "nyra/corevalidation/CoreValidators.h"

namespace nyra::corevalidation {

using CoreOpValidatorMap = std::map<std::string, CoreOpValidator, std::less<>>;

// One per owner (the native op validator registry holds the process's one). The map is built once per
// process and only read afterwards.
class CoreOpConfigValidator {
public:
    CoreOpConfigValidator();
    const CoreOpValidatorMap &validatorMap() const { return *map_; }
    std::map<std::string, CoreOpValidator, std::less<>> &supplementary() { return supplementary_; }
    uint32_t logHandle() const { return logHandle_; }
    void setLogHandle(uint32_t handle) { logHandle_ = handle; }

private:
    const CoreOpValidatorMap *map_;
    std::map<std::string, CoreOpValidator, std::less<>> supplementary_;
    uint32_t logHandle_ = 0;
};

// The owner's slot: every operation takes its address.
using CoreValidatorSlot = std::unique_ptr<CoreOpConfigValidator>;

void createCoreValidator(CoreValidatorSlot *slot);
void destroyCoreValidator(CoreValidatorSlot *slot);
// 0, 3110, 4005 (no validator for the type, no line), 1002 when memory ran out during the validation, or a
// supplementary validator's status. An empty slot has no validator for any type: 4005.
Status coreValidateOpConfig(CoreValidatorSlot *slot, const Nyra_OpConfig_t *config);
Status coreValidatorLogCreate(CoreValidatorSlot *slot, NyraLog_Callback_t callback, int32_t level);
Status coreValidatorLogSetLevel(CoreValidatorSlot *slot, int32_t level);
Status coreValidatorLogFree(CoreValidatorSlot *slot);
Status registerSupplementaryValidator(CoreValidatorSlot *slot, CoreOpValidator validator, const char *typeName);
std::string lastValidationMessage();

// The well-formedness check alone (its lines through validationLog); true when the configuration passes.
bool checkOpConfigWellFormed(const Nyra_OpConfig_t *config);
bool checkTensorWellFormed(const Nyra_Tensor_t &tensor);
CoreOpValidator findCoreOpValidator(const CoreOpValidatorMap &map, const char *typeName);

// Every op type the validation knows (152, in the order the map is built).
const std::vector<const char *> &coreOpTypeNames();

} // namespace nyra::corevalidation

#endif
