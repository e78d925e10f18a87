#ifndef TESTS_OPFW_IO_BASE_TEST_UTIL_H
#define TESTS_OPFW_IO_BASE_TEST_UTIL_H

// Shared by the suites of the operator I/O bases: a reader over an exactly sized stream, the graph
// tensors that operator inputs refer to, and a tensor type whose objects report their destruction.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kxn/arena_place.h"
#include "kxn/deser_registry.h"
#include "kxn/deserz.h"
#include "kxn/graph.h"
#include "kxn/shape_tensor.h"
#include "support/graph_writer.h"
#include "support/log_capture.h"
#include "support/op_writer.h"

namespace io_test {

using support::LogCapture;

inline constexpr std::uint32_t kSentinel = 0xFEEDFACE;

// A graph and a reader over the first `bytes` of a stream, in an allocation of exactly that size.
struct Rig {
    Rig(const fx::graph::WordStream &s, bool class_index, std::size_t bytes = SIZE_MAX)
        : buf(s, bytes), reader(buf.data(), buf.length(), &graph) {
        reader.class_index_present = class_index;
    }
    std::size_t words_read() const { return static_cast<std::size_t>(reader.read_pos - reader.stream_start) / 4; }
    // What the run-list reader does before each operator: the nibble of its operator word into the reader,
    // the attribute slot cleared.
    void next_record(fx::op::CheckpointMode m) {
        reader.op_flags = static_cast<std::uint32_t>(m);
        reader.op_id_lo = reader.op_id_hi = 0;
    }
    // Reads n tensor records into the reader's tensor table.
    void read_tensors(unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            held.push_back(kxn::deserialize_tensor(reader));
    }

    Graph graph;
    fx::graph::ExactBuffer buf;
    kxn::Deserializer reader;
    std::vector<kxn::TensorPtr> held;
};

// n graph tensors "s2" of dims (100 + i, 7), at table positions 1 to n; introduces the code "s2".
inline void graph_tensors(fx::graph::WordStream &s, fx::op::StreamState &st, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        fx::op::tensor_record(s, st, fx::op::shape_tensor({100 + i, 7}));
}

// Words of a "s2" record once the code is known.
inline unsigned shape2_words(bool class_index) {
    return 1 + (class_index ? 0 : 1) + 2;
}

// A shape tensor on the ordinary heap whose destruction appends its first dim to destroyed().
inline std::vector<unsigned> &destroyed() {
    static std::vector<unsigned> v;
    return v;
}
struct CountedShape : TensorShape<2> {
    using TensorShape<2>::TensorShape;
    ~CountedShape() override { destroyed().push_back(dim(0)); }
};
// Two codes of it: on the heap, owned by whoever holds the pointer (flag clear); and in the arena like
// every restored tensor (flag set; the arena does not run its destructor).
inline constexpr const char *kHeapCode = "io_test_heap";
inline constexpr const char *kArenaCode = "io_test_arena";
inline void register_counted_codes() {
    kxn::deserialize_tensor_register(typeid(CountedShape), kHeapCode,
                                     [](kxn::Deserz &d) { return kxn::TensorPtr(new CountedShape(d)); });
    kxn::deserialize_tensor_register(typeid(CountedShape), kArenaCode, &kxn::tensor_deser_factory<CountedShape>);
}
inline fx::op::TensorSpec heap_tensor(std::uint32_t d0) {
    return {kHeapCode, {d0, 1}, false};
}
inline fx::op::TensorSpec arena_tensor(std::uint32_t d0) {
    return {kArenaCode, {d0, 1}, false};
}

inline std::string what_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "<no exception>";
}

// The input/output bundle belongs to the graph runtime; the operations under test do not read it.
inline const kxn::OpIoPtrs &no_io() {
    alignas(16) static const unsigned char bytes[64] = {};
    return reinterpret_cast<const kxn::OpIoPtrs &>(bytes);
}

} // namespace io_test

#endif
