// Half-precision select under an 8-bit mask, out = mask != 0 ? a : b: the general form over crouton
// tensors (the 16-bit select's walk), the preparation of a constant mask into the fp16 block-row order,
// and the constant-mask select of a crouton input against a scalar, block by block.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "common/crouton_desc.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "select16_walk.h"

namespace {
using namespace Tdefs;
// Selects 16-bit elements by mask bytes along two routes. The general route checks the shapes and
// hands the operands to the shared tile walk. The constant route takes two steps: the preparation
// reorders a flat mask so that 128 consecutive bytes line up with one row of a block, and the
// select then applies group i to block i, which makes the group order a contract between the two.
// Each operator function tests its operands before writing and answers 255 on a mismatch, 0
// otherwise.
template <typename T> using CT = ConcreteTensor<T>;
constexpr const char *kFile = "fp16_elementwiseselect";
constexpr int kRefused = 255;

// Compares four dimensions without looking at the rank, so the caller has to test the ranks first.
bool same_dims(const Tensor &t, const Tensor &m) {
    for (unsigned i = 0; i < 4; ++i)
        if (t.dim(i) != m.dim(i)) return false;
    return true;
}

template <typename O, typename M>
int elementwise_select_16_vexa(CT<O> &out, const CT<M> &mask, const CT<O> &a, const CT<O> &b) {
    using kxn::ops::is_scalar;
    // The rank tests stand first so that && settles them before a dimension is compared. A scalar
    // operand passes whatever the mask's dims are; any other must match them exactly, with no
    // broadcasting along single dimensions.
    const bool fits = out.rank() == 4 && mask.rank() == 4 && a.rank() == 4 && b.rank() == 4 && same_dims(out, mask) &&
                      (is_scalar(a) || same_dims(a, mask)) && (is_scalar(b) || same_dims(b, mask));
    if (!fits) {
        nyradsp_log(0, "%s:38::ERROR:select operands do not have the mask's dims %ux%ux%ux%u\n", kFile, mask.dim(0),
                    mask.dim(1), mask.dim(2), mask.dim(3));
        return kRefused;
    }
    kxn::ops::select16_tiles(out, mask, a, b);
    return 0;
}

// W rows of D mask bytes into 128-byte groups: per 4 rows and 32 channels, the pairs (row r, c), (row r+1,
// c) for the 32 channels, then (row r+2, c), (row r+3, c).
template <typename T> int elementwise_select_mask_prep(CT<T> &out, const CT<T> &in) {
    // One W by D plane is prepared; dims 0 and 1 are not looked at.
    const unsigned W = in.dim(2), D = in.dim(3);
    const std::size_t bytes = std::size_t(W) * D;
    // The loops below take 4 rows by 32 channels at a time and would read past the plane if W or D
    // left a remainder. An 8 by 64 mask needs 512 bytes on both sides and yields 4 groups. A zero
    // W or D passes and writes nothing.
    if (W % 4 != 0 || D % 32 != 0 || in.total_storage_elements() < bytes || out.total_storage_elements() < bytes) {
        nyradsp_log(0, "%s:60::ERROR:select mask of %ux%u cannot be prepared into %u bytes\n", kFile, W, D,
                    out.total_storage_elements());
        return kRefused;
    }
    const auto *src = static_cast<const std::uint8_t *>(const_cast<CT<T> &>(in).raw_data());
    auto *dst = static_cast<std::uint8_t *>(out.raw_data());
    // dst just advances, so the loop order is the output layout. With D = 64, group 1 holds rows 0
    // to 3 of channels 32 to 63, and group 2 starts at row 4. Channel 5 of rows 2 and 3 (pair 1, i
    // = 5) lands at bytes 74 and 75 of its group.
    for (unsigned r = 0; r < W; r += 4)
        for (unsigned c = 0; c < D; c += 32)
            for (unsigned pair = 0; pair < 2; ++pair)
                for (unsigned i = 0; i < 32; ++i) {
                    *dst++ = src[std::size_t(r + 2 * pair) * D + c + i];
                    *dst++ = src[std::size_t(r + 2 * pair + 1) * D + c + i];
                }
    return 0;
}

// Block i of x under group i of the prepared mask, on each of the block's 8 rows.
template <typename O, typename M, typename S>
int elementwise_select_constmask_constscalar(CT<O> &out, const CT<M> &mask, const CT<O> &x, const CT<S> &scalar) {
    const unsigned n = x.blocktab_len();
    // Each block consumes 128 mask bytes, so 4 blocks need 512; a longer mask is accepted and its
    // tail ignored.
    bool fits = out.blocktab_len() == n && mask.total_storage_elements() >= std::size_t(n) * 128 &&
                scalar.total_storage_elements() >= 1;
    // Blocks are paired by table index, so equal counts are not enough: with different padded
    // dims, index i could name different positions in x and out.
    for (unsigned i = 0; fits && i < 4; ++i)
        fits = out.shape_ptr->padded_dims[i] == x.shape_ptr->padded_dims[i];
    if (!fits) {
        nyradsp_log(0, "%s:84::ERROR:prepared mask of %u bytes or output does not fit %u blocks\n", kFile,
                    mask.total_storage_elements(), n);
        return kRefused;
    }
    const auto *m = static_cast<const std::uint8_t *>(const_cast<CT<M> &>(mask).raw_data());
    // The scalar travels as raw 16 bits, like the elements of x, so neither is converted or
    // rounded.
    const std::uint16_t s = *static_cast<const std::uint16_t *>(const_cast<CT<S> &>(scalar).raw_data());
    for (unsigned i = 0; i < n; ++i) {
        const auto *xb = static_cast<const std::uint16_t *>(x.blocktab_ptr()[i]);
        auto *ob = static_cast<std::uint16_t *>(out.blocktab_ptr()[i]);
        const std::uint8_t *g = m + std::size_t(i) * 128;
        for (unsigned row = 0; row < 8; ++row) {
            // This offset counts 16-bit elements, as it indexes uint16_t pointers. The same g
            // serves all 8 rows, so the mask cannot vary along them: g[3] == 0 puts s at element 3
            // of each row.
            const std::uint32_t at = kxn::crouton_offset(2, row, 0, 0);
            for (unsigned j = 0; j < 128; ++j)
                ob[at + j] = g[j] != 0 ? xb[at + j] : s;
        }
    }
    return 0;
}

// The types after the function are the output and then the inputs, in the order of the function's
// parameters.
template <typename O, typename M>
using General = kxn::ops::ImplOp<&elementwise_select_16_vexa<O, M>, CT<O>, CT<M>, CT<O>, CT<O>>;
template <typename T> using Prep = kxn::ops::ImplOp<&elementwise_select_mask_prep<T>, CT<T>, CT<T>>;
template <typename O, typename M, typename S>
using ConstMask = kxn::ops::ImplOp<&elementwise_select_constmask_constscalar<O, M, S>, CT<O>, CT<M>, CT<O>, CT<S>>;

// The preparation is registered for QuantUint8 alone, while the select that takes a prepared mask
// also has a form with a QuantUint8_TCM mask.
constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<General<F16Crouton, QUint8Crouton>>("v::ElementwiseSelect.fp16", "ElementwiseSelect.fp16@ce.cB.ce*2"),
    kxn::op_entry<General<F16Crouton_TCM, QUint8Crouton_TCM>>("v::ElementwiseSelect.fp16.tcm",
                                                              "ElementwiseSelect.fp16.tcm@Ce.CB.Ce*2"),
    kxn::op_entry<Prep<QuantUint8>>("v::ElementwiseSelect.fp16.constmask_constscalar.mask_prep",
                                    "ElementwiseSelect.fp16.constmask_constscalar.mask_prep@fB*2"),
    kxn::op_entry<ConstMask<F16Crouton, QuantUint8, PlainFloat16>>(
        "v::ElementwiseSelect.fp16.constmask_constscalar", "ElementwiseSelect.fp16.constmask_constscalar@ce.fB.ce.fe"),
    kxn::op_entry<ConstMask<F16Crouton_TCM, QuantUint8_TCM, PlainFloat16_TCM>>(
        "v::ElementwiseSelect.fp16.constmask_constscalar.tcm",
        "ElementwiseSelect.fp16.constmask_constscalar.tcm@Ce.FB.Ce.Fe"),
};
static_assert(std::size(kOps) == 5);

} // namespace

KXN_OP_FILE("compare_select/fp16_elementwiseselect", kOps)
