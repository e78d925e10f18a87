// What operator packages call back into, and the step that turns a package's definitions into registry
// entries: the temporary map, package names, parameter configurations and the hook table.

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "kxn/deser_registry.h"
#include "kxn/log.h"
#include "kxn/op_package.h"

namespace kxn {

namespace {

constexpr const char *kFile = "op_package_ops_opts_registration";

// What one registered definition may have entered, remembered so that unloading its package can take out
// exactly those entries. Entries are recognised by the package's own function addresses; key texts are
// copies, since the package's texts go away with its library.
struct PkgRegistration {
    std::string deser_key;
    RecordCtorFn ctor = nullptr;
    std::string op_name;
    SimpleOpFactoryFn factory = nullptr;

    bool operator==(const PkgRegistration &o) const {
        return ctor == o.ctor && factory == o.factory && deser_key == o.deser_key && op_name == o.op_name;
    }
};

std::map<std::string, std::vector<PkgRegistration>, std::less<>> &pkg_registrations() {
    static std::map<std::string, std::vector<PkgRegistration>, std::less<>> table;
    return table;
}

void remember_registration(std::string_view package, const PackageOpStorageBase &def) {
    PkgRegistration r;
    r.ctor = def.ctor;
    if (def.ctor != nullptr) {
        // An empty key is entered under the class's mangled name.
        if (!def.key.empty())
            r.deser_key = std::string(def.key);
        else if (!def.from_reg_record && def.type != nullptr)
            r.deser_key = def.type->name();
    }
    if (!def.from_reg_record) {
        r.factory = def.factory;
        r.op_name = def.name;
    }
    if (r.ctor == nullptr && r.factory == nullptr) return;
    auto &list = pkg_registrations()[std::string(package)];
    // A package registered again (from a caller's handle) enters the same entries: remember them once.
    if (std::find(list.begin(), list.end(), r) == list.end()) list.push_back(std::move(r));
}

} // namespace

// --- the temporary map ---

PkgOpTmpMap &get_pkg_op_tmp_map() {
    static PkgOpTmpMap map;
    return map;
}

void clear_pkg_op_tmp_map() {
    get_pkg_op_tmp_map().clear();
}

void register_pkg_ops(std::string_view package) {
    PkgOpTmpMap &tmp = get_pkg_op_tmp_map();
    const std::string key(package);
    const auto it = tmp.find(key);
    if (it == tmp.end()) return;
    if (PkgOpList *list = it->second) {
        for (const std::unique_ptr<PackageOpStorageBase> &def : *list) {
            if (!def) continue;
            const std::string op_name = def->name;
            NN_LOG(11, "%s:28:op %s loaded\n\n", kFile, op_name.c_str());
            const auto [prefix, valid] = split_pkg_op_name(op_name);
            if (!valid || prefix.empty() || prefix != package) {
                NN_LOG_ERROR("%s:32::ERROR:Invalid op definition %s for package %s. Skipping this op registration.\n",
                             kFile, op_name.c_str(), key.c_str());
                continue;
            }
            int registered = 0;
            try {
                registered = def->make_op_wrapper();
            } catch (const std::exception &) {
                // The registry has logged why (a key already taken by another constructor); one refused
                // definition must not leave the rest of the list, and the key, behind.
                continue;
            }
            remember_registration(package, *def);
            if (registered == 0 && !def->from_reg_record)
                NN_LOG_ERROR("%s:40::ERROR:Invalid op definition %s with undefined tensor types for package %s. "
                             "Skipping this op registration.\n",
                             kFile, op_name.c_str(), key.c_str());
        }
        list->clear();
    }
    // A hook may have touched the map: look the key up again.
    tmp.erase(key);
}

void clear_pkg_ops_of(std::string_view package) {
    auto &table = pkg_registrations();
    const auto it = table.find(package);
    if (it != table.end()) {
        std::unordered_set<RecordCtorFn> ctors;
        std::unordered_set<SimpleOpFactoryFn> factories;
        for (const PkgRegistration &r : it->second) {
            if (r.ctor != nullptr) ctors.insert(r.ctor);
            if (r.factory != nullptr) factories.insert(r.factory);
        }
        // Compare addresses first: only entries with this package's functions have key texts that are
        // certain to be still mapped.
        std::erase_if(op_deser_registry(), [&](const auto &kv) {
            if (!kv.second.from_op_package || ctors.count(kv.second.fn.ctor) == 0) return false;
            return std::any_of(it->second.begin(), it->second.end(), [&](const PkgRegistration &r) {
                return r.ctor == kv.second.fn.ctor && r.deser_key == kv.first;
            });
        });
        std::erase_if(get_registered_ops(), [&](const auto &kv) {
            if (!kv.second.from_package || factories.count(kv.second.simple_factory) == 0) return false;
            return std::any_of(it->second.begin(), it->second.end(), [&](const PkgRegistration &r) {
                return r.factory == kv.second.simple_factory && kv.first == r.op_name;
            });
        });
        std::erase_if(get_op_info_map_function(), [&](const auto &kv) {
            return kv.second.from_package && kv.second.simple_factory != nullptr &&
                   factories.count(kv.second.simple_factory) != 0;
        });
        table.erase(it);
    }
    if (package != default_pkg_name_string()) pkg_name_table().erase(std::string(package));
}

void construct_pkg_op_tables() {
    (void)pkg_registrations();
    (void)get_pkg_op_tmp_map();
    (void)pkg_name_table();
    (void)op_deser_registry();
    (void)get_registered_ops();
    (void)get_op_info_map_function();
    (void)string_tag_t::get_stringreg_func();
}

std::string pkg_of_registered_op_key(std::string_view key) {
    const OpDeserMap &reg = op_deser_registry();
    const auto entry = reg.find(key);
    return entry != reg.end() ? pkg_of_op_type(entry->second) : std::string();
}

std::string pkg_of_op_type(const OpRegistryEntry &entry) {
    if (!entry.from_op_package) return {};
    const OpDeserMap &reg = op_deser_registry();
    // The entry is the one under a key that the package's own constructor entered.
    for (const auto &[package, regs] : pkg_registrations())
        for (const PkgRegistration &r : regs) {
            if (r.ctor != entry.fn.ctor) continue;
            const auto it = reg.find(r.deser_key);
            if (it != reg.end() && &it->second == &entry) return package;
        }
    return {};
}

// --- package names ---

std::string combine_pkg_op_name(const char *package, const char *op) {
    std::string name(package != nullptr ? package : "");
    name += "::";
    name += op != nullptr ? op : "";
    return name;
}

std::string default_pkg_name_string() {
    return "v";
}

std::pair<std::string, bool> split_pkg_op_name(std::string_view name) {
    const std::size_t first = name.find("::");
    if (first == std::string_view::npos) return {std::string(), true};
    if (first == 0 || first + 2 == name.size() || name.find("::", first + 1) != std::string_view::npos)
        return {std::string(), false};
    return {std::string(name.substr(0, first)), true};
}

std::unordered_set<std::string> &pkg_name_table() {
    static std::unordered_set<std::string> table = [] {
        std::unordered_set<std::string> t;
        t.max_load_factor(1.0f);
        return t;
    }();
    return table;
}

void register_pkg_name(std::string_view name) {
    pkg_name_table().emplace(name);
}

void clear_pkg_names() {
    pkg_name_table().clear();
}

bool is_registered_pkg_name(std::string_view name) {
    return pkg_name_table().count(std::string(name)) != 0;
}

bool has_registered_pkg_prefix(std::string_view op_name) {
    const std::size_t sep = op_name.find("::");
    if (sep == std::string_view::npos) return false;
    return is_registered_pkg_name(op_name.substr(0, sep));
}

// --- parameter configurations ---

ParamConfigList *add_to_param_map(ParamConfigMap &map, std::string_view op_name) {
    const auto [it, inserted] = map.try_emplace(std::string(op_name));
    return inserted ? &it->second : nullptr;
}

void add_package_individual_param_config(ParamConfigList *list, const char *name, bool flag, void *ptr) {
    if (list == nullptr) return;
    list->push_back(ParamConfig_t{std::string(name != nullptr ? name : ""), flag, ptr});
}

void add_package_param_configs_base(ParamConfigList *) {}
void add_package_axis_params(std::set<std::string> &) {}
void add_package_per_channel_ops(std::set<std::string> &) {}

} // namespace kxn

extern "C" void kv3_load_op_package_functions(kxn::CombinePkgOpNameFn *combine, kxn::DefaultPkgNameFn *default_name,
                                              kxn::ClearPkgOpsFn *clear_pkg_ops, kxn::RegisterPkgNameFn *register_name,
                                              kxn::RegisterPkgOpsFn *register_ops,
                                              kxn::ClearPkgOpTmpMapFn *clear_tmp_map) {
    if (combine != nullptr) *combine = &kxn::combine_pkg_op_name;
    if (default_name != nullptr) *default_name = &kxn::default_pkg_name_string;
    if (clear_pkg_ops != nullptr) *clear_pkg_ops = &kxn::clear_pkg_ops_in_op_maps;
    if (register_name != nullptr) *register_name = &kxn::register_pkg_name;
    if (register_ops != nullptr) *register_ops = &kxn::register_pkg_ops;
    if (clear_tmp_map != nullptr) *clear_tmp_map = &kxn::clear_pkg_op_tmp_map;
}
