#include "deser_copy.h"

namespace kxn::detail {

// TODO(dma): hand this to the DMA manager's synchronous copy (deser_dma_copy) once it is in; a plain
// memcpy is what the host engine would do anyway.
void deser_sync_copy(void *dst, const void *src, std::size_t n) {
    std::memcpy(dst, src, n);
}

} // namespace kxn::detail
