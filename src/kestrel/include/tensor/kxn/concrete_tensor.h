#ifndef KXN_CONCRETE_TENSOR_H
#define KXN_CONCRETE_TENSOR_H

// ConcreteTensor<Tdefs::T>: the final class of every tensor an operator reads or writes (apart from the
// shape-only and scalar tensors). It adds to its layout the element type, the interface kind and the
// memory class, and no fields. Quantized types point to a ScaleOffsetInterface shared through the graph;
// plain types point to their element type's entry of the interface method table, so they carry no
// interface object of their own.
//
// The classes are instantiated once, one file per layout family; other files see declarations only.

#include <cstdint>
#include <memory>
#include <type_traits>

#include "kxn/deleter_with_disable.h"
#include "kxn/interface.h"
#include "kxn/layouts.h"
#include "kxn/tensor_types.h"

namespace kxn {
// Builds a tensor for an operator output on the heap (the memory is freed when construction throws).
template <typename B, typename T>
std::unique_ptr<B> make_tensor_template(const Op *op, const OutputDef &def, GraphCore &g) {
    return std::unique_ptr<B>(new T(op, def, g));
}
} // namespace kxn

template <typename T> class ConcreteTensor final : public LayoutTensor<typename T::layout> {
public:
    using Tdef = T;
    using layout_type = LayoutTensor<typename T::layout>;
    using element_type = typename T::element_type;
    // Plain types have no interface class of their own: their method entry stands in for it.
    using interface_type = std::conditional_t<T::quantized, ScaleOffsetInterface<element_type>, ::Interface>;
    using OwnedPtr = std::unique_ptr<Tensor, kxn::DeleterWithDisable<Tensor>>;

    static constexpr DType dtype = T::dtype;
    static constexpr MemoryClass memclass = T::memclass;
    static constexpr bool quantized = T::quantized;
    static constexpr unsigned Rank = layout_type::Rank;
    static constexpr const char *type_code = T::code;
    static constexpr std::uint32_t info_word = kxn::tensor_info_word(dtype, Rank, memclass);
    static constexpr std::uint32_t format_code = T::format;
    struct traits : layout_type::traits {
        static constexpr DType dtype = T::dtype;
        static constexpr MemoryClass memclass = T::memclass;
    };

    // 1. For an operator output; no storage yet.
    ConcreteTensor(const Op *op, const OutputDef &def, kxn::GraphCore &g) requires(T::layout::from_output_def);
    // 2. The same, with caller storage (not owned; crouton types ignore it).
    ConcreteTensor(const Op *op, const OutputDef &def, kxn::GraphCore &g,
                   element_type *data) requires(T::layout::from_output_def);
    // 3. Restored from the stream.
    explicit ConcreteTensor(kxn::Deserz &d);
    // 4. A copy sharing the source's interface, shapes and storage.
    ConcreteTensor(const ConcreteTensor &src, kxn::Allocator *a, Tensor::clone_mode mode);

    // The registry's factory: built in the reader's pre-reserved arena area when it has room, else as a
    // record of the reader's arena; the owning pointer never deletes it.
    static OwnedPtr deserialize_factory(kxn::Deserz &d);

    static constexpr const char *code_to_type_name() { return T::type_name; }

    // --- virtual operations of the type ---
    kxn::InterfaceRef interface() const override { return {&kxn::ifc_entry(dtype), this->intfc_ptr}; }
    const char *true_name() const override { return T::code; }
    std::uint32_t find_content_hash() const override;
    void *element_addr(unsigned rank, const long *coords, kxn::InterfaceRef *ir) const override {
        if (ir != nullptr) *ir = interface();
        return this->element_addr0(rank, coords);
    }
    DTypeScaleOffset get_dtype_intfc() const override {
        if constexpr (quantized)
            return {dtype, interface_typed()->parms.scale, interface_typed()->parms.offset};
        else
            return {dtype, 1.0f, 0};
    }
    unsigned get_tensor_info() const override { return info_word; }
    unsigned get_tensor_format_code() const override { return format_code; }
    void enum_memory_blocks(kxn::MemBlockEnumerator &e) const override;
    void allocate_func(kxn::Allocator &a, unsigned flags) override;
    int compare_sametype(const Tensor *other) const override;
    int clone_util(kxn::Allocator *a, std::unique_ptr<Tensor> *out, Tensor::tensor_blockinfo *info) const override;

    // --- typed access ---
    const interface_type *interface_typed() const { return static_cast<const interface_type *>(this->intfc_ptr); }
    float interface_scale() const {
        if constexpr (quantized)
            return interface_typed()->parms.scale;
        else
            return 1.0f;
    }
    float interface_scale_recip() const {
        if constexpr (quantized)
            return interface_typed()->parms.scale_recip;
        else
            return 1.0f;
    }
    int interface_offset() const {
        if constexpr (quantized)
            return interface_typed()->parms.offset;
        else
            return 0;
    }
    element_type *element_ptr(unsigned rank, const long *coords) {
        return static_cast<element_type *>(this->element_addr0(rank, coords));
    }
    const element_type *element_ptr(unsigned rank, const long *coords) const {
        return static_cast<const element_type *>(this->element_addr0(rank, coords));
    }

private:
    static constexpr kxn::InterfaceMakerFn interface_maker() {
        if constexpr (quantized)
            return &kxn::make_scale_offset_interface<element_type>;
        else
            return &kxn::make_plain_interface<dtype>;
    }
    static constexpr kxn::InterfaceReaderFn interface_reader() {
        if constexpr (quantized)
            return &kxn::read_scale_offset_interface<element_type>;
        else
            return &kxn::read_plain_interface<dtype>;
    }
};

#define KXN_EXTERN_CONCRETE(T, ...) extern template class ConcreteTensor<Tdefs::T>;
KXN_TENSOR_TYPES(KXN_EXTERN_CONCRETE)
#undef KXN_EXTERN_CONCRETE

#endif
