/*
 * Composes serialized graphs as vectors of 32-bit words. The record functions compute lengths,
 * offsets and padding from the content they are given, and an optional number set in a spec
 * replaces the computed one. pickle() sizes its header with a trial run before writing it, and
 * barrel() works out its table before placing the blobs. Descriptor and class-index payloads are
 * built as plain word vectors, which aux_record() then frames with a header and a count.
 */
#include "support/graph_writer.h"

#include <algorithm>
#include <cstring>

namespace fx::graph {

namespace {

std::size_t words_for(std::size_t bytes) {
    return (bytes + 3) / 4;
}

// Text longer than the given words is cut, shorter text is zero-filled, and text that fills them
// exactly gets no terminator.
std::vector<std::uint32_t> text_words(std::string_view text, std::size_t nwords) {
    std::vector<std::uint32_t> w(nwords, 0);
    const std::size_t n = std::min(text.size(), 4 * nwords);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n != 0) std::memcpy(w.data(), text.data(), n);
    return w;
}

} // namespace

// --- WordStream ---

WordStream &WordStream::word(std::uint32_t w) {
    w_.push_back(w);
    return *this;
}

WordStream &WordStream::words(std::initializer_list<std::uint32_t> ws) {
    w_.insert(w_.end(), ws.begin(), ws.end());
    return *this;
}

WordStream &WordStream::words(const std::vector<std::uint32_t> &ws) {
    w_.insert(w_.end(), ws.begin(), ws.end());
    return *this;
}

WordStream &WordStream::fill(std::size_t count, std::uint32_t value) {
    w_.insert(w_.end(), count, value);
    return *this;
}

WordStream &WordStream::u64(std::uint64_t v) {
    return word(static_cast<std::uint32_t>(v)).word(static_cast<std::uint32_t>(v >> 32));
}

WordStream &WordStream::bytes(const void *data, std::size_t n) {
    const std::size_t at = w_.size();
    // Growing with zeros first supplies the filler: 5 bytes take two words, the last three bytes
    // of which stay 0.
    w_.resize(at + words_for(n), 0);
    if (n != 0) std::memcpy(w_.data() + at, data, n);
    return *this;
}

WordStream &WordStream::buf_withlen(const void *data, std::size_t n) {
    return word(static_cast<std::uint32_t>(n)).bytes(data, n);
}

WordStream &WordStream::str(std::string_view s) {
    return buf_withlen(s.data(), s.size());
}

WordStream &WordStream::shared_ref(std::uint32_t index, bool redefine) {
    return word((index & 0x7FFFFFFFu) | (redefine ? 0x80000000u : 0u));
}

WordStream &WordStream::append(const WordStream &other) {
    return words(other.w_);
}

// --- ExactBuffer ---

ExactBuffer::ExactBuffer(const void *data, std::size_t n) : p_(new char[n == 0 ? 1 : n]), n_(n) {
    if (n != 0) std::memcpy(p_, data, n);
}

ExactBuffer::~ExactBuffer() {
    delete[] p_;
}

// --- pickle header ---

std::size_t pickle_header(WordStream &s, const PickleHeaderSpec &spec) {
    WordStream records;
    if (spec.identity) {
        const std::uint32_t len = spec.identity_length.value_or(static_cast<std::uint32_t>(1 + spec.identity->size()));
        records.word(tag_word(0x6449, len)).words(*spec.identity);
    }
    records.word(tag_word(spec.size_tag, spec.size_length));
    // The length counts the tag word, so 7 writes all six values, 5 leaves out values 5 and 6, and
    // 9 adds two zeros.
    for (std::uint32_t i = 1; i < spec.size_length; ++i)
        records.word(i <= 6 ? spec.values[i - 1] : 0);
    // At least one text word is kept, so an empty version still makes a two-word record. The
    // default 15-character text takes 4 words plus the tag, 5 in all.
    const std::uint32_t version_len = spec.version_length.value_or(
        static_cast<std::uint32_t>(1 + std::max<std::size_t>(1, words_for(spec.version.size()))));
    records.word(tag_word(spec.version_tag, version_len));
    // The test keeps an overridden length of 0 from wrapping around in the subtraction; that
    // record is a lone tag word.
    if (version_len > 0) records.words(text_words(spec.version, version_len - 1));
    records.fill(spec.filler);

    const std::uint32_t h = spec.header_words.value_or(static_cast<std::uint32_t>(2 + records.size_words()));
    s.word(spec.magic).word(spec.content_type << 16 | (h & 0xFFFF)).append(records);
    // The length actually written, even where header_words puts a different number in the stream.
    return 2 + records.size_words();
}

WordStream pickle(const WordStream &body, const std::vector<std::uint32_t> &const_data, PickleHeaderSpec spec) {
    WordStream probe;
    // The values do not affect the header's length, so a trial header gives the number that value
    // 1 has to include. With the default spec it is 15 words: 2 leading, 7 of sizes, 5 of version
    // and 1 filler.
    const std::size_t header = pickle_header(probe, spec);
    spec.values[0] = static_cast<std::uint32_t>(header + body.size_words());
    // 20 constant words are 80 bytes, so 2 units here, and 12 zero words below bring the data to
    // 32 words.
    spec.values[4] = static_cast<std::uint32_t>((const_data.size() * 4 + 63) / 64);
    WordStream s;
    pickle_header(s, spec);
    s.append(body);
    s.words(const_data);
    s.fill((16 - const_data.size() % 16) % 16);
    return s;
}

// --- barrel ---

WordStream barrel(const BarrelSpec &spec) {
    WordStream toc;
    const std::uint32_t entries = static_cast<std::uint32_t>(spec.blobs.size()) + (spec.terminate_toc ? 1 : 0);
    const std::uint32_t toc_len = spec.toc_length.value_or(3 + 2 * entries);
    // Uses the real table size rather than toc_length, so that overriding that length does not
    // move the blobs. Two blobs and no extras take 9 words, or 36 bytes, so the first blob starts
    // at unit 3, after 3 zero words.
    const std::size_t header_words = 2 + spec.records_before_toc.size() + (3 + 2 * entries) + spec.extra_header_words;
    const std::uint32_t first = spec.first_offset16.value_or(static_cast<std::uint32_t>((header_words * 4 + 15) / 16));
    toc.word(tag_word(0x6354, toc_len)).word(spec.mode).word(first);
    for (const BarrelBlob &b : spec.blobs) {
        const std::uint32_t size16 = b.size16.value_or(static_cast<std::uint32_t>((b.content.size() * 4 + 15) / 16));
        toc.word(b.id).word(size16);
    }
    if (spec.terminate_toc) toc.word(0).word(0);

    WordStream s;
    const std::uint32_t h = spec.header_words.value_or(static_cast<std::uint32_t>(header_words));
    s.word(kBarrelMagic).word(h & 0xFFFF).words(spec.records_before_toc).append(toc).fill(spec.extra_header_words);
    // Blobs start where the table says, unless a test moved that on purpose.
    if (!spec.first_offset16) s.fill(std::size_t(first) * 4 - s.size_words());
    for (const BarrelBlob &b : spec.blobs) {
        s.words(b.content);
        s.fill((4 - b.content.size() % 4) % 4);
    }
    return s;
}

// --- const-extent descriptor ---

std::string extent_name(std::string_view text) {
    std::string name(text.substr(0, 44));
    name.resize(44, '_');
    name.push_back('>');
    return name;
}

std::vector<std::uint32_t> const_extent_descriptor(const ConstExtentSpec &spec) {
    const std::size_t table = 4 * (spec.header16 + spec.extents.size() + spec.mempools.size());
    const std::size_t trailer = spec.name ? 12 : 0;
    // One extent and one pool record after a 4-word header make a 12-word table; with the 12-word
    // name that is 24 words, so S is 2 and the descriptor has 32 words.
    const std::uint32_t s =
        spec.size64.value_or(static_cast<std::uint32_t>(std::max<std::size_t>(1, (table + trailer + 15) / 16)));
    // Keeps room for the whole table even when size64 is smaller, so the two record loops below
    // stay within w.
    const std::size_t total = std::max<std::size_t>(16 * std::size_t(s), table);
    std::vector<std::uint32_t> w(total, 0);
    w[0] = spec.magic;
    w[1] = spec.header16 << 24 | (s & 0xFFFFFF);
    w[2] = spec.n_extents.value_or(static_cast<std::uint32_t>(spec.extents.size()));
    w[3] = spec.n_mempools.value_or(static_cast<std::uint32_t>(spec.mempools.size()));
    std::size_t at = 4 * spec.header16;
    for (const ExtentRecord &e : spec.extents) {
        w[at] = (e.align_code & 0xFF) | (e.flags & 0xFF) << 8;
        w[at + 1] = e.offset64;
        w[at + 2] = e.length64;
        at += 4;
    }
    for (const MempoolRecord &m : spec.mempools) {
        w[at] = m.pool_id;
        w[at + 1] = m.extent_id;
        w[at + 2] = m.offset64;
        w[at + 3] = m.length64;
        at += 4;
    }
    // The name closes the S blocks, and is left out if an overridden S would make it overlap the
    // table.
    if (spec.name && 16 * std::size_t(s) >= table + trailer) {
        const std::string name = spec.name->size() == 45 ? *spec.name : extent_name(*spec.name);
        unsigned char t[48] = {};
        std::memcpy(t, name.data(), 45);
        t[45] = 0;
        t[46] = 0xBE;
        t[47] = 0xEB;
        std::memcpy(w.data() + 16 * std::size_t(s) - 12, t, 48);
    }
    return w;
}

// --- auxiliary records ---

WordStream &aux_record(WordStream &s, std::uint32_t tag, const std::vector<std::uint32_t> &payload) {
    return s.word(aux_header(tag)).word(static_cast<std::uint32_t>(payload.size())).words(payload);
}

std::vector<std::uint32_t> class_index_payload(const ClassIndexSpec &spec) {
    std::string area;
    for (const std::string &n : spec.names) {
        area += n;
        area.push_back('\0');
    }
    const std::size_t area_words = words_for(area.size());
    std::vector<std::uint32_t> p;
    const std::uint32_t k = spec.count.value_or(static_cast<std::uint32_t>(spec.names.size()));
    p.push_back(k);
    p.push_back(spec.area_words.value_or(static_cast<std::uint32_t>(area_words)));
    const std::vector<std::uint32_t> names = text_words(area, area_words);
    p.insert(p.end(), names.begin(), names.end());
    // Follows the count as written, so overriding K alone also changes the filler. The names ab
    // and c take 5 bytes with their terminators, thus 2 words, and the payload is 2, 2, two name
    // words and two zeros.
    p.insert(p.end(), spec.filler.value_or(k), 0);
    return p;
}

WordStream &aux_class_index(WordStream &s, bool tensor_classes, const ClassIndexSpec &spec) {
    return aux_record(s, tensor_classes ? kTagCt : kTagCo, class_index_payload(spec));
}

WordStream &aux_temparr_sizes(WordStream &s, const std::vector<std::uint32_t> &sizes) {
    return aux_record(s, kTagNt, sizes);
}

WordStream &aux_const_extents_present(WordStream &s, const std::vector<std::uint32_t> &payload) {
    return aux_record(s, kTagKA, payload);
}

WordStream &aux_const_extent(WordStream &s, const std::vector<std::uint32_t> &descriptor) {
    return aux_record(s, kTagKS, descriptor);
}

} // namespace fx::graph
