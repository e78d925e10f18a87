// The process-wide maps in which op packages leave their tables before their registration completes.

#include "nyra/lumo/translation/OpPackageInterface.h"

#include "nyra/visibility.h"

using nyra::lumo::translation::PackageNameSet;
using nyra::lumo::translation::ParamOrderMap;

// The map is a function-local static, so it is built on the first call, even one made during
// another library's static initialization, and every caller gets the same object by reference. The
// values are raw pointers that the map does not own.
NYRA_EXPORT std::unordered_map<std::string, ParamOrderMap *> &getPkgParamTmpMap() {
    static std::unordered_map<std::string, ParamOrderMap *> map;
    return map;
}

NYRA_EXPORT std::unordered_map<std::string, PackageNameSet *> &getPkgParamAxesTmpMap() {
    static std::unordered_map<std::string, PackageNameSet *> map;
    return map;
}

NYRA_EXPORT std::unordered_map<std::string, PackageNameSet *> &getPkgPerChannelOpsTmpMap() {
    static std::unordered_map<std::string, PackageNameSet *> map;
    return map;
}

namespace nyra::lumo::translation {

// The erase and clear helpers below do not take this mutex, so a caller can hold it across several
// of them without locking it twice.
std::mutex &pkgTmpMapsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Drops the pointer alone; the table it points to is not deleted. A name that is not in the map
// changes nothing.
void erasePkgParamTmpMapEntry(const std::string &packageName) {
    getPkgParamTmpMap().erase(packageName);
}

void erasePkgParamAxesTmpMapEntry(const std::string &packageName) {
    getPkgParamAxesTmpMap().erase(packageName);
}

void erasePkgPerChannelOpsTmpMapEntry(const std::string &packageName) {
    getPkgPerChannelOpsTmpMap().erase(packageName);
}

void clearPkgParamTmpMap() {
    getPkgParamTmpMap().clear();
}

void clearPkgParamAxesTmpMap() {
    getPkgParamAxesTmpMap().clear();
}

void clearPkgPerChannelOpsTmpMap() {
    getPkgPerChannelOpsTmpMap().clear();
}

void clearPkgTmpMaps() {
    clearPkgParamTmpMap();
    clearPkgParamAxesTmpMap();
    clearPkgPerChannelOpsTmpMap();
}

} // namespace nyra::lumo::translation
