#ifndef KXN_GRAPH_FLARCD_H
#define KXN_GRAPH_FLARCD_H

// Graph inputs and outputs in the compressed tiled image format. This device has no decoder for it: every
// tensor whose compressed-format type (graph options flarcd_buffer_input_types / _output_types) is not 0
// is refused with "not supported on this device", and graphs without compressed tensors run unchanged.

#include <cstdint>

class Graph;

// The decoder interface's function table; handed back with a surface, never read here.
struct stFlarc_d_Wrapper_FP;

namespace kxn {

// 0; -1 when a tensor of an enabled direction has a compressed type, or the clock vote's failure.
int flarcd_setup_hardware(Graph &g);
int flarcd_teardown_hardware(Graph &g);
// 0; -1 when a tensor of that direction has a compressed type.
int flarcd_setup_surfaces(Graph &g, bool inputs);
int flarcd_teardown_surfaces(Graph &g);
int flarcd_setup_surface(Graph &g, bool inputs, unsigned index, bool flag);
int flarcd_alloc_surface(Graph &g, bool inputs, unsigned size);
int flarcd_teardown_surface(Graph &g, void *surface, const stFlarc_d_Wrapper_FP *fp);
// The byte size a compressed tensor takes: none here.
unsigned flarcd_get_expected_size(const Graph &g, unsigned index, bool inputs);
const void *flarcd_get_corresponding_surface(const Graph &g, const void *buffer);

} // namespace kxn

#endif
