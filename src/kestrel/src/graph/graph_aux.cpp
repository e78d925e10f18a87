// Auxiliary-data sections of a serialized graph: tagged records between the graph's regular records that
// configure the restored graph. The walk checks each record header and hands the record to the graph's
// dispatcher; the class indexes, temporary-array sizes and the const-extent descriptor are read by the
// reader itself.

#include <cstdint>
#include <vector>

#include "kxn/aux_records.h"
#include "kxn/deserz.h"
#include "kxn/graph.h"
#include "kxn/log.h"
#include "kxn/runtime_allocator.h"
#include "kxn/status.h"

namespace {

// Reads a run of tagged records from the stream and applies them to the graph being restored or to
// the reader. The walk checks a header, reads the payload length in words and calls the
// dispatcher, until it meets the end marker or an error. A dispatcher case that reports success
// has to leave the stream just behind its payload, because the next word is taken as a header.
// Some wrong lengths are logged and skipped, while those that would leave the graph without needed
// sizes end the restore.
constexpr const char *kFile = "graph_auxdata";
constexpr int kMalformed = kxn::kStatusMalformed;

// Packs the first letter into the low byte and the second into the next one; an optional tag also
// has the top bit of the second byte set. 'H','R' gives 0x5248, and optional 'D','s' gives 0x73 |
// 0x80 = 0xF3 and so 0xF344.
constexpr std::uint32_t tag_of(char a, char b, bool optional = false) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) | (optional ? 0x80u : 0u)) << 8;
}

constexpr std::uint32_t kTagWC = tag_of('W', 'C');
constexpr std::uint32_t kTagCF = tag_of('C', 'F');
constexpr std::uint32_t kTagPF = tag_of('P', 'F');
constexpr std::uint32_t kTagKM = tag_of('K', 'M');
constexpr std::uint32_t kTagHR = tag_of('H', 'R');
constexpr std::uint32_t kTagLR = tag_of('L', 'R');
constexpr std::uint32_t kTagPS = tag_of('P', 'S');
constexpr std::uint32_t kTagDY = tag_of('D', 'Y');
constexpr std::uint32_t kTagSs = tag_of('S', 's');
constexpr std::uint32_t kTagSI = tag_of('S', 'I', true);
constexpr std::uint32_t kTagUI = tag_of('U', 'I', true);
constexpr std::uint32_t kTagRM = tag_of('R', 'M', true);
constexpr std::uint32_t kTagUO = tag_of('U', 'O', true);
constexpr std::uint32_t kTagAS = tag_of('A', 'S', true);
constexpr std::uint32_t kTagGc = tag_of('G', 'c', true);
constexpr std::uint32_t kTagMo = tag_of('M', 'o', true);
constexpr std::uint32_t kTagDs = tag_of('D', 's', true);
static_assert(kTagDs == 0xF344 && kTagHR == 0x5248 && kTagGc == 0xE347);
static_assert(kxn::kAuxTagKA == tag_of('K', 'A') && kxn::kAuxTagKS == tag_of('K', 'S'));
static_assert(kxn::kAuxTagCo == tag_of('C', 'o') && kxn::kAuxTagCt == tag_of('C', 't'));
static_assert(kxn::kAuxTagNt == tag_of('N', 't', true));

// The first payload word (0 when there is none); the rest of the payload is skipped.
std::uint32_t first_word_of(kxn::Deserz &d, unsigned n) {
    if (n == 0) return 0;
    const std::uint32_t w = d.next_word();
    d.deserialize_skip_words(n - 1);
    return w;
}

// A run list sized from a record: no list holds more operators than the rest of the stream has records,
// and a record takes at least two words.
bool list_size_fits(const kxn::Deserz &d, std::uint32_t n) {
    // Two words are 8 bytes, so a list of 1000 needs at least 8000 bytes still to come. The
    // product is 64-bit, so a huge count cannot wrap into a small one and pass.
    return std::uint64_t(n) * 8 <= d.remaining_bytes();
}

} // namespace

void Graph::decode_auxdata_modes(kxn::Deserializer &d, unsigned /*tag*/, unsigned n_words) {
    // The current modes go in as the starting value and the result replaces them, so a later
    // record builds on an earlier one's outcome.
    aux_modes = kxn::RunLists::decode_auxdata_modes(d, n_words, aux_modes);
}

namespace {

// One record (tag with its flag bit, n payload words); 0, or 95 for a fatal record error.
int dispatch_aux_record(Graph &g, kxn::Deserializer &d, std::uint32_t tag, unsigned n) {
    switch (tag) {
    case kxn::kAuxTagKA:
        d.const_extents_present = true;
        d.deserialize_skip_words(n);
        return 0;
    case kTagWC:
        // A wrong length is logged but not fatal: the payload is skipped and the graph keeps its
        // earlier setting.
        if (n != 1) {
            NN_LOG_ERROR("%s:127::ERROR:Incorrect payload size when decoding if weights are compressed\n", kFile);
            d.deserialize_skip_words(n);
            return 0;
        }
        g.weights_compressed = d.next_word();
        return 0;
    case kTagCF:
        if (n != 1) {
            NN_LOG_ERROR("%s:136::ERROR:Incorrect payload size when decoding weights compression format\n", kFile);
            d.deserialize_skip_words(n);
            return 0;
        }
        g.weights_compression_format = d.next_word();
        return 0;
    case kTagPF:
        // Normalized to 0 or 1; an empty payload gives 0.
        g.pf_flag = first_word_of(d, n) != 0 ? 1 : 0;
        return 0;
    case kTagKM:
        d.deserialize_skip_words(n);
        return 0;
    case kTagHR:
    case kTagLR: {
        // The two tags differ only in the list they size and in their messages. Unlike the records
        // above, a wrong length is fatal here.
        const bool matrix = tag == kTagHR;
        if (n != 1) {
            if (matrix)
                NN_LOG_ERROR("%s:79::ERROR:incorrect payload size when decoding size of Teml runlist.\n", kFile);
            else
                NN_LOG_ERROR("%s:90::ERROR:incorrect payload size when decoding size of Sarn runlist.\n", kFile);
            return kMalformed;
        }
        const std::uint32_t size = d.next_word();
        // Checked before the list is sized, so a corrupt count cannot cause a huge allocation.
        if (!list_size_fits(d, size)) {
            NN_LOG_ERROR("%s:%d::ERROR:%s runlist size %u exceeds the serialized graph.\n", kFile, matrix ? 81 : 92,
                         matrix ? "Teml" : "Sarn", size);
            return kMalformed;
        }
        g.run_lists.set_list_size(matrix ? GraphData::kMatrixList : GraphData::kEltwiseList, size);
        return 0;
    }
    case kxn::kAuxTagKS:
        return d.auxdata_read_const_extent_descriptor(n) == 0 ? 0 : kMalformed;
    case kTagPS:
        if (n < 2) {
            NN_LOG_ERROR("%s:197::ERROR:Incorrect payload size when decoding if graph has persistent state "
                         "tensors.\n",
                         kFile);
            d.deserialize_skip_words(n);
            return 0;
        }
        g.persistent_state_count = d.next_word();
        g.persistent_state_word = d.next_word();
        // Words beyond the first two are skipped, so a longer record is still read. The length
        // check above keeps n - 2 from wrapping.
        d.deserialize_skip_words(n - 2);
        return 0;
    case kTagDY:
        d.dynamic_shapes_present = true;
        d.deserialize_skip_words(n);
        return 0;
    case kxn::kAuxTagCo:
        d.auxdata_class_index(n, false);
        return 0;
    case kxn::kAuxTagCt:
        d.auxdata_class_index(n, true);
        return 0;
    case kTagSs: {
        // A payload of the wrong length is not read: the record fails whole.
        std::uint32_t w[10] = {};
        // A shorter payload leaves the remaining words at zero, so with n = 2 the second count
        // below is 0. The bound of 10 is the size of the array.
        if (n >= 2 && n <= 10)
            for (unsigned i = 0; i < n; ++i)
                w[i] = d.next_word();
        // Also catches a payload that was not read, as both words are then still zero. One nonzero
        // count is enough to be accepted.
        if (w[0] == 0 && w[5] == 0) {
            NN_LOG_ERROR("%s:118::ERROR:invalid payload for AuxData Ss\n", kFile);
            return kMalformed;
        }
        g.run_lists.self_slice_counts[0] = w[0];
        g.run_lists.self_slice_counts[1] = w[5];
        return 0;
    }
    case kTagSI:
        g.aux_si_flag = 1;
        d.deserialize_skip_words(n);
        return 0;
    case kTagUI:
    case kTagUO: {
        // The length is compared with the rest of the stream before the loop, so a false count
        // throws at once instead of growing the vector first. The product is 64-bit for the same
        // reason as in the list check.
        if (std::uint64_t(n) * 4 > d.remaining_bytes()) kxn::Deserz::throw_underflow();
        std::vector<std::uint32_t> &types =
            tag == kTagUI ? g.options.flarcd_buffer_input_types : g.options.flarcd_buffer_output_types;
        for (unsigned i = 0; i < n; ++i)
            types.push_back(d.next_word());
        return 0;
    }
    case kTagRM:
        if (n != 1)
            NN_LOG_ERROR("%s:145::ERROR:Incorrect payload size when decoding if DLBC RM Swizz is disabled\n", kFile);
        d.deserialize_skip_words(n);
        return 0;
    case kTagAS: {
        if (n != 3) {
            NN_LOG_ERROR("%s:102::ERROR:Incorrect payload size when decoding aperture sizes, defaulting to single "
                         "aperture\n",
                         kFile);
            d.deserialize_skip_words(n);
            return 0;
        }
        // The sizes are read before the allocator is looked at. With no allocator, or one of
        // another type, they are dropped, but the stream still moves on.
        const auto sizes = d.deserialize_uint32_x3();
        if (auto *ra = dynamic_cast<fa::RuntimeAllocator *>(g.allocator.get()))
            for (unsigned i = 0; i < 3; ++i)
                ra->aperture_sizes[i] = sizes[i];
        return 0;
    }
    case kTagGc:
        g.graph_checksum = first_word_of(d, n);
        return 0;
    case kTagMo:
        g.decode_auxdata_modes(d, tag, n);
        return 0;
    case kTagDs:
        d.auxdata_deserialize_segments(n);
        return 0;
    case kxn::kAuxTagNt:
        d.auxdata_temparr_sizes(n);
        return 0;
    default:
        // An unknown tag with the optional bit is skipped, so extra hints do not stop the restore.
        // Optional 'X','Y' is 0xD958 and passes; plain 'X','Y' is 0x5958 and fails, because
        // ignoring it could leave the graph wrong.
        if ((tag & 0x8000u) != 0) {
            d.deserialize_skip_words(n);
            return 0;
        }
        NN_LOG_ERROR("%s:214::ERROR:unrecognized aux data tag 0x%04X\n", kFile, tag);
        return kMalformed;
    }
}

} // namespace

// The caller has already read the first word, which may be the end marker itself if there are no
// records. On success the marker has been consumed and the stream stands right behind it.
int Graph::handle_auxdata_deser(kxn::Deserializer &d, unsigned first_word, unsigned end_marker) {
    std::uint32_t w = first_word;
    if (w == end_marker) return 0;
    for (;;) {
        // A value with nothing in its upper half cannot be a record header, so it gets its own
        // message before the format check.
        if (w <= 0xFFFF) {
            NN_LOG_ERROR("%s:39::ERROR:unexpected aux data header 0x%08x\n", kFile, w);
            return kMalformed;
        }
        if (!kxn::aux_header_valid(w)) {
            NN_LOG_ERROR("%s:30::ERROR:bad aux header format, header word = 0x%08x\n", kFile, w);
            return kMalformed;
        }
        const unsigned n = d.next_word();
        const int r = dispatch_aux_record(*this, d, kxn::aux_header_tag(w), n);
        // Only the low byte of the result decides whether the walk stops, but the full value is
        // returned. Records applied before the error stay applied.
        if ((r & 0xFF) != 0) return r;
        w = d.next_word();
        if (w == end_marker) return 0;
    }
}
