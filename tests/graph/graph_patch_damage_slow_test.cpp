// A graph patch damaged at every byte, by a flipped byte and by truncation there, applied to a restored graph:
// every apply is answered with 0 or -1, nothing crashes or reads past the patch, and the graph still runs
// with its constant pool either untouched or replaced whole.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "graph/graph_patch_fixture.h"
#include "nyra/kestrel_nn.h"
#include "support/log_capture.h"

namespace {

using namespace gp;

TEST(GraphPatchDamage, EveryByteFlippedOrCutIsAppliedOrRefusedCleanly) {
    std::uint64_t env = 0;
    ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0);
    std::uint32_t graph = 0;
    {
        const fx::graph::WordStream g = patchable_graph();
        const fx::graph::ExactBuffer buf(g);
        ASSERT_EQ(kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                         buf.length(), nullptr, 0),
                  0);
    }
    auto apply = [&](const std::vector<std::uint8_t> &bytes) {
        const fx::graph::ExactBuffer buf(bytes.data(), bytes.size());
        return kestrel_nn_apply_graph_patch(env, graph, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                            buf.length());
    };
    auto as_bytes = [](const fx::graph::WordStream &s) {
        return std::vector<std::uint8_t>(s.char_data(), s.char_data() + s.size_bytes());
    };

    std::vector<std::uint8_t> contents(kPoolBytes), original(kPoolBytes);
    for (std::uint32_t i = 0; i < kPoolBytes; ++i) {
        contents[i] = static_cast<std::uint8_t>(i ^ 0x55);
        original[i] = pool_byte(i);
    }
    PatchSpec good, undo;
    good.records = {quant_record(table_words({{kInterfaceOut0, kQUInt8, 9, 0.25f}})), const_pool_record(1, contents)};
    undo.records = {quant_record(table_words({{kInterfaceOut0, kQUInt8, 3, 0.5f}})), const_pool_record(1, original)};
    const std::vector<std::uint8_t> base = as_bytes(patch(good));
    const std::vector<std::uint8_t> reset = as_bytes(patch(undo));

    // Bytes of the output that differ from the first kFlatBytes of a pool image.
    auto differing = [](const std::vector<std::uint8_t> &out, const std::vector<std::uint8_t> &image) {
        unsigned n = 0;
        for (std::uint32_t i = 0; i < kFlatBytes; ++i)
            n += out[i] != image[i];
        return n;
    };

    support::LogCapture log(0);
    unsigned applied = 0, refused = 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
        for (bool cut : {false, true}) {
            SCOPED_TRACE(testing::Message() << (cut ? "cut at " : "flipped at ") << i);
            ASSERT_EQ(apply(reset), 0);
            std::vector<std::uint8_t> v = base;
            if (cut)
                v.resize(i);
            else
                v[i] ^= 0xA5;
            const int rc = apply(v);
            ASSERT_TRUE(rc == 0 || rc == -1) << rc;
            (rc == 0 ? applied : refused)++;

            std::vector<std::uint8_t> out(kFlatBytes, 0xEE);
            kestrel_nn_tensordef def{};
            def.data = out.data();
            def.data_len = kFlatBytes;
            ASSERT_EQ(kestrel_nn_execute(env, graph, nullptr, 0, &def, 1), 0);
            // A flip inside the new contents changes one byte of them.
            const unsigned off_new = differing(out, contents);
            ASSERT_TRUE(differing(out, original) == 0 || off_new <= (cut ? 0u : 1u)) << off_new;
            log.clear();
        }
    }
    // A cut patch is always refused; flips in the pool contents and in padding still apply.
    EXPECT_GE(refused, base.size());
    EXPECT_GT(applied, 0u);
    kestrel_nn_delete(env, graph);
    kestrel_nn_close(env);
}

} // namespace
