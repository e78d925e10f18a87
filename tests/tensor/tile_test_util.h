#ifndef TESTS_TENSOR_TILE_TEST_UTIL_H
#define TESTS_TENSOR_TILE_TEST_UTIL_H

// Shared by the tile suites: buffers with guard bytes on both sides (poisoned for the address sanitizer),
// flat and crouton tensors over such buffers with chosen current dims, padded dims and pad offsets, and
// the tile layout by its definition, so that every expectation is computed element by element through
// the tensors' own addressing.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "kxn/tile_access.h"
#include "support/rng.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TILE_TEST_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TILE_TEST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define TILE_TEST_POISON(p, n) ((void)(p), (void)(n))
#define TILE_TEST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tiles {

// n payload bytes between two guard zones of fixed bytes; the payload is 128-byte aligned.
class Guarded {
public:
    static constexpr std::size_t kGuard = 128;
    static constexpr unsigned char kGuardByte = 0xEB;

    explicit Guarded(std::size_t n, unsigned char fill = 0)
        : n_(n), raw_(static_cast<unsigned char *>(::operator new (n + 2 * kGuard, std::align_val_t{4096}))) {
        std::memset(raw_, kGuardByte, kGuard);
        std::memset(raw_ + kGuard, fill, n_);
        std::memset(raw_ + kGuard + n_, kGuardByte, kGuard);
        TILE_TEST_POISON(raw_, kGuard);
        TILE_TEST_POISON(raw_ + kGuard + n_, kGuard);
    }
    ~Guarded() {
        TILE_TEST_UNPOISON(raw_, n_ + 2 * kGuard);
        ::operator delete (raw_, std::align_val_t{4096});
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;

    unsigned char *data() { return raw_ + kGuard; }
    const unsigned char *data() const { return raw_ + kGuard; }
    std::size_t size() const { return n_; }
    bool intact() const {
        TILE_TEST_UNPOISON(raw_, kGuard);
        TILE_TEST_UNPOISON(raw_ + kGuard + n_, kGuard);
        bool ok = true;
        for (std::size_t i = 0; i < kGuard; ++i)
            ok = ok && raw_[i] == kGuardByte && raw_[kGuard + n_ + i] == kGuardByte;
        TILE_TEST_POISON(raw_, kGuard);
        TILE_TEST_POISON(raw_ + kGuard + n_, kGuard);
        return ok;
    }

private:
    std::size_t n_;
    unsigned char *raw_;
};

// A 2048-byte tile buffer with guards.
struct TileBuf : Guarded {
    explicit TileBuf(unsigned char fill = 0xA5) : Guarded(kxn::tileExt_priv::kTileBytes, fill) {}
};

// Byte offset of tile element (r, c, k) for s-byte elements.
inline std::size_t tile_offset(unsigned s, bool plain, unsigned r, unsigned c, unsigned k) {
    const unsigned e = (s == 2 && !plain) ? ((c >> 1) & 1u) * 64 + 2 * k + (c & 1u) : 32 * c + k;
    return r * 256u + e * s;
}

inline std::uint32_t load(const void *p, unsigned s) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, s);
    return v;
}
inline void store(void *p, unsigned s, std::uint32_t v) {
    std::memcpy(p, &v, s);
}

inline const kxn::TensorTypeDesc &type_desc(const std::string &name) {
    for (const auto &t : kxn::tensor_type_table())
        if (name == t.name) return t;
    throw std::invalid_argument(name);
}

inline OutputDef output_def(const std::array<unsigned, 4> &dims, DType dt, std::int32_t offset = 0,
                            float scale = 1.0f) {
    OutputDef def{};
    def.rank = 4;
    def.dtype = dt;
    for (unsigned i = 0; i < 4; ++i)
        def.dims[i] = dims[i];
    def.offset = offset;
    def.scale = scale;
    return def;
}

// The tensor types under test, one per layout with tiles.
struct TileType {
    const char *name;
    bool crouton;
    unsigned elem;
};
inline constexpr TileType kFlatTypes[] = {{"QuantUint8", false, 1}, {"QuantUint16", false, 2}, {"Int32", false, 4}};
inline constexpr TileType kCroutonTypes[] = {
    {"QUint8Crouton", true, 1}, {"QUint16Crouton", true, 2}, {"Int32Crouton", true, 4}};

inline unsigned block_width(unsigned s) {
    return 8 / s;
}

// A flat tensor over one guarded buffer sized for its max dims, optionally with smaller current dims.
class FlatTensor {
public:
    FlatTensor(Graph &g, const TileType &tt, const std::array<unsigned, 4> &max_dims,
               const std::array<unsigned, 4> *current = nullptr)
        : elem(tt.elem) {
        const auto &desc = type_desc(tt.name);
        t = desc.make(nullptr, output_def(max_dims, desc.dtype), g);
        std::size_t n = elem;
        for (unsigned d : max_dims)
            n *= d;
        buf = std::make_unique<Guarded>(n);
        t->set_raw_data_despite_danger(buf->data());
        if (current != nullptr) t->set_valid_dims(current->data());
    }
    bool intact() const { return buf->intact(); }
    std::array<unsigned, 4> dims() const { return {t->dim(0), t->dim(1), t->dim(2), t->dim(3)}; }
    void *at(long b, long h, long w, long d) const {
        const long c[4] = {b, h, w, d};
        return t->element_addr(4, c, nullptr);
    }
    // Every valid element gets a value from the generator.
    template <typename G> void fill(G &&gen) {
        const auto d = dims();
        for (long b = 0; b < long(d[0]); ++b)
            for (long h = 0; h < long(d[1]); ++h)
                for (long w = 0; w < long(d[2]); ++w)
                    for (long c = 0; c < long(d[3]); ++c)
                        store(at(b, h, w, c), elem, gen());
    }

    unsigned elem;
    std::unique_ptr<Tensor> t;
    std::unique_ptr<Guarded> buf;
};

// A crouton tensor with its own shape (padded dims and pad offsets chosen by the test) and its own block
// table, each block a guarded buffer.
class CroutonTensor {
public:
    CroutonTensor(Graph &g, const TileType &tt, const std::array<unsigned, 4> &dims,
                  const std::array<unsigned, 4> &pads = {0, 0, 0, 0}, float scale = 1.0f, std::int32_t offset = 0)
        : elem(tt.elem) {
        const auto &desc = type_desc(tt.name);
        t = desc.make(nullptr, output_def(dims, desc.dtype, offset, scale), g);
        find_layout();
        const unsigned round[4] = {1, side_h, side_w, 32};
        for (unsigned i = 0; i < 4; ++i) {
            shape.dims[i] = dims[i];
            shape.padded_dims[i] = (dims[i] + pads[i] + round[i] - 1) / round[i] * round[i];
            shape.pad_offsets[i] = static_cast<std::uint8_t>(pads[i]);
        }
        unsigned n = 1;
        for (unsigned i = 0; i < 4; ++i)
            n *= shape.padded_dims[i] / round[i];
        for (unsigned i = 0; i < n; ++i) {
            blocks.push_back(std::make_unique<Guarded>(2048));
            table.push_back(blocks.back()->data());
        }
        set_layout_fields(t.get(), &shape, table.data());
        const unsigned cur[4] = {dims[0], dims[1], dims[2], dims[3]};
        t->set_valid_dims(cur);
    }
    bool intact() const {
        for (const auto &b : blocks)
            if (!b->intact()) return false;
        return true;
    }
    std::array<unsigned, 4> padded() const {
        return {shape.padded_dims[0], shape.padded_dims[1], shape.padded_dims[2], shape.padded_dims[3]};
    }
    std::array<unsigned, 4> pads() const {
        return {shape.pad_offsets[0], shape.pad_offsets[1], shape.pad_offsets[2], shape.pad_offsets[3]};
    }
    std::array<unsigned, 4> dims() const { return {t->dim(0), t->dim(1), t->dim(2), t->dim(3)}; }
    // The element at logical coordinates (the tensor adds the pad offsets).
    void *at(long b, long h, long w, long d) const {
        const long c[4] = {b, h, w, d};
        return t->element_addr(4, c, nullptr);
    }
    // The element at padded coordinates.
    void *at_padded(long b, long h, long w, long d) const {
        return at(b - shape.pad_offsets[0], h - shape.pad_offsets[1], w - shape.pad_offsets[2],
                  d - shape.pad_offsets[3]);
    }
    // Every padded element (valid or not) gets a value from the generator.
    template <typename G> void fill_padded(G &&gen) {
        const auto p = padded();
        for (long b = 0; b < long(p[0]); ++b)
            for (long h = 0; h < long(p[1]); ++h)
                for (long w = 0; w < long(p[2]); ++w)
                    for (long d = 0; d < long(p[3]); ++d)
                        store(at_padded(b, h, w, d), elem, gen());
    }
    void *block(unsigned i) const { return table[i]; }

    unsigned elem;
    std::unique_ptr<Tensor> t;
    Shape<4> shape;
    std::vector<std::unique_ptr<Guarded>> blocks;
    std::vector<void *> table;
    unsigned side_h = 8, side_w = 8; // rows and columns of a block

private:
    // The layout's block sides once it is found, and its shape and table fields set from the fixture's.
    template <typename L> static bool try_layout(Tensor *t, unsigned *bh, unsigned *bw) {
        if (dynamic_cast<LayoutTensor<L> *>(t) == nullptr) return false;
        *bh = L::BH;
        *bw = L::BW;
        return true;
    }
    template <typename L> static bool try_set(Tensor *t, const Shape<4> *shape, void **table) {
        auto *lt = dynamic_cast<LayoutTensor<L> *>(t);
        if (lt == nullptr) return false;
        lt->shape_ptr = shape;
        lt->storage = table;
        return true;
    }
    template <typename... L> static bool any_layout(Tensor *t, unsigned *bh, unsigned *bw) {
        return (try_layout<L>(t, bh, bw) || ...);
    }
    template <typename... L> static bool any_set(Tensor *t, const Shape<4> *shape, void **table) {
        return (try_set<L>(t, shape, table) || ...);
    }
#define TILE_TEST_CROUTON_LAYOUTS                                                                                      \
    Ldefs::Crouton_8, Ldefs::Crouton_16, Ldefs::Crouton_32, Ldefs::Crouton4x1_8, Ldefs::Crouton2x2_8,                  \
        Ldefs::WideCrouton_8, Ldefs::WideCrouton_32, Ldefs::WideCrouton2x2_8
    void find_layout() {
        if (!any_layout<TILE_TEST_CROUTON_LAYOUTS>(t.get(), &side_h, &side_w))
            throw std::invalid_argument("not a crouton layout");
    }
    static void set_layout_fields(Tensor *t, const Shape<4> *shape, void **table) {
        any_set<TILE_TEST_CROUTON_LAYOUTS>(t, shape, table);
    }
#undef TILE_TEST_CROUTON_LAYOUTS
};

// Values that fit the element size and never equal the sentinel pattern of fresh tile buffers.
inline std::uint32_t value_for(support::Rng &rng, unsigned s) {
    for (;;) {
        std::uint32_t v = rng();
        if (s == 1) v &= 0xFFu;
        if (s == 2) v &= 0xFFFFu;
        if (v != 0xA5u && v != 0xA5A5u && v != 0xA5A5A5A5u) return v;
    }
}

} // namespace tiles

#endif
