#include "kxn/graph_env_setup.h"

#include <cstdint>
#include <typeinfo>

#include "kxn/dlbc.h"
#include "kxn/graph.h"
#include "kxn/log.h"
#include "kxn/runtime_allocator.h"
#include "kxn/status.h"

namespace {

bool spill_fill_apertures_wanted(const Graph &g) {
    const bool combined = g.options.combine_weight_spill_fill_dlbc_apertures != 0;
    return (g.options.enable_dlbc != 0 && !combined) || (combined && g.weights_compressed == 0);
}

} // namespace

namespace kxn {

void copy_memory_layout(Graph &g) {
    // The cast's answer depends on the allocator's address and class alone: the hierarchy is walked again only
    // when either changes.
    const kxn::Allocator *a = g.allocator.get();
    Graph::LayoutSource &src = g.layout_source;
    const void *type = a != nullptr ? static_cast<const void *>(&typeid(*a)) : nullptr;
    if (a != src.allocator || type != src.type) {
        src.allocator = a;
        src.type = type;
        src.runtime = dynamic_cast<const fa::RuntimeAllocator *>(a);
    }
    const fa::RuntimeAllocator *ra = src.runtime;
    if (ra == nullptr) {
        g.default_spill_base = 0;
        g.pool_table = nullptr;
        g.pool_count = 0;
        return;
    }
    g.default_spill_base = reinterpret_cast<std::uintptr_t>(ra->spill_fill_address);
    g.pool_table = ra->pools().data();
    g.pool_count = static_cast<std::uint32_t>(ra->pools().size());
}

int dlbc_env_setup(Graph &g) {
    if (g.ceng_handle >= 0 && spill_fill_apertures_wanted(g)) dlbc_spill_fill_setup(g);
    if (g.weights_compressed != 0 && !g.dlbc_weights_active) return dlbc_weight_setup(g);
    return 0;
}

} // namespace kxn
