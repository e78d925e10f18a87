// The memory behind restored pools: large constants arrive byte for byte, from the stream and from a weight
// buffer, in heap blocks and in page mappings, starting inside a page and ending at an odd offset; a mapping
// that cannot be had falls back as the buffer plan says or fails the restore; and every block goes with the
// graph. A damaged stream that declares a huge weight pool costs memory in proportion to the bytes it holds.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "host/fakes.h"
#include "support/resident_memory.h"
#include "support/rng.h"
#include "support/tensor_writer.h"
#include "tensor_test_util.h"

namespace {

using tt::addr;

constexpr std::size_t kMiB = std::size_t(1) << 20;
// Rounded to 256 it is not a multiple of a page, so a pool after it starts inside a page.
constexpr std::uint32_t kOddLead = 12544;
// The graph option's default, so that every pool shares one buffer.
constexpr unsigned kLargestAlloc = 1u << 30;

std::vector<std::uint8_t> random_bytes(std::size_t n, support::Rng &rng) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; i += 4) {
        const std::uint32_t w = rng();
        std::memcpy(v.data() + i, &w, std::min<std::size_t>(4, n - i));
    }
    return v;
}

std::uint32_t round256(std::size_t n) {
    return static_cast<std::uint32_t>((n + 255) / 256 * 256);
}

// TCM, an activation pool of `lead` bytes, then one weight pool holding `data` (its size rounded up to 256).
fx::tensor::PoolTableSpec lead_and_weights(std::uint32_t lead, const std::vector<std::uint8_t> &data, bool in_stream) {
    fx::tensor::PoolTableSpec s;
    s.pool_data = in_stream;
    s.pools = {{4096, 256, fx::tensor::kClassTcm, {}},
               {lead, 256, fx::tensor::kClassMain, {}},
               {round256(data.size()), 256, fx::tensor::kClassConst, in_stream ? data : std::vector<std::uint8_t>{}}};
    return s;
}

fx::graph::WordStream table_stream(const fx::tensor::PoolTableSpec &spec) {
    fx::graph::WordStream s;
    fx::tensor::pool_table(s, spec);
    return s;
}

// A weight buffer: its descriptor, then at byte 1024 one extent that fills pool number 3 with data.
std::vector<std::uint8_t> weight_buffer(const std::vector<std::uint8_t> &data) {
    fx::graph::ConstExtentSpec cs;
    const auto units = static_cast<std::uint32_t>(data.size() / 64);
    cs.extents = {{6, 0, 16, units}};
    cs.mempools = {{3, 1, 0, units}};
    const std::vector<std::uint32_t> desc = fx::graph::const_extent_descriptor(cs);
    std::vector<std::uint8_t> buf(1024 + data.size(), 0);
    std::memcpy(buf.data(), desc.data(), desc.size() * 4);
    std::memcpy(buf.data() + 1024, data.data(), data.size());
    return buf;
}

// Restores the pools of one case in f: constants from the stream, or copied from a weight buffer.
int restore(tt::AllocFixture &f, std::uint32_t lead, const std::vector<std::uint8_t> &data, bool from_buffer,
            std::vector<std::uint8_t> &buffer) {
    const fx::graph::WordStream s = table_stream(lead_and_weights(lead, data, !from_buffer));
    if (!from_buffer) return f.restore(s);
    buffer = weight_buffer(data);
    f.graph.deser_force_non_copyless = true;
    return f.restore(s, addr(buffer.data()), static_cast<unsigned>(buffer.size()), {0, 0}, true);
}

TEST(PoolMemory, LargeConstantsArriveByteForByte) {
    struct Case {
        const char *what;
        std::uint32_t lead;
        std::size_t bytes;
        bool from_buffer;
    };
    const Case cases[] = {
        {"1 MiB from the stream, in a heap block", kOddLead, kMiB, false},
        {"5 MiB from the stream, ending at an odd offset", kOddLead, 5 * kMiB + 4093, false},
        {"20 MiB from the stream, behind more than a huge page", 2 * kMiB + 256, 20 * kMiB + 1, false},
        {"1 MiB from a weight buffer", kOddLead, kMiB, true},
        {"5 MiB from a weight buffer", kOddLead, 5 * kMiB, true},
        {"20 MiB from a weight buffer", kOddLead, 20 * kMiB + 256, true},
    };
    support::Rng rng(0x5eed0032u);
    const host::MappedPages before = host::mapped_pages();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> data = random_bytes(c.bytes, rng);
        {
            tt::AllocFixture f(65536, kLargestAlloc);
            std::vector<std::uint8_t> buffer;
            ASSERT_EQ(restore(f, c.lead, data, c.from_buffer, buffer), 0) << (f.pending() ? f.pending() : "");
            const fa::PoolDesc &pool = f.pool(3);
            ASSERT_NE(pool.address, nullptr);
            ASSERT_EQ(pool.size, round256(c.bytes));
            EXPECT_NE(pool.allocated_size, 0u);
            EXPECT_EQ(addr(pool.address) % 256, 0u);
            // The fixture's point: the copy starts inside a page. Only a mapped block's base is known to be
            // page-aligned; a heap block's is wherever the heap puts it.
            if (c.lead == kOddLead && c.bytes >= 2 * kMiB) {
                EXPECT_NE(addr(pool.address) % 4096, 0u);
            }
            EXPECT_EQ(std::memcmp(pool.address, data.data(), data.size()), 0);
            // Bytes on both sides of every page boundary inside the pool.
            const auto *p = static_cast<const std::uint8_t *>(pool.address);
            for (std::size_t at = 4096 - addr(p) % 4096; at + 1 < c.bytes; at += 4096) {
                if (p[at - 1] != data[at - 1] || p[at] != data[at]) {
                    ADD_FAILURE() << "pool bytes differ at offset " << at - 1;
                    break;
                }
            }
        }
        EXPECT_EQ(host::mapped_pages().mappings, before.mappings);
        EXPECT_EQ(host::mapped_pages().bytes, before.bytes);
    }
}

TEST(PoolMemory, RefusedMappingsFallBackOrFailAndLeaveNothingBehind) {
    struct Case {
        const char *what;
        unsigned refused;
        bool restores;
    };
    const Case cases[] = {
        // Without the buffer every pool is allocated on its own.
        {"the buffer", 1, true},
        {"the buffer and the weight pool's own block", 2, false},
    };
    support::Rng rng(0x5eed0033u);
    const std::vector<std::uint8_t> data = random_bytes(5 * kMiB + 4093, rng);
    const host::MappedPages before = host::mapped_pages();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            tt::AllocFixture f(65536, kLargestAlloc);
            tt::LogCapture log;
            std::vector<std::uint8_t> buffer;
            host::fail_next_page_maps(c.refused);
            const int r = restore(f, kOddLead, data, false, buffer);
            host::fail_next_page_maps(0);
            if (c.restores) {
                ASSERT_EQ(r, 0) << log.all();
                EXPECT_EQ(std::memcmp(f.pool(3).address, data.data(), data.size()), 0);
                EXPECT_NE(f.pool(2).address, nullptr);
            } else {
                EXPECT_EQ(r, -1);
                EXPECT_TRUE(log.contains("runtime_alloc:604::ERROR:could not allocate 5246976 bytes for mempool # 2\n"))
                    << log.all();
                EXPECT_TRUE(log.contains("runtime_alloc:689::ERROR:error setting up the mempools vector.\n"));
            }
        }
        EXPECT_EQ(host::mapped_pages().mappings, before.mappings);
        EXPECT_EQ(host::mapped_pages().bytes, before.bytes);
    }
}

// One weight pool of 1 GiB after the TCM pool, and what a stream under 1 KiB holds for it: the pool is set up,
// but only the bytes that arrive may be backed. A damaged input must not cost the memory it declares.
TEST(PoolMemory, AHugeWeightPoolCostsOnlyTheBytesThatArrive) {
    constexpr std::uint32_t kDeclared = 1u << 30;
    constexpr std::uint64_t kAllowedGrowth = std::uint64_t(64) << 20;
    const std::vector<fx::tensor::PoolSpec> pools = {{4096, 256, fx::tensor::kClassTcm, {}},
                                                     {kDeclared, 256, fx::tensor::kClassConst, {}}};
    // The table, the weight pool's check word, its length word and data_words words of data, and (final_check)
    // the table's check word.
    auto table_with_data = [&](std::uint32_t length_word, std::uint32_t data_words, bool final_check) {
        fx::graph::WordStream s;
        fx::tensor::PoolTableSpec spec;
        spec.pools = pools;
        spec.pool_data = false;
        fx::tensor::pool_table(s, spec);
        s.data().pop_back(); // the table's check word comes after the pool's data
        s.word(fx::tensor::pool_check_word(1)).word(length_word).fill(data_words, 0x5A5A5A5A);
        if (final_check) s.word(fx::tensor::pool_check_word(2));
        return s;
    };
    // The pool's descriptor: one extent of the whole pool at byte 1024 of where the constants start.
    auto descriptor = [&](std::uint32_t length64) {
        fx::graph::ConstExtentSpec cs;
        cs.extents = {{6, 0, 16, length64}};
        cs.mempools = {{2, 1, 0, length64}};
        return fx::graph::const_extent_descriptor(cs);
    };
    const std::uint32_t whole64 = kDeclared / 64;

    struct Case {
        const char *what;
        std::function<int(tt::AllocFixture &)> restore;
        int result; // 1: the reader refuses the stream by throwing
        const char *line;
    };
    std::vector<std::uint8_t> short_buffer;
    const Case cases[] = {
        {"the length word claims the whole pool and the stream ends",
         [&](tt::AllocFixture &f) { return f.restore(table_with_data(kDeclared, 8, false)); }, 1,
         "deserializer:439::ERROR:over-read of serialized data\n"},
        // The data may be shorter than the pool: the rest is never given.
        {"the stream holds 32 bytes of the pool",
         [&](tt::AllocFixture &f) { return f.restore(table_with_data(32, 8, true)); }, 0, nullptr},
        {"the constants appended to the stream end after the descriptor",
         [&](tt::AllocFixture &f) {
             fx::tensor::PoolTableSpec spec;
             spec.pools = pools;
             spec.pool_data = false;
             fx::graph::WordStream s = table_stream(spec);
             const std::uint32_t value1 = static_cast<std::uint32_t>(s.size_words());
             s.words(descriptor(whole64)).fill(16);
             kxn::Deserializer &r = f.reader(s);
             r.const_extents_present = true;
             r.pickle_stream_words = value1;
             return f.alloc().deserialize(tt::test_env(), r, 0, 0, {0, 0});
         },
         -1, "runtime_alloc:460::ERROR:copy of 1073741824 bytes failed\n"},
        {"the weight buffer copied from holds 1 KiB of the pool",
         [&](tt::AllocFixture &f) {
             fx::tensor::PoolTableSpec spec;
             spec.pools = pools;
             spec.pool_data = false;
             const std::vector<std::uint32_t> desc = descriptor(whole64);
             short_buffer.assign(2048, 0);
             std::memcpy(short_buffer.data(), desc.data(), desc.size() * 4);
             f.graph.deser_force_non_copyless = true;
             return f.restore(table_stream(spec), addr(short_buffer.data()), static_cast<unsigned>(short_buffer.size()),
                              {0, 0}, true);
         },
         -1, "runtime_alloc:460::ERROR:copy of 1073741824 bytes failed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tt::LogCapture log;
        int r = 2;
        const std::optional<std::uint64_t> growth = support::resident_growth_during([&] {
            tt::AllocFixture f(65536, kLargestAlloc);
            try {
                r = c.restore(f);
            } catch (const std::exception &) {
                r = 1;
            }
        });
        if (!growth) GTEST_SKIP() << "the peak resident size cannot be restarted on this kernel";
        EXPECT_EQ(r, c.result) << log.all();
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line)) << log.all();
        }
        EXPECT_LT(*growth, kAllowedGrowth) << "resident memory grew by " << (*growth >> 20) << " MiB";
    }
}

} // namespace
