#ifndef KXN_DMA_MANAGER_H
#define KXN_DMA_MANAGER_H

// DMA descriptor managers. A graph's DMA_Manager hands out descriptors from a ring of 256 with 32-bit
// transfer ids, so that copies can be started and a particular one waited for later; an OverlappedDMABase
// is a small ring for code that issues a series of copies and then waits for the last one.
//
// Waits report a DMA error to their caller (false) instead of carrying on as if the copy had completed.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/dma.h"

namespace kxn {

class OpGraph;

using PortableDMA = host::DmaDescriptor;
using PortableDMA2D = host::DmaDescriptor2D;

inline bool dma_desc_done(const PortableDMA *d) {
    return std::atomic_ref<const std::uint32_t>(d->ctrl).load(std::memory_order_acquire) & host::kDmaDone;
}

class DMA_Manager {
public:
    using dma_id = std::uint32_t;
    static constexpr unsigned kRingSlots = 256;
    static constexpr std::uint32_t kMaxLinearChunk = 0xFFFF00; // largest multiple of 256 below 2^24
    static constexpr std::uint32_t kMax2DField = 0xFFFF;       // width, rows and pitches are 16-bit fields
    static constexpr dma_id kNoId = 0xFFFFFFFF;

    // Ring slot of an id: its low 8 bits rotated left by 2, so consecutive ids lie four slots apart.
    static constexpr unsigned slot_of(dma_id id) { return ((id & 0x3F) << 2) | ((id >> 6) & 3); }

    explicit DMA_Manager(OpGraph *owner);
    DMA_Manager(const DMA_Manager &) = delete;
    DMA_Manager &operator=(const DMA_Manager &) = delete;
    ~DMA_Manager();

    // Ids start from 0 again; a ring that may hold unfinished descriptors is marked done.
    void reset();
    // The slot of the next id, already taken for it (waits first when its previous transfer is running).
    PortableDMA *new_dma_desc();
    // Publishes a filled descriptor, links it after the tail and makes it the tail.
    void link(PortableDMA *d);

    // Linear copy; returns its id (the last one when it needed several descriptors).
    dma_id do_memcpy(void *dst, const void *src, std::uint32_t len, std::uint32_t flags) {
        if (len > kMaxLinearChunk) return do_memcpy_slowpath(dst, src, len, flags);
        PortableDMA *d = new_dma_desc();
        fill_linear(d, dst, src, len, flags);
        link(d);
        return last_id;
    }
    // Returns the id of the last descriptor; 0 for length 0.
    dma_id do_memcpy_slowpath(void *dst, const void *src, std::uint32_t len, std::uint32_t flags);
    // 2-D copy of rows of width bytes; one descriptor when every field fits.
    dma_id do_memcpy2d(void *dst, const void *src, std::uint32_t width, std::uint32_t rows, std::uint32_t dst_pitch,
                       std::uint32_t src_pitch, std::uint32_t flags) {
        if (width > kMax2DField || rows > kMax2DField || dst_pitch > kMax2DField || src_pitch > kMax2DField)
            return do_memcpy2d_slowpath(dst, src, width, rows, dst_pitch, src_pitch, flags);
        PortableDMA *d = new_dma_desc();
        fill_2d(d, dst, src, width, rows, dst_pitch, src_pitch, flags);
        link(d);
        return last_id;
    }
    // Returns the id of the last descriptor; 0 when nothing was issued.
    dma_id do_memcpy2d_slowpath(void *dst, const void *src, std::uint32_t width, std::uint32_t rows,
                                std::uint32_t dst_pitch, std::uint32_t src_pitch, std::uint32_t flags);

    // True when the transfer has completed. An id more than 256 behind has completed long ago (its slot
    // was waited for before reuse): true unless a DMA error was seen since the last reset.
    bool wait_for(dma_id id);
    // True when the descriptor is done; false when the engine reports an error (logged).
    bool wait_desc(PortableDMA *d);
    // True when everything issued has completed.
    bool wait_all();

    PortableDMA2D *slot(unsigned i) { return &ring[i]; }

    // Descriptor words as the managers write them. Linear length words carry only flag bits 26-30.
    static void fill_linear(PortableDMA *d, void *dst, const void *src, std::uint32_t len, std::uint32_t flags) {
        d->ctrl = len | (flags & host::kDmaFlagMask);
        d->src = reinterpret_cast<std::uintptr_t>(src);
        d->dst = reinterpret_cast<std::uintptr_t>(dst);
    }
    // Fields must fit: width, rows and both pitches at most 0xFFFF. Flag bits 0-1 go to word 4.
    static void fill_2d(PortableDMA *d, void *dst, const void *src, std::uint32_t width, std::uint32_t rows,
                        std::uint32_t dst_pitch, std::uint32_t src_pitch, std::uint32_t flags) {
        auto *d2 = reinterpret_cast<PortableDMA2D *>(d);
        d->ctrl = (flags & host::kDmaFlagMask) | host::kDmaType2D;
        d->src = reinterpret_cast<std::uintptr_t>(src);
        d->dst = reinterpret_cast<std::uintptr_t>(dst);
        d2->flags2 = (flags & 3) << 24;
        d2->size = rows << 16 | width;
        d2->pitch = dst_pitch << 16 | src_pitch;
        d2->reserved = 0;
    }

    OpGraph *graph;            // owner; its DMA wait counter receives the cycles spent in wait_desc
    dma_id next_id = 0;        // id the next descriptor gets
    dma_id last_id = kNoId;    // last id issued
    std::uint32_t pending = 0; // shown in the wait log lines
    PortableDMA *tail = nullptr;
    std::uint8_t ring_dirty = 0;
    std::uint32_t errors = 0; // DMA errors seen by the waits since the last reset
    alignas(128) PortableDMA2D ring[kRingSlots];
};

// Operator-local ring of 16 descriptors. Its owner waits with wait_inner or wait_last; the destructor
// waits for whatever is still outstanding.
class OverlappedDMABase {
public:
    static constexpr unsigned kRingSlots = 16;
    static constexpr std::uint32_t kMaxLinearChunk = 0xFFFFC0;
    static constexpr unsigned slot_of(std::uint32_t n) { return ((n & 3) << 2) | ((n >> 2) & 3); }

    explicit OverlappedDMABase(std::uint32_t flag_word = 0);
    OverlappedDMABase(const OverlappedDMABase &) = delete;
    OverlappedDMABase &operator=(const OverlappedDMABase &) = delete;
    ~OverlappedDMABase() { wait_last(); }

    void memcpy_linear(void *dst, const void *src, std::uint32_t len);
    // One 2-D descriptor; sizes that do not fit its fields go through dma_memcpy2d_chunked instead.
    void memcpy_2d(void *dst, const void *src, std::uint32_t width, std::uint32_t rows, std::uint32_t dst_pitch,
                   std::uint32_t src_pitch);
    // Waits for desc (the last one issued) and empties the ring. True when every descriptor issued since
    // the last wait completed.
    bool wait_inner(PortableDMA2D *ring_base, unsigned n, PortableDMA *desc);
    bool wait_last() noexcept;

    std::uint32_t count = 0; // descriptors issued since the last wait
    PortableDMA *tail;
    std::uint32_t flags; // ORed into every descriptor's word 1 (bits 28-30 only for 2-D descriptors)
    bool failed = false; // a wait for a slot's previous descriptor saw an error
    alignas(128) PortableDMA2D ring[kRingSlots];

private:
    PortableDMA2D *take_slot();
};

// 2-D copy of any size through an overlapped ring: 2-D descriptors of at most 65535 rows when width and
// pitches fit the fields, else one linear copy per row. Does not wait.
void dma_memcpy2d_chunked(OverlappedDMABase &ring, void *dst, const void *src, std::uint32_t width, std::uint32_t rows,
                          std::uint32_t dst_pitch, std::uint32_t src_pitch);
// One 2-D descriptor in the ring's next slot (the name the operators use for memcpy_2d).
inline void dma_submit_desc(OverlappedDMABase &ring, void *dst, const void *src, std::uint32_t width,
                            std::uint32_t rows, std::uint32_t dst_pitch, std::uint32_t src_pitch) {
    ring.memcpy_2d(dst, src, width, rows, dst_pitch, src_pitch);
}

// The reader's synchronous copy of constant data, in pieces of 2 MiB. True when it completed.
bool deser_dma_copy(void *dst, const void *src, std::uint32_t len);

// A copy started on a graph's DMA manager while its environment is set up, waited for later.
struct GraphDmaSource {
    const unsigned char *begin;
    const unsigned char *end;
};
struct GraphDmaCopy {
    const GraphDmaSource *source;
    void *dst;
    DMA_Manager::dma_id id = 0;
};
void graph_dma_memcpy(DMA_Manager &dma, GraphDmaCopy &copy);
bool graph_dma_wait(DMA_Manager &dma, const GraphDmaCopy &copy);

} // namespace kxn

#endif
