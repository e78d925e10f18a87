// The native op validator registry: the two validation stages behind the default op package, the map of
// backend validators, the core validation's logger and the validators' SoC model.

#include <iterator>
#include <new>
#include <string_view>

#include "log/ApiLog.h"
#include "nyra/validation/NativeOpValidator.h"

namespace nyra::validation {

namespace {

const char *text(const char *s) {
    return s != nullptr ? s : "(null)";
}

struct Names {
    const char *name = nullptr, *package = nullptr, *type = nullptr;
};
Names namesOf(const Nyra_OpConfig_t &c) {
    if (c.version != NYRA_OPCONFIG_VERSION_1) return {};
    return {c.v1.name, c.v1.packageName, c.v1.typeName};
}

struct Entry {
    const char *name;
    OpValidatorFn fn;
};
constexpr Entry kEntries[] = {
#define NYRA_NATIVE_OP(X) {#X, &validate##X},
#include "nyra/validation/NativeOpTypes.inc"
#undef NYRA_NATIVE_OP
};

Status runStages(const Nyra_OpConfig_t &config) {
    NativeOpValidatorRegistry &registry = NativeOpValidatorRegistry::instance();
    const Names n = namesOf(config);
    apiLog(kApiLogVerbose, " <V> Validating Native Op %s:%s:%s\n", text(n.name), text(n.package), text(n.type));
    Status st = corevalidation::coreValidateOpConfig(&registry.coreValidator, &config);
    if (st != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> validateNativeOps master op validator %s:%s:%s failed %d\n", text(n.name),
               text(n.package), text(n.type), printInt(static_cast<int64_t>(st & 0xFFFFFFFFu)));
        return st;
    }
    st = validateOpConfigWithValidatorMap(&registry.validatorMap, &config);
    if (st != NYRA_SUCCESS) {
        apiLog(kApiLogVerbose, " <V> validateNativeOps %s:%s:%s lumo op validator failed %d\n", text(n.name),
               text(n.package), text(n.type), printInt(static_cast<int64_t>(st & 0xFFFFFFFFu)));
        return st;
    }
    apiLog(kApiLogVerbose, " <V> validateNativeOps supplement op validator success.\n");
    return NYRA_SUCCESS;
}

} // namespace

std::atomic<uint32_t> &nativeOpValidatorSocModel() {
    static std::atomic<uint32_t> model{0};
    return model;
}

void setNativeOpValidatorSocModel(uint32_t socModel) {
    apiLog(kApiLogVerbose, " <V> Set opvalidator socModel %u\n", socModel);
    nativeOpValidatorSocModel().store(socModel, std::memory_order_relaxed);
}

NativeOpValidatorRegistry::NativeOpValidatorRegistry() {
    createNativeOpValidatorMap(&validatorMap, &buildNativeOpValidatorMap, 0);
    corevalidation::createCoreValidator(&coreValidator);
}

NativeOpValidatorRegistry::~NativeOpValidatorRegistry() {
    corevalidation::destroyCoreValidator(&coreValidator);
    validatorMap.reset();
}

NativeOpValidatorRegistry &NativeOpValidatorRegistry::instance() {
    static NativeOpValidatorRegistry registry;
    return registry;
}

Status validateNativeOps(Nyra_OpConfig_t config) noexcept {
    try {
        return runStages(config);
    } catch (const std::bad_alloc &) {
        return NYRA_COMMON_ERROR_MEM_ALLOC;
    } catch (...) {
        return NYRA_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
    }
}

Status nativeOpValidatorLogCreate(NyraLog_Callback_t callback, int32_t level) {
    NativeOpValidatorRegistry &registry = NativeOpValidatorRegistry::instance();
    std::lock_guard lock(registry.mutex);
    if (registry.logCreated) {
        // Nothing is created, but the level is the client's current one: the log set-up hands every level
        // change to this call whenever the client has a callback, and it would otherwise never arrive.
        (void)corevalidation::coreValidatorLogSetLevel(&registry.coreValidator, level);
        return NYRA_SUCCESS;
    }
    const Status st = corevalidation::coreValidatorLogCreate(&registry.coreValidator, callback, level);
    if (st == NYRA_SUCCESS) registry.logCreated = true;
    return st;
}

Status nativeOpValidatorLogSetLevel(int32_t level) {
    // The core validator's answer is dropped, as the log set-up expects of this call.
    (void)corevalidation::coreValidatorLogSetLevel(&NativeOpValidatorRegistry::instance().coreValidator, level);
    return NYRA_SUCCESS;
}

Status nativeOpValidatorLogFree() {
    NativeOpValidatorRegistry &registry = NativeOpValidatorRegistry::instance();
    std::lock_guard lock(registry.mutex);
    if (!registry.logCreated) return NYRA_SUCCESS;
    registry.logCreated = false;
    return corevalidation::coreValidatorLogFree(&registry.coreValidator);
}

void buildNativeOpValidatorMap(NativeOpValidatorSlot *out, uint32_t socModel) {
    nativeOpValidatorSocModel().store(socModel, std::memory_order_relaxed);
    *out = std::make_unique<NativeOpValidatorMap>();
    for (const Entry &e : kEntries)
        (**out)[e.name] = e.fn;
}

void createNativeOpValidatorMap(NativeOpValidatorSlot *slot, NativeOpValidatorMapBuilder builder, uint32_t socModel) {
    slot->reset();
    NativeOpValidatorSlot built;
    builder(&built, socModel);
    *slot = std::move(built);
}

OpValidatorFn findOpValidator(const NativeOpValidatorSlot *slot, const char *typeName) {
    if (slot == nullptr || *slot == nullptr || typeName == nullptr) return nullptr;
    const auto it = (*slot)->find(std::string_view(typeName));
    return it == (*slot)->end() ? nullptr : it->second;
}

Status validateOpConfigWithValidatorMap(const NativeOpValidatorSlot *slot, const Nyra_OpConfig_t *config) {
    const Names n = config != nullptr ? namesOf(*config) : Names{};
    apiLog(kApiLogVerbose, " <V> Validating Op Config %s.\n", text(n.name));
    const OpValidatorFn fn = findOpValidator(slot, n.type);
    if (fn == nullptr) {
        apiLog(kApiLogError, " <E> OpValidator not found %s.\n", text(n.name));
        return NYRA_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
    }
    return fn(config);
}

static_assert(std::size(kEntries) == 119, "the validator map holds 119 op types");

const std::vector<const char *> &nativeOpTypeNames() {
    static const std::vector<const char *> names = [] {
        std::vector<const char *> v;
        for (const Entry &e : kEntries)
            v.push_back(e.name);
        return v;
    }();
    return names;
}

} // namespace nyra::validation
