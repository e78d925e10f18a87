#ifndef KXN_OP_PACKAGE_H
#define KXN_OP_PACKAGE_H

// Operator packages: shared libraries from outside the engine that add operators to it.
//
// A package library exports "op_pkg_init" (C linkage). The engine opens the library, zeroes an
// OpPkgInitInfo and calls op_pkg_init with its address; the package fills in its name (and optionally an
// unload function and a JSON declaration of its operators) and, from op_pkg_init or from its static
// initialisation, enters a list of operator definitions under its name in get_pkg_op_tmp_map(). The
// engine then registers the definitions whose names are "<package>::<op>" and empties the list.
//
// The functions marked NYRA_EXPORT are what a package binds to when it is loaded; everything else here is
// the engine's side.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kxn/op_registry.h"
#include "nyra/visibility.h"

namespace kxn {

struct OpRegistryEntry;

// What a package's "op_pkg_init" fills in. The strings and the function belong to the package library and
// stay valid while it is open.
struct OpPkgInitInfo {
    const char *package_name;     // required: not null, not empty
    void (*unload)();             // may be null; called on unload and when the registry goes away
    const char *json_declaration; // the package's PCOv2 declaration, or null
    std::uint32_t reserved;       // zero on the call; never read
};
// The result is not looked at.
using OpPkgInitFn = int (*)(OpPkgInitInfo *info);

// --- definitions handed over by packages ---

using PkgOpList = std::vector<std::unique_ptr<PackageOpStorageBase>>;
// Package name -> the package's list. The list belongs to the package; the engine only empties it.
using PkgOpTmpMap = std::map<std::string, PkgOpList *>;

NYRA_EXPORT PkgOpTmpMap &get_pkg_op_tmp_map();
// Registers the definitions the package entered under its name, then empties its list and drops the key.
void register_pkg_ops(std::string_view package);
// Drops every key; the lists are not touched.
void clear_pkg_op_tmp_map();

// Drops what the package's own definitions entered in the operator maps and the package's name (the
// default package's name stays). Other packages' entries are not touched.
void clear_pkg_ops_of(std::string_view package);
// Constructs every table that clear_pkg_ops_of takes entries out of. An object that calls it while it is
// constructed is destroyed before the tables, also at exit.
void construct_pkg_op_tables();
// The package whose definition entered this key in the op deserializer registry; empty for the engine's
// own entries and for keys nobody registered.
std::string pkg_of_registered_op_key(std::string_view key);
// The same for an entry of the op deserializer registry, as a restored graph's type table holds them.
std::string pkg_of_op_type(const OpRegistryEntry &entry);

// --- package names ---

std::string combine_pkg_op_name(const char *package, const char *op);
std::string default_pkg_name_string(); // "v"
// (prefix before "::", valid). No "::": ("", true). One "::" with text on both sides: (prefix, true).
// Anything else: ("", false).
std::pair<std::string, bool> split_pkg_op_name(std::string_view name);

std::unordered_set<std::string> &pkg_name_table();
void register_pkg_name(std::string_view name);
void clear_pkg_names();
bool is_registered_pkg_name(std::string_view name);
bool has_registered_pkg_prefix(std::string_view op_name);

// --- parameter configurations built by packages (meaning belongs to the API layer) ---

struct ParamConfig_t {
    std::string name;
    bool flag;
    void *ptr;
};
using ParamConfigList = std::vector<ParamConfig_t>;
using ParamConfigMap = std::map<std::string, ParamConfigList, std::less<>>;

// A new empty list under op_name, or null when op_name already has one (which stays unchanged).
NYRA_EXPORT ParamConfigList *add_to_param_map(ParamConfigMap &map, std::string_view op_name);
NYRA_EXPORT void add_package_individual_param_config(ParamConfigList *list, const char *name, bool flag, void *ptr);
NYRA_EXPORT void add_package_param_configs_base(ParamConfigList *list);
NYRA_EXPORT void add_package_axis_params(std::set<std::string> &ops);
NYRA_EXPORT void add_package_per_channel_ops(std::set<std::string> &ops);

// --- the hook table ---

using CombinePkgOpNameFn = std::string (*)(const char *, const char *);
using DefaultPkgNameFn = std::string (*)();
using ClearPkgOpsFn = void (*)();
using RegisterPkgNameFn = void (*)(std::string_view);
using RegisterPkgOpsFn = void (*)(std::string_view);
using ClearPkgOpTmpMapFn = void (*)();

// --- loading libraries ---

using OpPkgCloserFn = void (*)(void *handle);
struct OpPkgLibrary {
    void *handle;
    OpPkgCloserFn closer;
    bool success;
};
// Opens the file with the platform loader. A path naming a world-writable file is refused before it is
// opened, and so is a library the loader resolved to a world-writable file; the resolved path is logged.
OpPkgLibrary open_op_pkg_library(const std::string &file_name);
void close_op_pkg_library(void *handle); // null is ignored
// Calls the library's "op_pkg_init" with info; false when it is missing or named no package.
bool init_op_pkg(const std::string &file_name, void *handle, OpPkgInitInfo *info);

// The loaded packages, by name. Loads and unloads are serialised by their callers; the graph uses are
// counted under the registry's own lock, since graphs are restored and deleted on any thread.
class OpPackageRegistry {
public:
    using LibraryPtr = std::unique_ptr<void, OpPkgCloserFn>;

    struct Entry {
        Entry(std::string file, LibraryPtr lib, const OpPkgInitInfo &record)
            : file_name(std::move(file)), library(std::move(lib)), init_record(record) {}
        Entry(Entry &&) = default;
        Entry &operator=(Entry &&) = default;
        Entry(const Entry &) = delete;
        Entry &operator=(const Entry &) = delete;

        std::string file_name;
        LibraryPtr library;
        OpPkgInitInfo init_record;
        bool ops_registered = false;
        bool requested_again = false;
        // Graphs restored with this package's operators that still exist; the package is not unloaded
        // while it is above 0.
        unsigned graph_uses = 0;
    };

    OpPackageRegistry();
    // Takes every package's entries out of the operator tables, as an unload does, before it closes the
    // libraries they point into.
    ~OpPackageRegistry();
    OpPackageRegistry(const OpPackageRegistry &) = delete;
    OpPackageRegistry &operator=(const OpPackageRegistry &) = delete;

    void queue_file(std::string file_name);
    // Loads every queued file and registers the operators of new packages. No result when a file fails
    // (the queue is kept); otherwise the names of the packages newly registered or requested again.
    std::optional<std::vector<std::string>> load();
    bool load_file(const std::string &file_name);
    // Registers a package from a library the caller opened and keeps; the registry keeps no entry.
    bool register_pkg(void *handle);
    // False when no package has the name, or while graphs still use it (the package then stays as it was).
    bool unload(const std::string &package_name);
    void get_handle(const std::string &package_name, void **handle_out) const;

    // A graph that uses the package's operators takes a use when it is restored and drops it when it is
    // destroyed. acquire is false when no loaded package has the name (packages registered from a
    // caller's handle, the engine's own operators).
    bool acquire_graph_use(std::string_view package_name);
    void release_graph_use(std::string_view package_name);
    unsigned graph_uses(std::string_view package_name) const;

    const std::map<std::string, Entry, std::less<>> &packages() const { return packages_; }
    const std::vector<std::string> &pending_files() const { return pending_; }
    void discard_pending() { pending_.clear(); }

private:
    // Guards the map's shape and the use counts: a graph may take or give back a use while a package is
    // loaded or unloaded.
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> packages_;
    std::vector<std::string> pending_;
};

// The uses one graph holds on the loaded packages whose operators it instantiated: one per package, taken
// when the graph is restored and given back once its operators are destroyed. The registry must outlive
// the holder.
class OpPackageUses {
public:
    OpPackageUses() = default;
    ~OpPackageUses() { release(); }
    OpPackageUses(const OpPackageUses &) = delete;
    OpPackageUses &operator=(const OpPackageUses &) = delete;

    // Takes a use of each loaded package that one of the operator types came from.
    void take(OpPackageRegistry &registry, const std::vector<const OpRegistryEntry *> &types);
    void release();
    const std::vector<std::string> &packages() const { return packages_; }

private:
    OpPackageRegistry *registry_ = nullptr;
    std::vector<std::string> packages_;
};

} // namespace kxn

extern "C" {
// Writes, in this order: combine_pkg_op_name, default_pkg_name_string, clear_pkg_ops_in_op_maps,
// register_pkg_name, register_pkg_ops, clear_pkg_op_tmp_map. A null slot is skipped.
NYRA_EXPORT void kv3_load_op_package_functions(kxn::CombinePkgOpNameFn *combine, kxn::DefaultPkgNameFn *default_name,
                                               kxn::ClearPkgOpsFn *clear_pkg_ops, kxn::RegisterPkgNameFn *register_name,
                                               kxn::RegisterPkgOpsFn *register_ops,
                                               kxn::ClearPkgOpTmpMapFn *clear_tmp_map);
}

#endif
