// Page mappings for large blocks: where they start, that every byte asked for is there and writable, that
// backing a range with pages keeps what it holds, and that an unmapped block is gone.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/fakes.h"
#include "host/pages.h"

namespace {

std::uintptr_t addr(const void *p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// Whether the page holding p is mapped in this process.
bool page_mapped(const unsigned char *p) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    unsigned char resident = 0;
    return mincore(reinterpret_cast<void *>(addr(p) & ~(page - 1)), 1, &resident) == 0;
}

unsigned char pattern_at(std::size_t i) {
    return static_cast<unsigned char>(i * 131 + (i >> 12) * 7 + 1);
}

TEST(HostPages, MappingsStartOnAHugePageAndHoldEveryByteAskedFor) {
    const std::size_t sizes[] = {1,
                                 4095,
                                 4097,
                                 host::kHugePageBytes - 1,
                                 host::kHugePageBytes,
                                 host::kHugePageBytes + 1,
                                 (std::size_t(5) << 20) + 4093};
    const host::MappedPages before = host::mapped_pages();
    for (const std::size_t n : sizes) {
        SCOPED_TRACE(n);
        auto *p = static_cast<unsigned char *>(host::map_pages(n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(addr(p) % host::kHugePageBytes, 0u);
        EXPECT_EQ(host::mapped_pages().mappings, before.mappings + 1);
        EXPECT_GE(host::mapped_pages().bytes, before.bytes + n);
        // Fresh memory reads as zero up to the last byte, and takes what is written.
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[n - 1], 0);
        for (std::size_t i = 0; i < n; ++i)
            p[i] = pattern_at(i);
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i)
            same = p[i] == pattern_at(i);
        EXPECT_TRUE(same);
        host::unmap_pages(p, n);
        EXPECT_FALSE(page_mapped(p));
        EXPECT_FALSE(page_mapped(p + n - 1));
        EXPECT_EQ(host::mapped_pages().mappings, before.mappings);
        EXPECT_EQ(host::mapped_pages().bytes, before.bytes);
    }
}

TEST(HostPages, BackingARangeWithPagesKeepsItsContents) {
    // Ranges that start and end inside a page, across small and huge page boundaries, of mapped memory and of
    // heap memory; one of them over bytes never written.
    struct Case {
        const char *what;
        std::size_t offset, bytes;
        bool written;
    };
    const std::size_t huge = host::kHugePageBytes;
    const Case cases[] = {
        {"odd start across one page boundary", 4095, 4098, true},
        {"odd start across a huge page boundary", huge - 3, 9, true},
        {"the whole block", 0, 3 * huge, true},
        {"odd start over bytes never written", huge + 1, huge, false},
    };
    const std::size_t n = 3 * huge;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto *mapped = static_cast<unsigned char *>(host::map_pages(n));
        ASSERT_NE(mapped, nullptr);
        std::vector<unsigned char> heap(n);
        for (unsigned char *p : {mapped, heap.data()}) {
            if (c.written)
                for (std::size_t i = 0; i < n; ++i)
                    p[i] = pattern_at(i);
            host::populate_pages(p + c.offset, c.bytes);
            bool same = true;
            for (std::size_t i = 0; i < n && same; ++i)
                same = p[i] == (c.written ? pattern_at(i) : 0);
            EXPECT_TRUE(same) << (p == mapped ? "mapped" : "heap");
        }
        host::unmap_pages(mapped, n);
    }
}

TEST(HostPages, RefusedMappingsAnswerNull) {
    const host::MappedPages before = host::mapped_pages();
    host::fail_next_page_maps(2);
    EXPECT_EQ(host::map_pages(4096), nullptr);
    EXPECT_EQ(host::map_pages(host::kHugePageBytes), nullptr);
    EXPECT_EQ(host::mapped_pages().mappings, before.mappings);
    void *p = host::map_pages(4096);
    EXPECT_NE(p, nullptr);
    host::unmap_pages(p, 4096);
    EXPECT_EQ(host::map_pages(0), nullptr);
    host::reset_fakes();
}

} // namespace
