#ifndef KXN_OPS_INT_REDUCE_REF_H
#define KXN_OPS_INT_REDUCE_REF_H

// The reference reductions' folds and entry points, shared by the reference file and by the optimized
// quantized Sum and Mean, which fall back to the generic Sum and Mean.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kxn/tensor.h"

namespace kxn::ops::reduce {

enum class Fn { Max, Min, Sum, Mean, Prod, SumSquared };

// One fold: seeded with the first element, combined with each further one in walk order.
template <Fn F> struct Fold {
    struct State {
        float acc = 0.0f;
        float count = 0.0f;
    };
    static constexpr const char *kLogName = F == Fn::Max    ? "ReduceMax"
                                            : F == Fn::Min  ? "ReduceMin"
                                            : F == Fn::Sum  ? "ReduceSum"
                                            : F == Fn::Mean ? "ReduceMean"
                                            : F == Fn::Prod ? "ReduceProd"
                                                            : "ReduceSumSquared";
    State seed(float x) const { return {F == Fn::SumSquared ? x * x : x, 1.0f}; }
    State add(State s, float x) const {
        switch (F) {
        case Fn::Max:
            s.acc = std::fmax(s.acc, x);
            break;
        case Fn::Min:
            s.acc = std::fmin(x, s.acc);
            break;
        case Fn::Sum:
        case Fn::Mean:
            s.acc = s.acc + x;
            break;
        case Fn::Prod:
            s.acc = s.acc * x;
            break;
        case Fn::SumSquared:
            s.acc = std::fma(x, x, s.acc);
            break;
        }
        s.count = s.count + 1.0f;
        return s;
    }
    float result(State s) const { return F == Fn::Mean ? s.acc / s.count : s.acc; }
};

// The generic variant: any tensor classes, elements through their interfaces. 0, or -1 on an axis or
// shape error (the output is then not written).
template <Fn F> int reduce_impl_generic(Tensor &out, const Tensor &in, const Tensor &axes);
extern template int reduce_impl_generic<Fn::Sum>(Tensor &, const Tensor &, const Tensor &);
extern template int reduce_impl_generic<Fn::Mean>(Tensor &, const Tensor &, const Tensor &);

// Counts of a reduction descriptor's view [e0][e1][e2][e3][e4], each at least 0.
struct ViewCounts {
    std::int64_t e0, e1, e2, e3, e4;
    std::int64_t outputs() const { return e0 * e2 * e4; }
    std::int64_t inputs() const { return e0 * e1 * e2 * e3 * e4; }
};
// out[i0][i2][i4] = the float sum over i1 (outer) and i3 (inner) of in[i0][i1][i2][i3][i4], from +0.0.
void reduce_sum_view(float *out, const float *in, const ViewCounts &v);

} // namespace kxn::ops::reduce

#endif
