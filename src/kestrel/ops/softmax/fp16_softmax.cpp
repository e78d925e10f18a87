// Half-precision softmax over depth: flat rows through the row kernel, crouton tensors by column groups
// through the per-row kernel, or whole blocks through the depth <= 4 kernel so that a 32-lane chunk is not
// mostly padding. A negative beta is the softmax of beta times the codes, as for a positive one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "element_access.h"
#include "fp16_softmax_rows.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "softmax_f16/softmax_f16.h"
#include "softmax_ops.h"
#include "twin_op.h"

namespace kxn::ops::softmax {

namespace {

constexpr const char *kFile = "fp16_softmax";
constexpr const char *kFlatText =
    "GraphStatus softmax_fp_impl(OutTtype &, const InTtype &, const Tensor &) [OutTtype = "
    "ConcreteTensor<Tdefs::PlainFloat16>, InTtype = ConcreteTensor<Tdefs::PlainFloat16>]";
constexpr const char *kCroutonText =
    "GraphStatus softmax_fp_crouton_impl(OutTtype &, const InTtype &, const Tensor &) [OutTtype = "
    "ConcreteTensor<Tdefs::F16Crouton>, InTtype = ConcreteTensor<Tdefs::F16Crouton>]";
constexpr const char *kD4Text = "GraphStatus softmax_fp_crouton_impl_d4(OutTtype &, const InTtype &, const float) "
                                "[OutTtype = ConcreteTensor<Tdefs::F16Crouton>, InTtype = "
                                "ConcreteTensor<Tdefs::F16Crouton>]";

// Every block holding valid rows of a depth of 1 to 4: its valid rows, all four columns.
template <typename T> int softmax_fp_crouton_impl_d4(T &out, const T &in, float beta_log2e) {
    NN_LOG(11, "%s:277:fast d<=4 softmax (%s)\n", kFile, kD4Text);
    // The padded dims locate blocks in the table, while the valid dims below bound the loops, so
    // blocks that hold only padding are not visited.
    const unsigned *P = in.shape_ptr->padded_dims;
    const unsigned B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    // C is the number of 32-lane chunks at one position and per_row the number of blocks in one
    // group of eight rows. With padded dims (1, 16, 8, 32), C is 1 and per_row is 2, so the group
    // starting at row 8 has base (0 * 2 + 1) * 2 = 2.
    const std::size_t C = P[3] / 32, per_row = std::size_t(P[2] / 4) * C;
    void *const *ot = out.blocktab_ptr();
    void *const *it = in.blocktab_ptr();
    // A depth of at most 4 lies wholly in the first chunk, so just block j * C of each column
    // group is handed over. The kernel takes the block pointers themselves and the count of valid
    // rows: with H = 10 the groups have 8 and 2 rows.
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h0 = 0; h0 < H; h0 += 8) {
            const std::size_t base = (std::size_t(b) * (P[1] / 8) + h0 / 8) * per_row;
            for (unsigned j = 0; j * 4 < W; ++j)
                f16smax::softmax_hf_crouton_d4(ot[base + j * C], it[base + j * C], beta_log2e, D, std::min(H - h0, 8u));
        }
    return 0;
}

} // namespace

// Passes beta on unscaled, unlike the crouton form, which multiplies it by log2(e) first. Dims and
// storage are checked inside each_flat_row before a row is written.
template <typename T> int softmax_fp_impl(T &out, const T &in, const Tensor &beta) {
    NN_LOG(11, "%s:257:fast softmax (%s)\n", kFile, kFlatText);
    const float b = scalar_at_origin(beta);
    return each_flat_row(out, in, kFile, [b](std::uint16_t *o, const std::uint16_t *i, std::uint32_t d) {
        f16smax::softmax_hf_row(o, i, b, d);
    });
}

// Checks the operands, scales beta, then chooses the kernel by depth. The check has to come first,
// since neither the block walk below nor softmax_fp_crouton_impl_d4 tests the shapes again, and
// both index the two block tables with offsets derived from the input alone.
template <typename T> int softmax_fp_crouton_impl(T &out, const T &in, const Tensor &beta) {
    NN_LOG(11, "%s:634:crouton softmax (%s)\n", kFile, kCroutonText);
    if (!crouton_fits(out, in)) {
        NN_LOG_ERROR("%s:%d::ERROR:fp16 softmax crouton operands differ in shape or start inside a block\n", kFile,
                     __LINE__);
        return kRefused;
    }
    // exp(beta * x) equals 2 to the power beta * log2(e) * x, so with the factor folded in here
    // the kernels can work in powers of two. Both crouton kernels receive this scaled value.
    const float bl = scalar_at_origin(beta) * f16smax::kLog2e;
    const unsigned *P = in.shape_ptr->padded_dims;
    const unsigned B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    // An empty depth counts as success and leaves the output untouched; it must be caught before
    // the test below, which would otherwise send it to the small-depth kernel.
    if (D == 0) return 0;
    if (D <= 4) return softmax_fp_crouton_impl_d4(out, in, bl);
    const std::size_t C = P[3] / 32, per_row = std::size_t(P[2] / 4) * C;
    void *const *ot = out.blocktab_ptr();
    void *const *it = in.blocktab_ptr();
    // Here the kernel gets the tables advanced to the first chunk of a column group, not a block,
    // because a row's depth may run on through the following chunks. It handles one row of four
    // columns per call, and the row is given doubled: rows 0 to 7 go in as 0 to 14.
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h0 = 0; h0 < H; h0 += 8) {
            const unsigned rows = std::min(H - h0, 8u);
            const std::size_t base = (std::size_t(b) * (P[1] / 8) + h0 / 8) * per_row;
            for (unsigned j = 0; j * 4 < W; ++j)
                for (unsigned r = 0; r < rows; ++r)
                    f16smax::softmax_hf_crouton(ot + base + j * C, it + base + j * C, bl, D, 2 * r);
        }
    return 0;
}

template int softmax_fp_impl(ConcreteTensor<Tdefs::PlainFloat16> &, const ConcreteTensor<Tdefs::PlainFloat16> &,
                             const Tensor &);
template int softmax_fp_crouton_impl(ConcreteTensor<Tdefs::F16Crouton> &, const ConcreteTensor<Tdefs::F16Crouton> &,
                                     const Tensor &);

} // namespace kxn::ops::softmax

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

// Gives the flat function template the class form that the twin wrapper expects, instantiated once
// for each memory class.
template <typename X> struct Flat {
    static int run(X &o, const X &i, const Tensor &beta) { return kxn::ops::softmax::softmax_fp_impl(o, i, beta); }
};
// The same adapter for the crouton path; the depth choice stays inside softmax_fp_crouton_impl, so
// a single registered class serves shallow and deep tensors alike.
template <typename X> struct Crouton {
    static int run(X &o, const X &i, const Tensor &beta) {
        return kxn::ops::softmax::softmax_fp_crouton_impl(o, i, beta);
    }
};
constexpr unsigned kFlags = 0x400004;
// One class for each layout, its TCM twin included; "Softmax.const" is the flat class under another name.
using FlatOp = kxn::ops::FlaggedTwinImplOp<kFlags, Flat, CT<PlainFloat16>, CT<PlainFloat16_TCM>, Tensor>;
using CroutonOp = kxn::ops::FlaggedTwinImplOp<kFlags, Crouton, CT<F16Crouton>, CT<F16Crouton_TCM>, Tensor>;

constexpr kxn::OpImplDef kFp16SoftmaxOps[] = {
    kxn::op_entry<FlatOp>("v::Softmax", "Softmax@fe*2.t"),
    kxn::op_entry<FlatOp>("v::Softmax", "Softmax@Fe*2.t"),
    kxn::op_entry<CroutonOp>("v::Softmax", "Softmax@Ce*2.t"),
    kxn::op_entry<CroutonOp>("v::Softmax", "Softmax@ce*2.t"),
    kxn::op_entry<FlatOp>("v::Softmax.const", "Softmax.const@fe*2.t"),
};
// Ties the table to its expected length, so an entry lost or added by mistake stops the build.
static_assert(std::size(kFp16SoftmaxOps) == 5);

} // namespace

KXN_OP_FILE("softmax/fp16_softmax", kFp16SoftmaxOps)
