// Compression-engine apertures of a graph. The spill/fill memory is laid out as up to three apertures with
// a 64 KiB gap between them; each gets a metadata buffer (one byte per 256 bytes) and its own driver format.
// The compressed weights pool has one aperture whose metadata buffer the allocator laid out with the pools.

#include "kxn/dlbc.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "kxn/graph.h"
#include "kxn/log.h"
#include "kxn/runtime_allocator.h"
#include "kxn/status.h"

namespace kxn {
namespace {

constexpr const char *kFile = "graph";
constexpr std::uint64_t kApertureGap = 65536;
constexpr unsigned kMetadataAlign = 4096;

std::uint32_t metadata_bytes(std::uint32_t aperture_size) {
    return std::max<std::uint32_t>(1, aperture_size / 256);
}

fa::RuntimeAllocator *runtime_allocator(Graph &g) {
    return dynamic_cast<fa::RuntimeAllocator *>(g.allocator.get());
}

// The driver's aperture id, negative when it refused the aperture.
int configure(Graph &g, ceng_format_t format, std::uintptr_t address, std::uint32_t size, const void *metadata) {
    const std::uint32_t meta_bytes = metadata_bytes(size);
    std::uint32_t record[8] = {};
    return ceng_configure(g.ceng_handle, format, &meta_bytes, metadata, size, &address, record);
}

void mark_active(Graph &g, int i) {
    g.perf.dlbc_aperture_words[i] = 1;
    g.address_mask |= 1u << i;
}

} // namespace

void dlbc_setup(Graph &g) {
    if (g.ceng_handle < 0) return;
    fa::RuntimeAllocator *ra = runtime_allocator(g);
    // Without spill/fill memory there is nothing to route through the engine.
    const std::uint64_t base = ra != nullptr ? reinterpret_cast<std::uintptr_t>(ra->spill_fill_address) : 0;
    std::uint64_t running = base;
    for (int i = 0; i < 3; ++i) {
        DlbcAperture &ap = g.dlbc.apertures[i];
        const std::uint32_t size = ra != nullptr && base != 0 ? ra->aperture_sizes[i] : 0;
        ap.size = size;
        ap.address = size != 0 ? static_cast<std::uintptr_t>(running) : 0;
        if (size != 0) running += size + kApertureGap;
    }
    const bool enable = g.options.enable_dlbc != 0;
    const bool combined = g.options.combine_weight_spill_fill_dlbc_apertures != 0;
    const bool compressed = g.weights_compressed != 0;
    if ((enable && !combined) || (combined && !compressed)) dlbc_spill_fill_setup(g);
    // The restore goes on without compressed weights; the execution's set-up tries again and reports.
    if (compressed) (void)dlbc_weight_setup(g);
}

void dlbc_spill_fill_setup(Graph &g) {
    for (int i = 0; i < 3; ++i) {
        DlbcAperture &ap = g.dlbc.apertures[i];
        if (g.perf.dlbc_aperture_words[i] != 0 || ap.address == 0 || ap.size == 0) continue;
        if (ap.metadata == nullptr) {
            try {
                ap.metadata = g.allocator->tracked_aligned_alloc(kMetadataAlign, metadata_bytes(ap.size), nullptr);
            } catch (const std::bad_alloc &) {
                ap.metadata = nullptr;
            }
            if (ap.metadata == nullptr) continue;
        }
        os_dcache_inv(ap.metadata, metadata_bytes(ap.size));
        if (dlbc_acquire_aperture(g, i, kDlbcApertureFormats[i]))
            mark_active(g, i);
        else
            NN_LOG_ERROR("%s:348::ERROR:Error with creating aperture\n", kFile);
    }
}

int dlbc_weight_setup(Graph &g) {
    fa::RuntimeAllocator *ra = runtime_allocator(g);
    DlbcWeightsAperture &w = g.dlbc.weights;
    w.address = ra != nullptr ? reinterpret_cast<std::uintptr_t>(ra->weights_aperture.address) : 0;
    w.size = ra != nullptr ? ra->weights_aperture.size : 0;
    // The allocator lays the weights aperture's metadata out as the pool that follows the spill/fill size
    // divided by 256.
    w.metadata = ra != nullptr ? ra->second_aperture_address : nullptr;
    w.first_block = w.address / 256;
    w.end_block = (static_cast<std::uint64_t>(w.address) + w.size) / 256;
    if (w.address == 0 || w.size == 0 || w.metadata == nullptr) return kStatusWeightSetupFailed;
    if (g.weights_compression_format >= 2 && g.weights_compression_format <= 6) {
        NN_LOG_ERROR("%s:374::ERROR:Unsupported weight compression format\n", kFile);
        return kStatusUnsupportedWeightFormat;
    }
    int chosen = -1;
    if (g.options.combine_weight_spill_fill_dlbc_apertures != 0) {
        for (int i = 0; i < 3; ++i) {
            const DlbcAperture &ap = g.dlbc.apertures[i];
            if (ap.size == 0 || ap.address == 0) continue;
            if (chosen < 0) {
                chosen = i;
            } else {
                NN_LOG(11,
                       "%s:392:Multiple compression formats detected, but coalesced apertures enabled. Defaulting to "
                       "coalesced apertures\n",
                       kFile);
            }
        }
    }
    os_dcache_cleaninv(w.metadata, ra->second_aperture_size);
    const int id = configure(g, kDlbcApertureFormats[0], w.address, w.size, w.metadata);
    if (id < 0) {
        NN_LOG_ERROR("%s:406::ERROR:Error acquiring Weights Pool aperture in DLBC Setup\n", kFile);
        return kStatusWeightSetupFailed;
    }
    w.id = id;
    g.dlbc_weights_start_unit = w.first_block;
    g.dlbc_weights_end_unit = w.end_block;
    g.dlbc_weights_active = true;
    if (chosen >= 0) mark_active(g, chosen);
    return 0;
}

bool dlbc_acquire_aperture(Graph &g, int i, ceng_format_t format) {
    DlbcAperture &ap = g.dlbc.apertures[i];
    const int id = configure(g, format, ap.address, ap.size, ap.metadata);
    if (id < 0) {
        NN_LOG_ERROR("%s:1820::ERROR:Error with creating aperture\n", kFile);
        return false;
    }
    ap.id = id;
    return true;
}

void dlbc_release_aperture(Graph &g, int i) {
    DlbcAperture &ap = g.dlbc.apertures[i];
    if (ap.id >= 0) ceng_release_aperture(g.ceng_handle, static_cast<std::uint32_t>(ap.id));
    ap.id = -1;
    g.perf.dlbc_aperture_words[i] = 0;
    g.address_mask &= ~(1u << i);
}

void dlbc_finalize(Graph &g) {
    if (g.ceng_handle >= 0) {
        for (int i = 0; i < 3; ++i) {
            DlbcAperture &ap = g.dlbc.apertures[i];
            if (ap.metadata != nullptr && g.allocator.get() != nullptr) g.allocator->tracked_free(ap.metadata);
            ap.metadata = nullptr;
            dlbc_release_aperture(g, i);
        }
        DlbcWeightsAperture &w = g.dlbc.weights;
        if (w.id >= 0) ceng_release_aperture(g.ceng_handle, static_cast<std::uint32_t>(w.id));
        w.id = -1;
        g.dlbc_weights_active = false;
        ceng_close(g.ceng_handle);
        g.ceng_handle = -1;
    }
    for (DlbcAperture &ap : g.dlbc.apertures) {
        if (ap.metadata != nullptr && g.allocator.get() != nullptr) g.allocator->tracked_free(ap.metadata);
        ap.metadata = nullptr;
    }
}

} // namespace kxn
