#ifndef KXN_SRC_TENSOR_LAYOUT_IMPL_H
#define KXN_SRC_TENSOR_LAYOUT_IMPL_H

// The out-of-line members of LayoutTensor<L>. Only the files that instantiate the layouts include this
// (one per layout family), so that the rest of the engine compiles against declarations alone.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "kxn/crate.h"
#include "kxn/deserz.h"
#include "kxn/graph_core.h"
#include "kxn/layouts.h"

namespace kxn::layout_detail {

// A zeroed block table of n entries in the arena (null for n == 0); the arena never destroys it.
void **new_block_table(Crate &c, unsigned n);
Crate &crate_of(GraphCore &g);

// A pointer that a segment reader stored in place of an object of an earlier segment: the fixup code,
// a 32-bit value sign-extended into the pointer. Such a shape cannot be looked at until the graph has
// patched the codes.
inline bool is_fixup_code(const Deserz &d, const void *p) {
    const auto v = reinterpret_cast<std::intptr_t>(p);
    return d.fixups_enabled && v == static_cast<std::intptr_t>(static_cast<std::int32_t>(v));
}

constexpr std::uint64_t kMaxStorageBytes = 0xFFFFFFFFull;

template <unsigned B> struct UintOf;
template <> struct UintOf<1> { using type = std::uint8_t; };
template <> struct UintOf<2> { using type = std::uint16_t; };
template <> struct UintOf<4> { using type = std::uint32_t; };
template <> struct UintOf<8> { using type = std::uint64_t; };

template <typename U> U load(const void *p) {
    U v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The checksum's byte step (that of kxn::checksum_bytes), fed the bytes of v least significant first.
inline std::uint64_t lfs(std::uint64_t h) {
    return (h >> 1) | (static_cast<std::uint64_t>(__builtin_parityll(h & 0x1Bu)) << 63);
}
template <typename U> std::uint64_t checksum_feed(std::uint64_t h, U v) {
    for (unsigned k = 0; k < sizeof(U); ++k)
        h = lfs(lfs(h)) ^ ((static_cast<std::uint64_t>(v) >> (8 * k)) & 0xFFu);
    return h;
}

// memcmp of two storage blocks; a block that is not there orders before one that is, and the same block
// is equal to itself without reading it.
inline int compare_bytes(const void *a, const void *b, std::size_t n) {
    if (a == b || n == 0) return 0;
    if (a == nullptr || b == nullptr) return a != nullptr ? 1 : -1;
    return std::memcmp(a, b, n);
}

} // namespace kxn::layout_detail

// --- construction ---

template <typename L>
LayoutTensor<L>::LayoutTensor(const Op *, const OutputDef &def, kxn::GraphCore &g,
                              kxn::InterfaceMakerFn maker) requires(L::from_output_def)
    : intfc_ptr(nullptr), reserved_word(0), shape_ptr(nullptr), dynshape_ptr(nullptr), storage(nullptr) {
    if constexpr (is_singular) {
        for (unsigned k = 0; k < 4; ++k)
            if (def.dims[k] != 1) throw std::runtime_error("singular tensor with shape not 1's");
    }
    intfc_ptr = maker(g, def);
    shape_ptr = init_shape_p(g, def);
    DynamicShape<Rank> dyn;
    for (unsigned k = 0; k < Rank; ++k)
        dyn.dims[k] = shape_ptr->dims[k];
    dynshape_ptr = DynamicShape<Rank>::crated_shape(g, dyn);
    if constexpr (is_indirect)
        storage = kxn::layout_detail::new_block_table(kxn::layout_detail::crate_of(g), block_count(*shape_ptr));
}

template <typename L>
const typename LayoutTensor<L>::shape_type *
LayoutTensor<L>::init_shape_p(kxn::GraphCore &g, const OutputDef &def) requires(L::from_output_def) {
    shape_type s;
    std::uint64_t bytes = element_size;
    for (unsigned k = 0; k < Rank; ++k) {
        std::uint64_t padded = def.dims[k];
        if constexpr (is_indirect) padded = (padded + L::round[k] - 1) / L::round[k] * L::round[k];
        bytes *= padded;
        if (bytes > kxn::layout_detail::kMaxStorageBytes) kxn::layout_detail::throw_bad_shape();
        s.dims[k] = def.dims[k];
        s.padded_dims[k] = static_cast<unsigned>(padded);
    }
    return shape_type::canonical_shape(g, s);
}

template <typename L> LayoutTensor<L>::LayoutTensor(kxn::Deserz &d, kxn::InterfaceReaderFn reader) {
    // The interface, shape and dynamic-shape readers may store fixup codes into these fields, so each is
    // read into its final place, in field order.
    intfc_ptr = reader(d, &intfc_ptr);
    reserved_word = 0;
    shape_ptr = shape_type::deserialize(d, &shape_ptr);
    dynshape_ptr = DynamicShape<Rank>::deserialize(d, &dynshape_ptr, shape_ptr);
    const bool known = !kxn::layout_detail::is_fixup_code(d, shape_ptr);
    if (known) check_restored_shape(*shape_ptr);
    if constexpr (is_indirect) {
        storage = nullptr;
        // The table must hold every block the shape addresses. A shape still owed by an earlier segment
        // gives no count: only the stream's own count (class index) can then size the table.
        unsigned n = 1;
        if (known)
            n = block_count(*shape_ptr);
        else if (!d.class_index_present)
            throw std::runtime_error("object failed to resolve");
        Tensor::deserialize_blocktable_generic(d, &storage, n, L::block_bytes);
        // Execution binds no block table, so every block an element lies in must be resolved now, for the
        // graph's own inputs and outputs as for any other tensor.
        if constexpr (family == Ldefs::Family::Crouton)
            if (known && !d.fixups_enabled && !blocks_resolved(*shape_ptr))
                d.set_pending_error("tensor without storage");
    } else {
        storage = Tensor::deserialize_block_pointer(d, known ? total_storage_bytes() : 1u);
        // Operators read and write a tensor's elements through its storage: one that nothing binds later
        // must have it (or hold no bytes), else the restore fails before anything can run.
        if (storage == nullptr && known && !d.storage_bound_later && total_storage_bytes() != 0)
            d.set_pending_error("tensor without storage");
    }
}

template <typename L> bool LayoutTensor<L>::blocks_resolved(const shape_type &s) const {
    if constexpr (family != Ldefs::Family::Crouton) {
        return true;
    } else {
        const unsigned round[4] = {1, L::BH, L::BW, 32};
        unsigned lo[4], hi[4];
        for (unsigned k = 0; k < 4; ++k) {
            if (s.dims[k] == 0) return true; // no element, nothing read
            lo[k] = s.pad_offsets[k] / round[k];
            hi[k] = (s.pad_offsets[k] + s.dims[k] - 1) / round[k];
        }
        if (storage == nullptr) return false;
        const unsigned *P = s.padded_dims;
        for (std::size_t b = lo[0]; b <= hi[0]; ++b)
            for (std::size_t h = lo[1]; h <= hi[1]; ++h)
                for (std::size_t w = lo[2]; w <= hi[2]; ++w)
                    for (std::size_t c = lo[3]; c <= hi[3]; ++c)
                        if (storage[((b * (P[1] / L::BH) + h) * (P[2] / L::BW) + w) * (P[3] / 32) + c] == nullptr)
                            return false;
        return true;
    }
}

template <typename L> void LayoutTensor<L>::check_restored_shape(const shape_type &s) const {
    using kxn::layout_detail::throw_bad_shape;
    std::uint64_t bytes = element_size;
    for (unsigned k = 0; k < Rank; ++k)
        bytes *= s.padded_dims[k];
    if (bytes > kxn::layout_detail::kMaxStorageBytes) throw_bad_shape();
    if constexpr (family == Ldefs::Family::Crouton) {
        // Every coordinate inside the dims, moved by the pad offsets, must land in a block of the table.
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned P = s.padded_dims[k];
            if (P % L::round[k] != 0 || std::uint64_t(s.dims[k]) + s.pad_offsets[k] > P) throw_bad_shape();
        }
    } else if constexpr (family == Ldefs::Family::Weights) {
        // The unit index grows with every coordinate and every current dim (which never exceed the max
        // dims), so the last element's unit bounds every address the tensor can produce.
        for (unsigned k = 0; k < 4; ++k)
            if (s.dims[k] == 0) return;
        std::uint32_t last[4];
        for (unsigned k = 0; k < 4; ++k)
            last[k] = s.dims[k] - 1 + s.pad_offsets[k];
        if ((std::uint64_t(L::unit(s.dims, last)) + 1) * L::unit_bytes > bytes) throw_bad_shape();
    }
}

template <typename L>
LayoutTensor<L>::LayoutTensor(const LayoutTensor &src, kxn::Allocator *a, Tensor::clone_mode)
    : RankedTensor<L::Rank>(src), intfc_ptr(src.intfc_ptr), reserved_word(0), shape_ptr(src.shape_ptr),
      dynshape_ptr(src.dynshape_ptr), storage(src.storage) {
    if constexpr (is_indirect) {
        const unsigned n = block_count(*shape_ptr);
        if (n == 0) return;
        kxn::Crate *c = (a != nullptr && a->graph != nullptr) ? kxn::graph_crate(*a->graph) : nullptr;
        // The copy's table must live as long as the graph; without the allocator's graph there is no
        // arena to hold it.
        if (c == nullptr) throw std::invalid_argument("clone of a blocked tensor without the graph's allocator");
        storage = kxn::layout_detail::new_block_table(*c, n);
        if (src.storage != nullptr) std::copy(src.storage, src.storage + n, storage);
    }
}

// --- virtual operations ---

template <typename L> void LayoutTensor<L>::set_valid_dims(const unsigned *nd) {
    DynamicStatus st = DynamicStatus::Full;
    std::array<unsigned, Rank> dims;
    for (unsigned k = 0; k < Rank; ++k) {
        const unsigned max = shape_ptr->dims[k];
        if (nd[k] == 0)
            st = DynamicStatus::Empty;
        else if (st == DynamicStatus::Full && max > nd[k])
            st = DynamicStatus::Partial;
        // The storage was sized for the max dims: a larger dim would let addressing run past it.
        dims[k] = std::min(nd[k], max);
    }
    dynshape_ptr->set_state(st);
    dynshape_ptr->set_dims(dims);
}

template <typename L> void *LayoutTensor<L>::raw_data() {
    if constexpr (is_indirect)
        return storage != nullptr ? storage[0] : nullptr;
    else
        return storage;
}

template <typename L> void LayoutTensor<L>::set_raw_data_despite_danger(void *p) {
    if constexpr (!is_indirect)
        storage = p;
    else
        (void)p;
}

template <typename L> std::uint64_t LayoutTensor<L>::get_checksum() const {
    if constexpr (!L::has_checksum) {
        return 0;
    } else {
        namespace ld = kxn::layout_detail;
        unsigned D[4];
        if constexpr (is_indirect) {
            for (unsigned k = 0; k < 4; ++k)
                D[k] = dynshape_ptr->dims[k];
        } else {
            const std::span<const unsigned> s = this->get_dims();
            if (s.size() != 4) throw std::runtime_error("rank not 4");
            for (unsigned k = 0; k < 4; ++k)
                D[k] = s[k];
        }
        if (D[0] == 0 || D[1] == 0 || D[2] == 0 || D[3] == 0) return 0;
        // A tensor without storage yet has nothing to sum.
        if (storage == nullptr) return 0;
        if constexpr (is_indirect) {
            const unsigned n = block_count(*shape_ptr);
            for (unsigned i = 0; i < n; ++i)
                if (storage[i] == nullptr) return 0;
        }
        using U = typename ld::UintOf<element_size>::type;
        const long origin[4] = {0, 0, 0, 0};
        const U x0 = ld::load<U>(element_addr0(4, origin));
        std::uint64_t h = 0;
        long c[4];
        for (c[0] = 0; c[0] < long(D[0]); ++c[0])
            for (c[1] = 0; c[1] < long(D[1]); ++c[1])
                for (c[2] = 0; c[2] < long(D[2]); ++c[2])
                    for (c[3] = 0; c[3] < long(D[3]); ++c[3])
                        h = ld::checksum_feed<U>(h, static_cast<U>(ld::load<U>(element_addr0(4, c)) ^ x0));
        return h ^ static_cast<std::uint64_t>(x0);
    }
}

template <typename L>
void *LayoutTensor<L>::read_tile(unsigned flags, void *buf, unsigned b, int h, int w, int d) const {
    auto *tile = static_cast<unsigned char *>(buf);
    if constexpr (L::tile_bits & 0x20u)
        return kxn::tileExt_priv::tile_methods_r4crouton<L>::tile_read(this, flags, tile, b, h, w, d);
    else if constexpr (L::tile_bits & 0x10u)
        return kxn::tileExt_priv::tile_methods_r4flat<L>::tile_read(this, flags, tile, b, h, w, d);
    else
        return Tensor::read_tile(flags, buf, b, h, w, d);
}

template <typename L>
void LayoutTensor<L>::write_tile(unsigned flags, const void *tile, unsigned b, int h, int w, int d) {
    const auto *t = static_cast<const unsigned char *>(tile);
    if constexpr (L::tile_bits & 0x20u)
        kxn::tileExt_priv::tile_methods_r4crouton<L>::tile_write(this, flags, t, b, h, w, d);
    else if constexpr (L::tile_bits & 0x10u)
        kxn::tileExt_priv::tile_methods_r4flat<L>::tile_write(this, flags, t, b, h, w, d);
    else
        Tensor::write_tile(flags, tile, b, h, w, d);
}

// --- layout members ---

template <typename L> int LayoutTensor<L>::allocate_layout(kxn::Allocator &a, unsigned flags, MemoryClass mc) {
    const DType dt = this->get_dtype_intfc().dtype;
    if constexpr (is_indirect)
        return a.allocate_n(storage, block_count(*shape_ptr), L::block_bytes, L::block_bytes, mc, flags, dt);
    else if constexpr (is_singular)
        return a.allocate_n(&storage, 1, 2, 2, mc, flags | 1u, dt);
    else
        return a.allocate_n(&storage, 1, total_storage_bytes(), element_size, mc, flags, dt);
}

template <typename L> int LayoutTensor<L>::enum_memory_blocks_layout(kxn::MemBlockEnumerator &e, MemoryClass mc) const {
    if constexpr (is_indirect)
        return e.report_blocks(*this, mc, storage, block_count(*shape_ptr));
    else
        return e.report_blocks(*this, mc, &storage, 1);
}

template <typename L> std::uint32_t LayoutTensor<L>::find_content_hash_layout(unsigned long h, bool) const {
    // The shape and content parts of the hash (build_hash, content_hash_data) contribute nothing, so a
    // crouton keeps its seed and every other layout multiplies it.
    if constexpr (is_indirect)
        return static_cast<std::uint32_t>(h);
    else
        return static_cast<std::uint32_t>(h) * 0x223131u;
}

template <typename L> int LayoutTensor<L>::compare_sametype_layout(const LayoutTensor *other) const {
    using kxn::layout_detail::compare_bytes;
    const unsigned *a = shape_ptr->dims, *b = other->shape_ptr->dims;
    for (unsigned k = 0; k < Rank; ++k)
        if (a[k] != b[k]) return b[k] > a[k] ? -1 : 1;
    if constexpr (family == Ldefs::Family::Singular) {
        return compare_bytes(storage, other->storage, 2);
    } else if constexpr (family == Ldefs::Family::Flat) {
        // Equal max dims may still come with different padded dims: compare what both hold, then the sizes.
        const unsigned na = total_storage_bytes(), nb = other->total_storage_bytes();
        if (const int r = compare_bytes(storage, other->storage, std::min(na, nb))) return r;
        return na == nb ? 0 : (na < nb ? -1 : 1);
    } else {
        const unsigned *pa = shape_ptr->padded_dims, *pb = other->shape_ptr->padded_dims;
        for (unsigned k = 0; k < Rank; ++k)
            if (pa[k] != pb[k]) return pb[k] > pa[k] ? -1 : 1;
        if constexpr (is_indirect) {
            const unsigned n = block_count(*shape_ptr);
            if (storage == other->storage) return 0;
            if (storage == nullptr || other->storage == nullptr) return storage != nullptr ? 1 : -1;
            for (unsigned i = 0; i < n; ++i)
                if (const int r = compare_bytes(storage[i], other->storage[i], L::block_bytes)) return r;
            return 0;
        } else {
            return compare_bytes(storage, other->storage, total_storage_bytes());
        }
    }
}

template <typename L> const kxn::QParms &LayoutTensor<L>::qparms() const {
    const kxn::InterfaceRef r = this->interface();
    return *r.entry->parameters(r.obj);
}

#endif
