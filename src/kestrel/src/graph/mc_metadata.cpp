// Reading the multi-core metadata stream.

#include "kxn/mc_metadata.h"

#include <algorithm>
#include <limits>

#include "kxn/deserz.h"
#include "kxn/log.h"
#include "kxn/pickle_header.h"
#include "kxn/status.h"

namespace kxn {

namespace {

// Turns a tagged word stream into a list of variants and answers two questions about that list. A
// blob located by find_mc_metadata_blob can go to load_mc_metadata, which puts a bounded reader
// over it and passes that to parse_mc_metadata. The parser alone writes the entries; the two
// queries at the end only scan them. Check the parser's status before using the entries, since a
// failure leaves the list sized but partly filled.
constexpr const char *kFile = "mc_metadata";
constexpr int kMalformed = kxn::kStatusMalformed;

} // namespace

int parse_mc_metadata(McEntries &entries, Deserz &d) {
    const std::uint32_t start = d.next_word();
    // The upper half is a fixed marker and the lower half the entry count: 0x83AF0003 announces
    // three entries.
    if ((start >> 16) != 0x83AF) {
        NN_LOG_ERROR("%s:69::ERROR:bad starting token for multi-core metadata:  0x%08lx\n", kFile,
                     static_cast<unsigned long>(start));
        return kMalformed;
    }
    const std::uint32_t n = start & 0xFFFF;
    entries.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t id = d.next_word();
        // The low byte is the tag: 0xA798EC4D passes this check and selects 'M' (0x4D).
        if ((id >> 8) != 0xA798EC) {
            NN_LOG_ERROR("%s:80::ERROR:bad ID token for multi-core metadata:  0x%08lx\n", kFile,
                         static_cast<unsigned long>(id));
            return kMalformed;
        }
        // Every kind starts with these two words, so they are read before the tag is examined.
        const auto common = d.deserialize_uint32_x2();
        switch (id & 0xFF) {
        case 'M':
            entries[i] = MasterEntry{{common[0], common[1], d.next_word()}};
            break;
        case 'S': {
            SlaveEntry e{};
            e.w[0] = common[0];
            e.w[1] = common[1];
            // The order of reads is the stream's layout. This value takes a whole word in the
            // stream although only its low byte is kept.
            e.b = static_cast<std::uint8_t>(d.next_word());
            e.w2[0] = d.next_word();
            e.w2[1] = d.next_word();
            entries[i] = e;
            break;
        }
        case 'D':
            entries[i] = DoorbellEntry{{common[0], common[1], d.next_word()}};
            break;
        case 'O':
            entries[i] = OpTraceEntry{{common[0], common[1]}};
            break;
        case 'B':
            entries[i] = SharedBufEntry{{common[0], common[1]}};
            break;
        default:
            NN_LOG_ERROR("%s:113::ERROR:unknown metadata config tag: %lu\n", kFile,
                         static_cast<unsigned long>(id & 0xFF));
            return kMalformed;
        }
    }
    return 0;
}

int load_mc_metadata(McEntries &entries, const void *buffer, std::size_t bytes) {
    // Metadata is a few words; a length beyond the reader's 32-bit range cannot be one.
    const unsigned len = static_cast<unsigned>(std::min<std::size_t>(bytes, std::numeric_limits<unsigned>::max()));
    // A null buffer gets length 0, so the reader is never told that bytes exist behind it.
    Deserializer d(static_cast<const char *>(buffer), buffer != nullptr ? len : 0, nullptr);
    return parse_mc_metadata(entries, d);
}

std::pair<const void *, std::size_t> find_mc_metadata_blob(const void *barrel, std::size_t bytes) {
    const void *blob = nullptr;
    const std::uint64_t size = barrel_find_content_record(barrel, bytes, kMcMetadataBlobId, &blob);
    if (size == 0 || blob == nullptr) return {nullptr, 0};
    return {blob, static_cast<std::size_t>(size)};
}

std::size_t mc_metadata_num_cores(const McEntries &entries) {
    return static_cast<std::size_t>(std::count_if(
        entries.begin(), entries.end(), [](const McMetaEntry &e) { return std::holds_alternative<OpTraceEntry>(e); }));
}

std::uint32_t mc_metadata_max_field1(const McEntries &entries) {
    // Stays 0 when the list holds neither master nor slave entries.
    std::uint32_t m = 0;
    for (const McMetaEntry &e : entries) {
        if (const auto *me = std::get_if<MasterEntry>(&e)) m = std::max(m, me->w[1]);
        if (const auto *se = std::get_if<SlaveEntry>(&e)) m = std::max(m, se->w[1]);
    }
    return m;
}

} // namespace kxn
