#include "kxn/tracked_block.h"

#include <cstdint>
#include <new>

#include "host/pages.h"

namespace kxn {

namespace {
// Below this a copy's page faults cost little next to the call that would spare them.
constexpr std::size_t kPopulateBytes = std::size_t(64) << 10;
} // namespace

void TrackedBlockRelease::operator()(unsigned char *p) const noexcept {
    if (mapped_bytes != 0)
        host::unmap_pages(p, mapped_bytes);
    else
        delete[] p;
}

TrackedBlock allocate_tracked_block(std::size_t bytes) noexcept {
    if (bytes >= kMappedBlockBytes) {
        auto *p = static_cast<unsigned char *>(host::map_pages(bytes));
        return TrackedBlock(p, TrackedBlockRelease{p != nullptr ? bytes : 0});
    }
    return TrackedBlock(new (std::nothrow) unsigned char[bytes]);
}

void prepare_tracked_range_for_copy(const TrackedAllocationMap &blocks, void *p, std::size_t bytes) noexcept {
    if (bytes < kPopulateBytes || blocks.empty()) return;
    // Keys are aligned addresses at or after their block's start: the block holding p has the last key <= p.
    auto it = blocks.upper_bound(p);
    if (it == blocks.begin()) return;
    --it;
    const std::size_t mapped = it->second.get_deleter().mapped_bytes;
    const auto start = reinterpret_cast<std::uintptr_t>(it->second.get());
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    if (mapped == 0 || at < start || at - start > mapped || bytes > mapped - (at - start)) return;
    host::populate_pages(p, bytes);
}

} // namespace kxn
