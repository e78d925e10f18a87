#ifndef KXN_DESER_DESER_COPY_H
#define KXN_DESER_DESER_COPY_H

// Byte copies out of the stream and out of weight buffers. Long runs are meant for the DMA engine (its
// synchronous linear copy); short ones are not worth a descriptor.

#include <cstddef>
#include <cstring>

namespace kxn::detail {

inline constexpr std::size_t kDmaCopyThreshold = 1024;

// Synchronous copy of a long run.
void deser_sync_copy(void *dst, const void *src, std::size_t n);

inline void deser_copy(void *dst, const void *src, std::size_t n) {
    if (n > kDmaCopyThreshold)
        deser_sync_copy(dst, src, n);
    else
        std::memcpy(dst, src, n);
}

} // namespace kxn::detail

#endif
