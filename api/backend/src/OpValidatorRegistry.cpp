#include "nyra/lumo/backend/OpValidatorRegistry.h"

#include <cstring>

namespace nyra::lumo {

Status OpValidatorRegistry::registerOpValidator(const char *packageName, OpValidateFn fn) {
    apiLog(kApiLogVerbose, " <V> OpValidatorRegistry::registerOpValidator %s\n\n", packageName ? packageName : "");
    if (fn == nullptr) {
        apiLog(kApiLogError, " <E> validateOpConfig is NULL\n");
        return NYRA_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED;
    }
    std::lock_guard lock(mutex_);
    // A multimap inserts after the entries of an equal key, which keeps the registration order.
    entries_.emplace(packageName ? packageName : "", fn);
    return NYRA_SUCCESS;
}

Status OpValidatorRegistry::validate(const Nyra_OpConfig_t &opConfig) {
    std::lock_guard lock(mutex_);
    const bool v1 = opConfig.version == NYRA_OPCONFIG_VERSION_1;
    const char *package = v1 ? opConfig.v1.packageName : nullptr;
    const std::string key = package ? package : "";
    auto [first, last] = entries_.equal_range(key);
    if (first == last) {
        apiLog(kApiLogError, " <E> Op package %s validator function not found\n", package ? package : "(null)");
        return NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
    }
    Status lastFailure = NYRA_SUCCESS;
    for (auto it = first; it != last; ++it) {
        apiLog(kApiLogVerbose, " <V> key found in multimap: %s\t => %p\n", it->first.c_str(),
               reinterpret_cast<void *>(it->second));
        if (it->second == nullptr) continue;
        const Status st = it->second(opConfig);
        if (st == NYRA_SUCCESS) return NYRA_SUCCESS;
        apiLog(kApiLogVerbose, " <V> registered validator failed => %d\n", static_cast<int>(st));
        lastFailure = st;
    }
    return lastFailure;
}

void OpValidatorRegistry::removeDefaultPackage() {
    std::lock_guard lock(mutex_);
    entries_.erase(kDefaultOpPackageName);
}

void OpValidatorRegistry::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

size_t OpValidatorRegistry::count(const std::string &packageName) {
    std::lock_guard lock(mutex_);
    return entries_.count(packageName);
}

bool parseOpPackageTarget(uint32_t &kind, const char *&target) {
    if (target == nullptr) {
        target = "DEFAULT";
        return true;
    }
    if (std::strcmp(target, "CPU") == 0) {
        kind = 1;
        return true;
    }
    if (std::strcmp(target, "LUMO") == 0) {
        kind = 2;
        return true;
    }
    return false;
}

} // namespace nyra::lumo
