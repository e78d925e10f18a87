// Dequantize operators: 8-bit and 16-bit codes into float32 and fp16. The float paths form the exact
// product of the difference and the scale and round it once (or, for 8-bit codes below a unit scale, use
// the scale rounded to fp16); scales of 2^120 and more take the reference rule element by element. The
// 8-bit paths read a table of the 256 results that the graph's compile makes for the input's quantization.

#include <sys/types.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/crouton_desc.h"
#include "crouton_grid.h"
#include "each_coord.h"
#include "graph_unary_op.h"
#include "kxn/float16.h"
#include "kxn/io_roles.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "prep_spread.h"
#include "quant/quant.h"
#include "quant_ops.h"

namespace {

using namespace kxn::quantops;
using kxn::OpGraph;
constexpr const char *kFile = "dequantize";

constexpr float kBelowOne = 0.99999994f;

// The slow path of the 8-bit float forms: the reference rule through element addresses and interfaces.
template <typename OutT, typename InT> bool large_scale_slow_path(OutT &out, const InT &in, int &status) {
    const float scale = in.interface_scale();
    if (((std::bit_cast<std::uint32_t>(scale) >> 23) & 0xFFu) <= 246) return false;
    NN_LOG(1, "%s:52:WARNING:warning, very large scale on dequantize, will use slow path\n", kFile);
    out.set_dims(in);
    const Dims4 d = dims4(in);
    status = covers(dims4(out), d) ? 0 : kUnsupported;
    if (status == 0) kxn::codeop::each_coord(d, [&](const long *c) { write_real(out, c, read_real(in, c)); });
    return true;
}

template <typename OutT, typename InT> bool flat_fits(const OutT &out, const InT &in, std::uint64_t n) {
    if (n <= out.total_storage_elements() && n <= in.total_storage_elements()) return true;
    NN_LOG_ERROR("%s:60::ERROR:dequantize: %llu elements do not fit the output\n", kFile,
                 static_cast<unsigned long long>(n));
    return false;
}

template <typename InT> constexpr bool signed_codes() {
    return std::is_same_v<typename InT::element_type, signed char>;
}

// The tables of the 8-bit paths, by the rule each path's arithmetic gives. A build makes the table and
// answers whether the flat kernel's exact product of (code - offset) and scale gives its 256 entries on this
// processor, with the offset and scale it gives them for.
// The table of the exact rule.
struct ExactFloatTable {
    using Value = float;
    template <typename InT> static bool build(float *lut, std::int32_t &offset, float &scale) {
        kxn::dequant8_table_f(lut, offset, scale, false, kxn::Dequant8Rule::exact);
        return kxn::dequantize_u8_exact_f_agrees(offset, scale, lut);
    }
};
// Below a unit scale the tiled paths take the scale rounded to fp16 and the difference from the offset
// through fp16's 1024 + offset: for unsigned codes that is the exact product of (code - o) and the rounded
// scale, o being the fp16 sum's integer less 1024 (the offset itself wherever fp16 holds 1024 + offset).
struct TiledFloatTable {
    using Value = float;
    template <typename InT> static bool build(float *lut, std::int32_t &offset, float &scale) {
        const bool half = scale < kBelowOne;
        kxn::dequant8_table_f(lut, offset, scale, signed_codes<InT>(),
                              half ? kxn::Dequant8Rule::half : kxn::Dequant8Rule::exact);
        if (signed_codes<InT>()) return false;
        if (half) {
            const float base = static_cast<float>(float_to_fp16_rne(1024.0f + static_cast<float>(offset)));
            if (!(std::fabs(base) < 0x1p24f) || base != std::trunc(base)) return false;
            offset = static_cast<std::int32_t>(base) - 1024;
            scale = static_cast<float>(float_to_fp16_rne(scale));
        }
        return kxn::dequantize_u8_exact_f_agrees(offset, scale, lut);
    }
};
struct HalfTable {
    using Value = std::uint16_t;
    template <typename InT> static bool build(std::uint16_t *lut, std::int32_t &offset, float &scale) {
        kxn::dequant8_table_h(lut, offset, scale, false);
        return false;
    }
};

// The 256 results of one quantization of the input, with the offset and scale they were made for (and
// whether an arithmetic kernel gives them): made when the graph is compiled; an execution whose input has
// other parameters makes its own.
template <typename Rule> struct Lut8 {
    using Value = typename Rule::Value;
    bool ready = false;
    bool arithmetic = false;
    std::int32_t offset = 0;
    std::uint32_t scale_bits = 0;
    // The flat kernel's parameters where arithmetic is set.
    std::int32_t arith_offset = 0;
    float arith_scale = 1.0f;
    alignas(64) Value v[256];

    template <typename InT> void fill(const InT &in) {
        offset = in.interface_offset();
        const float scale = in.interface_scale();
        scale_bits = std::bit_cast<std::uint32_t>(scale);
        arith_offset = offset;
        arith_scale = scale;
        arithmetic = Rule::template build<InT>(v, arith_offset, arith_scale);
        ready = true;
    }
    template <typename OutT, typename InT> void prepare(const OutT & /*out*/, const InT &in) { fill(in); }
    // The record for in's current parameters: this one, or local filled for them.
    template <typename InT> const Lut8 &for_input(const InT &in, Lut8 &local) const {
        if (ready && offset == in.interface_offset() &&
            scale_bits == std::bit_cast<std::uint32_t>(in.interface_scale()))
            return *this;
        local.fill(in);
        return local;
    }
};

// Flat unsigned 8-bit codes: the exact product, always.
template <typename OutT, typename InT>
int dequantize_flat_u8(OutT &out, const InT &in, OpGraph &graph, const Lut8<ExactFloatTable> &pre) {
    int status = 0;
    if (large_scale_slow_path(out, in, status)) return status;
    const std::uint64_t n = dims4(in).count();
    if (!flat_fits(out, in, n)) return kUnsupported;
    Lut8<ExactFloatTable> local;
    const Lut8<ExactFloatTable> &lut = pre.for_input(in, local);
    auto *dst = static_cast<float *>(out.storage);
    const auto *src = static_cast<const std::uint8_t *>(in.storage);
    // Each float depends on its own code alone: large tensors go over the vector workers in runs of units, by
    // a unit's time on one thread on this host (about 500 ns), so that small ones stay on the caller.
    constexpr std::uint32_t kUnit = 4096;
    constexpr std::size_t kUnitNanos = 500;
    kxn::ops::spread_elements(&graph, n, kUnit, kUnitNanos, [&](std::uint64_t first, std::uint64_t m) {
        if (lut.arithmetic)
            kxn::dequantize_u8_exact_f_agreed(dst + first, src + first, m, lut.arith_offset, lut.arith_scale);
        else
            kxn::dequantize_u8_lut_f(dst + first, src + first, m, lut.v);
    });
    return 0;
}

// One block row's 256 codes (8 columns of 32 channels) into floats by the table's rule.
inline void dequantize_block_row(float *dst, const std::uint8_t *src, const Lut8<TiledFloatTable> &table) {
    if (table.arithmetic)
        kxn::dequantize_u8_exact_f_agreed(dst, src, 256, table.arith_offset, table.arith_scale);
    else
        kxn::dequantize_u8_lut_f(dst, src, 256, table.v);
}

// 8-bit crouton blocks whose valid region starts at the first block's origin into a flat float output of the
// same current dims, block by block: each valid block row's codes converted at once, its valid columns'
// channels stored at their flat positions. The same values as the tile walk, without a tile call per column
// pair. False (nothing written) for another placement.
template <typename OutT, typename InT>
bool dequantize_crouton_blocks(OutT &out, const InT &in, const Dims4 &d, const Lut8<TiledFloatTable> &table,
                               [[maybe_unused]] OpGraph *graph) {
    if constexpr (InT::family != Ldefs::Family::Crouton || InT::element_size != 1 ||
                  OutT::family == Ldefs::Family::Crouton) {
        return false;
    } else {
        const unsigned *P = in.shape_ptr->padded_dims;
        const std::uint8_t *pads = in.shape_ptr->pad_offsets;
        for (unsigned k = 0; k < 4; ++k)
            if (pads[k] != 0 || d[k] > P[k]) return false;
        const Dims4 od = dims4(out);
        for (unsigned k = 0; k < 4; ++k)
            if (od[k] != d[k]) return false;
        const std::uint64_t db_n = P[3] / 32, wb_n = P[2] / 8, hb_n = P[1] / 8, blocks = d[0] * hb_n * wb_n * db_n;
        auto *o = static_cast<float *>(out.storage);
        void *const *tab = in.blocktab_ptr();
        if (o == nullptr || d.count() > out.total_storage_elements() || blocks > in.blocktab_len()) return false;
        for (std::uint64_t i = 0; i < blocks; ++i)
            if (tab[i] == nullptr) return false;
        const std::uint64_t H = d[1], W = d[2], D = d[3];
        // Each block writes only its own cells of the output: runs of places (a block column of a block row, all
        // its depth blocks, in batch, block row, block column order over the valid ones) go over the vector
        // workers by a block row's time on one thread.
        const std::uint64_t hv = (H + 7) / 8, wv = (W + 7) / 8, dv = (D + 31) / 32, places = d[0] * hv * wv;
        if (places > UINT32_MAX) return false;
        const kxn::ops::PlaceWalk walk{H, W, D, hb_n, wb_n, db_n};
        // By value: the stores through float pointers would make the compiler reload every captured reference.
        const auto convert = [=, &table](std::uint32_t u0, std::uint32_t u1) {
            alignas(64) float row[256];
            walk.blocks(u0, u1,
                        [&](std::uint64_t at, std::uint64_t b, std::uint64_t hb, std::uint64_t wb, std::uint64_t db,
                            std::uint64_t rows, std::uint64_t cols, std::uint64_t chans) {
                            const auto *blk = static_cast<const std::uint8_t *>(tab[at]);
                            for (std::uint64_t r = 0; r < rows; ++r) {
                                float *dst = o + ((b * H + 8 * hb + r) * W + 8 * wb) * D + 32 * db;
                                const std::uint8_t *codes = blk + kxn::crouton_offset(1, std::uint32_t(r), 0, 0);
                                if (chans == 32 && table.arithmetic) {
                                    // Each column's run straight to its place, without the row's copy.
                                    kxn::dequantize_u8_exact_f_agreed_runs(dst, D, codes, cols, table.arith_offset,
                                                                           table.arith_scale);
                                    continue;
                                }
                                dequantize_block_row(row, codes, table);
                                // Whole chunks by a copy of fixed size, which the compiler keeps in registers.
                                if (chans == 32)
                                    for (std::uint64_t c = 0; c < cols; ++c)
                                        std::memcpy(dst + c * D, row + 32 * c, 32 * sizeof(float));
                                else
                                    for (std::uint64_t c = 0; c < cols; ++c)
                                        std::memcpy(dst + c * D, row + 32 * c, chans * sizeof(float));
                            }
                        });
        };
        // A block of one valid row takes about 40 ns on this host (1x128x256: 128 blocks in 5.2 us); a share
        // carries a microsecond of them, well above the hand-off to a polling worker (about 0.4 us). Work for two
        // shares or more goes to every thread, in the runs in which the block copy or the element-wise operator
        // before deals the same places: each worker reads the blocks it wrote, from its own cache (the attention
        // block on five threads: the copy before 7.0 -> 3.4 us, this node 12 -> 5.7 us).
        constexpr std::size_t kBlockRowNanos = 40, kShareNanos = 1000;
        const std::size_t nanos =
            places * dv * kBlockRowNanos * static_cast<std::size_t>(std::min<std::uint64_t>(8, H));
        kxn::ops::spread_shares(graph, 0, static_cast<std::uint32_t>(places), nanos / kShareNanos < 2 ? 1 : places,
                                convert);
        return true;
    }
}

// Other 8-bit inputs, by tiles: 8-bit tiles of 8 columns into float tiles of 2.
template <typename OutT, typename InT>
int dequantize_tiles_8(OutT &out, const InT &in, OpGraph &graph, const Lut8<TiledFloatTable> &pre) {
    int status = 0;
    if (large_scale_slow_path(out, in, status)) return status;
    const Dims4 d = dims4(in);
    NN_LOG(11, "%s:120:dequant_from_8_by_tile execute... dims=%zdx%zdx%zdx%zd\n", kFile, static_cast<ssize_t>(d[0]),
           static_cast<ssize_t>(d[1]), static_cast<ssize_t>(d[2]), static_cast<ssize_t>(d[3]));
    out.set_dims(in);
    Lut8<TiledFloatTable> local;
    const Lut8<TiledFloatTable> &table = pre.for_input(in, local);
    if (dequantize_crouton_blocks(out, in, d, table, &graph)) return 0;
    const float *lut = table.v;
    TileBuf ibuf, obuf;
    auto *f = reinterpret_cast<float *>(obuf.bytes);
    for_each_tile(out, in, d, 8, [&](unsigned b, unsigned h, unsigned w, int dd, unsigned rows, int di) {
        const auto *t = static_cast<const std::uint8_t *>(in.read_tile(rows, ibuf.bytes, b, int(h), int(w), di));
        for (unsigned pair = 0; pair < 4 && w + 2 * pair < d[2]; ++pair) {
            for (unsigned r = 0; r < rows; ++r) {
                if (table.arithmetic)
                    kxn::dequantize_u8_exact_f_agreed(f + kxn::crouton_offset(4, r, 0, 0),
                                                      t + kxn::crouton_offset(1, r, 2 * pair, 0), 64,
                                                      table.arith_offset, table.arith_scale);
                else
                    kxn::dequantize_u8_lut_f(f + kxn::crouton_offset(4, r, 0, 0),
                                             t + kxn::crouton_offset(1, r, 2 * pair, 0), 64, lut);
            }
            out.write_tile(rows, obuf.bytes, b, int(h), int(w + 2 * pair), int(dd));
        }
    });
    return 0;
}

// 16-bit codes by tiles of 4 columns into float tiles of 2: the exact product.
template <typename OutT, typename InT> int dequantize_f_from_x16_tile(OutT &out, const InT &in, OpGraph & /*g*/) {
    const Dims4 d = dims4(in);
    NN_LOG(11, "%s:150:dequant_from_16_by_tile execute... dims=%zdx%zdx%zdx%zd\n", kFile, static_cast<ssize_t>(d[0]),
           static_cast<ssize_t>(d[1]), static_cast<ssize_t>(d[2]), static_cast<ssize_t>(d[3]));
    out.set_dims(in);
    const float scale = in.interface_scale();
    const std::int32_t offset = in.interface_offset();
    TileBuf ibuf, obuf;
    auto *f = reinterpret_cast<float *>(obuf.bytes);
    float pairs[64];
    for_each_tile(out, in, d, 4, [&](unsigned b, unsigned h, unsigned w, int dd, unsigned rows, int di) {
        const auto *t = static_cast<const std::uint16_t *>(in.read_tile(rows, ibuf.bytes, b, int(h), int(w), di));
        for (unsigned pair = 0; pair < 2 && w + 2 * pair < d[2]; ++pair) {
            for (unsigned r = 0; r < rows; ++r) {
                // A pair's 64 codes are interleaved column by column.
                kxn::dequantize_u16_to_f_exact(pairs, t + kxn::crouton_run_offset(2, r, 2 * pair), 64, offset, scale);
                for (unsigned k = 0; k < 32; ++k) {
                    f[kxn::crouton_offset(4, r, 0, k)] = pairs[2 * k];
                    f[kxn::crouton_offset(4, r, 1, k)] = pairs[2 * k + 1];
                }
            }
            out.write_tile(rows, obuf.bytes, b, int(h), int(w + 2 * pair), int(dd));
        }
    });
    return 0;
}

// The reference over any input: every element's real value at the output's flat position of the same
// coordinates.
template <typename OutT, typename InT> int dequantize_impl(OutT &out, const InT &in, OpGraph & /*graph*/) {
    const Dims4 d = dims4(in);
    if (d[0] == 0) return 0;
    const Dims4 od = dims4(out);
    if (!covers(od, d)) {
        NN_LOG_ERROR("%s:180::ERROR:dequantize: output smaller than the input\n", kFile);
        return kUnsupported;
    }
    auto *o = static_cast<float *>(out.storage);
    kxn::codeop::each_coord(d, [&](const long *c) {
        o[((std::size_t(c[0]) * od[1] + std::size_t(c[1])) * od[2] + std::size_t(c[2])) * od[3] + std::size_t(c[3])] =
            read_real(in, c);
    });
    return 0;
}

template <typename InT> std::uint64_t max_count(const InT &in) {
    std::uint64_t n = 1;
    for (unsigned i = 0; i < 4; ++i)
        n *= in.max_dim(i);
    return n;
}

// 16-bit codes to fp16, flat over the input's max dims.
template <typename OutT, typename InT> int dequant_u16_hf_flat(OutT &out, const InT &in, OpGraph & /*graph*/) {
    const std::uint64_t n = max_count(in);
    if (!flat_fits(out, in, n)) return kUnsupported;
    kxn::dequantize_u16_to_hf(static_cast<std::uint16_t *>(out.storage), static_cast<const std::uint16_t *>(in.storage),
                              n, in.interface_offset(), in.interface_scale());
    return 0;
}

// By tiles of 4 columns; both tiles hold 16-bit elements in the same order.
template <typename OutT, typename InT>
int dequant_uint16_fp16_op_fallback(OutT &out, const InT &in, OpGraph & /*graph*/) {
    const Dims4 d = dims4(in);
    TileBuf ibuf, obuf;
    for_each_tile(out, in, d, 4, [&](unsigned b, unsigned h, unsigned w, int dd, unsigned rows, int di) {
        const auto *t = static_cast<const std::uint16_t *>(in.read_tile(rows, ibuf.bytes, b, int(h), int(w), di));
        kxn::dequantize_u16_to_hf(reinterpret_cast<std::uint16_t *>(obuf.bytes), t, rows * 128u, in.interface_offset(),
                                  in.interface_scale());
        out.write_tile(rows, obuf.bytes, b, int(h), int(w), int(dd));
    });
    return 0;
}

// Whole blocks, block i from block i; tensors of different grids go by tiles.
template <typename OutT, typename InT> int dequant_u16_hf_blocks(OutT &out, const InT &in, OpGraph &graph) {
    if (!kxn::ops::same_placement(out, in)) return dequant_uint16_fp16_op_fallback(out, in, graph);
    const unsigned n = in.blocktab_len();
    for (unsigned i = 0; i < n; ++i)
        kxn::dequantize_u16_to_hf(static_cast<std::uint16_t *>(out.storage[i]),
                                  static_cast<const std::uint16_t *>(in.storage[i]), 1024, in.interface_offset(),
                                  in.interface_scale());
    return 0;
}

// 8-bit codes to fp16: the difference in fp16 times the fp16 scale, narrowed.
template <typename OutT, typename InT>
int dequantize_u8_to_hf_flat(OutT &out, const InT &in, OpGraph & /*graph*/, const Lut8<HalfTable> &pre) {
    const std::uint64_t n = max_count(in);
    if (!flat_fits(out, in, n)) return kUnsupported;
    Lut8<HalfTable> local;
    const std::uint16_t *lut = pre.for_input(in, local).v;
    kxn::dequantize_u8_lut_h(static_cast<std::uint16_t *>(out.storage), static_cast<const std::uint8_t *>(in.storage),
                             n, lut);
    return 0;
}

// Each 8-column block of codes into the fp16 blocks of its columns 0-3 and 4-7; the second only when the
// columns exist.
template <typename OutT, typename InT>
int dequantize_u8_to_hf_crouton(OutT &out, const InT &in, OpGraph & /*graph*/, const Lut8<HalfTable> &pre) {
    const Dims4 d = dims4(in);
    Lut8<HalfTable> local;
    const std::uint16_t *lut = pre.for_input(in, local).v;
    TileBuf ibuf, obuf;
    auto *o = reinterpret_cast<std::uint16_t *>(obuf.bytes);
    for_each_tile(out, in, d, 8, [&](unsigned b, unsigned h, unsigned w, int dd, unsigned rows, int di) {
        const auto *t = static_cast<const std::uint8_t *>(in.read_tile(rows, ibuf.bytes, b, int(h), int(w), di));
        for (unsigned half = 0; half < 2 && w + 4 * half < d[2]; ++half) {
            for (unsigned r = 0; r < rows; ++r)
                for (unsigned c = 0; c < 4; ++c)
                    for (unsigned k = 0; k < 32; ++k)
                        o[kxn::crouton_offset(2, r, c, k)] = lut[t[kxn::crouton_offset(1, r, 4 * half + c, k)]];
            out.write_tile(rows, obuf.bytes, b, int(h), int(w + 4 * half), int(dd));
        }
    });
    return 0;
}

using namespace Tdefs;
using kxn::dataprep::DynUnaryGraphOp;
using kxn::dataprep::unary_validation_graph;
using kxn::dataprep::UnaryGraphOp;

#define KXN_DQ(fn, O, I) UnaryGraphOp<&fn<CT<O>, CT<I>>, 4>
#define KXN_DQ_DYN(fn, O, I) DynUnaryGraphOp<&fn<CT<O>, CT<I>>, &unary_validation_graph<CT<O>, CT<I>>, 4>

// The suffixed names ("_good" whole blocks, "_fallback" tiles) are this table's spelling of the two forms
// that share their operand types.
constexpr kxn::OpImplDef kDequantizeOps[] = {
    kxn::op_entry<KXN_DQ(dequantize_f_from_x16_tile, PlainFloat, QuantUint16)>("v::Dequantize", "Dequantize@ff.fH"),
    kxn::op_entry<KXN_DQ(dequantize_f_from_x16_tile, PlainFloat_TCM, QuantUint16_TCM)>("v::Dequantize",
                                                                                       "Dequantize@Ff.FH"),
    kxn::op_entry<KXN_DQ(dequantize_f_from_x16_tile, PlainFloat, QUint16Crouton)>("v::Dequantize", "Dequantize@ff.cH"),
    kxn::op_entry<KXN_DQ(dequantize_f_from_x16_tile, PlainFloat_TCM, QUint16Crouton_TCM)>("v::Dequantize",
                                                                                          "Dequantize@Ff.CH"),
    kxn::op_entry<KXN_DQ(dequantize_flat_u8, PlainFloat, QuantUint8)>(
        "v::Dequantize", "Dequantize@ff.fB",
        &kxn::io_role_hook<KXN_DQ(dequantize_flat_u8, PlainFloat, QuantUint8), kxn::IoRole::whole_flat_writer>),
    kxn::op_entry<KXN_DQ(dequantize_flat_u8, PlainFloat_TCM, QuantUint8_TCM)>("v::Dequantize", "Dequantize@Ff.FB"),
    kxn::op_entry<KXN_DQ(dequantize_tiles_8, PlainFloat, QUint8Crouton)>(
        "v::Dequantize", "Dequantize@ff.cB",
        &kxn::io_role_hook<KXN_DQ(dequantize_tiles_8, PlainFloat, QUint8Crouton), kxn::IoRole::whole_flat_writer>),
    kxn::op_entry<KXN_DQ(dequantize_tiles_8, PlainFloat_TCM, QUint8Crouton_TCM)>("v::Dequantize", "Dequantize@Ff.CB"),
    kxn::op_entry<KXN_DQ(dequantize_tiles_8, PlainFloat, QuantInt8)>("v::Dequantize", "Dequantize@ff.fb"),
    kxn::op_entry<KXN_DQ(dequantize_tiles_8, PlainFloat_TCM, QuantInt8_TCM)>("v::Dequantize", "Dequantize@Ff.Fb"),
    kxn::op_entry<KXN_DQ(dequantize_tiles_8, PlainFloat, QInt8Crouton)>("v::Dequantize", "Dequantize@ff.cb"),
    kxn::op_entry<KXN_DQ(dequantize_tiles_8, PlainFloat_TCM, QInt8Crouton_TCM)>("v::Dequantize", "Dequantize@Ff.Cb"),
    kxn::op_entry<UnaryGraphOp<&dequantize_impl<CT<PlainFloat>, Tensor>, 4>>("v::Dequantize", "Dequantize@ff.t"),
    kxn::op_entry<KXN_DQ(dequant_u16_hf_flat, PlainFloat16, QuantUint16)>("v::Dequantize", "Dequantize@fe.fH"),
    kxn::op_entry<KXN_DQ(dequant_u16_hf_flat, PlainFloat16_TCM, QuantUint16_TCM)>("v::Dequantize", "Dequantize@Fe.FH"),
    kxn::op_entry<KXN_DQ(dequant_u16_hf_blocks, F16Crouton, QUint16Crouton)>("v::Dequantize", "Dequantize_good@ce.cH"),
    kxn::op_entry<KXN_DQ(dequant_u16_hf_blocks, F16Crouton_TCM, QUint16Crouton_TCM)>("v::Dequantize",
                                                                                     "Dequantize_good@Ce.CH"),
    kxn::op_entry<KXN_DQ(dequant_uint16_fp16_op_fallback, F16Crouton, QUint16Crouton)>("v::Dequantize",
                                                                                       "Dequantize_fallback@ce.cH"),
    kxn::op_entry<KXN_DQ(dequant_uint16_fp16_op_fallback, F16Crouton_TCM, QUint16Crouton_TCM)>(
        "v::Dequantize", "Dequantize_fallback@Ce.CH"),
    kxn::op_entry<KXN_DQ(dequantize_u8_to_hf_flat, PlainFloat16, QuantUint8)>("v::Dequantize", "Dequantize@fe.fB"),
    kxn::op_entry<KXN_DQ(dequantize_u8_to_hf_flat, PlainFloat16_TCM, QuantUint8_TCM)>("v::Dequantize",
                                                                                      "Dequantize@Fe.FB"),
    kxn::op_entry<KXN_DQ(dequantize_u8_to_hf_crouton, F16Crouton, QUint8Crouton)>("v::Dequantize", "Dequantize@ce.cB"),
    kxn::op_entry<KXN_DQ(dequantize_u8_to_hf_crouton, F16Crouton_TCM, QUint8Crouton_TCM)>("v::Dequantize",
                                                                                          "Dequantize@Ce.CB"),
    kxn::op_entry<KXN_DQ_DYN(dequantize_flat_u8, PlainFloat, QuantUint8)>("v::Dequantize_dyn", "Dequantize_dyn@ff.fB"),
    kxn::op_entry<KXN_DQ_DYN(dequantize_flat_u8, PlainFloat_TCM, QuantUint8_TCM)>("v::Dequantize_dyn",
                                                                                  "Dequantize_dyn@Ff.FB"),
    kxn::op_entry<KXN_DQ_DYN(dequantize_tiles_8, PlainFloat, QUint8Crouton)>("v::Dequantize_dyn",
                                                                             "Dequantize_dyn@ff.cB"),
    kxn::op_entry<KXN_DQ_DYN(dequantize_tiles_8, PlainFloat_TCM, QUint8Crouton_TCM)>("v::Dequantize_dyn",
                                                                                     "Dequantize_dyn@Ff.CB"),
};

#undef KXN_DQ
#undef KXN_DQ_DYN

} // namespace

KXN_OP_FILE("quant/dequantize", kDequantizeOps)
