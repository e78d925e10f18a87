// The slice dispatcher and the chunk preload operator of the run lists.

#include "kxn/slice_dispatch.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "kxn/arena_place.h"
#include "kxn/log.h"
#include "kxn/status.h"

namespace kxn {

SliceDispatchOp *SliceDispatchOp::emplace_in_graph(Deserz &reader, std::uint32_t count) {
    if (count < 2 || count > kMaxSlices) throw std::invalid_argument("slice count");
    return place_restored<SliceDispatchOp>(reader, true, count);
}

SliceDispatchOp::SliceDispatchOp(std::uint32_t count) : slice_count(count) {}

int SliceDispatchOp::execute(OpGraph *, OsS) const {
    NN_LOG_ERROR("%s:40::ERROR:should never be called\n", "slice_dispatch_op");
    return kStatusFailed;
}

Executable::ExecType SliceDispatchOp::compile(OpGraph &graph) const {
    const std::uint32_t k = std::atomic_ref<std::uint32_t>(dispatch_counter).fetch_add(1, std::memory_order_relaxed);
    const std::uint32_t i = k < slice_count ? k : k % slice_count;
    if (i == 0) {
        const ExecType inner = wrapped != nullptr ? wrapped->compile(graph) : ExecType{&no_op_function, nullptr};
        for (std::uint32_t j = 0; j < slice_count; ++j)
            slices[j] = SliceRecord{inner.func, inner.data, j << 16 | slice_count};
    }
    return {&slice_trampoline, &slices[i]};
}

int SliceDispatchOp::slice_trampoline(void const *data, OpGraph *graph, OsS) {
    const SliceRecord *r = static_cast<const SliceRecord *>(data);
    return r->func(r->arg, graph, r->slice_word);
}

ChunkPreloadOp *ChunkPreloadOp::emplace_in_graph(Deserz &reader) {
    // Always a record of the arena, never the output area: the restore follows the arena's chunks with them.
    Crate &c = reader_crate(reader);
    std::unique_lock<std::recursive_mutex> lock(crate_fallback_mutex(), std::defer_lock);
    if (!reader.is_owner()) lock.lock();
    return c.emplace<ChunkPreloadOp>();
}

int ChunkPreloadOp::execute(OpGraph *, OsS) const {
    if (lines != 0) {
        NN_LOG(11, "%s:53:L2 preload:  %u x %u x %u @ %p\n", "chunk_preload", lines, kLineBytes, kLineBytes,
               reinterpret_cast<void *>(address));
        // The host's caches fetch on demand; there is no L2 fetch engine to start.
    }
    return 0;
}

} // namespace kxn
