// The 8-bit RMS norm over crouton tensors: the squares of offset-corrected codes per position and the apply
// step (the gamma and beta preparation and the normalization values are the float steps the 16-bit chain
// shares). Positions go by block column of eight columns, its rows in groups of four (32 positions a group:
// 8 (h % 4) + w % 8), so any number of rows fits; tensors too short for every batch's groups are refused.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <sys/types.h>

#include "common/crouton_desc.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "layernorm/layernorm.h"
#include "layernorm_common.h"

namespace {

using namespace Tdefs;
using namespace kxn::layernorm;
template <typename T> using CT = ConcreteTensor<T>;
constexpr const char *kFile = "rms_norm_qu8";

// Words of one block column: 32 per group of four rows.
std::uint64_t column_words(unsigned h) {
    return 32 * ceil_div(h, 4);
}

// One word per position, min(sum of (x - z)^2, 2^32 - 1); rows past H in a block column's last group and
// columns past W 0.
template <typename M, typename X> int mean_squared(M &out, const X &in) {
    const auto d = dims_of(in);
    if (GetLogPriorityLevel() > 10)
        nyradsp_log(11, "%s:38:%s, dims=%zdx%zdx%zdx%zd\n", kFile, __PRETTY_FUNCTION__, ssize_t(d[0]), ssize_t(d[1]),
                    ssize_t(d[2]), ssize_t(d[3]));
    const unsigned B = d[0], H = d[1], W = d[2], C = d[3];
    if (B == 0 || H == 0 || W == 0) return 0;
    if (!starts_at_origin(kFile, in)) return kRefused;
    const std::uint64_t wblocks = ceil_div(W, 8), per = column_words(H), L = out.dim(3);
    if (!streams_fit(kFile, "moments", out, L, 1, per * B * wblocks)) return kRefused;
    auto *words = static_cast<std::uint32_t *>(out.storage);
    const unsigned *P = in.shape_ptr->padded_dims;
    const auto used = static_cast<std::uint32_t>(std::min<std::uint64_t>(P[3] / 32, ceil_div(C, 32)));
    const auto *const *table = reinterpret_cast<const std::uint8_t *const *>(in.blocktab_ptr());
    const auto z = static_cast<std::uint32_t>(in.interface_offset()) & 0xFFu;
    for (std::uint64_t b = 0; b < B; ++b)
        for (std::uint64_t wb = 0; wb < wblocks; ++wb) {
            std::uint32_t *col = words + per * (b * wblocks + wb);
            std::fill_n(col, per, 0u);
            for (unsigned h = 0; h < H; ++h) {
                std::uint64_t s[8];
                rmsnorm_sumsq_u8_row(table + block_index<8, 8>(P, b, h / 8, wb, 0), used, h % 8, C, z, s);
                // Columns past W (padding) hold no position: 0, as the rows past H.
                for (unsigned c = 0; 8 * wb + c < W && c < 8; ++c)
                    col[32 * (h / 4) + 8 * (h % 4) + c] =
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(s[c], 0xFFFFFFFFull));
            }
        }
    return 0;
}

// t = float(x - z) (gamma'[c] r_p) + beta'[c] through half precision into 0 .. 255, block column by block
// column, row by row (block row h / 8; every fourth row the next 32 values of r).
template <typename X, typename F> int apply(X &out, const X &in, const F &gamma, const F &nv, const F &beta) {
    const auto d = dims_of(in);
    if (GetLogPriorityLevel() > 10)
        nyradsp_log(11, "%s:146:%s, dims=%zdx%zdx%zdx%zd\n", kFile, __PRETTY_FUNCTION__, ssize_t(d[0]), ssize_t(d[1]),
                    ssize_t(d[2]), ssize_t(d[3]));
    const unsigned B = d[0], H = d[1], W = d[2], C = d[3];
    if (B == 0 || H == 0 || W == 0 || C == 0) return 0;
    for (unsigned i = 0; i < 4; ++i)
        if (out.dim(i) != d[i]) {
            NN_LOG_ERROR("%s:%d::ERROR:input and output differ in shape\n", kFile, __LINE__);
            return kRefused;
        }
    if (!starts_at_origin(kFile, in) || !starts_at_origin(kFile, out)) return kRefused;
    const std::uint64_t wblocks = ceil_div(W, 8), per = column_words(H), blocks = ceil_div(C, 32);
    if (storage_elements(nv) < per * B * wblocks || storage_elements(gamma) < C || storage_elements(beta) < C) {
        NN_LOG_ERROR("%s:%d::ERROR:normalization values, gamma or beta shorter than %llu positions of %u channels\n",
                     kFile, __LINE__, static_cast<unsigned long long>(per * B * wblocks), C);
        return kRefused;
    }
    const auto *r = static_cast<const float *>(nv.storage);
    const auto *g = static_cast<const float *>(gamma.storage);
    const auto *b = static_cast<const float *>(beta.storage);
    const unsigned *PI = in.shape_ptr->padded_dims, *PO = out.shape_ptr->padded_dims;
    const auto *const *itab = reinterpret_cast<const std::uint8_t *const *>(in.blocktab_ptr());
    auto *const *otab = reinterpret_cast<std::uint8_t *const *>(out.blocktab_ptr());
    const float z = float(in.interface_offset() & 0xFF);
    float zs[8];
    std::fill_n(zs, 8, z);
    constexpr std::uint64_t kChunk = 16;
    float gk[32 * kChunk], bk[32 * kChunk];
    for (std::uint64_t k0 = 0; k0 < blocks; k0 += kChunk) {
        const std::uint64_t n = std::min(kChunk, blocks - k0);
        float_channels(gk, g, C, k0, n);
        float_channels(bk, b, C, k0, n);
        for (std::uint64_t bb = 0; bb < B; ++bb)
            for (std::uint64_t wb = 0; wb < wblocks; ++wb) {
                const float *rc = r + per * (bb * wblocks + wb);
                const auto cols = static_cast<std::uint32_t>(std::min<std::uint64_t>(8, W - 8 * wb));
                for (unsigned h = 0; h < H; ++h) {
                    const kxn::FloatNormRows8 rows{otab + block_index<8, 8>(PO, bb, h / 8, wb, k0),
                                                   kxn::crouton_offset(1, h, 0, 0),
                                                   itab + block_index<8, 8>(PI, bb, h / 8, wb, k0),
                                                   kxn::crouton_offset(1, h, 0, 0),
                                                   static_cast<std::uint32_t>(n),
                                                   cols,
                                                   zs,
                                                   rc + 32 * (h / 4) + 8 * (h % 4),
                                                   gk,
                                                   bk};
                    rmsnorm_apply_u8_rows(&rows);
                }
            }
    }
    return 0;
}

using kxn::ops::ImplOp;
template <typename M, typename X> using MomentsOp = ImplOp<&mean_squared<M, X>, M, X>;
template <typename X, typename F> using ApplyOp = ImplOp<&apply<X, F>, X, X, F, F, F>;

constexpr kxn::OpImplDef kRmsNormQu8Ops[] = {
    kxn::op_entry<MomentsOp<CT<Int32>, CT<QUint8Crouton>>>("v::rmsnorm_8_compute_mean_squared",
                                                           "rmsnorm_8_compute_mean_squared@fi.cB"),
    kxn::op_entry<MomentsOp<CT<Int32_TCM>, CT<QUint8Crouton_TCM>>>("v::rmsnorm_8_compute_mean_squared.tcm",
                                                                   "rmsnorm_8_compute_mean_squared.tcm@Fi.CB"),
    kxn::op_entry<ApplyOp<CT<QUint8Crouton>, CT<PlainFloat>>>("v::rmsnorm_8_normalize",
                                                              "rmsnorm_8_normalize@cB*2.ff*3"),
    kxn::op_entry<ApplyOp<CT<QUint8Crouton_TCM>, CT<PlainFloat_TCM>>>("v::rmsnorm_8_normalize.tcm",
                                                                      "rmsnorm_8_normalize.tcm@CB*2.Ff*3"),
};
static_assert(std::size(kRmsNormQu8Ops) == 4);

} // namespace

KXN_OP_FILE("norm/rms_norm_qu8", kRmsNormQu8Ops)
