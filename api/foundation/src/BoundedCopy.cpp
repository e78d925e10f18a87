/*
 * Copies bytes and C strings into buffers of a stated capacity, cutting what does not fit, and
 * duplicates bounded strings onto the heap. The two string functions return the length the uncut
 * result would have had. A return value at or above the capacity therefore tells the caller that
 * text was lost.
 */
#include "nyra/foundation/BoundedCopy.h"

#include <cstdlib>
#include <cstring>

namespace nyra {

uint64_t boundedMemcpy(void *dest, uint64_t destSize, const void *src, uint64_t count) {
    if (dest == nullptr || src == nullptr || destSize == 0 || count == 0) return 0;
    const uint64_t n = destSize < count ? destSize : count;
    std::memcpy(dest, src, static_cast<size_t>(n));
    return n;
}

size_t boundedStrcpy(char *dest, const char *src, size_t capacity) {
    const size_t length = src == nullptr ? 0 : std::strlen(src);
    if (capacity == 0 || dest == nullptr) return length;
    const size_t n = length < capacity - 1 ? length : capacity - 1;
    if (n != 0) std::memcpy(dest, src, n);
    dest[n] = '\0';
    return length;
}

size_t boundedStrcat(char *dest, const char *src, size_t capacity) {
    const size_t added = src == nullptr ? 0 : std::strlen(src);
    const size_t have = dest == nullptr ? capacity : strnlen(dest, capacity);
    // A null dest, a zero capacity and a dest without a terminator all end here, before capacity -
    // have - 1 could wrap.
    if (have == capacity) return capacity + added;
    const size_t room = capacity - have - 1;
    const size_t n = added < room ? added : room;
    if (n != 0) std::memcpy(dest + have, src, n);
    dest[have + n] = '\0';
    return have + added;
}

char *strndupBounded(const char *src, size_t n) {
    if (n == SIZE_MAX) return nullptr;
    // The zero fill supplies the terminator. The caller owns the block and releases it with free.
    auto *copy = static_cast<char *>(std::calloc(n + 1, 1));
    if (copy == nullptr) return nullptr;
    if (src != nullptr) std::memcpy(copy, src, strnlen(src, n));
    return copy;
}

} // namespace nyra
