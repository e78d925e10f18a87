#ifndef KXN_DESERZ_H
#define KXN_DESERZ_H

// The reader of a serialized graph: a stream of 32-bit little-endian words, already in memory, from
// which every restored object pulls its own record. The whole stream is addressable; the window limit
// only paces L2 prefetching, so the common read is a pointer bump with one compare.
//
// kxn::Deserializer owns the stream and the per-graph tables. Segment readers (plain kxn::Deserz objects
// pointing to their owner) read one span each on a worker thread during concurrent restores; they may
// not read strings, so new types are only ever introduced through the owner.

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kxn/const_extent.h"
#include "kxn/crate.h"
#include "kxn/deser_registry.h"
#include "kxn/wide_iovec.h"

static_assert(std::endian::native == std::endian::little, "the stream's words are read in place");

class Tensor;

namespace kxn {

class GraphCore;
class OpGraph;

// A tag per class of shared object; its address identifies the class.
template <typename T> inline const void *shared_object_kind() {
    static const char tag = 0;
    return &tag;
}

class Deserializer;
class DMA_Manager;

// The reader's pending error: the first message stored by a record reader that chose to skip a bad
// record instead of throwing. The graph fails the restore when one is pending afterwards.
class DeSerError {
public:
    const char *pending_error = nullptr;

    void set_pending_error(const char *message) {
        if (pending_error == nullptr) pending_error = message;
    }
};

// Fixup words of one segment that do not fit into the slots they patch: buffered here, then flushed to
// the vector. The graph resolves them once the earlier segments are restored.
struct runlist_fixup_state {
    static constexpr unsigned kBufferWords = 64;
    unsigned buffered = 0;
    std::uint32_t buffer[kBufferWords] = {};
    std::vector<std::uint32_t> words;
    unsigned flushed = 0;
};

// One segment of the stream, [start, end).
struct deser_segment_span {
    const char *start = nullptr;
    const char *end = nullptr;
};

// Where one segment's reader stands with its fixups: the segment, its arena slice, the first index of
// each object table that the segment itself restores, the newest fixup slot it wrote (null: none) and its
// supplemental table. A reader in this state makes fixups for objects below those bases.
struct SegmentFixupState {
    std::uint32_t segment = 0;
    char *out_pos = nullptr;
    const void *descriptor = nullptr;
    std::uint32_t tensor_base = 0;
    std::uint32_t blocktable_base = 0;
    std::uint32_t shared_obj_base = 0;
    const void *last_fixup = nullptr;
    runlist_fixup_state *table = nullptr;
};

// One segment of a segmented stream: the 15 words the stream carries, then what a concurrent restore
// keeps for it.
struct runlist_auxdata_seg_desc {
    enum Word : unsigned {
        kStreamOffset = 0,
        kArenaOffset = 1,
        kArenaBytes = 2,
        kFirstOp = 3,   // 3 to 6, one per list
        kFirstExec = 7, // 7 to 10
        kTensorBase = 12,
        kBlockTableBase = 13,
        kSharedObjBase = 14,
        kWords = 15
    };
    std::uint32_t w[kWords] = {};
    SegmentFixupState fixup;
    runlist_fixup_state supplemental;
    deser_segment_span span;
    // Preload bookkeeping the run-list readers leave behind: the last preload record of the segment below,
    // whose region is still open (it reaches into this segment or beyond), with the start of that region;
    // and where the region before this segment's first preload record ends (0: the segment has none).
    struct PreloadLink {
        std::uintptr_t *address = nullptr;
        std::uint32_t *lines = nullptr;
        std::uintptr_t start = 0;
    };
    PreloadLink preload_link;
    std::uintptr_t region_end = 0;
};

class Deserz : public DeSerError {
public:
    static constexpr unsigned kStringBytes = 4096;

    // A segment reader of owner's stream: the window limit starts at the stream start, so the first read
    // refills.
    Deserz(Deserializer *owner, const char *stream, unsigned length_bytes, GraphCore *graph);
    Deserz(const Deserz &) = default;
    Deserz &operator=(const Deserz &) = default;
    virtual ~Deserz();

    // Moves the window limit on, or throws at the stream end. Returns the read position.
    virtual const unsigned char *fill_buffer();
    // Copies n bytes to dst (skips them when dst is null); with pad, then skips the filler up to the next
    // word boundary counted from the stream start.
    virtual void deserialize_fread(void *dst, unsigned n, bool pad);

    // --- primitive reads ---
    std::uint32_t next_word() {
        if (__builtin_expect(reinterpret_cast<std::uintptr_t>(read_pos) + 4 > limit_addr(), 0)) refill_for(4);
        std::uint32_t w;
        std::memcpy(&w, read_pos, 4);
        read_pos += 4;
        return w;
    }
    template <unsigned N> std::array<std::uint32_t, N> next_words() {
        std::array<std::uint32_t, N> r;
        if (__builtin_expect(reinterpret_cast<std::uintptr_t>(read_pos) + 4 * N <= limit_addr(), 1)) {
            std::memcpy(r.data(), read_pos, 4 * N);
            read_pos += 4 * N;
        } else {
            for (unsigned i = 0; i < N; ++i)
                r[i] = next_word();
        }
        return r;
    }
    std::array<std::uint32_t, 2> deserialize_uint32_x2() { return next_words<2>(); }
    std::array<std::uint32_t, 3> deserialize_uint32_x3() { return next_words<3>(); }
    std::array<std::uint32_t, 4> deserialize_uint32_x4() { return next_words<4>(); }
    // Low word first.
    std::uint64_t deserialize_uint64() {
        if (__builtin_expect(reinterpret_cast<std::uintptr_t>(read_pos) + 8 <= limit_addr(), 1)) {
            std::uint64_t v;
            std::memcpy(&v, read_pos, 8);
            read_pos += 8;
            return v;
        }
        return deser_u64_slowpath();
    }
    std::uint64_t deser_u64_slowpath();

    // n bytes plus padding; returns n.
    unsigned deserialize_buf(unsigned n, void *dst);
    // One word n (at most max, else "Deserializing too many bytes"), then n bytes plus padding.
    unsigned deserialize_buf_withlen(unsigned max, void *dst);
    // A length-prefixed text of at most 4096 bytes in the owner's string buffer, NUL-terminated there;
    // valid until the next string is read. Owner only.
    std::string_view deserialize_str();
    // n words, one per element.
    void deserialize_uint32_arr(unsigned long *dst, unsigned n);
    void deserialize_uint32_arr_sizet(unsigned *dst, unsigned n);
    void deserialize_skip_words(unsigned n);

    // Bytes between the read position and the stream end.
    std::uint64_t remaining_bytes() const {
        return read_pos < stream_end ? static_cast<std::uint64_t>(stream_end - read_pos) : 0;
    }
    // Byte position of the read position in the stream, counted from the stream's base offset.
    std::uint64_t stream_position() const { return base_offset + static_cast<std::uint64_t>(read_pos - stream_start); }

    // Logs the over-read and throws std::length_error("deserialize underflow").
    [[noreturn]] static void throw_underflow();

    // --- positioning ---
    void set_graph(GraphCore &g);
    // The graph being restored, as its operators see it; null without one.
    OpGraph *op_graph() const;
    void setup_source_span(const deser_segment_span &span);
    void setup_dcrate_out(void *area, unsigned bytes);
    // Sets the first window from the read position and prefetches it.
    void initial_l2fetch();

    // --- shared objects and fixups ---
    // {object, null} for a known object; {null, slot} when a new object's record follows (the caller
    // stores the object's address into the slot, which stays valid until the next new object);
    // {fixup code, null} in a segment reader for an object of an earlier segment not restored yet (the
    // caller stores the code at where).
    // kind (and alt_kind) name what the caller takes the object for (shared_object_kind<T>()): an object of
    // another kind is refused as unresolved instead of being used as the wrong class.
    std::pair<const void *, const void **> deserialize_shared_obj_func(const void **where, const void *kind = nullptr,
                                                                       const void *alt_kind = nullptr);
    // Stores a new object's address into the slot deserialize_shared_obj_func gave: segment readers on other
    // threads read the table while it fills, so the object's words are published with the address.
    static void publish_shared_obj(const void **slot, const void *object) {
        std::atomic_ref<const void *>(*slot).store(object, std::memory_order_release);
    }

    // One more fixup, at where, for the object of the newest shared-object fixup (a second pointer to the
    // same object, such as a tensor's dynamic shape that is its static one).
    const void *repeat_shared_obj_fixup(const void **where);

    // n input references, one word each: the 1-based position of a restored tensor in table, stored to
    // out[0..n). A position outside the table throws std::out_of_range("vector"). In a segment reader, a
    // tensor of an earlier segment that is not restored yet becomes a fixup code in its slot; any other
    // tensor not restored yet throws std::runtime_error("can't make tensor fixup").
    void deserialize_tensor_refs(const std::vector<const Tensor *> &table, Tensor const **out, unsigned n);

    // Pushes n (1 to 3) words to the fixup buffer, flushing first when they would not fit.
    void push_fixup_words(const std::uint32_t *w, unsigned n);
    // Words flushed plus words buffered.
    std::uint32_t fixup_word_count() const;
    // Distance in words from the last fixup location to where; false when where does not lie after it by
    // a whole number of words that a link field can hold. 0 with true when there was no fixup before.
    bool fixup_link_distance(const void *where, std::uint32_t &words) const;

    static void enter_tensor(std::vector<const Tensor *> &table, Deserz &reader, const Tensor *t);
    static void flush_fixup_buffer(runlist_fixup_state &st);
    // Resolves the fixups of one segment against the owner's tables; true when none are left. False (logged)
    // when the chain or its supplemental table is malformed or names an object that is not there; the
    // state is then kept.
    bool apply_segment_fixups(SegmentFixupState &st) const;
    // Takes up a segment's fixup state (and its tensor numbering), or hands it back.
    void load_fixup_state(const SegmentFixupState &st);
    void store_fixup_state(SegmentFixupState &st);

    bool is_owner() const;

    // --- fields ---
    std::uint32_t reserved_word = 0;
    char *dcrate_out_pos = nullptr; // a segment's pre-reserved arena area
    char *dcrate_out_end = nullptr;
    Crate *crate = nullptr;
    OpDeserMap *op_registry = nullptr;
    TensorDeserMap *tensor_registry = nullptr;
    GraphCore *graph = nullptr;
    Deserializer *owner = nullptr;
    const unsigned char *stream_start = nullptr;
    const unsigned char *stream_end = nullptr;
    const unsigned char *read_pos = nullptr;
    const unsigned char *window_limit = nullptr;
    std::uint64_t base_offset = 0; // byte position of the stream start in the pickle
    std::uint32_t op_flags = 0;
    // Written by the operator header reader and taken by the run-list reader.
    std::uint32_t op_id_lo = 0;
    std::uint32_t op_id_hi = 0;
    std::uint32_t op_checkpoint_first = 0xFFFFFFFFu;
    std::uint32_t op_checkpoint_second = 0xFFFFFFFFu;
    const char *current_op_key = nullptr;
    std::uint32_t next_tensor_index = 1;
    bool class_index_present = false;
    // Set while the graph's own inputs and outputs are read: only they may come without storage, since each
    // execution binds them to the caller's buffers.
    bool storage_bound_later = false;
    // Segment state, zero except in segment readers.
    bool fixups_enabled = false;
    void *segment_area = nullptr;
    std::uint32_t tensor_counter_start = 0;
    std::uint32_t shared_obj_limit = 0; // first shared-object index this segment defines
    const void *last_fixup_location = nullptr;
    runlist_fixup_state *fixup_state = nullptr;
    std::uint32_t graph_segment_words[2] = {0, 0};
    std::uint32_t blocktable_link_limit = 0;   // first block-table link index this segment defines
    std::uint32_t last_shared_fixup_index = 0; // index of the newest shared-object fixup (0: none)
    // With bounded_segment, one past the last index of each table that this segment defines: segment
    // readers run side by side, so each writes only its own entries.
    bool bounded_segment = false;
    std::uint32_t tensor_end = 0;
    std::uint32_t shared_obj_end = 0;
    std::uint32_t blocktable_link_end = 0;

protected:
    Deserz(const char *stream, unsigned length_bytes, GraphCore *graph);

    // While deserialize_fread copies: the end of its run. The copy reads what lies before it itself, so a
    // refill prefetches only what follows.
    const unsigned char *copy_until = nullptr;

    std::uintptr_t limit_addr() const { return reinterpret_cast<std::uintptr_t>(window_limit); }
    // Refills until need bytes lie below the window limit (fill_buffer throws at the stream end).
    void refill_for(unsigned need);
    const void *make_shared_obj_fixup(std::uint32_t idx, const void **where);
};

struct NamedWeightBuf {
    std::uint64_t address = 0;
    std::uint64_t length = 0;
};

class Deserializer : public Deserz {
public:
    Deserializer(const char *stream, unsigned length_bytes, GraphCore *graph);
    Deserializer(const Deserializer &) = delete;
    Deserializer &operator=(const Deserializer &) = delete;
    ~Deserializer() override;

    // The owner continues after a span that a segment reader handles.
    void skip_to_after_span(const deser_segment_span &span);

    // --- constant extents ---
    // The table (header, extent and mempool records) of the descriptor at that word of the stream (the
    // index counts from the base offset), or empty.
    std::vector<std::uint32_t> extract_const_extent_table(unsigned word_index) const;
    // The same for a descriptor at the start of a buffer.
    std::vector<std::uint32_t> extract_const_extent_table(unsigned long long address, unsigned long long length) const;
    // Whether the stream itself, or a weight buffer of buffer_length bytes, holds length bytes of constant data
    // at that offset: what the copies below check before they copy.
    bool holds_const_extent_data(unsigned long long offset, unsigned long long length) const;
    static bool buffer_holds_const_extent_data(unsigned long long offset, unsigned long long length,
                                               unsigned long long buffer_length) {
        return offset <= buffer_length && length <= buffer_length - offset;
    }
    // Constant data in the stream itself, at a pickle byte offset.
    bool extract_const_extent_data(unsigned long long offset, unsigned length, void *dst, DMA_Manager *dma) const;
    // Constant data in a weight buffer.
    bool extract_const_extent_data(unsigned long long offset, unsigned length, void *dst,
                                   unsigned long long buffer_address, unsigned long long buffer_length) const;
    // The name of the descriptor at the start of a weight buffer; "<no-hash>" when it has none. Throws
    // runtime_error("can't read hash from buffer") when the buffer cannot hold a descriptor.
    static std::string get_name(unsigned long long address, unsigned long long length);
    static std::string name_from_weight_data(unsigned long long address, unsigned long long length) {
        return get_name(address, length);
    }
    void store_named_weight_bufs(const unsigned long long *addresses, const unsigned long long *lengths, unsigned n);
    void store_named_weight_bufs(const std::vector<const kestrel_nn_wide_iovec_t *> &bufs);
    // The "KS" record: 0, or -1 with the read position left at the payload start.
    int auxdata_read_const_extent_descriptor(unsigned nwords);
    int extract_const_extent_name(unsigned nwords, std::string &name);
    // The address as a pointer, not owned.
    static std::pair<const void *, bool> load_header(unsigned long long address);

    // --- auxiliary records ---
    // "Co" (operation keys) or "Ct" (tensor type codes).
    void auxdata_class_index(unsigned n, bool tensor_classes);
    // Sizes of the tensor table, the shared-object table and the block-table link table.
    void auxdata_temparr_sizes(unsigned n);

    // --- per-graph tables ---
    std::vector<const void *> shared_objects;      // 1-based in the stream
    std::vector<const void *> shared_object_kinds; // parallel to shared_objects; null where not known
    std::vector<const Tensor *> tensors;
    bool const_extents_present = false;
    bool dynamic_shapes_present = false; // the "DY" record: tensors carry dynamic-shape references
    char string_buffer[kStringBytes + 1] = {};
    std::vector<std::unique_ptr<Deserz>> segment_readers;
    std::uint32_t pickle_stream_words = 0; // value 1 of the pickle header
    std::map<std::string, ConstExtentDesc> named_const_extents;
    std::map<std::string, NamedWeightBuf> named_weight_bufs;
    std::vector<const OpRegistryEntry *> op_types;
    std::vector<TensorFactoryFn> tensor_types;
    // Block tables that later tables link to (pointer-width on the host).
    std::vector<void *> blocktable_links;

    // --- segment table ("Ds") ---
    // Reads the segment table record of nwords words; an invalid or second record is logged and skipped.
    void auxdata_deserialize_segments(unsigned nwords);
    // Total arena bytes of the segments; 0 without a segment table.
    unsigned crate_size_according_to_segments() const;
    // Sizes the tensor, shared-object and block-table tables to the totals of the closing descriptor.
    void resize_object_tables(const runlist_auxdata_seg_desc &closing);
    // [stream start + pos + lo, stream start + pos + hi); std::runtime_error("bad get_forward_span") unless
    // lo < hi, pos is not past the read position and the span ends inside the stream.
    deser_segment_span get_forward_span(unsigned pos, unsigned lo, unsigned hi) const;
    unsigned segment_count() const { return static_cast<unsigned>(segments.empty() ? 0 : segments.size() - 1); }

    // N descriptors and the closing one; empty without a segment table.
    std::vector<runlist_auxdata_seg_desc> segments;
    unsigned segment_workers = 0;
    std::uintptr_t chunk_preload_start = 0;
    std::uintptr_t chunk_preload_end = 0;
    void *segment_job_control = nullptr;
};

inline bool Deserz::is_owner() const {
    return static_cast<const Deserz *>(owner) == this;
}

// Reads an operation key, appends its registry entry to the owner's op-type table and returns idx,
// the index of the new entry; idx must equal the table size.
unsigned long deserialize_op_idx_slow(Deserz &d, unsigned long idx);

// The factory of tensor-type index idx; when idx is not below the table size, the type code follows in
// the stream and its factory is appended to the table.
TensorFactoryFn tensor_factory_lookup(Deserz &d, unsigned idx);
// Reads what precedes a tensor's own record: the type word, the type code when the word's index is new,
// and the extra word of streams without class index. Returns the factory; anonymous from bit 31.
TensorFactoryFn deserialize_tensor_header(Deserz &d, bool &anonymous);

// One tensor record. Unless anonymous, the tensor is entered in the owner's tensor table. A template
// only so that this header does not need the tensor classes; call it as kxn::deserialize_tensor(d).
template <typename T = Tensor> std::unique_ptr<T, DeleterWithDisable<T>> deserialize_tensor(Deserz &d) {
    using Factory = std::unique_ptr<T, DeleterWithDisable<T>> (*)(Deserz &);
    bool anonymous = false;
    const Factory factory = deserialize_tensor_header(d, anonymous);
    std::unique_ptr<T, DeleterWithDisable<T>> t = factory(d);
    if (!anonymous) Deserz::enter_tensor(d.owner->tensors, d, t.get());
    return t;
}

} // namespace kxn

// The out-of-line form of the reader's word read.
std::uint32_t deserz_next_word(kxn::Deserz &d);

#endif
