#ifndef KXN_OPS_ELTWISE_ELEMENTWISE_F32_H
#define KXN_OPS_ELTWISE_ELEMENTWISE_F32_H

// The flat float forms of the binary elementwise arithmetic: the broadcast of elementwise_impl (a
// dimension that differs from the output's is read at index 0) cut into runs along the innermost
// dimensions, each run one call of a single-precision kernel over spans, or over a span and one value.
// The element walk stays the reference and takes whatever the runs cannot express.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "elementwise.h"
#include "eltwise/eltwise_f32.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/tensor.h"

namespace kxn::elementwise {

// The kernels of a functor: the span form and the one-value form, both answering a count of zero
// divisors (0 but for the divide). Functors without a kernel have no specialisation.
template <typename Func> struct FloatKernels;
// A kernel's answer, 0 for the kernels that answer nothing.
template <typename F, typename... Args> std::uint32_t counted(F f, Args... args) {
    if constexpr (std::is_void_v<std::invoke_result_t<F, Args...>>) {
        f(args...);
        return 0;
    } else {
        return f(args...);
    }
}
#define KXN_F32_KERNELS(Functor, op)                                                                                   \
    template <> struct FloatKernels<Functor<float>> {                                                                  \
        static std::uint32_t spans(float *o, const float *a, const float *b, std::uint32_t n) {                        \
            return counted(&elementwise_##op##_flat_f32, o, a, b, n);                                                  \
        }                                                                                                              \
        static std::uint32_t one(float *o, const float *x, float s, std::uint32_t n, std::uint32_t scalar_first) {     \
            return counted(&elementwise_##op##1111_flat_f32, o, x, s, n, scalar_first);                                \
        }                                                                                                              \
    };
KXN_F32_KERNELS(add_operation, add)
KXN_F32_KERNELS(sub_operation, sub)
KXN_F32_KERNELS(mul_operation, mul)
KXN_F32_KERNELS(div_operation, div)
KXN_F32_KERNELS(minimum_operation, minimum)
KXN_F32_KERNELS(maximum_operation, maximum)
KXN_F32_KERNELS(squared_difference_operation, sqdiff)
#undef KXN_F32_KERNELS

template <typename Func, typename = void> struct has_float_kernels : std::false_type {};
template <typename Func>
struct has_float_kernels<Func, std::void_t<decltype(&FloatKernels<Func>::spans)>> : std::true_type {};

// A flat float operand: its data, current dims and stored elements.
struct FloatOperand {
    float *p;
    std::size_t dims[4];
    std::uint64_t stored;
};
template <typename T> FloatOperand float_operand(const T &t) {
    FloatOperand f{static_cast<float *>(t.storage), {}, t.total_storage_elements()};
    for (unsigned i = 0; i < 4; ++i)
        f.dims[i] = t.dim(i);
    return f;
}

// The output's index space as up to four collapsed dimensions, innermost first, each with the stride
// (in elements) of a, b and out; a stride of 0 pins an operand at index 0 of that dimension.
struct SpanPlan {
    struct Dim {
        std::size_t n, sa, sb, so;
    };
    Dim dim[4];
    unsigned count;
};

// The runs of out = f(a, b) under the walk's broadcast; false where the runs cannot take it (an empty
// output, an operand read with a stride inside the run or pinned there together with the other, or an
// index past an operand's storage): the walk does those.
bool plan_float_spans(const FloatOperand &out, const FloatOperand &a, const FloatOperand &b, SpanPlan &plan);

// The runs of a plan, each through Kernels; answers the zero divisors met.
template <typename Kernels>
std::uint64_t run_float_spans(const SpanPlan &plan, float *o, const float *a, const float *b) {
    const SpanPlan::Dim &in = plan.dim[0];
    const auto n = static_cast<std::uint32_t>(in.n);
    std::size_t idx[4] = {0, 0, 0, 0};
    std::uint64_t zeros = 0;
    for (;;) {
        std::size_t ia = 0, ib = 0, io = 0;
        for (unsigned k = 1; k < plan.count; ++k) {
            ia += idx[k] * plan.dim[k].sa;
            ib += idx[k] * plan.dim[k].sb;
            io += idx[k] * plan.dim[k].so;
        }
        if (in.sa == 1 && in.sb == 1)
            zeros += Kernels::spans(o + io, a + ia, b + ib, n);
        else if (in.sa == 1)
            zeros += Kernels::one(o + io, a + ia, b[ib], n, 0);
        else
            zeros += Kernels::one(o + io, b + ib, a[ia], n, 1);
        unsigned k = 1;
        for (; k < plan.count; ++k) {
            if (++idx[k] < plan.dim[k].n) break;
            idx[k] = 0;
        }
        if (k >= plan.count) return zeros;
    }
}

// out = f(a, b) by runs of kernels on flat float operands (the tensors themselves for the log lines), with
// elementwise_impl's results and log lines; false, having done nothing, where the walk must do it.
template <typename Func>
bool float_spans(const Tensor &out, const Tensor &a, const Tensor &b, const FloatOperand &fo, const FloatOperand &fa,
                 const FloatOperand &fb) {
    SpanPlan plan;
    if (!plan_float_spans(fo, fa, fb, plan)) return false;
    log_entry<Func>(a, b, out, fa.dims, fb.dims);
    const std::uint64_t zeros = run_float_spans<FloatKernels<Func>>(plan, fo.p, fa.p, fb.p);
    if constexpr (std::is_same_v<Func, div_operation<float>>)
        for (std::uint64_t z = 0; z < zeros; ++z)
            Func::log_zero_divisor();
    return true;
}

// t's flat float view when it is a flat float tensor of either memory class.
bool plain_float_operand(const Tensor &t, FloatOperand &f);

// elementwise_impl on flat float tensors (Out, A and B ConcreteTensor over PlainFloat or PlainFloat_TCM).
template <typename Func, typename Out, typename A, typename B>
int elementwise_float_impl(Out &out, const A &a, const B &b) {
    if constexpr (has_float_kernels<Func>::value)
        if (float_spans<Func>(out, a, b, float_operand(out), float_operand(a), float_operand(b))) return 0;
    return elementwise_impl<Out, Func, A, B>(out, a, b);
}

// The same on tensors of any class, where all three are flat float (the generic forms' choice when the
// graph is compiled); elementwise_impl otherwise.
template <typename Func> int elementwise_any_float_impl(Tensor &out, const Tensor &a, const Tensor &b) {
    if constexpr (has_float_kernels<Func>::value) {
        FloatOperand fo, fa, fb;
        if (plain_float_operand(out, fo) && plain_float_operand(a, fa) && plain_float_operand(b, fb) &&
            float_spans<Func>(out, a, b, fo, fa, fb))
            return 0;
    }
    return elementwise_impl<Tensor, Func, Tensor, Tensor>(out, a, b);
}

} // namespace kxn::elementwise

#endif
