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

char *strndupBounded(const char *src, size_t n) {
    if (n == SIZE_MAX) return nullptr;
    auto *copy = static_cast<char *>(std::calloc(n + 1, 1));
    if (copy == nullptr) return nullptr;
    if (src != nullptr) std::memcpy(copy, src, strnlen(src, n));
    return copy;
}

} // namespace nyra
