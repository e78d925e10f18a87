#ifndef NYRA_FOUNDATION_BOUNDEDCOPY_H
#define NYRA_FOUNDATION_BOUNDEDCOPY_H

#include <cstddef>
#include <cstdint>

namespace nyra {

// Copies min(destSize, count) bytes and returns that number; nothing (0) when a pointer is null or a size 0.
// Sizes are 64-bit so that blobs above 4 GiB are never cut short silently.
uint64_t boundedMemcpy(void *dest, uint64_t destSize, const void *src, uint64_t count);

// Copies at most capacity - 1 characters and terminates (when capacity is not 0); gives strlen(src), so a result
// not below capacity means the copy was cut.
size_t boundedStrcpy(char *dest, const char *src, size_t capacity);
// Appends src so that the whole stays below capacity; gives the length the full result would have. A dest
// without a terminator within capacity is left alone.
size_t boundedStrcat(char *dest, const char *src, size_t capacity);

// malloc'ed copy of at most n characters, terminated; null when the allocation fails. Released with free.
char *strndupBounded(const char *src, size_t n);

} // namespace nyra

#endif
