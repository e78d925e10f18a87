// The reader's primitive encodings, its window pacing and its failures.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "deser/deser_test_util.h"
#include "kxn/deserz.h"
#include "support/graph_writer.h"
#include "support/rng.h"

namespace {

using deser_test::kUnderflowLine;
using deser_test::LogCapture;
using deser_test::RecordingReader;

constexpr std::size_t kStep = 32768;

// The window limits that the pacing rules give for a stream at `start` of `size` bytes: the first
// limit, then the limit after each refill until the stream end.
std::vector<std::size_t> expected_limits(std::uintptr_t start, std::size_t size) {
    std::vector<std::size_t> out;
    std::size_t limit;
    if (size <= 65536) {
        limit = size;
    } else {
        const std::uintptr_t p = (start + 49152) & ~std::uintptr_t(255);
        limit = p - 32768 - start;
    }
    out.push_back(limit);
    while (limit < size) {
        if (size - limit <= kStep)
            limit = size;
        else
            limit = (size - (limit + kStep) > kStep) ? limit + kStep : size;
        out.push_back(limit);
    }
    return out;
}

TEST(WordStreamWindow, LimitsFollowThePacingRulesAcrossTheSingleWindowBoundary) {
    for (std::size_t size : {4u, 65532u, 65536u, 65540u, 65536u + 256u, 200000u, 1u << 20}) {
        SCOPED_TRACE(size);
        fx::graph::WordStream s;
        for (std::size_t i = 0; i < size / 4; ++i)
            s.word(static_cast<std::uint32_t>(i * 2654435761u));
        fx::graph::ExactBuffer buf(s);
        RecordingReader r(buf.data(), buf.length(), nullptr);
        const std::vector<std::size_t> want = expected_limits(buf.address(), size);
        EXPECT_EQ(r.limit_offset(), want.front());
        for (std::size_t i = 0; i < size / 4; ++i)
            ASSERT_EQ(r.next_word(), s[i]) << "word " << i;
        std::vector<std::size_t> seen{want.front()};
        seen.insert(seen.end(), r.limits.begin(), r.limits.end());
        EXPECT_EQ(seen, want);
        if (size > 65536) {
            // About 16 KiB first, then 32 KiB steps.
            EXPECT_GT(want.front(), 16384u - 256u);
            EXPECT_LE(want.front(), 16384u);
        }
        LogCapture log;
        EXPECT_THROW(r.next_word(), std::length_error);
        EXPECT_TRUE(log.contains(kUnderflowLine));
    }
}

// One item of a composed stream, written by the writer and read back by the matching primitive.
enum class Kind { Word, U64, X2, X3, X4, Buf, BufWithLen, Str, Skip, Arr, ArrSizet };

struct Item {
    Kind kind;
    std::vector<std::uint32_t> words; // values (word kinds, skip, arrays)
    std::string bytes;                // buffers and strings
};

std::vector<Item> random_items(support::Rng &rng, std::size_t target_bytes) {
    std::vector<Item> items;
    std::size_t bytes = 0;
    auto rnd = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    while (bytes < target_bytes) {
        Item it{static_cast<Kind>(rnd(11)), {}, {}};
        switch (it.kind) {
        case Kind::Word:
            it.words = {static_cast<std::uint32_t>(rng())};
            break;
        case Kind::U64:
        case Kind::X2:
            it.words = {static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng())};
            break;
        case Kind::X3:
            it.words.assign(3, 0);
            break;
        case Kind::X4:
            it.words.assign(4, 0);
            break;
        case Kind::Skip:
            it.words.assign(rnd(40), 0xDEADBEEF);
            break;
        case Kind::Arr:
        case Kind::ArrSizet:
            it.words.assign(rnd(300), 0);
            break;
        case Kind::Buf:
        case Kind::BufWithLen:
            it.bytes.resize(rnd(5000));
            break;
        case Kind::Str:
            it.bytes.resize(rnd(4097));
            break;
        }
        for (auto &w : it.words)
            if (w == 0) w = static_cast<std::uint32_t>(rng());
        for (auto &c : it.bytes)
            c = static_cast<char>(rng());
        bytes += 4 * it.words.size() + it.bytes.size() + 8;
        items.push_back(std::move(it));
    }
    return items;
}

fx::graph::WordStream write_items(const std::vector<Item> &items, std::size_t prefix_words) {
    fx::graph::WordStream s;
    s.fill(prefix_words, 0x5EED5EED);
    for (const Item &it : items) {
        switch (it.kind) {
        case Kind::U64:
            s.u64(std::uint64_t(it.words[1]) << 32 | it.words[0]);
            break;
        case Kind::Buf:
            s.bytes(it.bytes.data(), it.bytes.size());
            break;
        case Kind::BufWithLen:
        case Kind::Str:
            s.buf_withlen(it.bytes.data(), it.bytes.size());
            break;
        default:
            s.words(it.words);
            break;
        }
    }
    return s;
}

void read_items(kxn::Deserializer &r, const std::vector<Item> &items, std::size_t prefix_words) {
    r.deserialize_skip_words(static_cast<unsigned>(prefix_words));
    std::vector<char> buf(8192);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item &it = items[i];
        SCOPED_TRACE(testing::Message() << "item " << i << " kind " << static_cast<int>(it.kind));
        switch (it.kind) {
        case Kind::Word:
            ASSERT_EQ(r.next_word(), it.words[0]);
            break;
        case Kind::U64:
            ASSERT_EQ(r.deserialize_uint64(), std::uint64_t(it.words[1]) << 32 | it.words[0]);
            break;
        case Kind::X2: {
            auto v = r.deserialize_uint32_x2();
            ASSERT_TRUE(std::equal(v.begin(), v.end(), it.words.begin()));
            break;
        }
        case Kind::X3: {
            auto v = r.deserialize_uint32_x3();
            ASSERT_TRUE(std::equal(v.begin(), v.end(), it.words.begin()));
            break;
        }
        case Kind::X4: {
            auto v = r.deserialize_uint32_x4();
            ASSERT_TRUE(std::equal(v.begin(), v.end(), it.words.begin()));
            break;
        }
        case Kind::Skip:
            r.deserialize_skip_words(static_cast<unsigned>(it.words.size()));
            break;
        case Kind::Arr: {
            std::vector<unsigned long> a(it.words.size() + 1, 7);
            r.deserialize_uint32_arr(a.data(), static_cast<unsigned>(it.words.size()));
            for (std::size_t k = 0; k < it.words.size(); ++k)
                ASSERT_EQ(a[k], it.words[k]);
            ASSERT_EQ(a.back(), 7u);
            break;
        }
        case Kind::ArrSizet: {
            std::vector<unsigned> a(it.words.size() + 1, 7);
            r.deserialize_uint32_arr_sizet(a.data(), static_cast<unsigned>(it.words.size()));
            for (std::size_t k = 0; k < it.words.size(); ++k)
                ASSERT_EQ(a[k], it.words[k]);
            ASSERT_EQ(a.back(), 7u);
            break;
        }
        case Kind::Buf:
            ASSERT_EQ(r.deserialize_buf(static_cast<unsigned>(it.bytes.size()), buf.data()), it.bytes.size());
            ASSERT_EQ(std::memcmp(buf.data(), it.bytes.data(), it.bytes.size()), 0);
            break;
        case Kind::BufWithLen:
            ASSERT_EQ(r.deserialize_buf_withlen(8192, buf.data()), it.bytes.size());
            ASSERT_EQ(std::memcmp(buf.data(), it.bytes.data(), it.bytes.size()), 0);
            break;
        case Kind::Str: {
            const std::string_view v = r.deserialize_str();
            ASSERT_EQ(v, std::string_view(it.bytes));
            ASSERT_EQ(v.data()[v.size()], '\0');
            break;
        }
        }
    }
    EXPECT_EQ(r.remaining_bytes(), 0u);
}

TEST(WordStreamReadBack, ComposedStreamsReadBackAcrossRefills) {
    // Sizes just below, at and above the single-window boundary, and one of many windows; each with a
    // few prefixes so that items straddle the window limits at different places.
    for (std::size_t target : {60000u, 65536u, 70000u, 400000u}) {
        for (std::size_t prefix : {0u, 1u, 3u, 2047u}) {
            SCOPED_TRACE(testing::Message() << "target " << target << " prefix " << prefix);
            support::Rng rng(0, static_cast<unsigned>(target * 31 + prefix));
            const std::vector<Item> items = random_items(rng, target);
            const fx::graph::WordStream s = write_items(items, prefix);
            fx::graph::ExactBuffer buf(s);
            kxn::Deserializer r(buf.data(), buf.length(), nullptr);
            read_items(r, items, prefix);
        }
    }
}

TEST(WordStreamReadBack, U64StraddlingTheWindowLimit) {
    // A word, then 64-bit values at odd word positions: one of them has its low word as the last word
    // before the first window limit (limits are 256-aligned and the buffer 16-aligned, so even).
    for (std::size_t lead : {0u, 1u}) {
        fx::graph::WordStream s;
        s.fill(lead, 1);
        const std::size_t n = (100000 - 4 * lead) / 8;
        for (std::size_t i = 0; i < n; ++i)
            s.u64(0x0123456789ABCDEFull * (i + 1));
        fx::graph::ExactBuffer buf(s);
        RecordingReader r(buf.data(), buf.length(), nullptr);
        ASSERT_EQ(r.limit_offset() % 8, 0u);
        r.deserialize_skip_words(static_cast<unsigned>(lead));
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(r.deserialize_uint64(), 0x0123456789ABCDEFull * (i + 1));
        EXPECT_FALSE(r.limits.empty());
    }
}

TEST(WordStreamPrimitives, BufferAndStringLengths) {
    fx::graph::WordStream s;
    s.buf_withlen("", 0).word(0xA1);
    s.buf_withlen("abcde", 5).word(0xA2);
    const std::string max(4096, 'x');
    s.str(max).word(0xA3);
    fx::graph::ExactBuffer buf(s);
    RecordingReader r(buf.data(), buf.length(), nullptr);
    char out[8];
    EXPECT_EQ(r.deserialize_buf_withlen(8, out), 0u);
    EXPECT_EQ(r.offset() / 4, 1u);
    EXPECT_EQ(r.next_word(), 0xA1u);
    EXPECT_EQ(r.deserialize_buf_withlen(8, out), 5u);
    EXPECT_EQ(r.offset() / 4, 2u + 3u);
    EXPECT_EQ(std::string(out, 5), "abcde");
    EXPECT_EQ(r.next_word(), 0xA2u);
    const std::string_view v = r.deserialize_str();
    EXPECT_EQ(v, max);
    EXPECT_EQ(v.data()[4096], '\0');
    EXPECT_EQ(r.next_word(), 0xA3u);
}

struct FailCase {
    const char *name;
    fx::graph::WordStream stream;
    std::size_t exact_bytes; // the reader sees only this many bytes
    std::function<void(kxn::Deserializer &)> read;
    std::string what;
    bool length_error;
};

TEST(WordStreamPrimitives, FailuresCarryTheirTexts) {
    std::vector<FailCase> cases;
    auto add = [&](const char *name, fx::graph::WordStream s, std::size_t bytes,
                   std::function<void(kxn::Deserializer &)> f, std::string what, bool length_error) {
        cases.push_back({name, std::move(s), bytes, std::move(f), std::move(what), length_error});
    };
    const std::string big(4097, 'y');
    add(
        "word past end", fx::graph::WordStream().word(1), 4,
        [](auto &r) {
            r.next_word();
            r.next_word();
        },
        "deserialize underflow", true);
    add(
        "partial trailing word", fx::graph::WordStream().word(1).word(2), 7,
        [](auto &r) {
            r.next_word();
            r.next_word();
        },
        "deserialize underflow", true);
    add(
        "u64 cut", fx::graph::WordStream().word(1).word(2), 4, [](auto &r) { r.deserialize_uint64(); },
        "deserialize underflow", true);
    add(
        "x4 cut", fx::graph::WordStream().fill(3), 12, [](auto &r) { r.deserialize_uint32_x4(); },
        "deserialize underflow", true);
    add(
        "buffer longer than stream", fx::graph::WordStream().word(100).fill(3), 16,
        [](auto &r) {
            std::vector<char> b(200);
            r.deserialize_buf_withlen(200, b.data());
        },
        "deserialize underflow", true);
    add(
        "padding past end", fx::graph::WordStream().word(3).word(0x00636261), 7,
        [](auto &r) {
            char b[4];
            r.deserialize_buf_withlen(4, b);
        },
        "deserialize underflow", true);
    add(
        "skip past end", fx::graph::WordStream().fill(4), 16, [](auto &r) { r.deserialize_skip_words(5); },
        "deserialize underflow", true);
    add(
        "huge skip", fx::graph::WordStream().fill(4), 16, [](auto &r) { r.deserialize_skip_words(0xFFFFFFFFu); },
        "deserialize underflow", true);
    add(
        "array past end", fx::graph::WordStream().fill(4), 16,
        [](auto &r) {
            std::vector<unsigned> a(8);
            r.deserialize_uint32_arr_sizet(a.data(), 0x40000001u);
        },
        "deserialize underflow", true);
    add(
        "unpadded read leaves a partial word", fx::graph::WordStream().fill(2), 8,
        [](auto &r) {
            char b[8];
            r.deserialize_fread(b, 5, false);
            r.next_word();
        },
        "deserialize underflow", true);
    add(
        "string over 4096", fx::graph::WordStream().str(big), 4 + 4100, [](auto &r) { r.deserialize_str(); },
        "Deserializing too many bytes", false);
    add(
        "length above maximum", fx::graph::WordStream().word(9).fill(3), 16,
        [](auto &r) {
            char b[8];
            r.deserialize_buf_withlen(8, b);
        },
        "Deserializing too many bytes", false);

    for (FailCase &c : cases) {
        SCOPED_TRACE(c.name);
        fx::graph::ExactBuffer buf(c.stream, c.exact_bytes);
        kxn::Deserializer r(buf.data(), buf.length(), nullptr);
        LogCapture log;
        try {
            c.read(r);
            ADD_FAILURE() << "no exception";
        } catch (const std::length_error &e) {
            EXPECT_TRUE(c.length_error);
            EXPECT_EQ(e.what(), c.what);
            EXPECT_TRUE(log.contains(kUnderflowLine));
        } catch (const std::runtime_error &e) {
            EXPECT_FALSE(c.length_error);
            EXPECT_EQ(e.what(), c.what);
        }
    }
}

TEST(SegmentReader, ReadsItsSpanAndMayNotReadStrings) {
    fx::graph::WordStream s;
    for (std::uint32_t i = 0; i < 40000; ++i)
        s.word(i);
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer owner(buf.data(), buf.length(), nullptr);
    RecordingReader probe(buf.data(), buf.length(), nullptr);

    kxn::Deserz seg(&owner, buf.data(), buf.length(), nullptr);
    EXPECT_FALSE(seg.is_owner());
    EXPECT_TRUE(owner.is_owner());
    EXPECT_EQ(seg.window_limit, seg.stream_start); // the first read refills
    EXPECT_EQ(seg.next_word(), 0u);

    // A span in the middle: reads stop at its end.
    const kxn::deser_segment_span span{buf.data() + 4 * 30000, buf.data() + 4 * 30010};
    seg.setup_source_span(span);
    for (std::uint32_t i = 30000; i < 30010; ++i)
        ASSERT_EQ(seg.next_word(), i);
    EXPECT_THROW(seg.next_word(), std::length_error);

    // Strings belong to the owner.
    seg.setup_source_span(span);
    try {
        seg.deserialize_str();
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "bad deserialize_str");
    }
    EXPECT_EQ(seg.next_word(), 30000u); // nothing was consumed

    // Spans outside the stream are refused.
    const kxn::deser_segment_span outside{buf.data() + 4 * 39990, buf.data() + 4 * 40010};
    EXPECT_THROW(seg.setup_source_span(outside), std::length_error);
    const kxn::deser_segment_span reversed{span.end, span.start};
    EXPECT_THROW(seg.setup_source_span(reversed), std::length_error);

    // The owner continues after the span.
    owner.skip_to_after_span(span);
    EXPECT_EQ(owner.next_word(), 30010u);
    EXPECT_THROW(owner.skip_to_after_span(outside), std::length_error);
    EXPECT_EQ(deserz_next_word(owner), 30011u);
}

} // namespace
