#ifndef TESTS_OPFW_OPFW_TEST_UTIL_H
#define TESTS_OPFW_OPFW_TEST_UTIL_H

// Shared by the operator-framework suites: a reader over a composed stream with a graph behind it, tensor
// records of a test type code, and capture of the engine log.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/fakes.h"
#include "kxn/arena_place.h"
#include "kxn/deserz.h"
#include "kxn/graph.h"
#include "kxn/log.h"
#include "kxn/shape_tensor.h"
#include "support/graph_writer.h"
#include "support/log_capture.h"

namespace opfw_test {

using support::LogCapture;

// Tensor records in the tests use this code, registered to TensorShape<2> (the record is its two dims).
inline constexpr const char *kShape2Code = "opfw_s2";

inline void register_test_tensor_code() {
    kxn::deserialize_tensor_register(typeid(TensorShape<2>), kShape2Code, &kxn::tensor_deser_factory<TensorShape<2>>);
}

// Appends tensor records of one stream: the first one introduces the type code, later ones refer to it.
class TensorRecords {
public:
    fx::graph::WordStream &shape2(fx::graph::WordStream &s, std::uint32_t d0, std::uint32_t d1) {
        s.word(0); // type index 0
        if (!introduced_) s.str(kShape2Code);
        introduced_ = true;
        s.word(0); // the word that streams without class index carry
        return s.word(d0).word(d1);
    }

private:
    bool introduced_ = false;
};

// A graph and a reader over a copy of the stream that is exactly as long as the stream.
struct ReaderFixture {
    explicit ReaderFixture(const fx::graph::WordStream &s, std::uint32_t op_flags = 0)
        : buf(s), reader(buf.data(), buf.length(), &graph) {
        reader.op_flags = op_flags;
    }
    std::size_t words_read() const { return static_cast<std::size_t>(reader.read_pos - reader.stream_start) / 4; }

    Graph graph;
    fx::graph::ExactBuffer buf;
    kxn::Deserializer reader;
};

inline std::string what_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "<no exception>";
}

} // namespace opfw_test

#endif
