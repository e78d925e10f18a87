// Quantize operators: float32 and fp16 values into unsigned 8-bit, unsigned 16-bit and signed 16-bit
// codes, by the reference rule element by element, by the flat vector kernels, by tiles on the floats'
// bit patterns, and by whole crouton blocks or tiles from fp16 tensors. Each form rounds as its kernel
// states; the signature names the form.

#include <sys/types.h>

#include <algorithm>
#include <cstdint>

#include "crouton_grid.h"
#include "each_coord.h"
#include "graph_unary_op.h"
#include "kxn/io_roles.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "prep_spread.h"
#include "quant/fma_quantize.h"
#include "quant/quant.h"
#include "quant_ops.h"

namespace {

using namespace kxn::quantops;
using kxn::OpGraph;
constexpr const char *kFile = "quantize";

void log_execute(int line, const Dims4 &d, const void *in, const void *out) {
    NN_LOG(11, "%s:%d:quantize execute... dims=%zdx%zdx%zdx%zd\n", kFile, line, static_cast<ssize_t>(d[0]),
           static_cast<ssize_t>(d[1]), static_cast<ssize_t>(d[2]), static_cast<ssize_t>(d[3]));
    NN_LOG(11, "%s:%d:in=%p out=%p\n", kFile, line + 1, in, out);
}

// The reference: every element's real value through the output's rule (code to code for a quantized
// input). The output must already cover the input's dims.
template <typename OutT, typename InT> int quantize_impl(OutT &out, const InT &in, OpGraph & /*graph*/) {
    const Dims4 d = dims4(in);
    log_execute(40, d, &in, &out);
    if (d[0] == 0) return 0;
    if (!covers(dims4(out), d)) {
        NN_LOG_ERROR("%s:46::ERROR:quantize: output smaller than the input\n", kFile);
        return kUnsupported;
    }
    kxn::codeop::each_coord(d, [&](const long *c) { write_real(out, c, read_real(in, c)); });
    return 0;
}

// The reference rule by rows of the input's last dim: the fused quantizer gives each element the code its
// interface's write gives it, so this is quantize_impl's result, rows laid over the output's current dims.
template <typename OutT, typename InT> int quantize_rows(OutT &out, const InT &in, OpGraph & /*graph*/) {
    const Dims4 d = dims4(in);
    log_execute(40, d, &in, &out);
    if (d[0] == 0) return 0;
    const Dims4 o = dims4(out);
    if (!covers(o, d)) {
        NN_LOG_ERROR("%s:46::ERROR:quantize: output smaller than the input\n", kFile);
        return kUnsupported;
    }
    const float recip = out.interface_scale_recip();
    const std::int32_t offset = out.interface_offset();
    const auto *src = static_cast<const float *>(in.storage);
    auto *dst = static_cast<std::uint8_t *>(out.storage);
    if (o[1] == d[1] && o[2] == d[2] && o[3] == d[3]) {
        kxn::quantize_f32_to_u8(dst, src, d.count(), recip, offset);
        return 0;
    }
    for (std::size_t b = 0; b < d[0]; ++b)
        for (std::size_t h = 0; h < d[1]; ++h)
            for (std::size_t w = 0; w < d[2]; ++w)
                kxn::quantize_f32_to_u8(dst + ((b * o[1] + h) * o[2] + w) * o[3],
                                        src + ((b * d[1] + h) * d[2] + w) * d[3], d[3], recip, offset);
    return 0;
}

// Elements of the flat kernels: the input's current dims, which the output's storage must hold.
template <typename OutT, typename InT> bool flat_fits(const OutT &out, const InT &in, std::uint64_t n) {
    if (n <= out.total_storage_elements() && n <= in.total_storage_elements()) return true;
    NN_LOG_ERROR("%s:60::ERROR:quantize: %llu elements do not fit the output\n", kFile,
                 static_cast<unsigned long long>(n));
    return false;
}

// Elements per unit of the flat quantizers' split: each element's code depends on that element alone, so the
// units are independent.
constexpr std::uint32_t kQuantizeUnit = 2048;

// The graph's input road quantizes every element at every execution while the workers wait for the first
// split operator: in an environment with vector workers, runs of whole units are theirs.
template <typename OutT, typename InT> int quantize_vexa_impl(OutT &out, const InT &in, OpGraph &graph) {
    const Dims4 d = dims4(in);
    log_execute(70, d, &in, &out);
    const std::uint64_t n = d.count();
    if (!flat_fits(out, in, n)) return kUnsupported;
    using Code = typename OutT::element_type;
    const float recip = out.interface_scale_recip();
    const std::int32_t offset = out.interface_offset();
    const auto *src = static_cast<const float *>(in.storage);
    auto *dst = static_cast<Code *>(out.storage);
    const auto units = static_cast<std::uint32_t>((n + kQuantizeUnit - 1) / kQuantizeUnit);
    // A share carries a hand-over's worth of bytes: the codes go to the workers' operators next, whose lines
    // the shares' own cores mostly hold (on this host 128 KiB of floats quantize in 3.0 us over five shares,
    // 5.0 us over two and 6.1 us on the caller alone, while the graph's other operators are on the workers).
    // Below 16 Ki elements the whole quantize takes about as long as the hand-over (2.5 us against 1.5 us for
    // 8 Ki floats on the caller), and the workers would lose it: it stays on the caller.
    const std::size_t unit_bytes = kQuantizeUnit * (sizeof(float) + sizeof(Code));
    constexpr std::uint32_t kFewestSpreadUnits = 8;
    const std::size_t want = units < kFewestSpreadUnits ? 1 : units * unit_bytes / kxn::ops::kPrepShareBytes;
    kxn::ops::spread_shares(&graph, 0, units, want, [&](std::uint32_t u0, std::uint32_t u1) {
        const std::uint64_t first = std::uint64_t{u0} * kQuantizeUnit;
        const auto m =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::uint64_t{u1} * kQuantizeUnit) - first);
        if constexpr (sizeof(Code) == 1)
            kxn::quantize_sf_to_u8(dst + first, recip, offset, src + first, m);
        else
            kxn::quantize_sf_to_u16(dst + first, recip, offset, src + first, m);
    });
    return 0;
}

// The tiled 16-bit quantizer: float tiles of 2 columns into the halves of 16-bit tiles of 4 columns.
template <typename OutT, typename InT> int quantize_f_to_x16_tile(OutT &out, const InT &in, OpGraph & /*graph*/) {
    const Dims4 d = dims4(in);
    NN_LOG(11, "%s:95:quant_to_16_by_tile execute... dims=%zdx%zdx%zdx%zd\n", kFile, static_cast<ssize_t>(d[0]),
           static_cast<ssize_t>(d[1]), static_cast<ssize_t>(d[2]), static_cast<ssize_t>(d[3]));
    out.set_dims(in);
    constexpr bool is_signed = std::is_same_v<typename OutT::element_type, short>;
    const kxn::TileQuant16 p = kxn::make_tile_quant16(out.interface_scale(), out.interface_offset(), is_signed);
    const kxn::QParms q = kxn::make_qparms(out.interface_offset(), out.interface_scale());
    TileBuf fbuf, obuf;
    std::uint16_t codes[8 * 64];
    for_each_tile(out, in, d, 4, [&](unsigned b, unsigned h, unsigned w, int dd, unsigned rows, int di) {
        for (unsigned half = 0; half < 2 && w + 2 * half < d[2]; ++half) {
            const auto *f =
                static_cast<const float *>(in.read_tile(rows, fbuf.bytes, b, int(h), int(w + 2 * half), di));
            auto *o = reinterpret_cast<std::uint16_t *>(obuf.bytes);
            if (p.ok) {
                kxn::quantize_f_to_x16_bits(codes, f, rows * 64u, p);
            } else {
                // Scales the bit-pattern arithmetic cannot hold: the reference rule.
                for (unsigned i = 0; i < rows * 64u; ++i)
                    codes[i] = is_signed ? static_cast<std::uint16_t>(kxn::quantize<std::int16_t>(f[i], q))
                                         : kxn::quantize<std::uint16_t>(f[i], q);
            }
            for (unsigned r = 0; r < rows; ++r)
                for (unsigned c = 0; c < 2; ++c)
                    for (unsigned k = 0; k < 32; ++k)
                        o[kxn::crouton_offset(2, r, 2 * half + c, k)] = codes[kxn::crouton_offset(4, r, c, k)];
        }
        out.write_tile(rows, obuf.bytes, b, int(h), int(w), int(dd));
    });
    return 0;
}

// fp16 crouton blocks to 16-bit crouton blocks, block i from block i over the whole table; tensors of
// different block grids go by tiles.
template <typename OutT, typename InT> bool same_blocks(const OutT &out, const InT &in) {
    return kxn::ops::same_placement(out, in) && out.blocktab_len() == in.blocktab_len();
}

template <typename OutT, typename InT>
int quant_uint16_fp16_op_fallback(OutT &out, const InT &in, OpGraph & /*graph*/) {
    const Dims4 d = dims4(in);
    const float recip = out.interface_scale_recip();
    const std::int32_t offset = out.interface_offset();
    TileBuf ibuf, obuf;
    for_each_tile(out, in, d, 4, [&](unsigned b, unsigned h, unsigned w, int dd, unsigned rows, int di) {
        const auto *t = static_cast<const std::uint16_t *>(in.read_tile(rows, ibuf.bytes, b, int(h), int(w), di));
        kxn::quantize_hf_to_u16(reinterpret_cast<std::uint16_t *>(obuf.bytes), recip, offset, t, rows * 128u);
        out.write_tile(rows, obuf.bytes, b, int(h), int(w), int(dd));
    });
    return 0;
}

template <typename OutT, typename InT> int quantize_hf_to_u16_crouton(OutT &out, const InT &in, OpGraph &graph) {
    if (!same_blocks(out, in)) return quant_uint16_fp16_op_fallback(out, in, graph);
    const float recip = out.interface_scale_recip();
    const std::int32_t offset = out.interface_offset();
    const unsigned n = in.blocktab_len();
    for (unsigned i = 0; i < n; ++i)
        kxn::quantize_hf_to_u16(static_cast<std::uint16_t *>(out.storage[i]), recip, offset,
                                static_cast<const std::uint16_t *>(in.storage[i]), 1024);
    return 0;
}

// Flat fp16: the elements of the input's max dims.
template <typename OutT, typename InT> int quantize_hf_flat(OutT &out, const InT &in, OpGraph & /*graph*/) {
    std::uint64_t n = 1;
    for (unsigned i = 0; i < 4; ++i)
        n *= in.max_dim(i);
    if (!flat_fits(out, in, n)) return kUnsupported;
    const float recip = out.interface_scale_recip();
    const std::int32_t offset = out.interface_offset();
    const auto *src = static_cast<const std::uint16_t *>(in.storage);
    if constexpr (sizeof(typename OutT::element_type) == 1)
        kxn::quantize_hf_to_u8(static_cast<std::uint8_t *>(out.storage), recip, offset, src, n);
    else
        kxn::quantize_hf_to_u16(static_cast<std::uint16_t *>(out.storage), recip, offset, src, n);
    return 0;
}

// fp16 tiles of 4 columns, two to each 8-bit tile of 8 columns.
template <typename OutT, typename InT> int quant_uint8_fp16_op_fallback(OutT &out, const InT &in, OpGraph & /*graph*/) {
    const Dims4 d = dims4(in);
    const float recip = out.interface_scale_recip();
    const std::int32_t offset = out.interface_offset();
    TileBuf ibuf, obuf;
    std::uint8_t codes[1024];
    for_each_tile(out, in, d, 8, [&](unsigned b, unsigned h, unsigned w, int dd, unsigned rows, int di) {
        for (unsigned half = 0; half < 2 && w + 4 * half < d[2]; ++half) {
            const auto *t =
                static_cast<const std::uint16_t *>(in.read_tile(rows, ibuf.bytes, b, int(h), int(w + 4 * half), di));
            kxn::quantize_hf_to_u8(codes, recip, offset, t, rows * 128u);
            for (unsigned r = 0; r < rows; ++r)
                for (unsigned c = 0; c < 4; ++c)
                    for (unsigned k = 0; k < 32; ++k)
                        obuf.bytes[kxn::crouton_offset(1, r, 4 * half + c, k)] = codes[kxn::crouton_offset(2, r, c, k)];
        }
        out.write_tile(rows, obuf.bytes, b, int(h), int(w), int(dd));
    });
    return 0;
}

// fp16 blocks of 4 columns into the halves of 8-bit blocks of 8 columns, walking both tables. Needs both
// tensors to start at a block boundary and the output's grid to be the input's rounded to 8 columns;
// otherwise by tiles.
template <typename OutT, typename InT> int quantize_hf_to_u8_crouton(OutT &out, const InT &in, OpGraph &graph) {
    const unsigned *ip = in.shape_ptr->padded_dims, *op = out.shape_ptr->padded_dims;
    bool blocks = ip[0] == op[0] && ip[1] == op[1] && ip[3] == op[3] && (ip[2] + 7) / 8 * 8 == op[2];
    for (unsigned i = 0; i < 4; ++i)
        blocks = blocks && in.shape_ptr->pad_offsets[i] == 0 && out.shape_ptr->pad_offsets[i] == 0;
    if (!blocks) return quant_uint8_fp16_op_fallback(out, in, graph);
    const float recip = out.interface_scale_recip();
    const std::int32_t offset = out.interface_offset();
    const unsigned nd = ip[3] / 32, iw = ip[2] / 4, ow = op[2] / 8;
    std::uint8_t codes[1024];
    for (unsigned b = 0; b < ip[0]; ++b)
        for (unsigned hb = 0; hb < ip[1] / 8; ++hb)
            for (unsigned wb = 0; wb < iw; ++wb)
                for (unsigned db = 0; db < nd; ++db) {
                    const std::size_t row = std::size_t(b) * (ip[1] / 8) + hb;
                    const auto *src = static_cast<const std::uint16_t *>(in.storage[(row * iw + wb) * nd + db]);
                    auto *dst = static_cast<std::uint8_t *>(out.storage[(row * ow + wb / 2) * nd + db]);
                    kxn::quantize_hf_to_u8(codes, recip, offset, src, 1024);
                    const unsigned half = wb % 2;
                    for (unsigned r = 0; r < 8; ++r)
                        for (unsigned c = 0; c < 4; ++c)
                            for (unsigned k = 0; k < 32; ++k)
                                dst[kxn::crouton_offset(1, r, 4 * half + c, k)] =
                                    codes[kxn::crouton_offset(2, r, c, k)];
                }
    return 0;
}

using namespace Tdefs;
using kxn::dataprep::DynUnaryGraphOp;
using kxn::dataprep::unary_validation_graph;
using kxn::dataprep::UnaryGraphOp;

#define KXN_QOP(fn, O, I) UnaryGraphOp<&fn<CT<O>, CT<I>>, 4>
// The flat float forms read their input's storage and dims only.
#define KXN_QOP_READER(fn, O, I) &kxn::io_role_hook<KXN_QOP(fn, O, I), kxn::IoRole::flat_reader>
#define KXN_QOP_DYN(fn, O, I) DynUnaryGraphOp<&fn<CT<O>, CT<I>>, &unary_validation_graph<CT<O>, CT<I>>, 4>

// The form of each signature; the suffixed names ("_tile", "_fallback") and ".crt" are this table's
// spelling of the forms that share their operand types with another.
constexpr kxn::OpImplDef kQuantizeOps[] = {
    kxn::op_entry<KXN_QOP(quantize_rows, QuantUint8, PlainFloat)>("v::Quantize_uint8", "Quantize_uint8@fB.ff"),
    kxn::op_entry<KXN_QOP(quantize_vexa_impl, QuantUint8, PlainFloat)>(
        "v::Quantize", "Quantize@fB.ff", KXN_QOP_READER(quantize_vexa_impl, QuantUint8, PlainFloat)),
    kxn::op_entry<KXN_QOP(quantize_vexa_impl, QuantUint8_TCM, PlainFloat_TCM)>(
        "v::Quantize", "Quantize@FB.Ff", KXN_QOP_READER(quantize_vexa_impl, QuantUint8_TCM, PlainFloat_TCM)),
    kxn::op_entry<KXN_QOP(quantize_impl, QuantUint8, QuantUint8)>("v::Quantize", "Quantize@fB*2"),
    kxn::op_entry<KXN_QOP(quantize_impl, QuantUint8_TCM, QuantUint8_TCM)>("v::Quantize", "Quantize@FB*2"),
    kxn::op_entry<KXN_QOP(quantize_vexa_impl, QuantUint16, PlainFloat)>(
        "v::Quantize", "Quantize@fH.ff", KXN_QOP_READER(quantize_vexa_impl, QuantUint16, PlainFloat)),
    kxn::op_entry<KXN_QOP(quantize_vexa_impl, QuantUint16_TCM, PlainFloat_TCM)>(
        "v::Quantize", "Quantize@FH.Ff", KXN_QOP_READER(quantize_vexa_impl, QuantUint16_TCM, PlainFloat_TCM)),
    kxn::op_entry<KXN_QOP(quantize_f_to_x16_tile, QuantUint16, PlainFloat)>("v::Quantize", "Quantize_tile@fH.ff"),
    kxn::op_entry<KXN_QOP(quantize_f_to_x16_tile, QuantUint16_TCM, PlainFloat_TCM)>("v::Quantize",
                                                                                    "Quantize_tile@FH.Ff"),
    kxn::op_entry<KXN_QOP(quantize_f_to_x16_tile, QUint16Crouton, PlainFloat)>("v::Quantize", "Quantize@cH.ff"),
    kxn::op_entry<KXN_QOP(quantize_f_to_x16_tile, QUint16Crouton_TCM, PlainFloat_TCM)>("v::Quantize", "Quantize@CH.Ff"),
    kxn::op_entry<KXN_QOP(quantize_f_to_x16_tile, QUint16Crouton, PlainFloat)>("v::Quantize.crt", "Quantize.crt@cH.ff"),
    kxn::op_entry<KXN_QOP(quantize_f_to_x16_tile, QUint16Crouton_TCM, PlainFloat_TCM)>("v::Quantize.crt",
                                                                                       "Quantize.crt@CH.Ff"),
    kxn::op_entry<KXN_QOP(quantize_f_to_x16_tile, QuantInt16, PlainFloat)>("v::Quantize", "Quantize@fh.ff"),
    kxn::op_entry<KXN_QOP(quantize_f_to_x16_tile, QuantInt16_TCM, PlainFloat_TCM)>("v::Quantize", "Quantize@Fh.Ff"),
    kxn::op_entry<KXN_QOP(quantize_hf_to_u16_crouton, QUint16Crouton, F16Crouton)>("v::Quantize", "Quantize@cH.ce"),
    kxn::op_entry<KXN_QOP(quantize_hf_to_u16_crouton, QUint16Crouton_TCM, F16Crouton_TCM)>("v::Quantize",
                                                                                           "Quantize@CH.Ce"),
    kxn::op_entry<KXN_QOP(quantize_hf_flat, QuantUint16, PlainFloat16)>("v::Quantize", "Quantize@fH.fe"),
    kxn::op_entry<KXN_QOP(quantize_hf_flat, QuantUint16_TCM, PlainFloat16_TCM)>("v::Quantize", "Quantize@FH.Fe"),
    kxn::op_entry<KXN_QOP(quant_uint16_fp16_op_fallback, QUint16Crouton, F16Crouton)>("v::Quantize",
                                                                                      "Quantize_fallback@cH.ce"),
    kxn::op_entry<KXN_QOP(quant_uint16_fp16_op_fallback, QUint16Crouton_TCM, F16Crouton_TCM)>(
        "v::Quantize", "Quantize_fallback@CH.Ce"),
    kxn::op_entry<KXN_QOP(quantize_hf_to_u8_crouton, QUint8Crouton, F16Crouton)>("v::Quantize", "Quantize@cB.ce"),
    kxn::op_entry<KXN_QOP(quantize_hf_to_u8_crouton, QUint8Crouton_TCM, F16Crouton_TCM)>("v::Quantize",
                                                                                         "Quantize@CB.Ce"),
    kxn::op_entry<KXN_QOP(quantize_hf_flat, QuantUint8, PlainFloat16)>("v::Quantize", "Quantize@fB.fe"),
    kxn::op_entry<KXN_QOP(quantize_hf_flat, QuantUint8_TCM, PlainFloat16_TCM)>("v::Quantize", "Quantize@FB.Fe"),
    kxn::op_entry<KXN_QOP(quant_uint8_fp16_op_fallback, QUint8Crouton, F16Crouton)>("v::Quantize",
                                                                                    "Quantize_fallback@cB.ce"),
    kxn::op_entry<KXN_QOP(quant_uint8_fp16_op_fallback, QUint8Crouton_TCM, F16Crouton_TCM)>("v::Quantize",
                                                                                            "Quantize_fallback@CB.Ce"),
    kxn::op_entry<KXN_QOP_DYN(quantize_vexa_impl, QuantUint8, PlainFloat)>("v::Quantize_dyn", "Quantize_dyn@fB.ff"),
    kxn::op_entry<KXN_QOP_DYN(quantize_vexa_impl, QuantUint8_TCM, PlainFloat_TCM)>("v::Quantize_dyn",
                                                                                   "Quantize_dyn@FB.Ff"),
    kxn::op_entry<KXN_QOP_DYN(quantize_vexa_impl, QuantUint16, PlainFloat)>("v::Quantize_dyn", "Quantize_dyn@fH.ff"),
    kxn::op_entry<KXN_QOP_DYN(quantize_vexa_impl, QuantUint16_TCM, PlainFloat_TCM)>("v::Quantize_dyn",
                                                                                    "Quantize_dyn@FH.Ff"),
};

#undef KXN_QOP
#undef KXN_QOP_DYN
#undef KXN_QOP_READER

} // namespace

KXN_OP_FILE("quant/quantize", kQuantizeOps)
