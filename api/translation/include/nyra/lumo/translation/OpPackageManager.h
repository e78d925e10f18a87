#ifndef NYRA_LUMO_TRANSLATION_OPPACKAGEMANAGER_H
#define NYRA_LUMO_TRANSLATION_OPPACKAGEMANAGER_H

// The API layer's record of op packages: the operations the default package and the registered packages
// support, the tables packages declared (parameter orders, axis parameters, per-channel operations) and the
// per-graph cache of default axis-quantization nodes.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "log/ApiLog.h"
#include "nyra/foundation/DspMutex.h"
#include "nyra/lumo/translation/OpPackageInterface.h"
#include "nyra/lumo/translation/Translation.h"

namespace nyra::lumo::translation {

struct SupportedOpRecord {
    std::string packageName;
    std::string opName;
    std::string backendName;
    bool operator<(const SupportedOpRecord &o) const {
        return std::tie(packageName, opName, backendName) < std::tie(o.packageName, o.opName, o.backendName);
    }
    bool operator==(const SupportedOpRecord &o) const = default;
};

using UnloadOpPackageFn = int (*)(uint64_t context, const char *packageName);
// The engine's default-package-name getter and its package loader.
using GetDefaultPkgNameFn = int (*)(char *buffer, uint32_t size);
using LoadOpPkgFn = int (*)(char *name, uint32_t size, const char *path, void **handle);

inline constexpr uint32_t kPackageNameBufferSize = 256;

// One package registered through the manager. The engine owns its library (the handle stays null); the
// interface record is the manager's, the description and the parameter orders the package's.
class RegisteredOpPackage {
public:
    RegisteredOpPackage(std::string engineName, std::unique_ptr<OpPackageInterface> interface, const PackageInfo *info,
                        const ParamOrderMap *paramOrders);
    ~RegisteredOpPackage();
    RegisteredOpPackage(const RegisteredOpPackage &) = delete;
    RegisteredOpPackage &operator=(const RegisteredOpPackage &) = delete;

    const std::vector<ParamOrderEntry> *findParamOrder(std::string_view key) const;
    const char *packageName() const { return info_ != nullptr ? info_->packageName : nullptr; }
    const std::string &engineName() const { return engineName_; }
    // The slot when the record is of version 1.4 and has it; null otherwise.
    OpPackageLogInitializeFn logInitialize() const;
    OpPackageLogSetLevelFn logSetLevel() const;
    OpPackageLogTerminateFn logTerminate() const;

private:
    bool usable() const;

    void *library_ = nullptr;
    std::string engineName_;
    std::unique_ptr<OpPackageInterface> interface_;
    const PackageInfo *info_;
    const ParamOrderMap *paramOrders_;
};

class OpPackageManager : public PackageTables {
public:
    OpPackageManager();
    ~OpPackageManager() override;
    OpPackageManager(const OpPackageManager &) = delete;
    OpPackageManager &operator=(const OpPackageManager &) = delete;

    void setOpPackageManagerContext(uint32_t value) { unloadContext_ = value; }
    void setUnloadOpPackageFunction(UnloadOpPackageFn fn);
    const std::set<SupportedOpRecord> &supportedOpsOf() const { return supportedOps_; }
    static std::string getBackendName() { return "LUMO"; }
    static bool isApiVersionNewer(const PackageApiVersion *version);
    static bool isApiVersionCompatible(const PackageApiVersion *version);

    // Has the engine load the package's library, takes its interface through the named provider, initialises
    // it and takes over its tables. packageName is a 256-byte buffer.
    Status registerOpPackage(const char *packagePath, const char *interfaceProvider, const void *infrastructure,
                             char *packageName, OpPackageValidateFn *validateOpConfig,
                             GetDefaultPkgNameFn getDefaultPkgName, LoadOpPkgFn loadOpPkg);
    // Undoes every registration, and has the engine unload every library a registration loaded.
    Status unloadOpPackages();

    Status opPackageLogInitialize(ApiLogCallback callback, uint32_t level);
    Status opPackageLogSetLevel(uint32_t level);
    Status opPackageLogTerminate();

    // The checks a package's tables pass before they are taken over. Every key and name must belong to the
    // registering package (its name and "::" first).
    bool checkParamOrderValidity(const std::string &packageName, const ParamOrderMap *orders,
                                 GetDefaultPkgNameFn getDefaultPkgName);
    int32_t insertPerChannelQuantOps(const std::string &packageName, const PackageNameSet *ops,
                                     GetDefaultPkgNameFn getDefaultPkgName);
    void insertAxisParams(const std::string &packageName, const PackageNameSet *params,
                          GetDefaultPkgNameFn getDefaultPkgName);

    void releaseGraphAxisQuantNodes(uint64_t graphId) { axisCache_.forgetGraph(graphId); }

    const std::vector<ParamOrderEntry> *getParamOrder(std::string_view package, std::string_view type) const override;
    bool isAxisParam(std::string_view package, std::string_view param) const override;
    bool isPerChannelQuantOp(std::string_view package, std::string_view type) const override;
    DefaultAxisQuantCache &defaultAxisCache() override { return axisCache_; }

    void addSupportedOp(SupportedOpRecord record) { supportedOps_.insert(std::move(record)); }
    const std::vector<std::unique_ptr<RegisteredOpPackage>> &packages() const { return packages_; }
    const std::set<std::string> &registeredNames() const { return registeredNames_; }

private:
    struct Attempt;
    Status registerLocked(Attempt &a);
    void cleanUp(Attempt &a, bool term, bool clear, bool maps, bool unload);
    Status fail(Attempt &a, Status status, const char *line, bool withPath, bool term, bool clear, bool maps,
                bool unload);
    bool isRegisteredEngineName(const std::string &name) const;
    bool isRegisteredPackageName(const char *name) const;

    DspMutex mutex_;
    std::vector<std::unique_ptr<RegisteredOpPackage>> packages_;
    std::set<std::string> registeredNames_;
    std::unordered_map<std::string, std::set<std::string>> axisParams_;
    std::set<std::string> perChannelQuantOps_;
    std::set<SupportedOpRecord> supportedOps_;
    DefaultAxisQuantCache axisCache_;
    uint32_t unloadContext_ = 0;
    UnloadOpPackageFn unloadFn_ = nullptr;
};

} // namespace nyra::lumo::translation

#endif
