// Registration of operator implementations: from the per-file registration records at start-up, and from
// the definitions that operator packages hand over when they are loaded.

#include "kxn/op_registry.h"

#include "kxn/deser_registry.h"
#include "kxn/log.h"
#include "kxn/op.h"
#include "kxn/op_package.h"
#include "kxn/simple_op.h"

namespace kxn {

namespace {

float cost_256(const void *, const OpGraph &, const Op *) {
    return 256.0f;
}

} // namespace

cost_function_t constant_256_cost() {
    return {&cost_256, nullptr};
}

int make_op_custom(std::string_view name, std::string_view signature, op_reg_parms const &parms,
                   std::string_view package) {
    return make_op_custom_internal(name, signature, parms, false, package);
}

int make_op_custom_internal(std::string_view /*name*/, std::string_view signature, op_reg_parms const &parms,
                            bool from_package, std::string_view package) {
    if (parms.ctor != nullptr)
        deserialize_op_register(nullptr, signature, {parms.dtor, parms.ctor, parms.size_align}, from_package, package);
    if (parms.hook != nullptr) parms.hook();
    return 0;
}

PackageOpStorageBase::PackageOpStorageBase(std::string_view name, std::string_view signature, op_reg_parms parms)
    : name(name), key(signature), from_reg_record(true), hook(parms.hook), ctor(parms.ctor), dtor(parms.dtor),
      size_align(parms.size_align) {}

PackageOpStorageBase::PackageOpStorageBase(std::string_view name, std::string_view signature, SimpleOpFactoryFn factory,
                                           std::type_info const *type, OpHookFn hook, RecordCtorFn ctor,
                                           cost_function_t cost, unsigned long flags)
    : name(name), key(signature), from_reg_record(false), hook(hook), ctor(ctor), factory(factory), type(type),
      cost(cost), flags(flags) {}

int PackageOpStorageBase::make_op_wrapper() const {
    if (from_reg_record) {
        // Marked as a package entry: the constructor lives in the package's library, so the entry must go
        // when the package is cleared, before the library is closed.
        if (ctor != nullptr) deserialize_op_register(nullptr, key, {dtor, ctor, size_align}, true, "");
        if (hook != nullptr) hook();
        return 0;
    }
    if (factory == nullptr) return 0;
    // The package's constructor builds the wrapper around its simple op, so the record is the wrapper's.
    if (ctor != nullptr)
        deserialize_op_register(type, key, {nullptr, ctor, size_align_code_of<SimpleOpWrapper>()}, true, "");
    if (hook != nullptr) hook();
    if (type != nullptr) register_op_info(*type, cost, flags, factory, true, key);
    const string_tag_t tag = string_tag_t::map_str(name);
    if (type != nullptr) register_optype_by_factory(factory, tag, *type, key);
    register_op(tag, &simple_op_wrapper_factory, factory, true);
    return 1;
}

// --- op information ---

OpInfoMap *op_info_map_inst_p = nullptr;

OpInfoMap &get_op_info_map_function() {
    static OpInfoMap map;
    op_info_map_inst_p = &map;
    return map;
}

const OpInfoRecord *op_info_map_lookup(std::type_index type) {
    const OpInfoMap &m = get_op_info_map_function();
    const auto it = m.find(type);
    return it != m.end() ? &it->second : nullptr;
}

void register_op_info(std::type_info const &type, cost_function_t cost, unsigned long flags, OpFactoryFn factory,
                      bool from_package, std::string_view name) {
    OpInfoRecord r;
    r.cost = cost;
    r.flags = flags;
    r.from_package = from_package;
    r.op_factory = factory;
    r.name = name;
    get_op_info_map_function().try_emplace(std::type_index(type), r);
}

void register_op_info(std::type_info const &type, cost_function_t cost, unsigned long flags, SimpleOpFactoryFn factory,
                      bool from_package, std::string_view name) {
    OpInfoRecord r;
    r.cost = cost;
    r.flags = flags;
    r.from_package = from_package;
    r.simple_factory = factory;
    r.name = name;
    get_op_info_map_function().try_emplace(std::type_index(type), r);
}

OpPtr op_factory_generate(OpIoPtrs const & /*io*/, unsigned long long /*id*/) {
    NN_LOG_ERROR("%s:120::ERROR:Op generation only allowed during prepare time\n", "op_registry");
    return OpPtr();
}

// --- registered operators ---

RegisteredOpsMap &get_registered_ops() {
    static RegisteredOpsMap map;
    return map;
}

OpFactoryFn register_op(string_tag_t name, OpFactoryFn factory, SimpleOpFactoryFn simple, bool from_package) {
    const auto it = get_registered_ops().emplace(name, RegisteredOp{factory, simple, from_package});
    return it->second.op_factory;
}

void register_optype_by_factory(OpFactoryFn, string_tag_t, std::type_info const &, std::string_view) {}
void register_optype_by_factory(SimpleOpFactoryFn, string_tag_t, std::type_info const &, std::string_view) {}

void clear_pkg_ops_in_op_maps() {
    std::erase_if(get_registered_ops(), [](const auto &kv) { return kv.second.from_package; });
    erase_pkg_op_deserializers();
    std::erase_if(get_op_info_map_function(), [](const auto &kv) { return kv.second.from_package; });
    clear_pkg_names();
}

} // namespace kxn
