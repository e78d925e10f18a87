// The segment table of a segmented stream ("Ds"): one descriptor per segment and a closing one with the
// totals, read before the operator records so that the arena and the object tables can be sized up front.

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "kxn/deserz.h"
#include "kxn/log.h"

namespace kxn {

namespace {

constexpr const char *kFile = "deser_concurrent";
constexpr std::uint32_t kFormat = 0x137C;
constexpr std::uint32_t kOlderFormatBit = 0x1000;
constexpr unsigned kMinPayloadWords = 138;
constexpr unsigned kMinSegments = 8;
constexpr unsigned kSkipPiece = 32;
// The older form leaves out the 8-byte headers of the tensor and shared-object records.
constexpr std::uint32_t kRecordHeaderBytes = 8;

} // namespace

void Deserializer::auxdata_deserialize_segments(unsigned nwords) {
    std::uint64_t left = nwords;
    bool valid = false;
    if (nwords >= kMinPayloadWords && segments.empty()) {
        const auto head = deserialize_uint32_x3();
        left -= 3;
        const std::uint32_t n = head[1] & 0xFFFFu;
        const bool format_ok = (head[0] & ~kOlderFormatBit) == (kFormat & ~kOlderFormatBit);
        if (n >= kMinSegments && format_ok && 15ull * n + 18 <= nwords) {
            segments.assign(std::size_t(n) + 1, runlist_auxdata_seg_desc{});
            for (runlist_auxdata_seg_desc &s : segments)
                deserialize_fread(s.w, sizeof s.w, false);
            left = nwords - 18 - 15ull * n;
            if (head[0] != kFormat) {
                auto c = [&](std::size_t i) {
                    return segments[i].w[runlist_auxdata_seg_desc::kTensorBase] +
                           segments[i].w[runlist_auxdata_seg_desc::kSharedObjBase];
                };
                for (std::size_t i = 0; i <= n; ++i) {
                    segments[i].w[runlist_auxdata_seg_desc::kArenaOffset] += kRecordHeaderBytes * c(i);
                    if (i >= 1)
                        segments[i - 1].w[runlist_auxdata_seg_desc::kArenaBytes] +=
                            kRecordHeaderBytes * (c(i) - c(i - 1));
                }
            }
            valid = true;
        }
    }
    if (!valid) NN_LOG(1, "%s:79:WARNING:Bad AuxTag_deserializeSegments(Ds) found!\n", kFile);
    while (left != 0) {
        const unsigned piece = static_cast<unsigned>(std::min<std::uint64_t>(left, kSkipPiece));
        deserialize_skip_words(piece);
        left -= piece;
    }
}

unsigned Deserializer::crate_size_according_to_segments() const {
    if (segments.empty()) return 0;
    return segments.back().w[runlist_auxdata_seg_desc::kArenaOffset];
}

void Deserializer::resize_object_tables(const runlist_auxdata_seg_desc &closing) {
    const std::uint32_t t = closing.w[runlist_auxdata_seg_desc::kTensorBase];
    const std::uint32_t s = closing.w[runlist_auxdata_seg_desc::kSharedObjBase];
    tensors.resize(t != 0 ? t - 1 : 0, nullptr);
    shared_objects.resize(s != 0 ? s - 1 : 0, nullptr);
    // Kept the same length as the objects, so that segment readers never grow it.
    shared_object_kinds.resize(shared_objects.size(), nullptr);
    blocktable_links.resize(closing.w[runlist_auxdata_seg_desc::kBlockTableBase], nullptr);
}

deser_segment_span Deserializer::get_forward_span(unsigned pos, unsigned lo, unsigned hi) const {
    const std::uint64_t here = static_cast<std::uint64_t>(read_pos - stream_start);
    const std::uint64_t size = static_cast<std::uint64_t>(stream_end - stream_start);
    if (lo >= hi || pos > here || std::uint64_t(pos) + hi > size) throw std::runtime_error("bad get_forward_span");
    const char *base = reinterpret_cast<const char *>(stream_start) + pos;
    return {base + lo, base + hi};
}

} // namespace kxn
