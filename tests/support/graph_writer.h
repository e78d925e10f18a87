#ifndef TESTS_SUPPORT_GRAPH_WRITER_H
#define TESTS_SUPPORT_GRAPH_WRITER_H

// A writer for the serialized-graph formats that the engine only reads, so that fixtures are composed
// in code. WordStream is the stream being built (chained appends of the reader's primitive encodings);
// each record kind has a free function that appends it, mirroring the reader. Record functions take a
// spec struct whose defaults give a well-formed record, so that a test states only what it breaks.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fx::graph {

class WordStream {
public:
    WordStream() = default;

    WordStream &word(std::uint32_t w);
    WordStream &words(std::initializer_list<std::uint32_t> ws);
    WordStream &words(const std::vector<std::uint32_t> &ws);
    WordStream &fill(std::size_t count, std::uint32_t value = 0);
    // Low word first.
    WordStream &u64(std::uint64_t v);
    // n bytes, then zero filler up to the next word boundary.
    WordStream &bytes(const void *data, std::size_t n);
    // [n][n bytes + filler], the encoding of deserialize_buf_withlen.
    WordStream &buf_withlen(const void *data, std::size_t n);
    // A length-prefixed text (deserialize_str).
    WordStream &str(std::string_view s);
    // A shared-object reference: bit 31 redefine, bits 0-30 the 1-based index (0 = new object).
    WordStream &shared_ref(std::uint32_t index, bool redefine = false);
    WordStream &append(const WordStream &other);

    std::size_t size_words() const { return w_.size(); }
    std::size_t size_bytes() const { return 4 * w_.size(); }
    const std::vector<std::uint32_t> &data() const { return w_; }
    std::vector<std::uint32_t> &data() { return w_; }
    std::uint32_t &operator[](std::size_t i) { return w_[i]; }
    std::uint32_t operator[](std::size_t i) const { return w_[i]; }
    const char *char_data() const { return reinterpret_cast<const char *>(w_.data()); }

private:
    std::vector<std::uint32_t> w_;
};

// A copy of the first n bytes in an allocation of exactly that size, so that any read past the end is
// caught by the sanitizer build.
class ExactBuffer {
public:
    ExactBuffer(const void *data, std::size_t n);
    explicit ExactBuffer(const WordStream &s) : ExactBuffer(s.char_data(), s.size_bytes()) {}
    // The first n bytes of s (at most all of it).
    ExactBuffer(const WordStream &s, std::size_t n)
        : ExactBuffer(s.char_data(), n < s.size_bytes() ? n : s.size_bytes()) {}
    ~ExactBuffer();
    ExactBuffer(const ExactBuffer &) = delete;
    ExactBuffer &operator=(const ExactBuffer &) = delete;

    const char *data() const { return p_; }
    char *data() { return p_; }
    std::size_t size() const { return n_; }
    unsigned length() const { return static_cast<unsigned>(n_); }
    std::uint64_t address() const { return reinterpret_cast<std::uintptr_t>(p_); }

private:
    char *p_;
    std::size_t n_;
};

// --- pickle header ---

inline constexpr std::uint32_t kPickleMagic = 0x7309F72B;
inline constexpr std::uint32_t kBarrelMagic = 0x3790FA5C;

constexpr std::uint32_t tag_word(std::uint32_t tag, std::uint32_t length) {
    return tag << 16 | (length & 0xFFFF);
}

struct PickleHeaderSpec {
    std::uint32_t magic = kPickleMagic;
    std::uint32_t content_type = 1;
    // Header length in words; unset: exactly what the records need plus `filler` words.
    std::optional<std::uint32_t> header_words;
    std::uint32_t filler = 1; // a valid header has at least one word after the version record
    // Identity record: absent, or these words after its tag word.
    std::optional<std::vector<std::uint32_t>> identity;
    std::optional<std::uint32_t> identity_length; // overrides the length in its tag word
    // values[0] = value 1 ... values[5] = value 6; size_length 5 .. 7 carries values 1-4 .. 1-6, longer
    // ones add zero words.
    std::uint32_t values[6] = {0, 0, 0, 0, 0, 0};
    std::uint32_t size_length = 7;
    std::uint32_t size_tag = 0x7A53;
    std::string version = "nyra-writer 1.0";
    std::optional<std::uint32_t> version_length; // words including the tag word; unset: fits the text
    std::uint32_t version_tag = 0x7256;
};

// Appends the header; returns its length in words.
std::size_t pickle_header(WordStream &s, const PickleHeaderSpec &spec = {});

// A whole pickle: header (value 1 = stream words, value 5 = constant data in 64-byte units), the body
// words, then the constant data appended at word `value 1`.
WordStream pickle(const WordStream &body, const std::vector<std::uint32_t> &const_data = {},
                  PickleHeaderSpec spec = {});

// --- barrel ---

struct BarrelBlob {
    std::uint32_t id = 0;                // low 24 bits; top bits as given (tests set them to break it)
    std::vector<std::uint32_t> content;  // padded to 16 bytes
    std::optional<std::uint32_t> size16; // overrides the size in the table (16-byte units)
};

struct BarrelSpec {
    std::uint32_t mode = 0;
    std::vector<BarrelBlob> blobs;
    std::uint32_t extra_header_words = 0;          // filler after the table of contents
    std::optional<std::uint32_t> header_words;     // overrides H
    std::optional<std::uint32_t> toc_length;       // overrides the table record's length
    std::optional<std::uint32_t> first_offset16;   // overrides where blob 1 starts
    bool terminate_toc = false;                    // adds an all-zero entry after the last blob
    std::vector<std::uint32_t> records_before_toc; // whole records placed before the table
};

// The barrel: header with the table of contents, then the blobs, each padded to 16 bytes.
WordStream barrel(const BarrelSpec &spec);

// --- const-extent descriptor ---

struct ExtentRecord {
    std::uint32_t align_code = 6;
    std::uint32_t flags = 0;
    std::uint32_t offset64 = 0;
    std::uint32_t length64 = 0;
};

struct MempoolRecord {
    std::uint32_t pool_id = 1;
    std::uint32_t extent_id = 1;
    std::uint32_t offset64 = 0;
    std::uint32_t length64 = 0;
};

struct ConstExtentSpec {
    std::uint32_t header16 = 1;          // h
    std::optional<std::uint32_t> size64; // S; unset: the least that holds table and name
    std::vector<ExtentRecord> extents;
    std::vector<MempoolRecord> mempools;
    std::optional<std::uint32_t> n_extents;  // overrides E
    std::optional<std::uint32_t> n_mempools; // overrides M
    std::uint32_t magic = 0x71C43C9B;
    // 45-character name ending in '>' (padded or cut to fit); nullopt: no name trailer.
    std::optional<std::string> name = std::string("<test-weights>");
};

// A 45-character descriptor name: text, padded with '_' and closed by '>'.
std::string extent_name(std::string_view text);
std::vector<std::uint32_t> const_extent_descriptor(const ConstExtentSpec &spec);

// --- auxiliary records ---

inline constexpr std::uint32_t kTagKA = 0x414B;
inline constexpr std::uint32_t kTagKS = 0x534B;
inline constexpr std::uint32_t kTagCo = 0x6F43;
inline constexpr std::uint32_t kTagCt = 0x7443;
inline constexpr std::uint32_t kTagNt = 0xF44E;
inline constexpr std::uint32_t kAuxEnd = 0xFA0000FA;

constexpr std::uint32_t aux_header(std::uint32_t tag) {
    return (tag & 0xFFFF) << 16 | (~tag & 0xFFFF);
}

// [header][n][payload].
WordStream &aux_record(WordStream &s, std::uint32_t tag, const std::vector<std::uint32_t> &payload);

// A class-index payload: [K][L][names packed, NUL-terminated, zero-padded to L words][filler words].
// filler unset: K words, the least the record needs. Counts may be overridden to break the record.
struct ClassIndexSpec {
    std::vector<std::string> names;
    std::optional<std::uint32_t> count;      // K
    std::optional<std::uint32_t> area_words; // L
    std::optional<std::uint32_t> filler;
};
std::vector<std::uint32_t> class_index_payload(const ClassIndexSpec &spec);
WordStream &aux_class_index(WordStream &s, bool tensor_classes, const ClassIndexSpec &spec);
WordStream &aux_temparr_sizes(WordStream &s, const std::vector<std::uint32_t> &sizes);
WordStream &aux_const_extents_present(WordStream &s, const std::vector<std::uint32_t> &payload = {});
WordStream &aux_const_extent(WordStream &s, const std::vector<std::uint32_t> &descriptor);

} // namespace fx::graph

#endif
