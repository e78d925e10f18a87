// Slices by shape operands: the start position from a "s5"/"s4" operand's dims, the extent from the
// output (or from a "s4" size operand). Element codes are copied unchanged.
//
// - Slice_reduce_batch: one batch of a rank-5 tensor as a rank-4 tensor. The int32 form takes the exact
//   sub-box element by element (and says so); the other forms copy one run from the start of the batch.
// - Slice_any_axis_reduce_batch: one run from any start element.
// - Slice_contig.tcm: one run per output batch, each one input batch further; its "_dyn" form clamps the
//   output's dims to what the input holds after the start.
//
// Start and size come with the graph and nothing else bounds them: a run or box that would read outside
// the input, or write outside the output, is refused with status 2 and an error line before any copy.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/tensor_info.h"
#include "kxn/tensor_types.h"
#include "slice/slice.h"

namespace {

using namespace Tdefs;

constexpr const char *kFile = "slice";
constexpr int kOutside = 2;

template <typename T> using LT = LayoutTensor<typename T::layout>;
using Start5 = TensorShape<5>;
using Shape4 = TensorShape<4>;

using u64 = std::uint64_t;
// The unsigned code type of an element size.
template <unsigned N>
using code_of = std::conditional_t<N == 1, std::uint8_t, std::conditional_t<N == 2, std::uint16_t, std::uint32_t>>;

template <typename L> unsigned char *bytes(const L &t) {
    return static_cast<unsigned char *>(const_cast<L &>(t).raw_data());
}

int refuse(const char *what, u64 from, u64 count, u64 limit) {
    NN_LOG_ERROR("%s:140::ERROR:slice %s: %llu elements from element %llu, the tensor holds %llu\n", kFile, what,
                 static_cast<unsigned long long>(count), static_cast<unsigned long long>(from),
                 static_cast<unsigned long long>(limit));
    return kOutside;
}

// The three debug lines of the reduce-batch forms, at the given line numbers.
void log_reduce_batch(unsigned line, const Tensor &in, const Start5 &start, const std::array<unsigned, 4> &e) {
    if (GetLogPriorityLevel() <= 10) return;
    auto z = [](unsigned v) { return static_cast<std::size_t>(v); };
    nyradsp_log(11, "%s:%u:input shape %zdx%zdx%zdx%zdx%zd\n", kFile, line, z(in.dim(0)), z(in.dim(1)), z(in.dim(2)),
                z(in.dim(3)), z(in.dim(4)));
    nyradsp_log(11, "%s:%u:start shape %zdx%zdx%zdx%zdx%zd\n", kFile, line + 1, z(start.dim(0)), z(start.dim(1)),
                z(start.dim(2)), z(start.dim(3)), z(start.dim(4)));
    nyradsp_log(11, "%s:%u:output size shape %zdx%zdx%zdx%zd\n", kFile, line + 2, z(e[0]), z(e[1]), z(e[2]), z(e[3]));
}

// Elements of a tensor at its current dims.
u64 current_elements(const Tensor &t) {
    u64 n = 1;
    for (unsigned v : t.get_dims())
        n *= v;
    return n;
}

// One run of count elements from element `from` of in to the start of out, both bounds checked.
template <typename I, typename O> int copy_run(O &out, const I &in, u64 from, u64 count) {
    if (count == 0) return 0;
    const u64 have = current_elements(in);
    if (from > have || count > have - from) return refuse("reads past the input", from, count, have);
    if (count > out.total_storage_elements())
        return refuse("writes past the output", 0, count, out.total_storage_elements());
    kxn::slice::slice_batch_runs(bytes(out), bytes(in) + from * I::element_size, 1, count * I::element_size, 0);
    return 0;
}

// The flat offset of the start element, saturated (so that the checks refuse it) where it would overflow.
template <unsigned N> u64 flat_offset(const unsigned *d, const TensorShape<N> &start) {
    u64 at = start.dim(0);
    for (unsigned k = 1; k < N; ++k)
        if (__builtin_mul_overflow(at, u64{d[k]}, &at) || __builtin_add_overflow(at, u64{start.dim(k)}, &at))
            return UINT64_MAX;
    return at;
}
template <typename L> u64 start_offset(const L &in, const Shape4 &start) {
    return flat_offset(in.dims(), start);
}

// B runs of R elements, run b from input element src + b x (one input batch) to output element b x R,
// every run checked against the input's current elements and the output's storage first.
template <typename L> int copy_batches(L &out, const L &in, u64 src, u64 B, u64 R) {
    if (B == 0 || R == 0) return 0;
    const unsigned *d = in.dims();
    const u64 pitch = u64{d[1]} * d[2] * d[3], have = current_elements(in);
    if (src > have) return refuse("reads past the input", src, R, have);
    const u64 last = src + (B - 1) * pitch; // below 2^64: each factor is below 2^32
    if (last > have || R > have - last) return refuse("reads past the input", last, R, have);
    if (B * R > out.total_storage_elements())
        return refuse("writes past the output", 0, B * R, out.total_storage_elements());
    constexpr std::size_t es = L::element_size;
    kxn::slice::slice_batch_runs(bytes(out), bytes(in) + src * es, B, R * es, pitch * es);
    return 0;
}

} // namespace

// The exact box out[b, h, w, d] = in[s0, s1 + b, s2 + h, s3 + w, s4 + d], element by element.
template <typename I, typename O>
int slice_shape_reduce_batch_impl_ref(O &out, const I &in, const Start5 &start, const Shape4 &size) {
    NN_LOG(1, "%s:63:WARNING:Slice_shape uses reference codes\n", kFile);
    const std::array<unsigned, 4> e = get_dims_rank4(size);
    log_reduce_batch(64, in, start, e);
    if (e[0] == 0 || e[1] == 0 || e[2] == 0 || e[3] == 0) return 0;
    const unsigned *d = in.dims();
    const unsigned *od = out.dims();
    const u64 s0 = start.dim(0);
    if (s0 >= d[0]) return refuse("batch is not in the input", s0, 1, d[0]);
    for (unsigned k = 0; k < 4; ++k) {
        const u64 s = start.dim(k + 1);
        if (s + e[k] > d[k + 1]) return refuse("box leaves the input along an axis", s, e[k], d[k + 1]);
        if (e[k] > od[k]) return refuse("box is larger than the output along an axis", 0, e[k], od[k]);
    }
    using E = code_of<I::element_size>;
    const E *src = static_cast<const E *>(const_cast<I &>(in).raw_data());
    E *dst = static_cast<E *>(out.raw_data());
    const u64 s1 = start.dim(1), s2 = start.dim(2), s3 = start.dim(3), s4 = start.dim(4);
    for (u64 b = 0; b < e[0]; ++b)
        for (u64 h = 0; h < e[1]; ++h)
            for (u64 w = 0; w < e[2]; ++w) {
                const E *row = src + (((s0 * d[1] + s1 + b) * d[2] + s2 + h) * d[3] + s3 + w) * d[4] + s4;
                E *o = dst + ((b * od[1] + h) * od[2] + w) * od[3];
                for (u64 x = 0; x < e[3]; ++x)
                    o[x] = row[x];
            }
    return 0;
}

// e0 e1 e2 e3 elements from the start of input batch s0; s1 .. s4 are only logged.
template <typename I, typename O>
int slice_shape_reduce_batch_impl(O &out, const I &in, const Start5 &start, const Shape4 &size) {
    const std::array<unsigned, 4> e = get_dims_rank4(size);
    log_reduce_batch(96, in, start, e);
    const unsigned *d = in.dims();
    const u64 batch = u64{d[1]} * d[2] * d[3] * d[4];
    return copy_run(out, in, start.dim(0) * batch, u64{e[0]} * e[1] * e[2] * e[3]);
}

// e0 e1 e2 e3 elements from input element (s0, .., s4).
template <typename I, typename O>
int slice_any_axis_shape_reduce_batch_impl(O &out, const I &in, const Start5 &start, const Shape4 &size) {
    const std::array<unsigned, 4> e = get_dims_rank4(size);
    log_reduce_batch(122, in, start, e);
    return copy_run(out, in, flat_offset(in.dims(), start), u64{e[0]} * e[1] * e[2] * e[3]);
}

// Runs from input element (s0, s1, s2, s3): T = the product of the output's max dims in all, split into
// one run per current output batch, each run one input batch further.
template <typename L> int slice_contiguous_impl(L &out, const L &in, const Shape4 &start, const Shape4 & /*size*/) {
    const unsigned *m = out.max_dims();
    const u64 T = u64{m[0]} * m[1] * m[2] * m[3], B = out.dim(0);
    if (B == 0) return 0;
    return copy_batches(out, in, start_offset(in, start), B, T / B);
}

// The output's current dims and state from what the input holds after the start, clamped to the
// output's static dims: m_k = max(0, min(d_k - s_k, D_k)); state 2 when some m_k is 0, 1 when some is
// below D_k, else 0.
template <typename L> int validate_slice_contiguous(L &out, const L &in, const Shape4 &start, const Shape4 & /*size*/) {
    std::array<unsigned, 4> m{};
    bool empty = false, partial = false;
    for (unsigned k = 0; k < 4; ++k) {
        const std::int64_t left = std::int64_t{in.dim(k)} - std::int64_t{start.dim(k)};
        const std::int64_t D = out.max_dim(k);
        m[k] = static_cast<unsigned>(std::max<std::int64_t>(0, std::min(left, D)));
        empty = empty || m[k] == 0;
        partial = partial || m[k] < D;
    }
    out.dynshape_ptr->set_state(empty ? DynamicStatus::Empty : partial ? DynamicStatus::Partial : DynamicStatus::Full);
    out.dynshape_ptr->set_dims(m);
    return static_cast<int>(out.get_dynamic_state());
}

namespace {

// The "_dyn" copy. An output at its full dims takes the static form's runs. A partial one receives
// m1 m2 m3 elements per current batch, densely by its current dims, each run one input batch further
// and checked against the input (the static form's split of the max-dims total would not match the
// current batch extent and could read past the input).
template <typename L> int slice_contiguous_dyn_copy(L &out, const L &in, const Shape4 &start, const Shape4 &size) {
    if (out.get_dynamic_state() != DynamicStatus::Partial) return slice_contiguous_impl(out, in, start, size);
    return copy_batches(out, in, start_offset(in, start), out.dim(0), u64{out.dim(1)} * out.dim(2) * out.dim(3));
}

template <typename X, typename In5>
using RefOp = kxn::ops::ImplOp<&slice_shape_reduce_batch_impl_ref<LT<In5>, LT<X>>, LT<X>, LT<In5>, Start5, Shape4>;
template <typename X, typename In5>
using RunOp = kxn::ops::ImplOp<&slice_shape_reduce_batch_impl<LT<In5>, LT<X>>, LT<X>, LT<In5>, Start5, Shape4>;
using AnyAxisOp = kxn::ops::ImplOp<&slice_any_axis_shape_reduce_batch_impl<LT<QuantUint8_5D>, LT<QuantUint8>>,
                                   LT<QuantUint8>, LT<QuantUint8_5D>, Start5, Shape4>;
template <typename X> using ContigOp = kxn::ops::ImplOp<&slice_contiguous_impl<LT<X>>, LT<X>, LT<X>, Shape4, Shape4>;
template <typename X>
using ContigDynOp = kxn::ops::ImplOp<
    &kxn::dyn_validation_general<&slice_contiguous_dyn_copy<LT<X>>, &validate_slice_contiguous<LT<X>>>::
        template wrapper_impl<LT<X> &, const LT<X> &, const Shape4 &, const Shape4 &>,
    LT<X>, LT<X>, Shape4, Shape4>;

using RefI32 = RefOp<Int32, Int32_5D>;
using RunU8 = RunOp<QuantUint8, QuantUint8_5D>;
using RunU16 = RunOp<QuantUint16, QuantUint16_5D>;
using RunF16 = RunOp<PlainFloat16, PlainFloat16_5D>;
using RunF32 = RunOp<PlainFloat, PlainFloat5D>;

#define KXN_SRB(Op, key) kxn::op_entry<Op>("v::Slice_reduce_batch", "Slice_reduce_batch@" key)
#define KXN_SC(X, key) kxn::op_entry<ContigOp<X>>("v::Slice_contig.tcm", "Slice_contig.tcm@" key)

// The layout class of each element size serves both memory classes.
constexpr kxn::OpImplDef kSliceOps[] = {
    KXN_SRB(RefI32, "fi.f5i.s5.s4"),
    KXN_SRB(RefI32, "Fi.F5i.s5.s4"),
    KXN_SRB(RunU8, "fB.f5B.s5.s4"),
    KXN_SRB(RunU8, "FB.F5B.s5.s4"),
    KXN_SRB(RunU16, "fH.f5H.s5.s4"),
    KXN_SRB(RunU16, "FH.F5H.s5.s4"),
    KXN_SRB(RunF16, "fe.f5e.s5.s4"),
    KXN_SRB(RunF16, "Fe.F5e.s5.s4"),
    KXN_SRB(RunF32, "ff.f5f.s5.s4"),
    KXN_SRB(RunF32, "Ff.F5f.s5.s4"),
    kxn::op_entry<AnyAxisOp>("v::Slice_any_axis_reduce_batch", "Slice_any_axis_reduce_batch@fB.f5B.s5.s4"),
    kxn::op_entry<AnyAxisOp>("v::Slice_any_axis_reduce_batch", "Slice_any_axis_reduce_batch@FB.F5B.s5.s4"),
    KXN_SC(QuantUint8_TCM, "FB*2.s4*2"),
    KXN_SC(QuantInt8_TCM, "Fb*2.s4*2"),
    KXN_SC(QuantUint16_TCM, "FH*2.s4*2"),
    KXN_SC(QuantInt16_TCM, "Fh*2.s4*2"),
    KXN_SC(PlainFloat16_TCM, "Fe*2.s4*2"),
    KXN_SC(PlainFloat_TCM, "Ff*2.s4*2"),
    KXN_SC(Int32_TCM, "Fi*2.s4*2"),
    kxn::op_entry<ContigDynOp<QuantUint16_TCM>>("v::Slice_contig.tcm_dyn", "Slice_contig.tcm_dyn@FH*2.s4*2"),
    kxn::op_entry<ContigDynOp<QuantUint8_TCM>>("v::Slice_contig.tcm_dyn", "Slice_contig.tcm_dyn@FB*2.s4*2"),
};
#undef KXN_SRB
#undef KXN_SC
static_assert(std::size(kSliceOps) == 21, "21 registrations");

} // namespace

KXN_OP_FILE("slice_pad/slice", kSliceOps)
