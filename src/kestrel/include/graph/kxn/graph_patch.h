#ifndef KXN_GRAPH_PATCH_H
#define KXN_GRAPH_PATCH_H

// Applying a graph patch (constant pools and quantization parameters replaced in a restored graph).

#include <cstdint>

class Graph;
class KestrelNNEnv;

namespace kxn {

// 0, or a failure status; a malformed patch container may throw std::exception.
int apply_graph_patch(Graph &g, KestrelNNEnv &env, const std::uint8_t *patch, std::uint32_t length);

} // namespace kxn

#endif
