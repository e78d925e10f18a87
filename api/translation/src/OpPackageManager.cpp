// The op package manager's records, version checks, log fan-outs and table queries.

#include "nyra/lumo/translation/OpPackageManager.h"

#include <cstring>

#include "log/ApiLog.h"
#include "nyra/NyraGraph.h"
#include "nyra/foundation/FileUtils.h"

namespace nyra::lumo::translation {

namespace {

// Keeps the record of registered op packages and answers translation's questions about them.
// Tables are checked against the engine's default package name and the registering package's own
// prefix, and later lookups join package and type with "::" to find an entry. Parameter orders
// stay in the packages and are searched there, while axis parameters and per-channel operations
// are copied into the manager's own sets. Log calls go to the packages one after another, through
// slots that are read only when the interface version matches these two constants exactly.
constexpr uint32_t kInterfaceMajor = 1;
constexpr uint32_t kInterfaceMinor = 4;

// A declared default matches another only as a scalar of the same type and the same 32-bit value read as a
// float (so equal all-ones integers, a NaN pattern, never match; +0 and -0 do).
bool sameDefault(const Nyra_Param_t *a, const Nyra_Param_t *b) {
    // Two absent defaults match each other, but an absent one never matches a present one.
    if (a == nullptr || b == nullptr) return a == b;
    if (a->paramType != NYRA_PARAMTYPE_SCALAR || b->paramType != NYRA_PARAMTYPE_SCALAR) return false;
    if (a->scalarParam.dataType != b->scalarParam.dataType) return false;
    return a->scalarParam.floatValue == b->scalarParam.floatValue;
}

// Position counts: the same parameters in another sequence are a different order. Defaults are
// compared only for optional entries, so what a mandatory entry carries as default is ignored.
bool sameOrder(const std::vector<ParamOrderEntry> &l, const std::vector<ParamOrderEntry> &m) {
    if (l.size() != m.size()) return false;
    for (size_t i = 0; i < l.size(); ++i) {
        if (l[i].name != m[i].name || l[i].isMandatory != m[i].isMandatory) return false;
        if (!l[i].isMandatory && !sameDefault(l[i].defaultParam, m[i].defaultParam)) return false;
    }
    return true;
}

bool ownedBy(const std::string &name, const std::string &packageName) {
    // The length test comes first because compare throws when its start lies past the end of the
    // string. For package "A" the name "A::B" passes, while "AB::C" fails since "B:" stands where
    // "::" is expected.
    return name.size() > packageName.size() + 1 && name.compare(0, packageName.size(), packageName) == 0 &&
           name.compare(packageName.size(), 2, "::") == 0;
}

// The engine's default package name, or false after the line the caller's check logs.
bool defaultPackageName(GetDefaultPkgNameFn get, std::string &out) {
    char buffer[kPackageNameBufferSize] = {};
    const int st = get(buffer, kPackageNameBufferSize);
    if (st != 0) {
        apiLog(kApiLogError, " <E> nyraOpPackageManager: failed to get default op package name, err = %d\n", st);
        return false;
    }
    // The length search stops at the buffer's size, so a name that fills all 256 bytes without a
    // terminator is not read past its end.
    out.assign(buffer, strnlen(buffer, kPackageNameBufferSize));
    return true;
}

} // namespace

// --- registered packages ---

RegisteredOpPackage::RegisteredOpPackage(std::string engineName, std::unique_ptr<OpPackageInterface> interface,
                                         const PackageInfo *info, const ParamOrderMap *paramOrders)
    : engineName_(std::move(engineName)), interface_(std::move(interface)), info_(info), paramOrders_(paramOrders) {
    // A new package joins logging that may already be running: with a callback set it gets
    // callback and level, otherwise the level alone. A failure is logged but does not stop
    // construction, and a package without the slot is passed over.
    const ApiLogCallback callback = getLogCallback();
    const uint32_t level = static_cast<uint32_t>(getMaxLogLevel());
    if (callback != nullptr) {
        if (const auto fn = logInitialize(); fn != nullptr && fn(callback, level) != NYRA_SUCCESS)
            apiLog(kApiLogError, " <E> op package %s log initialization failed.\n", packageName());
    } else if (const auto fn = logSetLevel(); fn != nullptr && fn(level) != NYRA_SUCCESS) {
        apiLog(kApiLogError, " <E> op package %s log level setting failed.\n", packageName());
    }
}

RegisteredOpPackage::~RegisteredOpPackage() {
    // With a null handle there is nothing to release here: neither the package's terminate nor
    // closeLibrary is called.
    if (library_ == nullptr) return;
    // Terminate has to run before the library is closed, since its code lives in that library.
    if (usable() && interface_->terminate != nullptr && interface_->terminate() != NYRA_SUCCESS)
        apiLog(kApiLogError, " <E> op package %s termination failed.\n", packageName());
    closeLibrary(library_);
}

// The match is exact, so even a higher minor version is not usable. Every optional slot is read
// behind this test, which keeps a record of another version from being read with this layout.
bool RegisteredOpPackage::usable() const {
    return interface_ != nullptr && interface_->versionMajor == kInterfaceMajor &&
           interface_->versionMinor == kInterfaceMinor;
}

OpPackageLogInitializeFn RegisteredOpPackage::logInitialize() const {
    return usable() ? interface_->logInitialize : nullptr;
}

OpPackageLogSetLevelFn RegisteredOpPackage::logSetLevel() const {
    return usable() ? interface_->logSetLevel : nullptr;
}

OpPackageLogTerminateFn RegisteredOpPackage::logTerminate() const {
    return usable() ? interface_->logTerminate : nullptr;
}

// The returned pointer leads into the package's own map and is valid only as long as that map
// exists and keeps the entry.
const std::vector<ParamOrderEntry> *RegisteredOpPackage::findParamOrder(std::string_view key) const {
    if (paramOrders_ == nullptr) return nullptr;
    const auto it = paramOrders_->find(std::string(key));
    return it != paramOrders_->end() ? &it->second : nullptr;
}

// --- the manager ---

OpPackageManager::OpPackageManager() {
    mutex_.init();
    mutex_.checkHandle();
    size_t count = 0;
    // The default package's operations come from the translator table, so a row added there is
    // reported as supported without a change here. The set drops repeated rows.
    const TranslatorRow *rows = translatorRows(count);
    const std::string backend = getBackendName();
    for (size_t i = 0; i < count; ++i)
        supportedOps_.insert({kDefaultPackage, rows[i].type, backend});
}

OpPackageManager::~OpPackageManager() {
    // Runs before the members are destroyed, so the packages are torn down after the mutex is gone
    // and must not need it.
    mutex_.destroy();
}

void OpPackageManager::setUnloadOpPackageFunction(UnloadOpPackageFn fn) {
    // A null pointer is ignored with a warning and an earlier function stays in place, so this
    // call cannot be used to clear it.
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

// Requires all six numbers to be equal. Core 2.27.3 with backend 5.36.0 is therefore neither newer
// nor compatible, so a false result from one check does not imply a true one from the other.
bool OpPackageManager::isApiVersionCompatible(const PackageApiVersion *v) {
    return v != nullptr && v->coreMajor == 2 && v->coreMinor == 27 && v->corePatch == 0 && v->backendMajor == 5 &&
           v->backendMinor == 36 && v->backendPatch == 0;
}

Status OpPackageManager::opPackageLogInitialize(ApiLogCallback callback, uint32_t level) {
    for (const auto &p : packages_) {
        const auto fn = p->logInitialize();
        if (fn == nullptr) continue;
        // The first failure ends the loop and is returned. Packages earlier in the list stay
        // initialised and later ones are not called.
        if (const Status st = fn(callback, level); st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> op package %s log initialization failed.\n", p->packageName());
            return st;
        }
    }
    return NYRA_SUCCESS;
}

Status OpPackageManager::opPackageLogSetLevel(uint32_t level) {
    for (const auto &p : packages_) {
        const auto fn = p->logSetLevel();
        if (fn == nullptr) continue;
        // Stops at the first failure as well, so packages before it already use the new level and
        // those after it keep the old one.
        if (const Status st = fn(level); st != NYRA_SUCCESS) {
            apiLog(kApiLogError, " <E> op package %s log level setting failed.\n", p->packageName());
            return st;
        }
    }
    return NYRA_SUCCESS;
}

Status OpPackageManager::opPackageLogTerminate() {
    Status last = NYRA_SUCCESS;
    // A failing package does not end the loop: the later packages still get their terminate call.
    for (const auto &p : packages_) {
        const auto fn = p->logTerminate();
        last = fn != nullptr ? fn() : Status{NYRA_SUCCESS};
        if (last != NYRA_SUCCESS)
            apiLog(kApiLogError, " <E> op package %s log termination failed.\n", p->packageName());
    }
    return last;
}

// --- the tables packages declare ---

bool OpPackageManager::checkParamOrderValidity(const std::string &packageName, const ParamOrderMap *orders,
                                               GetDefaultPkgNameFn getDefaultPkgName) {
    // Null is refused, but an empty map is valid and returns before the engine getter is needed.
    if (orders == nullptr) return false;
    if (orders->empty()) return true;
    if (getDefaultPkgName == nullptr) {
        apiLog(kApiLogError, " <E> nyraOpPackageManager: failed to get default op package name when check param order "
                             "validity since kestrel function pointer is nullptr!\n");
        return false;
    }
    std::string defaultName;
    if (!defaultPackageName(getDefaultPkgName, defaultName)) return false;
    // The default package's name is reserved: a package carrying it may not declare parameter
    // orders.
    if (packageName == defaultName) return false;
    for (const auto &[key, order] : *orders) {
        if (!ownedBy(key, packageName)) {
            apiLog(kApiLogError, " <E> nyraOpPackageManager: op package %s declares the parameter order of %s\n",
                   packageName.c_str(), key.c_str());
            return false;
        }
        for (const auto &p : packages_) {
            if (p->packageName() == nullptr) continue;
            const std::vector<ParamOrderEntry> *declared = p->findParamOrder(key);
            // Another package may already have declared the same key, but only with an identical
            // order. getParamOrder returns the first match it finds, so differing declarations
            // would make the answer depend on the list's sequence.
            if (declared != nullptr && !sameOrder(order, *declared)) return false;
        }
    }
    return true;
}

int32_t OpPackageManager::insertPerChannelQuantOps(const std::string &packageName, const PackageNameSet *ops,
                                                   GetDefaultPkgNameFn getDefaultPkgName) {
    // Nothing to insert counts as success. Of the later exits, a null getter also returns 0 after
    // logging, while a failed getter or a refused name returns -1.
    if (ops == nullptr || ops->empty()) return 0;
    if (getDefaultPkgName == nullptr) {
        apiLog(kApiLogError, " <E> nyraOpPackageManager: failed to get default op package name when insert per "
                             "channel quant ops since kestrel function pointer is nullptr!\n");
        return 0;
    }
    std::string defaultName;
    if (!defaultPackageName(getDefaultPkgName, defaultName)) return -1;
    // The separator is part of the prefix, so with a default package "D" the name "D::X" is
    // refused but "D2::X" is not.
    const std::string prefix = defaultName + "::";
    for (const std::string &name : *ops) {
        if (name.compare(0, prefix.size(), prefix) == 0) return -1;
        if (!ownedBy(name, packageName)) {
            apiLog(kApiLogError, " <E> nyraOpPackageManager: op package %s lists the operation %s of another package\n",
                   packageName.c_str(), name.c_str());
            return -1;
        }
    }
    // Inserted only after the loop has accepted each name, so one bad name leaves the table
    // untouched.
    perChannelQuantOps_.insert(ops->begin(), ops->end());
    return 0;
}

void OpPackageManager::insertAxisParams(const std::string &packageName, const PackageNameSet *params,
                                        GetDefaultPkgNameFn getDefaultPkgName) {
    if (getDefaultPkgName == nullptr) {
        apiLog(kApiLogError, " <E> nyraOpPackageManager: failed to get default op package name when insert axis "
                             "params since kestrel function pointer is nullptr!\n");
        return;
    }
    std::string defaultName;
    if (!defaultPackageName(getDefaultPkgName, defaultName)) return;
    if (params == nullptr || params->empty() || packageName == defaultName) return;
    // Names are kept per package, so equal parameter names in two packages do not affect each
    // other. A repeated call for one package adds to its set.
    axisParams_[packageName].insert(params->begin(), params->end());
}

const std::vector<ParamOrderEntry> *OpPackageManager::getParamOrder(std::string_view package,
                                                                    std::string_view type) const {
    // Builds the form the packages use for their keys: package "A" and type "B" give "A::B".
    std::string key(package);
    key += "::";
    key += type;
    // The first package that knows the key answers. The result points into that package's table,
    // so it must not be kept beyond the package's lifetime.
    for (const auto &p : packages_) {
        if (p->packageName() == nullptr) continue;
        if (const auto *order = p->findParamOrder(key); order != nullptr) return order;
    }
    return nullptr;
}

bool OpPackageManager::isAxisParam(std::string_view package, std::string_view param) const {
    // Uses find so that asking about an unknown package answers false without creating an empty
    // entry.
    const auto it = axisParams_.find(std::string(package));
    return it != axisParams_.end() && it->second.count(std::string(param)) != 0;
}

bool OpPackageManager::isPerChannelQuantOp(std::string_view package, std::string_view type) const {
    // The key must be joined exactly as the names were declared, because insertPerChannelQuantOps
    // stores them whole, prefix included.
    std::string key(package);
    key += "::";
    key += type;
    return perChannelQuantOps_.count(key) != 0;
}

} // namespace nyra::lumo::translation
