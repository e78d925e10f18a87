// Float casts where an fp16 crouton is involved: float to fp16 and back through tiles (any layout on
// either side), the direct conversion of fp16 crouton blocks into flat floats, boolean bytes to fp16, and
// an fp16 result written into a slice of a float graph output.
//
// Keys: of the three keys from TCM fp16 crouton to TCM flat floats, "Cast_fp16_to_fp32@Ff.Ce" and
// "Cast_fp16_to_fp32.tcm@Ff.Ce" run the tile routine and "Cast_fp16_to_fp32.crt@Ff.Ce" the direct block
// converter; all three are registered as `v::Cast_fp16_to_fp32` or its ".tcm" twin.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>

#include "cast_common.h"
#include "common/crouton_desc.h"
#include "crouton/crouton.h"
#include "im2colcast/im2colcast.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "kxn/status.h"
#include "quant/quant.h"

namespace {

using namespace kxn::cast;
constexpr const char *kFile = "fp_cast_op_crouton";

template <typename T> using CT = ConcreteTensor<T>;

// The scalar tile routines take their fp16 codes from this one bit-level conversion, so they agree
// on rounding and overflow.
inline std::uint16_t to_half(float f) {
    return kxn::fp16::from_float_bits(std::bit_cast<std::uint32_t>(f));
}
inline float to_float(std::uint16_t h) {
    return std::bit_cast<float>(kxn::fp16::to_float_bits(h));
}

// Two float tiles (columns 2t, 2t + 1) fill the halves of one fp16 tile (four columns, pairs interleaved).
int cast_fp32_to_fp16_crouton(Tensor &out, const Tensor &in) {
    // The output's dims steer the walk and the clipping at the right edge; the input is read only
    // where the output has columns.
    const Dims4 D = dims4(out);
    OutTile ot(out);
    // One tile is 2048 bytes: 8 rows x 2 columns x 32 channels of 4-byte floats. The code reads
    // through the pointer read_tile returns and not through ibuf, since the tile need not be in
    // the buffer.
    alignas(128) unsigned char ibuf[2048] = {};
    for_each_tile(out, in, D, 4, [&](unsigned b, int h, unsigned rows, int w, int d, int di) {
        auto *o = reinterpret_cast<std::uint16_t *>(ot.get(rows, b, h, w, d));
        // The second half is skipped when it starts past the width. For a width of 6, the tile at
        // w = 4 reads columns 4 and 5, and column 6 fails the test.
        for (int half = 0; half < 2 && static_cast<std::uint32_t>(w + 2 * half) < D.w; ++half) {
            const auto *s = static_cast<const float *>(in.read_tile(row_flags(rows), ibuf, b, h, w + 2 * half, di));
            for (unsigned r = 0; r < rows; ++r) {
                // q addresses a run of 64 codes shared by two columns. Channel 5 of the left
                // column goes to q[10] and of the right column to q[11], which is why both float
                // columns are walked together.
                std::uint16_t *q = o + kxn::crouton_run_offset(2, r, 2 * half);
                const float *c0 = s + kxn::crouton_offset(4, r, 0, 0), *c1 = s + kxn::crouton_offset(4, r, 1, 0);
                for (unsigned k = 0; k < 32; ++k) {
                    q[2 * k] = to_half(c0[k]);
                    q[2 * k + 1] = to_half(c1[k]);
                }
            }
        }
        // The store comes after both halves because they share this output tile; the opposite cast
        // has to store once per half.
        ot.put(rows, b, h, w, d);
    });
    return 0;
}

// Each fp16 tile splits into the float tiles of its two column pairs.
int cast_fp16_to_fp32_tile(Tensor &out, const Tensor &in) {
    const Dims4 D = dims4(out);
    OutTile ot(out);
    alignas(128) unsigned char ibuf[2048] = {};
    // The walk advances by the wider fp16 tile, four columns at a time, so each input tile is read
    // once and serves both float tiles.
    for_each_tile(out, in, D, 4, [&](unsigned b, int h, unsigned rows, int w, int d, int di) {
        const auto *s = static_cast<const std::uint16_t *>(in.read_tile(row_flags(rows), ibuf, b, h, w, di));
        for (int half = 0; half < 2 && static_cast<std::uint32_t>(w + 2 * half) < D.w; ++half) {
            // Each half is an output tile of its own, so get and put form a pair inside the loop,
            // with the same coordinates in both calls.
            auto *o = reinterpret_cast<float *>(ot.get(rows, b, h, w + 2 * half, d));
            for (unsigned r = 0; r < rows; ++r) {
                const std::uint16_t *q = s + kxn::crouton_run_offset(2, r, 2 * half);
                float *c0 = o + kxn::crouton_offset(4, r, 0, 0), *c1 = o + kxn::crouton_offset(4, r, 1, 0);
                for (unsigned k = 0; k < 32; ++k) {
                    // This undoes the interleaving: even codes belong to the left column of the
                    // pair, odd codes to the right one.
                    c0[k] = to_float(q[2 * k]);
                    c1[k] = to_float(q[2 * k + 1]);
                }
            }
            ot.put(rows, b, h, w + 2 * half, d);
        }
    });
    return 0;
}

// Boolean bytes: fp16 1.0 for non-zero, +0.0 for zero; one 8-bit tile feeds two fp16 tiles.
int cast_bool8_to_fp16_tile(Tensor &out, const Tensor &in) {
    const Dims4 D = dims4(out);
    OutTile ot(out);
    alignas(128) unsigned char ibuf[2048] = {};
    // The step is the eight columns of a byte tile, and each of the two fp16 tiles it feeds takes
    // four of them.
    for_each_tile(out, in, D, 8, [&](unsigned b, int h, unsigned rows, int w, int d, int di) {
        const auto *s = static_cast<const std::uint8_t *>(in.read_tile(row_flags(rows), ibuf, b, h, w, di));
        // With a width of 12, the tile at w = 8 fills only the fp16 tile for columns 8 to 11; the
        // next would start at 12 and is skipped.
        for (int q = 0; q < 2 && static_cast<std::uint32_t>(w + 4 * q) < D.w; ++q) {
            auto *o = reinterpret_cast<std::uint16_t *>(ot.get(rows, b, h, w + 4 * q, d));
            for (unsigned r = 0; r < rows; ++r)
                for (unsigned c = 0; c < 4; ++c) {
                    // The channels of a byte column are contiguous while those of an fp16 column
                    // are two codes apart, hence src[k] against dst[2 * k]. The stored byte is
                    // compared with 0 directly, so 1 and 255 both become 1.0.
                    const std::uint8_t *src = s + kxn::crouton_offset(1, r, 4 * q + c, 0);
                    std::uint16_t *dst = o + kxn::crouton_offset(2, r, c, 0);
                    for (unsigned k = 0; k < 32; ++k)
                        dst[2 * k] = src[k] != 0 ? 0x3C00u : 0u;
                }
            ot.put(rows, b, h, w + 4 * q, d);
        }
    });
    return 0;
}

} // namespace

namespace kxn {

// One batch of fp16 crouton blocks (the descriptor's region from row, column and channel 0 of its first
// block) into floats: element (h, w, d) at dst + h x row_pitch + w x pixel_pitch + d.
void convert_cast_from_crouton_h(float *dst, const crouton_desc &desc, std::int64_t row_pitch,
                                 std::int64_t pixel_pitch) {
    // Partly filled blocks count as blocks: a region of 10 rows, 5 columns and 40 channels rounds
    // up to 2 x 2 x 2. A zero dim gives no blocks and nothing is written.
    const std::uint32_t hb_n = (desc.height + 7) / 8, wb_n = (desc.width + 3) / 4, db_n = (desc.depth + 31) / 32;
    for (std::uint32_t hb = 0; hb < hb_n; ++hb) {
        // The last block on each axis is clipped to the valid region; of 10 rows, block row 1
        // holds 2. Without the clipping, block padding would be written over neighbouring floats,
        // which may belong to the rest of a larger output.
        const unsigned rows = std::min<std::uint32_t>(8, desc.height - hb * 8);
        for (std::uint32_t wb = 0; wb < wb_n; ++wb) {
            const unsigned cols = std::min<std::uint32_t>(4, desc.width - wb * 4);
            for (std::uint32_t db = 0; db < db_n; ++db) {
                const unsigned chans = std::min<std::uint32_t>(32, desc.depth - db * 32);
                // The strides come from the descriptor and not from the counts above, because the
                // table also lists blocks of the padded grid that lie outside the region.
                const auto *blk = static_cast<const std::uint16_t *>(
                    desc.blocktab[std::size_t{hb} * desc.row_blocks + std::size_t{wb} * desc.depth_blocks + db]);
                for (unsigned r = 0; r < rows; ++r)
                    for (unsigned c = 0; c < cols; ++c) {
                        const std::uint16_t *q = blk + crouton_offset(2, r, c, 0);
                        // Pitches are in floats, and a pixel pitch larger than the depth leaves
                        // the floats between pixels alone. For depth 8 and a pixel pitch of 24,
                        // column 2 writes offsets 48 to 55 of its row.
                        float *o = dst + (std::int64_t{hb} * 8 + r) * row_pitch +
                                   (std::int64_t{wb} * 4 + c) * pixel_pitch + std::int64_t{db} * 32;
                        for (unsigned k = 0; k < chans; ++k)
                            o[k] = to_float(q[2 * k]);
                    }
            }
        }
    }
}

} // namespace kxn

namespace {

using Crouton16 = LayoutTensor<Ldefs::Crouton_16>;

// Tells whether the first valid element sits at the start of a block on rows, columns and
// channels. A column offset of 0 or 4 passes, 2 does not. The block converters address whole
// blocks from that point, so callers must test this first and take the tile path otherwise.
bool block_aligned(const Crouton16 &t) {
    const std::uint8_t *p = t.shape_ptr->pad_offsets;
    return p[1] % 8 == 0 && p[2] % 4 == 0 && p[3] % 32 == 0;
}

// The batch descriptor of batch b, starting at the block that holds the first valid element (the padding
// offsets are whole blocks).
kxn::crouton_desc batch_desc(const Crouton16 &t, std::uint32_t b, const Dims4 &D) {
    const unsigned *P = t.shape_ptr->padded_dims;
    const std::uint8_t *p = t.shape_ptr->pad_offsets;
    const std::uint32_t db_n = P[3] / 32, wb_n = P[2] / 4, hb_n = P[1] / 8;
    // Padding is skipped by whole blocks. For padded dims 1 x 16 x 8 x 64 with offsets 8, 4 and
    // 32, batch 0 starts at ((0 * 2 + 1) * 2 + 1) * 2 + 1 = 7. An offset that is not a block
    // multiple would lose its remainder in these divisions.
    const std::size_t first = ((std::size_t{b} * hb_n + p[1] / 8) * wb_n + p[2] / 4) * db_n + p[3] / 32;
    // Strides come from the padded grid, extents from the valid dims D. The descriptor points into
    // the tensor's own block table, so it must not outlive the tensor.
    return {t.storage + first, db_n, db_n * wb_n, D.w, D.h, D.d};
}

// Flat floats (every registration's input) of at most 32 channels into an fp16 crouton whose valid origin is a
// block's: the crouton-row kernel per batch, with the tile routine's codes; any other pair takes the tile
// routine.
int cast_fp32_to_fp16_crouton_rows(Tensor &out_t, const Tensor &in) {
    // The pointer form of dynamic_cast yields null for an output that is not a 16-bit crouton, and
    // the test below then sends it to the tile routine.
    const auto *out = dynamic_cast<const Crouton16 *>(&out_t);
    const Dims4 O = dims4(out_t), I = dims4(in);
    // Failing any of these is no error, only a reason to take the general route. The kernel path
    // reads src as one dense array, so it needs rank 4, equal dims and enough stored elements; a
    // depth of 33 already falls back.
    if (out == nullptr || !block_aligned(*out) || in.rank() != 4 || I.b != O.b || I.h != O.h || I.w != O.w ||
        I.d != O.d || O.d > 32 || O.count() > in.total_storage_elements())
        return cast_fp32_to_fp16_crouton(out_t, in);
    const float *src = data_of<float>(in);
    // Floats per batch in the dense input, and so the distance between the source pointers of
    // successive batches.
    const std::size_t image = std::size_t{I.h} * I.w * I.d;
    for (std::uint32_t b = 0; b < O.b; ++b) {
        const kxn::crouton_desc desc = batch_desc(*out, b, O);
        cast_fp32_to_fp16_crouton_rows_vexa(&desc, src + b * image, O.h, O.w, O.d);
    }
    return 0;
}

// TCM fp16 crouton to TCM flat floats straight from the blocks.
int cast_fp16_to_fp32_crt(Tensor &out, const Tensor &in_t) {
    // The cast is unchecked and rests on the registration, which pairs this function with a TCM
    // fp16 crouton input.
    const auto &in = static_cast<const Crouton16 &>(in_t);
    const Dims4 I = dims4(in), O = dims4(out);
    // Unequal dims are refused outright, before the fallback below is considered: only a
    // misaligned padding offset leads to the tile routine.
    if (I.b != O.b || I.h != O.h || I.w != O.w || I.d != O.d || O.count() > out.total_storage_elements()) {
        NN_LOG_ERROR("%s:200::ERROR:crouton to flat cast between different dims\n", kFile);
        return kBadShape;
    }
    if (!block_aligned(in)) return cast_fp16_to_fp32_tile(out, in_t);
    float *dst = data_of<float>(out);
    const std::size_t row = std::size_t{I.w} * I.d;
    for (std::uint32_t b = 0; b < I.b; ++b) {
        const kxn::crouton_desc desc = batch_desc(in, b, I);
        // The output is dense, so the pixel pitch is the depth itself and the row pitch is width
        // times depth; batches follow each other at height times that.
        kxn::convert_cast_from_crouton_h(dst + b * row * I.h, desc, static_cast<std::int64_t>(row), I.d);
    }
    return 0;
}

// --- the graph-output slice ---

const std::uint32_t *shape_dims(const Tensor &t) {
    // Unchecked cast: the caller must pass a TensorShape of rank 4. The output operation's
    // constructor makes sure of that for the operands used here.
    return static_cast<const TensorShape<4u> &>(t).shape_dims;
}

int cast_fp16_to_fp32_output_slice(const Tensor &src, const Tensor &extent, const Tensor &full_t, const Tensor &start_t,
                                   const Tensor &sel, kxn::OpGraph &g) {
    // The selector carries its data in its dims: dim 3 is the tensor's index, and a dim 2 of 1
    // picks the persistent state tensors, any other value the graph outputs.
    const std::uint32_t *S = shape_dims(sel);
    const std::uint32_t k = S[3];
    Tensor *dst = S[2] == 1 ? g.get_persistent_state_tensor(static_cast<int>(k)) : g.get_output(static_cast<int>(k));
    if (dst == nullptr) {
        NN_LOG_ERROR("%s:300::ERROR:Invalid graph output number: %u!\n", kFile, k);
        return kxn::kStatusFailed;
    }
    const std::uint32_t *F = shape_dims(full_t), *B0 = shape_dims(start_t);
    // The first factor is widened so that the product is formed in 64 bits; four 32-bit dims could
    // otherwise wrap to a small count and pass the size test.
    const std::uint64_t full = std::uint64_t{F[0]} * F[1] * F[2] * F[3];
    // The destination's storage is measured against the full dims, because the offsets below are
    // computed from those and not from the destination's own shape. The test comes before the
    // paths split, so it covers the window as well as the direct writes.
    if (dst->get_dtype_intfc().dtype != DType::Float32 || full * 4 > dst->total_storage_bytes()) {
        NN_LOG_ERROR("%s:310::ERROR:graph output %u cannot hold %llu floats\n", kFile, k,
                     static_cast<unsigned long long>(full));
        return kxn::kStatusFailed;
    }
    const auto *crouton = dynamic_cast<const Crouton16 *>(&src);
    // Misaligned crouton sources leave through this branch, so the direct path further down can
    // build block descriptors without testing again.
    if (crouton != nullptr && !block_aligned(*crouton)) {
        // The window clips every tile to the slice extent and to the full dims.
        tileExt::TileStoreWindowTensor<DType::Float32> win;
        tileExt::TileStoreWindowFields::setup(win.window, *dst, extent, static_cast<const TensorShape<4u> &>(start_t),
                                              static_cast<const TensorShape<4u> &>(full_t), 4);
        // The window stands in for the destination and borrows its interface, so the element
        // handling stays the destination's own.
        win.intfc = dst->interface();
        // Nor does it reach past the source: an extent larger than the source writes the source's dims.
        for (unsigned i = 0; i < 4; ++i)
            win.window.dims[i] = std::min(win.window.dims[i], src.dim(i));
        // The window is passed as an ordinary output tensor, so the tile routine takes its loop
        // bounds from the window's dims and needs no knowledge of the slice.
        return cast_fp16_to_fp32_tile(win, src);
    }
    // The direct paths write the source's own dims at the start coordinates, pixels the destination's depth
    // apart; the slice must lie inside the full dims.
    const Dims4 R = dims4(src);
    const std::uint32_t r[4] = {R.b, R.h, R.w, R.d};
    // The sum is 64-bit so that a start near the top of the 32-bit range cannot wrap and pass.
    // Start 6 with 4 elements in a full dim of 8 gives 10 and is refused; the error returns before
    // any float is written.
    for (unsigned i = 0; i < 4; ++i)
        if (std::uint64_t{B0[i]} + r[i] > F[i]) {
            NN_LOG_ERROR("%s:320::ERROR:slice at %u of %u elements leaves dim %u of %u\n", kFile, B0[i], r[i], i, F[i]);
            return kxn::kStatusFailed;
        }
    float *base = static_cast<float *>(dst->raw_data());
    if (base == nullptr) return kxn::kStatusFailed;
    // Strides in floats over the full dims: 1 x 4 x 8 x 16 gives pix = 16, row = 128 and plane =
    // 512.
    const std::int64_t pix = F[3], row = std::int64_t{F[2]} * pix, plane = std::int64_t{F[1]} * row;
    // With those strides, a start of (0, 1, 2, 4) lands at 0 + 128 + 32 + 4 = 164.
    float *at = base + B0[0] * plane + B0[1] * row + B0[2] * pix + B0[3];
    // The blocks go straight to their place in the full tensor: the pitches are the destination's,
    // the extents the source's, so floats around the slice keep their values.
    if (crouton != nullptr) {
        for (std::uint32_t b = 0; b < R.b; ++b)
            kxn::convert_cast_from_crouton_h(at + b * plane, batch_desc(*crouton, b, R), row, pix);
        return 0;
    }
    // What remains is a flat fp16 source, densely packed, with srow codes per row.
    const auto *h = reinterpret_cast<const std::uint16_t *>(data_of<Float16>(src));
    const std::size_t srow = std::size_t{R.w} * R.d;
    for (std::uint32_t b = 0; b < R.b; ++b) {
        // The longest contiguous run is converted in one call. Equal depth and width mean, after
        // the bounds check, that the starts on those axes are 0, so the slice's rows touch and a
        // whole batch is one run even if its height is smaller than the full one.
        if (R.d == F[3] && R.w == F[2]) {
            kxn::convert_hf_to_f32(at + b * plane, h + b * srow * R.h, srow * R.h);
        } else if (R.d == F[3]) {
            // Equal depth but a narrower width: each row is still contiguous, but the destination
            // rows lie F[2] pixels apart and need a call each.
            for (std::uint32_t y = 0; y < R.h; ++y)
                kxn::convert_hf_to_f32(at + b * plane + y * row, h + (std::size_t{b} * R.h + y) * srow, srow);
        } else {
            // With a smaller depth only one pixel's channels are contiguous. A source depth of 8
            // in a full depth of 24 writes 8 floats and steps over 16.
            for (std::uint32_t y = 0; y < R.h; ++y)
                for (std::uint32_t x = 0; x < R.w; ++x)
                    kxn::convert_hf_to_f32(at + b * plane + y * row + x * pix,
                                           h + (std::size_t{b} * R.h + y) * srow + std::size_t{x} * R.d, R.d);
        }
    }
    return 0;
}

// Source of the signature's type and four shape operands, checked when restored.
template <typename Src> class OutputCastOp final : public kxn::TypicalOpIoBase<0, 5> {
public:
    // Checking once here lets the execution path use unchecked casts on its operands. The && chain
    // also means that is_a is not called again after the first mismatch.
    explicit OutputCastOp(kxn::Deserz &d) : TypicalOpIoBase(d) {
        bool ok = is_a<Src>(inputs[0]);
        for (unsigned i = 1; i < 5; ++i)
            ok = ok && is_a<TensorShape<4u>>(inputs[i]);
        if (!ok) {
            NN_LOG_ERROR("%s:400::ERROR:output cast operands are not of the signature's types\n", kFile);
            // Throwing from the constructor means no object with wrong operands ever exists, so
            // execute needs no type test of its own.
            throw std::runtime_error("output cast operands are not of the signature's types");
        }
    }
    // The operation has no output operand; it reaches its destination through the graph, which is
    // why the pointer is passed on while the context is unused.
    int execute(kxn::OpGraph *graph, kxn::OsS /*context*/) const override { return run(graph); }
    // Nothing is set up in advance: the destination is looked up in the graph on each execution.
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    int run(kxn::OpGraph *graph) const {
        // Without a graph there is no destination to look up, so this is a failure and not a
        // silent no-op.
        if (graph == nullptr) return kxn::kStatusFailed;
        // Operand order is fixed by the signature: source, slice extent, full dims, start
        // coordinates, selector. The four shapes have the same type, so swapping two of them would
        // compile and pass the constructor's check.
        return cast_fp16_to_fp32_output_slice(*inputs[0], *inputs[1], *inputs[2], *inputs[3], *inputs[4], *graph);
    }
};

// This alias serves the casts with an ordinary output tensor; the output-slice operations are
// registered through their own class.
template <typename O, typename I, CastImpl F> using Op = CastOp<CT<O>, CT<I>, F>;
using namespace Tdefs;

// Float to fp16 entries all enter through the row routine, which chooses between kernel and tiles
// at run time. The tile routine for fp16 to float also serves flat fp16 sources in TCM. The
// output-slice entries differ only in the source type their constructor accepts; the same function
// runs for each and finds out at run time whether the source is a crouton.
constexpr kxn::OpImplDef kFpCastCroutonOps[] = {
    kxn::op_entry<Op<F16Crouton, PlainFloat, cast_fp32_to_fp16_crouton_rows>>("v::Cast_fp32_to_fp16_crouton",
                                                                              "Cast_fp32_to_fp16_crouton@ce.ff"),
    kxn::op_entry<Op<F16Crouton_TCM, PlainFloat, cast_fp32_to_fp16_crouton_rows>>("v::Cast_fp32_to_fp16_crouton",
                                                                                  "Cast_fp32_to_fp16_crouton@Ce.ff"),
    kxn::op_entry<Op<F16Crouton, PlainFloat_TCM, cast_fp32_to_fp16_crouton_rows>>("v::Cast_fp32_to_fp16_crouton",
                                                                                  "Cast_fp32_to_fp16_crouton@ce.Ff"),
    kxn::op_entry<Op<F16Crouton_TCM, PlainFloat_TCM, cast_fp32_to_fp16_crouton_rows>>(
        "v::Cast_fp32_to_fp16_crouton.tcm", "Cast_fp32_to_fp16_crouton.tcm@Ce.Ff"),
    kxn::op_entry<Op<PlainFloat, F16Crouton, cast_fp16_to_fp32_tile>>("v::Cast_fp16_to_fp32",
                                                                      "Cast_fp16_to_fp32@ff.ce"),
    kxn::op_entry<Op<PlainFloat_TCM, F16Crouton, cast_fp16_to_fp32_tile>>("v::Cast_fp16_to_fp32",
                                                                          "Cast_fp16_to_fp32@Ff.ce"),
    kxn::op_entry<Op<PlainFloat, F16Crouton_TCM, cast_fp16_to_fp32_tile>>("v::Cast_fp16_to_fp32",
                                                                          "Cast_fp16_to_fp32@ff.Ce"),
    kxn::op_entry<Op<PlainFloat_TCM, F16Crouton_TCM, cast_fp16_to_fp32_tile>>("v::Cast_fp16_to_fp32",
                                                                              "Cast_fp16_to_fp32@Ff.Ce"),
    kxn::op_entry<Op<PlainFloat, PlainFloat16_TCM, cast_fp16_to_fp32_tile>>("v::Cast_fp16_to_fp32",
                                                                            "Cast_fp16_to_fp32@ff.Fe"),
    kxn::op_entry<Op<PlainFloat_TCM, F16Crouton_TCM, cast_fp16_to_fp32_tile>>("v::Cast_fp16_to_fp32.tcm",
                                                                              "Cast_fp16_to_fp32.tcm@Ff.Ce"),
    kxn::op_entry<Op<PlainFloat_TCM, PlainFloat16_TCM, cast_fp16_to_fp32_tile>>("v::Cast_fp16_to_fp32.tcm",
                                                                                "Cast_fp16_to_fp32.tcm@Ff.Fe"),
    kxn::op_entry<Op<PlainFloat_TCM, F16Crouton_TCM, cast_fp16_to_fp32_crt>>("v::Cast_fp16_to_fp32",
                                                                             "Cast_fp16_to_fp32.crt@Ff.Ce"),
    kxn::op_entry<Op<F16Crouton, QUint8Crouton, cast_bool8_to_fp16_tile>>("v::Cast_bool8_to_fp16.crt",
                                                                          "Cast_bool8_to_fp16.crt@ce.cB"),
    kxn::op_entry<Op<F16Crouton_TCM, QUint8Crouton_TCM, cast_bool8_to_fp16_tile>>("v::Cast_bool8_to_fp16.crt",
                                                                                  "Cast_bool8_to_fp16.crt@Ce.CB"),
    kxn::op_entry<OutputCastOp<CT<F16Crouton>>>("v::*OutputCast_fp16_to_fp32", "*OutputCast_fp16_to_fp32@ce.s4*4."),
    kxn::op_entry<OutputCastOp<CT<F16Crouton_TCM>>>("v::*OutputCast_fp16_to_fp32", "*OutputCast_fp16_to_fp32@Ce.s4*4."),
    kxn::op_entry<OutputCastOp<CT<PlainFloat16>>>("v::*OutputCast_fp16_to_fp32", "*OutputCast_fp16_to_fp32@fe.s4*4."),
    kxn::op_entry<OutputCastOp<CT<PlainFloat16_TCM>>>("v::*OutputCast_fp16_to_fp32",
                                                      "*OutputCast_fp16_to_fp32@Fe.s4*4."),
};

} // namespace

KXN_OP_FILE("cast/fp_cast_op_crouton", kFpCastCroutonOps)
