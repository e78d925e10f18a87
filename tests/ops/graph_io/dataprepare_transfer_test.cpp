// The rules the data-preparation transfers follow before any tensor is involved: the dynamic state a
// "_dyn" output takes, and the length and flags of a weight transfer into VTCM (rounding for the
// compressed pool, cache bypass and compression flags, the room a rounded length needs), with the
// descriptors the graph's DMA manager receives.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxn/graph_core.h"
#include "ops/graph_io/dataprepare.h"

namespace {

using kxn::dataprep::plan_weight_transfer;
using kxn::dataprep::TransferBounds;
using kxn::dataprep::WeightTransfer;

class BareGraph final : public kxn::GraphCore {
public:
    void compile(int, int, int) override {}
    void sync_bkgrnd_workers(KestrelNNEnv &) override {}
    Tensor *get_input_output_tensor(int, bool) override { return nullptr; }
    Tensor *get_persistent_state_tensor(int) override { return nullptr; }
};

TEST(DataPrepareDynamicState, ByDims) {
    struct Case {
        const char *what;
        unsigned dims[4], max[4];
        int state;
    };
    const Case cases[] = {
        {"all at their max", {1, 4, 4, 32}, {1, 4, 4, 32}, 0},
        {"one below its max", {1, 3, 4, 32}, {1, 4, 4, 32}, 1},
        {"a zero dim wins over a partial one", {1, 0, 2, 32}, {1, 4, 4, 32}, 2},
        {"a zero dim whose max is zero", {0, 4, 4, 32}, {0, 4, 4, 32}, 2},
        {"above the output's max is refused", {1, 5, 4, 32}, {1, 4, 4, 32}, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kxn::dataprep::dynamic_state_for(c.dims, c.max), c.state) << c.what;
}

// A compressed-weights pool of 4 KiB and a TCM destination, both with room beyond the 1000-byte tensor.
struct PoolFixture {
    BareGraph g;
    alignas(256) std::uint8_t pool[4096] = {};
    alignas(256) std::uint8_t plain[4096] = {};
    alignas(256) std::uint8_t vtcm[4096] = {};
    PoolFixture() {
        g.dlbc_weights_start_unit = reinterpret_cast<std::uintptr_t>(pool) / 256;
        g.dlbc_weights_end_unit = g.dlbc_weights_start_unit + sizeof(pool) / 256;
        g.dlbc_weights_active = true;
        g.vtcm_base = reinterpret_cast<std::uintptr_t>(vtcm);
        g.vtcm_held_bytes = sizeof(vtcm);
    }
    TransferBounds room(const void *src) const {
        return kxn::dataprep::transfer_room(g, src, src, 1000, vtcm, vtcm, 1000);
    }
};

TEST(WeightTransferPlan, LengthAndFlagsByCase) {
    struct Case {
        const char *what;
        bool from_pool, pool_active;
        std::uint32_t shape_flags;
        bool use_flags;
        std::uint32_t length, flags;
    };
    const Case cases[] = {
        {"pooled, bypass asked, flags used", true, true, 1, true, 1024, 0x28000000},
        {"outside the pool", false, true, 1, true, 1000, 0x20000000},
        {"pool not set up", true, false, 1, true, 1000, 0x20000000},
        {"bypass not asked: no flags, still rounded", true, true, 0, true, 1024, 0},
        {"flags not used: still rounded", true, true, 1, false, 1024, 0},
        {"other shape flag bits do not count", false, true, 0xFFFE, true, 1000, 0},
    };
    for (const Case &c : cases) {
        PoolFixture f;
        f.g.dlbc_weights_active = c.pool_active;
        const void *src = c.from_pool ? f.pool : f.plain;
        const WeightTransfer t = plan_weight_transfer(f.g, src, 1000, c.shape_flags, c.use_flags, f.room(src));
        ASSERT_TRUE(t.ok) << c.what;
        EXPECT_EQ(t.length, c.length) << c.what;
        EXPECT_EQ(t.flags, c.flags) << c.what;
    }
}

// The rounded length may run past the tensor only into memory that is there: the rest of the pool on the
// source side, the rest of the held VTCM on the destination side.
TEST(WeightTransferPlan, ARoundedLengthNeedsRoomOnBothSides) {
    PoolFixture f;
    const std::uint8_t *near_end = f.pool + sizeof(f.pool) - 1024;
    TransferBounds r = kxn::dataprep::transfer_room(f.g, near_end, near_end, 1000, f.vtcm, f.vtcm, 1000);
    EXPECT_TRUE(plan_weight_transfer(f.g, near_end, 1000, 1, true, r).ok) << "rounded, ends where the pool ends";
    const std::uint8_t *tail = f.pool + sizeof(f.pool) - 900;
    r = kxn::dataprep::transfer_room(f.g, tail, tail, 900, f.vtcm, f.vtcm, 900);
    EXPECT_FALSE(plan_weight_transfer(f.g, tail, 900, 1, true, r).ok) << "rounded to 1024, past the pool";
    std::vector<std::uint8_t> main_dst(1000);
    r = kxn::dataprep::transfer_room(f.g, f.pool, f.pool, 1000, main_dst.data(), main_dst.data(), 1000);
    EXPECT_FALSE(plan_weight_transfer(f.g, f.pool, 1000, 1, true, r).ok) << "destination outside VTCM holds 1000";
    r = kxn::dataprep::transfer_room(f.g, f.plain, f.plain, 1000, f.vtcm, f.vtcm, 999);
    EXPECT_FALSE(plan_weight_transfer(f.g, f.plain, 1000, 0, true, r).ok)
        << "an output smaller than the input, though the held VTCM goes on";
}

TEST(WeightTransferPlan, TheDescriptorCarriesLengthAndFlags) {
    PoolFixture f;
    for (unsigned i = 0; i < 1000; ++i)
        f.pool[i] = static_cast<std::uint8_t>(i * 13);
    const WeightTransfer t = plan_weight_transfer(f.g, f.pool, 1000, 1, true, f.room(f.pool));
    kxn::dataprep::start_transfer(f.g, f.vtcm, f.pool, t);
    ASSERT_EQ(f.g.dma.last_id, 0u);
    const kxn::PortableDMA &d = f.g.dma.ring[kxn::DMA_Manager::slot_of(0)].head;
    EXPECT_EQ(d.ctrl & ~host::kDmaDone, 0x28000000u | 1024u);
    EXPECT_EQ(d.src, reinterpret_cast<std::uintptr_t>(f.pool));
    EXPECT_EQ(d.dst, reinterpret_cast<std::uintptr_t>(f.vtcm));
    EXPECT_TRUE(f.g.dma.wait_all());
    // The host's engine has no decompressor: the bytes arrive as they were.
    EXPECT_EQ(std::memcmp(f.vtcm, f.pool, 1000), 0);
}

// Up to 16,776,960 bytes one descriptor; one byte more goes to the manager's chunked copy.
TEST(WeightTransferPlan, LongTransfersAreChained) {
    for (std::uint32_t len : {0xFFFF00u, 0xFFFF01u}) {
        BareGraph g;
        std::vector<std::uint8_t> src(len, 0x5A), dst(len, 0);
        const TransferBounds r =
            kxn::dataprep::transfer_room(g, src.data(), src.data(), len, dst.data(), dst.data(), len);
        const WeightTransfer t = plan_weight_transfer(g, src.data(), len, 0, true, r);
        ASSERT_TRUE(t.ok);
        kxn::dataprep::start_transfer(g, dst.data(), src.data(), t);
        EXPECT_TRUE(g.dma.wait_all());
        EXPECT_EQ(g.dma.next_id, len == 0xFFFF00u ? 1u : 2u) << len;
        EXPECT_EQ(dst, src) << len;
    }
}

} // namespace
