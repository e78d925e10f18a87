#include "kxn/pickle_header.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "kxn/deserz.h"

namespace {

using kxn::BARREL_MAGIC;
using kxn::kTagContents;
using kxn::kTagSize;
using kxn::PICKLE_MAGIC;

// Header words in memory; containers need not be word-aligned in the caller's buffer.
struct HeaderWords {
    const unsigned char *base;
    std::uint64_t count; // whole words in the buffer

    std::uint32_t operator[](std::uint64_t i) const {
        std::uint32_t w;
        std::memcpy(&w, base + 4 * i, 4);
        return w;
    }
};

struct HeaderRecord {
    std::uint64_t index = 0; // word index of the tag word
    std::uint32_t length = 0;
    bool found = false;
};

// Walks the records from word 2 up to word min(buffer words, H) and returns the first with that tag.
// The walk stops at a record of length 0 or one that would run past the header end.
HeaderRecord find_header_record(const HeaderWords &w, std::uint32_t tag) {
    HeaderRecord r;
    if (w.count < 2) return r;
    const std::uint64_t end = std::min<std::uint64_t>(w.count, w[1] & 0xFFFF);
    std::uint64_t i = 2;
    while (i < end) {
        const std::uint32_t t = w[i];
        const std::uint32_t len = t & 0xFFFF;
        if (len == 0 || i + len > end) break;
        if ((t >> 16) == tag) {
            r.index = i;
            r.length = len;
            r.found = true;
            return r;
        }
        i += len;
    }
    return r;
}

} // namespace

int decode_pickle_header(kxn::Deserz &d, kxn::PickleHeaderInfo &info) {
    info = kxn::PickleHeaderInfo{};
    const std::uint32_t magic = d.next_word();
    if (magic != PICKLE_MAGIC && magic != BARREL_MAGIC) return -1;
    const std::uint32_t w1 = d.next_word();
    info.content_type = w1 >> 16;
    const std::uint32_t header_words = w1 & 0xFFFF;
    if (header_words <= 6) return -1;
    // Header words left after words 0 and 1; every record must be shorter than what is left.
    std::uint32_t left = header_words - 2;

    std::uint32_t t = d.next_word();
    if ((t >> 16) == kxn::kTagIdentity) {
        const std::uint32_t len = t & 0xFFFF;
        if (len == 0 || len >= left) return -2;
        d.deserialize_skip_words(len - 1);
        t = d.next_word();
        left -= len;
    }

    const std::uint32_t size_len = t & 0xFFFF;
    if ((t >> 16) != kTagSize || size_len < 5 || size_len >= left) return -3;
    const auto v = d.deserialize_uint32_x4();
    std::copy(v.begin(), v.end(), info.values);
    if (size_len >= 6) info.values[4] = d.next_word();
    if (size_len >= 7) info.values[5] = d.next_word();
    if (size_len > 7) d.deserialize_skip_words(size_len - 7);
    left -= size_len;

    t = d.next_word();
    const std::uint32_t version_len = t & 0xFFFF;
    if ((t >> 16) != kxn::kTagVersion || version_len < 2 || version_len >= left) return -4;
    const std::uint32_t n = std::min<std::uint32_t>(version_len - 1, kxn::kPickleVersionChars / 4);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t w = d.next_word();
        std::memcpy(info.version + 4 * i, &w, 4);
    }
    info.version[4 * n] = '\0';
    d.deserialize_skip_words(left - 1 - n);
    return 0;
}

int pickle_size_info(const void *pickle, std::uint64_t length, std::uint64_t *stream_bytes,
                     std::uint64_t *const_bytes) {
    // The magic is a whole word: a buffer shorter than that holds no pickle.
    if (pickle == nullptr || length < 4) return 3;
    const HeaderWords w{static_cast<const unsigned char *>(pickle), length / 4};
    if (w[0] != PICKLE_MAGIC) return 3;
    if (length < 32 || (w[1] & 0xFFFF) < 7) return 4;
    const HeaderRecord r = find_header_record(w, kTagSize);
    if (!r.found || r.length < 5) return 2;
    if (stream_bytes != nullptr) *stream_bytes = std::uint64_t(w[r.index + 1]) * 4;
    if (const_bytes != nullptr) *const_bytes = r.length >= 6 ? std::uint64_t(w[r.index + 5]) * 64 : 0;
    return 0;
}

std::uint32_t barrel_content_mode(const void *barrel, std::uint64_t length) {
    if (barrel != nullptr && length >= 12) {
        const HeaderWords w{static_cast<const unsigned char *>(barrel), length / 4};
        if (w[0] == BARREL_MAGIC) {
            const HeaderRecord r = find_header_record(w, kTagContents);
            if (r.found && r.length >= 5) return w[r.index + 1];
        }
    }
    throw std::runtime_error("Unable to get content record from barrel.");
}

std::uint64_t barrel_find_content_record(const void *barrel, std::uint64_t length, std::uint32_t blob_id,
                                         const void **blob, const std::uint32_t **entry) {
    if (blob != nullptr) *blob = nullptr;
    if (entry != nullptr) *entry = nullptr;
    if (barrel == nullptr || length < 32 || blob_id == 0 || blob_id > 0xFFFFFE) return 0;
    const auto *base = static_cast<const unsigned char *>(barrel);
    const HeaderWords w{base, length / 4};
    if (w[0] != BARREL_MAGIC) return 0;
    const HeaderRecord toc = find_header_record(w, kTagContents);
    if (!toc.found || toc.length < 5) return 0;

    // Offsets and sizes are summed in 64 bits: 32-bit table values would wrap.
    std::uint64_t offset = w[toc.index + 2];
    const std::uint64_t entries = (toc.length - 3) / 2;
    std::uint64_t found = entries;
    std::uint64_t size = 0;
    for (std::uint64_t k = 0; k < entries; ++k) {
        const std::uint32_t a = w[toc.index + 3 + 2 * k];
        const std::uint32_t b = w[toc.index + 4 + 2 * k];
        if (a == 0 && b == 0) return 0;
        if ((a & 0xFFFFFF) == blob_id) {
            if ((a >> 24) != 0) return 0;
            found = k;
            size = b;
            break;
        }
        offset += b;
    }
    if (found == entries) return 0;

    const std::uint64_t blob_off = offset * 16;
    const std::uint64_t blob_bytes = size * 16;
    const auto *entry_addr = reinterpret_cast<const std::uint32_t *>(base + 4 * (toc.index + 3 + 2 * found));
    auto hand_out = [&](std::uint64_t result) {
        if (blob != nullptr) *blob = base + blob_off;
        if (entry != nullptr) *entry = entry_addr;
        return result;
    };
    if (blob_off <= length && blob_bytes <= length - blob_off) return hand_out(blob_bytes);

    // A blob cut short by the buffer is still usable in content mode 1 when it is a pickle whose word
    // stream is all there (its constant data comes from elsewhere). Its header must lie in the buffer.
    if (w[toc.index + 1] != 1 || blob_off >= length) return 0;
    std::uint64_t stream_bytes = 0;
    std::uint64_t const_bytes = 0;
    if (pickle_size_info(base + blob_off, length - blob_off, &stream_bytes, &const_bytes) != 0) return 0;
    if (stream_bytes == 0 || stream_bytes > length - blob_off) return 0;
    return hand_out(stream_bytes);
}
