// Whether the calling thread's kernels stream their block writes (common/block_stream.h).

#include <atomic>

#include "common/block_stream.h"

namespace {

std::atomic<bool> streaming_allowed_now{true};
thread_local bool stream_asked = false;

} // namespace

namespace kxn::stream {

StreamScope::StreamScope(bool on) : before_(stream_asked) {
    stream_asked = on;
}
StreamScope::~StreamScope() {
    stream_asked = before_;
}
bool streams_here() {
    return stream_asked && streaming_allowed();
}
void use_streaming_stores(bool allowed) {
    streaming_allowed_now.store(allowed, std::memory_order_relaxed);
}
bool streaming_allowed() {
    return streaming_allowed_now.load(std::memory_order_relaxed);
}

} // namespace kxn::stream
