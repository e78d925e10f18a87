/*
 * Implements the tensor interface for contents small enough to live in the tensor object itself.
 * The contents arrive through a constructor: from an output definition or a value, from stream
 * words on restore, or from another tensor on cloning. After that the size setters change nothing
 * and answer 1, while the storage queries answer 0 and no memory blocks are reported. Interface
 * references point into the shared method table, and clones copy the contents, so changing a copy
 * leaves its source alone.
 */
#ifndef KXN_SHAPE_TENSOR_H
#define KXN_SHAPE_TENSOR_H

// Two tensor families without element storage. TensorShape<N> holds only N dims: the input or output of
// operators that deal in shapes. TensorSclrDT<D> holds one value inline (a float or a 32-bit integer).
// Both answer the whole tensor interface with fixed, cheap results.

#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

#include "kxn/deserz.h"
#include "kxn/interface.h"
#include "kxn/tensor.h"

namespace kxn {
// The dynamic-shape object of tensors that have none: static, all zero, never dynamic.
const ShapeFlags *no_dynamic_shape();
} // namespace kxn

template <unsigned N> class TensorShape : public RankedTensor<N> {
    // The upper limit matches the five-entry name tables below, which are indexed with N - 1. It
    // also keeps the constructor's reads inside the eight dims of an OutputDef.
    static_assert(N >= 1 && N <= 5, "shape tensors of rank 1 to 5");

public:
    // The definition's own rank is not consulted: N dims are taken, and dims at or above that rank
    // arrive as 0.
    TensorShape(const Op *, const OutputDef &def, kxn::GraphCore &) {
        for (unsigned i = 0; i < N; ++i)
            shape_dims[i] = def.dims[i];
    }
    // The record is the N dims.
    explicit TensorShape(kxn::Deserz &d) {
        // Takes one stream word per dim, in index order, so a rank 4 tensor consumes exactly four
        // words. Reading more or fewer would shift whatever follows in the stream.
        for (unsigned i = 0; i < N; ++i)
            shape_dims[i] = d.next_word();
    }
    // The clone_mode tag separates this from the ordinary copy constructor. The allocator goes
    // unused because there is no storage to obtain.
    TensorShape(const TensorShape &src, kxn::Allocator *, Tensor::clone_mode) : RankedTensor<N>(src) {
        for (unsigned i = 0; i < N; ++i)
            shape_dims[i] = src.shape_dims[i];
    }

    static constexpr const char *code_to_type_name() {
        constexpr const char *names[5] = {
            "CODE_TO_TENSORTYPE:s1 TensorShape<1>", "CODE_TO_TENSORTYPE:s2 TensorShape<2>",
            "CODE_TO_TENSORTYPE:s3 TensorShape<3>", "CODE_TO_TENSORTYPE:s4 TensorShape<4>",
            "CODE_TO_TENSORTYPE:s5 TensorShape<5>"};
        return names[N - 1];
    }

    kxn::InterfaceRef interface() const override { return unknown_ref(); }
    const char *true_name() const override {
        constexpr const char *codes[5] = {"s1", "s2", "s3", "s4", "s5"};
        return codes[N - 1];
    }
    // Rank 1 ignores the index and answers its single dim for any i. Higher ranks do not check it,
    // so i must be below N.
    unsigned dim(unsigned i) const override { return N == 1 ? shape_dims[0] : shape_dims[i]; }
    // The span points into this object and is valid only as long as the tensor lives.
    std::span<const unsigned> get_dims() const override { return {shape_dims, N}; }
    unsigned max_dim(unsigned i) const override { return dim(i); }
    std::span<const unsigned> get_max_dims() const override { return get_dims(); }
    // The same constant for every rank and all dims, so equal hashes do not mean equal shapes;
    // compare_sametype tells them apart.
    std::uint32_t find_content_hash() const override { return 0x113014u; }
    // There are no elements to address, so the result is null even though ir is still filled in.
    void *element_addr(unsigned, const long *, kxn::InterfaceRef *ir) const override {
        if (ir != nullptr) *ir = unknown_ref();
        return nullptr;
    }
    DTypeScaleOffset get_dtype_intfc() const override { return {DType::UNKNOWN, 1.0f, 0}; }
    unsigned get_tensor_info() const override { return 0x20000000u; }
    // The rank sits from bit 8 upward: rank 4 gives 0x20000000 | 0x400 = 0x20000400.
    unsigned get_tensor_format_code() const override { return 0x20000000u | N << 8; }
    int set_dims(const unsigned *) override { return 1; }
    int set_dims(const Tensor &) override { return 1; }
    void set_valid_dims(const unsigned *) override {}
    DynamicStatus get_dynamic_state() const override { return DynamicStatus::Full; }
    const kxn::ShapeFlags *get_dynamic_shape_obj() const override { return kxn::no_dynamic_shape(); }
    void *raw_data() override { return nullptr; }
    unsigned total_storage_elements() const override { return 0; }
    unsigned total_storage_bytes() const override { return 0; }
    unsigned valid_storage_elements() const override { return 0; }
    unsigned valid_storage_bytes() const override { return 0; }
    void enum_memory_blocks(kxn::MemBlockEnumerator &) const override {}
    void allocate_func(kxn::Allocator &, unsigned) override {}
    // The first nonzero difference of dims, with 32-bit wrap-around.
    int compare_sametype(const Tensor *other) const override {
        // The cast is unchecked, so other must be non-null and of this same class and rank.
        const auto *o = static_cast<const TensorShape *>(other);
        for (unsigned i = 0; i < N; ++i) {
            // Dims 3 and 5 give -2, since the unsigned difference is reinterpreted as signed. The
            // sign follows the order of the dims while they differ by less than 2^31.
            const auto diff = static_cast<std::int32_t>(shape_dims[i] - o->shape_dims[i]);
            if (diff != 0) return diff;
        }
        return 0;
    }
    // Either output may be null to skip that part. A tensor already held by out is destroyed by
    // the reset, and info comes back all zero, its field pointers included.
    int clone_util(kxn::Allocator *a, std::unique_ptr<Tensor> *out, Tensor::tensor_blockinfo *info) const override {
        if (out != nullptr) out->reset(new TensorShape(*this, a, Tensor::clone_mode{}));
        if (info != nullptr) *info = {};
        return 0;
    }

    const unsigned *dims() const { return shape_dims; }
    const unsigned *max_dims() const { return shape_dims; }

    unsigned shape_dims[N];

private:
    static kxn::InterfaceRef unknown_ref() { return {&kxn::ifc_method_table[0], &kxn::ifc_method_table[0]}; }
};

namespace kxn::scalar_detail {
// Declared without a definition, so a scalar tensor of a type that has no specialization fails to
// compile.
template <DType D> struct ScalarTraits;
template <> struct ScalarTraits<DType::Float32> {
    using value_type = float;
    static constexpr const char *code = "nf";
    static constexpr const char *type_name = "CODE_TO_TENSORTYPE:nf TensorScalar<float>";
    static constexpr std::uint32_t content_hash = 0xF8A5CC00u;
};
template <> struct ScalarTraits<DType::Int32> {
    using value_type = int;
    static constexpr const char *code = "ni";
    static constexpr const char *type_name = "CODE_TO_TENSORTYPE:ni TensorScalar<NN_INT32_T>";
    static constexpr std::uint32_t content_hash = 0x76CF3F00u;
};
// Named only: no Int64 scalar tensor is ever made.
template <> struct ScalarTraits<DType::Int64> {
    using value_type = long long;
    static constexpr const char *code = "nl";
    static constexpr const char *type_name = "CODE_TO_TENSORTYPE:nl TensorScalar<NN_INT64_T>";
    static constexpr std::uint32_t content_hash = 0;
};
} // namespace kxn::scalar_detail

template <DType D> class TensorSclrDT : public Tensor {
    using traits = kxn::scalar_detail::ScalarTraits<D>;

public:
    using value_type = typename traits::value_type;
    using interface_type = PlainInterface<value_type>;

    TensorSclrDT(const Op *, value_type v) : value(v) {}
    // The interface reads nothing; the record is one word, the value.
    explicit TensorSclrDT(kxn::Deserz &d) : intfc(d), value(from_word(d.next_word())) {}
    TensorSclrDT(const TensorSclrDT &src, kxn::Allocator *, Tensor::clone_mode)
        : Tensor(src), intfc(src.intfc), value(src.value) {}

    static constexpr const char *code_to_type_name() { return traits::type_name; }

    kxn::InterfaceRef interface() const override { return own_ref(); }
    const char *true_name() const override { return traits::code; }
    unsigned rank() const override { return 0; }
    // Any index answers 1 although the rank is 0 and get_dims is empty, so a product over dims
    // still comes to one element.
    unsigned dim(unsigned) const override { return 1; }
    std::span<const unsigned> get_dims() const override { return {}; }
    unsigned max_dim(unsigned) const override { return 1; }
    std::span<const unsigned> get_max_dims() const override { return {}; }
    // The value does not enter it.
    std::uint32_t find_content_hash() const override { return traits::content_hash; }
    // Coordinates are ignored because there is one element. The pointer leads into this object,
    // and writing through it changes the tensor's value.
    void *element_addr(unsigned, const long *, kxn::InterfaceRef *ir) const override {
        if (ir != nullptr) *ir = own_ref();
        return const_cast<value_type *>(&value);
    }
    DTypeScaleOffset get_dtype_intfc() const override { return {D, 1.0f, 0}; }
    unsigned get_tensor_info() const override { return 0x30000000u; }
    unsigned get_tensor_format_code() const override {
        // The element size enters as its base-2 logarithm, from bit 6 upward: 4 bytes give 2,
        // which adds 0x80 to the type code.
        return 0x30000000u | static_cast<unsigned>(D) |
               static_cast<unsigned>(std::countr_zero(sizeof(value_type))) << 6;
    }
    int set_dims(const unsigned *) override { return 1; }
    int set_dims(const Tensor &) override { return 1; }
    void set_valid_dims(const unsigned *) override {}
    DynamicStatus get_dynamic_state() const override { return DynamicStatus::Full; }
    const kxn::ShapeFlags *get_dynamic_shape_obj() const override { return kxn::no_dynamic_shape(); }
    void *raw_data() override { return &value; }
    const void *raw_data() const { return &value; }
    // The size queries answer 0 even though raw_data is not null, because the value belongs to the
    // object and not to allocated storage. The number of bytes behind raw_data cannot be taken
    // from them.
    unsigned total_storage_elements() const override { return 0; }
    unsigned total_storage_bytes() const override { return 0; }
    unsigned valid_storage_elements() const override { return 0; }
    unsigned valid_storage_bytes() const override { return 0; }
    void enum_memory_blocks(kxn::MemBlockEnumerator &) const override {}
    void allocate_func(kxn::Allocator &, unsigned) override {}
    // -1, 0 or 1; for floats, anything not less and not equal (a NaN) gives 1.
    int compare_sametype(const Tensor *other) const override {
        const value_type o = static_cast<const TensorSclrDT *>(other)->value;
        // Comparing instead of subtracting avoids overflow for integers far apart. With a NaN on
        // either side both orders give 1, so swapping the operands does not flip the sign.
        if (value < o) return -1;
        return value == o ? 0 : 1;
    }
    int clone_util(kxn::Allocator *a, std::unique_ptr<Tensor> *out, Tensor::tensor_blockinfo *info) const override {
        if (out != nullptr) out->reset(new TensorSclrDT(*this, a, Tensor::clone_mode{}));
        if (info != nullptr) {
            *info = {};
            // The type is the one field set; the block pointer stays null and the count 0, which
            // says that the copy shares no storage.
            info->dtype = D;
        }
        return 0;
    }

    float interface_scale() const { return 1.0f; }
    float interface_scale_recip() const { return 1.0f; }
    int interface_offset() const { return 0; }

    // Declared before value because members initialize in declaration order: the restoring
    // constructor hands the reader to the interface first, then takes the value's word.
    interface_type intfc;
    value_type value;

private:
    // A float takes the word's bit pattern, so 0x3F800000 becomes 1.0. An integer goes through a
    // signed 32-bit type, so 0xFFFFFFFF becomes -1 and would stay -1 in a wider value type.
    static value_type from_word(std::uint32_t w) {
        if constexpr (std::is_same_v<value_type, float>)
            return std::bit_cast<float>(w);
        else
            return static_cast<value_type>(static_cast<std::int32_t>(w));
    }
    // Both parts name the table entry for D, not the intfc member.
    static kxn::InterfaceRef own_ref() { return {&kxn::ifc_entry(D), &kxn::ifc_entry(D)}; }
};

// These declarations keep including files from instantiating the classes themselves; each needs a
// matching explicit instantiation in one source file.
extern template class TensorShape<1>;
extern template class TensorShape<2>;
extern template class TensorShape<3>;
extern template class TensorShape<4>;
extern template class TensorShape<5>;
extern template class TensorSclrDT<DType::Float32>;
extern template class TensorSclrDT<DType::Int32>;

#endif
