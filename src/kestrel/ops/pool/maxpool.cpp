// Max pooling: the reference over generic and flat fp32 tensors, and the quantized crouton forms, which
// turn the two quantizations into the kernels' scale and offset words and run the kernel that the window,
// stride and start phase choose, one batch element at a time. Whatever the kernels cannot take (a scale
// ratio outside [1/256, 64), a window wider than their row buffers, operands that break the valid-pooling
// relation or place their regions where the kernels do not look) goes to the reference.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "common/crouton_desc.h"
#include "common/requant.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "maxpool.h"
#include "pool/pool.h"
#include "pool_entry.h"
#include "prep_spread.h"
#include "twin_op.h"

namespace {

using namespace kxn::maxpool;
template <typename T> using CT = ConcreteTensor<T>;
using kxn::crouton_desc;
using kxn::maxpool_path;

template <typename Ttype> struct Code;
template <> struct Code<CT<Tdefs::QUint8Crouton>> { static constexpr unsigned BW = 8, phase_w = 8, top = 255; };
template <> struct Code<CT<Tdefs::QUint16Crouton>> { static constexpr unsigned BW = 4, phase_w = 4, top = 65535; };
template <> struct Code<CT<Tdefs::QUint8Crouton_TCM>> : Code<CT<Tdefs::QUint8Crouton>> {};
template <> struct Code<CT<Tdefs::QUint16Crouton_TCM>> : Code<CT<Tdefs::QUint16Crouton>> {};

// The kernels' preconditions on the operands: the output's valid region at its blocks' corner and of the
// pooled size, batch and depth alike, the input's top and left padding inside one block and no batch or
// front padding.
template <typename Ttype>
bool kernels_fit(const Ttype &out, const Ttype &in, std::uint32_t wh, std::uint32_t ww, std::uint32_t sh,
                 std::uint32_t sw) {
    const std::uint8_t *ip = in.shape_ptr->pad_offsets, *op = out.shape_ptr->pad_offsets;
    if ((op[0] | op[1] | op[2] | op[3]) != 0 || ip[0] != 0 || ip[3] != 0 || ip[1] >= 8 || ip[2] >= Code<Ttype>::BW)
        return false;
    const unsigned in_h = in.dim(1), in_w = in.dim(2);
    if (sh == 0 || sw == 0 || wh == 0 || ww == 0 || wh > in_h || ww > in_w) return false;
    return out.dim(0) == in.dim(0) && out.dim(3) == in.dim(3) && out.dim(1) == pooled(in_h, wh, sh) &&
           out.dim(2) == pooled(in_w, ww, sw);
}

} // namespace

namespace kxn::maxpool {

template <typename Ttype>
int maxpool_opt(Ttype &out, const Ttype &in, const TensorShape<4> &window, const TensorShape<4> &stride,
                OpGraph *graph) {
    constexpr bool is8 = Code<Ttype>::BW == 8;
    const std::uint32_t wh = window.dim(1), ww = window.dim(2), sh = stride.dim(1), sw = stride.dim(2);
    const float in_scale = in.interface_scale(), out_scale = out.interface_scale();
    const int in_off = in.interface_offset(), out_off = out.interface_offset();
    const float ratio = in_scale * out.interface_scale_recip();
    const bool offsets_in_range =
        in_off >= 0 && in_off <= int(Code<Ttype>::top) && out_off >= 0 && out_off <= int(Code<Ttype>::top);
    if (!offsets_in_range || !kernels_fit(out, in, wh, ww, sh, sw))
        return maxpool_impl<false, Ttype>(out, in, window, stride);
    const std::uint8_t *pads = in.shape_ptr->pad_offsets;
    const std::uint32_t phase = Code<Ttype>::phase_w * (pads[1] % 8u) + pads[2] % Code<Ttype>::phase_w;
    const bool same_quant = in_scale == out_scale && in_off == out_off;
    const maxpool_path path = is8 ? kxn::maxpool_choice_u8(wh, ww, sh, sw, phase, ratio, same_quant)
                                  : kxn::maxpool_choice_u16(wh, ww, sh, sw, phase, ratio, same_quant);
    if (path == maxpool_path::reference) return maxpool_impl<false, Ttype>(out, in, window, stride);

    const kxn::RequantWords q = kxn::make_requant_words(in_scale, in_off, out.interface_scale_recip(), out_off);
    const CroutonGeometry ig = crouton_geometry<Code<Ttype>::BW>(in), og = crouton_geometry<Code<Ttype>::BW>(out);
    // Each thread that computes block rows has a scratch of its own.
    alignas(128) static thread_local unsigned char scratch[is8 ? kxn::kMaxpoolScratchU8 : kxn::kMaxpoolScratchU16];
    // One batch element's output block rows [r0, r1): the views start at the output's block row r0 and the
    // input's block row r0 sh (whole block rows, since the kernels walk windows from the views' first rows).
    const auto pool_rows = [&](const crouton_desc &ov_all, const crouton_desc &iv_all, std::uint32_t r0,
                               std::uint32_t r1) {
        crouton_desc ov = ov_all, iv = iv_all;
        ov.blocktab += std::uint64_t{r0} * ov.row_blocks;
        ov.height = std::min(ov_all.height, 8 * r1) - 8 * r0;
        iv.blocktab += std::uint64_t{r0} * sh * iv.row_blocks;
        iv.height = iv_all.height - 8 * r0 * sh;
        switch (path) {
        case maxpool_path::general:
            if constexpr (is8)
                maxpool_b_general(&ov, &iv, 8, wh, ww, sh, sw, q.offset, q.scale, phase, scratch);
            else
                maxpool_h_general(&ov, &iv, 8, wh, ww, sh, sw, q.offset, q.scale, phase, scratch);
            break;
        case maxpool_path::stride1:
            if constexpr (is8)
                maxpoolNxM_b_stride1(&ov, &iv, 8, wh, ww, q.offset, q.scale, phase, scratch);
            else
                maxpoolNxM_h_stride1(&ov, &iv, 8, wh, ww, q.offset, q.scale, phase, scratch);
            break;
        case maxpool_path::special:
            if constexpr (is8)
                maxpool_b_special(&ov, &iv, ww, sh, q.offset, q.scale, phase);
            else
                maxpool_h_special(&ov, &iv, ww, sh, q.offset, q.scale, phase);
            break;
        case maxpool_path::b3x3_s1x2_63:
            maxpoolb3x3t_stride1x2_11(&ov, &iv, q.offset, q.scale);
            break;
        case maxpool_path::b1x2_s1x2_00:
            maxpoolb1x2t_slice_stride1x2_00(&ov, &iv);
            break;
        case maxpool_path::b2x1_s2x1_00:
            maxpoolb2x1t_slice_stride2x1_00(&ov, &iv);
            break;
        case maxpool_path::h2x1_s2x1_00:
            maxpoolh2x1t_slice_stride2x1_00(&ov, &iv);
            break;
        case maxpool_path::b2x2_s4n_00:
            maxpoolb2x2t_slice_stride4n_00(&ov, &iv, sh, sw);
            break;
        default:
            break;
        }
    };
    switch (path) {
    case maxpool_path::general:
    case maxpool_path::stride1:
    case maxpool_path::special:
    case maxpool_path::b3x3_s1x2_63:
    case maxpool_path::b1x2_s1x2_00:
    case maxpool_path::b2x1_s2x1_00:
    case maxpool_path::h2x1_s2x1_00:
    case maxpool_path::b2x2_s4n_00:
        break;
    default:
        return maxpool_impl<false, Ttype>(out, in, window, stride);
    }
    const std::uint32_t out_rows = (out.dim(1) + 7) / 8;
    // An output block row reads sh input block rows (and the window's overlap below): most of them written just
    // before by the workers that computed them, so the block rows go to the workers in runs by those bytes.
    const std::size_t row_bytes = std::size_t{2048} * sh * ig.row;
    for (unsigned b = 0; b < in.dim(0); ++b) {
        const crouton_desc iv = batch_view(in, ig, b, in.dim(3));
        const crouton_desc ov = batch_view(out, og, b, in.dim(3));
        ops::spread_units(graph, 0, out_rows, row_bytes,
                          [&](std::uint32_t r0, std::uint32_t r1) { pool_rows(ov, iv, r0, r1); });
    }
    return 0;
}

template int maxpool_opt(CT<Tdefs::QUint8Crouton> &, const CT<Tdefs::QUint8Crouton> &, const TensorShape<4> &,
                         const TensorShape<4> &, OpGraph *);
template int maxpool_opt(CT<Tdefs::QUint16Crouton> &, const CT<Tdefs::QUint16Crouton> &, const TensorShape<4> &,
                         const TensorShape<4> &, OpGraph *);

// The channel maximum of 8-bit croutons, codes as they are. The block walk needs channel 0 at lane 0 of each
// side's first depth block (no depth padding offset) and one output depth block's worth of channels; any
// other layout takes the element walk, which writes every lane of each valid output position. Where the two
// sides' row or column offsets differ, each input block position is first gathered, pixel by pixel in 32-byte
// runs, into blocks laid out as the output's. A vector that holds padding of the output (columns outside it,
// lanes past its depth) is computed aside and only its valid elements are copied: the padding keeps what it
// held.
template <typename T> int maxpool_ub_ChannelWise(T &out, const T &in) {
    const unsigned b = in.dim(0), h = in.dim(1), w = in.dim(2), d = in.dim(3);
    if (b == 0) return 0;
    const auto *ip = in.shape_ptr, *op = out.shape_ptr;
    const bool same = out.dim(0) == b && out.dim(1) == h && out.dim(2) == w;
    if (!same || out.dim(3) == 0 || out.dim(3) > 32) {
        NN_LOG_ERROR("%s:60::ERROR:Maxpool_ub_Channel: output %ux%ux%ux%u for input %ux%ux%ux%u\n", kFile, out.dim(0),
                     out.dim(1), out.dim(2), out.dim(3), b, h, w, d);
        return 255;
    }
    if (d == 0) return 0;
    const unsigned *IP = ip->padded_dims, *OP = op->padded_dims;
    const std::uint32_t dblocks = (d + 31) / 32;
    const auto holds = [&](const auto *s, const unsigned *P, unsigned depth) {
        return s->pad_offsets[3] == 0 && P[0] >= s->pad_offsets[0] + b && P[1] % 8 == 0 && P[2] % 8 == 0 &&
               P[1] >= s->pad_offsets[1] + h && P[2] >= s->pad_offsets[2] + w && P[3] % 32 == 0 && P[3] >= depth;
    };
    if (holds(ip, IP, dblocks * 32) && holds(op, OP, 32)) {
        void *const *ie = in.blocktab_ptr();
        void *const *oe = out.blocktab_ptr();
        const unsigned ih0 = ip->pad_offsets[1], iw0 = ip->pad_offsets[2];
        const unsigned oh0 = op->pad_offsets[1], ow0 = op->pad_offsets[2];
        const std::size_t idb = IP[3] / 32, odb = OP[3] / 32;
        const auto in_block = [&](unsigned n, unsigned hb, unsigned wb) {
            return ie + ((std::size_t(n + ip->pad_offsets[0]) * (IP[1] / 8) + hb) * (IP[2] / 8) + wb) * idb;
        };
        const bool aligned = ih0 == oh0 && iw0 == ow0;
        const unsigned od = out.dim(3);
        std::vector<std::uint8_t> gathered(aligned ? 0 : std::size_t{2048} * dblocks);
        std::vector<void *> gathered_entries(aligned ? 0 : dblocks);
        for (std::uint32_t db = 0; db < gathered_entries.size(); ++db)
            gathered_entries[db] = gathered.data() + std::size_t{2048} * db;
        alignas(128) std::uint8_t aside[2048];
        void *aside_entry[1] = {aside};
        for (unsigned n = 0; n < b; ++n)
            for (unsigned hb = oh0 / 8; hb * 8 < oh0 + h; ++hb)
                for (unsigned wb = ow0 / 8; wb * 8 < ow0 + w; ++wb) {
                    void *const *o =
                        oe + ((std::size_t(n + op->pad_offsets[0]) * (OP[1] / 8) + hb) * (OP[2] / 8) + wb) * odb;
                    // The block's valid rows and columns, as output block coordinates.
                    const unsigned r0 = std::max(oh0, hb * 8) - hb * 8, r1 = std::min(oh0 + h, hb * 8 + 8) - hb * 8;
                    const unsigned c0 = std::max(ow0, wb * 8) - wb * 8, c1 = std::min(ow0 + w, wb * 8 + 8) - wb * 8;
                    void *const *src = nullptr;
                    if (aligned) {
                        src = in_block(n, hb, wb);
                    } else {
                        for (unsigned r = r0; r < r1; ++r)
                            for (unsigned c = c0; c < c1; ++c) {
                                const unsigned y = hb * 8 + r - oh0 + ih0, x = wb * 8 + c - ow0 + iw0;
                                void *const *from = in_block(n, y / 8, x / 8);
                                const std::size_t at = kxn::crouton_offset(1, y, x, 0);
                                const std::size_t to = kxn::crouton_offset(1, r, c, 0);
                                for (std::uint32_t db = 0; db < dblocks; ++db)
                                    std::memcpy(gathered.data() + 2048 * db + to,
                                                static_cast<const std::uint8_t *>(from[db]) + at, 32);
                            }
                        src = gathered_entries.data();
                    }
                    for (unsigned r = r0; r < r1; ++r)
                        for (unsigned half = 0; half < 2; ++half) {
                            const unsigned lo = std::max(c0, 4 * half), hi = std::min(c1, 4 * half + 4);
                            if (lo >= hi) continue;
                            const std::uint32_t k = 2 * r + half;
                            if (od == 32 && lo == 4 * half && hi == 4 * half + 4) {
                                maxpool_ub_channels_vexa(o, src, d, k);
                                continue;
                            }
                            maxpool_ub_channels_vexa(aside_entry, src, d, k);
                            auto *to = static_cast<std::uint8_t *>(o[0]);
                            if (od == 32)
                                std::memcpy(to + kxn::crouton_offset(1, r, lo, 0),
                                            aside + kxn::crouton_offset(1, r, lo, 0), 32 * (hi - lo));
                            else
                                for (unsigned c = lo; c < hi; ++c)
                                    std::memcpy(to + kxn::crouton_offset(1, r, c, 0),
                                                aside + kxn::crouton_offset(1, r, c, 0), od);
                        }
                }
        return 0;
    }
    for (unsigned n = 0; n < b; ++n)
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                std::uint8_t m = 0;
                for (unsigned c = 0; c < d; ++c) {
                    const long k[4] = {long(n), long(y), long(x), long(c)};
                    m = std::max(m, *in.element_ptr(4, k));
                }
                for (unsigned c = 0; c < out.dim(3); ++c) {
                    const long k[4] = {long(n), long(y), long(x), long(c)};
                    *out.element_ptr(4, k) = m;
                }
            }
    return 0;
}

} // namespace kxn::maxpool

namespace {

using Shape = TensorShape<4>;
template <typename T> struct Reference {
    static int run(T &o, const T &i, const Shape &w, const Shape &s, kxn::OpGraph *graph) {
        return maxpool_impl<false, T>(o, i, w, s, graph);
    }
};
template <typename T> struct Vector {
    static int run(T &o, const T &i, const Shape &w, const Shape &s, kxn::OpGraph *graph) {
        return kxn::maxpool::maxpool_opt<T>(o, i, w, s, graph);
    }
};
using GenericOp = kxn::ops::ImplOp<&maxpool_impl<false, Tensor>, Tensor, Tensor, Shape, Shape>;
template <template <typename> class Impl, typename Main, typename Tcm>
using TwinOp = kxn::ops::TwinImplOp<Impl, CT<Main>, CT<Tcm>, Shape, Shape>;
using FloatOp = TwinOp<Reference, Tdefs::PlainFloat, Tdefs::PlainFloat_TCM>;
using U8Op = TwinOp<Vector, Tdefs::QUint8Crouton, Tdefs::QUint8Crouton_TCM>;
using U16Op = TwinOp<Vector, Tdefs::QUint16Crouton, Tdefs::QUint16Crouton_TCM>;
template <typename T> struct Channels {
    static int run(T &o, const T &i) { return kxn::maxpool::maxpool_ub_ChannelWise<T>(o, i); }
};
using ChannelOp = kxn::ops::TwinImplOp<Channels, CT<Tdefs::QUint8Crouton>, CT<Tdefs::QUint8Crouton_TCM>>;

constexpr const char *kName = "v::MaxPool_valid";
constexpr const char *kNameTcm = "v::MaxPool_valid.tcm";

// TCM twins run their main-memory type's class, which takes either memory class.
constexpr kxn::OpImplDef kMaxPoolOps[] = {
    kxn::op_entry<GenericOp>(kName, "MaxPool_valid@t*2.s4*2"),
    kxn::op_entry<FloatOp>(kName, "MaxPool_valid@ff*2.s4*2"),
    kxn::op_entry<FloatOp>(kNameTcm, "MaxPool_valid.tcm@Ff*2.s4*2"),
    kxn::op_entry<U8Op>(kName, "MaxPool_valid@cB*2.s4*2"),
    kxn::op_entry<U8Op>(kNameTcm, "MaxPool_valid.tcm@CB*2.s4*2"),
    kxn::op_entry<U16Op>(kName, "MaxPool_valid@cH*2.s4*2"),
    kxn::op_entry<U16Op>(kNameTcm, "MaxPool_valid.tcm@CH*2.s4*2"),
    kxn::op_entry<ChannelOp>("v::Maxpool_ub_Channel", "Maxpool_ub_Channel@cB*2"),
    kxn::op_entry<ChannelOp>("v::Maxpool_ub_Channel.tcm", "Maxpool_ub_Channel.tcm@CB*2"),
};
static_assert(std::size(kMaxPoolOps) == 9);

} // namespace

namespace kxn::pool_entry {
int channel_max_u8(U8C &out, const U8C &in) {
    return maxpool::maxpool_ub_ChannelWise<U8C>(out, in);
}
} // namespace kxn::pool_entry

KXN_OP_FILE("pool/maxpool", kMaxPoolOps)
