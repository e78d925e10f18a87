// Batch norm of fp16 crouton tensors in TCM by a scale and bias per channel (or one of each for every
// channel): each block's valid rows in one kernel call.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "fp16_norm_common.h"
#include "fp16_norm_ops.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "norm_f16/norm_f16.h"

namespace kxn::fp16norm {

namespace {
constexpr const char *kFile = "fp16_batchnorm";
} // namespace

template <bool Scalar, bool Relu, typename IO, typename ST, typename BT>
int batch_norm_fp16(IO &out, const IO &x, const ST &scale, const BT &bias) {
    const unsigned *P = x.shape_ptr->padded_dims;
    const std::size_t per_group = P[3] / 32, per_row = std::size_t(P[2] / 4) * per_group,
                      per_batch = std::size_t(P[1] / 8) * per_row;
    NN_LOG(11, "%s:103:batchnorm in.tile_strides: [%zu,%zu,%zu,%zu]\n", kFile, per_batch, per_row, per_group,
           std::size_t(1));
    const unsigned B = x.dim(0), H = x.dim(1), W = x.dim(2), D = x.dim(3);
    const std::uint32_t chunks = (D + 31) / 32;
    const std::uint64_t channels = Scalar ? 1 : std::uint64_t(32) * chunks;
    if (!block_walk_fits(kFile, out, x) || !holds(kFile, "scale", scale, Scalar ? 1 : 2 * channels) ||
        !holds(kFile, "bias", bias, channels))
        return kRefused;
    if (chunks == 0) return 0;
    const auto *s = static_cast<const std::uint16_t *>(const_cast<ST &>(scale).raw_data());
    const auto *bi = static_cast<const float *>(const_cast<BT &>(bias).raw_data());
    // The scalar form's one scale and bias, spread over a chunk as the per-channel streams lie.
    std::uint16_t s1[f16norm::kPairCodes];
    float b1[f16norm::kLanes];
    if constexpr (Scalar) {
        std::fill(std::begin(s1), std::end(s1), s[0]);
        std::fill(std::begin(b1), std::end(b1), bi[0]);
    }
    void *const *ot = out.blocktab_ptr();
    void *const *it = x.blocktab_ptr();
    for (std::uint32_t q = 0; q < chunks; ++q) {
        const std::uint16_t *sq = Scalar ? s1 : s + std::size_t(q) * f16norm::kPairCodes;
        const float *bq = Scalar ? b1 : bi + std::size_t(q) * f16norm::kLanes;
        for (unsigned b = 0; b < B; ++b)
            for (unsigned h0 = 0; h0 < H; h0 += 8)
                for (unsigned j = 0; j * 4 < W; ++j) {
                    const std::size_t at = block_index<8, 4>(P, b, h0 / 8, j, q);
                    f16norm::batchnorm_hf_block(ot[at], it[at], sq, bq, std::min(H - h0, 8u), Relu ? 1u : 0u);
                }
    }
    return 0;
}

template int batch_norm_fp16<false, false>(ConcreteTensor<Tdefs::F16Crouton_TCM> &,
                                           const ConcreteTensor<Tdefs::F16Crouton_TCM> &,
                                           const ConcreteTensor<Tdefs::PlainFloat16_TCM> &,
                                           const ConcreteTensor<Tdefs::PlainFloat_TCM> &);

} // namespace kxn::fp16norm

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <bool Scalar, bool Relu, typename ST, typename BT>
using BatchNormOp = kxn::ops::ImplOp<&kxn::fp16norm::batch_norm_fp16<Scalar, Relu, CT<F16Crouton_TCM>, ST, BT>,
                                     CT<F16Crouton_TCM>, CT<F16Crouton_TCM>, ST, BT>;

constexpr kxn::OpImplDef kFp16BatchNormOps[] = {
    kxn::op_entry<BatchNormOp<false, false, CT<PlainFloat16_TCM>, CT<PlainFloat_TCM>>>("v::Batchnorm.fp16.tcm",
                                                                                       "Batchnorm.fp16.tcm@Ce*2.Fe.Ff"),
    kxn::op_entry<BatchNormOp<false, true, CT<PlainFloat16_TCM>, CT<PlainFloat_TCM>>>(
        "v::Batchnorm.fp16.relu.tcm", "Batchnorm.fp16.relu.tcm@Ce*2.Fe.Ff"),
    kxn::op_entry<BatchNormOp<true, false, CT<PlainFloat16>, CT<PlainFloat>>>("v::Batchnorm.fp16.scalar.tcm",
                                                                              "Batchnorm.fp16.scalar.tcm@Ce*2.fe.ff"),
};
static_assert(std::size(kFp16BatchNormOps) == 3);

} // namespace

KXN_OP_FILE("norm/fp16_batchnorm", kFp16BatchNormOps)
