// Float casts in flat layout: float to fp16 and back, int32 to fp16 (through the truncating int-to-float
// rule of the integer casts), and flat floats straight into fp16 crouton blocks. Float and fp16 tensors
// hold plain values, so nothing here reads a quantization. fp16 results round to nearest even with
// overflow to infinity, as every fp16 element of the engine is written.

#include <algorithm>
#include <bit>
#include <cstdint>

#include "cast/cast.h"
#include "cast_common.h"
#include "common/crouton_desc.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/op_registration.h"
#include "quant/quant.h"

namespace {

using namespace kxn::cast;
constexpr const char *kFile = "fp_cast_op";

// Every operand here is a ConcreteTensor of one type definition; the alias keeps the registration
// table below readable.
template <typename T> using CT = ConcreteTensor<T>;

// flat_count both checks the pair and gives the element count; a negative result ends the cast
// before either buffer is touched. The count alone drives the conversion, so the dims play no part
// once the pair is accepted.
int relaxed_precision_cast_to_fp16(Tensor &out, const Tensor &in) {
    const std::int64_t n = flat_count(out, in, kFile);
    if (n < 0) return kBadShape;
    kxn::convert_float_to_fp16(data_of<Float16>(out), data_of<float>(in), static_cast<std::size_t>(n));
    return 0;
}

int relaxed_precision_cast_to_fp32(Tensor &out, const Tensor &in) {
    const std::int64_t n = flat_count(out, in, kFile);
    if (n < 0) return kBadShape;
    // The kernel takes fp16 values as raw 16-bit codes, hence the view of the Float16 buffer as
    // uint16. The cast changes only the pointer's type, not the data.
    kxn::convert_hf_to_f32(data_of<float>(out), reinterpret_cast<const std::uint16_t *>(data_of<Float16>(in)),
                           static_cast<std::size_t>(n));
    return 0;
}

// Through a float chunk on the stack: the truncating construction, then the fp16 rounding.
int cast_int32_to_fp16_vexa(Tensor &out, const Tensor &in) {
    const std::int64_t n = flat_count(out, in, kFile);
    if (n < 0) return kBadShape;
    const std::int32_t *src = data_of<std::int32_t>(in);
    Float16 *dst = data_of<Float16>(out);
    // 1024 floats take 4096 bytes of stack, so the temporary stays the same size whatever the
    // tensor holds.
    constexpr std::size_t kChunk = 1024;
    alignas(128) float chunk[kChunk];
    // The last pass takes the remainder: n = 2500 runs with m = 1024, 1024 and 452. An n of 0 runs
    // no pass and still returns 0.
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); i += kChunk) {
        const std::size_t m = std::min<std::size_t>(kChunk, static_cast<std::size_t>(n) - i);
        // The truncation cannot show in the result. Integers up to 2^24 are exact as floats, and
        // larger magnitudes are far beyond fp16's largest finite value, 65504, so the second step
        // turns them into infinity either way. Only that second step rounds: 65519 gives 65504,
        // 65520 gives infinity.
        kxn::cast_i32_to_f32_trunc(chunk, src + i, m);
        kxn::convert_float_to_fp16(dst + i, chunk, m);
    }
    return 0;
}

// Flat floats [b][h][w][d] into the fp16 crouton: every block the output's padded grid holds is written
// whole, each position inside the valid region with its converted float, every other position (depth and
// width padding, rows below the height) with zero. Depths above 32 are converted block by block in depth.
int flat2crouton_fp32_to_fp16(Tensor &out_t, const Tensor &in) {
    using L = LayoutTensor<Ldefs::Crouton_16>;
    // The static_cast has no run-time check; it relies on the table below registering this
    // function with F16Crouton outputs only.
    auto &out = static_cast<L &>(out_t);
    const Dims4 I = dims4(in), O = dims4(out);
    const unsigned *P = out.shape_ptr->padded_dims;
    const std::uint8_t *pad = out.shape_ptr->pad_offsets;
    // The check that follows refuses O.b > I.b, so past it B equals O.b and every output batch has
    // an input batch to read.
    const std::uint32_t B = std::min(I.b, O.b);
    // The input must fit behind the padding offsets within the padded dims: 7 rows at offset 2
    // need 9, so a padded height of 8 is refused. The sums are 64-bit and cannot wrap. The count
    // test keeps the dense reads from src inside the input's storage.
    if (I.h + std::uint64_t{pad[1]} > P[1] || I.w + std::uint64_t{pad[2]} > P[2] ||
        I.d + std::uint64_t{pad[3]} > P[3] || O.b > I.b || B > P[0] || I.count() > in.total_storage_elements()) {
        NN_LOG_ERROR("%s:120::ERROR:flat input %ux%ux%ux%u does not fit the crouton output\n", kFile, I.b, I.h, I.w,
                     I.d);
        return kBadShape;
    }
    const float *src = data_of<float>(in);
    // A block covers 8 rows, 4 columns and 32 channels. Padded dims of 16 x 8 x 64 thus give 2 x 2
    // x 2 blocks per batch.
    const std::uint32_t hb_n = P[1] / 8, wb_n = P[2] / 4, db_n = P[3] / 32;
    const std::size_t row = std::size_t{I.w} * I.d, batch = row * I.h;
    for (std::uint32_t b = 0; b < B; ++b)
        for (std::uint32_t hb = 0; hb < hb_n; ++hb)
            for (std::uint32_t wb = 0; wb < wb_n; ++wb)
                for (std::uint32_t db = 0; db < db_n; ++db) {
                    // Block table order is batch, block row, block column, then depth block
                    // fastest. With two blocks on each axis, b = 0, hb = 1, wb = 0, db = 1 is
                    // entry ((0 * 2 + 1) * 2 + 0) * 2 + 1 = 5.
                    auto *blk = static_cast<std::uint16_t *>(
                        out.storage[((std::size_t{b} * hb_n + hb) * wb_n + wb) * db_n + db]);
                    for (unsigned r = 0; r < 8; ++r) {
                        // Signed arithmetic matters here: with a top offset of 2, the first row of
                        // the first block is h = -2, which the range test below must see as
                        // negative and not as a huge unsigned number.
                        const std::int64_t h = std::int64_t{hb} * 8 + r - pad[1];
                        for (unsigned c = 0; c < 4; ++c) {
                            const std::int64_t w = std::int64_t{wb} * 4 + c - pad[2];
                            std::uint16_t *o = blk + kxn::crouton_offset(2, r, c, 0);
                            const bool inside = h >= 0 && h < I.h && w >= 0 && w < I.w;
                            // A null source marks a column that lies wholly in padding; the
                            // pointer is formed only for valid h and w, and the channel loop then
                            // writes zeros.
                            const float *s =
                                inside ? src + b * batch + std::size_t(h) * row + std::size_t(w) * I.d : nullptr;
                            for (unsigned k = 0; k < 32; ++k) {
                                // The channel is shifted back by the depth offset just as h and w
                                // are: with offset 0, block db = 1 starts at input channel 32.
                                // Channels outside the input keep the zero set below.
                                const std::int64_t d = std::int64_t{db} * 32 + k - pad[3];
                                std::uint16_t v = 0;
                                if (s != nullptr && d >= 0 && d < I.d)
                                    v = kxn::fp16::from_float_bits(std::bit_cast<std::uint32_t>(s[d]));
                                // Columns are stored in interleaved pairs, so one column's
                                // channels lie two codes apart. Writing o[k] instead would
                                // overwrite the neighbouring column.
                                o[2 * k] = v;
                            }
                        }
                    }
                }
    return 0;
}

// The conversion function is a template argument, so each table entry ties one function to one
// pair of operand types.
template <typename O, typename I, CastImpl F> using Op = CastOp<CT<O>, CT<I>, F>;
using namespace Tdefs;

// Keys name the output before the input; a capital letter after the "@" or "." marks a TCM
// operand, and "c" in place of "f" a crouton. Entries that differ only in memory placement share
// one function, so a change to a function reaches all its keys.
constexpr kxn::OpImplDef kFpCastOps[] = {
    kxn::op_entry<Op<PlainFloat16, PlainFloat, relaxed_precision_cast_to_fp16>>("v::Cast_fp32_to_fp16_plain",
                                                                                "Cast_fp32_to_fp16_plain@fe.ff"),
    kxn::op_entry<Op<PlainFloat16, PlainFloat, relaxed_precision_cast_to_fp16>>("v::Cast_fp32_to_fp16",
                                                                                "Cast_fp32_to_fp16@fe.ff"),
    kxn::op_entry<Op<PlainFloat16_TCM, PlainFloat, relaxed_precision_cast_to_fp16>>("v::Cast_fp32_to_fp16",
                                                                                    "Cast_fp32_to_fp16@Fe.ff"),
    kxn::op_entry<Op<PlainFloat16, PlainFloat_TCM, relaxed_precision_cast_to_fp16>>("v::Cast_fp32_to_fp16",
                                                                                    "Cast_fp32_to_fp16@fe.Ff"),
    kxn::op_entry<Op<PlainFloat16_TCM, PlainFloat_TCM, relaxed_precision_cast_to_fp16>>("v::Cast_fp32_to_fp16.tcm",
                                                                                        "Cast_fp32_to_fp16.tcm@Fe.Ff"),
    kxn::op_entry<Op<PlainFloat16_TCM, PlainFloat, relaxed_precision_cast_to_fp16>>("v::Cast_fp32_to_fp16.tcm",
                                                                                    "Cast_fp32_to_fp16.tcm@Fe.ff"),
    kxn::op_entry<Op<PlainFloat, PlainFloat16, relaxed_precision_cast_to_fp32>>("v::Cast_fp16_to_fp32",
                                                                                "Cast_fp16_to_fp32@ff.fe"),
    kxn::op_entry<Op<PlainFloat_TCM, PlainFloat16_TCM, relaxed_precision_cast_to_fp32>>("v::Cast_fp16_to_fp32",
                                                                                        "Cast_fp16_to_fp32@Ff.Fe"),
    kxn::op_entry<Op<PlainFloat16, Int32, cast_int32_to_fp16_vexa>>("v::Cast_int32_to_fp16",
                                                                    "Cast_int32_to_fp16@fe.fi"),
    kxn::op_entry<Op<PlainFloat16_TCM, Int32_TCM, cast_int32_to_fp16_vexa>>("v::Cast_int32_to_fp16.tcm",
                                                                            "Cast_int32_to_fp16.tcm@Fe.Fi"),
    kxn::op_entry<Op<F16Crouton, PlainFloat, flat2crouton_fp32_to_fp16>>("v::ForceFormat_Crouton_Cast",
                                                                         "ForceFormat_Crouton_Cast@ce.ff"),
    kxn::op_entry<Op<F16Crouton_TCM, PlainFloat_TCM, flat2crouton_fp32_to_fp16>>("v::ForceFormat_Crouton_Cast",
                                                                                 "ForceFormat_Crouton_Cast@Ce.Ff"),
};

} // namespace

KXN_OP_FILE("cast/fp_cast_op", kFpCastOps)
