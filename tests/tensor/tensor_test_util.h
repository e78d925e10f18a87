#ifndef TESTS_TENSOR_TENSOR_TEST_UTIL_H
#define TESTS_TENSOR_TENSOR_TEST_UTIL_H

// Shared by the allocator and tensor suites: capture of the engine log, and a graph with a runtime
// allocator over a fake TCM region, restored from a composed stream.

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/fakes.h"
#include "kxn/deserz.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/log.h"
#include "kxn/runtime_allocator.h"
#include "support/graph_writer.h"
#include "support/log_capture.h"

namespace tt {

using support::LogCapture;

inline KestrelNNEnv &test_env() {
    static std::unique_ptr<KestrelNNEnv> env(KestrelNNEnv::create(false, 0));
    return *env;
}

// A TCM region aligned like a VTCM grant.
struct TcmRegion {
    explicit TcmRegion(unsigned bytes)
        : size(bytes), base(static_cast<unsigned char *>(::operator new (bytes, std::align_val_t{4096}))) {}
    ~TcmRegion() { ::operator delete (base, std::align_val_t{4096}); }
    TcmRegion(const TcmRegion &) = delete;
    TcmRegion &operator=(const TcmRegion &) = delete;
    unsigned size;
    unsigned char *base;
};

// A graph with its runtime allocator; restore() reads a stream into it with a reader that stays alive
// for the test to look at.
class AllocFixture {
public:
    explicit AllocFixture(unsigned tcm_bytes = 65536, unsigned largest_alloc = 1u << 24) : tcm(tcm_bytes) {
        graph.allocator = fa::RuntimeAllocator::make_allocator(graph, false);
        alloc().set_tcm_pool(tcm.base, tcm.size);
        alloc().set_largest_memory_alloc_size(largest_alloc);
    }

    fa::RuntimeAllocator &alloc() { return static_cast<fa::RuntimeAllocator &>(*graph.allocator); }

    // A reader over the stream, attached to the graph.
    kxn::Deserializer &reader(const fx::graph::WordStream &s) {
        buffer = std::make_unique<fx::graph::ExactBuffer>(s);
        d = std::make_unique<kxn::Deserializer>(buffer->data(), buffer->length(), &graph);
        return *d;
    }

    int restore(const fx::graph::WordStream &s, std::uint64_t weights_address = 0, unsigned weights_length = 0,
                kestrel_nn_wide_iovec_t iov = {0, 0}, bool const_extents = false) {
        kxn::Deserializer &r = reader(s);
        r.const_extents_present = const_extents;
        return alloc().deserialize(test_env(), r, weights_address, weights_length, iov);
    }

    const char *pending() const { return d ? d->pending_error : nullptr; }
    std::size_t consumed_words() const { return static_cast<std::size_t>(d->read_pos - d->stream_start) / 4; }
    const fa::PoolDesc &pool(unsigned number) { return alloc().pools().at(number - 1); }

    TcmRegion tcm;
    Graph graph;
    std::unique_ptr<fx::graph::ExactBuffer> buffer;
    std::unique_ptr<kxn::Deserializer> d;
};

inline std::uintptr_t addr(const void *p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

} // namespace tt

#endif
