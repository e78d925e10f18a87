#include "support/section_writer.h"

#include <stdexcept>

#include "nyra/context/SectionBlob.h"

namespace support {

namespace fb = flatbuffers;
using namespace nyra::sblob;

Bytes composeSectionBlob(const SectionSpec &spec) {
    nyra::ContextBlob blob;
    std::vector<uint64_t> sizes;
    for (const Bytes &p : spec.payloads)
        sizes.push_back(p.size());
    uint64_t total = 0;
    const nyra::SectionApiVersion api{spec.api[0], spec.api[1], spec.api[2]};
    if (nyra::calculateSectionBlobSize(blob, spec.graphs.size(), nyra::kSectionBackendId, api, spec.sectionFlag,
                                       spec.sectionType, spec.graphs, sizes, &total) != 0)
        throw std::runtime_error("section size");
    Bytes out(total, 0xEE);
    if (nyra::serializeSectionBlob(blob, out.data(), out.size(), spec.version[0], spec.version[1], spec.version[2]) !=
        0)
        throw std::runtime_error("section serialize");
    for (size_t i = 0; i < spec.payloads.size(); ++i) {
        uint64_t at = 0;
        if (nyra::placeSectionGraphBlob(out.data(), &at, i, sizes, out.size()) != 0)
            throw std::runtime_error("section place");
        std::copy(spec.payloads[i].begin(), spec.payloads[i].end(), out.begin() + static_cast<long>(at));
    }
    return out;
}

Bytes composeSectionRecord(const SectionRecordSpec &spec) {
    fb::FlatBufferBuilder b;
    fb::Offset<SectionHeader> header = 0;
    if (spec.header) {
        const SectionApiId api(spec.api[0], spec.api[1], spec.api[2]);
        const auto info = CreateSectionBackendInfo(
            b, spec.backendId, &api, spec.graphCount.value_or(spec.entries.size()), spec.sectionFlag, spec.sectionType);
        header = CreateSectionHeader(b, SectionInfoUnion_SectionBackendInfo, info.Union());
    }
    std::vector<fb::Offset<SectionGraphEntry>> entries;
    for (const SectionEntrySpec &e : spec.entries) {
        if (!e.present) {
            entries.push_back(CreateSectionGraphEntry(b));
            continue;
        }
        const auto g = CreateSectionGraph(b, b.CreateString(e.name), e.graphNumber, e.hash);
        entries.push_back(CreateSectionGraphEntry(b, SectionGraphUnion_SectionGraph, g.Union()));
    }
    const auto graphs = b.CreateVector(entries);
    fb::Offset<fb::Vector<fb::Offset<nyra::cblob::BlobSegmentInfo>>> segments = 0;
    if (spec.segments) {
        std::vector<fb::Offset<nyra::cblob::BlobSegmentInfo>> list;
        for (const auto &v : *spec.segments)
            list.push_back(nyra::cblob::CreateBlobSegmentInfo(b, v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
        segments = b.CreateVector(list);
    }
    fb::Offset<nyra::cblob::BlobSecurityMetadata> metadata = 0;
    if (spec.metadata)
        metadata = nyra::cblob::CreateBlobSecurityMetadata(b, b.CreateVector(*spec.metadata));
    else if (spec.metadataTable)
        metadata = nyra::cblob::CreateBlobSecurityMetadata(b);
    const auto contents = CreateSectionContents(b, header, graphs, spec.encrypted, segments, metadata);
    b.Finish(CreateSectionRoot(b, SectionUnion_SectionContents, contents.Union()));
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

Bytes composeSectionBlobFromRecord(const Bytes &record, const std::vector<Bytes> &payloads,
                                   std::array<uint8_t, 3> version) {
    Bytes out(24, 0);
    out[3] = version[0];
    out[7] = version[1];
    out[11] = version[2];
    nyra::writeLe64(out.data() + 16, record.size());
    out.insert(out.end(), record.begin(), record.end());
    for (const Bytes &p : payloads) {
        const size_t at = out.size();
        out.resize(at + 8);
        nyra::writeLe64(out.data() + at, p.size());
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

} // namespace support
