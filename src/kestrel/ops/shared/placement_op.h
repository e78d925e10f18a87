#ifndef KXN_OPS_SHARED_PLACEMENT_OP_H
#define KXN_OPS_SHARED_PLACEMENT_OP_H

// The in-place operator class: an operator class Base whose allocate step is a hook called with the graph
// and the output, for outputs placed on storage the graph has already given them. The usual hook gives
// the output storage of its own only while the graph's allocator is handing storage out (mode 1).

#include "kxn/allocator.h"
#include "kxn/op_graph.h"
#include "kxn/tensor.h"

namespace kxn::ops {

using PlacementHook = int (*)(kxn::OpGraph &graph, Tensor &out);

template <class Base, PlacementHook Hook> class PlacementOp final : public Base {
public:
    using Base::Base;
    int allocate(kxn::OpGraph &graph) override { return Hook(graph, *this->outputs[0]); }
};

inline int allocate_in_mode_1(kxn::OpGraph &graph, Tensor &out) {
    if (graph.allocator != nullptr && graph.allocator->mode == 1) out.allocate_func(*graph.allocator, 0);
    return 0;
}

} // namespace kxn::ops

#endif
