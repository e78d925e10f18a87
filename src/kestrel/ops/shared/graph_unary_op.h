#ifndef KXN_OPS_SHARED_GRAPH_UNARY_OP_H
#define KXN_OPS_SHARED_GRAPH_UNARY_OP_H

// The operator class of one-in one-out operators whose implementation takes (output, input, graph): the
// data-preparation moves, quantize, dequantize and requantize, format conversions and no-ops. It checks the
// restored tensors' types at each execution, runs the "_dyn" forms' validation first, and fills a record of
// constant work at compile time for implementations that take one.

#include <array>
#include <type_traits>

#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/op_graph.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"

namespace kxn::dataprep {

// Operands that the operator cannot move safely (types other than its signature's, storage too small,
// dims outside the output); the conventional "unsupported shape" status.
inline constexpr int kBadOperands = 7;
// The wrapper's answer when the validation leaves state 5.
inline constexpr int kDynRefused = 103;
// No record of constant work: the implementation takes (output, input, graph).
struct NoPrepared {};

template <typename F> struct impl_io;
template <typename O, typename I> struct impl_io<int (*)(O &, I const &, OpGraph &)> {
    using out_type = O;
    using in_type = I;
    using prepared_type = NoPrepared;
};
// An implementation that takes a fourth operand, a record of work that depends only on the operands'
// quantization (tables, fixed-point words): P::prepare(out, in) fills it when the graph is compiled, and
// the implementation uses it only while the operands still carry the parameters it was made from, making
// its own for that run otherwise.
template <typename O, typename I, typename P> struct impl_io<int (*)(O &, I const &, OpGraph &, P const &)> {
    using out_type = O;
    using in_type = I;
    using prepared_type = P;
};

// One output, one input and the graph. The restored tensors are checked once per execution to be of the
// signature's types before the implementation sees them typed. With a validation (the "_dyn" forms), the
// validation first sets the output's dynamic state and dims from the input and answers the state; states
// 0, 1 and 4 run the implementation, 5 is refused, any other leaves the output alone. An implementation
// with a prepared record gets it filled by compile; the operator enrols for the graph's recompile, so
// that new quantization parameters (a patch) refill it.
template <auto Impl, auto Validate, unsigned Flags> class GraphUnaryOp final : public TypicalOpIoBase<1, 1> {
public:
    using Out = typename impl_io<decltype(Impl)>::out_type;
    using In = typename impl_io<decltype(Impl)>::in_type;
    using Prepared = typename impl_io<decltype(Impl)>::prepared_type;
    static constexpr bool kPrepared = !std::is_same_v<Prepared, NoPrepared>;

    explicit GraphUnaryOp(Deserz &d) : TypicalOpIoBase(d) {}
    int execute(OpGraph *graph, OsS /*context*/) const override { return run(graph); }
    ExecType compile(OpGraph &graph) const override {
        if constexpr (kPrepared) {
            auto *out = tensor_cast<const Out>(outputs[0].get());
            auto *in = tensor_cast<const In>(inputs[0]);
            if (out != nullptr && in != nullptr) prepared_.prepare(*out, *in);
            if (!enrolled_) {
                enrolled_ = true;
                graph.enroll_for_recompile(*const_cast<GraphUnaryOp *>(this));
            }
        }
        return TypicalOpIoBase::compile(graph);
    }
    int prepare(OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return Flags; }

private:
    int run(OpGraph *graph) const {
        auto *out = tensor_cast<Out>(outputs[0].get());
        auto *in = tensor_cast<const In>(inputs[0]);
        if (out == nullptr || in == nullptr || graph == nullptr) return kBadOperands;
        if constexpr (!std::is_null_pointer_v<decltype(Validate)>) {
            const int state = Validate(*out, *in);
            if (state < 0) return kBadOperands;
            if (state == 5) return kDynRefused;
            if (state != 0 && state != 1 && state != 4) return 0;
        }
        if constexpr (kPrepared)
            return Impl(*out, *in, *graph, prepared_);
        else
            return Impl(*out, *in, *graph);
    }
    [[no_unique_address]] mutable Prepared prepared_{};
    mutable bool enrolled_ = false;
};
template <auto Impl, unsigned Flags> using UnaryGraphOp = GraphUnaryOp<Impl, nullptr, Flags>;
template <auto Impl, auto Validate, unsigned Flags> using DynUnaryGraphOp = GraphUnaryOp<Impl, Validate, Flags>;

// The dynamic state of an output whose current dims become dims: 2 with a zero dim, else 1 with a dim
// below its max, else 0. -1 when a dim exceeds the output's max (the output could not hold it).
inline int dynamic_state_for(const unsigned *dims, const unsigned *max_dims) {
    bool empty = false, partial = false;
    for (unsigned i = 0; i < 4; ++i) {
        if (dims[i] > max_dims[i]) return -1;
        empty = empty || dims[i] == 0;
        partial = partial || max_dims[i] > dims[i];
    }
    return empty ? 2 : partial ? 1 : 0;
}

// The validation of every "_dyn" registration of the family: the output takes the input's current dims and
// the state they give; answers the state read back (0 for a static output). An input dim above the
// output's max is refused (-1) and changes nothing.
template <typename OutT, typename InT> int unary_validation_graph(OutT &out, const InT &in) {
    std::array<unsigned, 4> d{};
    for (unsigned i = 0; i < 4; ++i)
        d[i] = in.dim(i);
    const int state = dynamic_state_for(d.data(), out.max_dims());
    if (state < 0) return -1;
    out.dynshape_ptr->set_state(static_cast<DynamicStatus>(state));
    out.dynshape_ptr->set_dims(d);
    return static_cast<int>(out.get_dynamic_state());
}
} // namespace kxn::dataprep

#endif
