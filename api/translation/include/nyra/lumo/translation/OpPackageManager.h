#ifndef NYRA_LUMO_TRANSLATION_OPPACKAGEMANAGER_H
#define NYRA_LUMO_TRANSLATION_OPPACKAGEMANAGER_H

// The API layer's record of op packages: the operations the default package and the registered packages
// support, the tables packages declared (parameter orders, axis parameters, per-channel operations) and the
// per-graph cache of default axis-quantization nodes.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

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

// Core API major, minor, patch, then backend API major, minor, patch.
struct PackageApiVersion {
    uint32_t coreMajor, coreMinor, corePatch;
    uint32_t backendMajor, backendMinor, backendPatch;
};

using UnloadOpPackageFn = int (*)(uint64_t context, const char *packageName);

class OpPackageManager : public PackageTables {
public:
    OpPackageManager();
    ~OpPackageManager() override = default;
    OpPackageManager(const OpPackageManager &) = delete;
    OpPackageManager &operator=(const OpPackageManager &) = delete;

    void setOpPackageManagerContext(uint32_t value) { unloadContext_ = value; }
    void setUnloadOpPackageFunction(UnloadOpPackageFn fn);
    const std::set<SupportedOpRecord> &supportedOpsOf() const { return supportedOps_; }
    static std::string getBackendName() { return "LUMO"; }
    static bool isApiVersionNewer(const PackageApiVersion *version);
    static bool isApiVersionCompatible(const PackageApiVersion *version);

    void releaseGraphAxisQuantNodes(uint64_t graphId) { axisCache_.forgetGraph(graphId); }

    const std::vector<ParamOrderEntry> *getParamOrder(std::string_view package, std::string_view type) const override;
    bool isAxisParam(std::string_view package, std::string_view param) const override;
    bool isPerChannelQuantOp(std::string_view package, std::string_view type) const override;
    DefaultAxisQuantCache &defaultAxisCache() override { return axisCache_; }

    // The tables a package declared, taken over at its registration.
    void addSupportedOp(SupportedOpRecord record) { supportedOps_.insert(std::move(record)); }
    void addAxisParams(const std::string &package, const std::set<std::string> &names);
    void addPerChannelQuantOps(const std::set<std::string> &names);
    void addParamOrders(const std::unordered_map<std::string, std::vector<ParamOrderEntry>> *orders);

protected:
    uint32_t unloadContext_ = 0;
    UnloadOpPackageFn unloadFn_ = nullptr;
    std::set<SupportedOpRecord> supportedOps_;
    std::unordered_map<std::string, std::set<std::string>> axisParams_;
    std::set<std::string> perChannelQuantOps_;
    // Each registered package's orders, in registration order; the package owns the tables.
    std::vector<const std::unordered_map<std::string, std::vector<ParamOrderEntry>> *> paramOrders_;
    DefaultAxisQuantCache axisCache_;
};

} // namespace nyra::lumo::translation

#endif
