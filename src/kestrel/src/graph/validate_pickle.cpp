// Whether a pickle, or a barrel of per-core pickles, can run on the caller's target: its header against the
// target's VTCM and architecture, then the first auxiliary-data section for the run lists that need matrix
// and element-wise threads and for class names the engine does not know.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>

#include "kxn/aux_records.h"
#include "kxn/deserz.h"
#include "kxn/log.h"
#include "kxn/pickle_header.h"
#include "kxn/pickle_validation.h"

namespace kxn {
namespace {

constexpr const char *kFile = "validate_pickle";

constexpr std::uint32_t tag_of(char a, char b) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8;
}

constexpr std::uint32_t kTagHR = tag_of('H', 'R');
constexpr std::uint32_t kTagLR = tag_of('L', 'R');
constexpr std::uint32_t kKnownTags[] = {
    kAuxTagCo,        kAuxTagCt,        kTagHR,           kTagLR,           tag_of('W', 'C'),
    kAuxTagKA,        kAuxTagKS,        tag_of('K', 'M'), tag_of('S', 's'), tag_of('D', 'Y'),
    tag_of('C', 'F'), tag_of('P', 'F'), tag_of('P', 'S'),
};
static_assert(std::size(kKnownTags) == 13);

bool known_tag(std::uint32_t tag) {
    return std::find(std::begin(kKnownTags), std::end(kKnownTags), tag) != std::end(kKnownTags);
}

// A word of the first auxiliary section that is no record header: the section has ended.
bool ends_records(std::uint32_t w) {
    return w == kAuxSectionEnd || w <= 0xFFFF;
}

std::uint32_t word_at(const unsigned char *p, std::uint64_t index) {
    std::uint32_t w;
    std::memcpy(&w, p + 4 * index, 4);
    return w;
}

struct AuxFindings {
    bool teml_runlist = false;
    bool sarn_runlist = false;
};

// Walks the first auxiliary section; kPickleValid when its records are acceptable.
int check_aux_records(Deserializer &d, AuxFindings &found) {
    std::uint32_t w = d.next_word();
    while (!ends_records(w)) {
        if (!aux_header_valid(w)) {
            NN_LOG_ERROR("%s:93::ERROR:Bad aux header format, header word = 0x%08x\n", kFile, w);
            return kPickleInvalid;
        }
        const std::uint32_t tag = aux_header_tag(w);
        // Flagged records are optional: the engine may skip what it does not know.
        if ((tag & 0x8000) == 0 && !known_tag(tag)) {
            NN_LOG_ERROR("%s:99::ERROR:Aux Record not recognized, tag = 0x%08x\n", kFile, tag);
            return kPickleInvalid;
        }
        const std::uint32_t n = d.next_word();
        if (tag == kAuxTagCo || tag == kAuxTagCt) {
            const bool tensors = tag == kAuxTagCt;
            try {
                d.auxdata_class_index(n, tensors);
            } catch (const std::exception &e) {
                if (tensors)
                    NN_LOG_ERROR("%s:119::ERROR:%s\n", kFile, e.what());
                else
                    NN_LOG_ERROR("%s:110::ERROR:%s\n", kFile, e.what());
                return kPickleInvalid;
            }
        } else {
            if (tag == kTagHR) found.teml_runlist = true;
            if (tag == kTagLR) found.sarn_runlist = true;
            d.deserialize_skip_words(n);
        }
        w = d.next_word();
    }
    return kPickleValid;
}

int validate_one_pickle_unguarded(const PickleValidationInfo &target, const void *buffer, std::size_t size) {
    // The reader addresses at most 4 GiB; a longer buffer is read as its first 4 GiB (never past its end).
    const unsigned length = static_cast<unsigned>(std::min<std::size_t>(size, std::numeric_limits<unsigned>::max()));
    auto d = std::make_unique<Deserializer>(static_cast<const char *>(buffer), length, nullptr);

    PickleHeaderInfo header;
    const int code = decode_pickle_header(*d, header);
    if (code != 0) {
        NN_LOG_ERROR("%s:59::ERROR:Bad header, code = %d\n", kFile, code);
        return kPickleInvalid;
    }
    if (header.content_type != 1) {
        NN_LOG_ERROR("%s:64::ERROR:Expected content type %d, got %d\n", kFile, 1,
                     static_cast<int>(header.content_type));
        return kPickleInvalid;
    }
    const unsigned long vtcm_required = header.values[1] >> 2;
    if (vtcm_required > target.vtcm_available) {
        NN_LOG_ERROR("%s:72::ERROR:Pickle requires %lu vtcm, available %lu\n", kFile, vtcm_required,
                     static_cast<unsigned long>(target.vtcm_available));
        return kPickleInvalid;
    }
    const std::uint32_t min_arch = header.values[3];
    if (min_arch > target.arch_version) {
        NN_LOG_ERROR("%s:77::ERROR:Pickle requires min_arch %d, got %lu\n", kFile, static_cast<int>(min_arch),
                     static_cast<unsigned long>(target.arch_version));
        return kPickleInvalid;
    }

    AuxFindings found;
    if (const int rc = check_aux_records(*d, found); rc != kPickleValid) return rc;
    if (found.sarn_runlist && target.sarn_thread_count == 0) return kPickleInvalid;

    const bool newer_target = target.arch_version > min_arch;
    if (!found.teml_runlist) {
        if (target.teml_thread_count > 1) return kPickleValidOtherTarget;
        return newer_target ? kPickleValidOtherTarget : kPickleValid;
    }
    if (target.teml_thread_count == 0) {
        NN_LOG_ERROR("%s:154::ERROR:No Teml threads were specified but the pickle has Teml runlist\n", kFile);
        return kPickleInvalid;
    }
    return newer_target ? kPickleValidOtherTarget : kPickleValid;
}

// The content record of a barrel: word index and length in words, or 0 words when there is none.
struct ContentRecord {
    std::uint64_t index = 0;
    std::uint64_t words = 0;
};

ContentRecord find_content_record(const unsigned char *p, std::uint64_t size) {
    ContentRecord r;
    if (size <= 31) return r;
    const std::uint64_t end = std::min<std::uint64_t>(size / 4, word_at(p, 1) & 0xFFFF);
    for (std::uint64_t i = 2; i < end;) {
        const std::uint32_t t = word_at(p, i);
        const std::uint64_t len = t & 0xFFFF;
        if (len == 0 || i + len > end) break;
        if ((t >> 16) == kTagContents) {
            if (len > 4) r = {i, len};
            return r;
        }
        i += len;
    }
    return r;
}

int validate_barrel(const PickleValidationInfo &target, const unsigned char *p, std::size_t size) {
    const ContentRecord toc = find_content_record(p, size);
    if (toc.words == 0) throw std::runtime_error("Unable to get content record from barrel.");
    const std::uint64_t count = word_at(p, toc.index + 1);
    std::uint64_t offset16 = word_at(p, toc.index + 2);
    std::uint64_t validated = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Pair i: blob id and size, after the count and the first-element offset.
        const std::uint64_t pair = 3 + 2 * i;
        if (pair + 1 >= toc.words) break; // this and every later pair lie beyond the record
        const std::uint32_t id = word_at(p, toc.index + pair);
        const std::uint64_t size16 = word_at(p, toc.index + pair + 1);
        const std::uint64_t start = offset16 * 16;
        const std::uint64_t bytes = size16 * 16;
        offset16 += size16;
        if (id > 0xFFFFFF) continue;
        // An element that does not lie wholly in the buffer cannot be read.
        if (start > size || bytes > size - start) continue;
        if (bytes <= 2 || word_at(p + start, 0) != PICKLE_MAGIC) continue;
        const int rc = validate_one_pickle(target, p + start, static_cast<std::size_t>(bytes));
        if (rc != kPickleValid) return rc;
        ++validated;
    }
    if (validated > target.num_rqx) {
        NN_LOG_ERROR("%s:41::ERROR:Number of pickles in the barrel are greater than number of RQXs\n", kFile);
        return kPickleInvalid;
    }
    return kPickleValid;
}

} // namespace

int validate_one_pickle(const PickleValidationInfo &target, const void *buffer, std::size_t size) {
    try {
        return validate_one_pickle_unguarded(target, buffer, size);
    } catch (const std::exception &) {
        // A record that runs past the end of the pickle: the reader has logged the over-read.
        return kPickleInvalid;
    }
}

int validate_pickle(const PickleValidationInfo &target, const void *buffer, std::size_t size) {
    if (buffer == nullptr || size <= 2) return kPickleInvalid;
    if (size < 4) return kPickleInvalid; // no whole magic word
    const auto *p = static_cast<const unsigned char *>(buffer);
    const std::uint32_t magic = word_at(p, 0);
    if (magic == PICKLE_MAGIC) return validate_one_pickle(target, buffer, size);
    if (magic != BARREL_MAGIC) return kPickleInvalid;
    return validate_barrel(target, p, size);
}

} // namespace kxn
