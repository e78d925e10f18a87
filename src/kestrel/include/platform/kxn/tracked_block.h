#ifndef KXN_TRACKED_BLOCK_H
#define KXN_TRACKED_BLOCK_H

// The raw blocks behind a graph's tracked allocations (pool buffers and the pools allocated on their own).
// Large blocks are page mappings, so that the copy of the constants into them does not stall on a page fault
// per page; small ones come from the heap. Each block knows how it goes back.

#include <cstddef>
#include <map>
#include <memory>

namespace kxn {

struct TrackedBlockRelease {
    std::size_t mapped_bytes = 0; // 0: from operator new[]
    void operator()(unsigned char *p) const noexcept;
};
using TrackedBlock = std::unique_ptr<unsigned char[], TrackedBlockRelease>;

// Aligned address -> the raw block behind it.
using TrackedAllocationMap = std::map<void *, TrackedBlock>;

// Blocks of at least this size are page mappings.
inline constexpr std::size_t kMappedBlockBytes = std::size_t(2) << 20;

// bytes (> 0) of memory, or null when they cannot be had.
TrackedBlock allocate_tracked_block(std::size_t bytes) noexcept;

// Before a copy fills [p, p + bytes): when the range lies in a mapped block of `blocks`, backs it with pages now
// in one call. Heap blocks are left alone: their pages may be there already, and asking for present pages
// costs more than the faults it would spare.
void prepare_tracked_range_for_copy(const TrackedAllocationMap &blocks, void *p, std::size_t bytes) noexcept;

} // namespace kxn

#endif
