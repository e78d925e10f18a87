#ifndef KXN_RUNTIME_ALLOCATOR_H
#define KXN_RUNTIME_ALLOCATOR_H

// The allocator every restored graph uses. It restores the graph's memory pools from the stream: pool 0 is
// the VTCM the graph runs in, the others live in main memory (activations, spill/fill, constant weights).
// Main-memory pools are packed into a few large buffers; weight pools are filled from the stream or a
// weight buffer, or point straight into a caller's weight buffer (copyless). Tensors then name their
// storage by block references (pool number, offset) that this allocator resolves.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kxn/allocator.h"
#include "kxn/far_ptr.h"
#include "kxn/vector_view.h"

namespace kxn {
class Deserz;
class ConstExtentDesc;
} // namespace kxn

namespace fa {

// A carving cursor over one large buffer.
struct BigBuff {
    std::uint64_t units_left = 0; // 8-byte units
    unsigned char *next = nullptr;
};

// Pool flags as the pool record keeps them: bits 8-23 of the stream's flags word, shifted down by 8.
namespace poolflag {
inline constexpr std::uint16_t mc_shared = 1u << 0;        // class 2 shared between cores
inline constexpr std::uint16_t aperture_weights = 1u << 1; // gets the spill/fill size; the weights aperture
inline constexpr std::uint16_t aperture_second = 1u << 2;  // gets the spill/fill size / 256
inline constexpr std::uint16_t replaceable = 1u << 3;      // class 15 pool the caller may replace
inline constexpr std::uint16_t far_contents = 1u << 4;     // with aperture_weights: no block references
inline constexpr std::uint16_t not_owned = 1u << 5;        // not freed by release_pools
inline constexpr std::uint16_t any_extent = 1u << 8;       // ignores the "<default_weights>"-only extents
inline constexpr std::uint16_t main_aperture = 1u << 9;    // class 0: the main-memory aperture
inline constexpr std::uint16_t loaded = 1u << 15;          // set once the pool's data is in place
} // namespace poolflag

struct PoolDesc {
    void *address = nullptr;
    std::uint32_t allocated_size = 0; // the size when this allocator provided the memory, else 0
    std::uint32_t size = 0;           // bytes, rounded up to the alignment
    std::uint32_t alignment = 0;      // at least 256
    std::uint16_t mem_class = 0;
    std::uint16_t flags = 0; // poolflag bits
    std::uint16_t reserved = 0;
};

// One pool as the stream describes it.
struct PoolInfo {
    std::uint32_t size = 0;
    std::uint32_t alignment = 0;
    std::uint32_t flags = 0; // bits 0-7 memory class, 8-23 pool flags
};

// One large buffer of the plan: its size and the first pool that no longer fits in it.
struct bufinfo {
    std::uint64_t units = 0; // 8-byte units
    std::uint32_t first_pool_after = 0;
};

struct Aperture {
    void *address = nullptr;
    std::uint32_t size = 0;
};

class RuntimeAllocator : public kxn::Allocator {
public:
    static std::unique_ptr<RuntimeAllocator> make_allocator(kxn::GraphCore &g, bool from_options);

    RuntimeAllocator(Mode mode, kxn::GraphCore &g);
    ~RuntimeAllocator() override;

    void release_pools();

    void set_tcm_pool(void *base, unsigned size) override;
    void set_largest_memory_alloc_size(unsigned bytes) override;
    int deserialize(KestrelNNEnv &env, kxn::Deserializer &d, unsigned long long weights_address,
                    unsigned weights_length, const kestrel_nn_wide_iovec_t &weights_iovec) override;
    unsigned find_replaceable_mempool(unsigned id, PoolDesc &out) const override;

    // The address of a byte of a pool: null for pool number 0 and for an offset at or beyond the pool's
    // size ("bad offset"); a pool number beyond the table throws std::out_of_range. With span, the span
    // bytes from the offset on must all lie inside the pool.
    void *map_block_reference(unsigned pool_number, unsigned offset) const {
        return map_block_reference(pool_number, offset, 1);
    }
    void *map_block_reference(unsigned pool_number, unsigned offset, std::uint64_t span) const;

    // Fills n block-table entries from the stream's block words. Every resolved entry must have
    // block_bytes bytes inside its pool. A bad word logs its message, leaves the entries not yet written
    // null, sets the reader's pending error and answers false.
    bool deserialize_blocks(kxn::Deserz &d, const void **table, unsigned n, std::uint64_t block_bytes = 1);

    int update_replaceable_mempool(kxn::vector_view<char> data, unsigned id);
    int set_shared_spillfill(kxn::far_vm_ptr_tmpl_t<unsigned long> addr, unsigned length);
    int set_mc_shared_buffer(const kxn::far_vm_ptr_tmpl_t<unsigned long> &addr, unsigned length);

    // Appends a pool; returns its address and its pool number.
    std::pair<void *, unsigned> allocate_new_pool(unsigned align, unsigned size, int mem_class, void *external,
                                                  BigBuff *big, bool no_alloc);

    // --- predicates of the restore ---
    bool is_mc_shared(unsigned mem_class, bool mc) const;
    bool is_shared_spillfill(unsigned mem_class, bool mc) const;
    static bool is_copyless_weights(bool copyless, unsigned mem_class);
    bool should_allocate_memory(bool copyless, unsigned mem_class, bool mc) const;
    std::uint64_t adjust_pool_size(std::uint64_t size, unsigned mem_class, std::uint16_t pool_flags,
                                   std::uint64_t spill_size) const;
    static std::uint64_t alloc_size_from_params(std::uint32_t size, std::uint32_t align, std::uint32_t flags);
    static std::uint64_t roundup_buffer_size(std::uint64_t units);

    const std::vector<PoolDesc> &pools() const { return pool_records; }
    const std::vector<bufinfo> &buffer_plan() const { return buf_plan; }

    // --- fields, in the record's order ---
    bool pools_from_stream = false;
    Aperture main_aperture;
    Aperture weights_aperture;
    void *second_aperture_address = nullptr;
    std::uint32_t second_aperture_size = 0;
    void *tcm_base = nullptr;
    std::uint32_t tcm_size = 0;
    std::uint32_t largest_alloc_size = 0;
    std::vector<PoolInfo> pool_info;
    std::vector<bufinfo> buf_plan;
    std::vector<PoolDesc> pool_records;
    void *spill_fill_address = nullptr;
    // The spill/fill size rounded to 64 KiB, then two sizes the graph may set with it (its aperture
    // sizes); while all three are 0 the restore sets the first.
    std::uint32_t aperture_sizes[3] = {0, 0, 0};

private:
    int deserialize_pools(kxn::Deserializer &d, unsigned long long weights_address, unsigned weights_length,
                          const kestrel_nn_wide_iovec_t &weights_iovec);
    bool get_pool_and_buf_info(kxn::Deserializer &d, unsigned n, bool copyless);
    bool setup_mempools(unsigned first, unsigned n, bool copyless);
    bool pool_sizes_fit(unsigned first, unsigned n, bool copyless, std::uint64_t spill_size) const;
    void back_pool_for_copy(const PoolDesc &rec, std::uint64_t bytes) const;
    bool set_pool_data(kxn::Deserializer &d, unsigned n, bool copyless);
    bool set_pool_data_from_extents(kxn::Deserializer &d, bool copyless);
    bool load_pools_from_buffer(kxn::Deserializer &d, const std::string &name, std::uint64_t buf_address,
                                std::uint64_t buf_length, const kxn::ConstExtentDesc &desc, bool copyless);
    void place_apertures();
    bool handle_extent_descriptor(kxn::ConstExtentDesc &desc, kxn::Deserializer &d, std::uint64_t address,
                                  std::uint64_t length);
    BigBuff allocate_buffer(std::uint64_t units);
    bool graph_option_share_spill_fill() const;
    bool graph_option_combined_apertures() const;
};

} // namespace fa

// Writes count entries A + stride, A + 2 stride, ... from table on; returns the last address written.
extern "C" std::uintptr_t blocktable_run_fill_asm(const void **table, unsigned count, std::uintptr_t a,
                                                  std::intptr_t stride);

#endif
