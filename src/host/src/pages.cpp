#include "host/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "host/fakes.h"

namespace host {

namespace {

std::atomic<std::uint64_t> g_mapped_bytes{0};
std::atomic<unsigned> g_mappings{0};
std::atomic<unsigned> g_failing_maps{0};

std::uintptr_t page_bytes() {
    static const std::uintptr_t page = [] {
        const long p = sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::uintptr_t>(p) : std::uintptr_t(4096);
    }();
    return page;
}

// Huge pages cover only whole huge pages of a mapping: a large block takes its last one whole rather than
// leave a tail of small pages, which cost a tenth of the rate to back.
std::size_t mapping_length(std::size_t bytes) {
    const std::size_t unit = bytes >= kHugePageBytes ? kHugePageBytes : page_bytes();
    return (bytes + (unit - 1)) & ~(unit - 1);
}

bool take_map_failure() {
    unsigned n = g_failing_maps.load(std::memory_order_relaxed);
    while (n != 0) {
        if (g_failing_maps.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

void *anonymous(std::size_t length) {
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

} // namespace

void *map_pages(std::size_t bytes) noexcept {
    const std::size_t page = page_bytes();
    if (bytes == 0 || bytes > SIZE_MAX - kHugePageBytes - page) return nullptr;
    if (take_map_failure()) return nullptr;
    const std::size_t length = mapping_length(bytes);
    // Over-map by a huge page less one page and cut the ends, so the block starts on a huge-page boundary; a
    // block whose slack cannot be had is mapped as it comes.
    void *p = nullptr;
    if (auto *raw = static_cast<unsigned char *>(anonymous(length + kHugePageBytes - page))) {
        const auto at = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t start = (at + (kHugePageBytes - 1)) & ~std::uintptr_t(kHugePageBytes - 1);
        const std::size_t head = start - at;
        if (head != 0) munmap(raw, head);
        const std::size_t tail = kHugePageBytes - page - head;
        if (tail != 0) munmap(raw + head + length, tail);
        p = raw + head;
    } else {
        p = anonymous(length);
        if (p == nullptr) return nullptr;
    }
    // Without huge pages (none configured, or "never") the advice has no effect and the mapping still serves.
    madvise(p, length, MADV_HUGEPAGE);
    g_mapped_bytes.fetch_add(length, std::memory_order_relaxed);
    g_mappings.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void unmap_pages(void *p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    const std::size_t length = mapping_length(bytes);
    if (munmap(p, length) != 0) return;
    g_mapped_bytes.fetch_sub(length, std::memory_order_relaxed);
    g_mappings.fetch_sub(1, std::memory_order_relaxed);
}

void populate_pages(void *p, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    if (p == nullptr || bytes == 0) return;
    const std::uintptr_t page = page_bytes();
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    if (bytes > UINTPTR_MAX - at - page) return;
    const std::uintptr_t first = at & ~(page - 1);
    const std::uintptr_t end = (at + bytes + (page - 1)) & ~(page - 1);
    // Kernels before 5.14 answer EINVAL; then the copy's own faults bring the pages in.
    madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

MappedPages mapped_pages() {
    return {g_mappings.load(std::memory_order_relaxed), g_mapped_bytes.load(std::memory_order_relaxed)};
}

void fail_next_page_maps(unsigned n) {
    g_failing_maps.store(n, std::memory_order_relaxed);
}

} // namespace host
