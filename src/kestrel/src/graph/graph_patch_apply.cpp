// Graph patches: a barrel made offline for one prepared graph that replaces the contents of its replaceable
// constant pools and the offsets and scales of its quantization interfaces, in place. Every length in a
// patch is checked against the blob that holds it before anything is read or written.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kxn/deserz.h"
#include "kxn/graph.h"
#include "kxn/graph_patch.h"
#include "kxn/interface.h"
#include "kxn/log.h"
#include "kxn/mc_metadata.h"
#include "kxn/pickle_header.h"
#include "kxn/runtime_allocator.h"
#include "kxn/status.h"

namespace kxn {
namespace {

constexpr const char *kFile = "graph_patch_apply";
constexpr const char *kTableFile = "apply_graph_patch";

// The first word of a blob says which kind of record it is, and apply_graph_patch dispatches on
// it.
constexpr std::uint32_t kPatchMetadataTag = 0x2AFF5A2B;
constexpr std::uint32_t kConstPoolTag = 0x7043;
constexpr std::uint32_t kQuantUpdateTag = 0x7551;
// Blob ids are consecutive: the patch metadata comes first, then the records from the next id up.
constexpr std::uint32_t kMetadataBlob = 0x10001;
constexpr std::uint32_t kFirstRecordBlob = 0x10002;
// Low 26 bits of a table entry's first word; the six bits above hold the DType code. 0x0C000005
// names object 5 with code 3.
constexpr std::uint32_t kIndexMask = 0x3FFFFFF;
// Tables of this many words or more are spread over four threads.
constexpr std::size_t kThreadedTableWords = 192;

// Copies the bytes because a patch pointer need not be aligned for a 32-bit read. There is no
// bounds check, so callers test the size first.
std::uint32_t word_at(const std::uint8_t *p, std::uint64_t index) {
    std::uint32_t w;
    std::memcpy(&w, p + 4 * index, 4);
    return w;
}

// One blob of the patch: its address and byte size.
struct Blob {
    // Points into the caller's patch buffer and owns nothing; null means that the blob was not
    // found.
    const std::uint8_t *data = nullptr;
    std::uint64_t bytes = 0;
    std::uint32_t word(std::uint64_t i) const { return word_at(data, i); }
};

Blob find_blob(const std::uint8_t *patch, std::uint32_t size, std::uint64_t id) {
    // Tested while the id is still 64 bits wide, before the narrowing below could turn a large id
    // into a small valid one.
    if (id > 0xFFFFFE) return {};
    const void *p = nullptr;
    const std::uint64_t bytes = barrel_find_content_record(patch, size, static_cast<std::uint32_t>(id), &p);
    if (bytes == 0 || p == nullptr) return {};
    return {static_cast<const std::uint8_t *>(p), bytes};
}

// Number of blobs B from the content record; throws when the container header is malformed.
std::uint32_t patch_blob_count(const std::uint8_t *patch, std::uint32_t size) {
    const auto refuse = [] { throw std::runtime_error("Unable to get content record from barrel."); };
    // The order matters: null and the minimum size of eight words are ruled out before the first
    // word is read.
    if (patch == nullptr || size < 32 || word_at(patch, 0) != BARREL_MAGIC) refuse();
    // The header's length in words, capped by what the buffer holds: a patch of 100 bytes is
    // walked for at most 25 words, whatever the header says.
    const std::uint64_t end = std::min<std::uint64_t>(word_at(patch, 1) & 0xFFFF, size / 4);
    for (std::uint64_t i = 2; i < end;) {
        const std::uint32_t t = word_at(patch, i);
        const std::uint64_t len = t & 0xFFFF;
        // The length counts the record's own head word, so zero is malformed and would keep the
        // walk on the same record forever.
        if (len == 0 || i + len > end) break;
        if ((t >> 16) == kTagContents) {
            if (len <= 4) break;
            return word_at(patch, i + 1);
        }
        i += len;
    }
    // Reached when the walk finds no usable content record. The lambda always throws, so the
    // return after it just satisfies the signature.
    refuse();
    return 0;
}

// The interface type that a quantized DType code names; null for any other code.
const void *interface_kind(std::uint32_t dtype) {
    switch (static_cast<DType>(dtype)) {
    case DType::QUInt8:
        return shared_object_kind<ScaleOffsetInterface<unsigned char>>();
    case DType::QUInt16:
        return shared_object_kind<ScaleOffsetInterface<unsigned short>>();
    case DType::QInt16:
        return shared_object_kind<ScaleOffsetInterface<short>>();
    case DType::QInt32:
        return shared_object_kind<ScaleOffsetInterface<int>>();
    case DType::QInt8:
        return shared_object_kind<ScaleOffsetInterface<signed char>>();
    default:
        return nullptr;
    }
}

// The cast from void * is unchecked: the object must really be an interface of T. The const is
// cast away because the patch writes into the live object.
template <typename T> QParms &parms_of(const void *obj) {
    return const_cast<ScaleOffsetInterface<T> *>(static_cast<const ScaleOffsetInterface<T> *>(obj))->parms;
}

// Relies on interface_kind having accepted the code first, since the default branch treats
// whatever remains as QInt8. A type added to one switch has to be added to the other.
QParms &interface_parms(const void *obj, std::uint32_t dtype) {
    switch (static_cast<DType>(dtype)) {
    case DType::QUInt8:
        return parms_of<unsigned char>(obj);
    case DType::QUInt16:
        return parms_of<unsigned short>(obj);
    case DType::QInt16:
        return parms_of<short>(obj);
    case DType::QInt32:
        return parms_of<int>(obj);
    default:
        return parms_of<signed char>(obj);
    }
}

} // namespace

// Applies entries first up to but excluding end, three words each: index and type, offset, scale.
// A bad entry stops this range alone; the entries before it stay applied and the other ranges run
// on. The flag is only ever set here, so several threads can share it.
void apply_interface_patch_range(const InterfacePatchTarget &target, const std::uint32_t *table, std::size_t first,
                                 std::size_t end, std::atomic<bool> &error) {
    for (std::size_t e = first; e < end; ++e) {
        const std::uint32_t w0 = table[3 * e];
        // Indices start at 1, so entry 5 means objects[4], and 0 is refused.
        const std::uint32_t i = w0 & kIndexMask;
        if (i == 0 || i > target.objects.size()) {
            NN_LOG_ERROR("%s:51::ERROR:bad interface index %d in patch table!\n", kTableFile, static_cast<int>(i));
            error.store(true, std::memory_order_relaxed);
            return;
        }
        const std::uint32_t t = w0 >> 26;
        const void *kind = interface_kind(t);
        // Refused before the comparison below, where a null kind could equal that of an object
        // recorded without one.
        if (kind == nullptr) {
            NN_LOG_ERROR("%s:75::ERROR:Bad dtype #%d in interface patch!\n", kTableFile, static_cast<int>(t));
            error.store(true, std::memory_order_relaxed);
            return;
        }
        // The table holds shapes and other shared objects beside the interfaces: only an interface of the
        // named type has the offset and scale that the entry overwrites.
        const void *obj = target.objects[i - 1];
        if (obj == nullptr || i > target.kinds.size() || target.kinds[i - 1] != kind) {
            NN_LOG_ERROR("%s:78::ERROR:Object %d of the graph is not an interface of dtype #%d\n", kTableFile,
                         static_cast<int>(i), static_cast<int>(t));
            error.store(true, std::memory_order_relaxed);
            return;
        }
        QParms &p = interface_parms(obj, t);
        p.offset = static_cast<std::int32_t>(table[3 * e + 1]);
        // The word holds the bits of a float, not a number to convert: 0x3F000000 is 0.5, and the
        // reciprocal becomes 2.
        p.scale = std::bit_cast<float>(table[3 * e + 2]);
        // The table carries no reciprocal, so it is recomputed with each scale; otherwise code
        // using one and code using the other would disagree.
        p.scale_recip = 1.0f / p.scale;
    }
}

int apply_interface_patch_table(const InterfacePatchTarget &target, const std::uint32_t *table, std::size_t n) {
    if (n % 3 != 0) {
        NN_LOG_ERROR("%s:95::ERROR:Bad patch_table length! len = %zu\n", kTableFile, n);
        return kStatusFailed;
    }
    if (target.objects.empty()) {
        NN_LOG_ERROR("%s:98::ERROR:Can't apply interface patches with no objtable!\n", kTableFile);
        return kStatusFailed;
    }
    std::atomic<bool> error{false};
    const std::size_t entries = n / 3;
    // The limit of 192 words is 64 entries. A smaller table still runs on a worker thread, just a
    // single one.
    const unsigned threads = n >= kThreadedTableWords ? 4 : 1;
    const std::size_t each = entries / threads;
    // The first workers take one leftover entry each: 66 entries over four threads make 17, 17, 16
    // and 16, in adjoining ranges without gaps.
    const std::size_t extra = entries % threads;
    std::array<std::thread, 4> workers;
    std::exception_ptr failure;
    unsigned started = 0;
    std::size_t first = 0;
    for (; started < threads; ++started) {
        const std::size_t count = each + (started < extra ? 1 : 0);
        try {
            // std::thread copies its arguments unless they are wrapped, and the flag has to be
            // shared. Both referenced objects must outlive the workers, which the join below
            // ensures.
            workers[started] = std::thread(apply_interface_patch_range, std::cref(target), table, first, first + count,
                                           std::ref(error));
        } catch (...) {
            // Held back until the running workers are joined. By then their ranges have been
            // processed, so a failed start can leave part of the table applied.
            failure = std::current_exception();
            break;
        }
        first += count;
    }
    // Threads already running are joined before a failed start leaves: a joinable thread destroyed here
    // would end the program.
    for (unsigned i = 0; i < started; ++i)
        workers[i].join();
    if (failure) std::rethrow_exception(failure);
    // Joining the workers makes their writes visible here, so relaxed ordering is enough for the
    // flag.
    return error.load(std::memory_order_relaxed) ? -1 : 0;
}

// With the option at 0 a mismatch is not examined: the warning shows both checksums and the patch
// is accepted.
int validate_graph_checksum(Graph &g, unsigned long patch_checksum) {
    const unsigned long graph_checksum = g.graph_checksum;
    if (g.options.validate_graph_patch == 0) {
        NN_LOG(1, "%s:34:WARNING:Skipping checksum validation. graph checksum: %lx patch checksum: %lx\n", kFile,
               graph_checksum, patch_checksum);
        return 0;
    }
    if (graph_checksum == patch_checksum) {
        NN_LOG(11, "%s:30:Graph patch checksum check successful\n", kFile);
        return 0;
    }
    NN_LOG_ERROR("%s:27::ERROR:Bad checksum on graph patch. Expected %lx got %lx. Cannot apply to current graph\n",
                 kFile, graph_checksum, patch_checksum);
    return kStatusFailed;
}

namespace {

// The record is three words: tag, version and length, checksum. The second must be 0x00010003,
// which is version 1 in the upper half and length 3 in the lower.
int apply_patch_metadata(Graph &g, const Blob &b) {
    if (b.bytes < 12 || b.word(0) != kPatchMetadataTag) {
        NN_LOG_ERROR("%s:44::ERROR:First record of graph patch should be patch metadata. Exiting\n", kFile);
        return kStatusFailed;
    }
    const std::uint32_t w1 = b.word(1);
    if ((w1 >> 16) != 1 || (w1 & 0xFFFF) != 3) {
        NN_LOG_ERROR("%s:50::ERROR:Unsupported patch version: %lu length: %lu\n", kFile,
                     static_cast<unsigned long>(w1 >> 16), static_cast<unsigned long>(w1 & 0xFFFF));
        return kStatusFailed;
    }
    return validate_graph_checksum(g, b.word(2));
}

// Word 1 goes to the allocator with the contents, word 3 is their length in bytes, and the
// contents start at byte 16. The tag is read before any size test, so the caller must already have
// ensured four bytes.
int apply_const_pool_record(Graph &g, const Blob &b) {
    if (b.word(0) != kConstPoolTag) {
        NN_LOG_ERROR("%s:61::ERROR:First record of const pool record should be const pool tag. Exiting\n", kFile);
        return kStatusFailed;
    }
    const std::uint64_t length = b.bytes >= 16 ? b.word(3) : 0;
    // The size test comes first so that the subtraction can't wrap. A blob of 116 bytes admits at
    // most 100 bytes of contents.
    if (b.bytes < 16 || length > b.bytes - 16) {
        NN_LOG_ERROR("%s:66::ERROR:Const pool record of %llu bytes does not fit its blob of %llu bytes\n", kFile,
                     static_cast<unsigned long long>(length), static_cast<unsigned long long>(b.bytes));
        return kStatusFailed;
    }
    // An allocator of another type gives null here, which ends as a failed update with the
    // constants generation unchanged.
    auto *ra = dynamic_cast<fa::RuntimeAllocator *>(g.allocator.get());
    const vector_view<char> contents(const_cast<char *>(reinterpret_cast<const char *>(b.data + 16)),
                                     static_cast<std::size_t>(length));
    const int updated = ra != nullptr ? ra->update_replaceable_mempool(contents, b.word(1)) : -1;
    // Whatever operators derived from the constants at compile no longer holds (a failed copy may have
    // written part of the pool).
    if (ra != nullptr) g.constants_generation.fetch_add(1, std::memory_order_acq_rel);
    if (updated != 0) {
        NN_LOG_ERROR("%s:69::ERROR:Failed to update replaceable mempool for graph %lx\n", kFile, g.get_graph_id());
        return kStatusFailed;
    }
    return 0;
}

// After the tag come the table's length in bytes and, from byte 8, the table itself. As with the
// const pool record, the caller guarantees the first four bytes.
int apply_quant_update_record(Graph &g, const Blob &b) {
    if (b.word(0) != kQuantUpdateTag) {
        NN_LOG_ERROR("%s:81::ERROR:First record of quant update record should be quant param update tag. Exiting\n",
                     kFile);
        return kStatusFailed;
    }
    const std::uint64_t length = b.bytes >= 8 ? b.word(1) : 0;
    // Less than one whole word is an empty update and succeeds without touching the graph. Past
    // this line the blob has at least 8 bytes, because a shorter one was given length 0, so the
    // subtraction below can't wrap.
    if (length <= 3) return 0;
    // Rounds down to whole words: a length of 14 bytes gives 3 words, and the last two bytes are
    // ignored.
    const std::uint64_t words = length / 4;
    if (words > (b.bytes - 8) / 4) {
        NN_LOG_ERROR("%s:85::ERROR:Quantization update record of %llu bytes does not fit its blob of %llu bytes\n",
                     kFile, static_cast<unsigned long long>(length), static_cast<unsigned long long>(b.bytes));
        return kStatusFailed;
    }
    // The blob need not be word-aligned in the caller's buffer.
    std::vector<std::uint32_t> table(static_cast<std::size_t>(words));
    std::memcpy(table.data(), b.data + 8, table.size() * 4);
    const InterfacePatchTarget target{g.shared_objects, g.shared_object_kinds};
    const int rc = apply_interface_patch_table(target, table.data(), table.size());
    if ((rc & 0xFF) != 0) {
        NN_LOG_ERROR("%s:90::ERROR:Failed to update quantization parameters for graph %lx\n", kFile, g.get_graph_id());
        return rc;
    }
    return 0;
}

} // namespace

// Checks run from the container inwards: header, multicore metadata, patch metadata with its
// checksum, and then the records. The graph is not changed before the records, which take effect
// one by one in id order, so a failure leaves the earlier ones in place. A malformed container
// header leaves as an exception from patch_blob_count, not as a status.
int apply_graph_patch(Graph &g, KestrelNNEnv & /*env*/, const std::uint8_t *patch, std::uint32_t length) {
    const std::uint32_t blobs = patch_blob_count(patch, length);
    if (blobs == 0) {
        NN_LOG_ERROR("%s:208::ERROR:Patch file does not have correct header. Exiting.\n", kFile);
        return kStatusFailed;
    }

    McEntries entries;
    bool loaded = false;
    try {
        const auto [meta, meta_bytes] = find_mc_metadata_blob(patch, length);
        loaded = meta != nullptr && load_mc_metadata(entries, meta, meta_bytes) == 0;
    } catch (const std::exception &) {
        loaded = false; // a metadata stream cut short
    }
    if (!loaded) {
        NN_LOG_ERROR("%s:109::ERROR:Failed loading multicore metadata from barrel during deserialization\n", kFile);
        return kStatusFailed;
    }
    if (mc_metadata_num_cores(entries) != 1) {
        NN_LOG_ERROR("%s:123::ERROR:Currently only support single rqx graph patches\n", kFile);
        return kStatusFailed;
    }

    const Blob meta = find_blob(patch, length, kMetadataBlob);
    if (meta.data == nullptr) {
        NN_LOG_ERROR("%s:135::ERROR:cannot locate subpickle blob_id = 0x%X\n", kFile, kMetadataBlob);
        return kStatusFailed;
    }
    // Four bytes suffice to read the tag here; apply_patch_metadata then demands the full twelve.
    if (meta.bytes < 4 || meta.word(0) != kPatchMetadataTag) {
        NN_LOG_ERROR("%s:148::ERROR:First record of graph patch should be patch metadata. Exiting\n", kFile);
        return kStatusFailed;
    }
    if (apply_patch_metadata(g, meta) != 0) {
        NN_LOG_ERROR("%s:155::ERROR:Failed to process patch metadata record. Exiting\n", kFile);
        return kStatusFailed;
    }

    bool quant_updated = false;
    // The count includes the metadata blob: with 3 blobs the records are 0x10002 and 0x10003, and
    // with 1 the loop doesn't run. The 64-bit sum can't wrap for a huge count.
    const std::uint64_t last = 0x10000ull + blobs;
    for (std::uint64_t id = kFirstRecordBlob; id <= last; ++id) {
        const Blob b = find_blob(patch, length, id);
        // Each id in the range must exist, so a gap ends the patch. The four-byte minimum is what
        // lets both record functions read their tag unchecked.
        if (b.data == nullptr || b.bytes < 4) {
            NN_LOG_ERROR("%s:171::ERROR:cannot locate subpickle blob_id = 0x%X\n", kFile, static_cast<unsigned>(id));
            return kStatusFailed;
        }
        const std::uint32_t tag = b.word(0);
        if (tag == kQuantUpdateTag) {
            const int rc = apply_quant_update_record(g, b);
            if (rc != 0) {
                NN_LOG_ERROR("%s:191::ERROR:Failed to process quantization update record. Exiting\n", kFile);
                return rc;
            }
            quant_updated = true;
        } else if (tag == kConstPoolTag) {
            const int rc = apply_const_pool_record(g, b);
            if (rc != 0) {
                NN_LOG_ERROR("%s:181::ERROR:Failed to process updateable const pool record. Exiting\n", kFile);
                return rc;
            }
        } else {
            NN_LOG_ERROR("%s:198::ERROR:Unsupported patch tag id %u\n", kFile, tag);
            return kStatusFailed;
        }
    }

    // Done once after all records, so several quantization updates share one recompile and it sees
    // their combined values. Changed constant pools are signalled through the generation counter
    // instead.
    if (quant_updated) {
        // Operators that folded the old offsets and scales into their compiled form take the new ones.
        g.run_lists.recompiling = 1;
        // The destructor resets the mark on every way out of this block, including an exception
        // thrown by the recompile.
        struct ClearMark {
            std::uint8_t &mark;
            ~ClearMark() { mark = 0; }
        } clear{g.run_lists.recompiling};
        (void)g.run_lists.compile_only_marked_for_recompile(g);
    }
    return 0;
}

} // namespace kxn
