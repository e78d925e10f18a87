// Spill, fill and DMA checkpoint operators.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kxn/arena_place.h"
#include "kxn/deserz.h"
#include "kxn/dma_manager.h"
#include "kxn/graph_core.h"
#include "kxn/log.h"
#include "kxn/runtime_allocator.h"
#include "kxn/spill_fill.h"
#include "kxn/status.h"

namespace kxn {

namespace {

constexpr const char *kFile = "spill_fill";
constexpr const char *kMalformed = "Spill/fill record malformed";

constexpr std::uint32_t kAddressBits = 0xFFFFFFF0u;
constexpr std::uint32_t kLengthBits = 0x00FFFFF0u;
constexpr std::uint32_t kCacheFlagBits = 0xFu;

std::uint64_t round64(std::uint64_t n) {
    return (n + 63) & ~std::uint64_t(63);
}

bool spillable_kind(std::uint16_t kind) {
    return kind == 2 || kind == 15;
}

// Words of the record after N.
std::uint32_t record_words(const std::uint32_t *record) {
    return record[0] / 4;
}

// The groups of a record, each handed to fn(group word, offset, blocks, block count); false when a group
// or its blocks would run past the record.
template <typename Fn> bool walk_groups(const std::uint32_t *record, Fn &&fn) {
    const std::uint64_t words = 1 + std::uint64_t(record_words(record));
    const std::uint32_t groups = record[2] & 0x00FFFFFFu;
    std::uint64_t at = 3;
    for (std::uint32_t g = 0; g < groups; ++g) {
        if (at + 2 > words) return false;
        const std::uint32_t head = record[at];
        const std::uint32_t blocks = head & 0xFFFFu;
        if (at + 2 + 2 * std::uint64_t(blocks) > words) return false;
        if (!fn(head, record[at + 1], record + at + 2, blocks)) return false;
        at += 2 + 2 * std::uint64_t(blocks);
    }
    return true;
}

// Bytes a group's blocks occupy in its spill area, and the end of the furthest block in TCM.
struct GroupExtent {
    std::uint64_t spill_bytes = 0;
    std::uint64_t tcm_end = 0;
};
GroupExtent group_extent(const std::uint32_t *blocks, std::uint32_t count) {
    GroupExtent e;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint64_t len = blocks[2 * k + 1] & kLengthBits;
        e.tcm_end = std::max(e.tcm_end, std::uint64_t(blocks[2 * k] & kAddressBits) + len);
        e.spill_bytes += round64(len);
    }
    return e;
}

// The pools of the graph's allocator as the restore laid them out; null when it has none.
const std::vector<fa::PoolDesc> *restored_pools(const GraphCore *g) {
    const auto *ra = g != nullptr ? dynamic_cast<const fa::RuntimeAllocator *>(g->allocator) : nullptr;
    return ra != nullptr && !ra->pools().empty() ? &ra->pools() : nullptr;
}

// Every group's spill area lies inside a pool that may hold one (or the default spill base), and every
// block inside the graph's TCM.
bool record_fits_layout(const std::uint32_t *record, const std::vector<fa::PoolDesc> &pools) {
    const std::uint64_t tcm_bytes = pools[0].size;
    return walk_groups(record,
                       [&](std::uint32_t head, std::uint32_t offset, const std::uint32_t *blocks, std::uint32_t count) {
                           if (count == 0) return true;
                           const GroupExtent e = group_extent(blocks, count);
                           if (e.tcm_end > tcm_bytes) return false;
                           const std::uint32_t pool = head >> 16;
                           if (pool == 0) return true; // the default spill area; the caller may hand it over later
                           if (pool > pools.size() || !spillable_kind(pools[pool - 1].mem_class)) return false;
                           return std::uint64_t(offset) + e.spill_bytes <= pools[pool - 1].size;
                       });
}

std::uint32_t *checkpoint_slot(GraphCore &g, std::uint32_t tag) {
    return tag < g.chkpt_tag_table.size() ? &g.chkpt_tag_table[tag] : nullptr;
}

void queue_block(DMA_Manager &dma, bool fill, std::uintptr_t tcm, std::uintptr_t spill, std::uint32_t length_word,
                 bool two_d, bool marked, std::uint32_t flags) {
    PortableDMA *d = dma.new_dma_desc();
    auto *d2 = reinterpret_cast<PortableDMA2D *>(d);
    const std::uint32_t len = length_word & kLengthBits;
    d->next = 0;
    d->src = fill ? spill : tcm;
    d->dst = fill ? tcm : spill;
    if (two_d) {
        d->ctrl = fill ? 0x21000000u : 0x11000000u;
        d2->flags2 = (flags << 24) & 0x03000000u;
        d2->size = (1u << 16) | (len & 0xFFFFu);
        d2->pitch = ((len & 0xFFFFu) << 16) | (len & 0xFFFFu);
        d2->reserved = 0;
    } else {
        d->ctrl = len | (fill ? (marked ? 0x28000000u : 0x20000000u) : (marked ? 0x14000000u : 0x10000000u));
    }
    dma.link(d);
}

} // namespace

void raise_checkpoint_table_size(GraphCore &g, std::uint32_t tag) {
    const std::uint32_t want = tag == 0xFFFFFFFFu ? tag : tag + 1;
    std::atomic_ref<std::uint32_t> size(g.chkpt_tag_table_required);
    std::uint32_t cur = size.load(std::memory_order_relaxed);
    while (cur < want && !size.compare_exchange_weak(cur, want, std::memory_order_relaxed)) {
    }
}

// --- spill and fill ---

SpillOp::SpillOp(Deserz &d) : MetaOpBase(d) {
    const std::uint32_t n = d.next_word();
    if (n > d.remaining_bytes()) Deserz::throw_underflow();
    const std::size_t words = 1 + (std::size_t(n) + 3) / 4;
    auto *r = static_cast<std::uint32_t *>(take_dcrate_out(d, words * 4, alignof(std::uint32_t)));
    if (r == nullptr) {
        Crate &c = reader_crate(d);
        std::unique_lock<std::recursive_mutex> lock(crate_fallback_mutex(), std::defer_lock);
        if (!d.is_owner()) lock.lock();
        const Crate::recposn pos = c.add_record_slot(static_cast<unsigned>(words * 4), 4);
        c.install_dtor(pos, nullptr);
        r = static_cast<std::uint32_t *>(pos.addr);
    }
    r[words - 1] = 0;
    r[0] = n;
    d.deserialize_buf(n, r + 1);
    record = r;
    // The tag and the group count must be there, and the groups must lie in the N bytes; a record that
    // fails is made inert and the restore fails on the pending error.
    static constexpr std::uint32_t kEmpty[3] = {8, 0, 0};
    bool ok = n % 4 == 0 && n >= 8 && walk_groups(r, [](auto, auto, auto, auto) { return true; });
    if (ok)
        if (const std::vector<fa::PoolDesc> *pools = restored_pools(d.graph)) ok = record_fits_layout(r, *pools);
    if (!ok) {
        NN_LOG_ERROR("%s:112::ERROR:bad spill/fill record of %u bytes\n", kFile, n);
        d.set_pending_error(kMalformed);
        record = kEmpty;
        return;
    }
    if (r[1] != 0 && d.graph != nullptr) raise_checkpoint_table_size(*d.graph, r[1]);
}

int SpillOp::execute(OpGraph *graph, OsS context) const {
    const ExecType e = compile(*graph);
    return e.func(e.data, graph, context);
}

Executable::ExecType SpillOp::compile(OpGraph &) const {
    tag = record[1];
    return {&spill_transfer, this};
}

Executable::ExecType FillOp::compile(OpGraph &) const {
    tag = record[1];
    return {&fill_transfer, this};
}

void SpillOp::serialize(SerOpsInterface &s) const {
    s.get_writer().write_words(record, 1 + record_words(record));
}

int SpillOp::spill_transfer(void const *op, OpGraph *graph, OsS) {
    return transfer(*static_cast<const SpillOp *>(op), graph_core_of(*graph), false);
}

int SpillOp::fill_transfer(void const *op, OpGraph *graph, OsS) {
    return transfer(*static_cast<const SpillOp *>(op), graph_core_of(*graph), true);
}

int SpillOp::transfer(const SpillOp &op, GraphCore &g, bool fill) {
    std::uint32_t *slot = checkpoint_slot(g, op.tag);
    if (slot == nullptr) {
        NN_LOG_ERROR("%s:140::ERROR:checkpoint tag %u beyond the table of %zu\n", kFile, op.tag,
                     g.chkpt_tag_table.size());
        return kStatusFailed;
    }
    DMA_Manager &dma = g.dma;
    const bool caching_off = g.slc_disable_spillfill_caching;
    int status = 0;
    walk_groups(op.record, [&](std::uint32_t head, std::uint32_t offset, const std::uint32_t *blocks,
                               std::uint32_t count) {
        if (count == 0) return true;
        const std::uint32_t pool = head >> 16;
        std::uint64_t base = 0;
        if (pool == 0)
            base = g.default_spill_base;
        else if (pool <= g.pool_count && spillable_kind(g.pool_table[pool - 1].mem_class))
            base = reinterpret_cast<std::uintptr_t>(g.pool_table[pool - 1].address);
        const GroupExtent e = group_extent(blocks, count);
        // A spill area without a base would be an absolute address on this host, and a block beyond the TCM
        // held would reach memory the graph does not own: neither is transferred.
        if (base == 0 || (g.vtcm_held_bytes != 0 && e.tcm_end > g.vtcm_held_bytes) || g.vtcm_base == 0) {
            NN_LOG_ERROR("%s:160::ERROR:spill/fill group (pool %u) has no place in this graph's memory\n", kFile, pool);
            status = kStatusFailed;
            return false;
        }
        std::uint64_t spill = base + offset;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t address_word = blocks[2 * k];
            const std::uint32_t length_word = blocks[2 * k + 1];
            const std::uint32_t flags = g.slc_alloc_all_spills ? 1u : length_word & kCacheFlagBits;
            const std::uint32_t len = length_word & kLengthBits;
            const bool marked = (address_word & g.address_mask) != 0;
            // The two-dimensional form holds the length in 16-bit fields; a longer block goes linear.
            const bool two_d = flags != 0 && !caching_off && !marked && len <= 0xFFFFu;
            queue_block(dma, fill, g.vtcm_base + (address_word & kAddressBits), static_cast<std::uintptr_t>(spill),
                        length_word, two_d, marked, flags);
            spill += round64(len);
        }
        return true;
    });
    *slot = dma.last_id;
    return status;
}

// --- checkpoints ---

DmaCheckpointWait::DmaCheckpointWait(Deserz &d) : MetaOpBase(d), tag(d.next_word()) {
    if (d.graph != nullptr) raise_checkpoint_table_size(*d.graph, tag);
}

int DmaCheckpointWait::execute(OpGraph *graph, OsS context) const {
    const ExecType e = compile(*graph);
    return e.func(e.data, graph, context);
}

Executable::ExecType DmaCheckpointWait::compile(OpGraph &) const {
    return {&checkpoint_wait, this};
}

const char *DmaCheckpointWait::get_description() const {
    return "Waits for a previously started DMA to complete before proceeding";
}

void DmaCheckpointWait::serialize(SerOpsInterface &s) const {
    s.get_writer().write_words(&tag, 1);
}

int DmaCheckpointWait::checkpoint_wait(void const *op, OpGraph *graph, OsS) {
    const std::uint32_t *slot = checkpoint_slot(graph_core_of(*graph), static_cast<const DmaCheckpointWait *>(op)->tag);
    if (slot == nullptr) return kStatusFailed;
    // A failed transfer is logged by the wait; the run goes on to the graph's final wait, which reports it.
    (void)graph->dma.wait_for(*slot);
    return 0;
}

DmaCheckpointSet::DmaCheckpointSet(Deserz &d) : DmaCheckpointWait(d) {}

Executable::ExecType DmaCheckpointSet::compile(OpGraph &) const {
    return {&checkpoint_set, this};
}

const char *DmaCheckpointSet::get_description() const {
    return "Records a previous DMA operation's completion tag in a table, so that DmaCheckpointWait can wait for it. "
           "Some Ops, such as SpillOp and FillOp, can record their own tag, and don't need this.";
}

int DmaCheckpointSet::checkpoint_set(void const *op, OpGraph *graph, OsS) {
    std::uint32_t *slot = checkpoint_slot(graph_core_of(*graph), static_cast<const DmaCheckpointSet *>(op)->tag);
    if (slot == nullptr) return kStatusFailed;
    *slot = graph->dma.last_id;
    return 0;
}

namespace {

template <typename T> void register_meta_op(const char *key) {
    register_op_info(typeid(T), constant_256_cost(), 0, OpFactoryFn(nullptr), false, key);
    deserialize_op_register(&typeid(T), key, {&destroy_record<T>, &construct_from_reader<T>, size_align_code_of<T>()},
                            false, "");
}

const struct RegisterAtLoad {
    RegisterAtLoad() {
        register_meta_op<DmaCheckpointSet>("@DmaCheckpointSet");
        register_meta_op<DmaCheckpointWait>("@DmaCheckpointWait");
        register_meta_op<SpillOp>("@Spill");
        register_meta_op<FillOp>("@Fill");
    }
} g_register_at_load;

} // namespace

} // namespace kxn
