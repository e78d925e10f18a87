#ifndef KXN_ASM_VSTORE_STORE_PREFETCH_H
#define KXN_ASM_VSTORE_STORE_PREFETCH_H

// Asks for a line that is about to be written, in the state that lets the store go ahead without asking again:
// a plain prefetch (what __builtin_prefetch gives for a write when the build does not target prefetchw) brings a
// line that another core wrote last as a shared copy, and the store then waits for the other copies to be
// dropped. The pool's threads move between cores, so output lines often sit in another core's cache.
// Processors without the instruction run it as a no-op.

namespace kxn::vstore {

inline void prefetch_for_store(const void *p) {
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char *>(p)));
#else
    __builtin_prefetch(p, 1);
#endif
}

} // namespace kxn::vstore

#endif
