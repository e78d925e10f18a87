// Nearest-neighbour resize slices: each operator produces one output slice from one input tensor, the
// coordinate mapping of each resized axis given by an axis descriptor. The general reference reads and
// writes real values through the tensors' element interfaces; the 8- and 16-bit forms copy codes by tiles
// (flat or crouton, main memory or TCM) and requantize the finished slice in place when the output's
// quantization differs, so that the codes equal the reference's wherever it would take over; TCM crouton
// tensors upsampled by exactly 2, 4 or 8 go block by block through the shuffle kernels.
//
// Descriptors come from the serialized graph: what the tiled bodies' working storage cannot hold (more
// than 8 output rows or 32 columns, a window wider than the body reads) goes to the reference, and no index
// lands outside the input or past the output's dims.

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "common/requant.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/interface.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "resize/resize.h"
#include "resize_axis.h"
#include "resize_near.h"
#include "resize_tiles.h"
#include "twin_op.h"

namespace kxn::resize_near {

namespace {

// Prefix of the log lines here. The numbers that follow it in the format strings, or come from
// line_slow, are plain literals and do not track the lines of this source.
constexpr const char *kFile = "resizenear_opt";

// The %llX log fields need an unsigned argument; a negative step or start prints as its two's
// complement, so -1 shows as FFFFFFFFFFFFFFFF.
unsigned long long bits64(std::int64_t v) {
    return static_cast<unsigned long long>(v);
}

// The reference's index of a running coordinate (already biased by 2^-25) over n entries: the integer part,
// clamped to [0, n - 1] on every axis.
long index_of(std::int64_t c, unsigned n) {
    return long(kxn::resize_near_index(c, n));
}

// The batch count is the output tensor's own first dim, not ab.count, and has to be taken before
// set_dims. A tensor of rank 0 has no dim to ask for and counts as one batch.
unsigned batch_count(const Tensor &out) {
    return out.rank() == 0 ? 1u : out.dim(0);
}

} // namespace

// Walks every output element and looks up its source index per axis. With copy_codes false each
// element goes through its real value, which converts between differing quantizations; with it
// true the stored bytes are copied unchanged, which is right only if both sides give a code the
// same meaning. tiled passes !q.on for that reason.
int general(Tensor &out, const Tensor &in, const kxn::ops::ResizeAxis &ab, const kxn::ops::ResizeAxis &ah,
            const kxn::ops::ResizeAxis &aw, bool copy_codes) {
    unsigned id[4];
    kxn::ops::resize_dims4(in, id);
    NN_LOG(11, "%s:38:resize_near_general execute... dims=%zdx%zdx%zdx%zd\n", kFile, ssize_t(id[0]), ssize_t(id[1]),
           ssize_t(id[2]), ssize_t(id[3]));
    NN_LOG(11, "%s:39:in=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
    NN_LOG(11, "%s:42:input b,h,w,d : %zu,%zu,%zu,%zu\n", kFile, std::size_t(id[0]), std::size_t(id[1]),
           std::size_t(id[2]), std::size_t(id[3]));
    const unsigned bo = batch_count(out);
    NN_LOG(11,
           "%s:54:output b,h,w: %u,%d,%d ; bscale = 0x%llX @ 0x%llX, hscale = 0x%llX @ 0x%llX, wscale = 0x%llX @ "
           "0x%llX\n",
           kFile, bo, int(ah.count), int(aw.count), bits64(ab.step), bits64(ab.start), bits64(ah.step),
           bits64(ah.start), bits64(aw.step), bits64(aw.start));
    // Depth is never resized: the output takes the input's channel count, and channel d is read
    // from channel d.
    const unsigned want[4] = {bo, ah.count, aw.count, id[3]};
    out.set_dims(want);
    if (bo == 0) return 0;
    // A shape the output keeps fixed bounds the writes; an input without elements gives nothing to copy.
    unsigned od[4];
    // The dims are read back after set_dims, as the tensor may not have taken all that was asked.
    // If 8 rows were wanted and the output reports 6, the walk stops after 6.
    kxn::ops::resize_dims4(out, od);
    const unsigned n[4] = {std::min(want[0], od[0]), std::min(want[1], od[1]), std::min(want[2], od[2]),
                           std::min(want[3], od[3])};
    // index_of clamps to [0, n - 1], which needs at least one entry on each mapped axis. Zero
    // depth needs no test, since the channel loop then runs zero times. The output's dims have
    // already been set at this point.
    if (id[0] == 0 || id[1] == 0 || id[2] == 0) return 0;
    const unsigned bytes = kxn::dtype_element_size(in.get_dtype_intfc().dtype);
    // Codes are copied only between tensors of one element size.
    copy_codes = copy_codes && bytes == kxn::dtype_element_size(out.get_dtype_intfc().dtype);
    // One coordinate scratch serves both directions: resize_read is an argument of resize_write,
    // so the read is complete before the write starts using c.
    kxn::ops::Coords c{};
    // Coordinates carry 32 fraction bits, so 128 is the 2^-25 bias. It makes up for steps that
    // were rounded down: with a step of 0x55555555 (one third) the fourth coordinate is
    // 0xFFFFFFFF, whose integer part is 0; with 128 added it passes 2^32 and gives 1. The bias
    // goes in once, at the start, and is not repeated per step.
    std::int64_t cb = kxn::resize_coord_add(ab.start, 128);
    for (unsigned ob = 0; ob < n[0]; ++ob, cb = kxn::resize_coord_add(cb, ab.step)) {
        // Equal batch counts map one to one and ignore the batch start and step. Otherwise the
        // coordinate picks the batch; an input with a single batch feeds every output batch,
        // because the clamp leaves only index 0.
        const long ib = id[0] == bo ? long(ob) : index_of(cb, id[0]);
        // The row coordinate restarts for each batch, and the column coordinate for each row, so
        // nothing accumulates from one pass into the next.
        std::int64_t ch = kxn::resize_coord_add(ah.start, 128);
        for (unsigned oh = 0; oh < n[1]; ++oh, ch = kxn::resize_coord_add(ch, ah.step)) {
            const long ih = index_of(ch, id[1]);
            std::int64_t cw = kxn::resize_coord_add(aw.start, 128);
            for (unsigned ow = 0; ow < n[2]; ++ow, cw = kxn::resize_coord_add(cw, aw.step)) {
                const long iw = index_of(cw, id[2]);
                for (unsigned d = 0; d < n[3]; ++d) {
                    if (!copy_codes) {
                        kxn::ops::resize_write(out, c, ob, oh, ow, d, kxn::ops::resize_read(in, c, ib, ih, iw, d));
                        continue;
                    }
                    // element_addr takes an interface slot, but only the addresses matter here: ir
                    // is reused by the second call and never read.
                    InterfaceRef ir;
                    const long src[4] = {long(ib), ih, iw, long(d)}, dst[4] = {long(ob), long(oh), long(ow), long(d)};
                    const void *from = in.element_addr(4, src, &ir);
                    std::memcpy(out.element_addr(4, dst, &ir), from, bytes);
                }
            }
        }
    }
    return 0;
}

// Checks whether the block kernels can take the slice, fills their argument record and runs the
// one for the element width. Each refusal ends in general with !q.on, so the fallback converts
// through real values exactly when the kernel would have been told to requantize.
int tiled(unsigned bytes, Tensor &out, const Tensor &in, const kxn::ops::ResizeAxis &ab, const kxn::ops::ResizeAxis &ah,
          const kxn::ops::ResizeAxis &aw, Requant q) {
    const unsigned limit = bytes == 1 ? kxn::kResizeMaxInColsU8 : kxn::kResizeMaxInColsU16;
    const int line_slow = bytes == 1 ? 450 : 407;
    const char *slow = bytes == 1 ? "" : "resize_near_slice_ref_util: ";
    // This first test uses the extent stated by the descriptor. The window is computed again
    // further down from start, step, count and input width, so the kernel's limit does not rest on
    // the stated number alone.
    if (aw.extent > limit) {
        NN_LOG(11, "%s:%d:%suse slow implementation, since w_in_needed = %d\n\n", kFile, line_slow, slow,
               int(aw.extent));
        return general(out, in, ab, ah, aw, !q.on);
    }
    unsigned id[4];
    kxn::ops::resize_dims4(in, id);
    const unsigned bo = batch_count(out);
    const char *tag = bytes == 1 ? "qu8" : "16b";
    NN_LOG(11, "%s:%d:%s resize_near_slice: execute... input dims=%zdx%zdx%zdx%zd out_dims=%ux%ux%ux%zd\n", kFile,
           bytes == 1 ? 462 : 424, tag, ssize_t(id[0]), ssize_t(id[1]), ssize_t(id[2]), ssize_t(id[3]), bo, ah.count,
           aw.count, ssize_t(id[3]));
    NN_LOG(11,
           "%s:%d:%s resize_near_slice: output b,h,w: %u,%d,%d ; bscale = 0x%llX @offset 0x%llX, hscale = 0x%llX "
           "@offset 0x%llX, wscale = 0x%llX @offset 0x%llX\n",
           kFile, bytes == 1 ? 467 : 429, tag, bo, int(ah.count), int(aw.count), bits64(ab.step), bits64(ab.start),
           bits64(ah.step), bits64(ah.start), bits64(aw.step), bits64(aw.start));
    // The working storage holds one block row of at most 32 columns.
    if (ah.count > kxn::kResizeMaxRows || aw.count > kxn::kResizeMaxCols) {
        NN_LOG(11, "%s:%d:%suse slow implementation, since the slice is %ux%u\n", kFile, line_slow, slow, ah.count,
               aw.count);
        return general(out, in, ab, ah, aw, !q.on);
    }
    // The window the columns read; one wider than the body holds is the reference's.
    const std::int64_t needed = kxn::resize_columns_needed(aw.start, aw.step, aw.count, id[2]);
    // Compared in 64 bits, before the value is narrowed for a.in_cols; a large window must be
    // turned away here rather than be cut down to a small one by the cast.
    if (needed > std::int64_t(limit)) {
        NN_LOG(11, "%s:%d:%suse slow implementation, since w_in_needed = %d\n\n", kFile, line_slow, slow, int(needed));
        return general(out, in, ab, ah, aw, !q.on);
    }
    // Dims are set only once the slice has passed the size tests, as general sets them itself on
    // the earlier exits.
    const unsigned want[4] = {bo, ah.count, aw.count, id[3]};
    out.set_dims(want);
    unsigned od[4];
    kxn::ops::resize_dims4(out, od);
    // An output that kept a smaller shape takes only what fits, through the reference.
    if (od[0] < want[0] || od[1] < want[1] || od[2] < want[2] || od[3] < want[3])
        return general(out, in, ab, ah, aw, !q.on);
    // An empty tensor leaves nothing to copy, but the output has already been given its new dims.
    if (bo == 0 || id[0] == 0 || id[1] == 0 || id[2] == 0 || id[3] == 0) return 0;
    // One adapter stands for both tensors, which is why in and out below point to the same object.
    // It lives on this stack frame, so the pointers hold only for the kernel call.
    const kxn::ops::TensorResizeTiles tiles(in, out);
    kxn::ResizeNearArgs a;
    a.in = &tiles;
    a.out = &tiles;
    a.in_b = id[0];
    a.in_h = id[1];
    a.in_w = id[2];
    a.depth = id[3];
    a.out_b = bo;
    a.out_h = ah.count;
    a.out_w = aw.count;
    // The starts are passed as the descriptors give them, without the 128 that general adds for
    // its own walk.
    a.b_start = ab.start;
    a.b_step = ab.step;
    a.h_start = ah.start;
    a.h_step = ah.step;
    a.w_start = aw.start;
    a.w_step = aw.step;
    a.in_cols = static_cast<unsigned>(needed);
    a.requantize = q.on;
    a.scale_word = q.scale;
    a.offset_word = q.offset;
    // Tracing follows the same threshold as the level 11 messages above.
    a.trace = GetLogPriorityLevel() > 10;
    // Any width other than 1 takes the 16-bit kernel; the callers below instantiate only widths 1
    // and 2.
    if (bytes == 1)
        kxn::resize_near_slice_u8(&a);
    else
        kxn::resize_near_slice_u16(&a);
    return 0;
}

// Turns descriptor tensors into axes. A null bd stands for an operator without a batch descriptor,
// which uses the built-in kBatchWords.
bool axes_of(const Tensor *bd, const Tensor &hd, const Tensor &wd, kxn::ops::ResizeAxis &ab, kxn::ops::ResizeAxis &ah,
             kxn::ops::ResizeAxis &aw) {
    const std::int32_t *b = bd == nullptr ? kBatchWords : kxn::ops::resize_descriptor_words(*bd);
    const std::int32_t *h = kxn::ops::resize_descriptor_words(hd), *w = kxn::ops::resize_descriptor_words(wd);
    // All three are checked before any axis is assigned, so on false the caller's axes are
    // untouched and it must return without using them.
    if (b == nullptr || h == nullptr || w == nullptr) {
        NN_LOG_ERROR("%s:60::ERROR:resize axis descriptor holds fewer than 7 words\n", kFile);
        return false;
    }
    ab = kxn::ops::resize_axis_of(b);
    ah = kxn::ops::resize_axis_of(h);
    aw = kxn::ops::resize_axis_of(w);
    return true;
}

} // namespace kxn::resize_near

namespace {

namespace rn = kxn::resize_near;
using kxn::ops::ResizeAxis;
template <typename T> using CT = ConcreteTensor<T>;
using Descriptor = CT<Tdefs::Int32>;

// Leaves copy_codes at its declared default, as this form works on tensors of any class and has no
// requantize words.
int resize_near_slice_ref(Tensor &out, const Tensor &in, const Descriptor &hd, const Descriptor &wd) {
    ResizeAxis ab, ah, aw;
    if (!rn::axes_of(nullptr, hd, wd, ab, ah, aw)) return kxn::ops::kUnsupported;
    return rn::general(out, in, ab, ah, aw);
}
// The additional operand is the batch axis descriptor; the tensors are still walked over four
// dims.
int resize_near_slice_5d_ref(Tensor &out, const Tensor &in, const Descriptor &bd, const Descriptor &hd,
                             const Descriptor &wd) {
    ResizeAxis ab, ah, aw;
    if (!rn::axes_of(&bd, hd, wd, ab, ah, aw)) return kxn::ops::kUnsupported;
    return rn::general(out, in, ab, ah, aw);
}

// Requantize words from the two interfaces; codes stay as they are inside the band of their width.
template <typename T> rn::Requant interface_requant(const T &out, const T &in, bool sixteen) {
    // Output code steps per input code step. With an input scale of 0.5 and an output scale of
    // 0.25 the reciprocal is 4 and r is 2, so with both offsets 0 code 10 becomes 20.
    const float r = in.interface_scale() * out.interface_scale_recip();
    const int io = in.interface_offset(), oo = out.interface_offset();
    // The words are computed even when requantizing is skipped; the flag in the returned record
    // decides whether they count.
    const kxn::RequantWords w = kxn::make_requant_words(in.interface_scale(), io, out.interface_scale_recip(), oo);
    return {!kxn::requant_should_skip(r, io, oo, sixteen), w.scale, w.offset};
}

// E is the element size in bytes. The nesting fixes it first and leaves Plain and Batched as
// templates over the tensor type alone, the form Twin and Twin5d expect.
template <unsigned E> struct Slice {
    template <typename T> struct Plain {
        static int run(T &out, const T &in, const Descriptor &hd, const Descriptor &wd) {
            ResizeAxis ab, ah, aw;
            if (!rn::axes_of(nullptr, hd, wd, ab, ah, aw)) return kxn::ops::kUnsupported;
            return rn::tiled(E, out, in, ab, ah, aw, interface_requant(out, in, E == 2));
        }
    };
    template <typename T> struct Batched {
        static int run(T &out, const T &in, const Descriptor &bd, const Descriptor &hd, const Descriptor &wd) {
            ResizeAxis ab, ah, aw;
            if (!rn::axes_of(&bd, hd, wd, ab, ah, aw)) return kxn::ops::kUnsupported;
            return rn::tiled(E, out, in, ab, ah, aw, interface_requant(out, in, E == 2));
        }
    };
};

// The fixed-ratio upsampling of TCM crouton tensors by block kernels.
template <unsigned E, typename T>
int resize_near_slice_special(T &out, const T &in, const Descriptor &hd, const Descriptor &wd) {
    // The descriptors are handed on unopened, without axes_of, while the requantize words are
    // formed as for the tiled slices.
    return rn::special<E>(kxn::resize_near::kFile, out, in, hd, wd, interface_requant(out, in, E == 2));
}

using namespace Tdefs;
template <unsigned E, typename T>
using SpecialOp = kxn::ops::ImplOp<&resize_near_slice_special<E, CT<T>>, CT<T>, CT<T>, Descriptor, Descriptor>;
using RefOp = kxn::ops::ImplOp<&resize_near_slice_ref, Tensor, Tensor, Descriptor, Descriptor>;
using Ref5dOp = kxn::ops::ImplOp<&resize_near_slice_5d_ref, Tensor, Tensor, Descriptor, Descriptor, Descriptor>;
template <template <typename> class Impl, typename Main, typename Tcm>
using Twin = kxn::ops::TwinImplOp<Impl, CT<Main>, CT<Tcm>, Descriptor, Descriptor>;
template <template <typename> class Impl, typename Main, typename Tcm>
using Twin5d = kxn::ops::TwinImplOp<Impl, CT<Main>, CT<Tcm>, Descriptor, Descriptor, Descriptor>;

// Entries share these names and differ in the signature after the @. In the table, lowercase f and
// c go with main-memory flat and crouton types, uppercase with TCM; B goes with 8-bit and H with
// 16-bit codes, t with the general reference. The last number is the count of descriptors, 2 or 3.
constexpr const char *kSlice = "v::ResizeNear_slice";
constexpr const char *kSliceTcm = "v::ResizeNear_slice.tcm";
constexpr const char *kSlice5d = "v::ResizeNear_slice.5D";
constexpr const char *kSliceTcm5d = "v::ResizeNear_slice.tcm.5D";

// TCM twins run their main-memory type's class, which takes either memory class.
constexpr kxn::OpImplDef kResizeNearOps[] = {
    kxn::op_entry<RefOp>(kSlice, "ResizeNear_slice@t*2.fi*2"),
    kxn::op_entry<Ref5dOp>(kSlice5d, "ResizeNear_slice.5D@t*2.fi*3"),
    kxn::op_entry<Twin<Slice<1>::Plain, QuantUint8, QuantUint8_TCM>>(kSlice, "ResizeNear_slice@fB*2.fi*2"),
    kxn::op_entry<Twin<Slice<1>::Plain, QuantUint8, QuantUint8_TCM>>(kSliceTcm, "ResizeNear_slice.tcm@FB*2.fi*2"),
    kxn::op_entry<Twin<Slice<1>::Plain, QUint8Crouton, QUint8Crouton_TCM>>(kSlice, "ResizeNear_slice@cB*2.fi*2"),
    kxn::op_entry<Twin<Slice<1>::Plain, QUint8Crouton, QUint8Crouton_TCM>>(kSliceTcm, "ResizeNear_slice.tcm@CB*2.fi*2"),
    kxn::op_entry<Twin<Slice<2>::Plain, QuantUint16, QuantUint16_TCM>>(kSlice, "ResizeNear_slice@fH*2.fi*2"),
    kxn::op_entry<Twin<Slice<2>::Plain, QuantUint16, QuantUint16_TCM>>(kSliceTcm, "ResizeNear_slice.tcm@FH*2.fi*2"),
    kxn::op_entry<Twin<Slice<2>::Plain, QUint16Crouton, QUint16Crouton_TCM>>(kSlice, "ResizeNear_slice@cH*2.fi*2"),
    kxn::op_entry<Twin<Slice<2>::Plain, QUint16Crouton, QUint16Crouton_TCM>>(kSliceTcm,
                                                                             "ResizeNear_slice.tcm@CH*2.fi*2"),
    kxn::op_entry<Twin5d<Slice<1>::Batched, QuantUint8, QuantUint8_TCM>>(kSlice5d, "ResizeNear_slice.5D@fB*2.fi*3"),
    kxn::op_entry<Twin5d<Slice<1>::Batched, QuantUint8, QuantUint8_TCM>>(kSliceTcm5d,
                                                                         "ResizeNear_slice.tcm.5D@FB*2.fi*3"),
    kxn::op_entry<Twin5d<Slice<1>::Batched, QUint8Crouton, QUint8Crouton_TCM>>(kSlice5d,
                                                                               "ResizeNear_slice.5D@cB*2.fi*3"),
    kxn::op_entry<Twin5d<Slice<1>::Batched, QUint8Crouton, QUint8Crouton_TCM>>(kSliceTcm5d,
                                                                               "ResizeNear_slice.tcm.5D@CB*2.fi*3"),
    kxn::op_entry<Twin5d<Slice<2>::Batched, QuantUint16, QuantUint16_TCM>>(kSlice5d, "ResizeNear_slice.5D@fH*2.fi*3"),
    kxn::op_entry<Twin5d<Slice<2>::Batched, QuantUint16, QuantUint16_TCM>>(kSliceTcm5d,
                                                                           "ResizeNear_slice.tcm.5D@FH*2.fi*3"),
    kxn::op_entry<Twin5d<Slice<2>::Batched, QUint16Crouton, QUint16Crouton_TCM>>(kSlice5d,
                                                                                 "ResizeNear_slice.5D@cH*2.fi*3"),
    kxn::op_entry<Twin5d<Slice<2>::Batched, QUint16Crouton, QUint16Crouton_TCM>>(kSliceTcm5d,
                                                                                 "ResizeNear_slice.tcm.5D@CH*2.fi*3"),
    kxn::op_entry<SpecialOp<1, QUint8Crouton_TCM>>(kSliceTcm, "ResizeNear_slice.tcm_special@CB*2.fi*2"),
    kxn::op_entry<SpecialOp<2, QUint16Crouton_TCM>>(kSliceTcm, "ResizeNear_slice.tcm_special@CH*2.fi*2"),
};
// Two references, eight plain and eight batched tiled forms (two widths, two layouts, two
// memories), and two fixed-ratio forms. Adding or dropping an entry must change this number too.
static_assert(std::size(kResizeNearOps) == 20);

} // namespace

// The table has internal linkage, so this macro is the only place where it is handed on from here.
KXN_OP_FILE("resize/resizenear_opt", kResizeNearOps)
