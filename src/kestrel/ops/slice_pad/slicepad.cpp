// Slice-and-pad: a window of a rank-4 tensor cut out and padded in one pass. The input sits in an unbounded
// canvas at offset before, every other canvas position holds the fill, and the output is the canvas part
// that starts at begin. Flat data moves through the windowed copier, crouton data block by block through
// the input's tile reader with the positions outside the input overwritten by a 128-byte fill pattern; the
// reference forms walk every element. The dynamic forms publish the output's dims first; the "_dyn_free"
// forms move no data.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "common/crouton_desc.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"
#include "pad_codes.h"
#include "placement_op.h"
#include "slicepad.h"
#include "vmem/window_copy.h"

namespace {

using namespace kxn::pad_codes;
using kxn::ops::ImplOp;
using kxn::ops::kUnsupported;
namespace T = Tdefs;
// Built from the type's layout alone. The table at the end names one type for both letter cases of
// a key, so cB and CB share the QUint8Crouton instance.
template <typename X> using LT = LayoutTensor<typename X::layout>;
using Dims = std::array<std::uint32_t, 4>;

// Also the way the shape operands are read: before, begin and after carry their four values as
// their own dims, so the same call yields a tensor's extents or an operand's values. Rank is not
// looked at, unlike in dims_n.
Dims dims_of(const Tensor &t) {
    Dims d{};
    for (unsigned k = 0; k < 4; ++k)
        d[k] = t.dim(k);
    return d;
}

// begin from a tensor: up to four values along its last dim, each a real truncated toward zero, a
// negative one counted from the input's end. Entries past the fourth are not read.
Dims begin_from_tensor(const Tensor &begin, const Dims &in) {
    // Axes the tensor gives no value for keep 0, so the window starts there at the input's first
    // element. A begin tensor whose rank is not 4 is not read, and all four axes stay 0.
    Dims b{};
    const unsigned n = begin.rank() == 4 ? std::min(begin.dim(3), 4u) : 0u;
    for (unsigned k = 0; k < n; ++k) {
        const kxn::ops::Coords c{0, 0, 0, long(k)};
        // The arithmetic is done in 64 signed bits so that a negative begin survives until it is
        // resolved. On an axis of 10, -3 becomes 7, while -12 becomes -2 and is clamped to 0. A
        // begin past the input's end is not clamped here; validate_slicepad_inplace turns it into
        // an empty output.
        auto v = static_cast<std::int64_t>(kxn::ops::read_real(begin, 4, c.data()));
        if (v < 0) v += in[k];
        b[k] = static_cast<std::uint32_t>(std::max<std::int64_t>(v, 0));
    }
    return b;
}

// The choice is made at compile time by the registered signature. Without TensorBegin the values
// are dims, which are unsigned, so there is no negative begin to resolve and the input is not
// consulted.
template <bool TensorBegin> Dims begin_of(const Tensor &begin, const Tensor &in) {
    if constexpr (TensorBegin)
        return begin_from_tensor(begin, dims_of(in));
    else
        return dims_of(begin);
}

// --- dynamic dims ---

template <bool TensorBegin, typename Out, typename In, typename Val>
int validate_slicepad_inplace(Out &out, const In &in, const Tensor &before, const Tensor &begin, const Tensor &after,
                              const Val &) {
    // Here after is really needed: it decides how long the output is. The copying functions leave
    // it out because they take the extent from the output's dims, which already include it.
    const Dims bef = dims_of(before), beg = begin_of<TensorBegin>(begin, in), aft = dims_of(after), id = dims_of(in);
    std::array<unsigned, 4> n{};
    bool empty = false, partial = false;
    for (unsigned k = 0; k < 4; ++k) {
        const std::uint64_t max = out.max_dim(k);
        // The canvas is before + input + after long, and begin cuts its front. With before 2,
        // input 10, begin 3 and after 1 the output wants 2 + 7 + 1 = 10 elements. The subtraction
        // wraps when begin exceeds the input, but the next line then discards the result.
        const std::uint64_t want = std::uint64_t(bef[k]) + (std::uint64_t(id[k]) - beg[k]) + aft[k];
        // A begin at or past the input's end gives 0 on this axis, whatever the padding amounts
        // are. Otherwise the count is capped at the output's maximum: a want of 10 against a
        // maximum of 8 publishes 8, which counts as full.
        n[k] = id[k] > beg[k] ? static_cast<unsigned>(std::min(want, max)) : 0u;
        empty = empty || n[k] == 0;
        partial = partial || n[k] < max;
    }
    // Empty takes precedence over Partial: one zero axis leaves no elements, even if the other
    // axes are at their maximum. Full requires each axis to reach its maximum.
    const auto state = empty ? DynamicStatus::Empty : partial ? DynamicStatus::Partial : DynamicStatus::Full;
    out.dynshape_ptr->set_state(state);
    out.dynshape_ptr->set_dims(n);
    // The return value is the state read back from the output just updated, not a status code of
    // the kind the copying functions return.
    return static_cast<int>(out.get_dynamic_state());
}

// --- reference loops ---

// Calls f(output coords, input coords, inside) for every output element, batch outermost and depth (the last
// dim) innermost; input coords = output coords + begin - before.
template <unsigned N, typename F>
void walk_window(const std::array<std::uint32_t, N> &od, const std::array<std::uint32_t, N> &id,
                 const std::array<std::int64_t, N> &shift, F &&f) {
    // The loop below calls f before it tests a bound, so an output with a zero extent has to be
    // turned away here or f would be handed an element that does not exist.
    for (unsigned k = 0; k < N; ++k)
        if (od[k] == 0) return;
    long o[N] = {}, i[N] = {};
    for (;;) {
        bool inside = true;
        for (unsigned k = 0; k < N; ++k) {
            // With before 2 and begin 0 the shift is -2: output coordinate 0 maps to -2, which is
            // fill, and coordinate 2 maps to input element 0. Each i[k] is set even after an
            // earlier axis was found outside.
            i[k] = long(o[k] + shift[k]);
            // The sign test comes first, so the conversion to unsigned sees only non-negative
            // values.
            inside = inside && i[k] >= 0 && std::uint64_t(i[k]) < id[k];
        }
        // When inside is false, i may hold negative or too large coordinates, so f must test the
        // flag before it uses i as an address.
        f(o, i, inside);
        unsigned k = N;
        // Works as an odometer: the last axis advances, and an axis that reaches its extent
        // returns to 0 and carries into the one before it. For extents 2 and 3 the coordinates
        // after (0,2) are (1,0). The walk ends when the outermost axis itself wraps.
        while (k-- > 0) {
            if (++o[k] < long(od[k])) break;
            o[k] = 0;
            if (k == 0) return;
        }
    }
}

// Axes beyond the tensor's rank count as 1, so a tensor of lower rank can be walked with N
// coordinates. Its dims stay on the leading axes and the added ones trail.
template <unsigned N> std::array<std::uint32_t, N> dims_n(const Tensor &t) {
    std::array<std::uint32_t, N> d{};
    for (unsigned k = 0; k < N; ++k)
        d[k] = t.rank() > k ? t.dim(k) : 1u;
    return d;
}

// Signed, because before may be larger than begin: before 3 and begin 1 give -2, meaning the
// output's first two positions lie ahead of the input. Both operands are read on all N axes, so
// they must be of rank N.
template <unsigned N> std::array<std::int64_t, N> shift_of(const Tensor &before, const Tensor &begin) {
    std::array<std::int64_t, N> s{};
    for (unsigned k = 0; k < N; ++k)
        s[k] = std::int64_t(begin.dim(k)) - std::int64_t(before.dim(k));
    return s;
}

// Typed instances: copies converted to the output's element kind, the fill the quantized 0.
template <Kind K, typename L>
int slicepad_shape_impl(L &out, const L &in, const Tensor &before, const Tensor &begin, const Tensor & /*after*/,
                        const Tensor & /*fill*/) {
    using E = typename Codes<K>::E;
    // The initializer goes by position: input scale, reciprocal of the output scale, output
    // offset, input offset. Only the output offset is passed as a float.
    const Quant q{in.interface_scale(), out.interface_scale_recip(), static_cast<float>(out.interface_offset()),
                  in.interface_offset()};
    // This is the output's code for real zero, computed once for the whole walk. The fill operand
    // is not read in this form.
    const E fill = quantize<K>(0.0f, q);
    walk_window<4>(dims_n<4>(out), dims_n<4>(in), shift_of<4>(before, begin),
                   [&](const long *o, const long *i, bool inside) {
                       E v = fill;
                       if (inside) {
                           // Input and output have the same type L, so one E fits both, but their
                           // scales and offsets may differ. The raw element is therefore converted
                           // before it is stored; the fill is already an output code and must not
                           // be converted again.
                           std::memcpy(&v, in.element_addr0(4, i), sizeof v);
                           v = convert<K>(v, q);
                       }
                       std::memcpy(out.element_addr0(4, o), &v, sizeof v);
                   });
    return 0;
}

// Any tensor: real values through the accessors; the output's dims (completed to four) are written back.
int slicepad_shape_impl(Tensor &out, const Tensor &in, const Tensor &before, const Tensor &begin,
                        const Tensor & /*after*/, const Tensor & /*fill*/) {
    // Taken before set_dims, so the walk runs over the same completed dims that are written back.
    // An output of rank 3 with dims 4, 5, 6 is walked and recorded as 4, 5, 6, 1.
    const auto od = dims_n<4>(out);
    const std::array<unsigned, 4> back{od[0], od[1], od[2], od[3]};
    out.set_dims(back.data());
    // Elements travel as real values, so the two tensors may differ in type, layout and
    // quantization. Positions outside the input get real 0, as in the typed form.
    walk_window<4>(od, dims_n<4>(in), shift_of<4>(before, begin), [&](const long *o, const long *i, bool inside) {
        kxn::ops::Coords oc{}, ic{};
        std::copy(o, o + 4, oc.begin());
        // The coordinates are copied even when they lie outside the input; this is harmless
        // because read_real is called only when inside is true.
        std::copy(i, i + 4, ic.begin());
        kxn::ops::write_real(out, 4, oc.data(), inside ? kxn::ops::read_real(in, 4, ic.data()) : 0.0f);
    });
    return 0;
}

// 5-D: raw copies, the fill from the Int32 value (its low bits for codes, converted for floats).
template <Kind K, typename L, typename V>
int slicepad_shape_5d_impl(L &out, const L &in, const Tensor &before, const Tensor &begin, const Tensor & /*after*/,
                           const V &value) {
    using E = typename Codes<K>::E;
    // The fill is read from the start of the value's storage, so a value with a zero extent on one
    // of its first four axes, which has no element to offer, is refused before the output is
    // touched.
    if (value.dim(0) == 0 || value.dim(1) == 0 || value.dim(2) == 0 || value.dim(3) == 0) return kUnsupported;
    std::int32_t raw;
    std::memcpy(&raw, value.storage, sizeof raw);
    // For 8-bit codes a value of 300 keeps its low byte and fills with 44. For float kinds the
    // integer is converted by value, so 3 fills with 3.0 and not with the bit pattern of 3.
    E fill;
    if constexpr (K == Kind::f32 || K == Kind::f16)
        fill = E(static_cast<float>(raw));
    else
        fill = static_cast<E>(raw);
    walk_window<5>(dims_n<5>(out), dims_n<5>(in), shift_of<5>(before, begin),
                   [&](const long *o, const long *i, bool inside) {
                       // Bytes are copied without conversion, so input codes keep their numbers
                       // even if the two tensors are quantized differently. The conditional picks
                       // an address, and the input's is computed only for positions inside it.
                       std::memcpy(out.element_addr0(5, o),
                                   inside ? in.element_addr0(5, i) : static_cast<const void *>(&fill), sizeof(E));
                   });
    return 0;
}

// --- flat data ---

// The value tensor's first valid element, raw, repeated to a 32-bit word.
template <unsigned ES, typename Val> std::uint32_t fill_word(const Val &value) {
    // The value is a crouton tensor even for flat data, so its first element is found through the
    // accessor instead of being taken from the front of its storage.
    const long origin[4] = {0, 0, 0, 0};
    std::uint32_t v = 0;
    std::memcpy(&v, value.element_addr0(4, origin), ES);
    // An 8-bit code 0x2A becomes 0x2A2A2A2A and a 16-bit 0x1234 becomes 0x12341234; a 32-bit
    // element is the word already. The bits are never converted, so the float entries that take an
    // Int32 value use that integer's bits as they are.
    return ES == 1 ? (v & 0xFFu) * 0x01010101u : ES == 2 ? (v & 0xFFFFu) * 0x10001u : v;
}

template <bool TensorBegin, typename Out, typename In, typename Val>
int slicepad_shape_va_flat(Out &out, const In &in, const Tensor &before, const Tensor &begin, const Tensor & /*after*/,
                           const Val &value) {
    // The fill is read with the output's element size, so the value tensor's elements must have
    // the same width as the data.
    constexpr unsigned es = Out::element_size;
    const Dims bef = dims_of(before), beg = begin_of<TensorBegin>(begin, in), od = dims_of(out), id = dims_of(in);
    // Positional as well: element size, fill word, destination, source, then the four input dims.
    // The output's dims go to the copier separately, and in the dynamic forms they are the ones
    // just published.
    const kxn::slicepad_copy_params p{es, fill_word<es>(value), out.storage, in.storage, id[0], id[1], id[2], id[3]};
    // The copier's own status is passed on as the result of the operation.
    return kxn::slicepad_copy_flat(&p, bef.data(), beg.data(), od.data());
}

// --- crouton data ---

constexpr unsigned kBlockBytes = 2048;
// Tile reads fill the given buffer even where the tile is a block of the tensor.
constexpr unsigned kCopyAlways = 0x20;

// Writes the pattern's bytes over one element: the byte at in-block offset k takes pattern byte k mod 128.
template <unsigned ES> inline void pattern_element(unsigned char *blk, const unsigned char *pat, unsigned at) {
    // Taking the pattern byte from the in-block offset keeps its phase, so a block patched element
    // by element agrees with one filled whole. A 2-byte element at offset 130 takes pattern bytes
    // 2 and 3.
    for (unsigned j = 0; j < ES; ++j)
        blk[at + j] = pat[(at + j) % 128];
}

inline void pattern_block(unsigned char *blk, const unsigned char *pat) {
    // Sixteen copies fill the 2048 bytes. Each starts at a multiple of 128, which is why plain
    // copies of the pattern follow the same rule as pattern_element.
    for (unsigned k = 0; k < kBlockBytes; k += 128)
        std::memcpy(blk + k, pat, 128);
}

// The output's blocks cover exactly its dims from its first block: no padding offsets, a grid no smaller.
template <typename Out> bool walkable(const Out &out) {
    constexpr unsigned BW = Out::LayoutDef::BW;
    const unsigned *P = out.shape_ptr->padded_dims;
    for (unsigned k = 0; k < 4; ++k)
        if (out.shape_ptr->pad_offsets[k] != 0) return false;
    // Height, width and depth are rounded up to whole blocks of 8, BW and 32, while batches are
    // not blocked. A height of 20 needs 24 padded rows and a depth of 40 needs 64 channels. A
    // larger grid passes because the walk finds its blocks through the tile strides.
    return P[0] >= out.dim(0) && P[1] >= (out.dim(1) + 7) / 8 * 8 && P[2] >= (out.dim(2) + BW - 1) / BW * BW &&
           P[3] >= (out.dim(3) + 31) / 32 * 32;
}

// Block rows [row0, row1) of every output batch: each block read from the input through its tile reader
// and the positions outside the input overwritten with the pattern.
template <typename L>
void crouton_window(L &out, const L &in, const Dims &bef, const Dims &beg, const unsigned char *pat, std::uint32_t row0,
                    std::uint32_t row1) {
    // The caller must have checked walkable(out), since the block index below assumes that output
    // position 0 is the first position of the first block.
    constexpr unsigned ES = L::element_size;
    constexpr unsigned BW = L::LayoutDef::BW;
    const Dims od = dims_of(out), id = dims_of(in);
    std::int64_t o[4];
    // The same shift as in walk_window, begin minus before, and signed for the same reason. An
    // output position plus o[k] is the input position.
    for (unsigned k = 0; k < 4; ++k)
        o[k] = std::int64_t(beg[k]) - std::int64_t(bef[k]);
    // The strides count entries of the block pointer table, not bytes or elements; neighbouring
    // depth blocks are one entry apart.
    const auto strides = out.tile_strides();
    // The input's tile depth counts from its storage's first channel: a window channel id0 lies there at
    // id0 plus the input's front depth padding (the output has none).
    const std::int64_t in_origin = kxn::tile_depth_origin(in);
    // Clipping to the output's height lets a caller pass a row count that was rounded up or runs
    // past the end. A first row beyond the output simply leaves nothing to do.
    const std::int64_t h_end = std::min<std::int64_t>(od[1], std::int64_t(row1) * 8);
    for (std::int64_t b = 0; b < od[0]; ++b) {
        const std::int64_t ib = b + o[0];
        // A batch that maps outside the input is pure fill. The flag is tested before ib is
        // converted to unsigned for the tile reader, so a negative batch never gets that far.
        const bool batch_in = ib >= 0 && ib < std::int64_t(id[0]);
        for (std::int64_t h0 = std::int64_t(row0) * 8; h0 < h_end; h0 += 8)
            for (std::int64_t w0 = 0; w0 < od[2]; w0 += BW)
                for (std::int64_t d0 = 0; d0 < od[3]; d0 += 32) {
                    auto *blk = static_cast<unsigned char *>(
                        out.storage[b * strides[0] + h0 / 8 * strides[1] + w0 / BW * strides[2] + d0 / 32]);
                    // The block's first position in input coordinates. It may be negative and need
                    // not fall on a block boundary of the input: output row 8 with begin 3 and
                    // before 0 reads from input row 11.
                    const std::int64_t ih = h0 + o[1], iw = w0 + o[2], id0 = d0 + o[3];
                    auto outside = [](std::int64_t at, std::int64_t n, std::int64_t side) {
                        // True only if no position of the block touches the input on this axis.
                        // With a side of 8, a start of -8 is outside, while -3 is not, because its
                        // last five positions reach the input.
                        return at >= n || at + side <= 0;
                    };
                    if (!batch_in || outside(ih, id[1], 8) || outside(iw, id[2], BW) || outside(id0, id[3], 32)) {
                        // The whole block is filled, including any part past the output's dims,
                        // and the input is not read.
                        pattern_block(blk, pat);
                        continue;
                    }
                    // The last block row may be short: for a height of 20 the block at row 16 has
                    // 4 rows to deliver.
                    const unsigned rows = static_cast<unsigned>(std::min<std::int64_t>(8, od[1] - h0));
                    // A full block passes 0 as its row count, since 8 & 7 is 0; a short one passes
                    // 1 to 7. The copy flag is essential because the returned pointer is ignored:
                    // the data has to end up in blk, even if the tile coincides with a block of
                    // the input.
                    in.read_tile((rows & 7u) | kCopyAlways, blk, unsigned(ib), int(ih), int(iw), int(id0 + in_origin));
                    // The block's rows, columns and channels that lie inside the input.
                    auto inner = [](std::int64_t at, std::int64_t n, unsigned side, unsigned &lo, unsigned &hi) {
                        // For a block starting at -3 on an input axis of 2, with a side of 8, lo
                        // is 3 and hi is 2 + 3 = 5: positions 3 and 4 hold data and the rest is
                        // fill. Using lo as the lower bound of hi keeps the range from turning
                        // inside out.
                        lo = static_cast<unsigned>(std::clamp<std::int64_t>(-at, 0, side));
                        hi = static_cast<unsigned>(std::clamp<std::int64_t>(n - at, lo, side));
                    };
                    unsigned r_lo, r_hi, c_lo, c_hi, d_lo, d_hi;
                    // The side is the number of delivered rows, not 8, so a short last block can
                    // still count as entirely inside in the test below.
                    inner(ih, id[1], rows, r_lo, r_hi);
                    inner(iw, id[2], BW, c_lo, c_hi);
                    inner(id0, id[3], 32, d_lo, d_hi);
                    // Blocks that lie fully inside the input are finished after the read; only
                    // those crossing an edge go through the patching loops.
                    if (r_lo == 0 && r_hi == rows && c_lo == 0 && c_hi == BW && d_lo == 0 && d_hi == 32) continue;
                    for (unsigned r = 0; r < rows; ++r) {
                        if (r < r_lo || r >= r_hi) {
                            // Rows above or below the input: whole rows of the pattern.
                            unsigned char *row = blk + kxn::crouton_byte_offset(ES, r, 0, 0);
                            // A row is written as 256 contiguous bytes, two lengths of the
                            // pattern. Both halves begin at pattern byte 0, which agrees with
                            // pattern_element as long as rows start at multiples of 128 bytes in
                            // the block.
                            std::memcpy(row, pat, 128);
                            std::memcpy(row + 128, pat, 128);
                            continue;
                        }
                        for (unsigned c = 0; c < BW; ++c) {
                            const bool col_in = c >= c_lo && c < c_hi;
                            // A column inside the input whose 32 channels are all inside already
                            // holds the right data, so the loop over single elements runs only for
                            // columns with something to replace.
                            if (col_in && d_lo == 0 && d_hi == 32) continue;
                            // A column outside the input has all 32 channels replaced; a column
                            // inside it loses only the channels before d_lo and from d_hi on.
                            for (unsigned d = 0; d < 32; ++d)
                                if (!col_in || d < d_lo || d >= d_hi)
                                    pattern_element<ES>(blk, pat, kxn::crouton_byte_offset(ES, r, c, d));
                        }
                    }
                }
    }
}

template <bool TensorBegin, typename Out, typename In, typename Val>
int slicepad_shape_va_crouton(Out &out, const In &in, const Tensor &before, const Tensor &begin,
                              const Tensor & /*after*/, const Val &value) {
    // A graph whose output has padding or too few blocks would be walked past its block table.
    if (!walkable(out)) return kUnsupported;
    alignas(128) unsigned char scratch[kBlockBytes];
    unsigned char pat[128];
    // The tile reader may hand back the value's own block instead of scratch, so the bytes are
    // taken from the returned pointer. They are the first 128 bytes of the tile as stored, not one
    // element repeated: if they vary, the fill varies with the same period.
    std::memcpy(pat, value.read_tile(0, scratch, 0, 0, 0, 0), 128);
    // The full range of block rows, with the height rounded up: a height of 20 gives 3 rows, and
    // crouton_window clips the last one.
    crouton_window(out, in, dims_of(before), begin_of<TensorBegin>(begin, in), pat, 0, (out.dim(1) + 7) / 8);
    return 0;
}

// The "_dyn_free" forms: the dims are published, no data moves.
template <typename Out, typename In, typename Val>
int slicepad_croutons_inplace_tcm_dyn(Out &, const In &, const Tensor &, const Tensor &, const Tensor &, const Val &) {
    // The dims come from validate_slicepad_inplace, which DynFreeOp pairs with this function, so
    // reporting success is all that is left to do.
    return 0;
}

} // namespace

int kxn::ops::slicepad_crouton_u8_rows(Tensor &out, const Tensor &in, const std::uint32_t *before,
                                       const std::uint32_t *begin, const unsigned char *pattern,
                                       std::uint32_t first_block_row, std::uint32_t block_rows) {
    using L = LT<T::QUint8Crouton>;
    // The operands arrive as plain tensors, and the walk relies on the 8-bit crouton layout of
    // both. A failed cast yields null and is refused below, before anything is written.
    auto *o = dynamic_cast<L *>(&out);
    const auto *i = dynamic_cast<const L *>(&in);
    if (o == nullptr || i == nullptr || !walkable(*o)) return kUnsupported;
    // Before and begin must each hold four values, begin already resolved to non-negative ones,
    // and the pattern 128 bytes. Calls with disjoint row ranges write disjoint output blocks,
    // which is what allows the work to be split.
    crouton_window(*o, *i, Dims{before[0], before[1], before[2], before[3]},
                   Dims{begin[0], begin[1], begin[2], begin[3]}, pattern, first_block_row,
                   first_block_row + block_rows);
    return 0;
}

// Allocates the output only while the graph's allocator hands out storage (mode 1); the output then holds
// whatever its own storage holds.
int slicepad_inplace_alloc_notreally(kxn::OpGraph &graph, Tensor &out) {
    return kxn::ops::allocate_in_mode_1(graph, out);
}

namespace {

// The value has a type parameter of its own because flat data takes its fill from a crouton
// tensor.
template <typename D, typename V, bool TB>
using VaFlatOp = ImplOp<&slicepad_shape_va_flat<TB, LT<D>, LT<D>, LT<V>>, LT<D>, LT<D>, Tensor, Tensor, Tensor, LT<V>>;
// Here the value shares the data's type, so its tile bytes can serve directly as fill for the
// output's blocks.
template <typename D, bool TB>
using VaCroutonOp =
    ImplOp<&slicepad_shape_va_crouton<TB, LT<D>, LT<D>, LT<D>>, LT<D>, LT<D>, Tensor, Tensor, Tensor, LT<D>>;

// Joins a copying function with the validator that publishes the dims. Both are instantiated for
// the same output, input and value types, and the argument list must match the signature they
// share.
template <auto Impl, auto Validate, typename Out, typename In, typename Val>
constexpr auto kDyn =
    &kxn::dyn_validation_general<Impl, Validate>::template wrapper_impl<Out &, const In &, const Tensor &,
                                                                        const Tensor &, const Tensor &, const Val &>;

// TB is handed to both functions and must stay the same in both: if the validator and the copier
// resolved begin differently, the published dims would not describe the window that is copied.
template <typename D, typename V, bool TB>
using DynVaFlatOp = ImplOp<kDyn<&slicepad_shape_va_flat<TB, LT<D>, LT<D>, LT<V>>,
                                &validate_slicepad_inplace<TB, LT<D>, LT<D>, LT<V>>, LT<D>, LT<D>, LT<V>>,
                           LT<D>, LT<D>, Tensor, Tensor, Tensor, LT<V>>;
template <typename D, bool TB>
using DynVaCroutonOp = ImplOp<kDyn<&slicepad_shape_va_crouton<TB, LT<D>, LT<D>, LT<D>>,
                                   &validate_slicepad_inplace<TB, LT<D>, LT<D>, LT<D>>, LT<D>, LT<D>, LT<D>>,
                              LT<D>, LT<D>, Tensor, Tensor, Tensor, LT<D>>;
// Begin is always taken from a shape here, as the validator is instantiated with false. The
// allocation hook stands in for data movement: the output's contents are whatever its storage
// already holds.
template <typename D>
using DynFreeOp = kxn::ops::PlacementOp<
    kxn::ops::FlaggedImplOp<kDyn<&slicepad_croutons_inplace_tcm_dyn<LT<D>, LT<D>, LT<D>>,
                                 &validate_slicepad_inplace<false, LT<D>, LT<D>, LT<D>>, LT<D>, LT<D>, LT<D>>,
                            4, LT<D>, LT<D>, Tensor, Tensor, Tensor, LT<D>>,
    &slicepad_inplace_alloc_notreally>;

// slicepad_shape_impl names both a template and a plain overload. The explicit template arguments
// select the typed one here, while RefAnyOp needs the cast to a function pointer type to select
// the one on Tensor.
template <Kind K, typename D>
using RefOp = ImplOp<&slicepad_shape_impl<K, LT<D>>, LT<D>, LT<D>, Tensor, Tensor, Tensor, Tensor>;
using RefAnyOp = ImplOp<static_cast<int (*)(Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                            const Tensor &)>(&slicepad_shape_impl),
                        Tensor, Tensor, Tensor, Tensor, Tensor, Tensor>;
template <Kind K, typename D>
using Ref5dOp =
    ImplOp<&slicepad_shape_5d_impl<K, LT<D>, LT<T::Int32>>, LT<D>, LT<D>, Tensor, Tensor, Tensor, LT<T::Int32>>;

constexpr const char *kIn = "v::SlicePad_shape_inplace";
// The two "_dyn_free" entries are also registered under this name; only their signature strings
// differ.
constexpr const char *kInDyn = "v::SlicePad_shape_inplace_dyn";
constexpr const char *kRef = "v::SlicePad_shape";

// Each signature lists output and input together, then before, begin and after, then the value, in
// the order of the op's type list. Entries whose begin is written as t, between two s4, are the
// ones with TensorBegin set to true; the string and that flag must be changed together.
constexpr kxn::OpImplDef kSlicePadOps[] = {
    kxn::op_entry<RefAnyOp>(kRef, "SlicePad_shape@t*2.s4*3.t"),
    kxn::op_entry<RefOp<Kind::f32, T::PlainFloat>>(kRef, "SlicePad_shape@ff*2.s4*3.t"),
    kxn::op_entry<RefOp<Kind::u8, T::QUint8Crouton>>(kRef, "SlicePad_shape@cB*2.s4*3.t"),
    kxn::op_entry<RefOp<Kind::u16, T::QUint16Crouton>>(kRef, "SlicePad_shape@cH*2.s4*3.t"),
    kxn::op_entry<RefOp<Kind::i32, T::QInt32Crouton>>(kRef, "SlicePad_shape@cs*2.s4*3.t"),
    kxn::op_entry<RefOp<Kind::int32, T::Int32Crouton>>(kRef, "SlicePad_shape@ci*2.s4*3.t"),
    kxn::op_entry<RefOp<Kind::f16, T::F16Crouton>>(kRef, "SlicePad_shape@ce*2.s4*3.t"),
    kxn::op_entry<Ref5dOp<Kind::u8, T::QuantUint8_5D>>(kRef, "SlicePad_shape@f5B*2.s5*3.fi"),
    kxn::op_entry<Ref5dOp<Kind::u16, T::QuantUint16_5D>>(kRef, "SlicePad_shape@f5H*2.s5*3.fi"),
    kxn::op_entry<Ref5dOp<Kind::f32, T::PlainFloat5D>>(kRef, "SlicePad_shape@f5f*2.s5*3.fi"),
    kxn::op_entry<Ref5dOp<Kind::f16, T::PlainFloat16_5D>>(kRef, "SlicePad_shape@f5e*2.s5*3.fi"),
    kxn::op_entry<VaCroutonOp<T::QUint8Crouton, false>>(kIn, "SlicePad_shape_inplace@cB*2.s4*3.cB"),
    kxn::op_entry<VaCroutonOp<T::QUint8Crouton, false>>(kIn, "SlicePad_shape_inplace@cB*2.s4*3.CB"),
    kxn::op_entry<VaCroutonOp<T::QUint8Crouton, false>>(kIn, "SlicePad_shape_inplace@CB*2.s4*3.cB"),
    kxn::op_entry<VaCroutonOp<T::QUint8Crouton, false>>(kIn, "SlicePad_shape_inplace@CB*2.s4*3.CB"),
    kxn::op_entry<VaCroutonOp<T::QInt8Crouton, false>>(kIn, "SlicePad_shape_inplace@Cb*2.s4*3.Cb"),
    kxn::op_entry<VaCroutonOp<T::QUint16Crouton, false>>(kIn, "SlicePad_shape_inplace@cH*2.s4*3.cH"),
    kxn::op_entry<VaCroutonOp<T::QUint16Crouton, false>>(kIn, "SlicePad_shape_inplace@cH*2.s4*3.CH"),
    kxn::op_entry<VaCroutonOp<T::QUint16Crouton, false>>(kIn, "SlicePad_shape_inplace@CH*2.s4*3.cH"),
    kxn::op_entry<VaCroutonOp<T::QUint16Crouton, false>>(kIn, "SlicePad_shape_inplace@CH*2.s4*3.CH"),
    kxn::op_entry<VaCroutonOp<T::QInt16Crouton, false>>(kIn, "SlicePad_shape_inplace@Ch*2.s4*3.Ch"),
    kxn::op_entry<VaCroutonOp<T::F16Crouton, false>>(kIn, "SlicePad_shape_inplace@ce*2.s4*3.ce"),
    kxn::op_entry<VaCroutonOp<T::F16Crouton, false>>(kIn, "SlicePad_shape_inplace@ce*2.s4*3.Ce"),
    kxn::op_entry<VaCroutonOp<T::F16Crouton, false>>(kIn, "SlicePad_shape_inplace@Ce*2.s4*3.ce"),
    kxn::op_entry<VaCroutonOp<T::F16Crouton, false>>(kIn, "SlicePad_shape_inplace@Ce*2.s4*3.Ce"),
    kxn::op_entry<VaCroutonOp<T::QInt32Crouton, false>>(kIn, "SlicePad_shape_inplace@cs*2.s4*3.cs"),
    kxn::op_entry<VaCroutonOp<T::QInt32Crouton, false>>(kIn, "SlicePad_shape_inplace@Cs*2.s4*3.cs"),
    kxn::op_entry<VaCroutonOp<T::Int32Crouton, false>>(kIn, "SlicePad_shape_inplace@ci*2.s4*3.ci"),
    kxn::op_entry<VaCroutonOp<T::Int32Crouton, false>>(kIn, "SlicePad_shape_inplace@Ci*2.s4*3.ci"),
    kxn::op_entry<VaCroutonOp<T::Int32Crouton, false>>(kIn, "SlicePad_shape_inplace@Ci*2.s4*3.Ci"),
    kxn::op_entry<VaFlatOp<T::QuantUint8, T::QUint8Crouton, false>>(kIn, "SlicePad_shape_inplace@fB*2.s4*3.cB"),
    kxn::op_entry<VaFlatOp<T::QuantUint8, T::QUint8Crouton, false>>(kIn, "SlicePad_shape_inplace@fB*2.s4*3.CB"),
    kxn::op_entry<VaFlatOp<T::QuantUint8, T::QUint8Crouton, false>>(kIn, "SlicePad_shape_inplace@FB*2.s4*3.cB"),
    kxn::op_entry<VaFlatOp<T::QuantUint8, T::QUint8Crouton, false>>(kIn, "SlicePad_shape_inplace@FB*2.s4*3.CB"),
    kxn::op_entry<VaFlatOp<T::QuantInt8, T::QInt8Crouton, false>>(kIn, "SlicePad_shape_inplace@fb*2.s4*3.cb"),
    kxn::op_entry<VaFlatOp<T::QuantInt8, T::QInt8Crouton, false>>(kIn, "SlicePad_shape_inplace@Fb*2.s4*3.cb"),
    kxn::op_entry<VaFlatOp<T::QuantUint16, T::QUint16Crouton, false>>(kIn, "SlicePad_shape_inplace@fH*2.s4*3.cH"),
    kxn::op_entry<VaFlatOp<T::QuantUint16, T::QUint16Crouton, false>>(kIn, "SlicePad_shape_inplace@fH*2.s4*3.CH"),
    kxn::op_entry<VaFlatOp<T::QuantUint16, T::QUint16Crouton, false>>(kIn, "SlicePad_shape_inplace@FH*2.s4*3.cH"),
    kxn::op_entry<VaFlatOp<T::QuantUint16, T::QUint16Crouton, false>>(kIn, "SlicePad_shape_inplace@FH*2.s4*3.CH"),
    kxn::op_entry<VaFlatOp<T::QuantInt16, T::QInt16Crouton, false>>(kIn, "SlicePad_shape_inplace@fh*2.s4*3.ch"),
    kxn::op_entry<VaFlatOp<T::QuantInt16, T::QInt16Crouton, false>>(kIn, "SlicePad_shape_inplace@Fh*2.s4*3.ch"),
    kxn::op_entry<VaFlatOp<T::PlainFloat16, T::F16Crouton, false>>(kIn, "SlicePad_shape_inplace@fe*2.s4*3.ce"),
    kxn::op_entry<VaFlatOp<T::PlainFloat16, T::F16Crouton, false>>(kIn, "SlicePad_shape_inplace@fe*2.s4*3.Ce"),
    kxn::op_entry<VaFlatOp<T::PlainFloat16, T::F16Crouton, false>>(kIn, "SlicePad_shape_inplace@Fe*2.s4*3.ce"),
    kxn::op_entry<VaFlatOp<T::PlainFloat16, T::F16Crouton, false>>(kIn, "SlicePad_shape_inplace@Fe*2.s4*3.Ce"),
    kxn::op_entry<VaFlatOp<T::QuantInt32, T::QInt32Crouton, false>>(kIn, "SlicePad_shape_inplace@fs*2.s4*3.cs"),
    kxn::op_entry<VaFlatOp<T::QuantInt32, T::QInt32Crouton, false>>(kIn, "SlicePad_shape_inplace@Fs*2.s4*3.cs"),
    kxn::op_entry<VaFlatOp<T::Int32, T::Int32Crouton, false>>(kIn, "SlicePad_shape_inplace@fi*2.s4*3.ci"),
    kxn::op_entry<VaFlatOp<T::Int32, T::Int32Crouton, false>>(kIn, "SlicePad_shape_inplace@fi*2.s4*3.Ci"),
    kxn::op_entry<VaFlatOp<T::Int32, T::Int32Crouton, false>>(kIn, "SlicePad_shape_inplace@Fi*2.s4*3.ci"),
    kxn::op_entry<VaFlatOp<T::Int32, T::Int32Crouton, false>>(kIn, "SlicePad_shape_inplace@Fi*2.s4*3.Ci"),
    kxn::op_entry<VaFlatOp<T::PlainFloat, T::Int32Crouton, false>>(kIn, "SlicePad_shape_inplace@ff*2.s4*3.ci"),
    kxn::op_entry<VaFlatOp<T::PlainFloat, T::Int32Crouton, false>>(kIn, "SlicePad_shape_inplace@Ff*2.s4*3.ci"),
    kxn::op_entry<DynVaFlatOp<T::QuantUint8, T::QUint8Crouton, false>>(kInDyn,
                                                                       "SlicePad_shape_inplace_dyn@fB*2.s4*3.cB"),
    kxn::op_entry<DynVaFlatOp<T::QuantUint8, T::QUint8Crouton, false>>(kInDyn,
                                                                       "SlicePad_shape_inplace_dyn@fB*2.s4*3.CB"),
    kxn::op_entry<DynVaFlatOp<T::QuantUint8, T::QUint8Crouton, false>>(kInDyn,
                                                                       "SlicePad_shape_inplace_dyn@FB*2.s4*3.cB"),
    kxn::op_entry<DynVaFlatOp<T::QuantUint8, T::QUint8Crouton, false>>(kInDyn,
                                                                       "SlicePad_shape_inplace_dyn@FB*2.s4*3.CB"),
    kxn::op_entry<DynVaCroutonOp<T::QUint8Crouton, false>>(kInDyn, "SlicePad_shape_inplace_dyn@cB*2.s4*3.cB"),
    kxn::op_entry<DynVaCroutonOp<T::QUint8Crouton, false>>(kInDyn, "SlicePad_shape_inplace_dyn@cB*2.s4*3.CB"),
    kxn::op_entry<DynVaCroutonOp<T::QUint8Crouton, false>>(kInDyn, "SlicePad_shape_inplace_dyn@CB*2.s4*3.cB"),
    kxn::op_entry<DynVaFlatOp<T::QuantUint16, T::QUint16Crouton, false>>(kInDyn,
                                                                         "SlicePad_shape_inplace_dyn@fH*2.s4*3.cH"),
    kxn::op_entry<DynVaFlatOp<T::QuantUint16, T::QUint16Crouton, false>>(kInDyn,
                                                                         "SlicePad_shape_inplace_dyn@fH*2.s4*3.CH"),
    kxn::op_entry<DynVaFlatOp<T::QuantUint16, T::QUint16Crouton, false>>(kInDyn,
                                                                         "SlicePad_shape_inplace_dyn@FH*2.s4*3.cH"),
    kxn::op_entry<DynVaFlatOp<T::QuantUint16, T::QUint16Crouton, false>>(kInDyn,
                                                                         "SlicePad_shape_inplace_dyn@FH*2.s4*3.CH"),
    kxn::op_entry<DynVaCroutonOp<T::QUint16Crouton, false>>(kInDyn, "SlicePad_shape_inplace_dyn@cH*2.s4*3.cH"),
    kxn::op_entry<DynVaCroutonOp<T::QUint16Crouton, false>>(kInDyn, "SlicePad_shape_inplace_dyn@cH*2.s4*3.CH"),
    kxn::op_entry<DynVaCroutonOp<T::QUint16Crouton, false>>(kInDyn, "SlicePad_shape_inplace_dyn@CH*2.s4*3.cH"),
    kxn::op_entry<DynVaCroutonOp<T::QUint16Crouton, false>>(kInDyn, "SlicePad_shape_inplace_dyn@CH*2.s4*3.CH"),
    kxn::op_entry<DynVaFlatOp<T::QuantUint16, T::QUint16Crouton, true>>(kInDyn,
                                                                        "SlicePad_shape_inplace_dyn@fH*2.s4.t.s4.cH"),
    kxn::op_entry<DynVaFlatOp<T::QuantUint16, T::QUint16Crouton, true>>(kInDyn,
                                                                        "SlicePad_shape_inplace_dyn@FH*2.s4.t.s4.cH"),
    kxn::op_entry<DynVaCroutonOp<T::QUint16Crouton, true>>(kInDyn, "SlicePad_shape_inplace_dyn@cH*2.s4.t.s4.cH"),
    kxn::op_entry<DynFreeOp<T::QUint8Crouton_TCM>>(kInDyn, "SlicePad_shape_inplace_dyn_free@CB*2.s4*3.CB"),
    kxn::op_entry<DynFreeOp<T::QUint16Crouton_TCM>>(kInDyn, "SlicePad_shape_inplace_dyn_free@CH*2.s4*3.CH"),
};
// Adding or removing an entry requires changing the number and the message here, so an accidental
// loss of a signature stops the build.
static_assert(std::size(kSlicePadOps) == 74, "the slice-and-pad file registers 74 implementations");

} // namespace

KXN_OP_FILE("slice_pad/slicepad", kSlicePadOps)
