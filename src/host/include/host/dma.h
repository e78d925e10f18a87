#ifndef HOST_DMA_H
#define HOST_DMA_H

// Host stand-in for the user-mode DMA engine. Descriptors live in ordinary memory and are chained through
// their first word. The host engine carries out a chain when it is linked (a memmove per linear
// descriptor or per 2-D row) and sets each descriptor's done bit, so waits find the work finished. A
// descriptor it cannot carry out (an address in the null page, a range that wraps the address space, an
// unknown type) is left not done and puts the engine in its error state; the engine then processes
// nothing more until dma_clear_error().
//
// Each thread has its own engine, as each hardware thread has on the device.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// Word 1 of every descriptor: length (linear) or 0 (2-D), type, control flags and the done bit.
inline constexpr std::uint32_t kDmaLengthMask = 0x00FFFFFFu;
inline constexpr std::uint32_t kDmaTypeShift = 24;
inline constexpr std::uint32_t kDmaTypeMask = 3u << kDmaTypeShift;
inline constexpr std::uint32_t kDmaType2D = 1u << kDmaTypeShift;
inline constexpr std::uint32_t kDmaFlagMask = 0x7C000000u; // bits 26-30
inline constexpr std::uint32_t kDmaDone = 0x80000000u;

// Linear descriptor. The device lays it out as four 32-bit words; here the address words are
// pointer-wide, in the same order.
struct DmaDescriptor {
    std::uintptr_t next; // next descriptor; 0 ends the chain
    std::uint32_t ctrl;  // length | type | flags | done
    std::uint32_t pad_;
    std::uintptr_t src;
    std::uintptr_t dst;
};

// 2-D descriptor: the linear part (length 0, type 1), then the row geometry.
struct DmaDescriptor2D {
    DmaDescriptor head;
    std::uint32_t flags2; // bits 24-25: two further flag bits
    std::uint32_t size;   // rows << 16 | width in bytes
    std::uint32_t pitch;  // destination pitch << 16 | source pitch
    std::uint32_t reserved;
};

// Engine state word of dma_poll, bits 0-1.
inline constexpr unsigned kDmaIdle = 0;
inline constexpr unsigned kDmaBusy = 1;
inline constexpr unsigned kDmaError = 2;

// Error causes, shown in register 5 (register 4 holds the low word of the failed descriptor's address).
inline constexpr std::uint32_t kDmaCauseBadAddress = 1;
inline constexpr std::uint32_t kDmaCauseBadType = 2;

// Appends desc to the chain that ends at prev (prev may be null) and lets the engine process it. The caller
// has written every field first: the store of prev's next word is a release, so those writes are visible to
// whoever reads the link with an acquire load.
void dma_link(DmaDescriptor *prev, DmaDescriptor *desc);
// The engine state (kDmaIdle, kDmaBusy or kDmaError).
unsigned dma_poll();
// Engine status registers 4 and 5 (0 for any other register).
std::uint32_t dma_read_reg(int reg);
// Leaves the error state and drops the chain that was halted by it.
void dma_clear_error();

// --- test hooks (nothing on a device corresponds to these) ---

// The next n descriptors that the engine carries out fail as if their addresses were bad.
void dma_fail_next(unsigned n);
// While set, linked descriptors are not carried out at once: each dma_poll carries out one of them and
// answers kDmaBusy while more remain. Lets tests watch waits that really wait.
void dma_set_execute_on_poll(bool on);
// Every descriptor the engine carried out or failed, in order (when a trace is installed).
struct DmaTraceEntry {
    const void *desc;
    bool two_d;
    bool ok;
    std::uint32_t ctrl;   // word 1 as linked
    std::uint32_t length; // linear length, or 2-D width
    std::uint32_t rows;   // 2-D only
    std::uintptr_t src, dst;
};
// Installs a trace (null: none). Returns the previous one.
std::vector<DmaTraceEntry> *dma_set_trace(std::vector<DmaTraceEntry> *trace);
// Number of descriptors this thread's engine has carried out successfully.
std::uint64_t dma_completed_count();
// Back to a fresh engine: no error, no pending chain, no hooks.
void dma_reset_engine();

} // namespace host

#endif
