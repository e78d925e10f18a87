#include "nyra/context/SectionBlob.h"

#include <cstring>

#include "log/ApiLog.h"
#include "nyra/context/ContextBlobRecord.h"

namespace nyra {

namespace fb = flatbuffers;
using namespace sblob;

namespace {

using ull = unsigned long long;

char letter(int32_t level) {
    return apiLogLevelLetter(level);
}

void insufficientMemory() {
    apiLog(kApiLogError, " <E> Insufficient memory in buffer. \nPlease allocate larger memoryPlease use "
                         "NyraContext_getBinaryUpdateSize to get accurate size needed\n");
}

void cannotReadVersion() {
    apiLog(kApiLogError, " <E> Invalid buffer. Cannot read context blob version.\n");
}

} // namespace

Status writeSectionBlobVersion(uint8_t *header, const uint8_t *major, const uint8_t *minor, const uint8_t *patch) {
    if (header == nullptr) {
        apiLog(kApiLogError, " <E> Invalid buffer. Cannot write context blob version.\n");
        return status::kSystemInvalidArgument;
    }
    std::memset(header, 0, kSectionVersionSize);
    header[3] = major == nullptr ? 0 : *major;
    header[7] = minor == nullptr ? 0 : *minor;
    header[11] = patch == nullptr ? 0 : *patch;
    return status::kSuccess;
}

Status readSectionBlobVersion(const uint8_t *header, uint64_t size, uint8_t *major, uint8_t *minor, uint8_t *patch) {
    // Bytes 3, 7 and 11 must be the caller's: a shorter buffer has no version.
    if (header == nullptr || size < 12) {
        cannotReadVersion();
        return status::kSystemInvalidArgument;
    }
    *major = header[3];
    *minor = header[7];
    *patch = header[11];
    return status::kSuccess;
}

bool buildSectionRecord(ContextBlob &blob, uint64_t graphCount, uint32_t backendId, const SectionApiVersion &api,
                        bool sectionFlag, uint32_t sectionType, const std::vector<const LumoGraph *> &graphs) {
    if (blob.sectionFinished) {
        apiLog(kApiLogVerbose, " <V> Already finished packing flatbuffer. We will re-use\n");
        return true;
    }
    fb::FlatBufferBuilder &b = blob.sectionBuilder;
    const SectionApiId apiId(api.major, api.minor, api.patch);
    const auto info = CreateSectionBackendInfo(b, backendId, &apiId, graphCount, sectionFlag, sectionType);
    const auto header = CreateSectionHeader(b, SectionInfoUnion_SectionBackendInfo, info.Union());
    std::vector<fb::Offset<SectionGraphEntry>> entries;
    entries.reserve(graphs.size());
    for (const LumoGraph *g : graphs) {
        const auto name = b.CreateString(g == nullptr ? std::string() : g->name);
        const auto graph = CreateSectionGraph(b, name, g == nullptr ? 0 : uint64_t{g->sectionWord},
                                              g == nullptr ? 0 : g->quantParamsHash);
        entries.push_back(CreateSectionGraphEntry(b, SectionGraphUnion_SectionGraph, graph.Union()));
    }
    const auto vector = b.CreateVector(entries);
    const auto contents = CreateSectionContents(b, header, vector);
    b.Finish(CreateSectionRoot(b, SectionUnion_SectionContents, contents.Union()));
    blob.sectionRecordSize = b.GetSize();
    blob.sectionFinished = true;
    return true;
}

Status calculateSectionBlobSize(ContextBlob &blob, uint64_t graphCount, uint32_t backendId,
                                const SectionApiVersion &api, bool sectionFlag, uint32_t sectionType,
                                const std::vector<const LumoGraph *> &graphs, const std::vector<uint64_t> &payloadSizes,
                                uint64_t *total) {
    if (!buildSectionRecord(blob, graphCount, backendId, api, sectionFlag, sectionType, graphs))
        return status::kContextGetBinaryFailed;
    // A layout that does not fit 64 bits cannot be written either.
    if (graphCount > (UINT64_MAX - kSectionRecordOffset - blob.sectionRecordSize) / kChainSizeWord)
        return status::kContextGetBinaryFailed;
    uint64_t sum = kSectionRecordOffset + blob.sectionRecordSize + kChainSizeWord * graphCount;
    for (uint64_t s : payloadSizes) {
        if (s > UINT64_MAX - sum) return status::kContextGetBinaryFailed;
        sum += s;
    }
    if (total != nullptr) *total = sum;
    return status::kSuccess;
}

bool copyFinishedSectionRecord(ContextBlob &blob, uint8_t *dest, uint64_t destSize) {
    if (!blob.sectionFinished) {
        apiLog(kApiLogError, " <E> Can only serialize a finished flatbuffer into updatable blob\n");
        return false;
    }
    const uint64_t size = blob.sectionBuilder.GetSize();
    if (destSize < size || size != blob.sectionRecordSize) {
        apiLog(kApiLogError, " <E> Unexpected updable blob size encountered during serialization\n");
        return false;
    }
    return boundedMemcpy(dest, destSize, blob.sectionBuilder.GetBufferPointer(), size) == size;
}

bool getSectionRecordSize(const ContextBlob &blob, uint64_t *size) {
    if (!blob.sectionFinished) {
        apiLog(kApiLogError, " <E> Getting size not allowed before FB packing\n");
        return false;
    }
    if (size != nullptr) *size = blob.sectionRecordSize;
    return true;
}

Status serializeSectionBlob(ContextBlob &blob, uint8_t *buffer, uint64_t bufferSize, uint8_t major, uint8_t minor,
                            uint8_t patch) {
    if (buffer == nullptr) {
        apiLog(kApiLogError, " <E> Invalid buffer for serialisation\n");
        return status::kSystemInvalidArgument;
    }
    const uint64_t r = blob.sectionRecordSize;
    if (bufferSize < kSectionRecordOffset || bufferSize - kSectionRecordOffset < r) {
        insufficientMemory();
        return status::kContextGetBinaryFailed;
    }
    writeSectionBlobVersion(buffer, &major, &minor, &patch);
    writeLe64(buffer + kSectionSizeWordOffset, r);
    if (!copyFinishedSectionRecord(blob, buffer + kSectionRecordOffset, bufferSize - kSectionRecordOffset))
        return status::kContextGetBinaryFailed;
    // A new section record can be built in the same object.
    blob.sectionBuilder.Clear();
    blob.sectionFinished = false;
    blob.sectionRecordSize = 0;
    return status::kSuccess;
}

Status placeSectionGraphBlob(uint8_t *buffer, uint64_t *payloadOffset, uint64_t graphIndex,
                             const std::vector<uint64_t> &payloadSizes, uint64_t bufferSize) {
    if (buffer == nullptr || payloadOffset == nullptr || bufferSize < kSectionRecordOffset ||
        graphIndex >= payloadSizes.size()) {
        insufficientMemory();
        return status::kContextGetBinaryFailed;
    }
    uint64_t p = readLe64(buffer + kSectionSizeWordOffset);
    if (p > bufferSize - kSectionRecordOffset) {
        insufficientMemory();
        return status::kContextGetBinaryFailed;
    }
    p += kSectionRecordOffset;
    // Every step stays below the buffer size, so none of the sums can wrap.
    for (uint64_t i = 0; i < graphIndex; ++i) {
        const uint64_t s = payloadSizes[i];
        if (bufferSize - p < kChainSizeWord || s > bufferSize - p - kChainSizeWord) {
            insufficientMemory();
            return status::kContextGetBinaryFailed;
        }
        p += kChainSizeWord + s;
    }
    const uint64_t s = payloadSizes[graphIndex];
    if (bufferSize - p < kChainSizeWord || s > bufferSize - p - kChainSizeWord) {
        insufficientMemory();
        return status::kContextGetBinaryFailed;
    }
    writeLe64(buffer + p, s);
    *payloadOffset = p + kChainSizeWord;
    return status::kSuccess;
}

bool verifySectionRecord(const uint8_t *record, uint64_t length) {
    if (record == nullptr || length < kContextRecordMinSize || length >= kContextRecordMaxSize) return false;
    const uint32_t root = fb::ReadScalar<fb::uoffset_t>(record);
    if (root == 0 || root > length - 1) return false;
    fb::Verifier::Options options;
    options.max_depth = kContextRecordMaxDepth;
    options.max_tables = kContextRecordMaxTables;
    options.check_alignment = true;
    fb::Verifier verifier(record, static_cast<size_t>(length), options);
    return verifier.VerifyBuffer<SectionRoot>(nullptr);
}

uint64_t SectionRecordView::lengthFor(const uint8_t *blob, uint64_t size) {
    if (blob == nullptr || size < kSectionRecordOffset) return 0;
    const uint64_t r = readLe64(blob + kSectionSizeWordOffset);
    return r > size - kSectionRecordOffset ? 0 : r;
}

SectionRecordView::SectionRecordView(const uint8_t *blob, uint64_t size)
    : length_(lengthFor(blob, size)), aligned_(length_ == 0 ? nullptr : blob + kSectionRecordOffset, length_) {
    ok_ = length_ != 0 && aligned_.data() != nullptr && verifySectionRecord(aligned_.data(), length_);
}

bool readSectionRecord(SectionDescription &out, const uint8_t *record) {
    const SectionRoot *root = record == nullptr ? nullptr : GetSectionRoot(record);
    const SectionContents *c = root == nullptr ? nullptr : root->context_blob_as_SectionContents();
    if (c == nullptr) {
        apiLog(kApiLogError, " <%c> Unable to access Context Blob contents\n", letter(kApiLogError));
        return false;
    }
    const SectionBackendInfo *info = c->header() == nullptr ? nullptr : c->header()->lumo_info_as_SectionBackendInfo();
    if (info == nullptr) return false;
    out.backendId = info->backend_id();
    if (const SectionApiId *api = info->lumo_api_id())
        out.apiVersion = {api->major(), api->minor(), api->patch()};
    else
        out.apiVersion = {};
    out.graphCount = info->graph_count();
    out.sectionFlag = info->section_flag() ? 1 : 0;
    out.sectionType = info->section_type();
    const uint64_t entries = c->graphs() == nullptr ? 0 : c->graphs()->size();
    if (entries != out.graphCount) return false;
    for (uint64_t i = 0; i < entries; ++i) {
        const SectionGraphEntry *e = c->graphs()->Get(static_cast<fb::uoffset_t>(i));
        const SectionGraph *g = e == nullptr ? nullptr : e->graph_as_SectionGraph();
        if (g == nullptr) {
            apiLog(kApiLogError, " <%c> Unable to access graph %llu\n", letter(kApiLogError), static_cast<ull>(i));
            return false;
        }
        out.graphs.push_back(
            {g->name() == nullptr ? std::string() : g->name()->str(), g->graph_number(), g->quant_params_hash()});
    }
    return true;
}

void parseSectionBlob(SectionDescription &out, const uint8_t *blob, uint64_t size) {
    out = SectionDescription{};
    uint8_t major = 0, minor = 0, patch = 0;
    if (readSectionBlobVersion(blob, size, &major, &minor, &patch) != status::kSuccess) {
        out.status = status::kSystemInvalidArgument;
        return;
    }
    if (!(major == 0 || (major == 1 && minor == 0))) {
        apiLog(kApiLogError, " <E> This version not supported\n");
        out.status = status::kSystemInvalidArgument;
        return;
    }
    // The record is read only where the caller's bytes hold it, and only once it verifies.
    const SectionRecordView view(blob, size);
    if (!readSectionRecord(out, view.record())) {
        apiLog(kApiLogError, " <E> Failed to parse the header\n");
        out.status = status::kSystemOperationFailed;
        return;
    }
    out.status = status::kSuccess;
}

SectionPayload locateSectionGraphBlob(const uint8_t *blob, uint64_t size, uint64_t graphIndex) {
    SectionPayload result;
    result.status = status::kSystemOperationFailed;
    if (blob == nullptr || size < kSectionRecordOffset) return result;
    const uint64_t r = readLe64(blob + kSectionSizeWordOffset);
    if (r > size - kSectionRecordOffset) return result;
    uint64_t p = kSectionRecordOffset + r;
    for (uint64_t i = 0;; ++i) {
        if (size - p < kChainSizeWord) return result;
        const uint64_t s = readLe64(blob + p);
        if (s > size - p - kChainSizeWord) return result;
        if (i == graphIndex) {
            result = {status::kSuccess, p + kChainSizeWord, s};
            return result;
        }
        p += kChainSizeWord + s;
    }
}

} // namespace nyra
