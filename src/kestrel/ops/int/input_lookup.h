#ifndef KXN_OPS_INPUT_LOOKUP_H
#define KXN_OPS_INPUT_LOOKUP_H

// The tensor a graph input operator reads, named by its selector shape: dimension 2 equal to 1 picks
// persistent state tensor k, any other value graph input k (k = dimension 3). Null, logged by the graph,
// when there is none.

#include "kxn/graph_core.h"
#include "kxn/shape_tensor.h"

namespace kxn {
Tensor *input_lookup(const TensorShape<4> &selector, GraphCore &graph);
} // namespace kxn

#endif
