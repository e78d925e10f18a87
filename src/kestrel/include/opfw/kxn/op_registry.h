#ifndef KXN_OP_REGISTRY_H
#define KXN_OP_REGISTRY_H

// Binding operator implementations to the names that serialized graphs and operator packages use for
// them: registration records and package definitions enter their constructors in the op deserializer
// registry (kxn/deser_registry.h); package operators also enter the op information map and the
// registered-ops map kept here. Operator names are interned once per process, so that names compare
// and order as pointers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "kxn/crate.h"
#include "kxn/deleter_with_disable.h"
#include "nyra/visibility.h"

class Op;
class Tensor;
struct OutputDef;
// Named, never defined, here: packages are built against the factory signature below, which takes the
// whole graph.
class Graph;

namespace kxn {

class Deserz;
class OpGraph;
class OpIoPtrs;
class SimpleOpBase;

using OpPtr = std::unique_ptr<Op, DeleterWithDisable<Op>>;
using OpHookFn = int (*)();
// Builds a package's simple operator for graph building. Its type is part of the exported package interface
// (the constructor of PackageOpStorageBase), so it keeps the whole graph as its parameter.
using SimpleOpFactoryFn = std::unique_ptr<SimpleOpBase> (*)(unsigned n_inputs, unsigned n_outputs,
                                                            Tensor const *const *inputs,
                                                            OutputDef const *const *outputs, ::Graph &graph);
// Builds an operator; the simple-operator factory is the one the operator wraps, when it wraps one.
using OpFactoryFn = OpPtr (*)(OpIoPtrs const &io, unsigned long long id, SimpleOpFactoryFn simple);

// One registration entry of an operator source file. The engine reads the first four fields; the offsets
// word (name offset in bits 0-15, signature offset in bits 16-31, into the file's text blobs) is read by
// the registration walk only.
struct op_reg_parms {
    OpHookFn hook = nullptr;     // run after registration; may be null
    RecordCtorFn ctor = nullptr; // deserializing constructor; null registers nothing
    RecordDtorFn dtor = nullptr; // runs the object's destructor in place
    size_align_code_t size_align = 0;
    std::uint32_t reserved[3] = {0, 0, 0};
    std::uint32_t name_sig_offsets = 0;
    std::uint32_t reserved_tail = 0;
};

// A cost function as an operator class registers it; the engine only stores it.
struct cost_function_t {
    using Function = float (*)(const void *data, const OpGraph &graph, const Op *op);
    Function func = nullptr;
    const void *data = nullptr;
};
// The cost function of the engine's meta operators: the constant 256.0.
cost_function_t constant_256_cost();

// Enters the record's constructor under signature and runs its hook. The name is not used. Returns 0.
NYRA_EXPORT int make_op_custom(std::string_view name, std::string_view signature, op_reg_parms const &parms,
                               std::string_view package);
NYRA_EXPORT int make_op_custom_internal(std::string_view name, std::string_view signature, op_reg_parms const &parms,
                                        bool from_package, std::string_view package);

// One operator definition handed over by an operator package.
class PackageOpStorageBase {
public:
    // From a registration record.
    NYRA_EXPORT PackageOpStorageBase(std::string_view name, std::string_view signature, op_reg_parms parms);
    // From a simple-operator factory.
    NYRA_EXPORT PackageOpStorageBase(std::string_view name, std::string_view signature, SimpleOpFactoryFn factory,
                                     std::type_info const *type, OpHookFn hook, RecordCtorFn ctor, cost_function_t cost,
                                     unsigned long flags);

    // Registers the definition; 1 when it entered a simple operator in the registered-ops map, else 0.
    int make_op_wrapper() const;

    std::string name;
    std::string_view key; // not owned: the package keeps the text alive while it is loaded
    bool from_reg_record;
    // From a registration record.
    OpHookFn hook = nullptr;
    RecordCtorFn ctor = nullptr;
    RecordDtorFn dtor = nullptr;
    size_align_code_t size_align = 0;
    // From a simple-operator factory (hook and ctor above are shared by both forms).
    SimpleOpFactoryFn factory = nullptr;
    std::type_info const *type = nullptr;
    cost_function_t cost;
    unsigned long flags = 0;
};

// --- op information ---

struct OpInfoRecord {
    cost_function_t cost;
    unsigned long flags = 0;
    bool from_package = false;
    bool second_flag = false; // stored, never read
    OpFactoryFn op_factory = nullptr;
    SimpleOpFactoryFn simple_factory = nullptr;
    std::string_view name;
};
using OpInfoMap = std::map<std::type_index, OpInfoRecord>;

OpInfoMap &get_op_info_map_function();
extern OpInfoMap *op_info_map_inst_p; // set once the map exists
const OpInfoRecord *op_info_map_lookup(std::type_index type);
// An existing entry for the type stays.
void register_op_info(std::type_info const &type, cost_function_t cost, unsigned long flags, OpFactoryFn factory,
                      bool from_package, std::string_view name);
void register_op_info(std::type_info const &type, cost_function_t cost, unsigned long flags, SimpleOpFactoryFn factory,
                      bool from_package, std::string_view name);

// Creating operators is a graph-building feature; this engine only executes. Logs and returns empty.
OpPtr op_factory_generate(OpIoPtrs const &io, unsigned long long id);

// --- name interning ---

namespace opname_hash_ns {
struct opname_hash_functor {
    // h = h * 897 + byte, over the text, modulo 65536.
    static constexpr unsigned get_hash(std::string_view s) {
        std::uint32_t h = 0;
        for (char c : s)
            h = h * 897u + static_cast<unsigned char>(c);
        return h & 0xFFFFu;
    }
};
} // namespace opname_hash_ns

// Texts live in 4096-byte chunks that are never moved, so the views handed out stay valid until clear().
template <typename Hash> class string_registry_two {
public:
    static constexpr unsigned BULKN = 4088; // text bytes of one chunk
    using map_type = std::map<std::string_view, unsigned>;
    using Entry = map_type::value_type; // std::pair<std::string_view const, unsigned>

    static const Entry empty_string_node; // stands for every empty text

    string_registry_two() = default;
    string_registry_two(const string_registry_two &) = delete;
    string_registry_two &operator=(const string_registry_two &) = delete;

    static unsigned get_hash(std::string_view s) { return Hash::get_hash(s); }
    // n bytes of chunk storage; throws std::length_error("string too long") above BULKN.
    char *need_bulk(unsigned n);

    const Entry *map_str(std::string_view s);
    const Entry *map_str(std::string const &s) { return map_str(std::string_view(s)); }
    const Entry *map_str(char const *s) { return map_str(std::string_view(s)); }
    // Never adds: the entry of an interned text, else empty_string_node.
    const Entry *map_str_checked(std::string_view s) const;
    static const Entry *map_empty_str() { return &empty_string_node; }

    static const char *c_str(const Entry *e) { return e->first.data(); }
    static std::string unmap(const Entry *e) { return std::string(e->first); }
    static std::string_view unmap_sv(const Entry *e) { return e->first; }

    std::size_t size() const { return map_.size(); }
    std::size_t chunk_count() const { return chunks_.size(); }
    // Drops every entry and keeps one chunk for reuse; entries handed out before are invalid.
    void clear();

private:
    // A list node is the chunk: its two links, then the text area, zeroed when the chunk is made.
    using ChunkText = std::array<char, BULKN>;

    std::list<ChunkText> chunks_;
    char *current_ = nullptr; // text area of the chunk being filled
    unsigned used_ = 0;
    map_type map_;
};

template <typename Hash>
const typename string_registry_two<Hash>::Entry string_registry_two<Hash>::empty_string_node{std::string_view(""), 0};

using OpnameRegistry = string_registry_two<opname_hash_ns::opname_hash_functor>;
extern template class string_registry_two<opname_hash_ns::opname_hash_functor>;

// An interned text. Two tags are equal exactly when their texts are; tags order by entry address.
class string_tag_t {
public:
    using Entry = OpnameRegistry::Entry;

    string_tag_t() : e_(OpnameRegistry::map_empty_str()) {}
    explicit string_tag_t(const Entry *e) : e_(e) {}

    static OpnameRegistry *globalStringReg;
    // Creates the process-wide registry if needed.
    static OpnameRegistry *get_stringreg_func();

    // Each takes the process-wide interning lock.
    static string_tag_t map_str(std::string_view s);
    static string_tag_t map_str(std::string const &s) { return map_str(std::string_view(s)); }
    static string_tag_t map_str(char const *s) { return map_str(std::string_view(s)); }
    static string_tag_t map_str_checked(std::string_view s);

    const Entry *node() const { return e_; }
    const char *c_str() const { return e_->first.data(); }
    std::string_view sv() const { return e_->first; }
    unsigned hash() const { return e_->second; }

    bool operator==(const string_tag_t &o) const { return e_ == o.e_; }
    bool operator==(std::string_view s) const;
    bool operator==(std::string const &s) const { return *this == std::string_view(s); }
    bool operator==(char const *s) const;

private:
    const Entry *e_;
};

struct StringTagAddressLess {
    bool operator()(const string_tag_t &a, const string_tag_t &b) const { return a.node() < b.node(); }
};

// op, or package "::" op; op is taken as it is when it starts with '$' or already names its package.
string_tag_t make_opname(char const *op, char const *package);

// --- registered operators ---

struct RegisteredOp {
    OpFactoryFn op_factory = nullptr;
    SimpleOpFactoryFn simple_factory = nullptr;
    bool from_package = false;
};
using RegisteredOpsMap = std::multimap<string_tag_t, RegisteredOp, StringTagAddressLess>;

RegisteredOpsMap &get_registered_ops();
// Adds an entry, also for a tag already present; returns the entry's operator factory.
OpFactoryFn register_op(string_tag_t name, OpFactoryFn factory, SimpleOpFactoryFn simple, bool from_package);
// Kept for the package interface; they record nothing.
void register_optype_by_factory(OpFactoryFn factory, string_tag_t name, std::type_info const &type,
                                std::string_view key);
void register_optype_by_factory(SimpleOpFactoryFn factory, string_tag_t name, std::type_info const &type,
                                std::string_view key);

// Removes everything that operator packages registered: registered ops, deserializers, op information,
// package names.
void clear_pkg_ops_in_op_maps();

} // namespace kxn

#endif
