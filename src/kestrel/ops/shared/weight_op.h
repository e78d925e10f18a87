#ifndef KXN_OPS_SHARED_WEIGHT_OP_H
#define KXN_OPS_SHARED_WEIGHT_OP_H

// The operator class of the weight-preparation operators: one output, the signature's inputs, and an
// implementation Impl(OutT &, const InT &..., OpGraph *, OsS) -> int that also sees the graph and the
// slice descriptor. The restored tensors are checked to be of the signature's classes first (7 when one is
// not); prepare does nothing and the description is empty.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>

#include "common/block_stream.h"
#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/environment.h"
#include "kxn/op_graph.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"

namespace kxn::conv {

inline constexpr int kWeightOperandsRefused = 7;

template <auto Impl, unsigned Flags, typename OutT, typename... InT>
class WeightPrepOp final : public TypicalOpIoBase<1, sizeof...(InT)> {
public:
    explicit WeightPrepOp(Deserz &d) : TypicalOpIoBase<1, sizeof...(InT)>(d) {}
    int execute(OpGraph *graph, OsS context) const override {
        return run(graph, context, std::index_sequence_for<InT...>{});
    }
    int prepare(OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return Flags; }
    const char *get_description() const override { return ""; }

private:
    template <std::size_t... I> int run(OpGraph *graph, OsS context, std::index_sequence<I...>) const {
        auto *out = tensor_cast<OutT>(this->outputs[0].get());
        const std::tuple<const InT *...> in{tensor_cast<const InT>(this->inputs[I])...};
        if (out == nullptr || ((std::get<I>(in) == nullptr) || ...)) return kWeightOperandsRefused;
        return Impl(*out, *std::get<I>(in)..., graph, context);
    }
};

// The operator class of the parameter-word generators: two Int32 outputs (the rows of words the fused
// conversions read), the signature's inputs, and Impl(Int32 out &, Int32 out &, const InT &..., OpGraph *, OsS).
template <auto Impl, typename... InT> class ParamsOp final : public TypicalOpIoBase<2, sizeof...(InT)> {
public:
    explicit ParamsOp(Deserz &d) : TypicalOpIoBase<2, sizeof...(InT)>(d) {}
    int execute(OpGraph *graph, OsS context) const override {
        return run(graph, context, std::index_sequence_for<InT...>{});
    }
    int prepare(OpIoPtrs const &, bool) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    template <std::size_t... I> int run(OpGraph *graph, OsS context, std::index_sequence<I...>) const {
        auto *p = dynamic_cast<ConcreteTensor<Tdefs::Int32> *>(this->outputs[0].get());
        auto *b = dynamic_cast<ConcreteTensor<Tdefs::Int32> *>(this->outputs[1].get());
        const std::tuple<const InT *...> in{dynamic_cast<const InT *>(this->inputs[I])...};
        if (p == nullptr || b == nullptr || ((std::get<I>(in) == nullptr) || ...)) return kWeightOperandsRefused;
        return Impl(*p, *b, *std::get<I>(in)..., graph, context);
    }
};

// Whether the readers of a preparation's output run on the environment's workers, other cores than this one.
inline bool readers_elsewhere(OpGraph *graph) {
    const KestrelNNEnv *env = graph != nullptr ? graph->run_env : nullptr;
    return env != nullptr && env->share_threads() > 1;
}

// Writes n bytes of a constant's preparation for readers on other cores, which hold the lines of the last run's
// copy. A constant's preparation gives the same bytes at every run: an output that holds them already is left as
// it is, so that those cores keep their lines, for a read here that costs about half the copy. Otherwise (the
// compare stops at the first byte that differs) the bytes are written past this core's cache, which needs no
// transfer of those lines first. True when it wrote: the caller then orders the stores (hwy::FlushStream)
// before the readers may run.
inline bool stream_unless_held(void *dst, const void *src, std::size_t n) {
    if (std::memcmp(dst, src, n) == 0) return false;
    stream::stream_copy(static_cast<std::uint8_t *>(dst), static_cast<const std::uint8_t *>(src), n);
    return true;
}

// Element (0, 0, 0, 0) of a rank-4 tensor.
template <typename T> auto *origin_of(T &t) {
    static constexpr long kOrigin[4] = {0, 0, 0, 0};
    return t.element_ptr(4, kOrigin);
}

} // namespace kxn::conv

#endif
