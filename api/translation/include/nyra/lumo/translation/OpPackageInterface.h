#ifndef NYRA_LUMO_TRANSLATION_OPPACKAGEINTERFACE_H
#define NYRA_LUMO_TRANSLATION_OPPACKAGEINTERFACE_H

// What an op package and the backend exchange when the package registers: the interface record its provider
// fills, the description it reports, and the three process-wide maps in which it leaves its tables (parameter
// orders, axis parameters, per-channel quantized operations) under its own name. A package is a separately
// built library: these records keep their field order, with pointer-width fields on this host.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "nyra/NyraInterface.h"
#include "nyra/NyraTypes.h"

namespace nyra::lumo::translation {

// One parameter a package declared for one of its operations, in the order its operator takes them.
struct ParamOrderEntry {
    std::string name;
    bool isMandatory = false;
    // The default a package declared, owned by the package; null when none.
    const Nyra_Param_t *defaultParam = nullptr;
};

// Keys are the package name, "::" and the operation type name.
using ParamOrderMap = std::unordered_map<std::string, std::vector<ParamOrderEntry>>;
using PackageNameSet = std::set<std::string>;

// Core API major, minor, patch, then backend API major, minor, patch.
struct PackageApiVersion {
    uint32_t coreMajor, coreMinor, corePatch;
    uint32_t backendMajor, backendMinor, backendPatch;
};

struct VersionTriple {
    uint32_t major, minor, patch;
};

// The words the backend reads of a package's description; the others belong to the package.
struct PackageInfo {
    const char *packageName;
    const char *const *operationNames;
    const void *reserved2;
    uint32_t numOperations;
    const void *reserved4;
    const void *reserved5;
    const void *reserved6;
    const PackageApiVersion *apiVersion;
    const void *reserved8;
    const VersionTriple *opSetVersion;
};

extern "C" {
typedef uint64_t (*OpPackageInitializeFn)(const void *infrastructure);
typedef uint64_t (*OpPackageTerminateFn)(void);
typedef uint64_t (*OpPackageQueryInfoFn)(const PackageInfo **info);
typedef uint64_t (*OpPackageValidateFn)(Nyra_OpConfig_t opConfig);
typedef uint64_t (*OpPackageLogInitializeFn)(NyraLog_Callback_t callback, uint32_t maxLogLevel);
typedef uint64_t (*OpPackageLogSetLevelFn)(uint32_t maxLogLevel);
typedef uint64_t (*OpPackageLogTerminateFn)(void);
}

// Filled by the package's provider into a zeroed record; version 1.4.0.
struct OpPackageInterface {
    uint32_t versionMajor;
    uint32_t versionMinor;
    uint32_t versionPatch;
    OpPackageInitializeFn initialize;
    OpPackageTerminateFn terminate;
    OpPackageQueryInfoFn queryPackageInfo;
    OpPackageValidateFn validateOpConfig;
    const void *slot5;
    const void *slot6;
    OpPackageLogInitializeFn logInitialize;
    OpPackageLogSetLevelFn logSetLevel;
    OpPackageLogTerminateFn logTerminate;
};

extern "C" {
typedef uint64_t (*OpPackageInterfaceProviderFn)(OpPackageInterface *out);
}

// The names of the functions a package may export to drop the tables it built, called after a failed
// registration in this order.
inline constexpr const char *kPackageClearFunctions[] = {
    "clearPackageOpsStorageVecFunc",
    "clearPackageOptStorageVecFunc",
    "clearPackageParamOrderStorageMapFunc",
    "clearPackageParamAxesSetFunc",
    "clearPackagePerChannelQuantizedOpsSetFunc",
};

} // namespace nyra::lumo::translation

// The process-wide maps a package fills before its registration completes. They never own the tables.
std::unordered_map<std::string, nyra::lumo::translation::ParamOrderMap *> &getPkgParamTmpMap();
std::unordered_map<std::string, nyra::lumo::translation::PackageNameSet *> &getPkgParamAxesTmpMap();
std::unordered_map<std::string, nyra::lumo::translation::PackageNameSet *> &getPkgPerChannelOpsTmpMap();

namespace nyra::lumo::translation {

// Held by a registration from the library's load until its tables are taken over, and by an unload while it
// empties the maps: registrations through different managers never see each other's entries half-taken.
std::mutex &pkgTmpMapsMutex();
void erasePkgParamTmpMapEntry(const std::string &packageName);
void erasePkgParamAxesTmpMapEntry(const std::string &packageName);
void erasePkgPerChannelOpsTmpMapEntry(const std::string &packageName);
void clearPkgParamTmpMap();
void clearPkgParamAxesTmpMap();
void clearPkgPerChannelOpsTmpMap();
void clearPkgTmpMaps();

} // namespace nyra::lumo::translation

#endif
