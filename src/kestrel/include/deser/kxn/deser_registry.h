#ifndef KXN_DESER_REGISTRY_H
#define KXN_DESER_REGISTRY_H

// The two process-wide registries through which the reader turns keys found in a serialized graph into
// constructors: operators by type signature, tensors by type code. Both are filled during start-up on
// one thread and only read afterwards, so they carry no lock.

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <typeinfo>

#include "kxn/crate.h"
#include "kxn/deleter_with_disable.h"

class Tensor;

namespace kxn {

class Deserz;
class GraphCore;

// Keys are ordered by length, then by their middle byte, then bytewise: most keys are told apart by the
// first or second test, which is cheaper than a full comparison. Lookups are exact matches.
struct DeserKeyLess {
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        if (a.size() != b.size()) return a.size() < b.size();
        if (a.empty()) return false;
        const std::size_t mid = a.size() / 2;
        const unsigned char ma = static_cast<unsigned char>(a[mid]);
        const unsigned char mb = static_cast<unsigned char>(b[mid]);
        if (ma != mb) return ma < mb;
        return std::memcmp(a.data(), b.data(), a.size()) < 0;
    }
};

// How an operator record becomes an object in the record arena.
struct op_deserializer_fn {
    RecordDtorFn dtor = nullptr; // in-place destructor, run when the arena is cleared
    RecordCtorFn ctor = nullptr; // constructs the object at place from the reader
    size_align_code_t size_align = 0;
};

struct OpRegistryEntry {
    op_deserializer_fn fn;
    bool from_op_package = false; // dropped when op packages are cleared
};

// Keys are non-owning: registered keys are static texts.
using OpDeserMap = std::map<std::string_view, OpRegistryEntry, DeserKeyLess>;

using TensorFactoryFn = std::unique_ptr<Tensor, DeleterWithDisable<Tensor>> (*)(Deserz &);
using TensorDeserMap = std::map<std::string_view, TensorFactoryFn, DeserKeyLess>;

// The registries, created on first use; the built-in entries are entered whenever a registry is found
// empty. Never fail.
OpDeserMap &op_deser_registry();
TensorDeserMap &tensor_deser_registry();

// The built-in entries name operators and tensor types of the layers above this one, which install them here
// as the library loads (kxn/registry_seeds.h). A registry used before they came is seeded as they are
// installed; installing the same seeds again changes nothing.
struct RegistrySeeds {
    void (*ops)(OpDeserMap &) = nullptr;
    void (*tensors)(TensorDeserMap &) = nullptr;
};
void install_registry_seeds(RegistrySeeds seeds);

// Enters key -> {fn, from_op_package}. An empty key stands for the mangled name of ti. A key that exists
// with the same constructor is left alone; with another constructor it is refused ("duplicate op key").
// The name is not stored.
void deserialize_op_register(const std::type_info *ti, std::string_view key, const op_deserializer_fn &fn,
                             bool from_op_package, std::string_view name);

// Enters code -> factory; the first registration of a code stays. code must be a static text.
void deserialize_tensor_register(const std::type_info &ti, const char *code, TensorFactoryFn factory);

} // namespace kxn

// Removes every entry registered by an op package.
void erase_pkg_op_deserializers();

#endif
