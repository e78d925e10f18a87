#ifndef KXN_OPS_QUANT_QUANT_OPS_H
#define KXN_OPS_QUANT_QUANT_OPS_H

// What the quantize, dequantize and requantize operators share: current dims read as four, the checks
// that keep a flat write inside its output, and the tile walks of the tiled forms.

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "kxn/concrete_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"

namespace kxn::quantops {

// Unsupported operands or shapes (the conventional status 7).
inline constexpr int kUnsupported = 7;

template <typename T> using CT = ConcreteTensor<T>;

// The current dims as (b, h, w, d): missing trailing dims, or an empty list, count as 1.
struct Dims4 {
    std::array<unsigned, 4> v{1, 1, 1, 1};
    unsigned operator[](unsigned i) const { return v[i]; }
    std::uint64_t count() const { return std::uint64_t(v[0]) * v[1] * v[2] * v[3]; }
};
inline Dims4 dims4(const Tensor &t) {
    Dims4 r;
    const auto d = t.get_dims();
    for (std::size_t i = 0; i < d.size() && i < 4; ++i)
        r.v[i] = d[i];
    return r;
}
// Every current dim of a at least b's.
inline bool covers(const Dims4 &a, const Dims4 &b) {
    for (unsigned i = 0; i < 4; ++i)
        if (a[i] < b[i]) return false;
    return true;
}

// The real value of element (b, h, w, d) read through the tensor's interface, and the store of one.
inline float read_real(const Tensor &t, const long *c) {
    InterfaceRef ir;
    const void *p = t.element_addr(4, c, &ir);
    return ir.entry->read_float(ir.obj, p);
}
inline void write_real(Tensor &t, const long *c, float v) {
    InterfaceRef ir;
    void *p = t.element_addr(4, c, &ir);
    ir.entry->write_float(ir.obj, p, v);
}

// Walks the input's current region dims in tiles of `width` columns (the output's tile width): for each
// batch, group of 8 rows, group of `width` columns and each output depth block that holds valid channels,
// f(b, h, w, output depth, rows, input depth), the input read at the output's valid channels.
template <typename O, typename I, typename F>
void for_each_tile(const O &out, const I &in, const Dims4 &dims, unsigned width, F &&f) {
    const TileDepthWalk z = tile_depth_walk(out, in, dims[3]);
    for (unsigned b = 0; b < dims[0]; ++b)
        for (unsigned h = 0; h < dims[1]; h += 8)
            for (unsigned w = 0; w < dims[2]; w += width)
                for (long d = z.first; d < z.end; d += 32)
                    f(b, h, w, int(d), dims[1] - h < 8 ? dims[1] - h : 8u, int(d + z.shift));
}

// The fixed-point words of the signed 16-bit to unsigned 8-bit requantization, from the two scales and the
// output offset: the multiplier m and shift s, or the ratio refused (infeasible) or not representable.
struct Qi16Words {
    enum class Kind : std::uint8_t { ok, infeasible, unsupported };
    Kind kind = Kind::unsupported;
    std::int16_t m = 0;
    std::uint32_t s = 0;
};
Qi16Words make_qi16_words(float in_scale, float out_scale, std::int32_t out_offset);

// A tile-sized local buffer.
struct alignas(128) TileBuf {
    unsigned char bytes[2048];
};

} // namespace kxn::quantops

#endif
