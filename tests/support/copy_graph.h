#ifndef TESTS_SUPPORT_COPY_GRAPH_H
#define TESTS_SUPPORT_COPY_GRAPH_H

// The smallest graph that moves data: an input operator copies graph input 0 into a work tensor and an
// output operator copies that into output 0, then optional argument-less operators run. Every tensor has
// one flat layout. The router and pipeline tests that run graphs in the engine compose theirs from it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/graph_writer.h"
#include "support/layout_writer.h"
#include "support/op_writer.h"

namespace fx::pickle {

struct CopyGraphSpec {
    std::vector<std::uint32_t> shape;
    std::optional<fx::layout::InterfaceSpec> interface; // quantized element types only
    std::string typeName;                               // the tensor records' type name
    std::string inputKey;
    std::string outputKey;
    unsigned inputs = 1; // graph inputs declared; only the first is read
    std::vector<std::string> trailingOps;
};

// The tensor record of the described graph's layout in a pool (0: no storage of its own).
fx::op::TensorSpec copy_graph_tensor(const CopyGraphSpec &spec, std::uint32_t pool);
fx::graph::WordStream copy_graph(const CopyGraphSpec &spec);

} // namespace fx::pickle

#endif
