/*
 * Checks a client's op configuration in two layers: first the general form of the config and its
 * tensors, then the rules of its op type, found by type name in a map built from CoreOpTypes.inc.
 * coreValidateOpConfig drives this on a validator held in a slot, so createCoreValidator has to
 * fill the slot first. A supplementary validator registered for the type runs last, and its status
 * becomes the result. The log functions tie a logger handle to the same slot, and validation makes
 * that handle current before it reports anything.
 */
#include "nyra/corevalidation/CoreOpConfigValidator.h"

#include <new>

#include "log/Logger.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

// Gives each op type a function that runs its description. The same list is expanded again below
// for the count, the map and the names, so an entry added to it reaches all of them.
#define NYRA_CORE_OP(X, ...)                                                                                           \
    Status coreValidate##X(const Nyra_OpConfig_t *config) {                                                            \
        return runDescription(ops::X, config);                                                                         \
    }
#include "nyra/corevalidation/CoreOpTypes.inc"
#undef NYRA_CORE_OP

namespace {

// Each entry expands to +1, so three entries would give 0 +1 +1 +1 = 3, worked out at compile
// time.
constexpr uint32_t kTypeCount = 0
#define NYRA_CORE_OP(X, ...) +1
#include "nyra/corevalidation/CoreOpTypes.inc"
#undef NYRA_CORE_OP
    ;
static_assert(kTypeCount == 152, "the core validator map knows 152 op types");

// The map is built on the first call, under the language's thread-safe initialisation of local
// statics, and then shared by the validators, which hold only its address.
const CoreOpValidatorMap &sharedMap() {
    static const CoreOpValidatorMap map = [] {
        CoreOpValidatorMap m;
#define NYRA_CORE_OP(X, ...) m.emplace(#X, &coreValidate##X);
#include "nyra/corevalidation/CoreOpTypes.inc"
#undef NYRA_CORE_OP
        return m;
    }();
    return map;
}

// Matched by the text of the type name. Being listed lifts the sparse ban for inputs and outputs
// alike; tensor params are not subject to it.
constexpr const char *kSparseAllowed[] = {"Conv3d", "CreateSparse",     "ElementWiseAdd",  "Relu",         "Batchnorm",
                                          "Conv2d", "GetSparseIndices", "GetSparseValues", "SparseToDense"};
// Types outside this list are refused a dynamic dimension before their own description runs.
// Concat is listed, so its steps must deal with dynamic sizes; Buffer is not.
constexpr const char *kDynamicAllowed[] = {"Reshape",
                                           "MatMul",
                                           "Transpose",
                                           "Concat",
                                           "Softmax",
                                           "Sigmoid",
                                           "ElementWiseNeuron",
                                           "Cast",
                                           "Convert",
                                           "ElementWiseSquareRoot",
                                           "ReduceMean",
                                           "ElementWiseUnary",
                                           "Conv2d",
                                           "StridedSlice",
                                           "Gather",
                                           "ExpandDims",
                                           "Squeeze",
                                           "RmsNorm",
                                           "ReduceSum",
                                           "ElementWiseBinary",
                                           "ElementWiseAdd",
                                           "FullyConnected",
                                           "ElementWiseDivide",
                                           "ElementWiseMultiply",
                                           "ElementWisePower",
                                           "ElementWiseSubtract",
                                           "DepthWiseConv2d"};
static_assert(std::size(kSparseAllowed) == 9 && std::size(kDynamicAllowed) == 27);

template <size_t N> bool listed(const char *const (&list)[N], const char *typeName) {
    for (const char *name : list)
        if (sameText(name, typeName)) return true;
    return false;
}

// Returns false so that a caller can report and fail in one statement. The text goes through "%s",
// so a percent sign in it is not read as a format.
bool failLine(const char *line) {
    validationLog(kLevelError, "%s", line);
    return false;
}

// Stops at the first bad tensor. A null array is accepted only with a count of 0.
bool checkTensors(const Nyra_Tensor_t *array, uint32_t n, bool sparseAllowed, bool dynamicAllowed, bool inputs) {
    if (n != 0 && array == nullptr) {
        validationLog(kLevelError, inputs ? msg::kNullInputArray : msg::kNullOutputArray, n);
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const Nyra_Tensor_t &t = array[i];
        // A null-type tensor marks an operand left out. Whether it may be left out is for the op's
        // description to decide.
        if (body(t).type == NYRA_TENSOR_TYPE_NULL) continue;
        if (!checkTensorWellFormed(t)) {
            validationLog(kLevelError, inputs ? msg::kInputTensorFailed : msg::kOutputTensorFailed, body(t).id);
            return false;
        }
        if (!sparseAllowed && body(t).dataFormat == NYRA_TENSOR_DATA_FORMAT_SPARSE)
            return failLine(msg::kIncorrectlySparse);
        if (!dynamicAllowed && hasAnyDynamicDimension(t)) return failLine(msg::kIncorrectlyDynamic);
    }
    return true;
}

} // namespace

// Rank and dimension pointer must agree: a non-zero rank needs the array, and rank 0 must come
// without one. Op-specific steps index dimensions by rank and rely on this.
bool checkTensorWellFormed(const Nyra_Tensor_t &t) {
    const Nyra_TensorV1_t &b = body(t);
    if (b.rank != 0 && b.dimensions == nullptr) {
        validationLog(kLevelError, msg::kNullDimensions, b.id);
        return false;
    }
    if (b.rank == 0 && b.dimensions != nullptr) {
        validationLog(kLevelError, msg::kRank0Dimensions, b.id);
        return false;
    }
    if (b.dataType == NYRA_DATATYPE_STRING) {
        validationLog(kLevelError, msg::kStringDatatype, b.id);
        return false;
    }
    // Sparse parameters are read from the v2 member alone, so tensors of version 1 or lower leave
    // before it is touched.
    if (static_cast<int32_t>(t.version) <= 1 || b.dataFormat != NYRA_TENSOR_DATA_FORMAT_SPARSE) return true;
    const Nyra_SparseParams_t &sparse = t.v2.sparseParams;
    if (t.version != NYRA_TENSOR_VERSION_2 || sparse.type != NYRA_SPARSE_LAYOUT_HYBRID_COO)
        return failLine(msg::kSparseLayout);
    if (sparse.hybridCoo.numSpecifiedElements == 0) return failLine(msg::kSparseZeroElements);
    // Together with the next test this keeps the sparse dimensions within 1 to rank: for rank 3,
    // values 1, 2 and 3 pass, while 0 and 4 fail.
    if (sparse.hybridCoo.numSparseDimensions > b.rank) return failLine(msg::kSparseDimsAboveRank);
    if (sparse.hybridCoo.numSparseDimensions == 0) return failLine(msg::kSparseDimsZero);
    return true;
}

// The name is tested first because later messages print it, and the type name before the allow
// lists because they compare its text.
bool checkOpConfigWellFormed(const Nyra_OpConfig_t *config) {
    if (!isV1(config) || config->v1.name == nullptr) return failLine(msg::kMissingName);
    const Nyra_OpConfigV1_t &c = config->v1;
    if (c.packageName == nullptr) {
        validationLog(kLevelError, msg::kMissingPackage, c.name);
        return false;
    }
    if (c.typeName == nullptr) {
        validationLog(kLevelError, msg::kMissingOpType, c.name);
        return false;
    }
    // An unknown type is in neither list, so a dynamic tensor makes it fail here as badly formed
    // before the lookup can report the type as not found.
    const bool sparseAllowed = listed(kSparseAllowed, c.typeName);
    const bool dynamicAllowed = listed(kDynamicAllowed, c.typeName);
    if (!checkTensors(c.inputTensors, c.numOfInputs, sparseAllowed, dynamicAllowed, true)) return false;
    if (!checkTensors(c.outputTensors, c.numOfOutputs, sparseAllowed, dynamicAllowed, false)) return false;
    for (uint32_t i = 0; i < c.numOfParams; ++i) {
        // Tested inside the loop so that a null array with no params passes.
        if (c.params == nullptr) {
            validationLog(kLevelError, msg::kNullParam, i);
            return false;
        }
        const Nyra_Param_t &p = c.params[i];
        if (p.name == nullptr) {
            validationLog(kLevelError, msg::kParamMissingName, i);
            return false;
        }
        if (p.paramType != NYRA_PARAMTYPE_TENSOR) continue;
        if (!checkTensorWellFormed(p.tensorParam)) {
            validationLog(kLevelError, msg::kTensorParamFailed, body(p.tensorParam).id);
            return false;
        }
        // Param tensors must carry their data at validation time, unlike inputs and outputs, which
        // are not tested for it here.
        if (tensorRawData(p.tensorParam) == nullptr) {
            validationLog(kLevelError, msg::kNullBufferParam, p.name);
            return false;
        }
    }
    return true;
}

// A null name is turned away first, since building a string_view from a null pointer is undefined.
CoreOpValidator findCoreOpValidator(const CoreOpValidatorMap &map, const char *typeName) {
    if (typeName == nullptr) return nullptr;
    const auto it = map.find(std::string_view(typeName));
    return it == map.end() ? nullptr : it->second;
}

CoreOpConfigValidator::CoreOpConfigValidator() : map_(&sharedMap()) {}

void createCoreValidator(CoreValidatorSlot *slot) {
    if (slot != nullptr) *slot = std::make_unique<CoreOpConfigValidator>();
}

void destroyCoreValidator(CoreValidatorSlot *slot) {
    if (slot != nullptr) slot->reset();
}

namespace {

Status validateCoreOpConfig(CoreOpConfigValidator &v, const Nyra_OpConfig_t *config) {
    ValidationContext::instance().setLoggerHandle(v.logHandle());
    // The config has not been checked yet at this point, so its name goes through orNull before it
    // is printed.
    if (const auto logger = log::LoggerRegistry::get(v.logHandle());
        logger != nullptr && logger->getLogLevel() >= kLevelDebug) {
        logger->log(kLevelDebug, __FILE__, __LINE__, msg::kValidatingOpConfig, orNull(configName(config)));
    }
    if (!checkOpConfigWellFormed(config)) {
        validationLog(kLevelError, msg::kNotWellFormed);
        return kInvalid;
    }
    const char *typeName = config->v1.typeName;
    const CoreOpValidator validator = findCoreOpValidator(v.validatorMap(), typeName);
    if (validator == nullptr) return NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
    // Whatever failure status the op's validator gives, the caller sees kInvalid; a supplementary
    // validator's status is passed on unchanged.
    if (validator(config) != kValid) {
        validationLog(kLevelError, msg::kOpSpecificFailed);
        return kInvalid;
    }
    // Reached only once the core rules have passed, so a supplementary validator can refuse more
    // but cannot rescue a refused config.
    const auto it = v.supplementary().find(std::string_view(typeName));
    if (it == v.supplementary().end()) return kValid;
    if (it->second == nullptr) return NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
    return it->second(config);
}

} // namespace

Status coreValidateOpConfig(CoreValidatorSlot *slot, const Nyra_OpConfig_t *config) {
    if (slot == nullptr || *slot == nullptr) return NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
    // The validation's texts grow with the client's names: running out of memory is a status here, never
    // an exception out of the op package's C validation function.
    try {
        return validateCoreOpConfig(**slot, config);
    } catch (const std::bad_alloc &) {
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    } catch (...) {
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    }
}

namespace {
bool validLevel(int32_t level) {
    return level >= 1 && level <= 5;
}
// Asks whether the stored handle still resolves in the registry, not whether one was ever set.
// After a successful free this is false, and a new logger can be created.
bool registered(const CoreValidatorSlot *slot) {
    return slot != nullptr && *slot != nullptr && log::LoggerRegistry::get((*slot)->logHandle()) != nullptr;
}
} // namespace

Status coreValidatorLogCreate(CoreValidatorSlot *slot, NyraLog_Callback_t callback, int32_t level) {
    if (slot == nullptr || *slot == nullptr) return NYRA_LOG_ERROR_INITIALIZATION;
    if (registered(slot)) return NYRA_LOG_ERROR_INITIALIZATION;
    if (!validLevel(level)) return NYRA_LOG_ERROR_INVALID_ARGUMENT;
    uint64_t status = 0;
    const uint32_t handle = log::Logger::createForClient(callback, level, &status);
    // The handle is stored only on success, so a failed creation leaves the validator's handle as
    // it was.
    if (status == 0) (*slot)->setLogHandle(handle);
    return status;
}

Status coreValidatorLogSetLevel(CoreValidatorSlot *slot, int32_t level) {
    if (!registered(slot)) return NYRA_LOG_ERROR_INITIALIZATION;
    if (!validLevel(level)) return NYRA_LOG_ERROR_INVALID_ARGUMENT;
    // Looked up again because registered() hands back no logger, and it may have been removed
    // between the two calls.
    const auto logger = log::LoggerRegistry::get((*slot)->logHandle());
    if (logger == nullptr) return NYRA_LOG_ERROR_INITIALIZATION;
    logger->setLogLevel(level);
    return 0;
}

Status coreValidatorLogFree(CoreValidatorSlot *slot) {
    if (!registered(slot)) return NYRA_LOG_ERROR_INITIALIZATION;
    log::LoggerRegistry::remove((*slot)->logHandle());
    // The second lookup confirms the removal; a handle that still resolves turns into an error
    // status.
    return registered(slot) ? NYRA_COMMON_ERROR_MEM_ALLOC : 0;
}

// The type name is not compared with the core map. An entry for an unknown type is accepted but
// not reached, as validation ends at the core lookup.
Status registerSupplementaryValidator(CoreValidatorSlot *slot, CoreOpValidator validator, const char *typeName) {
    if (validator == nullptr) return NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
    if (slot == nullptr || *slot == nullptr || typeName == nullptr) return NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
    (*slot)->supplementary().emplace(typeName, validator);
    return 0;
}

std::string lastValidationMessage() {
    return ValidationContext::instance().getMessages();
}

// The names follow the order of the list and point to string literals, so they stay valid for the
// whole run.
const std::vector<const char *> &coreOpTypeNames() {
    static const std::vector<const char *> names = {
#define NYRA_CORE_OP(X, ...) #X,
#include "nyra/corevalidation/CoreOpTypes.inc"
#undef NYRA_CORE_OP
    };
    return names;
}

} // namespace nyra::corevalidation
