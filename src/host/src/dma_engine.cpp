#include "host/dma.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <deque>

namespace host {

namespace {

// Addresses in the first page are never valid transfer addresses.
constexpr std::uintptr_t kNullPage = 4096;

struct Engine {
    std::deque<DmaDescriptor *> queue; // linked, not yet carried out (execute-on-poll mode only)
    bool error = false;
    std::uint32_t reg4 = 0;
    std::uint32_t reg5 = 0;
    unsigned fail_next = 0;
    bool execute_on_poll = false;
    std::vector<DmaTraceEntry> *trace = nullptr;
    std::uint64_t completed = 0;
};

Engine &engine() {
    thread_local Engine e;
    return e;
}

std::uint32_t load_ctrl(const DmaDescriptor *d) {
    return std::atomic_ref<const std::uint32_t>(d->ctrl).load(std::memory_order_acquire);
}

// A range of extent bytes at addr is usable when it avoids the null page and does not wrap.
bool range_ok(std::uintptr_t addr, std::uint64_t extent) {
    if (extent == 0) return true;
    return addr >= kNullPage && addr <= UINTPTR_MAX - (extent - 1);
}

// The C library's copy on this host takes a string move for mid-sized copies, which runs at a tenth of its
// speed when the destination lies a few bytes past the source's offset within a 4 KiB page. In that range the
// engine moves 64-byte blocks itself; smaller, larger and overlapping transfers go to the library.
typedef unsigned char Block16 __attribute__((vector_size(16), aligned(1), may_alias));
constexpr std::size_t kOwnMoveMin = 2048, kOwnMoveMax = std::size_t(512) << 10;

// Four loads, then four stores: written without a loop of byte copies, which the compiler would turn back
// into a library call.
inline void move64(unsigned char *d, const unsigned char *s) {
    const Block16 a = *reinterpret_cast<const Block16 *>(s), b = *reinterpret_cast<const Block16 *>(s + 16),
                  c = *reinterpret_cast<const Block16 *>(s + 32), e = *reinterpret_cast<const Block16 *>(s + 48);
    *reinterpret_cast<Block16 *>(d) = a;
    *reinterpret_cast<Block16 *>(d + 16) = b;
    *reinterpret_cast<Block16 *>(d + 32) = c;
    *reinterpret_cast<Block16 *>(d + 48) = e;
}

void move_bytes(unsigned char *d, const unsigned char *s, std::size_t n) {
    const auto a = reinterpret_cast<std::uintptr_t>(d), b = reinterpret_cast<std::uintptr_t>(s);
    const bool apart = a + n <= b || b + n <= a;
    if (!apart || n < kOwnMoveMin || n >= kOwnMoveMax) {
        std::memmove(d, s, n);
        return;
    }
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64)
        move64(d + i, s + i);
    // The last 64 bytes again, ending at n: some bytes are rewritten with the values they already hold.
    if (i != n) move64(d + n - 64, s + n - 64);
}

void fail(Engine &e, DmaDescriptor *d, std::uint32_t cause) {
    e.error = true;
    e.reg4 = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(d));
    e.reg5 = cause;
    e.queue.clear();
}

void record(Engine &e, const DmaDescriptor *d, std::uint32_t ctrl, bool ok) {
    DmaTraceEntry t{d, (ctrl & kDmaTypeMask) == kDmaType2D, ok, ctrl, ctrl & kDmaLengthMask, 0, d->src, d->dst};
    if (t.two_d) {
        const auto *d2 = reinterpret_cast<const DmaDescriptor2D *>(d);
        t.length = d2->size & 0xFFFF;
        t.rows = d2->size >> 16;
    }
    e.trace->push_back(t);
}

// Carries out one descriptor. Returns false when it failed (the engine is then in its error state).
bool execute(Engine &e, DmaDescriptor *d) {
    const std::uint32_t ctrl = load_ctrl(d);
    if (ctrl & kDmaDone) return true;
    const std::uint32_t type = ctrl & kDmaTypeMask;
    // Word by word: the processor has just stored them one at a time, and a wider load could not be served
    // from those stores.
    const std::uintptr_t src_addr = std::atomic_ref<const std::uintptr_t>(d->src).load(std::memory_order_relaxed);
    const std::uintptr_t dst_addr = std::atomic_ref<const std::uintptr_t>(d->dst).load(std::memory_order_relaxed);

    std::uint32_t cause = 0;
    if (e.fail_next > 0) {
        --e.fail_next;
        cause = kDmaCauseBadAddress;
    } else if (type == 0) {
        const std::uint32_t len = ctrl & kDmaLengthMask;
        if (!range_ok(src_addr, len) || !range_ok(dst_addr, len)) {
            cause = kDmaCauseBadAddress;
        } else if (len != 0) {
            move_bytes(reinterpret_cast<unsigned char *>(dst_addr), reinterpret_cast<const unsigned char *>(src_addr),
                       len);
        }
    } else if (type == kDmaType2D) {
        const auto *d2 = reinterpret_cast<const DmaDescriptor2D *>(d);
        const std::uint32_t width = d2->size & 0xFFFF;
        const std::uint32_t rows = d2->size >> 16;
        const std::uint32_t src_pitch = d2->pitch & 0xFFFF;
        const std::uint32_t dst_pitch = d2->pitch >> 16;
        if (width != 0 && rows != 0) {
            const std::uint64_t src_extent = std::uint64_t(rows - 1) * src_pitch + width;
            const std::uint64_t dst_extent = std::uint64_t(rows - 1) * dst_pitch + width;
            if (!range_ok(src_addr, src_extent) || !range_ok(dst_addr, dst_extent)) {
                cause = kDmaCauseBadAddress;
            } else {
                auto *dst = reinterpret_cast<unsigned char *>(dst_addr);
                const auto *src = reinterpret_cast<const unsigned char *>(src_addr);
                for (std::uint32_t r = 0; r < rows; ++r, dst += dst_pitch, src += src_pitch)
                    move_bytes(dst, src, width);
            }
        }
    } else {
        cause = kDmaCauseBadType;
    }

    if (e.trace) record(e, d, ctrl, cause == 0);
    if (cause != 0) {
        fail(e, d, cause);
        return false;
    }
    ++e.completed;
    // Only the engine writes a linked descriptor, so the done bit needs no read-modify-write.
    std::atomic_ref<std::uint32_t>(d->ctrl).store(ctrl | kDmaDone, std::memory_order_release);
    return true;
}

// The descriptor that follows d in its chain, if it still has work.
DmaDescriptor *successor(const DmaDescriptor *d) {
    auto *n = reinterpret_cast<DmaDescriptor *>(
        std::atomic_ref<const std::uintptr_t>(d->next).load(std::memory_order_acquire));
    // A done successor ends the walk, so a chain that loops back on itself cannot spin the engine.
    return n != nullptr && !(load_ctrl(n) & kDmaDone) ? n : nullptr;
}

} // namespace

void dma_link(DmaDescriptor *prev, DmaDescriptor *desc) {
    if (prev != nullptr)
        std::atomic_ref<std::uintptr_t>(prev->next)
            .store(reinterpret_cast<std::uintptr_t>(desc), std::memory_order_release);
    Engine &e = engine();
    if (e.error || desc == nullptr) return; // halted: nothing runs until the error is cleared
    if (e.execute_on_poll) {
        e.queue.push_back(desc);
        return;
    }
    for (DmaDescriptor *d = desc; d != nullptr; d = successor(d))
        if (!execute(e, d)) return;
}

unsigned dma_poll() {
    Engine &e = engine();
    if (e.error) return kDmaError;
    if (e.queue.empty()) return kDmaIdle;
    DmaDescriptor *d = e.queue.front();
    e.queue.pop_front();
    if (!execute(e, d)) return kDmaError;
    if (DmaDescriptor *n = successor(d)) e.queue.push_front(n);
    return e.queue.empty() ? kDmaIdle : kDmaBusy;
}

std::uint32_t dma_read_reg(int reg) {
    const Engine &e = engine();
    if (reg == 4) return e.reg4;
    if (reg == 5) return e.reg5;
    return 0;
}

void dma_clear_error() {
    Engine &e = engine();
    if (!e.error) return;
    e.error = false;
    e.reg4 = 0;
    e.reg5 = 0;
    e.queue.clear();
}

void dma_fail_next(unsigned n) {
    engine().fail_next = n;
}

void dma_set_execute_on_poll(bool on) {
    engine().execute_on_poll = on;
}

std::vector<DmaTraceEntry> *dma_set_trace(std::vector<DmaTraceEntry> *trace) {
    Engine &e = engine();
    std::vector<DmaTraceEntry> *old = e.trace;
    e.trace = trace;
    return old;
}

std::uint64_t dma_completed_count() {
    return engine().completed;
}

void dma_reset_engine() {
    Engine &e = engine();
    e.queue.clear();
    e.error = false;
    e.reg4 = 0;
    e.reg5 = 0;
    e.fail_next = 0;
    e.execute_on_poll = false;
    e.trace = nullptr;
}

} // namespace host
