#include "nyra/context/EncryptionInfo.h"

#include "log/ApiLog.h"
#include "nyra/context/ContextBlobRecord.h"

namespace nyra {

namespace fb = flatbuffers;
using namespace cblob;
using namespace sblob;

namespace {

char letter(int32_t level) {
    return apiLogLevelLetter(level);
}

void noAccess() {
    apiLog(kApiLogError, " <E> Unable to access Context Blob contents\n");
}

void parseFailed(bool contextBlobText) {
    if (contextBlobText)
        apiLog(kApiLogError, " <E> Failed to parse context_blob\n");
    else
        apiLog(kApiLogError, " <E> Failed to parse nyra lumo context binary\n");
}

// The contents of a record of either form, with the common checks and the reader's parse message.
const ContextBlobContents *contextContents(const uint8_t *record, bool contextBlobText) {
    if (record == nullptr) {
        noAccess();
        return nullptr;
    }
    const ContextBlobRoot *root = GetContextBlobRoot(record);
    const ContextBlobContents *c = root->context_blob_as_ContextBlobContents();
    if (c == nullptr) parseFailed(contextBlobText);
    return c;
}

const SectionContents *sectionContents(const uint8_t *record) {
    if (record == nullptr) {
        noAccess();
        return nullptr;
    }
    const SectionContents *c = GetSectionRoot(record)->context_blob_as_SectionContents();
    if (c == nullptr) parseFailed(false);
    return c;
}

using SegmentVector = fb::Vector<fb::Offset<BlobSegmentInfo>>;

bool appendSegments(const SegmentVector *list, std::vector<SegmentInfo> &segments) {
    if (list == nullptr) {
        apiLog(kApiLogError, " <E> Failed to parse number of segment info\n");
        return false;
    }
    for (const BlobSegmentInfo *s : *list) {
        SegmentInfo info;
        if (s != nullptr) {
            info.values = {s->value_0(), s->value_1(), s->value_2(), s->value_3(), s->value_4(), s->value_5(), 0,
                           s->value_6()};
        }
        segments.push_back(std::move(info));
    }
    return true;
}

// The metadata block of a record; the size format differs between the two record kinds.
bool metadataBytes(const BlobSecurityMetadata *m, const uint8_t **data, uint32_t *length, bool contextForm) {
    if (m == nullptr) {
        apiLog(kApiLogError, " <E> Failed to parse security_metadata\n");
        return false;
    }
    const fb::Vector<uint8_t> *bytes = m->security_metadata();
    if (bytes == nullptr) {
        apiLog(kApiLogError, " <E> Failed to parse security_metadata of security_metadata\n");
        return false;
    }
    *data = bytes->data();
    *length = bytes->size();
    if (*length == 0 || *data == nullptr) {
        if (contextForm)
            apiLog(kApiLogError, " <%c> Failed to parse mdtblob (%p) for size (%zu)\n", letter(kApiLogError),
                   static_cast<const void *>(*data), static_cast<size_t>(*length));
        else
            apiLog(kApiLogError, " <%c> Failed to parse mdtblob (%p) for size (%u)\n", letter(kApiLogError),
                   static_cast<const void *>(*data), *length);
        return false;
    }
    return true;
}

// The verified record of a blob of either form, aligned; toBlob maps pointers back into the caller's bytes.
struct RecordOf {
    RecordOf(const uint8_t *blob, uint64_t size, bool sectionForm)
        : section(sectionForm ? blob : nullptr, sectionForm ? size : 0),
          context(sectionForm ? nullptr : blob, sectionForm ? 0 : size), sectionForm(sectionForm), blob_(blob) {}
    const uint8_t *record() const { return sectionForm ? section.record() : context.record(); }
    const uint8_t *toBlob(const uint8_t *p) const { return sectionForm ? section.toBlob(p) : context.toBlob(p); }
    uint64_t length() const { return sectionForm ? section.length() : context.length(); }
    uint64_t offset() const { return sectionForm ? kSectionRecordOffset : contextRecordOffset(blob_); }

    SectionRecordView section;
    ContextRecordView context;
    bool sectionForm;
    const uint8_t *blob_;
};

fb::Offset<BlobSecurityMetadata> createMetadata(fb::FlatBufferBuilder &b, const std::vector<uint8_t> &metadata) {
    return CreateBlobSecurityMetadata(b, b.CreateVector(metadata));
}

fb::Offset<fb::Vector<fb::Offset<BlobSegmentInfo>>> createSegments(fb::FlatBufferBuilder &b,
                                                                   const std::vector<SegmentInfo> &segments) {
    std::vector<fb::Offset<BlobSegmentInfo>> list;
    list.reserve(segments.size());
    for (const SegmentInfo &s : segments) {
        const auto &v = s.values;
        list.push_back(createSegmentInfoRecord(b, static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]),
                                               static_cast<uint32_t>(v[2]), static_cast<uint32_t>(v[3]),
                                               static_cast<uint32_t>(v[4]), static_cast<uint32_t>(v[5]),
                                               static_cast<uint32_t>(v[7])));
    }
    return b.CreateVector(list);
}

fb::Offset<fb::String> copyString(fb::FlatBufferBuilder &b, const fb::String *s) {
    return s == nullptr ? fb::Offset<fb::String>() : b.CreateString(s);
}

template <typename T> fb::Offset<fb::Vector<T>> copyScalars(fb::FlatBufferBuilder &b, const fb::Vector<T> *v) {
    return v == nullptr ? fb::Offset<fb::Vector<T>>() : b.CreateVector(v->data(), v->size());
}

fb::Offset<BlobGraphSettings> copySettings(fb::FlatBufferBuilder &b, const BlobGraphSettings *s) {
    return createGraphSettingsRecord(b, s->arch(), s->vtcm_size(), s->fp16(), s->dlbc(), s->priority(),
                                     s->vexa_threads(), s->dlbc_weights(), s->sparse_weights(), s->num_cores(),
                                     s->dynamic_inputs(), s->dynamic_outputs(), s->vtcm_total_size(), s->vtcm_offset(),
                                     s->teml_bg_threads(), s->flarc_marks(), s->slc_allocator());
}

fb::Offset<BlobTensor> copyTensor(fb::FlatBufferBuilder &b, const BlobTensor *t, bool *ok) {
    fb::Offset<BlobSparseParams> sparse = 0;
    if (const BlobSparseParams *sp = t->sparse_params()) {
        const BlobHybridCoo *coo = sp->params_as_BlobHybridCoo();
        if (coo == nullptr) {
            apiLog(kApiLogError, " <E> failed to parse params.\n");
            *ok = false;
            return 0;
        }
        const auto params = b.CreateStruct(*coo);
        sparse = CreateBlobSparseParams(b, sp->layout(), SparseParamsUnion_BlobHybridCoo, params.Union());
    }
    const auto name = copyString(b, t->name());
    const auto dims = copyScalars(b, t->dimensions());
    const auto dynamic = copyScalars(b, t->is_dynamic_dimensions());
    return createTensorRecord(b, t->id(), t->input_def_id(), t->input_def_index(), t->type(), t->data_format(),
                              t->data_type(), name, t->rank(), dims, t->mem_type(), dynamic, sparse);
}

} // namespace

namespace {

Status readStatus(bool ok) {
    return ok ? status::kSuccess : status::kContextCreateFromBinary;
}

// The security metadata of either record kind; the bytes stay where the caller's blob holds them.
template <typename View, typename Reader>
Status securityMetadataOf(const View &view, Reader read, const uint8_t **data, uint32_t *length) {
    *data = nullptr;
    *length = 0;
    const uint8_t *inRecord = nullptr;
    uint32_t n = 0;
    if (!read(view.record(), &inRecord, &n)) return status::kContextCreateFromBinary;
    *data = view.toBlob(inRecord);
    *length = n;
    return status::kSuccess;
}

} // namespace

Status readEncryptionFlag(const ContextRecordView &view, bool *flag) {
    return readStatus(readEncryptionFlagFromRecord(view.record(), flag));
}

Status readSegmentInfo(const ContextRecordView &view, std::vector<SegmentInfo> &segments) {
    return readStatus(readSegmentInfoFromRecord(view.record(), segments));
}

Status readSecurityMetadata(const ContextRecordView &view, const uint8_t **data, uint32_t *length) {
    return securityMetadataOf(view, readSecurityMetadataFromRecord, data, length);
}

Status readEncryptionFlag(const SectionRecordView &view, bool *flag) {
    return readStatus(readEncryptionFlagFromSectionRecord(view.record(), flag));
}

Status readSegmentInfo(const SectionRecordView &view, std::vector<SegmentInfo> &segments) {
    return readStatus(readSegmentInfoFromSectionRecord(view.record(), segments));
}

Status readSecurityMetadata(const SectionRecordView &view, const uint8_t **data, uint32_t *length) {
    return securityMetadataOf(view, readSecurityMetadataFromSectionRecord, data, length);
}

Status readEncryptionFlag(const uint8_t *blob, uint64_t size, bool sectionForm, bool *flag) {
    return sectionForm ? readEncryptionFlag(SectionRecordView(blob, size), flag)
                       : readEncryptionFlag(ContextRecordView(blob, size), flag);
}

Status readSegmentInfo(const uint8_t *blob, uint64_t size, bool sectionForm, std::vector<SegmentInfo> &segments) {
    return sectionForm ? readSegmentInfo(SectionRecordView(blob, size), segments)
                       : readSegmentInfo(ContextRecordView(blob, size), segments);
}

Status readSecurityMetadata(const uint8_t *blob, uint64_t size, bool sectionForm, const uint8_t **data,
                            uint32_t *length) {
    return sectionForm ? readSecurityMetadata(SectionRecordView(blob, size), data, length)
                       : readSecurityMetadata(ContextRecordView(blob, size), data, length);
}

bool readEncryptionFlagFromRecord(const uint8_t *record, bool *flag) {
    const ContextBlobContents *c = contextContents(record, true);
    if (c == nullptr) return false;
    *flag = c->encrypted();
    return true;
}

bool readSegmentInfoFromRecord(const uint8_t *record, std::vector<SegmentInfo> &segments) {
    const ContextBlobContents *c = contextContents(record, false);
    return c != nullptr && appendSegments(c->segment_info(), segments);
}

bool readSecurityMetadataFromRecord(const uint8_t *record, const uint8_t **data, uint32_t *length) {
    *data = nullptr;
    *length = 0;
    const ContextBlobContents *c = contextContents(record, true);
    return c != nullptr && metadataBytes(c->security_metadata(), data, length, true);
}

bool readEncryptionFlagFromSectionRecord(const uint8_t *record, bool *flag) {
    const SectionContents *c = sectionContents(record);
    if (c == nullptr) return false;
    *flag = c->encrypted();
    return true;
}

bool readSegmentInfoFromSectionRecord(const uint8_t *record, std::vector<SegmentInfo> &segments) {
    const SectionContents *c = sectionContents(record);
    return c != nullptr && appendSegments(c->segment_info(), segments);
}

bool readSecurityMetadataFromSectionRecord(const uint8_t *record, const uint8_t **data, uint32_t *length) {
    *data = nullptr;
    *length = 0;
    const SectionContents *c = sectionContents(record);
    return c != nullptr && metadataBytes(c->security_metadata(), data, length, false);
}

fb::Offset<GraphSettingsPair> copyGraphSettingsRecord(fb::FlatBufferBuilder &b, const GraphSettingsPair *pair,
                                                      bool *ok) {
    const BlobGraphSettings *s = pair == nullptr ? nullptr : pair->graph_settings_as_BlobGraphSettings();
    if (s == nullptr) {
        apiLog(kApiLogError, " <E> failed to parse graph_settings\n");
        *ok = false;
        return 0;
    }
    const BlobGraphSettings *configured = pair->graph_configured_settings_as_BlobGraphSettings();
    if (configured == nullptr) {
        apiLog(kApiLogError, " <E> failed to parse graph_configured_settings\n");
        *ok = false;
        return 0;
    }
    const auto a = copySettings(b, s);
    const auto c = copySettings(b, configured);
    return CreateGraphSettingsPair(b, GraphSettingsUnion_BlobGraphSettings, a.Union(),
                                   GraphSettingsUnion_BlobGraphSettings, c.Union());
}

fb::Offset<fb::Vector<fb::Offset<BlobTensorEntry>>>
copyTensorList(fb::FlatBufferBuilder &b, const fb::Vector<fb::Offset<BlobTensorEntry>> *list, bool *ok) {
    if (list == nullptr) return 0;
    std::vector<fb::Offset<BlobTensorEntry>> entries;
    entries.reserve(list->size());
    for (const BlobTensorEntry *e : *list) {
        const BlobTensor *t = e == nullptr ? nullptr : e->tensor_as_BlobTensor();
        if (t == nullptr) {
            apiLog(kApiLogError, " <E> failed to parse tensor.\n");
            *ok = false;
            return 0;
        }
        const auto tensor = copyTensor(b, t, ok);
        if (!*ok) return 0;
        entries.push_back(CreateBlobTensorEntry(b, TensorUnion_BlobTensor, tensor.Union()));
    }
    return b.CreateVector(entries);
}

fb::Offset<BlobGraphMetadata> copyGraphMetadataRecord(fb::FlatBufferBuilder &b, const BlobGraphMetadata *meta,
                                                      bool *ok) {
    const BlobGraphInfo *g = meta == nullptr ? nullptr : meta->graph_info_as_BlobGraphInfo();
    if (g == nullptr) {
        apiLog(kApiLogError, " <E> failed to parse graph_info\n");
        *ok = false;
        return 0;
    }
    fb::Offset<fb::Vector<fb::Offset<BlobIdName>>> idNames = 0;
    if (g->id_names() != nullptr) {
        std::vector<fb::Offset<BlobIdName>> names;
        names.reserve(g->id_names()->size());
        for (const BlobIdName *n : *g->id_names()) {
            const auto name = n == nullptr ? fb::Offset<fb::String>() : copyString(b, n->name());
            names.push_back(CreateBlobIdName(b, n == nullptr ? 0 : n->id(), name));
        }
        idNames = b.CreateVector(names);
    }
    const auto inputs = copyTensorList(b, g->inputs(), ok);
    if (!*ok) return 0;
    const auto outputs = copyTensorList(b, g->outputs(), ok);
    if (!*ok) return 0;
    const auto name = copyString(b, g->name());
    const auto info =
        createGraphInfoRecord(b, idNames, inputs, outputs, name, g->graph_word(), g->graph_word_0(), g->graph_word_1(),
                              g->graph_word_2(), g->graph_word_3(), g->quant_params_hash());
    return CreateBlobGraphMetadata(b, GraphInfoUnion_BlobGraphInfo, info.Union());
}

fb::Offset<SectionHeader> copySectionHeaderRecord(fb::FlatBufferBuilder &b, const SectionHeader *header) {
    const SectionBackendInfo *info = header == nullptr ? nullptr : header->lumo_info_as_SectionBackendInfo();
    if (info == nullptr) return header == nullptr ? 0 : CreateSectionHeader(b);
    const auto copy = CreateSectionBackendInfo(b, info->backend_id(), info->lumo_api_id(), info->graph_count(),
                                               info->section_flag(), info->section_type());
    return CreateSectionHeader(b, SectionInfoUnion_SectionBackendInfo, copy.Union());
}

fb::Offset<fb::Vector<fb::Offset<SectionGraphEntry>>>
copySectionGraphEntries(fb::FlatBufferBuilder &b, const fb::Vector<fb::Offset<SectionGraphEntry>> *entries) {
    if (entries == nullptr) return 0;
    std::vector<fb::Offset<SectionGraphEntry>> list;
    list.reserve(entries->size());
    for (const SectionGraphEntry *e : *entries) {
        const SectionGraph *g = e == nullptr ? nullptr : e->graph_as_SectionGraph();
        if (g == nullptr) {
            list.push_back(CreateSectionGraphEntry(b));
            continue;
        }
        const auto name = copyString(b, g->name());
        const auto graph = CreateSectionGraph(b, name, g->graph_number(), g->quant_params_hash());
        list.push_back(CreateSectionGraphEntry(b, SectionGraphUnion_SectionGraph, graph.Union()));
    }
    return b.CreateVector(list);
}

bool writeEncryptionInfoRecord(fb::FlatBufferBuilder &b, bool &finished, const uint8_t *record, uint64_t length,
                               const std::vector<SegmentInfo> &segments, const std::vector<uint8_t> &metadata,
                               uint64_t *recordSize, bool sectionForm) {
    if (finished) {
        apiLog(kApiLogDebug, " <%c> Writing encryption info to blob flatbuffer already finished, cannot reserialize\n",
               letter(kApiLogDebug));
        return false;
    }
    if (sectionForm) {
        const SectionContents *c = record != nullptr && verifySectionRecord(record, length)
                                       ? GetSectionRoot(record)->context_blob_as_SectionContents()
                                       : nullptr;
        if (c == nullptr) {
            apiLog(kApiLogError, " <E> failed to parse context_blob\n");
            return false;
        }
        const auto segs = createSegments(b, segments);
        const auto meta = createMetadata(b, metadata);
        const auto header = copySectionHeaderRecord(b, c->header());
        const auto graphs = copySectionGraphEntries(b, c->graphs());
        const auto contents = CreateSectionContents(b, header, graphs, true, segs, meta);
        b.Finish(CreateSectionRoot(b, SectionUnion_SectionContents, contents.Union()));
    } else {
        const ContextBlobContents *c = record != nullptr && verifyContextBlobRecord(record, length)
                                           ? GetContextBlobRoot(record)->context_blob_as_ContextBlobContents()
                                           : nullptr;
        if (c == nullptr) {
            apiLog(kApiLogError, " <E> failed to parse context_blob\n");
            return false;
        }
        const auto segs = createSegments(b, segments);
        const auto meta = createMetadata(b, metadata);
        bool ok = true;
        fb::Offset<fb::Vector<fb::Offset<GraphSettingsPair>>> settings = 0;
        if (c->graph_settings_lists() != nullptr) {
            std::vector<fb::Offset<GraphSettingsPair>> list;
            for (const GraphSettingsPair *p : *c->graph_settings_lists()) {
                list.push_back(copyGraphSettingsRecord(b, p, &ok));
                if (!ok) return false;
            }
            settings = b.CreateVector(list);
        }
        fb::Offset<fb::Vector<fb::Offset<BlobGraphMetadata>>> graphs = 0;
        if (c->graph_metadata() != nullptr) {
            std::vector<fb::Offset<BlobGraphMetadata>> list;
            for (const BlobGraphMetadata *m : *c->graph_metadata()) {
                list.push_back(copyGraphMetadataRecord(b, m, &ok));
                if (!ok) return false;
            }
            graphs = b.CreateVector(list);
        }
        const auto contents = createContextBlobContents(b, c->graph_count(), c->context_priority(), settings, graphs, 0,
                                                        true, segs, meta, c->context_flag());
        b.Finish(CreateContextBlobRoot(b, ContextBlobUnion_ContextBlobContents, contents.Union()));
    }
    const uint64_t size = b.GetSize();
    if (size == 0) {
        apiLog(kApiLogDebug, " <%c> Invalid finished flatbuffer size: %lu bytes\n", letter(kApiLogDebug),
               static_cast<unsigned long>(size));
        return false;
    }
    finished = true;
    if (recordSize != nullptr) *recordSize = size;
    return true;
}

Status writeEncryptionInfo(ContextBlob &blob, const std::vector<SegmentInfo> &segments,
                           const std::vector<uint8_t> &metadata, uint64_t *recordEnd, uint64_t *shift,
                           const uint8_t *existing, uint64_t existingSize, bool sectionForm) {
    const RecordOf r(existing, existingSize, sectionForm);
    uint64_t size = 0;
    // The old record is handed over only once it verified inside the existing blob.
    if (!writeEncryptionInfoRecord(blob.recordBuilder, blob.recordFinished, r.record(), r.length(), segments, metadata,
                                   &size, sectionForm))
        return status::kContextBinaryConfiguration;
    blob.recordSize = size;
    const uint64_t end = size + (sectionForm ? kSectionRecordOffset : kChainedRecordOffset);
    if (recordEnd != nullptr) *recordEnd = end;
    // The chain behind the record moves by the change of the record's end.
    if (shift != nullptr && *shift == 0) *shift = end - (r.offset() + r.length());
    return status::kSuccess;
}

} // namespace nyra
