#include "deser_copy.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "kxn/dma_manager.h"

namespace kxn::detail {

// Long runs go through the DMA engine's synchronous linear copy, whose lengths are 32-bit words.
void deser_sync_copy(void *dst, const void *src, std::size_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    constexpr std::size_t kMaxPiece = std::size_t(1) << 31;
    while (n > 0) {
        const std::size_t piece = std::min(n, kMaxPiece);
        if (!deser_dma_copy(d, s, static_cast<std::uint32_t>(piece)))
            throw std::runtime_error("deserialize copy failed");
        d += piece;
        s += piece;
        n -= piece;
    }
}

} // namespace kxn::detail
