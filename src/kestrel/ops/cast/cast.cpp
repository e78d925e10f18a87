// Casts between integer and quantized codes by fixed rules on the stored codes: the sign flip between
// unsigned and signed 8- and 16-bit codes, saturating narrows, zero and sign extension, int32 to float and
// float or fp16 to integers, truncating toward zero. None reads or checks scale or offset: the output keeps
// whatever quantization the graph gave it. The flat forms run one vector loop over the output's elements;
// the crouton sign flips convert whole blocks, padding included; the tiled forms reach both tensors through
// tiles, so they also serve crouton layouts.
//
// Keys: the flat integer casts between QUInt8/QUInt16 codes and Int32 are also registered under
// `v::Cast.scale1.off0`, the name a graph uses when both tensors have scale 1 and offset 0 (a code is then
// its value); they run the same code as the `v::Cast` keys.

#include <cstdint>

#include "cast/cast.h"
#include "cast_common.h"
#include "common/crouton_desc.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"

namespace {

using namespace kxn::cast;
constexpr const char *kFile = "cast";

template <typename T> using CT = ConcreteTensor<T>;

template <typename O, typename I, void (*K)(O *, const I *, std::size_t)> int flat_cast(Tensor &out, const Tensor &in) {
    const std::int64_t n = flat_count(out, in, kFile);
    if (n < 0) return kBadShape;
    K(data_of<O>(out), data_of<I>(in), static_cast<std::size_t>(n));
    return 0;
}

// Whole blocks, block i of the input into block i of the output; both must have one padded geometry.
template <typename L> int crouton_flip(Tensor &out, const Tensor &in) {
    auto &o = static_cast<LayoutTensor<L> &>(out);
    const auto &i = static_cast<const LayoutTensor<L> &>(in);
    for (unsigned k = 0; k < 4; ++k)
        if (o.shape_ptr->padded_dims[k] != i.shape_ptr->padded_dims[k]) {
            NN_LOG_ERROR("%s:80::ERROR:crouton cast between different padded shapes\n", kFile);
            return kBadShape;
        }
    const unsigned n = i.blocktab_len();
    for (unsigned k = 0; k < n; ++k) {
        if constexpr (L::elem_bytes == 1)
            kxn::cast_xor_u8(static_cast<std::uint8_t *>(o.storage[k]), static_cast<const std::uint8_t *>(i.storage[k]),
                             2048);
        else
            kxn::cast_xor_u16(static_cast<std::uint16_t *>(o.storage[k]),
                              static_cast<const std::uint16_t *>(i.storage[k]), 1024);
    }
    return 0;
}

// Float to int32, one 32-bit tile into one 32-bit tile.
int cast_tile_impl(Tensor &out, const Tensor &in) {
    OutTile ot(out);
    alignas(128) unsigned char ibuf[2048] = {};
    for_each_tile(out, in, dims4(out), 2, [&](unsigned b, int h, unsigned rows, int w, int d, int di) {
        const auto *s = static_cast<const float *>(in.read_tile(row_flags(rows), ibuf, b, h, w, di));
        auto *o = reinterpret_cast<std::int32_t *>(ot.get(rows, b, h, w, d));
        kxn::cast_f32_to_i32_trunc(o, s, rows * 64u);
        ot.put(rows, b, h, w, d);
    });
    return 0;
}

// Float to QUInt8: four float tiles (two columns each) side by side fill one 8-bit tile (eight columns).
int cast_x4_tile_impl(Tensor &out, const Tensor &in) {
    const Dims4 D = dims4(out);
    OutTile ot(out);
    alignas(128) unsigned char ibuf[2048] = {};
    for_each_tile(out, in, D, 8, [&](unsigned b, int h, unsigned rows, int w, int d, int di) {
        unsigned char *o = ot.get(rows, b, h, w, d);
        for (int j = 0; j < 4 && static_cast<std::uint32_t>(w + 2 * j) < D.w; ++j) {
            const auto *s = static_cast<const float *>(in.read_tile(row_flags(rows), ibuf, b, h, w + 2 * j, di));
            for (unsigned r = 0; r < rows; ++r)
                kxn::cast_f32_to_u8_trunc(o + kxn::crouton_offset(1, r, 2 * j, 0), s + kxn::crouton_offset(4, r, 0, 0),
                                          64);
        }
        ot.put(rows, b, h, w, d);
    });
    return 0;
}

// QUInt8 to int32: each 8-bit tile feeds up to four 32-bit tiles.
int cast_tile_x4_impl(Tensor &out, const Tensor &in) {
    const Dims4 D = dims4(out);
    OutTile ot(out);
    alignas(128) unsigned char ibuf[2048] = {};
    for_each_tile(out, in, D, 8, [&](unsigned b, int h, unsigned rows, int w, int d, int di) {
        const auto *s = static_cast<const unsigned char *>(in.read_tile(row_flags(rows), ibuf, b, h, w, di));
        for (int j = 0; j < 4 && static_cast<std::uint32_t>(w + 2 * j) < D.w; ++j) {
            auto *o = reinterpret_cast<std::int32_t *>(ot.get(rows, b, h, w + 2 * j, d));
            for (unsigned r = 0; r < rows; ++r)
                kxn::cast_u8_to_i32(o + kxn::crouton_offset(4, r, 0, 0), s + kxn::crouton_offset(1, r, 2 * j, 0), 64);
            ot.put(rows, b, h, w + 2 * j, d);
        }
    });
    return 0;
}

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

constexpr CastImpl cast_qu8_tofrom_qi8 = &flat_cast<u8, u8, &kxn::cast_xor_u8>;
constexpr CastImpl cast_qu16_tofrom_qi16 = &flat_cast<u16, u16, &kxn::cast_xor_u16>;
constexpr CastImpl cast_i32_to_qu8_flat = &flat_cast<u8, i32, &kxn::cast_i32_to_u8_sat>;
constexpr CastImpl cast_i32_to_qu16_flat = &flat_cast<u16, i32, &kxn::cast_i32_to_u16_sat>;
constexpr CastImpl cast_qu8_to_i32_flat = &flat_cast<i32, u8, &kxn::cast_u8_to_i32>;
constexpr CastImpl cast_qu16_to_i32_flat_func = &flat_cast<i32, u16, &kxn::cast_u16_to_i32>;
constexpr CastImpl cast_i32_to_f_flat = &flat_cast<float, i32, &kxn::cast_i32_to_f32_trunc>;
constexpr CastImpl cast_f16_to_qu8 = &flat_cast<u8, u16, &kxn::cast_f16_to_u8_trunc>;
constexpr CastImpl cast_i64_to_i32_flat = &flat_cast<i32, i64, &kxn::cast_i64_to_i32>;
constexpr CastImpl cast_i32_to_i64_flat = &flat_cast<i64, i32, &kxn::cast_i32_to_i64>;

template <typename O, typename I, CastImpl F> using Op = CastOp<CT<O>, CT<I>, F>;

using namespace Tdefs;

constexpr kxn::OpImplDef kCastOps[] = {
    // Sign flips, flat and by whole blocks.
    kxn::op_entry<Op<QuantUint8, QuantInt8, cast_qu8_tofrom_qi8>>("v::Cast", "Cast@fB.fb"),
    kxn::op_entry<Op<QuantUint8_TCM, QuantInt8_TCM, cast_qu8_tofrom_qi8>>("v::Cast", "Cast@FB.Fb"),
    kxn::op_entry<Op<QuantInt8, QuantUint8, cast_qu8_tofrom_qi8>>("v::Cast", "Cast@fb.fB"),
    kxn::op_entry<Op<QuantInt8_TCM, QuantUint8_TCM, cast_qu8_tofrom_qi8>>("v::Cast", "Cast@Fb.FB"),
    kxn::op_entry<Op<QUint8Crouton, QInt8Crouton, crouton_flip<Ldefs::Crouton_8>>>("v::Cast", "Cast@cB.cb"),
    kxn::op_entry<Op<QUint8Crouton_TCM, QInt8Crouton_TCM, crouton_flip<Ldefs::Crouton_8>>>("v::Cast", "Cast@CB.Cb"),
    kxn::op_entry<Op<QInt8Crouton, QUint8Crouton, crouton_flip<Ldefs::Crouton_8>>>("v::Cast", "Cast@cb.cB"),
    kxn::op_entry<Op<QInt8Crouton_TCM, QUint8Crouton_TCM, crouton_flip<Ldefs::Crouton_8>>>("v::Cast", "Cast@Cb.CB"),
    kxn::op_entry<Op<QuantUint16, QuantInt16, cast_qu16_tofrom_qi16>>("v::Cast", "Cast@fH.fh"),
    kxn::op_entry<Op<QuantUint16_TCM, QuantInt16_TCM, cast_qu16_tofrom_qi16>>("v::Cast", "Cast@FH.Fh"),
    kxn::op_entry<Op<QuantInt16, QuantUint16, cast_qu16_tofrom_qi16>>("v::Cast", "Cast@fh.fH"),
    kxn::op_entry<Op<QuantInt16_TCM, QuantUint16_TCM, cast_qu16_tofrom_qi16>>("v::Cast", "Cast@Fh.FH"),
    kxn::op_entry<Op<QUint16Crouton, QInt16Crouton, crouton_flip<Ldefs::Crouton_16>>>("v::Cast", "Cast@cH.ch"),
    kxn::op_entry<Op<QUint16Crouton_TCM, QInt16Crouton_TCM, crouton_flip<Ldefs::Crouton_16>>>("v::Cast", "Cast@CH.Ch"),
    kxn::op_entry<Op<QInt16Crouton, QUint16Crouton, crouton_flip<Ldefs::Crouton_16>>>("v::Cast", "Cast@ch.cH"),
    kxn::op_entry<Op<QInt16Crouton_TCM, QUint16Crouton_TCM, crouton_flip<Ldefs::Crouton_16>>>("v::Cast", "Cast@Ch.CH"),
    // Saturating narrows of int32.
    kxn::op_entry<Op<QuantUint8, Int32, cast_i32_to_qu8_flat>>("v::Cast", "Cast@fB.fi"),
    kxn::op_entry<Op<QuantUint8_TCM, Int32_TCM, cast_i32_to_qu8_flat>>("v::Cast", "Cast@FB.Fi"),
    kxn::op_entry<Op<QuantUint8, Int32, cast_i32_to_qu8_flat>>("v::Cast.scale1.off0", "Cast.scale1.off0@fB.fi"),
    kxn::op_entry<Op<QuantUint8_TCM, Int32_TCM, cast_i32_to_qu8_flat>>("v::Cast.scale1.off0", "Cast.scale1.off0@FB.Fi"),
    kxn::op_entry<Op<QuantUint16, Int32, cast_i32_to_qu16_flat>>("v::Cast", "Cast@fH.fi"),
    kxn::op_entry<Op<QuantUint16_TCM, Int32_TCM, cast_i32_to_qu16_flat>>("v::Cast", "Cast@FH.Fi"),
    kxn::op_entry<Op<QuantUint16, Int32, cast_i32_to_qu16_flat>>("v::Cast.scale1.off0", "Cast.scale1.off0@fH.fi"),
    kxn::op_entry<Op<QuantUint16_TCM, Int32_TCM, cast_i32_to_qu16_flat>>("v::Cast.scale1.off0",
                                                                         "Cast.scale1.off0@FH.Fi"),
    // Zero extension.
    kxn::op_entry<Op<Int32, QuantUint8, cast_qu8_to_i32_flat>>("v::Cast", "Cast@fi.fB"),
    kxn::op_entry<Op<Int32_TCM, QuantUint8_TCM, cast_qu8_to_i32_flat>>("v::Cast", "Cast@Fi.FB"),
    kxn::op_entry<Op<Int32, QuantUint8_TCM, cast_qu8_to_i32_flat>>("v::Cast", "Cast@fi.FB"),
    kxn::op_entry<Op<Int32_TCM, QuantUint8, cast_qu8_to_i32_flat>>("v::Cast", "Cast@Fi.fB"),
    kxn::op_entry<Op<QuantInt32, QuantUint8, cast_qu8_to_i32_flat>>("v::Cast", "Cast@fs.fB"),
    kxn::op_entry<Op<QuantInt32_TCM, QuantUint8_TCM, cast_qu8_to_i32_flat>>("v::Cast", "Cast@Fs.FB"),
    kxn::op_entry<Op<Int32, QuantUint8, cast_qu8_to_i32_flat>>("v::Cast.scale1.off0", "Cast.scale1.off0@fi.fB"),
    kxn::op_entry<Op<Int32_TCM, QuantUint8_TCM, cast_qu8_to_i32_flat>>("v::Cast.scale1.off0", "Cast.scale1.off0@Fi.FB"),
    kxn::op_entry<Op<Int32, QuantUint16, cast_qu16_to_i32_flat_func>>("v::Cast", "Cast@fi.fH"),
    kxn::op_entry<Op<Int32_TCM, QuantUint16_TCM, cast_qu16_to_i32_flat_func>>("v::Cast", "Cast@Fi.FH"),
    kxn::op_entry<Op<Int32, QuantUint16, cast_qu16_to_i32_flat_func>>("v::Cast.scale1.off0", "Cast.scale1.off0@fi.fH"),
    kxn::op_entry<Op<Int32_TCM, QuantUint16_TCM, cast_qu16_to_i32_flat_func>>("v::Cast.scale1.off0",
                                                                              "Cast.scale1.off0@Fi.FH"),
    // Integers to float, truncating.
    kxn::op_entry<Op<PlainFloat, Int32, cast_i32_to_f_flat>>("v::Cast", "Cast@ff.fi"),
    kxn::op_entry<Op<PlainFloat_TCM, Int32_TCM, cast_i32_to_f_flat>>("v::Cast", "Cast@Ff.Fi"),
    kxn::op_entry<Op<PlainFloat, QuantInt32, cast_i32_to_f_flat>>("v::Cast", "Cast@ff.fs"),
    kxn::op_entry<Op<PlainFloat_TCM, QuantInt32_TCM, cast_i32_to_f_flat>>("v::Cast", "Cast@Ff.Fs"),
    // fp16 and float to integers, toward zero.
    kxn::op_entry<Op<QuantUint8, PlainFloat16, cast_f16_to_qu8>>("v::Cast", "Cast@fB.fe"),
    kxn::op_entry<Op<QuantUint8_TCM, PlainFloat16_TCM, cast_f16_to_qu8>>("v::Cast", "Cast@FB.Fe"),
    kxn::op_entry<Op<Int32, PlainFloat, cast_tile_impl>>("v::Cast", "Cast@fi.ff"),
    kxn::op_entry<Op<Int32_TCM, PlainFloat_TCM, cast_tile_impl>>("v::Cast", "Cast@Fi.Ff"),
    kxn::op_entry<Op<QuantInt32, PlainFloat, cast_tile_impl>>("v::Cast", "Cast@fs.ff"),
    kxn::op_entry<Op<QuantInt32_TCM, PlainFloat_TCM, cast_tile_impl>>("v::Cast", "Cast@Fs.Ff"),
    kxn::op_entry<Op<QUint8Crouton, PlainFloat, cast_x4_tile_impl>>("v::Cast", "Cast@cB.ff"),
    kxn::op_entry<Op<QUint8Crouton_TCM, PlainFloat_TCM, cast_x4_tile_impl>>("v::Cast", "Cast@CB.Ff"),
    // QUInt8 to int32 by tiles, for crouton operands on either side.
    kxn::op_entry<Op<Int32Crouton, QUint8Crouton, cast_tile_x4_impl>>("v::Cast", "Cast@ci.cB"),
    kxn::op_entry<Op<Int32Crouton_TCM, QUint8Crouton_TCM, cast_tile_x4_impl>>("v::Cast", "Cast@Ci.CB"),
    kxn::op_entry<Op<Int32, QUint8Crouton, cast_tile_x4_impl>>("v::Cast", "Cast@fi.cB"),
    kxn::op_entry<Op<Int32_TCM, QUint8Crouton_TCM, cast_tile_x4_impl>>("v::Cast", "Cast@Fi.CB"),
    kxn::op_entry<Op<Int32Crouton, QuantUint8, cast_tile_x4_impl>>("v::Cast", "Cast@ci.fB"),
    kxn::op_entry<Op<Int32Crouton_TCM, QuantUint8_TCM, cast_tile_x4_impl>>("v::Cast", "Cast@Ci.FB"),
    // Integer width changes.
    kxn::op_entry<Op<Int32, Int64, cast_i64_to_i32_flat>>("v::Cast", "Cast@fi.fl"),
    kxn::op_entry<Op<Int32_TCM, Int64_TCM, cast_i64_to_i32_flat>>("v::Cast", "Cast@Fi.Fl"),
    kxn::op_entry<Op<Int64, Int32, cast_i32_to_i64_flat>>("v::Cast", "Cast@fl.fi"),
    kxn::op_entry<Op<Int64_TCM, Int32_TCM, cast_i32_to_i64_flat>>("v::Cast", "Cast@Fl.Fi"),
};

} // namespace

KXN_OP_FILE("cast/cast", kCastOps)
