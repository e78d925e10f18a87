#ifndef NYRA_FOUNDATION_BOUNDEDCOPY_H
#define NYRA_FOUNDATION_BOUNDEDCOPY_H

#include <cstddef>
#include <cstdint>

namespace nyra {

// Copies min(destSize, count) bytes and returns that number; nothing (0) when a pointer is null or a size 0.
// Sizes are 64-bit so that blobs above 4 GiB are never cut short silently.
uint64_t boundedMemcpy(void *dest, uint64_t destSize, const void *src, uint64_t count);

// malloc'ed copy of at most n characters, terminated; null when the allocation fails. Released with free.
char *strndupBounded(const char *src, size_t n);

} // namespace nyra

#endif
