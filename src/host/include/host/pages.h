#ifndef HOST_PAGES_H
#define HOST_PAGES_H

// Page mappings for large blocks that are filled as soon as they are obtained (restored constant pools). A
// block from the heap meets the copy that fills it with one page fault per 4 KiB page, which costs several
// times the copy itself; a mapping made here starts on a huge-page boundary and asks for huge pages, and a
// range of it can be backed with pages in one call before the copy.

#include <cstddef>

namespace host {

// The size of the huge pages a mapping asks for (and the boundary it starts on).
inline constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// bytes (> 0) of zeroed, writable memory starting on a kHugePageBytes boundary, or null when the memory
// cannot be had. The mapping covers bytes rounded up to whole pages (whole huge pages from kHugePageBytes on);
// give the same bytes to unmap_pages.
void *map_pages(std::size_t bytes) noexcept;
void unmap_pages(void *p, std::size_t bytes) noexcept;

// Backs [p, p + bytes) of private anonymous memory with writable pages now, in one call, instead of one fault
// per page at the first write. Contents are unchanged. Only a hint: where the kernel cannot (or the memory is
// short), the pages are faulted in by the first write as before.
void populate_pages(void *p, std::size_t bytes) noexcept;

} // namespace host

#endif
