// Pickle headers and barrel lookup.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "deser/deser_test_util.h"
#include "kxn/deserz.h"
#include "kxn/pickle_header.h"
#include "support/graph_writer.h"

namespace {

// One header variant and the code decode_pickle_header must return for it. The negative codes tell
// which part stopped the decoder: -1 the magic or the header length H, -2 the identity record, -3
// the size record, -4 the version record or the word that must follow it.
struct DecodeCase {
    const char *name;
    fx::graph::PickleHeaderSpec spec;
    int result;
};

// Six distinct size values make a value read from the wrong slot show up. f runs last, so a case
// can override any default.
fx::graph::PickleHeaderSpec with(std::function<void(fx::graph::PickleHeaderSpec &)> f) {
    fx::graph::PickleHeaderSpec s;
    s.values[0] = 11;
    s.values[1] = 22;
    s.values[2] = 33;
    s.values[3] = 44;
    s.values[4] = 55;
    s.values[5] = 66;
    f(s);
    return s;
}

TEST(PickleHeader, DecodeResults) {
    const std::vector<DecodeCase> cases = {
        {"minimal", with([](auto &) {}), 0},
        {"barrel magic accepted", with([](auto &s) { s.magic = fx::graph::kBarrelMagic; }), 0},
        {"identity record", with([](auto &s) {
             s.identity = std::vector<std::uint32_t>{1, 2, 3};
         }),
         0},
        {"bad magic", with([](auto &s) { s.magic = 0x12345678; }), -1},
        {"H = 6", with([](auto &s) { s.header_words = 6; }), -1},
        {"identity length 0", with([](auto &s) {
             // Record lengths are in words and count the tag word itself, so 0 cannot be right,
             // and a walk that added it would never move on.
             s.identity = std::vector<std::uint32_t>{};
             s.identity_length = 0;
         }),
         -2},
        {"identity longer than header", with([](auto &s) {
             // 40 words is more than the header holds. The result is -2, not -3, so the identity
             // record is checked before the size record is looked for.
             s.identity = std::vector<std::uint32_t>{};
             s.identity_length = 40;
         }),
         -2},
        {"size record missing", with([](auto &s) { s.size_tag = 0x1234; }), -3},
        {"size record of 4", with([](auto &s) { s.size_length = 4; }), -3},
        {"size record reaches header end", with([](auto &s) { s.header_words = 2 + 7; }), -3},
        {"version tag wrong", with([](auto &s) { s.version_tag = 0x7257; }), -4},
        {"version record of 1", with([](auto &s) { s.version_length = 1; }), -4},
        {"no word after version", with([](auto &s) { s.filler = 0; }), -4},
    };
    // In "size record reaches header end", H = 2 + 7 covers the magic, the H word and a size
    // record of a tag and six values. Nothing is left for the version, and this counts against the
    // size record (-3), not the version (-4).
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        fx::graph::WordStream s;
        fx::graph::pickle_header(s, c.spec);
        // Known words behind the header, so that next_word below can prove where the decoder
        // stopped.
        s.fill(64, 0xB0D7B0D7);
        fx::graph::ExactBuffer buf(s);
        kxn::Deserializer r(buf.data(), buf.length(), nullptr);
        kxn::PickleHeaderInfo info;
        EXPECT_EQ(decode_pickle_header(r, info), c.result);
        // Only an accepted header has its output and the reader's position checked. After a
        // refusal this test expects nothing of either.
        if (c.result == 0) {
            EXPECT_EQ(info.content_type, 1u);
            EXPECT_EQ(info.values[0], 11u);
            EXPECT_EQ(info.values[5], 66u);
            EXPECT_STREQ(info.version, "nyra-writer 1.0");
            EXPECT_EQ(r.next_word(), 0xB0D7B0D7u); // left just after the header
        }
    }
}

TEST(PickleHeader, OptionalValuesAndLongRecords) {
    struct Case {
        // With the tag counted, a size record of 5 carries four values, so the fifth and sixth
        // must read as 0. One of 6 adds the fifth, and one of 9 carries two values beyond the
        // sixth, which must do no harm.
        std::uint32_t size_length, version_length;
        std::uint32_t v5, v6;
        // Characters expected in info.version: a record of 5 words carries 4 * 4 = 16, and one of
        // 20 carries 19 * 4 = 76, of which 64 are kept.
        std::size_t version_chars;
    } cases[] = {{5, 5, 0, 0, 16}, {6, 5, 55, 0, 16}, {9, 20, 55, 66, 64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size_length);
        fx::graph::PickleHeaderSpec spec = with([&](auto &s) {
            s.size_length = c.size_length;
            // Longer than both records can carry, so text fills the record to its last byte.
            // strlen is right only if the decoder ends the string itself.
            s.version = std::string(80, 'v');
            s.version_length = c.version_length;
            // Three more words inside the header after the version. The decoder must go on to the
            // end given by H, or next_word below would not return 0xE0D.
            s.filler = 3;
        });
        fx::graph::WordStream s;
        fx::graph::pickle_header(s, spec);
        s.word(0xE0D);
        fx::graph::ExactBuffer buf(s);
        kxn::Deserializer r(buf.data(), buf.length(), nullptr);
        kxn::PickleHeaderInfo info;
        ASSERT_EQ(decode_pickle_header(r, info), 0);
        EXPECT_EQ(info.values[4], c.v5);
        EXPECT_EQ(info.values[5], c.v6);
        EXPECT_EQ(std::strlen(info.version), c.version_chars);
        EXPECT_EQ(r.next_word(), 0xE0Du);

        // cdata starts at 1 so that the case without a fifth value proves that 0 is written, not
        // just left there.
        std::uint64_t stream = 0, cdata = 1;
        EXPECT_EQ(pickle_size_info(buf.data(), buf.size(), &stream, &cdata), 0);
        // The stream size is the first value counted in 4-byte words, 11 * 4 = 44. The fourth
        // value happens to be 44 too; the reordered header in PickleSizeInfo tells them apart.
        EXPECT_EQ(stream, 44u);
        // The fifth value counts units of 64 bytes: 55 * 64 = 3520.
        EXPECT_EQ(cdata, c.size_length >= 6 ? 55u * 64 : 0u);
    }
}

TEST(PickleHeader, TruncatedHeaderThrowsTheReadersError) {
    fx::graph::WordStream s;
    fx::graph::pickle_header(s, with([](auto &) {}));
    deser_test::LogCapture log;
    // Tries every cut at a word boundary, from an empty buffer to one word short of the header.
    // Running out of data is an exception and not a negative code, so a caller has both kinds of
    // failure to handle.
    for (std::size_t n = 0; n < s.size_bytes(); n += 4) {
        fx::graph::ExactBuffer buf(s, n);
        kxn::Deserializer r(buf.data(), buf.length(), nullptr);
        kxn::PickleHeaderInfo info;
        EXPECT_THROW(decode_pickle_header(r, info), std::length_error) << n;
    }
}

// pickle_size_info works on raw bytes and has its own codes: 0 for success, 2 for no usable size
// record, 3 for data that is not a pickle, 4 for a header that is cut short or has H below 7.
TEST(PickleSizeInfo, Results) {
    fx::graph::WordStream good;
    fx::graph::pickle_header(good, with([](auto &) {}));
    fx::graph::WordStream reordered; // version before size: this walk takes any order
    // The version record of 2 words is its tag and 0x61. The size record of 6 is its tag and five
    // values, giving a stream of 5 * 4 = 20 bytes and constant data of 2 * 64 = 128.
    reordered.word(fx::graph::kPickleMagic)
        .word(1 << 16 | 12)
        .word(fx::graph::tag_word(0x7256, 2))
        .word(0x61)
        .word(fx::graph::tag_word(0x7A53, 6))
        .words({5, 0, 0, 0, 2})
        .word(0);
    fx::graph::WordStream no_size;
    fx::graph::pickle_header(no_size, with([](auto &s) { s.size_tag = 0x1111; }));
    fx::graph::WordStream short_size;
    fx::graph::pickle_header(short_size, with([](auto &s) { s.size_length = 4; }));
    fx::graph::WordStream short_h;
    fx::graph::pickle_header(short_h, with([](auto &s) { s.header_words = 6; }));
    // decode_pickle_header takes this magic, but pickle_size_info must refuse it with 3.
    fx::graph::WordStream other_magic;
    fx::graph::pickle_header(other_magic, with([](auto &s) { s.magic = fx::graph::kBarrelMagic; }));

    struct Case {
        const char *name;
        const fx::graph::WordStream *s;
        // 3 bytes cannot hold the magic, which gives 3. 31 bytes hold it but not enough header,
        // which gives 4.
        std::size_t bytes;
        int result;
        std::uint64_t stream, cdata;
    } cases[] = {
        {"good", &good, good.size_bytes(), 0, 44, 55 * 64},
        {"any order", &reordered, reordered.size_bytes(), 0, 20, 128},
        {"3 bytes", &good, 3, 3, 0, 0},
        {"barrel magic", &other_magic, other_magic.size_bytes(), 3, 0, 0},
        {"31 bytes", &good, 31, 4, 0, 0},
        {"H below 7", &short_h, short_h.size_bytes(), 4, 0, 0},
        {"no size record", &no_size, no_size.size_bytes(), 2, 0, 0},
        {"size record of 4", &short_size, short_size.size_bytes(), 2, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fx::graph::ExactBuffer buf(*c.s, c.bytes);
        std::uint64_t stream = 0, cdata = 0;
        EXPECT_EQ(pickle_size_info(buf.data(), buf.size(), &stream, &cdata), c.result);
        EXPECT_EQ(stream, c.stream);
        EXPECT_EQ(cdata, c.cdata);
    }
    // A null buffer gives 3 whatever length is claimed, and the null outputs do not matter on that
    // path.
    EXPECT_EQ(pickle_size_info(nullptr, 100, nullptr, nullptr), 3);
}

// A pickle blob whose header says how long its stream is.
std::vector<std::uint32_t> pickle_blob(std::size_t body_words, std::size_t const_words) {
    fx::graph::WordStream body;
    for (std::size_t i = 0; i < body_words; ++i)
        body.word(static_cast<std::uint32_t>(i));
    // Both counts are in 4-byte words, so a const_words of 64 means 256 bytes of constant data.
    return fx::graph::pickle(body, std::vector<std::uint32_t>(const_words, 0xC0C0C0C0)).data();
}

TEST(BarrelLookup, FindsBlobsById) {
    fx::graph::BarrelSpec spec;
    spec.blobs = {{0x10001, std::vector<std::uint32_t>(12, 0xAAAA), {}},
                  {0x20001, std::vector<std::uint32_t>(8, 0xBBBB), {}},
                  {0xFFFFF0, std::vector<std::uint32_t>(4, 0xCCCC), {}}};
    const fx::graph::WordStream s = fx::graph::barrel(spec);
    fx::graph::ExactBuffer buf(s);
    // The header is 2 words, the table's 3 fixed words and 2 words per blob: 44 bytes here, so the
    // first blob is at unit 3, byte 48. The word count is odd for any number of blobs, never a
    // multiple of 16 bytes, so adding 1 always rounds up correctly.
    const std::uint32_t first = (2 + 3 + 6) * 4 / 16 + 1; // header of 11 words rounded up to 16 bytes

    const void *blob = nullptr;
    const std::uint32_t *entry = nullptr;
    EXPECT_EQ(barrel_find_content_record(buf.data(), buf.size(), 0x20001, &blob, &entry), 32u);
    // Blobs lie one after another: the first takes 48 bytes, or 3 units, so the second starts at
    // unit 6, byte 96.
    EXPECT_EQ(static_cast<const char *>(blob), buf.data() + 16 * (first + 3));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry[0], 0x20001u);
    EXPECT_EQ(*static_cast<const std::uint32_t *>(blob), 0xBBBBu);
    EXPECT_EQ(barrel_find_content_record(buf.data(), buf.size(), 0x10001, &blob), 48u);
    EXPECT_EQ(static_cast<const char *>(blob), buf.data() + 16 * first);
    EXPECT_EQ(barrel_find_content_record(buf.data(), buf.size(), 0xFFFFF0, &blob), 16u);
    EXPECT_EQ(barrel_content_mode(buf.data(), buf.size()), 0u);

    // The last id equals a stored one except for a bit above the low 24. It must not match by
    // having its top byte dropped.
    for (std::uint32_t id : {0u, 0x30001u, 0xFFFFFFu, 0x1000000u | 0x10001u}) {
        // Both outputs start non-null, so the checks below prove that a failed lookup clears them.
        blob = buf.data();
        entry = reinterpret_cast<const std::uint32_t *>(buf.data());
        EXPECT_EQ(barrel_find_content_record(buf.data(), buf.size(), id, &blob, &entry), 0u) << id;
        EXPECT_EQ(blob, nullptr);
        EXPECT_EQ(entry, nullptr);
    }
}

TEST(BarrelLookup, RefusesBrokenTablesAndBlobsPastTheBuffer) {
    // Builds a barrel of two 32-byte blobs after f has changed the spec, so each case breaks one
    // thing.
    auto one_blob = [](std::function<void(fx::graph::BarrelSpec &)> f) {
        fx::graph::BarrelSpec spec;
        spec.blobs = {{0x10001, std::vector<std::uint32_t>(8, 0xAAAA), {}},
                      {0x20001, std::vector<std::uint32_t>(8, 0xBBBB), {}}};
        f(spec);
        return fx::graph::barrel(spec);
    };
    // Offsets are sums of 16-byte units and need more than 32 bits. A first size of 0xFFFFFFFF
    // added to unit 3 would wrap to unit 2, inside the buffer, and a first offset of 0xF0000000
    // units times 16 would wrap to byte 0. Both must give 0.
    struct Case {
        const char *name;
        fx::graph::WordStream s;
        std::int64_t cut; // bytes removed from the end
        std::uint32_t id;
        std::uint64_t result;
    } cases[] = {
        {"whole", one_blob([](auto &) {}), 0, 0x20001, 32},
        {"last blob ends at the buffer end", one_blob([](auto &) {}), 0, 0x20001, 32},
        {"last blob cut by 4 bytes", one_blob([](auto &) {}), 4, 0x20001, 0},
        {"size that would wrap 32 bits", one_blob([](auto &s) { s.blobs[0].size16 = 0xFFFFFFFFu; }), 0, 0x20001, 0},
        {"huge first offset", one_blob([](auto &s) { s.first_offset16 = 0xF0000000u; }), 0, 0x10001, 0},
        {"all-zero entry ends the table", one_blob([](auto &s) {
             // An entry with id and size both zero ends the table, so the blob listed behind it is
             // not found although its data is present.
             s.blobs[0].id = 0;
             s.blobs[0].size16 = 0;
         }),
         0, 0x20001, 0},
        {"table payload under 16 bytes", one_blob([](auto &s) { s.toc_length = 4; }), 0, 0x10001, 0},
        {"table past the header end", one_blob([](auto &s) { s.header_words = 6; }), 0, 0x10001, 0},
        {"table after a zero-length record", one_blob([](auto &s) { s.records_before_toc = {0x12340000}; }), 0, 0x10001,
         0},
        {"table after another record", one_blob([](auto &s) {
             // This record is 2 words long, its tag and the 7, so the walk can step over it to the
             // table. The zero length in the case above gives no way forward.
             s.records_before_toc = {0x12340002, 7};
         }),
         0, 0x10001, 32},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        fx::graph::ExactBuffer buf(c.s, c.s.size_bytes() - c.cut);
        const void *blob = nullptr;
        EXPECT_EQ(barrel_find_content_record(buf.data(), buf.size(), c.id, &blob), c.result);
        EXPECT_EQ(blob != nullptr, c.result != 0);
    }
    fx::graph::ExactBuffer tiny(one_blob([](auto &) {}), 31);
    const void *blob = nullptr;
    EXPECT_EQ(barrel_find_content_record(tiny.data(), tiny.size(), 0x10001, &blob), 0u);
}

TEST(BarrelLookup, ContentModeOneAcceptsAPickleWhoseStreamIsThere) {
    const std::vector<std::uint32_t> p1 = pickle_blob(20, 64); // stream, then 256 bytes of constant data
    fx::graph::BarrelSpec spec;
    spec.mode = 1;
    spec.blobs = {{0x10001, p1, {}}};
    const fx::graph::WordStream s = fx::graph::barrel(spec);
    std::uint64_t stream_bytes = 0, const_bytes = 0;
    ASSERT_EQ(pickle_size_info(p1.data(), p1.size() * 4, &stream_bytes, &const_bytes), 0);
    // Rounds the blob up to whole 16-byte units, as the barrel's table counts sizes that way.
    const std::size_t padded = (p1.size() * 4 + 15) / 16 * 16;
    // The only blob ends the barrel, so its start is found by counting back from the end.
    const std::size_t blob_at = s.size_bytes() - padded;

    struct Case {
        const char *name;
        // In mode 1 a cut blob is accepted if its whole stream is there, and the result shrinks to
        // the stream size. One word less gives 0.
        std::size_t bytes;
        std::uint64_t result;
    } cases[] = {
        {"whole", s.size_bytes(), padded},
        {"constant data missing", blob_at + stream_bytes, stream_bytes},
        {"stream cut by one word", blob_at + stream_bytes - 4, 0},
        {"header cut", blob_at + 16, 0},
        {"blob start is the buffer end", blob_at, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fx::graph::ExactBuffer buf(s, c.bytes);
        const void *blob = nullptr;
        EXPECT_EQ(barrel_find_content_record(buf.data(), buf.size(), 0x10001, &blob), c.result);
        if (c.result != 0) {
            EXPECT_EQ(static_cast<const char *>(blob), buf.data() + blob_at);
        }
        // Every cut falls at or after the blob's start, so the table is intact and the mode can be
        // read even when the lookup fails.
        EXPECT_EQ(barrel_content_mode(buf.data(), buf.size()), 1u);
    }

    // The same cut barrel in mode 0 is refused.
    spec.mode = 0;
    const fx::graph::WordStream s0 = fx::graph::barrel(spec);
    fx::graph::ExactBuffer cut0(s0, blob_at + stream_bytes);
    const void *blob = nullptr;
    EXPECT_EQ(barrel_find_content_record(cut0.data(), cut0.size(), 0x10001, &blob), 0u);
}

TEST(BarrelLookup, ContentModeNeedsATable) {
    fx::graph::BarrelSpec spec;
    spec.blobs = {{0x10001, std::vector<std::uint32_t>(4, 1), {}}};
    fx::graph::WordStream no_toc = fx::graph::barrel(spec);
    // Word 2 is the table's tag. The new tag keeps the length 5 of a one-entry table (3 + 2
    // words), so the walk passes the record and finds no table.
    no_toc[2] = fx::graph::tag_word(0x1111, 5);
    fx::graph::WordStream ok = fx::graph::barrel(spec);
    fx::graph::WordStream pickle_magic = ok;
    pickle_magic[0] = fx::graph::kPickleMagic;
    for (auto [s, bytes] : {std::pair{&no_toc, no_toc.size_bytes()},
                            std::pair{&pickle_magic, pickle_magic.size_bytes()}, std::pair{&ok, std::size_t(11)}}) {
        fx::graph::ExactBuffer buf(*s, bytes);
        try {
            // Unlike barrel_find_content_record, which returns 0, this call throws when it finds
            // no table, as 0 is a valid mode.
            barrel_content_mode(buf.data(), buf.size());
            ADD_FAILURE();
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Unable to get content record from barrel.");
        }
    }
}

} // namespace
