// Control flow between graphs: If queues one of two subgraphs, Loop queues a body for a number of passes;
// either may queue a continuation. They compute nothing: the queued graphs (named by their id as an offset
// from the running graph's) run after the running graph's lists, last queued first.

#include <cmath>
#include <cstdint>
#include <limits>

#include "element_access.h"
#include "kxn/deserz.h"
#include "kxn/interface.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/status.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"

namespace {

constexpr const char *kFile = "conditional";
constexpr std::int32_t kNone = -1;
// Passes one Loop may queue: each is a record on the running graph's stack.
constexpr std::int32_t kMaxPasses = 1 << 24;

bool has_element(const Tensor &t, bool max_dims) {
    const unsigned rank = t.rank();
    for (unsigned i = 0; i < rank; ++i)
        if ((max_dims ? t.max_dim(i) : t.dim(i)) == 0) return false;
    return true;
}

using kxn::ops::scalar_at_origin;

// Truncated toward zero. A value no 32-bit integer holds (NaN included) names no graph and no count:
// ids become the largest offset, which no registered graph has, and counts become 0.
std::int32_t truncated(float v, std::int32_t otherwise) {
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return otherwise;
    return static_cast<std::int32_t>(v);
}
std::int32_t id_of(const Tensor &t) {
    return truncated(scalar_at_origin(t), std::numeric_limits<std::int32_t>::max());
}

void enqueue(kxn::OpGraph &g, std::int32_t offset, std::uint32_t pass) {
    g.enqueue_subgraph(static_cast<std::uint32_t>(offset), pass);
}

} // namespace

GraphStatus if_impl(Tensor const &cond, Tensor const &then_id, Tensor const &else_id, Tensor const &cont_id,
                    kxn::OpGraph &graph) {
    const float c = scalar_at_origin(cond);
    const std::int32_t t = id_of(then_id);
    const std::int32_t e = id_of(else_id);
    const std::int32_t k = id_of(cont_id);
    if (k != kNone) enqueue(graph, k, 1);
    // A NaN condition compares unequal to 0 and takes the then branch.
    const std::int32_t chosen = c == 0.0f ? e : t;
    if (chosen != kNone) enqueue(graph, chosen, 1);
    return 0;
}

GraphStatus loop_impl(Tensor const &count, Tensor const &body_id, Tensor const &cont_id, kxn::OpGraph &graph) {
    const std::int32_t n = truncated(scalar_at_origin(count), 0);
    const std::int32_t b = id_of(body_id);
    const std::int32_t k = id_of(cont_id);
    if (n > kMaxPasses) {
        NN_LOG_ERROR("%s:60::ERROR:Loop of %d passes is more than %d\n", kFile, n, kMaxPasses);
        return kxn::kStatusFailed;
    }
    if (k != kNone) enqueue(graph, k, 1);
    for (std::int32_t p = n; p >= 1; --p)
        enqueue(graph, b, static_cast<std::uint32_t>(p));
    return 0;
}

namespace {

// Scalar inputs without an element cannot be read: refused when the op is restored.
template <typename Base> void require_elements(kxn::Deserz &d, const Base &op) {
    // A segment reader may hold fixup codes for tensors of earlier segments: those are checked at run time.
    if (d.fixups_enabled) return;
    for (const Tensor *t : op.inputs)
        if (t == nullptr || !has_element(*t, true)) {
            d.set_pending_error("control-flow input without an element");
            return;
        }
}

template <typename Base> bool elements_present(const Base &op) {
    for (const Tensor *t : op.inputs)
        if (!has_element(*t, false)) {
            NN_LOG_ERROR("%s:90::ERROR:control-flow input without an element\n", kFile);
            return false;
        }
    return true;
}

class IfOp final : public kxn::TypicalOpIoBase<0, 4> {
public:
    explicit IfOp(kxn::Deserz &d) : TypicalOpIoBase(d) { require_elements(d, *this); }

    int execute(kxn::OpGraph *graph, kxn::OsS) const override {
        if (!elements_present(*this)) return kxn::kStatusFailed;
        return if_impl(*inputs[0], *inputs[1], *inputs[2], *inputs[3], *graph);
    }
    int prepare(kxn::OpIoPtrs const &, bool) override { return 0; }
    unsigned get_op_flags() const override { return 0; }
    const char *get_description() const override { return ""; }
};

class LoopOp final : public kxn::TypicalOpIoBase<0, 3> {
public:
    explicit LoopOp(kxn::Deserz &d) : TypicalOpIoBase(d) { require_elements(d, *this); }

    int execute(kxn::OpGraph *graph, kxn::OsS) const override {
        if (!elements_present(*this)) return kxn::kStatusFailed;
        return loop_impl(*inputs[0], *inputs[1], *inputs[2], *graph);
    }
    int prepare(kxn::OpIoPtrs const &, bool) override { return 0; }
    unsigned get_op_flags() const override { return 0; }
    const char *get_description() const override { return ""; }
};

constexpr kxn::OpImplDef kConditionalOps[] = {
    kxn::op_entry<IfOp>("v::If", "If@t*4."),
    kxn::op_entry<LoopOp>("v::Loop", "Loop@t*3."),
};

} // namespace

KXN_OP_FILE("graph_misc/conditional", kConditionalOps)
