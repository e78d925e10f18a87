#ifndef KXN_ALLOCATOR_H
#define KXN_ALLOCATOR_H

// The interface through which tensors obtain storage. In this engine every tensor of a restored graph takes
// its storage from block references into the graph's memory pools (kxn/runtime_allocator.h), so the
// allocate operations of the base do nothing; what the base does provide is the tracked aligned allocation
// that pool memory is carved from.

#include <cstdint>

#include "kxn/dtype.h"
#include "kxn/tracked_block.h"
#include "kxn/wide_iovec.h"
#include "nyra/visibility.h"

class KestrelNNEnv;

// Where memory lives. Tensors use 0 and 1; the runtime allocator also knows 2 and 15 for its pools.
enum class MemoryClass : unsigned {
    Main = 0,
    TCM = 1,
    SpillFill = 2,
    Constant = 15,
};

// Set to 1 when tracked_free is given an address that was never handed out.
extern "C" NYRA_EXPORT unsigned char TrackedAllocError;

namespace fa {
struct BigBuff;
struct PoolDesc;
} // namespace fa

namespace kxn {

class Deserializer;
class GraphCore;
class Serializer;

// The graph's map: its shared context's when it has one, else its own.
TrackedAllocationMap &graph_tracked_allocations(GraphCore &g);

class Allocator {
public:
    using Mode = std::uint8_t;

    Allocator(Mode mode, GraphCore &g) : graph(&g), mode(mode) {}
    Allocator(const Allocator &) = delete;
    Allocator &operator=(const Allocator &) = delete;
    virtual ~Allocator();

    virtual int allocate_n(void **out, unsigned n, unsigned size, unsigned align, MemoryClass mc, unsigned flags,
                           DType dtype);
    virtual int allocate_persistent_blocks(void **out, unsigned n, unsigned size, unsigned align, unsigned flags);
    // Mode 4 is final; a request for mode 3 means mode 0; other requests change nothing.
    virtual void set_mode(Mode m);
    virtual void set_tcm_pool(void *base, unsigned size);
    virtual void set_largest_memory_alloc_size(unsigned bytes);
    // The engine writes no graphs.
    virtual void serialize(Serializer &s) const;
    // Restores the memory pools and weights; 0, or -1 with the reader's pending error set.
    virtual int deserialize(KestrelNNEnv &env, Deserializer &d, unsigned long long weights_address,
                            unsigned weights_length, const kestrel_nn_wide_iovec_t &weights_iovec);
    // The pool number (1-based) of the id-th replaceable pool and a copy of its record, or 0.
    virtual unsigned find_replaceable_mempool(unsigned id, fa::PoolDesc &out) const;

    // size bytes aligned to max(align, 256): carved from big when it has room, else a new block entered in
    // the graph's tracked map. Memory exhaustion propagates as std::bad_alloc.
    void *tracked_aligned_alloc(unsigned align, unsigned size, fa::BigBuff *big);
    // Frees a block handed out by tracked_aligned_alloc (not one carved from a big buffer: those go with
    // the buffer). An unknown address is logged and sets TrackedAllocError.
    void tracked_free(void *aligned);

    GraphCore *graph;
    Mode mode;
};

// Keeps all the base behaviour.
class FakeAllocator : public Allocator {
public:
    using Allocator::Allocator;
};

} // namespace kxn

// Hands out null for every block.
class NullAllocator : public kxn::Allocator {
public:
    using kxn::Allocator::Allocator;
    int allocate_n(void **out, unsigned n, unsigned size, unsigned align, MemoryClass mc, unsigned flags,
                   DType dtype) override;
};

#endif
