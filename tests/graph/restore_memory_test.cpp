// A graph carrying 5 MiB of constants, restored through the C interface: whether the restore succeeds (and
// the graph is deleted) or fails after its pools were set up and filled, every block of memory it took is given
// back. The heap's share is checked by the sanitizer build; the page mappings' here. A graph of a few hundred
// bytes that declares a weight pool of 1 GiB is refused without backing the pool.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/fakes.h"
#include "nyra/kestrel_nn.h"
#include "support/fuzz_seeds.h"
#include "support/log_capture.h"
#include "support/quant_add_graph.h"
#include "support/resident_memory.h"

namespace {

TEST(RestoreMemory, EveryBlockIsGivenBackWhetherTheRestoreSucceedsOrFails) {
    std::vector<std::uint8_t> constant(5u << 20);
    for (std::size_t i = 0; i < constant.size(); ++i)
        constant[i] = static_cast<std::uint8_t>(i * 167 + (i >> 13));
    fx::pickle::PickleLayout layout;
    const fx::graph::WordStream pickle = support::copyPickleWithConstant({1, 1, 1, 16}, constant, &layout);
    // The pool table ends with its check word, just before the graph's input count.
    const std::size_t check_word = layout.inputs - 1;

    struct Case {
        const char *what;
        std::function<void(std::vector<std::uint32_t> &)> damage;
        const char *line; // null: the restore succeeds
    };
    const Case cases[] = {
        {"intact", [](std::vector<std::uint32_t> &) {}, nullptr},
        {"the pool table's check word is wrong", [&](std::vector<std::uint32_t> &w) { w[check_word] ^= 1; },
         "runtime_alloc:719::ERROR:bad deserialize\n"},
        {"the stream ends inside the constant",
         [&](std::vector<std::uint32_t> &w) { w.resize(layout.pools + (check_word - layout.pools) / 2); },
         "deserializer:439::ERROR:over-read of serialized data\n"},
        {"the input count reaches past the stream",
         [&](std::vector<std::uint32_t> &w) { w[layout.inputs] = 0x7FFFFFFF; },
         "deserializer:439::ERROR:over-read of serialized data\n"},
    };
    std::uint64_t env = 0;
    ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0);
    const host::MappedPages before = host::mapped_pages();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> words = pickle.data();
        c.damage(words);
        const fx::graph::ExactBuffer buf(words.data(), words.size() * 4);
        support::LogCapture log;
        std::uint32_t graph = 0;
        const int r = kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                             buf.length(), nullptr, 0);
        if (c.line == nullptr) {
            EXPECT_EQ(r, 0) << log.all();
        } else {
            EXPECT_NE(r, 0);
            EXPECT_TRUE(log.contains(c.line)) << log.all();
        }
        if (graph != 0) kestrel_nn_delete(env, graph);
        EXPECT_EQ(host::mapped_pages().mappings, before.mappings);
        EXPECT_EQ(host::mapped_pages().bytes, before.bytes);
    }
    kestrel_nn_close(env);
}

TEST(RestoreMemory, AWeightPoolBeyondTheStreamIsRefusedWithoutBackingIt) {
    constexpr std::uint32_t kDeclared = 1u << 30;
    constexpr std::uint64_t kAllowedGrowth = std::uint64_t(64) << 20;
    struct Case {
        const char *what;
        bool appended;
        const char *line;
    };
    const Case cases[] = {
        {"the length word of its data claims the pool", false,
         "deserializer:439::ERROR:over-read of serialized data\n"},
        {"the extent of the appended constants claims the pool", true,
         "runtime_alloc:460::ERROR:copy of 1073741824 bytes failed\n"},
    };
    std::uint64_t env = 0;
    ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fx::graph::WordStream pickle = fx::fuzz::weight_pool_beyond_the_stream(kDeclared, c.appended);
        ASSERT_LT(pickle.size_bytes(), 1024u);
        const fx::graph::ExactBuffer buf(pickle);
        support::LogCapture log;
        std::uint32_t graph = 0;
        int r = 0;
        const std::optional<std::uint64_t> growth = support::resident_growth_during([&] {
            r = kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()), buf.length(),
                                       nullptr, 0);
        });
        if (!growth) GTEST_SKIP() << "the peak resident size cannot be restarted on this kernel";
        EXPECT_NE(r, 0);
        EXPECT_EQ(graph, 0u);
        EXPECT_TRUE(log.contains(c.line)) << log.all();
        EXPECT_LT(*growth, kAllowedGrowth) << "resident memory grew by " << (*growth >> 20) << " MiB";
        if (graph != 0) kestrel_nn_delete(env, graph);
    }
    kestrel_nn_close(env);
}

} // namespace
