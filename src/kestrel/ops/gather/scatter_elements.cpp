// Scatter-elements: a copy of the data with single elements replaced by, or combined with, update
// elements; update (b, h, w, d) goes to (b, h, w, d) with the axis coordinate taken from the index tensor.
// The reference forms requantize through real values with the four reductions; the width conversions let
// the vector forms serve 8-bit and accumulating scatters.
//
// Indices are runtime data: an update whose index lies outside 0 .. dim - 1 of the output on the axis is
// skipped, an axis outside 0..3 answers 255, and the operand shapes are checked to keep every access
// inside its tensor.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "each_coord.h"
#include "element_access.h"
#include "gather/gather.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"
#include "scatter/scatter.h"
#include "scatter_reduce.h"

namespace {

namespace ks = kxn::scatter;
using namespace Tdefs;
using Ints = ConcreteTensor<Int32>;

// Fills the %s at the head of the error messages logged below.
constexpr const char *kFile = "scatter_elements";
// Status shared by read_shapes and vector_setup, so the reference and the vector forms answer a
// bad axis alike.
constexpr int kBadAxis = 255;

// Pads a shape to four dimensions with trailing ones, so a (3, 5) tensor becomes (3, 5, 1, 1).
// Padding at the end keeps the original dimension numbers, and the axis therefore still counts
// from the front. On false, d has not been written and must not be used.
bool dims4(const Tensor &t, std::uint64_t (&d)[4]) {
    const unsigned r = t.rank();
    if (r > 4) return false;
    for (unsigned i = 0; i < 4; ++i)
        d[i] = i < r ? t.dim(i) : 1;
    return true;
}
// Row-major element position of coordinate c in a tensor of dims d, computed by nesting, so d[0]
// takes no part. For dims (2, 3, 4, 5), coordinate (1, 2, 3, 4) gives ((1 * 3 + 2) * 4 + 3) * 5 +
// 4 = 119, the last of 120 elements. The coordinates are cast to unsigned and must not be
// negative.
std::uint64_t lin(const long *c, const std::uint64_t *d) {
    const auto u = [c](unsigned k) { return static_cast<std::uint64_t>(c[k]); };
    return ((u(0) * d[1] + u(1)) * d[2] + u(2)) * d[3] + u(3);
}

// The padded dims of the four operands, kept apart because they may differ in extent: a position
// in one tensor has to be computed with that tensor's own dims. The contents may be relied on once
// read_shapes has returned 0.
struct Shapes {
    std::uint64_t out[4], data[4], idx[4], upd[4];
    unsigned axis = 0;
};

// The axis (255 outside 0..3) and shapes that keep every access inside: data within out, updates within
// the indices, and off the axis within out.
int read_shapes(Shapes &s, const Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates,
                const Ints &axis) {
    // Starting from -1 lets an axis tensor with fewer than 4 bytes fall into the range check below
    // and be refused like any other bad axis, without reading past its storage.
    std::int32_t a = -1;
    if (axis.total_storage_bytes() >= 4) std::memcpy(&a, const_cast<Ints &>(axis).raw_data(), 4);
    if (a < 0 || a > 3) {
        NN_LOG_ERROR("%s:40::ERROR:scatter-elements axis %d is outside 0..3\n", kFile, a);
        return kBadAxis;
    }
    s.axis = static_cast<unsigned>(a);
    // A rank above 4 in any operand is refused here, before the dims are compared.
    if (!dims4(out, s.out) || !dims4(data, s.data) || !dims4(indices, s.idx) || !dims4(updates, s.upd))
        return kxn::ops::kUnsupported;
    // Counts the index elements while the dims are compared; the final return uses the count to
    // confirm that the storage holds 4 bytes for each of them. An index tensor with a zero
    // dimension counts 0 and passes.
    std::uint64_t ni = 1;
    for (unsigned k = 0; k < 4; ++k) {
        ni *= s.idx[k];
        // The axis is exempt from the updates-within-output test because the index replaces that
        // coordinate. With out (4, 5) and axis 0, updates of (9, 5) are accepted: nine rows may
        // land on four, repeating targets. Updates of (4, 6) are refused, since column 5 would be
        // used as it stands and lies outside.
        if (s.data[k] > s.out[k] || s.upd[k] > s.idx[k] || (k != s.axis && s.upd[k] > s.out[k])) {
            NN_LOG_ERROR("%s:50::ERROR:scatter-elements operands of mismatched shapes\n", kFile);
            return kxn::ops::kUnsupported;
        }
    }
    return ni * 4 <= indices.total_storage_bytes() ? 0 : kxn::ops::kUnsupported;
}

// Calls Move(update coordinates, target coordinates) for every update whose index lies inside the output
// on the axis, in row-major update order.
template <typename Move> void scatter_walk(const Shapes &s, const Tensor &indices, Move &&move) {
    // With no updates along the first dimension there is nothing to visit, and the function leaves
    // before touching the index data.
    if (s.upd[0] == 0) return;
    const auto *idx = static_cast<const std::int32_t *>(const_cast<Tensor &>(indices).raw_data());
    kxn::codeop::each_coord(s.upd, [&](const long *c) {
        // The index is looked up with the index tensor's dims, not the updates'. The updates may
        // be smaller than the indices, and then the same coordinate has a different linear
        // position in the two tensors.
        const std::int32_t i = idx[lin(c, s.idx)];
        // A negative index is skipped, not counted back from the end. Testing the sign first also
        // makes the cast to unsigned value-preserving for the comparison that follows.
        if (i < 0 || static_cast<std::uint64_t>(i) >= s.out[s.axis]) return;
        // The target is a copy of the update coordinate with one entry exchanged, so c stays
        // intact for reading the update. With axis 0 and index 7, update (2, 1, 0, 0) goes to (7,
        // 1, 0, 0). The other entries need no test here, because read_shapes has bounded them by
        // the output's dims.
        long t[kxn::codeop::kMaxRefRank];
        std::copy_n(c, kxn::codeop::kMaxRefRank, t);
        t[s.axis] = i;
        move(c, static_cast<const long *>(t));
    });
}

template <typename E> E to_code(float v, float r_out, std::int32_t o_out) {
    const float y = std::nearbyintf(std::fmaf(v, r_out, static_cast<float>(o_out)));
    if constexpr (std::is_same_v<E, std::int32_t>) {
        // NaN is the one value unequal to itself. It has to be caught before the cast, since the
        // range comparisons below are false for it and converting NaN to an integer is undefined.
        if (!(y == y)) return 0;
        // The bounds are written as plus and minus 2^31 because INT32_MAX has no exact float
        // representation. Anything from 2^31 upwards saturates, which leaves the cast with values
        // that fit.
        return y >= 2147483648.0f ? INT32_MAX : y <= -2147483648.0f ? INT32_MIN : static_cast<std::int32_t>(y);
    } else {
        // This branch serves the unsigned code types, hence the fixed lower bound of 0. For 8-bit
        // codes 300 becomes 255, -3 becomes 0 and NaN becomes 0; the clamp must precede the cast,
        // which is undefined for values out of range.
        const float hi = static_cast<float>(std::numeric_limits<E>::max());
        return static_cast<E>(!(y == y) ? 0.0f : y < 0.0f ? 0.0f : y > hi ? hi : y);
    }
}

// Narrowing to fp16: a NaN of either sign becomes the positive NaN 0x7E00, or 0x7D00 when its quiet bit
// is clear; everything else rounds to nearest even.
Float16 narrow(float v) {
    // NaNs are handled apart from the ordinary conversion so that their sign and payload bits are
    // dropped. Bit 22 is the quiet bit of a single; 0x7E00 has the matching fp16 bit set and
    // 0x7D00 has it clear, so a quiet NaN stays quiet and a signalling one stays signalling.
    if (std::isnan(v))
        return Float16::from_bits((std::bit_cast<std::uint32_t>(v) & 0x00400000u) != 0 ? 0x7E00 : 0x7D00);
    return Float16(v);
}

} // namespace

// The typed reference forms: codes through real values, every reduction in single precision.
template <typename T, typename R>
int scatter_element_ref_impl(ConcreteTensor<T> &out, const ConcreteTensor<T> &data, const Tensor &indices,
                             const ConcreteTensor<T> &updates, const Ints &axis, const Ints & /*unread*/) {
    using E = typename T::element_type;
    // The checks run before any element pointer is used, so a non-zero status leaves the output
    // unwritten.
    Shapes s;
    if (const int st = read_shapes(s, out, data, indices, updates, axis); st != 0) return st;
    const auto *d = static_cast<const E *>(const_cast<ConcreteTensor<T> &>(data).raw_data());
    const auto *u = static_cast<const E *>(const_cast<ConcreteTensor<T> &>(updates).raw_data());
    auto *o = static_cast<E *>(out.raw_data());
    // The output needs its scale as well as the reciprocal: results are written with r_o, but the
    // value already in place is read back with s_o before it is combined with an update.
    const float s_d = data.interface_scale(), s_u = updates.interface_scale(), s_o = out.interface_scale(),
                r_o = out.interface_scale_recip();
    const std::int32_t o_d = data.interface_offset(), o_u = updates.interface_offset(), o_o = out.interface_offset();
    // Turns a stored code into its real value. Half floats carry the value themselves and ignore
    // scale and offset. 32-bit codes are converted to float before the subtraction, because q -
    // off could overflow in integers; the narrower codes are widened to 32 bits first and
    // subtracted exactly.
    auto real = [](E q, float sc, std::int32_t off) {
        if constexpr (std::is_same_v<E, Float16>)
            return static_cast<float>(q);
        else if constexpr (std::is_same_v<E, std::int32_t>)
            return sc * (static_cast<float>(q) - static_cast<float>(off));
        else
            return sc * static_cast<float>(std::int32_t{q} - off);
    };
    // The inverse of real for the output, using the output's scale and offset whichever operand
    // the value came from.
    auto code = [&](float v) {
        if constexpr (std::is_same_v<E, Float16>)
            return narrow(v);
        else
            return to_code<E>(v, r_o, o_o);
    };
    // The data must be in the output before any update is applied, since the reductions combine
    // with what the output holds. Passing through real values requantizes the data when its scale
    // or offset differs from the output's.
    kxn::codeop::each_coord(s.data, [&](const long *c) { o[lin(c, s.out)] = code(real(d[lin(c, s.data)], s_d, o_d)); });
    const R reduce{};
    scatter_walk(s, indices, [&](const long *uc, const long *t) {
        E &dst = o[lin(t, s.out)];
        // The old value is decoded from the output on every update, so repeated targets accumulate
        // in row-major update order and each intermediate result is rounded and saturated. With
        // 8-bit codes, scale 1 and output offset 0, adding 10 and then -20 to 250 gives 255 and
        // then 235, not 240. With the plain replacement the last update to a target wins.
        dst = code(reduce(real(dst, s_o, o_o), real(u[lin(uc, s.upd)], s_u, o_u)));
    });
    return 0;
}

// The generic reference forms, through each tensor's element interface.
template <typename R>
int scatter_element_any(Tensor &out, const Tensor &data, const Ints &indices, const Tensor &updates, const Ints &axis,
                        const Ints & /*unread*/) {
    // Unlike the typed form, the data, updates and output are read and written through read_real
    // and write_real, so no element type is fixed here. The indices stay typed as 32-bit integers
    // because scatter_walk reads their storage directly.
    Shapes s;
    if (const int st = read_shapes(s, out, data, indices, updates, axis); st != 0) return st;
    // Copies the data first, element by element at equal coordinates, so that the reduction below
    // finds it in the output.
    kxn::codeop::each_coord(s.data,
                            [&](const long *c) { kxn::ops::write_real(out, 4, c, kxn::ops::read_real(data, 4, c)); });
    const R reduce{};
    scatter_walk(s, indices, [&](const long *uc, const long *t) {
        // Reads the output afresh for each update, so a second update to the same target combines
        // with the result of the first.
        kxn::ops::write_real(out, 4, t, reduce(kxn::ops::read_real(out, 4, t), kxn::ops::read_real(updates, 4, uc)));
    });

    return 0;
}

// Width conversions over the product of the input's dims: low byte, zero extension, or the Q31
// requantization of 32-bit codes (input offset 0) rounded to 16 bits or floored to 8.
template <typename Out, typename In>
int scatterelements_convert(ConcreteTensor<Out> &out, const ConcreteTensor<In> &in) {
    using O = typename Out::element_type;
    using I = typename In::element_type;
    // The element count comes from the input's dims alone. The output's dims are not compared with
    // them; its storage merely has to hold n codes. The product starts at 1, so an input without
    // dims counts as one element.
    std::uint64_t n = 1;
    for (const unsigned d : in.get_dims())
        n *= d;
    // Tests both sides, each with its own code width, before either pointer is taken.
    if (n * sizeof(I) > in.total_storage_bytes() || n * sizeof(O) > out.total_storage_bytes()) {
        NN_LOG_ERROR("%s:90::ERROR:%llu codes do not fit the output\n", kFile, static_cast<unsigned long long>(n));
        return kxn::ops::kUnsupported;
    }
    const void *src = const_cast<ConcreteTensor<In> &>(in).raw_data();
    void *dst = out.raw_data();
    // The conversion is picked at compile time by code width, not by type name. The three cases up
    // to the widening to 32 bits use neither scale nor offset: they move code values, and
    // narrowing 0x0134 keeps 0x34 instead of saturating to 0xFF.
    if constexpr (sizeof(O) == 1 && sizeof(I) == 2) {
        kxn::gather::gather_elements_pack_low(static_cast<unsigned char *>(dst),
                                              static_cast<const std::uint16_t *>(src), n);
    } else if constexpr (sizeof(O) == 2 && sizeof(I) == 1) {
        // Zero extension leaves the code's value unchanged, so 0xFF becomes 0x00FF.
        ks::scatter_widen_u8_to_u16(static_cast<std::uint16_t *>(dst), static_cast<const std::uint8_t *>(src), n);
    } else if constexpr (sizeof(O) == 4) {
        // A 4-byte output takes its source as 16-bit codes whatever In is, so a new registration
        // with a 4-byte output must have a 16-bit input.
        ks::scatter_widen_u16_to_u32(static_cast<std::int32_t *>(dst), static_cast<const std::uint16_t *>(src), n);
    } else {
        // What remains has 32-bit input codes. The real ratio, input scale over output scale, is
        // split into a shift and a multiplier for the integer kernels. With an input scale of 0.5
        // and an output scale of 2 the ratio is 0.25, and code 400 lands 100 above the output
        // offset.
        const ks::reduce_ratio r = ks::make_reduce_ratio(in.interface_scale() * out.interface_scale_recip());
        if constexpr (sizeof(O) == 2)
            ks::scatter_requant_32_to_16(static_cast<std::uint16_t *>(dst), static_cast<const std::int32_t *>(src), n,
                                         r.shift, r.mult, out.interface_offset());
        else
            ks::scatter_requant_32_to_8(static_cast<std::uint8_t *>(dst), static_cast<const std::int32_t *>(src), n,
                                        r.shift, r.mult, out.interface_offset());
    }
    return 0;
}

namespace {

// The vector forms' common checks: the axis (255 outside 0..3), n = the index tensor's elements, the
// updates holding n codes, the data the output's storage; the geometry of the position split.
template <typename E>
int vector_setup(const Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates, const Ints &axis,
                 ks::scatterel_geom &g, std::uint64_t &n) {
    // The same reading of the axis as in read_shapes: the -1 stands when the tensor is too short
    // to hold one.
    std::int32_t a = -1;
    if (axis.total_storage_bytes() >= 4) std::memcpy(&a, const_cast<Ints &>(axis).raw_data(), 4);
    if (a < 0 || a > 3) {
        NN_LOG_ERROR("%s:40::ERROR:scatter-elements axis %d is outside 0..3\n", kFile, a);
        return kBadAxis;
    }
    // Only the output and the indices are unpacked into dims. The updates are taken as n codes
    // laid out densely like the index tensor, and the data as a block laid out like the output, so
    // for these two the storage size is what gets checked.
    std::uint64_t od[4], id[4];
    if (!dims4(out, od) || !dims4(indices, id)) return kxn::ops::kUnsupported;
    n = id[0] * id[1] * id[2] * id[3];
    // E is the code type the caller's kernel works on and sets the bytes per update. The data must
    // be at least as large as the output because the callers walk or copy the output's whole
    // storage from it.
    if (n * 4 > indices.total_storage_bytes() || n * sizeof(E) > updates.total_storage_bytes() ||
        data.total_storage_bytes() < out.total_storage_bytes()) {
        NN_LOG_ERROR("%s:60::ERROR:%llu scatter elements do not fit their tensors\n", kFile,
                     static_cast<unsigned long long>(n));
        return kxn::ops::kUnsupported;
    }
    g.axis = static_cast<std::uint32_t>(a);
    for (unsigned k = 0; k < 4; ++k)
        g.idx_dims[k] = static_cast<std::uint32_t>(id[k]);
    // Row-major distances in the output, in elements, built from the last dimension forwards.
    // Output dims (2, 3, 4, 5) give pitches 60, 20, 5 and 1. They come from the output's dims
    // while idx_dims come from the indices: a position is split by the index shape and rebuilt
    // with the output's pitches.
    g.pitches[3] = 1;
    for (int k = 2; k >= 0; --k)
        g.pitches[k] = g.pitches[k + 1] * od[k + 1];
    return 0;
}

// Views a tensor's storage as T without any conversion or check; the const_cast serves the call to
// raw_data and the result is const again. The caller answers for the width: the replace form reads
// half floats through it as 16-bit integers.
template <typename T> const T *elems(const Tensor &t) {
    return static_cast<const T *>(const_cast<Tensor &>(t).raw_data());
}

} // namespace

// Replace on 16-bit codes: the data copied, then every update's code at its target.
template <typename Out, typename Data, typename Idx, typename Upd>
int scatterelements_opt_impl(ConcreteTensor<Out> &out, const ConcreteTensor<Data> &data,
                             const ConcreteTensor<Idx> &indices, const ConcreteTensor<Upd> &updates, const Ints &axis,
                             const Ints & /*unread*/) {
    // The codes are moved as raw 16-bit patterns, which lets one body serve both quantized and
    // half-float tensors. No scale or offset is consulted, so the result has the right meaning
    // when data, updates and output share one encoding.
    ks::scatterel_geom g;
    std::uint64_t n = 0;
    if (const int st = vector_setup<std::uint16_t>(out, data, indices, updates, axis, g, n); st != 0) return st;
    // The whole output storage is copied, not just the product of its dims; vector_setup has
    // confirmed that the data is at least this long. The copy must come first, or it would
    // overwrite the scattered updates.
    const std::size_t bytes = out.total_storage_bytes();
    std::memcpy(out.raw_data(), elems<unsigned char>(data), bytes);
    ks::scatterel_replace_u16(static_cast<std::uint16_t *>(out.raw_data()), bytes / 2, elems<std::int32_t>(indices),
                              elems<std::uint16_t>(updates), n, g);
    return 0;
}

// Maximum on u16 codes: the data requantized into the output, then slice by slice (the positions after the
// axis) groups of 64 gathered, compared with the requantized updates and scattered back.
template <typename Out, typename Scratch, typename Data, typename Idx, typename Upd>
int scatterelements_opt_scratch_impl(ConcreteTensor<Out> &out, ConcreteTensor<Scratch> &scratch,
                                     const ConcreteTensor<Data> &data, const ConcreteTensor<Idx> &indices,
                                     const ConcreteTensor<Upd> &updates, const Ints &axis, const Ints & /*unread*/) {
    ks::scatterel_geom g;
    std::uint64_t n = 0;
    if (const int st = vector_setup<std::uint16_t>(out, data, indices, updates, axis, g, n); st != 0) return st;
    // 128 bytes are 64 codes of 16 bits, one group. The test comes before the first write, so a
    // short scratch leaves the output untouched.
    if (scratch.total_storage_bytes() < 128) return kxn::ops::kUnsupported;
    const std::size_t out_elems = out.total_storage_bytes() / 2;
    auto *o = static_cast<std::uint16_t *>(out.raw_data());
    const float r_out = out.interface_scale_recip();
    // Brings the data to the output's scale and offset first, so that the maximum compares codes
    // of one encoding. The factor is data scale over output scale.
    ks::scatterel_requant_u16(o, elems<std::uint16_t>(data), out_elems, ks::make_mult15(data.interface_scale() * r_out),
                              data.interface_offset(), out.interface_offset());
    // Elements per slice, the product of the index dims behind the axis, or 1 when the axis is the
    // last. Index dims (2, 3, 4, 5) with axis 1 give 20, so the 120 updates form 6 slices.
    std::uint64_t inner = 1;
    for (unsigned k = g.axis + 1; k < 4; ++k)
        inner *= g.idx_dims[k];
    // The updates have their own scale and offset and get their own factor to the output's
    // encoding.
    const ks::mult15 mu = ks::make_mult15(updates.interface_scale() * r_out);
    auto *sc = static_cast<std::uint16_t *>(scratch.raw_data());
    // Within a slice the coordinates up to the axis are fixed and the trailing ones differ, so two
    // updates of one slice do not share a target while the trailing index dims stay within the
    // output's. Repeated targets arise between slices, which run one after another; merging slices
    // into one group could lose an update between its gather and its scatter. Testing inner first
    // avoids dividing by zero for an empty index tensor.
    for (std::uint64_t k = 0; inner != 0 && k < n / inner; ++k) {
        // The index and update pointers are advanced to the slice, so the kernel counts from 0;
        // first gives it the slice's place in the whole index tensor, from which the outer
        // coordinates follow. In the example above it runs 0, 20, up to 100.
        g.first = k * inner;
        ks::scatterel_max_u16(o, out_elems, elems<std::int32_t>(indices) + g.first,
                              elems<std::uint16_t>(updates) + g.first, inner, g, mu, updates.interface_offset(),
                              out.interface_offset(), sc);
    }
    return 0;
}

// Add on 32-bit codes: out = data - data offset, then every update minus the data offset accumulated.
template <typename Out, typename Data, typename Idx, typename Upd>
int scatterelements_opt_q32_impl(ConcreteTensor<Out> &out, const ConcreteTensor<Data> &data,
                                 const ConcreteTensor<Idx> &indices, const ConcreteTensor<Upd> &updates,
                                 const Ints &axis, const Ints & /*unread*/) {
    // Works in integers throughout and reads no scale, so data, updates and output are expected to
    // share one. With data offset 100, data code 150 and update code 120, the output becomes 50
    // and then 70, a code with offset 0.
    ks::scatterel_geom g;
    std::uint64_t n = 0;
    if (const int st = vector_setup<std::int32_t>(out, data, indices, updates, axis, g, n); st != 0) return st;
    const std::size_t out_elems = out.total_storage_bytes() / 4;
    auto *o = static_cast<std::int32_t *>(out.raw_data());
    const std::int32_t off = data.interface_offset();
    const auto *d = elems<std::int32_t>(data);
    // Subtracting as unsigned wraps modulo 2^32, where signed overflow would be undefined:
    // INT32_MIN minus 1 gives INT32_MAX. The loop covers the whole output before the updates are
    // added, since they accumulate on these values.
    for (std::size_t i = 0; i < out_elems; ++i)
        o[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(d[i]) - static_cast<std::uint32_t>(off));
    // The data's offset is passed for the updates too; the updates' own offset is not read.
    ks::scatterel_add_s32(o, out_elems, elems<std::int32_t>(indices), elems<std::int32_t>(updates), n, g, off);
    return 0;
}

namespace {

// The aliases below bind an implementation to its operand types. Their type lists must follow the
// parameter order of the function: outputs, data, indices, updates, axis and the unread last
// operand.
template <typename T> using C = ConcreteTensor<T>;
// Idx changes the registered operand type alone. The implementation takes the indices as a plain
// Tensor, so main-memory and TCM indices share one instantiation.
template <typename T, typename R, typename Idx = Int32>
using RefOp = kxn::ops::FlaggedImplOp<&scatter_element_ref_impl<T, R>, 0, C<T>, C<T>, C<Idx>, C<T>, Ints, Ints>;
// Data, updates and output stay untyped, which is why these entries carry t in their keys where
// the typed ones name an element type.
template <typename R>
using AnyOp = kxn::ops::FlaggedImplOp<&scatter_element_any<R>, 0, Tensor, Tensor, Ints, Tensor, Ints, Ints>;
template <typename Out, typename In> using ConvOp = kxn::ops::ImplOp<&scatterelements_convert<Out, In>, C<Out>, C<In>>;
template <typename Out, typename Data, typename Idx, typename Upd>
using OptOp =
    kxn::ops::ImplOp<&scatterelements_opt_impl<Out, Data, Idx, Upd>, C<Out>, C<Data>, C<Idx>, C<Upd>, Ints, Ints>;
// The 2 matches the two leading non-const parameters, the result and the scratch buffer. Both are
// fixed to TCM types here; the variants differ in where data, indices and updates live.
template <typename Data, typename Idx, typename Upd>
using ScratchOp = kxn::ops::MultiImplOp<&scatterelements_opt_scratch_impl<QuantUint16_TCM, Int32_TCM, Data, Idx, Upd>,
                                        2, C<QuantUint16_TCM>, C<Int32_TCM>, C<Data>, C<Idx>, C<Upd>, Ints, Ints>;
template <typename Out, typename Data, typename Idx, typename Upd>
using Q32Op =
    kxn::ops::ImplOp<&scatterelements_opt_q32_impl<Out, Data, Idx, Upd>, C<Out>, C<Data>, C<Idx>, C<Upd>, Ints, Ints>;
// Names shared by many table rows, which are told apart by the signature after the @ in the second
// string. That signature has to agree with the operand types given to the alias in the same row.
constexpr const char *kOpt = "v::ScatterElements_opt";
constexpr const char *kScr = "v::ScatterElements_opt_Scratch";
using Upd = kxn::ops::scatter_update<float>;
using Add = kxn::ops::scatter_add_reduction<float>;
using Mul = kxn::ops::scatter_mul_reduction<float>;
using Max = kxn::ops::scatter_max_reduction<float>;

// clang-format off
constexpr kxn::OpImplDef kScatterElementsOps[] = {
    kxn::op_entry<RefOp<QuantUint16, Upd>>("v::ScatterElements", "ScatterElements@fH*2.fi.fH.fi*2"),
    kxn::op_entry<RefOp<QuantUint16_TCM, Upd, Int32_TCM>>("v::ScatterElements", "ScatterElements@FH*2.Fi.FH.fi*2"),
    kxn::op_entry<RefOp<QuantUint16, Add>>("v::ScatterElements_add", "ScatterElements_add@fH*2.fi.fH.fi*2"),
    kxn::op_entry<RefOp<QuantUint16, Mul>>("v::ScatterElements_mul", "ScatterElements_mul@fH*2.fi.fH.fi*2"),
    kxn::op_entry<RefOp<QuantUint8, Upd>>("v::ScatterElements", "ScatterElements@fB*2.fi.fB.fi*2"),
    kxn::op_entry<RefOp<QuantUint8_TCM, Upd, Int32_TCM>>("v::ScatterElements", "ScatterElements@FB*2.Fi.FB.fi*2"),
    kxn::op_entry<RefOp<QuantUint8, Add>>("v::ScatterElements_add", "ScatterElements_add@fB*2.fi.fB.fi*2"),
    kxn::op_entry<RefOp<QuantUint8, Mul>>("v::ScatterElements_mul", "ScatterElements_mul@fB*2.fi.fB.fi*2"),
    kxn::op_entry<RefOp<PlainFloat16, Upd>>("v::ScatterElements", "ScatterElements@fe*2.fi.fe.fi*2"),
    kxn::op_entry<RefOp<PlainFloat16_TCM, Upd, Int32_TCM>>("v::ScatterElements", "ScatterElements@Fe*2.Fi.Fe.fi*2"),
    kxn::op_entry<RefOp<PlainFloat16, Add>>("v::ScatterElements_add", "ScatterElements_add@fe*2.fi.fe.fi*2"),
    kxn::op_entry<RefOp<PlainFloat16, Mul>>("v::ScatterElements_mul", "ScatterElements_mul@fe*2.fi.fe.fi*2"),
    kxn::op_entry<AnyOp<Max>>("v::ScatterElements_max", "ScatterElements_max@t*2.fi.t.fi*2"),
    kxn::op_entry<RefOp<QuantInt32_TCM, Upd>>("v::ScatterElements", "ScatterElements@Fs*2.fi.Fs.fi*2"),
    kxn::op_entry<AnyOp<Upd>>("v::ScatterElements", "ScatterElements@t*2.fi.t.fi*2"),
    // Vector forms. Keys marked reconstructed pair each surviving TCM-data key with its main-memory-data twin.
    kxn::op_entry<OptOp<QuantUint16_TCM, QuantUint16, Int32, QuantUint16>>(kOpt, "ScatterElements_opt@FH.fH.fi.fH.fi*2"), // reconstructed
    kxn::op_entry<OptOp<QuantUint16_TCM, QuantUint16_TCM, Int32, QuantUint16>>(kOpt, "ScatterElements_opt@FH*2.fi.fH.fi*2"),
    kxn::op_entry<OptOp<QuantUint16_TCM, QuantUint16, Int32_TCM, QuantUint16>>(kOpt, "ScatterElements_opt@FH.fH.Fi.fH.fi*2"), // reconstructed
    kxn::op_entry<OptOp<QuantUint16_TCM, QuantUint16_TCM, Int32_TCM, QuantUint16>>(kOpt, "ScatterElements_opt@FH*2.Fi.fH.fi*2"),
    kxn::op_entry<OptOp<QuantUint16_TCM, QuantUint16, Int32, QuantUint16_TCM>>(kOpt, "ScatterElements_opt@FH.fH.fi.FH.fi*2"), // reconstructed
    kxn::op_entry<OptOp<QuantUint16_TCM, QuantUint16_TCM, Int32, QuantUint16_TCM>>(kOpt, "ScatterElements_opt@FH*2.fi.FH.fi*2"),
    kxn::op_entry<OptOp<QuantUint16_TCM, QuantUint16, Int32_TCM, QuantUint16_TCM>>(kOpt, "ScatterElements_opt@FH.fH.Fi.FH.fi*2"), // reconstructed
    kxn::op_entry<OptOp<QuantUint16_TCM, QuantUint16_TCM, Int32_TCM, QuantUint16_TCM>>(kOpt, "ScatterElements_opt@FH*2.Fi.FH.fi*2"),
    kxn::op_entry<OptOp<QuantUint16, QuantUint16, Int32, QuantUint16>>("v::ScatterElements_opt.invariant", "ScatterElements_opt.invariant@fH*2.fi.fH.fi*2"),
    kxn::op_entry<OptOp<PlainFloat16_TCM, PlainFloat16, Int32, PlainFloat16>>(kOpt, "ScatterElements_opt@Fe.fe.fi.fe.fi*2"), // reconstructed
    kxn::op_entry<OptOp<PlainFloat16_TCM, PlainFloat16_TCM, Int32, PlainFloat16>>(kOpt, "ScatterElements_opt@Fe*2.fi.fe.fi*2"),
    kxn::op_entry<OptOp<PlainFloat16_TCM, PlainFloat16, Int32_TCM, PlainFloat16>>(kOpt, "ScatterElements_opt@Fe.fe.Fi.fe.fi*2"), // reconstructed
    kxn::op_entry<OptOp<PlainFloat16_TCM, PlainFloat16_TCM, Int32_TCM, PlainFloat16>>(kOpt, "ScatterElements_opt@Fe*2.Fi.fe.fi*2"),
    kxn::op_entry<OptOp<PlainFloat16_TCM, PlainFloat16, Int32, PlainFloat16_TCM>>(kOpt, "ScatterElements_opt@Fe.fe.fi.Fe.fi*2"), // reconstructed
    kxn::op_entry<OptOp<PlainFloat16_TCM, PlainFloat16_TCM, Int32, PlainFloat16_TCM>>(kOpt, "ScatterElements_opt@Fe*2.fi.Fe.fi*2"),
    kxn::op_entry<OptOp<PlainFloat16_TCM, PlainFloat16, Int32_TCM, PlainFloat16_TCM>>(kOpt, "ScatterElements_opt@Fe.fe.Fi.Fe.fi*2"), // reconstructed
    kxn::op_entry<OptOp<PlainFloat16_TCM, PlainFloat16_TCM, Int32_TCM, PlainFloat16_TCM>>(kOpt, "ScatterElements_opt@Fe*2.Fi.Fe.fi*2"),
    kxn::op_entry<OptOp<PlainFloat16, PlainFloat16, Int32, PlainFloat16>>("v::ScatterElements_opt.invariant", "ScatterElements_opt.invariant@fe*2.fi.fe.fi*2"),
    kxn::op_entry<ScratchOp<QuantUint16, Int32, QuantUint16>>(kScr, "ScatterElements_opt_Scratch@FH.Fi.fH.fi.fH.fi*2"),   // reconstructed
    kxn::op_entry<ScratchOp<QuantUint16, Int32, QuantUint16_TCM>>(kScr, "ScatterElements_opt_Scratch@FH.Fi.fH.fi.FH.fi*2"), // reconstructed
    kxn::op_entry<ScratchOp<QuantUint16, Int32_TCM, QuantUint16>>(kScr, "ScatterElements_opt_Scratch@FH.Fi.fH.Fi.fH.fi*2"), // reconstructed
    kxn::op_entry<ScratchOp<QuantUint16, Int32_TCM, QuantUint16_TCM>>(kScr, "ScatterElements_opt_Scratch@FH.Fi.fH.Fi.FH.fi*2"), // reconstructed
    kxn::op_entry<ScratchOp<QuantUint16_TCM, Int32, QuantUint16>>(kScr, "ScatterElements_opt_Scratch@FH.Fi.FH.fi.fH.fi*2"), // reconstructed
    kxn::op_entry<ScratchOp<QuantUint16_TCM, Int32, QuantUint16_TCM>>(kScr, "ScatterElements_opt_Scratch@FH.Fi.FH.fi.FH.fi*2"), // reconstructed
    kxn::op_entry<ScratchOp<QuantUint16_TCM, Int32_TCM, QuantUint16>>(kScr, "ScatterElements_opt_Scratch@FH.Fi.FH.Fi.fH.fi*2"), // reconstructed
    kxn::op_entry<ScratchOp<QuantUint16_TCM, Int32_TCM, QuantUint16_TCM>>(kScr, "ScatterElements_opt_Scratch@FH.Fi.FH.Fi.FH.fi*2"), // reconstructed
    kxn::op_entry<Q32Op<QuantInt32_TCM, QuantInt32_TCM, Int32, QuantInt32>>("v::ScatterElements_opt_q32", "ScatterElements_opt_q32@Fs*2.fi.fs.fi*2"),
    kxn::op_entry<Q32Op<QuantInt32_TCM, QuantInt32_TCM, Int32_TCM, QuantInt32_TCM>>("v::ScatterElements_opt_q32", "ScatterElements_opt_q32@Fs*2.Fi.Fs.fi*2"),
    kxn::op_entry<Q32Op<QuantInt32, QuantInt32, Int32, QuantInt32>>("v::ScatterElements_opt_q32", "ScatterElements_opt_q32@fs*2.fi.fs.fi*2"),
    // Width conversions, keys rebuilt as all-main and all-TCM pairs.
    kxn::op_entry<ConvOp<QuantUint8, QuantUint16>>("v::ScatterElements.16to8", "ScatterElements.16to8@fB.fH"),
    kxn::op_entry<ConvOp<QuantUint8_TCM, QuantUint16_TCM>>("v::ScatterElements.16to8", "ScatterElements.16to8@FB.FH"),
    kxn::op_entry<ConvOp<QuantUint16, QuantUint8>>("v::ScatterElements.8to16", "ScatterElements.8to16@fH.fB"),
    kxn::op_entry<ConvOp<QuantUint16_TCM, QuantUint8_TCM>>("v::ScatterElements.8to16", "ScatterElements.8to16@FH.FB"),
    kxn::op_entry<ConvOp<QuantInt32, QuantUint16>>("v::ScatterElements.16to32", "ScatterElements.16to32@fs.fH"),
    kxn::op_entry<ConvOp<QuantInt32_TCM, QuantUint16_TCM>>("v::ScatterElements.16to32", "ScatterElements.16to32@Fs.FH"),
    kxn::op_entry<ConvOp<QuantUint16, QuantInt32>>("v::ScatterElements.32to16", "ScatterElements.32to16@fH.fs"),
    kxn::op_entry<ConvOp<QuantUint16_TCM, QuantInt32_TCM>>("v::ScatterElements.32to16", "ScatterElements.32to16@FH.Fs"),
    kxn::op_entry<ConvOp<QuantUint8, QuantInt32>>("v::ScatterElements.32to8", "ScatterElements.32to8@fB.fs"),
    kxn::op_entry<ConvOp<QuantUint8_TCM, QuantInt32_TCM>>("v::ScatterElements.32to8", "ScatterElements.32to8@FB.Fs"),
};
// clang-format on
static_assert(std::size(kScatterElementsOps) == 54,
              "15 reference, 18 replace, 8 maximum, 3 add and 10 conversion registrations");

} // namespace

// Hands the table over under this file's name. A row added to or removed from the table also needs
// the count in the assertion above changed, or the build stops.
KXN_OP_FILE("gather/scatter_elements", kScatterElementsOps)
