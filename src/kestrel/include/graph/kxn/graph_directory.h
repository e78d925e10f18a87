#ifndef KXN_GRAPH_DIRECTORY_H
#define KXN_GRAPH_DIRECTORY_H

// What the C interface and a running graph ask of the process's graph registry, as one narrow interface.
// The engine answers with its GraphIdRegistry; before that registry exists and after it is gone every
// operation answers like a failing one, so an entry called during process exit finds nothing.

#include <cstdint>
#include <memory>
#include <utility>

#include "kxn/c_api.h"

class Graph;
class KestrelNNEnv;
class KestrelNNGraph;

namespace kxn {

class GraphDirectory {
public:
    virtual ~GraphDirectory() = default;
    // The first of n reserved ids, with the registry's one-time set-up; 0 when none could be reserved.
    virtual std::uint32_t reserve_ids(unsigned n) = 0;
    virtual std::uint32_t get_avail_id(unsigned n) = 0;
    // Creating operations answer the graph (null on failure) and the registry's 8-bit status.
    virtual std::pair<KestrelNNGraph *, std::uint8_t> init_graph(KestrelNNEnv &env, std::uint32_t id,
                                                                 const optionpair *options, unsigned n) = 0;
    virtual std::pair<KestrelNNGraph *, std::uint8_t> deserialize_graph(const GraphRestoreRequest &request) = 0;
    // Null for a reserved or unknown id. The graph stays alive while the answer is held, even when it is
    // deleted meanwhile: a caller holds it until its call is done with the graph.
    virtual std::shared_ptr<KestrelNNGraph> find(std::uint32_t id) = 0;
    // A subgraph queued by a control-flow operator; null when the id names no engine graph. Held like find.
    virtual std::shared_ptr<Graph> find_graph(unsigned long id) = 0;
    // 0, or -1 for an unknown id.
    virtual int delete_graph(std::uint32_t id) = 0;
    virtual int delete_all() = 0;
    virtual void trigger_init_abort(std::uint32_t id) = 0;
    virtual bool init_abort_triggered(unsigned long id) = 0;
};

// The engine's own directory over the process's registry.
GraphDirectory &engine_graph_directory();

// The directory in use: the engine's. A test program that needs a stand-in defines this function itself;
// the engine's definition is weak for that reason alone.
GraphDirectory &graph_directory();

} // namespace kxn

#endif
