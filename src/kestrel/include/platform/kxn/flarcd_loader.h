#ifndef KXN_FLARCD_LOADER_H
#define KXN_FLARCD_LOADER_H

// The Flarc compressed-image decoder is an outside library opened at run time. Its entry points are kept
// in process-wide words, and each has a wrapper here that forwards its argument words unchanged, so that
// engine code can call the decoder whether or not the library is there: a wrapper whose entry point is
// missing answers -1 (the two allocations: a null handle).
//
// The words are not locked: loading and unloading must not run alongside each other or a wrapper call.

#include <cstdint>
#include <string>

// One argument word of a decoder call; what it carries is the decoder's business.
using FlarcdWord = std::uintptr_t;
using FlarcdHandle = void *;

using FlarcdStatusFn = int (*)(FlarcdWord, FlarcdWord);
using FlarcdSizeFn = std::uint32_t (*)(FlarcdWord, FlarcdWord);
using FlarcdVoteFn = int (*)(FlarcdWord, FlarcdWord, FlarcdWord);
using FlarcdAllocFn = FlarcdHandle (*)(FlarcdWord, FlarcdWord);

inline constexpr const char *kFlarcdLibraryName = "libFlarcD.so";

struct FlarcdLibrary {
    void *handle;
    FlarcdStatusFn surface_lock;
    FlarcdStatusFn surface_unlock;
    FlarcdStatusFn aperture_info;
    FlarcdStatusFn free_surface;
    FlarcdSizeFn get_framesize;
    FlarcdSizeFn get_chroma_offset;
    FlarcdVoteFn vote_clk_bw;
    FlarcdAllocFn alloc_surface_virtual;
    FlarcdAllocFn alloc_surface;
};

// The handle and the entry points as they stand.
const FlarcdLibrary &flarcd_library();

// Opens the decoder and resolves its entry points; nothing when a library is already open. The engine
// always opens kFlarcdLibraryName; another file is for tests only.
void flarcd_library_load(const std::string &library = kFlarcdLibraryName);
// Closes the decoder; afterwards every wrapper answers its missing value.
void flarcd_library_unload();
// Looks up all nine entry points in the open library; true when every one was found.
bool flarcd_resolve_entry_points();

int flarcd_surface_lock(FlarcdWord a, FlarcdWord b);
int flarcd_surface_unlock(FlarcdWord a, FlarcdWord b);
int flarcd_aperture_info(FlarcdWord a, FlarcdWord b);
int flarcd_free_surface(FlarcdWord a, FlarcdWord b);
std::uint32_t flarcd_get_framesize(FlarcdWord a, FlarcdWord b);
std::uint32_t flarcd_get_chroma_offset(FlarcdWord a, FlarcdWord b);
int flarcd_vote_clk_bw(FlarcdWord a, FlarcdWord b, FlarcdWord c);
FlarcdHandle flarcd_alloc_surface_virtual(FlarcdWord a, FlarcdWord b);
FlarcdHandle flarcd_alloc_surface(FlarcdWord a, FlarcdWord b);

#endif
