#include "kxn/dma_manager.h"

#include <algorithm>

#include "host/dma.h"
#include "host/ostra.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"

namespace kxn {

namespace {

constexpr const char *kFile = "portable_dma";

// Polls the engine until d is done. An engine in error, or idle while d is still not done, ends the
// wait with the error logged; the result says which way it ended.
bool poll_until_done(const PortableDMA *d) {
    while (!dma_desc_done(d)) {
        const unsigned state = host::dma_poll() & 3;
        if (state == host::kDmaError || (state == host::kDmaIdle && !dma_desc_done(d))) {
            NN_LOG_ERROR("%s:223::ERROR:dma is in error state, dmpoll return 0x%d, dm4 0x%x, dm5 0x%x\n", kFile, state,
                         host::dma_read_reg(4), host::dma_read_reg(5));
            return false;
        }
    }
    return true;
}

} // namespace

// --- DMA_Manager ---

DMA_Manager::DMA_Manager(OpGraph *owner) : graph(owner), ring_dirty(1) {
    for (PortableDMA2D &s : ring)
        s = PortableDMA2D{};
    reset();
}

// Descriptors still queued point into the ring: let them finish before it goes away.
DMA_Manager::~DMA_Manager() {
    wait_all();
}

void DMA_Manager::reset() {
    next_id = 0;
    last_id = kNoId;
    pending = 0;
    if (ring_dirty)
        for (PortableDMA2D &s : ring)
            s.head.ctrl = host::kDmaDone;
    tail = &ring[kRingSlots - 1].head;
    ring_dirty = 1;
    errors = 0;
    // A chain halted by an error is abandoned with the ring it lived in.
    host::dma_clear_error();
}

PortableDMA *DMA_Manager::new_dma_desc() {
    const dma_id id = next_id;
    PortableDMA *d = &ring[slot_of(id)].head;
    NN_LOG(11, "%s:620:new_dma_desc -> %X (done flag = %d)\n", kFile, id, dma_desc_done(d) ? 1 : 0);
    // A transfer 256 ids older still uses this slot.
    if (!dma_desc_done(d)) wait_desc(d);
    last_id = id;
    next_id = id + 1;
    d->next = 0;
    return d;
}

// The link is a release store of the previous descriptor's next word: it publishes the descriptor's words to
// whoever follows the chain with an acquire load, an ordering a race checker sees (a separate fence it does
// not model).
void DMA_Manager::link(PortableDMA *d) {
    host::dma_link(tail, d);
    tail = d;
}

DMA_Manager::dma_id DMA_Manager::do_memcpy_slowpath(void *dst, const void *src, std::uint32_t len,
                                                    std::uint32_t flags) {
    if (len == 0) return 0;
    auto *d8 = static_cast<unsigned char *>(dst);
    auto *s8 = static_cast<const unsigned char *>(src);
    do {
        const std::uint32_t chunk = std::min(len, kMaxLinearChunk);
        PortableDMA *d = new_dma_desc();
        fill_linear(d, d8, s8, chunk, flags);
        link(d);
        d8 += chunk;
        s8 += chunk;
        len -= chunk;
    } while (len != 0);
    return last_id;
}

DMA_Manager::dma_id DMA_Manager::do_memcpy2d_slowpath(void *dst, const void *src, std::uint32_t width,
                                                      std::uint32_t rows, std::uint32_t dst_pitch,
                                                      std::uint32_t src_pitch, std::uint32_t flags) {
    auto *d8 = static_cast<unsigned char *>(dst);
    auto *s8 = static_cast<const unsigned char *>(src);
    // The pitch fields are 16 bits wide: a pitch of 65536 or more cannot be described and goes row by row.
    if (width <= kMax2DField && dst_pitch <= kMax2DField && src_pitch <= kMax2DField) {
        while (rows > kMax2DField) {
            PortableDMA *d = new_dma_desc();
            fill_2d(d, d8, s8, width, kMax2DField, dst_pitch, src_pitch, flags);
            link(d);
            d8 += std::uint64_t(dst_pitch) * kMax2DField;
            s8 += std::uint64_t(src_pitch) * kMax2DField;
            rows -= kMax2DField;
        }
        PortableDMA *d = new_dma_desc();
        fill_2d(d, d8, s8, width, rows, dst_pitch, src_pitch, flags);
        link(d);
        return last_id;
    }
    if (rows == 0) return 0;
    for (std::uint32_t r = 0; r < rows; ++r, d8 += dst_pitch, s8 += src_pitch) {
        if (width > kMaxLinearChunk) {
            do_memcpy_slowpath(d8, s8, width, flags);
        } else {
            PortableDMA *d = new_dma_desc();
            fill_linear(d, d8, s8, width, flags);
            link(d);
        }
    }
    return last_id;
}

bool DMA_Manager::wait_for(dma_id id) {
    const dma_id staleness = next_id - id - 1;
    NN_LOG(11, "%s:57:wait_for %X; next=%X; staleness = %X; pending =%X\n", kFile, id, next_id, staleness, pending);
    if (staleness > kRingSlots - 1) return errors == 0;
    PortableDMA *d = &ring[slot_of(id)].head;
    const bool ok = dma_desc_done(d) || wait_desc(d);
    NN_LOG(11, "%s:79:wait_for %X done; next=%X; pending =%X\n", kFile, id, next_id, pending);
    return ok;
}

bool DMA_Manager::wait_desc(PortableDMA *d) {
    const std::uint64_t start = ostra_get_pcycles();
    const bool ok = poll_until_done(d);
    if (graph != nullptr) graph->dma_wait_cycles += ostra_get_pcycles() - start;
    if (!ok) ++errors;
    return ok;
}

bool DMA_Manager::wait_all() {
    const bool ok = wait_for(last_id);
    // Only a ring whose descriptors all completed may skip the re-marking at the next reset.
    if (ok) ring_dirty = 0;
    return ok;
}

// --- OverlappedDMABase ---

OverlappedDMABase::OverlappedDMABase(std::uint32_t flag_word) : tail(&ring[kRingSlots - 1].head), flags(flag_word) {
    for (PortableDMA2D &s : ring)
        s = PortableDMA2D{};
}

PortableDMA2D *OverlappedDMABase::take_slot() {
    PortableDMA2D *s = &ring[slot_of(count)];
    if (count > kRingSlots - 1 && !poll_until_done(&s->head)) failed = true;
    return s;
}

void OverlappedDMABase::memcpy_linear(void *dst, const void *src, std::uint32_t len) {
    auto *d8 = static_cast<unsigned char *>(dst);
    auto *s8 = static_cast<const unsigned char *>(src);
    while (len != 0) {
        PortableDMA *d = &take_slot()->head;
        const std::uint32_t chunk = len > host::kDmaLengthMask ? kMaxLinearChunk : len;
        // Only the flag bits of the word reach the length word.
        d->ctrl = (flags & host::kDmaFlagMask) | chunk;
        d->src = reinterpret_cast<std::uintptr_t>(s8);
        d->dst = reinterpret_cast<std::uintptr_t>(d8);
        d->next = 0;
        host::dma_link(tail, d); // publishes the words above, as DMA_Manager::link does
        tail = d;
        d8 += chunk;
        s8 += chunk;
        len -= chunk;
        ++count;
    }
}

void OverlappedDMABase::memcpy_2d(void *dst, const void *src, std::uint32_t width, std::uint32_t rows,
                                  std::uint32_t dst_pitch, std::uint32_t src_pitch) {
    constexpr std::uint32_t kField = DMA_Manager::kMax2DField;
    if (width > kField || rows > kField || dst_pitch > kField || src_pitch > kField) {
        dma_memcpy2d_chunked(*this, dst, src, width, rows, dst_pitch, src_pitch);
        return;
    }
    PortableDMA2D *s = take_slot();
    s->head.next = 0;
    s->head.ctrl = (flags & 0x70000000u) | host::kDmaType2D;
    s->head.src = reinterpret_cast<std::uintptr_t>(src);
    s->head.dst = reinterpret_cast<std::uintptr_t>(dst);
    s->flags2 = 0;
    s->size = rows << 16 | width;
    s->pitch = dst_pitch << 16 | src_pitch;
    s->reserved = 0;
    host::dma_link(tail, &s->head); // publishes the words above, as DMA_Manager::link does
    tail = &s->head;
    ++count;
}

bool OverlappedDMABase::wait_inner(PortableDMA2D *ring_base, unsigned n, PortableDMA *desc) {
    if (count == 0) return true;
    const bool ok = poll_until_done(desc) && !failed;
    count = 0;
    failed = false;
    tail = &ring_base[n - 1].head;
    return ok;
}

bool OverlappedDMABase::wait_last() noexcept {
    if (count == 0) return true;
    return wait_inner(ring, kRingSlots, &ring[slot_of(count - 1)].head);
}

void dma_memcpy2d_chunked(OverlappedDMABase &ring, void *dst, const void *src, std::uint32_t width, std::uint32_t rows,
                          std::uint32_t dst_pitch, std::uint32_t src_pitch) {
    constexpr std::uint32_t kField = DMA_Manager::kMax2DField;
    auto *d8 = static_cast<unsigned char *>(dst);
    auto *s8 = static_cast<const unsigned char *>(src);
    if (width <= kField && dst_pitch <= kField && src_pitch <= kField) {
        while (rows > kField) {
            ring.memcpy_2d(d8, s8, width, kField, dst_pitch, src_pitch);
            d8 += std::uint64_t(dst_pitch) * kField;
            s8 += std::uint64_t(src_pitch) * kField;
            rows -= kField;
        }
        ring.memcpy_2d(d8, s8, width, rows, dst_pitch, src_pitch);
        return;
    }
    for (std::uint32_t r = 0; r < rows; ++r, d8 += dst_pitch, s8 += src_pitch)
        ring.memcpy_linear(d8, s8, width);
}

bool deser_dma_copy(void *dst, const void *src, std::uint32_t len) {
    constexpr std::uint32_t kPiece = 0x200000;
    OverlappedDMABase ring(0);
    auto *d8 = static_cast<unsigned char *>(dst);
    auto *s8 = static_cast<const unsigned char *>(src);
    while (len != 0) {
        const std::uint32_t piece = len > 0x20FFFF ? kPiece : len;
        ring.memcpy_linear(d8, s8, piece);
        d8 += piece;
        s8 += piece;
        len -= piece;
    }
    bool ok = true;
    if (ring.count != 0)
        ok = ring.wait_inner(ring.ring, OverlappedDMABase::kRingSlots,
                             &ring.ring[OverlappedDMABase::slot_of(ring.count - 1)].head);
    return ring.wait_last() && ok;
}

void graph_dma_memcpy(DMA_Manager &dma, GraphDmaCopy &copy) {
    const unsigned char *b = copy.source->begin;
    const unsigned char *e = copy.source->end;
    std::uint64_t left = e > b ? std::uint64_t(e - b) : 0;
    auto *d8 = static_cast<unsigned char *>(copy.dst);
    // Ranges beyond the 32-bit length are started in pieces; the id is that of the last.
    constexpr std::uint64_t kPiece = std::uint64_t(DMA_Manager::kMaxLinearChunk) * 256;
    do {
        const auto piece = static_cast<std::uint32_t>(std::min(left, kPiece));
        copy.id = dma.do_memcpy(d8, b, piece, 0);
        d8 += piece;
        b += piece;
        left -= piece;
    } while (left != 0);
}

bool graph_dma_wait(DMA_Manager &dma, const GraphDmaCopy &copy) {
    return dma.wait_for(copy.id);
}

} // namespace kxn
