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
using flarcd_word_t = std::uintptr_t;
using flarcd_handle_t = void *;

using flarcd_status_fn = int (*)(flarcd_word_t, flarcd_word_t);
using flarcd_size_fn = std::uint32_t (*)(flarcd_word_t, flarcd_word_t);
using flarcd_vote_fn = int (*)(flarcd_word_t, flarcd_word_t, flarcd_word_t);
using flarcd_alloc_fn = flarcd_handle_t (*)(flarcd_word_t, flarcd_word_t);

inline constexpr const char *kFlarcdLibraryName = "libFlarcD.so";

struct FlarcdLibrary {
    void *handle;
    flarcd_status_fn surface_lock;
    flarcd_status_fn surface_unlock;
    flarcd_status_fn aperture_info;
    flarcd_status_fn free_surface;
    flarcd_size_fn get_framesize;
    flarcd_size_fn get_chroma_offset;
    flarcd_vote_fn vote_clk_bw;
    flarcd_alloc_fn alloc_surface_virtual;
    flarcd_alloc_fn alloc_surface;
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

int flarcd_surface_lock(flarcd_word_t a, flarcd_word_t b);
int flarcd_surface_unlock(flarcd_word_t a, flarcd_word_t b);
int flarcd_aperture_info(flarcd_word_t a, flarcd_word_t b);
int flarcd_free_surface(flarcd_word_t a, flarcd_word_t b);
std::uint32_t flarcd_get_framesize(flarcd_word_t a, flarcd_word_t b);
std::uint32_t flarcd_get_chroma_offset(flarcd_word_t a, flarcd_word_t b);
int flarcd_vote_clk_bw(flarcd_word_t a, flarcd_word_t b, flarcd_word_t c);
flarcd_handle_t flarcd_alloc_surface_virtual(flarcd_word_t a, flarcd_word_t b);
flarcd_handle_t flarcd_alloc_surface(flarcd_word_t a, flarcd_word_t b);

#endif
