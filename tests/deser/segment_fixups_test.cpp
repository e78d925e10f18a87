// Resolving a segment's fixups: chains written by the fixture writer in every encoding are replaced by the
// objects of the owner's tables; malformed chains and references to objects that are not there are
// refused with the state kept. Chains the segment reader makes resolve the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kxn/deserz.h"
#include "support/graph_writer.h"
#include "support/log_capture.h"
#include "support/segment_writer.h"

namespace {

using fx::fixup::Kind;
using fx::fixup::Ref;

// An owner with tables of distinct fake objects: tensors and shared objects 1..n, block tables 0..n-1,
// each table `table_len` entries long behind its count word.
struct Tables {
    explicit Tables(std::size_t n, std::size_t table_len = 4)
        : stream(fx::graph::WordStream().word(0)), owner(stream.data(), stream.length(), nullptr), objects(n),
          table_storage(n) {
        owner.tensors.resize(n);
        owner.shared_objects.resize(n);
        // The links stay null until table() makes a block table, and a null link is how an object
        // that is not restored looks.
        owner.blocktable_links.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            owner.tensors[i] = reinterpret_cast<const Tensor *>(&objects[i]);
            owner.shared_objects[i] = &objects[i];
        }
        len = table_len;
    }
    // Block table idx, made on first use.
    void **table(std::uint32_t idx) {
        std::vector<void *> &t = table_storage[idx];
        if (t.empty()) {
            t.assign(len + 1, nullptr);
            // The entry count sits just before the first entry, and the link points behind it.
            // With len 4 the storage is five words and valid offsets are 0 to 3.
            t[0] = reinterpret_cast<void *>(static_cast<std::uintptr_t>(len));
            owner.blocktable_links[idx] = t.data() + 1;
        }
        return t.data() + 1;
    }
    // The object a resolved slot must hold. Tensor and shared object indexes start at 1 and need
    // the - 1; block table indexes start at 0.
    const void *expected(const Ref &r) {
        switch (r.kind) {
        case Kind::tensor:
            return owner.tensors[r.index - 1];
        case Kind::shared:
            return owner.shared_objects[r.index - 1];
        case Kind::blocktable:
            return table(r.index) + r.offset;
        }
        return nullptr;
    }

    // Must be declared before owner, which is built from its data: members are initialised in the
    // order of declaration.
    fx::graph::ExactBuffer stream;
    kxn::Deserializer owner;
    // owner's tables hold pointers into this vector, so it must not be resized after construction.
    std::vector<std::uint64_t> objects;
    std::vector<std::vector<void *>> table_storage;
    std::size_t len = 4;
};

// The slots and fixup state a segment reader would have left for refs.
struct Rig {
    // Encodes refs into slot words and a supplemental table. st points into slots and at sup, so a
    // Rig must not be copied or moved once built.
    Rig(Tables &t, const std::vector<Ref> &r, const fx::fixup::Bases &b, std::size_t buffered_tail = 0)
        : refs(r), chain(fx::fixup::encode(r, b)) {
        std::size_t n = 0;
        for (const Ref &x : refs) {
            n = std::max(n, x.slot + 1);
            // A block table has to exist before resolving, as its link is null until then.
            if (x.kind == Kind::blocktable) t.table(x.index);
        }
        slots.assign(n, 0);
        // Slot words have 32 bits and are sign-extended to pointer size, so 0xFFFFFFFE is stored
        // as 0xFFFFFFFFFFFFFFFE.
        for (std::size_t i = 0; i < refs.size(); ++i)
            slots[refs[i].slot] =
                static_cast<std::uintptr_t>(static_cast<std::intptr_t>(static_cast<std::int32_t>(chain.slot_words[i])));
        // The table as the reader keeps it: the oldest words moved to the vector, the newest still buffered.
        const std::size_t tail = std::min(buffered_tail, chain.table.size());
        // With 5 table words and a buffered_tail of 2, the oldest 3 go to the vector and the
        // newest 2 to the buffer. buffered_tail must not exceed kBufferWords, or the loop below
        // would write past the buffer.
        const std::size_t moved = chain.table.size() - tail;
        sup.words.assign(chain.table.begin(), chain.table.begin() + static_cast<long>(moved));
        sup.flushed = static_cast<unsigned>(moved);
        for (std::size_t i = moved; i < chain.table.size(); ++i)
            sup.buffer[sup.buffered++] = chain.table[i];
        st.segment = 1;
        st.tensor_base = b.tensor;
        st.blocktable_base = b.blocktable;
        st.shared_obj_base = b.shared;
        // The chain is entered at the newest fixup and followed back to the oldest, so the head is
        // the slot of the last ref.
        st.last_fixup = refs.empty() ? nullptr : &slots[refs.back().slot];
        st.table = &sup;
    }
    // i counts refs, not slots: for a ref with slot 5000 this reads slots[5000].
    const void *slot(std::size_t i) const { return reinterpret_cast<const void *>(slots[refs[i].slot]); }

    std::vector<Ref> refs;
    fx::fixup::Chain chain;
    std::vector<std::uintptr_t> slots;
    kxn::runlist_fixup_state sup;
    kxn::SegmentFixupState st;
};

TEST(SegmentFixups, EveryEncodingResolves) {
    struct Case {
        const char *name;
        std::vector<Ref> refs;
        // The bases, in the order tensor, block table, shared object. References are encoded as
        // distances back from them: with a shared base of 5000, index 904 is 4096 back and still
        // short, and 903 is 4097 back and needs the long form.
        fx::fixup::Bases bases;
        // How many of the newest table words stay in the reader's buffer; 0 puts the whole table
        // in the vector, so the two sources are read separately and, in the last case, together.
        std::size_t buffered_tail = 0;
        // Large enough for the case's highest offset: 70001 entries make offset 70000 the last
        // valid one.
        std::size_t table_len = 4;
    } cases[] = {
        {"tensors linked through their words",
         {{0, Kind::tensor, 9}, {1, Kind::tensor, 3}, {2, Kind::tensor, 1}},
         {10, 0, 1}},
        {"a link of 5000 words goes to the table", {{0, Kind::tensor, 1}, {2500, Kind::tensor, 2}}, {3, 0, 1}},
        {"a tensor too far back for the word",
         {{0, Kind::tensor, 2}, {1, Kind::tensor, 600000 - 524287}},
         {600000, 0, 1}},
        {"shared objects, short up to 4096 back, then long",
         {{0, Kind::shared, 4999}, {3, Kind::shared, 904}, {4, Kind::shared, 903}, {6, Kind::shared, 1}},
         {1, 0, 5000}},
        {"block tables: offset 252 short, 253 and large indexes long",
         {{0, Kind::blocktable, 5, 252},
          {1, Kind::blocktable, 6, 253},
          {2, Kind::blocktable, 8, 0},
          {3, Kind::blocktable, 2, 3000}},
         {1, 10, 1},
         0,
         70001},
        {"block table indexes beyond 16 bits",
         {{0, Kind::blocktable, 70000, 1}, {1, Kind::blocktable, 1, 70000}},
         {1, 80000, 1},
         0,
         70001},
        {"mixed kinds, table partly buffered",
         {{0, Kind::shared, 1},
          {1, Kind::tensor, 2},
          {5000, Kind::blocktable, 0, 300},
          {5001, Kind::shared, 7000},
          {9000, Kind::tensor, 1}},
         {3, 1, 7001},
         2,
         301},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t n = 0;
        // One more than the highest index serves both numberings: a block table 5 needs six slots,
        // a tensor 5 only five.
        for (const Ref &r : c.refs)
            n = std::max(n, r.index + 1);
        Tables t(n, c.table_len);
        Rig rig(t, c.refs, c.bases, c.buffered_tail);
        ASSERT_TRUE(t.owner.apply_segment_fixups(rig.st));
        for (std::size_t i = 0; i < c.refs.size(); ++i)
            EXPECT_EQ(rig.slot(i), t.expected(c.refs[i])) << "ref " << i;
        // The state is emptied for the next use, its storage kept.
        EXPECT_EQ(rig.st.last_fixup, nullptr);
        EXPECT_TRUE(rig.sup.words.empty());
        EXPECT_EQ(rig.sup.buffered, 0u);
        EXPECT_EQ(rig.sup.flushed, 0u);
    }
}

// Without refs the chain has no head, and that counts as done. An empty table is an error only
// when there is a head, as in the first case below.
TEST(SegmentFixups, NothingToDoIsSuccess) {
    Tables t(2);
    Rig rig(t, {}, {2, 0, 1});
    EXPECT_TRUE(t.owner.apply_segment_fixups(rig.st));
}

TEST(SegmentFixups, RefusalsKeepTheState) {
    struct Case {
        const char *name;
        std::vector<Ref> refs;
        fx::fixup::Bases bases;
        // Damages the table or the owner after encoding, so each case starts from a well-formed
        // chain.
        std::function<void(Tables &, Rig &)> breaks;
        const char *message;
    } cases[] = {
        {"empty table",
         {{0, Kind::tensor, 1}},
         {2, 0, 1},
         [](Tables &, Rig &r) { r.sup.buffered = 0; },
         "deser_concurrent_inlines:343::ERROR:empty supplemental fixup table\n"},
        {"a link entry missing",
         {{0, Kind::tensor, 1}, {3000, Kind::tensor, 1}},
         {2, 0, 1},
         [](Tables &, Rig &r) {
             // The chain end is gone: the oldest fixup finds nothing left.
             r.sup.buffer[0] = r.sup.buffer[1];
             // The second ref is 3000 slots, or 6000 words, after the first, so its link has a
             // table entry of its own, and that is the only word left.
             r.sup.buffered = 1;
         },
         "deser_concurrent_inlines:353::ERROR:supplemental table underflow\n"},
        {"a control word without its operand",
         {{0, Kind::tensor, 1}},
         {600000, 0, 1},
         [](Tables &, Rig &r) {
             // The table is read from its newest end, so an operand lies below its control word. A
             // control word alone leaves nothing to take.
             r.sup.buffer[0] = 0x80000000u;
             r.sup.buffered = 1;
         },
         "deser_concurrent_inlines:397::ERROR:supplemental table underflow\n"},
        {"kind 7 without its offset",
         {{0, Kind::blocktable, 70000, 1}},
         {1, 80000, 1},
         [](Tables &, Rig &r) {
             // Drops the oldest of the three words, the offset. It is read last, so the table runs
             // out only when the offset is wanted.
             r.sup.buffer[0] = r.sup.buffer[1];
             r.sup.buffer[1] = r.sup.buffer[2];
             r.sup.buffered = 2;
         },
         "deser_concurrent_inlines:421::ERROR:supplemental table underflow\n"},
        {"a tensor not restored",
         {{0, Kind::tensor, 2}},
         {3, 0, 1},
         [](Tables &t, Rig &) { t.owner.tensors[1] = nullptr; },
         "deser_concurrent_inlines:366::ERROR:can't fixup tensor index 2"},
        {"a tensor index past the table (long form)",
         {{0, Kind::tensor, 1}},
         {600000, 0, 1},
         [](Tables &, Rig &r) { r.sup.buffer[0] = 5; },
         "deser_concurrent_inlines:404::ERROR:can't fixup tensor index 5"},
        {"a tensor not restored (long form)",
         {{0, Kind::tensor, 1}},
         {600000, 0, 1},
         [](Tables &t, Rig &) { t.owner.tensors[0] = nullptr; },
         "deser_concurrent_inlines:404::ERROR:can't fixup tensor index 1"},
        {"a shared object not restored",
         {{0, Kind::shared, 3}},
         {1, 0, 4},
         [](Tables &t, Rig &) { t.owner.shared_objects[2] = nullptr; },
         "deser_concurrent_inlines:374::ERROR:can't fixup sharedobj index 3"},
        {"a shared object not restored (long form)",
         {{0, Kind::shared, 1}},
         {1, 0, 5000},
         [](Tables &t, Rig &) { t.owner.shared_objects[0] = nullptr; },
         "deser_concurrent_inlines:411::ERROR:can't fixup sharedobj index 1"},
        {"a block table not restored",
         {{0, Kind::blocktable, 2, 1}},
         {1, 3, 1},
         [](Tables &t, Rig &) { t.owner.blocktable_links[2] = nullptr; },
         "deser_concurrent_inlines:384::ERROR:can't fixup blocktable index index 2"},
        {"an offset past the block table",
         {{0, Kind::blocktable, 2, 4}},
         {1, 3, 1},
         [](Tables &, Rig &) {},
         "deser_concurrent_inlines:384::ERROR:can't fixup blocktable index index 2"},
        {"an offset past the block table (long form)",
         {{0, Kind::blocktable, 2, 400}},
         {1, 3, 1},
         [](Tables &, Rig &) {},
         "deser_concurrent_inlines:429::ERROR:can't fixup blocktable index index 2"},
    };
    // The short and long forms report from different places, so both are tried. For block tables,
    // offset 4 is just past a table of 4 and is short, while 400 is above 252 and takes the long
    // form.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t n = 0;
        for (const Ref &r : c.refs)
            n = std::max(n, r.index + 1);
        Tables t(n);
        // The whole table in the buffer, where the cases break it.
        Rig rig(t, c.refs, c.bases, kxn::runlist_fixup_state::kBufferWords);
        // Must run after Rig is built, as Rig creates the block tables whose links a case may
        // clear.
        c.breaks(t, rig);
        const void *head = rig.st.last_fixup;
        // Taken after the damage, which itself changes the count; what must stay the same is the
        // state that the call was given.
        const unsigned buffered = rig.sup.buffered;
        support::LogCapture log(1);
        EXPECT_FALSE(t.owner.apply_segment_fixups(rig.st));
        // A substring search, as some expected texts stop before the end of the logged line.
        EXPECT_NE(log.all().find(c.message), std::string::npos) << log.all();
        EXPECT_EQ(rig.st.last_fixup, head);
        EXPECT_EQ(rig.sup.buffered, buffered);
    }
}

// A segment reader's own fixups for references to tensors and shared objects of earlier segments: the
// words and table it leaves are those of the format, and they resolve to the objects.
TEST(SegmentFixups, ReaderMadeChainsMatchTheFormatAndResolve) {
    fx::graph::WordStream s;
    // Tensor references 1, 2 (linked), then shared references 3 and 1.
    s.words({1, 2}).shared_ref(3).shared_ref(1);
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer owner(buf.data(), buf.length(), nullptr);
    // Null entries stand for objects of segments not read yet. That is what makes the segment
    // reader leave fixups instead of pointers.
    owner.tensors.assign(4, nullptr);
    owner.shared_objects.assign(4, nullptr);
    owner.shared_object_kinds.assign(4, nullptr);
    kxn::Deserz seg(&owner, buf.data(), buf.length(), nullptr);
    kxn::runlist_fixup_state sup;
    kxn::SegmentFixupState st;
    st.segment = 2;
    // Tensors 1 and 2 lie below base 3 and shared objects 1 to 3 below base 4, so all the
    // references point to earlier segments.
    st.tensor_base = 3;
    st.shared_obj_base = 4;
    st.table = &sup;
    // seg works on the fixup state from here until store_fixup_state hands it back, so st and sup
    // are to be read only after that.
    seg.load_fixup_state(st);

    // Slots 0-1 tensors, slot 5000 (a long link) and 5001 shared objects.
    std::vector<const void *> slots(5002, nullptr);
    seg.deserialize_tensor_refs(owner.tensors, reinterpret_cast<Tensor const **>(slots.data()), 2);
    // The reader gets the slot's address to measure the link from the previous fixup, and returns
    // the word that the caller must store there. From slot 1 to slot 5000 that is 4999 slots, or
    // 9998 words.
    slots[5000] = seg.deserialize_shared_obj_func(&slots[5000]).first;
    slots[5001] = seg.deserialize_shared_obj_func(&slots[5001]).first;
    seg.store_fixup_state(st);

    const std::vector<Ref> refs = {
        {0, Kind::tensor, 1}, {1, Kind::tensor, 2}, {5000, Kind::shared, 3}, {5001, Kind::shared, 1}};
    const fx::fixup::Chain want = fx::fixup::encode(refs, {3, 0, 4});
    for (std::size_t i = 0; i < refs.size(); ++i)
        EXPECT_EQ(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(slots[refs[i].slot])), want.slot_words[i])
            << "ref " << i;
    EXPECT_EQ(std::vector<std::uint32_t>(sup.buffer, sup.buffer + sup.buffered), want.table);
    EXPECT_EQ(st.last_fixup, &slots[5001]);

    // The earlier segments are restored now.
    std::uint64_t objs[4] = {};
    // Indexes 1 to 3 are the only ones used, so the fourth entry can stay null.
    for (int i = 0; i < 3; ++i) {
        owner.tensors[i] = reinterpret_cast<const Tensor *>(&objs[i]);
        owner.shared_objects[i] = &objs[i];
    }
    ASSERT_TRUE(owner.apply_segment_fixups(st));
    EXPECT_EQ(slots[0], &objs[0]);
    EXPECT_EQ(slots[1], &objs[1]);
    EXPECT_EQ(slots[5000], &objs[2]);
    EXPECT_EQ(slots[5001], &objs[0]);
}

TEST(SegmentFixups, AHundredNearFixupsKeepOnlyTheChainEnd) {
    fx::graph::WordStream s;
    for (int i = 0; i < 100; ++i)
        s.word(1 + i % 5);
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer owner(buf.data(), buf.length(), nullptr);
    owner.tensors.assign(8, nullptr);
    kxn::Deserz seg(&owner, buf.data(), buf.length(), nullptr);
    kxn::runlist_fixup_state sup;
    kxn::SegmentFixupState st;
    st.segment = 1;
    // Every index, 1 to 5, is below this base and so belongs to an earlier segment.
    st.tensor_base = 6;
    st.table = &sup;
    seg.load_fixup_state(st);
    std::vector<const Tensor *> slots(100, nullptr);
    seg.deserialize_tensor_refs(owner.tensors, slots.data(), 100);
    seg.store_fixup_state(st);
    // Neighbouring slots are 2 words apart, so each link fits in its slot word and only the entry
    // for the chain end reaches the table.
    EXPECT_EQ(sup.buffered, 1u);
    EXPECT_TRUE(sup.words.empty());

    std::uint64_t objs[5] = {};
    for (int i = 0; i < 5; ++i)
        owner.tensors[i] = reinterpret_cast<const Tensor *>(&objs[i]);
    ASSERT_TRUE(owner.apply_segment_fixups(st));
    // Slot i refers to tensor 1 + i % 5, held at i % 5 of the owner's table: slot 7 has index 3
    // and must get objs[2].
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(slots[i], reinterpret_cast<const Tensor *>(&objs[i % 5])) << i;
}

// --- the segment table record ---

// A reader over a "Ds" payload alone.
struct TableReader {
    explicit TableReader(const std::vector<std::uint32_t> &payload)
        : stream(fx::graph::WordStream().words(payload)), d(stream.char_data(), stream.size_words() * 4, nullptr) {}
    // Passes the whole stream as one record, so it suits a stream holding a single table.
    void read() { d.auxdata_deserialize_segments(static_cast<unsigned>(stream.size_words())); }
    // Declared before d, which reads from its memory; the words must not change or move while d is
    // in use.
    fx::graph::WordStream stream;
    kxn::Deserializer d;
};

// Three leading words, then 15 words per descriptor. The callers pass one descriptor more than n:
// the closing one, which holds the totals.
std::vector<std::uint32_t> payload(std::uint32_t format, std::uint32_t n, std::vector<fx::segments::Descriptor> ds) {
    std::vector<std::uint32_t> p{format, n, 0};
    for (const auto &d : ds)
        p.insert(p.end(), d.begin(), d.end());
    return p;
}

TEST(SegmentTable, OlderFormGainsTheRecordHeaders) {
    // c(i) = tensor base + shared-object base: 1, 3, 6, then 6 for the rest.
    std::vector<fx::segments::Descriptor> ds(9);
    for (std::uint32_t i = 0; i < 9; ++i) {
        ds[i][1] = 100 * i;
        ds[i][2] = 100;
        // Words 12 and 14 are the tensor and shared object bases that c(i) adds up: 1 + 0, 2 + 1,
        // 3 + 3.
        ds[i][12] = i == 0 ? 1 : i == 1 ? 2 : 3;
        ds[i][14] = i == 0 ? 0 : i == 1 ? 1 : 3;
    }
    for (std::uint32_t format : {0x37Cu, 0x137Cu}) {
        SCOPED_TRACE(format);
        TableReader r(payload(format, 8, ds));
        r.read();
        ASSERT_EQ(r.d.segment_count(), 8u);
        const bool older = format == 0x37C;
        EXPECT_EQ(r.d.segments[0].w[1], older ? 8u : 0u);
        // In the older form an offset grows by 8 bytes for each object before the segment: 8 *
        // c(1) = 8 * 3 = 24.
        EXPECT_EQ(r.d.segments[1].w[1], older ? 100u + 24 : 100u);
        EXPECT_EQ(r.d.segments[2].w[1], older ? 200u + 48 : 200u);
        // A size grows by 8 bytes for each object in the segment itself: 8 * (c(1) - c(0)) = 8 *
        // (3 - 1) = 16.
        EXPECT_EQ(r.d.segments[0].w[2], older ? 100u + 16 : 100u);
        EXPECT_EQ(r.d.segments[1].w[2], older ? 100u + 24 : 100u);
        EXPECT_EQ(r.d.segments[2].w[2], 100u);
        // The closing descriptor's offset is the total size and is adjusted like the others: 800 +
        // 8 * 6 = 848.
        EXPECT_EQ(r.d.crate_size_according_to_segments(), older ? 800u + 48 : 800u);
        EXPECT_EQ(r.d.remaining_bytes(), 0u);
    }
}

TEST(SegmentTable, ASecondTableIsSkipped) {
    std::vector<fx::segments::Descriptor> ds(9);
    ds[8][1] = 64;
    std::vector<std::uint32_t> p = payload(0x137C, 8, ds);
    std::vector<std::uint32_t> twice = p;
    twice.insert(twice.end(), p.begin(), p.end());
    // Skips the first table, the second one's 3 leading words and its 8 segment descriptors, then
    // takes word 1 of the closing one. If the second table were used, the size would be 999.
    twice[3 + 15 * 9 + 3 + 15 * 8 + 1] = 999; // the second table's total
    TableReader r(twice);
    support::LogCapture log(2);
    r.d.auxdata_deserialize_segments(static_cast<unsigned>(p.size()));
    r.d.auxdata_deserialize_segments(static_cast<unsigned>(p.size()));
    EXPECT_EQ(r.d.crate_size_according_to_segments(), 64u);
    EXPECT_TRUE(log.contains("deser_concurrent:79:WARNING:Bad AuxTag_deserializeSegments(Ds) found!\n"));
    // The refused table is still stepped over, so the reader ends up behind it.
    EXPECT_EQ(r.d.remaining_bytes(), 0u);
}

TEST(SegmentTable, ObjectTablesTakeTheClosingTotals) {
    TableReader r({0, 0, 0, 0});
    // One table starts too small and the other too large, so the resize must both grow and shrink.
    r.d.tensors.assign(2, nullptr);
    r.d.shared_objects.assign(9, nullptr);
    kxn::runlist_auxdata_seg_desc closing;
    closing.w[12] = 6;
    closing.w[13] = 3;
    closing.w[14] = 4;
    r.d.resize_object_tables(closing);
    // Tensor and shared object totals are the next free index in a numbering from 1, so 6 means
    // five tensors and 4 means three shared objects. Block tables count from 0 and take 3 as it
    // is.
    EXPECT_EQ(r.d.tensors.size(), 5u);
    EXPECT_EQ(r.d.shared_objects.size(), 3u);
    EXPECT_EQ(r.d.shared_object_kinds.size(), 3u);
    EXPECT_EQ(r.d.blocktable_links.size(), 3u);
    // A total of 0 must give an empty table; an unsigned 0 - 1 would ask for a huge one.
    closing.w[12] = 0;
    closing.w[14] = 0;
    r.d.resize_object_tables(closing);
    EXPECT_TRUE(r.d.tensors.empty());
    EXPECT_TRUE(r.d.shared_objects.empty());
}

TEST(SegmentTable, ForwardSpansStayInsideTheStream) {
    TableReader r({1, 2, 3, 4, 5, 6, 7, 8});
    (void)r.d.next_words<2>(); // read position 8
    // Both bounds count from the given position, so 4 and 20 at position 8 give bytes 12 to 28 of
    // the 32.
    const kxn::deser_segment_span s = r.d.get_forward_span(8, 4, 20);
    EXPECT_EQ(s.start, r.stream.char_data() + 12);
    EXPECT_EQ(s.end, r.stream.char_data() + 28);
    struct Bad {
        // Refused in turn: an empty span, a reversed one, a position of 12 while the reader is at
        // 8, an end at 8 + 25 = 33 past the 32 bytes, and bounds near the 32-bit limits.
        unsigned pos, lo, hi;
    } bad[] = {{8, 4, 4}, {8, 8, 4}, {12, 0, 4}, {8, 4, 25}, {0, 0x7FFFFFFF, 0xFFFFFFFF}};
    for (const Bad &b : bad) {
        try {
            (void)r.d.get_forward_span(b.pos, b.lo, b.hi);
            ADD_FAILURE() << b.pos << " " << b.lo << " " << b.hi;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "bad get_forward_span");
        }
    }
}

} // namespace
