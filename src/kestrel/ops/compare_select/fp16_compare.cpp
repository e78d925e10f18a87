// Half-precision comparisons of two crouton tensors (size-1 dims broadcast by the broadcast word) into
// 8-bit codes 1 / 0, or, for not-equal, into halves 1.0 / +0. Each 8-bit result tile (8 columns) is
// made from the two fp16 tiles of its columns and written whole, clipped to the output's extent, so that
// no byte outside the result's columns changes.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "common/crouton_desc.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tile_access.h"
#include "u8_result_tile.h"
#include "unary_f16/unary_f16.h"

namespace {
using namespace Tdefs;
using kxn::f16unary::CompareRel;
template <typename T> using CT = ConcreteTensor<T>;
using Int32T = CT<Int32>;
constexpr const char *kFile = "fp16_compare";
constexpr int kRefused = 255;
constexpr unsigned kTileBytes = 2048;

unsigned word_of(const Int32T &param) {
    if (param.valid_storage_elements() == 0) return 0;
    const long zero[4] = {0, 0, 0, 0};
    return static_cast<unsigned>(*static_cast<const std::int32_t *>(param.element_addr0(4, zero))) & 0xFFFFu;
}

// The extent (max of the inputs' dims), once the inputs broadcast to it by the word and the output holds
// it; else logged and false.
template <typename O, typename A>
bool extent_of(const O &out, const A &a, const A &b, unsigned word, unsigned (&e)[4]) {
    if (out.rank() != 4 || a.rank() != 4 || b.rank() != 4) {
        nyradsp_log(0, "%s:40::ERROR:comparison operands must be of rank 4\n", kFile);
        return false;
    }
    for (unsigned i = 0; i < 4; ++i)
        e[i] = std::max(a.dim(i), b.dim(i));
    for (unsigned i = 0; i < 4; ++i) {
        const bool fa = a.dim(i) == e[i] || (a.dim(i) == 1 && (word & 1u));
        const bool fb = b.dim(i) == e[i] || (b.dim(i) == 1 && (word & 2u));
        if (!fa || !fb) {
            nyradsp_log(0, "%s:48::ERROR:comparison inputs %ux%ux%ux%u and %ux%ux%ux%u do not broadcast by word %u\n",
                        kFile, a.dim(0), a.dim(1), a.dim(2), a.dim(3), b.dim(0), b.dim(1), b.dim(2), b.dim(3), word);
            return false;
        }
        if (out.dim(i) < e[i]) {
            nyradsp_log(0, "%s:53::ERROR:comparison output %ux%ux%ux%u below the result %ux%ux%ux%u\n", kFile,
                        out.dim(0), out.dim(1), out.dim(2), out.dim(3), e[0], e[1], e[2], e[3]);
            return false;
        }
    }
    return true;
}

template <CompareRel Rel, typename O, typename A>
int fp16_compare_codes(CT<O> &out, const CT<A> &a, const CT<A> &b, const Int32T &param) {
    const unsigned word = word_of(param);
    unsigned e[4];
    if (!extent_of(out, a, b, word, e)) return kRefused;
    if (e[0] == 0 || e[1] == 0 || e[2] == 0 || e[3] == 0) return 0;
    const unsigned rows = std::min(e[1], 8u), field = e[1] >= 8 ? 0 : e[1];
    const unsigned fa = field | ((word & 1u) ? 0x80u : 0u), fb = field | ((word & 2u) ? 0x80u : 0u);
    const bool in_place = (out.tile_support_bits() & 0x20u) != 0;
    alignas(128) unsigned char abuf[kTileBytes], bbuf[kTileBytes], obuf[kTileBytes], pbuf[kTileBytes];
    const kxn::TileDepthWalk z = kxn::tile_depth_walk(out, a, e[3]);
    const long shift_b = kxn::tile_depth_shift(out, b);
    for (unsigned n = 0; n < e[0]; ++n)
        for (unsigned h = 0; h < e[1]; h += 8)
            for (unsigned w = 0; w < e[2]; w += 8)
                for (long dl = z.first; dl < z.end; dl += 32) {
                    const int d = int(dl);
                    // In place only where the result tile's 8 columns all lie in the extent.
                    auto *dst = (in_place && w + 8 <= e[2])
                                    ? static_cast<std::uint8_t *>(out.read_tile(field | 0x100u, obuf, n, h, w, d))
                                    : reinterpret_cast<std::uint8_t *>(obuf);
                    for (unsigned half = 0; half < 2; ++half) {
                        const unsigned x = w + 4 * half;
                        if (x >= e[2]) {
                            for (unsigned r = 0; r < rows; ++r)
                                std::memset(dst + kxn::crouton_offset(1, r, 4, 0), 0, 128);
                            break;
                        }
                        const auto *at =
                            static_cast<const std::uint16_t *>(a.read_tile(fa, abuf, n, h, x, int(dl + z.shift)));
                        const auto *bt =
                            static_cast<const std::uint16_t *>(b.read_tile(fb, bbuf, n, h, x, int(dl + shift_b)));
                        kxn::f16unary::compare_fp16_rows(dst + kxn::crouton_offset(1, 0, 4 * half, 0), at, bt, rows,
                                                         Rel);
                    }
                    if (dst == reinterpret_cast<std::uint8_t *>(obuf)) {
                        if (w + 8 > e[2]) kxn::ops::keep_columns(out, field, obuf, pbuf, n, h, w, d, e[2] - w, rows);
                        out.write_tile(field, obuf, n, h, w, d);
                    }
                }
    return 0;
}

template <typename O, typename A>
int fp16_compare_halves(CT<O> &out, const CT<A> &a, const CT<A> &b, const Int32T &param) {
    const unsigned word = word_of(param);
    unsigned e[4];
    if (!extent_of(out, a, b, word, e)) return kRefused;
    if (e[0] == 0 || e[1] == 0 || e[2] == 0 || e[3] == 0) return 0;
    const unsigned rows = std::min(e[1], 8u), field = e[1] >= 8 ? 0 : e[1];
    const unsigned fa = field | ((word & 1u) ? 0x80u : 0u), fb = field | ((word & 2u) ? 0x80u : 0u);
    const bool in_place = (out.tile_support_bits() & 0x20u) != 0;
    alignas(128) unsigned char abuf[kTileBytes], bbuf[kTileBytes], obuf[kTileBytes];
    const kxn::TileDepthWalk z = kxn::tile_depth_walk(out, a, e[3]);
    const long shift_b = kxn::tile_depth_shift(out, b);
    for (unsigned n = 0; n < e[0]; ++n)
        for (unsigned h = 0; h < e[1]; h += 8)
            for (unsigned w = 0; w < e[2]; w += 4)
                for (long dl = z.first; dl < z.end; dl += 32) {
                    const int d = int(dl);
                    auto *dst = in_place ? static_cast<std::uint16_t *>(out.read_tile(field | 0x100u, obuf, n, h, w, d))
                                         : reinterpret_cast<std::uint16_t *>(obuf);
                    const auto *at =
                        static_cast<const std::uint16_t *>(a.read_tile(fa, abuf, n, h, w, int(dl + z.shift)));
                    const auto *bt =
                        static_cast<const std::uint16_t *>(b.read_tile(fb, bbuf, n, h, w, int(dl + shift_b)));
                    kxn::f16unary::not_equal_fp16(dst, at, bt, rows * 128);
                    if (dst == reinterpret_cast<std::uint16_t *>(obuf)) out.write_tile(field, obuf, n, h, w, d);
                }
    return 0;
}

template <CompareRel R, typename O, typename A>
using Codes = kxn::ops::ImplOp<&fp16_compare_codes<R, O, A>, CT<O>, CT<A>, CT<A>, Int32T>;
template <typename O, typename A>
using Halves = kxn::ops::ImplOp<&fp16_compare_halves<O, A>, CT<O>, CT<A>, CT<A>, Int32T>;

#define KXN_FP16_COMPARE_ROWS(Name, Rel)                                                                               \
    kxn::op_entry<Codes<Rel, QUint8Crouton, F16Crouton>>("v::" Name ".fp16", Name ".fp16@cB.ce*2.fi"),                 \
        kxn::op_entry<Codes<Rel, QUint8Crouton_TCM, F16Crouton_TCM>>("v::" Name ".fp16.tcm",                           \
                                                                     Name ".fp16.tcm@CB.Ce*2.fi")

constexpr kxn::OpImplDef kOps[] = {
    KXN_FP16_COMPARE_ROWS("Equal", CompareRel::eq),
    KXN_FP16_COMPARE_ROWS("NotEqual", CompareRel::ne),
    KXN_FP16_COMPARE_ROWS("Less", CompareRel::lt),
    KXN_FP16_COMPARE_ROWS("LessEqual", CompareRel::le),
    KXN_FP16_COMPARE_ROWS("Greater", CompareRel::gt),
    KXN_FP16_COMPARE_ROWS("GreaterEqual", CompareRel::ge),
    kxn::op_entry<Halves<F16Crouton, F16Crouton>>("v::NotEqual.fp16", "NotEqual.fp16@ce*3.fi"),
    kxn::op_entry<Halves<F16Crouton_TCM, F16Crouton_TCM>>("v::NotEqual.fp16.tcm", "NotEqual.fp16.tcm@Ce*3.fi"),
};
static_assert(std::size(kOps) == 14);

} // namespace

KXN_OP_FILE("compare_select/fp16_compare", kOps)
