#ifndef KXN_OPS_SHARED_HELD_CONSTANTS_H
#define KXN_OPS_SHARED_HELD_CONSTANTS_H

// Where an operator may keep what it derives from a constant operand (packed panels, weights turned to floats)
// from one execution to the next: constant memory that only the restore and a patch write.

#include <cstddef>
#include <cstdint>

#include "kxn/op_graph.h"
#include "kxn/runtime_allocator.h"

namespace kxn::ops {

// Whether [p, p + bytes) lies in a constant pool that the graph's allocator made and filled itself: memory that
// only the restore and a patch write, and a patch counts the graph's constants generation up. A caller's weight
// buffer, which the graph reads in place, is left out.
inline bool in_held_constant_memory(const kxn::OpGraph &g, const void *p, std::size_t bytes) {
    const auto *ra = dynamic_cast<const fa::RuntimeAllocator *>(g.allocator);
    if (ra == nullptr || p == nullptr) return false;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    for (const fa::PoolDesc &d : ra->pools()) {
        if (d.mem_class != 15 || d.address == nullptr || d.allocated_size == 0 || (d.flags & fa::poolflag::not_owned))
            continue;
        const auto base = reinterpret_cast<std::uintptr_t>(d.address);
        if (at >= base && at - base <= d.size && bytes <= d.size - (at - base)) return true;
    }
    return false;
}

} // namespace kxn::ops

#endif
