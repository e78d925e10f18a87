#ifndef KXN_ASM_COMMON_BLOCK_STREAM_H
#define KXN_ASM_COMMON_BLOCK_STREAM_H

// How the rearrangement kernels (space-to-depth, im2col) write a whole output block where the image they
// write is read next on other cores (a share of a call spread over the environment's workers, which the
// convolution after it reads split its own way): gathered in a buffer that stays in the first-level cache,
// then stored past the caches in one go. A plain store first fetches each line from wherever the previous
// call's readers hold it (a core-to-core transfer per line, hundreds of nanoseconds on this host); a
// streaming store does not. An image written and read on one thread keeps plain stores, which leave it in
// that core's cache for its reader. What does not fill whole lines (the last column of an odd count, half a
// 16-bit column pair), and blocks that are not on a cache line, are written in place with plain stores; the
// bytes are the same either way.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"
#include "hwy/cache_control.h"

namespace kxn::stream {

// n bytes from src to dst (apart) with non-temporal stores where the destination is aligned to a vector: the
// copy's lines go to memory rather than into this core's cache, where other cores that read them next would
// have to fetch them from, and where lines those cores hold need no transfer before the write. The caller
// orders the streamed stores (hwy::FlushStream) before it publishes the copy.
#define KXN_KERNEL_PART KXN_KERNEL_DECLARE
#include "common/stream_kernels.inc"
#undef KXN_KERNEL_PART

// While a StreamScope(true) lives on a thread, the kernels that thread calls stream their full blocks.
class StreamScope {
public:
    explicit StreamScope(bool on);
    ~StreamScope();
    StreamScope(const StreamScope &) = delete;
    StreamScope &operator=(const StreamScope &) = delete;

private:
    bool before_;
};
// Whether the calling thread's kernels stream now: its scope asks for it and streaming is allowed.
bool streams_here();

// Allowed by default; benchmarks switch it off to measure what streaming gains, never while kernels run on
// other threads.
void use_streaming_stores(bool allowed);
bool streaming_allowed();

inline constexpr std::size_t kBlockBytes = 2048;
// A block's row of 32-byte runs (8-bit) or of column pairs (16-bit): whole cache lines.
inline constexpr std::size_t kBlockRowBytes = 256;

// One kernel call's block writes. begin() gives where to write rows [ra, rb) of a block whose first `lines`
// bytes of each row are whole cache lines written by the kernel: the buffer (at the rows' own place) when
// those may be streamed, else the block itself; the kernel writes the rest of each row in place. end() sends
// those lines of the buffer out. The destructor orders the streamed stores before whatever the caller does
// next (the end of a share is published by an ordinary atomic store, which does not order them).
class BlockWriter {
public:
    BlockWriter() : on_(streams_here()) {}
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;
    ~BlockWriter() {
        if (streamed_) hwy::FlushStream();
    }

    template <typename E> E *begin(E *block, std::uint32_t ra, std::uint32_t rb, std::uint32_t lines) {
        pending_ = nullptr;
        if (!on_ || lines == 0 || rb <= ra || (reinterpret_cast<std::uintptr_t>(block) & 63) != 0) return block;
        pending_ = reinterpret_cast<std::uint8_t *>(block);
        ra_ = ra;
        rb_ = rb;
        lines_ = lines;
        return reinterpret_cast<E *>(buf_);
    }
    // A block written whole, or else in place.
    template <typename E> E *begin(E *block, bool whole) {
        return begin(block, 0, 8, whole ? static_cast<std::uint32_t>(kBlockRowBytes) : 0u);
    }
    void end() {
        if (pending_ == nullptr) return;
        if (lines_ == kBlockRowBytes)
            stream_copy(pending_ + ra_ * kBlockRowBytes, buf_ + ra_ * kBlockRowBytes, (rb_ - ra_) * kBlockRowBytes);
        else
            for (std::uint32_t r = ra_; r < rb_; ++r)
                stream_copy(pending_ + r * kBlockRowBytes, buf_ + r * kBlockRowBytes, lines_);
        streamed_ = true;
        pending_ = nullptr;
    }

private:
    alignas(64) std::uint8_t buf_[kBlockBytes];
    std::uint8_t *pending_ = nullptr;
    std::uint32_t ra_ = 0, rb_ = 0, lines_ = 0;
    bool on_, streamed_ = false;
};

} // namespace kxn::stream

#endif
