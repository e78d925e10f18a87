#ifndef TESTS_GRAPH_SEGMENT_FIXTURE_H
#define TESTS_GRAPH_SEGMENT_FIXTURE_H

// The fixture of the segment restore suites: an environment, and a graph restored from a pickle with a
// concurrent_deserialize_enable mode, kept with its reader and buffer for the test to look at.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/crm.h"
#include "kxn/deserz.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/graph_registry.h"
#include "support/segment_specs.h"

namespace segment_test {

class SegmentGraphTest : public ::testing::Test {
public:
    explicit SegmentGraphTest(std::uint32_t graph_id) : graph_id(graph_id) {}

    void SetUp() override {
        host::crm_reset();
        env.reset(KestrelNNEnv::create(false, 0));
        ASSERT_NE(env, nullptr);
        kxn::graph_id_registry().set_default_init_status(graph_id);
    }
    void TearDown() override {
        graph.reset();
        reader.reset();
        buffer.reset();
        env.reset();
        host::crm_reset();
    }

    // Restores s with option concurrent_deserialize_enable = mode ("" for none) after the options `more`;
    // the reader stays for the test to look at its tables.
    void restore(const fx::graph::WordStream &s, const std::string &mode, const std::vector<optionpair> &more = {}) {
        graph.reset();
        reader.reset();
        buffer = std::make_unique<fx::graph::ExactBuffer>(s);
        std::vector<optionpair> opts = more;
        if (!mode.empty()) opts.push_back({"concurrent_deserialize_enable", mode.c_str()});
        reader = std::make_unique<kxn::Deserializer>(buffer->data(), buffer->length(), nullptr);
        graph.reset(new Graph(
            fx::segments::restored_graph(*env, graph_id, *reader, opts.data(), static_cast<unsigned>(opts.size()))));
    }

    const std::uint32_t graph_id;
    std::unique_ptr<KestrelNNEnv> env;
    std::unique_ptr<Graph> graph;
    std::unique_ptr<kxn::Deserializer> reader;
    std::unique_ptr<fx::graph::ExactBuffer> buffer;
};

} // namespace segment_test

#endif
