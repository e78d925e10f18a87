/*
 * Keeps the memory pools of one graph and turns the references in a serialized graph into
 * addresses inside them. deserialize reads the pool table, plans large shared buffers, carves
 * pools out of them, loads or maps the weight bytes and, in combined mode, moves the spill/fill
 * pools next to the weight apertures. deserialize_blocks decodes block tables against the finished
 * records. Record 0 of pool_records is the TCM pool, and pool number p stands for pool_records[p -
 * 1]. set_tcm_pool has to run before deserialize, which checks against tcm_size and copies
 * tcm_base.
 */
#include "kxn/runtime_allocator.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include "kxn/const_extent.h"
#include "kxn/deserz.h"
#include "kxn/dma_manager.h"
#include "kxn/graph_core.h"
#include "kxn/log.h"
#include "kxn/tracked_block.h"

namespace fa {

namespace {

constexpr const char *kFile = "runtime_alloc";
constexpr std::uint32_t kMaxPools = 67108864;
// Floor for the alignment of a pool. Sizes restored from a stream are rounded up to the alignment
// too, so a 10-byte pool takes up 256 bytes.
constexpr std::uint64_t kMinPoolAlign = 256;
constexpr std::uint32_t kFlagMcShared = 1u << 8; // in the stream's flags word
constexpr const char *kDefaultBuf = "<default>";
constexpr const char *kDefaultWeightsBuf = "<default_weights>";
constexpr const char *kBadBlockTable = "bad block table";

unsigned class_of(std::uint32_t flags_word) {
    return flags_word & 0xFFu;
}
// Keeps bits 8 to 23 of the word and drops the rest: 0x0001020F is class 15 with pool flags
// 0x0102. Bit 8, tested as kFlagMcShared on the full word, is therefore bit 0 here.
std::uint16_t pool_flags_of(std::uint32_t flags_word) {
    return static_cast<std::uint16_t>(flags_word >> 8);
}
// Works for any non-zero a, not just powers of two. round_up(1000, 256) computes 1255 / 256 = 4
// and returns 1024; a multiple of a stays as it is.
std::uint64_t round_up(std::uint64_t x, std::uint64_t a) {
    return (x + a - 1) / a * a;
}
std::uintptr_t addr_of(const void *p) {
    return reinterpret_cast<std::uintptr_t>(p);
}
void *ptr_of(std::uintptr_t a) {
    return reinterpret_cast<void *>(a);
}

// The check word after pool i's data, and (with i = N) after the whole pool table: i + 1 in the low
// half, its ones' complement in the high half.
std::uint32_t pool_check_word(std::uint32_t i) {
    // For i = 1 this is 0xFFFD0000 ^ 2 = 0xFFFD0002.
    return ((0xFFFEu - i) << 16) ^ (i + 1);
}

} // namespace

std::unique_ptr<RuntimeAllocator> RuntimeAllocator::make_allocator(kxn::GraphCore &g, bool) {
    return std::make_unique<RuntimeAllocator>(Mode{0}, g);
}

// The TCM record is created here and survives release_pools, so record 0 exists from construction
// on. setup_mempools later fills in its size, flags and address, but leaves the class and
// alignment set here.
RuntimeAllocator::RuntimeAllocator(Mode mode, kxn::GraphCore &g) : Allocator(mode, g) {
    pool_records.reserve(16);
    PoolDesc tcm;
    tcm.mem_class = 1;
    tcm.alignment = 1024;
    pool_records.push_back(tcm);
}

RuntimeAllocator::~RuntimeAllocator() {
    release_pools();
}

// Returns to the state after construction, with the TCM record alone. A second call finds no
// further records and frees nothing, so the destructor can safely follow an earlier call.
// pools_from_stream is cleared last because the loop needs its old value to know who owns the
// memory.
void RuntimeAllocator::release_pools() {
    // Pools restored from a stream are carved from the graph's tracked blocks, which go with the graph.
    if (!pools_from_stream) {
        for (std::size_t i = 1; i < pool_records.size(); ++i) {
            const PoolDesc &p = pool_records[i];
            if (p.address != nullptr && p.allocated_size != 0 && (p.flags & poolflag::not_owned) == 0)
                tracked_free(p.address);
        }
    }
    pool_records.resize(1);
    pools_from_stream = false;
}

// Just remembers the values. Record 0 receives the base during a restore, in setup_mempools, so a
// later call does not move a TCM pool that is already restored.
void RuntimeAllocator::set_tcm_pool(void *base, unsigned size) {
    tcm_base = base;
    tcm_size = size;
}

void RuntimeAllocator::set_largest_memory_alloc_size(unsigned bytes) {
    largest_alloc_size = bytes;
}

bool RuntimeAllocator::graph_option_share_spill_fill() const {
    return graph->deser_share_spill_fill;
}
bool RuntimeAllocator::graph_option_combined_apertures() const {
    return graph->combine_weight_spill_fill_dlbc_apertures;
}

// --- predicates ---

bool RuntimeAllocator::is_mc_shared(unsigned mem_class, bool mc) const {
    return mem_class == 2 && mc;
}
bool RuntimeAllocator::is_shared_spillfill(unsigned mem_class, bool mc) const {
    return mem_class == 2 && !mc && graph_option_share_spill_fill();
}
bool RuntimeAllocator::is_copyless_weights(bool copyless, unsigned mem_class) {
    return mem_class == 15 && copyless;
}
// Class 0 pools get memory in every case. Class 15 pools do unless they are used in place, and
// class 2 pools do unless the mc flag or the share option leaves the buffer to the caller.
// Planning, size check and setup all decide with this test; if they differed, the planned buffers
// would not match the pools carved from them.
bool RuntimeAllocator::should_allocate_memory(bool copyless, unsigned mem_class, bool mc) const {
    return !is_copyless_weights(copyless, mem_class) && !is_mc_shared(mem_class, mc) &&
           !is_shared_spillfill(mem_class, mc);
}
// In combined mode the two weight apertures grow to leave room for spill/fill: with a spill size
// of 65536 the weights aperture gains 65536 bytes and the second one 65536 / 256 = 256. A pool
// with both flags counts as a weights aperture, the same precedence that place_apertures uses.
std::uint64_t RuntimeAllocator::adjust_pool_size(std::uint64_t size, unsigned mem_class, std::uint16_t pool_flags,
                                                 std::uint64_t spill_size) const {
    if (mem_class == 2 || !graph_option_combined_apertures()) return size;
    if (pool_flags & poolflag::aperture_weights) return size + spill_size;
    if (pool_flags & poolflag::aperture_second) return size + spill_size / 256;
    return size;
}
// The result counts 8-byte units. One extra alignment step leaves room for moving the start up to
// an aligned address: 1000 bytes at alignment 64 use a = 256 and need (1024 + 256) / 8 = 160
// units. The mask picks class 2 with the mc flag, which takes no memory here.
std::uint64_t RuntimeAllocator::alloc_size_from_params(std::uint32_t size, std::uint32_t align, std::uint32_t flags) {
    if ((flags & 0x1FFu) == 0x102u) return 0;
    const std::uint64_t a = std::max<std::uint64_t>(align, kMinPoolAlign);
    return (round_up(size, a) + a) / 8;
}
// Input and result count 8-byte units. Up to 0x3BFFFF nothing changes, 0x3C0000 to 0x3FFFFF
// becomes 0x400000 (32 MiB), and larger values go up to a multiple of 0x20000 units (1 MiB), so
// 0x400001 becomes 0x420000.
std::uint64_t RuntimeAllocator::roundup_buffer_size(std::uint64_t units) {
    if (units <= 0x3BFFFF) return units;
    if (units <= 0x3FFFFF) return 0x400000;
    return round_up(units, 0x20000);
}

// --- restore ---

int RuntimeAllocator::deserialize(KestrelNNEnv &, kxn::Deserializer &d, unsigned long long weights_address,
                                  unsigned weights_length, const kestrel_nn_wide_iovec_t &weights_iovec) {
    (void)d.next_word();
    set_mode(4);
    const std::uint32_t prepared_tcm = d.next_word();
    // A TCM that is too small is noted as a pending error, and reading goes on. The size of pool 0
    // has its own check in get_pool_and_buf_info, and that one does end the restore.
    if (prepared_tcm > tcm_size) {
        NN_LOG_ERROR("%s:93::ERROR:TCM size used during allocation (%zu) it greater than the current TCM size (%zu)\n",
                     kFile, static_cast<std::size_t>(prepared_tcm), static_cast<std::size_t>(tcm_size));
        d.set_pending_error("Allocation time TCM size greater than current TCM size");
    }
    if (deserialize_pools(d, weights_address, weights_length, weights_iovec) != 0) {
        d.set_pending_error("failed to deserialize pools");
        NN_LOG_ERROR("%s:100::ERROR:failed to deserialize pools\n", kFile);
        return -1;
    }
    return 0;
}

// The order of reading is fixed by the stream: pool count, three words per pool, the weight bytes
// if there are no const extents, then a check word for n. A failure after release_pools does not
// bring the previous pools back.
int RuntimeAllocator::deserialize_pools(kxn::Deserializer &d, unsigned long long weights_address,
                                        unsigned weights_length, const kestrel_nn_wide_iovec_t &weights_iovec) {
    const std::uint32_t n = d.next_word();
    // Three words per pool must follow: a count the stream cannot back is as insane as one out of range.
    if (n < 1 || n > kMaxPools || std::uint64_t(n) * 12 > d.remaining_bytes()) {
        NN_LOG_ERROR("%s:672::ERROR:pool count not sane\n", kFile);
        return -1;
    }
    // Must come before pools_from_stream is set: it needs the old value to decide whether the old
    // pools are to be freed, and it clears the flag itself.
    release_pools();
    // Weights are used in place only when the caller supplies a buffer or named extents, the
    // stream has const extents and the graph does not force copies. Otherwise class 15 pools get
    // memory of their own and the bytes are copied into it.
    const bool copyless = (weights_address != 0 || !d.named_const_extents.empty()) && d.const_extents_present &&
                          !graph->deser_force_non_copyless;
    pool_records.reserve(n);
    pools_from_stream = true;
    pool_info.assign(n, PoolInfo{});
    buf_plan.clear();
    buf_plan.reserve(8);

    if (!get_pool_and_buf_info(d, n, copyless)) {
        NN_LOG_ERROR("%s:687::ERROR:error deserializing pool metadata from pickle.\n", kFile);
        return -1;
    }
    if (!setup_mempools(0, n, copyless)) {
        NN_LOG_ERROR("%s:689::ERROR:error setting up the mempools vector.\n", kFile);
        return -1;
    }
    if (d.const_extents_present) {
        if (weights_address != 0) d.named_weight_bufs[kDefaultBuf] = {weights_address, weights_length};
        // The separate iovec counts only if both its address and its length are non-zero;
        // otherwise this name falls back to weights_address. An address of 0 is meaningful here:
        // load_pools_from_buffer then takes the extents from the stream itself.
        if (weights_iovec.address != 0 && weights_iovec.length != 0)
            d.named_weight_bufs[kDefaultWeightsBuf] = {weights_iovec.address, weights_iovec.length};
        else
            d.named_weight_bufs[kDefaultWeightsBuf] = {weights_address, weights_length};
    }
    if (!set_pool_data(d, n, copyless)) {
        NN_LOG_ERROR("%s:712::ERROR:error loading the weight data into the mempools\n", kFile);
        return -1;
    }
    // For n = 3 the expected word is 0xFFFB0004. It is read after any weight data in the stream,
    // so it also shows whether reading that data has kept in step.
    if (d.next_word() != pool_check_word(n)) {
        NN_LOG_ERROR("%s:719::ERROR:bad deserialize\n", kFile);
        return -1;
    }
    return 0;
}

// Reads the pool table and groups the pools that need memory into buffers that stay below the
// limit, counted in 8-byte units. With a limit of 1000 and pools 1 to 3 needing 400, 500 and 300,
// the plan is {900, 3} and {300, 4}: each entry serves the pools before its second number.
bool RuntimeAllocator::get_pool_and_buf_info(kxn::Deserializer &d, unsigned n, bool copyless) {
    const std::uint64_t limit = largest_alloc_size / 8;
    std::uint64_t total = 0;
    for (unsigned i = 0; i < n; ++i) {
        const auto w = d.deserialize_uint32_x3();
        PoolInfo &pi = pool_info[i];
        pi.size = w[0];
        pi.alignment = w[1];
        pi.flags = w[2];
        // The bit test accepts powers of two: 96 & 95 is 64, so 96 is refused. Zero would pass
        // that test, hence its own check.
        if (pi.alignment == 0 || pi.alignment > 65536 || (pi.alignment & (pi.alignment - 1)) != 0) {
            NN_LOG_ERROR("%s:156::ERROR:bad align code %u in pool %d\n", kFile, pi.alignment, int(i + 1));
            return false;
        }
        const unsigned mc = class_of(pi.flags);
        if (i == 0) {
            if (mc != 1) {
                NN_LOG_ERROR("%s:163::ERROR:first is not TCM\n", kFile);
                return false;
            }
            if (pi.size > tcm_size) {
                NN_LOG_ERROR("%s:165::ERROR:pickled tcm size %u is larger than available %u\n", kFile, pi.size,
                             tcm_size);
                return false;
            }
            continue;
        }
        if (!should_allocate_memory(copyless, mc, (pi.flags & kFlagMcShared) != 0)) continue;
        const std::uint64_t a = std::max<std::uint64_t>(pi.alignment, kMinPoolAlign);
        const std::uint64_t units = (round_up(pi.size, a) + a) / 8;
        // Logged but not refused: such a pool is still planned, in a buffer entry of its own.
        if (units >= limit)
            NN_LOG_ERROR("%s:176::ERROR:Runtime observes an alloc_size %zu >= buffer_limit %zu while allocating "
                         "memory. Can run out memory and fail.\n",
                         kFile, static_cast<std::size_t>(units), static_cast<std::size_t>(limit));
        if (total + units < limit) {
            total += units;
        } else {
            // Closes the current entry, and pool i opens the next one. If the very first pool
            // reaches the limit, this closes an entry of 0 units, for which allocate_buffer
            // returns an empty buffer.
            buf_plan.push_back({roundup_buffer_size(total), i});
            total = units;
        }
    }
    // The last entry ends at n, an index the loop in setup_mempools does not reach, so its buffer
    // stays in use to the end. Its size is not passed through roundup_buffer_size.
    buf_plan.push_back({total, n});
    return true;
}

BigBuff RuntimeAllocator::allocate_buffer(std::uint64_t units) {
    BigBuff b;
    if (graph->prepare_only || units == 0) return b;
    // Entered in the tracked map like any tracked block; the carving cursor keeps it 8-byte aligned.
    // Without the buffer every pool is allocated on its own, and a pool that cannot be fails the restore.
    kxn::TrackedBlock raw = kxn::allocate_tracked_block(8 * units);
    if (raw == nullptr) return b;
    b.next = raw.get();
    b.units_left = units;
    // The map takes ownership and BigBuff is a mere cursor, so the buffer lives as long as its
    // entry in the graph's map. raw.get() is still valid as an argument because std::move only
    // casts; the pointer leaves raw inside emplace.
    kxn::graph_tracked_allocations(*graph).emplace(raw.get(), std::move(raw));
    return b;
}

// Every pool record holds a 32-bit size, and the pools of one graph share the device's 32-bit address space:
// sizes that cannot be described so are refused before anything is allocated for them.
bool RuntimeAllocator::pool_sizes_fit(unsigned first, unsigned n, bool copyless, std::uint64_t spill_size) const {
    // The 64-bit sum is tested after each pool and so cannot wrap. Sizes are computed just as in
    // setup_mempools, which means the narrowing to 32 bits there loses nothing. The test on the
    // single size also covers pools that get no memory, such as weights used in place.
    std::uint64_t total = 0;
    for (unsigned i = first + 1; i < n; ++i) {
        const PoolInfo &pi = pool_info[i];
        const unsigned mc = class_of(pi.flags);
        const std::uint64_t a = std::max<std::uint64_t>(pi.alignment, kMinPoolAlign);
        const std::uint64_t size = round_up(adjust_pool_size(pi.size, mc, pool_flags_of(pi.flags), spill_size), a);
        if (should_allocate_memory(copyless, mc, (pi.flags & kFlagMcShared) != 0)) total += size;
        if (size > 0xFFFFFFFFu || total > 0xFFFFFFFFu) {
            NN_LOG_ERROR("%s:598::ERROR:mempool # %u of %llu bytes exceeds the address space (%llu bytes in all)\n",
                         kFile, i, static_cast<unsigned long long>(size), static_cast<unsigned long long>(total));
            return false;
        }
    }
    return true;
}

// Adds one record per pool in stream order behind the lone TCM record that release_pools leaves.
// That keeps pool i of the stream at pool_records[i], on which the pool numbers in block tables
// and extents rely.
bool RuntimeAllocator::setup_mempools(unsigned first, unsigned n, bool copyless) {
    std::size_t plan = 0;
    bool second_aperture = false;
    std::uint64_t spill_size = 0;
    // This pass must finish before a size is computed: the apertures grow by the spill size, and
    // the class 2 pool may come after them. With several class 2 pools the last one sets the size.
    for (unsigned i = first; i < n; ++i) {
        const unsigned mc = class_of(pool_info[i].flags);
        if (mc == 15 && (pool_flags_of(pool_info[i].flags) & poolflag::aperture_second)) second_aperture = true;
        if (mc == 2) spill_size = pool_info[i].size;
    }
    // Clearing the option on the graph turns combined mode off for the later steps too, since
    // adjust_pool_size, load_pools_from_buffer and place_apertures read it again. It therefore has
    // to happen before pool_sizes_fit is called.
    if (!second_aperture) graph->combine_weight_spill_fill_dlbc_apertures = false;
    const bool combined = graph_option_combined_apertures();
    const bool share = graph_option_share_spill_fill();
    if (!pool_sizes_fit(first, n, copyless, spill_size)) return false;
    BigBuff big = allocate_buffer(buf_plan.empty() ? 0 : buf_plan[0].units);

    PoolDesc &tcm = pool_records[0];
    tcm.size = pool_info[0].size;
    tcm.flags = pool_flags_of(pool_info[0].flags);
    tcm.address = tcm_base;

    for (unsigned i = first + 1; i < n; ++i) {
        const PoolInfo &pi = pool_info[i];
        const unsigned mc = class_of(pi.flags);
        const std::uint16_t pflags = pool_flags_of(pi.flags);
        const bool mcflag = (pi.flags & kFlagMcShared) != 0;
        if (mc != 0 && mc != 2 && mc != 15) {
            NN_LOG_ERROR("%s:580::ERROR:bad mem class %u in pool %d\n", kFile, mc, int(i + 1));
            return false;
        }
        // The two modes contradict each other: a shared pool gets its address from the caller
        // through set_shared_spillfill, while combined mode has place_apertures compute it from
        // the weight apertures.
        if (mc == 2 && !mcflag && share && combined) {
            NN_LOG_ERROR("%s:619::ERROR:A shared spill/fill buffer is not supported in combination with "
                         "combine_weight_spill_fill_dlbc_apertures.\n",
                         kFile);
            return false;
        }
        const bool alloc = should_allocate_memory(copyless, mc, mcflag);
        const std::uint64_t grown = adjust_pool_size(pi.size, mc, pflags, spill_size);
        // Switches to the next planned buffer just before its first pool is carved. With the plan
        // {900, 3} and {300, 4}, pools 1 and 2 come from the first buffer and pool 3 from the
        // second. The old buffer stays with the graph's tracked blocks, so the pools in it remain
        // valid.
        if (plan < buf_plan.size() && buf_plan[plan].first_pool_after == i) {
            ++plan;
            big = allocate_buffer(plan < buf_plan.size() ? buf_plan[plan].units : 0);
        }
        const std::uint64_t a = std::max<std::uint64_t>(pi.alignment, kMinPoolAlign);
        const std::uint64_t size = round_up(grown, a);
        PoolDesc rec;
        rec.size = static_cast<std::uint32_t>(size);
        rec.alignment = static_cast<std::uint32_t>(a);
        rec.mem_class = static_cast<std::uint16_t>(mc);
        rec.flags = pflags;
        if (alloc) {
            rec.address = tracked_aligned_alloc(rec.alignment, rec.size, &big);
            if (rec.address == nullptr) {
                NN_LOG_ERROR("%s:604::ERROR:could not allocate %u bytes for mempool # %u\n", kFile, rec.size, i);
                return false;
            }
            rec.allocated_size = rec.size;
        }
        pool_records.push_back(rec);
        // In share mode the address is still null at this point and set_shared_spillfill supplies
        // it later. The aperture size is derived only while all three sizes are 0: a spill pool of
        // 100096 bytes gives 131072, the next multiple of 64 KiB.
        if (mc == 2 && !mcflag) {
            spill_fill_address = rec.address;
            if (aperture_sizes[0] == 0 && aperture_sizes[1] == 0 && aperture_sizes[2] == 0)
                aperture_sizes[0] = static_cast<std::uint32_t>(round_up(rec.size, 65536));
        }
    }
    return true;
}

// A weight pool's memory is backed only as its bytes arrive, and only as many as the source was seen to
// hold: the size a pool declares may be far more than a damaged stream carries.
void RuntimeAllocator::back_pool_for_copy(const PoolDesc &rec, std::uint64_t bytes) const {
    kxn::prepare_tracked_range_for_copy(kxn::graph_tracked_allocations(*graph), rec.address,
                                        static_cast<std::size_t>(std::min<std::uint64_t>(bytes, rec.size)));
}

bool RuntimeAllocator::set_pool_data(kxn::Deserializer &d, unsigned n, bool copyless) {
    if (!d.const_extents_present) {
        // Weights kept in the stream follow in pool order, with a check word, a byte count and the
        // bytes for each non-empty class 15 pool. Other pools have nothing there, so they must be
        // skipped before a word is read, or all later reads would be out of step.
        for (unsigned i = 1; i < n; ++i) {
            PoolDesc &rec = pool_records[i];
            if (rec.mem_class != 15 || rec.size == 0) continue;
            if (d.next_word() != pool_check_word(i)) {
                NN_LOG_ERROR("%s:288::ERROR:bad data deserialize\n", kFile);
                return false;
            }
            // The length word is read apart from its bytes so that only bytes the stream holds are backed.
            const std::uint32_t bytes = d.next_word();
            // This failure leaves by exception, while the others in this function return false. A
            // count below rec.size is accepted, since the pool's size was rounded up to its
            // alignment.
            if (bytes > rec.size) throw std::runtime_error("Deserializing too many bytes");
            if (bytes <= d.remaining_bytes()) back_pool_for_copy(rec, bytes);
            d.deserialize_buf(bytes, rec.address);
            rec.flags |= poolflag::loaded;
        }
    } else if (!set_pool_data_from_extents(d, copyless)) {
        return false;
    }

    // Has to follow the loading, because weights used in place get their addresses there, and to
    // precede the null check below, because it can give an address to a class 2 pool that has no
    // memory of its own.
    place_apertures();

    const bool share = graph_option_share_spill_fill();
    for (unsigned i = 1; i < n; ++i) {
        const PoolDesc &rec = pool_records[i];
        if (rec.address != nullptr) continue;
        const bool mcflag = (rec.flags & poolflag::mc_shared) != 0;
        if (rec.mem_class == 2 && (mcflag || share)) continue; // the caller supplies these later
        NN_LOG_ERROR("%s:525::ERROR:mempool # %u data never set; check which shared weight buffers were passed\n",
                     kFile, i);
        return false;
    }
    return true;
}

// An address of 0 means that the table lies in the stream, at word position pickle_stream_words;
// otherwise it is taken from the caller's buffer. desc is overwritten before the validity test, so
// it must not be used after a false return.
bool RuntimeAllocator::handle_extent_descriptor(kxn::ConstExtentDesc &desc, kxn::Deserializer &d, std::uint64_t address,
                                                std::uint64_t length) {
    if (!d.const_extents_present) return false;
    std::vector<std::uint32_t> table = address != 0 ? d.extract_const_extent_table(address, length)
                                                    : d.extract_const_extent_table(d.pickle_stream_words);
    if (table.empty()) {
        NN_LOG_ERROR("%s:245::ERROR:could not load const extent descriptor\n", kFile);
        return false;
    }
    desc = kxn::ConstExtentDesc(std::move(table));
    if (!desc.valid()) {
        NN_LOG_ERROR("%s:249::ERROR:bad const extent descriptor\n", kFile);
        return false;
    }
    return true;
}

bool RuntimeAllocator::set_pool_data_from_extents(kxn::Deserializer &d, bool copyless) {
    // A buffer without a descriptor of its own name shares the first descriptor that had to be loaded.
    std::optional<kxn::ConstExtentDesc> loaded;
    // A buffer whose descriptor cannot be loaded is passed over without failing the restore. If a
    // pool to be used in place is then supplied by no other buffer, its address stays null and the
    // last loop of set_pool_data refuses it.
    for (const auto &[name, buf] : d.named_weight_bufs) {
        const kxn::ConstExtentDesc *desc = nullptr;
        const auto ks = d.named_const_extents.find(name);
        if (ks != d.named_const_extents.end()) {
            desc = &ks->second;
        } else if (loaded) {
            desc = &*loaded;
        } else {
            kxn::ConstExtentDesc fresh;
            if (!handle_extent_descriptor(fresh, d, buf.address, buf.length)) {
                NN_LOG(1,
                       "%s:344:WARNING:failed to deserialize const extent descriptor for const extent %s; skipping\n",
                       kFile, name.c_str());
                continue;
            }
            loaded = std::move(fresh);
            desc = &*loaded;
        }
        if (!load_pools_from_buffer(d, name, buf.address, buf.length, *desc, copyless)) return false;
    }
    return true;
}

bool RuntimeAllocator::load_pools_from_buffer(kxn::Deserializer &d, const std::string &name, std::uint64_t buf_address,
                                              std::uint64_t buf_length, const kxn::ConstExtentDesc &desc,
                                              bool copyless) {
    const bool is_default_weights = name == kDefaultWeightsBuf;
    const auto def = d.named_weight_bufs.find(kDefaultBuf);
    // Mode 2 applies only if the default-weights buffer has another address than the default
    // buffer. If the addresses are the same, or no default buffer was given, mode 1 is used.
    const int mode =
        (is_default_weights && def != d.named_weight_bufs.end() && def->second.address != buf_address) ? 2 : 1;
    const bool combined = graph_option_combined_apertures();

    for (unsigned m = 1; m <= desc.n_mempools; ++m) {
        const kxn::ConstMempoolInfo mi = desc.mempool_info(m, mode);
        // pool_id counts from 1, so 0 has to be ruled out before the subtraction. Extents may fill
        // class 15 pools only.
        if (mi.pool_id == 0 || mi.pool_id > pool_records.size() || pool_records[mi.pool_id - 1].mem_class != 15) {
            NN_LOG_ERROR("%s:373::ERROR:bad const pool id #%d\n", kFile, int(mi.pool_id));
            return false;
        }
        PoolDesc &rec = pool_records[mi.pool_id - 1];
        // The first buffer that supplies a pool wins; later buffers that name the same pool leave
        // it alone.
        if (rec.flags & poolflag::loaded) continue;
        const kxn::ConstExtentInfo ei = desc.extent_info(mi.extent_id);
        // An extent with bit 0x10 set is left to the default-weights buffer unless the pool has
        // any_extent set. The loaded flag stays clear, so that buffer can still supply the pool.
        if ((rec.flags & poolflag::any_extent) == 0 && (ei.flags & 0x10u) != 0 && !is_default_weights) continue;

        // An extent shorter than its pool is accepted only for apertures in combined mode, because
        // adjust_pool_size made these larger than their data. With 65536 bytes of weights and a
        // spill size of 4096, the pool has 69632 bytes and the extent 65536, and only the latter
        // are loaded.
        std::uint64_t length = rec.size;
        if (mi.length < rec.size) {
            if (combined && (rec.flags & (poolflag::aperture_weights | poolflag::aperture_second))) {
                length = mi.length;
            } else {
                NN_LOG_ERROR("%s:418::ERROR:length mismatch!\n", kFile);
                return false;
            }
        }
        if (rec.address != nullptr && !copyless) {
            // Extent offsets in the stream count from the end of its pickled words: 1000 words and
            // an offset of 256 give byte 4256.
            const std::uint64_t in_stream = 4ull * d.pickle_stream_words + mi.offset;
            // Memory is prepared only if the source holds the whole range. The copy is attempted
            // in either case, and its result decides whether the restore fails.
            if (buf_address == 0 ? d.holds_const_extent_data(in_stream, length)
                                 : kxn::Deserializer::buffer_holds_const_extent_data(mi.offset, length, buf_length))
                back_pool_for_copy(rec, length);
            const bool ok = buf_address == 0 ? d.extract_const_extent_data(in_stream, static_cast<unsigned>(length),
                                                                           rec.address, &graph->dma)
                                             : d.extract_const_extent_data(mi.offset, static_cast<unsigned>(length),
                                                                           rec.address, buf_address, buf_length);
            if (!ok) {
                NN_LOG_ERROR("%s:460::ERROR:copy of %lld bytes failed\n", kFile, static_cast<long long>(length));
                return false;
            }
        } else if (buf_address != 0) {
            // The pool is used in place: all of it must lie inside the caller's buffer, as a copy would.
            if (!kxn::Deserializer::buffer_holds_const_extent_data(mi.offset, length, buf_length)) {
                NN_LOG_ERROR("%s:466::ERROR:const pool #%d of %llu bytes at offset %llu exceeds its weight buffer of "
                             "%llu bytes\n",
                             kFile, int(mi.pool_id), static_cast<unsigned long long>(length),
                             static_cast<unsigned long long>(mi.offset), static_cast<unsigned long long>(buf_length));
                return false;
            }
            // The pool now points into the caller's buffer, which therefore has to stay alive for
            // as long as the pool is used.
            rec.address = ptr_of(static_cast<std::uintptr_t>(buf_address + mi.offset));
            // With this option the first weight byte is overwritten in the caller's buffer, which
            // must then be writable. An empty pool is left out because it has no byte of its own
            // to write.
            if (graph->deser_write_to_const && length != 0) *static_cast<unsigned char *>(rec.address) = 0xFF;
        }
        rec.flags |= poolflag::loaded;
    }
    return true;
}

void RuntimeAllocator::place_apertures() {
    // Resetting first keeps the results of an earlier restore from lingering when the new pools
    // lack an aperture. If several pools carry the same flag, the last one counts.
    main_aperture = {};
    weights_aperture = {};
    second_aperture_address = nullptr;
    second_aperture_size = 0;
    for (std::size_t i = 1; i < pool_records.size(); ++i) {
        const PoolDesc &p = pool_records[i];
        if (p.mem_class == 0 && (p.flags & poolflag::main_aperture)) main_aperture = {p.address, p.size};
        if (p.mem_class != 15) continue;
        if (p.flags & poolflag::aperture_weights) {
            weights_aperture = {p.address, p.size};
        } else if (p.flags & poolflag::aperture_second) {
            second_aperture_address = p.address;
            second_aperture_size = p.size;
        }
    }
    // Without a weights aperture there is no place to move the spill/fill pools to: they keep their own.
    if (!graph_option_combined_apertures() || weights_aperture.address == nullptr) return;
    const std::uintptr_t w0 = addr_of(weights_aperture.address), w1 = w0 + weights_aperture.size;
    const std::uintptr_t s0 = addr_of(second_aperture_address), s1 = s0 + second_aperture_size;
    for (std::size_t i = 1; i < pool_records.size(); ++i) {
        PoolDesc &p = pool_records[i];
        if (p.mem_class != 2) continue;
        // Must be decided before p.address changes, or spill_fill_address could no longer be
        // recognised and moved along with its pool.
        const bool is_spill_fill = p.address == spill_fill_address && (p.flags & poolflag::mc_shared) == 0;
        // If the second aperture starts outside the range from w0 to w1, the pool takes the tail
        // of the weights aperture; otherwise it goes right behind the second one. With w0 =
        // 0x10000, w1 = 0x30000 and a pool of 0x4000 bytes, s0 = 0x50000 gives 0x2C000, while a
        // second aperture from 0x30000 to 0x31000 gives 0x31000.
        p.address = ptr_of((w0 > s0 || s0 > w1) ? w1 - p.size : s1);
        if (is_spill_fill) spill_fill_address = p.address;
    }
}

// --- block references ---

void *RuntimeAllocator::map_block_reference(unsigned pool_number, unsigned offset, std::uint64_t span) const {
    if (pool_number == 0) return nullptr;
    const PoolDesc &p = pool_records.at(pool_number - 1);
    // Testing the offset first keeps p.size - offset from wrapping, and a span of 0 counts as 1
    // byte. In a pool of 4096 bytes, offset 2048 admits a span of 2048 but not 2049. A pool number
    // beyond the records does not return null: at() throws.
    if (offset >= p.size || std::max<std::uint64_t>(span, 1) > p.size - offset) {
        NN_LOG_ERROR("%s:810::ERROR:bad offset\n", kFile);
        return nullptr;
    }
    return ptr_of(addr_of(p.address) + offset);
}

// Decodes words until n entries are filled. The low bits of a word select its form, and one word
// can yield several entries. cur and last carry over from word to word: while cur is set, last is
// the start of a block that lies fully inside that pool. cur points into pool_records, so the
// vector must not change during decoding.
bool RuntimeAllocator::deserialize_blocks(kxn::Deserz &d, const void **table, unsigned n, std::uint64_t block_bytes) {
    // Entries a bad word leaves unwritten are null, never what the table's memory held before.
    std::fill(table, table + n, nullptr);
    const std::uint64_t span = std::max<std::uint64_t>(block_bytes, 1);
    const PoolDesc *cur = nullptr; // P: the pool offsets refer to
    std::uintptr_t last = 0;       // A: the last address written
    unsigned i = 0;

    // Entries decoded before the failure are kept, and those from i on are null.
    auto fail = [&](const char *fmt) {
        NN_LOG_ERROR(fmt, kFile);
        std::fill(table + i, table + n, nullptr);
        d.set_pending_error(kBadBlockTable);
        return false;
    };
    auto inside = [&](const PoolDesc &p, std::uintptr_t a) {
        const std::uintptr_t p0 = addr_of(p.address);
        return a >= p0 && a - p0 < p.size && span <= p.size - (a - p0);
    };

    while (i < n) {
        const std::uint32_t w = d.next_word();
        unsigned pool = 0;
        std::uint32_t offset = 0;
        if ((w & 1u) == 0) {
            // An even word is itself the byte offset in the current pool, so 0x800 means 2048
            // bytes past its base. Without a current pool there is no base to add it to.
            if (cur == nullptr || w >= cur->size || span > cur->size - w) return fail("%s:862::ERROR:bad encoding\n");
            last = addr_of(cur->address) + w;
            table[i++] = ptr_of(last);
            continue;
        }
        if ((w & 3u) == 1u) {
            // The short form packs pool and offset into one word, with offsets in steps of 256
            // bytes: 0x00C00011 is pool 3 and 4 * 256 = 1024.
            if (w >= 0x400000u) {
                pool = w >> 22;
                offset = ((w >> 2) & 0xFFFFFu) * 256u;
            } else {
                // Filler entries: word 1 yields a single null, and word 13 has count 3 and yields
                // three entries with the address 2. Dropping cur makes a later plain offset or run
                // fail until a word has set a pool again.
                cur = nullptr;
                const unsigned count = (w >> 2) & 0xFFFFFu;
                if (count == 0) {
                    last = 0;
                    table[i++] = nullptr;
                } else {
                    if (count > std::min(n - i, 255u)) return fail("%s:888::ERROR:bad encoding\n");
                    last = 2;
                    for (unsigned k = 0; k < count; ++k)
                        table[i++] = ptr_of(2);
                }
                continue;
            }
        } else if ((w & 7u) == 3u) {
            const std::uint32_t v = d.next_word();
            // Above 3, w carries a pool number in its upper bits and v is the full byte offset. A
            // w of exactly 3 names no pool, and v describes a run that continues from last.
            if (w > 3u) {
                pool = w >> 3;
                offset = v;
            } else {
                const unsigned count = v >> 16;
                // The low half is signed, so runs can go downwards. v = 0x0004FF80 is count 4 and
                // stride -128: with last at base + 1024, the entries are base + 896, 768, 640 and
                // 512.
                const std::int64_t stride = static_cast<std::int16_t>(v & 0xFFFFu);
                if (cur == nullptr || count < 3 || count > std::min(n - i, 255u) || stride % 64 != 0)
                    return fail("%s:928::ERROR:bad encoding\n");
                // Testing the end of the run is enough: last already lies inside the pool and the
                // steps are equal, so the entries between are inside too.
                const std::uintptr_t end = last + static_cast<std::uintptr_t>(stride * count);
                if (!inside(*cur, end)) return fail("%s:941::ERROR:bad format-4\n");
                if (count >= 9) {
                    last = blocktable_run_fill_asm(table + i, count, last, static_cast<std::intptr_t>(stride));
                } else {
                    for (unsigned k = 0; k < count; ++k) {
                        last += static_cast<std::uintptr_t>(stride);
                        table[i + k] = ptr_of(last);
                    }
                }
                i += count;
                continue;
            }
        } else if ((w & 15u) == 7u) {
            const unsigned k = (w >> 4) & 15u;
            std::uint32_t extra[15] = {};
            for (unsigned j = 0; j < k; ++j)
                extra[j] = d.next_word();
            static constexpr unsigned kTail[3] = {0, 2, 5};
            // Three extra words hold 96 bits, or eight 12-bit numbers; a remainder of one word
            // adds two numbers and of two words five. The first word itself holds two, so k = 4
            // gives 2 + 8 + 2 = 12.
            const unsigned count = 2 + 8 * (k / 3) + kTail[k % 3];
            if (count > n - i) return fail("%s:914::ERROR:bad encoding\n");
            cur = &pool_records[0];
            auto block_number = [&](unsigned j) -> std::uint32_t {
                if (j == 0) return (w >> 8) & 0xFFFu;
                if (j == 1) return w >> 20;
                // The extra words form one little-endian bit string of 12-bit numbers.
                const unsigned bit = 12 * (j - 2);
                // A number can straddle two words: j = 4 starts at bit 24, with 8 bits in extra[0]
                // and 4 in extra[1]. Joining both words in 64 bits covers this, and the index test
                // keeps the read inside the array.
                const std::uint64_t lo = extra[bit / 32];
                const std::uint64_t hi = bit / 32 + 1 < 15 ? extra[bit / 32 + 1] : 0;
                return static_cast<std::uint32_t>(((hi << 32 | lo) >> (bit % 32)) & 0xFFFu);
            };
            const std::uintptr_t base = addr_of(cur->address);
            for (unsigned j = 0; j < count; ++j) {
                // Block number 3 lies at byte 6144 of the TCM pool. A full 2048-byte block has to
                // fit even when span is smaller.
                const std::uint64_t off = std::uint64_t(block_number(j)) * 2048;
                if (off + std::max<std::uint64_t>(span, 2048) > cur->size) return fail("%s:914::ERROR:bad encoding\n");
                last = base + off;
                table[i++] = ptr_of(last);
            }
            continue;
        } else {
            return fail("%s:914::ERROR:bad encoding\n");
        }

        // A pool number and an offset.
        const PoolDesc &p = pool_records.at(pool - 1);
        if ((p.flags & poolflag::aperture_weights) && (p.flags & poolflag::far_contents)) {
            NN_LOG_ERROR("%s:969::ERROR:unexpected reference to pool_id %u with far contents!\n", kFile, pool);
            std::fill(table + i, table + n, nullptr);
            d.set_pending_error(kBadBlockTable);
            return false;
        }
        if (offset >= p.size || span > p.size - offset) return fail("%s:977::ERROR:bad offset\n");
        // Makes this the pool to which the plain offsets and runs in the following words refer.
        cur = &p;
        last = addr_of(p.address) + offset;
        table[i++] = ptr_of(last);
    }
    return true;
}

// --- pool replacement ---

unsigned RuntimeAllocator::find_replaceable_mempool(unsigned id, PoolDesc &out) const {
    unsigned seen = 0;
    for (std::size_t i = 0; i < pool_records.size(); ++i) {
        const PoolDesc &p = pool_records[i];
        if (p.mem_class != 15 || p.size == 0 || (p.flags & poolflag::replaceable) == 0) continue;
        // id counts from 1 among the matching pools, so id 0 finds nothing. If records 1, 3 and 5
        // match, id 2 copies record 3 and returns its pool number, 4. out is untouched when the
        // result is 0.
        if (++seen == id) {
            out = p;
            return static_cast<unsigned>(i + 1);
        }
    }
    return 0;
}

int RuntimeAllocator::update_replaceable_mempool(kxn::vector_view<char> data, unsigned id) {
    PoolDesc p;
    if (find_replaceable_mempool(id, p) == 0 || p.address == nullptr) {
        NN_LOG_ERROR("%s:1080::ERROR:Could not find replaceable mempool %d\n", kFile, int(id));
        return -1;
    }
    // The size to match is the one rounded up at restore: a pool declared with 1000 bytes at
    // alignment 256 expects exactly 1024.
    if (data.size() != p.size) {
        NN_LOG_ERROR("%s:1084::ERROR:Bad replaceable mempool size, got %zu expected %zu\n", kFile, data.size(),
                     static_cast<std::size_t>(p.size));
        return -1;
    }
    if (data.size() > 1024) {
        if (!kxn::deser_dma_copy(p.address, data.data(), p.size)) return -1;
    } else {
        std::memcpy(p.address, data.data(), data.size());
    }
    return 0;
}

// Meant to follow deserialize, which in share mode leaves the pool without an address. The first
// class 2 pool without the mc flag is served, and the buffer must cover its rounded size. If the
// option is off or no such pool exists, the call logs a warning and still returns 0.
int RuntimeAllocator::set_shared_spillfill(kxn::far_vm_ptr_tmpl_t<unsigned long> addr, unsigned length) {
    if (graph_option_share_spill_fill()) {
        for (std::size_t i = 1; i < pool_records.size(); ++i) {
            PoolDesc &p = pool_records[i];
            if (p.mem_class != 2 || (p.flags & poolflag::mc_shared)) continue;
            if (length < p.size) {
                NN_LOG_ERROR("%s:1105::ERROR:Shared spill buffer length %zu is not enough, need at least %zu bytes\n",
                             kFile, static_cast<std::size_t>(length), static_cast<std::size_t>(p.size));
                return -1;
            }
            p.address = addr.ptr();
            spill_fill_address = addr.ptr();
            return 0;
        }
    }
    NN_LOG(1, "%s:1112:WARNING:No shared spill/fill buffer pool found.\n", kFile);
    return 0;
}

int RuntimeAllocator::set_mc_shared_buffer(const kxn::far_vm_ptr_tmpl_t<unsigned long> &, unsigned) {
    return 0;
}

// Appends a pool and returns its address and its number, counted from 1. External memory is taken
// as it is, with its size not rounded; with no_alloc or a size of 0 the pool gets no memory.
// Memory is obtained before the record is added, so a bad_alloc leaves pool_records unchanged.
std::pair<void *, unsigned> RuntimeAllocator::allocate_new_pool(unsigned align, unsigned size, int mem_class,
                                                                void *external, BigBuff *big, bool no_alloc) {
    const std::uint64_t a = std::max<std::uint64_t>(align, kMinPoolAlign);
    PoolDesc p;
    p.alignment = static_cast<std::uint32_t>(a);
    p.mem_class = static_cast<std::uint16_t>(mem_class);
    if (size != 0) {
        if (external != nullptr) {
            p.address = external;
            p.size = size;
        } else {
            const std::uint64_t rounded = round_up(size, a);
            if (rounded > 0xFFFFFFFFu) throw std::bad_alloc();
            p.size = static_cast<std::uint32_t>(rounded);
            if (!no_alloc) {
                p.address = tracked_aligned_alloc(p.alignment, p.size, big);
                if (p.address == nullptr) throw std::bad_alloc();
                p.allocated_size = p.size;
            }
        }
    }
    pool_records.push_back(p);
    return {p.address, static_cast<unsigned>(pool_records.size())};
}

} // namespace fa

// Returns the address of the last entry, which the caller keeps as its new last; a count of 0
// returns a itself. A negative stride works through unsigned wrap-around: a = 1024, stride = -64
// and count = 9 end at 448.
extern "C" std::uintptr_t blocktable_run_fill_asm(const void **table, unsigned count, std::uintptr_t a,
                                                  std::intptr_t stride) {
    // Entry k is a + (k + 1) * stride: independent of the others, so the loop vectorises.
    const std::uintptr_t s = static_cast<std::uintptr_t>(stride);
    for (unsigned k = 0; k < count; ++k)
        table[k] = reinterpret_cast<const void *>(a + (k + 1) * s);
    return a + static_cast<std::uintptr_t>(count) * s;
}
