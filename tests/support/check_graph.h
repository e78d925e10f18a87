#ifndef TESTS_SUPPORT_CHECK_GRAPH_H
#define TESTS_SUPPORT_CHECK_GRAPH_H

// A graph of one flat float input [1,1,1,4], a constant of the same shape in a constant pool and a Check of
// the input against the constant: status 0 when they are equal, 3 when not. Neither tensor lives in TCM.

#include <cstdint>

#include "nyra/kestrel_nn.h"
#include "support/graph_writer.h"

namespace fx::pickle {

// The header asks for vtcm_units 256-byte units of VTCM, and the TCM pool is that large.
fx::graph::WordStream check_graph(const float (&expected)[4], std::uint32_t vtcm_units = 16);

// The check graph's input bound to data.
kestrel_nn_tensordef check_input(float (&data)[4]);

} // namespace fx::pickle

#endif
