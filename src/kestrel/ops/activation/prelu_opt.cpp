// The parametric rectifier on 8-bit codes in fixed point from the twelve parameter words p0..p11 of the
// graph's preparation: unscaled (alpha 8-bit codes, a Q31 product per branch) or scaled (alpha already
// multiplied by the negative branch's factor into signed 16-bit values by prescale_alpha_ref, one Q15
// product and a rounding shift). A crouton input with a per-channel flat alpha takes the block kernel where
// both tensors' blocks hold the same elements from a block origin; everything else goes tile by tile with
// alpha broadcast along its axes of extent 1.

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "code_op.h"
#include "crouton_grid.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "lut/lut.h"
#include "prelu/prelu.h"
#include "prelu_common.h"
#include "prelu_ops.h"

namespace {

using namespace kxn::codeop;
using Words = ConcreteTensor<Tdefs::Int32>;
constexpr const char *kFile = "prelu_opt";

template <typename T> constexpr bool is_crouton = T::layout_type::family == Ldefs::Family::Crouton;

std::uint32_t shift_field(std::int32_t s) {
    return s < 0 ? 0u : s > 31 ? 31u : static_cast<std::uint32_t>(s);
}
bool byte_word(std::int32_t v) {
    return v >= 0 && v <= 255;
}

// The block kernel's conditions: one grid block for block from a block origin, storage exactly as deep as
// the output's depth blocks, alpha per channel.
template <typename TIO, typename TA> bool block_path_fits(const TIO &out, const TIO &in, const TA &alpha) {
    const auto *o = in.shape_ptr->pad_offsets;
    const std::uint32_t dblocks = kxn::ops::depth_chunks(out.dim(3));
    return in.blocktab_len() == out.blocktab_len() && kxn::ops::same_placement(out, in) && o[1] % 8 == 0 &&
           o[2] % 8 == 0 && o[3] % 32 == 0 && alpha.dim(1) == 1 && alpha.dim(2) == 1 && alpha.dim(3) == out.dim(3) &&
           dblocks != 0 && in.shape_ptr->padded_dims[3] == 32 * dblocks;
}

// With one alpha the result is a function of the input code alone: its 256 results from the tile kernel,
// then a table lookup per code, where both tensors hold the same elements in the same places (flat tensors of
// equal dims, croutons whose blocks agree one for one). False when the shapes ask for the tile walk.
template <typename TIO, typename TA>
bool single_alpha_lookup(TIO &out, const TIO &in, const TA &alpha, const kxn::PreluU8Words &w) {
    for (unsigned k = 0; k < 4; ++k)
        if (alpha.dim(k) != 1 || in.dim(k) != out.dim(k)) return false;
    if (storage_elements(alpha) == 0 || current_elements(in) == 0) return false;
    if constexpr (is_crouton<TIO>) {
        if (in.blocktab_len() != out.blocktab_len() || !kxn::ops::same_placement(out, in)) return false;
    } else {
        if (current_elements(in) > storage_elements(in) || current_elements(in) > storage_elements(out)) return false;
    }
    const long origin[4] = {0, 0, 0, 0};
    const auto a = *alpha.element_ptr(4, origin);
    alignas(128) std::uint8_t results[2048];
    if constexpr (std::is_same_v<typename TA::element_type, short>) {
        alignas(128) std::uint8_t codes[2048];
        for (unsigned i = 0; i < 2048; ++i)
            codes[i] = static_cast<std::uint8_t>(i);
        alignas(128) std::int16_t lanes[1024];
        for (auto &l : lanes)
            l = a;
        prelu_u8_scaled_tile(results, codes, lanes, lanes, &w);
    } else {
        // Each code's result once, where a tile would evaluate the 256 of them eight times over: a split
        // operator pays this on every part.
        prelu_u8_codes(results, a, &w);
    }
    if constexpr (is_crouton<TIO>) {
        kxn::lut_natural_blocks_u8(reinterpret_cast<std::uint8_t *const *>(out.blocktab_ptr()),
                                   reinterpret_cast<const std::uint8_t *const *>(in.blocktab_ptr()), in.blocktab_len(),
                                   results);
    } else {
        kxn::lut_natural_u8(static_cast<std::uint8_t *>(out.storage), static_cast<const std::uint8_t *>(in.storage),
                            results, current_elements(in));
    }
    return true;
}

} // namespace

template <typename TIO, typename TA> int prelu_opt_impl(TIO &out, const TIO &in, const TA &alpha, const Words &params) {
    constexpr bool scaled = std::is_same_v<typename TA::element_type, short>;
    const std::int32_t *pw = kxn::prelu_ops::param_words(params, 12, kFile);
    if (pw == nullptr) return kBadShape;
    kxn::PreluU8Words w{};
    for (unsigned k = 0; k < 12; ++k)
        w.p[k] = pw[k];
    if (single_alpha_lookup(out, in, alpha, w)) return 0;
    if constexpr (is_crouton<TIO> && !is_crouton<TA>) {
        // The packed offsets carry bytes: other words take the tile path, which reads them whole.
        if (block_path_fits(out, in, alpha) && byte_word(w.p[4]) && byte_word(w.p[5]) && byte_word(w.p[6])) {
            const unsigned depth = out.dim(3);
            if (!kxn::prelu_ops::table_covers(alpha, depth, "alpha", kFile)) return kBadShape;
            const std::uint32_t dblocks = kxn::ops::depth_chunks(depth);
            const std::uint32_t columns = in.blocktab_len() / dblocks;
            const auto offsets = static_cast<std::uint32_t>(w.p[4] | w.p[6] << 8 | w.p[5] << 16);
            if constexpr (scaled) {
                vexa_prelu_u8_scaled(out.blocktab_ptr(), in.blocktab_ptr(),
                                     static_cast<const std::int16_t *>(alpha.storage), columns, dblocks, offsets,
                                     w.p[8], static_cast<std::uint32_t>(std::max(w.p[10], 0)));
            } else {
                vexa_prelu_u8(out.blocktab_ptr(), in.blocktab_ptr(), static_cast<const std::uint8_t *>(alpha.storage),
                              columns, dblocks, offsets, w.p[1], w.p[0],
                              shift_field(w.p[2]) << 16 | shift_field(w.p[3]));
            }
            return 0;
        }
    }
    alignas(128) unsigned char a0[2048] = {};
    alignas(128) unsigned char a1[2048] = {};
    const bool ok = kxn::prelu_ops::tile_walk_at(
        out, in, 8, kFile, [&](void *o, const void *i, unsigned b, unsigned h, unsigned ww, int c) {
            const int d = int(c + kxn::tile_depth_origin(alpha));
            const void *t0 = alpha.read_tile(0x80u, a0, b, int(h), int(ww), d);
            if (t0 == nullptr) t0 = a0;
            if constexpr (scaled) {
                // The 16-bit alpha tile holds four columns: the next one serves columns 4-7.
                const void *t1 = a1;
                if (ww + 4 < in.dim(2)) {
                    t1 = alpha.read_tile(0x80u, a1, b, int(h), int(ww + 4), int(d));
                    if (t1 == nullptr) t1 = a1;
                }
                prelu_u8_scaled_tile(static_cast<std::uint8_t *>(o), static_cast<const std::uint8_t *>(i),
                                     static_cast<const std::int16_t *>(t0), static_cast<const std::int16_t *>(t1), &w);
            } else {
                prelu_u8_tile(static_cast<std::uint8_t *>(o), static_cast<const std::uint8_t *>(i),
                              static_cast<const std::uint8_t *>(t0), &w);
            }
        });
    return ok ? 0 : kBadShape;
}

template <typename TO, typename TA> int prescale_alpha_ref(TO &out, const TA &alpha, const Words &params) {
    const std::int32_t *p = kxn::prelu_ops::param_words(params, 12, kFile);
    if (p == nullptr) return kBadShape;
    if (!covers(out, alpha)) {
        NN_LOG_ERROR("%s:%d::ERROR:scaled alpha dims do not hold alpha's\n", kFile, __LINE__);
        return kBadShape;
    }
    const float scale = alpha.interface_scale();
    const std::int32_t offset = alpha.interface_offset();
    const int e = static_cast<int>(std::max(-300, std::min(300, p[11])));
    const float pow2 = std::ldexp(1.0f, -e);
    const std::int64_t sh = std::int64_t(p[7]) + 15 - p[2] - p[11];
    kxn::codeop::each_coord(
        std::array<long, 4>{long(alpha.dim(0)), long(alpha.dim(1)), long(alpha.dim(2)), long(alpha.dim(3))},
        [&](const long *c) {
            const std::int32_t code = *alpha.element_ptr(4, c);
            const float r = scale * static_cast<float>(code - offset) * pow2 * 32768.0f;
            const float t = std::trunc(r < 0.0f ? r + -0.5f : r + 0.5f);
            const std::int32_t rounded = std::isnan(t)   ? 0
                                         : t < -32768.0f ? -32768
                                         : t > 32767.0f  ? 32767
                                                         : std::int32_t(t);
            const auto q =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(rounded) * static_cast<std::uint32_t>(p[9]));
            const std::uint64_t mag = q < 0 ? std::uint64_t(0) - std::uint64_t(std::int64_t(q)) : std::uint64_t(q);
            std::uint64_t m;
            if (sh >= 0)
                m = sh >= 32 ? 0 : mag >> sh;
            else
                // A left shift loses no bits: a magnitude it carries past 32767 saturates.
                m = mag == 0 ? 0 : -sh >= 32 ? 32767 : mag << -sh;
            m = std::min<std::uint64_t>(m, 32767);
            const auto mv = static_cast<std::int32_t>(m);
            *out.element_ptr(4, c) = static_cast<short>(q > 0 ? mv : ~mv);
        });
    return 0;
}

template int prelu_opt_impl(ConcreteTensor<Tdefs::QuantUint8> &, const ConcreteTensor<Tdefs::QuantUint8> &,
                            const ConcreteTensor<Tdefs::QuantUint8> &, const ConcreteTensor<Tdefs::Int32> &);
template int prelu_opt_impl(ConcreteTensor<Tdefs::QUint8Crouton> &, const ConcreteTensor<Tdefs::QUint8Crouton> &,
                            const ConcreteTensor<Tdefs::QuantUint8> &, const ConcreteTensor<Tdefs::Int32> &);

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T, typename A> using OptOp = CodeOp<&prelu_opt_impl<CT<T>, CT<A>>, 4>;
template <typename T, typename A> using PrescaleOp = CodeOp<&prescale_alpha_ref<CT<T>, CT<A>>, 4>;

constexpr kxn::OpImplDef kPreluOptOps[] = {
    kxn::op_entry<OptOp<QuantUint8, QuantUint8>>("v::prelu.opt", "prelu.opt@fB*3.fi"),
    kxn::op_entry<OptOp<QuantUint8_TCM, QuantUint8>>("v::prelu.opt", "prelu.opt@FB*2.fB.fi"),
    kxn::op_entry<OptOp<QuantUint8_TCM, QuantUint8_TCM>>("v::prelu.opt", "prelu.opt@FB*3.fi"),
    kxn::op_entry<OptOp<QuantUint8, QuantUint8_TCM>>("v::prelu.opt", "prelu.opt@fB*2.FB.fi"),
    kxn::op_entry<OptOp<QUint8Crouton, QUint8Crouton>>("v::prelu.opt", "prelu.opt@cB*3.fi"),
    kxn::op_entry<OptOp<QUint8Crouton_TCM, QUint8Crouton>>("v::prelu.opt", "prelu.opt@CB*2.cB.fi"),
    kxn::op_entry<OptOp<QUint8Crouton, QUint8Crouton_TCM>>("v::prelu.opt", "prelu.opt@cB*2.CB.fi"),
    kxn::op_entry<OptOp<QUint8Crouton_TCM, QUint8Crouton_TCM>>("v::prelu.opt", "prelu.opt@CB*3.fi"),
    kxn::op_entry<OptOp<QUint8Crouton_TCM, QuantUint8>>("v::prelu.opt", "prelu.opt@CB*2.fB.fi"),
    kxn::op_entry<OptOp<QUint8Crouton, QuantUint8>>("v::prelu.opt", "prelu.opt@cB*2.fB.fi"),
    kxn::op_entry<OptOp<QuantUint8, QuantInt16>>("v::prelu.opt.scaled", "prelu.opt.scaled@fB*2.fh.fi"),
    kxn::op_entry<OptOp<QuantUint8_TCM, QuantInt16>>("v::prelu.opt.scaled", "prelu.opt.scaled@FB*2.fh.fi"),
    kxn::op_entry<OptOp<QuantUint8_TCM, QuantInt16_TCM>>("v::prelu.opt.scaled", "prelu.opt.scaled@FB*2.Fh.fi"),
    kxn::op_entry<OptOp<QuantUint8, QuantInt16_TCM>>("v::prelu.opt.scaled", "prelu.opt.scaled@fB*2.Fh.fi"),
    kxn::op_entry<OptOp<QUint8Crouton, QInt16Crouton>>("v::prelu.opt.scaled", "prelu.opt.scaled@cB*2.ch.fi"),
    kxn::op_entry<OptOp<QUint8Crouton_TCM, QInt16Crouton>>("v::prelu.opt.scaled", "prelu.opt.scaled@CB*2.ch.fi"),
    kxn::op_entry<OptOp<QUint8Crouton, QInt16Crouton_TCM>>("v::prelu.opt.scaled", "prelu.opt.scaled@cB*2.Ch.fi"),
    kxn::op_entry<OptOp<QUint8Crouton_TCM, QInt16Crouton_TCM>>("v::prelu.opt.scaled", "prelu.opt.scaled@CB*2.Ch.fi"),
    kxn::op_entry<OptOp<QUint8Crouton_TCM, QuantInt16>>("v::prelu.opt.scaled", "prelu.opt.scaled@CB*2.fh.fi"),
    kxn::op_entry<OptOp<QUint8Crouton, QuantInt16>>("v::prelu.opt.scaled", "prelu.opt.scaled@cB*2.fh.fi"),
    kxn::op_entry<PrescaleOp<QuantInt16, QuantUint8>>("v::prescale_alpha_ref", "prescale_alpha_ref@fh.fB.fi"),
    kxn::op_entry<PrescaleOp<QInt16Crouton, QUint8Crouton>>("v::prescale_alpha_ref", "prescale_alpha_ref@ch.cB.fi"),
    kxn::op_entry<PrescaleOp<QuantInt16_TCM, QuantUint8_TCM>>("v::prescale_alpha_ref", "prescale_alpha_ref@Fh.FB.fi"),
    kxn::op_entry<PrescaleOp<QInt16Crouton_TCM, QUint8Crouton_TCM>>("v::prescale_alpha_ref",
                                                                    "prescale_alpha_ref@Ch.CB.fi"),
};
static_assert(std::size(kPreluOptOps) == 24);

} // namespace

KXN_OP_FILE("activation/prelu_opt", kPreluOptOps)
