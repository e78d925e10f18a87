#ifndef KXN_LAYOUTS_H
#define KXN_LAYOUTS_H

// LayoutTensor<L>: everything a tensor of layout L does that does not depend on its element type or
// memory class. Every layout tensor holds, after its virtual table, the interface pointer, a reserved word,
// the Shape pointer, the dynamic-shape pointer (a DynamicShape, or the Shape itself for a static tensor)
// and its storage: the data pointer of a one-block layout or the block table of a crouton layout. Shape,
// interface and block table live in the graph's record arena; the storage belongs to the allocator. The
// concrete types (kxn/concrete_tensor.h) add element type, interface and memory class, and no fields.
//
// Three sets of dims: current (the dynamic shape's: dim, get_dims, addressing, valid sizes, checksum), max
// (the Shape's dims: max_dim, compare) and padded (the Shape's padded dims: storage sizes). Addressing is
// inline and non-virtual (element_addr0, blocktab_at, blocktable_accessor, tile_strides) so that operators
// compute addresses without a virtual call per element.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "kxn/interface.h"
#include "kxn/layout_crouton.h"
#include "kxn/layout_flat.h"
#include "kxn/layout_weights.h"
#include "kxn/shape.h"
#include "kxn/tensor.h"

class Op;

namespace kxn {

class Deserz;
class GraphCore;

// The interface maker of a tensor built for an operator output, and the interface reader of a restored one
// (where is the tensor's interface field, for the fixup code a segment reader may store there).
using InterfaceMakerFn = const ::Interface *(*)(GraphCore &, const OutputDef &);
using InterfaceReaderFn = const ::Interface *(*)(Deserz &, const ::Interface **where);

// A crouton tensor's block table with everything needed to index it: the block counts (B, H/BH, W/BW,
// D/32), their suffix products (N first, then the block-index strides of b, h-block and w-block) and the
// pad offsets.
struct BlocktableAccessor {
    void **table;
    unsigned counts[4];
    unsigned strides[4];
    unsigned pads[4];
};
// What one-block layouts answer instead: they have no table to index.
struct NoBlocktableAccessor {};
struct NoTileStrides {};

namespace layout_detail {
[[noreturn]] void throw_no_reshape();
// Storage sizes must fit the 32-bit size words of the allocator and of the tensor interface.
[[noreturn]] void throw_bad_shape();
} // namespace layout_detail

} // namespace kxn

template <typename L> class LayoutTensor;

namespace kxn::tileExt_priv {
// The tile methods of the rank-4 flat and crouton layouts that have them; tile access defines them.
template <typename L> struct tile_methods_r4flat {
    static unsigned char *tile_read(const LayoutTensor<L> *t, unsigned flags, unsigned char *buf, unsigned b, int h,
                                    int w, int d);
    static void tile_write(LayoutTensor<L> *t, unsigned flags, const unsigned char *tile, unsigned b, int h, int w,
                           int d);
};
template <typename L> struct tile_methods_r4crouton {
    static unsigned char *tile_read(const LayoutTensor<L> *t, unsigned flags, unsigned char *buf, unsigned b, int h,
                                    int w, int d);
    static void tile_write(LayoutTensor<L> *t, unsigned flags, const unsigned char *tile, unsigned b, int h, int w,
                           int d);
};
} // namespace kxn::tileExt_priv

template <typename L> class LayoutTensor : public RankedTensor<L::Rank> {
public:
    using LayoutDef = L;
    static constexpr unsigned Rank = L::Rank;
    static constexpr Ldefs::Family family = L::family;
    static constexpr unsigned element_size = L::elem_bytes;
    static constexpr bool is_chunked = family == Ldefs::Family::Crouton;
    static constexpr bool is_indirect = is_chunked;
    static constexpr bool is_padded = is_chunked;
    static constexpr bool is_singular = family == Ldefs::Family::Singular;
    static constexpr int layout = 0;
    static constexpr int pad = 0;
    struct traits {
        static constexpr unsigned rank = L::Rank;
        static constexpr bool has_padding = is_padded;
        static constexpr bool is_chunked = LayoutTensor::is_chunked;
        static constexpr bool is_indirect = LayoutTensor::is_indirect;
        static constexpr bool is_singular = LayoutTensor::is_singular;
    };
    using storage_type = std::conditional_t<is_indirect, void **, void *>;
    using shape_type = Shape<Rank>;
    using dynshape_type = ShapeInterface<Rank>;

    // For an operator output: interface from maker, an arena shape from the output description's dims
    // (crouton layouts round them up to whole blocks; a crouton tensor also gets a zeroed block table),
    // and an arena dynamic shape, so that every such tensor is dynamic-capable. No storage yet.
    LayoutTensor(const Op *op, const OutputDef &def, kxn::GraphCore &g,
                 kxn::InterfaceMakerFn maker) requires(L::from_output_def);
    // Restores interface, shape, dynamic shape, then the block pointer or block table, in stream order.
    LayoutTensor(kxn::Deserz &d, kxn::InterfaceReaderFn reader);
    // Shares interface, shapes and storage; a crouton copy gets its own block table in the arena of the
    // allocator's graph, filled with the source's blocks.
    LayoutTensor(const LayoutTensor &src, kxn::Allocator *a, Tensor::clone_mode mode);

    static constexpr const char *code_to_type_name() requires requires { L::type_name; }
    { return L::type_name; }

    // --- virtual operations common to the layout ---
    unsigned dim(unsigned i) const override { return dynshape_ptr->dims[i]; }
    std::span<const unsigned> get_dims() const override { return {dynshape_ptr->dims, Rank}; }
    unsigned max_dim(unsigned i) const override { return shape_ptr->dims[i]; }
    std::span<const unsigned> get_max_dims() const override { return {shape_ptr->dims, Rank}; }
    // Dims change only through set_valid_dims.
    int set_dims(const unsigned *) override { return 0; }
    int set_dims(const Tensor &) override { return 0; }
    void set_valid_dims(const unsigned *dims) override;
    DynamicStatus get_dynamic_state() const override { return dynshape_ptr->get_state(); }
    const kxn::ShapeFlags *get_dynamic_shape_obj() const override { return dynshape_ptr; }
    void *raw_data() override;
    void set_raw_data_despite_danger(void *p) override;
    unsigned total_storage_elements() const override { return product(shape_ptr->padded_dims); }
    unsigned total_storage_bytes() const override { return total_storage_elements() * element_size; }
    unsigned valid_storage_elements() const override { return product(dynshape_ptr->dims); }
    unsigned valid_storage_bytes() const override { return valid_storage_elements() * element_size; }
    std::uint64_t get_checksum() const override;
    void *read_tile(unsigned flags, void *buf, unsigned b, int h, int w, int d) const override;
    void write_tile(unsigned flags, const void *tile, unsigned b, int h, int w, int d) override;
    unsigned tile_support_bits() const override { return L::tile_bits; }

    // --- layout members the concrete types build on ---
    int allocate_layout(kxn::Allocator &a, unsigned flags, MemoryClass mc);
    int enum_memory_blocks_layout(kxn::MemBlockEnumerator &e, MemoryClass mc) const;
    std::uint32_t find_content_hash_layout(unsigned long h, bool flag) const;
    // Max dims, then (weight layouts, croutons) padded dims, then the stored bytes.
    int compare_sametype_layout(const LayoutTensor *other) const;

    // The shape a tensor for this output description keeps (interned in the graph's arena).
    static const shape_type *init_shape_p(kxn::GraphCore &g, const OutputDef &def) requires(L::from_output_def);

    // Address of the element at coords (one per dim); the rank argument is not used.
    void *element_addr0(unsigned, const long *c) const {
        if constexpr (family == Ldefs::Family::Flat) {
            return static_cast<char *>(storage) + L::index(dynshape_ptr->dims, c) * element_size;
        } else if constexpr (family == Ldefs::Family::Singular) {
            return storage;
        } else {
            std::uint32_t i[4];
            for (unsigned k = 0; k < 4; ++k)
                i[k] = static_cast<std::uint32_t>(c[k]) + shape_ptr->pad_offsets[k];
            if constexpr (family == Ldefs::Family::Weights) {
                return static_cast<char *>(storage) + L::unit(dynshape_ptr->dims, i) * L::unit_bytes + L::in_unit(i);
            } else {
                const unsigned *P = shape_ptr->padded_dims;
                const std::size_t block =
                    ((std::size_t(i[0]) * (P[1] / L::BH) + i[1] / L::BH) * (P[2] / L::BW) + i[2] / L::BW) *
                        (P[3] / 32) +
                    i[3] / 32;
                return static_cast<char *>(storage[block]) + std::size_t(L::in_block(i[1], i[2], i[3])) * element_size;
            }
        }
    }

    // The block table: for one-block layouts the address of the data-pointer field at every index.
    void *const *blocktab_ptr() const {
        if constexpr (is_indirect)
            return storage;
        else
            return &storage;
    }
    void **blocktab_at(unsigned i) {
        if constexpr (is_indirect)
            return storage + i;
        else
            return &storage;
    }
    void *const *blocktab_at(unsigned i) const {
        if constexpr (is_indirect)
            return storage + i;
        else
            return &storage;
    }
    unsigned blocktab_len() const {
        if constexpr (is_indirect)
            return block_count(*shape_ptr);
        else
            return 1;
    }
    // Elements per block.
    unsigned blocktab_blocksize() const {
        if constexpr (is_indirect)
            return L::block_elems;
        else
            return total_storage_elements();
    }
    unsigned blocktab_blocksize_bytes() const {
        if constexpr (is_indirect)
            return L::block_bytes;
        else
            return total_storage_bytes();
    }
    auto blocktable_accessor() const {
        if constexpr (is_indirect) {
            const unsigned *P = shape_ptr->padded_dims;
            kxn::BlocktableAccessor r{};
            r.table = storage;
            r.counts[0] = P[0];
            r.counts[1] = P[1] / L::BH;
            r.counts[2] = P[2] / L::BW;
            r.counts[3] = P[3] / 32;
            r.strides[3] = r.counts[3];
            r.strides[2] = r.counts[2] * r.strides[3];
            r.strides[1] = r.counts[1] * r.strides[2];
            r.strides[0] = r.counts[0] * r.strides[1];
            for (unsigned k = 0; k < 4; ++k)
                r.pads[k] = shape_ptr->pad_offsets[k];
            return r;
        } else {
            return kxn::NoBlocktableAccessor{};
        }
    }
    // Block-index strides of (b, h-block, w-block, d-block).
    auto tile_strides() const {
        if constexpr (is_indirect) {
            const unsigned *P = shape_ptr->padded_dims;
            const unsigned d = P[3] / 32, w = (P[2] / L::BW) * d, h = (P[1] / L::BH) * w;
            return std::array<unsigned, 4>{h, w, d, 1};
        } else {
            return kxn::NoTileStrides{};
        }
    }

    const unsigned *dims() const { return dynshape_ptr->dims; }
    const unsigned *max_dims() const { return shape_ptr->dims; }
    const ::Interface **interface_ptr_ref() { return &intfc_ptr; }
    storage_type *data_ptr() { return &storage; }
    storage_type const *data_ptr() const { return &storage; }
    LayoutTensor *layout_base() { return this; }
    const LayoutTensor *layout_base() const { return this; }

    // Through the virtual interface() and the element type's parameter accessor; plain types give 1, 1, 0.
    float interface_scale() const { return qparms().scale; }
    float interface_scale_recip() const { return qparms().scale_recip; }
    int interface_offset() const { return qparms().offset; }

    // Re-shaping with reallocation is not supported: each throws "change_pad or shape w/o prepare".
    void change_shape(const std::array<unsigned, Rank> &, kxn::Allocator &) { kxn::layout_detail::throw_no_reshape(); }
    void change_pad(const std::array<unsigned, Rank> &, kxn::Allocator &) { kxn::layout_detail::throw_no_reshape(); }
    void change_shape_pad(const std::array<unsigned, Rank> &, const std::array<unsigned, Rank> &, kxn::Allocator &) {
        kxn::layout_detail::throw_no_reshape();
    }
    void change_shape_arr(const unsigned *, kxn::Allocator &) { kxn::layout_detail::throw_no_reshape(); }
    [[noreturn]] void change_shapepad_impl(kxn::Allocator &, const unsigned *, const unsigned *) {
        kxn::layout_detail::throw_no_reshape();
    }

    // Blocks of a crouton shape: B x H/BH x W/BW x D/32 over the padded dims.
    static unsigned block_count(const shape_type &s) requires(is_indirect) {
        const unsigned *P = s.padded_dims;
        return P[0] * (P[1] / L::BH) * (P[2] / L::BW) * (P[3] / 32);
    }

    // --- fields, in this order ---
    const ::Interface *intfc_ptr;
    std::uint32_t reserved_word = 0;
    const shape_type *shape_ptr;
    const dynshape_type *dynshape_ptr;
    storage_type storage;

private:
    static unsigned product(const unsigned *d) {
        unsigned p = 1;
        for (unsigned k = 0; k < Rank; ++k)
            p *= d[k];
        return p;
    }
    const kxn::QParms &qparms() const;
    // Restore-time checks that keep every in-range coordinate inside the storage.
    void check_restored_shape(const shape_type &s) const;
    // Whether every block that holds an element inside the dims has an address (block-table layouts).
    bool blocks_resolved(const shape_type &s) const;
};

// clang-format off
#define KXN_LAYOUT_LIST(X)                                                                                             \
    X(Flat_8) X(Flat5D_8) X(Flat_16) X(Flat5D_16) X(Flat_32) X(Flat5D_32) X(Flat6D_32) X(Flat_64) X(Crouton_8)         \
        X(Crouton_16) X(Crouton_32) X(Crouton4x1_8) X(Crouton2x2_8) X(WideCrouton_8) X(WideCrouton_32)                 \
            X(WideCrouton2x2_8) X(Weights_8) X(packedWeights_8) X(shuffledWeights_8) X(dwconvWeights_8)                \
                X(Weights_F16) X(packedWeights_F16) X(R4Singular_16)
// clang-format on

#define KXN_EXTERN_LAYOUT(L) extern template class LayoutTensor<Ldefs::L>;
KXN_LAYOUT_LIST(KXN_EXTERN_LAYOUT)
#undef KXN_EXTERN_LAYOUT

#endif
