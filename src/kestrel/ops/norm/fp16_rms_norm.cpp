// RMS norm of fp16 crouton tensors over depth: each row of each column group of blocks is one kernel call
// that forms the four positions' mean squares and scales every chunk by gamma and their reciprocal roots.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "element_access.h"
#include "fp16_norm_common.h"
#include "fp16_norm_ops.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "norm_f16/norm_f16.h"

namespace kxn::fp16norm {

namespace {

// Also handed to the shared checks, so a refusal logged there carries this name, while the line
// number printed with it belongs to the helper.
constexpr const char *kFile = "fp16_rms_norm";

// The choice rests on IO alone: every type other than F16Crouton gets the TCM text, so a further
// instantiation needs a branch of its own to be logged correctly.
template <typename IO> constexpr const char *rms_text() {
    if constexpr (std::is_same_v<IO, ConcreteTensor<Tdefs::F16Crouton>>)
        return "GraphStatus rmsnorm_fp16(IOType &, const IOType &, const WType &, const Tensor &) [IOType = "
               "ConcreteTensor<Tdefs::F16Crouton>, WType = ConcreteTensor<Tdefs::PlainFloat16>]";
    else
        return "GraphStatus rmsnorm_fp16(IOType &, const IOType &, const WType &, const Tensor &) [IOType = "
               "ConcreteTensor<Tdefs::F16Crouton_TCM>, WType = ConcreteTensor<Tdefs::PlainFloat16_TCM>]";
}

} // namespace

// Returns 0 when done and kRefused when an operand fails a check; the checks all come before the
// first kernel call, so a refused call leaves out unwritten.
template <typename IO, typename WT> int rmsnorm_fp16(IO &out, const IO &x, const WT &gamma, const Tensor &epsilon) {
    const unsigned B = x.dim(0), H = x.dim(1), W = x.dim(2), D = x.dim(3);
    NN_LOG(11, "%s:65:%s, dims=%zdx%zdx%zdx%zd\n", kFile, rms_text<IO>(), std::ptrdiff_t(B), std::ptrdiff_t(H),
           std::ptrdiff_t(W), std::ptrdiff_t(D));
    // Rounds up to whole chunks of 32 channels: D = 40 gives (40 + 31) / 32 = 2, and gamma must
    // then hold 64 * 2 = 128 elements.
    const std::uint32_t chunks = (D + 31) / 32;
    NN_LOG(11, "%s:75:normalization_depths: %d\n", kFile, int(chunks));
    float eps = 0.0f;
    if (!block_walk_fits(kFile, out, x) || !holds(kFile, "gamma", gamma, std::uint64_t(64) * chunks) ||
        !layernorm::first_real(kFile, epsilon, eps))
        return kRefused;
    // Zero depth leaves nothing to normalize, and returning here keeps the reciprocal below from
    // dividing by zero.
    if (chunks == 0) return 0;
    // The mean is taken over the real depth, not the padded one: D = 40 gives 1/40, although two
    // chunks span 64 channels.
    const float inv = 1.0f / static_cast<float>(D);
    const auto *g = static_cast<const std::uint16_t *>(const_cast<WT &>(gamma).raw_data());
    const unsigned *P = x.shape_ptr->padded_dims;
    void *const *ot = out.blocktab_ptr();
    void *const *it = x.blocktab_ptr();
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h0 = 0; h0 < H; h0 += 8)
            for (unsigned j = 0; j * 4 < W; ++j) {
                // One index serves both tables because block_walk_fits has required the same grid
                // for input and output. It names the block of depth chunk 0.
                const std::size_t at = block_index<8, 4>(P, b, h0 / 8, j, 0);
                // The last block row may be partial: H = 20 gives h0 = 0, 8, 16, and the last runs
                // only 4 rows. Width has no such limit, so with W = 6 the call for j = 1 still
                // covers a whole group of four positions.
                for (unsigned r = 0; r < std::min(H - h0, 8u); ++r)
                    f16norm::rmsnorm_hf_crouton(ot + at, it + at, g, inv, eps, D, r);
            }
    return 0;
}

template int rmsnorm_fp16(ConcreteTensor<Tdefs::F16Crouton> &, const ConcreteTensor<Tdefs::F16Crouton> &,
                          const ConcreteTensor<Tdefs::PlainFloat16> &, const Tensor &);

} // namespace kxn::fp16norm

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename IO, typename WT>
using RmsOp = kxn::ops::ImplOp<&kxn::fp16norm::rmsnorm_fp16<IO, WT>, IO, IO, WT, Tensor>;

constexpr kxn::OpImplDef kFp16RmsNormOps[] = {
    kxn::op_entry<RmsOp<CT<F16Crouton_TCM>, CT<PlainFloat16_TCM>>>("v::rmsnorm_fp16.tcm", "rmsnorm_fp16.tcm@Ce*2.Fe.t"),
    kxn::op_entry<RmsOp<CT<F16Crouton>, CT<PlainFloat16>>>("v::rmsnorm_fp16", "rmsnorm_fp16@ce*2.fe.t"),
};
// Pins the table size, so adding or dropping an entry fails the build until this count is changed
// too.
static_assert(std::size(kFp16RmsNormOps) == 2);

} // namespace

KXN_OP_FILE("norm/fp16_rms_norm", kFp16RmsNormOps)
