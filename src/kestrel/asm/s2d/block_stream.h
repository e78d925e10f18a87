#ifndef KXN_ASM_S2D_BLOCK_STREAM_H
#define KXN_ASM_S2D_BLOCK_STREAM_H

// How the rearrangement kernels (space-to-depth, im2col) write a whole output block: gathered in a buffer
// that stays in the first-level cache, then stored past the caches in one go. The image they write is read
// next by the convolution, on the environment's workers by other cores than the writer: a plain store first
// fetches each line from wherever the previous call's readers hold it (a core-to-core transfer per line,
// hundreds of nanoseconds on a loaded host), a streaming store does not. Partial blocks, and blocks that
// are not on a cache line, are written in place with plain stores; the bytes are the same either way.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"
#include "hwy/cache_control.h"

namespace kxn::s2d {

#define KXN_KERNEL_PART KXN_KERNEL_DECLARE
#include "s2d/block_stream_pieces.inc"
#undef KXN_KERNEL_PART

// On by default; tests and benchmarks switch it to compare both forms, never while kernels run on other
// threads.
void use_streaming_stores(bool on);
bool streaming_stores();

inline constexpr std::size_t kBlockBytes = 2048;

// One kernel call's block writes. begin() gives where to write a block's bytes: the buffer when the block
// is written whole and may be streamed, else the block itself; end() sends the buffer out. The destructor
// orders the streamed stores before whatever the caller does next (the end of a share is published by an
// ordinary atomic store, which does not order them).
class BlockWriter {
public:
    BlockWriter() : on_(streaming_stores()) {}
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;
    ~BlockWriter() {
        if (streamed_) hwy::FlushStream();
    }

    template <typename E> E *begin(E *block, bool whole) {
        pending_ = nullptr;
        if (!on_ || !whole || (reinterpret_cast<std::uintptr_t>(block) & 63) != 0) return block;
        pending_ = reinterpret_cast<std::uint8_t *>(block);
        return reinterpret_cast<E *>(buf_);
    }
    void end() {
        if (pending_ == nullptr) return;
        stream_block(pending_, buf_);
        streamed_ = true;
        pending_ = nullptr;
    }

private:
    alignas(64) std::uint8_t buf_[kBlockBytes];
    std::uint8_t *pending_ = nullptr;
    bool on_, streamed_ = false;
};

} // namespace kxn::s2d

#endif
