#include "kxn/crate.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>

#include "kxn/arena_place.h"
#include "kxn/graph_core.h"

namespace kxn {

std::recursive_mutex &crate_fallback_mutex() {
    static std::recursive_mutex m;
    return m;
}

namespace {

constexpr std::uint64_t round_up(std::uint64_t v, std::uint64_t m) {
    return (v + m - 1) & ~(m - 1);
}

// Offset from the data start of the first address at or after data start + used that is a multiple of a.
// Alignment is of the address, so it holds for any alignment the data area itself does not guarantee.
std::uint64_t aligned_offset(Crate::chunkhdr *c, std::uint64_t a) {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(c->data());
    return round_up(base + c->used, a) - base;
}

// Free room counted from the next 4-byte boundary, so that the worst-case alignment gap of a - 4 that
// the room test allows for also holds after a raw claim that ended on an odd byte.
std::uint64_t room_from_word(const Crate::chunkhdr *c) {
    const std::uint64_t start = round_up(c->used, 4) + c->index_bytes();
    return start >= c->data_size ? 0 : c->data_size - start;
}

} // namespace

// Chunks start on a 512-byte preload line: the preload regions laid over an arena are aligned to absolute
// addresses, and must come out the same for one stream wherever the allocator put the chunk.
constexpr std::align_val_t kChunkAlign{512};

Crate::chunkhdr *Crate::chunkhdr::allocate(std::uint64_t bytes) {
    const std::uint64_t size = round_up(bytes, 8);
    if (size > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    void *mem = ::operator new(sizeof(chunkhdr) + size, kChunkAlign);
    return ::new (mem) chunkhdr{static_cast<std::uint32_t>(size), 0, 0, 0};
}

void Crate::chunkhdr::release(chunkhdr *c) noexcept {
    ::operator delete(c, kChunkAlign);
}

Crate::~Crate() = default;

Crate::recposn Crate::add_record_slot(unsigned size_in, unsigned align) {
    const std::uint64_t a = std::max(align, 4u);
    assert((a & (a - 1)) == 0 && "alignments are powers of two");
    // Sizes are kept to whole words so that every offset stays a multiple of 4 (alignments of 4 and more
    // already give such sizes).
    const std::uint64_t size = round_up(size_in, 4);

    if (raw_mode_ && !chunks_.empty()) {
        chunkhdr *c = chunks_.back().get();
        const std::uint64_t off = aligned_offset(c, a);
        if (off + size + c->index_bytes() <= c->data_size) {
            c->used = static_cast<std::uint32_t>(off + size);
            return {c, c->data() + off, -1};
        }
    }

    // Object, worst-case alignment gap, and in normal mode one index entry.
    const std::uint64_t needed = size + (a - 4) + (raw_mode_ ? 0 : sizeof(IndexEntry));
    chunkhdr *c = chunks_.empty() ? nullptr : chunks_.back().get();
    if (c == nullptr || room_from_word(c) < needed) {
        // Only the most recently freed chunk is tried: the free list is not searched.
        if (!free_chunks_.empty() && free_chunks_.back()->data_size >= needed) {
            chunks_.push_back(std::move(free_chunks_.back()));
            free_chunks_.pop_back();
            c = chunks_.back().get();
            c->record_count = 0;
            c->used = 0;
        } else {
            ChunkPtr fresh(chunkhdr::allocate(std::max<std::uint64_t>(needed, kMinChunkBytes)));
            chunks_.reserve(chunks_.size() + 1);
            c = fresh.get();
            chunks_.push_back(std::move(fresh));
        }
    }

    const std::uint64_t off = aligned_offset(c, a);
    c->used = static_cast<std::uint32_t>(off + size);
    if (raw_mode_) return {c, c->data() + off, -1};

    const unsigned r = c->record_count;
    *c->entry(r) = IndexEntry{static_cast<std::uint32_t>(off), 0, kReservedDtor};
    ++c->record_count;
    ++record_count_;
    return {c, c->data() + off, static_cast<int>(r)};
}

void Crate::install_dtor(const recposn &pos, RecordDtorFn dtor) {
    if (pos.index < 0) return;
    pos.chunk->entry(static_cast<unsigned>(pos.index))->dtor = reinterpret_cast<std::uintptr_t>(dtor);
    ++completed_count_;
}

void *Crate::emplace_explicit(Deserz &reader, RecordCtorFn ctor, RecordDtorFn dtor, size_align_code_t code) {
    const std::uint64_t size = size_from_code(code);
    const std::uint64_t align = align_from_code(code);
    if (size > std::numeric_limits<unsigned>::max()) throw std::bad_alloc();
    const recposn pos = add_record_slot(static_cast<unsigned>(size), static_cast<unsigned>(align));
    void *obj;
    try {
        obj = ctor(pos.addr, reader);
    } catch (...) {
        recover_ctor_throw(pos);
        throw;
    }
    if (pos.index >= 0) {
        if (dtor != nullptr)
            pos.chunk->entry(static_cast<unsigned>(pos.index))->dtor = reinterpret_cast<std::uintptr_t>(dtor);
        ++completed_count_;
    }
    return obj;
}

void Crate::recover_ctor_throw(const recposn &pos) {
    if (pos.index < 0) return;
    chunkhdr *c = pos.chunk;
    const unsigned r = static_cast<unsigned>(pos.index);
    IndexEntry *e = c->entry(r);
    e->dtor = kNoDtor;
    // Only the chunk's last record can be removed; an earlier one (the constructor placed records of its
    // own before it failed) stays as a dead slot.
    if (r + 1 == c->record_count) {
        --c->record_count;
        --record_count_;
        c->used = r == 0 ? 0 : e->offset;
    }
}

Crate::chunkhdr *Crate::enable_raw_mode(unsigned bytes) {
    const std::uint64_t n = round_up(std::uint64_t(bytes) + kRawSlack, kRawSlack);
    chunkhdr *c = chunks_.empty() ? nullptr : chunks_.back().get();
    if (c == nullptr || c->free_room() < n) {
        ChunkPtr fresh(chunkhdr::allocate(n));
        chunks_.reserve(chunks_.size() + 1);
        c = fresh.get();
        chunks_.push_back(std::move(fresh));
    }
    raw_mode_ = true;
    return c;
}

bool Crate::enable_raw_mode() {
    raw_mode_ = !chunks_.empty();
    return raw_mode_;
}

void *Crate::allocate_bulk(unsigned start, unsigned end) {
    if (!raw_mode_ || chunks_.empty()) return nullptr;
    chunkhdr *c = chunks_.back().get();
    // The claimed range must not run into the chunk's record index, nor run backwards.
    if (start < c->used || end < start || std::uint64_t(end) + c->index_bytes() > c->data_size) return nullptr;
    c->used = end;
    return c->data() + start;
}

void Crate::clear(GraphCore *g) {
    if (clearing_) throw std::runtime_error("Crate::clear reenters!");
    clearing_ = true;
    // A throwing destructor leaves the arena clearable again; destructors already run are not run twice.
    struct ClearingFlag {
        bool &flag;
        ~ClearingFlag() { flag = false; }
    } guard{clearing_};

    while (!chunks_.empty()) {
        chunkhdr *c = chunks_.back().get();
        for (unsigned r = c->record_count; r-- > 0;) {
            IndexEntry *e = c->entry(r);
            const std::uintptr_t d = e->dtor;
            e->dtor = kNoDtor;
            if (d > 2) reinterpret_cast<RecordDtorFn>(d)(g, c->data() + e->offset);
        }
        c->record_count = 0;
        c->used = 0;
        free_chunks_.reserve(free_chunks_.size() + 1);
        free_chunks_.push_back(std::move(chunks_.back()));
        chunks_.pop_back();
    }
    record_count_ = 0;
    completed_count_ = 0;
}

Crate *graph_crate(GraphCore &g) {
    if (g.io_crate_active) return g.io_crate_ptr;
    if (g.owns_crate) return g.own_crate_ptr;
    return g.shared_crate;
}

} // namespace kxn
