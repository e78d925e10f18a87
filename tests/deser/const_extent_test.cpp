// Const-extent descriptors: parsing, extraction from the stream and from weight buffers, naming, and the
// "KS" record.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <stdexcept>

#include "deser/deser_test_util.h"
#include "kxn/const_extent.h"
#include "kxn/deserz.h"
#include "support/graph_writer.h"

namespace {

using deser_test::LogCapture;

fx::graph::ConstExtentSpec one_by_one() {
    fx::graph::ConstExtentSpec spec;
    spec.extents = {{6, 0x10, 10, 4}};
    spec.mempools = {{1, 1, 3, 1}};
    return spec;
}

std::string what_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "<no exception>";
}

TEST(ConstExtentDesc, NamedDescriptorLayout) {
    const std::vector<std::uint32_t> d = fx::graph::const_extent_descriptor(one_by_one());
    ASSERT_EQ(d.size(), 32u); // S = 2
    EXPECT_EQ(d[1], 1u << 24 | 2);
    EXPECT_EQ(d[31], kxn::CONST_EXTENT_NAME_MARKER);
    kxn::ConstExtentDesc desc(std::vector<std::uint32_t>(d.begin(), d.begin() + 12));
    ASSERT_TRUE(desc.valid());
    EXPECT_EQ(desc.length_bytes, 128u);
    EXPECT_EQ(desc.n_extents, 1u);
    EXPECT_EQ(desc.extents_start, 4u);
    EXPECT_EQ(desc.n_mempools, 1u);
    EXPECT_EQ(desc.mempools_start, 8u);
}

TEST(ConstExtentDesc, ParseFailuresAndTheirLines) {
    auto spec_with = [](std::function<void(fx::graph::ConstExtentSpec &)> f) {
        fx::graph::ConstExtentSpec s;
        s.extents = {{6, 0, 0, 1}, {6, 0, 1, 1}};
        s.mempools = {{1, 1, 0, 1}, {2, 1, 0, 1}, {3, 2, 0, 1}};
        f(s);
        return fx::graph::const_extent_descriptor(s);
    };
    const std::string bad_format = "const_extent_descriptor:40::ERROR:CEDesc bad format\n";
    const std::string bad_sizes = "const_extent_descriptor:55::ERROR:CEDesc bad sizes\n";
    struct Case {
        const char *name;
        std::vector<std::uint32_t> words;
        bool ok;
        std::string line;
    } cases[] = {
        {"ids 1, 1, 2", spec_with([](auto &) {}), true, ""},
        {"bad magic", spec_with([](auto &s) { s.magic = 0x71C43C9C; }), false, bad_format},
        {"three words", {kxn::CONST_EXTENT_DESC_MAGIC, 1u << 24 | 1, 0}, false, bad_format},
        {"E > M", spec_with([](auto &s) { s.n_extents = 4; }), false, bad_sizes},
        {"h = 0",
         [&] {
             auto w = spec_with([](auto &) {});
             w[1] &= 0xFFFFFF;
             return w;
         }(),
         false, bad_sizes},
        {"table beyond S", spec_with([](auto &s) {
             s.size64 = 1;
             s.name.reset();
         }),
         false, bad_sizes},
        {"ids 2, 1", spec_with([](auto &s) {
             s.mempools = {{1, 2, 0, 1}, {2, 1, 0, 1}, {3, 2, 0, 1}};
         }),
         false, "const_extent_descriptor:70::ERROR:CEDesc: bad mempool[2].extent_id = 1. Expected [2, 2]\n"},
        {"id 0", spec_with([](auto &s) { s.mempools[0].extent_id = 0; }), false,
         "const_extent_descriptor:70::ERROR:CEDesc: bad mempool[1].extent_id = 0. Expected [1, 2]\n"},
        {"id beyond E", spec_with([](auto &s) { s.mempools[2].extent_id = 3; }), false,
         "const_extent_descriptor:70::ERROR:CEDesc: bad mempool[3].extent_id = 3. Expected [1, 2]\n"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        kxn::ConstExtentDesc desc(c.words);
        EXPECT_EQ(desc.valid(), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(log.contains(c.line));
        }
    }
    // Fewer words than the header says the table has.
    std::vector<std::uint32_t> cut = spec_with([](auto &) {});
    cut.resize(4 * (1 + 2 + 3) - 1);
    LogCapture log;
    EXPECT_FALSE(kxn::ConstExtentDesc(cut).valid());
    EXPECT_TRUE(log.contains(bad_sizes));
}

TEST(ConstExtentDesc, ExtentAndMempoolInformation) {
    fx::graph::ConstExtentSpec spec;
    for (std::uint32_t code : {0u, 6u, 19u, 20u, 25u})
        spec.extents.push_back({code, code, 10 + code, 2});
    spec.mempools = {{7, 1, 3, 5}, {8, 5, 1, 1}, {9, 5, 0, 1}, {9, 5, 0, 1}, {9, 5, 0, 1}};
    kxn::ConstExtentDesc desc(fx::graph::const_extent_descriptor(spec));
    ASSERT_TRUE(desc.valid());
    const std::uint32_t want_align[] = {1, 64, 1u << 19, 1u << 20, 1u << 20};
    for (unsigned e = 1; e <= 5; ++e) {
        const kxn::ConstExtentInfo info = desc.extent_info(e);
        EXPECT_EQ(info.alignment, want_align[e - 1]) << e;
        EXPECT_EQ(info.flags, spec.extents[e - 1].align_code);
        EXPECT_EQ(info.offset, 64u * spec.extents[e - 1].offset64);
        EXPECT_EQ(info.length, 128u);
    }
    EXPECT_EQ(desc.extent_info(0).alignment, 0u);
    EXPECT_EQ(desc.extent_info(6).length, 0u);

    const kxn::ConstMempoolInfo m1 = desc.mempool_info(1, 1);
    EXPECT_EQ(m1.pool_id, 7u);
    EXPECT_EQ(m1.extent_id, 1u);
    EXPECT_EQ(m1.offset, 832u); // (3 + 10) * 64
    EXPECT_EQ(m1.length, 320u);
    EXPECT_EQ(desc.mempool_info(1, 2).offset, 192u);
    EXPECT_EQ(desc.mempool_info(1, 0).offset, 192u);
    EXPECT_EQ(desc.mempool_info(2, 1).offset, (1u + 35u) * 64);
    EXPECT_EQ(desc.mempool_info(3, 1).pool_id, 9u);
    EXPECT_EQ(desc.mempool_info(6, 1).pool_id, 0u);
}

TEST(ConstExtentTable, FromTheStreamAndFromBuffers) {
    const std::vector<std::uint32_t> d = fx::graph::const_extent_descriptor(one_by_one());
    const std::vector<std::uint32_t> table(d.begin(), d.begin() + 12);
    fx::graph::WordStream s;
    s.fill(5, 9).words(d);
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer r(buf.data(), buf.length(), nullptr);
    EXPECT_EQ(r.extract_const_extent_table(5u), table);
    EXPECT_TRUE(r.extract_const_extent_table(4u).empty());          // no magic
    EXPECT_TRUE(r.extract_const_extent_table(5u + 32 - 7).empty()); // fewer than 8 words left
    EXPECT_TRUE(r.extract_const_extent_table(0xFFFFFFFFu).empty());
    r.base_offset = 400; // the stream starts at byte 400 of the pickle
    EXPECT_EQ(r.extract_const_extent_table(105u), table);
    EXPECT_TRUE(r.extract_const_extent_table(99u).empty()); // before the base

    // The table must lie in the stream; the rest of the descriptor need not.
    fx::graph::ExactBuffer cut(s, 4 * (5 + 12));
    kxn::Deserializer rc(cut.data(), cut.length(), nullptr);
    EXPECT_EQ(rc.extract_const_extent_table(5u), table);
    fx::graph::ExactBuffer cut2(s, 4 * (5 + 11));
    kxn::Deserializer rc2(cut2.data(), cut2.length(), nullptr);
    EXPECT_TRUE(rc2.extract_const_extent_table(5u).empty());

    fx::graph::ExactBuffer weights(d.data(), d.size() * 4);
    EXPECT_EQ(r.extract_const_extent_table(weights.address(), weights.size()), table);
    EXPECT_EQ(r.extract_const_extent_table(weights.address(), 48), table);
    EXPECT_TRUE(r.extract_const_extent_table(weights.address(), 47).empty());
    EXPECT_TRUE(r.extract_const_extent_table(weights.address(), 31).empty());
    EXPECT_TRUE(r.extract_const_extent_table(0ull, 1000).empty());

    std::vector<std::uint32_t> bad = d;
    bad[2] = 2; // E > M
    fx::graph::ExactBuffer badbuf(bad.data(), bad.size() * 4);
    EXPECT_TRUE(r.extract_const_extent_table(badbuf.address(), badbuf.size()).empty());
    bad = d;
    bad[1] = 1u << 24 | 0; // S = 0
    fx::graph::ExactBuffer zero(bad.data(), bad.size() * 4);
    EXPECT_TRUE(r.extract_const_extent_table(zero.address(), zero.size()).empty());
}

TEST(ConstExtentData, BoundsOfStreamAndBufferCopies) {
    fx::graph::WordStream s;
    for (std::uint32_t i = 0; i < 1024; ++i)
        s.word(i * 0x01010101u);
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer r(buf.data(), buf.length(), nullptr);
    r.base_offset = 64;
    std::vector<char> out(4096, 0);
    EXPECT_TRUE(r.extract_const_extent_data(64 + 4000, 96, out.data(), nullptr)); // ends at the stream end
    EXPECT_EQ(std::memcmp(out.data(), buf.data() + 4000, 96), 0);
    EXPECT_TRUE(r.extract_const_extent_data(64, 4096, out.data(), nullptr)); // a long run
    EXPECT_EQ(std::memcmp(out.data(), buf.data(), 4096), 0);
    EXPECT_FALSE(r.extract_const_extent_data(64 + 4000, 97, out.data(), nullptr));
    EXPECT_FALSE(r.extract_const_extent_data(63, 4, out.data(), nullptr));
    EXPECT_FALSE(r.extract_const_extent_data(~0ull, 2, out.data(), nullptr));

    const std::uint64_t a = buf.address();
    EXPECT_TRUE(r.extract_const_extent_data(4000, 96, out.data(), a, 4096));
    EXPECT_EQ(std::memcmp(out.data(), buf.data() + 4000, 96), 0);
    EXPECT_TRUE(r.extract_const_extent_data(0, 2000, out.data(), a, 4096));
    EXPECT_EQ(std::memcmp(out.data(), buf.data(), 2000), 0);
    EXPECT_FALSE(r.extract_const_extent_data(4000, 97, out.data(), a, 4096));
    EXPECT_FALSE(r.extract_const_extent_data(4097, 0, out.data(), a, 4096));
    EXPECT_FALSE(r.extract_const_extent_data(~0ull - 1, 4, out.data(), a, 4096)); // would wrap
}

TEST(WeightBufferNames, NamesAndFailures) {
    const std::string name = fx::graph::extent_name("<w1");
    fx::graph::ConstExtentSpec spec = one_by_one();
    spec.name = name;
    const std::vector<std::uint32_t> named = fx::graph::const_extent_descriptor(spec);
    spec.name.reset();
    const std::vector<std::uint32_t> unnamed = fx::graph::const_extent_descriptor(spec);
    fx::graph::ExactBuffer b1(named.data(), named.size() * 4);
    fx::graph::ExactBuffer b2(unnamed.data(), unnamed.size() * 4);
    EXPECT_EQ(kxn::Deserializer::get_name(b1.address(), b1.size()), name);
    EXPECT_EQ(kxn::Deserializer::name_from_weight_data(b1.address(), b1.size() + 0), name);

    {
        LogCapture log(1);
        EXPECT_EQ(kxn::Deserializer::get_name(b2.address(), b2.size()), "<no-hash>");
        EXPECT_TRUE(log.contains("deserializer:641:WARNING:No hash present at the end of the descriptor (position "
                                 "64); using name <no-hash>\n"));
    }
    {
        LogCapture log(0);
        EXPECT_EQ(kxn::Deserializer::get_name(b2.address(), b2.size()), "<no-hash>");
        EXPECT_TRUE(log.lines().empty());
    }

    std::vector<std::uint32_t> zero_len = named;
    zero_len[1] = 1u << 24; // S = 0: no room for a name
    fx::graph::ExactBuffer b0(zero_len.data(), zero_len.size() * 4);
    std::vector<std::uint32_t> no_magic = named;
    no_magic[0] = 0;
    fx::graph::ExactBuffer bm(no_magic.data(), no_magic.size() * 4);
    EXPECT_EQ(kxn::Deserializer::get_name(b0.address(), b0.size()), "<no-hash>");

    struct Case {
        const char *name;
        std::uint64_t addr, len;
        std::string line;
    } cases[] = {
        {"null", 0, 64, "deserializer:614::ERROR:nullptr passed to locate_name_offset\n"},
        {"no magic", bm.address(), bm.size(),
         "deserializer:629::ERROR:buffer in locate_name_offset does not start with CONST_EXTENT_DESC_MAGIC; bad "
         "buffer.\n"},
        {"shorter than a word", b1.address(), 3,
         "deserializer:629::ERROR:buffer in locate_name_offset does not start with CONST_EXTENT_DESC_MAGIC; bad "
         "buffer.\n"},
        {"descriptor longer than buffer", b1.address(), 127,
         "deserializer:636::ERROR:invalid description length 128, longer than buffer size 127; no name extracted\n"},
        {"no length word", b1.address(), 6,
         "deserializer:636::ERROR:invalid description length 64, longer than buffer size 6; no name extracted\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(what_of([&] { kxn::Deserializer::get_name(c.addr, c.len); }), "can't read hash from buffer");
        EXPECT_TRUE(log.contains(c.line));
    }
}

TEST(WeightBufferNames, StoredByNameLaterReplacesEarlier) {
    fx::graph::ConstExtentSpec spec = one_by_one();
    spec.name = fx::graph::extent_name("<a");
    const std::vector<std::uint32_t> a = fx::graph::const_extent_descriptor(spec);
    spec.name.reset();
    const std::vector<std::uint32_t> none = fx::graph::const_extent_descriptor(spec);
    fx::graph::ExactBuffer ba(a.data(), a.size() * 4), bn1(none.data(), none.size() * 4),
        bn2(none.data(), none.size() * 4);
    fx::graph::WordStream s;
    s.word(0);
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer r(buf.data(), buf.length(), nullptr);
    LogCapture quiet(0);
    const unsigned long long addrs[] = {bn1.address(), ba.address(), bn2.address()};
    const unsigned long long lens[] = {bn1.size(), ba.size(), bn2.size()};
    r.store_named_weight_bufs(addrs, lens, 3);
    ASSERT_EQ(r.named_weight_bufs.size(), 2u);
    EXPECT_EQ(r.named_weight_bufs.at("<no-hash>").address, bn2.address());
    EXPECT_EQ(r.named_weight_bufs.at(fx::graph::extent_name("<a")).length, ba.size());

    const kestrel_nn_wide_iovec_t iov{bn1.address(), bn1.size()};
    r.store_named_weight_bufs(std::vector<const kestrel_nn_wide_iovec_t *>{&iov, nullptr});
    EXPECT_EQ(r.named_weight_bufs.at("<no-hash>").address, bn1.address());

    const auto h = kxn::Deserializer::load_header(ba.address());
    EXPECT_EQ(h.first, ba.data());
    EXPECT_FALSE(h.second);
}

// A stream holding one "KS" record (framing already consumed: the reader stands at the payload).
struct KsRig {
    fx::graph::WordStream s;
    std::unique_ptr<fx::graph::ExactBuffer> buf;
    std::unique_ptr<deser_test::RecordingReader> r;
    std::size_t payload_at;

    KsRig(const std::vector<std::uint32_t> &payload, std::size_t lead = 6, std::size_t cut = 0) {
        s.fill(lead, 0xAB).words(payload).word(0xE7D);
        buf = std::make_unique<fx::graph::ExactBuffer>(s, s.size_bytes() - cut);
        r = std::make_unique<deser_test::RecordingReader>(buf->data(), buf->length(), nullptr);
        r->deserialize_skip_words(static_cast<unsigned>(lead));
        payload_at = 4 * lead;
    }
};

TEST(ConstExtentRecord, ReadsANamedDescriptor) {
    fx::graph::ConstExtentSpec spec = one_by_one();
    spec.name = fx::graph::extent_name("<ks-one");
    const std::vector<std::uint32_t> d = fx::graph::const_extent_descriptor(spec);
    KsRig rig(d);
    ASSERT_EQ(rig.r->auxdata_read_const_extent_descriptor(static_cast<unsigned>(d.size())), 0);
    EXPECT_EQ(rig.r->next_word(), 0xE7Du);
    ASSERT_EQ(rig.r->named_const_extents.count(*spec.name), 1u);
    const kxn::ConstExtentDesc &desc = rig.r->named_const_extents.at(*spec.name);
    EXPECT_EQ(desc.name, *spec.name);
    EXPECT_EQ(desc.length_bytes, 128u);
    EXPECT_EQ(desc.words.size(), 12u);
    EXPECT_EQ(desc.mempool_info(1, 1).offset, 832u);

    // A second record of the same name replaces the first.
    spec.mempools[0].offset64 = 4;
    const std::vector<std::uint32_t> d2 = fx::graph::const_extent_descriptor(spec);
    KsRig rig2(d2);
    rig2.r->named_const_extents = rig.r->named_const_extents;
    ASSERT_EQ(rig2.r->auxdata_read_const_extent_descriptor(static_cast<unsigned>(d2.size())), 0);
    EXPECT_EQ(rig2.r->named_const_extents.size(), 1u);
    EXPECT_EQ(rig2.r->named_const_extents.at(*spec.name).mempool_info(1, 2).offset, 256u);
}

TEST(ConstExtentRecord, FailuresLeaveThePositionAtThePayload) {
    fx::graph::ConstExtentSpec spec = one_by_one();
    const std::vector<std::uint32_t> good = fx::graph::const_extent_descriptor(spec);
    auto line = [](int n, const char *tail, std::size_t posn) {
        return "deserializer:" + std::to_string(n) +
               "::ERROR:KS deserialization failed, check const_extent_descriptor format, " + tail +
               std::to_string(posn) + " \n\n";
    };
    std::vector<std::uint32_t> bad_magic = good, bad_pool = good, no_name = good;
    bad_magic[0] ^= 1;
    bad_pool[9] = 2; // mempool 1 names extent 2 of 1
    no_name.back() = 0;
    std::vector<std::uint32_t> longer = good; // the payload is not exactly the descriptor
    longer.resize(good.size() + 16);
    struct Case {
        const char *name;
        std::vector<std::uint32_t> payload;
        unsigned nwords;
        std::size_t cut;
        std::vector<std::string> lines;
    } cases[] = {
        {"bad magic", bad_magic, 32, 0, {line(861, "posn ", 24)}},
        {"bad mempool",
         bad_pool,
         32,
         0,
         {"const_extent_descriptor:70::ERROR:CEDesc: bad mempool[1].extent_id = 2. Expected [1, 1]\n",
          line(868, "posn ", 24)}},
        {"no name",
         no_name,
         32,
         0,
         {line(889, "no hash present, posn ", 24), line(874, "failed to extract name. Posn ", 24)}},
        {"payload longer than descriptor", longer, 48, 0, {line(868, "posn ", 24)}},
        {"payload shorter than descriptor", good, 16, 0, {line(868, "posn ", 24)}},
        {"payload past the stream end", good, 32, 8, {line(861, "posn ", 24)}},
        {"count far beyond the stream", good, 0x40000000u, 0, {line(861, "posn ", 24)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KsRig rig(c.payload, 6, c.cut);
        LogCapture log;
        EXPECT_EQ(rig.r->auxdata_read_const_extent_descriptor(c.nwords), -1);
        EXPECT_EQ(log.lines(), c.lines);
        EXPECT_EQ(rig.r->offset(), rig.payload_at);
        EXPECT_TRUE(rig.r->named_const_extents.empty());
    }
}

TEST(ConstExtentRecord, NameOfAPayload) {
    fx::graph::ConstExtentSpec spec = one_by_one();
    spec.name = fx::graph::extent_name("<nm");
    const std::vector<std::uint32_t> d = fx::graph::const_extent_descriptor(spec);
    KsRig rig(d);
    std::string name;
    EXPECT_EQ(rig.r->extract_const_extent_name(32, name), 0);
    EXPECT_EQ(name, *spec.name);
    EXPECT_EQ(rig.r->offset(), rig.payload_at);
    LogCapture log;
    EXPECT_EQ(rig.r->extract_const_extent_name(11, name), -1); // too short to hold a trailer
    EXPECT_EQ(rig.r->extract_const_extent_name(40, name), -1); // beyond the stream
}

} // namespace
