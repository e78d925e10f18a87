/*
 * Implements ConcreteTensor<T> as a thin layer over its layout class. The layout does the storage
 * work, while this layer adds what the type fixes: the interface maker or reader, the dtype and
 * the memory class. Hashing and comparing follow the same split, with dtype and quantization
 * handled here before the layout's part runs. Cloning copies through the layout's clone
 * constructor and can also report where the tensor's fields and blocks lie.
 */
#ifndef KXN_SRC_TENSOR_CONCRETE_IMPL_H
#define KXN_SRC_TENSOR_CONCRETE_IMPL_H

// The out-of-line members of ConcreteTensor<T>, included only by the files that instantiate the types.

#include "kxn/arena_place.h"
#include "kxn/concrete_tensor.h"

template <typename T>
ConcreteTensor<T>::ConcreteTensor(const Op *op, const OutputDef &def,
                                  kxn::GraphCore &g) requires(T::layout::from_output_def)
    : layout_type(op, def, g, interface_maker()) {}

template <typename T>
ConcreteTensor<T>::ConcreteTensor(const Op *op, const OutputDef &def, kxn::GraphCore &g,
                                  element_type *data) requires(T::layout::from_output_def)
    : layout_type(op, def, g, interface_maker()) {
    // An indirect layout's storage is a table of block pointers, so a single data pointer cannot
    // stand in for it and is ignored.
    if constexpr (!layout_type::is_indirect)
        this->storage = data;
    else
        (void)data;
}

template <typename T> ConcreteTensor<T>::ConcreteTensor(kxn::Deserz &d) : layout_type(d, interface_reader()) {}

template <typename T>
ConcreteTensor<T>::ConcreteTensor(const ConcreteTensor &src, kxn::Allocator *a, Tensor::clone_mode mode)
    : layout_type(src, a, mode) {}

template <typename T> typename ConcreteTensor<T>::OwnedPtr ConcreteTensor<T>::deserialize_factory(kxn::Deserz &d) {
    return kxn::tensor_deser_factory<ConcreteTensor>(d);
}

template <typename T> std::uint32_t ConcreteTensor<T>::find_content_hash() const {
    const auto d = static_cast<std::uint32_t>(dtype);
    // The seed mixes in the dtype alone: code 1 gives 0x107301 ^ 1 = 0x107300. Types whose entry
    // has no hash function go on with just that.
    std::uint32_t h = (d * 0x107301u) ^ d;
    const kxn::IfcMethodEntry &e = kxn::ifc_entry(dtype);
    if (e.hash != nullptr) h ^= e.hash(this->intfc_ptr);
    return this->find_content_hash_layout(h, false);
}

template <typename T> void ConcreteTensor<T>::enum_memory_blocks(kxn::MemBlockEnumerator &e) const {
    this->enum_memory_blocks_layout(e, memclass);
}

template <typename T> void ConcreteTensor<T>::allocate_func(kxn::Allocator &a, unsigned flags) {
    this->allocate_layout(a, flags, memclass);
}

template <typename T> int ConcreteTensor<T>::compare_sametype(const Tensor *other) const {
    // The cast is unchecked, so the caller must pass a tensor of this very type. Offset decides
    // first, then scale, then the layout's shape and contents.
    const auto *o = static_cast<const ConcreteTensor *>(other);
    if constexpr (quantized) {
        const kxn::QParms &a = interface_typed()->parms, &b = o->interface_typed()->parms;
        if (a.offset != b.offset) return a.offset < b.offset ? -1 : 1;
        // Unequal or unordered (a NaN) scales: -1 only when the other is plainly greater.
        if (!(a.scale == b.scale)) return a.scale < b.scale ? -1 : 1;
    }
    return this->compare_sametype_layout(o);
}

// Either output may be null: out asks for a copy, info for a description, and both can be served
// in one call.
template <typename T>
int ConcreteTensor<T>::clone_util(kxn::Allocator *a, std::unique_ptr<Tensor> *out,
                                  Tensor::tensor_blockinfo *info) const {
    std::unique_ptr<ConcreteTensor> copy;
    if (out != nullptr) copy.reset(new ConcreteTensor(*this, a, Tensor::clone_mode{}));
    if (info != nullptr) {
        // The reported field addresses lie in the copy when one is made. They stay valid after the
        // hand-over below, because release moves ownership and not the object.
        const ConcreteTensor &fields = copy ? *copy : *this;
        info->blocks = this->blocktab_ptr();
        info->shape_field = const_cast<void *>(static_cast<const void *>(&fields.shape_ptr));
        info->interface_field = const_cast<void *>(static_cast<const void *>(&fields.intfc_ptr));
        info->n_blocks = this->blocktab_len();
        info->block_bytes = this->blocktab_blocksize_bytes();
        info->dtype = dtype;
        info->mem_class = static_cast<std::uint32_t>(memclass);
        info->chunked = layout_type::is_chunked ? 1 : 0;
        info->indirect = layout_type::is_indirect ? 1 : 0;
    }
    // Replaced last: *out may hold this tensor itself.
    if (out != nullptr) out->reset(copy.release());
    return 0;
}

#endif
