// The loaded operator packages: opening their libraries, calling "op_pkg_init", registering their
// operators, unloading them.

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "kxn/deser_registry.h"
#include "kxn/log.h"
#include "kxn/op_package.h"
#include "kxn/op_package_json.h"
#include "kxn/os_services.h"

namespace kxn {

namespace {

constexpr const char *kFile = "op_package_registry";

// A library anyone may rewrite is code anyone may inject into the process.
bool world_writable(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 && (st.st_mode & S_IWOTH) != 0;
}

// The file the loader mapped for handle, with links resolved; empty when the loader does not say.
std::string loaded_path(void *handle) {
    struct link_map *map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
        map->l_name[0] == '\0')
        return {};
    char *resolved = ::realpath(map->l_name, nullptr);
    std::string path = resolved != nullptr ? resolved : map->l_name;
    std::free(resolved);
    return path;
}

void refuse_writable(const std::string &file_name, const char *path) {
    NN_LOG_ERROR("%s:47::ERROR:Refusing op pkg %s: %s is writable by every user\n", kFile, file_name.c_str(), path);
}

// Opening a library runs its static initialisers, which may enter definitions in the temporary map. When
// the library is closed again at once, whatever it entered there must go with it: the map is put back as
// it was before the open, unless the load is kept.
class TmpMapRestore {
public:
    TmpMapRestore() : saved_(get_pkg_op_tmp_map()) {}
    ~TmpMapRestore() {
        if (!kept_) get_pkg_op_tmp_map() = std::move(saved_);
    }
    TmpMapRestore(const TmpMapRestore &) = delete;
    TmpMapRestore &operator=(const TmpMapRestore &) = delete;
    void keep() { kept_ = true; }
    void restore_now() {
        get_pkg_op_tmp_map() = saved_;
        kept_ = true;
    }

private:
    PkgOpTmpMap saved_;
    bool kept_ = false;
};

// Takes what the package entered out of the engine's tables, then lets it free its own state. Its library
// is still mapped: the entries are found through its function addresses, and its unload function runs.
void drop_package(const std::string &name, const OpPkgInitInfo &record) {
    clear_pkg_ops_of(name);
    get_pkg_op_tmp_map().erase(name);
    if (record.unload != nullptr) record.unload();
}

} // namespace

OpPkgLibrary open_op_pkg_library(const std::string &file_name) {
    // A path is checked before its initialisers can run; a bare name is found by the loader, so it can
    // only be checked once it is open.
    if (file_name.find('/') != std::string::npos) {
        if (char *resolved = ::realpath(file_name.c_str(), nullptr)) {
            const bool refuse = world_writable(resolved);
            if (refuse) refuse_writable(file_name, resolved);
            std::free(resolved);
            if (refuse) return {nullptr, &close_op_pkg_library, false};
        }
    }
    void *handle = os_dlopen(file_name.c_str());
    if (handle == nullptr) return {nullptr, &close_op_pkg_library, false};
    const std::string path = loaded_path(handle);
    if (!path.empty()) {
        NN_LOG(3, "%s:50:Op pkg %s resolved to %s\n", kFile, file_name.c_str(), path.c_str());
        if (world_writable(path.c_str())) {
            refuse_writable(file_name, path.c_str());
            os_dlclose(handle);
            return {nullptr, &close_op_pkg_library, false};
        }
    }
    return {handle, &close_op_pkg_library, true};
}

void close_op_pkg_library(void *handle) {
    if (handle != nullptr) os_dlclose(handle);
}

bool init_op_pkg(const std::string &file_name, void *handle, OpPkgInitInfo *info) {
    // A null handle would make the lookup search the whole process and find some other library's entry.
    void *entry = handle != nullptr ? os_dlsym(handle, "op_pkg_init") : nullptr;
    if (entry == nullptr) {
        NN_LOG_ERROR("%s:66::ERROR:Unable to find the op package initialization function %s in op package %s\n", kFile,
                     "op_pkg_init", file_name.c_str());
        return false;
    }
    reinterpret_cast<OpPkgInitFn>(entry)(info);
    if (info->package_name == nullptr || info->package_name[0] == '\0') {
        NN_LOG_ERROR("%s:74::ERROR:Invalid op package (%s):  Package name null or empty.\n", kFile, file_name.c_str());
        return false;
    }
    return true;
}

// --- the registry ---

OpPackageRegistry::OpPackageRegistry() {
    // The process-wide registry is destroyed at exit: the tables its destructor takes entries out of must
    // still be there then.
    construct_pkg_op_tables();
}

OpPackageRegistry::~OpPackageRegistry() {
    for (auto &[name, entry] : packages_)
        drop_package(name, entry.init_record);
    packages_.clear();
    pending_.clear();
}

void OpPackageRegistry::queue_file(std::string file_name) {
    pending_.push_back(std::move(file_name));
}

std::optional<std::vector<std::string>> OpPackageRegistry::load() {
    for (const std::string &file : pending_)
        if (!load_file(file)) return std::nullopt;
    pending_.clear();
    std::vector<std::string> names;
    for (auto &[name, entry] : packages_) {
        if (!entry.ops_registered) {
            register_pkg_ops(name);
            register_pkg_name(name);
            entry.ops_registered = true;
            // Reported now; a flag left set would put the name into the next load's result too.
            entry.requested_again = false;
            names.push_back(name);
        } else if (entry.requested_again) {
            entry.requested_again = false;
            names.push_back(name);
        }
    }
    return names;
}

bool OpPackageRegistry::load_file(const std::string &file_name) {
    TmpMapRestore tmp_guard;
    const OpPkgLibrary lib = open_op_pkg_library(file_name);
    if (lib.handle == nullptr) {
        NN_LOG_ERROR("%s:52::ERROR:Unable to load op pkg %s\n", kFile, file_name.c_str());
        return false;
    }
    NN_LOG(3, "%s:55:Loaded op pkg %s\n", kFile, file_name.c_str());
    LibraryPtr library(lib.handle, lib.closer);
    OpPkgInitInfo record{};
    if (!init_op_pkg(file_name, library.get(), &record)) {
        tmp_guard.restore_now();
        return false;
    }
    std::unique_lock lock(mutex_);
    const auto [it, inserted] =
        packages_.try_emplace(std::string(record.package_name), file_name, std::move(library), record);
    if (!inserted) {
        it->second.requested_again = true;
        lock.unlock();
        // The package is there already: this open only added a reference (or a second library), which
        // goes now, together with what it entered in the temporary map.
        tmp_guard.restore_now();
        library.reset();
        return true;
    }
    lock.unlock();
    tmp_guard.keep();
    load_pcov2_declaration(&it->second.init_record);
    NN_LOG(3, "%s:102:Loaded package %s from file %s\n", kFile, it->first.c_str(), file_name.c_str());
    return true;
}

bool OpPackageRegistry::register_pkg(void *handle) {
    OpPkgInitInfo record{};
    if (!init_op_pkg("UNKNOWN_OP_PKG_FILENAME", handle, &record)) return false;
    register_pkg_ops(record.package_name);
    register_pkg_name(record.package_name);
    return true;
}

bool OpPackageRegistry::unload(const std::string &package_name) {
    decltype(packages_)::node_type node;
    unsigned uses = 0;
    {
        const std::lock_guard lock(mutex_);
        const auto it = packages_.find(package_name);
        if (it == packages_.end()) return false;
        uses = it->second.graph_uses;
        // Restored graphs run this library's code and destroy their operators with it.
        if (uses == 0) node = packages_.extract(it);
    }
    if (node.empty()) {
        NN_LOG_ERROR("%s:131::ERROR:Op package %s is used by %u graph(s); not unloaded\n", kFile, package_name.c_str(),
                     uses);
        return false;
    }
    Entry &entry = node.mapped();
    unload_pcov2_declaration(&entry.init_record);
    // The package's entries point into its library (constructors, key texts): they go before it closes.
    // Other packages keep theirs.
    drop_package(package_name, entry.init_record);
    node = {};
    NN_LOG(3, "%s:140:Unloaded package %s\n", kFile, package_name.c_str());
    return true;
}

void OpPackageRegistry::get_handle(const std::string &package_name, void **handle_out) const {
    if (handle_out == nullptr) return;
    const std::lock_guard lock(mutex_);
    const auto it = packages_.find(package_name);
    *handle_out = it != packages_.end() ? it->second.library.get() : nullptr;
}

bool OpPackageRegistry::acquire_graph_use(std::string_view package_name) {
    const std::lock_guard lock(mutex_);
    const auto it = packages_.find(package_name);
    if (it == packages_.end()) return false;
    ++it->second.graph_uses;
    return true;
}

void OpPackageRegistry::release_graph_use(std::string_view package_name) {
    const std::lock_guard lock(mutex_);
    const auto it = packages_.find(package_name);
    if (it != packages_.end() && it->second.graph_uses != 0) --it->second.graph_uses;
}

unsigned OpPackageRegistry::graph_uses(std::string_view package_name) const {
    const std::lock_guard lock(mutex_);
    const auto it = packages_.find(package_name);
    return it != packages_.end() ? it->second.graph_uses : 0;
}

// --- the uses of one graph ---

void OpPackageUses::take(OpPackageRegistry &registry, const std::vector<const OpRegistryEntry *> &types) {
    release();
    // Names first: nothing is held yet if building the list fails.
    std::vector<std::string> names;
    for (const OpRegistryEntry *type : types) {
        if (type == nullptr || !type->from_op_package) continue;
        std::string name = pkg_of_op_type(*type);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    registry_ = &registry;
    packages_.reserve(names.size());
    // A package registered from a caller's handle has no entry: its library is the caller's to keep.
    for (std::string &name : names)
        if (registry.acquire_graph_use(name)) packages_.push_back(std::move(name));
}

void OpPackageUses::release() {
    if (registry_ != nullptr)
        for (const std::string &name : packages_)
            registry_->release_graph_use(name);
    packages_.clear();
    registry_ = nullptr;
}

} // namespace kxn
