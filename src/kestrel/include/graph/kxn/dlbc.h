#ifndef KXN_DLBC_H
#define KXN_DLBC_H

// A graph's compression-engine apertures: up to three over its spill/fill memory, each with its own format,
// and one over its compressed weights pool. They are configured through the compression-engine driver while
// the graph holds a driver handle, and released with the graph.

#include <cstdint>

#include "kxn/os_services.h"

class Graph;

namespace kxn {

// What the graph keeps of each aperture; whether a spill/fill aperture is active is the graph's aperture
// word (GraphPerf::dlbc_aperture_words) and its bit of the address mask, whether the weights aperture is
// held is GraphCore::dlbc_weights_active.
struct DlbcAperture {
    std::uintptr_t address = 0;
    std::uint32_t size = 0;
    void *metadata = nullptr; // one byte per 256 bytes of aperture, tracked by the graph's allocator
    std::int32_t id = -1;     // the driver's aperture id, -1 while none is held
};

struct DlbcWeightsAperture {
    std::uintptr_t address = 0;
    void *metadata = nullptr; // the allocator's, not owned
    std::uintptr_t first_block = 0;
    std::uintptr_t end_block = 0;
    std::uint32_t size = 0;
    std::int32_t id = -1;
};

struct DlbcState {
    DlbcAperture apertures[3];
    DlbcWeightsAperture weights;
};

// Driver formats of the spill/fill apertures 0, 1 and 2; the weights aperture takes the first.
inline constexpr ceng_format_t kDlbcApertureFormats[3] = {0, 2, 3};

// End of a restore: lays the spill/fill apertures out and configures what the options ask for. Nothing
// while the driver is not open.
void dlbc_setup(Graph &g);
// Configures each laid-out spill/fill aperture not active yet; a refused one stays unused.
void dlbc_spill_fill_setup(Graph &g);
// The weights aperture over the allocator's weights pool: 0 once it is held, 30 when it cannot be set up,
// 34 for a compression format the engine does not decode.
int dlbc_weight_setup(Graph &g);
bool dlbc_acquire_aperture(Graph &g, int i, ceng_format_t format);
void dlbc_release_aperture(Graph &g, int i);
// Releases every aperture, closes the driver and frees the metadata buffers.
void dlbc_finalize(Graph &g);

} // namespace kxn

#endif
