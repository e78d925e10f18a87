// Restoring a tensor's storage: single block pointers and block tables, resolved through the graph's
// runtime allocator. A block table that a later tensor links to is entered in the owner's link table; a
// segment reader that finds a linked table still missing stores a fixup code that the graph replaces once
// the earlier segments are restored.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#include "kxn/arena_place.h"
#include "kxn/deserz.h"
#include "kxn/graph_core.h"
#include "kxn/runtime_allocator.h"
#include "kxn/tensor.h"

namespace {

constexpr const char *kBadBlockReference = "bad block reference";

fa::RuntimeAllocator &reader_allocator(kxn::Deserz &d) {
    auto *a = d.graph != nullptr ? dynamic_cast<fa::RuntimeAllocator *>(d.graph->allocator) : nullptr;
    if (a == nullptr) throw std::logic_error("reader without a runtime allocator");
    return *a;
}

// Tables keep their entry count in the word before entry 0, so that a link into a table can be checked
// against its length.
std::uint64_t table_length(void *const *table) {
    return reinterpret_cast<std::uintptr_t>(table[-1]);
}

// Every block word yields at most 255 entries, and a table (with its count word) must fit one record.
void check_table_size(const kxn::Deserz &d, std::uint64_t n) {
    if (n > d.remaining_bytes() / 4 * 255 || n > 0xFFFFFFFFull / sizeof(void *) - 2)
        throw std::runtime_error("bad block table");
}

void **allocate_table(kxn::Deserz &d, std::uint64_t n) {
    if (n == 0) return nullptr;
    check_table_size(d, n);
    const std::uint64_t bytes = (n + 1) * sizeof(void *);
    void *p = kxn::take_dcrate_out(d, bytes, alignof(void *));
    if (p == nullptr) {
        kxn::Crate &c = kxn::reader_crate(d);
        std::unique_lock<std::recursive_mutex> lock(kxn::crate_fallback_mutex(), std::defer_lock);
        if (!d.is_owner()) lock.lock();
        const kxn::Crate::recposn pos = c.add_record_slot(static_cast<unsigned>(bytes), alignof(void *));
        c.install_dtor(pos, nullptr);
        p = pos.addr;
    }
    void **t = static_cast<void **>(p);
    t[0] = reinterpret_cast<void *>(static_cast<std::uintptr_t>(n));
    return t + 1;
}

// The fixup code for a link to a table that an earlier segment has not restored yet; where is the field
// that receives it. Throws "link sequence" when the reader cannot make one.
void **make_blocktable_fixup(kxn::Deserz &d, std::uint32_t idx, std::uint32_t off, void ***where) {
    const std::uint32_t limit = d.blocktable_link_limit;
    std::uint32_t dist = 0;
    if (!d.fixups_enabled || d.fixup_state == nullptr || idx >= limit || !d.fixup_link_distance(where, dist))
        throw std::runtime_error("link sequence");
    const bool has_prev = d.last_fixup_location != nullptr;
    std::uint32_t code;
    if (off <= 252 && limit - 1 - idx <= 2046) {
        code = 0x80000000u | off << 23 | (limit - idx) << 12;
        if (has_prev && std::uint64_t(dist) * 4 <= 16380) {
            code |= dist;
        } else {
            const std::uint32_t link = has_prev ? dist : 0;
            d.push_fixup_words(&link, 1);
        }
    } else {
        kxn::runlist_fixup_state &st = *d.fixup_state;
        if (st.buffered > kxn::runlist_fixup_state::kBufferWords - 3) kxn::Deserz::flush_fixup_buffer(st);
        std::uint32_t control = 0xC0000000u | (has_prev ? dist : 0);
        std::uint32_t words[3];
        unsigned n = 0;
        if (off > 0xFFFFu || idx > 0xFFFFu) {
            words[n++] = off;
            control |= 1u << 29;
            words[n++] = idx;
        } else {
            words[n++] = idx | off << 16;
        }
        words[n++] = control;
        d.push_fixup_words(words, n);
        code = (d.fixup_word_count() - 1) << 12;
    }
    d.last_fixup_location = where;
    return reinterpret_cast<void **>(static_cast<std::intptr_t>(static_cast<std::int32_t>(code)));
}

} // namespace

void *Tensor::deserialize_block_pointer(kxn::Deserz &d, std::uint64_t span) {
    const std::uint32_t w = d.next_word();
    unsigned pool;
    std::uint32_t offset;
    if (d.class_index_present) {
        if (w == 0) return nullptr;
        if (w < 0x40000000u) {
            pool = w >> 16;
            offset = (w & 0xFFFFu) * 64u;
        } else {
            pool = w & 0x0FFFFFFFu;
            offset = d.next_word();
        }
    } else if (w & 2u) {
        pool = w >> 3;
        offset = d.next_word();
        (void)d.next_word();
    } else if (w == 1) {
        (void)d.next_word();
        return nullptr;
    } else {
        pool = w >> 22;
        offset = ((w >> 2) & 0xFFFFFu) * 256u;
        (void)d.next_word();
    }
    void *p = reader_allocator(d).map_block_reference(pool, offset, span);
    if (p == nullptr && pool != 0) d.set_pending_error(kBadBlockReference);
    return p;
}

void Tensor::deserialize_blocktable_generic(kxn::Deserz &d, void ***out, unsigned n, std::uint64_t block_bytes) {
    fa::RuntimeAllocator &alloc = reader_allocator(d);
    if (!d.class_index_present) {
        void **table = allocate_table(d, n);
        alloc.deserialize_blocks(d, const_cast<const void **>(table), n, block_bytes);
        (void)d.next_word();
        *out = table;
        return;
    }

    const std::uint32_t w = d.next_word();
    std::uint64_t count = (w >> 14) & 0x3FFFu;
    if (w & 0x08002000u) {
        if ((w & 0x3FFFu) == 0x3FFFu) (void)d.next_word();
        if (count == 0x3FFF) count = d.next_word();
    }

    const bool linked = (w & (1u << 30)) != 0;
    std::uint32_t link = 0, entry_offset = 0;
    if (linked) {
        const std::uint32_t x = d.next_word();
        if (x & 0x80000000u) {
            link = x & 0x7FFFFFFFu;
            entry_offset = d.next_word();
        } else {
            link = x >> 16;
            entry_offset = x & 0xFFFFu;
        }
        const std::vector<void *> &links = d.owner->blocktable_links;
        if (link >= links.size()) throw std::runtime_error("link index");
        if (count == 0) {
            void *const *t = static_cast<void *const *>(links[link]);
            if (t == nullptr) {
                *out = make_blocktable_fixup(d, link, entry_offset, out);
                return;
            }
            // The caller addresses n entries from the offset on: they must all lie in the linked table.
            if (std::uint64_t(entry_offset) + n > table_length(t)) throw std::runtime_error("link index");
            *out = const_cast<void **>(t) + entry_offset;
            return;
        }
    }

    check_table_size(d, count);
    if (std::uint64_t(entry_offset) + n > count) throw std::runtime_error("bad block table");
    void **table = allocate_table(d, count);
    if (count != 0)
        alloc.deserialize_blocks(d, const_cast<const void **>(table), static_cast<unsigned>(count), block_bytes);
    // Segment readers run side by side: each enters only the links of its own range.
    if (linked && d.bounded_segment && (link < d.blocktable_link_limit || link >= d.blocktable_link_end))
        throw std::runtime_error("link index");
    if (linked) d.owner->blocktable_links[link] = table;
    *out = table != nullptr ? table + entry_offset : nullptr;
}
