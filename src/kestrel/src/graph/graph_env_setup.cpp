#include "kxn/graph_env_setup.h"

#include <cstdint>

#include "kxn/graph.h"
#include "kxn/log.h"
#include "kxn/runtime_allocator.h"
#include "kxn/status.h"

namespace {

constexpr const char *kFile = "graph";

bool spill_fill_apertures_wanted(const Graph &g) {
    const bool combined = g.options.combine_weight_spill_fill_dlbc_apertures != 0;
    return (g.options.enable_dlbc != 0 && !combined) || (combined && g.weights_compressed == 0);
}

} // namespace

namespace kxn {

void copy_memory_layout(Graph &g) {
    const auto *ra = dynamic_cast<const fa::RuntimeAllocator *>(g.allocator.get());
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
    // The spill/fill apertures exist only once the restore has laid them out through the driver; with no
    // driver (the handle stays negative) there is nothing to set up again.
    if (g.ceng_handle >= 0 && spill_fill_apertures_wanted(g))
        NN_LOG(11, "%s:1821:No spill/fill apertures laid out\n", kFile);
    if (g.weights_compressed != 0 && !g.dlbc_weights_active) return dlbc_weight_setup(g);
    return 0;
}

int dlbc_weight_setup(Graph &g) {
    const auto *ra = dynamic_cast<const fa::RuntimeAllocator *>(g.allocator.get());
    const void *address = ra != nullptr ? ra->weights_aperture.address : nullptr;
    const std::uint32_t size = ra != nullptr ? ra->weights_aperture.size : 0;
    // The metadata buffer of a weights aperture comes with the driver's aperture layout, which this build
    // does not have: compressed weights cannot be expanded here.
    const void *metadata = nullptr;
    if (address == nullptr || size == 0 || metadata == nullptr) {
        NN_LOG_ERROR("%s:371::ERROR:Compressed weights are not supported in this build (graph %lu)\n", kFile,
                     g.get_graph_id());
        return kStatusWeightSetupFailed;
    }
    if (g.weights_compression_format >= 2 && g.weights_compression_format <= 6) {
        NN_LOG_ERROR("%s:374::ERROR:Unsupported weight compression format\n", kFile);
        return kStatusUnsupportedWeightFormat;
    }
    NN_LOG_ERROR("%s:406::ERROR:Error acquiring Weights Pool aperture in DLBC Setup\n", kFile);
    return kStatusWeightSetupFailed;
}

} // namespace kxn
