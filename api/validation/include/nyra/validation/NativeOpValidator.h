#ifndef NYRA_VALIDATION_NATIVEOPVALIDATOR_H
#define NYRA_VALIDATION_NATIVEOPVALIDATOR_H

// The backend's op validation: the entry that every backend registers for its default op package (the core
// validation, then the backend validator of the type), the validator map and its dispatch, the core
// validation's logger as the API log set-up drives it, and the SoC model the backend validators consult.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nyra/NyraGraph.h"
#include "nyra/NyraInterface.h"
#include "nyra/corevalidation/CoreOpConfigValidator.h"

namespace nyra::validation {

using Status = uint64_t;

// A backend validator: 0 when this backend can run the configuration, 3110 when it cannot.
using OpValidatorFn = Status (*)(const Nyra_OpConfig_t *config);
using NativeOpValidatorMap = std::map<std::string, OpValidatorFn, std::less<>>;
using NativeOpValidatorSlot = std::unique_ptr<NativeOpValidatorMap>;
using NativeOpValidatorMapBuilder = void (*)(NativeOpValidatorSlot *out, uint32_t socModel);

// The SoC model under which FP16 support and the DSP architecture are looked up; 30 accepts FP16 without a
// look-up. Building the map writes it.
inline constexpr uint32_t kSocModelFp16Exempt = 30;
std::atomic<uint32_t> &nativeOpValidatorSocModel();
void setNativeOpValidatorSocModel(uint32_t socModel);

// Never lets an exception out: memory running out answers 1002, any other failure 3110.
Status validateNativeOps(Nyra_OpConfig_t config) noexcept;
// Creates the core validation's logger once; while it exists a further call creates nothing and only
// applies the level.
Status nativeOpValidatorLogCreate(NyraLog_Callback_t callback, int32_t level);
// Always 0: the core validator's answer is dropped.
Status nativeOpValidatorLogSetLevel(int32_t level);
Status nativeOpValidatorLogFree();

// The process's registry; constructed on first use (by the functions above), which sets the SoC model to 0.
class NativeOpValidatorRegistry {
public:
    static NativeOpValidatorRegistry &instance();
    NativeOpValidatorRegistry(const NativeOpValidatorRegistry &) = delete;
    NativeOpValidatorRegistry &operator=(const NativeOpValidatorRegistry &) = delete;
    ~NativeOpValidatorRegistry();

    NativeOpValidatorSlot validatorMap;
    corevalidation::CoreValidatorSlot coreValidator;
    bool logCreated = false; // guarded by mutex

    std::mutex mutex;

private:
    NativeOpValidatorRegistry();
};

void buildNativeOpValidatorMap(NativeOpValidatorSlot *out, uint32_t socModel);
void createNativeOpValidatorMap(NativeOpValidatorSlot *slot, NativeOpValidatorMapBuilder builder, uint32_t socModel);
// Null for a name the map does not hold (or a null name, or an empty slot).
OpValidatorFn findOpValidator(const NativeOpValidatorSlot *slot, const char *typeName);
Status validateOpConfigWithValidatorMap(const NativeOpValidatorSlot *slot, const Nyra_OpConfig_t *config);

// The 119 names of the map in its order.
const std::vector<const char *> &nativeOpTypeNames();

// Shared helpers of the validators.
// The symmetric zero point of an unsigned fixed-point type (2^(w-1), saturated to 2147483647); 0 for any
// other class.
int32_t ufixedMidpoint(uint32_t dataType);
// T(x): toward zero to u32; negative gives 0, NaN and 2^32 or more give 4294967295.
uint32_t truncToU32(float x);
// A number as %d prints it: saturated to the int32 range.
int printInt(int64_t value);
// Axis numbers counted from the end (1 = last) added to the set as indices from the front; 0 adds index 0
// from rank 4 on.
// The set lives on the caller's stack: validators pass lists of at most kCapacity values, so it never
// allocates; values past the capacity are not added.
struct AxisSet {
    static constexpr uint32_t kCapacity = 8;
    uint32_t members[kCapacity] = {};
    uint32_t size = 0;
    bool has(uint32_t index) const;
    void insert(uint32_t index);
};
void addAxesFromEnd(uint32_t rank, const uint32_t *values, uint32_t count, AxisSet &axes);
// A scalar's low byte by its data type (the float truncated first); 0 for types it does not read.
uint8_t scalarAsUint8(const Nyra_Scalar_t &scalar);
// Whether a scalar of a type it reads holds a non-zero value (the whole value).
bool scalarIsNonZero(const Nyra_Scalar_t &scalar);
// A parameter's value as one 32-bit word: integers extended by their sign or not, the float as T(x), other
// types 0; a tensor parameter is 0 by its kind.
uint32_t paramScalarWord(const Nyra_Param_t &param);
// The first parameter of exactly that name within the count; unnamed parameters never match.
const Nyra_Param_t *findParam(const Nyra_OpConfig_t &config, const char *name);
// A parameter's data type as rows compare it: its scalar's for a scalar, its tensor's for a tensor; any other
// kind agrees with every type.
bool paramTypeAgrees(const Nyra_Param_t &param, uint32_t type);

// The backend validators of this build.
#define NYRA_NATIVE_OP(X) Status validate##X(const Nyra_OpConfig_t *config);
#include "nyra/validation/NativeOpTypes.inc"
#undef NYRA_NATIVE_OP

} // namespace nyra::validation

#endif
