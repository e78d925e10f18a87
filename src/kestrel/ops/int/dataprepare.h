#ifndef KXN_OPS_INT_DATAPREPARE_H
#define KXN_OPS_INT_DATAPREPARE_H

// What the data-preparation operators (moves between main memory and VTCM) share: the operator classes
// over one implementation taking (output, input, graph), the dynamic-shape wrapper of the "_dyn" forms and
// its validation, and the planning of a weight transfer on the graph's DMA manager.

#include <array>
#include <cstdint>
#include <type_traits>

#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/graph_core.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"

namespace kxn::dataprep {

// Operands that the operator cannot move safely (types other than its signature's, storage too small,
// dims outside the output); the conventional "unsupported shape" status.
inline constexpr int kBadOperands = 7;
// A DMA transfer that the engine reported as failed.
inline constexpr int kDmaFailed = -1;
// The wrapper's answer when the validation leaves state 5.
inline constexpr int kDynRefused = 103;
// Descriptor control flags of transfers into VTCM: the source bypasses the data cache; the source is
// compressed and expanded by the DMA engine.
inline constexpr std::uint32_t kSrcBypass = 0x20000000u;
inline constexpr std::uint32_t kSrcCompressed = 0x08000000u;

// No record of constant work: the implementation takes (output, input, graph).
struct NoPrepared {};

template <typename F> struct impl_io;
template <typename O, typename I> struct impl_io<int (*)(O &, I const &, GraphCore &)> {
    using out_type = O;
    using in_type = I;
    using prepared_type = NoPrepared;
};
// An implementation that takes a fourth operand, a record of work that depends only on the operands'
// quantization (tables, fixed-point words): P::prepare(out, in) fills it when the graph is compiled, and
// the implementation uses it only while the operands still carry the parameters it was made from, making
// its own for that run otherwise.
template <typename O, typename I, typename P> struct impl_io<int (*)(O &, I const &, GraphCore &, P const &)> {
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
    int execute(GraphCore *graph, OsS /*context*/) const override { return run(graph); }
    ExecType compile(GraphCore &graph) const override {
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
    // An exception escaping the implementation ends the process rather than unwinding through the executor.
    int run(GraphCore *graph) const noexcept {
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
int dynamic_state_for(const unsigned *dims, const unsigned *max_dims);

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
// The weight transfers' validation, which behaves as the one above.
template <typename OutT, typename InT, bool> int validate_data_prepare_dma(OutT &out, const InT &in) {
    return unary_validation_graph(out, in);
}

// A transfer to start on the graph's DMA manager: its length word and control flags, or refused.
struct WeightTransfer {
    bool ok = false;
    std::uint32_t length = 0;
    std::uint32_t flags = 0;
};
// What a transfer may read and write from its source and destination: the tensors' own storage, and for
// the bytes a rounded length adds, the rest of the compressed pool (source) and of the held VTCM
// (destination) when the address lies in them.
struct TransferBounds {
    std::uint64_t src_own, dst_own;   // bytes to the end of each tensor's storage
    std::uint64_t src_room, dst_room; // bytes to the end of what may be touched at all
};
// Length and flags of a weight transfer of len bytes from src: a source in the compressed-weights pool
// rounds the length up to 256; with use_flags and bit 0 of the input's shape flags, the source bypasses
// the cache and a pooled source is read compressed. Refused when the length, rounded, exceeds the room.
WeightTransfer plan_weight_transfer(const GraphCore &g, const void *src, std::uint64_t len, std::uint32_t shape_flags,
                                    bool use_flags, const TransferBounds &room);
// The room of a transfer between two one-block tensors from their element (0, 0, 0, 0): each tensor's
// storage from there on, and for the source also the rest of the compressed pool when it lies in it,
// for the destination the rest of the held VTCM when it lies in it.
TransferBounds transfer_room(const GraphCore &g, const void *src, const void *src_storage, std::uint64_t src_bytes,
                             const void *dst, const void *dst_storage, std::uint64_t dst_bytes);
// Starts one linear transfer on the graph's manager (the chunked copy above one descriptor's reach).
void start_transfer(GraphCore &g, void *dst, const void *src, const WeightTransfer &t);

} // namespace kxn::dataprep

#endif
