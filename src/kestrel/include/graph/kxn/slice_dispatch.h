#ifndef KXN_SLICE_DISPATCH_H
#define KXN_SLICE_DISPATCH_H

// The meta operators that the run-list reader creates itself, besides the predicated wrapper: the slice
// dispatcher, which lets 2 to 4 run-list entries each execute one slice of a wrapped operator, and the
// chunk preload operator, which brings a stretch of operator records into the L2 cache before they run.

#include <cstdint>

#include "kxn/op.h"

namespace kxn {

class SliceDispatchOp : public MetaOpBase {
public:
    static constexpr std::uint32_t kMaxSlices = 4;

    // What one run-list entry of the dispatcher calls: the wrapped operator's compiled function and
    // argument, with (slice index << 16) | slice count as its third argument.
    struct SliceRecord {
        Executable::ExecuteFn func = nullptr;
        const void *arg = nullptr;
        std::uint32_t slice_word = 1;
    };

    // A dispatcher of count slices (2 to kMaxSlices; others throw std::invalid_argument): in the reader's
    // arena output area when it has room, else in a record of the reader's arena (destroyed with it).
    static SliceDispatchOp *emplace_in_graph(Deserz &reader, std::uint32_t count);

    explicit SliceDispatchOp(std::uint32_t count);

    // Never an entry of an execution list: logs and answers 255.
    int execute(OpGraph *graph, OsS context) const override;
    // The next slice's entry: (the trampoline, its slice record). The first compilation of every cycle of
    // count compilations refreshes all records from the wrapped operator's own compilation.
    ExecType compile(OpGraph &graph) const override;
    static int slice_trampoline(void const *data, OpGraph *graph, OsS context);

    std::uint32_t slice_count;
    mutable std::uint32_t dispatch_counter = 0; // incremented atomically
    Op *wrapped = nullptr;
    mutable SliceRecord slices[kMaxSlices];
};

class ChunkPreloadOp : public MetaOpBase {
public:
    static constexpr unsigned kLineBytes = 512;

    // A preload operator with no region yet, in a record of the reader's arena.
    static ChunkPreloadOp *emplace_in_graph(Deserz &reader);

    ChunkPreloadOp() = default;

    int execute(OpGraph *graph, OsS context) const override;
    unsigned get_op_flags() const override { return 0x200000; }

    std::uintptr_t address = 0;
    std::uint32_t lines = 0; // 512-byte lines from address
};

} // namespace kxn

#endif
