// fp16 crouton average pooling with padding: the helper that window, stride and phase choose, one batch (or
// one depth chunk) per call, and the reference routine, with its warning, for everything else.

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "accum_partials.h"
#include "avgpool.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "pool/pool.h"
#include "twin_op.h"

namespace kxn::avgpool {

namespace {
// Average pools fp16 crouton tensors along two routes that share the operator table at the end.
// The padded route turns its shape operands into a geometry and a case, picks a path from them,
// then either hands everything to the reference routine or runs one kernel over views of the
// blocks. The partials route starts from float sums made beforehand, scales them by the reciprocal
// of a count and stores them as fp16, 32 channels at a time. Both report through their int result,
// 0 on success.
constexpr const char *kSource = "fp16_avgpool";
}

// Input and output share one tensor type, so both are in main memory or both in TCM. The result is
// 0 after a kernel ran, kBadPoolOperands for operands without a geometry, or whatever the
// reference routine returns.
template <typename T>
int avgpool_fp16_pad_impl(T &out, const T &in, const Sizes &window, const TensorShape<4> &stride,
                          const TensorShape<4> &before_pad, const TensorShape<4> &start_offset, const Sizes &total) {
    const Operands ops = operands_of(out, in, stride, before_pad, start_offset);
    const Sizes &id = ops.in;
    Geometry g;
    // The geometry is worked out from total, not from the dims of in. It has to succeed before
    // anything else runs, because the log line, the case and the layout test all read g.
    if (!geometry(window, ops.stride, total, g)) return kBadPoolOperands;
    const Sizes &bp = ops.before, &st = ops.start;
    NN_LOG(11,
           "%s:911:avgpool pad execute... dims=%zdx%zdx%zdx%zd before_pad=%zdx%zdx%zdx%zd "
           "start_offset=%zdx%zdx%zdx%zd total_input_size=%zdx%zdx%zdx%zd out=%zdx%zdx%zdx%zd\n",
           kSource, ssize_t(id[0]), ssize_t(id[1]), ssize_t(id[2]), ssize_t(id[3]), ssize_t(bp[0]), ssize_t(bp[1]),
           ssize_t(bp[2]), ssize_t(bp[3]), ssize_t(st[0]), ssize_t(st[1]), ssize_t(st[2]), ssize_t(st[3]),
           ssize_t(total[0]), ssize_t(total[1]), ssize_t(total[2]), ssize_t(total[3]), ssize_t(g.out[0]),
           ssize_t(g.out[1]), ssize_t(g.out[2]), ssize_t(g.out[3]));
    kxn::avgpool_case c = case_of(g, ops);
    // case_of does not get total, so the layout answer is added here, and it must be in the case
    // before the chooser is called with it.
    c.layout_fits = layout_fits(out, in, g, ops, total);
    const kxn::avgpool_choice ch = kxn::avgpool_choose_f16(c);
    if (ch.path == kxn::avgpool_path::reference) {
        NN_LOG(1,
               "%s:1004:WARNING:Avgpool pad execute reference code! in = %zdx%zdx%zdx%zd window = %zdx%zd stride = "
               "%zdx%zd\n",
               kSource, ssize_t(id[0]), ssize_t(id[1]), ssize_t(id[2]), ssize_t(id[3]), ssize_t(window[1]),
               ssize_t(window[2]), ssize_t(ops.stride[1]), ssize_t(ops.stride[2]));
        // The reference routine takes the operands as they came in, not the views, so this return
        // has to stay ahead of views_of.
        return avgpool_pad_ref_base<T>(out, in, window, stride, before_pad, start_offset, total);
    }
    // Only the 3x3 stride 1 helper takes this phase.
    const std::uint32_t p = static_cast<std::uint32_t>(c.row_phase());
    const std::uint32_t wh = std::uint32_t(c.wh), ww = std::uint32_t(c.ww);
    const std::uint32_t sh = std::uint32_t(c.sh), sw = std::uint32_t(c.sw);
    const Views v = views_of(out, in, c, ops, total);
    // The path is settled before the walk, so every view of one call goes to the same kernel. The
    // flag is true for the 3x3 stride 1 path alone.
    for_each_call(v, ch.path == kxn::avgpool_path::f16_3x3_s1,
                  [&](const kxn::crouton_desc &o, const kxn::crouton_desc &i) {
                      switch (ch.path) {
                      case kxn::avgpool_path::f16_3x3_s1:
                          avgpool_fp16_3x3_stride1_same(&o, &i, p);
                          break;
                      case kxn::avgpool_path::f16_global:
                          avgpool_fp16_global(&o, &i, wh, ww);
                          break;
                      case kxn::avgpool_path::f16_3x3_s2:
                          avgpool_fp16_3x3_stride2(&o, &i);
                          break;
                      case kxn::avgpool_path::f16_2x2_s2:
                          avgpool_fp16_2x2_stride2(&o, &i);
                          break;
                      case kxn::avgpool_path::f16_1x1_s2:
                          avgpool_fp16_1x1_stride2(&o, &i, 8);
                          break;
                      case kxn::avgpool_path::f16_stride8:
                          // This helper and the general one also take the whole output tensor
                          // beside the view. The strides are passed as the constant 8 here, while
                          // the general helper gets sh and sw from the case.
                          avgpool_fp16_stride8(&out, &o, &i, wh, ww, 8, 8);
                          break;
                      case kxn::avgpool_path::f16_general:
                          avgpool_fp16_general(&out, &o, &i, wh, ww, sh, sw);
                          break;
                      default:
                          break;
                      }
                  });
    return 0;
}

// The template's body lives in this source file, so other sources can link only against the types
// instantiated here: main memory and TCM croutons.
template int avgpool_fp16_pad_impl(ConcreteTensor<Tdefs::F16Crouton> &, const ConcreteTensor<Tdefs::F16Crouton> &,
                                   const Sizes &, const TensorShape<4> &, const TensorShape<4> &,
                                   const TensorShape<4> &, const Sizes &);
template int avgpool_fp16_pad_impl(ConcreteTensor<Tdefs::F16Crouton_TCM> &,
                                   const ConcreteTensor<Tdefs::F16Crouton_TCM> &, const Sizes &, const TensorShape<4> &,
                                   const TensorShape<4> &, const TensorShape<4> &, const Sizes &);

} // namespace kxn::avgpool

namespace {

using Shape = TensorShape<4>;
template <typename T> using CT = ConcreteTensor<T>;
using FScalar = TensorSclrDT<DType::Float32>;
using IScalar = TensorSclrDT<DType::Int32>;

// Only row n = 0 of the partials is read; a count of 0 writes +0 rather than the sums times infinity.
template <typename Out, typename P>
int avgpool_reduce_fp(Out &out, const P &partials, const FScalar & /*scale*/, const IScalar & /*zero_point*/,
                      const IScalar &count) {
    using namespace kxn::avgpool;
    const unsigned B = out.dim(0), D = out.dim(3);
    // The partials may be larger than the output, and the surplus is ignored. Empty height or
    // width is refused only when there is a batch to write, so an output with no batches passes
    // and returns 0.
    if (partials.rank() != 4 || partials.dim(0) < B || partials.dim(3) < D || (B != 0 && partials.dim(1) == 0) ||
        (B != 0 && partials.dim(2) == 0)) {
        NN_LOG_ERROR("%s:931::ERROR:AccumPartials: partial sums do not cover the output\n", kAccumFile);
        return kAccumRefused;
    }
    const float recip = count.value == 0 ? 0.0f : 1.0f / static_cast<float>(count.value);
    const auto *p = static_cast<const float *>(const_cast<P &>(partials).raw_data());
    // The step between batches uses the partials' own dims, which may exceed the output's. With
    // partials of 2x1x4x64 it is 256, so batch 1 at depth 32 reads from float 288, which is row 0,
    // column 0 of that batch.
    const std::uint64_t batch = std::uint64_t{partials.dim(1)} * partials.dim(2) * partials.dim(3);
    for (unsigned b = 0; b < B; ++b)
        for (unsigned d0 = 0; d0 < D; d0 += 32) {
            // The slot and its column belong together: accum_slot is called with this variable
            // before the store uses it.
            std::uint32_t column = 0;
            void *slot = accum_slot(out, b, d0, column);
            // No lane is read for a count of 0: every lane +0.
            const std::uint32_t lanes = count.value == 0 ? 0u : std::min(32u, D - d0);
            // The last block may be partial: for D = 40 the lanes are 32 at d0 = 0 and 8 at d0 =
            // 32, so no sum past the output's depth is read.
            avgpool_accum_partials_f16(static_cast<std::uint16_t *>(slot), p + b * batch + d0, lanes, recip, column);
        }
    return 0;
}

// Output and partials types are separate parameters, so a TCM output can take its sums from either
// memory.
template <typename Out, typename P>
using AccumOp = kxn::ops::ImplOp<&avgpool_reduce_fp<CT<Out>, CT<P>>, CT<Out>, CT<P>, FScalar, IScalar, IScalar>;

template <typename T> struct Vector {
    static int run(T &o, const T &i, const Shape &w, const Shape &s, const Shape &b, const Shape &st, const Shape &t) {
        using namespace kxn::avgpool;
        // Window and total become Sizes here, while stride, padding and start offset stay shapes
        // until operands_of reads them.
        return avgpool_fp16_pad_impl<T>(o, i, sizes_of(w), s, b, st, sizes_of(t));
    }
};
using F16Op =
    kxn::ops::TwinImplOp<Vector, CT<Tdefs::F16Crouton>, CT<Tdefs::F16Crouton_TCM>, Shape, Shape, Shape, Shape, Shape>;

// The two accumulate entries with a TCM output share a name and differ only in where the partials
// live, which their signature strings tell apart.
constexpr kxn::OpImplDef kFp16AvgPoolOps[] = {
    kxn::op_entry<F16Op>("v::AvgPool_with_pad", "AvgPool_with_pad@ce*2.s4*5"),
    kxn::op_entry<F16Op>("v::AvgPool_with_pad.tcm", "AvgPool_with_pad.tcm@Ce*2.s4*5"),
    kxn::op_entry<AccumOp<Tdefs::F16Crouton, Tdefs::PlainFloat>>("v::AvgPool.AccumPartials",
                                                                 "AvgPool.AccumPartials@ce.ff.nf.ni*2"),
    kxn::op_entry<AccumOp<Tdefs::F16Crouton_TCM, Tdefs::PlainFloat>>("v::AvgPool.AccumPartials.tcm",
                                                                     "AvgPool.AccumPartials.tcm@Ce.ff.nf.ni*2"),
    kxn::op_entry<AccumOp<Tdefs::F16Crouton_TCM, Tdefs::PlainFloat_TCM>>("v::AvgPool.AccumPartials.tcm",
                                                                         "AvgPool.AccumPartials.tcm@Ce.Ff.nf.ni*2"),
};
// Adding or removing an entry stops the build until this count is changed with it.
static_assert(std::size(kFp16AvgPoolOps) == 5);

} // namespace

KXN_OP_FILE("pool/fp16_avgpool", kFp16AvgPoolOps)
