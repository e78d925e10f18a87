// Block-table words: every encoding resolves to its addresses, and every bad word fails the table with its
// message, leaves the rest of the table null and fails the restore.

#include <gtest/gtest.h>

#include "support/tensor_writer.h"
#include "tensor_test_util.h"

namespace {

using tt::addr;

constexpr unsigned kTcmBytes = 8u << 20;
constexpr unsigned kTcmPool = kTcmBytes - 2048; // block 4095 lies just beyond it

class Blocks : public ::testing::Test {
protected:
    Blocks() : f(kTcmBytes) {
        fx::tensor::PoolTableSpec spec;
        spec.pools = {
            {kTcmPool, 2048, fx::tensor::kClassTcm, {}},
            {4096, 256, fx::tensor::kClassMain, {}},
            {1u << 20, 4096, fx::tensor::kClassMain, {}},
            {1024, 256, fx::tensor::kClassConst | fx::tensor::kFlagApertureWeights | fx::tensor::kFlagFar, {1, 2, 3}}};
        fx::graph::WordStream s;
        fx::tensor::pool_table(s, spec);
        EXPECT_EQ(f.restore(s), 0);
        T = addr(f.tcm.base);
        P2 = addr(f.pool(2).address);
        P3 = addr(f.pool(3).address);
    }

    // Runs the words into a table of n entries that held a sentinel before.
    std::vector<std::uintptr_t> run(const std::vector<std::vector<std::uint32_t>> &parts, unsigned n, bool &ok,
                                    std::uint64_t block_bytes = 1) {
        fx::graph::WordStream s;
        fx::tensor::block_words(s, parts);
        kxn::Deserializer &r = f.reader(s);
        std::vector<const void *> table(n, reinterpret_cast<const void *>(0x1234));
        ok = f.alloc().deserialize_blocks(r, table.data(), n, block_bytes);
        if (ok) {
            EXPECT_EQ(f.consumed_words(), s.size_words());
        }
        std::vector<std::uintptr_t> out;
        for (const void *p : table)
            out.push_back(addr(p));
        return out;
    }

    tt::AllocFixture f;
    std::uintptr_t T = 0, P2 = 0, P3 = 0;
};

TEST_F(Blocks, EveryEncodingResolves) {
    struct Case {
        const char *name;
        std::vector<std::vector<std::uint32_t>> words;
        std::vector<std::uintptr_t> expect;
    };
    std::vector<std::uintptr_t> run20;
    for (unsigned k = 0; k <= 20; ++k)
        run20.push_back(P3 + 2048 * k);
    std::vector<std::uint32_t> blocks10 = {0x123, 0xABC, 0xFFE, 0x800, 0x001, 0x7FF, 0x456, 0x789, 0xDEF, 0x010};
    std::vector<std::uintptr_t> tcm10;
    for (std::uint32_t b : blocks10)
        tcm10.push_back(T + 2048u * b);
    const Case cases[] = {
        {"pool in one word, then an offset in it",
         {fx::tensor::blk_pool256(2, 512), fx::tensor::blk_offset(100)},
         {P2 + 512, P2 + 100}},
        {"twos and a null", {fx::tensor::blk_twos(3), fx::tensor::blk_twos(0)}, {2, 2, 2, 0}},
        {"pool and offset in two words", {fx::tensor::blk_pool_offset(3, 12345)}, {P3 + 12345}},
        {"strided up",
         {fx::tensor::blk_pool256(2, 0), fx::tensor::blk_strided(3, 128)},
         {P2, P2 + 128, P2 + 256, P2 + 384}},
        {"strided down",
         {fx::tensor::blk_pool256(2, 1024), fx::tensor::blk_strided(3, -64)},
         {P2 + 1024, P2 + 960, P2 + 896, P2 + 832}},
        {"long strided run", {fx::tensor::blk_pool256(3, 0), fx::tensor::blk_strided(20, 2048)}, run20},
        {"two TCM blocks", {fx::tensor::blk_tcm({1, 3})}, {T + 2048, T + 3 * 2048}},
        {"four TCM blocks", {fx::tensor::blk_tcm({7, 0, 4094, 2})}, {T + 7 * 2048, T, T + 4094u * 2048, T + 2 * 2048}},
        {"ten TCM blocks", {fx::tensor::blk_tcm(blocks10)}, tcm10},
        {"offsets after TCM blocks are in TCM",
         {fx::tensor::blk_tcm({5, 6}), fx::tensor::blk_offset(64)},
         {T + 5 * 2048, T + 6 * 2048, T + 64}},
        {"a run continues from TCM",
         {fx::tensor::blk_tcm({5, 6}), fx::tensor::blk_strided(3, 2048)},
         {T + 5 * 2048, T + 6 * 2048, T + 7 * 2048, T + 8 * 2048, T + 9 * 2048}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        EXPECT_EQ(run(c.words, static_cast<unsigned>(c.expect.size()), ok), c.expect);
        EXPECT_TRUE(ok);
        EXPECT_EQ(f.pending(), nullptr);
    }
}

TEST_F(Blocks, SevenTcmBlocksUseTwoExtraWords) {
    const std::vector<std::uint32_t> words = fx::tensor::blk_tcm({1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0] & 0xFFu, 0x27u);
    bool ok = false;
    const auto t = run({words}, 7, ok);
    ASSERT_TRUE(ok);
    for (unsigned k = 0; k < 7; ++k)
        EXPECT_EQ(t[k], T + 2048 * (k + 1));
}

TEST_F(Blocks, BadWordsFailTheTable) {
    struct Case {
        const char *name;
        std::vector<std::vector<std::uint32_t>> words;
        unsigned n;
        std::uint64_t block_bytes;
        unsigned written; // entries resolved before the bad word
        const char *line;
    };
    const Case cases[] = {
        {"offset without a pool", {fx::tensor::blk_offset(0)}, 2, 1, 0, "runtime_alloc:862::ERROR:bad encoding\n"},
        {"offset at the pool's end",
         {fx::tensor::blk_pool256(2, 0), fx::tensor::blk_offset(4096)},
         3,
         1,
         1,
         "runtime_alloc:862::ERROR:bad encoding\n"},
        {"twos beyond the table", {fx::tensor::blk_twos(3)}, 2, 1, 0, "runtime_alloc:888::ERROR:bad encoding\n"},
        {"more than 255 twos", {fx::tensor::blk_twos(256)}, 300, 1, 0, "runtime_alloc:888::ERROR:bad encoding\n"},
        {"run without a pool",
         {fx::tensor::blk_twos(1), fx::tensor::blk_strided(3, 64)},
         5,
         1,
         1,
         "runtime_alloc:928::ERROR:bad encoding\n"},
        {"run of two",
         {fx::tensor::blk_pool256(2, 0), fx::tensor::blk_strided(2, 64)},
         5,
         1,
         1,
         "runtime_alloc:928::ERROR:bad encoding\n"},
        {"run beyond the table",
         {fx::tensor::blk_pool256(2, 0), fx::tensor::blk_strided(4, 64)},
         4,
         1,
         1,
         "runtime_alloc:928::ERROR:bad encoding\n"},
        {"stride not a multiple of 64",
         {fx::tensor::blk_pool256(2, 0), fx::tensor::blk_strided(3, 96)},
         5,
         1,
         1,
         "runtime_alloc:928::ERROR:bad encoding\n"},
        {"run past the pool's end",
         {fx::tensor::blk_pool256(2, 3840), fx::tensor::blk_strided(4, 64)},
         5,
         1,
         1,
         "runtime_alloc:941::ERROR:bad format-4\n"},
        {"run below the pool",
         {fx::tensor::blk_pool256(2, 0), fx::tensor::blk_strided(3, -64)},
         5,
         1,
         1,
         "runtime_alloc:941::ERROR:bad format-4\n"},
        {"TCM blocks beyond the table",
         {fx::tensor::blk_tcm({1, 2, 3, 4})},
         3,
         1,
         0,
         "runtime_alloc:914::ERROR:bad encoding\n"},
        {"TCM block beyond the TCM pool",
         {fx::tensor::blk_tcm({1, 4095})},
         2,
         1,
         1,
         "runtime_alloc:914::ERROR:bad encoding\n"},
        {"reserved form", {{0xFu}}, 1, 1, 0, "runtime_alloc:914::ERROR:bad encoding\n"},
        {"far pool",
         {fx::tensor::blk_pool256(4, 0)},
         1,
         1,
         0,
         "runtime_alloc:969::ERROR:unexpected reference to pool_id 4 with far contents!\n"},
        {"two-word offset at the pool's end",
         {fx::tensor::blk_pool_offset(2, 4096)},
         1,
         1,
         0,
         "runtime_alloc:977::ERROR:bad offset\n"},
        // A block must fit whole: its last byte counts, not only its first.
        {"block reaching past the pool",
         {fx::tensor::blk_pool256(2, 2304)},
         1,
         2048,
         0,
         "runtime_alloc:977::ERROR:bad offset\n"},
        {"offset block reaching past the pool",
         {fx::tensor::blk_pool256(2, 0), fx::tensor::blk_offset(2050)},
         2,
         2048,
         1,
         "runtime_alloc:862::ERROR:bad encoding\n"},
        {"run block reaching past the pool",
         {fx::tensor::blk_pool256(2, 0), fx::tensor::blk_strided(3, 1024)},
         4,
         2048,
         1,
         "runtime_alloc:941::ERROR:bad format-4\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tt::LogCapture log;
        bool ok = true;
        const auto t = run(c.words, c.n, ok, c.block_bytes);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.contains(c.line)) << log.all();
        ASSERT_NE(f.pending(), nullptr);
        EXPECT_STREQ(f.pending(), "bad block table");
        for (unsigned k = 0; k < c.n; ++k) {
            if (k < c.written) {
                EXPECT_NE(t[k], 0u) << k;
            } else {
                EXPECT_EQ(t[k], 0u) << k;
            }
        }
    }
}

TEST_F(Blocks, PoolBeyondTheTableThrows) {
    bool ok = false;
    EXPECT_THROW(run({fx::tensor::blk_pool256(9, 0)}, 1, ok), std::out_of_range);
}

TEST_F(Blocks, WholeBlocksThatFitAreAccepted) {
    bool ok = false;
    const auto t =
        run({fx::tensor::blk_pool256(2, 2048), fx::tensor::blk_offset(0), fx::tensor::blk_tcm({4094, 0})}, 4, ok, 2048);
    EXPECT_TRUE(ok);
    EXPECT_EQ(t, (std::vector<std::uintptr_t>{P2 + 2048, P2, T + 4094u * 2048, T}));
}

} // namespace
