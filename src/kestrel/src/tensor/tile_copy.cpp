// Tensor-to-tensor copies by tiles, and the tile-store window that lets tile-producing code write into a
// part of a larger tensor.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "kxn/layouts.h"
#include "kxn/log.h"
#include "kxn/tensor_info.h"
#include "kxn/tile_access.h"

namespace kxn {

namespace {
template <typename L> long crouton_depth_pad(const ::Tensor &t) {
    const auto *c = dynamic_cast<const LayoutTensor<L> *>(&t);
    return c != nullptr ? long(c->shape_ptr->pad_offsets[3]) : 0;
}
} // namespace

// Only the crouton layouts with tiles answer TILE_BLOCKED; a tensor that forwards another's tile bits
// without being a crouton itself has no depth padding of its own.
long tile_depth_origin(const ::Tensor &t) {
    const unsigned bits = t.tile_support_bits();
    if ((bits & tileExt_priv::TILE_BLOCKED) == 0) return 0;
    switch (bits & 0xFu) {
    case 1:
        return crouton_depth_pad<Ldefs::Crouton_8>(t);
    case 2:
        return crouton_depth_pad<Ldefs::Crouton_16>(t);
    case 4:
        return crouton_depth_pad<Ldefs::Crouton_32>(t);
    default:
        return 0;
    }
}

} // namespace kxn

namespace tileExt {

using namespace kxn::tileExt_priv;

template <unsigned B> int raw_copy_by_tiles(Tensor &dst, const Tensor &src, unsigned flags) {
    constexpr unsigned bw = 8 / B;
    const std::array<unsigned, 4> sd = get_dims_rank4(src);
    const std::array<unsigned, 4> dd = get_dims_rank4(dst);
    NN_LOG(11, "%s:1876:raw_copy_by_tiles << [%zu, %zu, %zu, %zu] %s\n", "tile_extract", std::size_t(sd[0]),
           std::size_t(sd[1]), std::size_t(sd[2]), std::size_t(sd[3]), typeid(src).name());

    alignas(128) unsigned char buf[kTileBytes];
    // When the destination lends its blocks, the source fills them directly.
    bool direct = false;
    if (dst.tile_support_bits() & TILE_BLOCKED) direct = dst.read_tile(TILE_PROBE, buf, 0, 0, 0, 0) != buf;

    // dst's depth blocks that hold its valid channels, src read at the same valid channels.
    const kxn::TileDepthWalk z = kxn::tile_depth_walk(dst, src, dd[3]);
    for (unsigned b = 0; b < dd[0]; ++b) {
        for (unsigned h = 0; h < dd[1]; h += 8) {
            const unsigned rows = std::min(dd[1] - h, 8u);
            for (unsigned w = 0; w < dd[2]; w += bw) {
                for (long d = z.first; d < z.end; d += 32) {
                    const int from = int(d + z.shift);
                    if (direct) {
                        void *p = dst.read_tile(rows | TILE_PROBE, buf, b, int(h), int(w), int(d));
                        const void *q =
                            src.read_tile(rows | flags | (p != buf ? TILE_FORCE_COPY : 0u), p, b, int(h), int(w), from);
                        if (p == buf) dst.write_tile(rows, q, b, int(h), int(w), int(d));
                    } else {
                        const void *q = src.read_tile(rows | flags, buf, b, int(h), int(w), from);
                        dst.write_tile(rows, q, b, int(h), int(w), int(d));
                    }
                }
            }
        }
    }
    return 0;
}

template int raw_copy_by_tiles<1>(Tensor &, const Tensor &, unsigned);
template int raw_copy_by_tiles<2>(Tensor &, const Tensor &, unsigned);
template int raw_copy_by_tiles<4>(Tensor &, const Tensor &, unsigned);

// --- tile-store window ---

void TileStoreWindowFields::setup(TileStoreWindowFields &win, Tensor &T, const Tensor &E, const TensorShape<4u> &O,
                                  const TensorShape<4u> &S, unsigned elem_bytes) {
    const std::array<unsigned, 4> extent = get_dims_rank4(E);
    win.base = T.raw_data();
    win.elem_bytes = elem_bytes;
    for (unsigned i = 0; i < 4; ++i) {
        win.full_dims[i] = S.shape_dims[i];
        win.offsets[i] = O.shape_dims[i];
        // Tiles clip against the window, so a window kept inside the full dims never writes outside the
        // buffer those dims describe.
        const unsigned room = win.offsets[i] < win.full_dims[i] ? win.full_dims[i] - win.offsets[i] : 0u;
        win.dims[i] = std::min(extent[i], room);
    }
    win.strides[3] = elem_bytes;
    win.strides[2] = win.full_dims[3] * win.strides[3];
    win.strides[1] = win.full_dims[2] * win.strides[2];
    win.strides[0] = win.full_dims[1] * win.strides[1];
    std::size_t offset = 0;
    for (unsigned i = 0; i < 4; ++i)
        offset += std::size_t(win.offsets[i]) * win.strides[i];
    if (win.base == nullptr) {
        // No storage: the window is empty.
        win.origin = nullptr;
        for (unsigned &d : win.dims)
            d = 0;
        return;
    }
    win.origin = static_cast<unsigned char *>(win.base) + offset;
}

void *TileStoreWindowFields::element_addr(const long *coords) const {
    std::ptrdiff_t off = 0;
    for (unsigned i = 0; i < 4; ++i)
        off += coords[i] * std::ptrdiff_t(strides[i]);
    return origin + off;
}

template <unsigned B>
void TileStoreWindow<B, 4>::write_tile(unsigned flags, const void *tile, unsigned b, int h, int w, int d) const {
    const std::ptrdiff_t pitches[3] = {std::ptrdiff_t(strides[0]), std::ptrdiff_t(strides[1]),
                                       std::ptrdiff_t(strides[2])};
    flat_tile_store<B>(origin, dims, pitches, flags, static_cast<const unsigned char *>(tile), b, h, w, d);
}

template struct TileStoreWindow<1, 4>;
template struct TileStoreWindow<2, 4>;
template struct TileStoreWindow<4, 4>;

template <DType D>
void *TileStoreWindowTensor<D>::element_addr(unsigned, const long *coords, kxn::InterfaceRef *ir) const {
    if (ir != nullptr) *ir = intfc;
    return window.element_addr(coords);
}

template <DType D> DTypeScaleOffset TileStoreWindowTensor<D>::get_dtype_intfc() const {
    if (intfc.entry == nullptr) return {D, 1.0f, 0};
    const kxn::QParms *p = intfc.entry->parameters(intfc.obj);
    const DType dt = intfc.obj != nullptr ? intfc.obj->dtype() : intfc.entry->dtype();
    return {dt, p->scale, p->offset};
}

template <DType D> int TileStoreWindowTensor<D>::set_dims(const Tensor &other) {
    // The window keeps its own dims; the other tensor is only asked.
    (void)other.get_dims();
    return 0;
}

template class TileStoreWindowTensor<DType::QUInt8>;
template class TileStoreWindowTensor<DType::QUInt16>;
template class TileStoreWindowTensor<DType::Float32>;

} // namespace tileExt
