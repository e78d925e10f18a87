// Softmax of 8-bit crouton tensors whose depth (3 to 16) fits one short row per position of a chunk: the
// exponentials come from two tables that the graph carries with its output factor, one block at a time.
//
// The parameter tensor (flat Int32) holds 32 Q15 halfwords in words 0 to 15, in memory order: T_low[0..15]
// (exp(-beta x in_scale x j)), then T_high[0..15] (the same at 16 j); word 16's low half is the output
// factor 2^15 / (256 x out_scale).

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "code_op.h"
#include "crouton_grid.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "softmax/softmax.h"
#include "softmax_ops.h"

namespace kxn::ops::softmax {

namespace {

constexpr const char *kFile = "softmax_smalld";
constexpr unsigned kParamWords = 17;

} // namespace

template <typename T>
int softmax_small_d_crouton_impl(T &out, const T &in, const ConcreteTensor<Tdefs::Int32> &params) {
    const unsigned D = in.dim(3);
    if (D < 3 || D > 16) {
        NN_LOG_ERROR("%s:551::ERROR:bad depth for small_d\n", kFile);
        return kRefused;
    }
    if (in.shape_ptr->pad_offsets[1] != 0 || in.shape_ptr->pad_offsets[2] != 0) return kRefused;
    const unsigned *P = in.shape_ptr->padded_dims;
    const std::uint64_t blocks = std::uint64_t(in.dim(0)) * (P[1] / 8) * (P[2] / 8) * (P[3] / 32);
    if (!same_grid(out, in) || in.shape_ptr->pad_offsets[0] != 0 || in.shape_ptr->pad_offsets[3] != 0 ||
        blocks > in.blocktab_len() || P[3] < 32) {
        NN_LOG_ERROR("%s:%d::ERROR:small_d operands differ in shape\n", kFile, __LINE__);
        return kRefused;
    }
    if (codeop::storage_elements(params) < kParamWords) {
        NN_LOG_ERROR("%s:%d::ERROR:small_d parameters hold %llu words of %u\n", kFile, __LINE__,
                     static_cast<unsigned long long>(codeop::storage_elements(params)), kParamWords);
        return kRefused;
    }
    const auto *w = static_cast<const std::uint32_t *>(params.storage);
    std::int16_t tables[32];
    for (unsigned j = 0; j < 16; ++j) {
        tables[2 * j] = static_cast<std::int16_t>(w[j] & 0xFFFFu);
        tables[2 * j + 1] = static_cast<std::int16_t>(w[j] >> 16);
    }
    const std::uint32_t factor = w[16] & 0xFFFFu;
    const std::uint32_t C = P[3] / 32;
    void *const *ot = out.blocktab_ptr();
    void *const *it = in.blocktab_ptr();
    // Chunk 0 of every position group of the valid batches holds the rows.
    for (std::uint64_t g = 0; g * C < blocks; ++g)
        softmax_b_small_d_crouton(ot[g * C], it[g * C], tables, factor, D);
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T>
using SmallD = ops::FlaggedImplOp<&softmax_small_d_crouton_impl<CT<T>>, 4, CT<T>, CT<T>, CT<Int32>>;

constexpr kxn::OpImplDef kSmallDOps[] = {
    kxn::op_entry<SmallD<QUint8Crouton_TCM>>("v::Softmax_Crouton_smalld", "Softmax_Crouton_smalld@CB*2.fi"),
    kxn::op_entry<SmallD<QUint8Crouton>>("v::Softmax_Crouton_smalld", "Softmax_Crouton_smalld@cB*2.fi"),
};
static_assert(std::size(kSmallDOps) == 2);

} // namespace

} // namespace kxn::ops::softmax

KXN_OP_FILE("softmax/softmax_smalld", kxn::ops::softmax::kSmallDOps)
