#ifndef NYRA_COREVALIDATION_VALIDATIONCOMMONUTIL_H
#define NYRA_COREVALIDATION_VALIDATIONCOMMONUTIL_H

// The state every core validator shares (the validation context and its log), the small readers of the op
// configuration records, and the check steps from which every core validator is built.

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "nyra/NyraError.h"
#include "nyra/NyraGraph.h"
#include "nyra/NyraInterface.h"
#include "nyra/NyraTensor.h"

namespace nyra::corevalidation {

using Status = uint64_t;
inline constexpr Status kValid = 0;
inline constexpr Status kInvalid = NYRA_OP_PACKAGE_ERROR_VALIDATION_FAILURE;

// Log levels of the core validation's lines.
inline constexpr int32_t kLevelError = 1;
inline constexpr int32_t kLevelWarning = 2;
inline constexpr int32_t kLevelVerbose = 4;
inline constexpr int32_t kLevelDebug = 5;

// Section names: the context keeps the pointer, so these are the only texts it ever holds.
inline constexpr const char *kSectionInput = "Input";
inline constexpr const char *kSectionOutput = "Output";
inline constexpr const char *kSectionParam = "Param";

// One per process. Each operation takes the mutex for its own duration only: concurrent validations may
// interleave section, index and text, never their statuses.
class ValidationContext {
public:
    static ValidationContext &instance();

    uint32_t getLoggerHandle();
    void setLoggerHandle(uint32_t handle);
    const char *getSection();
    void setSection(const char *name);
    int32_t getIndex();
    void resetIndex();
    void incrementIndex();
    void setIndex(int32_t value);
    std::string getMessages();
    void clearMessages();
    void appendMessage(const std::string &text);

private:
    ValidationContext() = default;
    std::mutex mutex_;
    int32_t index_ = 0;
    const char *section_ = nullptr;
    uint32_t loggerHandle_ = 0;
    std::string messages_;
};

// To the context's logger when its level allows, and always into the context's text.
void validationLog(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
std::string formatMessage(const char *format, va_list args);

// The text printf would give a null %s argument, passed explicitly instead of the null.
inline const char *orNull(const char *text) {
    return text != nullptr ? text : "(null)";
}

// Readers of the configuration: another version than 1 has no names, counts of 0 and no arrays.
inline bool isV1(const Nyra_OpConfig_t *c) {
    return c != nullptr && c->version == NYRA_OPCONFIG_VERSION_1;
}
inline const char *configName(const Nyra_OpConfig_t *c) {
    return isV1(c) ? c->v1.name : nullptr;
}
inline const char *configTypeName(const Nyra_OpConfig_t *c) {
    return isV1(c) ? c->v1.typeName : nullptr;
}
inline uint32_t inputCount(const Nyra_OpConfig_t *c) {
    return isV1(c) ? c->v1.numOfInputs : 0;
}
inline uint32_t outputCount(const Nyra_OpConfig_t *c) {
    return isV1(c) ? c->v1.numOfOutputs : 0;
}
inline uint32_t paramCount(const Nyra_OpConfig_t *c) {
    return isV1(c) ? c->v1.numOfParams : 0;
}
inline const Nyra_Tensor_t *inputArray(const Nyra_OpConfig_t *c) {
    return isV1(c) ? c->v1.inputTensors : nullptr;
}
inline const Nyra_Tensor_t *outputArray(const Nyra_OpConfig_t *c) {
    return isV1(c) ? c->v1.outputTensors : nullptr;
}
inline bool sameText(const char *a, const char *b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// Tensor fields: both versions keep them at the same places, so the version-1 body reads them.
inline const Nyra_TensorV1_t &body(const Nyra_Tensor_t &t) {
    return t.v1;
}
inline uint32_t dimensionAt(const Nyra_Tensor_t &t, uint32_t i) {
    return t.v1.dimensions[i];
}
std::vector<uint32_t> dimensionsOf(const Nyra_Tensor_t &t);
// Version 2 with a flag array: flag i; otherwise 0.
uint8_t dynamicFlag(const Nyra_Tensor_t &t, uint32_t i);
bool hasAnyDynamicDimension(const Nyra_Tensor_t &t);
bool isDynamicDimension(const Nyra_Tensor_t &t, uint32_t i);
// Sparse: a version above 1 with the sparse data format; every version-1 tensor is dense.
bool isSparse(const Nyra_Tensor_t &t);

const Nyra_Param_t *findParamByName(const char *name, Nyra_OpConfig_t opConfig);
uint32_t dataTypeSize(const Nyra_Tensor_t &tensor);
const void *tensorRawData(const Nyra_Tensor_t &tensor);
std::string dimensionsToString(const std::vector<uint32_t> &values);

// A size worked out from a tensor's 32-bit fields and parameters step by step, exactly: a step whose result
// leaves [0, 2^32 - 1] (a sum or product past 32 bits, a difference below 0, a division by 0) leaves the
// whole size out of range, so that it is refused instead of wrapping into one that matches.
class Size32 {
public:
    constexpr Size32(uint32_t v) : value_(v) {}
    constexpr bool fits() const { return value_ >= 0; }
    // Meaningful only when fits().
    constexpr uint32_t value() const { return static_cast<uint32_t>(value_); }
    friend constexpr Size32 operator+(Size32 a, Size32 b) { return make(a, b, a.value_ + b.value_); }
    friend constexpr Size32 operator-(Size32 a, Size32 b) { return make(a, b, a.value_ - b.value_); }
    friend constexpr Size32 operator*(Size32 a, Size32 b) {
        // Unsigned: the product of two values below 2^32 may pass 2^63.
        const uint64_t p = static_cast<uint64_t>(a.value_) * static_cast<uint64_t>(b.value_);
        return make(a, b, p > 0xFFFFFFFFu ? -1 : static_cast<int64_t>(p));
    }
    friend constexpr Size32 operator/(Size32 a, Size32 b) {
        return b.value_ == 0 ? outOfRange() : make(a, b, a.value_ / b.value_);
    }
    // Equal only to a size that fits and has the same value.
    friend constexpr bool operator==(Size32 a, uint32_t b) { return a.fits() && a.value() == b; }

private:
    static constexpr Size32 outOfRange() {
        Size32 s(0u);
        s.value_ = -1;
        return s;
    }
    // Both operands are below 2^32, so every exact sum and difference fits in 64 bits.
    static constexpr Size32 make(Size32 a, Size32 b, int64_t exact) {
        if (!a.fits() || !b.fits() || exact < 0 || exact > int64_t{0xFFFFFFFF}) return outOfRange();
        Size32 s(0u);
        s.value_ = exact;
        return s;
    }
    int64_t value_; // -1: out of range
};
// Passes a size that fits; otherwise fails with the size line of the current operand.
bool checkSize(Size32 size);
// A tensor's rank is exactly expected (never true for one outside the 32-bit range), else the rank line of
// the current operand with the rank found.
bool rankIs(const Nyra_Tensor_t &tensor, int64_t expected);

// Float to unsigned as every validator converts: truncation, negative to 0, NaN or 2^32 and above to
// 4294967295. A plain conversion of such values is undefined.
uint32_t truncateToU32(float value);
// The same for a signed 32-bit target: NaN to 0, out-of-range values to the nearest bound.
int32_t truncateToI32(float value);

// The values of a tensor parameter as its dimensions announce them, or nothing when its raw data is absent
// or its client buffer is shorter than those values: a client buffer is never read past its dataSize.
class ParamValues {
public:
    static bool read(const Nyra_Tensor_t &tensor, ParamValues &out);
    uint64_t count() const { return count_; }
    uint32_t u32(uint64_t i) const {
        uint32_t v;
        std::memcpy(&v, data_ + i * 4, sizeof v);
        return v;
    }

private:
    const unsigned char *data_ = nullptr;
    uint64_t count_ = 0;
};

// Accepted counts or ranks: a set of small numbers (0 to 31).
struct CountSet {
    uint32_t bits = 0;
    constexpr bool has(uint32_t n) const { return n < 32 && ((bits >> n) & 1u) != 0; }
};
constexpr CountSet counts(std::initializer_list<uint32_t> values) {
    CountSet s;
    for (uint32_t v : values)
        s.bits |= 1u << v;
    return s;
}
constexpr CountSet countRange(uint32_t lo, uint32_t hi) {
    CountSet s;
    for (uint32_t v = lo; v <= hi; ++v)
        s.bits |= 1u << v;
    return s;
}

// Data types accepted or expected by a step.
struct TypeList {
    uint32_t codes[8] = {};
    uint32_t n = 0;
    constexpr bool has(uint32_t code) const {
        for (uint32_t i = 0; i < n; ++i)
            if (codes[i] == code) return true;
        return false;
    }
};
constexpr TypeList types(std::initializer_list<uint32_t> values) {
    TypeList t;
    for (uint32_t v : values)
        t.codes[t.n++] = v;
    return t;
}

// The check steps. Each returns true when it passes; a failing step has logged exactly one level-1 line.
bool checkOpType(const Nyra_OpConfig_t *config, const char *expected);
void beginSection(const char *section);
// The section is the caller's own (not the shared context's, which another validation may have moved on).
bool checkCount(const char *section, uint32_t count, CountSet accepted);
void nextOperand();
// The mandatory tensor step on position pos of an array of count tensors (null array: the missing line).
bool checkMandatoryTensor(const Nyra_Tensor_t *array, uint32_t count, uint32_t pos);
// The operand line and the null-type refusal alone (later tensors of an array already tested).
bool checkTensorPresent(const Nyra_Tensor_t &tensor);
bool checkDatatype(uint32_t dataType, const TypeList &accepted);
void warnDatatype(const Nyra_Tensor_t &tensor, const TypeList &expected);
bool checkRank(const Nyra_Tensor_t &tensor, CountSet accepted);
bool checkRankNotZero(const Nyra_Tensor_t &tensor);
bool checkSameDatatype(const Nyra_Tensor_t &a, const Nyra_Tensor_t &b);
bool checkSameRank(const Nyra_Tensor_t &a, const Nyra_Tensor_t &b);
bool checkSameShape(const Nyra_Tensor_t &a, const Nyra_Tensor_t &b);
bool checkSameDynamicShape(const Nyra_Tensor_t &a, const Nyra_Tensor_t &b);
bool checkSameShapeOrDynamicShape(const Nyra_Tensor_t &a, const Nyra_Tensor_t &b);
bool checkDynamicDimension(const Nyra_Tensor_t &tensor, uint32_t i);
bool checkStaticDimension(const Nyra_Tensor_t &tensor, uint32_t i);
// nextOperand and the parameter line.
void beginParam(const Nyra_Param_t &param);
// beginParam, then checkScalarKindAndType: the kind test, then the data type against accepted.
bool checkScalarParam(const Nyra_Param_t &param, const TypeList &accepted);
bool checkScalarKindAndType(const Nyra_Param_t &param, const TypeList &accepted);
// nextOperand, the parameter line, the kind test and the null-type test (the data type, rank, dimension and
// data checks follow in the caller, which knows its messages).
bool checkTensorParam(const Nyra_Param_t &param);
bool checkFoundParamCount(const Nyra_OpConfig_t *config, uint32_t found);
// Fails with the value line of the current operand.
bool failValue(int32_t value);
// Fails with the missing-data line of the current operand.
bool failMissing();
// An axes list: each value below bound (unsigned), else the current operand's value line; then no value equal to
// an earlier one, else the duplicate line naming the first earlier position.
bool checkAxesValues(const uint32_t *values, uint32_t n, uint32_t bound);
// The current section and index as the messages print them.
const char *sectionName();
int32_t currentIndex();

} // namespace nyra::corevalidation

#endif
