#ifndef NYRA_LUMO_BACKEND_OPVALIDATORREGISTRY_H
#define NYRA_LUMO_BACKEND_OPVALIDATORREGISTRY_H

#include <map>
#include <mutex>
#include <string>

#include "nyra/lumo/backend/RouterPort.h"

namespace nyra::lumo {

// Default op package: the backend's own operators.
inline constexpr const char *kDefaultOpPackageName = "vosk.corvex";

// Validation functions by op package name; several per name, tried in the order they were registered.
class OpValidatorRegistry {
public:
    Status registerOpValidator(const char *packageName, OpValidateFn fn);
    Status validate(const Nyra_OpConfig_t &opConfig);
    void removeDefaultPackage();
    void clear();
    size_t count(const std::string &packageName);

private:
    std::multimap<std::string, OpValidateFn> entries_;
    std::mutex mutex_;
};

// Op package target names: "CPU" kind 1, "LUMO" kind 2, null becomes "DEFAULT" with the kind unchanged;
// false for any other name.
bool parseOpPackageTarget(uint32_t &kind, const char *&target);

} // namespace nyra::lumo

#endif
