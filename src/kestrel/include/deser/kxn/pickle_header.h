#ifndef KXN_PICKLE_HEADER_H
#define KXN_PICKLE_HEADER_H

// The two containers of a serialized graph. A pickle is one graph: a header, the graph's word stream
// and, optionally, its constant data appended after the stream. A barrel holds several pickles (one per
// core) and metadata, found through the table of contents in its header.
//
// Header records start with a tag word: bits 16-31 the tag, bits 0-15 the record's length in words
// including the tag word.

#include <cstdint>

namespace kxn {
class Deserz;

inline constexpr std::uint32_t PICKLE_MAGIC = 0x7309F72B;
inline constexpr std::uint32_t BARREL_MAGIC = 0x3790FA5C;
inline constexpr std::uint32_t kTagIdentity = 0x6449;
inline constexpr std::uint32_t kTagSize = 0x7A53;
inline constexpr std::uint32_t kTagVersion = 0x7256;
inline constexpr std::uint32_t kTagContents = 0x6354;
inline constexpr unsigned kPickleVersionChars = 64;

// What decode_pickle_header returns.
struct PickleHeaderInfo {
    std::uint32_t content_type = 0;
    // values[0] is value 1 (the stream length in words) ... values[5] is value 6 (the raw arena size in
    // 16-byte units); absent values are 0.
    std::uint32_t values[6] = {};
    char version[kPickleVersionChars + 1] = {};
};
} // namespace kxn

// Reads a pickle header from the read position and leaves the reader after it. 0 on success; -1 wrong
// magic or a header shorter than 7 words; -2 bad identity record; -3 bad size record; -4 bad version
// record. Throws only what the reader throws.
int decode_pickle_header(kxn::Deserz &d, kxn::PickleHeaderInfo &info);

// The size in bytes of the blob with that id (1 ... 0xFFFFFE) in a barrel, 0 when not found. On success
// *blob (and *entry, when asked) receive the blob address and the address of its table entry; both are
// cleared first. Never throws.
std::uint64_t barrel_find_content_record(const void *barrel, std::uint64_t length, std::uint32_t blob_id,
                                         const void **blob, const std::uint32_t **entry = nullptr);

// Word 1 of the barrel's table of contents; throws runtime_error("Unable to get content record from
// barrel.") when there is none.
std::uint32_t barrel_content_mode(const void *barrel, std::uint64_t length);

// 0 with the stream length and the constant-data size in bytes; 3 no pickle; 4 header too short; 2 no
// usable size record. Never throws.
int pickle_size_info(const void *pickle, std::uint64_t length, std::uint64_t *stream_bytes, std::uint64_t *const_bytes);

#endif
