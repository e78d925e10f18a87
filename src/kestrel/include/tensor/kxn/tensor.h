#ifndef KXN_TENSOR_H
#define KXN_TENSOR_H

// The abstract tensor. Operators, the graph runtime and the kernels reach every tensor through these 32
// virtual operations (33 slots: the destructor takes two); each tensor class implements them in exactly this
// slot order, so the order of the declarations below is part of the interface. Tensors own nothing: storage belongs to
// the graph's allocator, block tables, shapes and interfaces to the graph's record arena.

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

#include "kxn/allocator.h"
#include "kxn/deleter_with_disable.h"
#include "kxn/dtype.h"
#include "kxn/shape.h"

class Op;
class Interface;
class Tensor;

namespace kxn {

class Deserz;
class GraphCore;
struct IfcMethodEntry;

// What a tensor reports of its storage, once per tensor: the memory class, the address of its block
// table (for a flat tensor, of its data-pointer field) and the number of blocks. The caller of
// enum_memory_blocks (or of an operator's enumerate_blocks, which passes it on) implements it.
class MemBlockEnumerator {
public:
    virtual ~MemBlockEnumerator() = default;
    virtual int report_blocks(const ::Tensor &t, MemoryClass mc, void *const *blocks, unsigned n) = 0;
};

// The element type's entry in the interface method table and the interface object; for tensors without
// an interface object of their own, the entry stands in for it (both parts are the entry).
struct InterfaceRef {
    const IfcMethodEntry *entry = nullptr;
    const ::Interface *obj = nullptr;
};

// A set of memory blocks, kept only for the members that answer one; it is always empty here.
namespace minObj {
struct hashset {
    std::uint32_t count = 0;
    std::uint32_t mask = 0xFFFFFFFFu;
    std::uint32_t words[5] = {};
};
} // namespace minObj

// Runs the checksum's byte step over n bytes: for each byte, two steps of a 64-bit shift register with
// taps at bits 0, 1, 3 and 4, then the byte XORed in.
std::uint64_t checksum_bytes(std::uint64_t state, const unsigned char *bytes, unsigned n);

} // namespace kxn

// Element type and quantization of a tensor; unquantized tensors report scale 1.0 and offset 0.
struct DTypeScaleOffset {
    DType dtype;
    float scale;
    std::int32_t offset;
};

// One operator output, from which a tensor and its interface are built. Dims at and above rank are 0.
struct OutputDef {
    unsigned rank;
    DType dtype;
    unsigned dims[8];
    std::int32_t offset;
    float scale;
};

class Tensor {
public:
    // Passed to the copy constructors of the clone path; no copy constructor consults it.
    enum class clone_mode : int {};

    // What clone_util reports of the storage it shares.
    struct tensor_blockinfo {
        void *const *blocks;   // block table of the source; for a flat tensor its data-pointer field
        void *shape_field;     // of the copy, or of the tensor itself when none was made
        void *interface_field; // of the same object
        std::uint32_t n_blocks;
        std::uint32_t block_bytes;
        DType dtype;
        std::uint32_t mem_class;
        std::uint8_t chunked;  // 1 for blocked (crouton) layouts, 0 for flat ones
        std::uint8_t indirect; // the same
    };

    Tensor() = default;
    Tensor(const Tensor &) = default;
    Tensor &operator=(const Tensor &) = delete;

    // --- the virtual operations, in slot order ---
    virtual kxn::InterfaceRef interface() const = 0;
    // The tensor type code ("fB", "s4", "nf"); a class without one answers its run-time type name.
    virtual const char *true_name() const;
    virtual ~Tensor() = default;
    virtual unsigned rank() const = 0;
    virtual unsigned dim(unsigned i) const = 0;
    virtual std::span<const unsigned> get_dims() const = 0;
    virtual unsigned max_dim(unsigned i) const = 0;
    virtual std::span<const unsigned> get_max_dims() const = 0;
    virtual std::uint32_t find_content_hash() const;
    // Address of the element at coords (outermost first); ir, when not null, receives interface().
    virtual void *element_addr(unsigned rank, const long *coords, kxn::InterfaceRef *ir) const = 0;
    virtual DTypeScaleOffset get_dtype_intfc() const = 0;
    virtual unsigned get_tensor_info() const;
    virtual unsigned get_tensor_format_code() const;
    virtual int set_dims(const unsigned *dims) = 0;
    virtual int set_dims(const Tensor &other) = 0;
    virtual void set_valid_dims(const unsigned *dims) = 0;
    virtual DynamicStatus get_dynamic_state() const = 0;
    virtual const kxn::ShapeFlags *get_dynamic_shape_obj() const = 0;
    virtual void *raw_data() = 0;
    virtual void set_raw_data_despite_danger(void *p);
    virtual unsigned total_storage_elements() const = 0;
    virtual unsigned total_storage_bytes() const = 0;
    virtual unsigned valid_storage_elements() const = 0;
    virtual unsigned valid_storage_bytes() const = 0;
    virtual void enum_memory_blocks(kxn::MemBlockEnumerator &e) const = 0;
    virtual std::uint64_t get_checksum() const;
    virtual void *read_tile(unsigned flags, void *buf, unsigned b, int h, int w, int d) const;
    virtual void write_tile(unsigned flags, const void *tile, unsigned b, int h, int w, int d);
    virtual unsigned tile_support_bits() const;
    virtual void allocate_func(kxn::Allocator &a, unsigned flags) = 0;
    virtual int compare_sametype(const Tensor *other) const = 0;
    virtual int clone_util(kxn::Allocator *a, std::unique_ptr<Tensor> *out, tensor_blockinfo *info) const = 0;

    // --- non-virtual members ---
    OutputDef gen_output_def() const;

    // One encoded block reference, resolved by the reader's runtime allocator; null for a null reference.
    // With span, the span bytes from the referenced byte on must lie inside the pool. A reference that does
    // not resolve gives null and sets the reader's pending error.
    static void *deserialize_block_pointer(kxn::Deserz &d) { return deserialize_block_pointer(d, 1); }
    static void *deserialize_block_pointer(kxn::Deserz &d, std::uint64_t span);
    // A block table record; *out receives the table (or a fixup code in a segment reader). Without class
    // index the stream carries n entries. With it the stream gives the count, and n is the number of
    // entries the caller will address: a table (or a linked part of one) shorter than n fails the
    // restore. Every block must have block_bytes bytes inside its pool.
    static void deserialize_blocktable_generic(kxn::Deserz &d, void ***out, unsigned n, std::uint64_t block_bytes = 1);

    // Hash parts of the content hash; they add nothing, and the layouts' hash leaves them out.
    static unsigned long build_hash(unsigned long seed, const unsigned *words, unsigned n);
    static unsigned long content_hash_data(const void *data, unsigned bytes, bool flag);
    static unsigned long content_hash_data_indirect(unsigned long seed, void **blocks, unsigned n, unsigned block_bytes,
                                                    bool flag);

    // Members without effect.
    void get_memory_blocks(kxn::minObj::hashset &set, int which) const;
    kxn::minObj::hashset get_memory_blocks(int which) const;
    std::unique_ptr<Tensor> persistent_clone(kxn::Allocator *a, bool flag) const;
    std::unique_ptr<Tensor> shallow_clone_Op(kxn::Allocator *a) const;
    std::unique_ptr<Tensor> reallocate_clone(kxn::Allocator *a, bool flag) const;
    void persistent_decref(kxn::Allocator *a, bool flag) const;
};

// Rank-N tensors: the base of the layouts and of the shape-only tensors.
template <unsigned N> class RankedTensor : public Tensor {
public:
    static constexpr unsigned Rank = N;
    unsigned rank() const override { return N; }
};

// Thrown by a FakeTensor operation that the derived class does not support.
class FakeTensor_badmethod : public std::runtime_error {
public:
    explicit FakeTensor_badmethod(const char *method) : std::runtime_error(method) {}
};

// A base for tensor classes that implement only part of the interface: every operation the derived class
// does not override answers harmlessly, logs "FakeTensor bad method call" or throws FakeTensor_badmethod.
class FakeTensor : public Tensor {
public:
    FakeTensor() = default;
    explicit FakeTensor(kxn::Deserz &) {}

    kxn::InterfaceRef interface() const override;
    unsigned rank() const override { return 0; }
    unsigned dim(unsigned) const override { return 0; }
    std::span<const unsigned> get_dims() const override { return {}; }
    unsigned max_dim(unsigned) const override { return 0; }
    std::span<const unsigned> get_max_dims() const override { return {}; }
    void *element_addr(unsigned rank, const long *coords, kxn::InterfaceRef *ir) const override;
    DTypeScaleOffset get_dtype_intfc() const override { return {static_cast<DType>(254), 1.0f, 0}; }
    int set_dims(const unsigned *) override { return 0; }
    int set_dims(const Tensor &) override { return 0; }
    const kxn::ShapeFlags *get_dynamic_shape_obj() const override;
    void *raw_data() override;
    unsigned total_storage_elements() const override;
    unsigned total_storage_bytes() const override;
    unsigned valid_storage_elements() const override;
    unsigned valid_storage_bytes() const override;
    void enum_memory_blocks(kxn::MemBlockEnumerator &) const override {}
    void allocate_func(kxn::Allocator &, unsigned) override;
    int compare_sametype(const Tensor *) const override;
    int clone_util(kxn::Allocator *, std::unique_ptr<Tensor> *, tensor_blockinfo *) const override;
};

// "CODE_TO_TENSORTYPE:" followed by the type code, a blank and the class name; tensor classes give theirs
// as a static member.
template <typename T> constexpr const char *code_to_type_name() {
    return T::code_to_type_name();
}
template <> constexpr const char *code_to_type_name<Tensor>() {
    return "CODE_TO_TENSORTYPE:t Tensor";
}

namespace kxn {

// The text the tensor factories print for the operator in their lookup-failure messages.
const char *get_op_true_name(const Op *op);
std::unique_ptr<Tensor> tensor_generator_scalar(const Op *op, const OutputDef &def, const void *value, unsigned bytes);
bool tensor_wide_crouton_disabled(const GraphCore &g);
bool tensor_tall_crouton_disabled(const GraphCore &g);

// t as a T when it is one, else null: what dynamic_cast answers. No class derives from a final tensor class,
// so the object is a T exactly when its own class is T, which one comparison of the class's identity settles
// (dynamic_cast walks the class hierarchy instead, at each of the operand checks every execution makes).
template <typename T, typename B> T *tensor_cast(B *t) {
    using Plain = std::remove_cv_t<T>;
    if constexpr (std::is_final_v<Plain> && std::is_polymorphic_v<B> && std::is_base_of_v<std::remove_cv_t<B>, Plain>) {
        if (t == nullptr || typeid(*t) != typeid(Plain)) return nullptr;
        return static_cast<T *>(t);
    } else {
        return dynamic_cast<T *>(t);
    }
}

namespace tileExt_priv {
// The answers of a tensor without tile support: a line on stderr, then std::runtime_error("error").
[[noreturn]] unsigned char *unsupported_read(const Tensor *t, unsigned flags, unsigned char *buf);
[[noreturn]] void unsupported_write(Tensor *t);
} // namespace tileExt_priv

} // namespace kxn

#endif
