#ifndef KXN_CRATE_H
#define KXN_CRATE_H

// The record arena: restored objects are constructed in place, one after another, in large chunks and
// destroyed together, in reverse order of creation, when the graph is torn down.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kxn {

class Deserz;
class GraphCore;

// Bits 0-3: log2 of the alignment; bits 4-31: the size in alignment units (50 = 12 bytes, 4-byte aligned).
using size_align_code_t = std::uint32_t;
// 64-bit: a code can describe up to 2^43 bytes, more than any chunk holds.
constexpr std::uint64_t size_from_code(size_align_code_t c) {
    return std::uint64_t(c >> 4) << (c & 15);
}
constexpr std::uint64_t align_from_code(size_align_code_t c) {
    return std::uint64_t(1) << (c & 15);
}
// The code of an object of the host's size and alignment (sizes are rounded up to the alignment).
constexpr size_align_code_t make_size_align_code(std::size_t size, std::size_t align) {
    unsigned lg = 0;
    while ((std::size_t(1) << lg) < align)
        ++lg;
    return static_cast<size_align_code_t>(((size + align - 1) >> lg) << 4 | lg);
}
template <typename T> constexpr size_align_code_t size_align_code_of() {
    static_assert(alignof(T) <= (1u << 15) && sizeof(T) / alignof(T) < (1u << 28), "object too large for a code");
    return make_size_align_code(sizeof(T), alignof(T));
}

using RecordDtorFn = void (*)(GraphCore *, void *);
using RecordCtorFn = void *(*)(void *place, Deserz &);

class Crate {
public:
    // One index entry per record. The destructor word is pointer-wide on this host, so an entry takes 16
    // bytes; all room arithmetic below uses sizeof(IndexEntry).
    struct IndexEntry {
        std::uint32_t offset; // of the object from the data-area start
        std::uint32_t pad_;
        std::uintptr_t dtor; // kNoDtor, kReservedDtor, or a RecordDtorFn
    };
    static constexpr std::uintptr_t kNoDtor = 0;       // none, or taken back
    static constexpr std::uintptr_t kReservedDtor = 1; // slot handed out, no destructor installed

    // A chunk: a 16-byte header, then its data area (16-byte aligned). Objects grow upward from the data
    // start; the record index grows downward from the data end.
    struct chunkhdr {
        std::uint32_t data_size;    // bytes, a multiple of 8
        std::uint32_t record_count; // records of this chunk
        std::uint32_t used;         // bytes used from the data start
        std::uint32_t reserved_;

        unsigned char *data() { return reinterpret_cast<unsigned char *>(this + 1); }
        const unsigned char *data() const { return reinterpret_cast<const unsigned char *>(this + 1); }
        // Entry r lies at data end - sizeof(IndexEntry) * (r + 1).
        IndexEntry *entry(unsigned r) { return reinterpret_cast<IndexEntry *>(data() + data_size) - (r + 1); }
        std::uint64_t index_bytes() const { return sizeof(IndexEntry) * std::uint64_t(record_count); }
        // Room between the objects and the index (never negative: the arena keeps used + index <= size).
        std::uint64_t free_room() const { return std::uint64_t(data_size) - used - index_bytes(); }

        // A chunk whose data size is bytes rounded up to 8, with no records and nothing used.
        // Throws std::bad_alloc when that size does not fit the 32-bit header.
        static chunkhdr *allocate(std::uint64_t bytes);
        static void release(chunkhdr *c) noexcept;
    };
    struct ChunkDeleter {
        void operator()(chunkhdr *c) const noexcept { chunkhdr::release(c); }
    };
    using ChunkPtr = std::unique_ptr<chunkhdr, ChunkDeleter>;

    // Where a reserved slot lies.
    struct recposn {
        chunkhdr *chunk = nullptr;
        void *addr = nullptr;
        int index = -1; // record index within the chunk; -1 for a raw-mode slot, which has no index entry
    };

    static constexpr unsigned kMinChunkBytes = 65536;
    static constexpr unsigned kRawSlack = 64; // raw areas get this much extra, rounded to a multiple of it

    Crate() = default;
    Crate(const Crate &) = delete;
    Crate &operator=(const Crate &) = delete;
    // Frees all chunks, used and free; calls no record destructors (the owner clears first).
    ~Crate();

    // Reserves room for one object. Throws std::bad_alloc when no chunk can hold it.
    recposn add_record_slot(unsigned size, unsigned align);
    // Stores the destructor of a slot with an index entry (null: none) and counts the record completed.
    void install_dtor(const recposn &pos, RecordDtorFn dtor);
    // Reserves a slot of the coded size, runs ctor(place, reader) and installs dtor (may be null). If the
    // constructor throws, the slot is taken back and the exception propagates.
    void *emplace_explicit(Deserz &reader, RecordCtorFn ctor, RecordDtorFn dtor, size_align_code_t code);
    // Takes back a slot whose constructor failed.
    void recover_ctor_throw(const recposn &pos);

    // Prepares one contiguous raw area of at least bytes + 64 bytes and switches raw mode on.
    chunkhdr *enable_raw_mode(unsigned bytes);
    // Raw mode on when the arena has a chunk; returns the new mode.
    bool enable_raw_mode();
    // Claims data bytes [start, end) of the current chunk in raw mode; null when that range is not free.
    void *allocate_bulk(unsigned start, unsigned end);

    // Destroys every record in reverse order of creation and keeps the chunks for reuse.
    void clear(GraphCore *g);

    // Constructs a T in the arena; its destructor runs at clear() (not for a raw-mode slot).
    template <typename T, typename... Args> T *emplace(Args &&...args) {
        recposn pos = add_record_slot(sizeof(T), alignof(T));
        T *obj;
        try {
            obj = ::new (pos.addr) T(std::forward<Args>(args)...);
        } catch (...) {
            recover_ctor_throw(pos);
            throw;
        }
        install_dtor(pos, [](GraphCore *, void *p) { static_cast<T *>(p)->~T(); });
        return obj;
    }

    bool raw_mode() const { return raw_mode_; }
    std::size_t record_count() const { return record_count_; }
    std::size_t completed_count() const { return completed_count_; }
    std::size_t chunk_count() const { return chunks_.size(); }
    std::size_t free_chunk_count() const { return free_chunks_.size(); }
    chunkhdr *current_chunk() const { return chunks_.empty() ? nullptr : chunks_.back().get(); }
    chunkhdr *first_chunk() const { return chunks_.empty() ? nullptr : chunks_.front().get(); }

private:
    std::vector<ChunkPtr> chunks_;
    std::vector<ChunkPtr> free_chunks_;
    bool raw_mode_ = false;
    bool clearing_ = false;
    std::size_t record_count_ = 0;
    std::size_t completed_count_ = 0;
};

// The arena a graph restores into: its own, or that of the shared context it points to (null when it
// has neither).
Crate *graph_crate(GraphCore &g);

} // namespace kxn

#endif
