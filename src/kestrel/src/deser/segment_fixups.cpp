// Resolving a segment's fixups once the earlier segments are restored: the chain runs from the newest
// fixup slot back through the links in the slots' low words, with the supplemental table supplying what
// did not fit (long links, the chain end, indices too large for the slot).
//
// Slots are pointer-width here; a link counts 32-bit words, and the code sits in a slot's low word. A
// shared-object slot is one pointer, so "both words" of it are written by one store.

#include <cstdint>
#include <cstring>

#include "kxn/deserz.h"
#include "kxn/log.h"

namespace kxn {

namespace {

constexpr const char *kFile = "deser_concurrent_inlines";
constexpr std::uint32_t kLinkMask = 0xFFFu;
constexpr std::uint32_t kExtendedBit = 0x80000000u;
constexpr std::uint32_t kControlLinkMask = 0x1FFFFFFFu;
constexpr std::uint32_t kSharedObjForm = 0xFF000000u;

enum class Kind { tensor, shared, blocktable };

// What one fixup names: a 1-based tensor or shared-object index, or a 0-based block-table index with a
// word offset.
struct Target {
    Kind kind = Kind::tensor;
    std::int64_t index = 0;
    std::uint32_t offset = 0;
};

// The short forms, from the slot's upper 20 bits.
Target decode_short(std::uint32_t x, const SegmentFixupState &st) {
    Target t;
    if ((x & kExtendedBit) == 0) {
        t.kind = Kind::tensor;
        t.index = std::int64_t(st.tensor_base) - ((x >> 12) & 0x7FFFFu);
    } else if (x < kSharedObjForm) {
        t.kind = Kind::blocktable;
        t.offset = (x >> 23) & 0xFFu;
        t.index = std::int64_t(st.blocktable_base) - ((x >> 12) & 0x7FFu);
    } else {
        t.kind = Kind::shared;
        t.index = std::int64_t((x >> 12) & 0xFFFu) + st.shared_obj_base - 4096;
    }
    return t;
}

} // namespace

bool Deserz::apply_segment_fixups(SegmentFixupState &st) const {
    if (st.last_fixup == nullptr) return true;
    if (st.table == nullptr) {
        NN_LOG_ERROR("%s:343::ERROR:empty supplemental fixup table\n", kFile);
        return false;
    }
    runlist_fixup_state &sup = *st.table;
    if (sup.flushed != 0 && sup.buffered != 0) flush_fixup_buffer(sup);
    const std::uint32_t *tab = sup.flushed != 0 ? sup.words.data() : sup.buffer;
    std::size_t top = sup.flushed != 0 ? sup.words.size() : sup.buffered;
    if (top == 0) {
        NN_LOG_ERROR("%s:343::ERROR:empty supplemental fixup table\n", kFile);
        return false;
    }

    const Deserializer &o = *owner;
    // Resolves t into the slot at p; false (logged with the message of the form) when the object is not
    // one an earlier segment restored.
    auto resolve = [&](const Target &t, unsigned char *p, bool extended) -> bool {
        const void *value = nullptr;
        switch (t.kind) {
        case Kind::tensor:
            // Only entries below the segment's own base belong to segments known to be restored.
            if (t.index >= 1 && t.index < st.tensor_base && std::uint64_t(t.index) <= o.tensors.size())
                value = o.tensors[std::size_t(t.index) - 1];
            if (value == nullptr) {
                NN_LOG_ERROR(extended ? "%s:404::ERROR:can't fixup tensor index %d at %p\n"
                                      : "%s:366::ERROR:can't fixup tensor index %d at %p\n",
                             kFile, static_cast<int>(t.index), static_cast<void *>(p));
                return false;
            }
            break;
        case Kind::shared:
            if (t.index >= 1 && t.index < st.shared_obj_base && std::uint64_t(t.index) <= o.shared_objects.size())
                value = o.shared_objects[std::size_t(t.index) - 1];
            if (value == nullptr) {
                NN_LOG_ERROR(extended ? "%s:411::ERROR:can't fixup sharedobj index %d at %p\n"
                                      : "%s:374::ERROR:can't fixup sharedobj index %d at %p\n",
                             kFile, static_cast<int>(t.index), static_cast<void *>(p));
                return false;
            }
            break;
        case Kind::blocktable: {
            void *const *table = nullptr;
            if (t.index >= 0 && t.index < st.blocktable_base && std::uint64_t(t.index) < o.blocktable_links.size())
                table = static_cast<void *const *>(o.blocktable_links[std::size_t(t.index)]);
            // Tables keep their entry count in the word before entry 0: the offset must lie inside.
            if (table == nullptr || t.offset >= reinterpret_cast<std::uintptr_t>(table[-1])) {
                NN_LOG_ERROR(extended ? "%s:429::ERROR:can't fixup blocktable index index %d at %p\n"
                                      : "%s:384::ERROR:can't fixup blocktable index index %d at %p\n",
                             kFile, static_cast<int>(t.index), static_cast<void *>(p));
                return false;
            }
            value = table + t.offset;
            break;
        }
        }
        std::memcpy(p, &value, sizeof value);
        return true;
    };

    auto *p = static_cast<unsigned char *>(const_cast<void *>(st.last_fixup));
    while (true) {
        std::uint32_t x;
        std::memcpy(&x, p, sizeof x);
        __builtin_prefetch(p - 4 * (x & kLinkMask));
        std::uint32_t link = x & kLinkMask;
        if (link != 0) {
            if (!resolve(decode_short(x, st), p, false)) return false;
        } else {
            if (top == 0) {
                NN_LOG_ERROR("%s:353::ERROR:supplemental table underflow\n", kFile);
                return false;
            }
            const std::uint32_t e = tab[--top];
            if ((e & kExtendedBit) == 0) {
                link = e;
                if (!resolve(decode_short(x, st), p, false)) return false;
            } else {
                link = e & kControlLinkMask;
                const std::uint32_t kind = e >> 29;
                if (top == 0) {
                    NN_LOG_ERROR("%s:397::ERROR:supplemental table underflow\n", kFile);
                    return false;
                }
                const std::uint32_t a = tab[--top];
                Target t;
                if (kind == 4) {
                    t = {Kind::tensor, a, 0};
                } else if (kind == 5) {
                    t = {Kind::shared, a, 0};
                } else if (kind == 6) {
                    t = {Kind::blocktable, a & 0xFFFFu, a >> 16};
                } else {
                    if (top == 0) {
                        NN_LOG_ERROR("%s:421::ERROR:supplemental table underflow\n", kFile);
                        return false;
                    }
                    t = {Kind::blocktable, a, tab[--top]};
                }
                if (!resolve(t, p, true)) return false;
            }
        }
        if (link == 0) break;
        p -= std::uintptr_t(4) * link;
    }

    st.last_fixup = nullptr;
    sup.words.clear();
    sup.buffered = 0;
    sup.flushed = 0;
    return true;
}

void Deserz::load_fixup_state(const SegmentFixupState &st) {
    // Segment 0 has no earlier segment: its reader refers only to objects already in the tables.
    fixups_enabled = st.segment != 0;
    tensor_counter_start = st.tensor_base;
    next_tensor_index = st.tensor_base;
    shared_obj_limit = st.shared_obj_base;
    blocktable_link_limit = st.blocktable_base;
    last_fixup_location = st.last_fixup;
    last_shared_fixup_index = 0;
    fixup_state = st.table;
}

void Deserz::store_fixup_state(SegmentFixupState &st) {
    st.last_fixup = last_fixup_location;
    last_fixup_location = nullptr;
    fixup_state = nullptr;
    fixups_enabled = false;
}

} // namespace kxn
