// Half-precision Add and Sub with their clamped forms: the block-wise path over three crouton tensors of
// one block layout (TCM forms bind their kernel when the run list is built), the flat add of two inputs of
// one shape, and the broadcasting tile walk, where every fast path falls back.

#include <cstdint>

#include "eltwise_f16/eltwise_f16.h"
#include "fp16_binary_by_tile.h"
#include "fp16_scale_offset.h"
#include "kxn/executable.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/typical_op_compiler.h"

namespace kxn::fp16bin {

namespace {
// Adds or subtracts half-precision tensors, with optional clamping, by trying a whole-tensor
// kernel first and dropping to the tile walk when the shapes or layouts don't allow it. The block
// path and the compile step put the same question to same_blocks: the first asks on each
// execution, the second once, storing the kernel's arguments in a block that the bound entry then
// receives. The flat path compares dims instead, because it treats its tensors as plain arrays.
// The broadcast word in the last operand matters only to the tile walk. The table at the end ties
// these functions, and the scale-and-offset conversions from the included header, to operator
// names and type signatures.
constexpr const char *kFile = "fp16_add";
} // namespace

// The compiled TCM forms' parameter block: the kernel's argument block, filled by the compile step.
struct AddSubCompiled : f16bin::addsubf16_param {
    // Impl is the operator's ordinary function and serves here only to pick the kernel. The
    // returned pair carries the address of p, so p must stay where it is for as long as the entry
    // may be run.
    template <auto Impl, typename O, typename A, typename B>
    static Executable::ExecType compile(AddSubCompiled &p, O &out, const A &a, const B &b, const Int32T &param);
};

// The block path of one of the four operators, Line its fallback warning's line.
template <typename T, bool Add, bool Relu>
int addsub_no_broadcast(CT<T> &out, const CT<T> &a, const CT<T> &b, const Int32T &param) {
    // One kernel serves both operations and takes the direction as an argument, so Add only
    // selects a constant here, while Relu selects a different kernel.
    const std::uint32_t sign = Add ? f16bin::kSignAdd : f16bin::kSignSub;
    // The kernels take a single block count and pair the tables by index, so block i of each
    // tensor must cover the same elements. Equal counts alone don't give that: valid regions that
    // start at different in-block positions would pair shifted elements, which is why same_blocks
    // compares origins too.
    if (same_blocks(out, a, b)) {
        if constexpr (Relu)
            f16bin::addsub_relu_fp16_crouton(table(out), table(a), table(b), block_count(out), sign);
        else
            f16bin::addsub_fp16_crouton(table(out), table(a), table(b), block_count(out), sign);
        return 0;
    }
    // The message is informational and the fallback still computes the result. Exactly one of the
    // four conditions holds in an instantiation, so each operator reports its own fixed number.
    if (GetLogPriorityLevel() > 0) {
        if constexpr (Add && !Relu)
            nyradsp_log(1, "%s:133:WARNING:fp16_no_broadcast falling back to tile impl!\n", kFile);
        if constexpr (Add && Relu)
            nyradsp_log(1, "%s:141:WARNING:fp16_no_broadcast falling back to tile impl!\n", kFile);
        if constexpr (!Add && !Relu)
            nyradsp_log(1, "%s:149:WARNING:fp16_no_broadcast falling back to tile impl!\n", kFile);
        if constexpr (!Add && Relu)
            nyradsp_log(1, "%s:157:WARNING:fp16_no_broadcast falling back to tile impl!\n", kFile);
    }
    // The tile walk's status is passed on unchanged: 0 when done, 255 when it refuses the shapes.
    // This is also how the clamped operators broadcast, as they have no tile rows of their own in
    // the table below.
    if constexpr (Relu)
        return elementwise_addsub_relu_by_tiles_fp16<CT<T>, CT<T>, CT<T>, Add>(out, a, b, param);
    else
        return elementwise_addsub_by_tiles_fp16<CT<T>, CT<T>, CT<T>, Add>(out, a, b, param);
}

// The four wrappers fix the Add and Relu flags and leave only the tensor type open. Each gives its
// operator a distinct function address, which the compile step compares to tell the operators
// apart.
template <typename T> int fp16_add_no_broadcast(CT<T> &o, const CT<T> &a, const CT<T> &b, const Int32T &p) {
    return addsub_no_broadcast<T, true, false>(o, a, b, p);
}
template <typename T> int fp16_sub_no_broadcast(CT<T> &o, const CT<T> &a, const CT<T> &b, const Int32T &p) {
    return addsub_no_broadcast<T, false, false>(o, a, b, p);
}
template <typename T> int fp16_addrelu_no_broadcast(CT<T> &o, const CT<T> &a, const CT<T> &b, const Int32T &p) {
    return addsub_no_broadcast<T, true, true>(o, a, b, p);
}
template <typename T> int fp16_subrelu_no_broadcast(CT<T> &o, const CT<T> &a, const CT<T> &b, const Int32T &p) {
    return addsub_no_broadcast<T, false, true>(o, a, b, p);
}

// Impl has to be one of the four wrappers over T. Another function of the same signature would
// match neither comparison and would be bound as a plain subtract, so a new operator needs its own
// case here.
template <auto Impl, typename O, typename A, typename B>
Executable::ExecType AddSubCompiled::compile(AddSubCompiled &p, O &out, const A &a, const B &b,
                                             const Int32T & /*param*/) {
    using T = Tdefs::F16Crouton_TCM;
    // Not constexpr: function addresses compare only at run time once the sanitizers instrument them.
    const bool add = Impl == &fp16_add_no_broadcast<T> || Impl == &fp16_addrelu_no_broadcast<T>;
    // The two flags are independent: for fp16_subrelu_no_broadcast, add is false and relu is true,
    // which gives the clamping kernel with the subtract sign.
    const bool relu = Impl == &fp16_addrelu_no_broadcast<T> || Impl == &fp16_subrelu_no_broadcast<T>;
    // Without matching blocks no kernel is bound and p is left unfilled. The test comes first so
    // that the tables are taken only for a layout the kernel can run on.
    if (!same_blocks(out, a, b)) return {nullptr, nullptr};
    // These are the addresses of the tensors' block tables, not copies of their entries. The count
    // comes from out, and same_blocks has just shown that it holds for a and b as well.
    p.out_table = table(out);
    p.a_table = table(a);
    p.b_table = table(b);
    p.n = block_count(out);
    p.sign = add ? f16bin::kSignAdd : f16bin::kSignSub;
    return {relu ? &f16bin::addsub_relu_fp16_crouton_entry : &f16bin::addsub_fp16_crouton_entry, &p};
}

// The flat add: two inputs of one shape, added as arrays; any other pair through the tile walk.
template <typename T> int elementwise_add_flat_impl(CT<T> &out, const CT<T> &a, const CT<T> &b, const Int32T &param) {
    unsigned da[4], db[4], o[4];
    // A tensor that isn't rank 4 answers 1 before anything is logged or written.
    if (!dims4(a, da) || !dims4(b, db) || !dims4(out, o)) return 1;
    unsigned e[4];
    // The extent of the result is the larger dim of each pair: 1x1x1x8 with 1x4x4x8 gives 1x4x4x8.
    // Such a pair isn't of one shape, so it goes on to the tile walk, which recomputes this extent
    // itself.
    for (unsigned i = 0; i < 4; ++i)
        e[i] = da[i] > db[i] ? da[i] : db[i];
    if (GetLogPriorityLevel() > 10)
        nyradsp_log(11, "%s:844:Add (flat) execute... dims=%zdx%zdx%zdx%zd\n", kFile, static_cast<std::ptrdiff_t>(e[0]),
                    static_cast<std::ptrdiff_t>(e[1]), static_cast<std::ptrdiff_t>(e[2]),
                    static_cast<std::ptrdiff_t>(e[3]));
    bool same = true, fits = true;
    // An output that is merely larger doesn't fit, because the same array index would name another
    // element. With inputs of 1x2x2x3 and an output of 1x2x2x4, index 3 is channel 0 of the second
    // pixel in the inputs but channel 3 of the first pixel in the output. The tile walk addresses
    // by coordinates and accepts the larger output.
    for (unsigned i = 0; i < 4; ++i) {
        same = same && da[i] == db[i];
        fits = fits && o[i] == da[i];
    }
    // The array add writes the inputs' count: only an output of their shape takes it.
    if (same && fits) {
        // Here e equals both input shapes, so its product is their element count: 64 for 1x2x4x8.
        // The casts only allow the call to raw_data; the inputs are passed on as pointers to
        // const.
        f16bin::add_fp16_flat(static_cast<std::uint16_t *>(out.raw_data()),
                              static_cast<const std::uint16_t *>(const_cast<CT<T> &>(a).raw_data()),
                              static_cast<const std::uint16_t *>(const_cast<CT<T> &>(b).raw_data()),
                              e[0] * e[1] * e[2] * e[3]);
        return 0;
    }
    // The walk's refusal code 255 becomes 1, so this function answers only 0 or 1, unlike the
    // block path.
    return elementwise_addsub_by_tiles_fp16<CT<T>, CT<T>, CT<T>, true>(out, a, b, param) == 0 ? 0 : 1;
}

} // namespace kxn::fp16bin

namespace {
using namespace Tdefs;
using namespace kxn::fp16bin;

template <auto Fn> using Compiled = kxn::TypicalOpWithCompiler<Fn, AddSubCompiled>;
template <auto Fn, typename T> using Block = kxn::ops::ImplOp<Fn, CT<T>, CT<T>, CT<T>, Int32T>;
template <typename O, typename A, typename B>
using AddTile = TileOp<&elementwise_addsub_by_tiles_fp16<CT<O>, CT<A>, CT<B>, true>, O, A, B>;
template <typename O, typename A, typename B>
using SubTile = TileOp<&elementwise_addsub_by_tiles_fp16<CT<O>, CT<A>, CT<B>, false>, O, A, B>;
template <typename T> using FlatAdd = kxn::ops::ImplOp<&elementwise_add_flat_impl<T>, CT<T>, CT<T>, CT<T>, Int32T>;

namespace c = kxn::fp16conv;
// The scalar operands of Fma, Fam and Fmam have fixed main-memory types, so only the output and
// the data input move to TCM in the .tcm rows.
template <typename O, typename X>
using Fma = kxn::ops::ImplOp<&c::fp16_flat_output_scalar_fma<O, X, PlainFloat16>, CT<O>, CT<X>, CT<PlainFloat16>,
                             CT<PlainFloat16>>;
template <typename O, typename X>
using Fam = kxn::ops::ImplOp<&c::fp16_flat_output_scalar_fam<O, X, PlainFloat16, PlainFloat>, CT<O>, CT<X>,
                             CT<PlainFloat16>, CT<PlainFloat>>;
template <typename O, typename X>
using Fmam = kxn::ops::ImplOp<&c::fp16_flat_output_scalar_fmam<O, X, PlainFloat16, PlainFloat>, CT<O>, CT<X>,
                              CT<PlainFloat16>, CT<PlainFloat>, CT<PlainFloat>>;
template <typename O, typename X>
using DualAdd = kxn::ops::ImplOp<&c::fp16_dual_input_1x1x1xd_add<O, X>, CT<O>, CT<X>, CT<X>>;
// F is the type of the last operand, which the rows below give once as Tensor and once as Int32T.
template <typename O, typename X, typename F>
using Fold = kxn::ops::ImplOp<&c::fp16_flat_input_scalar_fma<O, X, PlainFloat, F>, CT<O>, CT<X>, CT<PlainFloat>,
                              CT<PlainFloat>, TensorShape<4>, TensorShape<4>, TensorShape<4>, F>;

// The part of the second string after @ spells out the operand types in template order and has to
// agree with them: Ce is F16Crouton_TCM, ce is F16Crouton, fi is Int32T, and *3 repeats a code
// three times. The _no_bc and _flat prefixes keep the fast rows distinct from tile rows of the
// same types, such as Add.fp16_no_bc@Ce*3.fi and Add.fp16@Ce*3.fi. Only Add has flat rows; a flat
// Sub is served by the tile rows.
constexpr kxn::OpImplDef kFp16AddOps[] = {
    kxn::op_entry<Compiled<&fp16_add_no_broadcast<F16Crouton_TCM>>>("v::Add.fp16.tcm", "Add.fp16.tcm_no_bc@Ce*3.fi"),
    kxn::op_entry<Compiled<&fp16_add_no_broadcast<F16Crouton_TCM>>>("v::Add.fp16", "Add.fp16_no_bc@Ce*3.fi"),
    kxn::op_entry<Compiled<&fp16_sub_no_broadcast<F16Crouton_TCM>>>("v::Sub.fp16.tcm", "Sub.fp16.tcm_no_bc@Ce*3.fi"),
    kxn::op_entry<Compiled<&fp16_sub_no_broadcast<F16Crouton_TCM>>>("v::Sub.fp16", "Sub.fp16_no_bc@Ce*3.fi"),
    kxn::op_entry<Compiled<&fp16_addrelu_no_broadcast<F16Crouton_TCM>>>("v::Add.fp16.relu",
                                                                        "Add.fp16.relu_no_bc@Ce*3.fi"),
    kxn::op_entry<Compiled<&fp16_subrelu_no_broadcast<F16Crouton_TCM>>>("v::Sub.fp16.relu",
                                                                        "Sub.fp16.relu_no_bc@Ce*3.fi"),
    kxn::op_entry<Block<&fp16_add_no_broadcast<F16Crouton>, F16Crouton>>("v::Add.fp16", "Add.fp16_no_bc@ce*3.fi"),
    kxn::op_entry<Block<&fp16_sub_no_broadcast<F16Crouton>, F16Crouton>>("v::Sub.fp16", "Sub.fp16_no_bc@ce*3.fi"),
    kxn::op_entry<Block<&fp16_addrelu_no_broadcast<F16Crouton>, F16Crouton>>("v::Add.fp16.relu",
                                                                             "Add.fp16.relu_no_bc@ce*3.fi"),
    kxn::op_entry<Block<&fp16_subrelu_no_broadcast<F16Crouton>, F16Crouton>>("v::Sub.fp16.relu",
                                                                             "Sub.fp16.relu_no_bc@ce*3.fi"),
    kxn::op_entry<FlatAdd<PlainFloat16>>("v::Add.fp16", "Add.fp16_flat@fe*3.fi"),
    kxn::op_entry<FlatAdd<PlainFloat16_TCM>>("v::Add.fp16", "Add.fp16_flat@Fe*3.fi"),
    KXN_FP16_TILE_ROWS("v::Add.fp16", "Add.fp16", AddTile),
    KXN_FP16_TILE_ROWS("v::Sub.fp16", "Sub.fp16", SubTile),
    // The scale-and-offset conversions around fp16 convolutions: data tensors of a .tcm form in TCM, its
    // scalars in main memory.
    kxn::op_entry<Fma<PlainFloat, PlainFloat16>>("v::fp16_flat_output_scalar_fma",
                                                 "fp16_flat_output_scalar_fma@ff.fe*3"),
    kxn::op_entry<Fma<PlainFloat_TCM, PlainFloat16_TCM>>("v::fp16_flat_output_scalar_fma.tcm",
                                                         "fp16_flat_output_scalar_fma.tcm@Ff.Fe.fe*2"),
    kxn::op_entry<Fam<PlainFloat, PlainFloat16>>("v::fp16_flat_output_scalar_fam",
                                                 "fp16_flat_output_scalar_fam@ff.fe*2.ff"),
    kxn::op_entry<Fam<PlainFloat_TCM, PlainFloat16_TCM>>("v::fp16_flat_output_scalar_fam.tcm",
                                                         "fp16_flat_output_scalar_fam.tcm@Ff.Fe.fe.ff"),
    kxn::op_entry<Fmam<PlainFloat, PlainFloat16>>("v::fp16_flat_output_scalar_fmam",
                                                  "fp16_flat_output_scalar_fmam@ff.fe*2.ff*2"),
    kxn::op_entry<Fmam<PlainFloat_TCM, PlainFloat16_TCM>>("v::fp16_flat_output_scalar_fmam.tcm",
                                                          "fp16_flat_output_scalar_fmam.tcm@Ff.Fe.fe.ff*2"),
    kxn::op_entry<DualAdd<F16Crouton, PlainFloat>>("v::fp16_dual_input_1x1x1xd_add",
                                                   "fp16_dual_input_1x1x1xd_add@ce.ff*2"),
    kxn::op_entry<DualAdd<F16Crouton_TCM, PlainFloat_TCM>>("v::fp16_dual_input_1x1x1xd_add.tcm",
                                                           "fp16_dual_input_1x1x1xd_add.tcm@Ce.Ff*2"),
    kxn::op_entry<Fold<PlainFloat16, PlainFloat, Tensor>>("v::ConvLayer.fp16.fold_offset_scale",
                                                          "ConvLayer.fp16.fold_offset_scale@fe.ff*3.s4*3.t"),
    kxn::op_entry<Fold<PlainFloat16_TCM, PlainFloat_TCM, Tensor>>(
        "v::ConvLayer.fp16.fold_offset_scale.tcm", "ConvLayer.fp16.fold_offset_scale.tcm@Fe.Ff.ff*2.s4*3.t"),
    kxn::op_entry<Fold<PlainFloat16, PlainFloat, Int32T>>("v::ConvLayer.fp16.fold_offset_scale",
                                                          "ConvLayer.fp16.fold_offset_scale@fe.ff*3.s4*3.fi"),
    kxn::op_entry<Fold<PlainFloat16_TCM, PlainFloat_TCM, Int32T>>(
        "v::ConvLayer.fp16.fold_offset_scale.tcm", "ConvLayer.fp16.fold_offset_scale.tcm@Fe.Ff.ff*2.s4*3.fi"),
};

} // namespace

KXN_OP_FILE("eltwise/fp16_add", kFp16AddOps)
