/*
 * Supplies the base Allocator's do-nothing bodies, which report 0, and a pair of calls for aligned
 * blocks tied to a graph. tracked_aligned_alloc carves from the caller's big buffer when it has
 * room; otherwise it allocates a block and files it under its aligned address. tracked_free looks
 * that address up and erases the entry. Both reach the map through graph_tracked_allocations, so
 * they agree on whether the graph uses a shared map or its own.
 */
#include "kxn/allocator.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "kxn/graph_core.h"
#include "kxn/log.h"
#include "kxn/runtime_allocator.h"
#include "kxn/tracked_block.h"

unsigned char TrackedAllocError = 0;

namespace kxn {

namespace {
constexpr std::uint64_t kMinTrackedAlign = 256;

std::uintptr_t align_up(std::uintptr_t p, std::uint64_t a) {
    // Holds for powers of two only, since a - 1 serves as the mask: 0x1010 with a = 256 gives
    // 0x1100.
    return (p + (a - 1)) & ~std::uintptr_t(a - 1);
}
} // namespace

TrackedAllocationMap &graph_tracked_allocations(GraphCore &g) {
    return g.shared_tracked_allocations != nullptr ? *g.shared_tracked_allocations : g.own_tracked_allocations;
}

Allocator::~Allocator() = default;

int Allocator::allocate_n(void **, unsigned, unsigned, unsigned, MemoryClass, unsigned, DType) {
    return 0;
}
int Allocator::allocate_persistent_blocks(void **, unsigned, unsigned, unsigned, unsigned) {
    return 0;
}

void Allocator::set_mode(Mode m) {
    // Mode 4 is final. Otherwise a request for 3 sets mode to 0, and other requests change
    // nothing.
    if (mode == 4) return;
    if (m == 3) mode = 0;
}

void Allocator::set_tcm_pool(void *, unsigned) {}
void Allocator::set_largest_memory_alloc_size(unsigned) {}
void Allocator::serialize(Serializer &) const {}
int Allocator::deserialize(KestrelNNEnv &, Deserializer &, unsigned long long, unsigned,
                           const kestrel_nn_wide_iovec_t &) {
    return 0;
}
unsigned Allocator::find_replaceable_mempool(unsigned, fa::PoolDesc &) const {
    return 0;
}

void *Allocator::tracked_aligned_alloc(unsigned align, unsigned size, fa::BigBuff *big) {
    const std::uint64_t a = std::max<std::uint64_t>(align, kMinTrackedAlign);
    // With align 16 and size 100, a is 256 and units is 356 / 8 = 44, so 352 bytes cover the worst
    // gap of 248 plus 100.
    const std::uint64_t units = (a + size) / 8;
    if (big != nullptr && big->next != nullptr && big->units_left >= units) {
        // The cursor moves in 8-byte steps from an 8-byte aligned start, so the aligned block plus its
        // worst-case gap of a - 8 bytes always fits in the units taken.
        void *p = reinterpret_cast<void *>(align_up(reinterpret_cast<std::uintptr_t>(big->next), a));
        big->units_left -= units;
        big->next += 8 * units;
        return p;
    }
    // A block starts 16-aligned at least, so the first a-aligned address leaves size bytes before the end of
    // (a + size) rounded down to 8.
    const std::uint64_t raw_bytes = (a + size) & ~std::uint64_t(7);
    TrackedBlock raw = allocate_tracked_block(raw_bytes);
    if (raw == nullptr) return nullptr;
    void *p = reinterpret_cast<void *>(align_up(reinterpret_cast<std::uintptr_t>(raw.get()), a));
    // The map takes over the block, keyed by the address the caller holds rather than by the
    // block's start.
    graph_tracked_allocations(*graph).emplace(p, std::move(raw));
    return p;
}

void Allocator::tracked_free(void *aligned) {
    TrackedAllocationMap &m = graph_tracked_allocations(*graph);
    const auto it = m.find(aligned);
    // Pointers carved from a BigBuff were never entered in the map, so they end up here too.
    if (it == m.end()) {
        NN_LOG_ERROR("%s:84::ERROR:Aligned pointer %p not in allocations table, not removed\n", "allocator", aligned);
        TrackedAllocError = 1;
        return;
    }
    m.erase(it);
}

} // namespace kxn

int NullAllocator::allocate_n(void **out, unsigned n, unsigned, unsigned, MemoryClass, unsigned, DType) {
    // Unlike the base version, which leaves out untouched, this clears the n pointers and still
    // returns 0.
    std::fill(out, out + n, nullptr);
    return 0;
}
