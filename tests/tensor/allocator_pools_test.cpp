// Restoring memory pools and weights: the pool table, the buffer plan, weights copied from the stream or
// a weight buffer or used in place, and the later replacement of pools.

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "kxn/allocator.h"
#include "support/tensor_writer.h"
#include "tensor_test_util.h"

namespace {

using tt::addr;

// Byte i is seed + 7 * i modulo 256, so neighbouring bytes differ and a copy shifted by a few
// bytes fails its memcmp. Because 7 is odd the values repeat after 256 bytes: pattern(300)[256] is
// 1 again, like byte 0.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 1) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(seed + 7 * i);
    return v;
}

// TCM, activations, spill/fill, two weight pools (one empty).
fx::tensor::PoolTableSpec base_spec() {
    // Each entry gives size, alignment, flags and the bytes carried in the stream. This vector
    // counts from 0 while the fixture's pool(n) counts from 1, so pools[2] here is pool(3) in the
    // tests.
    fx::tensor::PoolTableSpec s;
    s.pools = {
        {8192, 2048, fx::tensor::kClassTcm, {}},  {1000, 64, fx::tensor::kClassMain, {}},
        {5000, 256, fx::tensor::kClassSpill, {}}, {300, 512, fx::tensor::kClassConst, pattern(300)},
        {0, 256, fx::tensor::kClassConst, {}},
    };
    return s;
}

// The spec is written out as it stands, so a test has to finish changing it before this call.
// Overrides such as count or final_check end up in the words produced here.
fx::graph::WordStream table_stream(const fx::tensor::PoolTableSpec &spec) {
    fx::graph::WordStream s;
    fx::tensor::pool_table(s, spec);
    return s;
}

TEST(AllocatorPools, CopyFormRestoresEveryPoolIntoOneBuffer) {
    tt::AllocFixture f;
    const fx::graph::WordStream s = table_stream(base_spec());
    ASSERT_EQ(f.restore(s), 0);
    EXPECT_EQ(f.pending(), nullptr);
    // Reading has to stop exactly at the last word of the table; stopping early or running on
    // would misplace whatever follows it in a longer stream.
    EXPECT_EQ(f.consumed_words(), s.size_words());

    const auto &pools = f.alloc().pools();
    ASSERT_EQ(pools.size(), 5u);
    // The TCM pool is not carved from the buffer: it sits at the base of the fixture's TCM. That
    // is why the loop below starts at index 1.
    EXPECT_EQ(pools[0].address, f.tcm.base);
    EXPECT_EQ(pools[0].size, 8192u);
    // Sizes rounded up to an alignment of at least 256.
    const std::uint32_t sizes[5] = {8192, 1024, 5120, 512, 0};
    // The alignment of 64 is raised to 256, so 1000 bytes become 1024. The pool that asks for 512
    // keeps it, so its 300 bytes become 512.
    const std::uint32_t aligns[5] = {1024, 256, 256, 512, 256};
    for (unsigned i = 1; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pools[i].size, sizes[i]);
        EXPECT_EQ(pools[i].alignment, aligns[i]);
        ASSERT_NE(pools[i].address, nullptr);
        EXPECT_EQ(addr(pools[i].address) % aligns[i], 0u);
    }
    // One buffer of (size + alignment) / 8 units per pool, the pools carved from it in order.
    ASSERT_EQ(f.alloc().buffer_plan().size(), 1u);
    // The terms are (1024 + 256) / 8, (5120 + 256) / 8, (512 + 512) / 8 and (0 + 256) / 8. The
    // extra alignment leaves room to move each pool up to an aligned address, and even the empty
    // pool pays for it. The total is 992 units, or 7936 bytes.
    EXPECT_EQ(f.alloc().buffer_plan()[0].units, 160u + 672u + 128u + 32u);
    // This is the zero-based index just past the last pool held by the buffer; with five pools, 5
    // means nothing is left for a second buffer.
    EXPECT_EQ(f.alloc().buffer_plan()[0].first_pool_after, 5u);
    for (unsigned i = 2; i < 5; ++i) {
        // The bound is an inequality because alignment may leave a gap between neighbours; what
        // matters is that no pool starts inside the one before it.
        EXPECT_GE(addr(pools[i].address), addr(pools[i - 1].address) + pools[i - 1].size);
        EXPECT_LT(addr(pools[i].address), addr(pools[1].address) + 992 * 8);
    }
    // The weight pool holds its data; the spill/fill pool is remembered with its size rounded to 64 KiB.
    EXPECT_EQ(std::memcmp(pools[3].address, pattern(300).data(), 300), 0);
    EXPECT_EQ(f.alloc().spill_fill_address, pools[2].address);
    EXPECT_EQ(f.alloc().aperture_sizes[0], 65536u);
}

TEST(AllocatorPools, CheckWordsCarryTheCountAndItsComplement) {
    // The low half is the count plus one and the high half is its bitwise complement: 2 gives
    // 0x0003 and 0xFFFC, 5 gives 0x0006 and 0xFFF9.
    EXPECT_EQ(fx::tensor::pool_check_word(2), 0xFFFC0003u);
    EXPECT_EQ(fx::tensor::pool_check_word(5), 0xFFF90006u);
}

TEST(AllocatorPools, MapBlockReferenceBoundsTheOffset) {
    tt::AllocFixture f;
    ASSERT_EQ(f.restore(table_stream(base_spec())), 0);
    tt::LogCapture log;
    fa::RuntimeAllocator &a = f.alloc();
    const auto base = addr(f.pool(2).address);
    // Pool number 0 gives null without counting as an error, as the empty log a few lines down
    // confirms.
    EXPECT_EQ(a.map_block_reference(0, 0), nullptr);
    EXPECT_EQ(addr(a.map_block_reference(2, 0)), base);
    // The bound is the rounded pool size, not the 1000 bytes of the spec, so 1023 is the last
    // valid offset and 1024 the first refused one.
    EXPECT_EQ(addr(a.map_block_reference(2, 1023)), base + 1023);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(a.map_block_reference(2, 1024), nullptr);
    EXPECT_TRUE(log.contains("runtime_alloc:810::ERROR:bad offset\n"));
    // A reference whose span runs past the pool's end is refused like one that starts there.
    log.clear();
    EXPECT_EQ(addr(a.map_block_reference(2, 1000, 24)), base + 1000);
    EXPECT_EQ(a.map_block_reference(2, 1000, 25), nullptr);
    EXPECT_TRUE(log.contains("runtime_alloc:810::ERROR:bad offset\n"));
    // With five pools, number 6 is outside the table. That is reported by an exception, unlike a
    // bad offset, which is logged and answered with null.
    EXPECT_THROW(a.map_block_reference(6, 0), std::out_of_range);
}

TEST(AllocatorPools, BufferPlanSplitsAtTheLargestAllocation) {
    // A limit of 300 units: two 160-unit pools never share a buffer.
    tt::AllocFixture f(65536, 300 * 8);
    fx::tensor::PoolTableSpec spec;
    spec.pools = {{4096, 256, fx::tensor::kClassTcm, {}},
                  {1000, 256, fx::tensor::kClassMain, {}},
                  {1000, 256, fx::tensor::kClassMain, {}},
                  {1000, 256, fx::tensor::kClassMain, {}}};
    ASSERT_EQ(f.restore(table_stream(spec)), 0);
    const auto &plan = f.alloc().buffer_plan();
    ASSERT_EQ(plan.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        // Each 1000-byte pool costs (1024 + 256) / 8 = 160 units. A second one would bring the
        // buffer to 320, above the limit of 300, so a new buffer is started.
        EXPECT_EQ(plan[i].units, 160u);
        // Buffer 0 holds the pool at index 1 and therefore ends before index 2, buffer 1 ends
        // before 3 and buffer 2 before 4.
        EXPECT_EQ(plan[i].first_pool_after, i + 2);
    }
    for (unsigned p = 2; p <= 4; ++p)
        EXPECT_NE(f.pool(p).address, nullptr);
}

TEST(AllocatorPools, OversizedPoolIsOnlyAWarningInEffect) {
    // The second argument is the largest allocation in bytes. 2400 bytes are the 300 units that
    // the message prints as buffer_limit.
    tt::AllocFixture f(65536, 300 * 8);
    fx::tensor::PoolTableSpec spec;
    spec.pools = {{4096, 256, fx::tensor::kClassTcm, {}}, {5000, 256, fx::tensor::kClassMain, {}}};
    tt::LogCapture log;
    // The pool needs (5120 + 256) / 8 = 672 units and cannot be split. The overrun is logged as an
    // error, yet the allocation is still attempted and the restore returns 0.
    ASSERT_EQ(f.restore(table_stream(spec)), 0);
    EXPECT_TRUE(log.contains("runtime_alloc:176::ERROR:Runtime observes an alloc_size 672 >= buffer_limit 300 while "
                             "allocating memory. Can run out memory and fail.\n"));
    EXPECT_NE(f.pool(2).address, nullptr);
}

TEST(AllocatorPools, BufferSizesAndUnits) {
    EXPECT_EQ(fa::RuntimeAllocator::alloc_size_from_params(1, 1, 0), 64u);
    EXPECT_EQ(fa::RuntimeAllocator::alloc_size_from_params(1000, 4096, 0), (4096u + 4096u) / 8);
    EXPECT_EQ(fa::RuntimeAllocator::alloc_size_from_params(1000, 256, 0x102), 0u); // multi-core spill/fill
    // Sizes up to 0x3BFFFF stay as they are, those from 0x3C0000 to 0x400000 become 0x400000, and
    // just above that they go up in steps of 0x20000. The rows stand on both sides of each change,
    // so moving a threshold by one byte fails here.
    const std::pair<std::uint64_t, std::uint64_t> rounding[] = {
        {0, 0},
        {0x3BFFFF, 0x3BFFFF},
        {0x3C0000, 0x400000},
        {0x3FFFFF, 0x400000},
        {0x400000, 0x400000},
        {0x400001, 0x420000},
        {0x420000, 0x420000},
    };
    for (const auto &[in, out] : rounding)
        EXPECT_EQ(fa::RuntimeAllocator::roundup_buffer_size(in), out) << in;
}

TEST(AllocatorPools, OneBytePoolTakesSixtyFourUnits) {
    tt::AllocFixture f;
    fx::tensor::PoolTableSpec spec;
    spec.pools = {{4096, 256, fx::tensor::kClassTcm, {}}, {1, 1, fx::tensor::kClassMain, {}}};
    ASSERT_EQ(f.restore(table_stream(spec)), 0);
    // The first line of BufferSizesAndUnits computes the same 64 units directly; here the value
    // has to survive the path through the pool table and the buffer plan.
    EXPECT_EQ(f.alloc().buffer_plan().back().units, 64u);
    EXPECT_EQ(f.pool(2).size, 256u);
}

struct RestoreFailure {
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. A case
    // that needs a local variable would not convert to this type.
    void (*mutate)(fx::tensor::PoolTableSpec &);
    const char *line;
};

TEST(AllocatorPools, MalformedTablesFailWithTheirMessage) {
    // The mutations use zero-based indices while the messages number pools from 1, so pools[2] is
    // reported as pool 3. Overriding count or a check word changes just that word: the five pools
    // are still written, which is what makes the table contradict itself.
    const RestoreFailure cases[] = {
        {"align 0", [](fx::tensor::PoolTableSpec &s) { s.pools[2].align = 0; },
         "runtime_alloc:156::ERROR:bad align code 0 in pool 3\n"},
        {"align 3", [](fx::tensor::PoolTableSpec &s) { s.pools[1].align = 3; },
         "runtime_alloc:156::ERROR:bad align code 3 in pool 2\n"},
        {"align 131072", [](fx::tensor::PoolTableSpec &s) { s.pools[1].align = 131072; },
         "runtime_alloc:156::ERROR:bad align code 131072 in pool 2\n"},
        {"first not TCM", [](fx::tensor::PoolTableSpec &s) { s.pools[0].flags = fx::tensor::kClassMain; },
         "runtime_alloc:163::ERROR:first is not TCM\n"},
        {"TCM too large", [](fx::tensor::PoolTableSpec &s) { s.pools[0].size = 70000; },
         "runtime_alloc:165::ERROR:pickled tcm size 70000 is larger than available 65536\n"},
        {"bad class", [](fx::tensor::PoolTableSpec &s) { s.pools[1].flags = 3; },
         "runtime_alloc:580::ERROR:bad mem class 3 in pool 2\n"},
        {"zero pools", [](fx::tensor::PoolTableSpec &s) { s.count = 0; },
         "runtime_alloc:672::ERROR:pool count not sane\n"},
        {"too many pools", [](fx::tensor::PoolTableSpec &s) { s.count = 67108865; },
         "runtime_alloc:672::ERROR:pool count not sane\n"},
        // A count the stream cannot hold is refused before anything is sized by it.
        {"count beyond the stream", [](fx::tensor::PoolTableSpec &s) { s.count = 1000; },
         "runtime_alloc:672::ERROR:pool count not sane\n"},
        {"pool check", [](fx::tensor::PoolTableSpec &s) { s.bad_pool_check = 0; },
         "runtime_alloc:288::ERROR:bad data deserialize\n"},
        {"final check", [](fx::tensor::PoolTableSpec &s) { s.final_check = fx::tensor::pool_check_word(4); },
         "runtime_alloc:719::ERROR:bad deserialize\n"},
    };
    for (const RestoreFailure &c : cases) {
        SCOPED_TRACE(c.name);
        // Spec, fixture and log are new for each case, so neither a mutation nor a pending error
        // left by one case can make the next one pass.
        fx::tensor::PoolTableSpec spec = base_spec();
        c.mutate(spec);
        tt::AllocFixture f;
        tt::LogCapture log;
        EXPECT_EQ(f.restore(table_stream(spec)), -1);
        EXPECT_TRUE(log.contains(c.line)) << log.all();
        // A failure is reported twice: first the specific line, then this general one, whose text
        // also becomes the pending error. The return value of -1 alone does not tell the cases
        // apart.
        EXPECT_TRUE(log.contains("runtime_alloc:100::ERROR:failed to deserialize pools\n"));
        ASSERT_NE(f.pending(), nullptr);
        EXPECT_STREQ(f.pending(), "failed to deserialize pools");
    }
}

TEST(AllocatorPools, LargestAlignmentIsAccepted) {
    fx::tensor::PoolTableSpec spec = base_spec();
    // 65536 is the upper bound: the next power of two, 131072, is refused in the table of
    // malformed cases above.
    spec.pools[1].align = 65536;
    tt::AllocFixture f;
    ASSERT_EQ(f.restore(table_stream(spec)), 0);
    EXPECT_EQ(addr(f.pool(2).address) % 65536, 0u);
}

TEST(AllocatorPools, PreparedTcmLargerThanGrantedIsPending) {
    fx::tensor::PoolTableSpec spec = base_spec();
    spec.tcm_bytes = 70000;
    tt::AllocFixture f;
    tt::LogCapture log;
    // The return value is 0 although an error is pending, so a caller has to look at both. A TCM
    // pool that is itself too large fails with -1 instead.
    EXPECT_EQ(f.restore(table_stream(spec)), 0);
    EXPECT_TRUE(log.contains("runtime_alloc:93::ERROR:TCM size used during allocation (70000) it greater than the "
                             "current TCM size (65536)\n"));
    EXPECT_STREQ(f.pending(), "Allocation time TCM size greater than current TCM size");
}

TEST(AllocatorPools, SecondRestoreReleasesThePreviousPools) {
    tt::AllocFixture f;
    ASSERT_EQ(f.restore(table_stream(base_spec())), 0);
    ASSERT_EQ(f.alloc().pools().size(), 5u);
    fx::tensor::PoolTableSpec small;
    small.pools = {{4096, 256, fx::tensor::kClassTcm, {}}, {64, 256, fx::tensor::kClassMain, {}}};
    ASSERT_EQ(f.restore(table_stream(small)), 0);
    // The new table replaces the old one; appending would give seven pools. It also shows that a
    // used allocator can be restored again without being rebuilt.
    EXPECT_EQ(f.alloc().pools().size(), 2u);
    EXPECT_EQ(f.pool(1).size, 4096u);
}

// --- weights through const extents ---

// A weight buffer: the descriptor, then one extent at byte 1024 that fills pool numbers 2 (256 bytes)
// and 3 (512 bytes).
struct WeightBuffer {
    explicit WeightBuffer(std::size_t cut = 0) {
        fx::graph::ConstExtentSpec cs;
        // Offsets and lengths are in units of 64 bytes: the extent starts at 16 * 64 = 1024 and
        // spans 12 * 64 = 768. In the records below, {3, 1, 4, 8} gives pool 3 the 512 bytes that
        // start 256 bytes into extent 1.
        cs.extents = {{6, 0, 16, 12}};
        cs.mempools = {{2, 1, 0, 4}, {3, 1, 4, 8}};
        std::vector<std::uint32_t> desc = fx::graph::const_extent_descriptor(cs);
        bytes.assign(1024 + 768, 0);
        std::memcpy(bytes.data(), desc.data(), desc.size() * 4);
        const std::vector<std::uint8_t> data = pattern(768, 40);
        std::memcpy(bytes.data() + 1024, data.data(), data.size());
        // Cutting comes last, so the descriptor still announces the full lengths while the buffer
        // is shorter. A cut of 0 keeps everything.
        if (cut != 0) bytes.resize(cut);
    }
    // The address points into the vector, so it holds only while bytes is neither resized nor
    // destroyed. The tests declare the buffer before the fixture, which makes it outlive pools
    // that point into it.
    std::uint64_t address() const { return addr(bytes.data()); }
    unsigned length() const { return static_cast<unsigned>(bytes.size()); }
    std::vector<std::uint8_t> bytes;
};

fx::tensor::PoolTableSpec weight_pools_spec() {
    fx::tensor::PoolTableSpec s;
    // The stream carries no bytes for the weight pools, so their contents have to come through the
    // const extents.
    s.pool_data = false;
    s.pools = {{4096, 256, fx::tensor::kClassTcm, {}},
               {256, 256, fx::tensor::kClassConst, {}},
               {512, 256, fx::tensor::kClassConst, {}}};
    return s;
}

TEST(AllocatorWeights, CopylessPoolsPointIntoTheWeightBuffer) {
    WeightBuffer wb;
    tt::AllocFixture f;
    ASSERT_EQ(f.restore(table_stream(weight_pools_spec()), wb.address(), wb.length(), {0, 0}, true), 0)
        << (f.pending() ? f.pending() : "");
    EXPECT_EQ(addr(f.pool(2).address), wb.address() + 1024);
    EXPECT_EQ(addr(f.pool(3).address), wb.address() + 1024 + 256);
    // An allocated size of 0 marks a pool without storage of its own: it borrows the caller's
    // memory. ForcedCopyFillsOwnPoolsFromTheBuffer expects the opposite.
    EXPECT_EQ(f.pool(2).allocated_size, 0u);
    EXPECT_TRUE(f.pool(3).flags & fa::poolflag::loaded);
    // Both default names were entered for the one buffer.
    EXPECT_EQ(f.d->named_weight_bufs.at("<default>").address, wb.address());
    EXPECT_EQ(f.d->named_weight_bufs.at("<default_weights>").address, wb.address());
}

TEST(AllocatorWeights, ForcedCopyFillsOwnPoolsFromTheBuffer) {
    WeightBuffer wb;
    tt::AllocFixture f;
    // The option has to be set before the restore, which is where the choice between pointing and
    // copying is made. The other arguments match the copyless test.
    f.graph.deser_force_non_copyless = true;
    ASSERT_EQ(f.restore(table_stream(weight_pools_spec()), wb.address(), wb.length(), {0, 0}, true), 0);
    for (unsigned p : {2u, 3u}) {
        SCOPED_TRACE(p);
        const fa::PoolDesc &pool = f.pool(p);
        ASSERT_NE(pool.address, nullptr);
        EXPECT_NE(pool.allocated_size, 0u);
        const std::size_t at = p == 2 ? 1024 : 1024 + 256;
        EXPECT_EQ(std::memcmp(pool.address, wb.bytes.data() + at, pool.size), 0);
    }
}

TEST(AllocatorWeights, ConstantDataAppendedToTheStreamIsCopied) {
    // The descriptor and its data follow the pool table at word 64 ("value 1" of the pickle).
    WeightBuffer wb;
    fx::graph::WordStream s = table_stream(weight_pools_spec());
    // Padding brings the stream to exactly 64 words, the position given to the reader as
    // pickle_stream_words. The table must not be longer than that, or the subtraction gives no
    // valid count.
    s.fill(64 - s.size_words());
    s.bytes(wb.bytes.data(), wb.bytes.size());
    tt::AllocFixture f;
    kxn::Deserializer &r = f.reader(s);
    r.const_extents_present = true;
    r.pickle_stream_words = 64;
    // Weight address and length are both 0, so the data can come only from the stream itself.
    ASSERT_EQ(f.alloc().deserialize(tt::test_env(), r, 0, 0, {0, 0}), 0) << (f.pending() ? f.pending() : "");
    EXPECT_NE(f.pool(2).allocated_size, 0u);
    EXPECT_EQ(std::memcmp(f.pool(2).address, wb.bytes.data() + 1024, 256), 0);
    EXPECT_EQ(std::memcmp(f.pool(3).address, wb.bytes.data() + 1280, 512), 0);
}

TEST(AllocatorWeights, PoolsReachingPastTheWeightBufferFail) {
    // The buffer ends 100 bytes into pool 3's data: neither form may use it.
    for (bool copyless : {true, false}) {
        SCOPED_TRACE(copyless);
        // Pool 2 fits, as it ends at byte 1280. Pool 3 would need bytes 1280 to 1792 of a buffer
        // that ends at 1380. Both forms must notice this, each with its own message.
        WeightBuffer wb(1024 + 256 + 100);
        tt::AllocFixture f;
        f.graph.deser_force_non_copyless = !copyless;
        tt::LogCapture log;
        EXPECT_EQ(f.restore(table_stream(weight_pools_spec()), wb.address(), wb.length(), {0, 0}, true), -1);
        EXPECT_TRUE(log.contains(copyless ? "runtime_alloc:466::ERROR:const pool #3 of 512 bytes at offset 1280 "
                                            "exceeds its weight buffer of 1380 bytes\n"
                                          : "runtime_alloc:460::ERROR:copy of 512 bytes failed\n"))
            << log.all();
        EXPECT_TRUE(log.contains("runtime_alloc:712::ERROR:error loading the weight data into the mempools\n"));
    }
}

TEST(AllocatorWeights, WeightErrors) {
    struct Case {
        const char *name;
        std::vector<fx::graph::MempoolRecord> mempools;
        const char *line;
    };
    // The first case leaves pool 3 unfilled, and its message counts from 0, hence # 2. In the
    // second, 2 * 64 = 128 bytes are offered to a pool of 256. The third aims at pool 1, which is
    // TCM.
    const Case cases[] = {
        {"pool without data",
         {{2, 1, 0, 4}},
         "runtime_alloc:525::ERROR:mempool # 2 data never set; check which "
         "shared weight buffers were passed\n"},
        {"short record", {{2, 1, 0, 2}, {3, 1, 4, 8}}, "runtime_alloc:418::ERROR:length mismatch!\n"},
        {"not a weight pool", {{1, 1, 0, 4}}, "runtime_alloc:373::ERROR:bad const pool id #1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fx::graph::ConstExtentSpec cs;
        cs.extents = {{6, 0, 16, 12}};
        cs.mempools = c.mempools;
        std::vector<std::uint32_t> desc = fx::graph::const_extent_descriptor(cs);
        // 2048 bytes cover the extent, which ends at 1792, so no case can fail for a buffer that
        // is too short.
        std::vector<std::uint8_t> buf(2048, 0);
        std::memcpy(buf.data(), desc.data(), desc.size() * 4);
        tt::AllocFixture f;
        tt::LogCapture log;
        EXPECT_EQ(f.restore(table_stream(weight_pools_spec()), addr(buf.data()), 2048, {0, 0}, true), -1);
        EXPECT_TRUE(log.contains(c.line)) << log.all();
    }
}

TEST(AllocatorWeights, WriteToConstMarksTheCallersBuffer) {
    WeightBuffer wb;
    tt::AllocFixture f;
    f.graph.deser_write_to_const = true;
    ASSERT_EQ(f.restore(table_stream(weight_pools_spec()), wb.address(), wb.length(), {0, 0}, true), 0);
    // The first byte of each pool is overwritten in the caller's own buffer. Both held 40 before,
    // so 0xFF cannot be left over from the pattern, and byte 1281 shows that the neighbour was
    // spared.
    EXPECT_EQ(wb.bytes[1024], 0xFF);
    EXPECT_EQ(wb.bytes[1280], 0xFF);
    EXPECT_EQ(wb.bytes[1281], pattern(768, 40)[257]);
}

// --- apertures, spill/fill, replaceable pools ---

TEST(AllocatorApertures, CombinedOptionPutsSpillFillAtTheWeightsApertureEnd) {
    tt::AllocFixture f;
    f.graph.combine_weight_spill_fill_dlbc_apertures = true;
    fx::tensor::PoolTableSpec spec;
    spec.pools = {{4096, 256, fx::tensor::kClassTcm, {}},
                  {1024, 256, fx::tensor::kClassConst | fx::tensor::kFlagApertureWeights, pattern(16)},
                  {256, 256, fx::tensor::kClassConst | fx::tensor::kFlagApertureSecond, pattern(16)},
                  {4096, 256, fx::tensor::kClassSpill, {}}};
    ASSERT_EQ(f.restore(table_stream(spec)), 0) << (f.pending() ? f.pending() : "");
    // The apertures grew by the spill size and by 1/256 of it.
    EXPECT_EQ(f.pool(2).size, 1024u + 4096u);
    // 256 + 4096 / 256 = 272 bytes, rounded up to the alignment of 256, gives 512.
    EXPECT_EQ(f.pool(3).size, 512u);
    EXPECT_EQ(f.alloc().weights_aperture.address, f.pool(2).address);
    EXPECT_EQ(f.alloc().second_aperture_address, f.pool(3).address);
    // The spill area takes the last 4096 bytes of the enlarged pool, starting 1024 bytes in, right
    // behind the weights.
    const auto expected = addr(f.pool(2).address) + f.pool(2).size - 4096;
    EXPECT_EQ(addr(f.pool(4).address), expected);
    EXPECT_EQ(addr(f.alloc().spill_fill_address), expected);
}

TEST(AllocatorApertures, CombinedOptionNeedsASecondAperture) {
    tt::AllocFixture f;
    f.graph.combine_weight_spill_fill_dlbc_apertures = true;
    ASSERT_EQ(f.restore(table_stream(base_spec())), 0);
    // No pool of the base spec carries an aperture flag, so the option is switched off in the
    // graph itself and the restore goes on without it. The weight pool keeps its normal 512 bytes.
    EXPECT_FALSE(f.graph.combine_weight_spill_fill_dlbc_apertures);
    EXPECT_EQ(f.pool(4).size, 512u);
}

TEST(AllocatorApertures, SharedSpillFillIsHandedOverLater) {
    tt::AllocFixture f;
    f.graph.deser_share_spill_fill = true;
    ASSERT_EQ(f.restore(table_stream(base_spec())), 0);
    EXPECT_EQ(f.pool(3).address, nullptr);
    EXPECT_EQ(f.alloc().buffer_plan()[0].units, 160u + 128u + 32u); // the spill pool took no space

    tt::LogCapture log;
    std::vector<unsigned char> buf(8192);
    kxn::far_vm_ptr_tmpl_t<unsigned long> p{reinterpret_cast<unsigned long>(buf.data())};
    // The needed length is the rounded size of 5120, not the 5000 of the spec, so 5119 is the
    // largest length refused. The failed call leaves the pool free for the next one.
    EXPECT_EQ(f.alloc().set_shared_spillfill(p, 5119), -1);
    EXPECT_TRUE(log.contains("runtime_alloc:1105::ERROR:Shared spill buffer length 5119 is not enough, need at least "
                             "5120 bytes\n"));
    EXPECT_EQ(f.alloc().set_shared_spillfill(p, 5120), 0);
    EXPECT_EQ(f.pool(3).address, buf.data());
    EXPECT_EQ(f.alloc().spill_fill_address, buf.data());
}

TEST(AllocatorApertures, SharedSpillFillWithoutItsOption) {
    tt::AllocFixture f;
    ASSERT_EQ(f.restore(table_stream(base_spec())), 0);
    tt::LogCapture log(1);
    // With no pool waiting for a buffer the call succeeds and just warns. The address 0x1000 is
    // made up, so it must not be accessed.
    EXPECT_EQ(f.alloc().set_shared_spillfill({0x1000}, 1 << 20), 0);
    EXPECT_TRUE(log.contains("runtime_alloc:1112:WARNING:No shared spill/fill buffer pool found.\n"));
}

TEST(AllocatorApertures, SharedSpillFillAndCombinedAperturesExcludeEachOther) {
    tt::AllocFixture f;
    f.graph.deser_share_spill_fill = true;
    f.graph.combine_weight_spill_fill_dlbc_apertures = true;
    fx::tensor::PoolTableSpec spec = base_spec();
    // Without a second aperture the combined option would be dropped, as
    // CombinedOptionNeedsASecondAperture shows, and the conflict would not come up.
    spec.pools[4].flags |= fx::tensor::kFlagApertureSecond;
    tt::LogCapture log;
    EXPECT_EQ(f.restore(table_stream(spec)), -1);
    EXPECT_TRUE(log.contains("runtime_alloc:619::ERROR:A shared spill/fill buffer is not supported in combination "
                             "with combine_weight_spill_fill_dlbc_apertures.\n"));
}

TEST(AllocatorReplace, ReplaceablePoolsAreFoundByOrdinalAndOverwritten) {
    fx::tensor::PoolTableSpec spec = base_spec();
    spec.pools[3].flags |= fx::tensor::kFlagReplaceable;
    spec.pools.push_back({2048, 256, fx::tensor::kClassConst | fx::tensor::kFlagReplaceable, pattern(2048)});
    tt::AllocFixture f;
    ASSERT_EQ(f.restore(table_stream(spec)), 0);
    fa::PoolDesc found;
    // The ordinal counts replaceable pools only, from 1, while the result is the pool number:
    // ordinal 2 is pool 6, the one pushed last. A result of 0 means there is no such pool.
    EXPECT_EQ(f.alloc().find_replaceable_mempool(1, found), 4u);
    EXPECT_EQ(found.address, f.pool(4).address);
    EXPECT_EQ(f.alloc().find_replaceable_mempool(2, found), 6u);
    EXPECT_EQ(f.alloc().find_replaceable_mempool(3, found), 0u);

    tt::LogCapture log;
    std::vector<char> small(512, 'a'), large(2048, 'b');
    // The length must equal the rounded pool size of 512, not the 300 bytes first stored there.
    EXPECT_EQ(f.alloc().update_replaceable_mempool({small.data(), 511}, 1), -1);
    EXPECT_TRUE(log.contains("runtime_alloc:1084::ERROR:Bad replaceable mempool size, got 511 expected 512\n"));
    EXPECT_EQ(f.alloc().update_replaceable_mempool({small.data(), small.size()}, 3), -1);
    EXPECT_TRUE(log.contains("runtime_alloc:1080::ERROR:Could not find replaceable mempool 3\n"));
    EXPECT_EQ(f.alloc().update_replaceable_mempool({small.data(), small.size()}, 1), 0);
    EXPECT_EQ(std::memcmp(f.pool(4).address, small.data(), 512), 0);
    EXPECT_EQ(f.alloc().update_replaceable_mempool({large.data(), large.size()}, 2), 0); // the DMA path
    EXPECT_EQ(std::memcmp(f.pool(6).address, large.data(), 2048), 0);
}

// --- the allocator base ---

TEST(AllocatorBase, ModeFourIsFinalAndThreeMeansZero) {
    Graph g;
    kxn::FakeAllocator a(0, g);
    const std::tuple<unsigned, unsigned, unsigned> cases[] = {
        {0, 3, 0}, {2, 3, 0}, {2, 1, 2}, {1, 4, 1}, {4, 3, 4}, {4, 0, 4},
    };
    for (auto [from, request, to] : cases) {
        // The starting mode is written directly, because set_mode could not leave mode 4 again
        // once a row had entered it.
        a.mode = static_cast<kxn::Allocator::Mode>(from);
        a.set_mode(static_cast<kxn::Allocator::Mode>(request));
        EXPECT_EQ(a.mode, to) << from << " " << request;
    }
}

TEST(AllocatorBase, TrackedAllocationsCarveOrEnterTheMap) {
    Graph g;
    kxn::FakeAllocator a(0, g);
    std::vector<unsigned char> raw(4096 + 8);
    fa::BigBuff big{512, raw.data()};
    void *p = a.tracked_aligned_alloc(1024, 1000, &big);
    EXPECT_EQ(addr(p) % 1024, 0u);
    EXPECT_GE(addr(p), addr(raw.data()));
    EXPECT_LE(addr(p) + 1000, addr(raw.data()) + 4096);
    // Alignment and size are both charged, (1024 + 1000) / 8 = 253 units, leaving 259. Those 2072
    // bytes are too few for the next request.
    EXPECT_EQ(big.units_left, 512u - (1024 + 1000) / 8);
    EXPECT_TRUE(g.own_tracked_allocations.empty());

    void *q = a.tracked_aligned_alloc(64, 100000, &big); // no room left: a tracked block
    EXPECT_EQ(addr(q) % 256, 0u);
    std::memset(q, 0x5A, 100000);
    EXPECT_EQ(g.own_tracked_allocations.count(q), 1u);

    TrackedAllocError = 0;
    tt::LogCapture log;
    a.tracked_free(q);
    EXPECT_TRUE(g.own_tracked_allocations.empty());
    EXPECT_EQ(TrackedAllocError, 0);
    // The second free finds no entry in the map, so it sets the error flag and logs one line
    // instead of releasing the block twice.
    a.tracked_free(q);
    EXPECT_EQ(TrackedAllocError, 1);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.all().find("allocator:84::ERROR:Aligned pointer"), std::string::npos);
    // The flag is global, so it is cleared again to keep this error from showing up in later
    // tests.
    TrackedAllocError = 0;
}

TEST(AllocatorBase, NullAllocatorHandsOutNull) {
    Graph g;
    NullAllocator a(0, g);
    // The slots start out non-null, so finding null afterwards proves that allocate_n wrote each
    // of them.
    void *out[3] = {&g, &g, &g};
    a.allocate_n(out, 3, 64, 64, MemoryClass::Main, 0, DType::QUInt8);
    for (void *p : out)
        EXPECT_EQ(p, nullptr);
}

} // namespace
