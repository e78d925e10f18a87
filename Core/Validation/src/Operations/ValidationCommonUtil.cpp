/*
 * Implements the individual checks and the shared state they report through. A single
 * `ValidationContext` holds the logger handle, the current section, the operand index and the
 * collected message text. `beginSection` and `nextOperand` move that state on, and the checks read
 * it to word their messages, log a failure and return false. Callers must therefore begin the
 * section and the operand before checking it, or the message names the wrong place.
 */
#include "nyra/corevalidation/ValidationCommonUtil.h"

#include <cmath>
#include <cstdio>

#include "log/Logger.h"
#include "nyra/corevalidation/Messages.h"

namespace nyra::corevalidation {

ValidationContext &ValidationContext::instance() {
    // A function-local static is built on first use, and the language makes that initialisation
    // happen once even when threads race to it.
    static ValidationContext context;
    return context;
}

uint32_t ValidationContext::getLoggerHandle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return loggerHandle_;
}
void ValidationContext::setLoggerHandle(uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    loggerHandle_ = handle;
}
const char *ValidationContext::getSection() {
    std::lock_guard<std::mutex> lock(mutex_);
    return section_;
}
void ValidationContext::setSection(const char *name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the pointer is kept, so the name must outlive its use as the current section.
    section_ = name;
}
int32_t ValidationContext::getIndex() {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_;
}
void ValidationContext::resetIndex() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Starting at -1 makes the first `nextOperand` of a section give index 0.
    index_ = -1;
}
void ValidationContext::incrementIndex() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wraps as the 32-bit field does rather than overflowing.
    index_ = static_cast<int32_t>(static_cast<uint32_t>(index_) + 1u);
}
void ValidationContext::setIndex(int32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    index_ = value;
}
std::string ValidationContext::getMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The text is copied while the lock is held, so the caller's string is unaffected by later
    // clears and appends.
    return messages_;
}
void ValidationContext::clearMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}
void ValidationContext::appendMessage(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_ += text;
}

// Formats in two passes, one to measure and one to fill. Each pass works on its own `va_copy`,
// because `vsnprintf` uses up the list it is given; the caller's list stays usable.
std::string formatMessage(const char *format, va_list args) {
    if (format == nullptr) return {};
    va_list measure;
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0) return {};
    // The extra byte is for the terminator that `vsnprintf` writes, and the later resize drops it:
    // for "abc", n is 3, the buffer is 4 bytes and the result has 3 characters.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_list fill;
    va_copy(fill, args);
    const int written = std::vsnprintf(text.data(), text.size(), format, fill);
    va_end(fill);
    if (written < 0) return {};
    text.resize(static_cast<size_t>(n));
    return text;
}

void validationLog(int32_t level, const char *format, ...) {
    ValidationContext &context = ValidationContext::instance();
    // Holding the shared pointer keeps the logger alive until the call returns, even if the
    // registry lets go of it meanwhile.
    const std::shared_ptr<log::Logger> logger = log::LoggerRegistry::get(context.getLoggerHandle());
    va_list args;
    va_start(args, format);
    // The logger gets only lines whose level number does not exceed its own. The message text
    // further down takes every line, whether or not there is a logger.
    if (logger != nullptr && level <= logger->getLogLevel()) {
        va_list copy;
        // The logger works on a copy because `args` is still needed for the collected text.
        va_copy(copy, args);
        logger->logv(level, format, copy);
        va_end(copy);
    }
    context.appendMessage(formatMessage(format, args));
    va_end(args);
}

std::vector<uint32_t> dimensionsOf(const Nyra_Tensor_t &t) {
    const Nyra_TensorV1_t &b = body(t);
    // A scalar and a tensor without a dimension array both give an empty list.
    if (b.dimensions == nullptr || b.rank == 0) return {};
    return std::vector<uint32_t>(b.dimensions, b.dimensions + b.rank);
}

// A tensor that is not version 2, or has no flag array, counts as fully static. The index is not
// checked against the rank here, so callers must keep i below it.
uint8_t dynamicFlag(const Nyra_Tensor_t &t, uint32_t i) {
    if (t.version != NYRA_TENSOR_VERSION_2 || t.v2.isDynamicDimensions == nullptr) return 0;
    return t.v2.isDynamicDimensions[i];
}

bool hasAnyDynamicDimension(const Nyra_Tensor_t &t) {
    if (t.version != NYRA_TENSOR_VERSION_2 || t.v2.isDynamicDimensions == nullptr || t.v2.rank == 0) return false;
    for (uint32_t i = 0; i < t.v2.rank; ++i)
        if (t.v2.isDynamicDimensions[i] != 0) return true;
    return false;
}

bool isDynamicDimension(const Nyra_Tensor_t &t, uint32_t i) {
    return dynamicFlag(t, i) != 0;
}

bool isSparse(const Nyra_Tensor_t &t) {
    // The version is tested first, so the data format of a version-1 tensor does not make it
    // sparse.
    return static_cast<int32_t>(t.version) > 1 && body(t).dataFormat == NYRA_TENSOR_DATA_FORMAT_SPARSE;
}

// The record comes in by value, but the result points into the parameter array it refers to, which
// the caller owns and must keep alive. When a name occurs twice, the first one is returned.
const Nyra_Param_t *findParamByName(const char *name, Nyra_OpConfig_t opConfig) {
    if (!isV1(&opConfig) || opConfig.v1.numOfParams == 0 || opConfig.v1.params == nullptr || name == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < opConfig.v1.numOfParams; ++i) {
        const Nyra_Param_t &p = opConfig.v1.params[i];
        if (sameText(p.name, name)) return &p;
    }
    return nullptr;
}

// The low byte of the type code gives the width and the next byte the class. Width digits read as
// decimal bits although they are written in hexadecimal: 0x0232 has class 2 and width 0x32, hence
// 4 bytes. A result of 0 means that the combination is not recognised, as for 0x0208, because
// class 2 has no 8-bit form.
uint32_t dataTypeSize(const Nyra_Tensor_t &tensor) {
    const uint32_t code = static_cast<uint32_t>(body(tensor).dataType);
    const uint32_t cls = (code >> 8) & 0xFFu;
    const uint32_t width = code & 0xFFu;
    // The class mask ignores higher bits, so without this test a larger code could pass for a
    // known one.
    if (code > 0xFFFFu) return 0;
    // The flags state whether the class has an 8-bit and a 64-bit form; widths 0x16 and 0x32 are
    // accepted for every class that uses this helper.
    const auto bytes = [width](bool has8, bool has64) -> uint32_t {
        switch (width) {
        case 0x08:
            return has8 ? 1 : 0;
        case 0x16:
            return 2;
        case 0x32:
            return 4;
        case 0x64:
            return has64 ? 8 : 0;
        default:
            return 0;
        }
    };
    switch (cls) {
    case 0:
    case 1:
        return bytes(true, true);
    case 2:
        return bytes(false, true);
    case 3:
    case 4:
        return bytes(true, false);
    case 5:
        return width == 0x08 ? 1 : 0;
    default:
        return 0;
    }
}

const void *tensorRawData(const Nyra_Tensor_t &tensor) {
    // The client buffer is consulted only for raw memory; any other memory type yields null, which
    // `ParamValues::read` treats as having no data.
    return body(tensor).memType == NYRA_TENSORMEMTYPE_RAW ? body(tensor).clientBuf.data : nullptr;
}

// Gives "[2, 3]" for two values and "[]" for none.
std::string dimensionsToString(const std::vector<uint32_t> &values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i != 0) text += ", ";
        text += std::to_string(values[i]);
    }
    text += "]";
    return text;
}

uint32_t truncateToU32(float value) {
    // Converting a float that does not fit the integer type is undefined, so the limits are
    // handled before the cast. The bound is 2^32 because a float can hold it exactly, while
    // 4294967295 has no exact float form. NaN gives the maximum here, but 0 in the signed version
    // below.
    if (std::isnan(value) || value >= 4294967296.0f) return 4294967295u;
    // Negative values become 0; in between, the fraction is dropped, so 3.9 gives 3.
    if (value <= 0.0f) return 0;
    return static_cast<uint32_t>(value);
}

int32_t truncateToI32(float value) {
    if (std::isnan(value)) return 0;
    // Both bounds are powers of two that a float holds exactly, so whatever passes them fits the
    // cast.
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Points `out` at the tensor's own buffer without copying, so that buffer must outlive it. On
// failure `out` is left unchanged.
bool ParamValues::read(const Nyra_Tensor_t &tensor, ParamValues &out) {
    const void *data = tensorRawData(tensor);
    if (data == nullptr) return false;
    const Nyra_TensorV1_t &b = body(tensor);
    // Starting at 1 makes a rank-0 tensor count as one value; any zero dimension brings the count
    // to 0.
    uint64_t n = 1;
    for (uint32_t i = 0; i < b.rank; ++i) {
        n *= b.dimensions[i];
        // Testing after every factor keeps the product exact: n is below 2^32 before each step,
        // and multiplied by a 32-bit dimension it still fits in 64 bits.
        if (n > 0xFFFFFFFFull) return false;
    }
    // Each value takes 4 bytes, so dimensions [2, 3] need a buffer of at least 24. A larger buffer
    // is accepted.
    if (n * 4 > b.clientBuf.dataSize) return false;
    out.data_ = static_cast<const unsigned char *>(data);
    out.count_ = n;
    return true;
}

const char *sectionName() {
    return orNull(ValidationContext::instance().getSection());
}
int32_t currentIndex() {
    return ValidationContext::instance().getIndex();
}

bool checkOpType(const Nyra_OpConfig_t *config, const char *expected) {
    // Drops the text of an earlier validation, so what follows belongs to this operation.
    ValidationContext::instance().clearMessages();
    // The line shows the type name as the version allows; the comparison reads the record's field itself.
    const char *shown = configTypeName(config);
    validationLog(kLevelVerbose, msg::kOpTypeLine, orNull(shown), orNull(expected));
    const char *typeName = config != nullptr ? config->v1.typeName : nullptr;
    if (sameText(typeName, expected)) return true;
    validationLog(kLevelError, msg::kIncorrectOpType, orNull(typeName), orNull(expected));
    return false;
}

void beginSection(const char *section) {
    ValidationContext &context = ValidationContext::instance();
    context.setSection(section);
    // The index restarts in each section, so operands are numbered from 0 within inputs, outputs
    // and parameters separately.
    context.resetIndex();
    // Cleared before the opening line is logged, so that line is the first in the new text.
    context.clearMessages();
    if (sameText(section, kSectionInput)) {
        validationLog(kLevelVerbose, msg::kValidatingInputs);
    } else if (sameText(section, kSectionOutput)) {
        validationLog(kLevelVerbose, msg::kValidatingOutputs);
    } else {
        validationLog(kLevelVerbose, msg::kValidatingParams);
    }
}

// The section name only selects the message; anything other than input or output is reported as a
// parameter count.
bool checkCount(const char *section, uint32_t count, CountSet accepted) {
    if (accepted.has(count)) return true;
    if (sameText(section, kSectionInput)) {
        validationLog(kLevelError, msg::kWrongInputs, count);
    } else if (sameText(section, kSectionOutput)) {
        validationLog(kLevelError, msg::kWrongOutputs, count);
    } else {
        validationLog(kLevelError, msg::kWrongParams, count);
    }
    return false;
}

void nextOperand() {
    ValidationContext &context = ValidationContext::instance();
    context.incrementIndex();
    // Collected text is limited to the current operand, so after a failure it holds the lines
    // logged since that operand began, not those of operands that passed.
    context.clearMessages();
}

// The result is false on every path, which lets callers log and fail in one `return`. The same
// goes for `failValue`.
bool failMissing() {
    validationLog(kLevelError, msg::kReceivedNull, sectionName(), static_cast<uint32_t>(currentIndex()));
    return false;
}

// The value is signed, so an unsigned value from 2^31 up arrives as a negative number: 4294967295
// arrives as -1.
bool failValue(int32_t value) {
    validationLog(kLevelError, msg::kIncorrectValue, sectionName(), static_cast<uint32_t>(currentIndex()), value);
    return false;
}

// Every value must be below the bound and occur once. With bound 4, {0, 3} passes, {0, 4} fails on
// the 4, and {1, 3, 1} reports value 1 at positions 2 and 0.
bool checkAxesValues(const uint32_t *values, uint32_t n, uint32_t bound) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = values[i];
        if (v >= bound) return failValue(static_cast<int32_t>(v));
        // The lists are a handful of axes long: a scan of the earlier positions names the first duplicate.
        for (uint32_t j = 0; j < i; ++j) {
            if (values[j] == v) {
                validationLog(kLevelError, msg::kDuplicateAxes, v, i, j);
                return false;
            }
        }
    }
    return true;
}

bool checkTensorPresent(const Nyra_Tensor_t &tensor) {
    // Logged before the test, so the collected text names the tensor even when it is then refused.
    validationLog(kLevelVerbose, msg::kValidatingTensor, sectionName(), currentIndex(), body(tensor).id);
    if (body(tensor).type != NYRA_TENSOR_TYPE_NULL) return true;
    validationLog(kLevelError, msg::kTensorNullMandatory, sectionName(), currentIndex(), body(tensor).id);
    return false;
}

bool checkMandatoryTensor(const Nyra_Tensor_t *array, uint32_t count, uint32_t pos) {
    // A position the count does not cover has no tensor to read: it is missing as a null array is.
    if (array == nullptr || pos >= count) return failMissing();
    return checkTensorPresent(array[pos]);
}

bool checkDatatype(uint32_t dataType, const TypeList &accepted) {
    if (accepted.has(dataType)) return true;
    validationLog(kLevelError, msg::kIncorrectDatatype, sectionName(), static_cast<uint32_t>(currentIndex()), dataType);
    return false;
}

// Only informs: it has no result, and a type outside the list does not stop the validation.
void warnDatatype(const Nyra_Tensor_t &tensor, const TypeList &expected) {
    const uint32_t dataType = static_cast<uint32_t>(body(tensor).dataType);
    if (expected.has(dataType)) return;
    validationLog(kLevelWarning, msg::kWarnDatatype, sectionName(), static_cast<uint32_t>(currentIndex()), dataType);
}

bool checkRank(const Nyra_Tensor_t &tensor, CountSet accepted) {
    if (accepted.has(body(tensor).rank)) return true;
    validationLog(kLevelError, msg::kIncorrectRank, sectionName(), static_cast<uint32_t>(currentIndex()),
                  body(tensor).rank);
    return false;
}

// Takes one computed rank where `checkRank` takes a set. The 64-bit comparison means that an
// expected value outside the 32-bit range simply fails to match instead of wrapping onto a real
// rank.
bool rankIs(const Nyra_Tensor_t &tensor, int64_t expected) {
    if (int64_t{body(tensor).rank} == expected) return true;
    validationLog(kLevelError, msg::kIncorrectRank, sectionName(), static_cast<uint32_t>(currentIndex()),
                  body(tensor).rank);
    return false;
}

bool checkSize(Size32 size) {
    if (size.fits()) return true;
    validationLog(kLevelError, msg::kSizeOutOfRange, sectionName(), static_cast<uint32_t>(currentIndex()));
    return false;
}

bool checkRankNotZero(const Nyra_Tensor_t &tensor) {
    if (body(tensor).rank != 0) return true;
    validationLog(kLevelError, msg::kIncorrectRank, sectionName(), static_cast<uint32_t>(currentIndex()), 0u);
    return false;
}

bool checkSameDatatype(const Nyra_Tensor_t &a, const Nyra_Tensor_t &b) {
    validationLog(kLevelVerbose, msg::kSameDatatypeLine, body(a).id, body(b).id);
    if (body(a).dataType == body(b).dataType) return true;
    validationLog(kLevelError, msg::kMismatchDatatype, body(a).id, body(b).id, static_cast<uint32_t>(body(a).dataType),
                  static_cast<uint32_t>(body(b).dataType));
    return false;
}

bool checkSameRank(const Nyra_Tensor_t &a, const Nyra_Tensor_t &b) {
    validationLog(kLevelVerbose, msg::kSameRankLine, body(a).id, body(b).id);
    if (body(a).rank == body(b).rank) return true;
    validationLog(kLevelError, msg::kMismatchRank, body(a).id, body(b).id, body(a).rank, body(b).rank);
    return false;
}

namespace {
bool sameDimension(const Nyra_Tensor_t &a, const Nyra_Tensor_t &b, uint32_t i) {
    const uint32_t da = dimensionAt(a, i);
    const uint32_t db = dimensionAt(b, i);
    if (da == db) return true;
    validationLog(kLevelError, msg::kMismatchDim, body(a).id, body(b).id, i, static_cast<int32_t>(da),
                  static_cast<int32_t>(db));
    return false;
}
} // namespace

bool checkSameShape(const Nyra_Tensor_t &a, const Nyra_Tensor_t &b) {
    validationLog(kLevelVerbose, msg::kSameShapeLine, body(a).id, body(b).id);
    // Equal ranks are established first, so an index below a's rank is valid for b as well.
    if (!checkSameRank(a, b)) return false;
    // Stops at the first differing dimension, so one mismatch is logged. Dynamic flags are not
    // consulted.
    for (uint32_t i = 0; i < body(a).rank; ++i)
        if (!sameDimension(a, b, i)) return false;
    return true;
}

// Both tensors need at least one dynamic dimension, equal ranks and dynamic flags at the same
// positions; sizes count only where both are static. Writing ? for dynamic, [?, 3] matches [?, 3],
// but fails against [?, 4] at index 1 and against [3, ?] at index 0.
bool checkSameDynamicShape(const Nyra_Tensor_t &a, const Nyra_Tensor_t &b) {
    validationLog(kLevelVerbose, msg::kSameDynamicShapeLine, body(a).id, body(b).id);
    if (!hasAnyDynamicDimension(a) || !hasAnyDynamicDimension(b)) {
        validationLog(kLevelError, msg::kNoDynamicDimsBlank);
        return false;
    }
    if (!checkSameRank(a, b)) return false;
    for (uint32_t i = 0; i < body(a).rank; ++i) {
        const uint8_t fa = dynamicFlag(a, i);
        const uint8_t fb = dynamicFlag(b, i);
        // The flags are compared as true or false, because any non-zero byte means dynamic: 1 and
        // 2 agree.
        if ((fa != 0) != (fb != 0)) {
            validationLog(kLevelError, msg::kMismatchDynamicDim, body(a).id, body(b).id, i, static_cast<int32_t>(fa),
                          static_cast<int32_t>(fb));
            return false;
        }
        // The flags agree at this point, so testing a's alone is enough to know that both are
        // static.
        if (fa == 0 && !sameDimension(a, b, i)) return false;
    }
    return true;
}

bool checkSameShapeOrDynamicShape(const Nyra_Tensor_t &a, const Nyra_Tensor_t &b) {
    // One dynamic tensor is enough to take the dynamic path, and that path requires flags on both,
    // so a dynamic and a fully static tensor do not match.
    if (hasAnyDynamicDimension(a) || hasAnyDynamicDimension(b)) return checkSameDynamicShape(a, b);
    return checkSameShape(a, b);
}

// Tells apart a tensor too old for dynamic dimensions, one without a flag array and one whose flag
// at i is unset. `isDynamicDimension` answers false for all three without logging. The index must
// be below the rank.
bool checkDynamicDimension(const Nyra_Tensor_t &tensor, uint32_t i) {
    if (static_cast<int32_t>(tensor.version) < 2) {
        validationLog(kLevelError, msg::kNoDynamicSupport);
        return false;
    }
    if (tensor.version != NYRA_TENSOR_VERSION_2 || tensor.v2.isDynamicDimensions == nullptr) {
        validationLog(kLevelError, msg::kNoDynamicDims);
        return false;
    }
    if (tensor.v2.isDynamicDimensions[i] != 0) return true;
    validationLog(kLevelError, msg::kExpectedDynamic, static_cast<int32_t>(i));
    return false;
}

bool checkStaticDimension(const Nyra_Tensor_t &tensor, uint32_t i) {
    // A tensor without flags passes, since it counts as static throughout.
    if (!isDynamicDimension(tensor, i)) return true;
    validationLog(kLevelError, msg::kExpectedStatic, static_cast<int32_t>(i));
    return false;
}

void beginParam(const Nyra_Param_t &param) {
    // Advances before logging, so the line already shows this parameter's index.
    nextOperand();
    validationLog(kLevelVerbose, msg::kValidatingParam, sectionName(), currentIndex(), orNull(param.name));
}

// Begins the parameter itself, so it is not for callers that have already called `beginParam`; the
// index would move twice. Those use `checkScalarKindAndType`, as `runParam` does.
bool checkScalarParam(const Nyra_Param_t &param, const TypeList &accepted) {
    beginParam(param);
    return checkScalarKindAndType(param, accepted);
}

bool checkScalarKindAndType(const Nyra_Param_t &param, const TypeList &accepted) {
    // The kind is settled before `scalarParam` is read, so a tensor parameter is refused by kind
    // and not by a meaningless data type.
    if (param.paramType != NYRA_PARAMTYPE_SCALAR) {
        validationLog(kLevelError, msg::kParamNotScalar, orNull(param.name), static_cast<uint32_t>(param.paramType));
        return false;
    }
    return checkDatatype(static_cast<uint32_t>(param.scalarParam.dataType), accepted);
}

bool checkTensorParam(const Nyra_Param_t &param) {
    beginParam(param);
    if (param.paramType != NYRA_PARAMTYPE_TENSOR) {
        validationLog(kLevelError, msg::kParamNotTensor, orNull(param.name), static_cast<uint32_t>(param.paramType));
        return false;
    }
    // A parameter of tensor kind can still hold a null tensor, which is refused here before
    // callers read its dimensions or data.
    if (body(param.tensorParam).type == NYRA_TENSOR_TYPE_NULL) {
        validationLog(kLevelError, msg::kParamNullMandatory, static_cast<uint32_t>(currentIndex()));
        return false;
    }
    return true;
}

bool checkFoundParamCount(const Nyra_OpConfig_t *config, uint32_t found) {
    const uint32_t count = paramCount(config);
    // Equality is required, so a parameter that no check recognised makes the count differ: a
    // record with 3 parameters of which 2 were found fails.
    if (count == found) return true;
    validationLog(kLevelError, msg::kFoundCount, found, count);
    return false;
}

} // namespace nyra::corevalidation
