/*
 * Decodes constant extent descriptors, which are word tables of a header, extent records and
 * mempool records, and copies weight bytes out of the stream or a caller's buffer. While a stream
 * is read, auxdata_read_const_extent_descriptor copies the table, lets ConstExtentDesc check it,
 * reads the name and files the result in named_const_extents. Weight buffers handed over
 * separately are filed in named_weight_bufs under the name get_name finds at the end of their
 * descriptor. Extent and mempool numbers count from 1, and lookups out of range return a default
 * record.
 */
#include "kxn/const_extent.h"

#include <climits>
#include <cstring>
#include <stdexcept>

#include "deser_copy.h"
#include "kxn/deserz.h"
#include "kxn/log.h"
#include "kxn/os_services.h"

namespace kxn {

namespace {

constexpr unsigned kMaxAlignmentCode = 19;
constexpr std::uint32_t kMaxAlignment = 1u << 20;

std::uint32_t load_word(const unsigned char *p, std::uint64_t i) {
    std::uint32_t w;
    std::memcpy(&w, p + 4 * i, 4);
    return w;
}

// The table of the descriptor at p, of which avail bytes are readable; empty when the header fails the
// checks or the table does not fit.
std::vector<std::uint32_t> table_at(const unsigned char *p, std::uint64_t avail) {
    if (avail < 32 || load_word(p, 0) != CONST_EXTENT_DESC_MAGIC) return {};
    // h, e and m count records of four words each and s counts 64-byte units, 16 words each. With
    // h = 1, e = 2 and m = 3 the table takes 24 words, or 96 bytes, so s must be at least 2.
    const std::uint64_t h = load_word(p, 1) >> 24;
    const std::uint64_t s = load_word(p, 1) & 0xFFFFFF;
    const std::uint64_t e = load_word(p, 2) & 0xFFFFFF;
    const std::uint64_t m = load_word(p, 3) & 0xFFFFFF;
    const std::uint64_t table_words = 4 * (h + e + m);
    if (h < 1 || s < 1 || e > m || table_words > 16 * s) return {};
    if (table_words * 4 > avail) return {};
    std::vector<std::uint32_t> table(table_words);
    std::memcpy(table.data(), p, table_words * 4);
    return table;
}

} // namespace

// --- ConstExtentDesc ---

ConstExtentDesc::ConstExtentDesc(std::vector<std::uint32_t> table) : words(std::move(table)) {
    parse();
}

ConstExtentDesc::~ConstExtentDesc() = default;

// Clears length_bytes first and sets it last, so it is nonzero only when all checks passed. The
// counts are already set when a mempool record fails, so they alone don't prove a good table.
bool ConstExtentDesc::parse() {
    length_bytes = 0;
    if (words.size() < 4 || words[0] != CONST_EXTENT_DESC_MAGIC) {
        NN_LOG_ERROR("%s:40::ERROR:CEDesc bad format\n", "const_extent_descriptor");
        return false;
    }
    const std::uint64_t h = words[1] >> 24;
    const std::uint64_t s = words[1] & 0xFFFFFF;
    const std::uint64_t e = words[2] & 0xFFFF;
    const std::uint64_t m = words[3] & 0xFFFFFF;
    const std::uint64_t table_words = 4 * (h + e + m);
    if (table_words > words.size() || h == 0 || e > m || table_words > 16 * s) {
        NN_LOG_ERROR("%s:55::ERROR:CEDesc bad sizes\n", "const_extent_descriptor");
        return false;
    }
    n_extents = static_cast<std::uint32_t>(e);
    extents_start = static_cast<std::uint32_t>(4 * h);
    n_mempools = static_cast<std::uint32_t>(m);
    mempools_start = static_cast<std::uint32_t>(4 * (h + e));
    // Mempools must be sorted by extent id, from 1 to n_extents. With three extents, ids 1, 1, 3
    // pass, while 1, 3, 2 fail because 2 is below prev; id 0 fails at once since prev starts at 1.
    std::uint32_t prev = 1;
    for (std::uint32_t i = 0; i < n_mempools; ++i) {
        const std::uint32_t id = words[mempools_start + 4 * i + 1] & 0xFFFFFF;
        if (id < prev || id > n_extents) {
            NN_LOG_ERROR("%s:70::ERROR:CEDesc: bad mempool[%d].extent_id = %u. Expected [%u, %u]\n",
                         "const_extent_descriptor", static_cast<int>(i + 1), id, prev, n_extents);
            return false;
        }
        prev = id;
    }
    length_bytes = 64 * s;
    return true;
}

ConstExtentInfo ConstExtentDesc::extent_info(unsigned e) const {
    ConstExtentInfo r;
    if (e < 1 || e > n_extents) return r;
    const std::uint64_t at = extents_start + 4 * std::uint64_t(e - 1);
    if (at + 4 > words.size()) return r;
    const std::uint32_t code = words[at] & 0xFF;
    r.flags = (words[at] >> 8) & 0xFF;
    // The code is an exponent of two up to 19: code 12 gives 4096, and every code from 20 up gives
    // 1 << 20. The cap also keeps the shift below the 32-bit width.
    r.alignment = code <= kMaxAlignmentCode ? 1u << code : kMaxAlignment;
    // Widened before multiplying, as a word of 0x4000000 already stands for 2^32 bytes.
    r.offset = std::uint64_t(words[at + 1]) * 64;
    r.length = std::uint64_t(words[at + 2]) * 64;
    return r;
}

ConstMempoolInfo ConstExtentDesc::mempool_info(unsigned m, int mode) const {
    ConstMempoolInfo r;
    if (m < 1 || m > n_mempools) return r;
    const std::uint64_t at = mempools_start + 4 * std::uint64_t(m - 1);
    if (at + 4 > words.size()) return r;
    r.pool_id = words[at] & 0xFFFFFF;
    r.extent_id = words[at + 1] & 0xFFFFFF;
    r.offset = std::uint64_t(words[at + 2]) * 64;
    r.length = std::uint64_t(words[at + 3]) * 64;
    // In mode 1 the mempool's offset is moved by that of its extent, so both count from the same
    // origin. An extent offset of 128 and a mempool offset of 192 give 320 in mode 1 and 192
    // otherwise.
    if (mode == 1 && r.extent_id >= 1 && r.extent_id <= n_extents) r.offset += extent_info(r.extent_id).offset;
    return r;
}

// --- the reader's weight operations ---

std::vector<std::uint32_t> Deserializer::extract_const_extent_table(unsigned word_index) const {
    // word_index counts from position 0, while stream_start stands at base_offset. With
    // base_offset 4096, word 1030 is at position 4120, 24 bytes after stream_start.
    const std::uint64_t pos = std::uint64_t(word_index) * 4;
    if (pos < base_offset) return {};
    const std::uint64_t rel = pos - base_offset;
    const std::uint64_t total = static_cast<std::uint64_t>(stream_end - stream_start);
    if (rel > total) return {};
    return table_at(stream_start + rel, total - rel);
}

std::vector<std::uint32_t> Deserializer::extract_const_extent_table(unsigned long long address,
                                                                    unsigned long long length) const {
    if (address == 0) return {};
    return table_at(reinterpret_cast<const unsigned char *>(static_cast<std::uintptr_t>(address)), length);
}

bool Deserializer::holds_const_extent_data(unsigned long long offset, unsigned long long length) const {
    // This test must come first: an offset below base_offset would wrap in the subtraction.
    return offset >= base_offset &&
           buffer_holds_const_extent_data(offset - base_offset, length,
                                          static_cast<std::uint64_t>(stream_end - stream_start));
}

// Returns false before copying anything when the range is not held or dst is null. A zero length
// with a valid range succeeds even if dst is null. A long copy that fails throws instead of
// returning false.
bool Deserializer::extract_const_extent_data(unsigned long long offset, unsigned length, void *dst,
                                             DMA_Manager * /*dma*/) const {
    if (!holds_const_extent_data(offset, length)) return false;
    if (length == 0) return true;
    if (dst == nullptr) return false;
    detail::deser_copy(dst, stream_start + (offset - base_offset), length);
    return true;
}

bool Deserializer::extract_const_extent_data(unsigned long long offset, unsigned length, void *dst,
                                             unsigned long long buffer_address,
                                             unsigned long long buffer_length) const {
    if (!buffer_holds_const_extent_data(offset, length, buffer_length)) return false;
    if (length == 0) return true;
    if (buffer_address == 0 || dst == nullptr) return false;
    detail::deser_copy(dst, reinterpret_cast<const void *>(static_cast<std::uintptr_t>(buffer_address + offset)),
                       length);
    return true;
}

// Finds the name by stepping back from the end of the descriptor, whose length is in its second
// word, not from the end of the buffer, which may be longer. Unusable buffers throw, while a
// descriptor without the marker gives <no-hash>.
std::string Deserializer::get_name(unsigned long long address, unsigned long long length) {
    if (address == 0) {
        NN_LOG_ERROR("%s:614::ERROR:nullptr passed to locate_name_offset\n", "deserializer");
        throw std::runtime_error("can't read hash from buffer");
    }
    auto *p = reinterpret_cast<unsigned char *>(static_cast<std::uintptr_t>(address));
    // Another processor may have written the buffer.
    os_dcache_inv(p, length);
    if (length < 4 || load_word(p, 0) != CONST_EXTENT_DESC_MAGIC) {
        NN_LOG_ERROR("%s:629::ERROR:buffer in locate_name_offset does not start with CONST_EXTENT_DESC_MAGIC; bad "
                     "buffer.\n",
                     "deserializer");
        throw std::runtime_error("can't read hash from buffer");
    }
    // A buffer too short for the length word is too short for the smallest descriptor (64 bytes).
    const std::uint64_t desc_bytes = length >= 8 ? std::uint64_t(load_word(p, 1) & 0xFFFFFF) * 64 : 64;
    if (desc_bytes > length) {
        NN_LOG_ERROR("%s:636::ERROR:invalid description length %llu, longer than buffer size %llu; no name "
                     "extracted\n",
                     "deserializer", static_cast<unsigned long long>(desc_bytes), length);
        throw std::runtime_error("can't read hash from buffer");
    }
    // The size test also covers a unit count of 0, for which desc_bytes - 4 would wrap.
    if (desc_bytes >= kConstExtentTrailerBytes && load_word(p + desc_bytes - 4, 0) == CONST_EXTENT_NAME_MARKER)
        return std::string(reinterpret_cast<const char *>(p + desc_bytes - kConstExtentTrailerBytes),
                           kConstExtentNameBytes);
    NN_LOG(1, "%s:641:WARNING:No hash present at the end of the descriptor (position %llu); using name <no-hash>\n",
           "deserializer", static_cast<unsigned long long>(desc_bytes));
    return "<no-hash>";
}

// Files each buffer under its name, so a later buffer with an equal name replaces the earlier one;
// that includes buffers that come out as <no-hash>. If get_name throws, the buffers before that
// one stay filed.
void Deserializer::store_named_weight_bufs(const unsigned long long *addresses, const unsigned long long *lengths,
                                           unsigned n) {
    if (addresses == nullptr || lengths == nullptr) return;
    for (unsigned i = 0; i < n; ++i)
        named_weight_bufs[get_name(addresses[i], lengths[i])] = NamedWeightBuf{addresses[i], lengths[i]};
}

void Deserializer::store_named_weight_bufs(const std::vector<const kestrel_nn_wide_iovec_t *> &bufs) {
    for (const kestrel_nn_wide_iovec_t *iov : bufs) {
        if (iov == nullptr) continue;
        named_weight_bufs[get_name(iov->address, iov->length)] = NamedWeightBuf{iov->address, iov->length};
    }
}

// Reads the name from the last bytes of the nwords payload at read_pos without moving read_pos. On
// failure name is left as it was.
int Deserializer::extract_const_extent_name(unsigned nwords, std::string &name) {
    const std::uint64_t bytes = std::uint64_t(nwords) * 4;
    if (bytes < kConstExtentTrailerBytes || bytes > remaining_bytes() ||
        load_word(read_pos + bytes - 4, 0) != CONST_EXTENT_NAME_MARKER) {
        NN_LOG_ERROR("%s:889::ERROR:KS deserialization failed, check const_extent_descriptor format, no hash present, "
                     "posn %llu \n\n",
                     "deserializer", static_cast<unsigned long long>(stream_position()));
        return -1;
    }
    name.assign(reinterpret_cast<const char *>(read_pos + bytes - kConstExtentTrailerBytes), kConstExtentNameBytes);
    return 0;
}

// Returns 0 once the descriptor is filed, or -1 with read_pos still at the payload and
// named_const_extents unchanged. The checks look ahead from the current position; the skip comes
// last because extract_const_extent_name measures from read_pos.
int Deserializer::auxdata_read_const_extent_descriptor(unsigned nwords) {
    const std::uint64_t posn = stream_position();
    const std::uint64_t bytes = std::uint64_t(nwords) * 4;
    auto fail_format = [posn]() {
        NN_LOG_ERROR("%s:861::ERROR:KS deserialization failed, check const_extent_descriptor format, posn %llu \n\n",
                     "deserializer", static_cast<unsigned long long>(posn));
        return -1;
    };
    // The payload must be in the stream, and on a word boundary so that its word index names it.
    if (bytes > remaining_bytes() || posn % 4 != 0 || posn / 4 > UINT_MAX) return fail_format();
    std::vector<std::uint32_t> table = extract_const_extent_table(static_cast<unsigned>(posn / 4));
    if (table.empty()) return fail_format();
    ConstExtentDesc desc(std::move(table));
    // The payload is one whole descriptor: its name trailer ends the payload.
    if (!desc.valid() || desc.length_bytes != bytes) {
        NN_LOG_ERROR("%s:868::ERROR:KS deserialization failed, check const_extent_descriptor format, posn %llu \n\n",
                     "deserializer", static_cast<unsigned long long>(posn));
        return -1;
    }
    std::string name;
    if (extract_const_extent_name(nwords, name) != 0) {
        NN_LOG_ERROR("%s:874::ERROR:KS deserialization failed, check const_extent_descriptor format, failed to "
                     "extract name. Posn %llu \n\n",
                     "deserializer", static_cast<unsigned long long>(posn));
        return -1;
    }
    // Copied before the next line moves name away into the key. A descriptor that repeats a name
    // replaces the one filed before.
    desc.name = name;
    named_const_extents.insert_or_assign(std::move(name), std::move(desc));
    deserialize_skip_words(nwords);
    return 0;
}

// Hands address back as a pointer without reading the memory; the flag is always false.
std::pair<const void *, bool> Deserializer::load_header(unsigned long long address) {
    return {reinterpret_cast<const void *>(static_cast<std::uintptr_t>(address)), false};
}

} // namespace kxn
