/*
 * Keeps the process-wide registries that map op and tensor names to their deserializers, and
 * resolves the type indices found in a stream. Installed seed functions and register calls fill
 * the registries. When an index is new to the owner's table, its name is read from the stream,
 * looked up and appended, so later uses need only the index.
 */
#include "kxn/deser_registry.h"

#include <stdexcept>

#include "kxn/deserz.h"
#include "kxn/log.h"

namespace kxn {

namespace {
// Written at load (static constructors run one at a time), read afterwards.
constinit RegistrySeeds g_seeds{};

// A function-local static is built on first use, so static constructors elsewhere can register
// before this unit's own have run.
OpDeserMap &op_map() {
    static OpDeserMap registry;
    return registry;
}
TensorDeserMap &tensor_map() {
    static TensorDeserMap registry;
    return registry;
}
} // namespace

OpDeserMap &op_deser_registry() {
    OpDeserMap &registry = op_map();
    // Seeds run whenever the registry is found empty, which includes one emptied again later.
    if (registry.empty() && g_seeds.ops != nullptr) g_seeds.ops(registry);
    return registry;
}

TensorDeserMap &tensor_deser_registry() {
    TensorDeserMap &registry = tensor_map();
    if (registry.empty() && g_seeds.tensors != nullptr) g_seeds.tensors(registry);
    return registry;
}

void install_registry_seeds(RegistrySeeds seeds) {
    if (seeds.ops == g_seeds.ops && seeds.tensors == g_seeds.tensors) return;
    g_seeds = seeds;
    // A registry that was used before the seeds came takes them now, besides what was registered into it.
    if (seeds.ops != nullptr) seeds.ops(op_map());
    if (seeds.tensors != nullptr) seeds.tensors(tensor_map());
}

// An empty key falls back to the type's name. Registering a key again with the same ctor is
// accepted and keeps the first entry, including its from_op_package; a different ctor throws.
void deserialize_op_register(const std::type_info *ti, std::string_view key, const op_deserializer_fn &fn,
                             bool from_op_package, std::string_view /*name*/) {
    if (key.empty()) {
        if (ti == nullptr) {
            NN_LOG_ERROR("%s:110::ERROR:Op registration failed: op's type_info is nullptr\n", "deserializer");
            throw std::runtime_error("nullptr op type_info");
        }
        key = ti->name();
    }
    OpDeserMap &registry = op_deser_registry();
    const auto [it, inserted] = registry.try_emplace(key, OpRegistryEntry{fn, from_op_package});
    if (!inserted && it->second.fn.ctor != fn.ctor) {
        NN_LOG_ERROR("%s:103::ERROR:Op registration failed: op [[%.*s]] has duplication\n", "deserializer",
                     static_cast<int>(key.size()), key.data());
        throw std::runtime_error("duplicate op key");
    }
}

// Unlike ops, a repeated code is ignored without an error, even with another factory: the first
// one stays.
void deserialize_tensor_register(const std::type_info & /*ti*/, const char *code, TensorFactoryFn factory) {
    if (code == nullptr) return;
    tensor_deser_registry().try_emplace(std::string_view(code), factory);
}

unsigned long deserialize_op_idx_slow(Deserz &d, unsigned long idx) {
    std::vector<const OpRegistryEntry *> &table = d.owner->op_types;
    // Writers introduce each new type at the index equal to the table size; a larger index would leave
    // the caller reading past the table.
    if (idx != table.size()) throw std::runtime_error("Op deserialization failed");
    const std::string_view key = d.deserialize_str(); // NUL-terminated in the owner's string buffer
    const auto it = d.op_registry->find(key);
    if (it == d.op_registry->end()) {
        NN_LOG_ERROR("%s:132::ERROR:Op deserialization failed: op [[%s]] not found\n", "deserializer", key.data());
        throw std::runtime_error("Op deserialization failed");
    }
    table.push_back(&it->second);
    NN_LOG(4, "%s:143:Deserialization found op [[%s]] (fn=%p) idx=%zd!\n", "deserializer", key.data(),
           static_cast<const void *>(&it->second.fn), static_cast<std::ptrdiff_t>(idx));
    return idx;
}

TensorFactoryFn tensor_factory_lookup(Deserz &d, unsigned idx) {
    std::vector<TensorFactoryFn> &table = d.owner->tensor_types;
    if (idx < table.size()) return table[idx];
    const std::string_view code = d.deserialize_str();
    const auto it = d.tensor_registry->find(code);
    if (it == d.tensor_registry->end()) {
        NN_LOG(1, "%s:180:WARNING:tensor deserialization failed: tensor [[%s] not found\n", "deserializer",
               code.data());
        throw std::runtime_error("tensor deserialization failed");
    }
    table.push_back(it->second);
    return it->second;
}

TensorFactoryFn deserialize_tensor_header(Deserz &d, bool &anonymous) {
    // Bit 31 marks an anonymous tensor and the rest is the type index: 0x80000002 is anonymous,
    // index 2. A name, if needed, is read before the extra word that follows when
    // class_index_present is false.
    const std::uint32_t w = d.next_word();
    anonymous = (w >> 31) != 0;
    const TensorFactoryFn factory = tensor_factory_lookup(d, w & 0x7FFFFFFFu);
    if (!d.class_index_present) d.next_word();
    return factory;
}

} // namespace kxn

// Readers hold pointers to registry entries in op_types, so one that has met a package op must not
// use that entry after this call.
void erase_pkg_op_deserializers() {
    std::erase_if(kxn::op_deser_registry(), [](const auto &kv) { return kv.second.from_op_package; });
}
