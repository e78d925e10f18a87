// Reference reductions (Max, Min, Sum, Mean, Prod, SumSquared) over axes given at run time, and the float
// sum over the two reduced groups of a reduction descriptor's view. Every variant folds in 32-bit float,
// seeded with the first element of the group, in row-major order over the reduced axes.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/quantize.h"
#include "kxn/tensor.h"
#include "reduce_ref.h"

namespace kxn::ops::reduce {

namespace {

constexpr const char *kFile = "reduce";

ssize_t z(unsigned v) {
    return static_cast<ssize_t>(v);
}

// The axis list of the axes operand: the count at (0, 0, 0, 4), entries from (0, 0, 0, 0). A count
// outside 0..4 or a tensor too short to hold the count is refused like an out-of-range entry (position 0
// for the tensor or its count): the list has room for four entries only.
bool read_axes(const Tensor &axes, unsigned data_rank, bool generic, bool (&reduced)[4]) {
    for (bool &r : reduced)
        r = false;
    if (axes.rank() != 4 || axes.dim(0) == 0 || axes.dim(1) == 0 || axes.dim(2) == 0 || axes.dim(3) < 5) {
        nyradsp_log(0, "%s:320::ERROR:Reduce axis %zu is out of range\n", kFile, std::size_t{0});
        return false;
    }
    Coords c{};
    c[3] = 4;
    const float count = read_real(axes, 4, c.data());
    if (!(count > -1.0f && count < 5.0f)) {
        nyradsp_log(0, "%s:320::ERROR:Reduce axis %zu is out of range\n", kFile, std::size_t{0});
        return false;
    }
    const unsigned n = static_cast<unsigned>(static_cast<int>(count));
    long entry[4] = {};
    for (unsigned i = 0; i < n; ++i) {
        c[3] = i;
        const float v = read_real(axes, 4, c.data());
        // Truncation toward zero; anything beyond a small range is out of range either way.
        entry[i] = (v > -1e6f && v < 1e6f) ? static_cast<long>(v) : -1;
    }
    // Four flags only: a rank-5 data tensor's axis 4 is refused as well.
    const long limit = generic ? std::min<long>(data_rank, 4) : 4;
    for (unsigned i = 0; i < n; ++i) {
        if (entry[i] < 0 || entry[i] >= limit) {
            nyradsp_log(0, "%s:320::ERROR:Reduce axis %zu is out of range\n", kFile, static_cast<std::size_t>(i));
            return false;
        }
        reduced[entry[i]] = true;
    }
    return true;
}

// The walk needs rank-4 tensors with no zero extent (each fold reads its first element) and an output of
// exactly the keep-dims shape (the data is addressed from the output's coordinates).
bool shapes_fit(const Tensor &out, const Tensor &in, const bool (&reduced)[4], unsigned (&od)[4], unsigned (&id)[4]) {
    if (!rank4_dims(out, od) || !rank4_dims(in, id)) return false;
    for (unsigned k = 0; k < 4; ++k) {
        if (id[k] == 0) return false;
        if (od[k] != (reduced[k] ? 1u : id[k])) return false;
    }
    return true;
}

template <typename Fold>
float fold_group(const Fold &fold, const unsigned (&id)[4], const bool (&reduced)[4], const long (&base)[4],
                 auto &&read) {
    unsigned span[4];
    for (unsigned k = 0; k < 4; ++k)
        span[k] = reduced[k] ? id[k] : 1;
    typename Fold::State s{};
    bool first = true;
    long c[4];
    for (unsigned a = 0; a < span[0]; ++a)
        for (unsigned b = 0; b < span[1]; ++b)
            for (unsigned e = 0; e < span[2]; ++e)
                for (unsigned f = 0; f < span[3]; ++f) {
                    c[0] = base[0] + a;
                    c[1] = base[1] + b;
                    c[2] = base[2] + e;
                    c[3] = base[3] + f;
                    const float x = read(c);
                    if (first)
                        s = fold.seed(x);
                    else
                        s = fold.add(s, x);
                    first = false;
                }
    return fold.result(s);
}

} // namespace

template <Fn F, typename Read, typename Write>
int reduce_run(Tensor &out, const Tensor &in, const Tensor &axes, bool generic, Read &&read, Write &&write) {
    using Op = Fold<F>;
    if (GetLogPriorityLevel() > 10) {
        const unsigned r = in.rank();
        nyradsp_log(11, "%s:294:%s execute... dims=%zdx%zdx%zdx%zd \n", kFile, Op::kLogName, z(r > 0 ? in.dim(0) : 0),
                    z(r > 1 ? in.dim(1) : 0), z(r > 2 ? in.dim(2) : 0), z(r > 3 ? in.dim(3) : 0));
        nyradsp_log(11, "%s:296:ins=%p axis=%p out=%p\n", kFile, static_cast<const void *>(&in),
                    static_cast<const void *>(&axes), static_cast<void *>(&out));
    }
    bool reduced[4];
    if (!read_axes(axes, in.rank(), generic, reduced)) return -1;
    unsigned od[4], id[4];
    if (!shapes_fit(out, in, reduced, od, id)) return -1;
    const Op op{};
    long c[4];
    for (unsigned a = 0; a < od[0]; ++a)
        for (unsigned b = 0; b < od[1]; ++b)
            for (unsigned e = 0; e < od[2]; ++e)
                for (unsigned f = 0; f < od[3]; ++f) {
                    const long base[4] = {a, b, e, f};
                    const float v = fold_group(op, id, reduced, base, read);
                    c[0] = a;
                    c[1] = b;
                    c[2] = e;
                    c[3] = f;
                    write(c, v);
                }
    return 0;
}

template <Fn F> int reduce_impl_generic(Tensor &out, const Tensor &in, const Tensor &axes) {
    return reduce_run<F>(
        out, in, axes, true, [&in](const long *c) { return read_real(in, 4, c); },
        [&out](const long *c, float v) { write_real(out, 4, c, v); });
}

template int reduce_impl_generic<Fn::Sum>(Tensor &, const Tensor &, const Tensor &);
template int reduce_impl_generic<Fn::Mean>(Tensor &, const Tensor &, const Tensor &);

template <Fn F, typename T> int reduce_impl_typed(T &out, const T &in, const Tensor &axes) {
    using E = typename T::element_type;
    return reduce_run<F>(
        out, in, axes, false, [&in](const long *c) { return static_cast<float>(*in.element_ptr(4, c)); },
        [&out](const long *c, float v) {
            if constexpr (std::is_same_v<E, float>)
                *out.element_ptr(4, c) = v;
            else
                *out.element_ptr(4, c) = kxn::round_to_int32_sat(v);
        });
}

// The view [e0][e1][e2][e3][e4] of the data, e1 and e3 summed; the extents must fit the tensors.
template <typename F32, typename I32> int reduce_sum_inner_impl(F32 &out, const F32 &in, const I32 &params) {
    std::uint64_t n_params = 1, n_in = 1, n_out = 1;
    for (unsigned k = 0; k < params.rank(); ++k)
        n_params *= params.dim(k);
    for (unsigned k = 0; k < in.rank(); ++k)
        n_in *= in.dim(k);
    for (unsigned k = 0; k < out.rank(); ++k)
        n_out *= out.dim(k);
    if (n_params < 5) return -1;
    const auto *pw = static_cast<const std::int32_t *>(const_cast<I32 &>(params).raw_data());
    std::int64_t e[5];
    for (unsigned k = 0; k < 5; ++k)
        e[k] = pw[k] > 0 ? pw[k] : 0;
    const ViewCounts v{e[0], e[1], e[2], e[3], e[4]};
    if (static_cast<std::uint64_t>(v.outputs()) > n_out || static_cast<std::uint64_t>(v.inputs()) > n_in) return -1;
    reduce_sum_view(static_cast<float *>(out.raw_data()), static_cast<const float *>(const_cast<F32 &>(in).raw_data()),
                    v);
    return 0;
}

void reduce_sum_view(float *out, const float *in, const ViewCounts &v) {
    const std::size_t e1 = v.e1, e2 = v.e2, e3 = v.e3, e4 = v.e4;
    for (std::int64_t b = 0; b < v.e0; ++b) {
        const float *blk = in + static_cast<std::size_t>(b) * e1 * e2 * e3 * e4;
        float *o = out + static_cast<std::size_t>(b) * e2 * e4;
        for (std::size_t i = 0; i < e2; ++i) {
            float *acc = o + i * e4;
            for (std::size_t l = 0; l < e4; ++l)
                acc[l] = 0.0f;
            // j outer, k inner, one addition at a time per output; the lanes of the inner count run side
            // by side.
            for (std::size_t j = 0; j < e1; ++j)
                for (std::size_t k = 0; k < e3; ++k) {
                    const float *row = blk + ((j * e2 + i) * e3 + k) * e4;
                    for (std::size_t l = 0; l < e4; ++l)
                        acc[l] = acc[l] + row[l];
                }
        }
    }
}

} // namespace kxn::ops::reduce

namespace {

using namespace Tdefs;
using kxn::ops::reduce::Fn;
template <typename T> using CT = ConcreteTensor<T>;
template <Fn F> using GenericOp = kxn::ops::ImplOp<&kxn::ops::reduce::reduce_impl_generic<F>, Tensor, Tensor, Tensor>;
template <Fn F, typename T>
using TypedOp = kxn::ops::ImplOp<&kxn::ops::reduce::reduce_impl_typed<F, CT<T>>, CT<T>, CT<T>, Tensor>;
using InnerOp = kxn::ops::ImplOp<&kxn::ops::reduce::reduce_sum_inner_impl<CT<PlainFloat>, CT<Int32>>, CT<PlainFloat>,
                                 CT<PlainFloat>, CT<Int32>>;

constexpr kxn::OpImplDef kReduceOps[] = {
    kxn::op_entry<GenericOp<Fn::Max>>("v::Max", "Max@t*3"),
    kxn::op_entry<TypedOp<Fn::Max, PlainFloat>>("v::Max", "Max@ff*2.t"),
    kxn::op_entry<GenericOp<Fn::Min>>("v::Min", "Min@t*3"),
    kxn::op_entry<TypedOp<Fn::Min, PlainFloat>>("v::Min", "Min@ff*2.t"),
    kxn::op_entry<GenericOp<Fn::Sum>>("v::Sum", "Sum@t*3"),
    kxn::op_entry<TypedOp<Fn::Sum, PlainFloat>>("v::Sum", "Sum@ff*2.t"),
    kxn::op_entry<TypedOp<Fn::Sum, Int32Crouton_TCM>>("v::Sum", "Sum@Ci*2.t"),
    kxn::op_entry<TypedOp<Fn::Sum, Int32Crouton>>("v::Sum", "Sum@ci*2.t"),
    kxn::op_entry<TypedOp<Fn::Sum, Int32_TCM>>("v::Sum", "Sum@Fi*2.t"),
    kxn::op_entry<TypedOp<Fn::Sum, Int32>>("v::Sum", "Sum@fi*2.t"),
    kxn::op_entry<GenericOp<Fn::Mean>>("v::Mean", "Mean@t*3"),
    kxn::op_entry<TypedOp<Fn::Mean, PlainFloat>>("v::Mean", "Mean@ff*2.t"),
    kxn::op_entry<GenericOp<Fn::Prod>>("v::Prod", "Prod@t*3"),
    kxn::op_entry<TypedOp<Fn::Prod, PlainFloat>>("v::Prod", "Prod@ff*2.t"),
    kxn::op_entry<GenericOp<Fn::SumSquared>>("v::SumSquared", "SumSquared@t*3"),
    kxn::op_entry<TypedOp<Fn::SumSquared, PlainFloat>>("v::SumSquared", "SumSquared@ff*2.t"),
    // The plain sum has the inner sum's operands and the same meaning: both run the one implementation.
    kxn::op_entry<InnerOp>("v::reduce_sum", "reduce_sum@ff*2.fi"),
    kxn::op_entry<InnerOp>("v::reduce_sum_inner", "reduce_sum_inner@ff*2.fi"),
};
static_assert(std::size(kReduceOps) == 18);

} // namespace

KXN_OP_FILE("reduce/reduce", kReduceOps)
