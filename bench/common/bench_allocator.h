#ifndef NYRA_BENCH_BENCH_ALLOCATOR_H
#define NYRA_BENCH_BENCH_ALLOCATOR_H

// An allocator for benchmark tensors: the blocks of one request back to back in page-aligned memory (or from
// a given number of bytes past a page start), as a graph's memory pool places them, touched once (filled
// with `fill`) so that no page fault lands in a measured loop, freed with the allocator.

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "kxn/allocator.h"
#include "kxn/graph.h"

class BenchAllocator : public kxn::Allocator {
public:
    // offset places each request's first block that many bytes past a page start.
    explicit BenchAllocator(Graph &g, unsigned char fill, std::size_t offset = 0)
        : kxn::Allocator(0, g), fill_(fill), offset_(offset) {}
    BenchAllocator(const BenchAllocator &) = delete;
    BenchAllocator &operator=(const BenchAllocator &) = delete;
    ~BenchAllocator() override {
        for (void *p : blocks_)
            std::free(p);
    }
    int allocate_n(void **out, unsigned n, unsigned size, unsigned align, MemoryClass, unsigned, DType) override {
        const std::size_t a = align < 4096 ? 4096 : align;
        const std::size_t step = (std::size_t(size) + align - 1) / align * align;
        void *p = std::aligned_alloc(a, (offset_ + step * n + a - 1) / a * a);
        if (p == nullptr) throw std::bad_alloc();
        std::memset(p, fill_, offset_ + step * n);
        blocks_.push_back(p);
        for (unsigned i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char *>(p) + offset_ + i * step;
        return 0;
    }

private:
    unsigned char fill_;
    std::size_t offset_;
    std::vector<void *> blocks_;
};

#endif
