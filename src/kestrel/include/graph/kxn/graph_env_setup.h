#ifndef KXN_GRAPH_ENV_SETUP_H
#define KXN_GRAPH_ENV_SETUP_H

// Parts of an execution's set-up: the memory layout the operators read, and the compression engine (the
// spill/fill apertures while the driver is open, and the compressed weights pool). This build has no
// compression engine, so a graph whose weights are compressed cannot run.

class Graph;

namespace kxn {

// The allocator's default spill base and pool table into the graph, for the spill and fill operators.
void copy_memory_layout(Graph &g);

// Runs before each execution: the spill/fill apertures not active yet while the driver is open, and the
// compressed weights until they are set up; 0, or the weights set-up's failure status.
int dlbc_env_setup(Graph &g);

} // namespace kxn

#endif
