// Shared-object references and the fixup codes that segment readers write for objects of earlier
// segments.

#include <gtest/gtest.h>

#include <stdexcept>

#include "kxn/deserz.h"
#include "support/graph_writer.h"

namespace {

std::uint32_t low_word(const void *p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

TEST(SharedObjects, NewKnownAndRedefinedObjects) {
    fx::graph::WordStream s;
    s.shared_ref(0).shared_ref(0).shared_ref(1).shared_ref(7).shared_ref(2, true).shared_ref(2).shared_ref(3);
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer r(buf.data(), buf.length(), nullptr);
    int a = 0, b = 0, c = 0, d = 0;

    auto [o1, slot1] = r.deserialize_shared_obj_func(nullptr);
    ASSERT_EQ(o1, nullptr);
    ASSERT_NE(slot1, nullptr);
    *slot1 = &a;
    EXPECT_GE(r.shared_objects.capacity(), 2048u);
    // Index 0 appends even when the table holds objects.
    auto [o2, slot2] = r.deserialize_shared_obj_func(nullptr);
    EXPECT_EQ(o2, nullptr);
    *slot2 = &b;
    EXPECT_EQ(r.shared_objects.size(), 2u);
    auto [o3, slot3] = r.deserialize_shared_obj_func(nullptr);
    EXPECT_EQ(o3, &a);
    EXPECT_EQ(slot3, nullptr);
    // An index beyond the table introduces a new object too.
    auto [o4, slot4] = r.deserialize_shared_obj_func(nullptr);
    EXPECT_EQ(o4, nullptr);
    *slot4 = &c;
    EXPECT_EQ(r.shared_objects.size(), 3u);
    // Redefinition clears the slot and hands it out again.
    auto [o5, slot5] = r.deserialize_shared_obj_func(nullptr);
    EXPECT_EQ(o5, nullptr);
    EXPECT_EQ(slot5, &r.shared_objects[1]);
    EXPECT_EQ(r.shared_objects[1], nullptr);
    *slot5 = &d;
    EXPECT_EQ(r.deserialize_shared_obj_func(nullptr).first, &d);
    EXPECT_EQ(r.deserialize_shared_obj_func(nullptr).first, &c);
}

TEST(SharedObjects, ObjectTakenForAnotherClassFailsToResolve) {
    struct A {};
    struct B {};
    const void *ka = kxn::shared_object_kind<A>();
    const void *kb = kxn::shared_object_kind<B>();
    fx::graph::WordStream s;
    s.shared_ref(0).shared_ref(1).shared_ref(1).shared_ref(1).shared_ref(1);
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer r(buf.data(), buf.length(), nullptr);
    int a = 0;
    *r.deserialize_shared_obj_func(nullptr, ka).second = &a;
    EXPECT_EQ(r.deserialize_shared_obj_func(nullptr, ka).first, &a);
    EXPECT_EQ(r.deserialize_shared_obj_func(nullptr, kb, ka).first, &a); // accepted as the alternative
    EXPECT_EQ(r.deserialize_shared_obj_func(nullptr).first, &a);         // a caller that names no class
    try {
        r.deserialize_shared_obj_func(nullptr, kb);
        FAIL() << "an A taken for a B";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "object failed to resolve");
    }
}

TEST(SharedObjects, UnfilledSlotWithoutFixupsFailsToResolve) {
    fx::graph::WordStream s;
    s.shared_ref(1).shared_ref(1).shared_ref(1);
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer owner(buf.data(), buf.length(), nullptr);
    owner.shared_objects.assign(4, nullptr);
    kxn::Deserz seg(&owner, buf.data(), buf.length(), nullptr);
    kxn::runlist_fixup_state st;
    const void *slot = nullptr;
    auto expect_unresolved = [&](kxn::Deserz &r) {
        try {
            r.deserialize_shared_obj_func(&slot);
            ADD_FAILURE() << "resolved";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "object failed to resolve");
        }
    };
    expect_unresolved(owner); // the owner makes no fixups
    expect_unresolved(seg);   // fixups not enabled
    seg.fixups_enabled = true;
    seg.fixup_state = &st;
    seg.shared_obj_limit = 1; // index 1 is this segment's own, not an earlier one's
    expect_unresolved(seg);
}

// A segment reader with fixups enabled over a stream of references to index idx, with slots to patch.
struct FixupRig {
    fx::graph::WordStream stream;
    std::unique_ptr<fx::graph::ExactBuffer> buf;
    std::unique_ptr<kxn::Deserializer> owner;
    std::unique_ptr<kxn::Deserz> seg;
    kxn::runlist_fixup_state st;
    std::vector<const void *> slots = std::vector<const void *>(20000, nullptr);

    FixupRig(std::uint32_t limit, const std::vector<std::uint32_t> &indices) {
        for (std::uint32_t i : indices)
            stream.shared_ref(i);
        buf = std::make_unique<fx::graph::ExactBuffer>(stream);
        owner = std::make_unique<kxn::Deserializer>(buf->data(), buf->length(), nullptr);
        owner->shared_objects.assign(limit + 10, nullptr);
        seg = std::make_unique<kxn::Deserz>(owner.get(), buf->data(), buf->length(), nullptr);
        seg->fixups_enabled = true;
        seg->fixup_state = &st;
        seg->shared_obj_limit = limit;
    }
    std::uint32_t code_at(std::size_t slot) {
        auto [code, s] = seg->deserialize_shared_obj_func(&slots[slot]);
        EXPECT_EQ(s, nullptr);
        slots[slot] = code;
        return low_word(code);
    }
    std::vector<std::uint32_t> table() {
        std::vector<std::uint32_t> t = st.words;
        t.insert(t.end(), st.buffer, st.buffer + st.buffered);
        return t;
    }
};

TEST(SharedObjectFixups, ShortFormLinksThroughTheSlots) {
    FixupRig rig(100, {99, 90, 95, 99});
    // First fixup: no previous location, so the chain end is a table word 0.
    EXPECT_EQ(rig.code_at(10), static_cast<std::uint32_t>(99 - 100) << 12);
    EXPECT_EQ(rig.table(), (std::vector<std::uint32_t>{0}));
    // Two slots (16 bytes) later: the link of 4 words sits in the code's low bits.
    EXPECT_EQ(rig.code_at(12), (static_cast<std::uint32_t>(90 - 100) << 12 | 4));
    // 16384 bytes later: too far for the low bits, the link goes to the table.
    EXPECT_EQ(rig.code_at(12 + 2048), static_cast<std::uint32_t>(95 - 100) << 12);
    EXPECT_EQ(rig.table(), (std::vector<std::uint32_t>{0, 4096}));
    // 16376 bytes later still fits.
    EXPECT_EQ(rig.code_at(12 + 2048 + 2047), (static_cast<std::uint32_t>(99 - 100) << 12 | 4094));
    // The code fills the pointer slot: low word the code, sign-extended.
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(rig.slots[10]), -4096);
    EXPECT_EQ(rig.seg->last_fixup_location, &rig.slots[12 + 2048 + 2047]);
}

TEST(SharedObjectFixups, LongFormKeepsTheIndexInTheTable) {
    const std::uint32_t limit = 10000;
    FixupRig rig(limit, {limit - 1 - 4095, limit - 1 - 4096, 3});
    EXPECT_EQ(rig.code_at(0), static_cast<std::uint32_t>(-4096) << 12); // the farthest short form
    EXPECT_EQ(rig.code_at(2), 2u << 12);                                // words 1 and 2 of the table
    EXPECT_EQ(rig.code_at(4), 4u << 12);
    EXPECT_EQ(rig.table(), (std::vector<std::uint32_t>{0, limit - 1 - 4096, 0xA0000000u | 4, 3, 0xA0000000u | 4}));
}

TEST(SharedObjectFixups, BufferFlushesBeforeOverflowing) {
    // 63 one-word pushes (links too far for the code), then a two-word push must flush first; a full
    // buffer flushes before a one-word push.
    std::vector<std::uint32_t> refs(63, 5999); // short form
    refs.push_back(1);                         // long form
    refs.insert(refs.end(), 63, 5999);
    FixupRig rig(6000, refs);
    rig.slots.resize(8192 * 130);
    std::size_t slot = 0;
    for (int i = 0; i < 63; ++i, slot += 4096)
        rig.code_at(slot);
    EXPECT_EQ(rig.st.buffered, 63u);
    EXPECT_TRUE(rig.st.words.empty());
    EXPECT_EQ(rig.code_at(slot), 64u << 12); // flushed 63, then 2 buffered: control word is number 64
    EXPECT_EQ(rig.st.words.size(), 63u);
    EXPECT_EQ(rig.st.flushed, 63u);
    EXPECT_EQ(rig.st.buffered, 2u);
    for (int i = 0; i < 62; ++i)
        rig.code_at(slot += 4096);
    EXPECT_EQ(rig.st.buffered, 64u);
    rig.code_at(slot += 4096);
    EXPECT_EQ(rig.st.flushed, 127u);
    EXPECT_EQ(rig.st.buffered, 1u);
    kxn::Deserz::flush_fixup_buffer(rig.st);
    EXPECT_EQ(rig.st.buffered, 0u);
    EXPECT_EQ(rig.st.words.size(), 128u);
    kxn::Deserz::flush_fixup_buffer(rig.st); // nothing buffered: nothing changes
    EXPECT_EQ(rig.st.flushed, 128u);
}

TEST(SharedObjectFixups, SlotsThatCannotBeChainedAreRefused) {
    FixupRig rig(100, {99, 99, 99});
    rig.code_at(10);
    for (std::size_t bad : {10u, 4u}) { // the same slot again, and a slot before the previous one
        try {
            rig.seg->deserialize_shared_obj_func(&rig.slots[bad]);
            ADD_FAILURE() << "slot " << bad;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "object failed to resolve");
        }
    }
}

} // namespace
