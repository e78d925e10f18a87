#include "kxn/flarcd_loader.h"

#include "kxn/log.h"
#include "kxn/os_services.h"

namespace {

constexpr const char *kFile = "flarc_d_Wrapper_loader";
constexpr int kMissing = -1;

FlarcdLibrary g_flarcd{};

// dlsym hands out data pointers; the entry points are functions of the types below.
template <typename Fn> Fn lookup(const char *name) {
    return reinterpret_cast<Fn>(os_dlsym(g_flarcd.handle, name));
}

} // namespace

const FlarcdLibrary &flarcd_library() {
    return g_flarcd;
}

bool flarcd_resolve_entry_points() {
    FlarcdLibrary &l = g_flarcd;
    l.surface_lock = lookup<FlarcdStatusFn>("nFlarc_d_Wrapper_SurfaceLock");
    l.surface_unlock = lookup<FlarcdStatusFn>("nFlarc_d_Wrapper_SurfaceUnlock");
    l.aperture_info = lookup<FlarcdStatusFn>("nFlarc_d_Wrapper_ApertureInfo");
    l.free_surface = lookup<FlarcdStatusFn>("nFlarcD_Wrapper_FreeSurface");
    l.get_framesize = lookup<FlarcdSizeFn>("u32FlarcD_Wrapper_GetFramesize");
    l.get_chroma_offset = lookup<FlarcdSizeFn>("u32FlarcD_Wrapper_GetChromaOffset");
    l.vote_clk_bw = lookup<FlarcdVoteFn>("nFlarc_d_Wrapper_VoteforClkBw");
    l.alloc_surface_virtual = lookup<FlarcdAllocFn>("hFlarc_d_Wrapper_AllocFlarc_d_SurfaceVirtual");
    l.alloc_surface = lookup<FlarcdAllocFn>("hFlarcD_Wrapper_AllocSurface");
    return l.surface_lock && l.surface_unlock && l.aperture_info && l.free_surface && l.get_framesize &&
           l.get_chroma_offset && l.vote_clk_bw && l.alloc_surface_virtual && l.alloc_surface;
}

void flarcd_library_load(const std::string &library) {
    if (g_flarcd.handle) return;
    void *handle = os_dlopen(library.c_str());
    if (!handle) {
        NN_LOG(11, "%s:63:Unable to open FLARC-D Library\n", kFile);
        return;
    }
    g_flarcd.handle = handle;
    // What was found stays usable even when some names are missing.
    if (!flarcd_resolve_entry_points()) NN_LOG(11, "%s:68:Unable to load FLARC-D Library functions\n", kFile);
}

void flarcd_library_unload() {
    if (g_flarcd.handle && os_dlclose(g_flarcd.handle) != 0)
        NN_LOG(11, "%s:77:Unable to close FLARC-D Library\n", kFile);
    g_flarcd = FlarcdLibrary{};
}

int flarcd_surface_lock(FlarcdWord a, FlarcdWord b) {
    return g_flarcd.surface_lock ? g_flarcd.surface_lock(a, b) : kMissing;
}

int flarcd_surface_unlock(FlarcdWord a, FlarcdWord b) {
    return g_flarcd.surface_unlock ? g_flarcd.surface_unlock(a, b) : kMissing;
}

int flarcd_aperture_info(FlarcdWord a, FlarcdWord b) {
    return g_flarcd.aperture_info ? g_flarcd.aperture_info(a, b) : kMissing;
}

int flarcd_free_surface(FlarcdWord a, FlarcdWord b) {
    return g_flarcd.free_surface ? g_flarcd.free_surface(a, b) : kMissing;
}

std::uint32_t flarcd_get_framesize(FlarcdWord a, FlarcdWord b) {
    return g_flarcd.get_framesize ? g_flarcd.get_framesize(a, b) : static_cast<std::uint32_t>(kMissing);
}

std::uint32_t flarcd_get_chroma_offset(FlarcdWord a, FlarcdWord b) {
    return g_flarcd.get_chroma_offset ? g_flarcd.get_chroma_offset(a, b) : static_cast<std::uint32_t>(kMissing);
}

int flarcd_vote_clk_bw(FlarcdWord a, FlarcdWord b, FlarcdWord c) {
    return g_flarcd.vote_clk_bw ? g_flarcd.vote_clk_bw(a, b, c) : kMissing;
}

FlarcdHandle flarcd_alloc_surface_virtual(FlarcdWord a, FlarcdWord b) {
    return g_flarcd.alloc_surface_virtual ? g_flarcd.alloc_surface_virtual(a, b) : nullptr;
}

FlarcdHandle flarcd_alloc_surface(FlarcdWord a, FlarcdWord b) {
    return g_flarcd.alloc_surface ? g_flarcd.alloc_surface(a, b) : nullptr;
}
