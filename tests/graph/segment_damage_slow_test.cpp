// A segmented pickle with tensor, shared-object and block-table references across segments, damaged at
// every byte by a flipped byte and by truncation there, restored by segment workers and in the debug order:
// every restore ends in a state, nothing crashes, and a graph that restores also runs.

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "host/crm.h"
#include "kxn/deserz.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/graph_registry.h"
#include "kxn/status.h"
#include "kxn/tensor.h"
#include "support/log_capture.h"
#include "support/segment_specs.h"

namespace {

constexpr std::uint32_t kGraphId = 312;
constexpr std::uint32_t kConstPool = 2;
constexpr std::uint32_t kMainPool = 3; // no contents in the stream: holds the crouton block
constexpr std::uint32_t kSegments = 8;
using fx::segments::kRedefine;

fx::op::TensorSpec flat(bool define, std::uint32_t offset) {
    return fx::segments::flat_tensor(kConstPool, offset, define);
}

// A quantized crouton tensor of one 2048-byte block of the main pool: segment 0 defines its interface (shared object
// 3), shape (4) and block table (link 0); later segments refer to all three.
fx::op::TensorSpec crouton(bool define) {
    fx::graph::WordStream w;
    w.word(define ? kRedefine | 3 : 3);
    if (define) w.word(0).word(std::bit_cast<std::uint32_t>(0.5f));
    fx::tensor::ShapeSpec sh = fx::tensor::plain_shape({1, 8, 8, 32});
    sh.ref = define ? kRedefine | 4 : 4;
    fx::tensor::shape_record(w, sh, define);
    fx::tensor::blocktable_record(w, define ? fx::tensor::bt_table(1, {fx::tensor::blk_pool256(kMainPool, 0)}, 0)
                                            : fx::tensor::bt_ref(0));
    return fx::op::TensorSpec{"cB", w.data(), false};
}

// Segment 0 restores tensors 1 and 2, a crouton tensor 3 and their shared interfaces, shapes and block
// table; every later segment restores a flat and a crouton tensor of its own over the segment-0 objects
// and checks them against tensors 1 and 3, behind a preload point: tensor, shared-object and block-table
// references across segments, resolved by fixups.
fx::graph::WordStream damaged_base() {
    fx::segments::SegmentedSpec s;
    fx::pickle::PickleSpec &p = s.base;
    p.pools.pools.push_back(fx::segments::const_pool(256, 3));
    fx::tensor::PoolSpec main;
    main.flags = fx::tensor::kClassMain;
    main.size = 2048;
    p.pools.pools.push_back(main);
    fx::segments::check_classes(p, {"fB", "cB"});
    fx::segments::SegmentSpec first;
    first.records = {fx::pickle::const_record(10, flat(true, 0)), fx::pickle::const_record(11, flat(false, 64)),
                     fx::pickle::const_record(12, crouton(true))};
    first.shared_objects = 4;
    first.block_tables = 1;
    s.segments.push_back(first);
    for (std::uint32_t k = 1; k < kSegments; ++k) {
        fx::segments::SegmentSpec seg;
        const std::uint32_t own = 4 + 2 * (k - 1);
        seg.records = {
            fx::pickle::const_record(100 + k, flat(false, 128)), fx::pickle::const_record(400 + k, crouton(false)),
            fx::segments::check_record(200 + k, own, 1, true), fx::segments::check_record(300 + k, own + 1, 3)};
        s.segments.push_back(seg);
    }
    return fx::segments::segmented_pickle(s);
}

TEST(SegmentDamage, EveryByteFlippedOrCutEndsTheRestoreCleanly) {
    host::crm_reset();
    std::unique_ptr<KestrelNNEnv> env(KestrelNNEnv::create(false, 0));
    ASSERT_NE(env, nullptr);
    kxn::graph_id_registry().set_default_init_status(kGraphId);
    const fx::graph::WordStream base = damaged_base();
    const std::size_t n = base.size_bytes();
    std::vector<unsigned char> bytes(base.char_data(), base.char_data() + n);

    support::LogCapture log(0);
    for (const char *mode : {"3", "-3"}) {
        SCOPED_TRACE(mode);
        const optionpair opt{"concurrent_deserialize_enable", mode};
        fx::graph::ExactBuffer buf(base);
        kxn::Deserializer d(buf.data(), buf.length(), nullptr);
        testing::internal::CaptureStdout();
        Graph g = fx::segments::restored_graph(*env, kGraphId, d, &opt, 1);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(g.state, kxn::kGraphStatePrepared) << log.all();
        EXPECT_EQ(g.execute(*env), 0) << log.all();
        // Every later crouton tensor reached segment 0's block table through its fixup.
        ASSERT_EQ(d.tensors.size(), 3 + 2 * (kSegments - 1));
        auto data = [&](std::size_t i) { return const_cast<Tensor *>(d.tensors.at(i))->raw_data(); };
        for (std::uint32_t k = 1; k < kSegments; ++k)
            EXPECT_EQ(data(4 + 2 * (k - 1)), data(2)) << k;
        log.clear();
    }
    unsigned restored = 0;
    for (const char *mode : {"3", "-3"}) {
        const optionpair opt{"concurrent_deserialize_enable", mode};
        for (std::size_t i = 0; i < n; ++i) {
            for (bool cut : {false, true}) {
                std::vector<unsigned char> v = bytes;
                if (cut)
                    v.resize(i);
                else
                    v[i] ^= 0xA5;
                if (v.size() < 8) continue;
                fx::graph::ExactBuffer buf(v.data(), v.size());
                kxn::Deserializer d(buf.data(), buf.length(), nullptr);
                testing::internal::CaptureStdout();
                Graph g = fx::segments::restored_graph(*env, kGraphId, d, &opt, 1);
                testing::internal::GetCapturedStdout();
                if (g.state == kxn::kGraphStatePrepared) {
                    ++restored;
                    (void)g.execute(*env);
                }
                log.clear();
            }
        }
    }
    // Some flips land in bytes the restore does not interpret (padding, constant data).
    EXPECT_GT(restored, 0u);
    env.reset();
    host::crm_reset();
}

} // namespace
