// Op package registration and unloading. A registration runs code that the client names (the library and
// its provider): that is what registering a package is for, so only a path the client trusts may be given.

#include <cstring>

#include "log/ApiLog.h"
#include "nyra/foundation/FileUtils.h"
#include "nyra/lumo/translation/OpPackageManager.h"

namespace nyra::lumo::translation {

namespace {

void callPackageClearFunctions(void *library) {
    for (const char *name : kPackageClearFunctions)
        if (void *fn = dynamicSymbol(library, name); fn != nullptr) reinterpret_cast<void (*)()>(fn)();
}

} // namespace

struct OpPackageManager::Attempt {
    const char *packagePath;
    const char *interfaceProvider;
    const void *infrastructure;
    char *packageNameOut;
    OpPackageValidateFn *validateOut;
    GetDefaultPkgNameFn getDefaultPkgName;
    LoadOpPkgFn loadOpPkg;
    std::string engineName{};
    void *library = nullptr;
    std::unique_ptr<OpPackageInterface> interface {};
};

bool OpPackageManager::isRegisteredEngineName(const std::string &name) const {
    for (const auto &p : packages_)
        if (p->engineName() == name) return true;
    return false;
}

bool OpPackageManager::isRegisteredPackageName(const char *name) const {
    for (const auto &p : packages_)
        if (p->packageName() != nullptr && std::strcmp(p->packageName(), name) == 0) return true;
    return false;
}

void OpPackageManager::cleanUp(Attempt &a, bool term, bool clear, bool maps, bool unload) {
    // The engine hands out the library of a package it holds already: its package stays registered, so its
    // tables, its state and its library are left alone.
    const bool registered = isRegisteredEngineName(a.engineName);
    if (term && !registered && a.interface->terminate() != NYRA_SUCCESS)
        apiLog(kApiLogError, " <E> op package termination failed. shared object %s failed to terminate\n",
               a.packagePath);
    if (clear && !registered) callPackageClearFunctions(a.library);
    if (maps) clearPkgTmpMaps();
    if (unload && !registered && unloadFn_(unloadContext_, a.engineName.c_str()) != 0)
        apiLog(kApiLogError, " <E> registerOpPackage: failed to unload OpPackage %s in kesNN\n", a.engineName.c_str());
}

Status OpPackageManager::fail(Attempt &a, Status status, const char *line, bool withPath, bool term, bool clear,
                              bool maps, bool unload) {
    if (withPath)
        apiLog(kApiLogError, line, a.packagePath);
    else
        apiLog(kApiLogError, "%s", line);
    cleanUp(a, term, clear, maps, unload);
    return status;
}

Status OpPackageManager::registerOpPackage(const char *packagePath, const char *interfaceProvider,
                                           const void *infrastructure, char *packageName,
                                           OpPackageValidateFn *validateOpConfig, GetDefaultPkgNameFn getDefaultPkgName,
                                           LoadOpPkgFn loadOpPkg) {
    DspLockGuard lock(mutex_);
    // From the library's load (its static constructors may fill the maps) until its tables are taken over.
    std::lock_guard maps(pkgTmpMapsMutex());
    Attempt a{packagePath,      interfaceProvider, infrastructure, packageName,
              validateOpConfig, getDefaultPkgName, loadOpPkg};
    return registerLocked(a);
}

Status OpPackageManager::registerLocked(Attempt &a) {
    constexpr bool P = true, N = false;
    if (unloadFn_ == nullptr) {
        apiLog(kApiLogError, " <E> registerOpPackage: cannot register OpPackage, kestrel unload OpPackage function "
                             "pointer is not set yet!\n");
        return NYRA_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED;
    }
    char engineName[kPackageNameBufferSize] = {};
    if (a.loadOpPkg == nullptr || a.loadOpPkg(engineName, kPackageNameBufferSize, a.packagePath, &a.library) != 0) {
        apiLog(kApiLogError, " <E> registerOpPackage: failed to load OpPackage in KesNN\n");
        return NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
    }
    a.engineName.assign(engineName, strnlen(engineName, kPackageNameBufferSize));
    registeredNames_.insert(a.engineName);
    apiLog(kApiLogVerbose, " <V> registerOpPackage: inserted op package: %s, interfaceProvider: %s\n",
           a.engineName.c_str(), a.interfaceProvider);
    if (a.library == nullptr) {
        apiLog(kApiLogError, " <E> op package registration failed. shared object %s failed to open\n", a.packagePath);
        return NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
    }

    void *provider = a.interfaceProvider != nullptr ? dynamicSymbol(a.library, a.interfaceProvider) : nullptr;
    if (provider == nullptr)
        return fail(a, NYRA_BACKEND_ERROR_OP_PACKAGE_IF_PROVIDER_NOT_FOUND,
                    " <E> op package registration failed. shared object %s got interface provider as nullptr\n", P, N,
                    P, N, P);
    a.interface = std::make_unique<OpPackageInterface>();
    if (reinterpret_cast<OpPackageInterfaceProviderFn>(provider)(a.interface.get()) != NYRA_SUCCESS)
        return fail(a, NYRA_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED,
                    " <E> op package registration failed. shared object %s failed to load interface provider\n", P, N,
                    P, N, P);
    OpPackageInterface &iface = *a.interface;
    if (iface.versionMajor != 1 || iface.versionMinor != 4 || iface.versionPatch != 0)
        return fail(a, NYRA_BACKEND_ERROR_OP_PACKAGE_UNSUPPORTED_VERSION,
                    " <E> op package registration failed. shared object %s has unsupported NYRA op package API "
                    "version\n",
                    P, N, P, N, P);
    if (a.validateOut == nullptr)
        return fail(a, NYRA_BACKEND_ERROR_INVALID_ARGUMENT,
                    " <E> registerOpPackage: validateOpConfigfPtr is nullptr!\n", N, N, N, N, N);
    *a.validateOut = iface.validateOpConfig;
    if (iface.initialize == nullptr || iface.terminate == nullptr || iface.queryPackageInfo == nullptr)
        return fail(a, NYRA_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED,
                    " <E> op package registration failed. shared object %s has incomplete interface provider\n", P, N,
                    P, N, P);

    if (const Status st = iface.initialize(a.infrastructure); st == NYRA_OP_PACKAGE_ERROR_LIBRARY_ALREADY_INITIALIZED) {
        // Answered as success; the caller sees no package name and files no validator.
        apiLog(kApiLogWarning, " <W> op package %s has already been registered\n", a.packagePath);
        return NYRA_SUCCESS;
    } else if (st != NYRA_SUCCESS) {
        return fail(a, NYRA_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED,
                    " <E> op package registration failed. shared object %s failed to initialize\n", P, N, P, P, P);
    }
    const PackageInfo *info = nullptr;
    if (iface.queryPackageInfo(&info) != NYRA_SUCCESS || info == nullptr || info->packageName == nullptr ||
        info->packageName[0] == '\0')
        return fail(a, NYRA_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED,
                    " <E> op package registration failed. shared object %s failed to query package info\n", P, P, P, P,
                    P);
    // A package may not take the default package's name, the engine's, or one registered already: its records,
    // its validator and its operations would pass for theirs.
    std::string engineDefault;
    if (a.getDefaultPkgName != nullptr) {
        char buffer[kPackageNameBufferSize] = {};
        if (a.getDefaultPkgName(buffer, kPackageNameBufferSize) == 0)
            engineDefault.assign(buffer, strnlen(buffer, kPackageNameBufferSize));
    }
    const std::string name = info->packageName;
    if (name == kDefaultPackage || name == engineDefault || isRegisteredPackageName(info->packageName)) {
        apiLog(kApiLogError,
               " <E> op package registration failed. shared object %s uses the package name %s of another "
               "op package\n",
               a.packagePath, info->packageName);
        cleanUp(a, true, true, true, true);
        return NYRA_BACKEND_ERROR_OP_PACKAGE_DUPLICATE;
    }
    if (isApiVersionNewer(info->apiVersion))
        return fail(a, NYRA_BACKEND_ERROR_OP_PACKAGE_UNSUPPORTED_VERSION,
                    " <E> op package registration failed. shared object %s has newer API version than current SDK\n", P,
                    N, P, P, P);
    if (!isApiVersionCompatible(info->apiVersion))
        apiLog(kApiLogWarning,
               " <W> op package registration API version check failed. shared object %s may have incompatible NYRA "
               "API and/or NYRA LUMO API\n",
               a.packagePath);
    // The package is initialised by now: a refusal from here on undoes it as a failed query does.
    if (a.packageNameOut == nullptr)
        return fail(a, NYRA_BACKEND_ERROR_INVALID_ARGUMENT,
                    " <E> registerOpPackage: output argument packageName is nullptr!\n", N, P, P, P, P);
    if (name.size() + 1 > kPackageNameBufferSize) {
        apiLog(kApiLogError, " <E> registerOpPackage: package name length %d exceeds maximum length %d\n",
               static_cast<int>(name.size() + 1), static_cast<int>(kPackageNameBufferSize));
        cleanUp(a, true, true, true, true);
        return NYRA_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED;
    }
    std::memcpy(a.packageNameOut, name.c_str(), name.size() + 1);

    const ParamOrderMap *orders = nullptr;
    auto &orderMap = getPkgParamTmpMap();
    if (const auto it = orderMap.find(name); it != orderMap.end()) {
        ParamOrderMap *declared = it->second;
        orderMap.erase(it);
        if (!checkParamOrderValidity(name, declared, a.getDefaultPkgName))
            return fail(a, NYRA_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED,
                        " <E> op package registration failed. shared object %s provided conflicting op parameter "
                        "orders\n",
                        P, P, P, P, P);
        if (declared != nullptr && !declared->empty()) orders = declared;
    }
    auto &perChannelMap = getPkgPerChannelOpsTmpMap();
    if (const auto it = perChannelMap.find(name); it != perChannelMap.end()) {
        if (insertPerChannelQuantOps(name, it->second, a.getDefaultPkgName) != 0)
            return fail(a, NYRA_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED,
                        " <E> op package registration failed. shared object %s is not allowed to list per-channel "
                        "quantized LUMO core opsorders\n",
                        P, P, P, P, P);
        perChannelMap.erase(name);
    }
    auto &axisMap = getPkgParamAxesTmpMap();
    if (const auto it = axisMap.find(name); it != axisMap.end()) {
        insertAxisParams(name, it->second, a.getDefaultPkgName);
        axisMap.erase(it);
    }

    const std::string backend = getBackendName();
    for (uint32_t i = 0; i < info->numOperations && info->operationNames != nullptr; ++i)
        if (info->operationNames[i] != nullptr) supportedOps_.insert({name, info->operationNames[i], backend});
    if (info->opSetVersion != nullptr)
        apiLog(kApiLogVerbose, " <V> Version of the set of operations %d.%d.%d\n",
               static_cast<int>(info->opSetVersion->major), static_cast<int>(info->opSetVersion->minor),
               static_cast<int>(info->opSetVersion->patch));
    packages_.push_back(std::make_unique<RegisteredOpPackage>(a.engineName, std::move(a.interface), info, orders));
    return NYRA_SUCCESS;
}

Status OpPackageManager::unloadOpPackages() {
    DspLockGuard lock(mutex_);
    // Libraries of failed registrations stay loaded in the engine until this unload, registered package or not.
    if (packages_.empty() && registeredNames_.empty()) return NYRA_SUCCESS;
    if (unloadFn_ == nullptr) {
        apiLog(kApiLogError, " <E> nyraOpPackageManager: kestrel unload op package function pointer is nullptr!\n");
        return NYRA_COMMON_ERROR_RESOURCE_UNAVAILABLE;
    }
    apiLog(kApiLogVerbose, " <V> nyraOpPackageManager: unloading OpPackages...\n");
    packages_.clear();
    for (const std::string &name : registeredNames_)
        if (const int st = unloadFn_(unloadContext_, name.c_str()); st != 0)
            apiLog(kApiLogError, " <E> nyraOpPackageManager: failed to unload OpPackage %s in kesNN, err = %d\n",
                   name.c_str(), st);
    for (auto it = supportedOps_.begin(); it != supportedOps_.end();)
        it = it->packageName != kDefaultPackage ? supportedOps_.erase(it) : std::next(it);
    registeredNames_.clear();
    std::lock_guard maps(pkgTmpMapsMutex());
    clearPkgTmpMaps();
    return NYRA_SUCCESS;
}

} // namespace nyra::lumo::translation
