// The op package manager's records, version checks and table queries.

#include "nyra/lumo/translation/OpPackageManager.h"

#include "log/ApiLog.h"

namespace nyra::lumo::translation {

OpPackageManager::OpPackageManager() {
    size_t count = 0;
    const TranslatorRow *rows = translatorRows(count);
    const std::string backend = getBackendName();
    for (size_t i = 0; i < count; ++i)
        supportedOps_.insert({kDefaultPackage, rows[i].type, backend});
}

void OpPackageManager::setUnloadOpPackageFunction(UnloadOpPackageFn fn) {
    if (fn == nullptr) {
        apiLog(kApiLogWarning,
               " <W> nyraOpPackageManager: kestrel unload op package function pointer is set as nullptr!\n");
        return;
    }
    unloadFn_ = fn;
}

bool OpPackageManager::isApiVersionNewer(const PackageApiVersion *v) {
    if (v == nullptr) return false;
    return v->coreMajor > 2 || (v->coreMajor == 2 && v->coreMinor > 27) || v->backendMajor > 5 ||
           (v->backendMajor == 5 && v->backendMinor > 36);
}

bool OpPackageManager::isApiVersionCompatible(const PackageApiVersion *v) {
    return v != nullptr && v->coreMajor == 2 && v->coreMinor == 27 && v->corePatch == 0 && v->backendMajor == 5 &&
           v->backendMinor == 36 && v->backendPatch == 0;
}

const std::vector<ParamOrderEntry> *OpPackageManager::getParamOrder(std::string_view package,
                                                                    std::string_view type) const {
    std::string key(package);
    key += "::";
    key += type;
    for (const auto *orders : paramOrders_) {
        if (orders == nullptr) continue;
        if (const auto it = orders->find(key); it != orders->end()) return &it->second;
    }
    return nullptr;
}

bool OpPackageManager::isAxisParam(std::string_view package, std::string_view param) const {
    const auto it = axisParams_.find(std::string(package));
    return it != axisParams_.end() && it->second.count(std::string(param)) != 0;
}

bool OpPackageManager::isPerChannelQuantOp(std::string_view package, std::string_view type) const {
    std::string key(package);
    key += "::";
    key += type;
    return perChannelQuantOps_.count(key) != 0;
}

void OpPackageManager::addAxisParams(const std::string &package, const std::set<std::string> &names) {
    axisParams_[package].insert(names.begin(), names.end());
}

void OpPackageManager::addPerChannelQuantOps(const std::set<std::string> &names) {
    perChannelQuantOps_.insert(names.begin(), names.end());
}

void OpPackageManager::addParamOrders(const std::unordered_map<std::string, std::vector<ParamOrderEntry>> *orders) {
    paramOrders_.push_back(orders);
}

} // namespace nyra::lumo::translation
