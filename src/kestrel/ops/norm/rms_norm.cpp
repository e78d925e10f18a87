// The 16-bit RMS norm over crouton tensors: the squares of offset-corrected codes per position, the float
// gamma and beta preparation (which the 8-bit chain shares), and the apply step, each with a form whose
// output shape is set at execution. Positions are in block order, 32 per block column of four columns
// (4 h + w % 4, counting the block columns of every batch): one block row, so more than 8 rows are refused,
// and a moments or values tensor too short for every batch's block columns is refused, never overrun.

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include <sys/types.h>

#include "common/crouton_desc.h"
#include "impl_op.h"
#include "kxn/dyn_validation.h"
#include "kxn/op_registration.h"
#include "layernorm/layernorm.h"
#include "layernorm_common.h"

namespace {

using namespace Tdefs;
using namespace kxn::layernorm;
template <typename T> using CT = ConcreteTensor<T>;
constexpr const char *kFile = "rms_norm";

// With 4 columns per row, row 7 column 3 is position 31, the last one of a block column. Row 8
// would start at 32, the first position of the next block column, so a taller input would mix up
// positions of different block columns.
bool within_one_block_row(unsigned h) {
    if (h <= 8) return true;
    NN_LOG_ERROR("%s:%d::ERROR:the 16-bit RMS norm holds 32 positions per block column, so at most 8 rows, not %u\n",
                 kFile, __LINE__, h);
    return false;
}

// --- squares of offset-corrected codes ---

// Low words of the 64-bit sums at 0, high words at L; rows from H to 7 and columns past W of each block
// column 0.
template <typename M, typename X> int mean_squared(M &out, const X &in) {
    const auto d = dims_of(in);
    if (GetLogPriorityLevel() > 10)
        nyradsp_log(11, "%s:123:%s, dims=%zdx%zdx%zdx%zd\n", kFile, __PRETTY_FUNCTION__, ssize_t(d[0]), ssize_t(d[1]),
                    ssize_t(d[2]), ssize_t(d[3]));
    // Empty batches, rows or columns succeed with nothing written. Zero depth does not return here
    // as it does in normalize: used becomes 0 and the words of every position are still written.
    const unsigned B = d[0], H = d[1], W = d[2], C = d[3];
    if (B == 0 || H == 0 || W == 0) return 0;
    if (!within_one_block_row(H) || !starts_at_origin(kFile, in)) return kRefused;
    // L, the last dim of the output, is the distance between the low and high words, so readers of
    // the moments must take it from the same dim. Each half has to hold 32 words for every block
    // column of every batch.
    const std::uint64_t wblocks = ceil_div(W, 4), L = out.dim(3);
    if (!streams_fit(kFile, "moments", out, L, 2, 32 * B * wblocks)) return kRefused;
    auto *lo = static_cast<std::uint32_t *>(out.storage);
    std::uint32_t *hi = lo + L;
    const unsigned *P = in.shape_ptr->padded_dims;
    // The row kernel follows this many entries of the block table. The smaller of the padded and
    // the rounded-up depth keeps it within the blocks of this position: depth 40 padded to 64
    // gives 2.
    const auto used = static_cast<std::uint32_t>(std::min<std::uint64_t>(P[3] / 32, ceil_div(C, 32)));
    const auto *const *table = reinterpret_cast<const std::uint16_t *const *>(in.blocktab_ptr());
    const auto z = static_cast<std::uint32_t>(in.interface_offset()) & 0xFFFFu;
    for (std::uint64_t b = 0; b < B; ++b)
        for (std::uint64_t wb = 0; wb < wblocks; ++wb) {
            // Block columns are numbered through all batches. At W = 10 there are 3 per batch, so
            // batch 1, block column 2 starts at 32 * (3 + 2) = 160. normalize finds its values by
            // the same formula, so the two must change together.
            const std::uint64_t p0 = 32 * (b * wblocks + wb);
            // All 32 positions are cleared first because the loops below write real rows and
            // columns only; without this, rows from H on and columns past W would keep old memory
            // contents.
            std::fill_n(lo + p0, 32, 0u);
            std::fill_n(hi + p0, 32, 0u);
            for (unsigned h = 0; h < H; ++h) {
                std::uint64_t s[4];
                // The block row argument is fixed at 0, which holds only because
                // within_one_block_row refused more than 8 rows. The kernel gets the row inside
                // the block as h and leaves one 64-bit sum for each of the four columns.
                rmsnorm_sumsq_u16_row(table + block_index<8, 4>(P, b, 0, wb, 0), used, h, C, z, s);
                // Columns past W (padding) hold no position: 0, as the rows past H.
                for (unsigned c = 0; 4 * wb + c < W && c < 4; ++c) {
                    // One square can reach 65535 * 65535 = 4294836225, just below 2^32, so two
                    // channels may already overflow a 32-bit word. The sum is therefore split over
                    // both halves at the same index; row 2, column 1 of the block column at 32
                    // goes to 32 + 8 + 1 = 41.
                    lo[p0 + 4 * h + c] = static_cast<std::uint32_t>(s[c]);
                    hi[p0 + 4 * h + c] = static_cast<std::uint32_t>(s[c] >> 32);
                }
            }
        }
    return 0;
}

// Companion of mean_squared in the dynamic form: it derives the output dims from the input's
// current width, and the status of set_computed is the result.
template <typename M, typename X> int validate_mean_squared(M &out, const X &in) {
    const auto d = dims_of(in), m = max_of(out);
    // The third dim holds the two halves, low and high words. The last one is 8 W rounded up to a
    // multiple of 32, the same as 32 for each block column of four columns: W = 10 gives 80,
    // rounded to 96, for 3 block columns.
    const std::array<unsigned, 4> c{1, 1, 2, static_cast<unsigned>((8ull * d[2] + 31) & ~31ull)};
    if (GetLogPriorityLevel() > 10)
        nyradsp_log(11,
                    "%s:362:validate_rms_norm_depth_q16() in dims = [%d,%d,%d,%d] max out dims = [%d,%d,%d,%d] "
                    "calculated out dims = [%d,%d,%d,%d] \n\n",
                    kFile, int(d[0]), int(d[1]), int(d[2]), int(d[3]), int(m[0]), int(m[1]), int(m[2]), int(m[3]),
                    int(c[0]), int(c[1]), int(c[2]), int(c[3]));
    return set_computed(kFile, out, c);
}

// --- gamma and beta preparation ---

template <typename O, typename S> int gamma_adjust(O &out, const O &gamma, const S &scale) {
    float s = 0.0f;
    if (!first_real(kFile, scale, s)) return kRefused;
    // Gamma goes through the same helper as beta, with 0 in the place where beta passes its zero
    // point. The scale comes through first_real, so one template serves both a flat tensor and a
    // scalar operand.
    return scale_params(kFile, out, gamma, s, 0.0f, true);
}

// Reads both operands before anything is written. A scale that can't be read refuses at once, and
// the zero point is then not looked at.
template <typename O, typename S, typename Z> int beta_adjust(O &out, const O &beta, const S &scale, const Z &zero) {
    float s = 0.0f, z = 0.0f;
    if (!first_real(kFile, scale, s) || !first_real(kFile, zero, z)) return kRefused;
    return scale_params(kFile, out, beta, s, z, true);
}

// --- apply ---

// t = float(x - z) (gamma'[c] r_p) + beta'[c], truncated into 0 .. 65535, block column by block column
// (the next 32 values of r each), row by row, over chunks of depth blocks.
template <typename X, typename F, typename NV>
int normalize(X &out, const X &in, const F &gamma, const NV &nv, const F &beta) {
    const auto d = dims_of(in);
    const unsigned B = d[0], H = d[1], W = d[2], C = d[3];
    // An empty output is a success, and returning here also means the shape and storage checks
    // below are not applied to it.
    if (B == 0 || H == 0 || W == 0 || C == 0) return 0;
    // The loops take their bounds from the input alone and use them to index both block tables, so
    // the current dims must be equal. Padded dims may still differ, which is why PI and PO are
    // kept apart below.
    for (unsigned i = 0; i < 4; ++i)
        if (out.dim(i) != d[i]) {
            NN_LOG_ERROR("%s:%d::ERROR:input and output differ in shape\n", kFile, __LINE__);
            return kRefused;
        }
    if (!within_one_block_row(H) || !starts_at_origin(kFile, in) || !starts_at_origin(kFile, out)) return kRefused;
    const std::uint64_t wblocks = ceil_div(W, 4), blocks = ceil_div(C, 32);
    // The values are counted with their padding positions: one batch of W = 5 needs 2 block
    // columns, thus 64 values, even when H is 8 and only 40 positions are real. Gamma and beta
    // need one value per channel.
    if (storage_elements(nv) < 32 * B * wblocks || storage_elements(gamma) < C || storage_elements(beta) < C) {
        NN_LOG_ERROR("%s:%d::ERROR:normalization values, gamma or beta shorter than %u positions of %u channels\n",
                     kFile, __LINE__, unsigned(32 * B * wblocks), C);
        return kRefused;
    }
    // The values operand is registered as an Int32 tensor, but its words are read here as the bits
    // of floats, without conversion. Whatever fills it must store float bits.
    const auto *r = static_cast<const float *>(nv.storage);
    const auto *g = static_cast<const float *>(gamma.storage);
    const auto *b = static_cast<const float *>(beta.storage);
    const unsigned *PI = in.shape_ptr->padded_dims, *PO = out.shape_ptr->padded_dims;
    const auto *const *itab = reinterpret_cast<const std::uint16_t *const *>(in.blocktab_ptr());
    auto *const *otab = reinterpret_cast<std::uint16_t *const *>(out.blocktab_ptr());
    const float z = float(in.interface_offset());
    // The row kernel takes a zero point per column; the input has a single offset, so all four are
    // equal.
    const float zs[4] = {z, z, z, z};
    // 16 blocks are 512 channels, so the two stack arrays keep a fixed size of 2048 bytes each for
    // any depth. A depth of 1100 has 35 blocks and runs as chunks of 16, 16 and 3.
    constexpr std::uint64_t kChunk = 16;
    float gk[32 * kChunk], bk[32 * kChunk];
    for (std::uint64_t k0 = 0; k0 < blocks; k0 += kChunk) {
        const std::uint64_t n = std::min(kChunk, blocks - k0);
        // Gamma and beta depend on the channel only, so they are laid out once per chunk, outside
        // the position loops, and reused for every row of every batch.
        float_channels(gk, g, C, k0, n);
        float_channels(bk, b, C, k0, n);
        for (std::uint64_t bb = 0; bb < B; ++bb)
            for (std::uint64_t wb = 0; wb < wblocks; ++wb) {
                const float *rb = r + 32 * (bb * wblocks + wb);
                // Real columns in this block column, 1 to 4: W = 10 gives 4, 4 and 2. The
                // subtraction can't wrap, since wb stays below the rounded-up column count.
                const auto cols = static_cast<std::uint32_t>(std::min<std::uint64_t>(4, W - 4 * wb));
                for (unsigned h = 0; h < H; ++h) {
                    // Both table pointers start at depth block k0, matching the first entries of
                    // gk and bk. The values pointer moves by 4 per row, the position order that
                    // mean_squared writes.
                    const kxn::FloatNormRows16 rows{otab + block_index<8, 4>(PO, bb, 0, wb, k0),
                                                    kxn::crouton_offset(2, h, 0, 0),
                                                    itab + block_index<8, 4>(PI, bb, 0, wb, k0),
                                                    kxn::crouton_offset(2, h, 0, 0),
                                                    static_cast<std::uint32_t>(n),
                                                    cols,
                                                    zs,
                                                    rb + 4 * h,
                                                    gk,
                                                    bk};
                    rmsnorm_apply_u16_rows(&rows);
                }
            }
    }
    return 0;
}

// The output takes the input's current dims, which is what normalize then demands of it; the other
// operands have no part in the shape.
template <typename X, typename F, typename NV>
int validate_normalize(X &out, const X &in, const F &, const NV &, const F &) {
    const auto d = dims_of(in), m = max_of(out);
    if (GetLogPriorityLevel() > 10)
        nyradsp_log(11,
                    "%s:343:validate_rmsnorm_q16_normalize() in dims = [%d,%d,%d,%d] max out dims = [%d,%d,%d,%d] "
                    "calculated out dims = [%d,%d,%d,%d] \n\n",
                    kFile, int(d[0]), int(d[1]), int(d[2]), int(d[3]), int(m[0]), int(m[1]), int(m[2]), int(m[3]),
                    int(d[0]), int(d[1]), int(d[2]), int(d[3]));
    return set_computed(kFile, out, d);
}

using kxn::ops::ImplOp;
template <typename M, typename X> using MomentsOp = ImplOp<&mean_squared<M, X>, M, X>;
// Wraps mean_squared and its validation as one function with the same operands, so the dynamic
// entries differ from the plain ones only in setting the output shape at execution.
template <typename M, typename X>
using MomentsDyn =
    ImplOp<&kxn::dyn_validation_general<&mean_squared<M, X>,
                                        &validate_mean_squared<M, X>>::template wrapper_impl<M &, const X &>,
           M, X>;
// The type list follows the parameter order of normalize: output, input, gamma, values, beta.
// Gamma and beta share one type, so both must lie in the same kind of memory.
template <typename X, typename F, typename NV> using NormalizeOp = ImplOp<&normalize<X, F, NV>, X, X, F, NV, F>;
template <typename X, typename F, typename NV>
using NormalizeDyn =
    ImplOp<&kxn::dyn_validation_general<&normalize<X, F, NV>, &validate_normalize<X, F, NV>>::template wrapper_impl<
               X &, const X &, const F &, const NV &, const F &>,
           X, X, F, NV, F>;
using FF = CT<PlainFloat>;
using FScalar = TensorSclrDT<DType::Float32>;
using IScalar = TensorSclrDT<DType::Int32>;
using U16 = CT<QUint16Crouton>;
using U16T = CT<QUint16Crouton_TCM>;

// The two gamma entries, and likewise the two beta entries, share a name and differ in operand
// types: one takes flat tensors for scale and zero point, the other scalars.
constexpr kxn::OpImplDef kRmsNormOps[] = {
    kxn::op_entry<MomentsOp<CT<Int32>, U16>>("v::rmsnorm_16_compute_mean_squared",
                                             "rmsnorm_16_compute_mean_squared@fi.cH"),
    kxn::op_entry<MomentsOp<CT<Int32_TCM>, U16T>>("v::rmsnorm_16_compute_mean_squared.tcm",
                                                  "rmsnorm_16_compute_mean_squared.tcm@Fi.CH"),
    kxn::op_entry<MomentsDyn<CT<Int32>, U16>>("v::rmsnorm_16_compute_mean_squared_dyn",
                                              "rmsnorm_16_compute_mean_squared_dyn@fi.cH"),
    kxn::op_entry<MomentsDyn<CT<Int32_TCM>, U16T>>("v::rmsnorm_16_compute_mean_squared.tcm_dyn",
                                                   "rmsnorm_16_compute_mean_squared.tcm_dyn@Fi.CH"),
    kxn::op_entry<ImplOp<&gamma_adjust<FF, FF>, FF, FF, FF>>("v::rmsnorm_16_gamma_adjust",
                                                             "rmsnorm_16_gamma_adjust@ff*3"),
    kxn::op_entry<ImplOp<&gamma_adjust<FF, FScalar>, FF, FF, FScalar>>("v::rmsnorm_16_gamma_adjust",
                                                                       "rmsnorm_16_gamma_adjust@ff*2.nf"),
    kxn::op_entry<ImplOp<&beta_adjust<FF, FF, CT<Int32>>, FF, FF, FF, CT<Int32>>>("v::rmsnorm_16_beta_adjust",
                                                                                  "rmsnorm_16_beta_adjust@ff*3.fi"),
    kxn::op_entry<ImplOp<&beta_adjust<FF, FScalar, IScalar>, FF, FF, FScalar, IScalar>>(
        "v::rmsnorm_16_beta_adjust", "rmsnorm_16_beta_adjust@ff*2.nf.ni"),
    kxn::op_entry<NormalizeOp<U16, FF, CT<Int32>>>("v::rmsnorm_16_normalize", "rmsnorm_16_normalize@cH*2.ff.fi.ff"),
    kxn::op_entry<NormalizeOp<U16T, CT<PlainFloat_TCM>, CT<Int32_TCM>>>("v::rmsnorm_16_normalize.tcm",
                                                                        "rmsnorm_16_normalize.tcm@CH*2.Ff.Fi.Ff"),
    kxn::op_entry<NormalizeDyn<U16, FF, CT<Int32>>>("v::rmsnorm_16_normalize_dyn",
                                                    "rmsnorm_16_normalize_dyn@cH*2.ff.fi.ff"),
    kxn::op_entry<NormalizeDyn<U16T, CT<PlainFloat_TCM>, CT<Int32_TCM>>>("v::rmsnorm_16_normalize.tcm_dyn",
                                                                         "rmsnorm_16_normalize.tcm_dyn@CH*2.Ff.Fi.Ff"),
};
// Adding or removing an entry breaks the build until this count is changed with it.
static_assert(std::size(kRmsNormOps) == 12);

} // namespace

KXN_OP_FILE("norm/rms_norm", kRmsNormOps)
