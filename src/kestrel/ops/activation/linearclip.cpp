// Linear clip: 8- and 16-bit unsigned codes mapped through one affine fixed-point transform and clipped
// to a range of output codes, the numbers read from a parameter block (the operator's last input) on
// every execution; the general requantize-and-clip between layers. Flat tensors stream through the flat
// kernels, crouton tensors whose valid region starts at their grid's origin go block by block, and every
// other pairing takes the tile walk. Beside it: the shortcut forms (the shared requantize kernels, the
// same-quantization width change and the x256 forms), the updateable form that copies when the two
// quantizations make it the identity, and the dynamic-shape forms.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "clip/clip.h"
#include "clip_ops.h"
#include "code_op.h"
#include "common/requant.h"
#include "crouton_grid.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tile_access.h"
#include "lut/lut.h"
#include "vmem/vmem.h"

namespace {

using namespace kxn::codeop;
using Params = ConcreteTensor<Tdefs::Int32>;
constexpr const char *kFile = "linearclip";

template <typename T> constexpr bool is_crouton = T::layout_type::family == Ldefs::Family::Crouton;
template <typename T> constexpr unsigned bytes_of = sizeof(typename T::element_type);
// Columns of a crouton block (and of a tile) for elements of this size.
template <typename T> constexpr unsigned block_cols = bytes_of<T> == 1 ? 8 : 4;

// The words of the parameter block the form reads (0 .. count - 1); null, logged, when it holds fewer.
const std::uint32_t *param_words(const Params &p, unsigned count) {
    const std::uint64_t have = std::min(current_elements(p), storage_elements(p));
    if (have < count) {
        NN_LOG_ERROR("%s:%d::ERROR:parameter block holds %llu words, the form reads %u\n", kFile, __LINE__,
                     static_cast<unsigned long long>(have), count);
        return nullptr;
    }
    return static_cast<const std::uint32_t *>(p.storage);
}
kxn::LinearClipWords clip_words(const std::uint32_t *w) {
    return {w[1], w[2], w[3], w[4], w[5]};
}

// 8 to 8 is a function of the code alone: its 256 results once, then a table lookup per code.
struct Table88 {
    std::uint8_t t[256];
    explicit Table88(const kxn::LinearClipWords &w) {
        std::uint8_t codes[256];
        for (unsigned c = 0; c < 256; ++c)
            codes[c] = static_cast<std::uint8_t>(c);
        kxn::linearclip_flat_u8(t, codes, 256, w);
    }
    void operator()(std::uint8_t *out, const std::uint8_t *in, std::size_t n) const {
        kxn::lut_natural_u8(out, in, t, n);
    }
};

// Blocks gathered in groups, so that the lookup kernel sets its tables up once per group.
struct BlockBatch {
    static constexpr unsigned kCap = 64;
    const Table88 &table;
    std::uint8_t *out[kCap];
    const std::uint8_t *in[kCap];
    unsigned n = 0;
    explicit BlockBatch(const Table88 &t) : table(t) {}
    BlockBatch(const BlockBatch &) = delete;
    BlockBatch &operator=(const BlockBatch &) = delete;
    ~BlockBatch() { flush(); }
    void add(void *o, const void *i) {
        out[n] = static_cast<std::uint8_t *>(o);
        in[n] = static_cast<const std::uint8_t *>(i);
        if (++n == kCap) flush();
    }
    void flush() {
        if (n != 0) kxn::lut_natural_blocks_u8(out, in, n, table.t);
        n = 0;
    }
};

void log_dims(const char *fmt, const char *tag, const Tensor &in) {
    nyradsp_log(11, fmt, kFile, tag, std::size_t(in.dim(0)), std::size_t(in.dim(1)), std::size_t(in.dim(2)),
                std::size_t(in.dim(3)));
}
void log_entry(unsigned first_line, const char *tag, const Tensor &out, const Tensor &in, const Params &p) {
    if (GetLogPriorityLevel() <= 10) return;
    if (first_line == 880) {
        log_dims("%s:880:%s execute... dims=%zdx%zdx%zdx%zd\n", tag, in);
        nyradsp_log(11, "%s:882:ins=%p,%p out=%p\n", kFile, static_cast<const void *>(&in),
                    static_cast<const void *>(&p), static_cast<const void *>(&out));
    } else if (first_line == 1243) {
        log_dims("%s:1243:%s execute... dims=%zdx%zdx%zdx%zd\n", tag, in);
        nyradsp_log(11, "%s:1245:ins=%p,%p out=%p\n", kFile, static_cast<const void *>(&in),
                    static_cast<const void *>(&p), static_cast<const void *>(&out));
    } else {
        log_dims("%s:1318:%s execute... dims=%zdx%zdx%zdx%zd\n", tag, in);
        nyradsp_log(11, "%s:1320:ins=%p,%p out=%p\n", kFile, static_cast<const void *>(&in),
                    static_cast<const void *>(&p), static_cast<const void *>(&out));
    }
}

// The padding of a crouton tensor starts whole blocks in (rows by 8, columns by the block width, depth by 32).
template <typename T> bool aligned_padding(const T &t) {
    const auto *o = t.shape_ptr->pad_offsets;
    return o[1] % 8 == 0 && o[2] % block_cols<T> == 0 && o[3] % 32 == 0;
}
template <typename T> unsigned misalignment(const T &t) {
    const auto *o = t.shape_ptr->pad_offsets;
    return (o[1] % 8) | (o[2] % block_cols<T>) << 8 | (o[3] % 32) << 16;
}

// The walks that address blocks by (batch, row block, column block, chunk) from the grid's origin see the
// valid region only when it starts there, and need the blocks they name to exist. The blocks of t needed
// for rows h, columns of cols_blocks blocks and depth d over batches b.
template <typename T> bool origin_grid_holds(const T &t, unsigned b, unsigned h, unsigned col_blocks, unsigned d) {
    const auto *o = t.shape_ptr->pad_offsets;
    const unsigned *P = t.shape_ptr->padded_dims;
    if (o[0] != 0 || o[1] != 0 || o[2] != 0 || o[3] != 0) return false;
    return P[0] >= b && P[1] / 8 >= (h + 7) / 8 && P[2] / block_cols<T> >= col_blocks &&
           P[3] / 32 >= kxn::ops::depth_chunks(d);
}
template <typename T> std::size_t block_index(const T &t, unsigned b, unsigned r, unsigned j, unsigned c) {
    const unsigned *P = t.shape_ptr->padded_dims;
    return ((std::size_t(b) * (P[1] / 8) + r) * (P[2] / block_cols<T>)+j) * (P[3] / 32) + c;
}
template <typename T> void *block_of(const T &t, unsigned b, unsigned r, unsigned j, unsigned c) {
    return *t.blocktab_at(static_cast<unsigned>(block_index(t, b, r, j, c)));
}
template <typename T> kxn::crouton_batch_desc batch_desc(const T &t, unsigned b, const Tensor &in) {
    const unsigned *P = t.shape_ptr->padded_dims;
    const std::uint32_t chunks = P[3] / 32, per_row = P[2] / block_cols<T> * chunks;
    return {t.blocktab_ptr() + std::size_t(b) * (P[1] / 8) * per_row, chunks, per_row, in.dim(2), in.dim(1), in.dim(3)};
}

// The tile walk shared by the clip arithmetic and the shortcuts: tiles of the input's valid region (whole
// tiles when it has 8 rows or more, else tiles of its height), computed into the output's own storage when
// it lends it and stored from the buffer otherwise (also when a direct request hands the buffer back).
// step(out tile, in tile, half, rows): same width one call per tile; 8 to 16 one input tile feeds the output
// tiles at w0 and w0 + 4 (half 0 and 1); 16 to 8 the input tiles at w0 and w0 + 4 fill one output tile.
template <unsigned EO, unsigned EI, typename Step> void tile_walk_pairs(Tensor &out, const Tensor &in, Step &&step) {
    const unsigned B = in.dim(0), H = in.rank() > 1 ? in.dim(1) : 1, W = in.rank() > 2 ? in.dim(2) : 1,
                   D = in.rank() > 3 ? in.dim(3) : 1;
    if (B == 0 || H == 0 || W == 0 || D == 0) return;
    const unsigned flag = H >= 8 ? 0 : H, rows = H >= 8 ? 8 : H;
    const bool direct = (out.tile_support_bits() & kxn::tileExt_priv::TILE_BLOCKED) != 0;
    alignas(128) unsigned char ibuf[2048], ibuf2[2048], obuf[2048];
    const auto out_tile = [&](unsigned b, unsigned h, unsigned w, int d) -> unsigned char * {
        if (!direct) return obuf;
        void *p = out.read_tile(flag | kxn::tileExt_priv::TILE_PROBE, obuf, b, int(h), int(w), d);
        return p == nullptr ? obuf : static_cast<unsigned char *>(p);
    };
    const auto store = [&](unsigned char *t, unsigned b, unsigned h, unsigned w, int d) {
        if (t == obuf) out.write_tile(flag, obuf, b, int(h), int(w), d);
    };
    const unsigned step_w = EO == EI ? (EI == 1 ? 8 : 4) : 8;
    // The output's depth blocks that hold valid channels, the input read at the same valid channels.
    const kxn::TileDepthWalk z = kxn::tile_depth_walk(out, in, D);
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h = 0; h < H; h += 8)
            for (long dl = z.first; dl < z.end; dl += 32)
                for (unsigned w = 0; w < W; w += step_w) {
                    const int d = int(dl), di = int(dl + z.shift);
                    const auto *src =
                        static_cast<const unsigned char *>(in.read_tile(flag, ibuf, b, int(h), int(w), di));
                    if constexpr (EO == EI) {
                        unsigned char *dst = out_tile(b, h, w, d);
                        step(dst, src, 0u, rows);
                        store(dst, b, h, w, d);
                    } else if constexpr (EI == 1) {
                        for (unsigned half = 0; half < 2 && w + 4 * half < W; ++half) {
                            unsigned char *dst = out_tile(b, h, w + 4 * half, d);
                            step(dst, src, half, rows);
                            store(dst, b, h, w + 4 * half, d);
                        }
                    } else {
                        unsigned char *dst = out_tile(b, h, w, d);
                        step(dst, src, 0u, rows);
                        if (w + 4 < W) {
                            const auto *src2 = static_cast<const unsigned char *>(
                                in.read_tile(flag, ibuf2, b, int(h), int(w + 4), di));
                            step(dst, src2, 1u, rows);
                        }
                        store(dst, b, h, w, d);
                    }
                }
}

// The tile walk of the clip arithmetic for the output and input element sizes.
template <unsigned EO, unsigned EI> void linearclip_tile(Tensor &out, const Tensor &in, const std::uint32_t *w) {
    if (GetLogPriorityLevel() > 10) log_dims("%s:702:%s execute... dims=%zdx%zdx%zdx%zd\n", "linearclip_tile", in);
    const kxn::LinearClipWords cw = clip_words(w);
    const Table88 table(cw);
    tile_walk_pairs<EO, EI>(out, in, [&](unsigned char *o, const unsigned char *i, unsigned half, unsigned rows) {
        if constexpr (EO == 1 && EI == 1)
            table(o, i, rows * 256);
        else if constexpr (EO == 2 && EI == 2)
            kxn::linearclip_flat_u16(reinterpret_cast<std::uint16_t *>(o), reinterpret_cast<const std::uint16_t *>(i),
                                     rows * 128, cw);
        else if constexpr (EO == 2)
            kxn::linearclip_block_u8_to_u16(half == 0 ? reinterpret_cast<std::uint16_t *>(o) : nullptr,
                                            half == 0 ? nullptr : reinterpret_cast<std::uint16_t *>(o), i, rows, cw);
        else
            kxn::linearclip_block_u16_to_u8(o, reinterpret_cast<const std::uint16_t *>(i), half, rows, w[1], w[4], w[2],
                                            kxn::clip_detail::u16tou8_bounds(w[5]));
    });
}

} // namespace

// The plain form: flat to flat of one width by the flat kernel, flat 16 to flat 8 by its kernel, crouton
// to crouton block by block when both grids start at their origin (else, and for every other pairing,
// the tile walk).
template <typename TO, typename TI> int linearclip_opt_impl(TO &out, const TI &in, const Params &params) {
    const std::uint32_t *w = param_words(params, 6);
    if (w == nullptr) return kBadShape;
    log_entry(880, "linearclip_exec", out, in, params);
    constexpr unsigned EO = bytes_of<TO>, EI = bytes_of<TI>;
    const kxn::LinearClipWords cw = clip_words(w);
    if constexpr (!is_crouton<TO> && !is_crouton<TI> && !(EI == 1 && EO == 2)) {
        std::uint32_t n = 0;
        if (!flat_walk_fits(out, in, kFile, n)) return kBadShape;
        if (n == 0) return 0;
        if constexpr (EO == 1 && EI == 1) {
            const Table88 table(cw);
            table(static_cast<std::uint8_t *>(out.storage), static_cast<const std::uint8_t *>(in.storage), n);
        } else if constexpr (EO == 2 && EI == 2)
            kxn::linearclip_flat_u16(static_cast<std::uint16_t *>(out.storage),
                                     static_cast<const std::uint16_t *>(in.storage), n, cw);
        else
            kxn::linearclip_u16tou8_flat(static_cast<std::uint8_t *>(out.storage),
                                         static_cast<const std::uint16_t *>(in.storage), w[1], w[4], w[2],
                                         kxn::clip_detail::u16tou8_bounds(w[5]), n);
        return 0;
    } else if constexpr (is_crouton<TO> && is_crouton<TI>) {
        const unsigned B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
        const unsigned in_cols = (W + block_cols<TI> - 1) / block_cols<TI>;
        const unsigned out_cols = (W + block_cols<TO> - 1) / block_cols<TO>;
        if (aligned_padding(in) && origin_grid_holds(in, B, H, in_cols, D) &&
            origin_grid_holds(out, B, H, out_cols, D)) {
            if constexpr (EO == 1 && EI == 2) {
                const auto bounds = kxn::clip_detail::u16tou8_bounds(w[5]);
                for (unsigned b = 0; b < B; ++b) {
                    const kxn::crouton_batch_desc od = batch_desc(out, b, in), id = batch_desc(in, b, in);
                    kxn::linearclip_u16tou8_crouton(&od, &id, w[1], w[4], w[2], bounds);
                }
                return 0;
            }
            const unsigned chunks = kxn::ops::depth_chunks(D);
            const Table88 table(cw);
            BlockBatch batch(table);
            for (unsigned b = 0; b < B; ++b)
                for (unsigned c = 0; c < chunks; ++c)
                    for (unsigned r = 0; r < (H + 7) / 8; ++r)
                        for (unsigned j = 0; j < in_cols; ++j) {
                            const void *src = block_of(in, b, r, j, c);
                            if constexpr (EO == 1 && EI == 1) {
                                batch.add(block_of(out, b, r, j, c), src);
                            } else if constexpr (EO == 2 && EI == 2) {
                                kxn::linearclip_flat_u16(static_cast<std::uint16_t *>(block_of(out, b, r, j, c)),
                                                         static_cast<const std::uint16_t *>(src), 1024, cw);
                            } else {
                                auto *lo = static_cast<std::uint16_t *>(block_of(out, b, r, 2 * j, c));
                                auto *hi = 2 * j + 1 < out_cols
                                               ? static_cast<std::uint16_t *>(block_of(out, b, r, 2 * j + 1, c))
                                               : nullptr;
                                kxn::linearclip_block_u8_to_u16(lo, hi, static_cast<const std::uint8_t *>(src), 8, cw);
                            }
                        }
            return 0;
        }
    }
    linearclip_tile<EO, EI>(out, in, w);
    return 0;
}

// The shared requantize kernels over the whole block table, or tile by tile when the two grids differ or
// the input's valid region does not start on a block.
template <typename T> int linearclip_simple_requant_impl(T &out, const T &in, const Params &params) {
    constexpr bool wide = bytes_of<T> == 2;
    const std::uint32_t *w = param_words(params, 12);
    if (w == nullptr) return kBadShape;
    const unsigned rank = params.rank();
    const bool has_factor = wide && rank > 0 && params.dim(rank - 1) > 12;
    if (has_factor && param_words(params, 13) == nullptr) return kBadShape;
    const std::int32_t g = has_factor ? static_cast<std::int32_t>(w[12]) : 1;
    const auto run = [&](void *const *o, void *const *i, std::uint32_t n) {
        if constexpr (wide)
            kxn::requantize_crouton_u16(reinterpret_cast<std::uint16_t *const *>(o),
                                        reinterpret_cast<const std::uint16_t *const *>(i), n, w[10], w[11], g);
        else
            kxn::requantize_crouton_u8(reinterpret_cast<std::uint8_t *const *>(o),
                                       reinterpret_cast<const std::uint8_t *const *>(i), n, w[10], w[11]);
        (void)g;
    };
    if (aligned_padding(in) && kxn::ops::same_placement(out, in) && out.blocktab_len() == in.blocktab_len()) {
        run(out.blocktab_ptr(), in.blocktab_ptr(), out.blocktab_len());
        return 0;
    }
    if (GetLogPriorityLevel() > 10) log_dims("%s:818:%s execute... dims=%zdx%zdx%zdx%zd\n", "linearclip_tile", in);
    tile_walk_pairs<bytes_of<T>, bytes_of<T>>(out, in,
                                              [&](unsigned char *o, const unsigned char *i, unsigned, unsigned) {
                                                  void *ot[1] = {o};
                                                  void *it[1] = {const_cast<unsigned char *>(i)};
                                                  run(ot, it, 1);
                                              });
    return 0;
}

namespace {

// The fixed conversions between widths (same quantization, x256): descriptors per batch when the input's
// valid region starts on a block and both grids hold the walked blocks; unaligned input takes the clip
// arithmetic's tile walk with the parameter block; aligned grids that do not start at their origin take
// the same fixed conversion tile by tile.
template <typename TO, typename TI>
int fixed_convert(TO &out, const TI &in, const Params &params, bool scaled, unsigned line, const char *tag) {
    constexpr unsigned EO = bytes_of<TO>, EI = bytes_of<TI>;
    if (!aligned_padding(in)) {
        const std::uint32_t *w = param_words(params, 6);
        if (w == nullptr) return kBadShape;
        linearclip_tile<EO, EI>(out, in, w);
        return 0;
    }
    log_entry(line, tag, out, in, params);
    const unsigned B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    if (B == 0) return 0;
    const unsigned in_cols = (W + block_cols<TI> - 1) / block_cols<TI>;
    const unsigned out_cols = (W + block_cols<TO> - 1) / block_cols<TO>;
    if (origin_grid_holds(in, B, H, in_cols, D) && origin_grid_holds(out, B, H, out_cols, D)) {
        for (unsigned b = 0; b < B; ++b) {
            const kxn::crouton_batch_desc od = batch_desc(out, b, in), id = batch_desc(in, b, in);
            if constexpr (EO == 2)
                scaled ? kxn::convert_b_h_x256(&od, &id) : kxn::convert_b_h_same_quant(&od, &id);
            else
                scaled ? kxn::convert_h_b_div_256(&od, &id) : kxn::convert_h_b_same_quant(&od, &id);
        }
        return 0;
    }
    tile_walk_pairs<EO, EI>(out, in, [&](unsigned char *o, const unsigned char *i, unsigned half, unsigned rows) {
        if constexpr (EO == 2)
            kxn::convert_block_b_h(half == 0 ? reinterpret_cast<std::uint16_t *>(o) : nullptr,
                                   half == 0 ? nullptr : reinterpret_cast<std::uint16_t *>(o), i, scaled);
        else
            kxn::convert_block_h_b(o, reinterpret_cast<const std::uint16_t *>(i), half, rows, scaled);
    });
    return 0;
}

} // namespace

template <typename TO, typename TI> int convert_same_quant_impl(TO &out, const TI &in, const Params &params) {
    return fixed_convert(out, in, params, false, 1243, "linearclip_same_quant_exec");
}
template <typename TO, typename TI> int convert_256_impl(TO &out, const TI &in, const Params &params) {
    return fixed_convert(out, in, params, true, 1318, "linearclip_256_exec");
}

template <typename TO, typename TI> int linearclip_256_flat_opt_impl(TO &out, const TI &in, const Params &) {
    std::uint32_t n = 0;
    if (!flat_walk_fits(out, in, kFile, n)) return kBadShape;
    kxn::linearclip_x256_flat(static_cast<std::uint16_t *>(out.storage), static_cast<const std::uint8_t *>(in.storage),
                              n);
    return 0;
}

// Copies instead of computing when the two quantizations make the clip the identity (equal scale and
// offset, or word 2 zero and word 6 within a width's step of 1); the copy keeps every code, bounds or not.
template <typename T> int linearclip_updateable(T &out, const T &in, const Params &params) {
    const std::uint32_t *w = param_words(params, 7);
    if (w == nullptr) return kBadShape;
    constexpr bool wide = bytes_of<T> == 2;
    const float si = in.interface_scale(), so = out.interface_scale();
    bool identity = si == so && in.interface_offset() == out.interface_offset();
    if (!identity && w[2] == 0) {
        float w6;
        std::memcpy(&w6, &w[6], 4);
        const float diff = std::fabs(w6 - 1.0f);
        identity = wide ? static_cast<double>(diff) < 1.52587e-05 : diff < 0.00390625f;
    }
    if (!identity) return linearclip_opt_impl(out, in, params) == 0 ? 0 : -1;
    if constexpr (!is_crouton<T>) {
        const std::uint64_t bytes = storage_elements(in) * bytes_of<T>;
        const std::uint64_t out_bytes = storage_elements(out) * bytes_of<T>;
        if (in.storage == out.storage && bytes == out_bytes) return 0;
        if (out_bytes >= bytes && bytes <= INT32_MAX) {
            vmemcpy_h(out.storage, in.storage, static_cast<std::int32_t>(bytes));
            return 0;
        }
        // A smaller output takes what its valid region holds.
        tileExt::raw_copy_by_tiles<bytes_of<T>>(out, in, 0);
        return 0;
    } else {
        const unsigned mi = misalignment(in), mo = misalignment(out);
        const unsigned ni = in.blocktab_len(), no = out.blocktab_len();
        if (mi == 0 && mo == 0 && ni == no) {
            bool shared = true;
            for (unsigned i = 0; i < ni && shared; ++i)
                shared = *in.blocktab_at(i) == *out.blocktab_at(i);
            if (shared) return 0;
        }
        // Block i of both tables holds the same elements only when the grids are placed alike.
        if (mi == mo && ni == no && kxn::ops::same_placement(out, in)) {
            for (unsigned i = 0; i < ni; ++i)
                vmemcpy_h(*out.blocktab_at(i), *in.blocktab_at(i), 2048);
            return 0;
        }
        tileExt::raw_copy_by_tiles<bytes_of<T>>(out, in, 0);
        return 0;
    }
}

template <typename TO, typename TI> int linearclip_validation(TO &out, const TI &in, const Params &) {
    return unary_validation(out, in);
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

template <typename O, typename I> using Plain = CodeOp<&linearclip_opt_impl<CT<O>, CT<I>>, 4>;
template <typename T> using SimpleRq = CodeOp<&linearclip_simple_requant_impl<CT<T>>, 4>;
template <typename O, typename I> using Same = CodeOp<&convert_same_quant_impl<CT<O>, CT<I>>, 4>;
template <typename O, typename I> using X256 = CodeOp<&convert_256_impl<CT<O>, CT<I>>, 4>;
template <typename O, typename I> using X256Flat = CodeOp<&linearclip_256_flat_opt_impl<CT<O>, CT<I>>, 4>;
template <typename T> using Updateable = CodeOp<&linearclip_updateable<CT<T>>, 4>;
template <typename O, typename I>
using Dyn =
    CodeOp<&kxn::dyn_validation_general<&linearclip_opt_impl<CT<O>, CT<I>>, &linearclip_validation<CT<O>, CT<I>>>::
               template wrapper_impl<CT<O> &, const CT<I> &, const Params &>,
           4>;

// The keys of the mixed forms follow the key rule (output code, input code, "fi"); their TCM twins keep
// the parameter block in main memory, as every sibling does. The four single 16-to-8 dynamic forms are
// main-memory keys.
constexpr kxn::OpImplDef kLinearClipOps[] = {
    kxn::op_entry<Plain<QuantUint8, QuantUint8>>("v::linearclip", "linearclip@fB*2.fi"),
    kxn::op_entry<Plain<QuantUint8_TCM, QuantUint8_TCM>>("v::linearclip", "linearclip@FB*2.fi"),
    kxn::op_entry<Plain<QUint8Crouton, QUint8Crouton>>("v::linearclip", "linearclip@cB*2.fi"),
    kxn::op_entry<Plain<QUint8Crouton_TCM, QUint8Crouton_TCM>>("v::linearclip", "linearclip@CB*2.fi"),
    kxn::op_entry<Plain<QuantUint16, QuantUint16>>("v::linearclip", "linearclip@fH*2.fi"),
    kxn::op_entry<Plain<QuantUint16_TCM, QuantUint16_TCM>>("v::linearclip", "linearclip@FH*2.fi"),
    kxn::op_entry<Plain<QUint16Crouton, QUint16Crouton>>("v::linearclip", "linearclip@cH*2.fi"),
    kxn::op_entry<Plain<QUint16Crouton_TCM, QUint16Crouton_TCM>>("v::linearclip", "linearclip@CH*2.fi"),
    kxn::op_entry<SimpleRq<QUint8Crouton>>("v::linearclip", "linearclip_simple_rq@cB*2.fi"),
    kxn::op_entry<SimpleRq<QUint8Crouton_TCM>>("v::linearclip", "linearclip_simple_rq@CB*2.fi"),
    kxn::op_entry<SimpleRq<QUint16Crouton>>("v::linearclip", "linearclip_simple_rq@cH*2.fi"),
    kxn::op_entry<SimpleRq<QUint16Crouton_TCM>>("v::linearclip", "linearclip_simple_rq@CH*2.fi"),
    kxn::op_entry<Plain<QUint16Crouton, QuantUint16>>("v::linearclip", "linearclip@cH.fH.fi"),
    kxn::op_entry<Plain<QUint16Crouton_TCM, QuantUint16_TCM>>("v::linearclip", "linearclip@CH.FH.fi"),
    kxn::op_entry<Plain<QuantUint16, QUint16Crouton>>("v::linearclip", "linearclip@fH.cH.fi"),
    kxn::op_entry<Plain<QuantUint16_TCM, QUint16Crouton_TCM>>("v::linearclip", "linearclip@FH.CH.fi"),
    kxn::op_entry<Plain<QuantUint16, QuantUint8>>("v::linearclip", "linearclip@fH.fB.fi"),
    kxn::op_entry<Plain<QuantUint16_TCM, QuantUint8_TCM>>("v::linearclip", "linearclip@FH.FB.fi"),
    kxn::op_entry<Plain<QUint16Crouton, QUint8Crouton>>("v::linearclip", "linearclip@cH.cB.fi"),
    kxn::op_entry<Plain<QUint16Crouton_TCM, QUint8Crouton_TCM>>("v::linearclip", "linearclip@CH.CB.fi"),
    kxn::op_entry<Plain<QuantUint8, QuantUint16>>("v::linearclip", "linearclip@fB.fH.fi"),
    kxn::op_entry<Plain<QuantUint8_TCM, QuantUint16_TCM>>("v::linearclip", "linearclip@FB.FH.fi"),
    kxn::op_entry<Plain<QUint8Crouton, QUint16Crouton>>("v::linearclip", "linearclip@cB.cH.fi"),
    kxn::op_entry<Plain<QUint8Crouton_TCM, QUint16Crouton_TCM>>("v::linearclip", "linearclip@CB.CH.fi"),
    kxn::op_entry<Same<QUint16Crouton, QUint8Crouton>>("v::linearclip", "linearclip_same@cH.cB.fi"),
    kxn::op_entry<Same<QUint16Crouton_TCM, QUint8Crouton_TCM>>("v::linearclip", "linearclip_same@CH.CB.fi"),
    kxn::op_entry<X256<QUint16Crouton, QUint8Crouton>>("v::linearclip", "linearclip_256@cH.cB.fi"),
    kxn::op_entry<X256<QUint16Crouton_TCM, QUint8Crouton_TCM>>("v::linearclip", "linearclip_256@CH.CB.fi"),
    kxn::op_entry<Same<QUint8Crouton, QUint16Crouton>>("v::linearclip", "linearclip_same@cB.cH.fi"),
    kxn::op_entry<Same<QUint8Crouton_TCM, QUint16Crouton_TCM>>("v::linearclip", "linearclip_same@CB.CH.fi"),
    kxn::op_entry<X256Flat<QuantUint16, QuantUint8>>("v::linearclip", "linearclip_256@fH.fB.fi"),
    kxn::op_entry<X256Flat<QuantUint16_TCM, QuantUint8_TCM>>("v::linearclip", "linearclip_256@FH.FB.fi"),
    kxn::op_entry<X256<QUint8Crouton, QUint16Crouton>>("v::linearclip", "linearclip_256@cB.cH.fi"),
    kxn::op_entry<X256<QUint8Crouton_TCM, QUint16Crouton_TCM>>("v::linearclip", "linearclip_256@CB.CH.fi"),
    kxn::op_entry<Updateable<QUint16Crouton>>("v::linearclip_updateable", "linearclip_updateable@cH*2.fi"),
    kxn::op_entry<Updateable<QUint16Crouton_TCM>>("v::linearclip_updateable", "linearclip_updateable@CH*2.fi"),
    kxn::op_entry<Updateable<QuantUint16>>("v::linearclip_updateable", "linearclip_updateable@fH*2.fi"),
    kxn::op_entry<Updateable<QuantUint16_TCM>>("v::linearclip_updateable", "linearclip_updateable@FH*2.fi"),
    kxn::op_entry<Updateable<QuantUint8_TCM>>("v::linearclip_updateable", "linearclip_updateable@FB*2.fi"),
    kxn::op_entry<Updateable<QuantUint8>>("v::linearclip_updateable", "linearclip_updateable@fB*2.fi"),
    kxn::op_entry<Updateable<QUint8Crouton>>("v::linearclip_updateable", "linearclip_updateable@cB*2.fi"),
    kxn::op_entry<Updateable<QUint8Crouton_TCM>>("v::linearclip_updateable", "linearclip_updateable@CB*2.fi"),
    kxn::op_entry<Dyn<QuantUint8, QuantUint16>>("v::linearclip_dyn", "linearclip_dyn@fB.fH.fi"),
    kxn::op_entry<Dyn<QUint8Crouton, QuantUint16>>("v::linearclip_dyn", "linearclip_dyn@cB.fH.fi"),
    kxn::op_entry<Dyn<QUint8Crouton, QUint16Crouton>>("v::linearclip_dyn", "linearclip_dyn@cB.cH.fi"),
    kxn::op_entry<Dyn<QuantUint8, QUint16Crouton>>("v::linearclip_dyn", "linearclip_dyn@fB.cH.fi"),
    kxn::op_entry<Dyn<QuantUint8, QuantUint8>>("v::linearclip_dyn", "linearclip_dyn@fB*2.fi"),
    kxn::op_entry<Dyn<QuantUint8_TCM, QuantUint8_TCM>>("v::linearclip_dyn", "linearclip_dyn@FB*2.fi"),
    kxn::op_entry<Dyn<QUint8Crouton, QUint8Crouton>>("v::linearclip_dyn", "linearclip_dyn@cB*2.fi"),
    kxn::op_entry<Dyn<QUint8Crouton_TCM, QUint8Crouton_TCM>>("v::linearclip_dyn", "linearclip_dyn@CB*2.fi"),
    kxn::op_entry<Dyn<QuantUint16, QuantUint16>>("v::linearclip_dyn", "linearclip_dyn@fH*2.fi"),
    kxn::op_entry<Dyn<QuantUint16_TCM, QuantUint16_TCM>>("v::linearclip_dyn", "linearclip_dyn@FH*2.fi"),
    kxn::op_entry<Dyn<QUint16Crouton, QUint16Crouton>>("v::linearclip_dyn", "linearclip_dyn@cH*2.fi"),
    kxn::op_entry<Dyn<QUint16Crouton_TCM, QUint16Crouton_TCM>>("v::linearclip_dyn", "linearclip_dyn@CH*2.fi"),
};
static_assert(std::size(kLinearClipOps) == 54);

} // namespace

KXN_OP_FILE("activation/linearclip", kLinearClipOps)

template int linearclip_opt_impl(ConcreteTensor<Tdefs::QUint8Crouton> &, const ConcreteTensor<Tdefs::QUint8Crouton> &,
                                 const Params &);
template int linearclip_opt_impl(ConcreteTensor<Tdefs::QuantUint8> &, const ConcreteTensor<Tdefs::QuantUint16> &,
                                 const Params &);
