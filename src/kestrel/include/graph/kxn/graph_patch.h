#ifndef KXN_GRAPH_PATCH_H
#define KXN_GRAPH_PATCH_H

// Applying a graph patch (constant pools and quantization parameters replaced in a restored graph).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class Graph;
class KestrelNNEnv;

namespace kxn {

// 0, or a failure status; a malformed patch container may throw std::exception.
int apply_graph_patch(Graph &g, KestrelNNEnv &env, const std::uint8_t *patch, std::uint32_t length);

// 0 when the patch was made for this graph (or the check is switched off), else 255.
int validate_graph_checksum(Graph &g, unsigned long patch_checksum);

// The graph's shared objects by 1-based index and what each was restored as (kxn::shared_object_kind).
struct InterfacePatchTarget {
    const std::vector<const void *> &objects;
    const std::vector<const void *> &kinds;
};
// n words of {index | dtype << 26, offset, scale bits} entries: 0, 255 when the table is refused before any
// change, -1 when an entry was refused (entries before it in each thread's range stay applied).
int apply_interface_patch_table(const InterfacePatchTarget &target, const std::uint32_t *table, std::size_t n);
// Entries [first, end) of the table; sets error and stops at a bad entry.
void apply_interface_patch_range(const InterfacePatchTarget &target, const std::uint32_t *table, std::size_t first,
                                 std::size_t end, std::atomic<bool> &error);

} // namespace kxn

#endif
